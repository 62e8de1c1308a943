// The SLC-cache block scan: program/read pass in groups, the SLC merge, the read-back
// pass against the read threshold and the post checks.
#include "binsort/slc_scan.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

#include "binsort/aux_cmds.h"
#include "binsort/device.h"
#include "binsort/erase_steps.h"
#include "binsort/levels.h"
#include "binsort/page_lists.h"
#include "binsort/page_sets.h"
#include "binsort/pretests.h"
#include "binsort/read_retry.h"
#include "binsort/settings_log.h"
#include "binsort/sort_out_sections.h"
#include "pass_common.h"

namespace binsort {

namespace {

using pass::kAllFF;
using pass::kBlank;
using pass::kListCount;
using pass::kListFlags;
using pass::kListIndex;
using pass::kNoValue;
using pass::kUncorrectable;

using pass::DfsMode;
using pass::Hi;
using pass::Lo;
using pass::ModeBits;

std::uint32_t SetBits(const std::uint8_t* bitmap, std::uint32_t n) { return S_CountBits(bitmap, n, true); }

// Working state of one C_ScanBB_SMTLC call. It refers to t and the caller's bad bitmap without
// owning them, and it is built by aggregate initialization, so the first four members must keep
// their order.
struct Scan {
  sThrd& t;
  std::uint8_t* bad;
  std::uint8_t ce;
  std::uint8_t flags;
  std::uint32_t pages = 0;        // pages per block of the page maps
  std::uint8_t max_ecc = 0, read_ecc = 0;
  bool page_mode = false;
  bool two_plane = false;
  std::uint16_t page_count = 0;   // listed pages
  std::uint8_t p8 = 1, p16 = 1;
  std::uint8_t listed[kPageMapBytes]{};  // bitmap of the listed pages
  std::uint8_t block_pages[kPageMapBytes]{};

  // Each result goes into two collectors: ce_page_sets is what Writers merges per CE, and
  // slc_page_sets is what S_MergePageMaps later merges for the block bitmap.
  void Collect(std::uint16_t block, const std::uint8_t* bitmap) {
    S_CollectPageMap(t, t.ce_page_sets, block, bitmap, pages);
    S_CollectDrivePageMap(t.slc_page_sets, block, bitmap, pages);
  }
  void CollectAllBad(std::uint16_t block) {
    std::uint8_t all[kPageMapBytes];
    std::memset(all, 0xFF, sizeof all);
    Collect(block, all);
  }
  // A block that cannot be scanned: bad, level 0xCC, no good page.
  void Drop(std::uint16_t block) {
    C_SetBit(bad, block);
    C_RecordLevel(t, t.slc_levels, kUncorrectable, block);
    CollectAllBad(block);
  }
  // The page maps written out per CE and every collector emptied.
  void Writers() {
    // The merge must come before the frees. Emptying the collectors also lets the read-back pass
    // start without the maps of the first pass.
    S_MergeCEPageMaps(t, t.ce_page_sets, pages, true);
    S_FreeCEPageMaps(t.ce_page_sets);
    S_FreePageMaps(t.slc_page_sets);
  }
  void Progress(double done) {
    t.st.fraction = static_cast<float>(t.progress_base + t.progress_span * done);
    D_ReportProgress(t);
  }
  std::uint16_t ListedPage(std::uint32_t j) const {
    // Entry 0x1800 is folded onto page 0x17FF, so both share one bit in the page bitmaps.
    const std::uint16_t p = S_GetBE16(t.page_list + 2 * j);
    return p == 0x1800 ? 0x17FF : p;
  }
  // Overwrites the whole test block list, so it must run before the block numbers, index and count
  // are filled in; entries not filled afterwards keep random bytes.
  void RandomList() {
    S_RandBytes(t, t.test_blocks, sizeof t.test_blocks);
  }
  void Read(std::uint8_t mode, std::uint32_t bytes) {
    D_ReadBlockList(t, 0, ce, static_cast<std::uint8_t>(ModeBits(t) | mode), bytes, p8, p16);
  }
  void Program(std::uint8_t mode) {
    const std::uint8_t m = static_cast<std::uint8_t>(ModeBits(t) | mode);
    if (flags & scanflag::kRepeatProgram)
      D_ProgramBlockListRepeat(t, ce, t.bMaxSector, m, t.opt.bErsCnt);
    else
      D_ProgramBlockList(t, ce, t.bMaxSector, m);
  }
  void StatusCheck(std::uint8_t count) {
    if (t.opt.xGetEraseStatusFail || t.opt.xGetProgStatusFail) S_MarkStatusFailList(t, t.test_blocks, count);
  }

