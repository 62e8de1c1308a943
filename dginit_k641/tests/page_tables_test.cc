// The page-table lookups, the page lists as sort-out bitmaps and the word-line
// rules, on tables written by hand into the host's boot buffer.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "platform/debug_output.h"
#include "platform/handles.h"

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

TEST(DgInitPageTableTest, AsymmetricWordLinesFlagPagesBelowEachLimit) {
  PageRig rig;
  // Limits 2 and 5 over 6 pages: j = 0, 1 below 2; j = 2 moves to limit 5;
  // j = 3, 4 below it; j = 5 moves on. Entry 6 lies past the pages per block.
  PageRig::Put(rig.user(), {2, 5, 0, 7, 8, 9, 10});
  rig.Info().wPagePerBlock(6);
  EXPECT_EQ(rig.engine->DoHandleAsymmetricWL(), 1);
  const Words want = {0x8002, 0x8005, 0x0000, 0x8007, 0x8008, 0x0009, 0x000A};
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(PageRig::At(rig.user(), i), want[i]) << i;

  // A zero limit past the first entry stands for the whole block.
  PageRig::Put(rig.user(), {1, 0, 0, 0});
  rig.Info().wPagePerBlock(4);
  rig.engine->DoHandleAsymmetricWL();
  const Words open = {0x8001, 0x0000, 0x8000, 0x8000};
  for (std::size_t i = 0; i < open.size(); ++i) EXPECT_EQ(PageRig::At(rig.user(), i), open[i]) << i;
}

TEST(DgInitPageTableTest, AsymmetricWalkStopsAtTheUserTableEnd) {
  PageRig rig;
  std::fill_n(rig.user(), 8192, 0x7F);  // every limit 0x7F7F: every entry flagged
  rig.Info().wPagePerBlock(0xFFFF);
  rig.engine->DoHandleAsymmetricWL();  // the sanitizers catch a walk past 4,096 entries
  EXPECT_EQ(PageRig::At(rig.user(), 0), 0xFF7F);
  EXPECT_EQ(PageRig::At(rig.user(), 4095), 0xFF7F);
}

// One CE of 2 zones (512 blocks): block bitmaps of 64 bytes, 256 level bytes.
struct SlcRig : PageRig {
  SlcRig() {
    Info().bFS_ZonePerCE(2);
    Info().bFS_ZonePerCE_1P(2);
    record->boot->group0[qv::kBootEntryZoneGap][1] = 0;
  }
  std::uint8_t* so() { return engine->m_bSortOutBuf; }
};

