/*
 * Tracks changed 512-byte sectors and writes them back in contiguous runs.
 */
#include "sector_table.h"

namespace volfmt {

// A span may cross sectors: offset 510 with length 4 marks sectors 0 and 1.
void SectorTable::MarkDirty(std::size_t offset, std::size_t length) {
  for (std::size_t s = offset / 512; s <= (offset + length - 1) / 512 && s < dirty_.size(); ++s)
    dirty_[s] = true;
}

int SectorTable::Flush(std::uint32_t max_run,
                       const std::function<int(std::uint32_t, std::uint32_t)>& write) {
  const std::uint32_t n = static_cast<std::uint32_t>(dirty_.size());
  for (std::uint32_t s = 0; s < n;) {
    if (!dirty_[s]) {
      ++s;
      continue;
    }
    std::uint32_t e = s;
    while (e < n && dirty_[e] && e - s < max_run) ++e;
    if (int rc = write(s, e - s); rc != 0) return rc;
    // Cleared only after a successful write, so a failed run stays dirty for another Flush.
    for (std::uint32_t i = s; i < e; ++i) dirty_[i] = false;
    s = e;
  }
  return 0;
}

}  // namespace volfmt
