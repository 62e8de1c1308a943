/*
 * Cuts a bitmap into consecutive groups of k bits and counts those with every bit clear; a tail
 * shorter than k is not counted.
 */
#include "dginit_common/plane_groups.h"

namespace dginit_common {

GoodGroupCount CountGoodGroups(const std::uint8_t* bitmap, std::uint32_t bits, std::uint32_t k,
                               std::uint32_t first_ce_bits, std::uint32_t reserve) {
  GoodGroupCount r;
  if (bitmap == nullptr || k == 0) return r;
  bool checked = first_ce_bits == 0;
  for (std::uint32_t first = 0; first + k <= bits; first += k) {
    bool all = true;
    for (std::uint32_t i = first; i < first + k && all; ++i) all = ((bitmap[i / 8] >> (i % 8)) & 1) == 0;
    if (all) ++r.good;
    // Checked once, at the first group that reaches `first_ce_bits`; a group crossing that
    // boundary is already in `good`.
    if (!checked && first + k >= first_ce_bits) {
      checked = true;
      r.first_short = r.good < reserve;
    }
  }
  return r;
}

}  // namespace dginit_common
