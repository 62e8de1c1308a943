// The second flash group: the two-group card-mode record, the unusable plane,
// the fall-back to one group, the group order and the merged page tables.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "capacity_fixture.h"
#include "platform/debug_output.h"

namespace {

using dginit_k641::testing::CapacityRig;
using dginit_k641::testing::FixedIspEngine;
using dginit_k641::testing::Geometry;

// Runs the engine's two-group steps one at a time on hand-set records and tables, and compares the
// bytes they leave with expected values. Make builds an engine from a geometry and starts both
// groups from the same BootInfo, so a test sets only what should differ between them. Most tests
// then seed flags, counters and tables, make the call, and check the BootInfo records, the CIS
// flag, the extended card-mode record or the block bitmaps. The record has to be built with
// CheckGroupExtCrdMod before DecideGroupOrder, whose outcome is checked as a rearrangement of it.
struct TwoGroupCase : ::testing::Test {
  CapacityRig rig;
  // Members are destroyed in reverse order, so the engine goes before the rig that built it.
  std::unique_ptr<FixedIspEngine> e;

  void Make(Geometry g = {}, std::uint8_t sort_attr = 0) {
    e = rig.Build(g);
    e->m_bSortOutAttr = sort_attr;
    e->EnableLog = 1;
    e->isp = 0;
    e->isp_g1 = 0;
    e->DoInitializeVXBitMapAndEccLevelTbl();
    ASSERT_NE(e->m_pstVxBitTbl, nullptr);
    ASSERT_NE(e->m_pstBootG1, nullptr);
    ASSERT_NE(e->m_pbExtCrdMod, nullptr);
    ASSERT_NE(e->m_pbCISImage, nullptr);
    // Set before the copy below, so that both records carry the two-group flag.
    G0().bmTwoGroup(1);
    std::memcpy(e->m_pstBootG1, e->m_pstBoot, qv::kBootInfoBytes);
  }
  // BootInfo is returned by value, but its setters write through to the record bytes. That is why
  // a temporary such as G0() can be used to change the record.
  qv::BootInfo G0() { return e->Boot(); }
  qv::BootInfo G1() { return e->BootG1(); }
  // Entries in these buffers are two bytes each, high byte first: entry i sits at bytes 2i and 2i
  // + 1.
  std::uint8_t* Table(int group, qv::BootBufferEntry entry) {
    return group == 0 ? e->m_ppBootBufG0[entry] : e->m_ppBootBufG1[entry];
  }
  // The CIS keeps its two-group flag in bit 7 of byte 2, separate from bmTwoGroup in the BootInfo,
  // so tests check both.
  bool CisTwoGroup() const { return (e->m_pbCISImage[2] & 0x80) != 0; }
};

// Group 0 geometry 0x10..0x1B, group 1 0x20..0x2B, ECC modes 5 and 9.
TEST_F(TwoGroupCase, RecordHoldsBothGroupsSideBySide) {
  Make();
  // Bytes 48..59 of each BootInfo are the twelve that the record takes over. Distinct values per
  // byte and per group show a shifted or exchanged copy at once.
  for (std::size_t i = 0; i < 12; ++i) {
    e->m_pstBoot[48 + i] = static_cast<std::uint8_t>(0x10 + i);
    e->m_pstBootG1[48 + i] = static_cast<std::uint8_t>(0x20 + i);
  }
  G0().bmECCMode(5);
  G1().bmECCMode(9);
  // A non-zero fill shows that the call clears the whole record: the gaps at 16..19 and 32..35 and
  // everything from 38 on must come back as zero.
  std::fill_n(e->m_pbExtCrdMod, 512, 0xEE);
  e->CheckGroupExtCrdMod();
  std::vector<std::uint8_t> want(512, 0);
  const std::uint8_t g0[12] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B};
  const std::uint8_t g1[12] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B};
  std::copy(std::begin(g0), std::end(g0), want.begin() + 4);
  std::copy(std::begin(g1), std::end(g1), want.begin() + 20);
  want[36] = 5;
  want[37] = 9;
  EXPECT_EQ(std::vector<std::uint8_t>(e->m_pbExtCrdMod, e->m_pbExtCrdMod + 512), want);
  // Group 1's user pages: the word at +24 (BootInfo +52 of group 1).
  EXPECT_EQ(e->m_pbExtCrdMod[24], 0x24);
  EXPECT_EQ(e->m_pbExtCrdMod[25], 0x25);
}

