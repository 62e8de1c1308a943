// The page pre-test: on the test blocks, which pages work in SLC mode and in the
// native mode, and whether the flash is better used in SLC mode.
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "binsort/aux_cmds.h"
#include "binsort/bad_columns.h"
#include "binsort/device.h"
#include "binsort/ft_param.h"
#include "binsort/levels.h"
#include "binsort/page_lists.h"
#include "binsort/page_sets.h"
#include "binsort/pretests.h"
#include "binsort/read_retry.h"
#include "binsort/settings_log.h"
#include "binsort/text_dumps.h"
#include "binsort/word_lines.h"
#include "pass_common.h"

namespace binsort {

namespace {

// This control byte is read, set to 0 for the opening block reads or for a whole sweep, and then
// written back so that its earlier value survives the test.
constexpr std::uint16_t kCtlOwnRetry = 0x5B;
constexpr std::uint8_t kBlank = 0xFE;

using pass::Ed3;
using pass::Hi;
using pass::Lo;
using pass::ModeBits;

bool Mlc(const sThrd& t) { return t.bPageType == 1; }
bool ToshibaGroup(const sThrd& t) { return t.bVender == 0x98 || t.bVender == 0x45; }

// Both forms of the ED3 access byte: the page test's flag and the cell-mode byte the
// commands carry.
void SetEd3Access(sThrd& t, std::uint8_t v) {
  t.bEd3Flag = v;
  t.bEd3Mode = v;
}

// With no list, S_MeasurePages measures once and leaves the parameter as it stands, and
// S_RunPageTest goes on to store its page map instead of returning early.
void ParameterListUnused(sThrd& t) {
  std::memset(t.param_list, 0xFF, sizeof t.param_list);
  t.bFTParamCnt = kFtNoList;
}

// Byte 511 of the block list holds its count; the block numbers stand at the front as big-endian
// pairs of bytes.
int TestBlockCount(const sThrd& t) { return std::min<int>(t.test_blocks[511], kTestListMaxBlocks); }

// The working list holding positions [first, first + count) of `list`.
void ChunkList(sThrd& t, const std::uint8_t* list, std::uint32_t first, std::uint32_t count) {
  std::memset(t.page_list, 0, kPageListBytes);
  for (std::uint32_t i = 0; i < count; ++i) S_PutBE16(t.page_list + 2 * i, S_GetBE16(list + 2 * (first + i)));
  SetListCount(t.page_list, static_cast<std::uint16_t>(count));
}

void Report(sThrd& t, double fraction) {
  t.st.fraction = static_cast<float>(fraction);
  D_ReportProgress(t);
}

}  // namespace

namespace {

// The device phases of one parameter position: erase, program-and-check, write and
// read of the listed pages on the test blocks, with the parameter value `v` set first
// (0xFF: left as it is).
void MeasureOnce(sThrd& t, std::vector<std::vector<std::uint8_t>>& results, std::uint32_t pages,
                 const std::vector<std::uint8_t>& list, std::uint8_t read_ecc, std::uint8_t v) {
  const std::uint32_t listed = std::min<std::uint32_t>(ListCount(list.data()), kMaxListEntries);
  // Chooses how a result is indexed: by page number here, otherwise by list position. If entry 3
  // of the list names page 7, its result goes to r[7] in the first case and to r[3] in the second.
  const bool by_page_number = Mlc(t) && t.bPageListType == 1;
  const int n = TestBlockCount(t);
  const std::uint8_t modes = ModeBits(t);
  const std::uint8_t frames = std::max<std::uint8_t>(t.bMaxK, 1);
  // Also sizes the arrays. Entries that no read reaches, after a stop or for pages not listed,
  // keep the blank value.
  for (auto& r : results) r.assign(pages, kBlank);

  std::memcpy(t.page_list, list.data(), kPageListBytes);
  D_EraseBlockList(t, 0, t.opt.bErsCnt);
  if (v != 0xFF) D_SetFTParam(t, v);
  S_WritePageList(t, t.page_list, kPageListBytes);
  // Inside a parameter sweep this byte is already 0, so the write-back below keeps it 0; the value
  // from before the sweep is held by S_MeasurePages.
  const std::uint8_t own_retry = D_ReadControlByte(t, kCtlOwnRetry);
  D_WriteControlByte(t, kCtlOwnRetry, 0);
  for (int i = 0; i < n && !IsSortStopped(t); ++i) {
    const std::uint16_t block = S_GetBE16(t.test_blocks + 2 * i);
    if (C_IsPlaneExcluded(t, block)) continue;
    S_Log(t, S_Format("B_WritePage_ReadK:%d", block), kLogTrace);
    D_ReadBlockListPages(t, Hi(block), Lo(block), 0, t.bMaxSector, static_cast<std::uint8_t>(modes | 0x2A), 64, 16);
  }
  D_WriteControlByte(t, kCtlOwnRetry, own_retry);

  // Write phase, in chunks of as many pages as the result array holds.
  const std::uint32_t write_chunk = kDataBufferCap;
  // Rounds up so that a short last chunk counts. With 10 listed pages and a chunk of 4 this gives
  // (10 + 3) / 4 = 3 chunks, of 4, 4 and 2 pages.
  const std::uint32_t write_chunks = std::max<std::uint32_t>(1, (listed + write_chunk - 1) / write_chunk);
  for (std::uint32_t c = 0; c * write_chunk < listed && !IsSortStopped(t); ++c) {
    ChunkList(t, list.data(), c * write_chunk, std::min(write_chunk, listed - c * write_chunk));
    S_WritePageList(t, t.page_list, kPageListBytes);
    for (int i = 0; i < n; ++i) {
      if (IsSortStopped(t)) break;
      const std::uint16_t block = S_GetBE16(t.test_blocks + 2 * i);
      // The count byte is zero only around the program call. It must come back at once, since
      // TestBlockCount takes the number of blocks from it; n was read earlier and is not affected.
      const std::uint8_t kept_count = t.test_blocks[511];
      t.test_blocks[511] = 0;
      D_ProgramBlockList(t, 0, t.bMaxSector, static_cast<std::uint8_t>(modes | 0x28));
      t.test_blocks[511] = kept_count;
      if (!C_IsPlaneExcluded(t, block)) {
        S_Log(t, S_Format("D_RandWriteBlk_QK:%d", block), kLogTrace);
        D_ReadBlockListResult(t, Hi(block), Lo(block), 0, t.bMaxSector, static_cast<std::uint8_t>(modes | 0x28));
      }
      // The write phase fills the first half of the span. With base 0, span 0.3, one chunk and
      // four blocks, the second block reports 0.3 * 0.5 * 2 / 4 = 0.075.
      Report(t, t.progress_base + t.progress_span * 0.5 * ((double(c) * n + i + 1) / n) / write_chunks);
    }
  }

  // Read phase: bMaxK frame results a page.
  std::vector<std::uint32_t> good(frames, 0), ecc(frames, 0);
  // Both totals start again on each call, so the sweep in S_MeasurePages can take them as the
  // score of one parameter value.
  t.dwGoodPageCnt = 0;
  t.dwGoodPageEcc = 0;
  // Each page returns one byte per frame, so fewer pages fit in a chunk than in the write phase: a
  // buffer of 1000 bytes and 8 frames would give 125 pages.
  const std::uint32_t read_chunk = std::max<std::uint32_t>(1, kDataBufferCap / frames);
  const std::uint32_t read_chunks = std::max<std::uint32_t>(1, (listed + read_chunk - 1) / read_chunk);
  for (std::uint32_t c = 0; c * read_chunk < listed && !IsSortStopped(t); ++c) {
    const std::uint32_t first = c * read_chunk, count = std::min(read_chunk, listed - first);
    ChunkList(t, list.data(), first, count);
    S_WritePageList(t, t.page_list, kPageListBytes);
    for (int i = 0; i < n; ++i) {
      if (IsSortStopped(t)) break;
      const std::uint16_t block = S_GetBE16(t.test_blocks + 2 * i);
      std::vector<std::uint8_t>& r = results[static_cast<std::size_t>(i)];
      if (C_IsPlaneExcluded(t, block)) {
        for (std::uint32_t j = 0; j < count; ++j) {
          const std::uint32_t at = by_page_number ? S_GetBE16(list.data() + 2 * (first + j)) : first + j;
          if (at < r.size()) r[at] = kBlank;
        }
      } else {
        S_Log(t, S_Format("D_RandReadBlkSts_QK Page:%d", block), kLogTrace);
        D_ReadBlockListPages(t, Hi(block), Lo(block), 0, t.bMaxSector, static_cast<std::uint8_t>(modes | 0x29), 64,
                             16);
        for (std::uint32_t j = 0; j < count; ++j) {
          std::uint8_t worst = 0;
          for (std::uint32_t k = 0; k < frames; ++k) {
            const std::uint8_t v = t.data[std::min<std::size_t>(j * frames + k, kDataBufferCap - 1)];
            if (v < read_ecc) ++good[k];
            // The sum stops growing shortly before the 32-bit limit instead of wrapping round to a
            // small, good-looking total.
            if (ecc[k] < std::numeric_limits<std::uint32_t>::max() - v) ecc[k] += v;
            worst = std::max(worst, v);
          }
          const std::uint32_t at = by_page_number ? S_GetBE16(list.data() + 2 * (first + j)) : first + j;
          if (at < r.size()) r[at] = worst;
          // The worst frame decides for the whole page. With a limit of 20, frames of 3, 19 and 5
          // make a good page that adds 19 to the sum, while a single frame of 20 makes the page
          // fail.
          if (worst < read_ecc) {
            ++t.dwGoodPageCnt;
            if (t.dwGoodPageEcc < std::numeric_limits<std::uint32_t>::max() - worst) t.dwGoodPageEcc += worst;
          }
        }
      }
      Report(t, t.progress_base + t.progress_span * 0.5 * ((double(c) * n + i + 1) / n + 1) / read_chunks);
    }
  }
  for (std::uint32_t k = 0; k < frames; ++k)
    S_Log(t, S_Format("byKIndx(%x) good : %X ECC:%X", k, good[k], ecc[k]), kLogDetails);
  // The chunks have overwritten the working list, so the full one is put back for the caller.
  std::memcpy(t.page_list, list.data(), kPageListBytes);
}

}  // namespace

// Measures once, or once for each listed parameter value on flash that has one. MeasureOnce
// refills the results each time, so after a sweep they belong to the last value measured, not to
// the best one. The return value tells only whether the control byte was written back.
bool S_MeasurePages(sThrd& t, std::vector<std::vector<std::uint8_t>>& results, std::uint32_t pages) {
  const std::uint8_t read_ecc = C_GetScanThresholds(t).second;  // a page reads well below it
  const bool lower_ecc = (t.bFlashOpt1 & 0x10) != 0;
  std::uint8_t sorting_ecc = 0;
  if (lower_ecc) {
    C_ReadSortingEcc(t, &sorting_ecc);
    // The sorting ECC is only ever lowered for the measurement; the value read here is set again
    // at the end.
    if (t.bEccBase < sorting_ecc) C_SetSortingEcc(t, t.bEccBase);
  }
  const std::vector<std::uint8_t> list(t.page_list, t.page_list + kPageListBytes);
  const std::uint8_t own_retry = D_ReadControlByte(t, kCtlOwnRetry);
  if (!IsFTFlash(t)) {
    MeasureOnce(t, results, pages, list, read_ecc, 0xFF);
  } else {
    S_Log(t, S_Format("Hynix data :%x", D_GetFTParam(t, kFtParamAddress)), kLogDetails);
    std::size_t d = 0;
    if (t.bFTParamCnt != kFtNoList) {
      d = std::min<std::size_t>(t.bFTParamCnt, sizeof t.param_list);
      D_WriteControlByte(t, kCtlOwnRetry, 0);  // no retry of its own while the sweep measures
    }
    const std::uint32_t all = static_cast<std::uint32_t>(TestBlockCount(t)) *
                              std::min<std::uint32_t>(ListCount(list.data()), kMaxListEntries);
    // Zeroed because a stop or an early break leaves later positions unmeasured, and S_PickFtBest
    // is still given all d of them.
    std::uint32_t good[sizeof t.param_list]{}, sum[sizeof t.param_list]{};
    for (std::size_t p = 0; p < std::max<std::size_t>(d, 1) && !IsSortStopped(t); ++p) {
      const std::uint8_t v = d ? t.param_list[p] : 0xFF;
      MeasureOnce(t, results, pages, list, read_ecc, v);
      good[p] = t.dwGoodPageCnt;
      sum[p] = t.dwGoodPageEcc;
      // With no good page the average is set to 255, which avoids a division by zero and cannot
      // pass the early-stop test below.
      const double avg = good[p] ? double(sum[p]) / good[p] : 255.0;
      S_Log(t, S_Format("Good Page(%x):%d(%d) ecc:%x Avg:%3.2f", v != 0xFF ? v : t.bFTParamBest, good[p], all,
                        sum[p], avg),
            kLogDetails);
      // Ends the sweep at a nearly perfect value. With 4 blocks of 100 pages, 400 good pages and a
      // sum of 120 average 0.3, so no further value is tried and the sum is cleared to the lowest
      // possible score.
      if (good[p] == all && avg < 0.4) {
        sum[p] = 0;
        break;
      }
    }
    if (d > 0) {
      const std::size_t best = S_PickFtBest(good, sum, d);
      D_SetFTParam(t, t.param_list[best]);
      t.bFTParamBest = t.param_list[best];
      // A setting other than 0xFF overrides the value the sweep has just picked, both in the flash
      // and in bFTParamBest.
      const int forced = S_GetSetting(t, Setting::kHynixSP);
      if (forced != 0xFF) {
        D_SetFTParam(t, static_cast<std::uint8_t>(forced));
        t.bFTParamBest = static_cast<std::uint8_t>(forced);
      }
    }
  }
  const bool written = D_WriteControlByte(t, kCtlOwnRetry, own_retry);
  if (lower_ecc) C_SetSortingEcc(t, sorting_ecc);
  return written;
}

// Runs one page list through measuring, bad-page marking and grouping. Blocks with their page maps
// are collected into sets, and sets are merged into one base map for as long as that yields more
// usable pages. The result goes to the SLC or the XLC fields.
int S_RunPageTest(sThrd& t, int type) {
  t.bPageListType = static_cast<std::uint8_t>(type);
  for (std::uint8_t ce = 0; ce < t.bMaxCE && ce < 4; ++ce)
    for (std::uint8_t plane = 0; plane < t.bMaxPlane && plane < 4; ++plane) S_SetPlaneFrames(t, 0xFFFF, ce, plane);
  C_MakePageList(t, type);
  const std::vector<std::uint8_t> list(t.page_list, t.page_list + kPageListBytes);
  const int n = TestBlockCount(t);
  const std::uint32_t listed = std::min<std::uint32_t>(ListCount(t.page_list), kMaxListEntries);
  // The number of results per block: page numbers up to wMaxPage for page type 1, list positions
  // otherwise. The cap keeps every index inside a page bitmap.
  const std::uint32_t pages = std::min<std::uint32_t>(Mlc(t) ? t.wMaxPage : listed, kPageMapBytes * 8);
  std::vector<std::vector<std::uint8_t>> results(static_cast<std::size_t>(n));
  std::vector<PageSet> bitmaps(static_cast<std::size_t>(n));
  S_MeasurePages(t, results, pages);
  // No page map or count is stored on this path, so a sweep has to be followed by a run without a
  // list.
  if (t.bFTParamCnt != kFtNoList) return 1;  // the parameter sweep takes the results

  // Bit 3 of the access byte tells the ED3 runs apart: 0x18 has it, 0x14 does not. For page type 1
  // the list type decides.
  const bool xlc_run = (t.bEd3Flag & 0x08) || (Mlc(t) && type == 0);
  if (Ed3(t) && (t.bEd3Flag & 0x08)) {
    std::vector<std::uint8_t*> arrays;
    for (auto& r : results) arrays.push_back(r.data());
    // This must come before the marking, because it gets writable pointers to the results and the
    // bitmaps are built from what it leaves there.
    S_SpreadWLEcc(t, arrays.size(), arrays.data(), pages);
  }
  S_MarkBadPages(t, pages, static_cast<std::size_t>(n), results, bitmaps);
  {
    std::vector<const std::uint8_t*> parts;
    for (const auto& r : results) parts.push_back(r.data());
    S_WriteDumpParts(t, xlc_run ? "XLCTest.bin" : "SLCTest.bin", parts.data(), pages, parts.size());
  }
  PageSetCollector sets;
  S_CollectPageSets(t, sets, bitmaps, pages, static_cast<std::size_t>(n));

  std::uint16_t base = kNoPageSet;
  // A set in which every page is good is the preferred base; the first one found is taken, and
  // only without one is the best set picked.
  for (std::size_t i = 0; i < sets.size(); ++i)
    if (sets[i].good == pages) {
      base = static_cast<std::uint16_t>(i);
      break;
    }
  S_Log(t, S_Format("Merge Page :%x", base), kLogDetails);
  if (base == kNoPageSet) {
    base = S_PickBestPageSet(sets, kNoPageSet, kNoPageSet);
    if (base != kNoPageSet) {
      sets[base].mark = kMarkBlockMode;
      S_Log(t, S_Format("Merge Page :%x %x", base, base), kLogDetails);
    }
  }
  PageSet none;
  none.blocks.assign(kBlockBitmapBytes, 0);
  std::memset(none.pages, 0xFF, sizeof none.pages);
  if (base != kNoPageSet) {
    PageSet& b = sets[base];
    for (;;) {
      const std::uint16_t next = S_PickBestPageSet(sets, base, kNoPageSet);
      if (next == kNoPageSet) break;
      PageSet& x = sets[next];
      std::uint8_t u_pages[kPageMapBytes];
      // A set bit is a bad page, so the OR leaves a page good only if it is good in both sets.
      for (std::size_t i = 0; i < kPageMapBytes; ++i) u_pages[i] = b.pages[i] | x.pages[i];
      const std::uint32_t u = S_CountBits(u_pages, pages, false);
      // Compares blocks times good pages before and after the merge. A base of 10 blocks with 200
      // good pages gives 2000; adding 4 blocks with 180 pages left gives 14 * 180 = 2520, so they
      // merge. Merging stops at the first pick that brings no gain.
      if (std::uint64_t{b.count} * b.good >= std::uint64_t{u} * (b.count + x.count)) break;
      std::memcpy(b.pages, u_pages, kPageMapBytes);
      b.good = static_cast<std::uint16_t>(u);
      b.count = static_cast<std::uint16_t>(b.count + x.count);
      for (std::size_t i = 0; i < kBlockBitmapBytes; ++i) b.blocks[i] |= x.blocks[i];
      // The blocks now count in the base. Were this set picked again, it would change neither side
      // of the test above, and equality ends the loop.
      x.count = 0;
    }
  }
  const PageSet& b = base != kNoPageSet ? sets[base] : none;
  // Without a base the page total below becomes 0, which S_PageTest treats as a failed SLC test on
  // ED3 flash.
  const std::uint16_t good_pages = base != kNoPageSet ? b.good : 0;
  if (xlc_run) {
    t.dwXlcPageCnt = std::uint32_t{b.count} * good_pages;
    t.dwXlcBlkCnt = b.count;
    std::memcpy(t.xlc_test_page_map, b.pages, kPageMapBytes);
  } else {
    t.dwSlcPageCnt = std::uint32_t{b.count} * good_pages;
    std::memcpy(t.pbySlcTestPageMap, b.pages, kPageMapBytes);
    t.wSlcGoodPage = good_pages;
    t.dwSlcBlkCnt = b.count;
    t.xSlcPageMapStored = 1;
    // Needs the map and wSlcGoodPage stored first, as it matches on both.
    C_DownSLC(t);
  }
  S_DumpPagePicture(t, !xlc_run, n, static_cast<int>(pages), b.count, good_pages, b.pages, static_cast<int>(pages));
  S_Log(t, S_Format("Test:%d(%d) Good: %d(%d)", n, static_cast<int>(pages), b.count, good_pages), kLogDetails);
  D_ReportProgress(t);
  if (Ed3(t) && (t.bEd3Flag & 0x08) && base != kNoPageSet) S_RankRRItems(t, b.count, b.pages, b.blocks.data(), 1);
  std::memcpy(t.page_list, list.data(), kPageListBytes);
  return 1;
}

// Returns 0 when the sort is stopped during the SLC runs or when ED3 flash has no usable SLC page,
// otherwise 1. The choice of mode is left in xED3SLC.
int S_PageTest(sThrd& t) {
  t.progress_base = 0;
  t.progress_span = 0.3f;
  SetSortStatus(t, 1, 3);
  if (Ed3(t)) {
    SetEd3Access(t, 0x14);
    if (t.bMicronModel == 0x20 || t.bMicronModel == 0x40)
      S_SelectTestBlocks(t, true, 0xFF, std::min(8 * t.bMaxCE, 32));
    const bool ft = IsFTFlash(t);
    FtRange range;
    if (ft) {
      range = S_FtRange(t);
      t.bFTParamOrg = D_GetFTParam(t, kFtParamAddress);
    }
    // Passes 0 and 1 sweep the parameter and pass 2 measures the page map with the value they
    // settled on. Flash without the parameter goes straight to pass 2.
    for (int pass = ft ? 0 : 2; pass <= 2; ++pass) {
      if (pass == 2) {
        ParameterListUnused(t);
      } else if (!S_FillFtPass(t, pass, range)) {
        continue;
      }
      S_Log(t, "PSLC", kLogDetails);
      if (!S_RunPageTest(t, 12)) return 0;
      D_ReportProgress(t);
      if (IsSortStopped(t)) return 0;
    }
    S_Log(t, S_Format("ED3SLC:%d", t.xED3SLC), kLogDetails);
    // The native run is skipped when SLC use is already decided, and for this vendor group in any
    // case.
    if (t.xED3SLC || ToshibaGroup(t)) return 1;
    if (t.dwSlcPageCnt == 0) return 0;
    SetEd3Access(t, 0x18);
    S_Log(t, "PXLC", kLogDetails);
    if (!S_RunPageTest(t, 17)) return 0;
    // SLC wins only with strictly more good pages in total: 32 blocks of 250 pages, 8000, beat 20
    // blocks of 380, 7600. The flag is set here but not cleared.
    if (t.dwSlcPageCnt > t.dwXlcPageCnt) t.xED3SLC = 1;
    D_ReportProgress(t);
    return 1;
  }
  if (!Mlc(t)) return 1;
  SetEd3Access(t, 0);
  S_Log(t, "PSP", kLogDetails);
  ParameterListUnused(t);
  // List type 1 stores its results by page number and fills the SLC fields; type 0 below fills the
  // XLC fields, so both runs are needed before the comparison.
  S_RunPageTest(t, 1);
  D_ReportProgress(t);
  if (IsSortStopped(t)) return 0;
  S_Log(t, "PAP", kLogDetails);
  S_RunPageTest(t, 0);
  if (t.dwSlcPageCnt > t.dwXlcPageCnt) t.xED3SLC = 1;
  D_ReportProgress(t);
  return 1;
}

// Widens two exact patterns of bad SLC pages, each to the 20 pages from 116 or 112 upwards, and
// leaves every other map as it is.
int C_DownSLC(sThrd& t) {
  if (!ToshibaGroup(t) || t.wMaxPage != 768 || t.wSlcPages != 256) return 0;
  std::uint8_t* map = t.pbySlcTestPageMap;
  auto marks_exactly = [&](std::uint32_t from, std::uint32_t to) {
    // Both ends are included, and all 256 pages must match, so one extra bad page elsewhere
    // rejects the pattern.
    for (std::uint32_t p = 0; p < 256; ++p)
      if (C_TestBit(map, p) != (p >= from && p <= to)) return false;
    return true;
  };
  if (t.wSlcGoodPage == 240 && marks_exactly(120, 135)) {
    for (std::uint32_t p = 116; p < 120; ++p) C_SetBit(map, p);
  } else if (t.wSlcGoodPage == 244 && marks_exactly(120, 131)) {
    // Byte 14 covers pages 112 to 119, which joins the bad run 120 to 131 into 112 to 131.
    map[14] = 0xFF;
  } else {
    return 0;
  }
  S_Log(t, "Down SLC", kLogSteps);
  return 1;
}

int S_CheckSlcTable(sThrd& t) {
  if (t.bVxChip != 6) return 1;
  // The controller answers its check by refusing the command; the command layer counts
  // a refused command that leaves the device in place as sent, so the refusal is read
  // from the command's own result.
  const auto answered = [&t](bool sent) { return sent && !t.last_command_failed ? 1 : 0; };
  // Cleared first, or a failure left by an earlier command would be taken for the answer to this
  // one.
  t.last_command_failed = false;
  switch (t.bMicronModel) {
    case 1: return answered(C_LoadRetrySet(t, 6, kRetrySetBytes) == 1);
    case 2: case 4: case 8: case 16: case 32: case 64: case 128:
      return answered(D_WriteControlByte(t, kCtlSlcTable, 1));
    default: break;
  }
  if (t.bFlashGenCode != 0 || t.bSamsung256) return answered(D_WriteControlByte(t, kCtlSlcTable, 1));
  return answered(C_LoadRetrySet(t, 3, kRetrySetBytes) == 1);
}

}  // namespace binsort
