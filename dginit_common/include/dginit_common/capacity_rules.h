// The capacity arithmetic both generations run over their own fields: the
// power-of-two flash size, the size a capacity rate asks for, the bin level the
// good blocks less a reserve reach, and the link-table blocks for a count of
// good blocks. Pure functions; sizes are MB of 2048 sectors.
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

}  // namespace dginit_common
