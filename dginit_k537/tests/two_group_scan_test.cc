// The two-group scan over hand-made sort-outs and boot records: group 1's
// limits and tables, the two-group record, the group order with its merged
// tables, the hidden-data and residual counts; and the LUN copy checks over a
// folder of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "k537_host.h"
#include "platform/text.h"
#include "shared/byte_order.h"
#include "shared/k537_sort_out.h"
#include "shared/sort_out_table.h"

namespace dginit_k537::testing {
namespace {

namespace so = k537_sort_out;
namespace fs = std::filesystem;

// Checks the steps that bring a second flash group into use, and the separate checks of files to
// be copied to the LUNs. TwoGroupRig sets both boot records to a plain two-group state and clears
// the sort-out; tests then place group 1's values in its half of that table and run the group-1
// check. OrderRig adds block needs and good counts for DecideGroupOrder, which reads the record
// built by CheckGroupExtCrdMod, so that call has to be repeated after a geometry change. LunRig
// connects settings and unit sizes and works on files in the rig's own folder.
constexpr std::size_t kGroup1Half = so::kGroup1PageBitmap;  // group 1's half of the sort-out

// An engine whose swap code takes a fixed number of blocks in each group.
class TwoGroupEngine : public CDgInitK537 {
 public:
  using CDgInitK537::CDgInitK537;
  // The fixed answer removes the need for a swap-code file and makes the block needs in the order
  // tests add up to a known number.
  std::uint8_t DoCalculateISPUseBlkCnt() override { return 2; }
  std::uint8_t DoCalculateISPUseBlkCntG1() override { return 2; }
};

// Two groups of plain non-ED3 flash in two-group mode: two FS planes, one VX
// plane, 16 sectors a page; the sort-out's page tables are bitmaps.
struct TwoGroupRig : K537Rig {
  // Replaces the engine with one that has the fixed swap-code count. It has to exist before the
  // table calls below, because Table() is a view on the engine's own m_SortOut, while Group()
  // needs only the record.
  TwoGroupRig() {
    e = std::make_unique<TwoGroupEngine>(record->info.get(), bin_folder, u"D:\\second\\", 0, Env());
    for (int g = 0; g < 2; ++g) {
      const qv::K537BootInfo b = Group(g);
      b.FSFlashMode(0);
      b.FSPlanes(2);
      b.VXPlanes(1);
      b.bVX_Card_Mode()[0] = 0;
      b.bSpecialCase(0x10);
      b.bSpecialFlags2(0);
      b.ED3_TYPE(0);
      b.bVX_ZonePerCEGrp(4);
      b.wFlashPagePerBlock(64);
      b.wSLCPagePerBlock(300);
    }
    std::fill(std::begin(e->m_SortOut), std::end(e->m_SortOut), 0);
    std::fill(record->flag_bytes.begin(), record->flag_bytes.end(), 0);
    // An entry of 0xFFFF means no page. With the whole table empty, group 1 starts without common
    // strong pages unless a test supplies them.
    std::fill_n(record->boot[1][qv::kBootEntryStrongPage].begin(), 1024, 0xFF);  // group 1's own strong table: empty
    Table().SetFlag(so::kPageListForm, 0, true);
    Table().SetBe16(so::kUserPageCnt, 1024);  // the transforms list up to group 0's counts
    Table().SetBe16(so::kStrongPageCnt, 512);
    Table().SetByte(kGroup1Half + so::kSectorPerPage, 16);
    // A passing check hands this status back as {1, 1, 1}, so the tests can tell a pass from a
    // failure, which overwrites it with its own step and error.
    e->m_stStatus = {1, 1, 1};
  }
  qv::K537BootInfo Group(int g) const {
    return qv::K537BootInfo(std::span<std::uint8_t, qv::kK537BootInfoBytes>(record->BootInfo(g), 1024));
  }
  qv::SortOutTable Table() const { return qv::SortOutTable(std::span<std::uint8_t>(e->m_SortOut, so::kTableBytes)); }
  void Group1Pages(std::uint16_t pages, std::uint16_t strong, std::uint8_t sectors) {
    // Offsets into group 1's half are group 0's offsets plus kGroup1Half, so the same field names
    // serve both halves.
    Table().SetBe16(kGroup1Half + so::kUserPageCnt, pages);
    Table().SetBe16(kGroup1Half + so::kStrongPageCnt, strong);
    Table().SetByte(kGroup1Half + so::kSectorPerPage, sectors);
  }
  // Group 1's page bitmaps in the sort-out.
  void Group1Bitmap(std::size_t region, const std::vector<std::uint16_t>& pages) {
    // One bit per page number in the given region. Bits are only added, so pages from an earlier
    // call remain set.
    for (const std::uint16_t p : pages) Table().SetBit(kGroup1Half + region, p, true);
  }
  std::uint16_t Word(int g, std::size_t entry, std::size_t i) const {
    // The boot tables hold big-endian words, so entry i lies at byte 2 * i with its high byte
    // first.
    return qv::Be16(record->boot[g][entry].data() + 2 * i);
  }
  _stDll_Status_K537 Check() { return e->DoScanCheckParamGroup1(1, 0, 0); }

