// Multi-plane groups of a block bitmap: the count both engines take their plane
// mode decisions by.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dginit_common {

// Groups of `k` consecutive blocks from a multiple of `k`, none of them marked,
// among the first `bits` bits of `bitmap` (which holds them).
struct GoodGroupCount {
  std::uint32_t good = 0;
  // With `first_ce_bits` nonzero: fewer than `reserve` good groups once the
  // groups walked cover that many bits (the first CE lacks good blocks).
  bool first_short = false;
};
GoodGroupCount CountGoodGroups(const std::uint8_t* bitmap, std::uint32_t bits, std::uint32_t k,
                               std::uint32_t first_ce_bits = 0, std::uint32_t reserve = 0);

}  // namespace dginit_common
