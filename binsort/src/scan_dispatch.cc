// The CE section records, the scan dispatcher and the scan selection of a section.
#include "binsort/scan_dispatch.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "binsort/bad_columns.h"
#include "binsort/device.h"
#include "binsort/erase_steps.h"
#include "binsort/ft_param.h"
#include "binsort/page_lists.h"
#include "binsort/page_sets.h"
#include "binsort/pretests.h"
#include "binsort/read_retry.h"
#include "binsort/scan_select.h"
#include "binsort/settings_log.h"
#include "binsort/slc_scan.h"
#include "binsort/slc_table.h"
#include "binsort/xlc_scan.h"
#include "pass_common.h"

namespace binsort {

namespace {

// Builds the records that describe a CE section and runs the block scans from them. S_PreparePages
// creates the record pairs and fills the first one. S_ScanDispatch copies each pair into
// page_state and alt_section, masks the section's blocks and calls C_ScanBlocks, which applies the
// record and runs either the SLC scan alone or the SLC scans followed by the XLC scan. The scans
// share known_bad, which is loaded again from the sort-out area before each of them. Afterwards
// the working copies go back into the records, so changes made during a scan are kept.
constexpr std::size_t kRecord = kCeSectionRecordBytes;
// alt_section is copied, cleared and swapped as one whole record, so the two sizes have to agree.
static_assert(sizeof(sThrd::alt_section) == kRecord);
constexpr std::uint8_t kModeByte40 = 0x40;

bool Ed3(const sThrd& t) { return t.bFlashType == 2; }

void Put24(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 16);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v);
}
// High half first: 0x12345678 is stored as 12 34 56 78.
void Put32(std::uint8_t* p, std::uint32_t v) {
  S_PutBE16(p, static_cast<std::uint16_t>(v >> 16));
  S_PutBE16(p + 2, static_cast<std::uint16_t>(v));
}
std::uint32_t Get32(const std::uint8_t* p) { return std::uint32_t{S_GetBE16(p)} << 16 | S_GetBE16(p + 2); }

void PutPageRange(std::uint8_t* list, std::uint16_t n) {
  std::memset(list, 0, kPageListBytes);
  // Limits the entries to what a list can hold, so that they cannot run into the count behind
  // them.
  n = std::min<std::uint16_t>(n, kMaxListEntries);
  for (std::uint16_t p = 0; p < n; ++p) S_PutBE16(list + 2 * p, p);
  SetListCount(list, n);
}

CeSectionRecord* SectionRecord(sThrd& t, std::size_t section, int which) {
  // The records lie in pairs: section 1, second record, is the fourth in the buffer.
  const std::size_t at = (section * 2 + which) * kRecord;
  if (t.section_records.size() < at + kRecord) return nullptr;
  // Points into the vector, so it is valid only until section_records is assigned again.
  return reinterpret_cast<CeSectionRecord*>(t.section_records.data() + at);
}

// The fields both records share.
void FillCommon(sThrd& t, CeSectionRecord& r, std::uint16_t mask) {
  Put24(r.pass_blocks, t.wTestBlkCnt);
  r.sectors = static_cast<std::uint8_t>(2 * t.bMaxK);
  r.ecc_index = t.bVxEccIdx;
  r.program_repeat = 1;
  r.option = 0;
  // One bit for each K: 8 gives 0x00FF. From 16 on all bits are set, as the shifted value would no
  // longer fit.
  S_PutBE16(r.sector_mask, static_cast<std::uint16_t>(t.bMaxK >= 16 ? 0xFFFF : (1u << t.bMaxK) - 1));
  Put32(r.mode_word, t.dwModeWord);
  S_PutBE16(r.section_mask, mask);
  // The order of this array is the order of the counters in the record, so entries must not be
  // moved.
  const std::uint32_t counters[11] = {t.dwSlcPageCnt,    t.dwXlcPageCnt,     t.dwSlcBlkCnt,      t.dwXlcBlkCnt,
                                      t.dwSlcPagePerBlk, t.dwXlcPagePerBlk,  t.dwGoodPageCnt,    t.dwGoodPageEcc,
                                      t.dwRealSlcCache,  t.dwSlcCacheResult, t.dwNormalSlcEmpty};
  for (std::size_t i = 0; i < 11; ++i) Put32(r.counters[i], counters[i]);
  std::memcpy(r.frame_rows, t.pbyPlaneFrameRow, sizeof t.pbyPlaneFrameRow);
  std::memcpy(r.stored_table, t.table4k, sizeof r.stored_table);
  std::memset(r.page_bitmap, 0xFF, sizeof r.page_bitmap);
}

