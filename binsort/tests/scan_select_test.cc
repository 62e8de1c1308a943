// The scan types, the Q page sets written out by hand, the section and scan-block
// masks and the re-sort decision.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "binsort/device.h"
#include "binsort/page_lists.h"
#include "binsort/scan_select.h"
#include "binsort/setup.h"
#include "sort_rig.h"

namespace {

using binsort::PageRange;
using binsort::sThrd;
using binsort_test::Rig;

// Only bits 3 to 5 count. The row 0x18 | 0x47 is 0x5F, with other bits set around the type, and
// must still give type 3. For the Q types the set number equals the type shifted right by three:
// 0x28 gives 5, 0x30 gives 6 and 0x38 gives 7.
TEST(ScanTypes, BitsThreeToFiveChooseTheLogTextFlagsAndQSet) {
  struct Case {
    std::uint8_t type;
    const char* log;
    bool supported;
    std::uint8_t flags, q;
  } cases[] = {
      {0x05, "Scan unsupport\n", false, 0, 0}, {0x08, "SCAN_TYPE1\n", true, 2, 0},
      {0x10, "SCAN_TYPE2\n", true, 0, 0},      {0x18 | 0x47, "SCAN_TYPE3\n", true, 1, 0},
      {0x20, "SCAN_TYPE4\n", true, 4, 0},      {0x28, "SCAN_TYPE_Q1\n", true, 0, 5},
      {0x30, "SCAN_TYPE_Q2\n", true, 0, 6},    {0x38, "SCAN_TYPE_Q3\n", true, 0, 7},
  };
  for (const Case& c : cases) {
    const binsort::ScanTypeEntry e = binsort::S_ScanTypeOf(c.type);
    EXPECT_STREQ(e.log, c.log);
    EXPECT_EQ(e.supported, c.supported) << c.log;
    EXPECT_EQ(e.flags, c.flags) << c.log;
    EXPECT_EQ(e.q_set, c.q) << c.log;
  }
}

// Ranges include their first page and exclude their last. Sets 5, 6 and 7 keep a half, a quarter
// and an eighth of the table's block size: for 64 pages, 8 + 16 + 8 = 32, then 16, then 8. Sizes
// in between use the next larger row, so 65 pages get the ranges of 128 and 32 pages those of 64,
// which can reach past the block's real end. 1152 pages get the ranges of 256, and a set outside 5
// to 7 gives no range.
TEST(QPageSets, RangesByBlockSizeAsTheTableGivesThem) {
  struct Case {
    std::uint16_t pages;
    int set;
    std::vector<PageRange> ranges;
  } cases[] = {
      {64, 5, {{0, 8}, {24, 40}, {56, 64}}},      {32, 6, {{0, 4}, {28, 36}, {60, 64}}},
      {64, 7, {{0, 2}, {30, 34}, {62, 64}}},      {128, 5, {{0, 16}, {48, 80}, {112, 128}}},
      {65, 7, {{0, 4}, {60, 68}, {124, 128}}},    {192, 5, {{0, 96}}},
      {129, 6, {{0, 48}}},                        {192, 7, {{0, 24}}},
      {256, 5, {{0, 32}, {96, 160}, {224, 256}}}, {256, 6, {{0, 16}, {112, 144}, {240, 256}}},
      {384, 5, {{0, 192}}},                       {300, 7, {{0, 48}}},
      {512, 5, {{0, 64}, {192, 320}, {448, 512}}}, {512, 7, {{0, 16}, {240, 272}, {496, 512}}},
      {768, 5, {{0, 384}}},                       {513, 6, {{0, 192}}},
      {1152, 5, {{0, 32}, {96, 160}, {224, 256}}}, {1152, 7, {{0, 8}, {120, 136}, {248, 256}}},
      {192, 4, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(binsort::S_QPageRanges(c.pages, c.set), c.ranges) << c.pages << " " << c.set;
}

// The restriction rewrites the section's record in place. Three option bits each protect the list,
// while the two-plane bit does not.
TEST(QPageSets, AQ1ScanOfA192PageFlashKeepsPages0To95UnlessTheSectionFixesItsList) {
  struct Case {
    const char* name;
    std::uint8_t option;
    bool restricted;
  } cases[] = {
      {"plain", 0, true},
      {"option bit 3", binsort::sectionopt::kNoRestrict, false},
      {"pre-sorted list", binsort::sectionopt::kPreSorted, false},
      {"forced page mode", binsort::sectionopt::kPageMode, false},
      {"two-plane", binsort::sectionopt::kTwoPlane, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(binsort_test::Flash(1, 1, 4), {}, false);
    sThrd& t = *r.t;
    t.wMaxPage = 192;
    binsort::CeSectionRecord& rec = binsort::ActiveRecord(t);
    binsort_test::IdentityPages(rec.page_list, 192);
    binsort::S_PutBE16(rec.page_count, 192);
    rec.option = c.option;
    // The 0xEE fill shows whether the whole work buffer is rewritten, since it is later compared
    // with the record's list over its full length, unused entries included.
    std::vector<std::uint8_t> work(binsort::kPageListBytes, 0xEE);
    binsort::C_RestrictPageList(t, 5, work.data());
    EXPECT_EQ(t.xRestrictedList, c.restricted ? 1 : 0);
    const std::uint16_t n = binsort::ListCount(rec.page_list);
    if (!c.restricted) {
      // A protected section keeps its full list, so the checks of the shortened one do not apply.
      EXPECT_EQ(n, 192);
      continue;
    }
    ASSERT_EQ(n, 96);
    EXPECT_EQ(binsort::S_GetBE16(rec.page_count), 96);
    EXPECT_EQ(binsort::ListCount(work.data()), 96);
    for (std::uint16_t i = 0; i < n; ++i) EXPECT_EQ(binsort::S_GetBE16(rec.page_list + 2 * i), i);
    EXPECT_EQ(std::memcmp(work.data(), rec.page_list, binsort::kPageListBytes), 0);
  }
}

// The result is the overlap of list and set, not the set itself: the even pages of 0-3, 28-35 and
// 60-63 are not listed and must not be added. The order of the list is kept.
TEST(QPageSets, TheRestrictionKeepsOnlyListedPagesOfTheSet) {
  // A 64-page section listing only the odd pages: Q2 keeps 1, 3, 29, 31, 33, 35, 61, 63.
  Rig r(binsort_test::Flash(1, 1, 4), {}, false);
  sThrd& t = *r.t;
  t.wMaxPage = 64;
  std::uint8_t* list = binsort::ActiveRecord(t).page_list;
  for (std::uint16_t i = 0; i < 32; ++i) binsort::S_PutBE16(list + 2 * i, static_cast<std::uint16_t>(2 * i + 1));
  binsort::SetListCount(list, 32);
  std::vector<std::uint8_t> work(binsort::kPageListBytes, 0);
  binsort::C_RestrictPageList(t, 6, work.data());
  std::vector<std::uint16_t> got;
  for (std::uint16_t i = 0; i < binsort::ListCount(list); ++i) got.push_back(binsort::S_GetBE16(list + 2 * i));
  EXPECT_EQ(got, (std::vector<std::uint16_t>{1, 3, 29, 31, 33, 35, 61, 63}));
}

// In these cases a block drops out when its number shares a bit with either mask: 0x4 removes 4-7,
// and 0x2 removes 2, 3, 6 and 7. Mode 1 also removes the odd blocks and mode 2 the even ones. The
// last row combines both rules and leaves blocks 0 and 4.
TEST(ScanBlocks, BlockMasksAndTheScanBlockModeDecideWhoTakesPart) {
  struct Case {
    std::uint16_t mask0, mask1;
    std::uint8_t mode;
    std::vector<std::uint32_t> left_out;  // of blocks 0..7
  } cases[] = {
      {0, 0, 0, {}},
      {0, 0, 1, {1, 3, 5, 7}},
      {0, 0, 2, {0, 2, 4, 6}},
      {0x4, 0, 0, {4, 5, 6, 7}},
      {0, 0x2, 1, {1, 2, 3, 5, 6, 7}},
  };
  for (const Case& c : cases) {
    Rig r(binsort_test::Flash(1, 1, 4), {}, false);
    sThrd& t = *r.t;
    std::vector<std::uint8_t> sort_out(sortout::kMinBytes, 0);
    t.sort_out = sort_out.data();
    t.wSectionBlkMask[0] = c.mask0;
    t.wSectionBlkMask[1] = c.mask1;
    t.bScanBlkMode = c.mode;
    binsort::C_MarkScanBlocks(t);
    std::vector<std::uint32_t> marked;
    for (std::uint32_t b = 0; b < 8; ++b) {
      // The same decision is checked in two forms: C_IsScanBlock answers for one block, and
      // C_MarkScanBlocks sets the bit of each block left out, so the two must be exact opposites.
      EXPECT_EQ(binsort::C_IsScanBlock(t, static_cast<std::uint16_t>(b)),
                std::find(c.left_out.begin(), c.left_out.end(), b) == c.left_out.end());
      if (binsort::C_TestBit(t.sort_out + sortout::kGivenBadBitmap, b)) marked.push_back(b);
    }
    EXPECT_EQ(marked, c.left_out) << c.mask0 << " " << c.mask1 << " " << int{c.mode};
    // Micron B27A/B27B: the marks are cleared again.
    t.bMicronModel = 32;
    binsort::C_MarkScanBlocks(t);
    // Byte 0 covers blocks 0-7, the whole flash of this rig.
    EXPECT_EQ(t.sort_out[sortout::kGivenBadBitmap], 0);
  }
}

// A slot is bit 4 * CE + plane, and with two planes the even blocks lie in plane 0 and the odd
// ones in plane 1. Mask 0x0020 is bit 5, plane 1 of CE 1, so blocks 5 and 7 stay and the rest are
// marked. Sixteen bits reach only CEs 0 to 3, so 0xFFFF has to mean "no restriction" for CEs 4 and
// 5 to stay in.
TEST(SectionMask, OnlyTheSlotsOfTheMaskStayInTheScan) {
  struct Case {
    const char* name;
    std::uint8_t ces, planes, flash_type, page_type;
    std::uint16_t mask;
    std::vector<std::uint32_t> marked;
  } cases[] = {
      // 2 CEs x 2 planes x 2 blocks: CE 1 holds blocks 4-7.
      {"CE 0 only", 2, 2, 1, 0, 0x0003, {4, 5, 6, 7}},
      {"plane 1 of CE 1", 2, 2, 1, 0, 0x0020, {0, 1, 2, 3, 4, 6}},
      // ED3 of two planes read as one: the plane number is halved.
      {"ED3 halved", 2, 2, 2, 0, 0x0001, {4, 5, 6, 7}},
      {"ED3_1P", 2, 2, 2, 5, 0x0001, {1, 3, 4, 5, 6, 7}},
      // Six CEs: a mask of every slot keeps CEs 4 and 5 too.
      {"six CEs, all slots", 6, 2, 1, 0, 0xFFFF, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(binsort_test::Flash(c.ces, 1, 2), {}, false);
    sThrd& t = *r.t;
    t.bFlashType = c.flash_type;
    t.bPageType = c.page_type;
    binsort::S_MaskScanSection(t, c.mask);
    EXPECT_EQ(r.BadBlocks(binsort::S_GivenBadArea(t)), c.marked);
  }
}

TEST(Resort, FewGoodPagesOnTheFlaggedFlashAskForExactlyOneMorePass) {
  Rig r(binsort_test::Flash(1, 1, 8));
  sThrd& t = *r.t;
  const std::uint8_t id[6] = {0xEC, 0xD7, 0x94, 0x7E, 0x64, 0xC4};
  std::memcpy(t.flash_id, id, sizeof id);
  binsort::S_CheckFlashModel(t);
  // The flag must come from the model check on the flash ID; without it no re-sort is ever asked
  // for, and the test would stop here.
  ASSERT_TRUE(t.bFlashOpt1 & 0x20);
  t.wMaxPage = 8;
  binsort::CeSectionRecord& rec = binsort::ActiveRecord(t);
  // 3 good pages of 8 is below half, which is the condition for another pass.
  binsort::S_PutBE16(rec.page_count, 3);
  rec.sectors = 8;
  // Filled so that the re-sort can be seen to drop the bitmap of the first pass.
  t.pbyBCTBitmap[0].assign(16, 1);
  bool first_pass = true;
  ASSERT_TRUE(binsort::S_CheckResort(t, first_pass));
  EXPECT_FALSE(first_pass);
  EXPECT_EQ(t.opt.xDummyOff, 1);
  EXPECT_TRUE(t.pbyBCTBitmap[0].empty());
  const std::vector<std::uint8_t> bc =
      r.drive->WithState([](sim::DriveState& s) { return s.memory.Bytes(2, 0x4000, 2176); });
  // The copy in the drive's memory is reset as well, to 0xFF over its full 2176 bytes.
  EXPECT_EQ(bc, std::vector<std::uint8_t>(2176, 0xFF));
  // Set back to true, so the refusal that follows must come from what the first call left behind
  // and not from this argument.
  first_pass = true;
  EXPECT_FALSE(binsort::S_CheckResort(t, first_pass)) << "at most one re-sort";
  EXPECT_TRUE(first_pass);
}

// Each row after the first changes one condition of a case that does ask for a re-sort. The size
// limit works on whole numbers: 21,846 x 64 x 3 / 2048 gives 2,048, which is no longer below
// 0x800, although it is just one block more than the row before.
TEST(Resort, NoPassMoreWithoutTheFlagEnoughPagesOrALargeFlashOrAfterAStop) {
  struct Case {
    const char* name;
    std::uint8_t opt1;
    std::uint16_t pages, good_blocks;
    std::uint8_t sectors, status;
    bool resort;
  } cases[] = {
      {"few pages", 0x20, 3, 16, 8, 0, true},
      {"flag clear", 0x00, 3, 16, 8, 0, false},
      {"half the pages", 0x20, 4, 16, 8, 0, false},
      // good blocks x sectors x pages / 2048 below 0x800: 21,845 x 64 x 3 gives 2,047.
      {"just small enough", 0x20, 3, 21845, 64, 0, true},
      {"large flash", 0x20, 3, 21846, 64, 0, false},
      {"stopped", 0x20, 3, 16, 8, 0x84, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(binsort_test::Flash(1, 1, 8), {}, false);
    sThrd& t = *r.t;
    t.bFlashOpt1 = c.opt1;
    t.wMaxPage = 8;
    t.wMaxBlock = c.good_blocks;
    t.st.status = c.status;
    binsort::CeSectionRecord& rec = binsort::ActiveRecord(t);
    binsort::S_PutBE16(rec.page_count, c.pages);
    rec.sectors = c.sectors;
    bool first_pass = true;
    EXPECT_EQ(binsort::S_CheckResort(t, first_pass), c.resort);
    // The caller's flag is cleared only together with a granted re-sort; a refusal leaves it true.
    EXPECT_EQ(first_pass, !c.resort);
  }
}

}  // namespace