  std::unique_ptr<TwoGroupEngine> e;
};

// --- The group-1 check --------------------------------------------------------------------

TEST(DgInitK537TwoGroupTest, Group1LimitsMarkGroup1OrFailWithGroup0) {
  // A broken limit normally only marks group 1 as failed, and the scan goes on with group 0. If
  // group 0 has already failed, no group is left: the check returns the limit's error and does not
  // set the group 1 mark. The row without a link page count is the exception, as it both marks
  // group 1 and fails with 13.
  struct Case {
    const char* name;
    std::uint8_t sectors;
    std::uint16_t pages;
    bool max_ecc;
    bool group0_failed;
    int result;
    int error;  // with result 0
    bool group1_failed;
  };
  const Case cases[] = {
      {"4 sectors, 3 pages", 4, 3, false, false, 1, 0, true},
      {"4 sectors, 3 pages, group 0 failed", 4, 3, false, true, 0, 24, false},
      {"2 sectors with the max-ECC bad columns", 2, 64, true, false, 1, 0, true},
      {"2 sectors with the max-ECC bad columns, group 0 failed", 2, 64, true, true, 0, 44, false},
      {"1 sector, group 0 failed", 1, 64, false, true, 0, 5, false},
      {"2 sectors, 2 pages: no link page count", 2, 2, false, false, 0, 13, true},
      {"16 sectors, 64 pages", 16, 64, false, false, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoGroupRig rig;
    rig.Group1Pages(c.pages, 2, c.sectors);
    rig.Group1Bitmap(so::kUserPageTable, PageRange(0, c.pages));
    rig.e->m_bBadColumnMaxEcc = c.max_ecc ? 1 : 0;
    rig.Group(0).bmGroup0Failed(c.group0_failed ? 1 : 0);
    const _stDll_Status_K537 s = rig.Check();
    if (c.result == 1) ExpectStatus(s, 1, 1, 1);
    else ExpectStatus(s, 0, STEP_SORT_CHECK, c.error);
    EXPECT_EQ(rig.Group(0).bmGroup1Failed(), c.group1_failed ? 1 : 0);
    // A finished check leaves group 1 with group 0's special bytes.
    if (c.result == 1) EXPECT_EQ(rig.Group(1).bSpecialFlags2(), rig.Group(0).bSpecialFlags2());
  }
}

// Every value is placed only in group 1's half, while group 0's half keeps its own contents, so a
// read at the wrong base would show. The snapshot of group 0's record is compared whole at the
// end: a passing check of group 1 must leave all 1,024 bytes as they were.
TEST(DgInitK537TwoGroupTest, Group1TakesItsOwnHalfOfTheSortOut) {
  TwoGroupRig rig;
  rig.Group1Pages(64, 2, 16);
  rig.Group1Bitmap(so::kUserPageTable, PageRange(0, 64));
  rig.Table().SetByte(kGroup1Half + so::kEccLevelIdx, 0x0D);
  rig.Table().SetByte(kGroup1Half + so::kSortFlags, 0x21);
  rig.Table().SetByte(kGroup1Half + so::kRBFailFlag, 0x5A);
  for (std::size_t i = 0; i < 14; ++i) rig.Table().SetByte(kGroup1Half + 0x0842 + i, static_cast<std::uint8_t>(0x10 + i));
  for (std::size_t i = 0; i < 16; ++i) rig.Table().SetByte(kGroup1Half + 0x0820 + i, static_cast<std::uint8_t>(0x40 + i));
  // Steps of 7 make neighbouring bytes differ, so a shifted or byte-swapped copy of the table is
  // caught; the cast wraps the value at 256.
  for (std::size_t i = 0; i < 0x880; ++i) rig.Table().SetByte(kGroup1Half + so::kBadColumns + i, static_cast<std::uint8_t>(i * 7));
  rig.e->m_bAllowEccLvl = 9;
  const std::vector<std::uint8_t> group0(rig.record->BootInfo(0), rig.record->BootInfo(0) + 1024);
  ExpectStatus(rig.Check(), 1, 1, 1);
  const qv::K537BootInfo g1 = rig.Group(1);
  EXPECT_EQ(g1.bSectorPerPage(), 16);
  EXPECT_EQ(g1.wPagePerBlock(), 64);
  EXPECT_EQ(g1.FSEccMode(), 5);
  EXPECT_EQ(g1.bAllowEccLvl(), 9);
  EXPECT_EQ(g1.bSortFlags(), 0x21);
  EXPECT_EQ(g1.bRBFailFlag(), 0x5A);
  EXPECT_EQ(g1.bBootPageKB(), 7);
  EXPECT_EQ(g1.bBCTSectCnt(), 5);
  EXPECT_EQ(g1.bytes()[230], 0x40);  // low byte first
  EXPECT_EQ(g1.bytes()[231], 0x00);
  // The seven words at 0x8842 with their bytes exchanged; 0x8820 as it is.
  for (std::size_t w = 0; w < 7; ++w) {
    // For word 0 the sort-out holds 0x10, 0x11 and the boot record must hold 0x11, 0x10. The 16
    // bytes checked after this loop keep their order, so the exchange must not be extended to
    // them.
    EXPECT_EQ(g1.bytes()[432 + 2 * w], 0x10 + 2 * w + 1) << w;
    EXPECT_EQ(g1.bytes()[433 + 2 * w], 0x10 + 2 * w) << w;
  }
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(g1.bytes()[448 + i], 0x40 + i) << i;
  for (std::size_t i = 0; i < 0x880; ++i)
    ASSERT_EQ(rig.record->boot[1][qv::kBootEntryBadColumn][i], static_cast<std::uint8_t>(i * 7)) << i;
  // The common pages: none (group 1's own strong table is empty), so the user
  // table's first pages are the strong ones.
  EXPECT_EQ(g1.wSLCPagePerBlock(), 64);
  EXPECT_EQ(rig.Word(1, qv::kBootEntryStrongPage, 63), 63);
  EXPECT_EQ(g1.bLinkPagePerBlk(), 16);
  // Group 0's record is group 0's.
  EXPECT_EQ(std::vector<std::uint8_t>(rig.record->BootInfo(0), rig.record->BootInfo(0) + 1024), group0);
}

// Writes only group 0's flash mode and the engine's sort flags. Group 1's own mode stays 0, so the
// ED3 handling seen in the callers follows from group 0's settings.
void MakeGroup0ED3(TwoGroupRig& rig, std::uint8_t group0_sort_flags) {
  rig.Group(0).FSFlashMode(4);
  rig.e->m_bSortFlags = group0_sort_flags;
}

// 256 pages divided by 3 give 85, with the remainder dropped. The bitmap offers 88 strong pages
// and the sort-out claims 100, so neither of those numbers can pass for the result.
TEST(DgInitK537TwoGroupTest, Samsung19nmGroup1StrongPagesAreAThirdRoundedDown) {
  TwoGroupRig rig;
  MakeGroup0ED3(rig, 0x08);
  rig.Group(0).ED3_TYPE(3);
  rig.Group(1).wFlashPagePerBlock(384);
  rig.Group1Pages(256, 100, 16);
  rig.Group1Bitmap(so::kUserPageTable, {0, 1, 2, 3, 4, 8});
  rig.Group1Bitmap(so::kStrongPageTable, PageRange(0, 88));
  ExpectStatus(rig.Check(), 1, 1, 1);
  EXPECT_EQ(rig.Group(1).wSLCPagePerBlock(), 85);
  EXPECT_EQ(rig.Group(1).wPagePerBlock(), 256);
  EXPECT_EQ(rig.Group(1).bStrongPageCnt(), 8);
  // Word line 3 begins on page 5, which the user table lacks.
  EXPECT_EQ(rig.Word(1, qv::kBootEntryStrongPage, 2), 0x0002);
  EXPECT_EQ(rig.Word(1, qv::kBootEntryStrongPage, 3), 0x0403);
  EXPECT_EQ(rig.Group(1).bVX_Card_Mode()[0] & 0x0F, 0x07);
}

// With no SLC list in the sort flags, the strong table is filled straight from the bitmap and the
// user table is left empty. Pages 10 to 29 take entries 0 to 19, and the entries after them must
// read 0xFFFF.
TEST(DgInitK537TwoGroupTest, ED3WithoutAnSlcListLeavesGroup1UserTableEmpty) {
  TwoGroupRig rig;
  MakeGroup0ED3(rig, 0x00);
  rig.Group1Pages(64, 20, 16);
  rig.Group1Bitmap(so::kUserPageTable, PageRange(0, 64));
  rig.Group1Bitmap(so::kStrongPageTable, PageRange(10, 30));
  // Filling with 0x11 first proves that the check itself writes 0xFF over the table; otherwise
  // leftover contents could pass for an empty table.
  std::fill(rig.record->boot[1][qv::kBootEntryUserPage].begin(), rig.record->boot[1][qv::kBootEntryUserPage].end(), 0x11);
  // Sets the flag byte's bit and group 1's matching bit beforehand, so that the last expectation
  // shows an active clearing rather than a bit that was never set.
  rig.record->flag_bytes[5] = 0x04;
  rig.Group(1).bmInternalCB(1);
  ExpectStatus(rig.Check(), 1, 1, 1);
  const std::vector<std::uint8_t>& user = rig.record->boot[1][qv::kBootEntryUserPage];
  EXPECT_TRUE(std::all_of(user.begin(), user.begin() + 2048, [](std::uint8_t v) { return v == 0xFF; }));
  for (std::size_t i = 0; i < 22; ++i)
    EXPECT_EQ(rig.Word(1, qv::kBootEntryStrongPage, i), i < 20 ? 10 + i : 0xFFFF) << i;
  EXPECT_EQ(rig.Group(1).wSLCPagePerBlock(), 64);
  // The boot record carries its own strong page list beside the table: entry 7 is 10 + 7 = 17.
  EXPECT_EQ(rig.Group(1).wStrongPage(7), 17);
  EXPECT_EQ(rig.Group(1).bVX_Card_Mode()[0] & 0x0F, 0x0F);
  EXPECT_EQ(rig.record->flag_bytes[3] & 0x02, 0x02);
  EXPECT_EQ(rig.record->flag_bytes[5] & 0x04, 0);  // the internal copy-back bit of group 1, now clear
}

// --- Record, pattern, order ------------------------------------------------------------

TEST(DgInitK537TwoGroupTest, RecordHoldsBothGroupsGeometryAndEccModes) {
  // Twelve bytes from offset 48 of each boot record go into the group record, at byte 4 for group
  // 0 and byte 20 for group 1. The start values 0x30 and 0x60 keep the groups apart, so exchanged
  // halves would fail the comparison.
  TwoGroupRig rig;
  for (int g = 0; g < 2; ++g)
    for (std::size_t i = 0; i < 12; ++i) rig.record->BootInfo(g)[48 + i] = static_cast<std::uint8_t>(0x30 * (g + 1) + i);
  rig.Group(0).FSEccMode(3);
  rig.Group(1).FSEccMode(6);
  // The record starts full of 0xEE, so the comparison over 512 bytes also demands that everything
  // between and behind the copied fields is set to zero.
  std::fill(rig.record->boot[0][8].begin(), rig.record->boot[0][8].end(), 0xEE);
  rig.e->CheckGroupExtCrdMod();
  std::vector<std::uint8_t> want(512, 0);
  for (std::size_t i = 0; i < 12; ++i) {
    want[4 + i] = static_cast<std::uint8_t>(0x30 + i);
    want[20 + i] = static_cast<std::uint8_t>(0x60 + i);
  }
  want[36] = 3;
  want[37] = 6;
  EXPECT_EQ(std::vector<std::uint8_t>(rig.record->boot[0][8].begin(), rig.record->boot[0][8].begin() + 512), want);
}

// Only as many words as group 0 has pages are compared. With 10 pages, a difference in word 9
// counts and one in word 10 does not; with 0 pages nothing is compared and the tables pass as the
// same.
TEST(DgInitK537TwoGroupTest, SamePatternComparesGroup0PagesPerBlockWords) {
  struct Case {
    const char* name;
    std::uint16_t pages;
    std::size_t differing_word;
    int same;
  };
  const Case cases[] = {{"no pages", 0, 0, 1}, {"differs inside", 10, 9, 0}, {"differs past the pages", 10, 10, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoGroupRig rig;
    rig.Group(0).wPagePerBlock(c.pages);
    rig.record->boot[0][qv::kBootEntryUserPage] = rig.record->boot[1][qv::kBootEntryUserPage];
    rig.record->boot[1][qv::kBootEntryUserPage][2 * c.differing_word] ^= 0x01;
    EXPECT_EQ(rig.e->DoCompareTwoGroupPattern(), c.same);
  }
}

// Both groups need 36 blocks: 4 table blocks, 2 swap-code blocks, no bitmap
// pages beyond the first block, and 30 of hidden data (16 + 12 and two link blocks).
struct OrderRig : TwoGroupRig {
  // The parameters are the good block counts of the two groups, to be measured against the need of
  // 36. A test can therefore place a group just above, on or below the limit by passing 37, 36 or
  // 35.
  OrderRig(std::uint16_t good0, std::uint16_t good1) {
    for (int g = 0; g < 2; ++g) {
      const qv::K537BootInfo b = Group(g);
      b.bECCTableBlkCnt(1);
      b.bBBTableBlkCnt(1);
      b.bBitmapBlkCnt(1);
      b.bBootBlkCnt(1);
      b.bVX_ZonePerCEGrp(1);
      b.bLinkPagePerBlk(16);
      b.bSeedTblSectCnt(1);
    }
    Group(0).bCEMap(0x01);
    Group(0).wPagePerBlock(192);
    Group(1).wPagePerBlock(256);
    // Builds the group record from the fields set above. DecideGroupOrder exchanges the halves of
    // this record, so it must be current before the decision.
    e->CheckGroupExtCrdMod();
    record->vx_bits.wGoodCnt = 400;
    record->vx_bits.wGroupGoodCnt[0] = good0;
    record->vx_bits.wGroupGoodCnt[1] = good1;
    for (int g = 0; g < 2; ++g) {
      // The two groups get different byte patterns, so that after the merge each half can be
      // traced to the group it came from.
      for (std::size_t i = 0; i < 2048; ++i) record->boot[g][qv::kBootEntryUserPage][i] = static_cast<std::uint8_t>(g == 0 ? i : 0xA0 ^ i);
      for (std::size_t i = 0; i < 1024; ++i) record->boot[g][qv::kBootEntryStrongPage][i] = static_cast<std::uint8_t>(g == 0 ? 3 * i : 0x50 ^ i);
    }
  }
  // The first array counts the blocks of both groups together and the second only group 1's, so
  // group 0's share is the difference. With 60 and 40, group 0 has 20 and misses its need of 36,
  // while group 1 reaches it.
  void Levels(std::size_t level, std::uint16_t all, std::uint16_t group1) {
    record->vx_ecc_levels[0][level].wXLCCnt = all;
    record->vx_ecc_levels[1][level].wXLCCnt = group1;
  }
};

// The rows go through the deciding criteria in turn. A group that reaches its need at an ECC level
// alone goes first; otherwise more good blocks win, then more pages a block, and a full tie keeps
// group 0 first. The last rows deal with sufficiency: a group with exactly 36 good blocks is still
// kept if the other has more, one with 35 is dropped, and 36 in both fails.
TEST(DgInitK537TwoGroupTest, GroupOrderByNeedsLevelsGoodCountsAndPages) {
  struct Case {
    const char* name;
    std::uint16_t good0, good1;
    std::size_t level;
    std::uint16_t level_all, level_g1;  // the blocks of that ECC level
    std::uint16_t pages0;
    int result;
    std::uint8_t cur_group;
    bool two_group;
  };
  const Case cases[] = {
      {"equal levels and good counts: 256 pages before 192", 100, 100, 1, 0, 0, 192, 1, 1, true},
      {"equal pages keep group 0 first", 100, 100, 1, 0, 0, 256, 1, 0, true},
      {"no pages in group 0: counted as one page, not divided by", 100, 100, 1, 0, 0, 0, 1, 1, true},
      {"group 0 covers its need at level 1, group 1 never", 100, 100, 1, 50, 10, 192, 1, 0, true},
      {"group 0 covers its need at level 15, group 1 never", 100, 100, 15, 50, 10, 192, 1, 0, true},
      {"group 1 covers its need at level 1 first", 100, 100, 1, 60, 40, 192, 1, 1, true},
      {"more good blocks first", 101, 100, 1, 0, 0, 192, 1, 0, true},
      {"I equal to g0, V below g1", 36, 100, 1, 0, 0, 192, 1, 1, true},
      {"I above g0: exchanged, group 0 dropped", 35, 100, 1, 0, 0, 192, 1, 1, false},
      {"V equal to g1: group 0 first, still two groups", 100, 36, 1, 0, 0, 192, 1, 0, true},
      {"V above g1: group 1 dropped", 100, 35, 1, 0, 0, 192, 1, 0, false},
      {"neither group sufficient", 36, 36, 1, 0, 0, 192, 0, 0xEE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrderRig rig(c.good0, c.good1);
    rig.Group(0).wPagePerBlock(c.pages0);
    // The rig built the record with 192 pages in group 0, so it has to be rebuilt once the row's
    // page count is in place.
    rig.e->CheckGroupExtCrdMod();
    rig.Levels(c.level, c.level_all, c.level_g1);
    // 0xEE is no valid group number. It shows whether the decision was written, and in the failing
    // row it must still be there.
    rig.Group(0).bCurGroup(0xEE);
    rig.Group(1).bCurGroup(0xEE);
    const std::vector<std::uint8_t> record(rig.record->boot[0][8].begin(), rig.record->boot[0][8].begin() + 512);
    const std::vector<std::uint8_t> boot0(rig.record->BootInfo(0), rig.record->BootInfo(0) + 1024);
    // DecideGroupOrder merges the tables into group 0's own table, so the originals can be
    // compared afterwards only from copies taken here.
    const std::vector<std::uint8_t> user0 = rig.record->boot[0][qv::kBootEntryUserPage];
    const std::vector<std::uint8_t> user1 = rig.record->boot[1][qv::kBootEntryUserPage];
    const std::vector<std::uint8_t> strong0 = rig.record->boot[0][qv::kBootEntryStrongPage];
    const std::vector<std::uint8_t> strong1 = rig.record->boot[1][qv::kBootEntryStrongPage];
    // Set in advance, because switching two-group mode off has to clear this bit; starting from
    // zero, the row with a dropped group would prove nothing.
    rig.record->cis_option[2] = 0x80;
    EXPECT_EQ(rig.e->DecideGroupOrder(), c.result);
    const std::uint8_t* after = rig.record->boot[0][8].data();
    // An insufficient pair must leave the group record, the boot record and the user table as they
    // were, apart from the link block count that is stored while the needs are worked out. The
    // checks after this branch would not apply, so the loop goes on to the next row.
    if (c.result == 0) {
      EXPECT_EQ(std::vector<std::uint8_t>(after, after + 512), record);
      // Only the needs were counted (byte 83: group 0's link blocks).
      const std::uint8_t* now = rig.record->BootInfo(0);
      for (std::size_t i = 0; i < 1024; ++i)
        if (i != 83) ASSERT_EQ(now[i], boot0[i]) << i;
      EXPECT_EQ(rig.record->boot[0][qv::kBootEntryUserPage], user0);
      continue;
    }
    // A current group of 1 means that group 1 took first place, which is the case in which
    // everything laid out by group order has to change sides.
    const bool exchanged = c.cur_group == 1;
    EXPECT_EQ(rig.Group(0).bCurGroup(), c.cur_group);
    EXPECT_EQ(rig.Group(1).bCurGroup(), c.cur_group);
    // The record's halves and ECC bytes follow the order.
    for (std::size_t i = 4; i < 20; ++i) {
      // Each half is 16 bytes, so on an exchange byte 4 must hold what byte 20 held and the
      // reverse. The ECC mode bytes at 36 and 37 swap in the same way.
      EXPECT_EQ(after[i], record[exchanged ? i + 16 : i]) << i;
      EXPECT_EQ(after[i + 16], record[exchanged ? i : i + 16]) << i;
    }
    EXPECT_EQ(after[36], record[exchanged ? 37 : 36]);
    EXPECT_EQ(after[37], record[exchanged ? 36 : 37]);
    // Two-group mode on: CIS variable byte 2 bit 7; off: the CIS option bit and the record's sectors cleared.
    EXPECT_EQ(rig.Group(0).bmTwoGroup(), c.two_group ? 1 : 0);
    EXPECT_EQ(rig.Group(1).bmTwoGroup(), c.two_group ? 1 : 0);
    EXPECT_EQ(rig.record->flag_bytes[2] & 0x80, c.two_group ? 0x80 : 0);
    EXPECT_EQ(rig.record->cis_option[2] & 0x80, c.two_group ? 0x80 : 0);
    EXPECT_EQ(rig.Group(0).bSeedTblSectCnt(), c.two_group ? 1 : 0);
    // The merged tables: the first group's first half, then the second's.
    const std::vector<std::uint8_t>& first_user = exchanged ? user1 : user0;
    const std::vector<std::uint8_t>& second_user = exchanged ? user0 : user1;
    const std::vector<std::uint8_t>& first_strong = exchanged ? strong1 : strong0;
    const std::vector<std::uint8_t>& second_strong = exchanged ? strong0 : strong1;
    const std::vector<std::uint8_t>& merged_user = rig.record->boot[0][qv::kBootEntryUserPage];
    const std::vector<std::uint8_t>& merged_strong = rig.record->boot[0][qv::kBootEntryStrongPage];
    // Each group gives 1,024 bytes of its user table, which is 512 pages, and 512 bytes of its
    // strong table, which is 256 pages. The merge is expected in the same form when one group has
    // been dropped.
    EXPECT_TRUE(std::equal(first_user.begin(), first_user.begin() + 1024, merged_user.begin()));
    EXPECT_TRUE(std::equal(second_user.begin(), second_user.begin() + 1024, merged_user.begin() + 1024));
    EXPECT_TRUE(std::equal(first_strong.begin(), first_strong.begin() + 512, merged_strong.begin()));
    EXPECT_TRUE(std::equal(second_strong.begin(), second_strong.begin() + 512, merged_strong.begin() + 512));
  }
}

// After an exchange both records must be identical: group 1's contents throughout, except for a
// set of fields that keep group 0's values. Byte 100 stands for the ordinary fields, and its 0x77
// from group 1 must replace 0x66.
TEST(DgInitK537TwoGroupTest, ExchangedGroupsShareGroup1BootInfoWithGroup0DriveFields) {
  OrderRig rig(36, 100);
  rig.e->CheckGroupExtCrdMod();
  std::uint8_t* g0 = rig.record->BootInfo(0);
  std::uint8_t* g1 = rig.record->BootInfo(1);
  // Offsets 432 and 445, and 448 and 463, are the first and last bytes of the two ranges that the
  // group-1 check fills from the sort-out. Testing the ends catches a copy that is one byte too
  // short.
  for (const std::size_t at : {9, 12, 13, 36, 37, 432, 445, 448, 463, 477, 478, 506, 508}) {
    g0[at] = static_cast<std::uint8_t>(0xC0 | (at & 0x0F));
    g1[at] = 0x01;
  }
  g1[100] = 0x77;  // a group-1 field
  g0[100] = 0x66;
  ASSERT_EQ(rig.e->DecideGroupOrder(), 1);
  EXPECT_EQ(rig.Group(0).bCurGroup(), 1);
  for (const std::size_t at : {9, 12, 13, 36, 37, 432, 445, 448, 463, 477, 478, 506, 508}) {
    EXPECT_EQ(g0[at], 0xC0 | (at & 0x0F)) << at;
    EXPECT_EQ(g1[at], 0xC0 | (at & 0x0F)) << at;
  }
  EXPECT_EQ(g0[100], 0x77);
  EXPECT_EQ(g1[100], 0x77);
  EXPECT_EQ(std::vector<std::uint8_t>(g0, g0 + 1024), std::vector<std::uint8_t>(g1, g1 + 1024));
}

// The option sets twin log for flash mode 0 but must have no effect in mode 4.
TEST(DgInitK537TwoGroupTest, HostDword69GivesTwinLogOutsideFlashMode4) {
  for (const std::uint8_t mode : {0, 4}) {
    SCOPED_TRACE(mode);
    OrderRig rig(100, 100);
    // Equal page counts and equal good counts prevent an exchange, so the flash mode set on group
    // 0 is still the one in its record when the result is read.
    rig.Group(1).wPagePerBlock(192);
    rig.e->CheckGroupExtCrdMod();
    rig.Group(0).FSFlashMode(mode);
    rig.record->info->nOption69 = 1;
    ASSERT_EQ(rig.e->DecideGroupOrder(), 1);
    ASSERT_EQ(rig.Group(0).bCurGroup(), 0);
    EXPECT_EQ(rig.Group(0).bmTwinLog(), mode == 4 ? 0 : 1);
  }
}

// --- Hidden data and residual blocks ---------------------------------------------------------

TEST(DgInitK537TwoGroupTest, HiddenDataFreeQueueByTheGroupsSpecialBits) {
  // The plain result is 16 + 12 + 2 link blocks = 30. Copy-back raises the 12 to 44 or 22, giving
  // 62 or 40, and twin log raises the 16 to 28, giving 42. When more blocks are needed than are
  // good, the link blocks are left out and 28 remain.
  struct Case {
    const char* name;
    std::uint8_t special;
    std::uint16_t group_good0, group_good1;
    std::uint16_t needed;
    std::uint8_t link_blocks;
    std::uint16_t result;
  };
  const Case cases[] = {
      {"no special bits: F = 872", 0x00, 500, 500, 100, 2, 30},
      {"copy-back on one plane, 31 good in both plane groups: d = 44", 0x01, 31, 31, 100, 2, 62},
      {"copy-back with 30 in a plane group: d = 22", 0x01, 30, 31, 100, 2, 40},
      {"one plane without copy-back stays d = 12", 0x00, 31, 31, 100, 2, 30},
      {"twin log in two-group mode: b = 28 twice", 0x14, 500, 500, 100, 2, 42},
      {"more needed than good: no link blocks", 0x00, 500, 500, 1000, 0, 28},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoGroupRig rig;
    rig.record->vx_bits.wGoodCnt = 1000;
    rig.record->vx_bits.wGroupGoodCnt[0] = c.group_good0;
    rig.record->vx_bits.wGroupGoodCnt[1] = c.group_good1;
    for (int g = 0; g < 2; ++g) {
      rig.Group(g).bSpecialCase(c.special);
      rig.Group(g).bLinkPagePerBlk(4);
      // Presetting both counts shows which record a call writes: the group 0 call must replace its
      // own 0xEE and leave group 1's in place.
      rig.Group(g).bLinkBlkCnt(0xEE);
    }
    EXPECT_EQ(rig.e->DoCalculateHiddenDataFreeQ(c.needed), c.result);
    EXPECT_EQ(rig.Group(0).bLinkBlkCnt(), c.link_blocks);
    EXPECT_EQ(rig.Group(1).bLinkBlkCnt(), 0xEE);
    // Group 1's twin reads and writes group 1's record alone.
    rig.Group(0).bSpecialCase(0x15);
    // Group 0 now holds values that would lead to another result, while group 1 still has the
    // row's settings. The same expected number therefore proves that the G1 call takes nothing
    // from group 0's record.
    rig.Group(0).bLinkPagePerBlk(0);
    rig.Group(0).bLinkBlkCnt(0xDD);
    EXPECT_EQ(rig.e->DoCalculateHiddenDataFreeQG1(c.needed), c.result);
    EXPECT_EQ(rig.Group(1).bLinkBlkCnt(), c.link_blocks);
    EXPECT_EQ(rig.Group(0).bLinkBlkCnt(), 0xDD);
  }
}

// The blocks left after the reserve are turned into megabytes, the first bin level that this size
// reaches is subtracted, and the rest is turned back into blocks.
TEST(DgInitK537TwoGroupTest, GroupResidualBlocksAboveTheBinLevel) {
  TwoGroupRig rig;
  rig.record->vx_bits.wGoodCnt = 1000;
  std::fill(std::begin(rig.e->m_dwBinLevel), std::end(rig.e->m_dwBinLevel), 0);
  // Levels run from the largest down, and the zeros behind them form a level that every size
  // reaches.
  rig.e->m_dwBinLevel[0] = 2000;
  rig.e->m_dwBinLevel[1] = 1024;
  for (int g = 0; g < 2; ++g) {
    rig.Group(g).wPagePerBlock(256);
    rig.Group(g).bVXSectorPerPage(16);  // 2 MB a block
  }
  rig.Group(1).wPagePerBlock(128);  // 1 MB a block
  // 1,000 good blocks less 100 leave 900, or 1,800 MB at 2 MB a block. That misses 2,000 and
  // reaches 1,024, so 776 MB remain, which is 388 blocks.
  EXPECT_EQ(rig.e->DoCalculateGroupResidualBlk(100), (1800 - 1024) * 1024 / 2048);
  EXPECT_EQ(rig.e->DoCalculateGroupResidualBlkG1(100), 900 - 0);  // 900 MB reaches level 2, 0 MB
  EXPECT_EQ(rig.e->DoCalculateGroupResidualBlk(1001), 0);  // more reserved than good
  // With every level at 5,000 MB, the 1,800 MB reach none of them, and the result must be 0
  // instead of a negative remainder.
  std::fill(std::begin(rig.e->m_dwBinLevel), std::end(rig.e->m_dwBinLevel), 5000);
  EXPECT_EQ(rig.e->DoCalculateGroupResidualBlk(100), 0);  // no level reached
}

// --- LUN copy checks ---------------------------------------------------------------------------

struct LunRig : TwoGroupRig {
  // The engine receives addresses of the rig's own members, so later changes to a path, a unit
  // size or the mode take effect without another DoSetConfigParam. The rig must not be moved while
  // the engine is in use.
  LunRig() {
    config.pConfigSetting = &setting;
    config.pCISOption = cis.data();
    e->DoSetConfigParam(&config);
  }
  void Path(char (&field)[kK537SettingPathBytes], const std::string& path) {
    // Clearing the field first removes the rest of a longer earlier path. A path of 260 bytes or
    // more would fill the field completely and leave it without a terminator.
    std::memset(field, 0, kK537SettingPathBytes);
    std::memcpy(field, path.data(), std::min(path.size(), kK537SettingPathBytes));
  }
  // Unit sizes are big-endian double words from byte 516 on, so unit 1 lies at 520. The buffer
  // starts as zeros, so a unit without a call here has no sectors.
  void UnitSectors(int unit, std::uint32_t sectors) { qv::PutBe32(cis.data() + 516 + 4 * unit, sectors); }
  // A file of `bytes` bytes below the program folder (sparse past 1 MiB).
  void File(const std::string& relative, std::uint64_t bytes) const {
    // Opening the stream cuts an existing file to nothing, so a second call with the same name
    // sets a new size, as the image test does with cd.iso.
    const fs::path p = folder.native() / relative;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    if (bytes == 0) return;
    // Only the last byte is written. Seeking there gives the file its full length quickly, which
    // is what makes the file above 4 GiB practical in a test.
    out.seekp(static_cast<std::streamoff>(bytes - 1));
    out.put('x');
  }
  _stConfigSetting_K537 setting{};
  std::vector<std::uint8_t> cis = std::vector<std::uint8_t>(1024);
  _stConfig_Info_K537 config{};
};

// Sizes are added over the whole tree and rounded down to KB before the comparison. 2,000 + 47 =
// 2,047 bytes count as 1 KB and fit; the extra byte in the sub-folder makes 2,048, which is 2 KB
// and too much.
TEST(DgInitK537LunCheckTest, FolderTreeAgainstTheUnitInWholeKB) {
  LunRig rig;
  rig.UnitSectors(0, 2);  // 1 KB
  rig.File("lun0/a.bin", 2000);
  rig.File("lun0/b.bin", 47);
  rig.Path(rig.setting.szLun0FolderPath, "lun0");
  EXPECT_EQ(rig.e->CheckLunFile(0, 0), 1);  // 2,047 bytes: 1 KB
  rig.File("lun0/deeper/c.bin", 1);
  EXPECT_EQ(rig.e->CheckLunFile(0, 0), 0);  // a sub-folder's file counts
  // Sizes past 4 GiB keep their high bits.
  rig.UnitSectors(1, 2);
  // Kept in 32 bits, this size would shrink to 10 bytes, count as 0 KB and wrongly fit the unit.
  // The path for this unit is absolute and in the ANSI code page, while the one for unit 0 is
  // relative to the program folder.
  rig.File("lun1/big.bin", (std::uint64_t{1} << 32) + 10);
  rig.Path(rig.setting.szLun1Path, platform::ToCodePage(rig.folder.windows() + u"lun1", platform::kAnsiCodePage));
  EXPECT_EQ(rig.e->CheckLunFile(1, 0), 0);
  rig.UnitSectors(1, 8u << 20);  // 4 GiB: the 10 bytes past it are no whole KB
  EXPECT_EQ(rig.e->CheckLunFile(1, 0), 1);
}

// A unit of 0 sectors accepts only 0 KB, so a pass here means that nothing had to be copied. An
// unset path and an empty folder pass in this way; a folder that cannot be listed must not be
// mistaken for an empty one.
TEST(DgInitK537LunCheckTest, EmptyMissingAndTooLongFolderPaths) {
  LunRig rig;
  rig.UnitSectors(0, 0);
  EXPECT_EQ(rig.e->CheckLunFile(0, 0), 1);  // no path
  fs::create_directories(rig.folder.native() / "empty");
  rig.Path(rig.setting.szLun0FolderPath, "empty");
  EXPECT_EQ(rig.e->CheckLunFile(0, 0), 1);
  rig.Path(rig.setting.szLun0FolderPath, "missing");
  EXPECT_EQ(rig.e->CheckLunFile(0, 0), 0);  // cannot be listed: not an empty folder
  // A path with room for the listing pattern and its terminator in 260 bytes
  // passes; one byte more fails although the folder is there.
  const std::string part(50, 'd');
  const std::string head = part + "/" + part + "/" + part + "/" + part + "/";  // 204 bytes
  // The last name is 51 characters long, for a path of 255 bytes. That leaves 5 of the 260 bytes
  // for the listing pattern and the terminator; the next line makes a path of 256.
  const std::string fits = head + std::string(255 - head.size(), 'e');
  const std::string over = head + std::string(256 - head.size(), 'e');
  fs::create_directories(rig.folder.native() / fits);
  // The longer folder is created as well, so its failure can come only from the length check and
  // not from a missing folder.
  fs::create_directories(rig.folder.native() / over);
  rig.Path(rig.setting.szLun0FolderPath, fits);
  EXPECT_EQ(rig.e->CheckLunFile(0, 0), 1);
  rig.Path(rig.setting.szLun0FolderPath, over);
  EXPECT_EQ(rig.e->CheckLunFile(0, 0), 0);
  // A field without a terminator is read inside its 260 bytes.
  std::memset(rig.setting.szLun0FolderPath, 'f', kK537SettingPathBytes);
  EXPECT_EQ(rig.e->CheckLunFile(0, 0), 0);
}

// An image is measured in whole KB like a folder: 1,023 bytes count as 0 KB and fit a unit of no
// sectors, while 1,024 do not. A unit or kind of source outside the known ones has nothing to
// check and passes.
TEST(DgInitK537LunCheckTest, ImagesAndTheModeTable) {
  LunRig rig;
  rig.UnitSectors(0, 0);
  rig.File("cd.iso", 1023);
  rig.Path(rig.setting.szLun0ImagePath, "cd.iso");
  EXPECT_EQ(rig.e->CheckLunFile(0, 1), 1);
  rig.File("cd.iso", 1024);
  EXPECT_EQ(rig.e->CheckLunFile(0, 1), 0);
  rig.Path(rig.setting.szLun0ImagePath, "missing.iso");
  EXPECT_EQ(rig.e->CheckLunFile(0, 1), 0);
  fs::create_directories(rig.folder.native() / "dir.iso");
  rig.Path(rig.setting.szLun0ImagePath, "dir.iso");
  EXPECT_EQ(rig.e->CheckLunFile(0, 1), 0);  // a folder is no image
  EXPECT_EQ(rig.e->CheckLunFile(3, 0), 1);
  EXPECT_EQ(rig.e->CheckLunFile(0, 2), 1);

  // Every source the mode copies must fit: here the image is missing, unit 1's
  // folder is missing, unit 2's folder fits.
  fs::create_directories(rig.folder.native() / "two");
  // At this point unit 0 has no folder path, which passes, and its image path still names the
  // folder dir.iso, which fails. Together with unit 1's missing folder, that lets a mode's result
  // show whether it looks at a source that fails.
  rig.Path(rig.setting.szLun1Path, "missing");
  rig.Path(rig.setting.szLun2Path, "two");
  struct Case {
    std::int32_t mode;
    int result;
  };
  // Modes 8 and -1 lie outside the table and must pass although failing sources are configured;
  // the signed -1 must not be used as an index.
  for (const Case c : {Case{0, 1}, Case{1, 0}, Case{2, 0}, Case{5, 0}, Case{8, 1}, Case{-1, 1}}) {
    SCOPED_TRACE(c.mode);
    rig.setting.nLunMode = c.mode;
    EXPECT_EQ(rig.e->CheckLunFileSize(), c.result);
  }
  rig.Path(rig.setting.szLun1Path, "two");
  // Unit 1 now passes while the image still fails. Mode 6 therefore does not depend on the image,
  // and mode 7 does.
  rig.setting.nLunMode = 6;
  EXPECT_EQ(rig.e->CheckLunFileSize(), 1);
  rig.setting.nLunMode = 7;
  EXPECT_EQ(rig.e->CheckLunFileSize(), 0);  // and the image
}

}  // namespace
}  // namespace dginit_k537::testing
