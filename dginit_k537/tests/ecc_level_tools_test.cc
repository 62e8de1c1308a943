// The tools over the ECC-level table and the bad-block bitmaps: the sort-out's
// bitmap rebuilt and reduced by level, the level threshold, the two punches, the
// residual blocks towards a bin level and a ReMP drive's run-time bad blocks in
// the plane-bad row arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "k537_table_rig.h"

namespace dginit_k537::testing {
namespace {

namespace so = k537_sort_out;

// Counts the blocks marked bad from `from` up to, but not including, `to`. The bit number is the
// block number over the whole bitmap, so with parts of 512 blocks the second part is 512 to 1024.
std::size_t BadBits(CDgInitK537& e, std::uint32_t from, std::uint32_t to) {
  std::size_t n = 0;
  for (std::uint32_t i = from; i < to; ++i) n += SortOutOf(e).Bit(so::kBlockBitmap, i) ? 1 : 0;
  return n;
}

// --- The bad-block bitmap by ECC level ---------------------------------------------------

// 512 blocks (one part of 64 bytes): blocks 0-15 bad, block i of level i mod 4.
struct LevelFixture {
  explicit LevelFixture(const K537TableGeometry& g = {}) : e(rig.MakeFor(g)) {
    for (std::uint32_t i = 0; i < 16; ++i) MarkSortedBad(*e, i);
    // The pattern gives 128 blocks to each of the levels 0 to 3, and four of the sixteen bad
    // blocks to each. The counts expected in the tests below come from these two numbers.
    for (std::uint32_t i = 0; i < 512; ++i) SetLevel(*e, i, static_cast<std::uint8_t>(i % 4));
    std::fill_n(e->m_pBBTable, kK537BBTableBytes, 0xA5);  // the pristine copy
  }
  // Reads the bitmap by the byte, for the places behind the parts where no block number applies.
  // Eight blocks share a byte, so 512 blocks end with byte 63.
  std::uint8_t SortOutByte(std::size_t at) { return e->m_SortOut[so::kBlockBitmap + at]; }
  // The rig must stay declared before the engine: members are initialised in this order, and the
  // constructor makes e from the rig. They are destroyed in reverse, so the engine goes first.
  K537TableRig rig;
  std::unique_ptr<CDgInitK537> e;
};

TEST(DgInitK537EccLevelToolsTest, RebuildClearsTheLowLevelsAndTakesTheRestFromThePristineCopy) {
  LevelFixture f;
  // With limit 2 the bad blocks of levels 1 and 2 become good, while those of level 3 stay bad.
  // Level 0 means no level and is not counted as low, so blocks 0, 4, 8 and 12 stay bad too.
  EXPECT_EQ(f.e->DoRebuildBBTable(f.e->m_SortOut, 2), 1);
  for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(SortOutOf(*f.e).Bit(so::kBlockBitmap, i), i % 4 == 0 || i % 4 == 3) << i;
  // A rebuild only clears bits within the part. Level 3 blocks that were good, such as 19, do not
  // turn bad; that is what DoReduceBBTable does.
  EXPECT_EQ(BadBits(*f.e, 16, 512), 0u);
  // One part: bytes 64 on are the pristine copy's.
  EXPECT_EQ(f.SortOutByte(63), 0x00);
  EXPECT_EQ(f.SortOutByte(64), 0xA5);
  EXPECT_EQ(f.SortOutByte(kK537BBTableBytes - 1), 0xA5);
}

TEST(DgInitK537EccLevelToolsTest, TwoTablesRebuildAndReduceTheSecondPartFromTheSecondLevels) {
  // This flash mode with these sort flags gives the engine a second table: 512 more blocks in the
  // bitmap, and a level table of their own.
  LevelFixture f({.flash_mode = 4, .sort_flags = 0x0A});
  for (std::uint32_t i = 0; i < 16; ++i) MarkSortedBad(*f.e, 512 + i);
  // The second level table is indexed from 0 within its part, so level i belongs to bitmap block
  // 512 + i. Blocks 512 to 519 get level 1, the other 504 level 5, unlike the i mod 4 levels of
  // the first part; a mix-up of the tables changes the counts.
  for (std::uint32_t i = 0; i < 512; ++i) SetLevel(*f.e, i, i < 8 ? 1 : 5, true);
  f.e->DoRebuildBBTable(f.e->m_SortOut, 2);
  EXPECT_EQ(BadBits(*f.e, 512, 1024), 8u);  // blocks 8-15 are of level 5 there
  EXPECT_FALSE(SortOutOf(*f.e).Bit(so::kBlockBitmap, 512 + 7));
  EXPECT_EQ(f.SortOutByte(128), 0x00);  // no pristine bytes with two parts
  f.e->DoReduceBBTable(f.e->m_SortOut, 4);
  EXPECT_EQ(BadBits(*f.e, 512, 1024), 512u - 8);  // every block of level 5
  EXPECT_EQ(BadBits(*f.e, 0, 512), 8u);            // none above 4 in the first part
}

TEST(DgInitK537EccLevelToolsTest, ReduceMarksEveryBlockAboveTheLevelButLevelZero) {
  LevelFixture f;
  // Levels 2 and 3 are above the limit: 2 x 128 = 256 blocks. Of the sixteen bad blocks, eight
  // have level 0 or 1 and are not among those, which makes 264.
  EXPECT_EQ(f.e->DoReduceBBTable(f.e->m_SortOut, 1), 1);
  // Levels 2 and 3 everywhere, and the bad blocks of levels 0 and 1 stay bad.
  EXPECT_EQ(BadBits(*f.e, 0, 512), 256u + 8);
  // Block 16 has level 0 and block 17 has level 1, the limit itself. Both were good and must stay
  // so.
  EXPECT_FALSE(SortOutOf(*f.e).Bit(so::kBlockBitmap, 16));
  EXPECT_FALSE(SortOutOf(*f.e).Bit(so::kBlockBitmap, 17));
}

TEST(DgInitK537EccLevelToolsTest, RebuildByBlockTakesTheFirstBlocksOfTheLevel) {
  struct Case {
    const char* name;
    std::uint8_t level;
    std::uint16_t count;
    int result;
    std::size_t bad;  // of blocks 0-15 after
  };
  const Case cases[] = {
      {"the first two of level 3: blocks 3 and 7", 3, 2, 1, 14},
      {"more than there are: all 128 taken, 0", 3, 200, 0, 12},
      {"level 0 changes nothing", 0, 2, 0, 16},
      {"a level above 15 changes nothing", 16, 2, 0, 16},
      {"a count of 0 changes nothing", 3, 0, 0, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelFixture f;
    // Of the sixteen bad blocks, 3, 7, 11 and 15 have level 3. A count of 2 clears two of them and
    // leaves 14. A count of 200 clears all four and leaves 12; the 0 then says that the count was
    // not met, not that nothing was changed.
    EXPECT_EQ(f.e->DoRebuildBBTableByBlock(f.e->m_SortOut, c.level, c.count), c.result);
    EXPECT_EQ(BadBits(*f.e, 0, 16), c.bad);
  }
  // Two tables: every good block of the first part is good in the second.
  LevelFixture f({.flash_mode = 4, .sort_flags = 0x0A});
  // The whole second part starts bad. Afterwards it must have just the 14 bad blocks left in the
  // first part, so the call made the other 498 good here without asking for their second levels.
  for (std::uint32_t i = 512; i < 1024; ++i) MarkSortedBad(*f.e, i);
  EXPECT_EQ(f.e->DoRebuildBBTableByBlock(f.e->m_SortOut, 3, 2), 1);
  EXPECT_EQ(BadBits(*f.e, 512, 1024), 14u);
  for (std::uint32_t i = 0; i < 16; ++i)
    EXPECT_EQ(SortOutOf(*f.e).Bit(so::kBlockBitmap, 512 + i), SortOutOf(*f.e).Bit(so::kBlockBitmap, i)) << i;
}

TEST(DgInitK537EccLevelToolsTest, RebuildsKeepToTheBadBlockArea) {
  // 4 CEs of 16,384 blocks: the first part fills the area, the second lies past it.
  K537TableRig rig;
  auto e = rig.MakeFor({.fs_planes = 4, .fs_zones = 16, .zones_1p = 64, .vx_zones = 64, .ce_map = 0x0F,
                        .flash_mode = 4, .sort_flags = 0x0A});
  // The rest of the test stands on this number: 65,536 blocks at 8 a byte are 0x2000 bytes, so a
  // second part would begin just behind the area.
  ASSERT_EQ(e->GetPhysicalBlkCntPerCE() * 4u, 65536u);
  std::fill_n(e->m_pECCLevelTbl, kK537EccLevelTableBytes, 0x99);
  // Everything from the end of the area to the end of the sort-out is filled with a known value.
  // It has bits of both kinds, so a stray set and a stray clear would both show.
  std::fill(std::begin(e->m_SortOut) + so::kBlockBitmap + 0x2000, std::end(e->m_SortOut), 0x5A);
  const std::vector<std::uint8_t> past(std::begin(e->m_SortOut) + so::kBlockBitmap + 0x2000, std::end(e->m_SortOut));
  // Marking and clearing calls take turns, so that each rebuild finds bad blocks to clear. The
  // last one marks again, which leaves the first part bad for the count below.
  e->DoReduceBBTable(e->m_SortOut, 1);
  e->DoRebuildBBTable(e->m_SortOut, 15);
  e->DoReduceBBTable(e->m_SortOut, 1);
  e->DoRebuildBBTableByBlock(e->m_SortOut, 9, 0xFFFF);
  e->DoReduceBBTable(e->m_SortOut, 1);
  EXPECT_EQ(std::vector<std::uint8_t>(std::begin(e->m_SortOut) + so::kBlockBitmap + 0x2000, std::end(e->m_SortOut)),
            past);
  // The first part's blocks with a level (the level table holds 16,384) are bad.
  EXPECT_EQ(BadBits(*e, 0, 16384), 16384u);
  // Blocks behind the 16,384 that have a level are left as they were, here good, and are not
  // judged by bytes read from beyond the level table.
  EXPECT_EQ(BadBits(*e, 16384, 65536), 0u);
}

// --- The level threshold -------------------------------------------------------------------

TEST(DgInitK537EccLevelToolsTest, LevelThresholdByTheVxLayout) {
  struct Level {
    std::uint32_t block;
    std::uint8_t level;
    bool second;
  };
  // A block passes when its level is at least the threshold, or when the level is 0. The rows
  // differ in how the VX block number leads to one physical block or to a pair.
  struct Case {
    const char* name;
    K537TableGeometry g;
    std::vector<Level> levels;
    std::uint16_t block;
    std::uint8_t threshold;
    int second, passes;
  };
  // VX block 2 is the pair of blocks 4 and 5, and the larger level counts: 3 and 6 pass a
  // threshold of 6 but not 7. If one of the two has level 0, the pair counts as 0 and passes even
  // 15, instead of taking the other's 6.
  const K537TableGeometry two_vx{.vx_planes = 2};
  const K537TableGeometry half{.flash_mode = 4, .pseudo = true};
  // Plain halving would take VX block 10 to block 5. With the odd plane it is block 4, so level 7
  // decides and not level 1. VX block 0 has nothing in front of it and stays at block 0.
  const K537TableGeometry half_odd{.flash_mode = 4, .sort_flags = 0x01, .pseudo = true};
  // Four VX planes in pseudo mode pair up: VX block 3 is blocks 6 and 7, whose larger level 8
  // meets the threshold.
  const K537TableGeometry pairs{.fs_planes = 4, .vx_planes = 4, .zones_1p = 4, .flash_mode = 4,
                                .sort_flags = 0x02, .pseudo = true};
  // The number is used as it stands: VX block 3 is block 3 with level 2 and fails. Block 7 has
  // level 8 as a trap, since pairing as in the case above would let the block pass.
  const K537TableGeometry pseudo_plain{.fs_planes = 4, .vx_planes = 2, .zones_1p = 4, .flash_mode = 4,
                                       .sort_flags = 0x02, .pseudo = true};
  const Case cases[] = {
      {"the block's own level at the threshold", {}, {{5, 3, false}}, 5, 3, 0, 1},
      {"below it", {}, {{5, 3, false}}, 5, 4, 0, 0},
      {"level 0 always passes", {}, {}, 5, 15, 0, 1},
      {"the second table", {}, {{5, 9, false}, {5, 2, true}}, 5, 3, 1, 0},
      {"the first table of the same", {}, {{5, 9, false}, {5, 2, true}}, 5, 3, 0, 1},
      {"two VX planes: the larger of the pair", two_vx, {{4, 3, false}, {5, 6, false}}, 2, 6, 0, 1},
      {"two VX planes: the pair below", two_vx, {{4, 3, false}, {5, 6, false}}, 2, 7, 0, 0},
      {"two VX planes: one plane without a level is 0", two_vx, {{5, 6, false}}, 2, 15, 0, 1},
      {"pseudo planes: VX block 9 is block 4", half, {{4, 7, false}, {9, 1, false}}, 9, 7, 0, 1},
      {"odd pseudo plane: VX block 10 is block 4", half_odd, {{4, 7, false}, {5, 1, false}}, 10, 7, 0, 1},
      {"odd pseudo plane: VX block 0 is block 0", half_odd, {{0, 7, false}}, 0, 8, 0, 0},
      {"two-plane pseudo, four VX planes: the pair", pairs, {{6, 2, false}, {7, 8, false}}, 3, 8, 0, 1},
      {"two-plane pseudo, two VX planes: the block's own", pseudo_plain, {{3, 2, false}, {7, 8, false}}, 3, 8, 0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    K537TableRig rig;
    auto e = rig.MakeFor(c.g);
    // Blocks not listed keep level 0, which passes any threshold. A row that expects 0 therefore
    // also proves that the listed block was the one looked up.
    for (const Level& l : c.levels) SetLevel(*e, l.block, l.level, l.second);
    EXPECT_EQ(e->DoCheckECCLevelThreshold(c.block, c.threshold, c.second), c.passes);
  }
}

// --- The punches ----------------------------------------------------------------------------

TEST(DgInitK537EccLevelToolsTest, SlcOnlyPunchTakesTheBlocksOfAPoorSecondLevel) {
  for (const std::uint8_t threshold : {std::uint8_t{2}, std::uint8_t{15}}) {
    SCOPED_TRACE(threshold);
    K537TableRig rig;
    auto e = rig.MakeFor({.flash_mode = 4, .sort_flags = 0x0A});
    // VX 10, 12 and 14 good in SLC mode only, of second levels 3, 2 and 0.
    for (const std::uint32_t p : {10u, 12u, 14u}) MarkSortedBad(*e, p);
    // Level 1 is below both thresholds, so only the three blocks set next can make a difference.
    // The flag at the end picks the second table, the one this punch goes by.
    for (std::uint32_t p = 0; p < 512; ++p) SetLevel(*e, p, 1, true);
    SetLevel(*e, 10, 3, true);
    SetLevel(*e, 12, 2, true);
    SetLevel(*e, 14, 0, true);
    // The order matters: the VX tables are built from the result of the first scan, and the punch
    // then works on the SLC-only table and its count, which do not exist before.
    e->DoScanBuildBitmap(e->m_SortOut);
    e->DoScanBuildVXBitmap();
    ASSERT_EQ(rig.record->vx_bits.wSLCCnt, 3);
    e->m_pSortInfo->bOption98626 = threshold;
    e->DoPunchSLCOnlyTblByECCThreshold();
    const std::span<const std::uint8_t> slc = e->VXBitTblBuffer(2);
    if (threshold == 15) {  // no threshold below 15: nothing
      EXPECT_EQ(rig.record->vx_bits.wSLCCnt, 3);
      continue;
    }
    // At threshold 2, block 10 goes with level 3, while block 12 stays because its level only
    // equals the threshold. Block 14 goes too, although its level is 0. One block is left, and a
    // set bit stands for one taken out.
    EXPECT_EQ(rig.record->vx_bits.wSLCCnt, 1);
    EXPECT_TRUE(BitOf(slc, 10));
    EXPECT_FALSE(BitOf(slc, 12));
    EXPECT_TRUE(BitOf(slc, 14));
  }
}

TEST(DgInitK537EccLevelToolsTest, MainPunchTakesThePoorestLevelsFromTheLastPosition) {
  struct Case {
    const char* name;
    std::uint16_t count;
    int result;
    // The blocks in the order they are taken: downwards for level 15, then downwards again for
    // level 14. Level 0 passes each threshold, so block 200 already falls in the first round,
    // between 500 and 100.
    std::vector<std::uint32_t> taken;
  };
  // Levels: 1 everywhere but 500 and 100 (15), 301 (14) and 200 (0, passing any).
  const Case cases[] = {
      {"level 15 (and 0) from the last", 3, 1, {500, 200, 100}},
      {"then level 14", 4, 1, {500, 200, 100, 301}},
      {"a count of 0 takes nothing", 0, 1, {}},
      {"more than the good blocks takes nothing", 513, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    K537TableRig rig;
    auto e = rig.MakeFor({});
    for (std::uint32_t p = 0; p < 512; ++p) SetLevel(*e, p, 1);
    SetLevel(*e, 500, 15);
    SetLevel(*e, 100, 15);
    SetLevel(*e, 301, 14);
    SetLevel(*e, 200, 0);
    e->DoScanBuildBitmap(e->m_SortOut);
    e->DoScanBuildVXBitmap();
    // A reference, so the counts checked after the punch are the live ones and not those of the
    // scan.
    const _stVXBitTbl_K537& t = rig.record->vx_bits;
    ASSERT_EQ(t.wGoodCnt, 512);
    EXPECT_EQ(e->DoPunchVxBitMapByECCLevelTbl(c.count), c.result);
    const std::span<const std::uint8_t> main = e->VXBitTblBuffer(0);
    EXPECT_EQ(SetBits(main, 0, 512), c.taken.size());
    std::size_t odd = 0;
    for (const std::uint32_t p : c.taken) {
      EXPECT_TRUE(BitOf(main, p)) << p;
      // Even blocks belong to group 0, odd ones to group 1. With four taken, 500, 200 and 100 are
      // even and 301 is odd, so the groups keep 253 and 255 good blocks, and the total drops to
      // 508.
      odd += p % 2;
    }
    EXPECT_EQ(t.wGoodCnt, 512 - c.taken.size());
    EXPECT_EQ(t.wBadCnt, c.taken.size());
    EXPECT_EQ(t.wGroupGoodCnt[0], 256 - (c.taken.size() - odd));
    EXPECT_EQ(t.wGroupGoodCnt[1], 256 - odd);
  }
}

// --- Residual blocks ------------------------------------------------------------------------

// Blocks of 256 pages of 16 sectors: 2 MB, 2,048 KB a block.
struct ResidualFixture {
  // 256 pages x 16 sectors x 512 bytes make the 2 MB. The 128 SLC pages halve that to 1 MB, which
  // counts when dummy write pages are on. The bin levels are in MB and fall with the index.
  ResidualFixture() : e(rig.MakeFor({})) {
    const qv::K537BootInfo b = rig.Info();
    b.wPagePerBlock(256);
    b.wSLCPagePerBlock(128);
    b.bVXSectorPerPage(16);
    Levels({1000, 500, 250, 120});
  }
  void Levels(std::vector<std::uint32_t> levels) {
    // Bins not given become 0, which the calculations treat as empty. Filling up to the full
    // number also overwrites levels left by an earlier call.
    levels.resize(kK537BinLevels, 0);
    std::copy(levels.begin(), levels.end(), e->m_dwBinLevel);
  }
  // Sets the counts directly, without a scan. With two groups only the group counts enter the
  // sums, so the tests pass 999 as a total that would spoil the result if it were used.
  void Good(std::uint16_t good, std::uint16_t group0 = 0, std::uint16_t group1 = 0) {
    rig.record->vx_bits.wGoodCnt = good;
    rig.record->vx_bits.wGroupGoodCnt[0] = group0;
    rig.record->vx_bits.wGroupGoodCnt[1] = group1;
  }
  // Group 1: 128 pages of 8 sectors (512 KB a block).
  void TwoGroups(std::uint8_t current) {
    const qv::K537BootInfo b = rig.Info();
    b.bmTwoGroup(1);
    b.bCurGroup(current);
    // The page count lies high byte first: 0x00, 0x80 is 128. With 8 sectors a page, that is 128 x
    // 8 x 512 = 512 KB.
    e->m_pBootBufEntry8[24] = 0x00;
    e->m_pBootBufEntry8[25] = 0x80;
    e->m_pBootBufEntry8[29] = 8;
  }
  K537TableRig rig;
  std::unique_ptr<CDgInitK537> e;
};

TEST(DgInitK537EccLevelToolsTest, ResidualBlocksAboveTheBinBelow) {
  struct Case {
    const char* name;
    std::uint16_t good, a, b;
    std::uint8_t mode;
    bool dummy_pages;
    std::uint16_t result;
    std::uint8_t bin;
  };
  const Case cases[] = {
      // 550 blocks of 2 MB = 1,100 MB: bin 0 (1,000), 100 MB = 50 blocks over it.
      {"1,100 MB over bin 0", 600, 50, 0, 0, false, 50, 0},
      {"800 MB over bin 1", 400, 0, 0, 0, false, 150, 1},
      // Dummy write pages: 128 pages, 1 MB a block, 550 MB over bin 1 by 50 blocks.
      {"dummy write pages", 600, 50, 0, 0, true, 50, 1},
      {"the reserve above the good blocks", 10, 11, 0, 0, false, 0, 1},
      {"an empty bin below", 50, 0, 0, 0, false, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResidualFixture f;
    // Starts at 1 so that a changed index shows. 1,100 MB moves it to 0, and 100 MB moves it past
    // 120 to the empty bin 4, but a reserve of 11 out of 10 good blocks ends the call before the
    // index is touched.
    f.e->m_bCurBinIdx = 1;
    f.rig.Info().bmDummyWritePage(c.dummy_pages ? 1 : 0);
    f.Good(c.good);
    EXPECT_EQ(f.e->DoCalculateResidualBlkCnt(c.a, c.b, c.mode), c.result);
    EXPECT_EQ(f.e->m_bCurBinIdx, c.bin);
  }
}

TEST(DgInitK537EccLevelToolsTest, ResidualByEccLevels) {
  // The level counts are added from level 1 up until they hold 551 blocks: 300, 500, 600. Level 3
  // reaches it, so mode 2 answers 3 and mode 1 answers 600 - 551 = 49. A sum beyond the 600 good
  // blocks is cut to 600 first.
  struct Case {
    const char* name;
    std::uint8_t mode;
    std::array<std::uint16_t, 3> counts;  // of levels 1-3
    std::uint16_t result;
  };
  // 1,100 MB over bin 0 (1,000 MB = 500 blocks): the levels must hold 500 + 50 + 1.
  const Case cases[] = {
      {"mode 1: the blocks past it at level 3", 1, {300, 200, 100}, 49},
      {"mode 2: the level reaching it", 2, {300, 200, 100}, 3},
      {"the sum held to the good count", 1, {300, 200, 1000}, 49},
      {"no level reaching it", 1, {300, 200, 0}, 0},
      {"another mode", 3, {300, 200, 100}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResidualFixture f;
    f.Good(600);
    for (std::size_t l = 0; l < 3; ++l) f.rig.record->vx_ecc_levels[0][l + 1].wXLCCnt = c.counts[l];
    EXPECT_EQ(f.e->DoCalculateResidualBlkCnt(50, 0, c.mode), c.result);
  }
}

TEST(DgInitK537EccLevelToolsTest, ResidualLimitsAndTheTwoGroupSum) {
  {
    SCOPED_TRACE("above 0xC000 blocks: 0");
    ResidualFixture f;
    f.Levels({120});
    // 65,535 blocks less the 60 that make up 120 MB are 65,475, more than 0xC000 (49,152), and the
    // answer is 0 rather than the limit. The second count lands exactly on the limit, which is
    // still allowed.
    f.Good(0xFFFF);
    EXPECT_EQ(f.e->DoCalculateResidualBlkCnt(0, 0, 0), 0);
    f.Good(0xC000 + 60);  // 0xC000 blocks over the bin: held
    EXPECT_EQ(f.e->DoCalculateResidualBlkCnt(0, 0, 0), 0xC000);
  }
  {
    SCOPED_TRACE("no bin at or below: the index is the mode, the level b");
    ResidualFixture f;
    f.Levels(std::vector<std::uint32_t>(kK537BinLevels, 5000));
    f.Good(50);  // 100 MB
    f.e->m_bCurBinIdx = 7;
    // 100 MB less a level of 60 MB leaves 40 MB, or 20 blocks of 2 MB. Here b is taken as a level
    // in MB and not as a reserve, and the index goes from 7 to the mode passed, 0.
    EXPECT_EQ(f.e->DoCalculateResidualBlkCnt(0, 60, 0), 20);
    EXPECT_EQ(f.e->m_bCurBinIdx, 0);
  }
  {
    SCOPED_TRACE("no KB a block");
    ResidualFixture f;
    // One sector is half a KB, which is 0 in whole KB, so a block has no size to divide by. The
    // call must answer 0 then, and not the 1,000 blocks that 5,000 blocks of 128 KB would have
    // over bin 1.
    f.rig.Info().bVXSectorPerPage(1);
    f.Good(5000);
    EXPECT_EQ(f.e->DoCalculateResidualBlkCnt(0, 0, 0), 0);
  }
  {
    // Current group 1: 200 blocks of 2 MB; group 0: 250 of 0.5 MB; 525 MB, bin 1;
    // 2,560 KB a block of both.
    SCOPED_TRACE("two groups");
    ResidualFixture f;
    f.TwoGroups(1);
    f.Good(999, 300, 200);
    // The 50 come off group 0's 300 good blocks: 200 x 2 MB + 250 x 0.5 MB = 525 MB, 25 MB over
    // bin 1. One block of each group is 2,560 KB, and 25 x 1024 / 2560 = 10.
    EXPECT_EQ(f.e->DoCalculateResidualBlkCnt(0, 50, 0), 10);
    EXPECT_EQ(f.e->m_bCurBinIdx, 1);
    EXPECT_EQ(f.e->DoCalculateResidualBlkCnt(0, 301, 0), 0);  // a reserve above a group's good blocks
  }
}

TEST(DgInitK537EccLevelToolsTest, ResidualTowardsTheTargetBin) {
  // The goal is the middle between the target bin and the one above it, (500 + 1,000) / 2 = 750
  // MB. 1,100 - 750 = 350 MB are 175 blocks of 2 MB. A target that is not below the current bin,
  // or not within the levels, gives 0.
  struct Case {
    const char* name;
    std::uint8_t target;
    std::vector<std::uint32_t> levels;
    std::uint16_t result;
  };
  // 1,100 MB: bin 1 of {2000, 1000, 500}; target 2 is the middle of 500 and 1,000.
  const Case cases[] = {
      {"350 MB over the middle below", 2, {2000, 1000, 500}, 175},
      {"a target at the bin", 1, {2000, 1000, 500}, 0},
      {"no target", 0, {2000, 1000, 500}, 0},
      {"a target past the levels", static_cast<std::uint8_t>(kK537BinLevels), {2000, 1000, 500}, 0},
      {"an empty bin", 2, {2000, 0, 500}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResidualFixture f;
    f.Levels(c.levels);
    f.Good(600);
    f.rig.Info().bmDummyWritePage(1);  // the page count is always wPagePerBlock
    f.e->m_bTargetBinIdx = c.target;
    EXPECT_EQ(f.e->DoCalculateResidualBlkCntToBin3(50, 0), c.result);
  }
  // Two groups of a two-plane layout sum both groups: 525 MB over the middle of 500 and 250.
  ResidualFixture f;
  f.TwoGroups(1);
  f.Levels({2000, 500, 250});
  f.Good(999, 300, 200);
  f.e->m_bTargetBinIdx = 2;
  // The same 525 MB as in the two-group case above, with the middle at (500 + 250) / 2 = 375 MB:
  // 150 x 1024 / 2560 = 60 blocks.
  EXPECT_EQ(f.e->DoCalculateResidualBlkCntToBin3(0, 50), (525 - 375) * 1024 / 2560);
}

// --- Run-time bad blocks ----------------------------------------------------------------------

struct RunTimeSet {
  // The set DoUpdateBitmap reads: two lists of 8-byte entries from 1024 and 2048, their counts at
  // 1540 and 1544 with the high byte first, and the mark word at 1536, whose low byte the
  // constructor sets.
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(3072, 0);
  RunTimeSet() { bytes[1537] = 1; }
  // Appends an entry and raises the count of its list. The first list has room for 64: 1024 + 64 x
  // 8 = 1536 is where the mark word begins, so a 65th entry would overwrite it.
  void Add(bool hidden, std::uint8_t zone, std::uint8_t block) {
    const std::size_t count_at = hidden ? 1544 : 1540;
    const std::uint16_t n = static_cast<std::uint16_t>((bytes[count_at] << 8) | bytes[count_at + 1]);
    std::uint8_t* entry = bytes.data() + (hidden ? 2048 : 1024) + 8 * n;
    entry[1] = zone;
    entry[2] = block;
    bytes[count_at] = static_cast<std::uint8_t>((n + 1) >> 8);
    bytes[count_at + 1] = static_cast<std::uint8_t>(n + 1);
  }
};

// The expected row array: 2048 bytes, all 0 except those named by byte offset. A row is a word of
// two bytes, so row 3 starts at offset 6.
std::vector<std::uint8_t> Rows(std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes) {
  std::vector<std::uint8_t> rows(2048, 0);
  for (const auto& [at, value] : bytes) rows[at] = value;
  return rows;
}

TEST(DgInitK537EccLevelToolsTest, RunTimeBadBlocksByPlaneLayout) {
  struct Case {
    const char* name;
    K537TableGeometry g;
    std::uint8_t zone, block;
    std::vector<std::uint8_t> rows;
  };
  // A CE has two zones here, so zone 2 is CE 1's first. Both entries fall in row 3, and the CE
  // only chooses the bit, 0x01 or 0x02.
  const K537TableGeometry two_ces{.fs_planes = 1, .zones_1p = 1, .ce_map = 0x03};
  const K537TableGeometry four{.fs_planes = 4, .vx_planes = 4, .zones_1p = 4};
  const K537TableGeometry four_two{.fs_planes = 4, .vx_planes = 2, .zones_1p = 4};
  // Two blocks share a byte: block 3 gives byte 1 with 0x10, block 6 gives byte 3 with 0x01. With
  // two VX planes the same block 3 has byte 3 to itself and sets both bits, 0x11.
  const K537TableGeometry four_one{.fs_planes = 4, .zones_1p = 4};
  const Case cases[] = {
      {"one FS plane, CE 0: bit 0 of the word", two_ces, 0, 3, Rows({{6, 0x01}})},
      {"one FS plane, CE 1 past its zones: bit 1", two_ces, 2, 3, Rows({{6, 0x02}})},
      {"two FS planes, two VX planes: 0x11", {.vx_planes = 2}, 0, 3, Rows({{6, 0x11}})},
      {"two FS planes, pseudo planes: 0x11", {.flash_mode = 4, .pseudo = true}, 0, 3, Rows({{6, 0x11}})},
      {"two FS planes, odd block: 0x10 in the word of block / 2", {}, 0, 3, Rows({{2, 0x10}})},
      {"two FS planes, even block: 0x01", {}, 0, 4, Rows({{4, 0x01}})},
      {"second zone: row 256 + block", {}, 1, 4, Rows({{2 * 130, 0x01}})},
      {"four FS planes, four VX planes: the word and the next byte", four, 0, 3, Rows({{6, 0x11}, {7, 0x11}})},
      {"four FS planes, two VX planes: byte `block`", four_two, 0, 3, Rows({{3, 0x11}})},
      {"four FS planes, one VX plane: one bit in byte block / 2", four_one, 0, 3, Rows({{1, 0x10}})},
      {"four FS planes, one VX plane, even block", four_one, 0, 6, Rows({{3, 0x01}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    K537TableRig rig;
    auto e = rig.MakeFor(c.g);
    std::fill(rig.record->main_rows.begin(), rig.record->main_rows.end(), 0);
    RunTimeSet set;
    set.Add(false, c.zone, c.block);
    e->DoUpdateBitmap(set.bytes.data());
    // The whole array is compared, so a bit set in the wrong row fails the case as well as a
    // missing one.
    EXPECT_EQ(rig.record->main_rows, c.rows);
  }
}

TEST(DgInitK537EccLevelToolsTest, RunTimeListsEndAtAZonePastTheCesAndHoldTheirRoom) {
  {
    SCOPED_TRACE("an entry past the CEs' zones ends both lists");
    K537TableRig rig;
    auto e = rig.MakeFor({.fs_planes = 1, .zones_1p = 1});
    std::fill(rig.record->main_rows.begin(), rig.record->main_rows.end(), 0);
    RunTimeSet set;
    set.Add(false, 0, 1);
    set.Add(false, 2, 2);  // one CE of two zones
    set.Add(false, 0, 3);
    // This would set byte 8 if the hidden list were still read. The bad zone in the first list
    // must keep it out, along with block 3 behind it.
    set.Add(true, 0, 4);
    e->DoUpdateBitmap(set.bytes.data());
    EXPECT_EQ(rig.record->main_rows, Rows({{2, 0x01}}));
  }
  {
    SCOPED_TRACE("the first list holds 64 entries, whatever its count");
    K537TableRig rig;
    auto e = rig.MakeFor({.fs_planes = 1, .zones_1p = 1});
    std::fill(rig.record->main_rows.begin(), rig.record->main_rows.end(), 0);
    RunTimeSet set;
    for (std::uint8_t i = 0; i < 64; ++i) set.Add(false, 0, i);
    // The count claims 200 entries while 64 are there. Trusting it would take the mark word and
    // the counts themselves for entries.
    set.bytes[1540] = 0;
    set.bytes[1541] = 200;
    e->DoUpdateBitmap(set.bytes.data());
    EXPECT_EQ(std::count(rig.record->main_rows.begin(), rig.record->main_rows.end(), 0x01), 64);
  }
  {
    SCOPED_TRACE("without the mark word nothing");
    K537TableRig rig;
    auto e = rig.MakeFor({});
    std::fill(rig.record->main_rows.begin(), rig.record->main_rows.end(), 0);
    RunTimeSet set;
    set.Add(false, 0, 4);
    set.bytes[1537] = 0;
    e->DoUpdateBitmap(set.bytes.data());
    EXPECT_EQ(rig.record->main_rows, Rows({}));
  }
}

TEST(DgInitK537EccLevelToolsTest, RunTimeHiddenListGoesToTheSecondRowsAndIntoTheFirst) {
  K537TableRig rig;
  auto e = rig.MakeFor({.flash_mode = 4, .sort_flags = 0x0A});
  e->DoScanBuildBitmap(e->m_SortOut);  // makes the second row array
  // Clears what the scan put there, so that the rows compared below come from the two lists alone.
  std::fill(rig.record->main_rows.begin(), rig.record->main_rows.end(), 0);
  RunTimeSet set;
  set.Add(false, 0, 4);
  set.Add(true, 0, 3);
  e->DoUpdateBitmap(set.bytes.data());
  const std::span<const std::uint8_t> second = e->PlaneBadRows(1);
  ASSERT_EQ(second.size(), 2048u);
  EXPECT_EQ(std::vector<std::uint8_t>(second.begin(), second.end()), Rows({{2, 0x10}}));
  // The hidden block 3 is in both arrays, at byte 2 with 0x10. Block 4 of the plain list is only
  // in the first, so code that uses the second array sees hidden blocks alone.
  EXPECT_EQ(rig.record->main_rows, Rows({{2, 0x10}, {4, 0x01}}));
}

TEST(DgInitK537EccLevelToolsTest, RandomDummyHiddenBlocksTakeTheCeZeroBitsOfBothLists) {
  K537TableRig rig;
  auto e = rig.MakeFor({.fs_planes = 1, .zones_1p = 1, .ce_map = 0x03});
  // The mode bit is set before the scan, which is what makes the second row array in this mode.
  rig.Info().bmRandomDummy(1);
  e->DoScanBuildRandomDummyModeHiddenBlkBitmap();  // makes the second row array
  const std::span<std::uint8_t> second = e->PlaneBadRows(1);
  ASSERT_EQ(second.size(), 2048u);
  std::fill(second.begin(), second.end(), 0);
  RunTimeSet set;
  // Zone 1 still belongs to CE 0, so the entry counts as row 256 + 5 = 261, byte 522. In this mode
  // the plain list goes to the second array too.
  set.Add(false, 1, 5);
  set.Add(true, 0, 7);
  set.Add(true, 2, 9);  // CE 1's zone ends it
  // Stands behind the entry that ends the list and must leave no bit; it would show at byte 16.
  set.Add(true, 0, 8);
  e->DoUpdateRandomDummyModeHiddenBlkBitmap(set.bytes.data());
  EXPECT_EQ(std::vector<std::uint8_t>(second.begin(), second.end()), Rows({{2 * 261, 0x01}, {14, 0x01}}));
}

}  // namespace
}  // namespace dginit_k537::testing