  // Page-mode grading of block k of the last read against `limit`; returns the level
  // result (0xCC when no good listed page) and counts the bad pages.
  std::uint8_t GradePages(std::size_t k, std::uint16_t block, std::uint8_t status, std::uint8_t limit,
                          std::uint8_t& raw, int& bad_pages) {
    // kNoValue marks that no good listed page has been seen yet; if it is still there at the end,
    // the block is returned as uncorrectable.
    std::uint8_t block_max = kNoValue;
    raw = 0;
    bad_pages = 0;
    std::memset(block_pages, 0, sizeof block_pages);
    for (std::uint32_t j = 0; j < page_count; ++j) {
      // The read leaves one byte per list entry, block after block: with 100 entries, entry 5 of
      // block k = 1 is at 105. Results that would lie past the buffer count as uncorrectable.
      const std::size_t at = k * page_count + j;
      std::uint8_t e = at < kDataBufferCap ? t.data[at] : kUncorrectable;
      // A failed status outweighs whatever the read returned for the pages of this block.
      if (status == kAllFF) e = kAllFF;
      if (e > limit && e != kBlank) e = kUncorrectable;
      const std::uint16_t page = ListedPage(j);
      const bool counted = C_TestBit(listed, page);
      // With a limit of 40, readings of 12, 40 and 41 give a maximum of 12 and one bad page: 41 is
      // bad, while 40 is neither bad nor part of the maximum. Pages outside the listed bitmap
      // affect raw but not the level or the bad page count.
      if (counted && e < limit) block_max = block_max == kNoValue ? e : std::max(block_max, e);
      raw = std::max(raw, e);
      // A page may occur more than once in the list. Once it is marked bad, its later readings are
      // bad too, so bad_pages counts list entries and not distinct pages.
      if (C_TestBit(block_pages, page) && e < kUncorrectable) e = kUncorrectable;
      if (e > limit) {
        if (e == kAllFF) S_SetBlockCode(t, block, 2);
        if (counted) {
          ++bad_pages;
          C_SetBit(block_pages, page);
        }
      }
    }
    return block_max == kNoValue ? kUncorrectable : block_max;
  }
};

}  // namespace

// A cache test or DFS run learns: it keeps the highest value under the threshold in bySLCMaxECC
// and marks blank blocks in the map. Other runs apply that: a blank block loses its mark, and a
// marked block is raised to at least the learned maximum, so a reading of 5 with a maximum of 12
// is returned as 12. Without a map bit for the block, e comes back unchanged.
std::uint8_t C_SlcCacheAccount(sThrd& t, std::uint8_t threshold, std::uint16_t block, std::uint8_t e) {
  const bool have_map = !t.real_slc_cache.empty() && block / 8u < t.real_slc_cache.size();
  if (t.xCacheTest || DfsMode(t)) {
    if (e < threshold) t.bySLCMaxECC = std::max(t.bySLCMaxECC, e);
    if (e == kBlank && have_map) {
      ++t.dwRealSlcCache;
      C_SetBit(t.real_slc_cache.data(), block);
    }
    return e;
  }
  if (!have_map) return e;
  if (e == kBlank) {
    ++t.dwNormalSlcEmpty;
    t.real_slc_cache[block / 8] &= static_cast<std::uint8_t>(~(1u << (block % 8)));
  } else if (C_TestBit(t.real_slc_cache.data(), block) && t.dwRealSlcCache) {
    e = std::max(e, t.bySLCMaxECC);
  }
  return e;
}

void C_CountRealSLCCache(sThrd& t) {
  if (t.real_slc_cache.empty() || t.dwRealSlcCache == 0) return;
  // The running counter goes up at each blank reading, even if the block's bit is already set, so
  // the number is taken again from the bitmap, where a block counts once.
  t.dwRealSlcCache = SetBits(t.real_slc_cache.data(),
                             std::min<std::uint32_t>(t.wMaxBlock, static_cast<std::uint32_t>(t.real_slc_cache.size() * 8)));
  S_Log(t, S_Format("Real SLC Cache:%d", t.dwRealSlcCache), kLogSteps);
  t.xRealSlcCounted = 1;
}

// Passes without a check in DFS mode or when wTestBlkCnt is not 0xFFFF. Otherwise a setting of 0
// means one twentieth of the blocks, so 2000 blocks need at least 100.
int CheckSLCIsOK(sThrd& t) {
  if (DfsMode(t) || t.wTestBlkCnt != 0xFFFF) return 1;
  int threshold = S_GetSetting(t, Setting::kSMINBLK);
  if (threshold == 0) threshold = t.wMaxBlock / 20;
  S_Log(t, S_Format("CheckSLCIsOK:%d %d", t.dwSlcBlkCnt, threshold), kLogSteps);
  return t.dwSlcBlkCnt >= static_cast<std::uint32_t>(threshold) ? 1 : 0;
}

// The first pass programs and reads the eligible blocks, grades them and merges their page maps.
// Unless that ends the scan early, a second pass reads the blocks again one by one against
// read_ecc, and the two block bitmaps are joined. Both passes set bits in bad and record levels in
// slc_levels. The function does nothing for ce 0.
void C_ScanBB_SMTLC(sThrd& t, std::uint8_t* bad, std::uint8_t ce, std::uint8_t flags) {
  if (ce == 0) return;
  Scan s{t, bad, ce, flags};
  const bool tlc_list = t.bFlashType == 2 && (t.bEd3Flag & 0x08);
  s.pages = (t.bFlashType == 2 && (t.bEd3Flag & 0x04)) ? t.wSlcPages : t.wMaxPage;
  // Page numbers index bitmaps of kPageMapBytes, so the page count is held to what they can
  // address.
  s.pages = std::min<std::uint32_t>(s.pages, kPageMapBytes * 8);
  const std::uint32_t capacity = kDataBufferCap;
  // Tells how many blocks' page results fit the data buffer, cut to 2. A value of 1 rules out
  // two-plane scanning below. Zero pages would otherwise divide by zero.
  std::uint32_t r = s.pages ? capacity / s.pages : 2;
  if (capacity >= 8 * s.pages || r > 2) r = 2;
  std::tie(s.max_ecc, s.read_ecc) = C_GetScanThresholds(t);

  // Page mode or block mode.
  bool pm = (std::uint32_t{t.wMaxBlock} >> 10) * (s.pages >> 3) < 384 || t.xForcedPageMode;
  if (t.xReScan || t.bMaxCE * t.bDiesPerCE > 3 || DfsMode(t)) pm = false;
  if (tlc_list || t.bPreSortedList) {
    pm = false;
    t.bAltCeSelector = 0;
  } else {
    if (t.xRestrictedList) {
      pm = false;
      t.bAltCeSelector = 0;
    }
    if (t.xReScan || t.opt.xOneTimeScan || t.opt.xPartialSort) t.bAltCeSelector = 0;
    if (!S_CanUsePageMode(t, s.pages)) pm = false;
    if ((t.bSortScanType & 7) == 1) {
      pm = false;
      t.bAltCeSelector = 0;
    }
    if ((t.bFlashOpt2 & 0x20) && t.xForcedPageMode) pm = true;
  }
  s.page_mode = pm;
  S_Log(t, S_Format("xSP_ChangeablePage:%d", pm ? 1 : 0), kLogDetails);
  S_Log(t, "C_ScanBB_SMTLC", kLogSteps);

  // The page list.
  if (tlc_list) {
    C_MakePageList(t, 23);
  } else if (t.bPreSortedList) {
    C_MakePageList(t, 25);
  } else if (t.xSlcPageMapStored && t.xReScan) {
    std::vector<std::uint8_t> unmarked(kBlockBitmapBytes, 0);
    // The inversion works in place, so it is done on a copy; pbySlcTestPageMap is needed again
    // when the blocks are graded. The re-scan then lists the pages not marked in that map.
    std::memcpy(unmarked.data(), t.pbySlcTestPageMap, kPageMapBytes);
    S_InvertBitmap(unmarked.data(), s.pages);
    std::memset(t.page_list, 0, kPageListBytes);
    const int n = S_BitListConvert(t.page_list, unmarked.data(), static_cast<int>(s.pages), 1);
    SetListCount(t.page_list, static_cast<std::uint16_t>(n));
  } else {
    C_MakePageList(t, 22);
  }
  // Taken before list 24 can replace the page list. In forced page mode the reads follow the new
  // list, while GradePages still counts only pages of the list built above.
  C_PageListBitmap(t, t.page_list, s.listed, 0);
  if (t.xForcedPageMode) C_MakePageList(t, 24);
  s.page_count = std::min(ListCount(t.page_list), kMaxListEntries);
  // Both values are at least 1: 100 listed pages give 12 and 6, and 5 pages give 1 and 1.
  s.p8 = static_cast<std::uint8_t>(std::max(1, s.page_count >> 3));
  s.p16 = static_cast<std::uint8_t>(std::max(1, s.page_count >> 4));

  D_WriteControlByte(t, kCtlStatusFailFlags,
                     static_cast<std::uint8_t>((t.opt.xGetEraseStatusFail ? 1 : 0) | (t.opt.xGetProgStatusFail ? 2 : 0)));
  if (pm) C_WritePageBitmap(t, s.listed, 1);
  D_ReadControlByte(t, kCtl5B);
  if (t.bToggle5B == 1) {
    // The flag is off during the first pass and is set again, together with the control byte,
    // before the read-back pass.
    t.bFlashOpt1 = static_cast<std::uint8_t>(t.bFlashOpt1 & ~0x10);
    D_WriteControlByte(t, kCtl5B, 0);
  }
  C_SetSortingEcc(t, s.max_ecc);
  // The setting can lower the limits but not raise them, and not below 11: a 5 acts as 11, and the
  // default 255 will rarely change anything. It is applied after C_SetSortingEcc, so that call
  // still receives the threshold from C_GetScanThresholds.
  const int sre = std::max(11, S_GetSetting(t, Setting::kSRE));
  if (sre < s.max_ecc) {
    s.max_ecc = static_cast<std::uint8_t>(sre);
    S_Log(t, S_Format("SRE:%d", sre), kLogSteps);
  }
  s.RandomList();
  s.two_plane = t.opt.xChkScanUse2Plane && r != 1;
  t.bTwoPlaneNow = s.two_plane ? 1 : 0;
  const std::uint8_t group = s.two_plane ? 2 : 1;
  std::vector<std::uint16_t> loop;
  C_BuildBlkLoop(t, t.wMaxBlock, t.wMaxBlockPerCE, t.wBlkPerDie, t.wValidBlkPerDie, t.bMaxCE, t.bDiesPerCE, loop, group,
                 (flags & scanflag::kShuffle) != 0);
  S_Log(t, S_Format("C_ScanBB_SMTLC wBlkLoop:%x", static_cast<unsigned>(loop.size())), kLogSteps);

  // The two-pass order (program, then read) or the combined one (a program that reads).
  const bool forced_two_pass = (flags & (scanflag::kProgramOnly | scanflag::kTwoPassWide)) != 0;
  const bool prefer_two_pass = (t.bFlashType != 2 && t.opt.xReadAfterWriteFullBlk && !t.bPreSortedList) || s.two_plane;
  // When two passes are preferred, kNoTwoPass switches to the combined order unless kProgramOnly
  // or kTwoPassWide is also set. When they are not preferred, one of those two flags is needed to
  // get them.
  const bool two_pass = prefer_two_pass ? (!(flags & scanflag::kNoTwoPass) || forced_two_pass) : forced_two_pass;
  for (std::size_t idx = 0; idx < loop.size(); ++idx) {
    const double done = static_cast<double>((idx + 1) * group) / std::max<std::uint16_t>(t.wMaxBlock, 1);
    std::vector<std::uint16_t> blocks;
    bool multi = s.two_plane;
    for (std::uint8_t i = 0; i < group; ++i) {
      const std::uint32_t b = std::uint32_t{loop[idx]} + i;
      // With groups of two, the second block of the last group can lie past the end.
      if (b >= t.wMaxBlock) continue;
      const std::uint16_t block = static_cast<std::uint16_t>(b);
      if (C_IsPlaneExcluded(t, block)) C_SetBit(bad, block);
      if (C_IsBlkEligible(t, block, false)) {
        blocks.push_back(block);
      } else {
        s.Drop(block);
        // Once one block of a pair is dropped, the other is handled alone, so the list must not
        // carry the two-plane flag.
        multi = false;
      }
    }
    // Kept as a lambda because blocks can shrink after the one-page read below, and the list must
    // then be written again with the new count and flags.
    auto fill_list = [&] {
      for (std::size_t i = 0; i < blocks.size(); ++i) S_PutBE16(t.test_blocks + 2 * i, blocks[i]);
      S_PutBE16(t.test_blocks + kListIndex, static_cast<std::uint16_t>(idx));
      t.test_blocks[kListCount] = static_cast<std::uint8_t>(blocks.size());
      t.test_blocks[kListFlags] =
          static_cast<std::uint8_t>((s.two_plane && multi ? kListTwoPlane : 0) | (t.xCacheTest ? kListCacheTest : 0));
    };
    if (blocks.empty()) {
      s.Progress(done);
      continue;
    }
    fill_list();
    if (!t.opt.xOneTimeScan) {
      // The list is cut to one page for a short read ahead of programming, and its count is put
      // back because the grading and later steps use the full list.
      const std::uint16_t kept = ListCount(t.page_list);
      SetListCount(t.page_list, 1);
      D_WriteCtrlMem(t, t.addr.block_list, t.test_blocks, kTestBlockListBytes);
      S_WritePageList(t, t.page_list, kPageListBytes);
      D_ReadBlockList(t, 0, ce, static_cast<std::uint8_t>(ModeBits(t) | 0x2A), static_cast<std::uint32_t>(blocks.size()),
                      2, 2);
      SetListCount(t.page_list, kept);
      std::vector<std::uint16_t> in_sync;
      for (std::size_t k = 0; k < blocks.size(); ++k) {
        // Here a value below kUncorrectable is the failing case: the block goes into sync_fail and
        // is dropped before anything is programmed.
        if (t.data[k] < kUncorrectable) {
          S_Log(t, S_Format("BK:%x Sync bad", blocks[k]), kLogSteps);
          C_SetBit(t.sync_fail, blocks[k]);
          s.Drop(blocks[k]);
          multi = false;
        } else {
          in_sync.push_back(blocks[k]);
        }
      }
      blocks = in_sync;
      if (blocks.empty()) {
        s.Progress(done);
        continue;
      }
      fill_list();
    }

    const std::uint8_t count = static_cast<std::uint8_t>(blocks.size());
    std::vector<std::uint8_t> status(count, 0);
    if (two_pass) {
      const bool wide = s.two_plane || (!(flags & scanflag::kRepeatProgram) && (flags & scanflag::kTwoPassWide));
      s.Program(wide ? 0x26 : 0x2E);
      D_ReadCtrlMem(t, t.addr.program_status, status.data(), count);
      s.StatusCheck(count);
      if (flags & scanflag::kProgramOnly) {
        // Nothing is read in this mode, so the buffer is cleared; otherwise the grading would use
        // the values of an earlier read. The blocks are then judged by their program status.
        std::memset(t.data, 0, kDataBufferCap);
      } else {
        if (pm)
          s.Read(0x2A, std::uint32_t{count} * s.page_count);
        else
          s.Read(0x2C, count);
        F_ReadMemAndUpdateSMTLCRetryTableForRandBlks(t, t.test_blocks, count);
      }
    } else {
      const std::uint8_t mode = pm ? 0x2A : 0x2C;
      // In this order the program status is not fetched, so status keeps its zeros and the kAllFF
      // override does not apply.
      s.Program(mode);
      s.Read(mode, pm ? 0 : count);
      s.StatusCheck(count);
      F_ReadMemAndUpdateSMTLCRetryTableForRandBlks(t, t.test_blocks, count);
    }

    for (std::size_t k = 0; k < count; ++k) {
      const std::uint16_t block = blocks[k];
      if (pm) {
        std::uint8_t raw = 0;
        int bad_pages = 0;
        const std::uint8_t level = s.GradePages(k, block, status[k], s.max_ecc, raw, bad_pages);
        C_RecordLevel(t, t.slc_levels, level, block);
        if (level == kUncorrectable) C_SetBit(bad, block);
        s.Collect(block, s.block_pages);
        S_Log(t, S_Format("BK:%x ECC:%02x(%02x) Bad Page:%d", block, raw, level == kUncorrectable ? kNoValue : level,
                          bad_pages),
              kLogTrace);
      } else {
        std::uint8_t e = C_SlcCacheAccount(t, s.max_ecc, block, t.data[k]);
        // Done after C_SlcCacheAccount, so the cache accounting works on the value read and the
        // failed status still decides the level.
        if (status[k] == kAllFF) e = kAllFF;
        C_RecordLevel(t, t.slc_levels, e, block);
        // The retry map is consulted only for blocks below 0x8000, and the answer changes nothing
        // but the log text.
        const bool retried = block < 0x8000 && C_TestBit(t.slc_retry_map, block);
        if (retried && e < s.max_ecc)
          S_Log(t, S_Format("BK:%x RR ECC:%02x", block, e), kLogTrace);
        else if (retried)
          S_Log(t, S_Format("BK:%x ECC1:%02x", block, e), kLogTrace);
        else
          S_Log(t, S_Format("BK:%x ECC:%02x", block, e), kLogTrace);
        // Block mode has no result per page: a failing block has all its pages marked bad and a
        // passing one none. In a re-scan, a passing block takes over the marks of the stored page
        // map instead, since those pages were left out of the list.
        std::memset(s.block_pages, 0, sizeof s.block_pages);
        if (e > s.max_ecc) {
          if (e == kBlank) S_SetBlockCode(t, block, 2);
          std::memset(s.block_pages, 0xFF, sizeof s.block_pages);
          C_SetBit(bad, block);
        } else if (t.xReScan && t.xSlcPageMapStored) {
          std::memcpy(s.block_pages, t.pbySlcTestPageMap, kPageMapBytes);
        }
        s.Collect(block, s.block_pages);
      }
    }
    s.RandomList();
    s.Progress(done);
    // A stop is checked after the block's results are collected, so the merge below still covers
    // the blocks done so far.
    if (IsSortStopped(t)) break;
  }

  // The SLC merge of the first pass.
  S_Log(t, "SLC MergeDAPage", kLogSteps);
  S_MergePageMaps(t, t.slc_page_sets, s.pages, true);
  S_Log(t, S_Format("SLC MergeDAPage : %X", SetBits(t.pbySLCBlkBMP, t.wMaxBlock)), kLogSteps);
  const std::size_t result_bytes = (std::size_t{t.wMaxBlock} + 7) / 8;
  // The merge after the read-back pass uses pbySLCBlkBMP again, so the first result is set aside
  // here and joined to it at the end.
  std::vector<std::uint8_t> kept(t.pbySLCBlkBMP, t.pbySLCBlkBMP + result_bytes);
  S_Log(t, S_Format("sThrd->bySLCMaxECC:%d", t.bySLCMaxECC), kLogSteps);
  // With too few SLC blocks, the first scan ends here without a read-back pass and leaves
  // slc_result_map unwritten. Setting xReScan keeps the next call from stopping at this point.
  if (!t.xReScan && !CheckSLCIsOK(t)) {
    S_Log(t, S_Format("rescan SLC %d", t.wSlcGoodPage), kLogSteps);
    t.xReScan = 1;
    s.Writers();
    return;
  }
  s.Writers();
  if (DfsMode(t)) return;
  t.dwSlcCacheResult = t.xCacheTest ? t.dwRealSlcCache : t.dwNormalSlcEmpty;
  S_Log(t, S_Format(t.xCacheTest ? "SLC Cache:%d" : "Normal SLC Empty:%d", t.dwSlcCacheResult), kLogSteps);
  if (t.xCacheTest && t.dwRealSlcCache > 0) {
    // The learned maximum is lifted to half the limit or to the limit itself: with max_ecc 40, a
    // 12 becomes 20 and a 25 becomes 40. C_SlcCacheAccount uses this as the floor for marked
    // blocks in later runs.
    t.bySLCMaxECC = t.bySLCMaxECC < s.max_ecc / 2 ? static_cast<std::uint8_t>(s.max_ecc / 2) : s.max_ecc;
    return;
  }
  const float span_at_entry = t.progress_span;
  t.progress_base += t.progress_span;
  // The read-back pass gets two thirds of the span and the post checks the rest. With base 0.2 and
  // span 0.3, the pass runs from 0.5 over 0.2, and the checks from 0.7 over 0.1.
  t.progress_span -= t.progress_span / 3;
  if (t.bToggle5B == 1) {
    t.bFlashOpt1 = static_cast<std::uint8_t>(t.bFlashOpt1 | 0x10);
    D_WriteControlByte(t, kCtl5B, 1);
  }
  C_SetSortingEcc(t, s.read_ecc);
  if (sre < s.read_ecc) {
    s.read_ecc = static_cast<std::uint8_t>(sre);
    S_Log(t, S_Format("bReadEcc:%d", sre), kLogSteps);
  }

  // Read-back pass, one block at a time.
  s.RandomList();
  // The order is built again with groups of one, since this pass puts a single block in the list
  // each time.
  C_BuildBlkLoop(t, t.wMaxBlock, t.wMaxBlockPerCE, t.wBlkPerDie, t.wValidBlkPerDie, t.bMaxCE, t.bDiesPerCE, loop, 1,
                 (flags & scanflag::kShuffle) != 0);
  S_Log(t, S_Format("RBK:%d", static_cast<int>(loop.size())), kLogSteps);
  int read_back = 0;
  for (std::size_t idx = 0; idx < loop.size(); ++idx) {
    const std::uint16_t block = loop[idx];
    const double done = static_cast<double>(idx + 1) / std::max<std::size_t>(loop.size(), 1);
    if (!C_IsBlkEligible(t, block, false)) {
      s.Drop(block);
      s.Progress(done);
      continue;
    }
    ++read_back;
    S_PutBE16(t.test_blocks, block);
    S_PutBE16(t.test_blocks + kListIndex, static_cast<std::uint16_t>(idx));
    t.test_blocks[kListCount] = 1;
    D_WriteCtrlMem(t, t.addr.block_list, t.test_blocks, kTestBlockListBytes);
    s.Read(pm ? 0x2A : 0x2C, pm ? s.page_count : 1);
    F_ReadMemAndUpdateSMTLCRetryTableForRandBlks(t, t.test_blocks, 1);
    if (pm) {
      std::uint8_t listed_max = 0;
      int bad_pages = 0;
      // Nothing is programmed in this pass, so the status argument is 0 and the reading alone
      // decides.
      const std::uint8_t level = s.GradePages(0, block, 0, s.read_ecc, listed_max, bad_pages);
      C_RecordLevel(t, t.slc_levels, level, block);
      if (level == kUncorrectable) C_SetBit(bad, block);
      s.Collect(block, s.block_pages);
      S_Log(t, S_Format("RBK:%x ECC:%02x MaxECC:%02x Bad:%d", block, level == kUncorrectable ? kNoValue : level,
                        listed_max, bad_pages),
            kLogTrace);
    } else {
      std::uint8_t e = C_SlcCacheAccount(t, s.read_ecc, block, t.data[0]);
      C_RecordLevel(t, t.slc_levels, e, block);
      S_Log(t, S_Format("RBK:%x ECC:%02x", block, e), kLogTrace);
      std::memset(s.block_pages, 0, sizeof s.block_pages);
      if (e > s.read_ecc) {
        if (e == kAllFF) S_SetBlockCode(t, block, 2);
        C_SetBit(bad, block);
        std::memset(s.block_pages, 0xFF, sizeof s.block_pages);
      } else if (t.xReScan && t.xSlcPageMapStored) {
        std::memcpy(s.block_pages, t.pbySlcTestPageMap, kPageMapBytes);
      }
      s.Collect(block, s.block_pages);
    }
    // Must come before RandomList, while test_blocks still names this block. The same flag bit
    // skips C_CheckEraseDisturb after the loop.
    if (t.bFlashOpt2 & 0x10) D_EraseBlockList(t, 0, t.opt.bErsCnt);
    s.RandomList();
    s.Progress(done);
    if (IsSortStopped(t)) break;
  }
  C_WritePageBitmap(t, s.listed, 0);
  S_Log(t, S_Format("SLC MergeDAPage RBLK %d", read_back), kLogSteps);
  S_MergePageMaps(t, t.slc_page_sets, s.pages, true);
  S_Log(t, S_Format("SLC MergeDAPage RBLK : %X", SetBits(t.pbySLCBlkBMP, t.wMaxBlock)), kLogSteps);
  // Bits set by either pass stay set: 0x05 from the first and 0x12 from the second give 0x17.
  for (std::size_t i = 0; i < result_bytes; ++i) t.pbySLCBlkBMP[i] |= kept[i];
  // The copy is taken before the post checks, which are handed pbySLCBlkBMP, so slc_result_map
  // holds the joined result of the two passes alone.
  std::memcpy(t.slc_result_map, t.pbySLCBlkBMP, result_bytes);
  C_ClearLevels(t, 1);

  if (!(flags & scanflag::kNoPostChecks)) {
    if (!(t.bFlashOpt2 & 0x10) && !t.xSkipPostChecks) C_CheckEraseDisturb(t, t.pbySLCBlkBMP);
    if (!t.xSkipPostChecks) {
      t.progress_base += t.progress_span;
      // span_at_entry is needed because progress_span was reduced above; the difference is the
      // third that was held back for the checks.
      t.progress_span = span_at_entry - t.progress_span;
      C_VerifyErase(t, t.pbySLCBlkBMP);
    }
  }
  s.Writers();
}

}  // namespace binsort
