// The capacity block count of an engine-built drive: the drive's size class
// from the CEs and block weights, and the megabytes each class gives by flash
// kind and capacity type.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace qv::jobs {

inline constexpr int kDgCapacityClasses = 7;

// The size class of `gib` GiB: 0 up to 1, 1 up to 2, ... 5 up to 32, else 6.
int DgCapacityClass(std::int64_t gib);
// The flash kind of boot byte 32: cell type (bits 0-2) 2 gives 0, 4 gives 4,
// 0 gives 2 in family 5 (high nibble) else 1, 1 gives 3, others 0.
int DgFlashKind(std::uint8_t boot32);

struct DgCapacityInput {
  int type = 0;                // [Capacity] Type
  std::int64_t gib = 0;        // CEs x block weights / 2^21
  bool fat_extra = false;      // row 0 keeps its entry
  std::uint8_t boot32 = 0;     // flash kind
  std::uint32_t sectors_per_block = 0;
  std::int64_t hidden = 0;     // added to the megabytes with the hidden area on
  std::int32_t extra_reserve = 0;
  std::int32_t max_mb = 0;
  std::int32_t bad_block_percent = 0;
};

// The count for types 1, 3 and 4; nothing for other types or no block size,
// which leave the count as it was.
std::optional<std::int32_t> DgCapacityBlocks(const DgCapacityInput& in);

}  // namespace qv::jobs
