// CK641A: the two bad-block lists of the drive's first CIS block (pages 1-3,
// the bad-block information that the flash initialisation wrote), returned as
// 64 KiB maps for the device information of the job engine.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "device/device_exception.h"
#include "device/device_trace.h"
#include "device/k641a.h"
#include "device/swap_code_area.h"

namespace qv::device {
namespace {

// Reads three pages of one CIS block and turns them into two bad-block counts and maps.
// ReadISPData takes the block address from the boot data and the read mode from the boot data and
// CIS, so both are fetched first. ReadBadInfoPage then checks each page, the first supplying both
// counts and the next two the lists. The caller's outputs are written after all pages and counts
// have passed.
constexpr std::uint32_t kAllocBufferFailed = 61133;
constexpr std::uint32_t kReadFailed = 62511;
constexpr std::size_t kCisBlock1Byte = 336;
constexpr std::size_t kHeaderFlagByte = 29;

// One bad-information page into `buffer` (3,584 bytes); true when it was read
// and carries a written CIS block header.
bool ReadBadInfoPage(const DeviceIo& io, BlockRef block, std::uint16_t page, std::uint8_t mode,
                     std::span<std::uint8_t> buffer) {
  _VX_MODE_ADDRESS_K641 address{};
  address.Zone = block.zone;
  address.Block = block.block;
  address.Page = page;
  if (ReadVXPageDataTo(io, static_cast<std::uint16_t>(kBadInfoReadBytes), address, mode, buffer) !=
      1)
    return false;
  // The transfer can succeed although the page itself did not read correctly, so the status is
  // asked for separately.
  if (IsPageReadStatusOK(io) != 1) return false;
  const std::uint8_t* header = buffer.data() + kBadInfoDataBytes;
  // Bit 0 of the flag byte must be clear. An erased page reads as 0xFF there and is therefore
  // rejected.
  return (header[kHeaderFlagByte] & 0x01) == 0 && header[0] == kCisBlockId;
}

}  // namespace

// Each output may be null and is then skipped; with four nulls the drive is not touched. A map
// that is passed must have room for kBadBlockMapBytes. Returns 0 for missing data or implausible
// counts and throws when a page cannot be read.
int CK641A::ReadISPData(std::uint8_t* map_a, std::uint8_t* map_b, std::int32_t* count_a,
                        std::int32_t* count_b) {
  if (!map_a && !map_b && !count_a && !count_b) return 0;
  if (!GetDevBootData() || !K641A_GetCISBlockData()) return 0;
  const std::uint8_t mode = ModeBytesOf(m_BootData, m_CISInfo[2]).read;
  const BlockRef block{m_BootData[kCisBlock1Byte], m_BootData[kCisBlock1Byte + 1]};
  if (block.zone == 0xFF || block.block == 0xFF) {
    TraceDeviceMessage(u"[%d][ERROR][ReadISPData].The boot data names no CIS block !!\n", m_nPort);
    return 0;
  }
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kBadInfoReadBytes]);
  if (!buffer) throw CTQDeviceException(false, kAllocBufferFailed);
  const std::span<std::uint8_t> page(buffer.get(), kBadInfoReadBytes);
  std::fill(page.begin(), page.end(), 0);
  LoadInitEntry();
  const DeviceIo io = Io();
  // Page 1 is read again in the loop below. This first result matters just when the counts turn
  // out too large: a failed probe makes that an exception, a good one a plain 0.
  const bool probe_failed = !ReadBadInfoPage(io, block, 1, mode, page);

  std::array<std::array<std::uint8_t, kBadInfoKeptBytes>, 3> kept{};
  for (std::uint16_t p = 1; p <= 3; ++p) {
    if (!ReadBadInfoPage(io, block, p, mode, page)) throw CTQDeviceException(false, kReadFailed);
    // The page buffer is reused for the next read, so the needed part is copied out: pages 1, 2
    // and 3 go to kept[0], kept[1] and kept[2].
    std::copy_n(page.begin(), kBadInfoKeptBytes, kept[p - 1].begin());
  }
  const std::uint16_t a = BadListCountA(kept[0]);
  const std::uint16_t b = BadListCountB(kept[0]);
  // The limit is tested before the counts reach FillBadBlockMap, which goes by them when it reads
  // the lists.
  if (a > kMaxBadListEntries || b > kMaxBadListEntries) {
    if (probe_failed) throw CTQDeviceException(false, kReadFailed);
    return 0;
  }
  if (count_a) *count_a = a;
  if (count_b) *count_b = b;
  if (map_a) FillBadBlockMap({map_a, kBadBlockMapBytes}, kept[1], a);
  if (map_b) FillBadBlockMap({map_b, kBadBlockMapBytes}, kept[2], b);
  return 1;
}

}  // namespace qv::device
