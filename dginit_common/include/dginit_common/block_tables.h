// The block-table rules both engines give alike over their own layouts: the FS
// rows marked from a sort-out's bad-block bitmap, the blocks a boot-block area
// reaches, the ECC-level rebuilds of the bad-block bitmap, and the native-mode
// (VX) bitmap's walk over the FS rows with its filler, padding, zone-gap
// correction, plane-group queries and the marking of class tables. Every reach
// into a table goes through the bounded views of block_bitmaps.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "dginit_common/block_bitmaps.h"
#include "shared/sort_out_table.h"

namespace dginit_common::block_tables {

using bitmaps::Bits;
using bitmaps::FsRows;

// --- FS rows --------------------------------------------------------------------------

// Marks the bad blocks of the sort-out bitmap at `region` (blocks c x per_ce + j)
// in the FS rows; counts the bad blocks of CE 0 and CE 1. Block j of CE c is
// plane j mod planes of row j / planes; with pseudo planes both planes of its
// row: row j with two planes, half j mod 2 of row j / 2 otherwise. With
// `assign_first`, CE 0's mark of one plane or of pseudo planes sets its byte
// instead of adding to it.
struct FsMarker {
  const qv::SortOutTable& t;
  std::size_t region;
  std::uint32_t region_bits;  // bits up to the end of the bad-block area
  std::uint32_t ces, per_ce, planes;
  bool pseudo;
  std::uint16_t bad[2] = {};
  bool assign_first = false;

  void Run(const FsRows& rows);
};

// Blocks a table of `pages` pages takes when `used` pages of blocks of
// `per_block` pages are already taken (`per_block` is not 0).
std::uint8_t BlocksFor(std::uint32_t pages, std::uint32_t used, std::uint32_t per_block);

// --- ECC-level rebuilds of a sort-out's bad-block bitmap -------------------------------

// A table of one 4-bit level per block (bitmaps::Nibble).
struct LevelTable {
  const std::uint8_t* p = nullptr;
  std::size_t bytes = 0;
};

// The bad-block bitmap of a sort-out (a bit per block, set = bad) at `region`:
// its first part of `blocks` blocks and, on a two-table flash kind, a second part
// from the next multiple of 256 blocks, with the level tables each part follows.
struct BadBlockBitmap {
  std::span<std::uint8_t> sort_out;
  std::size_t region = 0;
  // Both parts lie in this many bytes from `region`: a block past them, from drive
  // geometry, changes nothing.
  std::size_t area_bytes = 0x2000;
  std::uint32_t blocks = 0;
  LevelTable first;
  bool two_part = false;
  LevelTable second;
  // The bitmap as it was sorted: a one-part rebuild takes the bytes past its
  // first part from here.
  std::span<const std::uint8_t> pristine;
};

// Blocks of level 1 to `level` become good; 1.
int RebuildBBTable(const BadBlockBitmap& b, std::uint8_t level);
// Blocks of a level above `level` (0 excluded) become bad; 1.
int ReduceBBTable(const BadBlockBitmap& b, std::uint8_t level);
// The first `count` blocks of level `level` become good (on a two-table kind
// every good block of the first part is good in the second too); 1 when that
// many were found, 0 for level 0, a level above 15 or a count of 0 (nothing changes).
int RebuildBBTableByBlock(const BadBlockBitmap& b, std::uint8_t level, std::uint16_t count);

// --- The native-mode bitmap's walk over FS rows ----------------------------------------

inline constexpr std::uint32_t kZoneBlocks = 256;
inline constexpr std::uint32_t kPadBits = 2048;

// The plane bits of a native block of `vx_plane` planes at CE position 0.
inline std::uint16_t PlaneMask(std::uint32_t vx_plane) {
  return vx_plane == 4 ? 0x1111 : vx_plane == 2 ? 0x11 : 0x1;
}

// Sets the rest of group g's zones from `n` on; returns the next group's start.
std::uint32_t FillGroupEnd(const Bits& out, std::uint32_t n, std::uint32_t g, std::uint32_t zones);

// The shape of one walk: groups (CE groups, or CEs) one after the other, each
// owning `zones` zones of 256 native numbers; `rows` FS rows of a group, `f`
// native blocks of `vx` planes a row.
struct VxRows {
  std::uint32_t groups = 0;
  std::uint32_t rows = 0;
  std::uint32_t f = 1;
  std::uint32_t vx = 1;
  std::uint32_t zones = 0;
};

struct VxWalkEnd {
  std::uint32_t end = 0;   // native index at the end of the last group's rows
  std::uint32_t next = 0;  // index after the last group's filler
};

// Walks the rows into `out`: native block k of row r of group g is bad when
// row_bits(g, r) (the group's plane bits of that row at CE position 0, bit 4 x
// plane) holds one of its planes; a bad block's bit is set before each(n, bad, g,
// k) runs. A group's numbers past its rows are filler, set.
template <class RowBits, class Each>
VxWalkEnd WalkVxRows(const Bits& out, const VxRows& w, RowBits&& row_bits, Each&& each) {
  const std::uint32_t mask = PlaneMask(w.vx);
  VxWalkEnd e;
  std::uint32_t n = 0;
  for (std::uint32_t g = 0; g < w.groups; ++g) {
    for (std::uint32_t r = 0; r < w.rows; ++r) {
      const std::uint32_t bits = row_bits(g, r);
      for (std::uint32_t k = 0; k < w.f; ++k) {
        const bool bad = (bits & (mask << (4 * w.vx * k))) != 0;
        if (bad) out.Set(n);
        each(n, bad, g, k);
        ++n;
      }
    }
    e.end = n;
    n = FillGroupEnd(out, n, g, w.zones);
  }
  e.next = n;
  return e;
}

// Sets every bit from `n` up to the next multiple of 2,048.
inline void PadNativeBitmap(const Bits& out, std::uint32_t n) { out.SetUpTo(n, kPadBits); }

// Bad native blocks less the rows the zone gaps leave out: in each of `groups`
// groups every FS zone but the last misses f native blocks a gap row (0xFF is
// 256 rows). Never below 0.
std::uint32_t LessZoneGaps(std::uint32_t bad, const std::uint8_t* gaps, std::uint32_t fs_zones, std::uint32_t f,
                           std::uint32_t groups);

// The first index of the largest count.
std::size_t BestPlaneGroup(std::span<const std::uint32_t> counts);

// Positions first .. end - 1 of plane group k (position mod f = k): the clear
// bits set, and how many; the clear bits counted.
std::uint32_t MarkPlaneGroup(const Bits& bits, std::uint32_t first, std::uint32_t end, std::uint32_t f,
                             std::uint32_t k);
std::uint32_t CountPlaneGroup(const Bits& bits, std::uint32_t first, std::uint32_t end, std::uint32_t f,
                              std::uint32_t k);

// A class table of a native bitmap record with the count of its members (its
// clear bits); `count` may be null.
struct CountedBits {
  Bits bits;
  std::uint16_t* count;
};

// Marks native block n in each table: its bit set, its count one lower when the
// bit was clear.
void MarkCounted(std::uint32_t n, std::initializer_list<CountedBits> tables);

}  // namespace dginit_common::block_tables
