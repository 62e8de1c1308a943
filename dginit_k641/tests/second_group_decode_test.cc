// The decoding of the second flash group from the upper half of hand-built
// sort-outs: the plane paths, the page tables of 8LC and SLC mode and the CIS
// copy-back bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "capacity_fixture.h"
#include "platform/debug_output.h"

namespace {

using dginit_k641::testing::CapacityRig;
using dginit_k641::testing::FixedIspEngine;
using dginit_k641::testing::Geometry;
namespace so = dginit_k641::sort_out;

constexpr std::size_t kG1 = 0x8000;

struct Group1Case : ::testing::Test {
  CapacityRig rig;
  std::unique_ptr<FixedIspEngine> e;

  // Group 0: 2 native planes of 16 sectors, 4 zones per CE counted per plane.
  void Make(std::uint8_t card_mode0, std::uint8_t g1_planes, std::uint16_t ppb = 256) {
    Geometry g;
    g.card_mode0 = card_mode0;
    g.vx_planes = 2;
    e = rig.Build(g);
    e->EnableLog = 1;
    const qv::BootInfo b = e->Boot();
    b.bmTwoGroup(1);
    b.bCardMode(1);
    b.bVX_Plane(2);
    b.bSectorPerPage(16);
    b.bFS_ZonePerCE_1P(4);
    b.bFS_SectorPerPlane(16);
    std::memcpy(e->m_pstBootG1, e->m_pstBoot, qv::kBootInfoBytes);
    G1().VXPlane(g1_planes);
    G1().wPagePerBlock(ppb);
    G1().bSpecialCaseFlag(0x10);
    std::fill_n(e->m_pbCISImage, 64, 0);
    const so::SortOutTable t = e->SortOut();
    t.SetBe16(kG1 + so::kPagesPerBlock, ppb);
    t.SetByte(kG1 + so::kSectorsPerPage, 16);
    t.SetByte(kG1 + so::kEccMode, 3);
  }
  qv::BootInfo G1() { return e->BootG1(); }
  std::uint16_t Entry(qv::BootBufferEntry entry, std::size_t i) {
    const std::uint8_t* p = e->m_ppBootBufG1[entry];
    return static_cast<std::uint16_t>((p[2 * i] << 8) | p[2 * i + 1]);
  }
  // Group 1's sort-out page list at 0x8000 and strong list at 0x8F00, then its
  // counts (`pages` 0: the list's length), sectors and ECC mode.
  void Pages(const std::vector<std::uint16_t>& user, const std::vector<std::uint16_t>& strong,
             std::uint16_t pages = 0) {
    const so::SortOutTable t = e->SortOut();
    for (std::size_t i = 0; i < user.size(); ++i) t.SetBe16(kG1 + so::kPageTable + 2 * i, user[i]);
    for (std::size_t i = 0; i < strong.size(); ++i) t.SetBe16(kG1 + so::kSlcPageTable + 2 * i, strong[i]);
    t.SetBe16(kG1 + so::kPagesPerBlock, pages != 0 ? pages : static_cast<std::uint16_t>(user.size()));
    t.SetBe16(kG1 + so::kSlcPageCount, static_cast<std::uint16_t>(strong.size()));
    t.SetByte(kG1 + so::kSectorsPerPage, 16);
    t.SetByte(kG1 + so::kEccMode, 3);
  }
  std::uint8_t Cis(std::size_t i) const { return e->m_pbCISImage[i]; }
};

std::vector<std::uint16_t> Range(std::uint16_t n) {
  std::vector<std::uint16_t> v(n);
  for (std::uint16_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

TEST_F(Group1Case, NonThreeDFollowsGroupZeroPlanes) {
  Make(0x10, 2);
  Pages(Range(256), {});
  // The strong pages the host delivered: every other page, 128 of them.
  for (std::size_t i = 0; i < 1024; ++i) {
    std::uint8_t* s = e->m_ppBootBufG1[qv::kBootEntryStrongPage];
    const std::uint16_t v = i < 128 ? static_cast<std::uint16_t>(2 * i) : 0xFFFF;
    s[2 * i] = static_cast<std::uint8_t>(v >> 8);
    s[2 * i + 1] = static_cast<std::uint8_t>(v);
  }
  G1().wStrongPageNum(128);
  platform::DebugCapture capture;
  ASSERT_EQ(e->DoScanCheckParamGroup1(0, 0).xResult, 1);
  EXPECT_EQ(G1().bVX_Plane(), 2);
  EXPECT_EQ(G1().bVX_SectorPerPage(), 32);
  EXPECT_EQ(G1().bVX_ZonePerCEGrp(), 2);
  EXPECT_EQ(G1().bmECCMode(), 3);
  EXPECT_EQ(G1().wUserPageNum(), 256);
  // Two-group mode cuts the common pages at 256: all 128 stay, block mode.
  EXPECT_EQ(G1().wStrongPageNum(), 128);
  EXPECT_EQ(G1().bVX_Card_Mode()[0] & 0x0F, 0x03);
  EXPECT_EQ(Cis(0) & 0x03, 0x02);
  EXPECT_TRUE(capture.Contains(u"[3]: [DoScanCheckParamGroup1] Non ED3_OBP_3D : Build Strong/User Tbl Start.\n"));
  EXPECT_TRUE(capture.Contains(u"[3]: [DoScanCheckParamGroup1] xLC:Build Strong Tbl DONE.\n"));
  // Fewer than 16 common pages in page mode: no strong table.
  Make(0x10, 2);
  Pages(Range(200), {});
  G1().wStrongPageNum(8);
  platform::DebugCapture page_mode;
  ASSERT_EQ(e->DoScanCheckParamGroup1(0, 0).xResult, 1);
  EXPECT_EQ(G1().wStrongPageNum(), 200);
  EXPECT_EQ(G1().bVX_Card_Mode()[0] & 0x0B, 0);
  EXPECT_TRUE(page_mode.Contains(u"[3]: [DoScanCheckParamGroup1] xLC: No Strong Tbl.\n"));
}

TEST_F(Group1Case, ThreeDPlanePaths) {
  struct Case {
    const char* name;
    std::uint8_t attr, planes_before;
    std::uint8_t card_mode, planes, zones;
    bool multi;
    const char16_t* trace;
  };
  const std::vector<Case> cases = {
      {"pseudo plane", 0x02, 1, 4, 2, 2, true, u"[3]: [DoScanCheckParamGroup1] ED3: Change to 2 plane mode. \n"},
      {"without pseudo plane", 0x10, 2, 4, 2, 2, true, u"[3]: [DoScanCheckParamGroup1] ED3: Change to 2 plane mode.\n"},
      {"one plane", 0x00, 2, 1, 1, 8, false, u"[3]: [DoScanCheckParamGroup1] ED3: Change to 1 plane mode. \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(0x40, c.planes_before);
    Pages(Range(256), Range(256));
    e->m_bSortOutAttr = c.attr;
    platform::DebugCapture capture;
    ASSERT_EQ(e->DoScanCheckParamGroup1(0, 0).xResult, 1);
    EXPECT_EQ(G1().bCardMode(), c.card_mode);
    EXPECT_EQ(G1().VXPlane(), c.planes);
    EXPECT_EQ(G1().bVX_Plane(), c.planes);
    EXPECT_EQ(G1().bVX_ZonePerCEGrp(), c.zones);
    EXPECT_EQ(G1().bVX_SectorPerPage(), 16 * c.planes);
    EXPECT_EQ(Cis(0) & 0x03, c.multi ? 0x02 : 0x01);
    EXPECT_TRUE(capture.Contains(c.trace));
    // SLC mode: user and strong pages are the sorted pages.
    EXPECT_EQ(G1().wUserPageNum(), 256);
    EXPECT_EQ(G1().wStrongPageNum(), 256);
    EXPECT_EQ(G1().bFirstStrongPageNum(), 8);
    EXPECT_EQ(G1().bVX_Card_Mode()[0] & 0x0F, 0x0F);
    EXPECT_EQ(Cis(3) & 0x02, 0x02);
    EXPECT_TRUE(capture.Contains(u"[3]: Checking - ED3:Build SLC User Tbl DONE.\n"));
  }
}

TEST_F(Group1Case, EightLcSlcCountIsChecked) {
  struct Case {
    const char* name;
    std::uint8_t card_mode0;  // flash type 1 allows half the pages, others a third
    std::uint16_t ppb, slc;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"a third", 0x40, 192, 64, true},
      {"above a third", 0x40, 192, 65, false},
      {"above the strong table", 0x40, 3600, 1025, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(c.card_mode0, 1, c.ppb);
    Pages(Range(std::min<std::uint16_t>(c.ppb, 256)), Range(c.slc), c.ppb);
    e->m_bSortOutAttr = 0x08;
    e->m_pbCISImage[3] = 0x02;
    platform::DebugCapture capture;
    const _stDll_Status_K641 s = e->DoScanCheckParamGroup1(0, 0);
    EXPECT_EQ(s.xResult, c.ok ? 1 : 0);
    EXPECT_EQ(s.bStep, 2);
    EXPECT_EQ(s.bErrorCode, c.ok ? 0 : 4);
    EXPECT_EQ(capture.Contains(u"[3]: Checking - ED3:SLC page number uncorrect\n"), !c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(G1().wStrongPageNum(), c.slc);
    // Every SLC page three times in the user table.
    for (std::size_t i = 0; i < 3u * c.slc; ++i) ASSERT_EQ(Entry(qv::kBootEntryUserPage, i), i / 3) << i;
    EXPECT_EQ(G1().bVX_Card_Mode()[0] & 0x0F, 0x07);
    EXPECT_EQ(Cis(3) & 0x02, 0);
    EXPECT_TRUE(capture.Contains(u"[3]: Checking - ED3:Build 8LC Strong/User Tbl DONE.\n"));
  }
}

// ED3 type 3 with fewer sorted pages than the block has: the 88 word lines of
// the built-in table (0, 0, 0, 1, 1, 2, 3, 3, then n - 4) against the user pages.
TEST_F(Group1Case, WordLineTableOfEightyEightEntries) {
  Make(0x40, 1, 384);
  e->Boot().ED3_TYPE(3);
  std::vector<std::uint16_t> user = Range(41);  // word lines 0..40 present
  user.resize(300, 1000);
  Pages(user, Range(90));
  e->m_bSortOutAttr = 0x08;
  platform::DebugCapture capture;
  ASSERT_EQ(e->DoScanCheckParamGroup1(0, 0).xResult, 1);
  EXPECT_EQ(G1().wStrongPageNum(), 90);
  for (std::uint16_t n = 0; n < 88; ++n) {
    const std::uint16_t wl = n < 8 ? std::vector<std::uint16_t>{0, 0, 0, 1, 1, 2, 3, 3}[n] : n - 4;
    ASSERT_EQ(Entry(qv::kBootEntryStrongPage, n), wl <= 40 ? n : (n | 0x400)) << n;
  }
  EXPECT_EQ(Entry(qv::kBootEntryStrongPage, 88), 88);  // past the table: as sorted
  EXPECT_TRUE(capture.Contains(u"[3]: [DoScanCheckParamGroup1] ED3:Build 8LC Strong/User Tbl DONE.\n"));
}

// Word-line mode of an 8LC sort-out: group 1's user table is rebuilt from its
// own strong table, by the B95 rule on B95 flash, else each usable word line
// three times. Word lines 1, 5 and 255 are flagged unusable; the flag of 257
// sits in strong bytes 512..519, which are cleared first, so 257 stays usable.
TEST_F(Group1Case, WordLineModeRebuildsGroupOneUserTable) {
  struct Case {
    const char* name;
    bool b95;
    std::vector<std::pair<std::size_t, std::uint16_t>> user;  // (index, entry)
  };
  const std::vector<Case> cases = {
      {"B95 rule",
       true,
       {{0, 0x4000}, {1, 0xC000}, {2, 0xD000}, {3, 0xE000}, {4, 0xC001}, {9, 0xE002}, {10, 0xC004},
        {751, 0xC0FB}, {753, 0xE0FB}, {754, 0x80FC}, {755, 0x90FC}, {756, 0x80FE}, {757, 0x90FE},
        {758, 0x80FF}, {759, 0x90FF}, {760, 0x4002}, {761, 0x4003}, {762, 0xFFFF}}},
      {"three entries per word line",
       false,
       {{0, 0}, {2, 0}, {3, 2}, {5, 2}, {6, 3}, {9, 4}, {12, 6}, {759, 256}, {762, 257}, {765, 258},
        {768, 259}, {770, 259}, {771, 0xFFFF}}},
  };
  static constexpr std::uint8_t kB95Id[6] = {0x2C, 0x84, 0x48, 0x63, 0xA9, 0x04};
  static constexpr std::uint8_t kOtherId[6] = {0x2C, 0x84, 0x48, 0x63, 0xA9, 0x00};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(0x40, 1, 780);  // a third of 780: up to 260 SLC word lines
    std::memcpy(e->m_pstBoot + 1, c.b95 ? kB95Id : kOtherId, sizeof kB95Id);
    ASSERT_EQ(e->DoCheckB95Flash() != 0, c.b95);
    std::vector<std::uint16_t> strong = Range(260);
    for (const std::size_t wl : {1, 5, 255, 257}) strong[wl] = static_cast<std::uint16_t>(strong[wl] | 0x0400);
    Pages(Range(256), strong, 780);
    e->SortOut().SetByte(so::kExtraFlags, 0x10);
    e->m_bSortOutAttr = 0x08;
    std::uint8_t* g0_user = e->m_ppBootBufG0[qv::kBootEntryUserPage];
    std::fill_n(g0_user, 8192, 0x5A);
    platform::DebugCapture capture;
    ASSERT_EQ(e->DoScanCheckParamGroup1(0, 0).xResult, 1);
    for (const auto& [i, v] : c.user) EXPECT_EQ(Entry(qv::kBootEntryUserPage, i), v) << i;
    EXPECT_EQ(Entry(qv::kBootEntryStrongPage, 255), 0x04FF);
    EXPECT_EQ(Entry(qv::kBootEntryStrongPage, 257), 0);
    EXPECT_EQ(G1().wStrongPageNum(), 260);
    EXPECT_TRUE(std::all_of(g0_user, g0_user + 8192, [](std::uint8_t v) { return v == 0x5A; }));
    EXPECT_TRUE(capture.Contains(u"[3]: Checking - ED3:Build 8LC Strong/User Tbl DONE.\n"));
  }
}

TEST_F(Group1Case, CopyBackBitsOfTheCis) {
  for (const bool internal : {true, false}) {
    SCOPED_TRACE(internal);
    Make(0x40, 1, 192);
    Pages(Range(192), Range(64), 192);
    G1().bSpecialCaseFlag(internal ? 0x12 : 0x10);
    e->m_bSortOutAttr = 0x08;
    e->m_pbCISImage[13] = internal ? 0x00 : 0x06;
    e->m_pbCISImage[3] = internal ? 0x08 : 0x00;
    e->m_pbCISImage[12] = internal ? 0x04 : 0x00;
    e->m_bBinLevelMask = 0xFF;
    ASSERT_EQ(e->DoScanCheckParamGroup1(0, 0).xResult, 1);
    EXPECT_EQ(Cis(13) & 0x06, internal ? 0x06 : 0);
    EXPECT_EQ(Cis(3) & 0x08, internal ? 0 : 0x08);
    EXPECT_EQ(Cis(12) & 0x04, internal ? 0 : 0x04);
    EXPECT_EQ(e->m_bBinLevelMask, internal ? 0xFFu : 0xFCu);
  }
}

}  // namespace
