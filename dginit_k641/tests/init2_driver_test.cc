// Init-2 on a simulated drive after a real Init-1: the whole system written, the
// exits of the failure table, the three attempts of the link-table, CIS and
// swap-code writes, the stops it honours and those it does not, the one-pass
// bin check and the release of every table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cis_reader.h"
#include "dginit_k641/init2_tables.h"
#include "dginit_k641/sort_out_table.h"
#include "drive_reader.h"
#include "init2_rig.h"

namespace {

using dginit_k641::testing::Bytes;
using dginit_k641::testing::Init2Rig;
using dginit_k641::testing::TestHost;
using dginit_k641::testing::Trace;

constexpr std::uint8_t kStop = 0x84;
constexpr const char16_t* kN28Bin = u"MP_58201DE1H.bin";

// The phases of the three writes that are attempted again: the line that opens
// the phase and the lines that close it.
struct Phase {
  const char* name;
  std::u16string start;
  std::vector<std::u16string> ends;
  std::u16string failed;  // the driver's line after a failed write
};
const Phase kLinkWrite{"link",
                       u"[fnDgInitConfigure] Write Link Table Block.\n",
                       {u"Write Link Table Failed!", u"Build And Write Link Table Block Done."},
                       u"[fnDgInitConfigure] Write Link Table Failed!\n"};
const Phase kCisWrite{"cis",
                      u"[fnDgInitConfigure] Start To Write CIS/Bad Info Blcok\n",
                      {u"Build And Write CIS/Bad Table Failed!", u"Build And Write CIS/Bad Block Done."},
                      u"[fnDgInitConfigure] Build And Write CIS/Bad Table Failed!\n"};
const Phase kIspWrite{"isp",
                      u"[fnDgInitConfigure] Start To Write ISP Blcok.\n",
                      {u"Write ISP Block Failed!", u"Write ISP Block Done."},
                      u"[fnDgInitConfigure] Write ISP Block Failed!\n"};

void ExpectStatus(const _stDll_Status_K641& s, int result, int step, int error, const platform::DebugCapture& capture) {
  EXPECT_EQ(s.xResult, result) << Trace(capture);
  EXPECT_EQ(s.bStep, step) << int{s.bStep};
  EXPECT_EQ(s.bErrorCode, error) << int{s.bErrorCode};
}

// Init-1 must pass for every Init-2 test.
void ScanPasses(Init2Rig& rig, const platform::DebugCapture& capture) {
  const _stDll_Status_K641 s = rig.Scan();
  ASSERT_EQ(s.xResult, 1) << int{s.bStep} << " " << int{s.bErrorCode} << "\n" << Trace(capture);
}

// Progress answers: a stop answered once to the first report of each fraction
// listed, the rest as the test host answers.
struct OneShotStops {
  static inline std::vector<float> pending;
  static inline std::vector<float> seen;
  static void Callback(std::uint8_t port, std::uint8_t target, std::uint8_t* status, float fraction) {
    seen.push_back(fraction);
    TestHost::ProgressCallback(port, target, status, fraction);
    const auto it = std::find(pending.begin(), pending.end(), fraction);
    if (it == pending.end()) return;
    pending.erase(it);
    *status = kStop;
  }
};

// What a produced drive holds, as the drive reader and the host's buffers show
// it: the reserved blocks (BootInfo and the system block list) and every system
// structure on flash.
struct SystemView {
  Bytes boot_info, system_list;
  Bytes link[2], last_link[2];
  bool link_consistent[2] = {false, false};
  Bytes zone_info;
  Bytes cis, bad_table;
  Bytes swap[2];
};

SystemView View(Init2Rig& rig) {
  SystemView v;
  const qv::BootInfo b = rig.Info();
  v.boot_info.assign(b.bytes().begin(), b.bytes().end());
  const std::uint8_t* list = rig.record->boot->group0[qv::kBootEntryFreeQueue];
  v.system_list.assign(list, list + 2 * qv::kFreeQueueEntries);
  const auto links = dginit_k641::testing::ReadLinkTableBlocks(*rig.drive, dginit_k641::testing::LinkGeometryOf(b, list));
  for (int c = 0; c < 2; ++c) {
    v.link[c] = links.copies[c].link;
    v.last_link[c] = links.copies[c].last;
    v.link_consistent[c] = links.copies[c].consistent;
  }
  v.zone_info = dginit_k641::testing::ReadZoneInfoBlocks(*rig.drive, b).bytes;
  const auto cis = dginit_k641::testing::ReadCisBlock(*rig.drive, b.wCISBlk(0), b.bSectorPerPage(), b.VXPlane());
  if (!cis.cis_pages.empty()) {
    const auto image = cis.Cis();
    v.cis.assign(image.begin(), image.end());
  }
  if (!cis.bad_info_pages.empty()) v.bad_table = cis.BadBlockTable(cis.bad_info_pages.front());
  for (int c = 0; c < 2; ++c)
    v.swap[c] = dginit_k641::testing::ReadSwapCodeCopy(*rig.drive, dginit_k641::testing::IspGeometryOf(b, c)).bytes;
  // The MP record (CIS bytes 672-1023, also at the end of the swap code's CIS
  // copy) carries the time of the production: not compared.
  constexpr std::size_t kMPRecordBytes = 1024 - 672;
  if (v.cis.size() == 1024) std::fill(v.cis.begin() + 672, v.cis.end(), 0);
  for (Bytes& swap : v.swap)
    if (swap.size() >= kMPRecordBytes) std::fill(swap.end() - kMPRecordBytes, swap.end(), 0);
  return v;
}

// The first byte at which two images differ, for failure messages.
std::string FirstDifference(const Bytes& a, const Bytes& b) {
  const auto [x, y] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (x == a.end() && y == b.end()) return "equal";
  return "sizes " + std::to_string(a.size()) + "/" + std::to_string(b.size()) + ", first difference at " +
         std::to_string(x - a.begin());
}

void ExpectSameSystem(const SystemView& a, const SystemView& b) {
  EXPECT_EQ(a.boot_info, b.boot_info) << FirstDifference(a.boot_info, b.boot_info);
  EXPECT_EQ(a.system_list, b.system_list) << FirstDifference(a.system_list, b.system_list);
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(a.link[c], b.link[c]) << FirstDifference(a.link[c], b.link[c]);
    EXPECT_EQ(a.last_link[c], b.last_link[c]) << FirstDifference(a.last_link[c], b.last_link[c]);
    EXPECT_TRUE(b.link_consistent[c]);
    EXPECT_EQ(a.swap[c], b.swap[c]) << FirstDifference(a.swap[c], b.swap[c]);
  }
  EXPECT_EQ(a.zone_info, b.zone_info) << FirstDifference(a.zone_info, b.zone_info);
  EXPECT_EQ(a.cis, b.cis) << FirstDifference(a.cis, b.cis);
  EXPECT_EQ(a.bad_table, b.bad_table) << FirstDifference(a.bad_table, b.bad_table);
}

