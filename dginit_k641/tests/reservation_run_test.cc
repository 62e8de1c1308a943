// The counts a reservation settles and writes, on hand-set counters: a retry
// for a step that re-picks nothing stops before the first pick.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "capacity_fixture.h"
#include "reservation_fixture.h"

namespace {

using dginit_k641::testing::CapacityRig;
using dginit_k641::testing::FixedIspEngine;
using dginit_k641::testing::DriveRig;
using dginit_k641::testing::Geometry;
using dginit_k641::testing::PartsOf;

constexpr std::uint8_t kNoPickStep = 32;

// 2 MB blocks, bins from 7,800 MB; FS card-mode type bits 1 keep the log count
// at 3; the swap code takes 6 blocks, so 8 system blocks.
struct RunCase : ::testing::Test {
  CapacityRig rig;
  std::unique_ptr<FixedIspEngine> e;
  _stConfigTbl_K641 config{};
  _stConfig_Info_K641 info{};

  void Make(std::uint16_t good, std::uint8_t card_mode0 = 0x11, std::uint8_t attr = 0,
            const char16_t* mp_bin = u"MP_58201XYZ.bin", std::uint8_t ces = 1) {
    Geometry g;
    g.card_mode0 = card_mode0;
    g.ces = ces;
    e = rig.Build(g, mp_bin);
    e->m_bSortOutAttr = attr;
    dginit_k641::testing::ReadyForReservation(*e, good, config, info, kNoPickStep);
  }
  // Level-1 blocks of the native ECC tables, which the last-bin residual counts.
  void LevelOneBlocks(std::uint16_t n) { e->m_stVxEccLevelTbl[0][1].wLevelCnt = n; }
  int Run() { return e->DoReservedHiddenBlock_UsingVxBitmapTbl(1); }
  qv::BootInfo Info() { return rig.Info(); }
  void ExpectCounts(std::uint32_t hidden, std::uint32_t data, std::uint8_t link) {
    EXPECT_EQ(Info().wFirstFreeRunEnd(), hidden);
    EXPECT_EQ(Info().bDataFreeQueueBlkNum(), data);
    EXPECT_EQ(Info().wSysBlkListEnd(), hidden + data);
    EXPECT_EQ(Info().bLinkTblBlkNum(), link);
    EXPECT_EQ(config.nHiddenFreeQBlkNum, hidden);
    EXPECT_EQ(config.nDataFreeQBlkNum, data);
  }
};

TEST_F(RunCase, CountsOfOneGroupWithoutResidual) {
  Make(1000);
  // L 3: hidden 2 x 8 + 4, data 12; 1000 - 40 left need 2 x 4 link-table blocks.
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(e->m_stStatus.xResult, 1);
  ExpectCounts(20, 12, 8);
  EXPECT_EQ(config.MaxLogCnt, 3u);
  EXPECT_EQ(config.MaxZone0Log, 2u);
  EXPECT_EQ(e->m_bGroup0HFQBlkNum, 20);
  EXPECT_EQ(e->m_bGroup0DFQBlkNum, 12);
  // The per-plane targets add up to the counts.
  EXPECT_EQ(e->m_wHiddenFreeQPerPlane[0] + e->m_wHiddenFreeQPerPlane[1], 20);
  EXPECT_EQ(e->m_wDataFreeQPerPlane[0] + e->m_wDataFreeQPerPlane[1], 12);
  EXPECT_EQ(e->m_bReduceHiddenBlkTest, 1);  // no bad sectors or pages
}

TEST_F(RunCase, ResidualRefillOutsideAndIn8LcMode) {
  // Outside 8LC mode: 300 blocks, 32 needed reach 480 MB (240 blocks); 282 of
  // level 1 leave a residual of 10: 2 more hidden, 8 more data blocks.
  Make(300);
  e->m_bCapacityType = 2;
  e->bRefillFreeQ = 1;
  LevelOneBlocks(282);
  EXPECT_EQ(Run(), 1);
  ExpectCounts(12 + 2, 12 + 8, 2);
  // Without the refill setting nothing is added (268 blocks left: 4 link-table blocks).
  Make(300);
  e->m_bCapacityType = 2;
  LevelOneBlocks(282);
  EXPECT_EQ(Run(), 1);
  ExpectCounts(12, 12, 4);

  // 8LC mode: hidden 18, data 15, 41 needed; 291 of level 1 leave 10: 6 hidden, 4 data.
  Make(300, 0x41, 0x08);
  e->bRefillFreeQ = 1;
  LevelOneBlocks(291);
  EXPECT_EQ(Run(), 1);
  ExpectCounts(18 + 6, 15 + 4, 2);
}

TEST_F(RunCase, CountsAreCutToTheirLimits) {
  // 8LC mode, 1500 blocks: a residual of 499 adds 299 hidden and 200 data blocks.
  Make(1500, 0x41, 0x08);
  e->bRefillFreeQ = 1;
  LevelOneBlocks(1500);
  EXPECT_EQ(Run(), 1);
  ExpectCounts(180, 120, 10);
  // The settings override holds to 180 as well (250 in its low byte).
  Make(1000);
  rig.folder.WriteSettings(u"[DIDero]\r\nHiddenQ=506\r\n");
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(Info().wFirstFreeRunEnd(), 180);
  EXPECT_EQ(config.nHiddenFreeQBlkNum, 180u);
}

TEST_F(RunCase, SlcOnlyBlocksCarryHiddenAndSystemBlocks) {
  // 280 blocks; 18 hidden and 8 system blocks fit on 100 SLC-only ones: only the
  // 15 data blocks are needed, 265 left need 4 link-table blocks (239 would need 2).
  Make(280, 0x41, 0x08);
  e->m_pstVxBitTbl->wGoodSLCOnlyVxBlkCnt = 100;
  EXPECT_EQ(Run(), 1);
  ExpectCounts(18, 15, 4);
  Make(280, 0x41, 0x08);
  EXPECT_EQ(Run(), 1);
  ExpectCounts(18, 15, 2);
  // Too few good blocks: 30 suffice only with the SLC-only blocks.
  Make(30, 0x41, 0x08);
  e->m_pstVxBitTbl->wGoodSLCOnlyVxBlkCnt = 100;
  EXPECT_EQ(Run(), 1);
  Make(30, 0x41, 0x08);
  platform::DebugCapture capture;
  e->EnableLog = 1;
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(e->m_stStatus.bStep, STEP_FUNCTION_CONFIG);
  EXPECT_EQ(e->m_stStatus.bErrorCode, DG_NO_ENOUGH_GOOD_BLOCK);
  EXPECT_TRUE(capture.Contains(u"[DoReservedHiddenBlock_UsingVxBitmapTbl] No enough good block (wNeedBlkCnt=41,"
                               u"wGoodVxBlkCnt=30,wAllGoodVxBlkCnt=30)\n"));
  // Outside 8LC mode a shortage has no line: 20 blocks for 28.
  Make(20);
  platform::DebugCapture quiet;
  e->EnableLog = 1;
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(e->m_stStatus.bErrorCode, DG_NO_ENOUGH_GOOD_BLOCK);
  EXPECT_FALSE(quiet.Contains(u"No enough good block"));
}

TEST_F(RunCase, RefusalsBeforeAnyPick) {
  // No valid swap-code block count: 0 with the status as it was.
  Make(1000);
  e->isp = 0xFF;
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(e->m_stStatus.xResult, 1);
  EXPECT_EQ(e->m_stStatus.bStep, kNoPickStep);
  // Zones per die of 0: no die to search, the reservation fails instead of dividing.
  Make(1000);
  Info().bZonePerDie(0);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(e->m_stStatus.bStep, STEP_FUNCTION_CONFIG);
  EXPECT_EQ(e->m_stStatus.bErrorCode, DG_RESERVED_HIDDEN_FAIL);
  // A stop answer during the first pick: xStop and 0, the status untouched.
  Make(1000);
  rig.host->StopAtProgressCall(1);
  e->m_stStatus = {1, 39, 0};  // re-pick the CIS-bad blocks
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(info.xStop, 1);
  EXPECT_EQ(e->m_stStatus.xResult, 1);
}

TEST_F(RunCase, B27bBinNamesByTheHiddenTargets) {
  // Two CEs: a slot under (180 - 17) / 4 = 40 hidden blocks turns bin names 1 and 2 into 3.
  for (const auto& [name, after] : std::vector<std::pair<std::uint8_t, std::uint8_t>>{{1, 3}, {2, 3}, {5, 5}}) {
    Make(1000, 0x11, 0, u"MP_58201DF1G.bin", 2);
    rig.folder.WriteSettings(u"[DIDero]\r\nHiddenQ=180\r\n");
    e->m_pstVxBitTbl->GoodBlkCntPerPlane[0] = 1000;  // slots 1 to 3 keep their base of 6
    Info().bOnePassBinName(name);
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Info().bOnePassBinName(), after) << int{name};
    EXPECT_EQ(e->m_xSwapCodeRsvOK, 0);
  }
  // Even spread: nothing changes.
  Make(1000, 0x11, 0, u"MP_58201DF1G.bin", 2);
  rig.folder.WriteSettings(u"[DIDero]\r\nHiddenQ=180\r\n");
  for (int k = 0; k < 4; ++k) e->m_pstVxBitTbl->GoodBlkCntPerPlane[k] = 250;
  Info().bOnePassBinName(1);
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(Info().bOnePassBinName(), 1);
  EXPECT_EQ(e->m_xSwapCodeRsvOK, 1);

