// The page-table lookups, the page lists as sort-out bitmaps and the word-line
// rules, on tables written by hand into the host's boot buffer.
#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace {

using dginit_k641::testing::EngineRig;
using Words = std::vector<std::uint16_t>;

struct PageRig : EngineRig {
  PageRig() {
    std::fill_n(user(), 8192, 0xFF);
    std::fill_n(strong(), 2048, 0xFF);
    engine = Make();
  }
  std::uint8_t* user() { return record->boot->group0[qv::kBootEntryUserPage]; }
  std::uint8_t* strong() { return record->boot->group0[qv::kBootEntryStrongPage]; }
  static void Put(std::uint8_t* t, const Words& w) {
    for (std::size_t i = 0; i < w.size(); ++i) t[2 * i] = w[i] >> 8, t[2 * i + 1] = w[i] & 0xFF;
  }
  static std::uint16_t At(const std::uint8_t* t, std::size_t i) { return static_cast<std::uint16_t>(t[2 * i] << 8 | t[2 * i + 1]); }
  qv::BootInfo Info() { return record->boot->Group0Info(); }
  std::unique_ptr<CDgInitK641> engine;
};

TEST(DgInitPageTableTest, Lookups) {
  PageRig rig;
  PageRig::Put(rig.user(), {5, 10, 20, 30});
  PageRig::Put(rig.strong(), {20, 30, 99});
  rig.Info().wUserPageNum(4);
  rig.Info().wStrongPageNum(3);
  CDgInitK641& e = *rig.engine;
  EXPECT_EQ(e.DoCalculateDummyPageIndex(0, 0), 2);
  EXPECT_EQ(e.DoCalculateDummyPageIndex(1, 0), 3);
  EXPECT_EQ(e.DoCalculateDummyPageIndex(2, 0), 4);  // 99 is no user page
  EXPECT_EQ(e.DoCalculateDummyPageIndex(3, 0), 4);
  e.m_bVXExtIntMode = 2;
  EXPECT_EQ(e.DoCalculateDummyPageIndex(1, 1), 2);  // halved counts: 1 strong entry
  EXPECT_EQ(e.DoCalculateDummyPageIndex(0, 1), 2);
  EXPECT_EQ(e.DoSwitchToStrongPageIndex(30), 1);
  EXPECT_EQ(e.DoSwitchToStrongPageIndex(5), 4);  // not in the table: wUserPageNum
  EXPECT_EQ(e.DoCheckStrongPageTable(2), 1);
  EXPECT_EQ(e.DoCheckStrongPageTable(0), 0);
  EXPECT_EQ(e.DoCheckStrongPageTable(5000), 0);
  rig.Info().wUserPageNum(5000);  // a count past the table: the walk stops at its end
  EXPECT_EQ(e.DoSwitchToStrongPageIndex(7), 5000);
  rig.Info().wUserPageNum(0);
  EXPECT_EQ(e.DoSwitchToStrongPageIndex(7), 0);
  EXPECT_EQ(e.DoCalculateDummyPageIndex(0, 0), 0);
}

TEST(DgInitPageTableTest, ListsAsBitmaps) {
  PageRig rig;
  PageRig::Put(rig.user(), {3, 9, 9000, 0xFFFF, 4});
  PageRig::Put(rig.strong(), {1, 0xFFFF});
  std::vector<std::uint8_t> buffer(0x10000, 0xAA);
  rig.engine->DoTransformUserPageTbl2SortOut(0, buffer.data(), 0, 0x400);
  EXPECT_EQ(buffer[0], 0x08);
  EXPECT_EQ(buffer[1], 0x02);
  EXPECT_TRUE(std::all_of(buffer.begin() + 2, buffer.begin() + 0x400, [](std::uint8_t v) { return v == 0; }));
  EXPECT_EQ(buffer[0x400], 0xAA);  // page 9000 lies past the bitmap: dropped
  rig.engine->DoTransformStrongPageTbl2SortOut(0, buffer.data(), 0x800, 0xC00);
  EXPECT_EQ(buffer[0x800], 0x02);
  PageRig::Put(rig.record->boot->group1[qv::kBootEntryStrongPage], {8, 0xFFFF});
  rig.engine->DoTransformStrongPageTbl2SortOut(1, buffer.data(), 0, 0x800);
  EXPECT_EQ(buffer[0x8001], 0x01);
  EXPECT_EQ(buffer[0x8000], 0x00);
}

TEST(DgInitPageTableTest, B95WordLines) {
  PageRig rig;
  std::fill_n(rig.strong(), 2048, 0);
  std::fill_n(rig.strong() + 512, 8, 0x04);  // word lines 256-259 are cleared first
  rig.engine->DoCalculateB95_WL();
  const Words head = {0x4000, 0x4001, 0xC000, 0xD000, 0xE000, 0xC001, 0xD001, 0xE001};
  for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(PageRig::At(rig.user(), i), head[i]) << i;
  // 4 SLC + 4 x 2 MLC + 252 x 3 TLC = 768 entries.
  EXPECT_EQ(PageRig::At(rig.user(), 757), 0xE0FB);
  EXPECT_EQ(PageRig::At(rig.user(), 758), 0x80FC);
  EXPECT_EQ(PageRig::At(rig.user(), 759), 0x90FC);
  EXPECT_EQ(PageRig::At(rig.user(), 765), 0x90FF);
  EXPECT_EQ(PageRig::At(rig.user(), 766), 0x4002);
  EXPECT_EQ(PageRig::At(rig.user(), 767), 0x4003);
  EXPECT_EQ(PageRig::At(rig.user(), 768), 0xFFFF);
  EXPECT_EQ(rig.strong()[512], 0);

  rig.strong()[2 * 5] = 0x04;  // word line 5 must not be used: one triple less
  rig.engine->DoCalculateB95_WL();
  EXPECT_EQ(PageRig::At(rig.user(), 11), 0xC004);
  EXPECT_EQ(PageRig::At(rig.user(), 764), 0x4003);
  EXPECT_EQ(PageRig::At(rig.user(), 765), 0xFFFF);
}

TEST(DgInitPageTableTest, B05AFlagsStrongEntriesWhoseUserPageIsMissing) {
  PageRig rig;
  std::fill_n(rig.strong(), 2048, 0);
  // Expected pages of strong entries 0, 1, 2, 8, 32 and 265; page 3 is listed
  // after the count and so not searched.
  PageRig::Put(rig.user(), {0, 1, 2, 8, 57, 755, 3});
  rig.Info().wUserPageNum(6);
  rig.engine->DoCalculateB05A_WL();
  for (std::size_t k = 0; k < 274; ++k) {
    const bool present = k == 0 || k == 1 || k == 2 || k == 8 || k == 32 || k == 265 || k >= 272;
    EXPECT_EQ(PageRig::At(rig.strong(), k), present ? 0 : 0x0400) << k;
  }
}

}  // namespace
