/*
 * Edits bad-block bitmaps and derives counts from them. A set bit stands for a bad block: the two
 * rebuild functions clear bits and so give blocks back, ReduceBBTable sets them, and FsMarker
 * carries set bits into rows and planes. The sort-out functions all reach the table through Parts.
 * The other helpers do the zone, plane-group and page arithmetic on plain values or on Bits.
 */
#include "dginit_common/block_tables.h"

#include <algorithm>

namespace dginit_common::block_tables {
namespace {

std::uint32_t Ceil(std::uint32_t a, std::uint32_t b) { return (a + b - 1) / b; }

// The bitmap of the sort-out with the bit where its second part begins.
struct Parts {
  // The view ends with the bitmap's own area, or with the buffer if that is shorter. The second
  // part starts on a whole byte, so second / 8 is an exact byte offset.
  explicit Parts(const BadBlockBitmap& b)
      : t(b.sort_out.first(std::min(b.sort_out.size(), b.region + b.area_bytes))),
        second(static_cast<std::uint32_t>(qv::SortOutBitmapBytes(b.blocks)) * 8) {}
  qv::SortOutTable t;
  std::uint32_t second;
};

}  // namespace

void FsMarker::Run(const FsRows& rows) {
  for (std::uint32_t c = 0; c < ces; ++c)
    for (std::uint32_t j = 0; j < per_ce; ++j) {
      const std::uint32_t p = c * per_ce + j;
      if (p >= region_bits || !t.Bit(region, p)) continue;
      // Counted once per set bit, before the layout is chosen, so a pseudo block that marks two
      // planes still adds one.
      if (c < 2) ++bad[c];
      const bool assign = assign_first && c == 0;
      if (pseudo && planes == 2) {  // both pseudo planes of row j
        if (assign) {
          rows.Assign(j, 0, 0x11);
          continue;
        }
        rows.Mark(c, j, 0);
        rows.Mark(c, j, 1);
      } else if (pseudo) {  // byte j: two planes of row j / 2
        // With j = 5 this is row 2: the assigned value is 0x1100, the marked planes are 2 and 3.
        if (assign) {
          rows.Assign(j / 2, 0, static_cast<std::uint16_t>(0x11u << (8 * (j % 2))));
          continue;
        }
        rows.Mark(c, j / 2, 2 * (j % 2));
        rows.Mark(c, j / 2, 2 * (j % 2) + 1);
      } else if (assign && planes == 1) {
        rows.Assign(j, 0, 0x01);
      } else {
        // Plain layout: with 4 planes, j = 5 marks plane 1 of row 1.
        rows.Mark(c, j / planes, j % planes);
      }
    }
}

// Counts the block already in use as the first. With 256 pages per block, 100 used and 300 to
// write, 156 fit and the other 144 need one more, which gives 2. A `used` on a block boundary
// counts as a whole block left, and `per_block` must not be 0.
std::uint8_t BlocksFor(std::uint32_t pages, std::uint32_t used, std::uint32_t per_block) {
  const std::uint32_t left = per_block - used % per_block;
  return static_cast<std::uint8_t>(pages > left ? Ceil(pages - left, per_block) + 1 : 1);
}

int RebuildBBTable(const BadBlockBitmap& b, std::uint8_t level) {
  const Parts bb(b);
  for (std::uint32_t i = 0; i < b.blocks; ++i) {
    const std::uint8_t l = bitmaps::Nibble(b.first.p, b.first.bytes, i);
    // Level 0 means no grade, so such a block keeps the bit it has.
    if (l >= 1 && l <= level) bb.t.SetBit(b.region, i, false);
  }
  if (b.two_part) {
    for (std::uint32_t i = 0; i < b.blocks; ++i) {
      const std::uint8_t l = bitmaps::Nibble(b.second.p, b.second.bytes, i);
      if (l >= 1 && l <= level) bb.t.SetBit(b.region, bb.second + i, false);
    }
  } else if (!b.pristine.empty() && !b.sort_out.empty()) {
    // The start comes from drive geometry: past the pristine copy there is nothing to take.
    for (std::size_t at = bb.second / 8; at < b.pristine.size(); ++at) bb.t.SetByte(b.region + at, b.pristine[at]);
  }
  return 1;
}

// Only adds bad blocks: at level 3 a block graded 5 gets its bit, while those graded 2 or 0 stay
// as they are.
int ReduceBBTable(const BadBlockBitmap& b, std::uint8_t level) {
  const Parts bb(b);
  for (std::uint32_t i = 0; i < b.blocks; ++i) {
    const std::uint8_t l = bitmaps::Nibble(b.first.p, b.first.bytes, i);
    if (l != 0 && l > level) bb.t.SetBit(b.region, i, true);
  }
  if (b.two_part)
    for (std::uint32_t i = 0; i < b.blocks; ++i) {
      const std::uint8_t l = bitmaps::Nibble(b.second.p, b.second.bytes, i);
      if (l != 0 && l > level) bb.t.SetBit(b.region, bb.second + i, true);
    }
  return 1;
}

// Gives back the first `count` blocks graded exactly `level`. When fewer exist the result is 0,
// but the bits cleared up to then stay cleared.
int RebuildBBTableByBlock(const BadBlockBitmap& b, std::uint8_t level, std::uint16_t count) {
  if (level == 0 || level > 15 || count == 0) return 0;
  const Parts bb(b);
  std::uint32_t found = 0;
  for (std::uint32_t i = 0; i < b.blocks && found < count; ++i) {
    if (bitmaps::Nibble(b.first.p, b.first.bytes, i) != level) continue;
    bb.t.SetBit(b.region, i, false);
    ++found;
  }
  // Follows the first part's bits, not the blocks just found, so blocks that were good before are
  // cleared in the second part too.
  if (b.two_part)
    for (std::uint32_t i = 0; i < b.blocks; ++i)
      if (!bb.t.Bit(b.region, i)) bb.t.SetBit(b.region, bb.second + i, false);
  return found == count ? 1 : 0;
}

// Marks everything from n to the end of group g and returns where the next group starts. With 4
// zones per group, g = 1 and n inside zone 5, the rest of zone 5 and zones 6 and 7 are set and the
// result is the start of zone 8.
std::uint32_t FillGroupEnd(const Bits& out, std::uint32_t n, std::uint32_t g, std::uint32_t zones) {
  out.SetUpTo(n, kZoneBlocks);
  n = (n + kZoneBlocks - 1) / kZoneBlocks * kZoneBlocks;
  while (n / kZoneBlocks < (g + 1) * zones) {
    for (std::uint32_t i = 0; i < kZoneBlocks; ++i) out.Set(n + i);
    n += kZoneBlocks;
  }
  return n;
}

std::uint32_t LessZoneGaps(std::uint32_t bad, const std::uint8_t* gaps, std::uint32_t fs_zones, std::uint32_t f,
                           std::uint32_t groups) {
  for (std::uint32_t g = 0; g < groups && gaps != nullptr; ++g)
    for (std::uint32_t z = 0; z + 1 < fs_zones; ++z) {
      // A gap byte of 255 counts as 256, so with f = 2 it takes off 512. The subtraction stops at
      // 0 because the count is unsigned.
      const std::uint32_t gap = f * (gaps[z] == 255 ? 256u : gaps[z]);
      bad = bad > gap ? bad - gap : 0;
    }
  return bad;
}

// On a tie the lowest index wins; an empty span also gives 0, so the caller must check for that
// before indexing.
std::size_t BestPlaneGroup(std::span<const std::uint32_t> counts) {
  std::size_t best = 0;
  for (std::size_t i = 0; i < counts.size(); ++i)
    if (counts[i] > counts[best]) best = i;
  return best;
}

// Returns only the newly set bits. With f = 4 and k = 1 the range 8 to 16 touches 9 and 13; if 9
// was set before, the result is 1.
std::uint32_t MarkPlaneGroup(const Bits& bits, std::uint32_t first, std::uint32_t end, std::uint32_t f,
                             std::uint32_t k) {
  std::uint32_t marked = 0;
  for (std::uint32_t n = first; n < end; ++n) {
    if (n % f != k || bits.Get(n)) continue;
    bits.Set(n);
    ++marked;
  }
  return marked;
}

std::uint32_t CountPlaneGroup(const Bits& bits, std::uint32_t first, std::uint32_t end, std::uint32_t f,
                              std::uint32_t k) {
  std::uint32_t good = 0;
  for (std::uint32_t n = first; n < end; ++n)
    if (n % f == k && !bits.Get(n)) ++good;
  return good;
}

void MarkCounted(std::uint32_t n, std::initializer_list<CountedBits> tables) {
  for (const CountedBits& t : tables) {
    // The bit is tested before it is set, so marking the same block again does not lower the count
    // twice.
    if (!t.bits.Get(n) && t.count != nullptr) --*t.count;
    t.bits.Set(n);
  }
}

}  // namespace dginit_common::block_tables
