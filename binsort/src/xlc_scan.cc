// The XLC block scan: set-up, program phase, read phase with read retry and split
// reads, per-page grading by word line, the four block classes and the end-of-scan
// merge, checks and retry set-up.
#include "binsort/xlc_scan.h"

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
#include "binsort/slc_scan.h"
#include "binsort/slc_table.h"
#include "binsort/word_lines.h"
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
// Status bit that Failed sets; the other status bits are kept.
constexpr std::uint8_t kCommandFailed = 0x80;

using pass::ModeBits;

// State of one scan, shared by the program, read and grading steps. It borrows t and the caller's
// bad bitmap and owns neither. The leading members are filled by position, so their order matters
// to C_ScanBB_XLC.
struct XlcScan {
  sThrd& t;
  std::uint8_t* bad;
  std::uint8_t ce;
  std::uint8_t flags;
  // Set when a limited number of sample blocks is scanned instead of the whole drive.
  bool test_form = false;
  // t1 is the ECC limit set for programming. t2 is set for reading and is also the highest result
  // that grading still accepts.
  std::uint8_t t1 = 0, t2 = 0;
  // In page mode a read gives one result per listed page, otherwise a single byte for the whole
  // block.
  bool page_mode = true;
  bool two_plane = false;
  std::uint16_t rows = 0;             // word lines per block
  std::size_t wl_bytes = 0;           // bytes of the per-block word-line bitmap
  std::uint8_t wl[kPageMapBytes]{};   // the block's failing word lines
  std::uint8_t listed[kPageMapBytes]{};  // bitmap M of the type-22 list
  std::uint16_t page_count = 0;
  // An eighth and a sixteenth of the type-22 list count, at least 1, passed along with the read
  // commands.
  std::uint8_t p8 = 1, p16 = 1;

  // Must run before WriteList, which then puts blocks, index, count and flags over the random
  // bytes. Calling it afterwards would destroy the list.
  void RandomList() {
    S_RandBytes(t, t.test_blocks, sizeof t.test_blocks);
  }
  void Progress(double done) {
    t.st.fraction = static_cast<float>(t.progress_base + t.progress_span * done);
    D_ReportProgress(t);
  }
  // The per-CE sets and the drive-wide sets have to receive the same bitmaps, so both are fed
  // here.
  void Collect(std::uint16_t block, const std::uint8_t* bitmap) {
    S_CollectPageMap(t, t.ce_page_sets, block, bitmap, rows);
    S_CollectDrivePageMap(t.xlc_page_sets, block, bitmap, rows);
  }
  // A block that is not graded: bad, level 0xCC.
  void MarkBad(std::uint16_t block) {
    C_SetBit(bad, block);
    C_RecordLevel(t, t.xlc_levels, kUncorrectable, block);
  }
  // Leaves wl filled with ones. GradeBlock clears it before the next use.
  void DropAllBad(std::uint16_t block) {
    MarkBad(block);
    std::memset(wl, 0xFF, sizeof wl);
    Collect(block, wl);
  }
  // Has to run on the ways out once page sets may have been collected. It frees the drive sets
  // without merging them, so a caller that wants their merge must do it first.
  void Writers() {
    S_MergeCEPageMaps(t, t.ce_page_sets, rows, false);
    S_FreeCEPageMaps(t.ce_page_sets);
    S_FreePageMaps(t.xlc_page_sets);
  }
  // Returns false so that a step can record the failure and leave in one statement.
  bool Failed() {
    t.st.status = static_cast<std::uint8_t>(t.st.status | kCommandFailed);
    return false;
  }
  // Succeeds only if the call itself worked and no command failure was flagged.
  bool Read(std::uint8_t mode, std::uint32_t length) {
    return D_ReadBlockList(t, 0, ce, static_cast<std::uint8_t>(ModeBits(t) | mode), length, p8, p16) &&
           !t.last_command_failed;
  }
  void WriteList(std::uint16_t index, const std::vector<std::uint16_t>& blocks, bool multi) {
    for (std::size_t i = 0; i < blocks.size(); ++i) S_PutBE16(t.test_blocks + 2 * i, blocks[i]);
    S_PutBE16(t.test_blocks + kListIndex, index);
    t.test_blocks[kListCount] = static_cast<std::uint8_t>(blocks.size());
    t.test_blocks[kListFlags] = multi ? kListTwoPlane : 0;
    D_WriteCtrlMem(t, t.addr.block_list, t.test_blocks, kTestBlockListBytes);
  }
  std::uint8_t CeOf(std::uint16_t block) const {
    return static_cast<std::uint8_t>(t.wMaxBlockPerCE ? block / t.wMaxBlockPerCE : 0);
  }
  // First reduces the block to its place within the CE. With 4096 blocks per CE and 1024 per die,
  // block 5200 is on CE 1, and 5200 - 4096 = 1104 puts it on die 1. Zero sizes give die 0 instead
  // of a division by zero.
  std::uint8_t DieOf(std::uint16_t block) const {
    if (!t.wMaxBlockPerCE || !t.wBlkPerDie) return 0;
    return static_cast<std::uint8_t>((block % t.wMaxBlockPerCE) / t.wBlkPerDie);
  }