void SetListOf(CeSectionRecord& r, const std::uint8_t* list) {
  std::memcpy(r.page_list, list, kPageListBytes);
  // The count is stored a second time in a field of its own, and S_ApplySection takes it from
  // there.
  std::memcpy(r.page_count, list + kPageListCountOffset, 2);
}

// Marks every block of a die beyond its first test-block-count blocks.
void MarkTestBlockLimit(sThrd& t) {
  // Sets known_bad only, so it has to be called again whenever that map is loaded afresh.
  if (t.wTestBlkCnt == 0) return;
  for (std::uint8_t ce = 0; ce < t.bMaxCE; ++ce)
    for (std::uint8_t die = 0; die < t.bDiesPerCE; ++die) {
      const std::uint32_t first = std::uint32_t{t.wBlkPerDie} * die + std::uint32_t{t.wMaxBlockPerCE} * ce;
      const std::uint32_t end = die + 1 >= t.bDiesPerCE ? std::uint32_t{t.wMaxBlockPerCE} * (ce + 1u) : first + t.wBlkPerDie;
      for (std::uint32_t b = first + t.wTestBlkCnt; b < end && b < t.wMaxBlock; ++b) C_SetBit(t.known_bad, b);
    }
}

// A zone takes 32 bytes, one bit for each of 256 blocks: 8 zones give 256 bytes for 2048 blocks.
std::size_t ZoneBytes(const sThrd& t) { return std::min<std::size_t>(std::size_t{t.bMaxZone} * 32, kBlockBitmapBytes); }

std::uint8_t* SortOutBad(sThrd& t) { return t.sort_out ? t.sort_out + sortout::kGivenBadBitmap : nullptr; }

void RestoreSortOut(sThrd& t, const std::uint8_t* copy) {
  if (std::uint8_t* bad = SortOutBad(t)) std::memcpy(bad, copy, sortout::kGivenBadBytes);
}
void KnownBadFromSortOut(sThrd& t) {
  // Replaces only the bytes of the zones in use; without a sort-out area known_bad stays as it is.
  if (const std::uint8_t* bad = SortOutBad(t)) std::memcpy(t.known_bad, bad, ZoneBytes(t));
}
void ReloadSection(sThrd& t, const std::uint8_t* copy) {
  // The saved bad blocks return first, so that marks made since the copy do not carry over into
  // the next scan.
  RestoreSortOut(t, copy);
  S_ApplySection(t);
  C_MarkScanBlocks(t);
}
void Report(sThrd& t) { D_ReportProgress(t); }

// Blocks of the table, or every block erased when there is none.
void PrepareXlcBlocks(sThrd& t, std::uint16_t missing) {
  // A table is used when there is one.
  if (t.xSlcBlkTableValid) C_MarkSlcBlkTable(t, missing);
  else C_EraseAllBlocks(t, t.opt.xWorkAroundErase != 0);
}

}  // namespace

