// The sort-out built from a small QV410 sorting table written out here, against
// the sort-out bytes written out by hand; tables that do not fit are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "capacity_fixture.h"
#include "platform/debug_output.h"

namespace {

using dginit_k641::testing::CapacityRig;
using dginit_k641::testing::FixedIspEngine;
namespace so = dginit_k641::sort_out;

constexpr std::size_t kArea = 0x18000;

void Put16(std::vector<std::uint8_t>& t, std::size_t at, std::uint16_t v) {
  t[at] = static_cast<std::uint8_t>(v >> 8);
  t[at + 1] = static_cast<std::uint8_t>(v);
}

// 16 blocks of 32 pages (16 word lines of 2 pages), 4 sectors per page; page
// maps 0-3, block maps 4-5 in units 1 and 2; word-line maps 0-1, extra block
// maps 2-3 in units 7 and 8.
struct Qv410 : ::testing::Test {
  CapacityRig rig;
  std::unique_ptr<FixedIspEngine> e;
  std::vector<std::uint8_t> table = std::vector<std::uint8_t>(kArea, 0);

  void SetUp() override {
    table.assign(kArea, 0);
    Put16(table, 10, 16);
    table[18] = 4;
    table[25] = 2;
    Put16(table, 58, 0);
    Put16(table, 60, 4);
    table[256] = 'B';
    table[258] = 'E';
    table[410] = 0x14;
    Put16(table, 0x6180 + 58, 0);
    Put16(table, 0x6180 + 60, 2);
    // Pattern 0: pages 28-31 and block 0 bad, word line 0 bad.
    table[0x1043] = 0xF0;
    table[0x1044] = 0x01;
    table[0x71C0] = 0x01;
    // Pattern 1: blocks 0 and 1 bad, word line 15 bad.
    table[0x2084] = 0x03;
    table[0x8201] = 0x80;
    // Bad columns: plane 0 columns 0, 1 and 500, plane 1 column 2000.
    std::memcpy(table.data() + 0x5140, "_BCT", 4);
    Put16(table, 0x5148, 3);
    Put16(table, 0x514A, 0);
    Put16(table, 0x514C, 1);
    Put16(table, 0x514E, 500);
    Put16(table, 0x5150, 1);
    Put16(table, 0x5152, 2000);

    e = rig.Build();
    e->m_pbHostPointer = table.data();
    const qv::BootInfo b = rig.Info();
    b.bmECCMode(7);
    b.bBadColumnSectPerCE(2);
    // 2,191 bytes a page: (2191 - 2048 - 3) / 2 = 0x46 spare per chunk.
    e->m_pstBoot[186] = 0x08;
    e->m_pstBoot[187] = 0x8F;
    const std::uint8_t share[3][8] = {{0, 0, 5, 0x34, 0x12, 0, 1, 0}, {0, 0, 6, 0, 0, 0, 0, 0}, {0, 1, 6, 0, 0, 0, 1, 0}};
    std::memcpy(e->m_pstSortInfo->bShareTblEntries, share, sizeof share);
  }
  std::vector<std::uint8_t> SortOut() { return {e->m_bSortOutBuf, e->m_bSortOutBuf + so::kTableBytes}; }
};

TEST_F(Qv410, FixtureGivesItsSortOut) {
  std::fill_n(e->m_bSortOutBuf, so::kTableBytes, 0x5A);
  e->m_stOnePassAttr = 0xFF;
  ASSERT_EQ(e->DoBuildSortOutByORCASortingTbl(), 1);

  // s0 = 26 x 15 x 4, s1 = 28 x 14 x 4, s2 = 26 x 15 x 4: pattern 1 alone, with
  // pattern 0's bad word line folded into its page map.
  std::vector<std::uint8_t> want(so::kTableBytes, 0);
  for (std::uint16_t k = 0; k < 28; ++k) {
    want[2 * k] = 0;
    want[2 * k + 1] = static_cast<std::uint8_t>(2 + k);
  }
  want[0x800] = 0x00, want[0x801] = 0x1C;
  want[0x802] = 0x20, want[0x803] = 0x20;
  want[0x810] = 0x04;
  want[0x811] = 0x00;
  want[0x812] = 0x00, want[0x813] = 0x0E;
  want[0x814] = 0x02;
  const std::uint8_t params[] = {0x01, 0x01, 0x10, 0x82, 0x82, 0x00, 0x00, 0x90, 0x28};
  std::memcpy(want.data() + 0x815, params, sizeof params);
  want[0x842] = 0x00, want[0x843] = 0x03;  // plane 1 starts at entry 3
  want[0x850] = 0x00, want[0x851] = 0x03;
  want[0x852] = 0x00, want[0x853] = 0x03;
  want[0x890] = 0x2D;
  const std::uint8_t share[] = {0x00, 0x01, 0x05, 0x12, 0x34, 0x00, 0x00, 0x06, 0x00, 0x00, 0x01, 0x01, 0x06, 0x00, 0x00};
  std::memcpy(want.data() + 0x910, share, sizeof share);
  // Plane 0: the run 0-1 passed over, frame 2, column 500, frame 1085 (2 + 1,082 data
  // bytes + column 500); plane 1: frame 0, frame 1082, column 2000.
  const std::uint8_t entries[] = {0x02, 0x00, 0xF4, 0x01, 0x3D, 0x04, 0x00, 0x00, 0x3A, 0x04, 0xD0, 0x07};
  std::memcpy(want.data() + 0x1700, entries, sizeof entries);
  want[0x1F00] = 0x1D;
  want[0x2000] = 0x03;
  want[0x2001] = 0x98;  // share blocks: bits 11, 12 and 15
  std::fill(want.begin() + 0x4000, want.begin() + 0x8000, 0x11);
  const std::vector<std::uint8_t> got = SortOut();
  for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "offset 0x" << std::hex << i;
  EXPECT_EQ(e->m_stOnePassAttr, 0x2D);
}

TEST_F(Qv410, ChoiceOfPattern) {
  struct Case {
    const char* name;
    std::uint8_t p0_blocks, p1_blocks;  // first block-map byte of each pattern
    std::uint8_t p1_wl;                 // second word-line byte of pattern 1
    std::uint8_t block_map;             // first byte of the chosen map
    std::uint16_t pages;
    const char16_t* trace;
  };
  const std::vector<Case> cases = {
      // s0 = 26 x 15, s1 = 24 x 15 (three word lines more), s2 = 24 x 15.
      {"pattern 0", 0x01, 0x01, 0xE0, 0x01, 26, u"Pattern 0 Only is Best Mode = 0 MB"},
      // s0 = s1 = s2 = 26 x 14.
      {"s0 = s1: both", 0x03, 0x03, 0xC0, 0x03, 26, u"2Pattern is Best Mode"},
      // s0 = 26 x 15, s1 = 28 x 14, s2 = 26 x 15.
      {"pattern 1", 0x01, 0x03, 0x80, 0x03, 28, u"Pattern 1 Only is Best Mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table[0x1044] = c.p0_blocks;
    table[0x2084] = c.p1_blocks;
    table[0x8201] = c.p1_wl;
    platform::DebugCapture capture;
    e->EnableLog = 1;
    ASSERT_EQ(e->DoBuildSortOutByORCASortingTbl(), 1);
    EXPECT_EQ(e->m_bSortOutBuf[0x2000], c.block_map);
    EXPECT_EQ((e->m_bSortOutBuf[0x800] << 8) | e->m_bSortOutBuf[0x801], c.pages);
    EXPECT_TRUE(capture.Contains(c.trace));
  }
}

TEST_F(Qv410, EccModeCappedByTheFlash) {
  rig.Info().bmECCMode(1);
  platform::DebugCapture capture;
  e->EnableLog = 1;
  ASSERT_EQ(e->DoBuildSortOutByORCASortingTbl(), 1);
  EXPECT_EQ(e->m_bSortOutBuf[0x814], 1);
  EXPECT_TRUE(capture.Contains(u"[DoBuildSortOutByORCASortingTbl] Error! bmECCMode > m_pstFsCrdMod->bmECCMode. "
                               u"Over limit!!"));
  // Plane 0's second frame starts after 2 + 1,032 + 42 data bytes and column 500: 1,077.
  EXPECT_EQ(e->m_bSortOutBuf[0x1704], 0x35);
  EXPECT_EQ(e->m_bSortOutBuf[0x1705], 0x04);
}

TEST_F(Qv410, WithoutBadColumnUnitOnlyFrameStarts) {
  std::memset(table.data() + 0x5140, 0, 4);
  ASSERT_EQ(e->DoBuildSortOutByORCASortingTbl(), 1);
  EXPECT_EQ(e->m_stOnePassAttr & 0x04, 0);
  // maxBC 0: spare (2191 - 2048) / 2 = 71 takes mode 3 (0x46 < 71): frames of 1,032 + 70.
  EXPECT_EQ(e->m_bSortOutBuf[0x814], 3);
  const std::uint8_t entries[] = {0x00, 0x00, 0x4E, 0x04, 0x00, 0x00, 0x4E, 0x04, 0x00, 0x00};
  EXPECT_EQ(std::vector<std::uint8_t>(e->m_bSortOutBuf + 0x1700, e->m_bSortOutBuf + 0x170A),
            std::vector<std::uint8_t>(entries, entries + 10));
  EXPECT_EQ(e->m_bSortOutBuf[0x1F00], 0x0F);
  EXPECT_EQ(e->m_bSortOutBuf[0x843], 2);
  EXPECT_EQ(e->m_bSortOutBuf[0x851], 2);
  EXPECT_EQ(e->m_bSortOutBuf[0x853], 2);
}

TEST_F(Qv410, StrongListOf3dFlash) {
  rig.Info().bFS_Card_Mode()[0] = 0x40;  // flash type 4: three pages a word line, extra maps
  ASSERT_EQ(e->DoBuildSortOutByORCASortingTbl(), 1);
  // Word line 0 = pages 0-2, word line 15 = pages 45-47 (outside the 32-page map).
  // Pattern 1 now: pages 0-2 bad, 29 pages; extra block maps empty.
  const std::uint16_t pages = (e->m_bSortOutBuf[0x800] << 8) | e->m_bSortOutBuf[0x801];
  EXPECT_EQ(pages, 29);
  EXPECT_EQ(e->m_bSortOutBuf[0x811], 16 + 4);  // 'E' part number
  EXPECT_EQ(e->m_bSortOutBuf[0x813], 29 / 3);
  // Entries 0, 3, 6, ... of the page list 3, 4, 5, ... over 3.
  const std::uint8_t strong[] = {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0, 10};
  EXPECT_EQ(std::vector<std::uint8_t>(e->m_bSortOutBuf + 0xF00, e->m_bSortOutBuf + 0xF14),
            std::vector<std::uint8_t>(strong, strong + 20));
  EXPECT_EQ(e->m_bSortOutBuf[0xF14], 0);
}

TEST_F(Qv410, TablesThatDoNotFitAreRefused) {
  struct Case {
    const char* name;
    std::size_t at;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {"S of 0", 18, {0}},
      {"S of 1", 18, {1}},
      {"page map ends before its start", 58, {0x00, 0x05}},
      {"page map above 4,096 pages", 60, {0x02, 0x01}},
      {"extra maps past the area", 0x6180 + 60, {0xFF, 0xF0}},
      {"word-line map ends before its start", 0x6180 + 58, {0x00, 0x05, 0x00, 0x02}},
      {"8,192-byte block maps past the area", 10, {0xFF, 0xFF}},  // with h = 0xE000
      {"bad-column count past the unit", 0x5148, {0x08, 0x20}},
      {"bad columns beyond 1,024 entries", 0x5150, {0x04, 0x10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    std::copy(c.bytes.begin(), c.bytes.end(), table.begin() + c.at);
    if (c.at == 10) Put16(table, 0x6180 + 60, 0xE000);
    if (c.at == 0x5150)  // 1,040 listed columns of plane 1 fit the unit but not the list
      for (std::size_t k = 0; k < 1040; ++k) Put16(table, 0x5152 + 2 * k, static_cast<std::uint16_t>(10 + k));
    std::fill_n(e->m_bSortOutBuf, so::kTableBytes, 0x5A);
    e->m_stOnePassAttr = 0x77;
    EXPECT_EQ(e->DoBuildSortOutByORCASortingTbl(), 0);
    const std::vector<std::uint8_t> got = SortOut();
    EXPECT_EQ(std::count(got.begin(), got.end(), 0x5A), static_cast<long>(so::kTableBytes));
    EXPECT_EQ(e->m_stOnePassAttr, 0x77);
  }
  e->m_pbHostPointer = nullptr;
  EXPECT_EQ(e->DoBuildSortOutByORCASortingTbl(), 0);
}

}  // namespace
