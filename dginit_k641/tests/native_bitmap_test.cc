// The native-mode bitmap, its counters and the per-level ECC bitmaps on small
// geometries worked out by hand, and against a naive walk of every physical
// block over random FS bitmaps.
#include <gtest/gtest.h>

#include <random>

#include "block_table_fixture.h"
#include "platform/debug_output.h"

namespace {

using dginit_k641::testing::Bytes;
using dginit_k641::testing::Geometry;
using dginit_k641::testing::TableRig;
namespace so = dginit_k641::sort_out;
using ByteList = std::vector<std::uint8_t>;

// FS word r |= bits.
void FsOr(CDgInitK641& e, std::size_t r, std::uint16_t bits, std::uint8_t* table = nullptr) {
  // With no table given, the bits go into the normal-mode FS table; a caller passes pbSLCTbl to
  // mark a block bad in SLC mode instead.
  std::uint8_t* t = table != nullptr ? table : e.m_pstBitTbl->pbTbl;
  // Each row is one 16-bit word, low byte first. Bit 4 x plane + CE stands for one plane of one
  // CE, so 0x0010 is plane 1 of CE 0 and 0x2000 is plane 3 of CE 1.
  t[2 * r] |= static_cast<std::uint8_t>(bits);
  t[2 * r + 1] |= static_cast<std::uint8_t>(bits >> 8);
}

// Bits run from the lowest of each byte: block 200 is bit 0 of byte 25. In the native bitmap a set
// bit is a bad block, while in a class or level table a clear bit marks a member.
bool Bit(const std::uint8_t* t, std::size_t n) { return ((t[n / 8] >> (n % 8)) & 1) != 0; }

// Two blocks share a byte, the even one in the low four bits; block 3 at level 4 changes only the
// high half of byte 1. The level must stay below 16, or for an even block it would spill into its
// neighbour. The offset picks the level set: 0 for the normal one, 0x4000 for the SLC one.
void SetLevel(std::vector<std::uint8_t>& table, std::size_t at, std::size_t block, std::uint8_t level) {
  std::uint8_t& b = table[at + block / 2];
  b = static_cast<std::uint8_t>(block % 2 == 0 ? (b & 0xF0) | level : (b & 0x0F) | (level << 4));
}

// Prepares an engine up to empty tables and stops before the scan, so a test can still mark FS
// words with FsOr and then call DoScanBuildVXBitmap itself.
std::unique_ptr<CDgInitK641> Built(TableRig& rig, const Geometry& g, std::uint8_t sort_attr = 0) {
  auto e = rig.MakeFor(g);
  // Has to be set before the tables are initialised, since the attribute takes part in deciding
  // which class tables exist: with 0x08 on the 3D geometry below they are allocated, with 0 they
  // stay null.
  e->m_bSortOutAttr = sort_attr;
  e->DoInitializeBitMapTbl();
  e->DoInitializeVXBitMapAndEccLevelTbl();
  return e;
}

// With two FS planes per native plane a row holds two native blocks, numbered row x 2 + plane. The
// three marked blocks 7, 200 and 510 land in bytes 0, 25 and 63, and 512 blocks fill just 64 of
// the table's 256 bytes.
TEST(DgInitNativeBitmapTest, TwoFSPlanesOfOneGroup) {
  TableRig rig;
  auto e = Built(rig, {.fs_planes = 2, .vx_planes = 1, .zones_1p = 2, .vx_zones = 2});
  FsOr(*e, 3, 0x0010);    // row 3 plane 1: native 7
  FsOr(*e, 100, 0x0001);  // native 200
  FsOr(*e, 255, 0x0001);  // native 510
  e->DoScanBuildVXBitmap();
  ASSERT_EQ(e->m_stStatus.xResult, 1);
  const _stVXBitTbl_K641& t = *e->m_pstVxBitTbl;
  ByteList expected(256, 0);
  expected[0] = 0x80;
  expected[25] = 0x01;
  expected[63] = 0x40;
  std::fill(expected.begin() + 64, expected.end(), 0xFF);  // padding to 2048 bits
  EXPECT_EQ(Bytes(t.pbTbl, 256), expected);
  EXPECT_EQ(t.wVxBlockCnt, 512);
  EXPECT_EQ(t.wGoodVxBlkCnt, 509);
  EXPECT_EQ(t.wBadVxBlkCnt, 3);
  // Blocks 200 and 510 are even and so belong to plane 0, which keeps 256 - 2; block 7 is the only
  // loss of plane 1.
  EXPECT_EQ(t.GoodBlkCntPerPlane[0], 254);
  EXPECT_EQ(t.GoodBlkCntPerPlane[1], 255);
  EXPECT_EQ(t.GoodBlkCntPerPlane[2], 0);
  EXPECT_EQ(t.bMaxGoodPlaneIdx, 1);
  // The info block receives the value 3, equal to the bad count, with its high byte first.
  EXPECT_EQ(Bytes(rig.Info().bytes().data() + 482, 2), (ByteList{0x00, 0x03}));
  // The table size in units of 256 bytes, or eight zones: two zones round up to one unit.
  EXPECT_EQ(rig.Info().bytes()[293], 1);
  EXPECT_EQ(t.pbAllGoodTbl, nullptr);
  EXPECT_EQ(t.pbSLCOnlyTbl, nullptr);
  EXPECT_EQ(t.pb8LCOnlyTbl, nullptr);
}

TEST(DgInitNativeBitmapTest, TwoGroupsWhoseRowsEndInsideAZone) {
  TableRig rig;
  // 2 FS zones of which the last misses 5 blocks: 507 rows, 1,014 native blocks
  // per group in 4 zones; zone 0 misses 3 blocks (rows 253-255, bad in the FS bitmap).
  auto e = Built(rig, {.fs_planes = 4, .vx_planes = 2, .fs_zones = 2, .zones_1p = 8, .vx_zones = 4, .ces = 2,
                       .gaps = {3, 5}});
  // 0x3333 sets the bits of CE 0 and CE 1 in all four planes. Each row thus spoils two native
  // blocks per group, and the three rows give the 12 bad blocks of the zone gap.
  for (const std::size_t r : {253u, 254u, 255u}) FsOr(*e, r, 0x3333);
  FsOr(*e, 506, 0x0001);  // CE 0, plane 0: native 1012
  FsOr(*e, 0, 0x2000);    // CE 1, plane 3: native 1024 + 1
  e->DoScanBuildVXBitmap();
  const _stVXBitTbl_K641& t = *e->m_pstVxBitTbl;
  ByteList expected(256, 0);
  expected[63] = 0xFC;   // natives 506-511
  expected[126] = 0xD0;  // 1012, then filler from 1014
  expected[127] = 0xFF;
  expected[128] = 0x02;
  expected[191] = 0xFC;
  expected[254] = 0xC0;
  expected[255] = 0xFF;
  EXPECT_EQ(Bytes(t.pbTbl, 256), expected);
  // The first group enters with its full span of 1,024, filler included, whereas the last one ends
  // at its last real row.
  EXPECT_EQ(t.wVxBlockCnt, 1024 + 1014);
  // Good blocks are counted over real rows alone: 2 x 1,014 less the 12 gap blocks and the two
  // single ones. The gap is taken off the bad count below but not added back here.
  EXPECT_EQ(t.wGoodVxBlkCnt, 2 * 1014 - 14);
  EXPECT_EQ(t.wBadVxBlkCnt, 2);  // 14 less the 2 x 2 x 3 of the zone gap, no filler
  // Entries are plane + 2 x CE. Each one starts from 507 rows and loses three to the gap; block
  // 1012 costs entry 0 one more, and block 1025 costs entry 3 one more.
  EXPECT_EQ((std::vector<std::uint16_t>(t.GoodBlkCntPerPlane, t.GoodBlkCntPerPlane + 5)),
            (std::vector<std::uint16_t>{503, 504, 504, 503, 0}));
  // Entries 1 and 2 tie at 504, and the lower index is reported.
  EXPECT_EQ(t.bMaxGoodPlaneIdx, 1);
}

TEST(DgInitNativeBitmapTest, AZoneGapOf255CountsAWholeZoneAndTheCountStopsAtZero) {
  // Both runs subtract 256 for the gap. Marked, there are 256 + 1 bad blocks and 1 remains, where
  // a literal 255 would leave 2. Unmarked, 1 - 256 must end at 0 instead of wrapping in an
  // unsigned counter.
  for (const bool marked : {true, false}) {
    SCOPED_TRACE(marked);
    TableRig rig;
    auto e = Built(rig, {.fs_planes = 1, .vx_planes = 1, .fs_zones = 2, .zones_1p = 2, .vx_zones = 2,
                         .gaps = {255, 0}});
    if (marked)
      for (std::size_t r = 0; r < 256; ++r) FsOr(*e, r, 0x0001);
    // Row 300 lies in the second zone, outside the gap, so it is the one bad block that should
    // survive the subtraction.
    FsOr(*e, 300, 0x0001);
    e->DoScanBuildVXBitmap();
    EXPECT_EQ(e->m_pstVxBitTbl->wBadVxBlkCnt, marked ? 1 : 0);
  }
}

TEST(DgInitNativeBitmapTest, FourSubBlocksPerRow) {
  TableRig rig;
  // Four FS planes on one native plane give four native blocks per row, the densest split among
  // these tests.
  auto e = Built(rig, {.fs_planes = 4, .vx_planes = 1, .zones_1p = 4, .vx_zones = 4});
  FsOr(*e, 2, 0x1000);  // row 2 plane 3: native 11
  e->DoScanBuildVXBitmap();
  const _stVXBitTbl_K641& t = *e->m_pstVxBitTbl;
  // Native 11 is bit 3 of byte 1. A mapping that used only two blocks per row would put it
  // elsewhere.
  EXPECT_EQ(Bytes(t.pbTbl, 3), (ByteList{0x00, 0x08, 0x00}));
  EXPECT_EQ((std::vector<std::uint16_t>(t.GoodBlkCntPerPlane, t.GoodBlkCntPerPlane + 4)),
            (std::vector<std::uint16_t>{256, 256, 256, 255}));
  // Three planes tie at 256, and the first of them wins.
  EXPECT_EQ(t.bMaxGoodPlaneIdx, 0);
}

TEST(DgInitNativeBitmapTest, BadGeometryFails) {
  // The ratio of FS planes to native planes must be at least 1 and the zone count nonzero: the
  // cases give a zero divisor, a quotient of 1 / 2 = 0, and no rows at all.
  const std::vector<Geometry> cases = {
      {.fs_planes = 2, .vx_planes = 0}, {.fs_planes = 1, .vx_planes = 2}, {.fs_planes = 2, .fs_zones = 0}};
  for (const auto& g : cases) {
    TableRig rig;
    auto e = Built(rig, g);
    // Starting from a result of 1 makes sure that the 0 expected below was written by the scan and
    // not left over from setup.
    e->m_stStatus = {1, 1, 1};
    e->DoScanBuildVXBitmap();
    EXPECT_EQ(e->m_stStatus.xResult, 0);
    EXPECT_EQ(e->m_stStatus.bStep, STEP_SORT_CHECK);
    EXPECT_EQ(e->m_stStatus.bErrorCode, DG_LOAD_MEMORY_ERROR);
  }
}

TEST(DgInitNativeBitmapTest, InterleavedCEsMarkTheirCommonNativeBlock) {
  TableRig rig;
  // Two CEs in one interleaved group: a block bad on either CE makes its native block bad.
  auto e = Built(rig, {.fs_planes = 1, .vx_planes = 1, .zones_1p = 1, .vx_zones = 1, .ces = 2, .ext_int = 2});
  // The sort-out bitmap numbers the blocks of one CE after those of the other, 256 apart here, so
  // this test goes through DoScanBuildBitmap instead of writing FS words directly.
  e->SortOut().SetBit(so::kBlockBitmap, 256 + 5, true);  // CE 1, block 5
  e->SortOut().SetBit(so::kBlockBitmap, 9, true);        // CE 0, block 9
  e->DoScanBuildBitmap(e->m_bSortOutBuf);
  // Row 5 is the word at byte 10 and carries CE 1 in bit 1; row 9 is the word at byte 18 with CE 0
  // in bit 0. The CEs are still apart at this stage and merge only in the native scan.
  ASSERT_EQ(Bytes(e->m_pstBitTbl->pbTbl, 20),
            (ByteList{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x01, 0}));
  e->DoScanBuildVXBitmap();
  EXPECT_EQ(Bytes(e->m_pstVxBitTbl->pbTbl, 3), (ByteList{0x20, 0x02, 0x00}));
  // The two CEs form one group of 256 native blocks, so the two faults cost two blocks of 256, not
  // of 512.
  EXPECT_EQ(e->m_pstVxBitTbl->wGoodVxBlkCnt, 254);
}

// Each physical plane block walked to its native block, one at a time.
TEST(DgInitNativeBitmapTest, MatchesANaiveWalkOverRandomFSBitmaps) {
  // The fixed seed makes each run produce the same bitmaps, so a failing round can be repeated.
  std::mt19937 random(41);
  const std::vector<Geometry> shapes = {
      {.fs_planes = 4, .vx_planes = 2, .fs_zones = 2, .zones_1p = 8, .vx_zones = 4, .ces = 2, .gaps = {0, 7}},
      {.fs_planes = 2, .vx_planes = 1, .fs_zones = 1, .zones_1p = 2, .vx_zones = 3, .ces = 3, .gaps = {10}},
      {.fs_planes = 4, .vx_planes = 4, .fs_zones = 1, .zones_1p = 4, .vx_zones = 1, .ces = 4},
      {.fs_planes = 1, .vx_planes = 1, .fs_zones = 2, .zones_1p = 2, .vx_zones = 2, .ces = 1, .gaps = {0, 40}},
  };
  for (const auto& g : shapes) {
    for (int round = 0; round < 5; ++round) {
      TableRig rig;
      auto e = Built(rig, g);
      // Only the gap of the last zone shortens the walk. The first shape has 512 - 7 = 505 rows; a
      // gap in an earlier zone would still occupy its rows.
      const std::uint32_t rows = g.fs_zones * 256u - (g.gaps.empty() ? 0 : g.gaps[g.fs_zones - 1]);
      // Native blocks per row. The third shape has 4 / 4 = 1, so a bad bit in any of its four
      // planes spoils the same block.
      const std::uint32_t f = g.fs_planes / g.vx_planes;
      const std::uint32_t span = g.vx_zones * 256u;
      std::vector<std::uint16_t> words(rows);
      for (auto& w : words) {
        // The three draws may coincide, and they may hit bits of planes or CEs the shape does not
        // have. Such bits stay in the FS word, and neither the walk nor the engine may count them.
        for (int i = 0; i < 3; ++i) w |= static_cast<std::uint16_t>(1u << (random() % 16));
        FsOr(*e, &w - words.data(), w);
      }
      e->DoScanBuildVXBitmap();
      // Sized to the whole table and not just to the groups, so that the padding behind the last
      // group is compared too.
      std::vector<bool> bad(e->m_nVxTblBytes * 8, false);
      std::uint32_t bad_count = 0;
      for (std::uint32_t ce = 0; ce < g.ces; ++ce) {
        // From the last row to the end of the group's zones there is no physical block. In the
        // second shape 246 rows x 2 = 492 blocks lie in a span of 768, so 492 to 767 must read as
        // bad.
        for (std::uint32_t n = ce * span + rows * f; n < (ce + 1) * span; ++n) bad[n] = true;  // filler
        for (std::uint32_t r = 0; r < rows; ++r)
          for (std::uint32_t plane = 0; plane < g.fs_planes; ++plane)
            if ((words[r] >> (4 * plane + ce)) & 1) bad[ce * span + r * f + plane / g.vx_planes] = true;
        // Counted only after all planes are merged, so a block spoiled by several planes counts
        // once, and over real rows only, which keeps filler out of the good count.
        for (std::uint32_t n = ce * span; n < ce * span + rows * f; ++n) bad_count += bad[n] ? 1 : 0;
      }
      // What lies behind the last group up to the table's end must be marked as well, or a search
      // could take it for good blocks.
      for (std::size_t n = g.ces * span; n < bad.size(); ++n) bad[n] = true;
      for (std::size_t n = 0; n < bad.size(); ++n)
        ASSERT_EQ(Bit(e->m_pstVxBitTbl->pbTbl, n), bad[n]) << "native " << n << ", round " << round;
      EXPECT_EQ(e->m_pstVxBitTbl->wGoodVxBlkCnt, g.ces * rows * f - bad_count);
    }
  }
}

TEST(DgInitNativeBitmapTest, ThreeDEightLevelClasses) {
  TableRig rig;
  // The 3D geometry together with attribute 0x08 is what brings the three class tables into being;
  // the checks right after guard the reads below.
  auto e = Built(rig, {.fs_planes = 1, .vx_planes = 1, .zones_1p = 1, .vx_zones = 1, .card_mode0 = 0x40}, 0x08);
  const _stVXBitTbl_K641& t = *e->m_pstVxBitTbl;
  ASSERT_NE(t.pbAllGoodTbl, nullptr);
  ASSERT_NE(t.pb8LCOnlyTbl, nullptr);
  FsOr(*e, 1, 0x0001);  // 1: bad in normal mode only
  FsOr(*e, 2, 0x0001);  // 2: bad in both
  FsOr(*e, 2, 0x0001, e->m_pstBitTbl->pbSLCTbl);
  FsOr(*e, 3, 0x0001, e->m_pstBitTbl->pbSLCTbl);  // 3: bad in SLC mode only
  e->DoScanBuildVXBitmap();
  // The normal bitmap ignores SLC faults: blocks 1 and 2 are set, block 3 is not.
  EXPECT_EQ(t.pbTbl[0], 0x06);
  // The all-good table marks a block that fails in either mode, hence 1, 2 and 3, and its count is
  // 256 - 3.
  EXPECT_EQ(t.pbAllGoodTbl[0], 0x0E);
  EXPECT_EQ(t.pbSLCOnlyTbl[0], 0xFD);  // member: 1
  EXPECT_EQ(t.pb8LCOnlyTbl[0], 0xF7);  // member: 3
  EXPECT_EQ(t.pbAllGoodTbl[1], 0x00);
  EXPECT_EQ(t.pbSLCOnlyTbl[1], 0xFF);
  EXPECT_EQ(t.pb8LCOnlyTbl[1], 0xFF);
  // 256 blocks take 32 bytes; the remainder of each table is padding and must hold no member.
  for (const std::uint8_t* table : {t.pbTbl, t.pbAllGoodTbl, t.pbSLCOnlyTbl, t.pb8LCOnlyTbl})
    EXPECT_TRUE(std::all_of(table + 32, table + 256, [](std::uint8_t v) { return v == 0xFF; }));
  EXPECT_EQ(t.wGoodVxBlkCnt, 254);
  EXPECT_EQ(t.wGoodSLCOnlyVxBlkCnt, 1);
  EXPECT_EQ(t.wAllGoodVxBlkCnt, 253);
  EXPECT_EQ(t.wGood8LCOnlyVxBlkCnt, 1);
  EXPECT_EQ(t.wSLCOnlyVxBlockCnt, 256);

  // Gives block 3, the only member of the 8LC-only class, a level in the normal set, which makes
  // it the one to be removed.
  SetLevel(rig.record->ecc_levels, 0, 3, 4);
  // A request for more blocks than the class has is refused as a whole: the result is 0 and no
  // count moves.
  EXPECT_EQ(e->DoMarkBadVxBitTblByECCThreshold(2, 0), 0);  // more than the class holds
  EXPECT_EQ(t.wGood8LCOnlyVxBlkCnt, 1);
  EXPECT_EQ(e->DoMarkBadVxBitTblByECCThreshold(1, 0), 1);
  EXPECT_EQ(t.wGood8LCOnlyVxBlkCnt, 0);
  // Removing a block from the 8LC-only class also makes it bad in the normal bitmap: 0x06 becomes
  // 0x0E and the good count drops from 254 to 253.
  EXPECT_EQ(t.wGoodVxBlkCnt, 253);
  EXPECT_EQ(t.pbTbl[0], 0x0E);
  EXPECT_EQ(t.pb8LCOnlyTbl[0], 0xFF);
}

TEST(DgInitNativeBitmapTest, ThresholdMarkingRemovesTheWorstFirst) {
  struct Case {
    std::uint16_t count;
    int result;
    std::vector<std::uint32_t> removed;
  };
  // Random dummy mode: SLC-good members 10 (level 3), 20 (9) and 30 (5).
  for (const Case& c : std::vector<Case>{{1, 1, {20}}, {2, 1, {20, 30}}, {3, 1, {10, 20, 30}}, {4, 0, {}},
                                         {0, 0, {}}}) {
    SCOPED_TRACE(c.count);
    TableRig rig;
    auto e = rig.MakeFor({.fs_planes = 1, .vx_planes = 1, .zones_1p = 1, .vx_zones = 1});
    // Must precede the initialisation, because random dummy mode is what makes the SLC tables
    // available here without the 3D attribute.
    rig.Info().bmRandomDummy(1);
    e->DoInitializeBitMapTbl();
    e->DoScanBuildRandomDummyModeHiddenBlkBitmap();
    e->DoInitializeVXBitMapAndEccLevelTbl();
    // Marks all but three blocks bad in SLC mode, so the class holds exactly the three members
    // whose levels are set below.
    for (std::size_t r = 0; r < 256; ++r)
      if (r != 10 && r != 20 && r != 30) FsOr(*e, r, 0x0001, e->m_pstBitTbl->pbSLCTbl);
    e->DoScanBuildVXBitmap();
    const _stVXBitTbl_K641& t = *e->m_pstVxBitTbl;
    ASSERT_EQ(t.wGoodSLCOnlyVxBlkCnt, 3);
    // SLC levels sit from 0x4000 on; block 10 is the low half of byte 0x4005. The removal order by
    // level is then 20 (9), 30 (5), 10 (3).
    SetLevel(rig.record->ecc_levels, 0x4000, 10, 3);
    SetLevel(rig.record->ecc_levels, 0x4000, 20, 9);
    SetLevel(rig.record->ecc_levels, 0x4000, 30, 5);
    // The last argument picks the SLC class. A count of 0 returns 0 like a count that is too
    // large, and in both cases the members stay.
    EXPECT_EQ(e->DoMarkBadVxBitTblByECCThreshold(c.count, 1), c.result);
    for (const std::uint32_t n : {10u, 20u, 30u})
      EXPECT_EQ(Bit(t.pbSLCOnlyTbl, n), std::count(c.removed.begin(), c.removed.end(), n) == 1) << n;
    EXPECT_EQ(t.wGoodSLCOnlyVxBlkCnt, 3 - c.removed.size());
    EXPECT_EQ(t.wGoodVxBlkCnt, 256);  // the SLC class leaves the normal bitmap alone
  }
}

TEST(DgInitNativeBitmapTest, MarkingByAddressAndByPlaneLowersTheGroupsEntry) {
  TableRig rig;
  auto e = Built(rig, {.fs_planes = 2, .vx_planes = 1, .zones_1p = 2, .vx_zones = 2, .ces = 2});
  e->DoScanBuildVXBitmap();
  const _stVXBitTbl_K641& t = *e->m_pstVxBitTbl;
  ASSERT_EQ(t.wGoodVxBlkCnt, 1024);
  // CE 1, row 3, plane 1: native 512 + 7, entry 1 + 2 x 1.
  const _FS_MODE_ADDRESS_K641 a{1, 0, 3, 0, 0, 1, 0};
  // Counters may move only when the bit changes from good to bad, so marking one block twice costs
  // one block.
  for (int i = 0; i < 2; ++i) {  // the second time nothing changes
    e->DoMarkBadVXBitmapByFsAddr(a);
    EXPECT_TRUE(Bit(t.pbTbl, 519));
    EXPECT_EQ(t.wGoodVxBlkCnt, 1023);
    EXPECT_EQ(t.wBadVxBlkCnt, 1);
    EXPECT_EQ((std::vector<std::uint16_t>(t.GoodBlkCntPerPlane, t.GoodBlkCntPerPlane + 4)),
              (std::vector<std::uint16_t>{256, 256, 256, 255}));
  }
  EXPECT_FALSE(Bit(t.pbTbl, 7));
  // An address whose zone and block are both 0xFF must leave the counts as they are.
  e->DoMarkBadVXBitmapByFsAddr({0, 0xFF, 0xFF, 0, 0, 0, 0});
  EXPECT_EQ(t.wGoodVxBlkCnt, 1023);

  EXPECT_EQ(e->DoGetGoodBlkCntPerCePlane(1, 1), 255);
  // Plane 0 of CE 1 is the 256 even blocks of the second group, entry 0 + 2 x 1. With block 519
  // already bad, 1,023 falls to 767 and the bad count rises from 1 to 257, while the neighbouring
  // plane keeps its 255.
  e->DoMarkBadForSomePlane(1, 0);
  EXPECT_EQ(t.wGoodVxBlkCnt, 1023 - 256);
  EXPECT_EQ(t.wBadVxBlkCnt, 257);
  EXPECT_EQ((std::vector<std::uint16_t>(t.GoodBlkCntPerPlane, t.GoodBlkCntPerPlane + 4)),
            (std::vector<std::uint16_t>{256, 256, 0, 255}));
  EXPECT_EQ(e->DoGetGoodBlkCntPerCePlane(1, 0), 0);
  EXPECT_EQ(e->DoGetGoodBlkCntPerCePlane(1, 1), 255);
  EXPECT_EQ(e->DoGetGoodBlkCntPerCePlane(0, 0), 256);
}

TEST(DgInitNativeBitmapTest, SlcRetryTableWithGroupFiller) {
  TableRig rig;
  // Two FS planes on two native planes pair physical blocks 2n and 2n + 1 into native block n. One
  // retry block of the pair is enough to flag the native block.
  auto e = Built(rig, {.fs_planes = 2, .vx_planes = 2, .zones_1p = 2, .vx_zones = 2});
  e->m_bSortOutBuf[so::kSlcRetryBitmap + 1] = 0x02;  // block 9: native 4 (blocks 8, 9)
  e->DoScanBuildVxSLCRetryTbl();
  ByteList expected(64, 0);
  expected[0] = 0x10;
  std::fill(expected.begin() + 32, expected.end(), 0xFF);  // natives 256-511 are filler
  EXPECT_EQ(Bytes(e->m_pstVxBitTbl->pbSLCRetryTbl, 64), expected);
}

TEST(DgInitNativeBitmapTest, TheForcedTwoPlaneRetryFreesTheOldTablesWithItsTraces) {
  TableRig rig;
  // The settings go to disk before the engine is made, since the traces compared below depend on
  // logging being on.
  rig.folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
  auto e = Built(rig, {.fs_planes = 2, .vx_planes = 1, .zones_1p = 2, .vx_zones = 2});
  // The tables from Built still exist at this point. With the flag set, the second initialisation
  // releases them before allocating new ones.
  e->m_xForce2Plane = 1;
  // Opened after Built, so only the traces of the second initialisation are caught.
  platform::DebugCapture capture;
  e->DoInitializeVXBitMapAndEccLevelTbl();
  const std::vector<std::u16string> expected = {
      u"[3]: [DoInitializeVXBitMapAndEccLevelTbl] MP Retey Free VxBitTbl\n",
      u"[3]: [DoInitializeVXBitMapAndEccLevelTbl] pbTbl Done.\n",
      u"[3]: [DoInitializeVXBitMapAndEccLevelTbl] pbAllGoodTbl Done.\n",
      u"[3]: [DoInitializeVXBitMapAndEccLevelTbl] pbSLCOnlyTbl Done.\n",
      u"[3]: [DoInitializeVXBitMapAndEccLevelTbl] pb8LCOnlyTbl Done.\n",
      u"[3]: [DoInitializeVXBitMapAndEccLevelTbl] pbSLCRetryTbl Done.\n",
      u"[3]: [DoInitializeVXBitMapAndEccLevelTbl] m_pstVxBitTbl Done.\n",
      u"[3]: [DoInitializeVXBitMapAndEccLevelTbl] MP Retey Free VxEccLevelTbl.\n",
      u"[3]: [DoInitializeVXBitMapAndEccLevelTbl] MP Retey Free all Done.\n",
  };
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(lines[i] == expected[i]) << i;
  // After the release there must be fresh tables: the native bitmap starts with its blocks good,
  // and the level tables start with all bits set, that is, without members.
  ASSERT_NE(e->m_pstVxBitTbl, nullptr);
  EXPECT_EQ(e->m_pstVxBitTbl->pbTbl[0], 0);
  EXPECT_EQ(e->m_stVxEccLevelTbl[0][15].pbLevel[0], 0xFF);
}

// --- ECC levels -------------------------------------------------------------------------

struct LevelCase {
  const char* name;
  Geometry geometry;
  // Pseudo goes into the record's bED3PseudoPlane and sort_attr into the engine; together with the
  // geometry they choose how physical blocks map to native ones.
  std::uint8_t pseudo, sort_attr;
  std::vector<std::pair<std::uint32_t, std::uint8_t>> levels;  // physical block, level
  std::uint32_t native;
  std::uint8_t level;
  std::uint32_t natives;  // native blocks walked: the counts add up to this
};

TEST(DgInitEccLevelTest, ANativeBlockTakesTheWorstLevelOfItsBlocks) {
  // Four native planes merge blocks 8 to 11 into native 2, which takes level 6, the worst of 1, 2,
  // 6 and 4. In the 3D cases the attribute changes the mapping: with 0x02 and two native planes
  // block 5 stays native 5 and must not pick up level 9 from block 4, while with 0x01 block 3
  // becomes native 7.
  const std::vector<LevelCase> cases = {
      {"one native plane", {.fs_planes = 1, .vx_planes = 1, .zones_1p = 1, .vx_zones = 1}, 0, 0, {{5, 7}}, 5, 7, 256},
      {"two native planes", {.fs_planes = 2, .vx_planes = 2, .zones_1p = 2, .vx_zones = 1}, 0, 0, {{4, 3}, {5, 9}}, 2,
       9, 256},
      {"four native planes", {.fs_planes = 4, .vx_planes = 4, .zones_1p = 4, .vx_zones = 1}, 0, 0,
       {{8, 1}, {9, 2}, {10, 6}, {11, 4}}, 2, 6, 256},
      {"3D, both pseudo planes, four native planes",
       {.fs_planes = 4, .vx_planes = 4, .fs_zones = 1, .vx_zones = 1, .card_mode0 = 0x40}, 1, 0x02, {{4, 2}, {5, 5}},
       2, 5, 256},
      {"3D, both pseudo planes, two native planes",
       {.fs_planes = 4, .vx_planes = 2, .fs_zones = 1, .vx_zones = 2, .card_mode0 = 0x40}, 1, 0x02, {{5, 5}, {4, 9}},
       5, 5, 512},
      {"3D, one good pseudo plane", {.fs_planes = 2, .vx_planes = 1, .fs_zones = 1, .vx_zones = 2, .card_mode0 = 0x40},
       1, 0x01, {{3, 6}}, 7, 6, 256},
      {"3D, pseudo planes otherwise",
       {.fs_planes = 2, .vx_planes = 2, .fs_zones = 1, .vx_zones = 1, .card_mode0 = 0x40}, 1, 0x00, {{6, 1}, {7, 8}},
       3, 8, 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TableRig rig;
    rig.record->info->bED3PseudoPlane = c.pseudo;
    auto e = rig.MakeFor(c.geometry);
    e->m_bSortOutAttr = c.sort_attr;
    e->DoInitializeVXBitMapAndEccLevelTbl();
    for (const auto& [block, level] : c.levels) SetLevel(rig.record->ecc_levels, 0, block, level);
    e->DoBuildVxECCLevelTable();
    const auto& levels = e->m_stVxEccLevelTbl[0];
    // A native block belongs to exactly one level: its bit is clear in that level's table and set
    // in the other fifteen.
    for (std::uint8_t l = 0; l < 16; ++l)
      EXPECT_EQ(Bit(levels[l].pbLevel, c.native), l != c.level) << int(l);
    EXPECT_EQ(levels[c.level].wLevelCnt, 1);
    std::uint32_t total = 0;
    for (const auto& l : levels) total += l.wLevelCnt;
    // The sum shows that no block is skipped or counted twice. It can be less than the group's
    // blocks, as with one good pseudo plane, where 256 of 512 are walked.
    EXPECT_EQ(total, c.natives);
    EXPECT_EQ(levels[0].wSLCLevelCnt, 0);  // no second level set in these modes
  }
}

TEST(DgInitEccLevelTest, SecondLevelSetAndTwoGroupCounts) {
  TableRig rig;
  auto e = rig.MakeFor({.fs_planes = 1, .vx_planes = 1, .zones_1p = 1, .vx_zones = 1});
  e->m_bSortOutAttr = 0x10;
  rig.Info().bmTwoGroup(1);
  e->DoInitializeVXBitMapAndEccLevelTbl();
  // Block 5 gets level 4 in the SLC set and level 2 in the normal one, so a mix-up of the two sets
  // would show in the checks.
  SetLevel(rig.record->ecc_levels, 0x4000, 5, 4);
  SetLevel(rig.record->ecc_levels, 0, 5, 2);
  e->DoBuildVxECCLevelTable();
  const auto& levels = e->m_stVxEccLevelTbl[0];
  EXPECT_FALSE(Bit(levels[4].pbSLCLevel, 5));
  EXPECT_TRUE(Bit(levels[0].pbSLCLevel, 5));
  EXPECT_EQ(levels[4].wSLCLevelCnt, 1);
  // The SLC counts take each block once, 1 + 255, unlike the normal counts below.
  EXPECT_EQ(levels[0].wSLCLevelCnt, 255);
  // Two groups with one native plane: every odd block counts twice.
  EXPECT_EQ(levels[2].wLevelCnt, 2);
  // 128 even blocks count once; of the 128 odd ones, block 5 is at level 2 and the other 127 count
  // twice, which gives 382.
  EXPECT_EQ(levels[0].wLevelCnt, 128 + 2 * 127);
  // The second group's array exists, untouched.
  ASSERT_NE(e->m_stVxEccLevelTbl[1][0].pbLevel, nullptr);
  EXPECT_EQ(e->m_stVxEccLevelTbl[1][0].pbLevel[0], 0xFF);
  EXPECT_EQ(e->m_stVxEccLevelTbl[1][0].wLevelCnt, 0);
}

TEST(DgInitEccLevelTest, LevelBitmapsHoldEveryNativeBlockOfALargeFlash) {
  TableRig rig;
  // 8 groups of 32 zones: 65,536 native blocks, 8 KB per table.
  auto e = rig.MakeFor({.fs_planes = 1, .vx_planes = 1, .zones_1p = 32, .vx_zones = 32, .ces = 8});
  e->DoInitializeVXBitMapAndEccLevelTbl();
  // Guards the read of bit 65535, the last bit of byte 8191.
  ASSERT_GE(e->m_nVxEccTblBytes, 8192u);
  e->DoBuildVxECCLevelTable();
  const auto& level0 = e->m_stVxEccLevelTbl[0][0];
  // With all levels at 0 the last block must be a member of level 0. The total of 65,536 does not
  // fit in 16 bits, so this block shows that the walk reaches the end.
  EXPECT_FALSE(Bit(level0.pbLevel, 65535));
  EXPECT_FALSE(Bit(level0.pbLevel, 0));
}

TEST(DgInitEccLevelTest, StoredLevelTableAndTheLevel12Fill) {
  TableRig rig;
  auto e = rig.MakeFor({.fs_planes = 1, .zones_1p = 1});
  e->m_bSortOutBuf[so::kEccLevels] = 0x12;
  e->m_bSortOutBuf[so::kSlcEccLevels] = 0x34;
  e->m_bSortOutBuf[so::kSlcEccLevels + 0x1FFF] = 0x56;
  // A leftover in the record that the store has to clear, as the expected 0x00 at 0x7000 shows.
  rig.record->ecc_levels[0x7000] = 0x99;
  e->DoScanStoreECCLevelTable(e->m_bSortOutBuf);
  const auto& t = rig.record->ecc_levels;
  // The first SLC byte appears at 0x2000 and again at 0x4000, and the last of its 0x2000 bytes
  // ends up at 0x5FFF.
  EXPECT_EQ((ByteList{t[0], t[0x2000], t[0x4000], t[0x5FFF], t[0x6000], t[0x7000]}),
            (ByteList{0x12, 0x34, 0x34, 0x56, 0x00, 0x00}));

  TableRig big;
  // At two blocks a byte, 16,640 blocks need 8,320 bytes, more than the 8,192 of one stored level
  // set. The part of each set without stored levels is filled with 0xCC, level 12 for both blocks
  // of a byte.
  auto d = big.MakeFor({.fs_planes = 1, .zones_1p = 65, .card_mode0 = 0x40});  // 16,640 blocks
  d->m_bSortOutBuf[so::kEccLevels] = 0x12;
  d->m_bSortOutBuf[so::kSlcEccLevels] = 0x34;
  d->DoScanStoreECCLevelTable(d->m_bSortOutBuf);
  const auto& u = big.record->ecc_levels;
  EXPECT_EQ((ByteList{u[0], u[0x2000], u[0x3FFF], u[0x4000], u[0x6000], u[0x7FFF]}),
            (ByteList{0x12, 0xCC, 0xCC, 0x34, 0xCC, 0xCC}));
}

TEST(DgInitEccLevelTest, ThresholdCheckByPairAndPseudoPlane) {
  TableRig rig;
  auto e = rig.MakeFor({.fs_planes = 2, .vx_planes = 2, .zones_1p = 2, .vx_zones = 1});
  SetLevel(rig.record->ecc_levels, 0, 6, 3);
  SetLevel(rig.record->ecc_levels, 0, 7, 7);
  SetLevel(rig.record->ecc_levels, 0, 9, 9);  // its pair block 8 has level 0
  // Native 3 is the pair 6 and 7 with levels 3 and 7. The worst one must exceed the threshold: 7
  // is above 6, but not above 7.
  EXPECT_EQ(e->DoCheckECCLevelThreshold(3, 6, 0), 1);
  EXPECT_EQ(e->DoCheckECCLevelThreshold(3, 7, 0), 0);
  // Even a threshold of 0 does not report this pair, although block 9 has level 9.
  EXPECT_EQ(e->DoCheckECCLevelThreshold(4, 0, 0), 0);
  EXPECT_EQ(e->DoCheckECCLevelThreshold(3, 0, 1), 0);  // the second set is empty
}

TEST(DgInitEccLevelTest, AllGoodBitmapForTheRootSearch) {
  for (const bool random_dummy : {false, true}) {
    TableRig rig;
    auto e = rig.MakeFor({.fs_planes = 1, .zones_1p = 1, .vx_zones = 9, .ces = 2});
    if (random_dummy) rig.Info().bmRandomDummy(1);
    e->DoCreateAllGoodVxBitmapForInitSearchRoot();
    ASSERT_NE(e->m_pstAllGoodVxBitTbl, nullptr);
    EXPECT_EQ(rig.Info().bytes()[293], 3);  // ceil(18 / 8)
    // 18 zones round up to three units of 256 bytes, while the blocks themselves need only 18 x 32
    // = 576.
    EXPECT_EQ(e->m_nAllGoodVxTblBytes, 768u);
    // Right after creation the bytes behind the last zone are still zero; no filler has been
    // marked yet.
    EXPECT_EQ(e->m_pstAllGoodVxBitTbl->pbTbl[767], 0);
    EXPECT_EQ(e->m_pstAllGoodVxBitTbl->pbSLCOnlyTbl != nullptr, random_dummy);
    EXPECT_EQ(e->m_pstAllGoodVxBitTbl->pbAllGoodTbl != nullptr, random_dummy);
  }
}

// --- Good-block search -----------------------------------------------------------------

// 512 native blocks of one group on 2 FS planes, all good and of level 2.
std::unique_ptr<CDgInitK641> SearchRig(TableRig& rig) {
  // The order matters: the native scan comes first, then the levels are written, and only then are
  // the level tables built from them. 256 bytes of 0x22 cover all 512 physical blocks.
  auto e = Built(rig, {.fs_planes = 2, .vx_planes = 1, .zones_1p = 2, .vx_zones = 2});
  e->DoScanBuildVXBitmap();
  std::fill_n(rig.record->ecc_levels.begin(), 256, 0x22);
  e->DoBuildVxECCLevelTable();
  return e;
}

// Sets a bit without touching any counter, which is enough for the search tests because they check
// only the block that is found.
void SetBit(std::uint8_t* t, std::size_t n) { t[n / 8] = static_cast<std::uint8_t>(t[n / 8] | (1u << (n % 8))); }

TEST(DgInitGoodBlockSearchTest, LevelPlaneAndBadBlocks) {
  TableRig rig;
  auto e = SearchRig(rig);
  _stVxBlock_K641 out{};
  EXPECT_EQ(e->DoSearchGoodBlkUsingVxBitmapTbl(&out, 0, 0, 1, 0), 0);  // no level to look in
  EXPECT_EQ(e->DoSearchGoodBlkUsingVxBitmapTbl(&out, 0, 1, 1, 0), 0);  // every block is of level 2
  // The start block itself is a candidate. 0x103 splits into zone 1 and block 3, and its level is
  // reported as well.
  ASSERT_EQ(e->DoSearchGoodBlkUsingVxBitmapTbl(&out, 0x103, 15, 1, 1), 1);
  EXPECT_EQ((std::vector<int>{out.bZone, out.bBlock, out.bEccLevel, out.wBlock}),
            (std::vector<int>{1, 3, 2, 0x103}));
  // Plane 1 of two FS planes: odd blocks only; 0x105 is bad in the native bitmap
  // though good at its level.
  SetBit(e->m_pstVxBitTbl->pbTbl, 0x105);
  ASSERT_EQ(e->DoSearchGoodBlkUsingVxBitmapTbl(&out, 0x104, 15, 1, 1), 1);
  EXPECT_EQ(out.wBlock, 0x107);
  ASSERT_EQ(e->DoSearchGoodBlkUsingVxBitmapTbl(&out, 0x104, 15, 1, 0), 1);
  EXPECT_EQ(out.wBlock, 0x104);
  for (std::size_t n = 0x1F0; n < 512; ++n) SetBit(e->m_pstVxBitTbl->pbTbl, n);
  // Recognisable values show that a failed search leaves the result as it was.
  out = {9, 9, 9, 9};
  // The search runs upward only: the good blocks below 0x1F0 are not taken when nothing is left
  // above the start.
  EXPECT_EQ(e->DoSearchGoodBlkUsingVxBitmapTbl(&out, 0x1F0, 15, 1, 0), 0);
  EXPECT_EQ(e->DoSearchGoodBlkUsingVxBitmapTbl(&out, 512, 15, 1, 0), 0);  // the end
  EXPECT_EQ(e->DoSearchGoodBlkUsingVxBitmapTbl(&out, 600, 15, 1, 0), 0);
  EXPECT_EQ((std::vector<int>{out.bZone, out.bBlock, out.bEccLevel, out.wBlock}), (std::vector<int>{9, 9, 9, 9}));
}

TEST(DgInitGoodBlockSearchTest, RetryBlocksAreLeftForTheSecondPass) {
  TableRig rig;
  auto e = SearchRig(rig);
  // Flags blocks 0 to 7 as retry blocks; they remain good in the native bitmap.
  for (std::size_t n = 0; n < 8; ++n) SetBit(e->m_pstVxBitTbl->pbSLCRetryTbl, n);
  _stVxBlock_K641 out{};
  ASSERT_EQ(e->DoSearchGoodBlkUsingVxBitmapTbl(&out, 2, 15, 1, 0), 1);
  EXPECT_EQ(out.wBlock, 8);  // pass 1 passes over the retry blocks 2-7
  ASSERT_EQ(e->DoSearchGoodBlkUsingVxBitmapTbl(&out, 2, 15, 0, 0), 1);
  EXPECT_EQ(out.wBlock, 2);  // without the exclusion both passes take them
  // Leaves the retry blocks as the only good ones, so the first pass finds nothing.
  for (std::size_t n = 8; n < 512; ++n) SetBit(e->m_pstVxBitTbl->pbTbl, n);
  ASSERT_EQ(e->DoSearchGoodBlkUsingVxBitmapTbl(&out, 2, 15, 1, 0), 1);
  EXPECT_EQ(out.wBlock, 2);  // nothing else: pass 2 takes a retry block
}

TEST(DgInitGoodBlockSearchTest, TwoGroupsTakeTheBlocksOfTheirOrder) {
  TableRig rig;
  auto e = SearchRig(rig);
  // Set after the tables are built; the search reads the group setting at the time of the call.
  rig.Info().bmTwoGroup(1);
  rig.Info().bGroupOrder(1);
  _stVxBlock_K641 out{};
  // (n mod 8) mod 2 = 1 and plane 1: odd blocks; with plane 0 no block is left.
  ASSERT_EQ(e->DoSearchGoodBlkUsingVxBitmapTbl(&out, 0x10, 15, 1, 1), 1);
  EXPECT_EQ(out.wBlock, 0x11);
  EXPECT_EQ(e->DoSearchGoodBlkUsingVxBitmapTbl(&out, 0x10, 15, 1, 0), 0);
  // Order 0 takes the even blocks: 0x11 mod 8 = 1 is passed over, 0x12 mod 8 = 2 fits and also
  // lies in plane 0.
  rig.Info().bGroupOrder(0);
  ASSERT_EQ(e->DoSearchGoodBlkUsingVxBitmapTbl(&out, 0x11, 15, 1, 0), 1);
  EXPECT_EQ(out.wBlock, 0x12);
}

}  // namespace