// The parts value is a bit mask: 1 resets the SLC areas, 2 the XLC areas, 3 both. Without share
// memory nothing happens.
void S_ResetShareScanAreas(sThrd& t, std::uint8_t parts) {
  if (!t.share) return;
  struct Area {
    std::uint8_t part;
    std::size_t offset, bytes;
    std::uint8_t value;
  };
  // The SLC page area ends where the XLC block areas begin, so an SLC reset leaves an
  // XLC result alone.
  static constexpr Area kAreas[] = {
      {1, 0x100, 0x2000, 0xFF},   {1, 0x2100, 0x8000, 0x11},  {1, 0xA100, 0x300, 0xFF},
      {2, 0xA400, 0x2000, 0xFF},  {2, 0xC400, 0x2000, 0xFF},  {2, 0xE400, 0x8000, 0x11},
      {2, 0x16400, 0xC00, 0xFF},
  };
  // The merge counts of the same part go with them: the SLC merge combines its blocks
  // into the area by AND while the count is 0 and by OR after, so a count left from an
  // earlier pass would OR the fresh result into the reset area and mark every block bad.
  static constexpr Area kCounts[] = {{1, 0x14, 4, 0}, {2, 0x1A, 6, 0}};
  const std::size_t sections = std::min<std::size_t>(t.bMaxCE, kShareSections);
  for (std::size_t s = 0; s < sections; ++s) {
    for (const Area& a : kAreas)
      if (parts & a.part) std::memset(t.share + s * kShareSectionBytes + a.offset, a.value, a.bytes);
    for (const Area& a : kCounts)
      if (parts & a.part) std::memset(t.share + s * kShareSectionBytes + a.offset, a.value, a.bytes);
  }
}

void S_RestoreScanClock(sThrd& t) {
  if (t.opt.bSortClkSetting == 0) return;
  // These two cell modes write the timing bytes and then set the mode; the others go through
  // S_SetSortClock.
  if (t.bCellMode == 1 || t.bCellMode == 2) {
    D_WriteCtrlMem(t, static_cast<std::uint16_t>(t.addr.var_base + ctl::kTiming), t.timing, kSortTimingBytes);
    D_SetMode(t, 1);
    return;
  }
  S_SetSortClock(t);
}

void S_PreparePages(sThrd& t) {
  // With no section given, one section covering all CEs is made up.
  if (t.bSectionCount == 0) {
    t.bSectionCount = 1;
    t.wSectionMask[0] = 0xFFFF;
  }
  t.bSectionCount = std::min<std::uint8_t>(t.bSectionCount, 8);
  // Drops all earlier records and zeroes the new ones. The references below must be taken after
  // this.
  t.section_records.assign(std::size_t{t.bSectionCount} * 2 * kRecord, 0);
  CeSectionRecord& first = *SectionRecord(t, 0, 0);
  CeSectionRecord& second = *SectionRecord(t, 0, 1);
  const std::uint16_t mask = t.wSectionMask[0];
  FillCommon(t, first, mask);
  std::uint8_t list[kPageListBytes];
  PutPageRange(list, t.wMaxPage);
  SetListOf(first, list);
  if (Ed3(t)) {
    // 24 has bit 0x08, which leads C_ScanBlocks to the XLC sequence; the 20 of the second record
    // lacks it and stands for SLC access.
    first.ed3_mode = 24;
    S_PutBE16(first.slc_pages, t.wSlcPages);
    // The list is cut to the room in the record, and S_ApplySection applies the same limit when it
    // reads it back.
    const std::uint16_t n = std::min<std::uint16_t>(t.wSlcPages, sizeof first.presorted / 2);
    for (std::uint16_t p = 0; p < n; ++p) S_PutBE16(first.presorted + 2 * p, p);
  }
  if (t.bPageType != 0) {
    FillCommon(t, second, mask);
    if (Ed3(t)) {
      second.ed3_mode = 20;
      PutPageRange(list, t.wSlcPages);
    } else {
      // The input's first page-pair table with its own count.
      std::memcpy(list, t.list_default, kPageListBytes);
    }
    SetListOf(second, list);
  }
  // With SLC erase the second record takes the first place, so the section is scanned from it, and
  // no second record remains.
  if (t.xSlcErase) {
    std::memcpy(&first, &second, kRecord);
    std::memset(&second, 0, kRecord);
  }
}

