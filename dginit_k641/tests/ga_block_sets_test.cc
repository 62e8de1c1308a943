// The GA capacity check on hand-set sort-out bitmaps of one CE of 512 1P blocks
// (256 pages of 16 sectors): good plane groups, SLC picks, capacities and the
// plane choice.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "capacity_fixture.h"

namespace {

using dginit_k641::testing::CapacityRig;
using dginit_k641::testing::FixedIspEngine;
namespace so = dginit_k641::sort_out;

constexpr std::uint32_t kBlocks = 512;
constexpr std::uint32_t kSectorsPerPlane = 256 * 16;  // one 1P block
const char16_t* const kN28 = u"MP_58201DE1H.bin";
const char16_t* const kOther = u"MP_58201XYZ.bin";

struct GaCase : ::testing::Test {
  CapacityRig rig;
  std::unique_ptr<FixedIspEngine> e;

  void Make(const char16_t* mp_bin) {
    e = rig.Build({}, mp_bin);
    ASSERT_EQ(e->GetTotalBlkCnt(), kBlocks);
    e->DoScanSetBinLevel(1024);  // 960, 480, 240, 120 MB
  }
  std::uint8_t* Bitmap() { return e->m_bSortOutBuf + so::kBlockBitmap; }
  void Bad(std::uint32_t b) { Bitmap()[b / 8] |= static_cast<std::uint8_t>(1u << (b % 8)); }
  std::uint32_t Planes() const { return e->Boot().VXPlane(); }
};

// Groups of `planes` consecutive 1P blocks with no bad block, counted plainly.
std::uint32_t NaiveGoodGroups(const std::uint8_t* bitmap, std::uint32_t planes) {
  std::uint32_t groups = 0;
  for (std::uint32_t first = 0; first + planes <= kBlocks; first += planes) {
    bool good = true;
    for (std::uint32_t b = first; b < first + planes; ++b)
      if ((bitmap[b / 8] >> (b % 8)) & 1) good = false;
    if (good) ++groups;
  }
  return groups;
}

TEST_F(GaCase, OtherFlashCountsEveryGoodGroupAsData) {
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    Make(kOther);
    std::bernoulli_distribution bad(0.04 + 0.01 * round);
    for (std::uint32_t b = 0; b < kBlocks; ++b)
      if (bad(random)) Bad(b);
    std::vector<std::uint8_t> bitmap(Bitmap(), Bitmap() + kBlocks / 8);
    e->CheckCapacity_GA();
    EXPECT_TRUE(e->m_GaSLCListKept[0][0].empty());
    const std::uint32_t planes[3] = {4, 2, 1};
    for (std::size_t k = 0; k < 3; ++k) {
      const std::uint32_t groups = NaiveGoodGroups(bitmap.data(), planes[k]);
      // The count beyond the first group gates the entry (index 0 is taken as
      // the last SLC one).
      const std::uint32_t want = groups > 1 ? groups * planes[k] * kSectorsPerPlane : 0;
      EXPECT_EQ(e->m_dwGaCapacity[k], want) << planes[k];
    }
    EXPECT_EQ(e->m_wGaGoodSetCnt, NaiveGoodGroups(bitmap.data(), 1));
  }
}

TEST_F(GaCase, N28SetsAsideItsSlcBlocksAndKeptGroups) {
  Make(kN28);
  e->CheckCapacity_GA();
  // 4 planes: 10 SLC blocks (0..9) spoil groups 0..2, 10 groups kept back.
  EXPECT_EQ(e->m_dwGaCapacity[0], (128u - 3 - 10) * 4 * kSectorsPerPlane);
  // 2 planes: 21 blocks spoil 11 groups; 1 plane: 25 blocks.
  EXPECT_EQ(e->m_dwGaCapacity[1], (256u - 11 - 10) * 2 * kSectorsPerPlane);
  EXPECT_EQ(e->m_dwGaCapacity[2], (512u - 25 - 10) * kSectorsPerPlane);
  EXPECT_EQ(e->m_GaSLCListKept[0][0].size(), 25u);
  // A good block whose plane partner is bad is picked first.
  Make(kN28);
  Bad(101);
  e->CheckCapacity_GA();
  ASSERT_FALSE(e->m_GaSLCListKept[0][0].empty());
  EXPECT_TRUE(std::binary_search(e->m_GaSLCListKept[0][0].begin(), e->m_GaSLCListKept[0][0].end(), 100u));
}