  bool ProgramPhase(std::vector<std::uint16_t>& loop, std::uint16_t samples_max, std::uint16_t step_s,
                    std::vector<std::uint16_t>& samples, std::uint32_t& programmed);
  bool ReadBlock(std::uint16_t block, bool split, bool sp_read);
  bool GradeBlock(std::uint16_t block, bool reordered, std::uint32_t& over);
};

// Programs the loop entries, one block or a two-plane pair at a time, and gathers the sampled
// blocks for the read phase. It returns false only for a failed command; a user stop returns true,
// so the caller has to test for that itself.
bool XlcScan::ProgramPhase(std::vector<std::uint16_t>& loop, std::uint16_t samples_max, std::uint16_t step_s,
                           std::vector<std::uint16_t>& samples, std::uint32_t& programmed) {
  const std::uint8_t group = two_plane ? 2 : 1;
  // Time budget per block in milliseconds, never below 200.
  const int base_tt = std::max(200, S_GetSetting(t, Setting::kBaseTT));
  int last_ce = -1, last_die = -1;
  std::size_t length = loop.size();
  for (std::size_t idx = 0; idx < length && idx < loop.size(); ++idx) {
    // With samples_max at 0 this ends the loop at once.
    if (test_form && samples.size() >= samples_max) break;
    const double done = static_cast<double>((idx + 1) * group) / std::max<std::uint16_t>(t.wMaxBlock, 1);
    std::vector<std::uint16_t> blocks;
    bool multi = two_plane;
    for (std::uint8_t i = 0; i < group; ++i) {
      const std::uint32_t b = std::uint32_t{loop[idx]} + i;
      if (b >= t.wMaxBlock) continue;
      const std::uint16_t block = static_cast<std::uint16_t>(b);
      if (C_IsBlkEligible(t, block, t.xSlcBlkTableValid != 0)) {
        blocks.push_back(block);
      } else {
        MarkBad(block);
        // With one block of the pair unusable, the other is programmed without the two-plane flag.
        multi = false;
      }
    }
    // A lone block of a two-plane group is not sampled on its own.
    if (test_form && t.bScanBlkMode == 0 && two_plane && blocks.size() == 1) {
      // The sampling step is not taken on this path, so the next loop entry is tried in its place.
      MarkBad(blocks[0]);
      length = std::min(length + 1, loop.size());
      Progress(done);
      continue;
    }
    if (blocks.empty()) {
      Progress(done);
      continue;
    }
    const std::uint8_t bce = CeOf(blocks[0]), bdie = DieOf(blocks[0]);
    // The table is loaded for one die at a time and sent again only when the CE or die changes.
    if (bce != last_ce || bdie != last_die) {
      C_LoadDieSlcBlkTable(t, bce, bdie);
      last_ce = bce;
      last_die = bdie;
    }
    for (std::uint16_t block : blocks) {
      S_Log(t, S_Format("W8LCBlk : %x", block), kLogTrace);
      if (test_form) samples.push_back(block);
    }
    WriteList(static_cast<std::uint16_t>(idx * group), blocks, two_plane && multi);
    const std::uint8_t count = static_cast<std::uint8_t>(blocks.size());
    const std::uint8_t mode =
        static_cast<std::uint8_t>(ModeBits(t) | (two_plane && t.bFlashGenCode == 0 ? 0x26 : 0x2E));
    const platform::Millis start = NowMillis(t);
    const bool ok = (flags & xlcflag::kRepeatProgram)
                        ? D_ProgramBlockListRepeat(t, ce, t.bMaxSector, mode, t.opt.bErsCnt)
                        : D_ProgramBlockList(t, ce, t.bMaxSector, mode);
    const long long elapsed = (NowMillis(t) - start).count();
    // Leaves before the counters are updated, so programmed covers only commands that succeeded.
    if (!ok || t.last_command_failed) return Failed();
    programmed += count;
    std::uint8_t status[256] = {};
    D_ReadCtrlMem(t, t.addr.program_status, status, count);
    if (t.opt.xGetEraseStatusFail || (t.opt.xGetProgStatusFail && !(flags & xlcflag::kPlain)))
      S_MarkStatusFailList(t, t.test_blocks, count);
    const long long budget = static_cast<long long>(count) * base_tt;
    if (!test_form && (t.bVender == 0x98 || t.bVender == 0x45) && elapsed < budget) {
      // Logged only: a program quicker than its budget is read back for the record.
      D_ReadBlockList(t, 0, ce, static_cast<std::uint8_t>(ModeBits(t) | 0x2C), count, p8, p16);
      S_Log(t, S_Format("ECC:%02x %02x Times:%d(%d)", t.data[0], t.data[1], static_cast<int>(elapsed),
                        static_cast<int>(budget)),
            kLogTrace);
    }
    // The loop adds one more on top. With a step of 10 the entries visited are 0, 11, 22 and so
    // on.
    if (test_form) idx += step_s;
    RandomList();
    Progress(done);
    if (IsSortStopped(t)) break;
  }
  return true;
}

