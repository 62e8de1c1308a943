// A table kept in memory while it is changed (a FAT, an allocation bitmap), with one
// dirty flag per sector so that only changed sectors are written back.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace volfmt {

class SectorTable {
 public:
  std::vector<std::uint8_t>& bytes() { return bytes_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  // Sizes the dirty flags after bytes() was filled (a whole number of sectors).
  void ResetDirty() { dirty_.assign(bytes_.size() / 512, false); }
  void MarkDirty(std::size_t offset, std::size_t length = 1);

  // Calls write(first sector, sector count) for each run of dirty sectors (at most
  // `max_run` sectors each) and clears the flags; stops at the first nonzero result.
  int Flush(std::uint32_t max_run,
            const std::function<int(std::uint32_t sector, std::uint32_t count)>& write);

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<bool> dirty_;
};

}  // namespace volfmt