TEST_F(GaCase, ParametersByFlash) {
  struct Case {
    const char* name;
    const char16_t* mp_bin;
    bool special_id;
    std::vector<std::uint8_t> slc_blocks, slc_sets, kept;
  };
  const std::vector<Case> cases = {
      {"N28 2C A3 60 32 C6", kN28, true, {8, 8, 8}, {15, 15, 15}, {0, 0, 0}},
      {"other N28", kN28, false, {25, 21, 10}, {16, 16, 20}, {10, 10, 10}},
      {"V4", u"MP_58201DF6C.bin", false, {25, 22, 18}, {21, 21, 21}, {16, 16, 16}},
      {"V4 with that ID", u"MP_58201DF6C.bin", true, {25, 22, 18}, {21, 21, 21}, {16, 16, 16}},
      {"any other", kOther, true, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(c.mp_bin);
    const std::uint8_t id[5] = {0x2C, 0xA3, 0x60, 0x32, static_cast<std::uint8_t>(c.special_id ? 0xC6 : 0xC7)};
    std::copy(std::begin(id), std::end(id), e->m_pstBoot + 1);
    e->CheckCapacity_GA();
    EXPECT_EQ(std::vector<std::uint8_t>(e->m_bGaSLCBlkNum, e->m_bGaSLCBlkNum + 3), c.slc_blocks);
    EXPECT_EQ(std::vector<std::uint8_t>(e->m_bGaSLCSetNum, e->m_bGaSLCSetNum + 3), c.slc_sets);
    EXPECT_EQ(std::vector<std::uint8_t>(e->m_bGaKeptSetNum, e->m_bGaKeptSetNum + 3), c.kept);
    EXPECT_EQ(e->m_GaSLCListKept[0][0].size(), c.slc_blocks[0]);  // the last pass: one plane
  }
}

// 8LC mode: the first bitmap half and the program/erase-fail map spoil groups,
// SLC groups are set aside and the SLC part is added.
TEST_F(GaCase, EightLcSetsAsideSlcGroups) {
  Make(kN28);
  e->SortOut().SetByte(so::kSortMode, so::kSortMode8LC);
  e->m_bSortOutBuf[so::kProgramEraseFailBitmap] = 0x80;  // block 7
  e->m_bSortOutBuf[so::kBlockBitmap + 64 + 2] = 0x01;    // second half: block 16
  e->CheckCapacity_GA();
  EXPECT_EQ(e->m_GaBadList8LC[0][0], (CDgInitK641::GaBlockList{7}));
  EXPECT_EQ(e->m_GaBadList[0][0], (CDgInitK641::GaBlockList{16}));
  // 4 planes: SLC blocks 17 (partner of 16) and 0..8 spoil groups 0-2 and 4;
  // 124 good groups, 20 of them SLC, 10 kept back.
  EXPECT_EQ(e->m_dwGaCapacity[0], 3u * 16384 / 4 + (124u - 20 - 10) * 16384);
  // The last pass (one plane): 16 SLC groups set aside after the first.
  EXPECT_EQ(e->m_bGaSLCSetCnt, 16);
  EXPECT_EQ(e->m_dwGaLastSLCIdx, 15u);
}

TEST_F(GaCase, BestBinThenMorePlanesWin) {
  struct Case {
    const char* name;
    std::uint32_t bad_every, bad_at;  // block b is bad when b % bad_every == bad_at
    std::uint32_t planes;
    std::uint8_t request;
  };
  const std::vector<Case> cases = {
      {"all good: equal bins, 4 planes", 0, 0, 4, 2},
      // 4P none, 2P 512 MB, 1P 768 MB: both reach 480 MB.
      {"4 planes lose a bin, 2 over 1", 4, 0, 2, 2},
      // Every odd block bad: only 1P groups.
      {"only single planes", 2, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(kOther);
    rig.record->info->bPlaneRequest = 0;
    if (c.bad_every != 0)
      for (std::uint32_t b = 0; b < kBlocks; ++b)
        if (b % c.bad_every == c.bad_at) Bad(b);
    e->CheckCapacity_GA();
    EXPECT_EQ(Planes(), c.planes);
    EXPECT_EQ(e->Boot().bVX_Plane(), c.planes);
    EXPECT_EQ(rig.record->info->bPlaneRequest, c.request);
  }
}

TEST_F(GaCase, BelowEveryOfTwentyBinsCountsAsLevelZero) {
  Make(kOther);
  for (std::size_t i = 0; i < 20; ++i) e->m_dwBinLevelTbl[i] = 100000u - static_cast<std::uint32_t>(i);
  for (std::uint32_t b = 0; b < kBlocks; b += 4) Bad(b);  // no 4-plane group at all
  e->CheckCapacity_GA();
  EXPECT_EQ(e->m_dwGaCapacity[0], 0u);
  EXPECT_EQ(Planes(), 4u);
  EXPECT_EQ(e->m_bTargetBinLevel, 0);
}

TEST_F(GaCase, TlcSetsStopAt250) {
  Make(kOther);
  e->CheckCapacity_GA();  // the last pass: 512 single-plane groups
  EXPECT_EQ(e->m_wGaGoodSetCnt, 512);
  EXPECT_EQ(e->m_wGaTLCSetCnt, 250);
}

TEST(GaLists, MergeAndLookUp) {
  const CDgInitK641::GaBlockList a = {9, 1, 5, 5}, b = {2, 9, 7};
  EXPECT_EQ(CDgInitK641::MergeBlock(a, b), (CDgInitK641::GaBlockList{1, 2, 5, 7, 9}));
  CDgInitK641::GaBlockList bad = {12, 3, 3}, slc = {8};
  EXPECT_EQ(CDgInitK641::IsUseBadBlock(0, 4, bad, slc), 1);
  EXPECT_EQ(bad, (CDgInitK641::GaBlockList{3, 12}));
  EXPECT_EQ(CDgInitK641::IsUseBadBlock(4, 4, bad, slc), 0);
  EXPECT_EQ(CDgInitK641::IsUseBadBlock(5, 4, bad, slc), 1);  // 8 is an SLC block
  CDgInitK641::GaBlockList none;
  EXPECT_EQ(CDgInitK641::IsUseBadBlock(4, 4, bad, none), 0);
  EXPECT_EQ(CDgInitK641::IsUseBadBlock(13, 3, bad, slc), 0);
}

}  // namespace