// Leaves the results in t.data: one byte per page in list order in page mode, one byte for the
// block otherwise. GradeBlock must follow before the next read replaces them.
bool XlcScan::ReadBlock(std::uint16_t block, bool split, bool sp_read) {
  (void)block;
  if (page_mode && split) {
    // At least 1, because a chunk of 0 would never advance the loop below.
    const std::uint16_t chunk = std::max<std::uint16_t>(t.wSlcPages, 1);
    std::vector<std::uint8_t> results;
    // The chunk lists are built in t.page_list, so the full list is kept here and put back
    // afterwards, both in t and on the device.
    std::vector<std::uint8_t> working(t.page_list, t.page_list + kPageListBytes);
    bool rejected = false;
    for (std::uint32_t first = 0;; first += chunk) {
      if (!C_MakeChunkPageList(t, static_cast<std::uint16_t>(first), chunk)) break;
      const std::uint16_t n = ListCount(t.page_list);
      if (n == 0) break;
      S_WritePageList(t, t.page_list, kPageListBytes);
      if (!Read(0x2A, n)) return Failed();
      F_ReadMemAndUpdateSMTLCRetryTableForRandBlks(t, t.test_blocks, 1);
      std::uint32_t good = 0;
      for (std::uint16_t i = 0; i < n; ++i) good += t.data[i] <= t2;
      // Gives up on the block when fewer than half of a chunk's pages are within t2. Of 64 pages,
      // 31 good ones give 62 < 64 and reject it, while 32 let it continue.
      if (sp_read && 2 * good < n) {
        rejected = true;
        break;
      }
      // Collected separately, as t.data holds just the current chunk.
      results.insert(results.end(), t.data, t.data + n);
      if (n < chunk) break;
    }
    std::memcpy(t.page_list, working.data(), kPageListBytes);
    S_WritePageList(t, t.page_list, kPageListBytes);
    // A rejected block gets a failing result for the whole list, including the chunks that were
    // read well, so grading sees no partial success.
    if (rejected) results.assign(std::max<std::size_t>(page_count, results.size()), kUncorrectable);
    results.resize(std::min(results.size(), kDataBufferBytes));
    std::memcpy(t.data, results.data(), results.size());
  } else if (page_mode) {
    if (!Read(0x2A, page_count)) return Failed();
    F_ReadMemAndUpdateSMTLCRetryTableForRandBlks(t, t.test_blocks, 1);
  } else {
    if (!Read(0x2C, 1)) return Failed();
    F_ReadMemAndUpdateSMTLCRetryTableForRandBlks(t, t.test_blocks, 1);
  }
  return true;
}

