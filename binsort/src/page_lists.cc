/*
 * Builds lists of page numbers and picks the blocks that a run works on. A list is a byte buffer
 * of 16-bit big-endian entries with its count stored at kPageListCountOffset, and a bitmap is its
 * unordered counterpart. C_LoadPageGroupLists turns bitmaps in t.sort_out into the group lists,
 * and C_MakePageList copies, merges or thins such lists into t.page_list. C_OrderByPage later
 * reads t.page_list to move results from list order to page order, so the list must not change in
 * between. The block functions work out CE, die and plane from a block number by division and
 * remainder.
 */
#include "binsort/page_lists.h"

#include <algorithm>
#include <cstring>

#include "binsort/device.h"
#include "binsort/word_lines.h"

namespace binsort {

namespace {

// The index is not checked here; callers limit it with the list's count and kMaxListEntries.
std::uint16_t Entry(const std::uint8_t* list, std::size_t i) { return S_GetBE16(list + 2 * i); }
void Put(std::uint8_t* list, std::size_t i, std::uint16_t v) { S_PutBE16(list + 2 * i, v); }

void Copy(std::uint8_t* dst, const std::uint8_t* src) {
  // A stored count above kMaxListEntries is cut, so the copy can't run over the entry area.
  // Entries of dst past the new count keep their old bytes unless the caller cleared them.
  const std::uint16_t n = std::min(ListCount(src), kMaxListEntries);
  std::memcpy(dst, src, std::size_t{n} * 2);
  SetListCount(dst, n);
}

// Sorted merge; on equal numbers the entry of `first` comes first.
void Merge(std::uint8_t* dst, const std::uint8_t* first, const std::uint8_t* second) {
  const std::uint16_t na = std::min(ListCount(first), kMaxListEntries);
  const std::uint16_t nb = std::min(ListCount(second), kMaxListEntries);
  std::size_t i = 0, j = 0, k = 0;
  while ((i < na || j < nb) && k < kMaxListEntries) {
    // Both inputs must be ascending. Equal numbers are kept twice: {1, 4} and {2, 4} give 1, 2, 4,
    // 4.
    if (j >= nb || (i < na && Entry(first, i) <= Entry(second, j)))
      Put(dst, k++, Entry(first, i++));
    else
      Put(dst, k++, Entry(second, j++));
  }
  SetListCount(dst, static_cast<std::uint16_t>(k));
}

// Numbers start, start + 2, .. below `below`.
void Alternate(std::uint8_t* dst, std::uint16_t start, std::uint32_t below) {
  std::size_t k = 0;
  // p has 32 bits so that stepping by two near 65535 can't wrap to a small page number and go on.
  for (std::uint32_t p = start; p < below && k < kMaxListEntries; p += 2) Put(dst, k++, static_cast<std::uint16_t>(p));
  SetListCount(dst, static_cast<std::uint16_t>(k));
}

// Entries of `src` at even (0) or odd (1) positions.
void Positions(std::uint8_t* dst, const std::uint8_t* src, int odd) {
  const std::uint16_t n = std::min(ListCount(src), kMaxListEntries);
  std::size_t k = 0;
  // Selects by position, not by page number: from {3, 4, 8, 9}, even positions give 3 and 8, odd
  // ones 4 and 9.
  for (std::size_t i = static_cast<std::size_t>(odd); i < n; i += 2) Put(dst, k++, Entry(src, i));
  SetListCount(dst, static_cast<std::uint16_t>(k));
}

// The plane bits a block counts for in C_SelectGroupBlocks. With bMaxPlane 4, block 1 gives 0x06
// for flash type 2 with page type 3, 0x0C for the other page types of that flash except 5, and
// 0x02 otherwise. The lower bound of 1 keeps both remainders from dividing by zero.
std::uint32_t PlaneBits(const sThrd& t, std::uint16_t block) {
  const std::uint32_t h = std::max(1, t.bMaxPlane / 2);
  if (t.bFlashType == 2 && t.bPageType == 3) return 3u << (block % h);
  if (t.bFlashType == 2 && t.bPageType != 5) return 3u << (2 * (block % h));
  return 1u << (block % std::max<std::uint8_t>(t.bMaxPlane, 1));
}

}  // namespace

std::uint16_t ListCount(const std::uint8_t* list) { return S_GetBE16(list + kPageListCountOffset); }
void SetListCount(std::uint8_t* list, std::uint16_t count) { S_PutBE16(list + kPageListCountOffset, count); }
// Bits count from the low end of each byte: bit 10 is mask 0x04 of byte 1. The bitmap's size is
// not checked.
bool C_TestBit(const std::uint8_t* bitmap, std::uint32_t bit) { return (bitmap[bit / 8] >> (bit % 8)) & 1; }
void C_SetBit(std::uint8_t* bitmap, std::uint32_t bit) { bitmap[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8)); }
std::uint16_t C_Swap16(std::uint16_t v) { return static_cast<std::uint16_t>((v >> 8) | (v << 8)); }
std::uint32_t C_Swap32(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Lists block numbers CE by CE and die by die, and returns the length of out. Blocks at or above
// max_block are left out, so the result may be shorter than limit.
std::uint16_t C_BuildBlkLoop(sThrd& t, std::uint16_t max_block, std::uint16_t per_ce, std::uint16_t blk_per_die,
                             std::uint16_t valid_per_die, std::uint8_t ces, std::uint8_t dies,
                             std::vector<std::uint16_t>& out, std::uint8_t step, bool shuffle) {
  // A step of 0 would divide by zero below and never advance the inner loop.
  if (step == 0) step = 1;
  const std::uint16_t limit = static_cast<std::uint16_t>(std::uint32_t{valid_per_die} * ces * dies / step);
  out.assign(limit, 0);
  std::uint16_t n = 0;
  for (std::uint32_t c = 0; c < ces; ++c)
    for (std::uint32_t d = 0; d < dies; ++d) {
      // First block of the die: with per_ce 4096 and blk_per_die 2048, CE 1 die 1 starts at 6144.
      // Numbers between valid_per_die and blk_per_die are passed over.
      const std::uint32_t m = std::uint32_t{blk_per_die} * d + std::uint32_t{per_ce} * c;
      for (std::uint32_t k = 0; k < valid_per_die && n < limit; k += step)
        if (m + k < max_block) out[n++] = static_cast<std::uint16_t>(m + k);
    }
  out.resize(n);
  if (shuffle && n > 0)
    for (std::uint16_t i = 0; i < n; ++i) {
      // Swapping pairs changes only the order; each listed block stays in the list once.
      const int a = S_Rand(t) % n;
      const int b = S_Rand(t) % n;
      std::swap(out[a], out[b]);
    }
  return n;
}

bool C_IsBlkEligible(const sThrd& t, std::uint16_t block, bool plane_check) {
  // With no CE size set, 0x10000 puts every 16-bit block number in CE 0 and avoids a division by
  // zero.
  const std::uint32_t per_ce = t.wMaxBlockPerCE ? t.wMaxBlockPerCE : 0x10000;
  const std::uint32_t per_die = t.wBlkPerDie ? t.wBlkPerDie : per_ce;
  const std::uint32_t ce = block / per_ce, die = (block % per_ce) / per_die;
  if (C_TestBit(t.known_bad, block)) return false;
  // Scan mode 1 leaves out odd blocks and mode 2 even ones; flash type 2 with flag 0x04 is exempt
  // from both.
  const bool skipped = (t.bScanBlkMode == 1 && (block & 1)) || (t.bScanBlkMode == 2 && !(block & 1));
  if (skipped && !(t.bFlashType == 2 && (t.bEd3Flag & 0x04))) return false;
  // plane_disable has eight dies per CE, so CE 2 die 1 is entry 17. A die past entry 63 is not
  // checked.
  if (plane_check && ce * 8 + die < 64 && t.bMaxPlane &&
      (t.plane_disable[ce * 8 + die] >> (block % t.bMaxPlane)) & 1)
    return false;
  return true;
}

bool C_IsPlaneExcluded(const sThrd& t, std::uint16_t block) {
  return t.bMaxPlane && ((t.bad_plane_mask >> (block % t.bMaxPlane)) & 1);
}

// Fills t.page_list from lists that must already be loaded; the merging types also need them
// ascending. Clearing first makes an unknown type yield an empty list.
void C_MakePageList(sThrd& t, int type) {
  std::uint8_t* w = t.page_list;
  std::memset(w, 0, kPageListBytes);
  const std::uint32_t slc = t.wSlcPages;
  switch (type) {
    case 0: case 17: case 18: case 19: Copy(w, t.list_default); break;
    case 1: Copy(w, t.list_a); break;
    case 2: Copy(w, t.list_c); break;
    case 3: Copy(w, t.list_b); break;
    case 4: Merge(w, t.list_b, t.list_a); break;
    case 5: Merge(w, t.list_c, t.list_b); break;
    case 21: Merge(w, t.list_c, t.list_a); break;
    case 6: case 7: Alternate(w, static_cast<std::uint16_t>(type - 6), t.wMaxPage); break;
    case 8: case 9: Positions(w, t.list_a, type - 8); break;
    case 10: case 11: Positions(w, t.list_c, type - 10); break;
    case 12: case 13: case 14:
      if (slc <= 1024) {
        Copy(w, t.list_a);
      } else {
        const std::uint32_t n = std::min<std::uint32_t>(slc, kMaxListEntries);
        for (std::uint32_t p = 0; p < n; ++p) Put(w, p, static_cast<std::uint16_t>(p));
        // The entries past a quarter stay in the buffer, but the count hides them: with n 1200 and
        // scan type 1 the list has 300 pages.
        SetListCount(w, static_cast<std::uint16_t>((t.bSortScanType & 7) == 1 ? n / 4 : n));
      }
      break;
    case 15: case 16: Alternate(w, static_cast<std::uint16_t>(type - 15), slc); break;
    case 22: Copy(w, t.list_section); break;
    case 23: S_MakePairedPageList(t); break;
    case 24: Copy(w, t.list_alternate); break;
    case 25: Copy(w, t.list_presorted); break;
    default: break;  // 20 and unknown types: empty
  }
}

// Direction 0 adds the list's pages to a bitmap it does not clear. Direction 1 writes the list
// anew, ascending and without duplicates. Other values do nothing.
void C_PageListBitmap(const sThrd& /*t*/, std::uint8_t* list, std::uint8_t* bitmap, int direction) {
  if (direction == 0) {
    const std::uint16_t n = std::min(ListCount(list), kMaxListEntries);
    // Numbers above 6143 all land on bit 6143, which keeps the write inside the bitmap.
    for (std::size_t i = 0; i < n; ++i) C_SetBit(bitmap, std::min<std::uint16_t>(Entry(list, i), 6143));
  } else if (direction == 1) {
    std::uint16_t k = 0;
    for (std::uint32_t p = 0; p < 6144 && k < kMaxListEntries; ++p)
      if (C_TestBit(bitmap, p)) Put(list, k++, static_cast<std::uint16_t>(p));
    SetListCount(list, k);
  }
}

// Without sort_out the three lists stay as they are. Otherwise each comes out ascending, as Merge
// needs.
void C_LoadPageGroupLists(sThrd& t) {
  if (!t.sort_out) return;
  std::uint8_t* lists[3] = {t.list_a, t.list_b, t.list_c};
  const std::size_t offsets[3] = {sortout::kPagePair0, sortout::kPagePair1, sortout::kPagePair2};
  for (int i = 0; i < 3; ++i) {
    std::memset(lists[i], 0, kPageListBytes);
    std::uint8_t bitmap[kPageBitmapBytes];
    std::memcpy(bitmap, t.sort_out + offsets[i], kPageBitmapBytes);
    C_PageListBitmap(t, lists[i], bitmap, 1);
  }
}

// Gives the list that C_LoadPageGroupLists would put in list_a, but without changing t.
void C_PairTablePageList(const sThrd& t, std::uint8_t* out) {
  std::memset(out, 0, kPageListBytes);
  if (!t.sort_out) {
    Copy(out, t.list_a);
    return;
  }
  std::uint8_t bitmap[kPageBitmapBytes];
  std::memcpy(bitmap, t.sort_out + sortout::kPagePair0, kPageBitmapBytes);
  C_PageListBitmap(t, out, bitmap, 1);
}

// first is a position in list_default, not a page number. With wMaxPage 256, first 250 and count
// 10, the count is cut to 6. A first at or past wMaxPage returns 0 and leaves t.page_list alone.
int C_MakeChunkPageList(sThrd& t, std::uint16_t first, std::uint16_t count) {
  if (first >= t.wMaxPage) return 0;
  if (std::uint32_t{first} + count > t.wMaxPage) count = static_cast<std::uint16_t>(t.wMaxPage - first);
  std::memset(t.page_list, 0, kPageListBytes);
  std::uint16_t k = 0;
  for (std::uint32_t i = first; i < std::uint32_t{first} + count && i < kMaxListEntries; ++i)
    Put(t.page_list, k++, Entry(t.list_default, i));
  SetListCount(t.page_list, k);
  return 1;
}

// Filters t.test_blocks in place, keeping the order. The high byte of group_mask selects CEs and
// the low byte planes: 0x0103 keeps blocks of CE 0 that touch plane 0 or 1. The list's last byte
// is its count.
void C_SelectGroupBlocks(sThrd& t, std::uint16_t group_mask) {
  const std::uint8_t count = t.test_blocks[kTestBlockListBytes - 1];
  const std::uint32_t per_ce = t.wMaxBlockPerCE ? t.wMaxBlockPerCE : 0x10000;
  std::uint8_t kept[kTestBlockListBytes] = {};
  std::uint8_t n = 0;
  for (std::uint32_t i = 0; i < count && i < 255; ++i) {
    const std::uint16_t block = S_GetBE16(t.test_blocks + 2 * i);
    // The cap keeps the shift defined; CEs from 8 up match nothing, since the mask has eight CE
    // bits.
    const std::uint32_t ce_bit = 1u << std::min<std::uint32_t>(block / per_ce, 31);
    if (!(ce_bit & (group_mask >> 8)) || !(PlaneBits(t, block) & (group_mask & 0xFF))) continue;
    S_PutBE16(kept + 2 * n++, block);
  }
  kept[kTestBlockListBytes - 1] = n;
  std::memcpy(t.test_blocks, kept, kTestBlockListBytes);
}

void C_OrderByPage(sThrd& t, std::uint16_t results) {
  const std::size_t pages = std::min<std::size_t>(t.wMaxPage, kDataBufferBytes);
  // A second buffer is needed because writing in place would overwrite results not yet moved. With
  // page list {5, 2} and results {7, 9}, page 5 gets 7 and page 2 gets 9; pages without a result
  // read 0xFE.
  std::vector<std::uint8_t> ordered(pages, 0xFE);
  for (std::size_t i = 0; i < results && i < kMaxListEntries && i < kDataBufferBytes; ++i) {
    const std::uint16_t page = Entry(t.page_list, i);
    if (page < pages) ordered[page] = t.data[i];
  }
  std::memcpy(t.data, ordered.data(), pages);
}

std::uint32_t C_CountClearBits(const std::uint8_t* bitmap, std::uint32_t bits) {
  std::uint32_t n = 0;
  for (std::uint32_t b = 0; b < bits; ++b) n += !C_TestBit(bitmap, b);
  return n;
}

// Returns the first entry not above value, so the table has to be descending. With 100, 50, 0 a
// value of 60 gives 1 and 20 gives 2. 255 stands for a value of zero, 40 for no match.
std::uint8_t C_FindCapacityIndex(const sThrd& t, std::uint32_t value) {
  if (value == 0) return 255;
  if (t.capacity_table[0] == 0) return 40;  // an empty table
  for (std::uint8_t i = 0; i < 40; ++i)
    if (value >= t.capacity_table[i]) return i;
  return 40;
}

}  // namespace binsort
