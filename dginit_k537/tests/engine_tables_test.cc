// The engine's queries over BootInfo, the boot buffer's page tables and the
// sort-out table: blocks per CE, the page lookups, the current bin, block counts by
// ECC level, the ways of the VX type, the random-dummy size and the page tables
// taken from the sort-out. None sends a command.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "k537_host.h"
#include "shared/boot_info.h"
#include "shared/k537_sort_out.h"

namespace dginit_k537::testing {
namespace {

namespace so = k537_sort_out;

TEST(DgInitK537TablesTest, BlocksPerCeByTheFlashKind) {
  struct Case {
    const char* name;
    K537Geometry g;
    std::uint16_t blocks;
    std::uint16_t with_gap;
  };
  const Case cases[] = {
      {"per plane zones less the gap of every plane", {false, false, 2, 2, 4, 3}, 4 * 256 - 2 * 3, 4 * 256},
      {"four planes", {false, false, 4, 1, 4, 5}, 4 * 256 - 4 * 5, 4 * 256},
      {"ED3 without pseudo planes as any other", {true, false, 2, 2, 4, 3}, 4 * 256 - 2 * 3, 4 * 256},
      {"ED3 pseudo planes, two FS planes", {true, true, 2, 2, 4, 3}, 2 * 256 - 3, 2 * 256},
      {"ED3 pseudo planes, four FS planes: doubled", {true, true, 4, 2, 4, 3}, 2 * (2 * 256 - 3), 2 * 256},
      // Drive data that would wrap the count gives no blocks.
      {"no zones", {false, false, 2, 0, 4, 3}, 0, 4 * 256},
      {"a gap larger than the zones", {false, false, 4, 1, 1, 200}, 0, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    K537Rig rig;
    auto e = rig.Make();
    SetGeometry(*e, c.g);
    EXPECT_EQ(e->GetPhysicalBlkCntPerCE(), c.blocks);
    EXPECT_EQ(e->DoGetPhysicalBlkCntWithGapPerCE(), c.with_gap);
  }
}

TEST(DgInitK537TablesTest, RandomDummyTableIsSixtyFourBytesABlockOfEveryCe) {
  K537Rig rig;
  auto e = rig.Make();
  SetGeometry(*e, {false, false, 2, 1, 2, 6, 0x05});  // 2 CEs of 500 blocks
  EXPECT_EQ(e->GetRandomDummyTblSize(), 2u * 500 * 64);
}

// The group-0 page tables (entries 3 and 4) with BootInfo's counts at 52 and 54.
TEST(DgInitK537TablesTest, PageLookupsUseTheGroupZeroTablesAndBootInfoCounts) {
  K537Rig rig;
  auto e = rig.Make();
  const qv::K537BootInfo b = BootOf(*e);
  b.wPagePerBlock(5);
  b.wSLCPagePerBlock(3);
  const auto put = [](std::uint8_t* list, std::vector<std::uint16_t> pages) {
    std::fill_n(list, 2048, 0xFF);
    for (std::size_t i = 0; i < pages.size(); ++i) {
      list[2 * i] = static_cast<std::uint8_t>(pages[i] >> 8);
      list[2 * i + 1] = static_cast<std::uint8_t>(pages[i]);
    }
  };
  put(e->m_ppBootBuf[qv::kBootEntryUserPage], {0, 2, 0x104, 6, 9, 12});
  put(e->m_ppBootBuf[qv::kBootEntryStrongPage], {0x104, 9, 7, 12});
  // Strong entry 0 is user entry 2; 7 is no user page; index 3 is past the strong count.
  EXPECT_EQ(e->DoCalculateDummyPageIndex(0), 2);
  EXPECT_EQ(e->DoCalculateDummyPageIndex(1), 4);
  EXPECT_EQ(e->DoCalculateDummyPageIndex(2), 5);
  EXPECT_EQ(e->DoCalculateDummyPageIndex(3), 5);
  EXPECT_EQ(e->DoSwitchToStrongPageIndex(9), 1);
  EXPECT_EQ(e->DoSwitchToStrongPageIndex(12), 3);
  EXPECT_EQ(e->DoSwitchToStrongPageIndex(6), 5);  // absent: the count searched
  EXPECT_EQ(e->DoCheckStrongPageTable(2), 1);
  EXPECT_EQ(e->DoCheckStrongPageTable(4), 1);
  EXPECT_EQ(e->DoCheckStrongPageTable(5), 0);  // page 12 is strong entry 3, past the first three
  EXPECT_EQ(e->DoCheckStrongPageTable(1), 0);
  b.wPagePerBlock(0);
  EXPECT_EQ(e->DoCalculateDummyPageIndex(0), 0);
}

TEST(DgInitK537TablesTest, CurrentBinIsTheFirstLevelReached) {
  K537Rig rig;
  auto e = rig.Make();
  const std::uint32_t levels[] = {8000, 4000, 2000, 1000};
  std::fill(std::begin(e->m_dwBinLevel), std::end(e->m_dwBinLevel), 500);
  std::copy(std::begin(levels), std::end(levels), e->m_dwBinLevel);
  EXPECT_EQ(e->DoGetCurrentBin(9000), 0);
  EXPECT_EQ(e->DoGetCurrentBin(8000), 0);
  EXPECT_EQ(e->DoGetCurrentBin(7999), 1);
  EXPECT_EQ(e->DoGetCurrentBin(1500), 3);
  EXPECT_EQ(e->DoGetCurrentBin(500), 4);
  EXPECT_EQ(e->DoGetCurrentBin(499), 0);  // below every level
}

TEST(DgInitK537TablesTest, WaysOfTheVxType) {
  K537Rig rig;
  auto e = rig.Make();
  const std::pair<std::uint8_t, std::uint8_t> ways[] = {{0, 0},  {1, 1},  {2, 2},  {3, 4},   {4, 1},  {7, 1},
                                                        {11, 2}, {15, 4}, {16, 1}, {17, 2}, {18, 0}, {255, 0}};
  for (const auto& [type, expected] : ways) {
    e->m_bVXType = type;
    EXPECT_EQ(e->GetVXTypeWay(), expected) << int{type};
  }
}

// Blocks 0-15 (2 CEs of 8 blocks, two FS planes): levels and bad bits set by hand.
TEST(DgInitK537TablesTest, BlockCountsByEccLevel) {
  K537Rig rig;
  auto e = rig.Make();
  SetGeometry(*e, {false, false, 2, 1, 1, 124, 0x03});  // 256 - 2 x 124 = 8 blocks a CE
  ASSERT_EQ(e->GetPhysicalBlkCntPerCE(), 8);
  std::uint8_t* levels = rig.record->ecc_levels.data();
  std::fill_n(levels, rig.record->ecc_levels.size(), 0x00);
  const auto set_level = [](std::uint8_t* table, std::size_t k, std::uint8_t v) {
    table[k / 2] = static_cast<std::uint8_t>(k % 2 == 0 ? (table[k / 2] & 0xF0) | v : (table[k / 2] & 0x0F) | (v << 4));
  };
  // Level 3: blocks 0, 1, 2, 5, 8, 9, 10, 12, 15 (block 16 lies past the walk).
  for (std::size_t k : {0, 1, 2, 5, 8, 9, 10, 12, 15, 16}) set_level(levels, k, 3);
  // The second table: level 3 at blocks 4 and 6 only.
  set_level(levels + 0x2000, 4, 3);
  set_level(levels + 0x2000, 6, 3);
  std::uint8_t* bad = rig.record->bb_table.data();
  std::fill_n(bad, rig.record->bb_table.size(), 0x00);
  bad[0] = 0x24;  // blocks 2 and 5
  bad[1] = 0x01;  // block 8

  struct Case {
    const char* name;
    int second;
    std::uint8_t mode, range, plane;
    std::uint16_t count;
  };
  const Case cases[] = {
      {"every block", 0, 0, 0, 0, 9},
      {"good ones", 0, 1, 0, 0, 6},
      {"bad ones", 0, 2, 0, 0, 3},
      {"the second table", 1, 0, 0, 0, 2},
      {"an unknown mode", 0, 4, 0, 0, 0},
      // Inside CE `range`, its first block excluded, on `plane` of two.
      {"good of CE 0 on plane 0", 0, 3, 0, 0, 0},  // block 0 is the bound; 2 is bad
      {"good of CE 0 on plane 1", 0, 3, 0, 1, 1},  // block 1; 5 is bad
      {"good of CE 1 on plane 0", 0, 3, 1, 0, 2},  // 10, 12 (8 is the bound and bad)
      {"good of CE 1 on plane 1", 0, 3, 1, 1, 2},  // 9, 15
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(e->DoCalculateBlockCntByECCLevel(nullptr, 3, c.second, c.mode, c.range, c.plane), c.count);
  }
  EXPECT_EQ(e->DoCalculateBlockCntByECCLevel(nullptr, 0, 0, 0, 0, 0), 16 - 9);
  // ED3 pseudo planes on two FS planes: one plane, so plane 0 takes every block.
  SetGeometry(*e, {true, true, 2, 1, 1, 248, 0x03});
  ASSERT_EQ(e->GetPhysicalBlkCntPerCE(), 8);
  EXPECT_EQ(e->DoCalculateBlockCntByECCLevel(nullptr, 3, 0, 3, 1, 0), 4);  // 9, 10, 12, 15
}

TEST(DgInitK537TablesTest, ABlockCountPastTheLevelTableStopsAtItsEnd) {
  K537Rig rig;
  auto e = rig.Make();
  SetGeometry(*e, {false, false, 1, 255, 255, 0, 0x0F});  // 4 CEs of 65,280 blocks
  std::fill(rig.record->ecc_levels.begin(), rig.record->ecc_levels.end(), 0x00);
  // Level 0 for each of the 16,384 nibbles of the second table, and no further.
  EXPECT_EQ(e->DoCalculateBlockCntByECCLevel(nullptr, 0, 1, 0, 0, 0), 16384);
}

// --- Page tables from the sort-out -----------------------------------------------------

std::uint16_t Word(const std::vector<std::uint8_t>& list, std::size_t i) {
  return static_cast<std::uint16_t>((list[2 * i] << 8) | list[2 * i + 1]);
}

void SetPageBits(CDgInitK537& e, std::size_t region, std::initializer_list<std::uint32_t> pages) {
  for (std::uint32_t p : pages) e.m_SortOut[region + p / 8] |= static_cast<std::uint8_t>(1u << (p % 8));
}

void SetBe16(CDgInitK537& e, std::size_t at, std::uint16_t v) {
  e.m_SortOut[at] = static_cast<std::uint8_t>(v >> 8);
  e.m_SortOut[at + 1] = static_cast<std::uint8_t>(v);
}

TEST(DgInitK537TablesTest, ListFormPageTablesAreCopiedIntoGroupZero) {
  K537Rig rig;
  auto e = rig.Make();
  for (std::size_t i = 0; i < so::kPageTableBytes; ++i) {
    e->m_SortOut[so::kUserPageTable + i] = static_cast<std::uint8_t>(i * 3);
    e->m_SortOut[so::kStrongPageTable + i] = static_cast<std::uint8_t>(i * 5);
  }
  const std::vector<std::uint8_t> g1_user = rig.record->boot[1][qv::kBootEntryUserPage];
  e->DoTransformSortOut2UserPageTbl(1);  // the group does not matter
  e->DoTransformSortOut2StrongPageTbl(1);
  const auto& user = rig.record->boot[0][qv::kBootEntryUserPage];
  const auto& strong = rig.record->boot[0][qv::kBootEntryStrongPage];
  for (std::size_t i = 0; i < so::kPageTableBytes; ++i) {
    ASSERT_EQ(user[i], static_cast<std::uint8_t>(i * 3)) << i;
    ASSERT_EQ(strong[i], static_cast<std::uint8_t>(i * 5)) << i;
  }
  EXPECT_EQ(rig.record->boot[1][qv::kBootEntryUserPage], g1_user);
}

TEST(DgInitK537TablesTest, BitmapFormListsTheSetPagesUpToGroupZerosCount) {
  K537Rig rig;
  auto e = rig.Make();
  e->m_SortOut[so::kPageListForm] = 0x01;
  SetBe16(*e, so::kUserPageCnt, 3);
  SetBe16(*e, so::kStrongPageCnt, 2);
  SetPageBits(*e, so::kUserPageTable, {1, 4, 300, 1023});
  SetPageBits(*e, so::kStrongPageTable, {0, 2, 5});
  SetPageBits(*e, 0x8000 + so::kUserPageTable, {7, 1000});
  SetPageBits(*e, 0x8000 + so::kStrongPageTable, {3});
  // Group 1's strong count is 0: its table is not filled first.
  for (int g = 0; g < 2; ++g) std::fill_n(rig.record->boot[g][qv::kBootEntryStrongPage].begin(), 2048, 0x55);

  for (std::uint8_t g = 0; g < 2; ++g) {
    e->DoTransformSortOut2UserPageTbl(g);
    e->DoTransformSortOut2StrongPageTbl(g);
  }
  const auto& user0 = rig.record->boot[0][qv::kBootEntryUserPage];
  const auto& user1 = rig.record->boot[1][qv::kBootEntryUserPage];
  const auto& strong0 = rig.record->boot[0][qv::kBootEntryStrongPage];
  const auto& strong1 = rig.record->boot[1][qv::kBootEntryStrongPage];
  EXPECT_EQ(Word(user0, 0), 1);
  EXPECT_EQ(Word(user0, 1), 4);
  EXPECT_EQ(Word(user0, 2), 300);
  EXPECT_EQ(Word(user0, 3), 0xFFFF);  // page 1023 is past the count
  EXPECT_EQ(Word(user1, 0), 7);
  EXPECT_EQ(Word(user1, 1), 1000);
  EXPECT_TRUE(std::all_of(user1.begin() + 4, user1.begin() + 2048, [](std::uint8_t v) { return v == 0xFF; }));
  EXPECT_EQ(Word(strong0, 0), 0);
  EXPECT_EQ(Word(strong0, 1), 2);
  EXPECT_TRUE(std::all_of(strong0.begin() + 4, strong0.begin() + 1024, [](std::uint8_t v) { return v == 0xFF; }));
  EXPECT_EQ(strong0[1024], 0x55);  // 1,024 bytes only
  EXPECT_EQ(Word(strong1, 0), 3);
  EXPECT_EQ(Word(strong1, 1), 0x5555);
}

}  // namespace
}  // namespace dginit_k537::testing
