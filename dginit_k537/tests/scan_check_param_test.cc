// The scan parameter check over hand-made sort-outs: the page and sector limits,
// the strong page tables of the flash kinds (common pages, B95 coded word lines,
// Samsung 19 nm word lines), the link page parameters, the dummy-write tables and
// the plane-mode answer for a capacity.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "k537_host.h"
#include "shared/byte_order.h"
#include "shared/k537_sort_out.h"

namespace dginit_k537::testing {
namespace {

namespace so = k537_sort_out;

constexpr std::uint8_t kB95FlashId[] = {0x2C, 0x84, 0x48, 0x63, 0xA9, 0x04};

// An engine whose swap code takes a fixed number of blocks.
class FixedIspEngine : public CDgInitK537 {
 public:
  using CDgInitK537::CDgInitK537;
  std::uint8_t DoCalculateISPUseBlkCnt() override { return isp; }
  std::uint8_t isp = 4;
};

// An engine over plain non-ED3 flash: two FS planes, one VX plane, 16 sectors a
// page, the page tables of the sort-out in list form.
struct CheckRig : K537Rig {
  CheckRig() {
    e = std::make_unique<FixedIspEngine>(record->info.get(), bin_folder, u"D:\\second\\", 0, Env());
    const qv::K537BootInfo b = Boot();
    b.FSFlashMode(0);
    b.FSPlanes(2);
    b.VXPlanes(1);
    b.bVX_Card_Mode()[0] = 0;
    b.bSpecialCase(0);
    b.bSpecialFlags2(0);
    b.ED3_TYPE(0);
    b.bVX_ZonePerCEGrp(4);
    b.wFlashPagePerBlock(64);
    b.wSLCPagePerBlock(300);
    std::fill(std::begin(e->m_SortOut), std::end(e->m_SortOut), 0);
    std::fill(record->flag_bytes.begin(), record->flag_bytes.end(), 0);
    SortOut(so::kSectorPerPage, 16);
    UserList({});
    StrongList({});
    HostStrong({});
    e->m_stStatus = {1, 1, 1};
  }
  qv::K537BootInfo Boot() const { return BootOf(*e); }
  void SortOut(std::size_t at, std::uint8_t v) { e->m_SortOut[at] = v; }
  void SortOut16(std::size_t at, std::uint16_t v) { qv::PutBe16(e->m_SortOut + at, v); }
  // The sort-out's lists, 0xFFFF after the last page.
  void List(std::size_t at, const std::vector<std::uint16_t>& pages) {
    for (std::size_t i = 0; i < 1024; ++i) SortOut16(at + 2 * i, i < pages.size() ? pages[i] : 0xFFFF);
  }
  void UserList(const std::vector<std::uint16_t>& pages) { List(so::kUserPageTable, pages); }
  void StrongList(const std::vector<std::uint16_t>& pages) { List(so::kStrongPageTable, pages); }
  // The host's own strong table (other flash merges it with the user table).
  void HostStrong(const std::vector<std::uint16_t>& pages) {
    std::uint8_t* t = record->boot[0][qv::kBootEntryStrongPage].data();
    for (std::size_t i = 0; i < 1024; ++i) qv::PutBe16(t + 2 * i, i < pages.size() ? pages[i] : 0xFFFF);
  }
  void Pages(std::uint16_t pages, std::uint16_t strong) {
    SortOut16(so::kUserPageCnt, pages);
    SortOut16(so::kStrongPageCnt, strong);
  }
  std::uint16_t UserWord(std::size_t i) const { return qv::Be16(record->boot[0][qv::kBootEntryUserPage].data() + 2 * i); }
  std::uint16_t StrongWord(std::size_t i) const {
    return qv::Be16(record->boot[0][qv::kBootEntryStrongPage].data() + 2 * i);
  }
  _stDll_Status_K537 Check(int keep_zones = 1) { return e->DoScanCheckParam(keep_zones, 0, 0); }

