// The page test and the page sets: which pages of a block work in SLC and in the
// native mode, measured on the test blocks, and the merge of the per-block page sets
// the scans collect into one page map and one block map per mode (block mode: only
// blocks whose every page is good; page mode: more blocks, each without the pages
// failing in any of them), drive-wide and per CE into the shared sections.
//
// Page bitmaps: bit set = page failed (768 bytes). Block bitmaps of the results: bit
// set = block not used.
#pragma once

#include <cstdint>
#include <vector>

#include "binsort/context.h"

namespace binsort {

inline constexpr std::uint16_t kNoPageSet = 0xFFFF;
inline constexpr std::uint8_t kMarkTried = 0x80;
inline constexpr std::uint8_t kMarkBlockMode = 0x81;
inline constexpr std::uint8_t kMarkPageMode = 0x82;
inline constexpr std::uint16_t kMinCollectedPages = 32;
inline constexpr std::uint16_t kCtlSlcTable = 380;

// Share-section offsets of the merged maps.
namespace share {
inline constexpr std::size_t kSlcBlocks = 0x100;
inline constexpr std::size_t kSlcCount = 0x14, kSlcGood = 0x16;
inline constexpr std::size_t kXlcPageCount = 0x1A, kXlcBlockCount = 0x1C, kXlcPages = 0x1E;
inline constexpr std::size_t kSlcPageMap = 0xA100;
inline constexpr std::size_t kXlcBlockModeBlocks = 0xA400, kXlcPageModeBlocks = 0xC400;
inline constexpr std::size_t kXlcPageMap = 0x16400;
}  // namespace share

// Set (`set` true) or clear bits among the first n of a bitmap.
std::uint32_t S_CountBits(const std::uint8_t* bitmap, std::uint32_t n, bool set);
// Inverts the first (n + 7) / 8 bytes.
void S_InvertBitmap(std::uint8_t* bitmap, std::uint32_t n);

// The set with the largest good x count, not skipped and not marked; ties keep the
// first; kNoPageSet when none has a positive product.
std::uint16_t S_PickBestPageSet(const PageSetCollector& sets, std::uint16_t skip1, std::uint16_t skip2);
// Bit p of a block's page bitmap is set when its result byte exceeds the ECC base.
void S_MarkBadPages(const sThrd& t, std::uint32_t pages, std::size_t blocks,
                    const std::vector<std::vector<std::uint8_t>>& results, std::vector<PageSet>& bitmaps);
// Adds each test block (in list order) to the set with its page bitmap, or a new set.
void S_CollectPageSets(const sThrd& t, PageSetCollector& sets, const std::vector<PageSet>& bitmaps,
                       std::uint32_t pages, std::size_t blocks);
// One graded block into its CE's collector (block within the CE); a bitmap with
// fewer than 32 good pages among `pages` is not collected.
void S_CollectPageMap(const sThrd& t, PageSetCollector* ce_sets, std::uint16_t block, const std::uint8_t* page_bitmap,
                      std::uint32_t pages);
// One graded block into a drive-wide collector, by the same rule.
void S_CollectDrivePageMap(PageSetCollector& sets, std::uint16_t block, const std::uint8_t* page_bitmap,
                           std::uint32_t pages);
// The drive-wide SLC or XLC maps of a collector (`pages` per block); SLC when bED3flag
// bit 2 is set or the flash is SLC, unless `slc` says which.
// A merge that finds no set leaves no result of its mode: its block and page counts
// become 0, so what an earlier merge or the page test left is not taken for it.
void S_MergePageMaps(sThrd& t, PageSetCollector& sets, std::uint32_t pages);
void S_MergePageMaps(sThrd& t, PageSetCollector& sets, std::uint32_t pages, bool slc);
// The SLC merge chose a set: pbySLCBlkBMP is the SLC result. Without one the bitmap
// says nothing of the blocks (its zeros are not "good").
inline bool S_SlcResultExists(const sThrd& t) { return t.dwSlcBlkCnt != 0; }
// The per-CE maps into the shared sections.
void S_MergeCEPageMaps(sThrd& t, PageSetCollector* ce_sets, std::uint32_t pages);
void S_MergeCEPageMaps(sThrd& t, PageSetCollector* ce_sets, std::uint32_t pages, bool slc);
void S_FreePageMaps(PageSetCollector& sets);
void S_FreeCEPageMaps(PageSetCollector* ce_sets);
// Even and odd blocks below wMaxBlock whose bit is clear; mode 1 (only even), 2 (only
// odd, each above a quarter of the test-block count or of n) or 0.
int S_EvenOddBlkStatus(sThrd& t, const std::uint8_t* bitmap, std::uint32_t n, std::uint32_t& even,
                       std::uint32_t& odd);
// Toshiba and SanDisk: groups of 4 SLC page bits made whole, and 0x0F/0xF0 bytes of the
// first `length` made 0xFF (ALSLOP, ALSLST).
void S_AlignWLBitmap(sThrd& t, std::size_t length, std::uint8_t* bitmap);
// The SLC block-table check of the controller: retry set 6, control byte 380 or retry set 3.
int S_CheckSlcTable(sThrd& t);
// Toshiba/SanDisk 768-page flash with 256 SLC pages: widens two known holes of the
// stored SLC page bitmap; 1 when it did.
int C_DownSLC(sThrd& t);

// The page pre-test: 1 = passed or not needed, 0 = failed or stopped.
int S_PageTest(sThrd& t);
// One page-test run of a page-list type over the test blocks; results in the context.
int S_RunPageTest(sThrd& t, int type);
// Erase, program and read phases over the test blocks; `results` gets one byte per
// page of `pages` per block (0xFE when not read).
bool S_MeasurePages(sThrd& t, std::vector<std::vector<std::uint8_t>>& results, std::uint32_t pages);

}  // namespace binsort
