// The capacity arithmetic both generations run over their own fields: the
// power-of-two flash size, the size a capacity rate asks for, the bin level the
// good blocks less a reserve reach, the link-table blocks for a count of good
// blocks, a group's hidden-data blocks and its blocks above the bin level.
// Pure functions; sizes are MB of 2048 sectors.
#pragma once

#include <cstdint>

#include "dginit_common/services.h"

namespace dginit_common {

// MB of `sectors` per FS plane (a plane count of 0 is taken as 1), doubled when
// `doubled`; from 512 MB on rounded down to a power of two.
std::uint32_t PowerOfTwoFlashMB(std::uint32_t sectors, std::uint32_t planes, bool doubled);

// `rate` percent of `full_mb`, truncated.
std::uint32_t RateSizeMB(std::uint32_t full_mb, float rate);

// MB the good blocks less `reserved` hold: pages x (good - reserved) x sectors /
// 2048, negative when the reserve is larger than the good blocks.
std::int64_t ReservedCapacityMB(std::uint32_t pages, std::int32_t good, std::int32_t reserved, std::uint32_t sectors);

// The first level of `levels` not above `capacity_mb`; `none` when the capacity
// is negative or reaches no level.
std::uint32_t BinLevelOf(const std::uint32_t (&levels)[kBinLevels], std::int64_t capacity_mb, std::uint32_t none);

// Link-table blocks (both copies) for `blocks` good blocks: one block serves
// factor x 256 + 2 of them.
constexpr std::uint32_t LinkTableBlocks(std::uint32_t blocks, std::uint8_t factor) {
  const std::uint32_t serve = std::uint32_t{factor} * 256 + 2;
  return 2 * ((blocks + serve - 1) / serve);
}

// The blocks a group's hidden data keeps besides `blocks` already needed: b
// system blocks (28 with twin log, else 16), d free-queue blocks and the link
// blocks of what is left of the good blocks.
struct HiddenFreeQInput {
  std::uint8_t special = 0;             // bit 0 MLC internal copy-back, bit 2 twin log, bit 4 two groups
  std::uint32_t vx_planes = 0;          // planes of a VX block
  std::uint32_t good = 0;               // good VX blocks
  std::uint32_t plane_group_good[2] = {};  // good blocks of plane groups 0 and 1
  std::uint8_t link_pages = 0;          // link table pages per link block
  // d is 22 with copy-back, else 12; 44 for one VX plane with more than 30 good
  // blocks in both plane groups, and with this set only under copy-back.
  bool wide_queue_needs_copy_back = false;
};
struct HiddenFreeQ {
  std::uint8_t link_blocks = 0;  // both copies
  std::uint16_t blocks = 0;      // link blocks + (b + d), the latter as a byte
};
// Left are the good blocks less b + d + `blocks`, less b once more with two
// groups, 0 at least.
HiddenFreeQ HiddenDataFreeQ(const HiddenFreeQInput& in, std::uint16_t blocks);

// The VX blocks of a group above the bin level its good blocks less `reserved`
// reach: (size - level) x 1024 / (pages x (vx_sectors / 2)), truncated to 16 bits;
// 0 when no level is reached (a reserve above the good blocks included) or a
// block holds nothing.
std::uint16_t GroupResidualBlocks(std::uint32_t pages, std::int32_t good, std::int32_t reserved,
                                  std::uint32_t vx_sectors, const std::uint32_t (&levels)[kBinLevels]);

}  // namespace dginit_common