void S_ApplySection(sThrd& t) {
  const CeSectionRecord& r = ActiveRecord(t);
  std::memcpy(t.pbyPlaneFrameRow, r.frame_rows, sizeof t.pbyPlaneFrameRow);
  const bool manual = !t.opt.xDisableManualBCL;
  // The record stores two sectors for each K, so halving gives the K count again.
  CePlaneGroupMap(t, r.sectors / 2, Ed3(t) && manual, manual);
  std::memcpy(t.list_section, r.page_list, kPageListBytes);
  std::memcpy(t.list_section + kPageListCountOffset, r.page_count, 2);
  std::memcpy(t.page_list, t.list_section, kPageListBytes);
  // A record with 0 here still programs once.
  t.bProgramRepeat = std::max<std::uint8_t>(r.program_repeat, 1);
  D_WriteControlByte(t, kCtlProgramRepeat, t.bProgramRepeat);
  t.xPairTableList = (r.option & sectionopt::kPairTable) ? 1 : 0;
  // The pair table's list replaces the section's list, in the record too, so that a
  // later reload and the re-sort's page count see it.
  if (r.option & sectionopt::kPairTable) {
    C_PairTablePageList(t, t.page_list);
    std::memcpy(t.list_section, t.page_list, kPageListBytes);
    SetListOf(ActiveRecord(t), t.page_list);
  }
  // Forced page mode scans the pair table's list from the alternate list.
  if (r.option & sectionopt::kPageMode) C_PairTablePageList(t, t.list_alternate);
  if (r.option & sectionopt::kPreSorted) {
    std::memset(t.list_presorted, 0, kPageListBytes);
    const std::uint16_t n = std::min<std::uint16_t>(S_GetBE16(r.slc_pages), sizeof r.presorted / 2);
    std::memcpy(t.list_presorted, r.presorted, std::size_t{n} * 2);
    SetListCount(t.list_presorted, n);
  }
  // Bit 0x08 brings bit 0x04 with it: 24 becomes 28, while 20 stays 20. C_ScanBB_TLC takes 0x04
  // away again before the XLC scan.
  if (Ed3(t)) pass::SetEd3Access(t, static_cast<std::uint8_t>(r.ed3_mode | ((r.ed3_mode & 0x08) ? 0x04 : 0)));
  t.bTwoPlaneNow = (r.option & sectionopt::kTwoPlane) ? 1 : 0;
  t.bPreSortedList = (r.option & sectionopt::kPreSorted) ? 1 : 0;
  t.xForcedPageMode = (r.option & sectionopt::kPageMode) ? 1 : 0;
  t.dwModeWord = Get32(r.mode_word);
  // The commands of the section go to the CEs its mask names.
  const std::uint16_t mask = S_GetBE16(r.section_mask);
  std::uint8_t selector = 0;
  for (std::uint8_t ce = 0; ce < std::min<std::uint8_t>(t.bMaxCE, 8); ++ce) {
    // Each of the first four CEs has four mask bits: 0x00F0 selects CE 1 only, giving selector
    // 0x02. CEs 4 to 7 have no bits of their own and join only with the full mask.
    const bool in = ce < 4 ? ((mask >> (4 * ce)) & 0xF) != 0 : mask == 0xFFFF;
    if (in) selector = static_cast<std::uint8_t>(selector | (1u << ce));
  }
  // A selector of 0 makes C_ScanBlocks skip the scan.
  t.bCeSelector = selector;
}

int C_ScanBB_OnlySLC(sThrd& t, std::uint8_t flags, const std::uint8_t* sort_out_copy) {
  t.progress_base = 0;
  t.progress_span = 0.5f;
  KnownBadFromSortOut(t);
  // The levels and the share areas are reset together before each scan, so that no result of an
  // earlier one mixes with the new one.
  std::memset(t.slc_levels, 0x11, sizeof t.slc_levels);
  S_ResetShareScanAreas(t, 1);
  C_EraseAllBlocks(t, !Ed3(t) && t.opt.xWorkAroundErase);
  S_Log(t, "C_ScanBB_OnlySLC", kLogSteps);
  C_ScanBB_SMTLC(t, t.known_bad, t.bCeSelector, flags);
  Report(t);
  if (IsSortStopped(t)) return 1;
  // S_ScanDispatch clears this flag before the section, so it is set here only if something asked
  // for a second scan since then.
  if (t.xReScan) {
    ReloadSection(t, sort_out_copy);
    t.progress_base = t.st.fraction;
    // The second scan gets half of the remaining progress: from 0.5 on, the span is 0.25.
    t.progress_span = (1.0f - t.progress_base) * 0.5f;
    KnownBadFromSortOut(t);
    std::memset(t.slc_levels, 0x11, sizeof t.slc_levels);
    S_ResetShareScanAreas(t, 1);
    C_EraseAllBlocks(t, t.opt.xWorkAroundErase != 0);
    C_ScanBB_SMTLC(t, t.known_bad, t.bCeSelector, flags);
    Report(t);
  }
  return IsSortStopped(t) ? 1 : 0;
}