// --- A first production ----------------------------------------------------------------

TEST(DgInitTwoJobTest, AFirstProductionWritesTheWholeSystemAndReleasesEveryTable) {
  platform::DebugCapture capture;
  Init2Rig rig;
  ScanPasses(rig, capture);
  const _stDll_Status_K641 s = rig.Init2();
  ASSERT_EQ(s.xResult, 1) << int{s.bStep} << " " << int{s.bErrorCode} << "\n" << Trace(capture);
  EXPECT_TRUE(capture.Contains(u"[3]: [fnDgInitConfigure] Write System And Table Block Successfully.\n"));
  EXPECT_EQ(capture.Count(u"Retry - Reentry Init 2 function."), 0u);
  EXPECT_EQ(rig.engine->m_pbRandomDummyTbl, nullptr);

  // The release, in its order, once.
  const std::vector<std::u16string> release = {
      u"[3]: [fnDgInitConfigure] Free Memory Start...\n",      u"[3]: [fnDgInitConfigure] Free Zone Info Table.\n",
      u"[3]: [fnDgInitConfigure] Free Link Table.\n",          u"[3]: [fnDgInitConfigure] Free Last Link Table.\n",
      u"[3]: [fnDgInitConfigure] Free Origi VX BitMap Table.\n", u"[3]: [fnDgInitConfigure] Free Random Dummy Table.\n",
      u"[3]: [fnDgInitConfigure] Init2 Function End\n"};
  const std::vector<std::u16string> lines = capture.Lines();
  auto at = lines.begin();
  for (const std::u16string& line : release) {
    EXPECT_EQ(capture.Count(line), 1u) << platform::ToUtf8(line);
    at = std::find(at, lines.end(), line);
    ASSERT_NE(at, lines.end()) << platform::ToUtf8(line);
  }

  // Every structure where BootInfo says, as the drive reader finds it.
  const SystemView v = View(rig);
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    EXPECT_TRUE(v.link_consistent[c]);
    EXPECT_FALSE(v.last_link[c].empty());
    ASSERT_GE(v.swap[c].size(), 3058u);
    EXPECT_EQ(v.swap[c][3056], 'U');  // the firmware's mark in the image
    EXPECT_EQ(v.swap[c][3057], 'F');
  }
  ASSERT_EQ(v.cis.size(), std::size_t{kCISImageBytes});
  EXPECT_FALSE(v.bad_table.empty());
}