  std::unique_ptr<FixedIspEngine> e;
};

// --- Limits -----------------------------------------------------------------------------

TEST(DgInitK537ScanCheckTest, TooFewPagesOrSectorsFailBeforeAnyOtherFieldChanges) {
  struct Case {
    const char* name;
    std::uint16_t pages;
    std::uint8_t sectors;
    std::uint8_t error;
  };
  const Case cases[] = {
      {"3 pages per block", 3, 16, 24},
      {"5 sectors per page", 4, 5, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckRig rig;
    rig.Pages(c.pages, 2);
    rig.SortOut(so::kSectorPerPage, c.sectors);
    rig.SortOut(so::kEccLevelIdx, 0x05);
    rig.e->m_bAllowEccLvl = 9;
    rig.e->m_stStatus = {1, 7, 0};
    const std::vector<std::uint8_t> before(rig.record->BootInfo(), rig.record->BootInfo() + 1024);
    const std::vector<std::uint8_t> user_before = rig.record->boot[0][qv::kBootEntryUserPage];
    ExpectStatus(rig.Check(), 0, STEP_SORT_CHECK, c.error);
    ExpectStatus(rig.e->m_stStatus, 0, STEP_SORT_CHECK, c.error);
    const std::uint8_t* after = rig.record->BootInfo();
    for (std::size_t i = 0; i < 1024; ++i) {
      if (i == 499 || i == 500) EXPECT_EQ(after[i], 9) << i;
      else if (i == 507) EXPECT_EQ(after[i], 0) << i;
      else if (i == 508) EXPECT_EQ(after[i], 1) << i;
      else if (i == 58) EXPECT_EQ(after[i], c.sectors) << i;
      else if (i == 33) EXPECT_EQ(after[i], (before[i] & 0x8F) | 0x50) << i;
      else EXPECT_EQ(after[i], before[i]) << i;
    }
    EXPECT_EQ(rig.record->boot[0][qv::kBootEntryUserPage], user_before);
  }
}

// --- Strong pages of other flash ---------------------------------------------------------

TEST(DgInitK537ScanCheckTest, StrongTableFromTheCommonPagesOfOtherFlash) {
  CheckRig none;
  none.Pages(64, 8);
  none.UserList(PageRange(0, 64));
  none.HostStrong(PageRange(100, 108));
  none.Boot().bVX_Card_Mode()[0] = 0x0F;
  ExpectStatus(none.Check(), 1, 1, 1);
  EXPECT_EQ(none.Boot().wSLCPagePerBlock(), 64);
  EXPECT_EQ(none.Boot().wPagePerBlock(), 64);
  EXPECT_EQ(none.Boot().bVX_Card_Mode()[0] & 0x0F, 0);
  // The strong table is the first half of the user table.
  for (std::size_t i = 0; i < 512; ++i) EXPECT_EQ(none.StrongWord(i), i < 64 ? i : 0xFFFF) << i;
  EXPECT_EQ(none.Boot().bStrongPageCnt(), 8);
  EXPECT_EQ(none.Boot().wStrongPage(7), 7);

  // 20 common pages, the pages per block other than the flash's: 20 pages, then zero words.
  CheckRig twenty;
  twenty.Pages(48, 30);
  twenty.UserList(PageRange(0, 48));
  twenty.HostStrong(PageRange(0, 60, 2));  // 24 of them among the first 48 user pages, 20 kept below 40
  twenty.Boot().wSLCPagePerBlock(20);
  ExpectStatus(twenty.Check(), 1, 1, 1);
  EXPECT_EQ(twenty.Boot().wSLCPagePerBlock(), 20);
  for (std::size_t i = 0; i < 512; ++i) EXPECT_EQ(twenty.StrongWord(i), i < 20 ? 2 * i : 0x0000) << i;
  EXPECT_EQ(twenty.Boot().bVX_Card_Mode()[0] & 0x0F, 0x03);
  EXPECT_EQ(twenty.Boot().bPageTblSect(), 6);
  // The first strong pages are the first user pages in page mode.
  EXPECT_EQ(twenty.Boot().wStrongPage(1), 1);

  // A whole flash block of user pages keeps the strong table.
  CheckRig block;
  block.Pages(64, 5);
  block.UserList(PageRange(0, 64));
  block.HostStrong({1, 3, 5, 70, 71});
  block.Boot().bVX_Card_Mode()[0] = 0x0C;
  ExpectStatus(block.Check(), 1, 1, 1);
  EXPECT_EQ(block.Boot().wSLCPagePerBlock(), 3);
  EXPECT_EQ(block.Boot().bVX_Card_Mode()[0] & 0x0F, 0x03);
  EXPECT_EQ(block.StrongWord(3), 70);
  EXPECT_EQ(block.Boot().bStrongPageCnt(), 3);
  EXPECT_EQ(block.Boot().wStrongPage(2), 5);
}

TEST(DgInitK537ScanCheckTest, TwoGroupModeCutsTheCommonPagesAt256) {
  for (const bool two_group : {false, true}) {
    SCOPED_TRACE(two_group ? "two groups" : "one group");
    CheckRig rig;
    rig.Boot().wFlashPagePerBlock(600);
    rig.Boot().bmTwoGroup(two_group ? 1 : 0);
    rig.Pages(600, 300);
    rig.UserList(PageRange(0, 600));
    rig.HostStrong(PageRange(0, 300));
    ExpectStatus(rig.Check(), 1, 1, 1);
    EXPECT_EQ(rig.Boot().wSLCPagePerBlock(), two_group ? 256 : 300);
  }
}

// --- Link page parameters ---------------------------------------------------------------

TEST(DgInitK537ScanCheckTest, LinkPagesFollowTheStrongPagesOfABlock) {
  struct Case {
    std::uint16_t n;  // strong pages of a block-mode table
    std::int32_t option98601;
    bool two_group;
    std::uint8_t result, error;
    std::uint8_t link_pages, multiplier;
    bool group0_failed;
  };
  const Case cases[] = {
      {2, 0, false, 1, 1, 1, 1, false},   {3, 0, false, 1, 1, 2, 1, false},  {9, 0, false, 1, 1, 6, 1, false},
      {23, 0, false, 1, 1, 15, 1, false}, {30, 0, false, 1, 1, 16, 1, false},
      // With the multiplier: N / (step x multiplier) / 2, 16 from 32 steps.
      {3, 1, false, 1, 1, 2, 1, false},   {5, 1, false, 1, 1, 1, 2, false},  {60, 1, false, 1, 1, 10, 3, false},
      {96, 1, false, 1, 1, 16, 3, false},
      // One strong page: no link page count (13), then too few pages (24).
      {1, 1, false, 0, 13, 1, 1, false},  {1, 1, true, 1, 1, 1, 1, true},   {1, 0, false, 0, 24, 1, 1, false},
      {1, 0, true, 1, 1, 1, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "N " << c.n << " option " << c.option98601 << " two groups " << c.two_group);
    CheckRig rig;
    rig.record->info->nOption98601 = c.option98601;
    rig.Boot().bmTwoGroup(c.two_group ? 1 : 0);
    rig.Boot().wFlashPagePerBlock(128);
    rig.Pages(128, c.n);
    rig.UserList(PageRange(0, 128));
    rig.HostStrong(PageRange(0, c.n));
    ExpectStatus(rig.Check(), c.result, c.result == 1 ? 1 : STEP_SORT_CHECK, c.error);
    EXPECT_EQ(rig.Boot().bLinkPagePerBlk(), c.link_pages);
    EXPECT_EQ(rig.Boot().bLinkPageStep(), 1);
    EXPECT_EQ(rig.Boot().bLinkPageStepMul(), c.multiplier);
    EXPECT_EQ(rig.Boot().bmGroup0Failed(), c.group0_failed ? 1 : 0);
  }
}

TEST(DgInitK537ScanCheckTest, FixedParametersAndTheBadColumnArea) {
  CheckRig rig;
  rig.Pages(64, 0);
  rig.UserList(PageRange(0, 64));
  for (std::size_t i = so::kBadColumns; i < 0x1F80; ++i) rig.SortOut(i, static_cast<std::uint8_t>(i * 3));
  for (std::size_t i = 0x0820; i < 0x0850; ++i) rig.SortOut(i, static_cast<std::uint8_t>(i));
  rig.SortOut(so::kRBFailFlag, 0x5A);
  rig.SortOut(so::kCopyBackFlags, 0x80);
  rig.SortOut(so::kSectorPerPage, 32);
  rig.Boot().bExt_Card_Mode()[1] = 0x40;
  ExpectStatus(rig.Check(), 1, 1, 1);
  const std::uint8_t* p = rig.record->BootInfo();
  EXPECT_EQ(p[253], 16);  // boot page KB: half the sectors above 16 sectors
  EXPECT_EQ(p[261], 5);
  EXPECT_EQ(p[230], 0x40);
  EXPECT_EQ(p[231], 0x00);
  EXPECT_EQ(p[492], 0x5A);
  EXPECT_EQ(p[432], 0x42);
  EXPECT_EQ(p[445], 0x4F);
  EXPECT_EQ(p[448], 0x20);
  EXPECT_EQ(p[463], 0x2F);
  EXPECT_EQ(p[37] & 0xC0, 0x80);  // bit 6: copy-back flag bit 7 was set
  EXPECT_EQ(p[34] & 0x40, 0x40);
  EXPECT_EQ(p[33] & 0x80, 0x80);
  EXPECT_EQ(p[35] & 0x80, 0x80);
  const std::vector<std::uint8_t>& area = rig.record->boot[0][qv::kBootEntryBadColumn];
  for (std::size_t i = 0; i < 0x880; ++i) EXPECT_EQ(area[i], static_cast<std::uint8_t>((so::kBadColumns + i) * 3)) << i;
}

// --- ED3 flash ----------------------------------------------------------------------------

// ED3 flash with an SLC list (sort flag bit 3) and one plane.
void MakeED3(CheckRig& rig, std::uint8_t sort_flags) {
  rig.Boot().FSFlashMode(4);
  rig.SortOut(so::kSortFlags, sort_flags);
}

TEST(DgInitK537ScanCheckTest, B95CodedWordLinesFromTheStrongWords) {
  CheckRig rig;
  MakeED3(rig, 0x08);
  std::copy(std::begin(kB95FlashId), std::end(kB95FlashId), rig.record->BootInfo() + 1);
  rig.SortOut(0x081D, 0x10);
  rig.Pages(768, 260);
  std::vector<std::uint16_t> words = PageRange(0, 260);
  for (const std::uint16_t n : {2, 255, 258}) words[n] |= 0x0400;  // unusable word lines
  rig.StrongList(words);
  ExpectStatus(rig.Check(), 1, 1, 1);
  const std::vector<std::uint16_t> head = {0x4000, 0x4001, 0xC001, 0xD001, 0xE001, 0xC002};
  for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(rig.UserWord(i), head[i]) << i;
  const std::vector<std::uint16_t> tail = {0xC0FB, 0xD0FB, 0xE0FB, 0x80FC, 0x90FC, 0x80FE,
                                           0x90FE, 0x80FF, 0x90FF, 0x4003, 0xFFFF};
  for (std::size_t i = 0; i < tail.size(); ++i) EXPECT_EQ(rig.UserWord(752 + i), tail[i]) << i;
  EXPECT_EQ(rig.Boot().wSLCPagePerBlock(), 260);
  EXPECT_EQ(rig.Boot().wStrongPage(2), 2);  // the low 10 bits
  EXPECT_EQ(rig.Boot().bVX_Card_Mode()[0] & 0x0F, 0x07);
}

TEST(DgInitK537ScanCheckTest, Samsung19nmWordLinesByTheUserPages) {
  CheckRig rig;
  MakeED3(rig, 0x08);
  rig.Boot().ED3_TYPE(3);
  rig.Boot().wFlashPagePerBlock(384);
  rig.Pages(256, 100);
  rig.UserList({0, 1, 2, 3, 4, 5, 8, 251, 255});
  std::vector<std::uint16_t> words = PageRange(0, 88);
  words[1] |= 0x0400;
  rig.StrongList(words);
  ExpectStatus(rig.Check(), 1, 1, 1);
  EXPECT_EQ(rig.Boot().wSLCPagePerBlock(), 86);  // a third of the pages, rounded up
  EXPECT_EQ(rig.Boot().wPagePerBlock(), 256);
  EXPECT_EQ(rig.Boot().wStrongPage(1), 0x0401);  // as the table stood
  const std::vector<std::pair<std::size_t, std::uint16_t>> expected = {
      {0, 0x0000}, {1, 0x0001}, {2, 0x0002}, {3, 0x0003}, {4, 0x0004}, {5, 0x0405},
      {40, 0x0428}, {84, 0x0454}, {85, 0x0055}, {86, 0x0456}, {87, 0x0057}, {88, 0xFFFF}};
  for (const auto& [n, word] : expected) EXPECT_EQ(rig.StrongWord(n), word) << n;

  // Twice the strong pages at least the pages per block: error 4.
  CheckRig few;
  MakeED3(few, 0x08);
  few.Boot().ED3_TYPE(4);
  few.Pages(4, 3);
  ExpectStatus(few.Check(), 0, STEP_SORT_CHECK, 4);
}

TEST(DgInitK537ScanCheckTest, OtherED3FlashTablesAndTheirLimit) {
  // More strong pages than BootInfo held: error 4.
  CheckRig over;
  MakeED3(over, 0x08);
  over.Boot().wSLCPagePerBlock(10);
  over.Pages(64, 11);
  ExpectStatus(over.Check(), 0, STEP_SORT_CHECK, 4);

  // Three user entries a strong page; strong words below the held count flagged by the cursor.
  CheckRig triple;
  MakeED3(triple, 0x08);
  triple.Boot().wSLCPagePerBlock(6);
  triple.Pages(64, 3);
  triple.StrongList({0, 2, 5});
  ExpectStatus(triple.Check(), 1, 1, 1);
  const std::vector<std::uint16_t> user = {0, 0, 0, 2, 2, 2, 5, 5, 5, 0xFFFF};
  for (std::size_t i = 0; i < user.size(); ++i) EXPECT_EQ(triple.UserWord(i), user[i]) << i;
  // The walk reads the words it rewrites: word 5 keeps the low bits of its end mark.
  const std::vector<std::uint16_t> strong = {0x0000, 0x0402, 0x0005, 0xFFFF, 0xFFFF, 0x03FF, 0xFFFF};
  for (std::size_t i = 0; i < strong.size(); ++i) EXPECT_EQ(triple.StrongWord(i), strong[i]) << i;
  EXPECT_EQ(triple.Boot().wSLCPagePerBlock(), 3);

  // Without an SLC list every page is strong: the whole user table over the strong table.
  CheckRig all;
  MakeED3(all, 0x00);
  all.Pages(700, 0);
  all.UserList(PageRange(0, 700));
  ExpectStatus(all.Check(), 1, 1, 1);
  EXPECT_EQ(all.Boot().wSLCPagePerBlock(), 700);
  for (const std::size_t i : {0u, 511u, 699u}) EXPECT_EQ(all.StrongWord(i), i);
  EXPECT_EQ(all.StrongWord(700), 0xFFFF);
  EXPECT_EQ(all.Boot().bVX_Card_Mode()[0] & 0x0F, 0x0F);
  EXPECT_EQ(all.record->flag_bytes[3] & 0x02, 0x02);
}

TEST(DgInitK537ScanCheckTest, ED3PlaneModeBySortFlags) {
  struct Case {
    const char* name;
    std::uint8_t sort_flags, host_flags, vx_planes;
    std::uint8_t type, planes, zones, cis0;
  };
  const Case cases[] = {
      {"pseudo planes: two", 0x02, 0, 1, 4, 2, 4, 0x02},
      {"the host keeps one", 0x02, 0x02, 2, 1, 1, 16, 0x01},
      {"good planes alone: one, with two VX planes two", 0x10, 0, 2, 4, 2, 4, 0x1A},
      {"good planes alone, one VX plane", 0x10, 0, 1, 1, 1, 8, 0x19},
      {"neither: one plane", 0x00, 0, 2, 1, 1, 16, 0x01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckRig rig;
    MakeED3(rig, c.sort_flags);
    rig.record->info->bFlags = c.host_flags;
    rig.Boot().VXPlanes(c.vx_planes);
    rig.Boot().bVX_ZonePerCEGrp(8);
    rig.Pages(64, 0);
    rig.UserList(PageRange(0, 64));
    ExpectStatus(rig.Check(0), 1, 1, 1);
    EXPECT_EQ(rig.Boot().bVXType(), c.type);
    EXPECT_EQ(rig.e->m_bVXType, c.type);
    EXPECT_EQ(rig.Boot().bVXPlane(), c.planes);
    EXPECT_EQ(rig.Boot().bVXSectorPerPage(), 16 * c.planes);
    EXPECT_EQ(rig.Boot().bVX_ZonePerCEGrp(), c.zones);
    EXPECT_EQ(rig.record->flag_bytes[0], c.cis0);
  }
}

// --- Dummy modes ----------------------------------------------------------------------------

TEST(DgInitK537ScanCheckTest, DummyWriteTablesFromThePageBitmap) {
  struct Case {
    const char* name;
    std::uint8_t special;
    std::uint16_t pages, slc;
    std::uint8_t vx;
    std::uint16_t dummy_word;  // BootInfo word 77
  };
  // Pages 1, 4 and 9 of 16 hold data.
  const Case cases[] = {
      {"random dummy", 0x40, 40, 12, 0x03, 3},
      {"dummy-write pages", 0x20, 3, 40, 0x0F, 0xABCD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckRig rig;
    rig.Boot().bSpecialCase(c.special);
    rig.Boot().wFlashPagePerBlock(16);
    rig.Boot().wRandomDummyPageCnt(0xABCD);
    rig.Boot().bVX_Card_Mode()[0] = 0x0C;
    rig.Pages(40, 12);
    rig.UserList(PageRange(20, 60));
    rig.SortOut(0x1F80, 0x12);
    rig.SortOut(0x1F81, 0x02);
    rig.SortOut(0x1F82, 0xFF);  // pages 16-23: past the flash's pages
    ExpectStatus(rig.Check(), 1, 1, 1);
    EXPECT_EQ(rig.Boot().wPagePerBlock(), c.pages);
    EXPECT_EQ(rig.Boot().wSLCPagePerBlock(), c.slc);
    EXPECT_EQ(rig.Boot().wRandomDummyPageCnt(), c.dummy_word);
    EXPECT_EQ(rig.Boot().bVX_Card_Mode()[0] & 0x0F, c.vx);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(rig.UserWord(i), (std::array<int, 4>{1, 4, 9, 0xFFFF}[i])) << i;
    // The strong table: the first 1,024 bytes of the sort-out's user table.
    EXPECT_EQ(rig.StrongWord(0), 20);
    EXPECT_EQ(rig.StrongWord(39), 59);
    EXPECT_EQ(rig.StrongWord(40), 0xFFFF);
    EXPECT_EQ(rig.Boot().wStrongPage(0), 20);
    EXPECT_EQ(rig.Boot().bStrongPageCnt(), 8);
    // The bitmap is kept at 0xA000 of the sort-out.
    EXPECT_EQ(rig.e->m_SortOut[0xA000], 0x12);
  }
}

TEST(DgInitK537ScanCheckTest, DummyBitmapWalkStaysInsideItsThousandAndTwentyFourPages) {
  CheckRig rig;
  rig.Boot().wFlashPagePerBlock(4000);
  rig.Boot().bSpecialCase(0x20);
  auto& e = *rig.e;
  std::fill(e.m_SortOut + 0x2000, e.m_SortOut + 0x2100, 0xFF);  // the block bitmap after the page bitmap
  e.DoSetDummyWriteMode(e.m_SortOut, 0);
  EXPECT_EQ(rig.Boot().wPagePerBlock(), 0);
  EXPECT_EQ(rig.UserWord(0), 0xFFFF);
  std::fill(e.m_SortOut + 0x1F80, e.m_SortOut + 0x2000, 0xFF);
  e.DoSetDummyWriteMode(e.m_SortOut, 0);
  EXPECT_EQ(rig.Boot().wPagePerBlock(), 1024);
  EXPECT_EQ(rig.UserWord(1023), 1023);
}

// --- Plane mode against a capacity -----------------------------------------------------------

// 2,048 blocks on one CE, 64 pages of 16 sectors: a pair of blocks is 1 MB.
struct PlaneRig : CheckRig {
  PlaneRig() {
    SetGeometry(*e, {false, false, 2, 8, 8, 0, 0x01});
    Boot().bVXPlane(1);
    Boot().bSectorPerPage(16);
    Boot().wPagePerBlock(64);
    std::fill(record->bb_table.begin(), record->bb_table.end(), 0);
    std::fill(std::begin(e->m_dwBinLevel), std::end(e->m_dwBinLevel), 0);
    e->m_dwBinLevel[0] = 1000;
    e->m_dwBinLevel[1] = 240;
  }
  // Pairs from `from` on made bad by one block each.
  void BadPairs(std::uint32_t from, std::uint32_t count) {
    for (std::uint32_t g = from; g < from + count; ++g) record->bb_table[g / 4] |= static_cast<std::uint8_t>(1u << (2 * (g % 4)));
  }
};

TEST(DgInitK537PlaneModeTest, ChangeNeedsTheTargetAnd480MB) {
  struct Case {
    const char* name;
    std::uint32_t bad_pairs;  // of 1,024; the reserve is 4 + 44 pairs
    int allowed;
  };
  const Case cases[] = {
      {"480 MB", 1024 - 528, 1},
      {"479 MB against a 240 MB target", 1024 - 527, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlaneRig rig;
    rig.BadPairs(0, c.bad_pairs);
    EXPECT_EQ(rig.e->DoScanCheckChangePlaneMode(300), c.allowed);
    EXPECT_EQ(rig.e->m_dwBinLevel[rig.e->m_bTargetBinIdx], 240u);
  }
}

TEST(DgInitK537PlaneModeTest, RefusalsByTheDrivesData) {
  {
    SCOPED_TRACE("an empty CE map");
    PlaneRig rig;
    rig.Boot().bCEMap(0);
    EXPECT_EQ(rig.e->DoScanCheckChangePlaneMode(300), 0);
  }
  {
    SCOPED_TRACE("the first of two CEs without the reserve");
    PlaneRig rig;
    rig.Boot().bCEMap(0x03);
    rig.BadPairs(0, 1024 - 40);  // CE 1 is all good: enough in all
    EXPECT_EQ(rig.e->DoScanCheckChangePlaneMode(300), 0);
    PlaneRig enough;
    enough.Boot().bCEMap(0x03);
    enough.BadPairs(0, 1024 - 60);
    EXPECT_EQ(enough.e->DoScanCheckChangePlaneMode(300), 1);
  }
  {
    SCOPED_TRACE("three VX planes");
    PlaneRig rig;
    rig.Boot().bVXPlane(3);
    EXPECT_EQ(rig.e->DoScanCheckChangePlaneMode(300), 0);
  }
  {
    SCOPED_TRACE("a refusal marks bSpecialFlags2 bit 2 with the option mode and the group mode");
    PlaneRig rig;
    rig.BadPairs(0, 1000);
    rig.e->m_bChangeOptMode = 1;
    rig.record->info->nGroupMode = 1;
    EXPECT_EQ(rig.e->DoScanCheckChangePlaneMode(300), 0);
    EXPECT_EQ(rig.Boot().bmMultiPlaneRefused(), 1);
  }
  {
    SCOPED_TRACE("group mode 2 answers by the sort flags");
    PlaneRig rig;
    rig.record->info->nGroupMode = 2;
    rig.BadPairs(0, 1024);
    rig.Boot().bSortFlags(0x00);
    EXPECT_EQ(rig.e->DoScanCheckChangePlaneMode(300), 1);
    rig.Boot().bSortFlags(0x04);
    EXPECT_EQ(rig.e->DoScanCheckChangePlaneMode(300), 0);
  }
}

TEST(DgInitK537PlaneModeTest, ReMPTakesFourPlanesWhenTheCapacityAllows) {
  for (const bool allowed : {true, false}) {
    SCOPED_TRACE(allowed ? "allowed" : "refused");
    PlaneRig rig;
    rig.Boot().FSPlanes(4);
    rig.Boot().VXPlanes(2);
    rig.Boot().bVX_ZonePerCEGrp(8);
    if (!allowed) rig.BadPairs(0, 1024);
    rig.e->DoUpdateMultiPlaneParam(300);
    EXPECT_EQ(rig.Boot().bVXPlane(), allowed ? 4 : 2);
    EXPECT_EQ(rig.Boot().VXPlanes(), allowed ? 4 : 2);
    EXPECT_EQ(rig.e->m_bVXType, allowed ? 7 : 4);
    EXPECT_EQ(rig.Boot().bVXSectorPerPage(), allowed ? 64 : 32);
    EXPECT_EQ(rig.Boot().bVX_ZonePerCEGrp(), allowed ? 2 : 4);
    EXPECT_EQ(rig.record->flag_bytes[0] & 0x03, 0x02);
  }
}

}  // namespace
}  // namespace dginit_k537::testing