// Grades the block of the last read; false when it is not good.
bool XlcScan::GradeBlock(std::uint16_t block, bool reordered, std::uint32_t& over) {
  std::memset(wl, 0, sizeof wl);
  bool good = true;
  // raw_max takes in pages that are read but not counted, while block_max covers counted pages
  // within t2 only. kNoValue marks that no such page was found.
  std::uint8_t raw_max = 0, block_max = kNoValue;
  int bad_pages = 0;
  if (page_mode) {
    // After this the index into t.data is the page number and no longer the position in the list.
    if (reordered) C_OrderByPage(t, page_count);
    if (S_GetSetting(t, Setting::kXLCECCOP) == 1) {
      S_WriteDump(t, S_Format("XLC_BLK_%04X.bin", block), t.data, t.wMaxPage, false);
    }
    const std::uint32_t n = reordered ? t.wMaxPage : page_count;
    for (std::uint32_t j = 0; j < n && j < kDataBufferBytes; ++j) {
      std::uint16_t page = reordered ? static_cast<std::uint16_t>(j) : S_GetBE16(t.page_list + 2 * j);
      // 0x1800 is 6144, one past the last page of a 768-byte bitmap, so it is folded onto page
      // 6143.
      if (page == 0x1800) page = 0x17FF;
      // After the reorder the pages outside the list were not read (0xFE): no result.
      if (reordered && !C_TestBit(listed, page)) continue;
      const std::uint8_t read = t.data[j];
      std::uint8_t e = read > t2 ? kUncorrectable : read;
      raw_max = std::max(raw_max, e);
      const bool counted = C_TestBit(listed, page);
      // A page at T2 is still corrected: it counts in the block's worst page (a block
      // whose pages all read T2 is good at the level of T2, not at no level).
      if (counted && e <= t2) block_max = block_max == kNoValue ? e : std::max(block_max, e);
      const std::uint16_t w = S_PageToWL(t, page);
      // Once a page has failed its word line, later pages on that line are failed too, in t.data
      // as well. Pages visited earlier keep their result, and block_max and raw_max were already
      // updated with the original value.
      if (w < 8 * sizeof wl && C_TestBit(wl, w) && e < kUncorrectable) e = t.data[j] = kUncorrectable;
      if (e > t2) {
        // Tests the value as read, since e has been replaced by the failing code at this point.
        if (read == kAllFF) S_SetBlockCode(t, block, 2);
        if (counted) {
          good = false;
          C_SetBit(bad, block);
          ++bad_pages;
          if (w < 8 * sizeof wl) C_SetBit(wl, w);
        }
      }
    }
    // A block with failed pages still gets the level of its worst page within t2. That it is bad
    // is recorded in the bad bitmap and in wl.
    C_RecordLevel(t, t.xlc_levels, block_max == kNoValue ? kUncorrectable : block_max, block);
    // Feeds the limit check in the read loop. It goes by raw_max, so a failing page outside the
    // counted list is enough.
    if (raw_max > t2) ++over;
    // Must come before Collect, so that the page sets receive the aligned bitmap.
    if (t.bVender == 0x98 || t.bVender == 0x45) S_AlignWLBitmap(t, wl_bytes, wl);
    Collect(block, wl);
  } else {
    const std::uint8_t e = t.data[0];
    C_RecordLevel(t, t.xlc_levels, e, block);
    raw_max = e;
    if (e > t2) {
      ++over;
      if (e == kBlank) S_SetBlockCode(t, block, 2);
      C_SetBit(bad, block);
      // A single result cannot tell which word lines failed, so the whole block is marked.
      std::memset(wl, 0xFF, sizeof wl);
      Collect(block, wl);
      S_Log(t, S_Format("XLC Bad blk:%x Max ECC:%02x", block, e), kLogTrace);
      return false;
    }
    Collect(block, wl);
  }
  // Blocks from 0x8000 up are not looked up and count as not retried.
  const bool retried = block < 0x8000 && C_TestBit(t.xlc_retry_map, block);
  // Needing a retry places the block at the limit itself, whatever its measured worst page was.
  if (retried) C_RecordLevel(t, t.xlc_levels, t2, block);
  if (good && retried)
    S_Log(t, S_Format("XLC Good RR blk:%x Max ECC:%02x(%02x)", block, raw_max, t2), kLogTrace);
  else if (good)
    S_Log(t, S_Format("XLC Good blk:%x Max ECC:%02x", block, raw_max), kLogTrace);
  else
    S_Log(t, S_Format(retried ? "XLC Bad RR blk:%x Max ECC:%02x(%x) bad page count:%d"
                              : "XLC Bad blk:%x Max ECC:%02x(%x) bad page count:%d",
                      block, raw_max, block_max, bad_pages),
          kLogTrace);
  return good;
}

}  // namespace