TEST(DgInitPageTableTest, EightLevelSortOutBecomesSlc) {
  SlcRig rig;
  ASSERT_EQ(rig.engine->GetPhysicalBlkCntPerCE(), 512);
  std::uint8_t* t = rig.so();
  t[0x811] = 0x09;
  t[0x800] = 0x02, t[0x801] = 0x40;  // 576 pages of 8LC
  t[0x812] = 0x00, t[0x813] = 0x03;  // 3 SLC pages; the list's end mark comes first
  PageRig::Put(t + 0xF00, {0, 9, 0xFFFF, 5});
  t[0x1600] = 0x99;  // inside the old list's room: cleared
  for (int i = 0; i < 64; ++i) t[0x2000 + 64 + i] = static_cast<std::uint8_t>(0x80 + i);
  for (int i = 0; i < 256; ++i) t[0x6000 + i] = static_cast<std::uint8_t>(i);
  const std::uint8_t sizes[12] = {0xA1, 0xA2, 0xA3, 0xA4, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  std::copy(sizes, sizes + 12, t + 0x900);
  std::vector<std::uint8_t> before(t, t + 0xC000);
  std::vector<std::uint8_t> backup(0xC000, 0xEE);

  EXPECT_EQ(rig.engine->DoChange8LCToSLCMode(backup.data(), t), 1);
  before[0x811] = 0x05;  // bit 3 (8LC) became bit 2 (SLC) in the backup too
  EXPECT_EQ(backup, before);
  EXPECT_EQ(t[0x811], 0x05);
  EXPECT_EQ(t[0x2000], 0x81);  // block 0 is marked bad afterwards
  for (int i = 1; i < 64; ++i) EXPECT_EQ(t[0x2000 + i], 0x80 + i) << i;
  EXPECT_EQ(t[0x4000] & 0xF0, 0x00);  // block 0's level
  for (int i = 1; i < 256; ++i) EXPECT_EQ(t[0x4000 + i], i) << i;
  EXPECT_EQ(t[0x800], 0x00);
  EXPECT_EQ(t[0x801], 0x03);
  // Pages 0 and 9 as a bitmap, at 0xF00 and as the user page bitmap.
  const std::vector<std::uint8_t> bitmap = {0x01, 0x02};
  for (std::size_t base : {std::size_t{0xF00}, std::size_t{0}}) {
    EXPECT_EQ(t[base], 0x01);
    EXPECT_EQ(t[base + 1], 0x02);
    EXPECT_TRUE(std::all_of(t + base + 2, t + base + 0x400, [](std::uint8_t v) { return v == 0; })) << base;
  }
  EXPECT_TRUE(std::all_of(t + 0x1300, t + 0x1700, [](std::uint8_t v) { return v == 0; }));
  const std::uint8_t moved[12] = {0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(moved, moved + 12, t + 0x900));
}

TEST(DgInitPageTableTest, SlcChangeKeepsBitmapListsAndSkipsOtherSortOuts) {
  SlcRig rig;
  std::uint8_t* t = rig.so();
  t[0x811] = 0x0A;
  t[0x88F] = 0x01;  // the SLC pages are a bitmap already
  t[0x812] = 0x00, t[0x813] = 0x10;
  t[0xF00] = 0x0F, t[0xF05] = 0x80, t[0x1400] = 0x77;
  std::vector<std::uint8_t> backup(0xC000);
  EXPECT_EQ(rig.engine->DoChange8LCToSLCMode(backup.data(), t), 1);
  EXPECT_EQ(t[0x811], 0x06);
  EXPECT_EQ(t[0x000], 0x0F);
  EXPECT_EQ(t[0x005], 0x80);
  EXPECT_EQ(t[0xF00], 0x0F);
  EXPECT_EQ(t[0x1400], 0x77);

  SlcRig other;
  std::uint8_t* u = other.so();
  u[0x811] = 0x06;
  u[0x904] = 0x12, u[0x2040] = 0x34;
  const std::vector<std::uint8_t> original(u, u + 0xC000);
  std::vector<std::uint8_t> kept(0xC000, 0xEE);
  EXPECT_EQ(other.engine->DoChange8LCToSLCMode(kept.data(), u), 0);
  EXPECT_TRUE(std::equal(original.begin(), original.end(), u));
  EXPECT_TRUE(std::all_of(kept.begin(), kept.end(), [](std::uint8_t v) { return v == 0xEE; }));
}

TEST(DgInitPageTableTest, PageInputOfTheSortingRun) {
  struct Case {
    std::uint8_t flash_type;  // bits 4-7 of BootInfo byte 0x20
    std::uint16_t weak_count;
    std::uint8_t result;
    bool weak_written;
  };
  const Case cases[] = {{1, 3, 0, true}, {1, 0, 3, false}, {4, 3, 0, false}, {5, 3, 0, false},
                        {8, 3, 0, false}, {0, 3, 0, false}, {2, 3, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.flash_type) << " " << c.weak_count);
    PageRig rig;
    rig.folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
    rig.engine = rig.Make();
    PageRig::Put(rig.strong(), {1, 10, 0xFFFF, 3});
    std::uint8_t* boot = rig.record->boot->group0[qv::kBootEntryBootInfo];
    boot[0x20] = static_cast<std::uint8_t>(c.flash_type << 4);
    boot[54] = 0x01, boot[55] = 0x80;
    std::vector<std::uint8_t> list_b(16, 0xFF), list_a(16, 0xFF);
    PageRig::Put(list_b.data(), {0, 15, 9000});
    PageRig::Put(list_a.data(), {2, 4, 6, 7});  // only the host's count of 3 is read
    platform::ScopedHandle hb(list_b.data(), dginit_k641_handle::kPageList);
    platform::ScopedHandle ha(list_a.data(), dginit_k641_handle::kPageList);
    rig.record->page_tables = {c.weak_count, ha.get(), 0x0203, hb.get()};
    std::uint8_t* t = rig.engine->m_bSortOutBuf;
    std::fill_n(t, 0xC000, 0xAA);
    platform::DebugCapture capture;

    EXPECT_EQ(rig.engine->DoTransformPageIdxToBitMap(), c.result);
    const auto zero = [t](std::size_t from, std::size_t to) {
      return std::all_of(t + from, t + to, [](std::uint8_t v) { return v == 0; });
    };
    EXPECT_EQ(t[0x000], 0x02);
    EXPECT_EQ(t[0x001], 0x04);
    EXPECT_TRUE(zero(0x002, 0x3FE));
    EXPECT_EQ(t[0x3FE], 0x01);  // BootInfo +54 as stored
    EXPECT_EQ(t[0x3FF], 0x80);
    EXPECT_EQ(t[0x400], 0x01);
    EXPECT_EQ(t[0x401], 0x80);
    EXPECT_TRUE(zero(0x402, 0x7FE));  // page 9000 lies past the bitmap
    EXPECT_EQ(t[0x7FE], 0x03);        // the host's count as stored
    EXPECT_EQ(t[0x7FF], 0x02);
    if (c.weak_written) {
      EXPECT_EQ(t[0x800], 0x54);
      EXPECT_TRUE(zero(0x801, 0xBFE));
      EXPECT_EQ(t[0xBFE], 0x03);
      EXPECT_EQ(t[0xBFF], 0x00);
    } else {
      EXPECT_TRUE(std::all_of(t + 0x800, t + 0xC00, [](std::uint8_t v) { return v == 0xAA; }));
    }
    EXPECT_EQ(capture.Contains(u"[3]: [DoBinSorting] Fail Due To No Weak Page Table.\n"), c.result == 3);
  }
}

}  // namespace