int C_ScanBB_TLC(sThrd& t, std::uint8_t flags, const std::uint8_t* sort_out_copy) {
  // Kept now because each ReloadSection works out the selector again from the record then loaded;
  // the scans below use this one.
  const std::uint8_t ce = t.bCeSelector;
  // The section information and the share sections record that this sequence ran.
  t.xTlcScanRan = 1;
  // 1. The cache test for the Toshiba/SanDisk and Micron/Intel groups without many dies.
  t.xCacheTest = 0;
  t.real_slc_cache.clear();
  t.dwRealSlcCache = 0;
  t.bySLCMaxECC = 0;
  int tests = 1;
  const std::uint8_t v = t.bVender;
  const bool group = v == 0x98 || v == 0x45 || v == 0x2C || v == 0x89 || v == 0xB5;
  // The cache test is limited to three dies in total and can be switched off by the setting.
  if (group && t.bMaxCE * t.bDiesPerCE <= 3 && S_GetSetting(t, Setting::kSkipTestCache) == 0) {
    S_Log(t, "cache test ON", kLogSteps);
    t.xCacheTest = 1;
    // The first pass runs with the cache test, the second as a plain scan.
    tests = 2;
    t.real_slc_cache.assign((std::size_t{t.wMaxBlock} + 7) / 8, 0);
    // The cache test gives its result (the blocks the cache absorbed, maybe none).
    t.xCacheTestResult = 1;
  }
  // 2. The SLC-mode section data in place of the native one.
  std::vector<std::uint8_t> native(t.page_state, t.page_state + kRecord);
  // The native record waits in the local copy until the SLC work is done. The returns before step
  // 7 leave the SLC record in page_state, and S_ScanDispatch then stores it as the section's first
  // record.
  std::memcpy(t.page_state, t.alt_section, kRecord);
  std::memset(t.alt_section, 0, kRecord);
  S_Log(t, S_Format("byTestCnt:%d", tests), kLogSteps);
  // 3. The test passes.
  for (int i = 0; i < tests; ++i) {
    t.dwSlcCacheResult = 0;
    ReloadSection(t, sort_out_copy);
    KnownBadFromSortOut(t);
    // The counters start from 0 in each pass, so only the last one counts.
    t.dwSlcPageCnt = t.dwXlcPageCnt = t.dwSlcBlkCnt = t.dwXlcBlkCnt = t.dwSlcPagePerBlk = 0;
    t.progress_base = 0;
    t.progress_span = 0.1f;
    std::memset(t.slc_levels, 0x11, sizeof t.slc_levels);
    S_ResetShareScanAreas(t, 1);
    // The die gaps and the test limit come after known_bad is loaded, as loading would overwrite
    // their marks.
    S_MarkDieGaps(t);
    MarkTestBlockLimit(t);
    C_EraseAllBlocks(t, false);
    C_ScanBB_SMTLC(t, t.known_bad, ce, flags);
    S_Log(t, S_Format("C_ScanBB_SMTLC exit pbySLCBlkBMP:%x", S_SlcResultExists(t) ? 1 : 0), kLogSteps);
    Report(t);
    // The second pass is needed only when a real SLC cache was found; otherwise the first result
    // stands.
    if (t.dwRealSlcCache == 0) break;
    if (IsSortStopped(t)) return 1;
    t.xCacheTest = 0;
  }
  // 4. The cache's blocks counted again.
  C_CountRealSLCCache(t);
  // The block map may go only after the count above has been taken.
  t.real_slc_cache.clear();
  t.xCacheTest = 0;
  // 5. The rescan on the kept SLC pages, and enough SLC blocks.
  if (t.xReScan) {
    S_Log(t, "sThrd->xReScan SLC", kLogSteps);
    ReloadSection(t, sort_out_copy);
    t.progress_base = t.st.fraction;
    // The SLC stage ends within the first fifth of the progress: from 0.1 on, the span is 0.05.
    t.progress_span = (0.2f - t.progress_base) * 0.5f;
    KnownBadFromSortOut(t);
    std::memset(t.slc_levels, 0x11, sizeof t.slc_levels);
    S_ResetShareScanAreas(t, 1);
    C_EraseAllBlocks(t, false);
    C_ScanBB_SMTLC(t, t.known_bad, ce, flags);
    Report(t);
    if (IsSortStopped(t)) return 1;
  }
  // The return value 0 says only that no stop ended the sequence, not that the XLC scan ran.
  if (!CheckSLCIsOK(t)) {
    S_Log(t, "CheckSLCIsOK return", kLogSteps);
    return 0;
  }
  // 6. The SLC result kept; the read parameter set again.
  std::vector<std::uint8_t> slc_result(t.known_bad, t.known_bad + kBlockBitmapBytes);
  // 0xFF means that no best parameter was found.
  if ((IsHynixFTFlash(t) || IsHynixFT(t)) && t.bFTParamBest != 0xFF) D_SetFTParam(t, t.bFTParamBest);
  S_Log(t, S_Format("pbySLCBlkBMP:%x", S_SlcResultExists(t) ? 1 : 0), kLogSteps);
  if (!S_SlcResultExists(t)) return 0;
  // 7. The SLC block table; then the native section again.
  std::uint16_t missing = 0;
  // A table that cannot be built is noted in a flag and does not end the sequence.
  if (C_BuildSlcBlkTable(t, missing, native.data()) != 1) t.xNoSlcTable = 1;
  std::memcpy(t.page_state, native.data(), kRecord);
  std::memset(t.alt_section, 0, kRecord);
  ReloadSection(t, sort_out_copy);
  // 8. Native access.
  if (t.bFlashOpt2 & 0x04) flags = static_cast<std::uint8_t>(flags | 0x04);
  // Moves past the SLC share: base 0 and span 0.1 give base 0.1 and span 0.45.
  t.progress_base += t.progress_span;
  t.progress_span = (1.0f - t.progress_base) * 0.5f;
  pass::SetEd3Access(t, static_cast<std::uint8_t>(t.bEd3Flag & ~0x04));
  KnownBadFromSortOut(t);
  std::memset(t.xlc_levels, 0x11, sizeof t.xlc_levels);
  // Only the XLC areas are reset, so the SLC result in the share sections survives.
  S_ResetShareScanAreas(t, 2);
  S_MarkDieGaps(t);
  MarkTestBlockLimit(t);
  // 9. and 10. The blocks prepared; the even/odd check.
  PrepareXlcBlocks(t, missing);
  // A scan already limited to even or odd blocks skips the check. After the check the blocks are
  // prepared again for the full scan.
  if (t.bScanBlkMode == 0) {
    C_CheckEvenOddPage(t, ce);
    if (IsSortStopped(t)) return 1;
    PrepareXlcBlocks(t, missing);
  }
  // 11. The full XLC scan.
  S_DumpRRItems(t);
  std::uint8_t* sort_bad = SortOutBad(t);
  for (std::size_t i = 0; i < kBlockBitmapBytes; ++i) {
    // Blocks that failed the sync go into both maps, so that loading known_bad from the sort-out
    // area again would keep them. C_ScanBlocks later puts the sort-out area back.
    t.known_bad[i] |= t.sync_fail[i];
    if (sort_bad) sort_bad[i] |= t.sync_fail[i];
  }
  C_ScanBB_XLC(t, t.known_bad, ce, flags, kXlcFullScan);
  Report(t);
  if (IsSortStopped(t)) return 1;
  // 12. The SLC result right behind the XLC one.
  const std::size_t zone = ZoneBytes(t);
  // Both results must fit in the bitmap: with 512 bytes of zones the SLC part starts at byte 512.
  // If they do not fit, only the XLC result stays.
  if (2 * zone <= kBlockBitmapBytes) std::memcpy(t.known_bad + zone, slc_result.data(), zone);
  return 0;
}

