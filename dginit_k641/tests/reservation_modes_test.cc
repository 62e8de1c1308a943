// The block reservation in its other modes: two block groups, the 3D flash
// that starts another round after too many verify failures, the copy-back
// forced by the first data pick, the group-1 estimates, and the retries and
// table order on a simulated drive.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "capacity_fixture.h"
#include "reservation_fixture.h"

namespace {

using dginit_k641::testing::CapacityRig;
using dginit_k641::testing::DriveRig;
using dginit_k641::testing::FixedIspEngine;
using dginit_k641::testing::Geometry;

// 2 MB blocks, bins from 7,800 MB, the log count held at 3, 8 system blocks.
struct ModeCase : ::testing::Test {
  CapacityRig rig;
  std::unique_ptr<FixedIspEngine> e;
  _stConfigTbl_K641 config{};
  _stConfig_Info_K641 info{};

  void Make(std::uint16_t good, Geometry g = {}, const char16_t* mp_bin = u"MP_58201XYZ.bin") {
    if (g.card_mode0 == 0x10) g.card_mode0 = 0x11;
    e = rig.Build(g, mp_bin);
    dginit_k641::testing::ReadyForReservation(*e, good, config, info, 32);  // a retry that picks nothing
  }
  qv::BootInfo Info() { return rig.Info(); }
};

TEST_F(ModeCase, TwoGroupsSplitTheDataQueueByTheGroupsResidualBlocks) {
  struct Case {
    const char* name;
    std::uint8_t order;
    std::uint16_t plane0, plane1;
    std::uint8_t data0, data1;
  };
  // Hidden 20 and 8 system blocks come off the plane bGroupOrder names; the 12
  // data blocks split by what planes 0 and 1 have left: 12 x 300 / 400 = 9 and
  // 3, 12 x 100 / 400 = 3 and 9, nothing left on either plane: all to group 1.
  const std::vector<Case> cases = {
      {"group 0 on plane 0", 0, 328, 100, 9, 3},
      {"group 0 on plane 1", 1, 100, 328, 3, 9},
      {"no residual blocks", 0, 20, 0, 0, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(1000);
    Info().bSpecialCaseFlag(0x10);
    ASSERT_EQ(Info().bmTwoGroup(), 1);
    Info().bGroupOrder(c.order);
    e->m_pstVxBitTbl->GoodBlkCntPerPlane[0] = c.plane0;
    e->m_pstVxBitTbl->GoodBlkCntPerPlane[1] = c.plane1;
    platform::DebugCapture capture;
    e->EnableLog = 1;
    ASSERT_EQ(e->DoReservedHiddenBlock_UsingVxBitmapTbl(1), 1);
    EXPECT_EQ(e->m_bGroup0HFQBlkNum, 20);
    EXPECT_EQ(e->m_bGroup1HFQBlkNum, 0);
    EXPECT_EQ(e->m_bGroup0DFQBlkNum, c.data0);
    EXPECT_EQ(e->m_bGroup1DFQBlkNum, c.data1);
    // +82 both hidden counts, +84 both data counts, +80 all of them.
    EXPECT_EQ(Info().wFirstFreeRunEnd(), 20);
    EXPECT_EQ(Info().bDataFreeQueueBlkNum(), 12);
    EXPECT_EQ(Info().wSysBlkListEnd(), 32);
    // Left: 1000 - group 1's data - 40 needed, by 258 blocks a link-table block pair.
    const std::uint32_t left = 1000 - c.data1 - 40;
    EXPECT_EQ(Info().bLinkTblBlkNum(), 2 * ((left + 257) / 258));
    EXPECT_EQ(capture.Count(u"[DoReservedHiddenBlock_UsingVxBitmapTbl] wGroup0ResidualBlock  = 0x"), 1u);
    EXPECT_EQ(capture.Count(u"[DoReservedHiddenBlock_UsingVxBitmapTbl] wGroup1ResidualBlock  = 0x"), 1u);
  }
  // 772 left after group 1's 3 data blocks: 6 link-table blocks where 775 would need 8.
  Make(815);
  Info().bSpecialCaseFlag(0x10);
  e->m_pstVxBitTbl->GoodBlkCntPerPlane[0] = 328;
  e->m_pstVxBitTbl->GoodBlkCntPerPlane[1] = 100;
  ASSERT_EQ(e->DoReservedHiddenBlock_UsingVxBitmapTbl(1), 1);
  ASSERT_EQ(e->m_bGroup1DFQBlkNum, 815 - 40 - 772);
  EXPECT_EQ(Info().bLinkTblBlkNum(), 6);
}

TEST_F(ModeCase, ZeroCeGroupsOrPlanesPerWayFailBeforeAnyPick) {
  struct Case {
    const char* name;
    std::uint8_t ces, ext_int, fs_planes, vx_planes;
  };
  const std::vector<Case> cases = {
      {"no CE", 0, 1, 2, 1},
      {"more CEs per way than CEs", 1, 2, 2, 1},
      {"more native than FS planes", 1, 1, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(1000);
    e->m_bCENum = c.ces;
    e->m_bVXExtIntMode = c.ext_int;
    Info().FSPlane(c.fs_planes);
    Info().VXPlane(c.vx_planes);
    e->m_stStatus = {1, 39, 0};
    EXPECT_EQ(e->DoReservedHiddenBlock_UsingVxBitmapTbl(1), 0);
    EXPECT_EQ(e->m_stStatus.xResult, 0);
    EXPECT_EQ(e->m_stStatus.bStep, STEP_FUNCTION_CONFIG);
    EXPECT_EQ(e->m_stStatus.bErrorCode, DG_RESERVED_HIDDEN_FAIL);
  }
}

TEST_F(ModeCase, FirstDataPickForcesTheCopyBackWhenHiddenBlocksMissedThePlaneMode) {
  struct Case {
    const char* name;
    const char16_t* mp_bin;
    std::uint8_t ces, attr, flag;
    int force_internal;
    int internal;  // bmInternalCB after the call; -1: as before
    bool external_on;
    const char16_t* line;
  };
  constexpr std::u16string_view kExternal =
      u"[DoDecideNextFreeQBlkStatus] Can not find enough hidden block in select plane mode , force external copyback";
  constexpr std::u16string_view kInternal = u"[DoDecideNextFreeQBlkStatus] B27Bx2 Force internal CB";
  const std::vector<Case> cases = {
      {"all-plane data pick in 8LC mode", u"MP_58201XYZ.bin", 1, 0x08, 0x38, 0, 0, true, kExternal.data()},
      {"internal copy forced by the setting", u"MP_58201XYZ.bin", 1, 0x08, 0x38, 1, -1, false, nullptr},
      {"two-CE B27B turns internal copy-back on", u"MP_58201DF1G.bin", 2, 0x08, 0x38, 0, 1, false, kInternal.data()},
      {"outside 8LC mode", u"MP_58201XYZ.bin", 1, 0x00, 0x38, 0, -1, false, nullptr},
      {"selected plane mode", u"MP_58201XYZ.bin", 1, 0x08, 0x28, 0, -1, false, nullptr},
      {"the SLC-only class still searched", u"MP_58201XYZ.bin", 1, 0x08, 0x3C, 0, -1, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Geometry g;
    g.card_mode0 = 0x41;
    g.ces = c.ces;
    Make(1000, g, c.mp_bin);
    e->m_bSortOutAttr = c.attr;
    e->Force_InternalCopy = c.force_internal;
    e->m_pstVxBitTbl->bMaxGoodPlaneIdx = 3;
    e->m_bBinLevelMask = 0x0F;
    std::uint8_t* cis = e->m_pbCISImage;
    ASSERT_NE(cis, nullptr);
    cis[3] = 0x00;
    cis[12] = 0x00;
    cis[13] = 0x80;
    Info().bmInternalCB(1);
    if (c.internal == 1) Info().bmInternalCB(0);
    platform::DebugCapture capture;
    e->EnableLog = 1;
    std::uint8_t flag = c.flag, ce = 0;
    ASSERT_EQ(e->DoDecideNextFreeQBlkStatus(0, &flag, &ce, 1, 1), 1);
    // The best plane of two, no all-plane mode, a data block of the level searched.
    EXPECT_EQ(flag, 0x08 | 0x01 | 0x40);
    const int expected_internal = c.internal < 0 ? 1 : c.internal;
    EXPECT_EQ(Info().bmInternalCB(), expected_internal);
    EXPECT_EQ(cis[3], c.external_on ? 0x08 : 0x00);
    EXPECT_EQ(cis[12], c.external_on ? 0x04 : 0x00);
    EXPECT_EQ(cis[13], c.internal == 1 ? 0x86 : 0x80);
    EXPECT_EQ(e->m_bBinLevelMask, c.external_on ? 0x0Cu : 0x0Fu);
    if (c.line != nullptr) {
      EXPECT_TRUE(capture.Contains(c.line));
    } else {
      EXPECT_FALSE(capture.Contains(u"[DoDecideNextFreeQBlkStatus]"));
    }
  }
  // Only the first pick decides: a later data pick leaves the copy-back alone.
  Geometry g;
  g.card_mode0 = 0x41;
  Make(1000, g);
  e->m_bSortOutAttr = 0x08;
  Info().bmInternalCB(1);
  std::fill(std::begin(e->m_wDataFreeQPerPlane), std::end(e->m_wDataFreeQPerPlane), 4);
  std::uint8_t flag = 0x38, ce = 0;
  ASSERT_EQ(e->DoDecideNextFreeQBlkStatus(0, &flag, &ce, 1, 0), 1);
  EXPECT_EQ(Info().bmInternalCB(), 1);
}

TEST_F(ModeCase, GroupOneEstimatesUseGroupOnesBootInfo) {
  Make(1000);
  const qv::BootInfo g0 = Info();
  const qv::BootInfo g1 = rig.record->boot->Group1Info();
  ASSERT_EQ(e->m_pstBootG1, rig.record->boot->group1[0]);
  e->m_pstVxBitTbl->GoodBlkCntPerPlane[0] = 31;
  e->m_pstVxBitTbl->GoodBlkCntPerPlane[1] = 31;
  g0.bLinkTblBlkNum(0x55);
  // Group 1: 28 system blocks (bit 2), 22 free-queue blocks (bit 0; native planes 2
  // keep it from 44), a link-table factor of 2: 1000 - 28 - 22 - 10 = 940 left,
  // 2 x ceil(940 / 514) = 4 link-table blocks.
  g1.bSpecialCaseFlag(0x05);
  g1.VXPlane(2);
  g1.bLinkPagePerBlk(2);
  EXPECT_EQ(e->DoCalculateHiddenDataFreeQG1(10), 28 + 22 + 4);
  EXPECT_EQ(g1.bLinkTblBlkNum(), 4);
  EXPECT_EQ(g0.bLinkTblBlkNum(), 0x55);  // group 0 untouched
  // Two groups reserve the system blocks twice: 912 left, still 4.
  g1.bmTwoGroup(1);
  EXPECT_EQ(e->DoCalculateHiddenDataFreeQG1(10), 28 + 22 + 4);
  EXPECT_EQ(e->DoCalculateHiddenDataFreeQG1(420), 28 + 22 + 2);  // 1000 - 78 - 420 = 502 left
  // The group estimate of group 0 on the same bitmap record: 16 + 44 + 8.
  EXPECT_EQ(e->DoCalculateHiddenDataFreeQ(10), 16 + 44 + 8);

  // The residual helper on group 1's pages and sectors: 512 pages of 8 sectors on
  // 500 blocks give 1,000 MB, the same size as group 0's 256 pages of 16 sectors,
  // and 2 KB per sector pair: (1000 - 960) x 1024 / 2048 = 20 blocks.
  e->m_pstVxBitTbl->wGoodVxBlkCnt = 600;
  g1.wUserPageNum(512);
  g1.bVX_SectorPerPage(8);
  EXPECT_EQ(e->DoCalculateGroupResidualBlk(100), 20);
  EXPECT_EQ(e->DoCalculateGroupResidualBlkG1(100), 20);
  // 192 pages: 375 MB, 135 MB above the 240 MB bin, 768 KB a block.
  g1.wUserPageNum(192);
  EXPECT_EQ(e->DoCalculateGroupResidualBlkG1(100), 180);
  g1.wUserPageNum(0);  // no capacity reaches no bin
  EXPECT_EQ(e->DoCalculateGroupResidualBlkG1(100), 0);
  EXPECT_EQ(e->DoCalculateGroupResidualBlk(100), 20);
}

TEST_F(ModeCase, PickerClassTablesByTheSearchFlag) {
  // A 3D flash in 8LC mode: every block good in every class until the test marks it.
  Geometry g;
  g.card_mode0 = 0x41;
  e = rig.Build(g);
  e->m_bSortOutAttr = 0x08;
  e->DoInitializeVXBitMapAndEccLevelTbl();
  ASSERT_NE(e->m_pstVxBitTbl, nullptr);
  _stVXBitTbl_K641& t = *e->m_pstVxBitTbl;
  ASSERT_NE(t.pbSLCOnlyTbl, nullptr);
  ASSERT_NE(t.pbAllGoodTbl, nullptr);
  const std::size_t bytes = e->m_nVxTblBytes;
  const auto level = [&](bool second, std::uint8_t k, std::uint32_t n) {
    std::uint8_t* bits = second ? e->m_stVxEccLevelTbl[0][k].pbSLCLevel : e->m_stVxEccLevelTbl[0][k].pbLevel;
    bits[n / 8] = static_cast<std::uint8_t>(bits[n / 8] & ~(1u << (n % 8)));
  };
  const auto marked = [&](const std::uint8_t* table, std::uint32_t n) { return ((table[n / 8] >> (n % 8)) & 1) != 0; };
  const auto clear = [&](std::uint8_t* table, std::uint32_t n) {
    table[n / 8] = static_cast<std::uint8_t>(table[n / 8] & ~(1u << (n % 8)));
  };
  t.wGoodVxBlkCnt = 500;
  t.wAllGoodVxBlkCnt = 400;
  t.wGoodSLCOnlyVxBlkCnt = 5;
  for (auto& c : t.GoodBlkCntPerPlane) c = 100;
  // SLC-only class: only blocks 20 (level 3) and 40 (level 9) on the second bitmaps.
  std::fill_n(t.pbSLCOnlyTbl, bytes, 0xFF);
  clear(t.pbSLCOnlyTbl, 20);
  clear(t.pbSLCOnlyTbl, 40);
  level(true, 3, 20);
  level(true, 9, 40);
  // All-good class: block 30 of level 2 on the second bitmaps, 32 of level 1 on the first only.
  std::fill_n(t.pbAllGoodTbl, bytes, 0xFF);
  clear(t.pbAllGoodTbl, 30);
  clear(t.pbAllGoodTbl, 32);
  level(true, 2, 30);
  level(false, 1, 32);
  _stVxBlock_K641 out{};
  const auto pick = [&](std::uint8_t flag, int data = 0) {
    out = {};
    return e->DoAssignHiddenBlock_UsingVxBitmapTbl(&out, flag, data, 0, 0);
  };

  // SLC-only first, up to the level setting: 9 is above 5, so 40 is passed over.
  e->bSLCOnlyMaxECCForHiddenFreeQ = 5;
  ASSERT_EQ(pick(0x4C), 1);
  EXPECT_EQ(out.wBlock, 20);
  EXPECT_EQ(out.bEccLevel, 3);
  EXPECT_EQ(t.wGoodSLCOnlyVxBlkCnt, 4);
  EXPECT_EQ(t.wAllGoodVxBlkCnt, 400);  // the all-good class had it marked already
  EXPECT_TRUE(marked(t.pbSLCOnlyTbl, 20));
  // Then the all-good class with its second bitmaps: 30, not 32.
  ASSERT_EQ(pick(0x4C), 1);
  EXPECT_EQ(out.wBlock, 30);
  EXPECT_EQ(out.bEccLevel, 2);
  EXPECT_EQ(t.wGoodSLCOnlyVxBlkCnt, 4);  // the second pass leaves the SLC-only count
  EXPECT_EQ(t.wAllGoodVxBlkCnt, 399);
  EXPECT_EQ(t.wGoodVxBlkCnt, 498);
  EXPECT_TRUE(marked(t.pbAllGoodTbl, 30));
  // With the level setting back at 15, 40 of level 9 comes before the all-good class.
  e->bSLCOnlyMaxECCForHiddenFreeQ = 15;
  clear(t.pbAllGoodTbl, 30);  // 30 would be found again if the class were searched first
  ASSERT_EQ(pick(0x4C), 1);
  EXPECT_EQ(out.wBlock, 40);
  // Nothing of the second bitmaps left: 32 is of level 1 on the first bitmap only.
  t.pbAllGoodTbl[30 / 8] = static_cast<std::uint8_t>(t.pbAllGoodTbl[30 / 8] | (1u << (30 % 8)));
  EXPECT_EQ(pick(0x4C), 0);
  EXPECT_EQ(pick(0x40), 0);  // 8LC mode: the all-good class, second bitmaps

  // System blocks pass over blocks the SLC-retry table marks when CIS byte 13 bit 2
  // is set; data blocks do not.
  clear(t.pbAllGoodTbl, 50);
  level(true, 1, 50);
  clear(t.pbAllGoodTbl, 52);
  level(true, 4, 52);
  t.pbSLCRetryTbl[50 / 8] = static_cast<std::uint8_t>(t.pbSLCRetryTbl[50 / 8] | (1u << (50 % 8)));
  e->m_pbCISImage[13] = 0x04;
  ASSERT_EQ(pick(0x40), 1);
  EXPECT_EQ(out.wBlock, 52);
  clear(t.pbAllGoodTbl, 52);
  ASSERT_EQ(pick(0x40, 1), 1);
  EXPECT_EQ(out.wBlock, 50);

  // Random dummy mode: the SLC-only class with the first bitmaps, the pick marked there.
  Info().bmRandomDummy(1);
  clear(t.pbSLCOnlyTbl, 60);
  level(false, 6, 60);
  ASSERT_EQ(pick(0x40), 1);
  EXPECT_EQ(out.wBlock, 60);
  EXPECT_EQ(out.bEccLevel, 6);
  EXPECT_TRUE(marked(t.pbSLCOnlyTbl, 60));
}

// --- On a simulated drive ------------------------------------------------------------------

// The drive's native tables set up again as the 3D flash of 8LC mode has them:
// every block good in the all-good class with the levels of the fixture on both
// level bitmaps, no SLC-only block, block 0 bad.
void MakeEightLc(DriveRig& rig) {
  const qv::BootInfo b = rig.record->boot->Group0Info();
  b.bFS_Card_Mode()[0] = 0x41;
  rig.e->m_bSortOutAttr = 0x08;
  rig.e->DoInitializeVXBitMapAndEccLevelTbl();
  _stVXBitTbl_K641& t = *rig.e->m_pstVxBitTbl;
  ASSERT_NE(t.pbAllGoodTbl, nullptr);
  ASSERT_NE(t.pbSLCOnlyTbl, nullptr);
  for (std::uint32_t n = 1; n < rig.blocks; ++n)
    for (std::uint8_t* bits : {rig.e->m_stVxEccLevelTbl[0][rig.levels[n]].pbLevel,
                               rig.e->m_stVxEccLevelTbl[0][rig.levels[n]].pbSLCLevel})
      bits[n / 8] = static_cast<std::uint8_t>(bits[n / 8] & ~(1u << (n % 8)));
  t.pbTbl[0] |= 1;
  t.pbAllGoodTbl[0] |= 1;
  std::fill_n(t.pbSLCOnlyTbl, rig.e->m_nVxTblBytes, 0xFF);
  t.wGoodVxBlkCnt = static_cast<std::uint16_t>(rig.blocks - 1);
  t.wAllGoodVxBlkCnt = t.wGoodVxBlkCnt;
  t.wGoodSLCOnlyVxBlkCnt = 0;
  t.wGood8LCOnlyVxBlkCnt = 0;
}

TEST(DgInitReservationModesDriveTest, TooManyVerifyFailuresOn3dFlashStartAnotherRound) {
  for (const bool three_d : {false, true}) {
    SCOPED_TRACE(three_d ? "3D flash in 8LC mode" : "other flash");
    DriveRig rig;
    if (three_d) {
      MakeEightLc(rig);
      if (::testing::Test::HasFatalFailure()) return;
    }
    const qv::BootInfo b = rig.record->boot->Group0Info();
    ASSERT_EQ(b.Flash_Type() == 4 && rig.e->m_bSortOutAttr == 0x08, three_d);
    // Failures left from before: above the limit of 1 CE x 100.
    rig.e->m_wVerifyFailCnt = 101;
    rig.e->m_stStatus = {1, 39, 0};
    platform::DebugCapture capture;
    rig.e->EnableLog = 1;
    const int result = rig.e->DoReservedHiddenBlock_UsingVxBitmapTbl(1);
    if (!three_d) {
      // The first failed pick ends the reservation; no candidate was verified.
      EXPECT_EQ(result, 0);
      EXPECT_EQ(rig.e->m_stStatus.bStep, STEP_FUNCTION_CONFIG);
      EXPECT_EQ(rig.e->m_stStatus.bErrorCode, DG_RESERVED_HIDDEN_FAIL);
      EXPECT_EQ(capture.Count(u"System block: Verify......\n"), 0u);
      continue;
    }
    // The counter starts again and the search goes on in the all-good class, plane 0 first.
    ASSERT_EQ(result, 1) << int{rig.e->m_stStatus.bErrorCode};
    EXPECT_EQ(capture.Count(u"System block: Verify......\n"), 2u);
    const std::uint16_t cis0 = b.wCISBlk(0), cis1 = b.wCISBlk(1);
    EXPECT_NE(cis0, cis1);
    EXPECT_TRUE(rig.Marked(cis0));
    EXPECT_TRUE(rig.Marked(cis1));
    EXPECT_EQ(rig.levels[cis0], 1);
    EXPECT_EQ(cis0 % 2, 0u);
    EXPECT_TRUE(capture.Contains(u"bReserveHiddenFlag=0x60"));  // bits 2 and 4 cleared, plane 0
  }
}

TEST(DgInitReservationModesDriveTest, FreeQueueTableHoldsHiddenPicksFirstAndTheLinkCount) {
  DriveRig rig;
  const qv::BootInfo b = rig.record->boot->Group0Info();
  const std::uint32_t good_before = rig.e->m_pstVxBitTbl->wGoodVxBlkCnt;
  platform::DebugCapture capture;
  rig.e->EnableLog = 1;
  ASSERT_EQ(rig.e->DoReservedHiddenBlock_UsingVxBitmapTbl(0), 1);
  const std::uint32_t hidden = b.wFirstFreeRunEnd(), data = b.bDataFreeQueueBlkNum(), total = b.wSysBlkListEnd();
  ASSERT_GT(hidden, 0u);
  ASSERT_GT(data, 0u);
  EXPECT_EQ(total, hidden + data);
  // The picks in trace order: the hidden ones, the switch, then the data ones.
  std::vector<std::uint16_t> traced;
  std::size_t switch_at = 0;
  for (const std::u16string& line : capture.Lines()) {
    if (line.find(u"Start to search data freeQ block") != std::u16string::npos) switch_at = traced.size();
    const std::size_t at = line.find(u"wFreeQBlkIndex=0x");
    const std::size_t vx = line.find(u"wVxBlkIndex=0x");
    if (at == std::u16string::npos || vx == std::u16string::npos) continue;
    traced.push_back(static_cast<std::uint16_t>(std::stoul(std::string(line.begin() + vx + 14, line.begin() + vx + 18), nullptr, 16)));
  }
  ASSERT_EQ(traced.size(), total);
  EXPECT_EQ(switch_at, hidden);
  for (std::size_t j = 0; j < total; ++j) EXPECT_EQ(rig.Entry(j), traced[j]) << j;
  // The table's bytes are big-endian.
  const std::uint8_t* table = rig.record->boot->group0[qv::kBootEntryFreeQueue];
  EXPECT_EQ(table[0], traced[0] >> 8);
  EXPECT_EQ(table[1], traced[0] & 0xFF);
  EXPECT_EQ(capture.Count(u"Hidden freeQ block: Verify......\n"), hidden);
  EXPECT_EQ(capture.Count(u"Data freeQ block: Do not Verify......\n"), data);
  // +85: two link-table blocks per (factor x 256 + 2) blocks left after the need.
  const std::uint32_t need = hidden + data + 4;
  const std::uint32_t per = b.bLinkPagePerBlk() * 256u + 2;
  EXPECT_EQ(b.bLinkTblBlkNum(), 2 * ((good_before - need + per - 1) / per));
}

TEST(DgInitReservationModesDriveTest, RetriesOfTheLinkStepsAndOfAStepThatNamesNothing) {
  for (const std::uint8_t step : {25, 26, 27}) {
    SCOPED_TRACE(int{step});
    DriveRig rig;
    const qv::BootInfo b = rig.record->boot->Group0Info();
    const std::uint16_t untouched = rig.Entry(40);
    rig.e->m_stStatus = {1, step, 0};
    ASSERT_EQ(rig.e->DoReservedHiddenBlock_UsingVxBitmapTbl(1), 1);
    const std::uint8_t link = b.bLinkTblBlkNum();
    ASSERT_GT(link, 0);
    EXPECT_EQ(rig.e->m_wFreeQBlkIndex, link);
    std::set<std::uint16_t> picked;
    for (std::size_t j = 0; j < link; ++j) picked.insert(rig.Entry(j));
    EXPECT_EQ(picked.size(), link);
    ASSERT_LT(link, 40);
    EXPECT_EQ(rig.Entry(link), untouched);  // nothing behind the link-table blocks
  }
  // Step 32: the counts are settled, no block is picked or marked.
  DriveRig rig;
  const qv::BootInfo b = rig.record->boot->Group0Info();
  const std::vector<std::uint8_t> before(rig.e->m_pstVxBitTbl->pbTbl,
                                         rig.e->m_pstVxBitTbl->pbTbl + rig.e->m_nVxTblBytes);
  const std::uint32_t good = rig.e->m_pstVxBitTbl->wGoodVxBlkCnt;
  const std::uint16_t cis0 = b.wCISBlk(0), isp0 = b.wISPBlk(0), entry0 = rig.Entry(0);
  rig.e->m_stStatus = {1, 32, 0};
  ASSERT_EQ(rig.e->DoReservedHiddenBlock_UsingVxBitmapTbl(1), 1);
  EXPECT_GT(b.wSysBlkListEnd(), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(rig.e->m_pstVxBitTbl->pbTbl, rig.e->m_pstVxBitTbl->pbTbl + rig.e->m_nVxTblBytes),
            before);
  EXPECT_EQ(rig.e->m_pstVxBitTbl->wGoodVxBlkCnt, good);
  EXPECT_EQ(rig.e->m_wFreeQBlkIndex, 0);
  EXPECT_EQ(b.wCISBlk(0), cis0);
  EXPECT_EQ(b.wISPBlk(0), isp0);
  EXPECT_EQ(rig.Entry(0), entry0);
}

// Without the BootInfo bit that marks the classes, the class a block was found in
// still keeps it from being found again.
TEST(DgInitReservationModesDriveTest, PicksIn8LcModeAreDistinct) {
  for (const bool mark_classes : {false, true}) {
    SCOPED_TRACE(mark_classes ? "classes marked by BootInfo" : "classes left to the picker");
    DriveRig rig;
    MakeEightLc(rig);
    if (::testing::Test::HasFatalFailure()) return;
    const qv::BootInfo b = rig.record->boot->Group0Info();
    rig.record->boot->group0[0][493] = mark_classes ? 0x08 : 0x00;
    ASSERT_EQ(rig.e->DoReservedHiddenBlock_UsingVxBitmapTbl(0), 1) << int{rig.e->m_stStatus.bErrorCode};
    std::vector<std::uint16_t> picks = {b.wCISBlk(0), b.wCISBlk(1), b.wISPBlk(0), b.wISPBlk(1)};
    for (std::size_t j = 0; j < b.wSysBlkListEnd(); ++j) picks.push_back(rig.Entry(j));
    const std::set<std::uint16_t> distinct(picks.begin(), picks.end());
    EXPECT_EQ(distinct.size(), picks.size());
    EXPECT_EQ(distinct.count(0), 0u);
    for (const std::uint16_t n : picks) {
      EXPECT_TRUE(rig.Marked(n)) << n;
      EXPECT_TRUE((rig.e->m_pstVxBitTbl->pbAllGoodTbl[n / 8] >> (n % 8)) & 1) << n;
    }
    EXPECT_EQ(rig.e->m_pstVxBitTbl->wAllGoodVxBlkCnt, rig.blocks - 1 - picks.size());
  }
}

TEST(DgInitReservationModesDriveTest, StopAfterAFailedVerifyAndThe8LcEraseToggle) {
  // Block 6, the first system candidate, fails its programs.
  auto profile = sim::StandardProfile(8, 1);
  profile.defects.grown_bad = {sim::GrownBadBlock{dginit_k641::testing::PartsOf(6)[0], 1}};
  {
    // Progress call 1 is the pick loop's, 2 the one after the first failed verify.
    DriveRig rig(profile);
    rig.host->StopAtProgressCall(2);
    rig.e->m_stStatus = {1, 39, 0};
    platform::DebugCapture capture;
    rig.e->EnableLog = 1;
    EXPECT_EQ(rig.e->DoReservedHiddenBlock_UsingVxBitmapTbl(1), 0);
    EXPECT_EQ(rig.info.xStop, 1);
    EXPECT_EQ(rig.e->m_stStatus.xResult, 1);
    EXPECT_EQ(rig.e->m_stStatus.bStep, 39);
    EXPECT_EQ(capture.Count(u"System block: Verify......\n"), 1u);
    EXPECT_FALSE(rig.Marked(6));
  }
  {
    // 8LC mode with the toggle: each failed verify flips the erase mode.
    DriveRig rig(profile);
    MakeEightLc(rig);
    if (::testing::Test::HasFatalFailure()) return;
    rig.e->m_xToggle8LCErase = 1;
    rig.e->m_bED38LCErase = 1;
    rig.e->m_stStatus = {1, 39, 0};
    platform::DebugCapture capture;
    rig.e->EnableLog = 1;
    ASSERT_EQ(rig.e->DoReservedHiddenBlock_UsingVxBitmapTbl(1), 1);
    const std::vector<std::u16string> lines = capture.Lines();
    std::vector<bool> flips;
    for (const std::u16string& line : lines) {
      if (line.find(u"------Disable m_bED38LCErase.Change to use SLC erase mode!------") != std::u16string::npos)
        flips.push_back(false);
      if (line.find(u"------Enable m_bED38LCErase.Change to use 8LC erase mode!------") != std::u16string::npos)
        flips.push_back(true);
    }
    EXPECT_EQ(flips, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(rig.e->m_bED38LCErase, 0);
    EXPECT_TRUE(rig.e->m_pstVxBitTbl->pbAllGoodTbl[0] & (1u << 6));  // marked in the class searched
    const qv::BootInfo b = rig.record->boot->Group0Info();
    EXPECT_NE(b.wCISBlk(0), 6);
  }
}

}  // namespace