TEST_F(TwoGroupCase, SamePatternsFallBackToOneGroup) {
  struct Case {
    const char* name;
    std::uint16_t pages0, pages1;
    std::uint8_t sectors1;
    int differ_at;  // user entry changed in group 1, -1 none
    bool one_group;
  };
  const std::vector<Case> cases = {
      {"identical tables", 64, 64, 16, -1, true},
      {"entry past the count differs", 64, 64, 16, 64, true},
      {"last counted entry differs", 64, 64, 16, 63, false},
      {"other page count", 64, 63, 16, -1, false},
      {"other sectors", 64, 64, 8, -1, false},
      {"no user pages", 0, 0, 16, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make();
    G0().wUserPageNum(c.pages0);
    G1().wUserPageNum(c.pages1);
    G1().bSectorPerPage(c.sectors1);
    G0().bSpecialCaseFlag(0x12);
    G1().bSpecialCaseFlag(0x10);
    // Both groups get the same table, entry i holding i, so the one changed entry below is the
    // only difference in content.
    std::uint8_t* u0 = Table(0, qv::kBootEntryUserPage);
    std::uint8_t* u1 = Table(1, qv::kBootEntryUserPage);
    for (std::size_t i = 0; i < 4096; ++i) {
      u0[2 * i] = u1[2 * i] = static_cast<std::uint8_t>(i >> 8);
      u0[2 * i + 1] = u1[2 * i + 1] = static_cast<std::uint8_t>(i);
    }
    // Flips the lowest bit of one entry, for example 63 (0x003F) to 0x003E. With 64 counted pages
    // entry 63 is the last one compared, and 64 is already outside. With no pages even a different
    // entry 0 does not count.
    if (c.differ_at >= 0) u1[2 * c.differ_at + 1] ^= 1;
    // Starts the flag at the opposite of the expected result, so the call has to write it both
    // when it falls back and when it keeps two groups.
    e->m_pbCISImage[2] = c.one_group ? 0x80 : 0x00;
    platform::DebugCapture capture;
    e->DoSettleTwoGroupPattern();
    EXPECT_EQ(G0().bmTwoGroup(), c.one_group ? 0 : 1);
    // On the fall-back group 1's flags go from 0x10 to 0x02; otherwise they stay as set.
    EXPECT_EQ(G1().bSpecialCaseFlag(), c.one_group ? 0x02 : 0x10);
    EXPECT_EQ(CisTwoGroup(), !c.one_group);
    EXPECT_EQ(capture.Contains(u"[3]: Two Group have the same patterns.\n"), c.one_group);
    EXPECT_EQ(capture.Contains(u"[3]: Change back to 1-Group.\n"), c.one_group);
  }
}

// Two CE groups of one native zone each on two FS planes, one native plane:
// native blocks 0..255 are group 0's, 256..511 group 1's; odd blocks on plane 1.
TEST_F(TwoGroupCase, UnusablePlaneIsMarkedBadOnItsOwnBlocks) {
  struct Case {
    const char* name;
    std::uint8_t flags;
    std::uint32_t plane;
  };
  // Bit 6 takes precedence: with 0xC0 only plane 0 is marked, and plane 1 keeps its good blocks.
  for (const Case& c : {Case{"bit 6: plane 0", 0x40, 0}, Case{"bit 7: plane 1", 0x80, 1},
                        Case{"both bits: plane 0", 0xC0, 0}}) {
    SCOPED_TRACE(c.name);
    Geometry g;
    g.ces = 2;
    g.vx_zones = 1;
    Make(g);
    _stVXBitTbl_K641& t = *e->m_pstVxBitTbl;
    const std::size_t bytes = e->m_nVxTblBytes;
    ASSERT_EQ(bytes, 256u);  // 2,048 bits for 512 native blocks
    std::fill_n(t.pbTbl, bytes, 0);
    std::fill_n(t.pbTbl + 64, bytes - 64, 0xA5);  // past the blocks: left as they are
    // Bad already: 1 and 257 (plane 1), 2 (plane 0).
    for (std::uint32_t n : {1u, 257u, 2u}) t.pbTbl[n / 8] |= static_cast<std::uint8_t>(1u << (n % 8));
    // The counters must agree with the bitmap: 512 native blocks less the three marked above.
    t.wGoodVxBlkCnt = 509;
    t.wBadVxBlkCnt = 3;
    // Indexed by group * 2 + plane, 128 blocks each. Block 2 is taken from entry 0, block 1 from
    // entry 1 and block 257 from entry 3, while group 1's plane 0 is still complete.
    const std::uint16_t per_plane[4] = {127, 127, 128, 127};
    std::copy(std::begin(per_plane), std::end(per_plane), t.GoodBlkCntPerPlane);
    G0().bFlashFlags(c.flags);
    G0().wBadVXBlkNum(3);
    platform::DebugCapture capture;
    e->DoMarkBadGroupBlock();
    // Only blocks that were still good are counted, so earlier bad ones are not counted twice.
    // Plane 0 loses 127 + 128 = 255, leaving 254 good and 258 bad; plane 1 loses 127 + 127 = 254,
    // leaving 255 good and 257 bad.
    const std::uint32_t newly = c.plane == 0 ? 127 + 128 : 127 + 127;
    EXPECT_EQ(G0().wBadVXBlkNum(), 3 + newly);
    EXPECT_EQ(t.wGoodVxBlkCnt, 509 - newly);
    EXPECT_EQ(t.wBadVxBlkCnt, 3 + newly);
    // The lost plane drops to zero in both groups, and the other plane's counts stay as they were.
    const std::uint16_t after0[4] = {0, 127, 0, 127};
    const std::uint16_t after1[4] = {127, 0, 128, 0};
    EXPECT_EQ(std::vector<std::uint16_t>(t.GoodBlkCntPerPlane, t.GoodBlkCntPerPlane + 4),
              std::vector<std::uint16_t>(c.plane == 0 ? after0 : after1, (c.plane == 0 ? after0 : after1) + 4));
    for (std::uint32_t n = 0; n < 512; ++n) {
      const bool bad = (t.pbTbl[n / 8] >> (n % 8)) & 1;
      const bool was_bad = n == 1 || n == 257 || n == 2;
      // Block 2 stays bad when plane 1 is lost, and blocks 1 and 257 when plane 0 is: marking adds
      // bits and clears none.
      ASSERT_EQ(bad, n % 2 == c.plane || was_bad) << n;
    }
    for (std::size_t i = 64; i < bytes; ++i) ASSERT_EQ(t.pbTbl[i], 0xA5) << i;
    EXPECT_TRUE(capture.Contains(u"[3]: Mark all bad group block as bad block.\n"));
    EXPECT_TRUE(capture.Contains(c.plane == 0 ? u"[3]: Bad plane: plane 0.\n" : u"[3]: Bad plane: plane 1.\n"));
  }
}

// A 3D flash in 8LC mode loses the plane's blocks in SLC mode as well.
TEST_F(TwoGroupCase, UnusablePlaneOfEightLcFlashIsBadInSlcModeToo) {
  Geometry g;
  g.card_mode0 = 0x40;
  Make(g, 0x08);
  _stVXBitTbl_K641& t = *e->m_pstVxBitTbl;
  ASSERT_NE(t.pbSLCOnlyTbl, nullptr);
  std::fill_n(t.pbTbl, e->m_nVxTblBytes, 0);
  std::fill_n(t.pbSLCOnlyTbl, e->m_nVxTblBytes, 0);
  t.pbSLCOnlyTbl[0] = 0x02;  // block 1: bad in SLC mode already
  t.wGoodVxBlkCnt = 512;
  // SLC mode has its own count. Of the 256 odd blocks block 1 is already bad here, so 255 are
  // newly lost and 511 - 255 = 256 remain, while the normal bad count grows by the full 256.
  t.wGoodSLCOnlyVxBlkCnt = 511;
  G0().bFlashFlags(0x80);
  G0().wBadVXBlkNum(0);
  e->DoMarkBadGroupBlock();
  EXPECT_EQ(G0().wBadVXBlkNum(), 256);
  EXPECT_EQ(t.wGoodSLCOnlyVxBlkCnt, 256);
  for (std::uint32_t n = 0; n < 512; ++n) ASSERT_EQ((t.pbSLCOnlyTbl[n / 8] >> (n % 8)) & 1, n % 2) << n;
}

// Both groups with the same BootInfo need the same U blocks (no table, swap
// code or bitmap blocks: only the hidden free queue); c and d are set around U.
TEST_F(TwoGroupCase, GroupOrderByPlaneCapacityAndLevels) {
  struct Case {
    const char* name;
    // c and d are the good block counts of plane 0 and plane 1, given relative to U so that the
    // cases hold whatever U comes to.
    int dc, dd;               // c = U + dc, d = U + dd
    std::uint16_t level0;     // group-0 blocks of level 1
    std::uint16_t level1;     // group-1 blocks of level 1 (odd native blocks)
    std::uint16_t pages0, pages1;
    int result;
    // Order 0 leaves group 0 on plane 0; order 1 puts it on plane 1 and group 1 in front.
    int order;
    bool two_group;
  };
  // The cases go down the tie-breaks. A plane with no more than U blocks settles the order alone,
  // and one with fewer than U also ends two-group mode; if neither plane exceeds U, the result is
  // 0. With room on both, the level counts decide, then the plane sizes, then the user pages.
  const std::vector<Case> cases = {
      {"u >= c and J >= d", 0, 0, 0, 0, 64, 64, 0, 0, true},
      {"u = c: group 0 to plane 1", 0, 1, 0, 0, 64, 64, 1, 1, true},
      {"u > c: plane 1, one group", -1, 1, 0, 0, 64, 64, 1, 1, false},
      {"J = d: group 0 stays", 1, 0, 0, 0, 64, 64, 1, 0, true},
      {"J > d: stays, one group", 1, -1, 0, 0, 64, 64, 1, 0, false},
      {"group 0 runs out first: i < j", 5, 5, 200, 0, 64, 64, 1, 0, true},
      {"group 1 runs out first: i > j", 5, 5, 0, 250, 64, 64, 1, 1, true},
      {"i = j, d < c", 6, 5, 0, 0, 64, 64, 1, 0, true},
      {"i = j, c < d", 5, 6, 0, 0, 64, 64, 1, 1, true},
      {"c = d, equal pages", 5, 5, 0, 0, 64, 64, 1, 0, true},
      {"c = d, group 0 more pages", 5, 5, 0, 0, 65, 64, 1, 0, true},
      {"c = d, group 0 fewer pages", 5, 5, 0, 0, 63, 64, 1, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make();
    for (const qv::BootInfo& b : {G0(), G1()}) {
      b.bBBTblBlkNum(0);
      b.bEccLvlTblBlkNum(0);
      b.bBitmapBlkNum(0);
      b.bBootDataBlkNum(0);
      b.bSectorPerPage(16);
      b.bVX_Card_Mode()[0] = 0;
    }
    G0().wUserPageNum(c.pages0);
    G1().wUserPageNum(c.pages1);
    G1().bmECCMode(7);
    // Preset to 1 in both records, so the one-group outcomes have to clear this byte and the
    // two-group ones must leave it.
    e->m_pstBoot[0x10B] = 1;
    e->m_pstBootG1[0x10B] = 1;
    e->m_pstVxBitTbl->wGoodVxBlkCnt = 500;
    e->m_pstVxBitTbl->GoodBlkCntPerPlane[0] = 1000;  // above 30, as c and d below
    e->m_pstVxBitTbl->GoodBlkCntPerPlane[1] = 1000;
    e->CheckGroupExtCrdMod();
    // Snapshot of the record before the decision; the expected result is derived from it at the
    // end of the loop.
    const std::vector<std::uint8_t> before(e->m_pbExtCrdMod, e->m_pbExtCrdMod + 512);
    // U is computed before the real plane counts go in, because those counts are defined as
    // offsets from it.
    const int U = e->DoCalculateHiddenDataFreeQ(0);
    ASSERT_EQ(U, e->DoCalculateHiddenDataFreeQG1(0));
    e->m_pstVxBitTbl->GoodBlkCntPerPlane[0] = static_cast<std::uint16_t>(U + c.dc);
    e->m_pstVxBitTbl->GoodBlkCntPerPlane[1] = static_cast<std::uint16_t>(U + c.dd);
    for (auto& level : e->m_stVxEccLevelTbl[0]) {
      // A cleared bit puts a block into a level, so 0xFF empties the bitmap. A level may have no
      // bitmap.
      if (level.pbLevel != nullptr) std::fill_n(level.pbLevel, e->m_nVxEccTblBytes, 0xFF);
      level.wLevelCnt = 0;
    }
    // Group 0's share is given through the counter alone, while group 1's is given as cleared bits
    // on the odd blocks: 250 of them are blocks 1, 3, up to 499. GroupLevelBlkCnt confirms that
    // these bits are counted for group 1.
    e->m_stVxEccLevelTbl[0][1].wLevelCnt = c.level0;
    for (std::uint32_t k = 0; k < c.level1; ++k) {
      const std::uint32_t n = 2 * k + 1;
      e->m_stVxEccLevelTbl[0][1].pbLevel[n / 8] &= static_cast<std::uint8_t>(~(1u << (n % 8)));
    }
    if (c.level1 > 0) ASSERT_EQ(e->GroupLevelBlkCnt(1, 1), c.level1);
    // Preset to the opposite of the expected flag, as in the pattern test. For result 0 the flag
    // is not checked.
    e->m_pbCISImage[2] = c.two_group ? 0 : 0x80;
    platform::DebugCapture capture;
    ASSERT_EQ(e->DecideGroupOrder(), c.result);
    EXPECT_TRUE(capture.Contains(u"[3]: [DecideGroupOrder] Decide group order\n"));
    if (c.result == 0) continue;
    // With order 1 group 1's BootInfo became group 0's: both carry the order.
    EXPECT_EQ(G0().bGroupOrder(), c.order);
    EXPECT_EQ(G1().bGroupOrder(), c.order);
    EXPECT_EQ(G0().bmTwoGroup(), c.two_group ? 1 : 0);
    EXPECT_EQ(G1().bmTwoGroup(), c.two_group ? 1 : 0);
    EXPECT_EQ(CisTwoGroup(), c.two_group);
    EXPECT_EQ(e->m_pstBoot[0x10B], c.two_group ? 1 : 0);
    EXPECT_EQ(e->m_pstBootG1[0x10B], c.two_group ? 1 : 0);
    EXPECT_EQ(capture.Contains(u"[3]: Change back to 1-Group mode. \n"), !c.two_group);
    std::vector<std::uint8_t> want = before;
    if (c.order == 1) {
      // Exchanges whole 16-byte halves, +4..+19 with +20..+35: the twelve geometry bytes and the
      // four after them. The ECC modes at 36 and 37 lie outside and are swapped separately.
      std::swap_ranges(want.begin() + 4, want.begin() + 20, want.begin() + 20);
      std::swap(want[36], want[37]);
    }
    EXPECT_EQ(std::vector<std::uint8_t>(e->m_pbExtCrdMod, e->m_pbExtCrdMod + 512), want);
  }
}

// Checks the exchange against literal bytes instead of a permuted snapshot, so an error in the
// record's own layout cannot cancel out. Group 1's twelve bytes must end at +4 and group 0's at
// +20, with ECC modes 9 and 5.
TEST_F(TwoGroupCase, SwappedRecordByHand) {
  Make();
  for (std::size_t i = 0; i < 12; ++i) {
    e->m_pstBoot[48 + i] = static_cast<std::uint8_t>(0x10 + i);
    e->m_pstBootG1[48 + i] = static_cast<std::uint8_t>(0x20 + i);
  }
  for (const qv::BootInfo& b : {G0(), G1()}) {
    b.bBBTblBlkNum(0);
    b.bEccLvlTblBlkNum(0);
    b.bBitmapBlkNum(0);
    b.bBootDataBlkNum(0);
    b.bVX_Card_Mode()[0] = 0;
  }
  G0().bmECCMode(5);
  G1().bmECCMode(9);
  e->CheckGroupExtCrdMod();
  e->m_pstVxBitTbl->GoodBlkCntPerPlane[0] = 0;  // group 0 cannot stay on plane 0
  e->m_pstVxBitTbl->GoodBlkCntPerPlane[1] = 4000;
  ASSERT_EQ(e->DecideGroupOrder(), 1);
  std::vector<std::uint8_t> want(512, 0);
  const std::uint8_t g0[12] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B};
  const std::uint8_t g1[12] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B};
  std::copy(std::begin(g1), std::end(g1), want.begin() + 4);
  std::copy(std::begin(g0), std::end(g0), want.begin() + 20);
  want[36] = 9;
  want[37] = 5;
  EXPECT_EQ(std::vector<std::uint8_t>(e->m_pbExtCrdMod, e->m_pbExtCrdMod + 512), want);
}