  // One CE with 4 log blocks: the smaller of the two plane targets below 85 % of
  // the larger (6 against 14) turns 1 into 4.
  rig.folder.WriteSettings(u"[DIDero]\r\n");
  Make(1000, 0x11, 0, u"MP_58201DF1G.bin", 1);
  e->m_pstVxBitTbl->GoodBlkCntPerPlane[0] = 1000;
  Info().bOnePassBinName(1);
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(config.MaxLogCnt, 4u);
  EXPECT_EQ(e->m_wHiddenFreeQPerPlane[0], 14);
  EXPECT_EQ(e->m_wHiddenFreeQPerPlane[1], 6);
  EXPECT_EQ(Info().bOnePassBinName(), 4);
}

// --- Picks on a simulated drive ----------------------------------------------------------

TEST(DgInitReservationDriveTest, PicksDistinctBlocksLowestLevelFirst) {
  DriveRig rig;
  ASSERT_GT(rig.blocks, 64u);
  const qv::BootInfo b = rig.record->boot->Group0Info();
  const std::uint32_t planes = b.FSPlane() / b.VXPlane();
  ASSERT_EQ(rig.e->DoReservedHiddenBlock_UsingVxBitmapTbl(0), 1) << int{rig.e->m_stStatus.bErrorCode};
  const std::uint32_t hidden = b.wFirstFreeRunEnd(), total = b.wSysBlkListEnd();
  EXPECT_EQ(total, hidden + b.bDataFreeQueueBlkNum());
  std::vector<std::uint16_t> picks = {b.wCISBlk(0), b.wCISBlk(1), b.wISPBlk(0), b.wISPBlk(1)};
  for (std::size_t j = 0; j < total; ++j) picks.push_back(rig.Entry(j));
  std::set<std::uint16_t> distinct(picks.begin(), picks.end());
  EXPECT_EQ(distinct.size(), picks.size());
  EXPECT_EQ(distinct.count(0), 0u);  // the block marked before is never taken
  // The naive oracle: no block of a lower level on the same plane was left behind.
  for (const std::uint16_t n : picks) {
    EXPECT_TRUE(rig.Marked(n)) << n;
    for (std::uint32_t m = 1; m < rig.blocks; ++m)
      if (!rig.Marked(m) && (m % 8) % planes == (n % 8) % planes) {
        EXPECT_GE(rig.levels[m], rig.levels[n]) << n << " left " << m;
        break;
      }
  }
  EXPECT_EQ(rig.e->m_pstVxBitTbl->wGoodVxBlkCnt, rig.blocks - 1 - picks.size());
}

