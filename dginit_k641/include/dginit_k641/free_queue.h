// The free-queue sizing rule: how many hidden and data free-queue blocks the
// firmware keeps for a flash, from its log-block count, its good blocks and its
// valid dies. Both the reserved-block estimate and the block reservation size
// their queues with it. A pure function: no engine state, no trace.
#pragma once

#include <cstdint>

#include "dginit_common/capacity_rules.h"

namespace dginit_k641 {

// What of the flash the rule looks at.
struct FreeQueueFlash {
  bool three_d_8lc = false;  // 3D class flash sorted in 8LC mode
  bool b27 = false;          // B27A or B27B flash
  bool n18_n28 = false;      // N18 or N28 flash
  bool v3_v4 = false;        // V3 or V4 flash
  std::uint8_t vx_plane = 1;     // planes in native mode
  std::uint8_t link_factor = 0;  // one link-table block serves factor x 256 + 2 blocks
};

struct FreeQueueCounts {
  std::uint32_t link_blocks = 0;  // link-table blocks for the good blocks (both copies)
  std::uint32_t hidden = 0;
  std::uint32_t data = 0;
};

using dginit_common::LinkTableBlocks;

// `log_blocks` is L, `good_blocks` the good-block count of the link-table term,
// `dies` the valid die count (it multiplies the counts, so 0 gives 0).
constexpr FreeQueueCounts SizeFreeQueues(const FreeQueueFlash& f, std::uint32_t log_blocks,
                                         std::uint32_t good_blocks, std::uint32_t dies) {
  const std::uint32_t l = log_blocks;
  FreeQueueCounts c;
  c.link_blocks = LinkTableBlocks(good_blocks, f.link_factor);
  if (f.three_d_8lc && f.b27) {
    c.hidden = 6 * l + 17;
    c.data = 2 * l;
  } else if (f.three_d_8lc && f.n18_n28) {
    c.hidden = 7 * l;
    c.data = 3 * l + 6;
  } else if (f.three_d_8lc) {
    c.hidden = 6 * l;
    c.data = 3 * l + 6;
  } else {
    c.hidden = 2 * c.link_blocks + 4;
    c.data = 4 * l;
  }
  if (f.v3_v4 && f.vx_plane == 1) c.hidden *= 2;
  if (f.b27 && dies >= 2) c.hidden = 6 * dies * l + 17;
  else c.hidden *= dies;
  c.data *= dies;
  return c;
}

}  // namespace dginit_k641
