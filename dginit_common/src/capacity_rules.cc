/*
 * Converts page, sector and block counts into megabytes and picks bin levels and block reserves
 * from them. BinLevelOf and GroupResidualBlocks both look up the highest level reached, one to
 * return it and the other to turn what lies above it back into blocks.
 */
#include "dginit_common/capacity_rules.h"

#include <algorithm>
#include <bit>

namespace dginit_common {

std::uint32_t PowerOfTwoFlashMB(std::uint32_t sectors, std::uint32_t planes, bool doubled) {
  std::uint32_t mb = (sectors >> 11) / std::max<std::uint32_t>(planes, 1);
  if (doubled) mb *= 2;
  // Rounds down from 512 MB on: 1536 MB becomes 1024, while 300 MB stays 300.
  return mb < 512 ? mb : std::bit_floor(mb);
}

std::uint32_t RateSizeMB(std::uint32_t full_mb, float rate) {
  return static_cast<std::uint32_t>(full_mb * static_cast<double>(rate) / 100.0);
}

std::int64_t ReservedCapacityMB(std::uint32_t pages, std::int32_t good, std::int32_t reserved, std::uint32_t sectors) {
  // Signed 64-bit, so more reserved than good blocks gives a negative size that callers can test
  // for.
  return std::int64_t{pages} * (std::int64_t{good} - reserved) * sectors / 2048;
}

std::uint32_t BinLevelOf(const std::uint32_t (&levels)[kBinLevels], std::int64_t capacity_mb, std::uint32_t none) {
  if (capacity_mb < 0) return none;
  const std::size_t i = LevelReached(levels, static_cast<std::uint32_t>(std::min<std::int64_t>(capacity_mb, 0xFFFFFFFF)));
  return i == kBinLevels ? none : levels[i];
}

HiddenFreeQ HiddenDataFreeQ(const HiddenFreeQInput& in, std::uint16_t blocks) {
  const std::uint32_t system = (in.special & 0x04) != 0 ? 28 : 16;
  const bool copy_back = (in.special & 0x01) != 0;
  std::uint32_t free_queue = copy_back ? 22 : 12;
  // The wide queue needs one plane and more than 30 good blocks in both groups.
  if ((copy_back || !in.wide_queue_needs_copy_back) && in.vx_planes == 1 && in.plane_group_good[0] > 30 &&
      in.plane_group_good[1] > 30)
    free_queue = 44;
  const std::int64_t taken = std::int64_t{system} + free_queue + blocks + ((in.special & 0x10) != 0 ? system : 0);
  // Link tables cover only what the other uses leave: with 1000 good blocks, `special` 0x05, two
  // planes and `blocks` 10, 28 + 22 + 10 are taken and 940 remain.
  const auto left = static_cast<std::uint32_t>(std::max<std::int64_t>(std::int64_t{in.good} - taken, 0));
  HiddenFreeQ q;
  q.link_blocks = static_cast<std::uint8_t>(LinkTableBlocks(left, in.link_pages));
  q.blocks = static_cast<std::uint16_t>(static_cast<std::uint8_t>(system + free_queue) + q.link_blocks);
  return q;
}

std::uint16_t GroupResidualBlocks(std::uint32_t pages, std::int32_t good, std::int32_t reserved,
                                  std::uint32_t vx_sectors, const std::uint32_t (&levels)[kBinLevels]) {
  const std::int64_t mb = ReservedCapacityMB(pages, good, reserved, vx_sectors);
  const std::int64_t per_block = std::int64_t{pages} * (vx_sectors / 2);
  if (mb < 0 || per_block == 0) return 0;
  const std::size_t level = LevelReached(levels, static_cast<std::uint32_t>(std::min<std::int64_t>(mb, 0xFFFFFFFF)));
  if (level == kBinLevels) return 0;
  // Both sides are in KB: 256 pages of 32 sectors make 4096 KB per block, so 10 MB above the level
  // gives 2 blocks, rounded down.
  return static_cast<std::uint16_t>((mb - levels[level]) * 1024 / per_block);
}

}  // namespace dginit_common