void C_ScanBlocks(sThrd& t, std::uint8_t flags) {
  // Takes back the bit that S_ScanDispatch may just have set, so this has to run after it.
  if (t.bVxChip == 6) t.bModeBits = static_cast<std::uint8_t>(t.bModeBits & ~kModeByte40);
  std::vector<std::uint8_t> kept(sortout::kGivenBadBytes, 0);
  // Taken before the section is applied, so that every rescan and the end of this method can
  // return to the same bad blocks.
  if (const std::uint8_t* bad = SortOutBad(t)) std::memcpy(kept.data(), bad, kept.size());
  // Cleared before the blocks are marked, so these models are not limited to even or odd blocks.
  if (t.bMicronModel == 32 || t.bMicronModel == 64) t.bScanBlkMode = 0;
  S_ApplySection(t);
  C_MarkScanBlocks(t);
  if (t.bCeSelector != 0) {
    if (t.opt.xWorkAroundErase) flags = static_cast<std::uint8_t>(flags | 0x01);
    if (S_GetSetting(t, Setting::kSLCOnly) != 0) {
      C_ScanBB_OnlySLC(t, flags, kept.data());
    } else {
      S_Log(t, S_Format("sThrd->bFlashType:%x sThrd->bED3flag:%x", t.bFlashType, t.bEd3Flag), kLogSteps);
      // The XLC sequence needs flash type 2 and native access; everything else is scanned as SLC
      // only.
      if (Ed3(t) && (t.bEd3Flag & 0x08)) C_ScanBB_TLC(t, flags, kept.data());
      else C_ScanBB_OnlySLC(t, flags, kept.data());
    }
  }
  RestoreSortOut(t, kept.data());
}

