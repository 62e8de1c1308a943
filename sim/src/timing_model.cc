/*
 * Turns the drive's work counters into an estimated time, with flash and USB time kept apart. Each
 * count is multiplied by its cost in the model and the products are added, as if nothing
 * overlapped.
 */
#include "sim/timing_model.h"

namespace sim {

DeviceTime EstimateDeviceTime(const DriveCounters& c, const TimingModel& m) {
  const std::uint32_t per_page = m.sectors_per_page ? m.sectors_per_page : 1;
  // Rounds up to whole pages: 9 sectors at 8 per page count as 2 reads.
  const std::uint64_t lba_reads = (c.lba_sectors_read + per_page - 1) / per_page;
  const std::uint64_t lba_writes = (c.lba_sectors_written + per_page - 1) / per_page;
  DeviceTime t;
  t.flash = m.page_read * static_cast<std::int64_t>(c.page_reads + lba_reads) +
            m.page_program * static_cast<std::int64_t>(c.page_writes + lba_writes) +
            m.block_erase * static_cast<std::int64_t>(c.erases);
  const SortFlashCounts& s = c.sort_flash;
  t.flash += m.page_read * static_cast<std::int64_t>(s.slc_page_reads) +
             m.native_page_read * static_cast<std::int64_t>(s.native_page_reads) +
             m.page_program * static_cast<std::int64_t>(s.slc_page_programs) +
             m.native_page_program * static_cast<std::int64_t>(s.native_page_programs) +
             m.block_erase * static_cast<std::int64_t>(s.slc_erases + s.native_erases);
  const std::uint64_t bytes = c.bytes_in + c.bytes_out;
  // A rate of 0 counts as 1 to keep the division defined. 512 bytes at 1,000,000 per second add
  // 512 microseconds, and fractions are dropped.
  const std::uint64_t rate = m.usb_bytes_per_second ? m.usb_bytes_per_second : 1;
  t.usb = m.per_command * static_cast<std::int64_t>(c.commands) +
          std::chrono::microseconds(static_cast<std::int64_t>(bytes * 1'000'000 / rate));
  return t;
}

}  // namespace sim
