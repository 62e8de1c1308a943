// The sort-out as the engine's tables: the plane-bad row arrays, the native-mode
// bitmaps with their counts, the per-level ECC bitmaps, the boot areas' page
// counts and the marking of the system's blocks, on small hand-set geometries.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "k537_table_rig.h"
#include "platform/handles.h"

namespace dginit_k537::testing {
namespace {

namespace so = k537_sort_out;

std::span<const std::uint8_t> Main(const CDgInitK537& e) { return e.VXBitTblBuffer(0); }

// Builds the row arrays and the native-mode bitmaps from m_SortOut.
void Build(CDgInitK537& e) {
  e.DoScanBuildBitmap(e.m_SortOut);
  e.DoScanBuildVXBitmap();
}

void ExpectStatus(const CDgInitK537& e, std::uint8_t result, std::uint8_t step, std::uint8_t error) {
  dginit_k537::testing::ExpectStatus(e.m_stStatus, result, step, error);
}
using dginit_k537::testing::ExpectStatus;

// --- The row arrays --------------------------------------------------------------------

TEST(DgInitK537ScanTablesTest, OneCeTwoPlanesBadBlockSevenByHand) {
  K537TableRig rig;
  auto e = rig.MakeFor({});
  MarkSortedBad(*e, 7);
  Build(*e);
  ExpectStatus(*e, 1, STEP_DG_SORT, 1);
  // Block 7 is plane 1 of row 3: bit 4 of byte 6.
  std::vector<std::uint8_t> rows(2048, 0);
  rows[6] = 0x10;
  EXPECT_EQ(rig.record->main_rows, rows);
  const qv::K537BootInfo b = rig.Info();
  EXPECT_EQ(b.wBadBlkCE0(), 1);
  EXPECT_EQ(b.wBadBlkCE1(), 0);
  EXPECT_EQ(b.bBitmapPageCnt(), 1);  // 4 sectors of 8 a page
  EXPECT_EQ(b.bVXBitmapUnitCnt(), 1);
  // VX block 7 is bad; the 512 blocks of the region end the real part, the rest up
  // to 2,048 bits is padding; the last 128 bytes stay clear.
  const std::span<const std::uint8_t> main = Main(*e);
  ASSERT_EQ(main.size(), 256u + 128u);
  EXPECT_EQ(SetBits(main, 0, 512), 1u);
  EXPECT_TRUE(BitOf(main, 7));
  EXPECT_EQ(SetBits(main, 512, 2048), 1536u);
  EXPECT_EQ(SetBits(main, 2048, main.size() * 8), 0u);
  const _stVXBitTbl_K537& t = rig.record->vx_bits;
  EXPECT_EQ(t.wGoodCnt, 511);
  EXPECT_EQ(t.wBadCnt, 1);
  EXPECT_EQ(t.wMainEnd, 512);
  EXPECT_EQ(t.wGroupGoodCnt[0], 256);
  EXPECT_EQ(t.wGroupGoodCnt[1], 255);
  EXPECT_EQ(t.bBestGroup, 0);
  EXPECT_EQ(b.wBadBlockCnt(), 1);
}

TEST(DgInitK537ScanTablesTest, RowArrayBytesByPlaneLayout) {
  struct Byte {
    std::size_t at;
    std::uint8_t value;
  };
  struct Case {
    const char* name;
    K537TableGeometry g;
    std::uint32_t ce, block;
    std::uint8_t background;  // the ED3 rule's mark of the unused plane, on every row's byte
    std::vector<Byte> bytes;
  };
  K537TableGeometry four{.fs_planes = 4, .zones_1p = 4, .ce_map = 0x07};
  K537TableGeometry one{.fs_planes = 1, .zones_1p = 1, .ce_map = 0x03};
  K537TableGeometry ed3_one{.fs_planes = 1, .zones_1p = 1, .flash_mode = 4};
  K537TableGeometry ed3_two{.fs_planes = 2, .ce_map = 0x03, .flash_mode = 4, .sort_flags = 0x02, .pseudo = true};
  K537TableGeometry ed3_four{.fs_planes = 4, .ce_map = 0x03, .flash_mode = 4, .sort_flags = 0x02, .pseudo = true};
  const Case cases[] = {
      {"two planes, CE 1: bit 5", {.ce_map = 0x03}, 1, 7, 0, {{6, 0x20}}},
      {"four planes, even block of CE 2: bit 2 of byte b / 2", four, 2, 6, 0, {{3, 0x04}}},
      {"four planes, odd block of CE 1: bit 5 of byte b / 2", four, 1, 5, 0, {{2, 0x20}}},
      {"one plane, CE 1: bit 1 of byte 2b", one, 1, 3, 0, {{6, 0x02}}},
      // CE 0 sets its byte: the ED3 rule's mark on byte 6 is gone.
      {"one plane, CE 0 sets the byte", ed3_one, 0, 3, 0x10, {{6, 0x01}}},
      {"pseudo planes, two FS planes, CE 0: byte 2b is 0x11", ed3_two, 0, 3, 0, {{6, 0x11}}},
      {"pseudo planes, two FS planes, CE 1: 0x22", ed3_two, 1, 3, 0, {{6, 0x22}}},
      {"pseudo planes, four FS planes, CE 1: byte b", ed3_four, 1, 3, 0, {{3, 0x22}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    K537TableRig rig;
    auto e = rig.MakeFor(c.g);
    MarkSortedBad(*e, c.ce * e->GetPhysicalBlkCntPerCE() + c.block);
    e->DoScanBuildBitmap(e->m_SortOut);
    ExpectStatus(*e, 1, STEP_DG_SORT, 1);
    std::vector<std::uint8_t> rows(2048, 0);
    // The ED3 rule marks byte i (one FS plane) of every block i of a CE.
    if (c.background != 0) std::fill_n(rows.begin(), e->GetPhysicalBlkCntPerCE(), c.background);
    for (const Byte& x : c.bytes) rows[x.at] = x.value;
    EXPECT_EQ(rig.record->main_rows, rows);
    EXPECT_EQ(rig.Info().wBadBlkCE1(), c.ce == 1 ? 1 : 0);
  }
}

// --- The native-mode bitmaps ---------------------------------------------------------------

TEST(DgInitK537ScanTablesTest, ACeEndingInsideAZoneReadsBadToItsRegionsEndInEveryBitmap) {
  K537TableRig rig;
  // Two CEs of 200 rows (one zone less a gap of 56), one plane, regions of 512 bits.
  // ED3 with a second table, both pseudo planes good.
  auto e = rig.MakeFor(
      {.fs_planes = 1, .zones_1p = 1, .ce_map = 0x03, .flash_mode = 4, .gaps = {56}, .sort_flags = 0x0A});
  MarkSortedBad(*e, 200 + 5);  // CE 1, row 5
  Build(*e);
  ExpectStatus(*e, 1, STEP_DG_SORT, 1);
  const _stVXBitTbl_K537& t = rig.record->vx_bits;
  EXPECT_EQ(t.wMainEnd, 712);
  EXPECT_EQ(t.wSecondEnd, 712);
  EXPECT_EQ(t.wGoodCnt, 399);
  EXPECT_EQ(t.wCombinedCnt, 399);
  EXPECT_EQ(t.wSLCCnt, 1);  // the bad block is good in SLC mode
  for (int which : {0, 1, 2}) {
    SCOPED_TRACE(which);
    const std::span<const std::uint8_t> bits = e->VXBitTblBuffer(which);
    ASSERT_EQ(bits.size(), 256u + 128u);
    EXPECT_EQ(SetBits(bits, 200, 512), 312u);
    EXPECT_EQ(SetBits(bits, 712, 2048), 2048u - 712);
  }
  // CE 1 starts at bit 512, its bad row 5 at 517.
  EXPECT_FALSE(BitOf(Main(*e), 512));
  EXPECT_TRUE(BitOf(Main(*e), 517));
  EXPECT_FALSE(BitOf(e->VXBitTblBuffer(1), 512));
  EXPECT_EQ(SetBits(Main(*e), 0, 200) + SetBits(Main(*e), 512, 712), 1u);
  // Only block 517 is good in SLC mode only.
  EXPECT_EQ(SetBits(e->VXBitTblBuffer(2), 0, 2048), 2047u);
  EXPECT_FALSE(BitOf(e->VXBitTblBuffer(2), 517));
}

TEST(DgInitK537ScanTablesTest, ZoneGapsAreNoBadBlocks) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> gaps;
    std::uint16_t bad;
  };
  // 269 bad rows: all of zone 0, ten of zone 1 and three more.
  const Case cases[] = {
      {"a gap of 0xFF is 256 rows", {0xFF, 10}, 3},
      {"0xFE is 254", {0xFE, 10}, 5},
      {"the last zone's gap is not subtracted", {0xFF, 10, 200}, 3},
      {"gaps beyond the bad rows leave 0, not a wrapped count", {0xFF, 0xFF}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    K537TableRig rig;
    std::vector<std::uint8_t> gaps = c.gaps;
    gaps.resize(3, 0);
    gaps[2] = 0;  // the last zone is whole: the rows and the blocks per CE agree
    auto e = rig.MakeFor({.fs_planes = 1, .fs_zones = 3, .zones_1p = 3, .vx_zones = 3, .gaps = gaps,
                          .row_sectors = 4});
    if (c.gaps.size() > 2) rig.record->boot[0][qv::kBootEntryZoneGap][2] = 0;
    for (std::uint32_t r = 0; r < 266; ++r) MarkSortedBad(*e, r);
    for (std::uint32_t r : {300u, 301u, 302u}) MarkSortedBad(*e, r);
    Build(*e);
    EXPECT_EQ(rig.record->vx_bits.wBadCnt, c.bad);
    EXPECT_EQ(rig.Info().wBadBlockCnt(), c.bad);
    EXPECT_EQ(rig.record->vx_bits.wGoodCnt, 768 - 269);
  }
}

TEST(DgInitK537ScanTablesTest, HalfPlaneCheckWantsOnePlaneGroupBadThroughout) {
  struct Case {
    const char* name;
    std::uint8_t vx_planes;
    std::uint32_t first, step, skip;  // bad blocks first, first + step, ...; `skip` stays good
    bool half;
  };
  const Case cases[] = {
      {"every block of plane group 1 bad", 1, 1, 2, 0xFFFF, true},
      {"every block of plane group 0 bad", 1, 0, 2, 0xFFFF, true},
      {"one block of group 1 good", 1, 1, 2, 301, false},
      {"no bad block", 1, 0xFFFF, 1, 0xFFFF, false},
      // The check reads the bitmap's bytes: with one VX block a row, every other row bad.
      {"one VX block a row, every other row bad", 2, 1, 4, 0xFFFF, true},
      {"one VX block a row, every third row bad", 2, 1, 6, 0xFFFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    K537TableRig rig;
    auto e = rig.MakeFor({.vx_planes = c.vx_planes, .vx_zones = static_cast<std::uint8_t>(c.vx_planes == 1 ? 2 : 1)});
    e->m_bScanOption = 0x01;
    for (std::uint32_t p = c.first; p < 512; p += c.step)
      if (p != c.skip) MarkSortedBad(*e, p);
    Build(*e);
    EXPECT_EQ(e->m_bScanOption, c.half ? 0x03 : 0x01);
  }
}

TEST(DgInitK537ScanTablesTest, OnePlaneWorseAndTheRegroupOfTheWorstGroup) {
  struct Case {
    const char* name;
    std::uint32_t bad0, bad1;  // bad VX blocks of plane groups 0 and 1 (256 each, all in the first region)
    std::uint8_t regroup;
    int worse;
    std::uint8_t worst;
    std::uint16_t good, good0, good1;
    std::uint8_t best;
  };
  const Case cases[] = {
      {"31% against 3%", 10, 80, 0, 1, 1, 512 - 90, 246, 176, 0},
      {"31% against 15%: at least twice", 40, 80, 0, 1, 1, 512 - 120, 216, 176, 0},
      {"31% against 16%: not twice", 41, 80, 0, 0, 1, 512 - 121, 215, 176, 0},
      {"29% is not worse", 0, 76, 0, 0, 1, 512 - 76, 256, 180, 0},
      {"group 0 the worst", 80, 0, 0, 1, 0, 512 - 80, 176, 256, 1},
      {"regroup marks the worst group bad and chooses again", 80, 10, 2, 1, 0, 246, 0, 246, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    K537TableRig rig;
    auto e = rig.MakeFor({});
    e->m_bRegroupMode = c.regroup;
    for (std::uint32_t i = 0; i < c.bad0; ++i) MarkSortedBad(*e, 2 * i);
    for (std::uint32_t i = 0; i < c.bad1; ++i) MarkSortedBad(*e, 2 * i + 1);
    Build(*e);
    const _stVXBitTbl_K537& t = rig.record->vx_bits;
    EXPECT_EQ(e->m_bOnePlaneWorse, c.worse);
    EXPECT_EQ(e->m_bWorstPlaneGroup, c.worst);
    EXPECT_EQ(t.wGoodCnt, c.good);
    EXPECT_EQ(t.wGroupGoodCnt[0], c.good0);
    EXPECT_EQ(t.wGroupGoodCnt[1], c.good1);
    EXPECT_EQ(t.bBestGroup, c.best);
  }
  // Without a block in the first region every rate is 0.
  K537TableRig rig;
  auto e = rig.MakeFor({.ce_map = 0x00});
  Build(*e);
  ExpectStatus(*e, 1, STEP_DG_SORT, 1);
  EXPECT_EQ(e->m_bOnePlaneWorse, 0);
  EXPECT_EQ(rig.record->vx_bits.wGoodCnt, 0);
}

TEST(DgInitK537ScanTablesTest, SecondTableGivesTheSlcOnlyAndCombinedBitmaps) {
  struct Case {
    const char* name;
    std::uint32_t main_bad_odd;  // VX blocks 1, 3, ... bad in the main table only
    std::uint16_t slc_only;
    bool worse;
  };
  const Case cases[] = {
      {"bad here, good in SLC mode: SLC only", 10, 10, false},
      {"in the one far worse group they stay bad in SLC mode too", 80, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    K537TableRig rig;
    auto e = rig.MakeFor({.flash_mode = 4, .sort_flags = 0x0A});
    const std::size_t second = qv::SortOutBitmapBytes(512);
    for (std::uint32_t i = 0; i < c.main_bad_odd; ++i) MarkSortedBad(*e, 2 * i + 1);
    MarkSortedBad(*e, 200, second);  // bad in SLC mode, good here
    MarkSortedBad(*e, 202, second);
    MarkSortedBad(*e, 202);          // bad in both
    Build(*e);
    const _stVXBitTbl_K537& t = rig.record->vx_bits;
    EXPECT_EQ(e->m_bOnePlaneWorse, c.worse ? 1 : 0);
    EXPECT_EQ(t.wSLCCnt, c.slc_only);
    EXPECT_EQ(t.wCombinedCnt, 512 - c.main_bad_odd - 2);
    const std::span<const std::uint8_t> slc = e->VXBitTblBuffer(2), both = e->VXBitTblBuffer(1);
    EXPECT_EQ(2048 - SetBits(slc, 0, 2048), c.slc_only);
    EXPECT_EQ(BitOf(slc, 1), c.worse);
    EXPECT_TRUE(BitOf(slc, 200));
    EXPECT_TRUE(BitOf(both, 1));
    EXPECT_TRUE(BitOf(both, 200));
    EXPECT_TRUE(BitOf(both, 202));
    EXPECT_FALSE(BitOf(both, 0));
    EXPECT_EQ(SetBits(both, 0, 512), c.main_bad_odd + 2);
  }
}

TEST(DgInitK537ScanTablesTest, SamsungSortedWithSlcLevelsLosesItsFirstSixtyFourBlocks) {
  for (const std::uint8_t maker : {std::uint8_t{0xEC}, std::uint8_t{0x98}}) {
    SCOPED_TRACE(maker);
    K537TableRig rig;
    auto e = rig.MakeFor({});
    rig.Info().bFlashID()[0] = maker;
    e->m_bSortFlags = 0x18;
    MarkSortedBad(*e, 101);  // VX 101: plane group 1
    Build(*e);
    const bool forced = maker == 0xEC;
    const _stVXBitTbl_K537& t = rig.record->vx_bits;
    EXPECT_EQ(SetBits(Main(*e), 0, 64), forced ? 64u : 0u);
    EXPECT_EQ(t.wGoodCnt, forced ? 512 - 65 : 511);
    EXPECT_EQ(t.wBadCnt, forced ? 65 : 1);
    // Forced blocks are no first-region bad blocks of their group.
    EXPECT_EQ(e->m_bWorstPlaneGroup, 1);
  }
}

TEST(DgInitK537ScanTablesTest, RandomDummyModeTakesTheHiddenBlocksFromTheSecondBitmap) {
  K537TableRig rig;
  auto e = rig.MakeFor({});
  rig.Info().bmRandomDummy(1);
  rig.Info().wSLCBootBlkCnt(7);
  const std::size_t second = qv::SortOutBitmapBytes(512);
  MarkSortedBad(*e, 9, second);
  MarkSortedBad(*e, 12, second);
  e->DoScanBuildBitmap(e->m_SortOut);
  e->DoScanBuildRandomDummyModeHiddenBlkBitmap();
  EXPECT_EQ(rig.Info().wSLCBootBlkCnt(), 0);
  e->DoScanBuildVXBitmap();
  ExpectStatus(*e, 1, STEP_DG_SORT, 1);
  const _stVXBitTbl_K537& t = rig.record->vx_bits;
  EXPECT_EQ(t.wGoodCnt, 512);
  EXPECT_EQ(t.wSLCCnt, 510);
  EXPECT_EQ(t.wSecondEnd, 512);
  const std::span<const std::uint8_t> slc = e->VXBitTblBuffer(2);
  EXPECT_EQ(SetBits(slc, 0, 512), 2u);
  EXPECT_TRUE(BitOf(slc, 9));
  EXPECT_TRUE(BitOf(slc, 12));
  EXPECT_EQ(SetBits(slc, 512, 2048), 1536u);
  EXPECT_TRUE(e->VXBitTblBuffer(1).empty());  // no combined bitmap in this mode
}

TEST(DgInitK537ScanTablesTest, DriveDataWithoutADivisorFailsTheBuild) {
  struct Case {
    const char* name;
    K537TableGeometry g;
    bool vx;  // the VX build fails (else the row build)
  };
  const Case cases[] = {
      {"no sectors per page", {.sectors_per_page = 0}, false},
      {"no FS planes", {.fs_planes = 0}, true},
      {"no VX planes", {.vx_planes = 0}, true},
      {"more VX than FS planes", {.fs_planes = 2, .vx_planes = 4}, true},
      {"three FS planes", {.fs_planes = 3}, true},
      {"five CEs do not fit a row word", {.ce_map = 0x1F}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    K537TableRig rig;
    auto e = rig.MakeFor(c.g);
    if (c.vx) {
      e->DoScanBuildVXBitmap();
      EXPECT_EQ(rig.record->vx_bits.hBitmap, 0u);
    } else {
      e->DoScanBuildBitmap(e->m_SortOut);
    }
    ExpectStatus(*e, 0, STEP_SORT_CHECK, DG_LOAD_MEMORY_ERROR);
  }
}

// --- Plain counts over random sort-outs -------------------------------------------------------

TEST(DgInitK537ScanTablesTest, RandomSortOutsAgreeWithAPlainCountPerBlock) {
  std::mt19937 random(537);
  for (int round = 0; round < 24; ++round) {
    const std::uint8_t fs = std::array<std::uint8_t, 3>{1, 2, 4}[random() % 3];
    std::uint8_t vx = 1;
    while (vx * 2 <= fs && random() % 2 == 0) vx = static_cast<std::uint8_t>(vx * 2);
    const auto ces = static_cast<std::uint32_t>(1 + random() % 4);
    const auto fs_zones = static_cast<std::uint8_t>(1 + random() % 2);
    const auto gap = static_cast<std::uint8_t>(random() % 256);
    const std::uint32_t rows = fs_zones * 256u - gap;
    const std::uint32_t n = fs / vx;
    const auto vx_zones = static_cast<std::uint8_t>((rows * n + 255) / 256 + random() % 2);
    SCOPED_TRACE("round " + std::to_string(round) + ": F " + std::to_string(fs) + ", V " + std::to_string(vx) +
                 ", " + std::to_string(ces) + " CEs, " + std::to_string(rows) + " rows");
    K537TableRig rig;
    auto e = rig.MakeFor({.fs_planes = fs, .vx_planes = vx, .fs_zones = fs_zones,
                          .zones_1p = static_cast<std::uint8_t>(fs_zones * fs), .vx_zones = vx_zones,
                          .ce_map = static_cast<std::uint8_t>((1u << ces) - 1), .gaps = {0, gap},
                          .row_sectors = 4});
    rig.record->boot[0][qv::kBootEntryZoneGap][0] = fs_zones == 1 ? gap : 0;
    const std::uint32_t per_ce = e->GetPhysicalBlkCntPerCE();
    ASSERT_EQ(per_ce, rows * fs);
    const std::uint32_t rate = 2 + random() % 30;
    for (std::uint32_t p = 0; p < per_ce * ces; ++p) {
      if (random() % rate == 0) MarkSortedBad(*e, p);
      SetLevel(*e, p, static_cast<std::uint8_t>(random() % 16));
    }
    Build(*e);
    e->DoBuildVxECCLevelTable();
    ExpectStatus(*e, 1, STEP_DG_SORT, 1);

    // The plain count: VX block k of row r of CE c is bad when one of its planes is.
    const qv::SortOutTable t = SortOutOf(*e);
    std::uint32_t good = 0, bad = 0;
    std::array<std::uint32_t, 4> group_good{};
    const std::span<const std::uint8_t> main = Main(*e);
    std::vector<std::vector<std::uint32_t>> levels(16);
    for (std::uint32_t c = 0; c < ces; ++c)
      for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint32_t k = 0; k < n; ++k) {
          bool is_bad = false;
          std::uint8_t level = 0;
          for (std::uint32_t j = 0; j < vx; ++j) {
            const std::uint32_t p = c * per_ce + r * fs + k * vx + j;
            is_bad = is_bad || t.Bit(so::kBlockBitmap, p);
            level = std::max(level, dginit_common::bitmaps::Nibble(e->m_pECCLevelTbl, 0x2000, p));
          }
          const std::uint32_t bit = c * vx_zones * 256u + r * n + k;
          ASSERT_EQ(BitOf(main, bit), is_bad) << bit;
          if (is_bad) {
            ++bad;
          } else {
            ++good;
            ++group_good[k];
          }
          // The level bitmaps give each CE bFS_ZonePerCE_1P x 256 / V bits.
          levels[level].push_back(c * fs_zones * 256u * n + r * n + k);
        }
    const _stVXBitTbl_K537& v = rig.record->vx_bits;
    const std::size_t bits = main.size() / 256 * 2048;  // the 128 bytes past the units are no bitmap
    EXPECT_EQ(v.wGoodCnt, good);
    EXPECT_EQ(v.wBadCnt, bad);
    const std::size_t padding = bits - ces * rows * n;
    EXPECT_EQ(v.wGoodCnt + v.wBadCnt + padding, bits);
    EXPECT_EQ(SetBits(main, 0, bits), bad + padding);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(v.wGroupGoodCnt[k], group_good[k]) << k;
    // Each VX block is in the bitmap of its level only (its planes' highest).
    for (std::size_t level = 0; level < 16; ++level) {
      const std::span<const std::uint8_t> lb = e->VXEccLevelBuffer(level, false);
      EXPECT_EQ(rig.record->vx_ecc_levels[0][level].wXLCCnt, levels[level].size()) << level;
      EXPECT_EQ(lb.size() * 8 - SetBits(lb, 0, lb.size() * 8), levels[level].size()) << level;
      for (const std::uint32_t bit : levels[level]) EXPECT_FALSE(BitOf(lb, bit)) << level << " " << bit;
    }
  }
}

// --- The VX ECC-level table --------------------------------------------------------------------

TEST(DgInitK537ScanTablesTest, EccLevelBitmapsByTheFlashKind) {
  struct Level {
    std::uint32_t block;
    std::uint8_t xlc, slc;
  };
  struct Clear {
    bool slc;
    std::uint8_t level;
    std::uint32_t bit;
  };
  struct Case {
    const char* name;
    K537TableGeometry g;
    std::vector<Level> levels;
    std::vector<Clear> clear;  // besides the blocks of level 0
  };
  const K537TableGeometry ed3{.fs_planes = 2, .flash_mode = 4, .pseudo = true};
  K537TableGeometry one_good = ed3, both_good = ed3;
  one_good.sort_flags = 0x09;
  both_good.sort_flags = 0x02;
  const Case cases[] = {
      {"two VX planes: the higher level of the pair", {.vx_planes = 2}, {{4, 3, 0}, {5, 5, 0}}, {{false, 5, 2}}},
      {"SLC levels with sort flags bit 4", {.sort_flags = 0x10}, {{6, 2, 9}}, {{false, 2, 6}, {true, 9, 6}}},
      {"SLC levels unused without it", {}, {{6, 2, 9}}, {{false, 2, 6}}},
      {"pseudo planes, one good plane: block b feeds VX bit 2b + 1", one_good, {{6, 4, 7}},
       {{false, 4, 13}, {true, 7, 13}}},
      {"pseudo planes, both good: block b is VX bit b", both_good, {{6, 4, 7}}, {{false, 4, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    K537TableRig rig;
    auto e = rig.MakeFor(c.g);
    for (const Level& l : c.levels) {
      SetLevel(*e, l.block, l.xlc);
      SetLevel(*e, l.block, l.slc, true);
    }
    e->DoBuildVxECCLevelTable();
    ExpectStatus(*e, 1, STEP_DG_SORT, 1);
    for (const Clear& x : c.clear) {
      SCOPED_TRACE(x.bit);
      EXPECT_FALSE(BitOf(e->VXEccLevelBuffer(x.level, x.slc), x.bit));
      const std::span<const std::uint8_t> zero = e->VXEccLevelBuffer(0, x.slc);
      EXPECT_TRUE(BitOf(zero, x.bit));
    }
    // Every VX block has one XLC level: the counts add up to the blocks of the CE.
    std::uint32_t sum = 0;
    for (const auto& entry : rig.record->vx_ecc_levels[0]) sum += entry.wXLCCnt;
    EXPECT_EQ(sum, e->GetPhysicalBlkCntPerCE() / (c.g.pseudo && (c.g.sort_flags & 0x02) != 0 ? 1 : c.g.vx_planes));
  }
}

TEST(DgInitK537ScanTablesTest, TwoGroupsCountOddBlocksAgainInTheGroupOneTwin) {
  K537TableRig rig;
  auto e = rig.MakeFor({});
  rig.Info().bmTwoGroup(1);
  rig.record->vx_ecc_levels[1][3].wXLCCnt = 99;
  for (std::uint32_t p = 0; p < 512; ++p) SetLevel(*e, p, p % 4 == 1 ? 3 : 1);
  e->DoBuildVxECCLevelTable();
  EXPECT_EQ(rig.record->vx_ecc_levels[0][3].wXLCCnt, 128);
  EXPECT_EQ(rig.record->vx_ecc_levels[0][1].wXLCCnt, 384);
  EXPECT_EQ(rig.record->vx_ecc_levels[1][3].wXLCCnt, 128);
  EXPECT_EQ(rig.record->vx_ecc_levels[1][1].wXLCCnt, 128);
  EXPECT_EQ(rig.record->vx_ecc_levels[1][3].hXLCBitmap, 0u);  // the twin has counts only
}

// --- The boot areas ----------------------------------------------------------------------------

TEST(DgInitK537ScanTablesTest, BootAreaPageCountsByHand) {
  struct Case {
    const char* name;
    std::array<std::uint8_t, 6> sections;  // BootInfo 258-263
    bool two_group, dummy, slc_pages;
    std::uint8_t page_kb, strong, sectors, bitmap_pages;
    std::uint16_t pages, slc_pages_per_block;
    // Byte 256, 252, 264, 288, 495, 494, 497, 496, 109, 79.
    std::array<std::uint16_t, 10> expected;
  };
  const Case cases[] = {
      // 17 sectors: 9 KB in 3 pages of 3 KB, 2 boot blocks of 2 pages; blocks of 4
      // pages: bitmap pages 3-4 cross a block end, the 2 bad-block pages fit, the 4
      // ECC pages from page 7 cross one.
      {"one group", {2, 1, 6, 5, 2, 1}, false, false, false, 3, 2, 8, 2, 4, 64, {9, 2, 0, 2, 2, 1, 4, 2, 0, 0}},
      // 0 and 0xFF count nothing, two groups one sector more: 9 sectors, 5 KB in 5
      // pages; the SLC pages of VX card mode bit 0 make blocks of 8 pages.
      {"two groups, SLC blocks", {2, 0xFF, 6, 0, 0, 0}, true, false, true, 1, 4, 16, 3, 64, 8,
       {5, 2, 1, 1, 1, 1, 2, 1, 0, 0}},
      // The random-dummy table: 512 blocks x 64 bytes = 64 sectors, 8 pages from
      // page 10: two in its block, six in two more.
      {"random dummy", {2, 1, 6, 5, 2, 1}, false, true, false, 3, 2, 8, 2, 4, 64, {9, 2, 0, 2, 2, 1, 4, 2, 8, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    K537TableRig rig;
    auto e = rig.MakeFor({.sectors_per_page = c.sectors});
    const qv::K537BootInfo b = rig.Info();
    std::copy(c.sections.begin(), c.sections.end(), b.BootDataParts().begin());
    b.bSeedTblSectCnt(0x33);
    b.bmTwoGroup(c.two_group ? 1 : 0);
    b.bmRandomDummy(c.dummy ? 1 : 0);
    b.bVX_Card_Mode()[0] = c.slc_pages ? 0x01 : 0x00;
    b.bBootPageKB(c.page_kb);
    b.bStrongPageCnt(c.strong);
    b.bBitmapPageCnt(c.bitmap_pages);
    b.wPagePerBlock(c.pages);
    b.wSLCPagePerBlock(c.slc_pages_per_block);
    b.wRandomDummyTblPageCnt(0x4444);
    b.bRandomDummyBlkCnt(0x44);
    e->DoScanUpdateBootParam(0);
    ExpectStatus(*e, 1, STEP_DG_SORT, 1);
    const std::array<std::uint16_t, 10> got = {b.bBootDataKB(),     b.bBootBlkCnt(),      b.bSeedTblSectCnt(),
                                               b.bBitmapBlkCnt(),   b.bBBTablePageCnt(),  b.bBBTableBlkCnt(),
                                               b.wECCTablePageCnt(), b.bECCTableBlkCnt(), b.wRandomDummyTblPageCnt(),
                                               b.bRandomDummyBlkCnt()};
    EXPECT_EQ(got, c.expected);
  }
}

TEST(DgInitK537ScanTablesTest, BootAreasWithoutADivisorFailAndWriteNothing) {
  struct Case {
    const char* name;
    std::uint8_t page_kb, strong, sectors;
    std::uint16_t pages;
  };
  const Case cases[] = {
      {"boot page KB", 0, 2, 8, 64}, {"strong pages", 3, 0, 8, 64}, {"sectors per page", 3, 2, 0, 64},
      {"pages per block", 3, 2, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    K537TableRig rig;
    auto e = rig.MakeFor({.sectors_per_page = c.sectors});
    const qv::K537BootInfo b = rig.Info();
    b.bBootPageKB(c.page_kb);
    b.bStrongPageCnt(c.strong);
    b.wPagePerBlock(c.pages);
    const std::vector<std::uint8_t> before(b.bytes().begin(), b.bytes().end());
    e->DoScanUpdateBootParam(0);
    ExpectStatus(*e, 0, STEP_SORT_CHECK, DG_LOAD_MEMORY_ERROR);
    EXPECT_EQ(std::vector<std::uint8_t>(b.bytes().begin(), b.bytes().end()), before);
  }
  // A group without a BootInfo fails too.
  K537TableRig rig;
  auto e = rig.MakeFor({});
  e->DoScanUpdateBootParam(2);
  ExpectStatus(*e, 0, STEP_SORT_CHECK, DG_LOAD_MEMORY_ERROR);
}

// --- Marking the system's blocks --------------------------------------------------------------

TEST(DgInitK537ScanTablesTest, SystemAndBootBlocksAreMarkedAndABootEntryOfFFFFEndsItsIndex) {
  K537TableRig rig;
  auto e = rig.MakeFor({.vx_planes = 2, .vx_zones = 1});  // VX block = physical / 2
  rig.Info().bSysBlkOnBad(0);
  MarkSortedBad(*e, 2 * 70);  // VX 70 bad before
  Build(*e);
  const std::uint16_t good = rig.record->vx_bits.wGoodCnt;
  ASSERT_EQ(good, 255);
  const qv::K537BootInfo b = rig.Info();
  for (std::size_t i = 0; i < 16; ++i) b.wBootBlk(i, 0xFFFF);
  for (std::size_t i = 0; i < 8; ++i) b.wBootBlkExt(i, 0xFFFF);
  b.wBootBlk(0, 0xFFFF);
  b.wBootBlk(8, 20);  // the backup of index 0: never reached
  b.wBootBlk(1, 30);
  b.wBootBlk(2, 40);
  b.wBootBlk(10, 42);
  b.wBootBlkExt(0, 50);
  b.wBootBlkExt(4, 52);
  b.wBootBlkExt(1, 0xFFFF);  // ends the extra pairs
  b.wBootBlkExt(5, 60);
  b.wBootBlkExt(2, 70);
  b.wBootBlkExt(6, 72);
  // Records: on VX 70 (bad already), on VX 81 (plane 1 of row 81), then the end.
  const auto record = [](std::uint16_t row, std::uint8_t plane) {
    _RootBlkStatus_K537 r{};
    r.bBlockHigh = static_cast<std::uint8_t>(row >> 8);
    r.bBlockLow = static_cast<std::uint8_t>(row);
    r.bPlane = plane;
    return r;
  };
  e->m_SysBlkInfo[0] = record(70, 0);
  e->m_SysBlkInfo[1] = record(81, 1);
  e->m_SysBlkInfo[2] = record(0xFFFF, 0);
  e->m_SysBlkInfo[3] = record(90, 0);
  e->DoMarkBadVXBitmap();
  const std::span<const std::uint8_t> main = Main(*e);
  // VX 0 (counted as it was), 15, 20, 21, 25, 26, 81.
  for (std::uint32_t n : {0u, 15u, 20u, 21u, 25u, 26u, 81u}) EXPECT_TRUE(BitOf(main, n)) << n;
  for (std::uint32_t n : {10u, 30u, 35u, 36u, 45u}) EXPECT_FALSE(BitOf(main, n)) << n;
  EXPECT_EQ(rig.record->vx_bits.bBlk0Good, 1);
  EXPECT_EQ(rig.record->vx_bits.wGoodCnt, good - 6);
  EXPECT_EQ(rig.record->vx_bits.wBadCnt, 1 + 6);
  EXPECT_EQ(b.bSysBlkOnBad(), 0x01);  // record 0 lay on a bad block; record 3 was not reached
  EXPECT_EQ(SetBits(main, 0, 256), 8u);
}

TEST(DgInitK537ScanTablesTest, MarkingCompanionsFsAddressesAndPlaneGroups) {
  K537TableRig rig;
  auto e = rig.MakeFor({.ce_map = 0x03, .flash_mode = 4, .sort_flags = 0x0A});
  Build(*e);
  const _stVXBitTbl_K537& t = rig.record->vx_bits;
  ASSERT_EQ(t.wGoodCnt, 1024);
  ASSERT_EQ(t.wSLCCnt, 0);
  // An FS address: row 9, plane 1 of two is VX 19; FF FF is no address.
  _FS_MODE_ADDRESS_K537 a{};
  a.bBlockLow = 9;
  a.bPlane = 1;
  e->DoMarkBadVXBitmapByFsAddr(a);
  a.bBlockHigh = 0xFF;
  a.bBlockLow = 0xFF;
  e->DoMarkBadVXBitmapByFsAddr(a);
  EXPECT_TRUE(BitOf(Main(*e), 19));
  EXPECT_TRUE(BitOf(e->VXBitTblBuffer(2), 19));
  EXPECT_EQ(t.wGoodCnt, 1023);
  EXPECT_EQ(t.wGroupGoodCnt[1], 511);
  // Plane group 0 of CE 1's region (bits 512-1023).
  EXPECT_EQ(e->DoGetGoodBlkCntPerCePlane(1, 0), 256);
  EXPECT_EQ(e->DoGetGoodBlkCntPerCePlane(0, 1), 255);
  e->DoMarkBadForSomePlane(1, 0);
  EXPECT_EQ(e->DoGetGoodBlkCntPerCePlane(1, 0), 0);
  EXPECT_EQ(e->DoGetGoodBlkCntPerCePlane(0, 0), 256);
  EXPECT_EQ(t.wGoodCnt, 1023 - 256);
  EXPECT_EQ(t.wBadCnt, 1 + 256);
  EXPECT_EQ(t.wGroupGoodCnt[0], 256);
}

TEST(DgInitK537ScanTablesTest, FailedPlaneGroupOfTwoGroupModeIsMarkedBad) {
  for (const bool group0_failed : {true, false}) {
    SCOPED_TRACE(group0_failed);
    K537TableRig rig;
    auto e = rig.MakeFor({.flash_mode = 4, .sort_flags = 0x0A});
    MarkSortedBad(*e, 4);  // VX 4 of group 0 bad already
    Build(*e);
    rig.Info().bmGroup0Failed(group0_failed ? 1 : 0);
    e->DoMarkBadGroupBlock();
    const _stVXBitTbl_K537& t = rig.record->vx_bits;
    const std::uint32_t failed = group0_failed ? 0 : 1;
    const std::uint16_t marked = group0_failed ? 255 : 256;
    EXPECT_EQ(t.wGoodCnt, 511 - marked);
    EXPECT_EQ(t.wGroupGoodCnt[failed], 0);
    EXPECT_EQ(t.wGroupGoodCnt[1 - failed], group0_failed ? 256 : 255);
    EXPECT_EQ(rig.Info().wBadBlockCnt(), 1 + marked);
    // VX 4 was set in the main bitmap already: it stays good in SLC mode only.
    EXPECT_EQ(t.wSLCCnt, 1);
    EXPECT_FALSE(BitOf(e->VXBitTblBuffer(2), 4));
    EXPECT_EQ(SetBits(e->VXBitTblBuffer(2), 0, 512), 511u);
    EXPECT_EQ(SetBits(Main(*e), 0, 512), 1u + marked);
    EXPECT_EQ(BitOf(Main(*e), 2), group0_failed);
    EXPECT_EQ(BitOf(Main(*e), 3), !group0_failed);
  }
}

// --- Ownership ---------------------------------------------------------------------------------

TEST(DgInitK537ScanTablesTest, RebuildsReplaceTheirBuffersAndTheEngineFreesTheLast) {
  K537TableRig rig;
  const std::uint32_t before = platform::RegisteredHandleCount();
  {
    auto e = rig.MakeFor({.flash_mode = 4, .sort_flags = 0x0A});
    Build(*e);
    e->DoBuildVxECCLevelTable();
    const std::uint32_t after_one = platform::RegisteredHandleCount();
    const std::uint32_t first = rig.record->vx_bits.hBitmap;
    Build(*e);
    e->DoBuildVxECCLevelTable();
    EXPECT_EQ(platform::RegisteredHandleCount(), after_one);
    EXPECT_NE(rig.record->vx_bits.hBitmap, first);
    // A later build in a mode without the second table releases its bitmaps.
    e->m_bSortFlags = 0;
    Build(*e);
    EXPECT_EQ(rig.record->vx_bits.hCombinedBitmap, 0u);
    EXPECT_EQ(rig.record->vx_bits.hSLCBitmap, 0u);
    EXPECT_EQ(platform::RegisteredHandleCount(), after_one - 2);  // combined and SLC
    EXPECT_NE(rig.record->plane_bad.hSecondRows, 0u);
  }
  rig.rows_handle.reset();  // the rig's own row array, registered after `before`
  EXPECT_EQ(platform::RegisteredHandleCount(), before);
  EXPECT_EQ(rig.record->vx_bits.hBitmap, 0u);
  EXPECT_EQ(rig.record->plane_bad.hSecondRows, 0u);
  for (const auto& entry : rig.record->vx_ecc_levels[0]) EXPECT_EQ(entry.hXLCBitmap | entry.hSLCBitmap, 0u);
}

}  // namespace
}  // namespace dginit_k537::testing