TEST(DgInitReservationDriveTest, AFailingBlockIsVerifiedThreeTimesThenPassedOver) {
  auto profile = sim::StandardProfile(8, 1);
  // Block 6 is the first level-1 block of plane 0, the first system candidate.
  profile.defects.grown_bad = {sim::GrownBadBlock{PartsOf(6)[0], 1}};
  DriveRig rig(profile);
  const qv::BootInfo b = rig.record->boot->Group0Info();
  const std::uint16_t isp_before = b.wISPBlk(0), entry_before = rig.Entry(0);
  platform::DebugCapture capture;
  rig.e->EnableLog = 1;
  rig.e->m_stStatus = {1, 39, 0};  // the two CIS-bad blocks only
  ASSERT_EQ(rig.e->DoReservedHiddenBlock_UsingVxBitmapTbl(1), 1);
  // 6 fails three verifies and is marked; 12 and 3 are taken.
  EXPECT_EQ(b.wCISBlk(0), 12);
  EXPECT_EQ(b.wCISBlk(1), 3);
  EXPECT_TRUE(rig.Marked(6));
  EXPECT_EQ(capture.Count(u"System block: Verify......\n"), 3u);
  EXPECT_TRUE(capture.Contains(u"Fail(3)!!"));
  EXPECT_FALSE(capture.Contains(u"Fail(4)!!"));
  EXPECT_EQ(rig.e->m_wVerifyFailCnt, 0);  // reset before the free-queue picks
  // No swap-code block and no free-queue block was picked by this retry.
  EXPECT_EQ(b.wISPBlk(0), isp_before);
  EXPECT_EQ(rig.Entry(0), entry_before);
}

