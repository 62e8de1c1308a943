// The counts of the block reservation on hand-set counters and bin tables.
#include <gtest/gtest.h>

#include <vector>

#include "capacity_fixture.h"

namespace {

using dginit_k641::testing::CapacityRig;
using dginit_k641::testing::FixedIspEngine;
using dginit_k641::testing::Geometry;

// An engine with a bin table from 7,800 MB (2 MB blocks), a native bitmap record
// of `good` good blocks and a configuration record.
struct CountCase : ::testing::Test {
  CapacityRig rig;
  std::unique_ptr<FixedIspEngine> e;
  _stConfigTbl_K641 config{};

  void Make(std::uint16_t good, Geometry g = {}, const char16_t* mp_bin = u"MP_58201XYZ.bin") {
    e = rig.Build(g, mp_bin);
    e->DoScanSetBinLevel(7800);
    e->m_pstVxBitTbl = new _stVXBitTbl_K641{};
    e->m_pstVxBitTbl->wGoodVxBlkCnt = good;
    config = {};
    config.MaxLogCnt = 3;
    e->m_pstConfigTbl = &config;
  }
  _stVXBitTbl_K641& Bits() { return *e->m_pstVxBitTbl; }
};

TEST_F(CountCase, LogCountGrowsWhileTheBinHolds) {
  struct Case {
    const char* name;
    std::uint16_t good;
    std::uint8_t card_mode0, attr, dies;
    const char16_t* mp_bin;
    std::uint32_t log_before;
    int result;
    std::uint32_t log_after;
  };
  const std::vector<Case> cases = {
      // 12 hidden, 4 L data and 4 system blocks: 300 blocks keep 480 MB up to L = 6.
      {"bin holds to the limit", 300, 0x10, 0, 1, u"MP_58201XYZ.bin", 3, 1, 6},
      // 270 blocks: L = 4 leaves 238 blocks, 476 MB, a bin lower: taken back.
      {"the step that loses a bin", 270, 0x10, 0, 1, u"MP_58201XYZ.bin", 3, 1, 3},
      // 3D 8LC on six dies: L = 5 gives 126 data blocks, above 120.
      {"data above 120", 4000, 0x40, 0x08, 6, u"MP_58201XYZ.bin", 3, 1, 4},
      // B27 3D 8LC on six dies: L = 5 gives 6 x 6 x 5 + 17 = 197 hidden blocks.
      {"hidden above 180", 4000, 0x40, 0x08, 6, u"MP_58201DF1G.bin", 3, 1, 4},
      {"N28 stops at 2", 4000, 0x10, 0, 1, u"MP_58201DE1H.bin", 1, 1, 2},
      {"6 already", 300, 0x10, 0, 1, u"MP_58201XYZ.bin", 6, 0, 6},
      {"FS card mode type 1", 300, 0x11, 0, 1, u"MP_58201XYZ.bin", 3, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Geometry g;
    g.card_mode0 = c.card_mode0;
    Make(c.good, g, c.mp_bin);
    e->m_bSortOutAttr = c.attr;
    e->m_bValidDieNum = c.dies;
    config.MaxLogCnt = c.log_before;
    EXPECT_EQ(e->CheckAddMaxLogCnt(4), c.result);
    EXPECT_EQ(config.MaxLogCnt, c.log_after);
    // The counts follow the settled log count.
    const auto q = dginit_k641::SizeFreeQueues(e->FreeQueueFlashOf(), c.log_after, c.good, c.dies);
    EXPECT_EQ(config.nHiddenFreeQBlkNum, q.hidden);
    EXPECT_EQ(config.nDataFreeQBlkNum, q.data);
  }
}

TEST_F(CountCase, ReservedCountLeavesOutWhatFitsOnSlcOnlyBlocks) {
  Geometry g;
  g.card_mode0 = 0x40;
  Make(1000, g);
  config.nHiddenFreeQBlkNum = 30;
  config.nDataFreeQBlkNum = 20;
  Bits().wGoodSLCOnlyVxBlkCnt = 50;
  EXPECT_EQ(e->GetTotalReservedSystemBlkCnt(8), 20 + 8 + 30);  // not in 8LC mode: no SLC-only blocks count
  e->m_bSortOutAttr = 0x08;
  EXPECT_EQ(e->GetTotalReservedSystemBlkCnt(8), 20);  // all of the 38 fit
  EXPECT_EQ(e->GetTotalReservedSystemBlkCnt(30), 20 + 10);
  Bits().wGoodSLCOnlyVxBlkCnt = 0;
  EXPECT_EQ(e->GetTotalReservedSystemBlkCnt(8), 58);
}

TEST_F(CountCase, ResidualBlocksByMode) {
  Make(600);
  // 500 blocks after 100 reserved: 1000 MB against the 960 MB bin, 2048 KB a block.
  EXPECT_EQ(e->DoCalculateResidualBlkCnt(100, 0, 0), 20);
  // The bin's 480 blocks and the reserve need 1160 MB; levels 1 and 2 give 585 blocks, 1170 MB.
  e->m_stVxEccLevelTbl[0][1].wLevelCnt = 400;
  e->m_stVxEccLevelTbl[0][2].wLevelCnt = 185;
  platform::DebugCapture capture;
  e->EnableLog = 1;
  EXPECT_EQ(e->DoCalculateResidualBlkCnt(100, 0, 1), 5);
  EXPECT_TRUE(capture.Contains(u"[DoCalculateResidualBlkCnt] dwMaxSize = 1170(MB), dwNeedSize = 1160(MB)\n"));
  EXPECT_TRUE(capture.Contains(u"[DoCalculateResidualBlkCnt] Last bin mode, Current Bin Block Cnt = 480, Reserved "
                               u"block count = 100 , Residual Block Cnt = 5\n"));
  EXPECT_EQ(e->DoCalculateResidualBlkCnt(100, 0, 2), 2);
  // Counts above the good blocks are capped there: level 3 adds nothing past 600.
  e->m_stVxEccLevelTbl[0][3].wLevelCnt = 500;
  EXPECT_EQ(e->DoCalculateResidualBlkCnt(100, 0, 1), 20);
  // A zero entry, a reserve above the good blocks and a residual above 0xC000 give 0.
  EXPECT_EQ(e->DoCalculateResidualBlkCnt(590, 0, 0), 0);
  EXPECT_EQ(e->DoCalculateResidualBlkCnt(700, 0, 0), 0);
  Bits().wGoodVxBlkCnt = 65535;
  EXPECT_EQ(e->DoCalculateResidualBlkCnt(0, 0, 0), 0);  // (131070 - 7680) x 1024 / 2048 = 61695
  Bits().wGoodVxBlkCnt = 50000;                          // (100000 - 7680) x 1024 / 2048 = 46160
  EXPECT_EQ(e->DoCalculateResidualBlkCnt(0, 0, 0), 46160);
}

TEST_F(CountCase, ResidualToTheMiddleOfTheNextBin) {
  Make(1000);
  // 900 blocks: 1800 MB, level 3 (960 MB); target level 2 (1920) with 3840 above: the middle is 2880.
  e->m_bTargetBinLevel = 2;
  EXPECT_EQ(e->DoCalculateResidualBlkCntToBin3(100, 0), 0);  // level 3 is not above the target
  e->m_bTargetBinLevel = 4;                                   // 480 and 960: middle 720
  EXPECT_EQ(e->DoCalculateResidualBlkCntToBin3(100, 0), (1800 - 720) * 1024 / 2048);
  e->m_bTargetBinLevel = 0;
  EXPECT_EQ(e->DoCalculateResidualBlkCntToBin3(100, 0), 0);
  // A target past the level table has no level to aim at.
  e->m_bTargetBinLevel = 20;
  EXPECT_EQ(e->DoCalculateResidualBlkCntToBin3(100, 0), 0);
}

TEST_F(CountCase, CopyBackResidualAndTheSlcRetryBlocks) {
  Make(1000);
  config.nHiddenFreeQBlkNum = 20;
  // No class members to remove: only the residual arithmetic acts.
  struct Case {
    std::uint16_t slc_only, eight_only, system, residual, left;
  };
  for (const Case& c : std::vector<Case>{{10, 0, 4, 30, 20},   // hidden and system above S: N - S
                                         {10, 0, 4, 5, 0},     // N within S
                                         {40, 0, 4, 30, 6},    // S covers 24: N - C
                                         {40, 0, 4, 20, 0},    // N within C
                                         {10, 15, 4, 30, 5}}) {  // then the 8LC-only blocks
    Bits().wGoodSLCOnlyVxBlkCnt = c.slc_only;
    Bits().wGood8LCOnlyVxBlkCnt = c.eight_only;
    EXPECT_EQ(e->DoDecideED3Copyback(c.system, c.residual), c.left) << c.slc_only << " " << c.residual;
  }

  // An SLC-only block that needed retries forces external copy-back.
  e->m_nVxTblBytes = 64;
  Bits().pbSLCOnlyTbl = new std::uint8_t[64];
  Bits().pbSLCRetryTbl = new std::uint8_t[64]();
  std::fill_n(Bits().pbSLCOnlyTbl, 64, 0xFF);
  Bits().pbSLCOnlyTbl[0] = 0xDF;   // block 5 is SLC-only
  Bits().pbSLCRetryTbl[0] = 0x30;  // blocks 4 and 5 needed retries
  Bits().wGoodSLCOnlyVxBlkCnt = 0;
  Bits().wGood8LCOnlyVxBlkCnt = 0;
  rig.Info().bmInternalCB(1);
  std::uint8_t* cis = rig.record->cis.data();
  cis[3] = 0x01;
  cis[12] = 0x10;
  cis[13] = 0x86;
  e->m_bBinLevelMask = 0x0F;
  platform::DebugCapture capture;
  e->EnableLog = 1;
  EXPECT_EQ(e->DoDecideED3Copyback(4, 0), 0);
  EXPECT_EQ(capture.Count(u"need retry during sorting ! Force external copyback"), 1u);
  EXPECT_TRUE(capture.Contains(
      u"[DoDecideED3Copyback] Find SLCOnly block (0x05) need retry during sorting ! Force external copyback"));
  EXPECT_EQ(rig.Info().bmInternalCB(), 0);
  EXPECT_EQ(cis[3], 0x09);
  EXPECT_EQ(cis[12], 0x14);
  EXPECT_EQ(cis[13], 0x80);
  EXPECT_EQ(e->m_bBinLevelMask, 0x0Cu);
}

TEST_F(CountCase, FreeQueueTargetsPerPlaneSlot) {
  struct Case {
    const char* name;
    const char16_t* mp_bin;
    std::uint8_t fs_planes, vx_planes, ces;
    std::vector<std::uint16_t> per_plane;
    std::uint8_t best;
    std::uint16_t total, hidden;
    std::vector<std::uint16_t> hidden_targets, data_targets;
  };
  const std::vector<Case> cases = {
      // Base 6 each, 32 more by 384:128, then 64 data blocks by the same weights.
      {"even shares", u"MP_58201XYZ.bin", 2, 1, 1, {384, 128}, 0, 108, 44, {30, 14}, {48, 16}},
      // Truncated shares: the missing block goes to the best plane first.
      {"shortfall from the best plane", u"MP_58201XYZ.bin", 2, 1, 1, {383, 129}, 1, 107, 44, {29, 15}, {47, 16}},
      // Base 32 on four slots is more than the hidden count: no share, never a wrapped one.
      {"base 32, more slots than the hidden count", u"MP_58201DE1E.bin", 4, 1, 1, {128, 128, 128, 128}, 0, 164, 100,
       {32, 32, 32, 32}, {16, 16, 16, 16}},
      {"two slots a CE, two CEs", u"MP_58201XYZ.bin", 4, 2, 2, {128, 128, 128, 128}, 0, 88, 40, {10, 10, 10, 10},
       {12, 12, 12, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Geometry g;
    g.fs_planes = c.fs_planes;
    g.vx_planes = c.vx_planes;
    g.ces = c.ces;
    Make(512, g, c.mp_bin);
    std::copy(c.per_plane.begin(), c.per_plane.end(), Bits().GoodBlkCntPerPlane);
    Bits().bMaxGoodPlaneIdx = c.best;
    platform::DebugCapture capture;
    e->EnableLog = 1;
    e->DoDecideFreeQCntPerPlane(c.total, c.hidden);
    const std::size_t slots = c.hidden_targets.size();
    EXPECT_EQ(e->PlaneSlots(), slots);
    EXPECT_EQ(std::vector<std::uint16_t>(e->m_wHiddenFreeQPerPlane, e->m_wHiddenFreeQPerPlane + slots),
              c.hidden_targets);
    EXPECT_EQ(std::vector<std::uint16_t>(e->m_wDataFreeQPerPlane, e->m_wDataFreeQPerPlane + slots), c.data_targets);
    for (std::size_t k = slots; k < 16; ++k) {
      EXPECT_EQ(e->m_wHiddenFreeQPerPlane[k], 0);
      EXPECT_EQ(e->m_wDataFreeQPerPlane[k], 0);
    }
    EXPECT_EQ(capture.Count(u"[DoDecideFreeQCntPerPlane] HiddenFreeQ["), 16u);
    EXPECT_EQ(capture.Count(u"[DoDecideFreeQCntPerPlane] DataFreeQ["), 16u);
  }
  platform::DebugCapture capture;
  e->EnableLog = 1;
  e->DoDecideFreeQCntPerPlane(88, 40);
  EXPECT_TRUE(capture.Contains(u"[DoDecideFreeQCntPerPlane] WeightHF = 0.031250, WeightDF = 0.093750, TotalFreeQCnt = "
                               u"88, TotalHiddenFreeQCnt = 40, TotalDataFreeQCnt = 48\r\n"));
  EXPECT_TRUE(capture.Contains(u"[DoDecideFreeQCntPerPlane] HiddenFreeQ[3] = 10\r\n"));
  EXPECT_TRUE(capture.Contains(u"[DoDecideFreeQCntPerPlane] DataFreeQ[15] = 0\r\n"));
}

TEST_F(CountCase, ReducedHiddenBlockTest) {
  Make(500);
  const qv::BootInfo b = rig.Info();
  EXPECT_EQ(e->DoCheckReduceHiddenBlkTest(0), 1);  // no bad sectors or pages
  b.wUserPageNum(250);
  EXPECT_EQ(e->DoCheckReduceHiddenBlkTest(0), 0);
  e->m_bFastScan = 2;
  EXPECT_EQ(e->DoCheckReduceHiddenBlkTest(0), 1);
  e->m_bFastScan = 1;
  e->m_bVXExtIntMode = 2;
  EXPECT_EQ(e->DoCheckReduceHiddenBlkTest(0), 1);
  e->m_bVXExtIntMode = 1;
  b.wUserPageNum(256);
  b.bSectorPerPage(15);
  EXPECT_EQ(e->DoCheckReduceHiddenBlkTest(0), 0);
  EXPECT_EQ(e->DoCheckFixPlaneModeForSystemAndFreeQBlk(), 0);
}

TEST_F(CountCase, GroupEstimatesAndHelpers) {
  Make(1000);
  const qv::BootInfo b = rig.Info();
  Bits().GoodBlkCntPerPlane[0] = 31;
  Bits().GoodBlkCntPerPlane[1] = 31;
  // 16 system and 44 free-queue blocks; 930 left need 2 x 4 link-table blocks.
  EXPECT_EQ(e->DoCalculateHiddenDataFreeQ(10), 60 + 8);
  EXPECT_EQ(b.bLinkTblBlkNum(), 8);
  b.bSpecialCaseFlag(0x05);
  Bits().GoodBlkCntPerPlane[1] = 30;
  EXPECT_EQ(e->DoCalculateHiddenDataFreeQ(10), 28 + 22 + 8);
  b.bSpecialCaseFlag(0x00);
  Bits().wGoodVxBlkCnt = 300;  // 300 - 12 - 16 - 10 = 262: two link-table blocks more than 258
  EXPECT_EQ(e->DoCalculateHiddenDataFreeQ(10), 28 + 4);
  Bits().wGoodVxBlkCnt = 20;  // nothing left
  EXPECT_EQ(e->DoCalculateHiddenDataFreeQ(10), 28);
  EXPECT_EQ(b.bLinkTblBlkNum(), 0);

  Bits().wGoodVxBlkCnt = 600;
  EXPECT_EQ(e->DoCalculateGroupResidualBlk(100), 20);
  EXPECT_EQ(e->DoCalculateGroupResidualBlk(700), 0);
}

TEST_F(CountCase, HynixFreeQueueCounts) {
  Make(500, {}, u"MP_58201DE69.bin");
  Bits().GoodBlkCntPerPlane[0] = 200;  // above half of 256
  Bits().GoodBlkCntPerPlane[1] = 100;
  config.nHiddenFreeQBlkNum = 64;
  config.nDataFreeQBlkNum = 64;
  e->DoCustomizeFreeQCntForHynix(10);
  EXPECT_EQ(config.nHiddenFreeQBlkNum, 18u + 10);
  EXPECT_EQ(config.nDataFreeQBlkNum, 2u * 28 / 3);
  rig.Info().VXPlane(2);
  e->DoCustomizeFreeQCntForHynix(10);
  EXPECT_EQ(config.nHiddenFreeQBlkNum, 48u);
  EXPECT_EQ(config.nDataFreeQBlkNum, 32u);

  Make(500);
  config.nHiddenFreeQBlkNum = 64;
  config.nDataFreeQBlkNum = 60;
  e->DoCustomizeFreeQCntForHynix(10);
  EXPECT_EQ(config.nHiddenFreeQBlkNum, 64u);
  EXPECT_EQ(config.nDataFreeQBlkNum, 60u);
}

}  // namespace