// User entries are (group << 12) | i, strong entries (group << 12) | 0x800 | i.
TEST_F(TwoGroupCase, MergedTablesListPlaneZeroGroupFirst) {
  for (int order : {0, 1}) {
    SCOPED_TRACE(order);
    Make();
    for (int group : {0, 1}) {
      std::uint8_t* u = Table(group, qv::kBootEntryUserPage);
      std::uint8_t* s = Table(group, qv::kBootEntryStrongPage);
      for (std::size_t i = 0; i < 4096; ++i) {
        // The index wraps at 2,048, so an entry names its group and its place in the half: entry 5
        // of group 1 is 0x1005, and its strong counterpart 0x1805.
        const auto v = static_cast<std::uint16_t>((group << 12) | (i & 0x7FF));
        u[2 * i] = static_cast<std::uint8_t>(v >> 8);
        u[2 * i + 1] = static_cast<std::uint8_t>(v);
      }
      for (std::size_t i = 0; i < 1024; ++i) {
        const auto v = static_cast<std::uint16_t>((group << 12) | 0x800 | (i & 0x1FF));
        s[2 * i] = static_cast<std::uint8_t>(v >> 8);
        s[2 * i + 1] = static_cast<std::uint8_t>(v);
      }
    }
    // Group 0's production state and group 1's geometry.
    for (std::size_t i = 0; i < 1024; ++i) {
      e->m_pstBoot[i] = 0x11;
      e->m_pstBootG1[i] = 0x22;
    }
    // Set after the fill, which would overwrite the order byte at 0x1F7.
    G0().bGroupOrder(static_cast<std::uint8_t>(order));
    G1().bGroupOrder(static_cast<std::uint8_t>(order));
    // The merged result lands in group 0's own buffers. With order 1 group 0's first half has to
    // end in the upper half, so it must be moved before group 1's entries replace it.
    e->DoMergeUserPageTable();
    const std::uint8_t* u = Table(0, qv::kBootEntryUserPage);
    const std::uint8_t* s = Table(0, qv::kBootEntryStrongPage);
    const int first = order == 0 ? 0 : 1;
    for (std::size_t i = 0; i < 4096; ++i) {
      // With order 0 entry 2047 is 0x07FF and entry 2048 is 0x1000; with order 1 they are 0x17FF
      // and 0x0000.
      const int group = i < 2048 ? first : 1 - first;
      const auto v = static_cast<std::uint16_t>((group << 12) | (i % 2048));
      ASSERT_EQ((u[2 * i] << 8) | u[2 * i + 1], v) << i;
    }
    for (std::size_t i = 0; i < 1024; ++i) {
      const int group = i < 512 ? first : 1 - first;
      const auto v = static_cast<std::uint16_t>((group << 12) | 0x800 | (i % 512));
      ASSERT_EQ((s[2 * i] << 8) | s[2 * i + 1], v) << i;
    }
    // Order 1: group 1's BootInfo except CE mask, boot string, CE tables, the
    // retry stage and bytes 0x3F8..0x3FD, which stay group 0's.
    for (std::size_t i = 0; i < 1024; ++i) {
      // Byte 0x17 lies between two kept ranges but is not kept: with order 1 it comes from group
      // 1.
      const bool kept = i == 0x10 || (i >= 0x11 && i <= 0x16) || (i >= 0x18 && i <= 0x1F) || i == 0x67 ||
                        (i >= 0x3F8 && i <= 0x3FD);
      // Byte 0x1F7 holds the group order, set alike in both records, so it reads the same
      // whichever record it came from.
      const std::uint8_t want = order == 0 || kept ? (i == 0x1F7 ? order : 0x11) : (i == 0x1F7 ? order : 0x22);
      ASSERT_EQ(e->m_pstBoot[i], want) << i;
    }
  }
}

}  // namespace
