#include "dginit_common/capacity_rules.h"

#include <algorithm>
#include <bit>

namespace dginit_common {

std::uint32_t PowerOfTwoFlashMB(std::uint32_t sectors, std::uint32_t planes, bool doubled) {
  std::uint32_t mb = (sectors >> 11) / std::max<std::uint32_t>(planes, 1);
  if (doubled) mb *= 2;
  return mb < 512 ? mb : std::bit_floor(mb);
}

std::uint32_t RateSizeMB(std::uint32_t full_mb, float rate) {
  return static_cast<std::uint32_t>(full_mb * static_cast<double>(rate) / 100.0);
}

std::int64_t ReservedCapacityMB(std::uint32_t pages, std::int32_t good, std::int32_t reserved, std::uint32_t sectors) {
  return std::int64_t{pages} * (std::int64_t{good} - reserved) * sectors / 2048;
}

std::uint32_t BinLevelOf(const std::uint32_t (&levels)[kBinLevels], std::int64_t capacity_mb, std::uint32_t none) {
  if (capacity_mb < 0) return none;
  const std::size_t i = LevelReached(levels, static_cast<std::uint32_t>(std::min<std::int64_t>(capacity_mb, 0xFFFFFFFF)));
  return i == kBinLevels ? none : levels[i];
}

}  // namespace dginit_common
