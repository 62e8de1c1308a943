// The FS bitmap, the run-time bad blocks of the CIS, the bad-block table's
// ECC-level adjustments and the boot-layout fields, against bytes worked out by
// hand from the layouts.
#include <gtest/gtest.h>

#include "block_table_fixture.h"

namespace {

using dginit_k641::testing::Bytes;
using dginit_k641::testing::Geometry;
using dginit_k641::testing::TableRig;
namespace so = dginit_k641::sort_out;
using ByteList = std::vector<std::uint8_t>;

void MarkBad(CDgInitK641& e, std::size_t region, std::uint32_t block) {
  e.m_bSortOutBuf[region + block / 8] |= static_cast<std::uint8_t>(1u << (block % 8));
}

std::vector<std::uint8_t> FsTable(CDgInitK641& e, std::size_t n) { return Bytes(e.m_pstBitTbl->pbTbl, n); }

struct LayoutCase {
  const char* name;
  Geometry geometry;
  std::uint8_t pseudo;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> bad;  // (CE, block of the CE)
  std::uint16_t sectors;
  ByteList head;  // the first bytes of the FS bitmap
};

TEST(DgInitFsBitmapTest, LayoutOfEachPlaneCountAndCECount) {
  const std::vector<LayoutCase> cases = {
      // 512 blocks per CE: CE 2 block 7 is row 3 plane 1: bit 4 x 1 + 2 of word 3.
      {"two planes, four CEs", {.fs_planes = 2, .zones_1p = 2, .ces = 4}, 0, {{0, 0}, {1, 3}, {2, 7}}, 4,
       {0x01, 0x00, 0x20, 0x00, 0x00, 0x00, 0x40, 0x00}},
      {"one plane, two CEs", {.fs_planes = 1, .zones_1p = 1, .ces = 2}, 0, {{1, 5}}, 2,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x00}},
      // Block 3 is row 0 plane 3 (bit 12), block 6 row 1 plane 2 (bit 8).
      {"four planes", {.fs_planes = 4, .zones_1p = 4, .ces = 1}, 0, {{0, 3}, {0, 6}}, 1, {0x00, 0x10, 0x00, 0x01}},
      // Six CEs: 32-bit entries, CEs 4 and 5 in the second word.
      {"six CEs", {.fs_planes = 1, .zones_1p = 1, .ces = 6}, 0, {{4, 0}, {1, 2}, {5, 2}}, 6,
       {0x00, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0x02, 0x00, 0x02, 0x00}},
      // Pseudo planes: both plane bits of the CE, at word j (two planes) or byte j (four).
      {"pseudo planes, two FS planes", {.fs_planes = 2, .fs_zones = 1, .ces = 2, .card_mode0 = 0x40}, 1, {{1, 3}}, 1,
       {0, 0, 0, 0, 0, 0, 0x22, 0x00}},
      {"pseudo planes, four FS planes", {.fs_planes = 4, .fs_zones = 1, .ces = 1, .card_mode0 = 0x40}, 1,
       {{0, 0}, {0, 5}}, 1, {0x11, 0x00, 0x00, 0x00, 0x00, 0x11}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TableRig rig;
    rig.record->info->bED3PseudoPlane = c.pseudo;
    auto e = rig.MakeFor(c.geometry);
    e->DoInitializeBitMapTbl();
    ASSERT_EQ(e->m_stStatus.xResult, 1);
    ASSERT_EQ(e->m_pstBitTbl->wTblSectorNum, c.sectors);
    const std::uint32_t per_ce = e->GetPhysicalBlkCntPerCE();
    for (const auto& [ce, block] : c.bad) MarkBad(*e, so::kBlockBitmap, ce * per_ce + block);
    e->DoScanBuildBitmap(e->m_bSortOutBuf);
    EXPECT_EQ(FsTable(*e, c.head.size()), c.head);
    const std::size_t rest = c.sectors * 512u - c.head.size();
    EXPECT_TRUE(std::all_of(e->m_pstBitTbl->pbTbl + c.head.size(), e->m_pstBitTbl->pbTbl + c.head.size() + rest,
                            [](std::uint8_t v) { return v == 0; }));
    EXPECT_EQ(rig.Info().bBitmapPageNum(), 1);
  }
}

TEST(DgInitFsBitmapTest, CountsOfCE0AndCE1GoToTheBootInfo) {
  TableRig rig;
  auto e = rig.MakeFor({.fs_planes = 2, .zones_1p = 2, .ces = 4});
  e->DoInitializeBitMapTbl();
  for (const std::uint32_t p : {1u, 2u, 3u, 512u + 9, 1024u + 1}) MarkBad(*e, so::kBlockBitmap, p);
  e->DoScanBuildBitmap(e->m_bSortOutBuf);
  EXPECT_EQ(Bytes(rig.Info().bytes().data() + 484, 4), (ByteList{0x00, 0x03, 0x00, 0x01}));
}

TEST(DgInitFsBitmapTest, ThreeDEightLevelModeDoublesThePagesAndBuildsTheSlcTable) {
  TableRig rig;
  auto e = rig.MakeFor({.fs_planes = 2, .zones_1p = 2, .ces = 1, .card_mode0 = 0x40});
  e->m_bSortOutAttr = 0x08;
  rig.Info().bScanClear()[0] = 0x77;
  rig.Info().bScanClear()[1] = 0x77;
  e->DoInitializeBitMapTbl();
  ASSERT_NE(e->m_pstBitTbl->pbSLCTbl, nullptr);
  // 512 blocks: the second bitmap starts 64 bytes on; its block 9 is row 4 plane 1.
  MarkBad(*e, so::kBlockBitmap + 64, 9);
  MarkBad(*e, so::kBlockBitmap, 2);
  e->DoScanBuildBitmap(e->m_bSortOutBuf);
  EXPECT_EQ(rig.Info().bBitmapPageNum(), 2);
  EXPECT_EQ(Bytes(e->m_pstBitTbl->pbSLCTbl, 10), (ByteList{0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0}));
  EXPECT_EQ(Bytes(e->m_pstBitTbl->pbTbl, 10), (ByteList{0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(rig.Info().bytes().data() + 488, 2), (ByteList{0, 0}));
}

TEST(DgInitFsBitmapTest, OneGoodPseudoPlaneMarksPlaneZeroOfEveryRow) {
  TableRig rig;
  rig.record->info->bED3PseudoPlane = 1;
  auto e = rig.MakeFor({.fs_planes = 2, .fs_zones = 1, .ces = 1, .card_mode0 = 0x40});
  e->m_bSortOutAttr = 0x01;
  rig.Info().bSortOutAttr(0x08);
  e->DoInitializeBitMapTbl();
  e->DoScanBuildBitmap(e->m_bSortOutBuf);
  for (std::size_t i = 0; i < 512; ++i) {
    EXPECT_EQ(e->m_pstBitTbl->pbTbl[i], i % 2 == 0 ? 0x01 : 0x00) << i;
    EXPECT_EQ(e->m_pstBitTbl->pbSLCTbl[i], e->m_pstBitTbl->pbTbl[i]) << i;
  }
}

TEST(DgInitFsBitmapTest, AnFSPlaneCountOtherThanOneTwoOrFourFails) {
  TableRig rig;
  auto e = rig.MakeFor({.fs_planes = 3});
  e->DoInitializeBitMapTbl();
  EXPECT_EQ(e->m_stStatus.xResult, 0);
  EXPECT_EQ(e->m_stStatus.bStep, STEP_SORT_CHECK);
  EXPECT_EQ(e->m_stStatus.bErrorCode, DG_LOAD_MEMORY_ERROR);
  ASSERT_NE(e->m_pstBitTbl, nullptr);
  EXPECT_EQ(e->m_pstBitTbl->wTblSectorNum, 1);
}

// --- Run-time bad blocks of the CIS -------------------------------------------------

struct Cis {
  ByteList bytes = ByteList(3072, 0);
  void Counts(std::uint16_t total, std::uint16_t data, std::uint16_t hidden) {
    for (const auto& [at, v] : {std::pair{768, total}, {770, data}, {772, hidden}}) {
      bytes[at] = static_cast<std::uint8_t>(v >> 8);
      bytes[at + 1] = static_cast<std::uint8_t>(v);
    }
  }
  void Entry(std::size_t list, std::size_t i, std::uint8_t zone, std::uint8_t block) {
    bytes[list + 8 * i + 1] = zone;
    bytes[list + 8 * i + 2] = block;
  }
};

TEST(DgInitCisBadBlockTest, ATwoPlaneListAppliedInOnePlaneModeDoublesItsBlocks) {
  TableRig rig;
  auto e = rig.MakeFor({.fs_planes = 1, .vx_planes = 1, .zones_1p = 1, .vx_zones = 1});
  e->m_bPreVXPlaneMode = 2;
  e->DoInitializeBitMapTbl();
  Cis cis;
  cis.Counts(1, 1, 0);
  cis.Entry(1024, 0, 0, 5);
  e->DoUpdateBitmap(cis.bytes.data());
  // Block 5 of the 2-plane list is native block 10 now: word 10, and physical
  // blocks 10 and 11 of the stored sort-out.
  EXPECT_EQ(Bytes(e->m_pstBitTbl->pbTbl, 22), (ByteList{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                        0x01, 0}));
  EXPECT_EQ(e->m_bSortOutOrg[so::kBlockBitmap + 1], 0x0C);
  EXPECT_EQ(e->m_bSortOutOrg[so::kBlockBitmap], 0x00);
}

TEST(DgInitCisBadBlockTest, AnEntryPastTheLastZoneEndsTheUpdateAndKeepsEarlierOnes) {
  TableRig rig;
  auto e = rig.MakeFor({.fs_planes = 1, .vx_planes = 1, .zones_1p = 1, .vx_zones = 1});
  e->m_bPreVXPlaneMode = 1;
  e->DoInitializeBitMapTbl();
  Cis cis;
  cis.Counts(4, 3, 1);
  cis.Entry(1024, 0, 0, 3);
  cis.Entry(1024, 1, 1, 0);  // zone 1 of a one-zone flash
  cis.Entry(1024, 2, 0, 4);
  cis.Entry(2048, 0, 0, 6);
  e->DoUpdateBitmap(cis.bytes.data());
  EXPECT_EQ(e->m_pstBitTbl->pbTbl[6], 0x01);
  EXPECT_EQ(e->m_pstBitTbl->pbTbl[8], 0x00);
  EXPECT_EQ(e->m_pstBitTbl->pbTbl[12], 0x00);
  EXPECT_EQ(e->m_stStatus.xResult, 1);
}

TEST(DgInitCisBadBlockTest, CountsAreHeldToTheEntriesOfTheirArea) {
  TableRig rig;
  auto e = rig.MakeFor({.fs_planes = 1, .vx_planes = 1, .zones_1p = 1, .vx_zones = 1});
  e->m_bPreVXPlaneMode = 1;
  e->DoInitializeBitMapTbl();
  Cis cis;
  for (std::size_t i = 0; i < 128; ++i) {
    cis.Entry(1024, i, 0, 1);
    cis.Entry(2048, i, 0, 9);
  }
  cis.Counts(200, 200, 0);  // 200 data entries would run into the hidden list
  e->DoUpdateBitmap(cis.bytes.data());
  EXPECT_EQ(e->m_pstBitTbl->pbTbl[2], 0x01);
  EXPECT_EQ(e->m_pstBitTbl->pbTbl[18], 0x00);
  cis.Counts(200, 0, 200);  // 200 hidden entries would run past the 3 KB
  e->DoUpdateBitmap(cis.bytes.data());
  EXPECT_EQ(e->m_pstBitTbl->pbTbl[18], 0x01);
}

TEST(DgInitCisBadBlockTest, FourFSPlanesKeepTheOtherGroupsBits) {
  TableRig rig;
  auto e = rig.MakeFor({.fs_planes = 4, .vx_planes = 2, .zones_1p = 4, .vx_zones = 2, .ces = 2});
  e->m_bPreVXPlaneMode = 2;
  e->DoInitializeBitMapTbl();
  MarkBad(*e, so::kBlockBitmap, 1024 + 2);  // CE 1, row 0 plane 2: bit 9
  e->DoScanBuildBitmap(e->m_bSortOutBuf);
  ASSERT_EQ(Bytes(e->m_pstBitTbl->pbTbl, 2), (ByteList{0x00, 0x02}));
  Cis cis;
  cis.Counts(1, 1, 0);
  cis.Entry(1024, 0, 0, 1);  // group 0, native block 1: byte 1 gets 0x11
  e->DoUpdateBitmap(cis.bytes.data());
  EXPECT_EQ(Bytes(e->m_pstBitTbl->pbTbl, 2), (ByteList{0x00, 0x13}));
  EXPECT_EQ(e->m_bSortOutOrg[so::kBlockBitmap], 0x0C);  // physical blocks 2 and 3
}

TEST(DgInitCisBadBlockTest, AThirdGroupMarksItsOwnBit) {
  TableRig rig;
  auto e = rig.MakeFor({.fs_planes = 1, .vx_planes = 1, .zones_1p = 1, .vx_zones = 1, .ces = 3});
  e->m_bPreVXPlaneMode = 1;
  e->DoInitializeBitMapTbl();
  Cis cis;
  cis.Counts(1, 1, 0);
  cis.Entry(1024, 0, 2, 4);  // zone 2 is group 2: block 4 of the group, bit 1 << 2
  e->DoUpdateBitmap(cis.bytes.data());
  EXPECT_EQ(Bytes(e->m_pstBitTbl->pbTbl, 10), (ByteList{0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0}));
  EXPECT_EQ(e->m_bSortOutOrg[so::kBlockBitmap + 64], 0x10);  // block 516
}

TEST(DgInitCisBadBlockTest, NothingChangesWithoutATotal) {
  TableRig rig;
  auto e = rig.MakeFor({.fs_planes = 1, .vx_planes = 1, .zones_1p = 1, .vx_zones = 1});
  e->DoInitializeBitMapTbl();
  Cis cis;
  cis.Counts(0, 1, 0);
  cis.Entry(1024, 0, 0, 3);
  e->DoUpdateBitmap(cis.bytes.data());
  EXPECT_EQ(e->m_pstBitTbl->pbTbl[6], 0x00);
}

TEST(DgInitCisBadBlockTest, RandomDummyHiddenBlocksTakeOnlyTheHiddenList) {
  TableRig rig;
  auto e = rig.MakeFor({.fs_planes = 1, .vx_planes = 1, .zones_1p = 1, .vx_zones = 1});
  e->m_bPreVXPlaneMode = 1;
  e->DoInitializeBitMapTbl();
  e->DoScanBuildRandomDummyModeHiddenBlkBitmap();
  ASSERT_NE(e->m_pstBitTbl->pbSLCTbl, nullptr);
  Cis cis;
  cis.Counts(2, 1, 1);
  cis.Entry(1024, 0, 0, 2);
  cis.Entry(2048, 0, 0, 7);
  e->DoUpdateRandomDummyModeHiddenBlkBitmap(cis.bytes.data());
  EXPECT_EQ(e->m_pstBitTbl->pbSLCTbl[4], 0x00);
  EXPECT_EQ(e->m_pstBitTbl->pbSLCTbl[14], 0x01);
}

// --- The sort-out's own tables ---------------------------------------------------------

TEST(DgInitBadBlockTableTest, StoreDislodgeAndSlcRetryMarks) {
  TableRig rig;
  auto e = rig.MakeFor({.fs_planes = 1, .zones_1p = 1});  // 256 blocks: second bitmap at +32
  MarkBad(*e, so::kRBFailBitmap, 7);
  e->m_bSortOutBuf[so::kSortMode] = 0x08;
  e->DoDislodgeProgramEraseFailBlock();
  EXPECT_EQ(e->m_bSortOutBuf[so::kBlockBitmap], 0x80);
  EXPECT_EQ(e->m_bSortOutBuf[so::kBlockBitmap + 32], 0x80);

  e->m_bSortOutBuf[so::kBlockBitmap + 1] = 0x0F;  // blocks 8-11 bad in normal mode
  MarkBad(*e, so::kBlockBitmap + 32, 11);          // block 11 already bad in SLC mode
  e->m_bSortOutBuf[so::kSlcEccLevels + 4] = 0x89;  // block 8: 9, block 9: 8
  MarkBad(*e, so::kSlcRetryBitmap, 10);
  EXPECT_EQ(e->Do4PModeMarkBadSLCOnlyNeedRetry(), 1);
  EXPECT_EQ(e->m_bSortOutBuf[so::kBlockBitmap + 33], 0x0D);  // 8 (level 9), 10 (retry), 11 (was)

  e->m_bSortOutBuf[so::kBlockBitmap + 5] = 0xA5;
  e->DoScanStoreBBTable(e->m_bSortOutBuf);
  EXPECT_EQ(rig.record->bitmap[5], 0xA5);
  EXPECT_EQ(rig.record->bitmap[0], 0x80);
}

// Levels of blocks 0..5 for the adjusters: 0, 2, 5, 0, 9, 5.
void SetLevels(TableRig& rig) {
  rig.record->ecc_levels[0] = 0x20;
  rig.record->ecc_levels[1] = 0x05;
  rig.record->ecc_levels[2] = 0x59;
}

TEST(DgInitBadBlockTableTest, EachAdjusterChangesTheBlocksOfItsLevels) {
  TableRig rig;
  auto e = rig.MakeFor({.fs_planes = 1, .zones_1p = 1});
  SetLevels(rig);
  std::uint8_t* bitmap = e->m_bSortOutBuf + so::kBlockBitmap;

  bitmap[0] = 0x3E;  // blocks 1-5 bad
  rig.record->bitmap[32] = 0x5A;
  bitmap[32] = 0x00;
  EXPECT_EQ(e->DoRebuildBBTable(e->m_bSortOutBuf, 5), 1);
  EXPECT_EQ(bitmap[0], 0x18);   // 1, 2 and 5 good; 3 (level 0) and 4 (level 9) stay
  EXPECT_EQ(bitmap[32], 0x5A);  // the second bitmap comes back from the host's copy

  bitmap[0] = 0x3E;
  EXPECT_EQ(e->DoRebuildBBTableByBlock(e->m_bSortOutBuf, 5, 1), 1);
  EXPECT_EQ(bitmap[0], 0x3A);
  bitmap[0] = 0x3E;
  EXPECT_EQ(e->DoRebuildBBTableByBlock(e->m_bSortOutBuf, 5, 3), 0);  // only two of level 5
  EXPECT_EQ(bitmap[0], 0x1A);
  EXPECT_EQ(e->DoRebuildBBTableByBlock(e->m_bSortOutBuf, 0, 1), 0);
  EXPECT_EQ(e->DoRebuildBBTableByBlock(e->m_bSortOutBuf, 16, 1), 0);
  EXPECT_EQ(e->DoRebuildBBTableByBlock(e->m_bSortOutBuf, 5, 0), 0);
  EXPECT_EQ(bitmap[0], 0x1A);

  bitmap[0] = 0x00;
  EXPECT_EQ(e->DoReduceBBTable(e->m_bSortOutBuf, 4), 1);
  EXPECT_EQ(bitmap[0], 0x34);  // 2, 4, 5

  bitmap[0] = 0x20;  // block 5 bad
  EXPECT_EQ(e->DoCalculateBlockCntByECCLevel(e->m_bSortOutBuf, 5, 0, 0), 2);
  EXPECT_EQ(e->DoCalculateBlockCntByECCLevel(e->m_bSortOutBuf, 5, 0, 1), 1);
  EXPECT_EQ(e->DoCalculateBlockCntByECCLevel(e->m_bSortOutBuf, 5, 0, 2), 1);
  EXPECT_EQ(e->DoCalculateBlockCntByECCLevel(e->m_bSortOutBuf, 5, 0, 7), 1);
  EXPECT_EQ(e->DoCalculateBlockCntByECCLevel(e->m_bSortOutBuf, 5, 0, 8), 0);
  EXPECT_EQ(e->DoCalculateBlockCntByECCLevel(e->m_bSortOutBuf, 5, 0, 11), 0);
  EXPECT_EQ(e->DoCalculateBlockCntByECCLevel(e->m_bSortOutBuf, 0, 0, 1), 256 - 3 - 1);
  EXPECT_EQ(e->DoCalculateBlockCntByECCLevel(e->m_bSortOutBuf, 5, 1, 0), 0);  // no second set
  EXPECT_EQ(e->DoCalculateGoodBlockByBBTabl(e->m_bSortOutBuf, 0, 0), 255);
  EXPECT_EQ(e->DoCalculateGoodBlockByBBTabl(e->m_bSortOutBuf, 0, 1), 0);
}

TEST(DgInitBadBlockTableTest, ModesByPlaneAndCE) {
  TableRig rig;
  auto e = rig.MakeFor({.fs_planes = 2, .zones_1p = 2, .ces = 2});  // 512 blocks per CE
  // Level 3 for blocks 1, 2, 3 and 513 and 514 (CE 1).
  rig.record->ecc_levels[0] = 0x30;
  rig.record->ecc_levels[1] = 0x33;
  rig.record->ecc_levels[256] = 0x30;
  rig.record->ecc_levels[257] = 0x03;
  MarkBad(*e, so::kBlockBitmap, 513);
  const std::uint8_t* t = e->m_bSortOutBuf;
  EXPECT_EQ(e->DoCalculateBlockCntByECCLevel(t, 3, 0, 3), 2);  // 2, 514
  EXPECT_EQ(e->DoCalculateBlockCntByECCLevel(t, 3, 0, 4), 2);  // 1, 3
  EXPECT_EQ(e->DoCalculateBlockCntByECCLevel(t, 3, 0, 5), 0);
  EXPECT_EQ(e->DoCalculateBlockCntByECCLevel(t, 3, 0, 7), 3);
  EXPECT_EQ(e->DoCalculateBlockCntByECCLevel(t, 3, 0, 8), 2);
}

TEST(DgInitBadBlockTableTest, BadBlockTableFromTheLevelCodes) {
  TableRig rig;
  auto e = rig.MakeFor({.fs_planes = 1, .zones_1p = 1});
  ByteList table(so::kTableBytes, 0);
  table[0x2000] = 0x01;      // block 0 code 1, block 1 code 0
  table[0x2001] = 0x12;      // block 2 code 2, block 3 code 1
  table[0xA000] = 0x10;      // 3D: block 1 from the second set
  e->DoGetBBTableFromECCTable(table.data());
  EXPECT_EQ(e->m_bSortOutBuf[so::kBlockBitmap], 0xF6);
  EXPECT_TRUE(std::all_of(e->m_bSortOutBuf + so::kBlockBitmap + 1, e->m_bSortOutBuf + 0x4000,
                          [](std::uint8_t v) { return v == 0xFF; }));

  TableRig rig3d;
  auto d = rig3d.MakeFor({.fs_planes = 1, .zones_1p = 1, .card_mode0 = 0x40});
  d->DoGetBBTableFromECCTable(table.data());
  EXPECT_EQ(d->m_bSortOutBuf[so::kBlockBitmap], 0xFD);       // block 1
  EXPECT_EQ(d->m_bSortOutBuf[so::kBlockBitmap + 32], 0xF6);  // blocks 0 and 3
}

// --- Boot-layout fields ---------------------------------------------------------------

struct BootCase {
  const char* name;
  std::array<std::uint8_t, 12> sections;  // +258..+269
  std::uint8_t half_sectors, first_strong, sectors_per_page, bitmap_pages;
  std::uint16_t user_pages;
  bool two_group, random_dummy;
  // Expected: +252, +256, +267, +288, +494, +495, +496, +497/+498, +509, +510/+511.
  ByteList expected;
};

TEST(DgInitBootParamTest, SectionSumsAndTheBlocksOfEachTable) {
  // 0xFF and 0 sections count nothing: 1 + 16 + 4 + 2 + 1 + 3 = 27 sectors, 14 KB,
  // 4 boot pages of 4 KB in 2 blocks; blocks of 8 pages.
  const std::array<std::uint8_t, 12> kSections = {0xFF, 1, 16, 4, 0, 0xFF, 2, 1, 0, 0x55, 3, 0};
  const std::vector<BootCase> cases = {
      // 4 bitmap pages exactly fill the rest of the boot data's block: 1 block.
      {"bitmap fills the block", kSections, 4, 2, 8, 4, 8, false, false,
       {2, 14, 0, 1, 1, 2, 1, 0x00, 0x04, 0, 0x00, 0x00}},
      // 7 bitmap pages: 4 left, 3 spill into one more block; the ECC table
      // (4 pages) after 13 used: 3 left, one more block.
      {"bitmap spills", kSections, 4, 2, 8, 7, 8, false, false, {2, 14, 0, 2, 1, 2, 2, 0x00, 0x04, 0, 0x00, 0x00}},
      // 21 pages: 4 left, 17 more in ceil(17 / 8) = 3 blocks: 4 in all.
      {"bitmap over blocks", kSections, 4, 2, 8, 21, 8, false, false,
       {2, 14, 0, 4, 1, 2, 1, 0x00, 0x04, 0, 0x00, 0x00}},
      // Two groups: 28 sectors, still 14 KB; a sum of 0xF0 + 0x20 keeps 8 bits: 16.
      {"two groups", kSections, 4, 2, 8, 4, 8, true, false, {2, 14, 1, 1, 1, 2, 1, 0x00, 0x04, 0, 0x00, 0x00}},
      {"eight-bit sum", {0xF0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 8, 4, 1, 16, false, false,
       {1, 8, 0, 1, 1, 4, 2, 0x00, 0x08, 0, 0x00, 0x00}},
      // Random dummy: 512 blocks x 64 / 512 = 64 sectors, 8 pages after 14 used
      // (2 left): 2 blocks.
      {"random dummy", kSections, 4, 2, 8, 4, 8, false, true, {2, 14, 0, 1, 1, 2, 1, 0x00, 0x04, 2, 0x00, 0x08}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TableRig rig;
    auto e = rig.MakeFor({.fs_planes = 2, .zones_1p = 2, .sectors_per_page = c.sectors_per_page});
    const qv::BootInfo b = rig.Info();
    std::copy(c.sections.begin(), c.sections.end(), b.SectionSize().begin());
    b.bHalfSectorPerPage(c.half_sectors);
    b.bFirstStrongPageNum(c.first_strong);
    b.wUserPageNum(c.user_pages);
    b.wStrongPageNum(0x33);
    b.bBitmapPageNum(c.bitmap_pages);
    b.bmTwoGroup(c.two_group ? 1 : 0);
    b.bmRandomDummy(c.random_dummy ? 1 : 0);
    e->DoScanUpdateBootParam(0);
    const std::uint8_t* p = b.bytes().data();
    EXPECT_EQ(p[257], 13);
    EXPECT_EQ((ByteList{p[252], p[256], p[267], p[288], p[494], p[495], p[496], p[497], p[498], p[509], p[510],
                        p[511]}),
              c.expected);
    EXPECT_EQ(e->m_stStatus.xResult, 1);
  }
}

TEST(DgInitBootParamTest, StrongPagesPerBlockInHiddenPageModeAndTheSecondGroup) {
  TableRig rig;
  auto e = rig.MakeFor({.fs_planes = 2, .zones_1p = 2});
  const qv::BootInfo g1 = rig.record->boot->Group1Info();
  std::fill(g1.SectionSize().begin(), g1.SectionSize().end(), 0);
  g1.SectionSize()[2] = 8;  // 8 sectors: 4 KB, one page of 4 KB
  g1.bHalfSectorPerPage(4);
  g1.bFirstStrongPageNum(1);
  g1.bSectorPerPage(8);
  g1.bBitmapPageNum(3);
  g1.wUserPageNum(100);
  g1.wStrongPageNum(3);
  g1.bVX_Card_Mode()[0] = 0x01;  // hidden pages: strong pages, 3 per block
  e->DoScanUpdateBootParam(1);
  const std::uint8_t* p = g1.bytes().data();
  // 1 page used: 2 left, 3 bitmap pages take 2 blocks; bad-block table after 4
  // used: 2 left, 2 pages, 1 block; ECC table after 6: 3 left, 4 pages, 2 blocks.
  EXPECT_EQ((ByteList{p[252], p[256], p[288], p[494], p[496]}), (ByteList{1, 4, 2, 1, 2}));
}

TEST(DgInitBootParamTest, ZeroDivisorsFail) {
  for (int field = 0; field < 4; ++field) {
    SCOPED_TRACE(field);
    TableRig rig;
    auto e = rig.MakeFor({.fs_planes = 2, .zones_1p = 2});
    const qv::BootInfo b = rig.Info();
    b.bHalfSectorPerPage(field == 0 ? 0 : 4);
    b.bFirstStrongPageNum(field == 1 ? 0 : 2);
    b.wUserPageNum(field == 2 ? 0 : 8);
    b.bSectorPerPage(field == 3 ? 0 : 8);
    e->DoScanUpdateBootParam(0);
    EXPECT_EQ(e->m_stStatus.xResult, 0);
    EXPECT_EQ(e->m_stStatus.bStep, STEP_SORT_CHECK);
    EXPECT_EQ(e->m_stStatus.bErrorCode, DG_LOAD_MEMORY_ERROR);
  }
}

}  // namespace