// Sends the SLC block numbers of one die to the device. Returns 0 if a slot was empty and 1
// otherwise, including when there is no valid table or the die is out of range or disabled and
// nothing is sent.
int C_LoadDieSlcBlkTable(sThrd& t, std::uint8_t ce, std::uint8_t die) {
  if (!t.xSlcBlkTableValid || ce >= 4 || die >= 8 || t.die_disable[ce * 8 + die]) return 1;
  std::memset(t.plane_disable, 0, 8);
  // Four CEs x four planes x three slots x two bytes. The die has no place in the index, so
  // loading another die of the same CE needs a new call.
  std::uint8_t image[96];
  std::memset(image, 0xFF, sizeof image);
  // The planes the table was chosen for: the others would always read as empty.
  const std::uint8_t planes = S_SlcTablePlanes(t);
  const std::uint8_t slots = std::min<std::uint8_t>(t.bInterBlkCnt, 3);
  int all = 1;
  for (std::uint8_t p = 0; p < planes; ++p) {
    for (std::uint8_t s = 0; s < slots; ++s) {
      const std::uint16_t b = t.wSlcBlk[ce][die][p][s];
      if (b == 0xFFFF) {
        // One empty slot is enough to flag the plane as disabled for this die.
        t.plane_disable[ce * 8 + die] = static_cast<std::uint8_t>(t.plane_disable[ce * 8 + die] | (1u << p));
        all = 0;
        continue;
      }
      const std::uint16_t within = t.wMaxBlockPerCE ? static_cast<std::uint16_t>(b % t.wMaxBlockPerCE) : b;
      // CE 1, plane 2, slot 1 gives entry (4 + 2) x 3 + 1 = 19, at byte 38. Slots not written keep
      // 0xFFFF.
      S_PutBE16(image + 2 * ((ce * 4 + p) * 3 + s), within);
    }
  }
  D_WriteCtrlMem(t, static_cast<std::uint16_t>(t.addr.var_base + kCtlSlcBlkTable), image, sizeof image);
  return all;
}