void S_ScanDispatch(sThrd& t) {
  S_RestoreScanClock(t);
  // Ensures that the record pointers taken in the loop are not null.
  if (t.section_records.size() < std::size_t{t.bSectionCount} * 2 * kRecord) return;
  // Status bit 0x80 ends the run before the next section.
  for (std::uint8_t s = 0; s < t.bSectionCount && !(t.st.status & 0x80); ++s) {
    CeSectionRecord& first = *SectionRecord(t, s, 0);
    CeSectionRecord& second = *SectionRecord(t, s, 1);
    t.xReScan = 0;
    t.xRestrictedList = 0;
    std::memset(t.page_state, 0, sizeof t.page_state);
    std::memcpy(t.page_state, &first, kRecord);
    std::memcpy(t.alt_section, &second, kRecord);
    std::uint8_t* given_area = S_GivenBadArea(t);
    // Saved before the section is masked and put back after its scan, so that the next section
    // starts from the same given bad blocks.
    std::vector<std::uint8_t> given(given_area, given_area + kBlockBitmapBytes);
    S_MaskScanSection(t, t.wSectionMask[s]);
    S_Log(t, "Scan Blocks\n", kLogSteps);
    SetSortStatus(t, 1, kStatusScanning);
    t.st.fraction = 0.0f;
    D_ReportProgress(t);
    if (t.bMaxSector <= 16) t.bModeBits = static_cast<std::uint8_t>(t.bModeBits | kModeByte40);
    else t.bModeBits = static_cast<std::uint8_t>(t.bModeBits & ~kModeByte40);

    const ScanTypeEntry type = S_ScanTypeOf(t.bSortScanType);
    S_Log(t, type.log, kLogSteps);
    // An unsupported type sets its status, but the steps after the scan still run.
    if (!type.supported) {
      SetSortStatus(t, 1, kStatusScanUnsupported);
    } else {
      if (type.q_set) {
        std::vector<std::uint8_t> work(kPageListBytes, 0);
        C_RestrictPageList(t, type.q_set, work.data());
      }
      C_ScanBlocks(t, type.flags);
    }
    // The restricted list stays the section's (S_CheckResort reads its count). The
    // working record holds it already.
    std::memcpy(given_area, given.data(), kBlockBitmapBytes);
    // The scans may have changed lists and counters in the working copies; later steps read them
    // from the records.
    std::memcpy(&first, t.page_state, kRecord);
    std::memcpy(&second, t.alt_section, kRecord);
    // Erases between two sections, not after the last one or after a stop.
    if (s + 1 < t.bSectionCount && !(t.st.status & 0x80)) C_EraseAllBlocks(t, false);
  }
}

}  // namespace binsort
