// Page sets: collecting blocks by the pages that failed in them, picking and merging
// sets, and the drive-wide and per-CE page maps and block maps the merges leave.
#include <algorithm>
#include <cstring>

#include "binsort/device.h"
#include "binsort/page_lists.h"
#include "binsort/page_sets.h"
#include "binsort/settings_log.h"
#include "binsort/word_lines.h"

namespace binsort {

namespace {

// Rounds up: 9 bits take 2 bytes.
std::size_t BytesOf(std::uint32_t bits) { return (std::size_t{bits} + 7) / 8; }

// Compares whole bytes, so spare bits past `pages` must be equal too; CopyPages clears them
// beforehand.
bool SamePages(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t pages) {
  return std::memcmp(a, b, std::min(BytesOf(pages), kPageMapBytes)) == 0;
}

// The page bitmap reduced to its first `pages` bits.
void CopyPages(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t pages) {
  std::memset(dst, 0, kPageMapBytes);
  const std::size_t n = std::min(BytesOf(pages), kPageMapBytes);
  std::memcpy(dst, src, n);
  // With 12 pages the second byte is masked with 0x0F. The mask is left out when the copy was cut
  // to kPageMapBytes, as the last byte copied is then a full one.
  if (pages % 8 && n == BytesOf(pages)) dst[n - 1] &= static_cast<std::uint8_t>((1u << (pages % 8)) - 1);
}

// Blocks with exactly the same failed pages share one set: the first such block creates it, later
// ones raise its count and set their bit. The count agrees with the block bitmap only while each
// block is added once. Blocks the bitmap can't hold are ignored.
void AddBlock(PageSetCollector& sets, std::uint32_t block, const std::uint8_t* page_bitmap, std::uint32_t pages) {
  if (block >= kBlockBitmapBytes * 8) return;
  pages = std::min<std::uint32_t>(pages, kPageMapBytes * 8);  // what a set's bitmap holds
  std::uint8_t bitmap[kPageMapBytes];
  CopyPages(bitmap, page_bitmap, pages);
  for (PageSet& s : sets)
    if (SamePages(s.pages, bitmap, pages)) {
      ++s.count;
      C_SetBit(s.blocks.data(), block);
      return;
    }
  PageSet s;
  s.count = 1;
  // A set bit is a failed page, so the good pages are the clear bits.
  s.good = static_cast<std::uint16_t>(S_CountBits(bitmap, pages, false));
  s.blocks.assign(kBlockBitmapBytes, 0);
  C_SetBit(s.blocks.data(), block);
  std::memcpy(s.pages, bitmap, kPageMapBytes);
  sets.push_back(std::move(s));
}

// Pages good in both sets: a page that failed in either one is lost to the union.
std::uint32_t UnionGood(const PageSet& a, const PageSet& b, std::uint32_t pages) {
  std::uint8_t u[kPageMapBytes];
  for (std::size_t i = 0; i < kPageMapBytes; ++i) u[i] = a.pages[i] | b.pages[i];
  return S_CountBits(u, std::min<std::uint32_t>(pages, kPageMapBytes * 8), false);
}

// The caller passes the good count because it has already worked it out for the union.
void MergeInto(PageSet& into, PageSet& from, std::uint32_t good) {
  for (std::size_t i = 0; i < kPageMapBytes; ++i) into.pages[i] |= from.pages[i];
  into.good = static_cast<std::uint16_t>(good);
  into.count = static_cast<std::uint16_t>(into.count + from.count);
  for (std::size_t i = 0; i < into.blocks.size() && i < from.blocks.size(); ++i) into.blocks[i] |= from.blocks[i];
  // A count of zero makes the set's product zero, so S_PickBestPageSet won't offer it again. Its
  // page and block bitmaps stay as they were.
  from.count = 0;
}

// The block-mode set (first with every page good) and the page-mode set (the best of
// the others, grown by every further set that adds more pages x blocks than it costs).
struct Selection {
  std::uint16_t block_set = kNoPageSet;
  std::uint16_t page_set = kNoPageSet;
  std::uint32_t out = 0;  // pages x blocks in block mode
  std::uint32_t u = 0;    // pages x blocks in page mode
};

// Changes the sets as it goes: marks are set and merged sets lose their count, so the indexes in
// the result only make sense together with this collector afterwards.
Selection SelectSets(sThrd& t, PageSetCollector& sets, std::uint32_t pages) {
  Selection sel;
  for (std::size_t i = 0; i < sets.size(); ++i)
    S_Log(t, S_Format("wIdx: %d Count:%d Page:%d", static_cast<int>(i), sets[i].count, sets[i].good), kLogSteps);
  for (std::size_t i = 0; i < sets.size(); ++i)
    if (sets[i].good == pages && sets[i].count > 0 && sets[i].mark < kMarkTried) {
      sel.block_set = static_cast<std::uint16_t>(i);
      sets[i].mark = kMarkBlockMode;
      // 256 pages in 100 blocks make 25600.
      sel.out = pages * sets[i].count;
      S_Log(t, S_Format("Block mode count: %d", sets[i].count), kLogSteps);
      break;
    }
  const std::uint32_t block_count = sel.block_set != kNoPageSet ? sets[sel.block_set].count : 0;
  // The block-mode set is skipped, so the page-mode set starts from the best product among the
  // rest.
  sel.page_set = S_PickBestPageSet(sets, sel.block_set, kNoPageSet);
  if (sel.page_set == kNoPageSet) return sel;
  PageSet& s = sets[sel.page_set];
  s.mark = kMarkPageMode;
  for (;;) {
    // Each turn either marks the candidate as tried or empties it, so it can't come back and the
    // loop ends.
    const std::uint16_t next = S_PickBestPageSet(sets, sel.block_set, sel.page_set);
    if (next == kNoPageSet) break;
    PageSet& n = sets[next];
    const std::uint32_t u = UnionGood(s, n, pages);
    // Weighs more blocks against fewer good pages. The block-mode blocks count on both sides
    // because S_MergePageMaps may add them to this set. Without them, 100 blocks of 200 pages give
    // 20000; adding 50 blocks with 150 common pages gives 22500 and is merged, while 130 common
    // pages give 19500 and the set is only marked. The 64-bit products can't overflow.
    if (std::uint64_t{block_count + s.count} * s.good >= std::uint64_t{u} * (s.count + n.count + block_count))
      n.mark = kMarkTried;
    else
      MergeInto(s, n, u);
  }
  // Counts the page-mode blocks alone, without those of the block-mode set.
  sel.u = std::uint32_t{s.count} * s.good;
  S_Log(t, S_Format("Page mode block count: %d Page count:%d", s.count, s.good), kLogSteps);
  return sel;
}

bool SlcMerge(const sThrd& t) { return (t.bEd3Flag & 0x04) || t.bFlashType == 0; }

// The pages of the clear word-line bits of a set (the XLC sets hold word lines). The
// rows are cut to what the set's bitmap and a word-line list hold: a row count from
// the flash's model or the input may be larger.
std::uint32_t WordLinePages(const sThrd& t, const std::uint8_t* wl_bitmap, std::uint8_t* page_map) {
  // Turns a bitmap of failed word lines into one of failed pages and returns the number of pages
  // listed for the good word lines.
  const std::uint32_t rows = std::min<std::uint32_t>(S_GetWLRowCount(t), kMaxListEntries);
  static_assert(kMaxListEntries <= kPageMapBytes * 8);
  std::vector<std::uint8_t> good(wl_bitmap, wl_bitmap + kPageMapBytes);
  // Good rows have to be the set bits before the conversion, since the list is made from the good
  // ones.
  S_InvertBitmap(good.data(), rows);
  std::vector<std::uint8_t> wl_list(kPageListBytes, 0), page_list(kPageListBytes, 0);
  const int n = S_BitListConvert(wl_list.data(), good.data(), static_cast<int>(rows), 1);
  S_WLListToPages(t, wl_list.data(), static_cast<std::size_t>(n), page_list.data());
  std::memset(page_map, 0, kPageMapBytes);
  C_PageListBitmap(t, page_list.data(), page_map, 0);
  // C_PageListBitmap has marked the good pages, so this turns the map back to the sense used
  // elsewhere here, where a set bit is a page not to use.
  S_InvertBitmap(page_map, t.wMaxPage);
  return ListCount(page_list.data());
}

// In the result a clear bit is a block of the set and a set bit one outside it. dst must have room
// for kBlockBitmapBytes.
void InvertedBlocks(std::uint8_t* dst, const PageSet& s, std::uint32_t blocks) {
  std::memcpy(dst, s.blocks.data(), std::min(s.blocks.size(), kBlockBitmapBytes));
  S_InvertBitmap(dst, blocks);
}

}  // namespace

std::uint32_t S_CountBits(const std::uint8_t* bitmap, std::uint32_t n, bool set) {
  std::uint32_t c = 0;
  for (std::uint32_t b = 0; b < n; ++b) c += C_TestBit(bitmap, b) == set;
  return c;
}

void S_InvertBitmap(std::uint8_t* bitmap, std::uint32_t n) {
  // Flips whole bytes: with n 12, all 16 bits of the two bytes change, so bits past n mean nothing
  // afterwards.
  for (std::size_t i = 0; i < BytesOf(n); ++i) bitmap[i] = static_cast<std::uint8_t>(~bitmap[i]);
}

std::uint16_t S_PickBestPageSet(const PageSetCollector& sets, std::uint16_t skip1, std::uint16_t skip2) {
  std::uint16_t best = kNoPageSet;
  std::uint64_t best_product = 0;
  // Stopping below kNoPageSet keeps a real index from being mistaken for "none".
  for (std::size_t i = 0; i < sets.size() && i < kNoPageSet; ++i) {
    if (i == skip1 || i == skip2 || sets[i].mark >= kMarkTried) continue;
    const std::uint64_t product = std::uint64_t{sets[i].good} * sets[i].count;
    // The strict comparison gives ties to the earlier set and never picks a product of zero, which
    // leaves out emptied sets.
    if (product > best_product) {
      best_product = product;
      best = static_cast<std::uint16_t>(i);
    }
  }
  return best;
}

// Row b of results belongs to entry b of bitmaps. Pages past the end of a row stay clear and so
// count as good.
void S_MarkBadPages(const sThrd& t, std::uint32_t pages, std::size_t blocks,
                    const std::vector<std::vector<std::uint8_t>>& results, std::vector<PageSet>& bitmaps) {
  for (std::size_t b = 0; b < blocks && b < results.size() && b < bitmaps.size(); ++b) {
    std::memset(bitmaps[b].pages, 0, kPageMapBytes);
    // A result equal to bEccBase still passes; only a higher one marks the page.
    for (std::uint32_t p = 0; p < pages && p < results[b].size() && p < kPageMapBytes * 8; ++p)
      if (results[b][p] > t.bEccBase) C_SetBit(bitmaps[b].pages, p);
  }
}

// bitmaps[i] must belong to entry i of t.test_blocks, as the block number is taken from there.
void S_CollectPageSets(const sThrd& t, PageSetCollector& sets, const std::vector<PageSet>& bitmaps,
                       std::uint32_t pages, std::size_t blocks) {
  for (std::size_t i = 0; i < blocks && i < bitmaps.size(); ++i)
    AddBlock(sets, S_GetBE16(t.test_blocks + 2 * i), bitmaps[i].pages, pages);
}

// ce_sets needs kCeCollectors elements. Blocks with fewer than kMinCollectedPages good pages are
// dropped, as are those of a CE beyond the collectors.
void S_CollectPageMap(const sThrd& t, PageSetCollector* ce_sets, std::uint16_t block, const std::uint8_t* page_bitmap,
                      std::uint32_t pages) {
  const std::uint32_t per_ce = t.wMaxBlockPerCE ? t.wMaxBlockPerCE : 0x10000;
  const std::uint32_t ce = block / per_ce;
  if (ce >= kCeCollectors || S_CountBits(page_bitmap, pages, false) < kMinCollectedPages) return;
  // Stored relative to its CE, which is why S_MergeCEPageMaps inverts the block bitmap over one
  // CE's blocks. S_CollectDrivePageMap keeps the full block number.
  AddBlock(ce_sets[ce], block % per_ce, page_bitmap, pages);
}

void S_CollectDrivePageMap(PageSetCollector& sets, std::uint16_t block, const std::uint8_t* page_bitmap,
                           std::uint32_t pages) {
  if (S_CountBits(page_bitmap, pages, false) < kMinCollectedPages) return;
  AddBlock(sets, block, page_bitmap, pages);
}

void S_MergePageMaps(sThrd& t, PageSetCollector& sets, std::uint32_t pages) {
  S_MergePageMaps(t, sets, pages, SlcMerge(t));
}

// Decides between block mode and page mode for the whole drive, then leaves the chosen page map,
// block map and counts in t and dumps the maps. The sets are changed on the way.
void S_MergePageMaps(sThrd& t, PageSetCollector& sets, std::uint32_t pages, bool slc) {
  int pct = S_GetSetting(t, (t.bEd3Flag & 0x04) ? Setting::kMGPS : Setting::kMGP);
  if (pct == 0) pct = 30;
  S_Log(t, S_Format("sThrd->bED3flag:%d", t.bEd3Flag), kLogSteps);
  Selection sel = SelectSets(t, sets, pages);
  // The share of the block-mode total that page mode must reach: 25600 at the default 30 percent
  // gives 7680.
  const std::uint64_t v = std::uint64_t{sel.out} * static_cast<std::uint32_t>(pct) / 100;
  S_Log(t, S_Format("Merge Page count: %d", static_cast<int>(v)), kLogSteps);
  const bool have_page = sel.page_set != kNoPageSet;
  std::uint16_t chosen = kNoPageSet;
  // Block mode stands alone when page mode adds less than that share. Up to 100 percent v is the
  // tighter limit, above it sel.out is. xEvenOddCheck turns this shortcut off.
  if (sel.u < sel.out && sel.u < v && !t.xEvenOddCheck) {
    chosen = sel.block_set;
  } else if (sel.out == 0) {
    // Both indexes may be kNoPageSet here, and then nothing is chosen.
    chosen = have_page ? sel.page_set : sel.block_set;
  } else if (have_page) {
    S_Log(t, "Merge Start", kLogDetails);
    PageSet& s = sets[sel.page_set];
    PageSet& b = sets[sel.block_set];
    // The block-mode set has no failed pages, so adding its blocks leaves the good count at
    // s.good.
    MergeInto(s, b, s.good);
    chosen = sel.page_set;
    if (!slc && (t.bEd3Flag & 0x08)) {
      std::vector<std::uint8_t> inverted(kBlockBitmapBytes, 0);
      InvertedBlocks(inverted.data(), s, t.wMaxBlock);
      std::uint32_t even = 0, odd = 0;
      S_EvenOddBlkStatus(t, inverted.data(), t.wMaxBlock, even, odd);
      // True when one parity has more than twice the blocks of the other: 300 even and 100 odd
      // give 150 > 100. MergeInto emptied only the count of b, so its good count and bitmaps can
      // still be used.
      if ((even / 2 > odd || odd / 2 > even) && b.good == pages && v > t.wMaxBlock / 4u) {
        b.count = static_cast<std::uint16_t>(v);
        S_Log(t, "Force block mode", kLogSteps);
        chosen = sel.block_set;
      }
    }
  } else {
    chosen = sel.block_set;
  }
  if (chosen != kNoPageSet) {
    const PageSet& c = sets[chosen];
    if (slc) {
      std::memcpy(t.slc_page_map, c.pages, kPageMapBytes);
      std::memset(t.pbySLCBlkBMP, 0, sizeof t.pbySLCBlkBMP);
      // The stored map has a clear bit for each block of the chosen set.
      InvertedBlocks(t.pbySLCBlkBMP, c, t.wMaxBlock);
      t.dwSlcPagePerBlk = pages;
      t.dwSlcPageCnt = c.good;
      t.dwSlcBlkCnt = c.count;
    } else {
      std::memset(t.xlc_blk_bmp, 0, sizeof t.xlc_blk_bmp);
      InvertedBlocks(t.xlc_blk_bmp, c, t.wMaxBlock);
      // The set's bits are word lines here, so its good count is no page count; the pages come
      // from the conversion.
      t.dwXlcPageCnt = WordLinePages(t, c.pages, t.xlc_page_map);
      t.dwXlcBlkCnt = c.count;
      t.dwXlcPagePerBlk = t.wMaxPage;
    }
  } else if (slc) {
    // Only the counts are cleared. The maps keep what they held before, and the dumps below write
    // that.
    t.dwSlcPageCnt = t.dwSlcBlkCnt = 0;
  } else {
    t.dwXlcPageCnt = t.dwXlcBlkCnt = 0;
  }
  const std::size_t block_bytes = BytesOf(t.wMaxBlock);
  if (slc) {
    S_WriteDump(t, "SLCBlkMap.bin", t.pbySLCBlkBMP, block_bytes, false);
    S_WriteDump(t, "SLCPageMap.bin", t.slc_page_map, kPageMapBytes, false);
  } else {
    S_WriteDump(t, "XLCBlkMap.bin", t.xlc_blk_bmp, block_bytes, false);
    S_WriteDump(t, "XLCPageMap.bin", t.xlc_page_map, kPageMapBytes, false);
  }
}

void S_MergeCEPageMaps(sThrd& t, PageSetCollector* ce_sets, std::uint32_t pages) {
  S_MergeCEPageMaps(t, ce_sets, pages, SlcMerge(t));
}

// Writes each CE's outcome to its own section of t.share. A CE without collected blocks leaves its
// section untouched.
void S_MergeCEPageMaps(sThrd& t, PageSetCollector* ce_sets, std::uint32_t pages, bool slc) {
  if (!t.share) return;
  const std::uint32_t per_ce = t.wMaxBlockPerCE;
  for (std::size_t ce = 0; ce < kCeCollectors; ++ce) {
    PageSetCollector& sets = ce_sets[ce];
    if (sets.empty()) continue;
    const Selection sel = SelectSets(t, sets, pages);
    std::uint8_t* section = t.share + ce * kShareSectionBytes;
    if (slc) {
      // Block mode wins whenever there is such a set; the percentage used for the whole drive
      // plays no part here.
      const std::uint16_t chosen = sel.block_set != kNoPageSet ? sel.block_set : sel.page_set;
      if (chosen == kNoPageSet) continue;
      const PageSet& c = sets[chosen];
      // Must be read before the new count is written two lines down, since it decides how the
      // block maps are combined.
      const bool previous = S_GetBE16(section + share::kSlcCount) != 0;
      S_PutBE16(section + share::kSlcGood, c.good);
      S_PutBE16(section + share::kSlcCount, c.count);
      std::memcpy(section + share::kSlcPageMap, c.pages, kPageMapBytes);
      std::vector<std::uint8_t> inverted(kBlockBitmapBytes, 0);
      InvertedBlocks(inverted.data(), c, per_ce);
      // Set bits are blocks outside the set. With an earlier result, OR leaves clear only blocks
      // that are clear in both; without one, AND clears every block of this set. For a stored 0xF0
      // and a new 0xCC that gives 0xFC or 0xC0.
      for (std::size_t i = 0; i < BytesOf(per_ce) && i < kBlockBitmapBytes; ++i)
        section[share::kSlcBlocks + i] = previous ? section[share::kSlcBlocks + i] | inverted[i]
                                                  : section[share::kSlcBlocks + i] & inverted[i];
      continue;
    }
    // Here the two modes are not merged: each set goes to its own fields, and a mode without a set
    // leaves its fields as they were.
    if (sel.block_set != kNoPageSet) {
      const PageSet& b = sets[sel.block_set];
      S_PutBE16(section + share::kXlcBlockCount, b.count);
      std::vector<std::uint8_t> inverted(kBlockBitmapBytes, 0);
      InvertedBlocks(inverted.data(), b, per_ce);
      std::memcpy(section + share::kXlcBlockModeBlocks, inverted.data(), kBlockBitmapBytes);
    }
    if (sel.page_set != kNoPageSet) {
      const PageSet& s = sets[sel.page_set];
      std::vector<std::uint8_t> inverted(kBlockBitmapBytes, 0);
      InvertedBlocks(inverted.data(), s, per_ce);
      std::memcpy(section + share::kXlcPageModeBlocks, inverted.data(), kBlockBitmapBytes);
      std::uint8_t page_map[kPageMapBytes];
      // As in S_MergePageMaps, the set holds word lines, so the page map and page count come from
      // the conversion.
      const std::uint32_t n = WordLinePages(t, s.pages, page_map);
      std::memcpy(section + share::kXlcPageMap, page_map, kPageMapBytes);
      S_PutBE16(section + share::kXlcPages, static_cast<std::uint16_t>(n));
      S_PutBE16(section + share::kXlcPageCount, s.count);
    }
  }
}

// Swapping with an empty collector gives the memory back, while clear() would keep the capacity.
void S_FreePageMaps(PageSetCollector& sets) { PageSetCollector().swap(sets); }

void S_FreeCEPageMaps(PageSetCollector* ce_sets) {
  for (std::size_t i = 0; i < kCeCollectors; ++i) S_FreePageMaps(ce_sets[i]);
}

// Counts the clear bits, meaning the blocks present, by parity over t.wMaxBlock. n serves only as
// the base of the threshold when wTestBlkCnt is zero.
int S_EvenOddBlkStatus(sThrd& t, const std::uint8_t* bitmap, std::uint32_t n, std::uint32_t& even,
                       std::uint32_t& odd) {
  even = odd = 0;
  for (std::uint32_t b = 0; b < t.wMaxBlock; ++b)
    if (!C_TestBit(bitmap, b)) ++(b & 1 ? odd : even);
  const std::uint32_t c = (t.wTestBlkCnt ? t.wTestBlkCnt : n) / 4;
  S_Log(t, S_Format("Blk status:%d %d", even, odd), kLogDetails);
  // 1 means only even blocks are present, 2 only odd ones, 0 neither. More than a quarter of the
  // base is needed: with wTestBlkCnt 400, 150 even and no odd blocks return 1, but 100 even ones
  // return 0.
  if (c < even && odd == 0) return 1;
  if (c < odd && even == 0) return 2;
  return 0;
}

void S_AlignWLBitmap(sThrd& t, std::size_t length, std::uint8_t* bitmap) {
  if (t.bVender != 0x98 && t.bVender != 0x45) return;
  if (S_GetSetting(t, Setting::kALSLOP) == 0) return;
  // Widens marks to whole groups of four: a set bit 5 sets bits 4 to 7. Bits left over after the
  // last full group are not touched.
  for (std::uint32_t g = 0; g < t.wSlcPages / 4u; ++g) {
    bool any = false;
    for (std::uint32_t k = 0; k < 4; ++k) any = any || C_TestBit(bitmap, 4 * g + k);
    if (any)
      for (std::uint32_t k = 0; k < 4; ++k) C_SetBit(bitmap, 4 * g + k);
  }
  if (S_GetSetting(t, Setting::kALSLST) == 0) return;
  // The second setting works only on top of the first. A byte with exactly one of its two groups
  // marked is filled up to 0xFF. length is in bytes.
  for (std::size_t i = 0; i < length; ++i)
    if (bitmap[i] == 0x0F || bitmap[i] == 0xF0) bitmap[i] = 0xFF;
}

}  // namespace binsort