// Returns ce on every path, so a failed command shows only in t.st.status. A ce of 0 returns
// before anything is touched.
std::uint8_t C_ScanBB_XLC(sThrd& t, std::uint8_t* bad, std::uint8_t ce, std::uint8_t flags, std::uint16_t test_count) {
  if (ce == 0) return ce;
  XlcScan s{t, bad, ce, flags};
  s.test_form = test_count != kXlcFullScan;
  const bool plain = (flags & xlcflag::kPlain) != 0;

  // Set-up.
  s.two_plane = t.opt.xChkScanUse2Plane && !plain;
  std::tie(s.t1, s.t2) = C_GetScanThresholds(t);
  const int xlc_ecc = S_GetSetting(t, Setting::kXLCECC);
  if (xlc_ecc != 255) {
    // The floor of 20 is applied last and wins. With 72 ECC bits a setting of 80 becomes 69, and a
    // setting of 5 becomes 20.
    const int v = std::max(20, std::min(xlc_ecc, int{C_EccBits(t)} - 3));
    s.t1 = s.t2 = static_cast<std::uint8_t>(v);
    S_Log(t, S_Format("byXLCECC:%d", v), kLogSteps);
  }
  const int all_ff = S_GetSetting(t, Setting::kAllFFRC);
  if (all_ff >= 1 && all_ff <= 19) D_WriteControlByte(t, kCtlAllFFRetry, static_cast<std::uint8_t>(all_ff));
  std::memset(t.plane_disable, 0, 8);
  C_LoadDieSlcBlkTable(t, 0, 0);
  if (t.bFlashType == 2 && (t.bEd3Flag & 0x08) && (t.bSortScanType & 7) == 1) {
    s.page_mode = false;
    t.bAltCeSelector = 0;
  }
  // Order matters: plain overrides the block mode chosen above, but the die count test further
  // down can still force it.
  if (plain) s.page_mode = true;
  // The word lines a set's bitmap and a word-line list hold; a model's row count can
  // be larger.
  s.rows = std::min<std::uint16_t>(S_GetWLRowCount(t), kMaxListEntries);
  s.wl_bytes = std::min<std::size_t>((std::size_t{s.rows} + 7) / 8, kPageMapBytes);
  if (t.bMaxCE * t.bDiesPerCE > 3) {
    S_Log(t, "Force block mode\n", kLogSteps);
    s.page_mode = false;
  }
  S_Log(t, "M_Scan_8\n", kLogSteps);

  C_MakePageList(t, 22);
  C_PageListBitmap(t, t.page_list, s.listed, 0);
  // Taken now because the next C_MakePageList call replaces the list.
  const std::uint16_t c22 = std::min(ListCount(t.page_list), kMaxListEntries);
  C_MakePageList(t, 0);
  s.page_count = std::min(ListCount(t.page_list), kMaxListEntries);
  s.p8 = static_cast<std::uint8_t>(std::max(1, c22 >> 3));
  s.p16 = static_cast<std::uint8_t>(std::max(1, c22 >> 4));
  if (s.page_mode) {
    C_WritePageBitmap(t, s.listed, 0);
    if (t.bFlashOpt1 & 0x10) C_WritePageBitmap(t, s.listed, 1);
    S_WritePageList(t, t.page_list, kPageListBytes);
  }
  D_WriteControlByte(t, kCtlStatusFailFlags,
                     static_cast<std::uint8_t>((t.opt.xGetEraseStatusFail ? 1 : 0) | (t.opt.xGetProgStatusFail ? 2 : 0)));
  // The bit is held off while programming and turned on again before the read phase.
  if (t.bToggle5B == 1) {
    t.bFlashOpt1 = static_cast<std::uint8_t>(t.bFlashOpt1 & ~0x10);
    D_WriteControlByte(t, kCtl5B, 0);
  }
  C_SetSortingEcc(t, s.t1);
  s.RandomList();
  const std::uint8_t group = s.two_plane ? 2 : 1;
  bool shuffle = (flags & xlcflag::kShuffle) != 0;
  if (t.xSlcBlkTableValid && (t.bMaxCE > 1 || t.bDiesPerCE > 1)) shuffle = false;
  std::vector<std::uint16_t> loop;
  C_BuildBlkLoop(t, t.wMaxBlock, t.wMaxBlockPerCE, t.wBlkPerDie, t.wValidBlkPerDie, t.bMaxCE, t.bDiesPerCE, loop, group,
                 shuffle);
  std::uint16_t samples_max = 0, step_s = 0;
  if (s.test_form && test_count > 0) {
    // Rounded down to an even step: 1000 entries and 30 tests give 33, then 32. A test_count of 0
    // skips this division.
    step_s = static_cast<std::uint16_t>((loop.size() / test_count) & ~std::size_t{1});
    samples_max = std::min(test_count, kXlcMaxSamples);
  }

  // Program phase.
  std::vector<std::uint16_t> samples;
  std::uint32_t programmed = 0;
  // Page sets may already hold data here, so they are merged and freed before leaving.
  if (!s.ProgramPhase(loop, samples_max, step_s, samples, programmed) || IsSortStopped(t)) {
    s.Writers();
    return ce;
  }

  // Read phase.
  t.progress_base += t.progress_span;
  t.progress_span -= 0.1f;
  if (t.bToggle5B == 1) {
    t.bFlashOpt1 = static_cast<std::uint8_t>(t.bFlashOpt1 | 0x10);
    D_WriteControlByte(t, kCtl5B, 1);
  }
  C_SetSortingEcc(t, s.t2);
  s.RandomList();
  // Reading goes block by block even when programming used pairs, so the loop is built again with
  // a group of 1.
  C_BuildBlkLoop(t, t.wMaxBlock, t.wMaxBlockPerCE, t.wBlkPerDie, t.wValidBlkPerDie, t.bMaxCE, t.bDiesPerCE, loop, 1,
                 shuffle);
  if (s.test_form) {
    S_Log(t, S_Format("byRRTestBlk:%d", static_cast<int>(samples.size())), kLogSteps);
    loop = samples;
  }
  // With this mode on, reading stops after a share of failing blocks: 1000 programmed and a
  // divisor of 4 give 250, after which the remaining blocks are dropped as bad. The divisor is at
  // least 2.
  const std::uint32_t fu3_limit = S_GetSetting(t, Setting::kFU3Mode)
                                      ? programmed / static_cast<std::uint32_t>(
                                                         std::max(2, S_GetSetting(t, Setting::kFU3ModeDiv)))
                                      : 0xFFFF;
  const bool split =
      t.bInit4Variant == 1 && (t.bMicronModel == 16 || t.bMicronModel == 32 || t.bMicronModel == 64 ||
                               t.bMicronModel == 128);
  if (split) S_Log(t, "Split read", kLogSteps);
  const bool sp_read = S_GetSetting(t, Setting::kSPRead) != 0;
  const bool reordered = t.wSlcGoodPage < t.wSlcPages;
  if (reordered) {
    // Only the pages of the word lines the SLC merge kept are read.
    std::vector<std::uint8_t> good(kBlockBitmapBytes, 0);
    std::memcpy(good.data(), t.slc_page_map, kPageMapBytes);
    // Set bits stand for lost word lines, so the inverted map lists the ones to read.
    S_InvertBitmap(good.data(), s.rows);
    std::vector<std::uint8_t> wl_list(kPageListBytes, 0);
    const int n = S_BitListConvert(wl_list.data(), good.data(), s.rows, 1);
    S_WLListToPages(t, wl_list.data(), static_cast<std::size_t>(n), t.list_section);
    C_MakePageList(t, 22);
    // The counted pages, the device's list and page_count must all follow the new list, otherwise
    // grading would pair results with the wrong pages.
    std::memset(s.listed, 0, sizeof s.listed);
    C_PageListBitmap(t, t.page_list, s.listed, 0);
    S_WritePageList(t, t.page_list, kPageListBytes);
    s.page_count = std::min(ListCount(t.page_list), kMaxListEntries);
  }
  std::uint32_t over = 0;
  bool failed = false;
  for (std::size_t idx = 0; idx < loop.size(); ++idx) {
    const std::uint16_t block = loop[idx];
    const std::uint16_t j = static_cast<std::uint16_t>(idx + 1);
    const double done = static_cast<double>(j) / std::max<std::uint16_t>(t.wMaxBlock, 1);
    // Blocks that are not read still go through DropAllBad, so the level table and the page sets
    // have an entry for them.
    if (!C_IsBlkEligible(t, block, t.xSlcBlkTableValid != 0) || over >= fu3_limit) {
      s.DropAllBad(block);
      s.Progress(done);
      continue;
    }
    s.WriteList(j, {block}, false);
    if (!s.ReadBlock(block, split, sp_read)) {
      failed = true;
      break;
    }
    s.GradeBlock(block, s.page_mode && reordered, over);
    if (!s.test_form && (t.bFlashOpt2 & 0x10)) D_EraseBlockList(t, 0, t.opt.bErsCnt);
    s.RandomList();
    s.Progress(done);
    if (IsSortStopped(t)) break;
  }
  if (failed || IsSortStopped(t)) {
    s.Writers();
    return ce;
  }

  // End of scan.
  C_WritePageBitmap(t, s.listed, 0);
  if (!plain) {
    // Runs before Writers, which frees these sets.
    S_MergePageMaps(t, t.xlc_page_sets, s.rows, false);
    if (!s.test_form) {
      const std::size_t bytes = (std::size_t{t.wMaxBlock} + 7) / 8;
      // Copied before the erase checks below are given xlc_blk_bmp, so the result map keeps the
      // outcome of the scan itself.
      std::memcpy(t.xlc_result_map, t.xlc_blk_bmp, std::min(bytes, kBlockBitmapBytes));
      C_ClearLevels(t, 0);
      // Skipped when blocks were already erased one by one after their read.
      if (!(t.bFlashOpt2 & 0x10) && !t.xSkipPostChecks) C_CheckEraseDisturb(t, t.xlc_blk_bmp);
      t.progress_base += t.progress_span;
      t.progress_span = t.xSlcBlkTableValid ? 0.05f : 0.1f;
      if (!t.xSkipPostChecks) {
        if (t.xEraseAllBeforeVerify) C_EraseAllBlocks(t, false);
        C_VerifyErase(t, t.xlc_blk_bmp);
      }
      // Retry set-up for a drive with a valid SLC table: model 1 loads set 4, the models and flags
      // in the middle branch only write a control byte, and the rest load set 2.
      if (t.xSlcBlkTableValid) {
        const std::uint8_t m = t.bMicronModel;
        if (m == 1) {
          C_LoadRetrySet(t, 4, kRetrySetBytes);
        } else if (m == 2 || m == 4 || m == 8 || m == 16 || m == 32 || m == 64 || m == 128 || t.bFlashGenCode != 0 ||
                   t.bSamsung256 == 1) {
          D_WriteControlByte(t, kCtlRetrySetUp, 0);
        } else {
          C_LoadRetrySet(t, 2, kRetrySetBytes);
        }
        t.progress_base += t.progress_span;
        t.progress_span = 0.05f;
      }
    }
  }
  s.Writers();
  return ce;
}

}  // namespace binsort
