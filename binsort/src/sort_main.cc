// The driver of a sorting run and the steps of its start and end.
#include "binsort/sort_main.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "binsort/aux_cmds.h"
#include "binsort/bb_table.h"
#include "binsort/bc_table.h"
#include "binsort/device.h"
#include "binsort/final_tables.h"
#include "binsort/ft_param.h"
#include "binsort/levels.h"
#include "binsort/page_lists.h"
#include "binsort/page_sets.h"
#include "binsort/pretests.h"
#include "binsort/read_retry.h"
#include "binsort/scan_dispatch.h"
#include "binsort/scan_select.h"
#include "binsort/settings_log.h"
#include "binsort/setup.h"
#include "binsort/sort_out_sections.h"
#include "binsort/text_dumps.h"
#include "binsort/word_lines.h"
#include "pass_common.h"
#include "platform/shm.h"
#include "platform/text.h"

namespace binsort {

namespace {

using namespace sortstatus;

constexpr std::uint16_t kCtl5B = 0x5B;
constexpr std::uint16_t kFmcAddress = 0xC800;
constexpr std::uint16_t kApbAddress = 0xC000;
constexpr std::size_t kRawDumpBytes = 512;
constexpr std::uint8_t kPageTypeMlc = 1, kPageTypeTlc = 2;

// The steps report failure through this status bit rather than return values, so callers test it
// between steps.
bool Failed(const sThrd& t) { return (t.st.status & kFailedBit) != 0; }

// base and span stay in the context for the step that follows, while report is shown at once.
// SortPasses passes base plus span, so the bar already stands at a step's end when the step
// begins: 0.05 and 0.05 show 0.1.
void Progress(sThrd& t, float base, float span, float report) {
  t.progress_base = base;
  t.progress_span = span;
  t.st.fraction = report;
  D_ReportProgress(t);
}

std::uint8_t* Section(sThrd& t, std::size_t s) { return t.share + s * kShareSectionBytes; }
// Bounds the walks over the image: more CEs than sections are cut off, and a bMaxCE of 0 makes the
// loops do nothing.
std::size_t Sections(const sThrd& t) { return std::min<std::size_t>(t.bMaxCE, kShareSections); }

// An object of this user's that no one else may open.
bool OwnerOnly(const std::u16string& name) {
  const std::string posix = platform::SharedMemoryName(name);
  struct stat st {};
  if (posix.empty() || ::stat(("/dev/shm" + posix).c_str(), &st) != 0) return false;
  // Mode 0600 passes, 0640 does not, because 077 covers the group and other bits. An object that
  // cannot be examined counts as open to others.
  return (st.st_mode & 077) == 0;
}

// Step 16's raw dumps; the FMC block is read once, whatever the log settings (its
// kind changes the frame sizes), and that read is dumped twice.
void ReadFmcAndDump(sThrd& t) {
  std::uint8_t fmc[kRawDumpBytes] = {};
  D_ReadCtrlMem(t, kFmcAddress, fmc, sizeof fmc);
  // The kind is the high half of byte 36: 0x3A gives 3.
  t.bFmcKind = static_cast<std::uint8_t>(fmc[36] >> 4);
  S_WriteDump(t, "FMC.bin", fmc, sizeof fmc, false);
  // Bit 0x02 of log_att governs the remaining dumps only; the kind and the first dump come before
  // it.
  if (!(t.log_att & 0x02)) return;
  std::uint8_t buf[kRawDumpBytes] = {};
  D_ReadCtrlMem(t, kApbAddress, buf, sizeof buf);
  S_WriteDump(t, "APB.bin", buf, sizeof buf, false);
  D_ReadCtrlMem(t, t.bInit4Variant ? 0x1400 : 0x1600, buf, sizeof buf);
  S_WriteDump(t, "retrytbl.bin", buf, sizeof buf, false);
  S_WriteDump(t, "FMC_EA.bin", fmc, sizeof fmc, false);
}

// Step 16: the erase with the ready/busy test and the initial bad-block map. False:
// the passes are skipped.
bool EraseAndMap(sThrd& t) {
  SetSortStatus(t, 1, kChecking);
  S_Log(t, "Erase Block", kLogSteps);
  SetSortStatus(t, 1, kErasing);
  t.st.fraction = 0.0f;
  D_ReportProgress(t);
  if (!t.xSkipB6) D_WriteControlByte(t, ctl::kB6, 2);
  // The status-fail flags are raised around the erase and lowered again before the bad-block map
  // is built.
  const bool status_fail = t.opt.xGetEraseStatusFail != 0;
  if (status_fail) S_SetStatusFailFlags(t, true, false);
  S_EraseAndTestRB(t, 0, true, status_fail);
  S_Log(t, "Erase Block exit", kLogSteps);
  if (IsSortStopped(t)) return false;
  ReadFmcAndDump(t);
  // Needs the kind that ReadFmcAndDump has just stored, and must precede the map building that
  // follows.
  if (t.bInit4Variant == 1 && t.bFmcKind != 3) t.bFrameExtra = 0;
  if (status_fail) S_SetStatusFailFlags(t, false, false);
  // The answer is held back until the given-bad area is copied, so the sort-out gets the map even
  // when the passes are skipped.
  const bool enough = S_BuildInitialBadMap(t);
  // The scans reload their bad blocks from the sort-out's given-bad area: it gets the
  // blocks the ready/busy test found, as the context's copy did.
  if (t.sort_out) std::memcpy(t.sort_out + sortout::kGivenBadBitmap, t.given_bad, sortout::kGivenBadBytes);
  return enough;
}

enum class PassEnd { kPasses, kCheckAndBuild };

// Step 17: the sort passes. kPasses: go on with the end of the passes (step 18);
// kCheckAndBuild: straight to step 19.
PassEnd SortPasses(sThrd& t) {
  // A round of the loop is one full pass. It repeats when S_CheckResort asks for it or after the
  // first failed page test; every other way out returns.
  bool first_pass = true;
  for (;;) {
    S_PrepareSortPass(t);
    S_SetSortClock(t);
    // Failure and stop leave by different doors. After a failure EndOfPasses tests the bit again
    // and returns false, so step 19 is skipped; a stop goes to kCheckAndBuild, and the tables are
    // still built from what was found.
    if (Failed(t)) return PassEnd::kPasses;

    SetSortStatus(t, 1, kChecking);
    D_ReportProgress(t);
    S_SelectTestBlocks(t, true, 0xFF, S_FirstTestBlockCount(t));

    Progress(t, 0.0f, 0.05f, 0.05f);
    S_TestWriteCount(t, first_pass);
    Progress(t, 0.05f, 0.05f, 0.1f);
    S_CheckSectorIdxIssue(t, first_pass);
    Progress(t, 0.1f, 0.1f, 0.2f);
    S_SelectReadMode(t, first_pass);
    Progress(t, 0.2f, 0.1f, 0.3f);

    // Built here only for drives of fewer than four dies in total, and only while kSBC is 0.
    if (t.bMaxCE * t.bDiesPerCE < 4 && S_GetSetting(t, Setting::kSBC) == 0) {
      S_BuildBCTable(t, true);
      S_HoldWhileOnlyLC(t, 2);
    }

    S_LogF(t, "sThrd->bVxEccIdx: %d (%d)", t.bVxEccIdx, t.bVxEccIdxOrg);
    if (IsSortStopped(t)) return PassEnd::kCheckAndBuild;

    S_SelectTestBlocks(t, false, 0xFF, S_SecondTestBlockCount(t));
    // The last byte of the list holds its length. Lengths outside 8 to 32 set a status, and the
    // Failed test below decides whether that ends the pass.
    const std::uint8_t listed = t.test_blocks[kTestBlockListBytes - 1];
    if (listed < 8 || listed > 32) SetSortStatus(t, 1, kFewTestBlocks);
    std::uint8_t kept_list[kTestBlockListBytes];
    std::memcpy(kept_list, t.test_blocks, sizeof kept_list);

    if (Failed(t)) return PassEnd::kPasses;
    S_PrepareRRItems(t);

    // Stays true when no page test is needed, so S_PreparePages also runs for drives that skip the
    // test.
    bool presort_passed = true;
    const bool presort_needed = t.bMaxCE * t.bDiesPerCE < 4 && !pass::DfsMode(t) &&
                                S_GetSetting(t, Setting::kPreSort) != 0;
    if (presort_needed && !S_PageTest(t)) {
      // No SLC and no XLC pages at all, without a stop to explain it, means there is nothing to
      // scan.
      if (t.dwSlcPageCnt == 0 && t.dwXlcPageCnt == 0 && !IsSortStopped(t)) {
        t.xAllBad = 1;
        return PassEnd::kCheckAndBuild;
      }
      // The first failed test restarts the whole pass, block selection included. A later failure
      // carries on to the scan, but without S_PreparePages.
      if (first_pass && !IsSortStopped(t)) {
        first_pass = false;
        continue;
      }
      presort_passed = false;
    }

    if (IsSortStopped(t)) return PassEnd::kCheckAndBuild;
    if (presort_passed) S_PreparePages(t);
    if (Failed(t)) return PassEnd::kPasses;

    S_ScanDispatch(t);
    S_Log(t, "ReSort1", kLogSteps);
    if (IsSortStopped(t)) return PassEnd::kCheckAndBuild;
    if (Failed(t)) return PassEnd::kPasses;

    // A false result ends the sorting; true starts another pass unless a stop came in meanwhile.
    if (!S_CheckResort(t, first_pass)) return PassEnd::kPasses;
    if (IsSortStopped(t)) return PassEnd::kCheckAndBuild;
  }
}

// Step 18: the erase of the good blocks. False: step 19 is skipped too.
bool EndOfPasses(sThrd& t) {
  // A stopped run skips the erase, yet returns true so that step 19 still follows.
  if (IsSortStopped(t)) return true;
  const int erase_all = S_GetSetting(t, Setting::kSEEraseAll);
  if (Failed(t)) return false;
  // These two settings drop only the erase; the tables are still built.
  if ((t.bFlashOpt1 & 0x02) || t.xSkipPostChecks) return true;
  S_Log(t, "Erase Blocks\n", kLogSteps);
  SetSortStatus(t, 1, kErasing);
  t.st.fraction = 0.0f;
  D_ReportProgress(t);
  if (!pass::DfsMode(t) && erase_all) S_EraseAndTestRB(t, 1, false, false);
  return true;
}

// Step 19.
void CheckAndBuild(sThrd& t) {
  // Also reached after a refused input or a failed start, so the failed bit has to be tested
  // before anything is built.
  if (Failed(t)) return;
  S_Log(t, "Check and Build table", kLogSteps);
  S_CheckTwoPlane(t);
  S_BuildSectionInfo(t);
  S_Log(t, "Sort Done\n", kLogSteps);
  SetSortStatus(t, 1, kDone);
  t.st.fraction = 1.0f;
}

// After a refused input nothing of its geometry is walked: the end steps see an
// empty flash.
void ForgetGeometry(sThrd& t) {
  // With no CEs, sections or blocks, the loops of the end steps find nothing to walk, and Finish
  // can run the same way for a refused input as for a full run.
  t.bMaxCE = t.bMaxZone = t.bMaxPlane = t.bDiesPerCE = 0;
  t.wMaxBlock = t.wMaxBlockPerCE = t.wMaxPage = t.wSlcPages = 0;
  t.wBlkPerDie = t.wValidBlkPerDie = 0;
  t.bMaxSector = t.bMaxK = t.bMaxKOrg = 0;
  t.block_state.clear();
}

// Step 20.
void Finish(sThrd& t) {
  // The order matters: the summary writes its fields into the share image, S_WriteMergeAll then
  // adds its flags and dumps the image, and the controller leaves init-4 only after the last
  // controller reads.
  S_WriteSectionsAndBBTable(t);
  // The summary and Mergeall.bin carry the same bad-column pair: one controller read.
  std::uint8_t bc_pair[2] = {};
  GetFMCBCData(t, bc_pair);
  S_FillSortOutSummary(t, bc_pair);
  S_CopyStatusFailMaps(t);
  S_WriteMergeAll(t, bc_pair);
  S_DumpGoodBlocks(t, true);
  S_DumpGoodBlocks(t, false);
  D_ReportProgress(t);
  C_ExitInit4(t);
  S_Log(t, "Exit Init4\n", kLogSteps);
  // Swapping with an empty vector gives the memory back; clear would keep the capacity.
  std::vector<std::uint8_t>().swap(t.block_state);
  for (std::vector<std::uint8_t>& bits : t.pbyBCTBitmap) std::vector<std::uint8_t>().swap(bits);
  S_CloseLog(t);
  t.run_seconds = NowMillis(t).count() / 1000 - t.start_seconds;
}

bool TokenMatches(const char* token) {
  // A null token never matches. strcmp reads up to a zero byte, so kSortCallerToken has to contain
  // one.
  if (!token) return false;
  return std::strcmp(token, reinterpret_cast<const char*>(kSortCallerToken.data())) == 0;
}

}  // namespace

void S_OpenSortingShare(sThrd& t) {
  const std::u16string name = platform::FromUtf8("SortingShare_" + std::to_string(t.bPortID));
  std::shared_ptr<platform::SharedMemory> mapping = platform::SharedMemory::Open(name);
  // An existing object is used only when its size is exact and OwnerOnly accepts it. For port 3
  // its name is SortingShare_3.
  if (mapping && mapping->size() == kShareImageBytes && OwnerOnly(name)) {
    // share is a bare pointer into the mapping, so it is taken before the move empties the local,
    // and share_owner must live as long as it is used.
    t.share = static_cast<std::uint8_t*>(mapping->data());
    t.share_owner = std::move(mapping);
    t.xSharePrivate = 0;
    return;
  }
  // Without a usable object the run works on a private image of the same size, filled with 0xFF,
  // so later steps write to it in the same way. xSharePrivate tells the two apart.
  auto image = std::make_shared<std::vector<std::uint8_t>>(kShareImageBytes, 0xFF);
  t.share = image->data();
  t.share_owner = std::move(image);
  t.xSharePrivate = 1;
}

// Bit 0x04 asks for the section headers, the two low bits go on to S_ResetShareScanAreas;
// S_SortMain passes 7 for both.
void S_InitShareSections(sThrd& t, std::uint8_t mask) {
  if (!t.share) return;
  for (std::size_t s = 0; s < Sections(t) && (mask & 0x04); ++s) {
    std::uint8_t* p = Section(t, s);
    std::memcpy(p, "ASST", 4);
    const std::uint32_t size = kShareSectionBytes;
    // Big-endian, highest byte first: 0x12345678 would be stored as 12 34 56 78.
    for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    S_PutBE16(p + 0x08, t.wMaxPage);
    S_PutBE16(p + 0x0A, t.wSlcPages);
    S_PutBE16(p + 0x0C, t.wMaxBlockPerCE);
    S_PutBE16(p + 0x0E, t.wValidBlkPerDie);
    p[0x10] = 0;
    p[0x11] = t.bPageType;
    p[0x12] = t.bDiesPerCE;
    p[0x13] = 0;
    // Bytes 0x18 and 0x19, between the two cleared ranges, are left alone here;
    // S_FillSortOutSummary writes them at the end.
    std::memset(p + 0x14, 0, 4);
    std::memset(p + 0x1A, 0, 6);
    // Four areas of 0x2000 bytes reach from 0x17000 up to 0x1F000, where the summary's copies
    // begin.
    for (std::size_t b = 0; b < 4; ++b) std::memset(p + 0x17000 + b * 0x2000, 0, 0x2000);
  }
  S_ResetShareScanAreas(t, static_cast<std::uint8_t>(mask & 0x03));
}

std::uint16_t S_DfsTestBlockCount(int dfs_count) {
  // At least 64, rounded up to a multiple of 8: 100 gives 104. 0xFFF8 is the largest such multiple
  // that fits 16 bits.
  const int n = std::max(dfs_count, 64);
  return static_cast<std::uint16_t>(std::min((n + 7) / 8 * 8, 0xFFF8));
}

int S_FirstTestBlockCount(const sThrd& t) {
  int n;
  if (pass::Ed3(t) || t.bMaxZone < 4) {
    // 4 planes and 2 good CEs give 16. Counting no good CE as one keeps the result above zero.
    n = 2 * t.bMaxPlane * std::max(S_CountGoodCEs(t), 1);
  } else {
    n = t.bMaxPlane * t.bMaxZone * t.bMaxCE;
    // 2 planes, 16 zones and 2 CEs give 64, then 512, which is too long for the list and falls
    // back to 64.
    if (t.bMaxZone > 8) n *= 8;
  }
  // The list holds 254 blocks: a count it cannot hold becomes 64.
  return n > int{kTestListMaxBlocks} ? 64 : n;
}

int S_SecondTestBlockCount(const sThrd& t) {
  // Two planes and 4096 blocks give 16 times 2, so 32.
  int n = (t.wMaxBlock >> 8) * t.bMaxPlane;
  if (t.bPageType == kPageTypeMlc && t.wMaxPage > 512) n /= 2;
  n = std::clamp(n, 16, 32);
  const int pages = pass::Ed3(t) ? t.wSlcPages : t.wMaxPage;
  // Limits the total pages, rounded down to an even number of blocks: at 2304 pages, 45570 / 2304
  // is 19, so 18 blocks. It comes after the clamp and may go below 16. Zero pages are skipped
  // because of the division.
  if (pages > 0) n = std::min(n, std::min(45570 / pages / 2 * 2, 32));
  const bool multi_ce = t.bMaxCE > 1;
  // These caps can only lower the count. Those of 24 and 8 apply to more than one CE, that of 20
  // to any number.
  switch (t.bMicronModel) {
    case micron::kB16: if (multi_ce) n = std::min(n, 24); break;
    case micron::kN18: case micron::kN28: case micron::kM26: n = std::min(n, 20); break;
    case micron::kB27A: case micron::kB27B: if (multi_ce) n = std::min(n, 8); break;
    default: break;
  }
  return n;
}

bool S_CheckInput(sThrd& t, const _stSortInput& in) {
  const bool ed3 = pass::Ed3(t);
  // The ECC index limit for chip 6 and the pattern are tested on the caller's values, the rest on
  // the context, so S_InitializeInput1 must have run. Halving bMaxSector lets 2 to 33 pass.
  bool ok = t.handle != 0 && t.wMaxBlock != 0 && !(ed3 && t.wMaxBlock > 0x8000) && t.wMaxBlockPerCE != 0 &&
            t.bMaxSector >= 2 && t.bMaxSector / 2 <= 16 && t.bVxChip <= 6 &&
            !(t.bVxChip == 6 && in.bVxEccIdx > 9) && t.bPageType <= 5 && t.bFlashType <= 2 &&
            in.bPattern <= 3 && t.bScanBlkMode <= 2 && !(t.opt.xE3NandEd3 && t.bMaxCE > 4);
  // Geometry the passes' tables and 16-bit loops hold.
  ok = ok && t.bMaxCE >= 1 && t.bMaxCE <= kMaxInputCEs && t.bDiesPerCE >= 1 && t.bDiesPerCE <= 8 && t.wMaxPage != 0 &&
       t.wMaxPage <= kMaxInputPages && std::uint32_t{t.bMaxCE} * t.wMaxBlockPerCE <= t.wMaxBlock &&
       std::uint32_t{t.bDiesPerCE} * t.wBlkPerDie <= t.wMaxBlockPerCE &&
       !(ed3 && (t.wSlcPages == 0 || t.wSlcPages > t.wMaxPage));
  // MLC needs only list_a and list_c; list_b is not looked at.
  if (ok && t.bPageType == kPageTypeMlc) ok = ListCount(t.list_a) != 0 && ListCount(t.list_c) != 0;
  if (ok && t.bPageType == kPageTypeTlc) {
    // For 768 pages the limit is 356, and each of the three lists must hold at least one entry and
    // fewer than that.
    const std::uint32_t limit = t.wMaxPage / 3u + 100;
    for (const std::uint8_t* l : {t.list_a, t.list_b, t.list_c})
      ok = ok && ListCount(l) != 0 && ListCount(l) < limit;
  }
  if (!ok) {
    SetSortStatus(t, 1, kBadInput);
    return false;
  }
  // Lowers the base until base plus increment fits the index's bits: with 72 bits, increment 10
  // and base 70 it becomes 62. The inner min makes it 0, instead of wrapping, when the increment
  // alone is too large.
  if (t.bVxChip == 6 && t.bVxEccIdx < kEccIndexCount && t.bEccBase + t.bEccInc > kEccBits[t.bVxEccIdx])
    t.bEccBase = static_cast<std::uint8_t>(kEccBits[t.bVxEccIdx] - std::min(t.bEccInc, kEccBits[t.bVxEccIdx]));
  return true;
}

void S_FillSortOutSummary(sThrd& t, const std::uint8_t bc_pair[2]) {
  std::uint8_t* so = t.sort_out;
  if (!so) return;
  const std::string version = S_GetVersionText();
  std::uint8_t version_text[sortout::kVersionTextBytes] = {};
  // One byte less than the field is copied, so even a cut-off version text ends in a zero.
  std::memcpy(version_text, version.data(), std::min(version.size(), sizeof version_text - 1));

  so[sortout::kFinalEccIndex] = t.bVxEccIdx;
  std::memcpy(so + sortout::kDieFailFlags, t.die_fail, sizeof t.die_fail);
  std::memcpy(so + sortout::kMceDieTag, "MCEDIE", 6);
  so[sortout::kMceDieOne] = 1;
  so[sortout::kMceDieZero] = 0;
  // Bit 0x80 is set under the same condition that made EraseAndMap clear bFrameExtra.
  so[sortout::kSummaryFlags] = static_cast<std::uint8_t>((t.bSPGA ? 0x01 : 0) |
                                                         (t.bInit4Variant == 1 && t.bFmcKind != 3 ? 0x80 : 0));
  S_PutBE16(so + sortout::kXlcPagePerBlk, static_cast<std::uint16_t>(t.dwXlcPagePerBlk));
  S_PutBE16(so + sortout::kSlcPagePerBlk, static_cast<std::uint16_t>(t.dwSlcPagePerBlk));
  so[sortout::kBadColumnPair] = bc_pair[0];
  so[sortout::kBadColumnPair + 1] = bc_pair[1];
  so[sortout::kSummaryOne] = 1;
  S_PutBE16(so + sortout::kMaxBlockBe, t.wMaxBlock);
  so[sortout::kRetryItemCount] = t.bRRItemCnt;
  std::memcpy(so + sortout::kRetryItems, t.bRRItemOrder, sizeof t.bRRItemOrder);
  std::memcpy(so + sortout::kVersionText, version_text, sizeof version_text);

  if (t.share) {
    std::memcpy(t.share + kShareDieFail, t.die_fail, sizeof t.die_fail);
    t.share[kShareCeCount] = t.bMaxCE;
    // 0xFF means no best value was found. The sections then store 0 for both parameters, while the
    // sort-out fields further down are left untouched.
    const bool no_best = t.bFTParamBest == 0xFF;
    for (std::size_t s = 0; s < Sections(t); ++s) {
      std::uint8_t* p = Section(t, s);
      p[0x18] = t.bVxEccIdx;
      p[0x19] = t.bAllowEccLvl;
      p[0x21] = so[0x810];
      std::memcpy(p + 0x32, version_text, sizeof version_text);
      p[0x40] = t.bRRItemCnt;
      std::memcpy(p + 0x41, t.bRRItemOrder, sizeof t.bRRItemOrder);
      p[0x81] = no_best ? 0 : t.bFTParamOrg;
      p[0x82] = no_best ? 0 : t.bFTParamBest;
      p[0x83] = t.opt.bBclBytes;
      // The four copies lie end to end from 0x1F000 to 0x1F8C0, 2240 bytes, and are the same in
      // each section walked.
      std::memcpy(p + 0x1F000, so + 0x1700, 2048);
      std::memcpy(p + 0x1F800, so + 0x1F00, 128);
      std::memcpy(p + 0x1F880, so + 0x840, 16);
      std::memcpy(p + 0x1F890, so + 0x850, 48);
    }
  }
  if ((IsHynixFTFlash(t) || IsToshibaFTFlash(t)) && t.bFTParamBest != 0xFF) {
    so[sortout::kFtParamBest] = t.bFTParamBest;
    so[sortout::kFtParamOrg] = t.bFTParamOrg;
  }
}

void S_WriteMergeAll(sThrd& t, const std::uint8_t bc_pair[2]) {
  if (t.bFlashType == 0 || !t.share) return;
  const std::uint8_t ctl5b = D_ReadControlByte(t, kCtl5B);
  for (std::size_t s = 0; s < Sections(t); ++s) {
    std::uint8_t* p = Section(t, s);
    const std::uint32_t slc_count = S_GetBE16(p + share::kSlcCount);
    const std::uint32_t slc_good = S_GetBE16(p + share::kSlcGood);
    const std::uint32_t page_blocks = S_GetBE16(p + share::kXlcPageCount);
    const std::uint32_t block_blocks = S_GetBE16(p + share::kXlcBlockCount);
    const std::uint32_t page_pages = S_GetBE16(p + share::kXlcPages);
    // The limit is 1.3 times the SLC product: 100 by 256 is 25600 and gives 33280. At 768 pages,
    // 40 block-sorted blocks reach 30720 and stay below, but 10 more page-sorted ones at 700 pages
    // make 35000, so larger is true.
    const std::uint64_t limit = std::uint64_t{slc_count} * slc_good * 13 / 10;
    const bool larger = std::uint64_t{t.wMaxPage} * block_blocks > limit ||
                        std::uint64_t{page_blocks + block_blocks} * page_pages > limit;
    // Exactly one of 0x04 and 0x02 is set; the bits after it are independent of each other.
    std::uint8_t flags = larger ? 0x04 : 0x02;
    if (ctl5b & 1) flags |= 0x01;
    if (t.xRealSlcCounted) flags |= 0x08;
    if (t.xCacheTestResult) flags |= 0x10;
    if (pass::DfsMode(t)) flags |= 0x20;
    if (t.opt.bBclBytes == 1) flags |= 0x40;
    if (t.opt.xChkScanUse2Plane) flags |= 0x80;
    p[0x20] = flags;
    p[0x84] = bc_pair[0];
    p[0x85] = bc_pair[1];
  }
  // Dumps the whole image, including sections beyond the CE count, once the flags and the
  // bad-column pair are in place.
  S_WriteDump(t, "Mergeall.bin", t.share, kShareImageBytes, false);
}

std::uint8_t S_SortMain(const _stSortInput* input, DgProgressCallback progress, DgCmdCallback command,
                        const char* token, const RunEnv& env) {
  if (!input) return 0;
  // Steps 1 and 7: the context holds this run's own callbacks.
  std::unique_ptr<sThrd> context = NewContext(env, progress, command);
  sThrd& t = *context;
  // The port has to be known before S_OpenSortingShare, which builds the object's name from it.
  t.bPortID = input->bPortID;
  t.bFTParamOrg = 0xFF;
  // A sort-out handle that does not resolve refuses the run; nothing reads the buffer,
  // and the end steps still tell the caller and leave init-4.
  t.sort_out = ResolveSortOut(input->hSortOut);
  S_OpenSortingShare(t);  // step 2
  // Steps 4 and 5: the settings and the log; every path is built on the host folder.
  S_OpenLog(t);
  S_Log(t, "Start SortMain()", kLogSteps);
  SetSortStatus(t, 1, kStarted);

  S_InitializeInput1(t, *input);  // step 8
  if (t.bInit4Variant) D_WriteControlByte(t, ctl::kBcData, static_cast<std::uint8_t>(S_GetSetting(t, Setting::kBCDATA)));
  t.wTestBlkCnt = static_cast<std::uint16_t>(S_GetSetting(t, Setting::kTestBlk));  // step 10
  // DFS mode replaces the block count just read from kTestBlk.
  if (S_GetSetting(t, Setting::kDFS) == 1) {
    t.bSortScanType |= 0x40;
    t.wTestBlkCnt = S_DfsTestBlockCount(S_GetSetting(t, Setting::kDFSCNT));
  }

  // The headers carry the geometry, so this has to follow S_InitializeInput1.
  S_InitShareSections(t, 7);  // step 11: at most eight sections of the image

  // The tests run in this order and the first to fail sets the status the caller sees.
  // S_CheckInput sets its own.
  bool refused = false;
  if (!t.sort_out) {
    SetSortStatus(t, 1, kBadInput);
    refused = true;
  } else if (!S_CheckFlashModel(t)) {
    SetSortStatus(t, 1, kFlashUnsupported);
    refused = true;
  } else if (!TokenMatches(token)) {
    SetSortStatus(t, 1, kBadToken);
    refused = true;
  } else if (!S_CheckInput(t, *input)) {
    refused = true;
  }
  if (refused) ForgetGeometry(t);

  bool check_and_build = true;
  // The order is binding: nothing is erased unless the input was accepted and init-4 started
  // without failure.
  if (!refused && S_StartInit4(t) && !Failed(t) && EraseAndMap(t)) {
    const PassEnd end = SortPasses(t);
    if (end == PassEnd::kPasses) check_and_build = EndOfPasses(t);
  }
  if (check_and_build) CheckAndBuild(t);
  // Runs on every path with an input, also after a refusal, since it leaves init-4, writes the
  // results and closes the log.
  Finish(t);
  // The two final status calls change nothing.
  SetSortStatus(t, 1, t.st.status);
  SetSortStatus(t, 255, t.st.status);
  // Only the failed bit decides the result; a stop by itself does not make it 0.
  return Failed(t) ? 0 : 1;
}

}  // namespace binsort
