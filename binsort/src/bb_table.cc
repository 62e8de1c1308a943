// The bad-block table builders and the status-fail copy.
#include "binsort/bb_table.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "binsort/device.h"
#include "binsort/levels.h"
#include "binsort/page_lists.h"
#include "binsort/page_sets.h"
#include "binsort/settings_log.h"
#include "binsort/word_lines.h"

namespace binsort {
namespace {

using namespace bbt;

// One bit per block. In these bitmaps a set bit means bad, so counting good blocks means counting
// clear bits.
std::size_t BlockBytes(const sThrd& t) { return BitBytes(t.wMaxBlock); }
// 32 bytes hold the bits of 256 blocks. This is also the offset of the SLC bitmap behind the XLC
// one in a native table: 8 zones put it at byte 256.
std::size_t ZoneBytes(const sThrd& t) { return std::size_t{32} * t.bMaxZone; }

// Both block bitmaps of a native table fit in front of the level table.
bool NativeBitmapsFit(const sThrd& t) {
  // The first check keeps the XLC bitmap from running into the SLC bitmap that starts at
  // ZoneBytes; the second keeps the end of the SLC bitmap inside the area.
  return BlockBytes(t) <= ZoneBytes(t) && ZoneBytes(t) + BlockBytes(t) <= kAreaBytes;
}

// The first n bits of `area` (at most `cap` bytes) set, whole bytes of 0xFF.
void SetPageBytes(std::uint8_t* area, std::uint32_t n, std::size_t cap) {
  // When n is no multiple of 8, the spare bits of the last byte are set too, so readers have to
  // limit themselves by the page count. A page count beyond the map stops at cap.
  std::memset(area, 0xFF, std::min(BitBytes(n), cap));
}

// Page map bits turned from "not used" into "used".
void InvertBits(std::uint8_t* map, std::uint32_t n) {
  // The XOR changes the caller's map in place, so a second call on the same map would turn it back
  // to "not used".
  for (std::uint32_t p = 0; p < n; ++p) map[p / 8] ^= static_cast<std::uint8_t>(1u << (p % 8));
}

// Pages per block in SLC mode (TLC flash has its own SLC page count).
std::uint32_t SlcPagesPerBlock(const sThrd& t) { return t.bFlashType == 2 ? t.wSlcPages : t.wMaxPage; }

// A level table into an 8192-byte area: the blocks' bytes, the rest cleared.
void CopyLevels(const sThrd& t, std::uint8_t* area, const std::uint8_t* levels) {
  // Levels are nibbles, two blocks to a byte, rounded up so that an odd last block keeps its
  // level: 1001 blocks take 501 bytes.
  const std::size_t h = (std::size_t{t.wMaxBlock} + 1) / 2;
  const std::size_t n = std::min(h, kAreaBytes);
  std::memcpy(area, levels, n);
  std::memset(area + n, 0, kAreaBytes - n);
}

// Fills the section with XLC data in the main fields and SLC data in the second set. The SLC page
// map is derived from the XLC one through the word lines, either as a list of row numbers or as a
// bitmap.
void BuildNative(sThrd& t, std::uint8_t* so) {
  const std::uint16_t rows = S_GetWLRowCount(t);
  const std::uint32_t slc_pages = t.dwSlcPagePerBlk;
  // The row loop and the SLC page loop both index these buffers, so they are sized for the longer
  // of the two.
  const std::uint32_t span = std::max<std::uint32_t>(rows, slc_pages);
  std::vector<std::uint8_t> used_rows(BitBytes(span) + 1, 0);
  std::vector<std::uint8_t> row_list(2 * std::size_t{span}, 0);
  const bool row_form = t.xKnownEd3Model && slc_pages < 0x400;

  // Page maps: set = page used from here on.
  const std::uint32_t xlc_pages = std::min<std::uint32_t>(t.dwXlcPagePerBlk, kPageMapBytes * 8);
  // Has to come before S_PageMapToWLMap, which below takes this map in its inverted sense to find
  // the used rows.
  InvertBits(t.xlc_page_map, xlc_pages);
  std::memcpy(so + kPageBitmap, t.xlc_page_map, BitBytes(xlc_pages));
  std::memset(t.slc_page_map, 0, sizeof t.slc_page_map);
  S_PageMapToWLMap(t, t.xlc_page_map, used_rows.data());
  for (std::uint32_t j = 0; j < rows; ++j) S_PutBE16(row_list.data() + 2 * j, static_cast<std::uint16_t>(j));
  t.dwSlcPageCnt = 0;
  for (std::uint32_t j = 0; j < slc_pages; ++j) {
    const bool used = j < rows && C_TestBit(used_rows.data(), j);
    if (row_form) {
      // Adding 0x400 flags an unused row: row 5 becomes 0x0405. The flag cannot collide with a row
      // number because the row form requires fewer than 0x400 SLC pages. Entries past the last row
      // start at 0 and are flagged as well.
      if (!used) S_PutBE16(row_list.data() + 2 * j, static_cast<std::uint16_t>(S_GetBE16(row_list.data() + 2 * j) + 0x400));
    } else if (used && j < kPageMapBytes * 8) {
      C_SetBit(t.slc_page_map, j);
      ++t.dwSlcPageCnt;
    }
  }

  S_PutBE16(so + kPageCount, static_cast<std::uint16_t>(t.dwXlcPageCnt));
  S_PutBE16(so + kGoodBlocks, static_cast<std::uint16_t>(t.dwXlcBlkCnt));
  S_PutBE16(so + kGoodSlcBlocks, static_cast<std::uint16_t>(t.dwSlcBlkCnt));

  std::memset(so + kSlcPageMap, 0, kSlcPageMapBytes);
  if (row_form) {
    // In this form t.slc_page_map stays empty and t.dwSlcPageCnt stays 0; the section's count is
    // the length of the list, flagged rows included.
    std::memcpy(so + kSlcPageMap, row_list.data(), 2 * std::size_t{slc_pages});
    S_PutBE16(so + kSlcPageCount, static_cast<std::uint16_t>(slc_pages));
    so[kSlcMapIsBitmap] = 0;
  } else {
    std::memcpy(so + kSlcPageMap, t.slc_page_map, kPageMapBytes);
    S_PutBE16(so + kSlcPageCount, static_cast<std::uint16_t>(t.dwSlcPageCnt));
    so[kSlcMapIsBitmap] = 1;
    // Runs last because it clears bits in both maps just copied and overwrites both page counts.
    // Only the section changes; the maps and counts in t keep their values.
    S_SyncPageMaps(t, so);
  }

  // Bits past the last block stay set, so block numbers the flash does not have read as bad.
  std::memset(so + kBlockBitmap, 0xFF, kAreaBytes);
  std::memcpy(so + kBlockBitmap, t.xlc_blk_bmp, BlockBytes(t));
  std::memcpy(so + kBlockBitmap + ZoneBytes(t), t.pbySLCBlkBMP, BlockBytes(t));
  CopyLevels(t, so + kLevels, t.xlc_levels);
  CopyLevels(t, so + kSlcLevels, t.slc_levels);
}

// Puts the SLC result into the main page map, bitmap, level table and count, and empties the
// fields a native table uses for its second set.
void BuildSlc(sThrd& t, std::uint8_t* so) {
  if (t.bFlashType == 0) {
    so[kModeByte] = 0;
    so[kNormalSlc] = 0xFF;
  } else {
    so[kModeByte] = static_cast<std::uint8_t>((so[kModeByte] | 0x04) & ~0x08);
  }
  const std::uint32_t slc_pages = std::min<std::uint32_t>(t.dwSlcPagePerBlk, kPageMapBytes * 8);
  S_PutBE16(so + kSlcPagePerBlk, static_cast<std::uint16_t>(t.dwSlcPagePerBlk));
  std::memset(so + kPageBitmap, 0, 0x400);
  std::memset(so + kRecordBitmap, 0, 0xF00 - kRecordBitmap);
  SetPageBytes(so + kRecordBitmap, slc_pages, kRecordBitmapBytes);
  // The map in t is inverted for good, as in the native build, so one result can go through a
  // builder only once.
  InvertBits(t.slc_page_map, slc_pages);
  std::memcpy(so + kPageBitmap, t.slc_page_map, BitBytes(slc_pages));
  S_PutBE16(so + kPageCount, static_cast<std::uint16_t>(t.dwSlcPageCnt));
  S_PutBE16(so + kSlcPageCount, 0);

  // Without an SLC result the bad-block bitmap the sections wrote (the blocks the
  // scans failed) stays: the result bitmap's zeros would make every block good.
  const std::size_t bytes = BlockBytes(t);
  if (S_SlcResultExists(t)) std::memcpy(so + kBlockBitmap, t.pbySLCBlkBMP, bytes);
  std::memset(so + kBlockBitmap + bytes, 0xFF, kAreaBytes - bytes);
  // The block bytes cleared at 0xF00 stop at the bitmap: a large flash would clear
  // its first blocks' bits and report them good.
  std::memset(so + kSlcPageMap, 0, std::min(bytes, kBlockBitmap - kSlcPageMap));

  CopyLevels(t, so + kLevels, t.slc_levels);
  std::memset(so + kSlcLevels, 0, kAreaBytes);
  S_PutBE16(so + kGoodBlocks, static_cast<std::uint16_t>(t.dwSlcBlkCnt));
  S_PutBE16(so + kGoodSlcBlocks, 0);
}

// A block of the die's untested rest that stays bad: factory bad or in a failed die.
bool StaysBad(const sThrd& t, std::uint32_t block, std::size_t die_index) {
  // The bound comes first, so a die index past the end of die_fail is judged by its block bitmaps
  // alone.
  if (die_index < sizeof t.die_fail && t.die_fail[die_index]) return true;
  return C_TestBit(t.given_bad, block) || C_TestBit(t.known_bad, block);
}

}  // namespace

// Chooses between the two layouts by capacity, good pages times good blocks. The capacities are
// taken before the build because BuildNative counts dwSlcPageCnt anew.
void S_BuildBBTable(sThrd& t) {
  std::uint8_t* so = t.sort_out;
  if (!so) return;
  const std::uint32_t mult = static_cast<std::uint32_t>(S_GetSetting(t, Setting::kMultSLC));
  const std::uint32_t xlc_cap = t.dwXlcPageCnt * t.dwXlcBlkCnt;
  const std::uint32_t slc_cap = t.dwSlcPageCnt * t.dwSlcBlkCnt;
  // The setting is in tenths: with mult 15 and an SLC capacity of 1000, native needs an XLC
  // capacity of at least 1500. The test for zero is needed because 0 >= 0 would otherwise choose
  // native when neither mode has capacity.
  const bool native = xlc_cap >= (mult * slc_cap) / 10 && t.bFlashType != 0 && xlc_cap != 0 && !t.xSlcErase &&
                      NativeBitmapsFit(t);
  if (native)
    BuildNative(t, so);
  else
    BuildSlc(t, so);
}

// Builds a table in which every page counts as used, then extends it over the blocks that were not
// tested. Without an SLC result the section is left untouched.
void S_BuildBBTable_DFS(sThrd& t) {
  std::uint8_t* so = t.sort_out;
  if (!so || !S_SlcResultExists(t)) return;
  std::memset(so + kBlockBitmap, 0xFF, kAreaBytes);
  std::uint8_t e = C_EccToLevel(t, t.bySLCMaxECC);
  // One level is added to the ECC's level, but 11 is not exceeded by this step.
  if (e < 11) ++e;
  so[kSlcMapIsBitmap] = 1;
  std::memset(so + kLevels, 0, kAreaBytes);
  std::memset(so + kSlcLevels, 0, kAreaBytes);
  std::memset(so + kSlcPageMap, 0, 0x400);

  // Full page counts per block are used here, not the counts of good pages as in S_BuildBBTable,
  // and the products are 64 bits wide.
  const std::uint64_t xlc = std::uint64_t{t.dwXlcBlkCnt} * t.dwXlcPagePerBlk;
  const std::uint64_t slc = std::uint64_t{t.dwSlcBlkCnt} * t.dwSlcPagePerBlk;
  // Whole zones are copied for both modes, so two of them have to fit in the bitmap area.
  const bool native = xlc > slc && 2 * ZoneBytes(t) <= kAreaBytes;
  const std::size_t zone = ZoneBytes(t);
  if (!native) {
    so[kModeByte] = kModeSlc;
    SetPageBytes(so + kPageBitmap, t.dwSlcPagePerBlk, kPageMapBytes);
    SetPageBytes(so + kRecordBitmap, t.dwSlcPagePerBlk, kRecordBitmapBytes);
    S_PutBE16(so + kPageCount, static_cast<std::uint16_t>(t.dwSlcPagePerBlk));
    std::memcpy(so + kLevels, t.slc_levels, kAreaBytes);
    std::memcpy(so + kBlockBitmap, t.pbySLCBlkBMP, zone);
  } else {
    SetPageBytes(so + kPageBitmap, t.dwXlcPagePerBlk, kPageMapBytes);
    SetPageBytes(so + kRecordBitmap, t.dwXlcPagePerBlk, kRecordBitmapBytes);
    SetPageBytes(so + kSlcPageMap, t.dwSlcPagePerBlk, kPageMapBytes);
    S_PutBE16(so + kSlcPageCount, static_cast<std::uint16_t>(t.dwSlcPagePerBlk));
    S_PutBE16(so + kPageCount, static_cast<std::uint16_t>(t.dwXlcPagePerBlk));
    so[kModeByte] = kModeNative;
    std::memcpy(so + kLevels, t.xlc_levels, kAreaBytes);
    std::memcpy(so + kSlcLevels, t.slc_levels, kAreaBytes);
    std::memcpy(so + kBlockBitmap, t.xlc_blk_bmp, zone);
    std::memcpy(so + kBlockBitmap + zone, t.pbySLCBlkBMP, zone);
  }

  // The untested rest of a die whose test blocks were mostly good is taken as good,
  // except blocks known bad and the blocks of a die that failed the ready/busy test.
  // Its levels are e (both nibbles of a pair: e x 17), 0xB on the XLC side.
  const std::uint32_t tested = t.wTestBlkCnt;
  if (tested != 0 && tested < t.wValidBlkPerDie) {
    for (std::uint32_t ce = 0; ce < t.bMaxCE; ++ce)
      for (std::uint32_t die = 0; die < t.bDiesPerCE; ++die) {
        // First block of the die: with 4096 blocks per CE and 2048 per die, CE 1 die 1 starts at
        // 6144.
        const std::uint32_t start = ce * t.wMaxBlockPerCE + die * t.wBlkPerDie;
        std::uint32_t good = 0;
        for (std::uint32_t b = start; b < start + t.wValidBlkPerDie && b < t.wMaxBlock; ++b)
          if (!C_TestBit(t.pbySLCBlkBMP, b)) ++good;
        // The limit is a quarter of the tested count, rounded down: with 40 tested blocks a die
        // needs at least 10 good ones. The count covers the die's whole valid range in the SLC
        // result.
        if (good < tested / 4) continue;
        for (std::uint32_t b = start + tested; b < start + t.wValidBlkPerDie && b < t.wMaxBlock; ++b) {
          // die_fail has eight places per CE, whatever the number of dies in use.
          if (StaysBad(t, b, ce * 8 + die)) continue;
          std::uint8_t* xlc_bits = so + kBlockBitmap;
          // An SLC table has a single bitmap at the start of the area, so both pointers then name
          // the same bytes.
          std::uint8_t* slc_bits = native ? xlc_bits + zone : xlc_bits;
          slc_bits[b / 8] &= static_cast<std::uint8_t>(~(1u << (b % 8)));
          ++t.dwSlcBlkCnt;
          if (native) {
            xlc_bits[b / 8] &= static_cast<std::uint8_t>(~(1u << (b % 8)));
            ++t.dwXlcBlkCnt;
          }
          // Two blocks share a byte, so a block number of twice kAreaBytes or more has no place in
          // the level table; it is still marked good in the bitmap.
          if (b / 2 < kAreaBytes) {
            C_SetNibble(so + kLevels, b, native ? 0x0B : e);
            if (native) C_SetNibble(so + kSlcLevels, b, e);
          }
        }
      }
  }
  if (native) {
    // Written after the loop so that the counts include the blocks it added.
    S_PutBE16(so + kGoodBlocks, static_cast<std::uint16_t>(t.dwXlcBlkCnt));
    S_PutBE16(so + kGoodSlcBlocks, static_cast<std::uint16_t>(t.dwSlcBlkCnt));
  } else {
    S_PutBE16(so + kGoodBlocks, static_cast<std::uint16_t>(t.dwSlcBlkCnt));
  }
}

// Describes a flash with all its pages in use but no good block. The counts in t are set before
// the null check, so they hold even without a section. The mode byte is not changed.
void S_BuildBBTable_AllBad(sThrd& t) {
  S_Log(t, "S_BuildBBTable_AllBad", kLogDetails);
  std::uint8_t* so = t.sort_out;
  t.dwSlcPageCnt = SlcPagesPerBlock(t);
  t.dwXlcPageCnt = t.wMaxPage;
  t.dwSlcBlkCnt = t.dwXlcBlkCnt = 0;
  if (!so) return;
  SetPageBytes(so + kPageBitmap, t.wMaxPage, kPageMapBytes);
  std::memset(so + kSlcPageMap, 0, kSlcPageMapBytes);
  SetPageBytes(so + kSlcPageMap, t.dwSlcPageCnt, kPageMapBytes);
  so[kSlcMapIsBitmap] = 1;
  S_PutBE16(so + kPageCount, t.wMaxPage);
  S_PutBE16(so + kSlcPageCount, static_cast<std::uint16_t>(t.dwSlcPageCnt));
  S_PutBE16(so + kGoodBlocks, 0);
  S_PutBE16(so + kGoodSlcBlocks, 0);
  std::memset(so + kBlockBitmap, 0xFF, kAreaBytes);
  const std::size_t levels = std::min((std::size_t{t.wMaxBlock} + 1) / 2, kAreaBytes);
  std::memset(so + kLevels, 0, levels);
  std::memset(so + kSlcLevels, 0, levels);
}

void S_CopyStatusFailMaps(sThrd& t) {
  std::uint8_t* so = t.sort_out;
  if (!so || !(t.opt.xGetEraseStatusFail || t.opt.xGetProgStatusFail)) return;
  // With mode bit 0x04 set, the SLC part, one zone size into the status map, moves to the front.
  // The mode byte decides this, so the table builder has to run first.
  if (t.bFlashType == 2 && (so[kModeByte] & 0x04))
    std::memcpy(so + kStatusFail, t.status_fail + ZoneBytes(t), BlockBytes(t));
  else
    std::memcpy(so + kStatusFail, t.status_fail, kBlockBitmapBytes);
}

void S_SyncPageMaps(sThrd& t, std::uint8_t* section) {
  const std::uint32_t c = t.bSrcBlkCnt;
  if (c == 0) return;  // no word-line size: the maps stay as they are
  const std::uint32_t lines = std::min<std::uint32_t>(t.dwSlcPagePerBlk, kPageMapBytes * 8);
  std::uint8_t* xlc = section + kPageBitmap;
  std::uint8_t* slc = section + kSlcPageMap;
  std::uint16_t kept = 0, pages = 0;
  std::vector<std::uint8_t> rebuilt(BitBytes(t.wMaxPage), 0);
  for (std::uint32_t i = 0; i < lines; ++i) {
    bool all = true;
    // The page bound is tested before the bit, so a line reaching past the last page is dropped.
    // That also keeps the writes to rebuilt below inside its wMaxPage bits.
    for (std::uint32_t p = i * c; p < i * c + c && all; ++p) all = p < t.wMaxPage && C_TestBit(xlc, p);
    if (!all || !C_TestBit(slc, i)) {
      slc[i / 8] &= static_cast<std::uint8_t>(~(1u << (i % 8)));
      continue;
    }
    ++kept;
    for (std::uint32_t p = i * c; p < i * c + c; ++p) {
      C_SetBit(rebuilt.data(), p);
      ++pages;
    }
  }
  std::memcpy(xlc, rebuilt.data(), rebuilt.size());
  S_PutBE16(section + kPageCount, pages);
  S_PutBE16(section + kSlcPageCount, kept);
}

}  // namespace binsort