TEST(DgInitReservationDriveTest, RunningOutOfBlocksFailsExceptOnN28) {
  for (const char16_t* mp_bin : {u"MP_58201XYZ.bin", u"MP_58201DE1H.bin"}) {
    const bool n28 = std::u16string_view(mp_bin).find(u"DE1H") != std::u16string_view::npos;
    SCOPED_TRACE(n28 ? "N28" : "other flash");
    DriveRig rig(sim::StandardProfile(8, 1), mp_bin);
    // Only blocks 1..30 are left: 4 system blocks, then 26 of the free queue.
    std::uint8_t* tbl = rig.e->m_pstVxBitTbl->pbTbl;
    std::fill_n(tbl, rig.e->m_nVxTblBytes, 0xFF);
    for (std::uint32_t n = 1; n <= 30; ++n) tbl[n / 8] = static_cast<std::uint8_t>(tbl[n / 8] & ~(1u << (n % 8)));
    const qv::BootInfo b = rig.record->boot->Group0Info();
    const int result = rig.e->DoReservedHiddenBlock_UsingVxBitmapTbl(0);
    if (!n28) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(rig.e->m_stStatus.bStep, STEP_FUNCTION_CONFIG);
      EXPECT_EQ(rig.e->m_stStatus.bErrorCode, DG_RESERVED_HIDDEN_FAIL);
      continue;
    }
    // N28 keeps what it found, and its counts name only those blocks.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(b.wSysBlkListEnd(), 26);
    EXPECT_EQ(b.wFirstFreeRunEnd() + b.bDataFreeQueueBlkNum(), 26);
    std::set<std::uint16_t> picked;
    for (std::size_t j = 0; j < 26; ++j) {
      EXPECT_GE(rig.Entry(j), 1);
      EXPECT_LE(rig.Entry(j), 30);
      picked.insert(rig.Entry(j));
    }
    EXPECT_EQ(picked.size(), 26u);
  }
}

TEST(DgInitReservationDriveTest, RetriesRepickWhatTheFailedStepNames) {
  // Step 37: the two swap-code blocks only.
  {
    DriveRig rig;
    const qv::BootInfo b = rig.record->boot->Group0Info();
    const std::uint16_t cis0 = b.wCISBlk(0), entry0 = rig.Entry(0);
    rig.e->m_stStatus = {1, 37, 0};
    ASSERT_EQ(rig.e->DoReservedHiddenBlock_UsingVxBitmapTbl(1), 1);
    EXPECT_EQ(b.wISPBlk(0), 6);  // level 1 on plane 0, then plane 1
    EXPECT_EQ(b.wISPBlk(1), 3);
    EXPECT_EQ(b.wCISBlk(0), cis0);
    EXPECT_EQ(rig.Entry(0), entry0);
  }
  // Step 24: the link-table blocks at the head of the hidden queue, up to +85.
  {
    DriveRig rig;
    const qv::BootInfo b = rig.record->boot->Group0Info();
    const std::uint16_t isp0 = b.wISPBlk(0);
    rig.e->m_stStatus = {1, 24, 0};
    ASSERT_EQ(rig.e->DoReservedHiddenBlock_UsingVxBitmapTbl(1), 1);
    const std::uint8_t link = b.bLinkTblBlkNum();
    ASSERT_GT(link, 0);
    EXPECT_EQ(rig.e->m_wFreeQBlkIndex, link);
    std::set<std::uint16_t> picked;
    for (std::size_t j = 0; j < link; ++j) {
      EXPECT_TRUE(rig.Marked(rig.Entry(j))) << j;
      picked.insert(rig.Entry(j));
    }
    EXPECT_EQ(picked.size(), link);
    EXPECT_EQ(b.wISPBlk(0), isp0);
  }
}

TEST(DgInitReservationDriveTest, TooManyVerifyFailuresEndTheReservation) {
  auto profile = sim::StandardProfile(8, 1);
  // The first 35 candidates of plane 0 (level 1: every sixth block) fail their programs.
  const dginit_k641::testing::EngineRig probe;
  for (std::uint32_t k = 1; k <= 35; ++k) {
    const auto parts =
        probe.drive->WithState([&](sim::DriveState& st) { return sim::CurrentMap(st).NativeBlockParts(6 * k); });
    profile.defects.grown_bad.push_back(sim::GrownBadBlock{parts[0], 1});
  }
  DriveRig rig(profile);
  EXPECT_EQ(rig.e->DoReservedHiddenBlock_UsingVxBitmapTbl(0), 0);
  EXPECT_EQ(rig.e->m_stStatus.bStep, STEP_FUNCTION_CONFIG);
  EXPECT_EQ(rig.e->m_stStatus.bErrorCode, DG_RESERVED_HIDDEN_FAIL);
  EXPECT_GT(rig.e->m_wVerifyFailCnt, 100);
}

}  // namespace
