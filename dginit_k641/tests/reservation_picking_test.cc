// Picking reserved blocks from hand-set native bitmaps and ECC-level bitmaps.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "capacity_fixture.h"

namespace {

using dginit_k641::testing::CapacityRig;
using dginit_k641::testing::FixedIspEngine;
using dginit_k641::testing::Geometry;

// Native tables for the rig's geometry (512 native blocks per CE group), every
// block good, no block at any ECC level until the test places it.
struct PickCase : ::testing::Test {
  CapacityRig rig;
  std::unique_ptr<FixedIspEngine> e;
  platform::DebugCapture capture;

  void Make(Geometry g = {}) {
    e = rig.Build(g);
    e->DoInitializeVXBitMapAndEccLevelTbl();
    ASSERT_NE(e->m_pstVxBitTbl, nullptr);
    e->m_pstVxBitTbl->wGoodVxBlkCnt = 1000;
    for (auto& c : e->m_pstVxBitTbl->GoodBlkCntPerPlane) c = 100;
    e->EnableLog = 1;
  }
  // Clear bit n of the level bitmap: native block n is of level k.
  void Level(std::uint8_t k, std::uint32_t n) {
    std::uint8_t* bits = e->m_stVxEccLevelTbl[0][k].pbLevel;
    bits[n / 8] = static_cast<std::uint8_t>(bits[n / 8] & ~(1u << (n % 8)));
  }
  bool Marked(std::uint32_t n) { return (e->m_pstVxBitTbl->pbTbl[n / 8] >> (n % 8)) & 1; }
  int Pick(std::uint8_t flag, std::uint8_t ce = 0, std::uint8_t die = 0, int data = 0) {
    out = {};
    return e->DoAssignHiddenBlock_UsingVxBitmapTbl(&out, flag, data, ce, die);
  }
  _stVxBlock_K641 out{};
};

TEST_F(PickCase, LowestLevelFirstOnTheSelectedPlane) {
  Make();
  Level(1, 10);
  Level(1, 11);
  Level(2, 3);
  Level(2, 4);
  // Plane 1, only blocks of the level searched: 11 (10 is on plane 0), then 3 of level 2.
  ASSERT_EQ(Pick(0x41), 1);
  EXPECT_EQ(out.wBlock, 11);
  EXPECT_EQ(out.bEccLevel, 1);
  EXPECT_EQ(out.bZone, 0);
  EXPECT_EQ(out.bBlock, 11);
  ASSERT_EQ(Pick(0x41), 1);
  EXPECT_EQ(out.wBlock, 3);
  EXPECT_EQ(out.bEccLevel, 2);
  EXPECT_TRUE(Marked(11));
  EXPECT_TRUE(Marked(3));
  EXPECT_FALSE(Marked(4));
  EXPECT_EQ(e->m_pstVxBitTbl->wGoodVxBlkCnt, 998);
  EXPECT_EQ(e->m_pstVxBitTbl->wBadVxBlkCnt, 2);
  EXPECT_EQ(e->m_pstVxBitTbl->GoodBlkCntPerPlane[1], 98);
  EXPECT_EQ(e->m_pstVxBitTbl->GoodBlkCntPerPlane[0], 100);
  // Nothing of any level left on plane 1.
  EXPECT_EQ(Pick(0x41), 0);
  EXPECT_TRUE(capture.Contains(u"CE 0 die 0: can not find the candidate block with selected plane(1) mode in current "
                               u"ecc level(1).\n"));
  EXPECT_TRUE(capture.Contains(
      u"CE 0 die 0: can not find the candidate block with selected plane(1) mode in all ecc level.\n"));
  // All planes: block 10 of level 1, then block 4 of level 2.
  ASSERT_EQ(Pick(0x50), 1);
  EXPECT_EQ(out.wBlock, 10);
  EXPECT_TRUE(capture.Contains(u"System block: Do not verify!\n"));
  ASSERT_EQ(Pick(0x50, 0, 0, 1), 1);
  EXPECT_EQ(out.wBlock, 4);
  EXPECT_TRUE(capture.Contains(u"Data freeQ block: Do not Verify......\n"));
  ASSERT_EQ(Pick(0x58), 0);
  EXPECT_FALSE(capture.Contains(u"Hidden freeQ block: Do not verify!\n"));  // no candidate was found
  EXPECT_TRUE(capture.Contains(u"CE 0 die 0: can not find the candidate block with all plane mode in all ecc level.\n"));
}

TEST_F(PickCase, PicksAreDistinctAndMatchANaiveSearch) {
  Make();
  // Levels 1..15 spread over the blocks; a naive search of the same rules.
  std::vector<std::uint8_t> level(512, 0);
  for (std::uint32_t n = 1; n < 512; ++n) {
    level[n] = static_cast<std::uint8_t>(1 + (n * 7) % 15);
    Level(level[n], n);
  }
  std::set<std::uint32_t> taken;
  for (int i = 0; i < 40; ++i) {
    const std::uint8_t plane = static_cast<std::uint8_t>(i % 2);
    // The naive oracle: lowest level, then lowest block of that plane not taken.
    std::uint32_t want = 0xFFFF;
    for (std::uint8_t k = 1; k <= 15 && want == 0xFFFF; ++k)
      for (std::uint32_t n = 0; n < 512; ++n)
        if (level[n] == k && n % 2 == plane && taken.count(n) == 0) {
          want = n;
          break;
        }
    ASSERT_EQ(Pick(static_cast<std::uint8_t>(0x48 | plane)), 1);
    EXPECT_EQ(out.wBlock, want);
    EXPECT_EQ(out.bEccLevel, level[want]);
    EXPECT_TRUE(taken.insert(out.wBlock).second);
  }
  EXPECT_EQ(e->m_pstVxBitTbl->wGoodVxBlkCnt, 1000 - 40);
}

TEST_F(PickCase, CountersOfTheBlocksOwnCeGroupAndDie) {
  Geometry g;
  g.ces = 2;
  g.fs_zones = 2;
  g.zones_1p = 4;  // 1,024 blocks a CE, two dies of 512
  g.vx_zones = 4;
  Make(g);
  Level(1, 1024 + 512 + 9);  // CE group 1, die 1, plane 1
  Level(1, 9);
  ASSERT_EQ(Pick(0x41, 1, 0), 1);
  EXPECT_EQ(out.wBlock, 1024 + 512 + 9);
  EXPECT_EQ(e->m_bCurrentDieIdx[1], 1);
  // Sub-block 1 of CE group 1 is entry 1 + 2 x 1.
  EXPECT_EQ(e->m_pstVxBitTbl->GoodBlkCntPerPlane[3], 99);
  EXPECT_EQ(e->m_pstVxBitTbl->GoodBlkCntPerPlane[1], 100);
  // The search starts at the die asked for and wraps to the others.
  Level(1, 1024 + 5);
  ASSERT_EQ(Pick(0x41, 1, 1), 1);
  EXPECT_EQ(out.wBlock, 1024 + 5);
  EXPECT_EQ(e->m_bCurrentDieIdx[1], 0);

  // Zones per die of 0 name no die: nothing is picked, nothing divided by zero.
  rig.Info().bZonePerDie(0);
  EXPECT_EQ(Pick(0x41, 0, 0), 0);
  EXPECT_FALSE(Marked(9));
}

TEST_F(PickCase, PlaneRotationAndNextStatus) {
  Geometry g;
  g.ces = 2;
  Make(g);
  std::uint8_t flag = 0x08, ce = 0;
  std::fill(std::begin(e->m_wHiddenFreeQPerPlane), std::end(e->m_wHiddenFreeQPerPlane), 5);
  // Slots: CE x 2 + plane; from CE 0 plane 1 the next slot is CE 1 plane 0.
  EXPECT_EQ(e->DoGetNextSelectedPlaneAndCEAndTbl(0, &flag, 0, 1, &ce), 0);
  EXPECT_EQ(ce, 1);
  // Slots whose target is done are passed over.
  e->m_wHiddenFreeQPerPlane[2] = 0;
  ce = 0;
  EXPECT_EQ(e->DoGetNextSelectedPlaneAndCEAndTbl(0, &flag, 0, 1, &ce), 1);
  EXPECT_EQ(ce, 1);
  // After failures: the next slot whatever its target; all rounds failed: nothing.
  e->m_bPickFailCnt = 1;
  ce = 0;
  EXPECT_EQ(e->DoGetNextSelectedPlaneAndCEAndTbl(1, &flag, 0, 1, &ce), 0);
  EXPECT_EQ(ce, 1);
  e->m_bPickFailCnt = 6;  // CEs x (planes + 1)
  EXPECT_EQ(e->DoGetNextSelectedPlaneAndCEAndTbl(1, &flag, 0, 1, &ce), 0xFF);
  EXPECT_EQ(e->DoDecideNextFreeQBlkStatus(1, &flag, &ce, 0, 0), 0);

  // First picks: the best plane, verified hidden blocks, unverified data blocks.
  e->m_bPickFailCnt = 0;
  e->m_pstVxBitTbl->bMaxGoodPlaneIdx = 3;
  flag = 11;
  ASSERT_EQ(e->DoDecideNextFreeQBlkStatus(0, &flag, &ce, 0, 1), 1);
  EXPECT_EQ(flag, 0x08 | 0x01 | 0x20 | 0x40);
  flag = 0x3F;
  ASSERT_EQ(e->DoDecideNextFreeQBlkStatus(0, &flag, &ce, 1, 1), 1);
  EXPECT_EQ(flag, 0x08 | 0x01 | 0x40);
  // Two groups: hidden blocks on the group-0 plane first, then the other plane.
  rig.Info().bmTwoGroup(1);
  rig.Info().bGroupOrder(1);
  rig.Info().bLinkTblBlkNum(2);
  e->m_bGroup0HFQBlkNum = 3;
  e->m_bGroup1HFQBlkNum = 2;
  e->m_bGroup0DFQBlkNum = 2;
  for (const auto& [index, plane] :
       std::vector<std::pair<std::uint16_t, std::uint8_t>>{{0, 1}, {4, 1}, {5, 0}, {6, 0}, {7, 1}, {8, 1}, {9, 0}}) {
    e->m_wFreeQBlkIndex = index;
    flag = 0x18;
    ASSERT_EQ(e->DoDecideNextFreeQBlkStatus(0, &flag, &ce, 0, 0), 1);
    EXPECT_EQ(flag, 0x08 | plane) << index;
  }
}

}  // namespace