// --- The failure table ---------------------------------------------------------------------

struct ExitCase {
  const char* name;
  // Runs after Init-1 and the hand-over, before Init-2.
  std::function<void(Init2Rig&, platform::DebugCapture&)> set_up;
  std::uint8_t step, error;
  const char16_t* trace = nullptr;  // a line the run must write
};

std::vector<ExitCase> ExitCases() {
  namespace so = dginit_k641::sort_out;
  std::vector<ExitCase> cases;
  cases.push_back({"ymp_bin_condition",
                   [](Init2Rig& rig, platform::DebugCapture&) {
                     rig.engine->m_bIsYDIDero = 1;
                     rig.engine->m_bSortOutBuf[so::kBinCondition + 2] = 14;  // level 14: no bin
                   },
                   STEP_FUNCTION_CONFIG, DG_NO_ENOUGH_GOOD_BLOCK,
                   u"[3]: [fnDgInitConfigure] There are wrong bin condition for YMP\n"});
  cases.push_back({"reservation_stopped",
                   [](Init2Rig& rig, platform::DebugCapture&) { rig.host->StopAtFraction(0.7f); },
                   STEP_FUNCTION_CONFIG, DG_USER_STOP});
  cases.push_back({"work_around_erase",
                   [](Init2Rig& rig, platform::DebugCapture&) {
                     rig.engine->m_bWorkAroundEraseFlag = 1;
                     rig.host->StopAtFraction(0.0f);
                   },
                   STEP_FUNCTION_CONFIG, DG_ERASE_FS_BLOCK_FAIL,
                   u"[3]: [fnDgInitConfigure] Do WAE Before Write System Blocks\n"});
  cases.push_back({"free_queue_erase",
                   [](Init2Rig& rig, platform::DebugCapture&) { rig.host->StopAtFraction(0.0f); },
                   STEP_FUNCTION_CONFIG, DG_ERASE_FS_BLOCK_FAIL});
  // The link-table blocks named in BootInfo 0x55 come from the reserved hidden
  // entries (0x52): more than were reserved, or no link pages a block, is no
  // link table.
  cases.push_back({"link_blocks_beyond_the_reserved",
                   [](Init2Rig& rig, platform::DebugCapture&) {
                     Init2Rig* r = &rig;
                     rig.host->on_progress = [r](float f) {
                       if (f == 0.9f) r->Info().wFirstFreeRunEnd(1);
                     };
                   },
                   STEP_BUILD_LBA_LINK_TBL, DG_BUILD_LINK_TABLE_FAIL});
  cases.push_back({"no_link_pages_a_block",
                   [](Init2Rig& rig, platform::DebugCapture&) {
                     Init2Rig* r = &rig;
                     rig.host->on_progress = [r](float f) {
                       if (f == 0.9f) r->Info().bLinkPagePerBlk(0);
                     };
                   },
                   STEP_BUILD_LBA_LINK_TBL, DG_BUILD_LINK_TABLE_FAIL});
  cases.push_back({"link_write_three_times",
                   [](Init2Rig& rig, platform::DebugCapture& capture) {
                     rig.FailPhase(capture, kLinkWrite.start, kLinkWrite.ends, 3);
                   },
                   STEP_BUILD_LBA_LINK_TBL, DG_BUILD_LINK_TABLE_FAIL});
  cases.push_back({"boot_data",
                   [](Init2Rig& rig, platform::DebugCapture&) {
                     Init2Rig* r = &rig;
                     // A user page section of 17 sectors: the boot data no longer fits.
                     rig.host->on_progress = [r](float f) {
                       if (f == 0.95f) r->Info().bytes()[0x104] = 17;
                     };
                   },
                   STEP_BUILD_BOOT_TBL, DG_BUILD_BOOT_DATA_FAIL});
  cases.push_back({"no_suitable_one_pass_bin",
                   [](Init2Rig& rig, platform::DebugCapture&) {
                     Init2Rig* r = &rig;
                     rig.host->on_progress = [r](float f) {
                       if (f != 0.95f) return;
                       r->Info().bDgDebugInfo1(static_cast<std::uint8_t>(r->Info().bDgDebugInfo1() | 0x04));
                       r->Info().bOnePassBinName(0x4E);
                     };
                   },
                   STEP_FUNCTION_CONFIG, DG_NO_ENOUGH_GOOD_BLOCK,
                   u"[3]: [fnDgInitConfigure] There has no suitable one pass bin, return false\n"});
  return cases;
}

class DgInitTwoExitTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(DgInitTwoExitTest, GivesItsStepAndError) {
  const ExitCase& c = GetParam();
  platform::DebugCapture capture;
  Init2Rig rig;
  ScanPasses(rig, capture);
  c.set_up(rig, capture);
  const _stDll_Status_K641 s = rig.Init2();
  ExpectStatus(s, 0, c.step, c.error, capture);
  if (c.trace != nullptr) {
    EXPECT_TRUE(capture.Contains(c.trace)) << platform::ToUtf8(c.trace);
  }
  EXPECT_FALSE(capture.Contains(u"Write System And Table Block Successfully."));
  // Every exit releases, once.
  EXPECT_EQ(capture.Count(u"[fnDgInitConfigure] Init2 Function End\n"), 1u);
  EXPECT_EQ(rig.engine->m_pbRandomDummyTbl, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rows, DgInitTwoExitTest, ::testing::ValuesIn(ExitCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DgInitTwoExitTest, N28FlashWithoutVxBitmapTable) {
  platform::DebugCapture capture;
  Init2Rig rig;
  ScanPasses(rig, capture);
  rig.engine->m_szMPBinFileName = kN28Bin;
  _stVXBitTbl_K641* const table = rig.engine->m_pstVxBitTbl;  // the engine frees it at the end
  rig.engine->m_pstVxBitTbl = nullptr;
  const _stDll_Status_K641 s = rig.Init2();
  rig.engine->m_pstVxBitTbl = table;
  ExpectStatus(s, 0, STEP_FUNCTION_CONFIG, DG_NO_ENOUGH_GOOD_BLOCK, capture);
  EXPECT_FALSE(capture.Contains(u"[DoReservedHiddenBlock_UsingVxBitmapTbl]"));
}

// The marker of a drive without a bin: the three block counts at 0x1E2-0x1E7.
TEST(DgInitTwoExitTest, NoBinMarksTheThreeBlockCounts) {
  platform::DebugCapture capture;
  Init2Rig rig;
  ScanPasses(rig, capture);
  rig.engine->m_bIsYDIDero = 1;
  rig.engine->m_bSortOutBuf[dginit_k641::sort_out::kBinCondition + 2] = 14;
  ExpectStatus(rig.Init2(), 0, STEP_FUNCTION_CONFIG, DG_NO_ENOUGH_GOOD_BLOCK, capture);
  const std::uint8_t* p = rig.Info().bytes().data();
  EXPECT_EQ(Bytes(p + 0x1E2, p + 0x1E8), (Bytes{0x02, 0x08, 0x02, 0x08, 0x02, 0x08}));
}

// --- The sizes the attempts rely on ------------------------------------------------------

// The saved bitmap covers every native zone: ceil(zones x groups / 8) x 256 bytes
// without the 8-bit quotient that wraps from 256 on (2,048 zones would save
// nothing, 4,080 zones 254 x 256 bytes).
TEST(DgInitTwoTablesTest, TheSavedBitmapCoversEveryZoneInFullWidth) {
  struct Case {
    std::uint32_t zones, groups;
    std::size_t bytes;
  };
  const Case cases[] = {{8, 1, 256}, {9, 1, 512}, {255, 8, 65280}, {128, 16, 65536}, {255, 16, 130560}, {0, 4, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(dginit_k641::SavedVxBitmapBytes(c.zones, c.groups), c.bytes) << c.zones << " x " << c.groups;
}

// BootInfo 0x55 = 2 x ceil(h / (0x56 x 256)); no link pages a block gives none.
TEST(DgInitTwoTablesTest, LinkTableBlocksByTheDrivesLinkPages) {
  struct Case {
    std::uint32_t blocks;
    std::uint8_t pages;
    std::uint32_t count;
  };
  const Case cases[] = {{512, 16, 2}, {4096, 16, 2}, {4097, 16, 4}, {2048, 1, 16}, {2048, 0, 0}, {65535, 255, 4}};
  for (const Case& c : cases)
    EXPECT_EQ(dginit_k641::LinkTableBlockCount(c.blocks, c.pages), c.count) << c.blocks << " / " << int{c.pages};
}

// --- Three attempts -----------------------------------------------------------------------

// A write that fails twice and then passes leaves what a first-try success leaves.
TEST(DgInitTwoRetryTest, AWriteThatFailsTwiceLeavesTheSameSystem) {
  SystemView first_try;
  {
    platform::DebugCapture capture;
    Init2Rig rig;
    ScanPasses(rig, capture);
    ASSERT_EQ(rig.Init2().xResult, 1) << Trace(capture);
    first_try = View(rig);
  }
  for (const Phase* phase : {&kLinkWrite, &kCisWrite, &kIspWrite}) {
    SCOPED_TRACE(phase->name);
    platform::DebugCapture capture;
    Init2Rig rig;
    ScanPasses(rig, capture);
    rig.FailPhase(capture, phase->start, phase->ends, 2);
    const _stDll_Status_K641 s = rig.Init2();
    ASSERT_EQ(s.xResult, 1) << int{s.bStep} << " " << int{s.bErrorCode} << "\n" << Trace(capture);
    EXPECT_EQ(capture.Count(phase->failed), 2u);
    EXPECT_EQ(capture.Count(u"[3]: [fnDgInitConfigure] Retry - Reentry Init 2 function.\n"), 2u);
    EXPECT_EQ(capture.Count(u"[fnDgInitConfigure] Init2 Function End\n"), 1u);
    ExpectSameSystem(first_try, View(rig));
  }
}

// After the third failure of the CIS or the swap-code write their own status is
// returned: the status of the same failure in one attempt.
TEST(DgInitTwoRetryTest, TheThirdFailureOfTheCisOrSwapCodeWriteKeepsItsStatus) {
  for (const Phase* phase : {&kCisWrite, &kIspWrite}) {
    SCOPED_TRACE(phase->name);
    _stDll_Status_K641 once{};
    {
      platform::DebugCapture capture;
      Init2Rig rig;
      ScanPasses(rig, capture);
      rig.FailPhase(capture, phase->start, phase->ends, 1);
      // The status of the write as it failed: read in the attempt that follows.
      const std::u16string failed = phase->failed;
      Init2Rig* r = &rig;
      bool taken = false;
      r->host->on_progress = [&](float f) {
        if (!taken && f == 0.7f && capture.Count(failed) == 1) {
          once = r->engine->m_stStatus;
          taken = true;
        }
      };
      ASSERT_EQ(rig.Init2().xResult, 1) << Trace(capture);
      ASSERT_TRUE(taken);
    }
    EXPECT_EQ(once.xResult, 0);
    platform::DebugCapture capture;
    Init2Rig rig;
    ScanPasses(rig, capture);
    rig.FailPhase(capture, phase->start, phase->ends, 3);
    const _stDll_Status_K641 s = rig.Init2();
    ExpectStatus(s, 0, once.bStep, once.bErrorCode, capture);
    EXPECT_EQ(capture.Count(phase->failed), 3u);
    EXPECT_EQ(capture.Count(u"Retry - Reentry Init 2 function."), 2u);
  }
}

// On N28 flash a failed link-table, CIS or swap-code write counts as success:
// no retry, no failure line, and the sequence goes on to the end.
TEST(DgInitTwoRetryTest, OnN28FlashAFailedWriteCountsAsSuccess) {
  for (const Phase* phase : {&kLinkWrite, &kCisWrite, &kIspWrite}) {
    SCOPED_TRACE(phase->name);
    platform::DebugCapture capture;
    Init2Rig rig;
    ScanPasses(rig, capture);
    rig.engine->m_szMPBinFileName = kN28Bin;
    rig.FailPhase(capture, phase->start, phase->ends, 3);
    const _stDll_Status_K641 s = rig.Init2();
    ExpectStatus(s, 1, STEP_WRITE_ROOT_BLOCK, 0, capture);
    EXPECT_EQ(capture.Count(phase->start), 1u);
    EXPECT_EQ(capture.Count(phase->failed), 0u);
    EXPECT_EQ(capture.Count(u"Retry - Reentry Init 2 function."), 0u);
    EXPECT_TRUE(capture.Contains(u"[3]: [fnDgInitConfigure] Write System And Table Block Successfully.\n"));
  }
}

// A retry after a failed link write whose reservation then fails releases each
// table once (the address sanitizer sees a second release).
TEST(DgInitTwoRetryTest, ARetryThatFailsInTheReservationReleasesEachTableOnce) {
  platform::DebugCapture capture;
  Init2Rig rig;
  ScanPasses(rig, capture);
  rig.FailPhase(capture, kLinkWrite.start, kLinkWrite.ends, 1);
  // The reservation of the second attempt is stopped.
  TestHost* host = rig.host.get();
  rig.host->on_progress = [&capture, host](float f) {
    if (f == 0.7f && capture.Count(kLinkWrite.failed) == 1) host->StopAtFraction(0.7f);
  };
  ExpectStatus(rig.Init2(), 0, STEP_FUNCTION_CONFIG, DG_USER_STOP, capture);
  EXPECT_EQ(capture.Count(kLinkWrite.failed), 1u);
  EXPECT_EQ(capture.Count(u"Retry - Reentry Init 2 function."), 1u);
  EXPECT_EQ(capture.Count(u"[fnDgInitConfigure] Free Link Table.\n"), 1u);
}

// --- Stops ----------------------------------------------------------------------------------

TEST(DgInitTwoStopTest, AStopAnswerAtNinetyAndNinetyFivePercentIsNotHonoured) {
  platform::DebugCapture capture;
  Init2Rig rig;
  ScanPasses(rig, capture);
  OneShotStops::pending = {0.9f, 0.95f};
  OneShotStops::seen.clear();
  rig.engine->m_pfnDgProgressCallback = &OneShotStops::Callback;
  const _stDll_Status_K641 s = rig.Init2();
  EXPECT_TRUE(OneShotStops::pending.empty());  // both were answered
  ASSERT_EQ(s.xResult, 1) << int{s.bStep} << " " << int{s.bErrorCode} << "\n" << Trace(capture);
  EXPECT_TRUE(capture.Contains(u"Write System And Table Block Successfully."));
  EXPECT_NE(std::find(OneShotStops::seen.begin(), OneShotStops::seen.end(), 0.95f), OneShotStops::seen.end());
}

// A stop inside a write ends the sequence without retry. The one-pass bin check
// still runs: on a drive it fails it turns the stop into its error; otherwise
// the stop is kept and the closing line is written all the same.
TEST(DgInitTwoStopTest, AStopInsideAWriteEndsTheSequenceAndTheBinCheckFollows) {
  for (const bool no_bin : {true, false}) {
    SCOPED_TRACE(no_bin);
    platform::DebugCapture capture;
    Init2Rig rig;
    ScanPasses(rig, capture);
    Init2Rig* r = &rig;
    rig.host->on_progress = [r, no_bin](float f) {
      if (f != 0.9f || !no_bin) return;
      r->Info().bDgDebugInfo1(static_cast<std::uint8_t>(r->Info().bDgDebugInfo1() | 0x04));
      r->Info().bOnePassBinName(0x4E);
    };
    rig.host->StopAtFraction(0.9f, 2);  // the link writer's first report
    const _stDll_Status_K641 s = rig.Init2();
    if (no_bin) {
      ExpectStatus(s, 0, STEP_FUNCTION_CONFIG, DG_NO_ENOUGH_GOOD_BLOCK, capture);
      EXPECT_TRUE(capture.Contains(u"[3]: [fnDgInitConfigure] There has no suitable one pass bin, return false\n"));
      EXPECT_FALSE(capture.Contains(u"Write System And Table Block Successfully."));
    } else {
      EXPECT_EQ(s.xResult, 0);
      EXPECT_EQ(s.bErrorCode, DG_USER_STOP) << Trace(capture);
      EXPECT_FALSE(capture.Contains(u"There has no suitable one pass bin"));
      EXPECT_TRUE(capture.Contains(u"[3]: [fnDgInitConfigure] Write System And Table Block Successfully.\n"));
    }
    EXPECT_EQ(capture.Count(u"Retry - Reentry Init 2 function."), 0u);
    EXPECT_FALSE(capture.Contains(u"Start To Build Bad Block."));
    EXPECT_EQ(capture.Count(u"[fnDgInitConfigure] Init2 Function End\n"), 1u);
  }
}

}  // namespace
