// The bad-column table on a simulated drive whose flash carries bad columns per CE and
// plane: grouping, the columns marked, the plane give-up, the ECC fallback, the frame
// starts and the dumps, and what the table changes in the drive's ordinary reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "binsort/bad_columns.h"
#include "binsort/bc_table.h"
#include "binsort/device.h"
#include "binsort/page_lists.h"
#include "binsort/settings_log.h"
#include "binsort/setup.h"
#include "binsort_sim_host.h"
#include "binsort_test_context.h"
#include "platform/fake_clock.h"
#include "test_util.h"

namespace {

using binsort::sThrd;
using binsort_test::SimHost;
using Columns = std::vector<std::uint16_t>;
namespace fs = std::filesystem;

// One CE of `planes` planes, 8 pages of `sectors` sectors and `spare` spare bytes.
sim::FlashProfile Flash(std::uint8_t ces, std::uint8_t planes, std::uint8_t sectors, std::uint16_t spare) {
  // Starts from the shared sorting profile and overrides the geometry. The page has sectors * 512
  // + spare bytes, so 4 sectors and 128 spare bytes give columns 0 to 2175.
  sim::FlashProfile p = binsort_test::SortingProfile();
  p.ce_count = ces;
  p.planes = planes;
  // Four blocks per plane leave two behind the two test blocks that Rig takes from each plane of a
  // CE.
  p.blocks_per_plane = 4;
  p.page_sectors = sectors;
  p.spare_bytes = spare;
  return p;
}

// A column on CE 0 that flips the bits of `bits` on every page. The default mask adds four flips a
// page, which is why 16 sampled pages give a count of 64 in the sampling test.
sim::SortBadColumn Stuck(std::uint8_t plane, std::uint16_t column, std::uint8_t bits = 0x0F) {
  return {0, plane, column, bits, 100};
}

// Builds the drive, the host on it and the context on that host, in this order because each needs
// the one before. The geometry fields are filled in by hand from the same profile, so drive and
// context describe the same flash; a test that wants another flash type, option or ECC index
// changes it before the build.
struct Rig {
  explicit Rig(const sim::FlashProfile& flash, const sim::SortFaults& faults = {}) {
    drive = binsort_test::StartSortingDrive(flash, faults);
    host = std::make_unique<SimHost>(drive.get(), 0);
    t = binsort_test::NewSimContext(*host, clock, dir.path(), 11);
    t->bMaxCE = flash.ce_count;
    t->bDiesPerCE = 1;
    t->bMaxPlane = flash.planes;
    t->wMaxBlockPerCE = static_cast<std::uint16_t>(flash.planes * flash.blocks_per_plane);
    t->wMaxBlock = static_cast<std::uint16_t>(t->wMaxBlockPerCE * flash.ce_count);
    t->wMaxPage = flash.pages_per_block;
    t->bMaxSector = flash.page_sectors;
    // One frame covers two sectors, so a 4-sector page has two frames and a 32-sector page
    // sixteen.
    t->bMaxKOrg = t->bMaxK = static_cast<std::uint8_t>(flash.page_sectors / 2);
    t->wPageSize = static_cast<std::uint16_t>(flash.PageBytes() + flash.spare_bytes);
    t->bFrameExtra = 8;
    t->opt.bBclBytes = 1;
    t->opt.bErsCnt = 1;
    // Page lists 0 and 1: every page; the test blocks: the first two of every CE and plane.
    for (std::uint16_t p = 0; p < flash.pages_per_block; ++p) {
      // List entries are 16-bit big-endian numbers, hence the two bytes per page; the count is
      // stored separately by SetListCount.
      binsort::S_PutBE16(t->list_default + 2 * p, p);
      binsort::S_PutBE16(t->list_a + 2 * p, p);
    }
    binsort::SetListCount(t->list_default, flash.pages_per_block);
    binsort::SetListCount(t->list_a, flash.pages_per_block);
    std::uint8_t n = 0;
    // Block numbers run across the planes, so the plane is the block modulo the plane count. With
    // one CE of four planes the condition b % 16 < 8 picks blocks 0 to 7, and plane 1 gets blocks
    // 1 and 5.
    for (std::uint16_t b = 0; b < t->wMaxBlock; ++b)
      if (b % t->wMaxBlockPerCE < 2u * flash.planes) binsort::S_PutBE16(t->test_blocks + 2 * n++, b);
    // Byte 511 holds the number of test blocks. Entries take two bytes each from the front, so the
    // list has room for at most 255 blocks before an entry would overlap the count.
    t->test_blocks[511] = n;
    Ecc(0);
  }
  // Sets the index in use and the input index together, so that a build starts from a consistent
  // pair; afterwards bVxEccIdx alone tells whether the build moved away from the input.
  void Ecc(std::uint8_t index) { t->bVxEccIdx = t->bVxEccIdxOrg = index; }
  // Writes the settings as UTF-16 little-endian text with a byte order mark. Each character simply
  // gets a zero high byte, so `lines` must be plain ASCII.
  void Settings(const std::string& lines) {
    std::string bytes = "\xFF\xFE";
    // The braces matter: they make a two-character string of the character and a zero byte, while
    // parentheses would select the constructor taking a repeat count and a character.
    for (char c : "[Other]\r\n" + lines) bytes += std::string{c, '\0'};
    fs::create_directories(dir / "Configuration");
    platform_test::WriteBytes(dir / "Configuration" / "DIDero.ini", bytes);
  }
  // Further settings go through `more`, so that they stand in the same [Other] section as the log
  // setting. A failed ASSERT here leaves this helper but not the test that called it.
  void OpenLog(const std::string& more = "") {
    Settings("LogAtt=135\r\n" + more);
    ASSERT_TRUE(binsort::S_OpenLog(*t));
  }
  // Closes the log before reading the file, so it belongs after the last step whose log text
  // matters. A test with several checks keeps the returned string.
  std::string Log() {
    binsort::S_CloseLog(*t);
    return platform_test::ReadBytes(dir / "log" / "Port01" / "slog.txt");
  }
  std::string Dump(const std::string& name) { return platform_test::ReadBytes(dir / "log" / "Port01" / name); }
  // Turns a group's bitmap back into column numbers in ascending order. Column c is bit c % 8 of
  // byte c / 8, so column 77 is bit 5 of byte 9. The size check makes a bitmap that was not
  // allocated read as having no marked columns.
  Columns Marked(std::size_t g) const {
    Columns out;
    for (std::uint32_t c = 0; c < t->wPageSize; ++c)
      if (c / 8 < t->pbyBCTBitmap[g].size() && (t->pbyBCTBitmap[g][c / 8] >> (c % 8)) & 1)
        out.push_back(static_cast<std::uint16_t>(c));
    return out;
  }
  std::vector<std::uint16_t> Starts(std::size_t slot, std::size_t n) const {
    std::vector<std::uint16_t> out;
    for (std::size_t k = 0; k < n; ++k) out.push_back(binsort::S_GetBE16(t->wFrameStart[slot] + 2 * k));
    return out;
  }
  // The per-frame results of an ordinary read of every page of a block, programmed first.
  std::vector<std::uint8_t> FrameResults(std::uint16_t block) {
    // The drive calls take the block as a high and a low byte. Erasing and programming first makes
    // the result independent of what a build left in the block, so the same block can be measured
    // before and after it.
    binsort::D_EraseRange(*t, static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block), 1, 0, 1);
    binsort::D_ProgramPages(*t, static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block), 1, 0,
                            t->wMaxPage, 0, t->bMaxSector, 0);
    binsort::D_ReadPages(*t, static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block), 1, 0,
                         t->wMaxPage, 0, static_cast<std::uint8_t>(2 * t->bMaxK), 0x01);
    // One result byte per frame, page after page: 8 pages of two frames give 16 bytes.
    return std::vector<std::uint8_t>(t->data, t->data + std::size_t{t->wMaxPage} * t->bMaxK);
  }

  platform_test::TempDir dir;
  platform::FakeClock clock;
  // Members are destroyed in reverse order, so the context goes before the host it was made on,
  // and the host before the drive it points to. Keep this order when adding members.
  std::unique_ptr<sim::Drive> drive;
  std::unique_ptr<SimHost> host;
  std::unique_ptr<sThrd> t;
};

// 2,176-byte pages: two frames of index 0 (2 x 1052 + 8) leave 64 spare bytes.
sim::FlashProfile SmallFlash(std::uint8_t planes = 4) { return Flash(1, planes, 4, 128); }

// The high byte of a group mask holds CE bits and the low byte plane bits. Up to eight CE and
// plane pairs get a group each; beyond that, planes 0 and 2 (5) and planes 1 and 3 (0xA) share
// one.
TEST(BadColumnGroups, GridsMasksAndFreeEntries) {
  struct Case {
    std::uint8_t ces, planes, k;
    std::vector<std::uint16_t> masks;
    std::uint16_t free;
  };
  // The free entries are 1024 less 2 * groups * (k + 1). Three CEs of four planes give six groups,
  // so k = 8 leaves 1024 - 12 * 9 = 916 and k = 2 leaves 1024 - 12 * 3 = 988.
  const Case cases[] = {
      {2, 4, 8, {0x101, 0x102, 0x104, 0x108, 0x201, 0x202, 0x204, 0x208}, 1024 - 16 * 9},
      {3, 4, 8, {0x105, 0x10A, 0x205, 0x20A, 0x405, 0x40A}, 1024 - 12 * 9},
      {3, 4, 2, {0x105, 0x10A, 0x205, 0x20A, 0x405, 0x40A}, 1024 - 12 * 3},
      {1, 2, 16, {0x101, 0x102}, 1024 - 4 * 17},
      {4, 4, 4, {0x105, 0x10A, 0x205, 0x20A, 0x405, 0x40A, 0x805, 0x80A}, 1024 - 16 * 5},
  };
  for (const Case& c : cases) {
    Rig r(SmallFlash());
    r.t->bMaxCE = c.ces;
    r.t->bMaxPlane = c.planes;
    r.t->bMaxK = c.k;
    std::uint16_t ce = 0x100, plane = 1;
    binsort::S_SetBCTGroups(*r.t, ce, plane);
    std::vector<std::uint16_t> masks;
    for (std::size_t g = 0; g < std::size_t{r.t->bBCTRows} * r.t->bBCTCols; ++g) masks.push_back(r.t->bBCTGroup[g]);
    EXPECT_EQ(masks, c.masks) << int{c.ces} << "x" << int{c.planes};
    EXPECT_EQ(r.t->wBCFreeEntry, c.free) << int{c.ces} << "x" << int{c.planes};
    // The plane mask is passed in as 1 and changed by the call: it comes back as 5 when planes are
    // paired. 2 x 4 is exactly 8 and stays unpaired, 3 x 4 = 12 is paired.
    EXPECT_EQ(plane, c.planes > 2 && c.ces * c.planes > 8 ? 5 : 1);
  }
}

TEST(BadColumnGroups, RegroupingJoinsTheMembersEntriesBelowThePageSize) {
  Rig r(SmallFlash());
  r.t->wPageSize = 1000;
  std::fill(std::begin(r.t->wBCList), std::end(r.t->wBCList), binsort::kBcListEmpty);
  // Slot 0 (CE 0 plane 0): 10, 2000; slot 2 (plane 2): 30; slot 1: 20.
  const std::uint16_t list[] = {10, 2000, 20, 30};
  std::copy(std::begin(list), std::end(list), r.t->wBCList);
  // Each slot is a start index and a count into the shared list. Slot 0 covers entries 0 and 1,
  // slot 1 entry 2 and slot 2 entry 3.
  r.t->sBCSlot[0] = {0, 2};
  r.t->sBCSlot[1] = {2, 1};
  r.t->sBCSlot[2] = {3, 1};
  r.t->bBCTRows = 1;
  r.t->bBCTCols = 2;
  r.t->bBCTGroup[0] = 0x105;
  r.t->bBCTGroup[1] = 0x10A;
  binsort::S_PackBCListByGroup(*r.t);
  // Group 0x105 joins slots 0 and 2 into 10, 30; column 2000 is dropped because it lies beyond the
  // page size of 1000. Group 0x10A follows with 20. Slots of one group then share one range, so
  // slot 3, which had no entries, starts at 2 like slot 1.
  EXPECT_EQ(std::vector<std::uint16_t>(r.t->wBCList, r.t->wBCList + 4), (std::vector<std::uint16_t>{10, 30, 20, 0xFFFF}));
  EXPECT_EQ(r.t->sBCSlot[0].start, 0);
  EXPECT_EQ(r.t->sBCSlot[0].count, 2);
  EXPECT_EQ(r.t->sBCSlot[2].start, 0);
  EXPECT_EQ(r.t->sBCSlot[2].count, 2);
  EXPECT_EQ(r.t->sBCSlot[1].start, 2);
  EXPECT_EQ(r.t->sBCSlot[1].count, 1);
  EXPECT_EQ(r.t->sBCSlot[3].start, 2);
}

TEST(BadColumnGroups, PlaneNumbersAndTheLowEccSkip) {
  // A mask with a single plane bit gives the plane's number counted from 1, so 0x108 gives 4. The
  // other low bytes come back unchanged: 5 and 10 for the pairs, 0xFF and 0.
  const std::pair<std::uint16_t, std::uint8_t> planes[] = {
      {0x101, 1}, {0x102, 2}, {0x204, 3}, {0x108, 4}, {0x105, 5}, {0x10A, 10}, {0xFFFF, 0xFF}, {0x100, 0}};
  for (const auto& [mask, no] : planes) EXPECT_EQ(binsort::GetPlaneNo(mask), no) << std::hex << mask;

  struct Case {
    std::uint8_t flash_type;
    std::uint16_t pages, slc;
    const char* setting;
    bool skip;
  };
  // Three pages per SLC page (768 / 256) answer to setting 4 and four (1024 / 256) to setting 8.
  // The value 12 has both bits, so in that row it is flash type 0 that prevents the skip.
  const Case cases[] = {
      {2, 768, 256, "LowECCSFT=4\r\n", true},  {2, 768, 256, "LowECCSFT=8\r\n", false},
      {2, 1024, 256, "LowECCSFT=8\r\n", true}, {2, 1024, 256, "LowECCSFT=4\r\n", false},
      {0, 768, 256, "LowECCSFT=12\r\n", false}, {2, 768, 256, "", false},
  };
  for (const Case& c : cases) {
    Rig r(SmallFlash());
    r.Settings(c.setting);
    r.t->bFlashType = c.flash_type;
    r.t->wMaxPage = c.pages;
    r.t->wSlcPages = c.slc;
    EXPECT_EQ(binsort::IsSkipLowECC(*r.t), c.skip) << c.setting << " " << c.pages;
  }
}

// End-to-end case: strong columns on one plane must come out exactly, while weak columns and
// background noise on the others must leave no mark.
TEST(BadColumnTable, PlantedStuckColumnsAreMarkedExactlyAndTheirFramesStartAroundThem) {
  const Columns planted = {3, 77, 500, 901, 1024, 1300, 1555, 1800, 2049, 2170};
  sim::SortFaults faults;
  for (std::uint16_t c : planted) faults.columns.columns.push_back(Stuck(1, c));
  // Columns that flip on few pages and noise are not marked.
  faults.columns.columns.push_back({0, 1, 600, 0x01, 10});
  faults.columns.columns.push_back({0, 2, 700, 0x01, 10});
  faults.columns.noise_per_million = 300;
  Rig r(SmallFlash(), faults);
  binsort::S_BuildBCTable(*r.t, true);
  ASSERT_EQ(r.t->bBCTRows * r.t->bBCTCols, 4);
  EXPECT_EQ(r.Marked(1), planted);
  for (std::size_t g : {0u, 2u, 3u}) EXPECT_EQ(r.Marked(g), Columns{}) << g;
  // Two test blocks of plane 1 with 8 pages each.
  EXPECT_EQ(r.t->wBCTTestPage[1], 16);
  // Four groups take 2 * 4 * (2 + 1) = 24 entries, and each of the ten marked columns takes one
  // more, which leaves 990.
  EXPECT_EQ(r.t->wBCFreeEntry, 1024 - 8 * 3 - 10);
  EXPECT_EQ(r.t->bad_plane_mask, 0);
  EXPECT_EQ(r.t->wDummyBytes, 64);
  EXPECT_EQ(r.t->bVxEccIdx, 0);
  // Plane 1's frames: 1060 good columns from 0 pass 5 bad ones (3..1024) and end at 1064;
  // planes without columns keep the default layout.
  EXPECT_EQ(r.Starts(1, 2), (std::vector<std::uint16_t>{0, 1065}));
  EXPECT_EQ(r.Starts(0, 2), (std::vector<std::uint16_t>{0, 1060}));
  // The group map names them: the controller reads with them left out.
  const auto header = r.drive->WithState([](sim::DriveState& s) { return s.sorting.bad_columns.header; });
  ASSERT_GE(header.size(), 5u);
  EXPECT_EQ(header[0], 1);
  EXPECT_EQ(header[3], 3);
}

TEST(BadColumnTable, TwoByteColumnsAreMarkedAsPairsFromTheEvenColumn) {
  sim::SortFaults faults;
  for (std::uint16_t c : {11, 40, 41, 998}) faults.columns.columns.push_back(Stuck(2, c));
  Rig r(SmallFlash(), faults);
  r.t->opt.bBclBytes = 2;
  binsort::S_BuildBCTable(*r.t, true);
  EXPECT_EQ(r.Marked(2), (Columns{10, 11, 40, 41, 998, 999}));
  EXPECT_EQ(r.Marked(1), Columns{});
  // A pair costs one entry, not two: columns 40 and 41 fall into the same pair, so four planted
  // columns need three entries.
  EXPECT_EQ(r.t->wBCFreeEntry, 1024 - 8 * 3 - 3);
}

TEST(BadColumnTable, TheTableSentMakesOrdinaryReadsOfAPlaneWithBadColumnsReadAsAPlaneWithout) {
  // One-byte columns (the unpacked form reaches the controller) and two-byte ones (the
  // packed form, pairs from the even column).
  for (std::uint8_t bcl : {1, 2}) {
    sim::SortFaults faults;
    for (std::uint16_t c : {5, 300, 700, 1100, 1500, 2000}) faults.columns.columns.push_back(Stuck(1, c, 0xFF));
    // A drive of the same profile without faults supplies the expected results, so the comparison
    // does not depend on the error count an unaffected frame reports.
    Rig clean(SmallFlash());
    Rig r(SmallFlash(), faults);
    r.t->opt.bBclBytes = bcl;
    // Block 5 is also a test block, so the build erases and programs it in between; FrameResults
    // writes it afresh for each measurement.
    const std::uint16_t block = 5;  // plane 1
    const auto reference = clean.FrameResults(block);
    const auto before = r.FrameResults(block);
    ASSERT_EQ(before.size(), reference.size());
    // 8 bits per column: frame 0 holds three of them, frame 1 three.
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(before[i], reference[i] + 24) << i;
    binsort::S_BuildBCTable(*r.t, true);
    EXPECT_EQ(r.Marked(1), bcl == 1 ? (Columns{5, 300, 700, 1100, 1500, 2000})
                                    : (Columns{4, 5, 300, 301, 700, 701, 1100, 1101, 1500, 1501, 2000, 2001}));
    // With the table in place the 24 extra flips are gone from every frame, because the frames are
    // laid around the marked columns.
    EXPECT_EQ(r.FrameResults(block), reference) << int{bcl};
    // Another plane was never affected.
    EXPECT_EQ(r.FrameResults(6), clean.FrameResults(6)) << int{bcl};
  }
}

TEST(BadColumnTable, ABadPlaneIsGivenUpAndLosesItsColumnsBeforeTheFrameStarts) {
  sim::SortFaults faults;
  faults.columns.bad_planes = {{0, 3}};
  faults.columns.columns.push_back(Stuck(0, 900));
  Rig r(SmallFlash(), faults);
  r.OpenLog();
  binsort::S_BuildBCTable(*r.t, true);
  // The mask has one bit per plane, so plane 3 is 0x08, while the log counts planes from 1 and
  // calls it plane 4.
  EXPECT_EQ(r.t->bad_plane_mask, 0x08);
  EXPECT_EQ(r.Marked(3), Columns{});
  EXPECT_EQ(r.Marked(0), Columns{900});
  // A plane given up keeps the default layout, since its marks are dropped before the starts are
  // computed. Plane 0 still has column 900 inside its first frame, which moves the second start
  // from 1060 to 1061.
  EXPECT_EQ(r.Starts(3, 2), (std::vector<std::uint16_t>{0, 1060}));
  EXPECT_EQ(r.Starts(0, 2), (std::vector<std::uint16_t>{0, 1061}));
  EXPECT_NE(r.Log().find("Bad Plane 4 Very Bad BC : "), std::string::npos);
}

TEST(BadColumnTable, InputIndexSevenFallsBackToSixAndKeepsItOnlyWhenTheColumnsNeedTheRoom) {
  // 2,320-byte pages: index 7 leaves 16 spare bytes, index 6 leaves 40.
  struct Case {
    std::size_t columns;
    std::uint8_t ecc;
    std::uint16_t dummy;
  };
  // 20 columns do not fit into the 16 spare bytes of index 7, so index 6 stays. 10 columns and
  // none do fit, and the index in use returns to 7.
  for (const Case& c : {Case{20, 6, 40}, Case{10, 7, 16}, Case{0, 7, 16}}) {
    sim::SortFaults faults;
    for (std::size_t i = 0; i < c.columns; ++i) faults.columns.columns.push_back(Stuck(0, static_cast<std::uint16_t>(50 + 97 * i)));
    Rig r(Flash(1, 1, 4, 272), faults);
    r.Ecc(7);
    binsort::S_BuildBCTable(*r.t, true);
    // Grading ends on index 6 in all three cases; what differs is the index the drive is left
    // with, checked next.
    EXPECT_EQ(r.t->bBCTEccIdx, 6) << c.columns;
    EXPECT_EQ(r.t->bVxEccIdx, c.ecc) << c.columns;
    EXPECT_EQ(r.t->wDummyBytes, c.dummy) << c.columns;
    EXPECT_EQ(r.Marked(0).size(), c.columns);
    // The frame layout follows the index in use.
    const std::uint16_t second = c.ecc == 6 ? 1144 : 1156;
    if (c.columns == 0) {
      EXPECT_EQ(r.Starts(0, 2), (std::vector<std::uint16_t>{0, second}));
    }
  }
}

// Grading of one group with hand-made counts: `bad` columns flip on every tested page.
struct Grading {
  // Prepares what the sampling would have left behind, so a grading rule can be tested without
  // commands to the drive: one group, ten tested pages, ample free entries, and `known` columns
  // already set in the bitmap.
  explicit Grading(std::uint8_t input, std::size_t bad, std::size_t known = 0) : r(Flash(1, 1, 4, 272)) {
    r.Ecc(input);
    r.t->bBCTEccIdx = input;
    r.t->wDummyBytes = binsort::S_SpareBytes(*r.t, input);
    r.t->bBCTRows = r.t->bBCTCols = 1;
    r.t->bBCTGroup[0] = 0x101;
    r.t->wBCTTestPage[0] = 10;
    r.t->wBCFreeEntry = 1000;
    counts.assign(r.t->wPageSize, 0);
    bitmap.assign((r.t->wPageSize + 7) / 8, 0);
    // Bad columns start at 20 in steps of 3, so even 70 of them end at 227, well below the known
    // columns from 1600 on.
    for (std::size_t i = 0; i < bad; ++i) counts[20 + 3 * i] = 10;
    for (std::size_t i = 0; i < known; ++i) bitmap[200 + i] = 0x01;  // columns 1600, 1608, ..
  }
  // The count of marked columns is handed over as 0 on each call and comes back through the
  // reference.
  void Grade() {
    int marked = 0;
    binsort::S_GradeBCGroup(*r.t, counts.data(), bitmap, marked, 0);
    this->marked = marked;
  }
  // Must stay the first member that is built: the constructor sizes the other two from its page
  // size.
  Rig r;
  std::vector<std::uint32_t> counts;
  std::vector<std::uint8_t> bitmap;
  int marked = 0;
};

TEST(BadColumnSampling, UsablePagesCountTheirFlipsWithoutOverflowAndTooFewFailTheSampling) {
  sim::SortFaults faults;
  faults.columns.columns = {Stuck(1, 40), Stuck(1, 41, 0x01)};
  Rig r(SmallFlash(), faults);
  r.t->bBCTGroup[1] = 0x102;
  binsort::C_MakePageList(*r.t, 0);
  // The page list and the block selection must be in place before the erase, which works on the
  // selected blocks, and the sampling needs those blocks erased.
  binsort::C_SelectGroupBlocks(*r.t, 0x102);  // blocks 1 and 5
  binsort::D_EraseBlockList(*r.t, 0, 1);
  // Five sectors are the 2,176-byte page rounded up to whole sectors.
  std::vector<std::uint8_t> data(5 * 512);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 1);
  std::vector<std::uint32_t> counts(r.t->wPageSize, 0);
  counts[41] = 0xFFFFFFFAu;  // 16 flips: sums below the maximum are stored, the maximum never
  EXPECT_TRUE(binsort::B_SampleBCGroup(*r.t, counts.data(), 0, data, 5, 1));
  EXPECT_EQ(r.t->wBCTTestPage[1], 16);
  EXPECT_EQ(counts[40], 64u);
  // Column 41 adds one flip per page: from 0xFFFFFFFA four additions are stored, and from
  // 0xFFFFFFFE on the remaining twelve are refused, because the next sum would be the maximum.
  EXPECT_EQ(counts[41], 0xFFFFFFFEu);
  EXPECT_EQ(counts[42], 0u);
  // Pages never written (the full-block option without its program) differ in most
  // bytes by more than one bit: none counts.
  binsort::D_EraseBlockList(*r.t, 0, 1);
  r.t->opt.xReadAfterWriteFullBlk = 1;
  std::vector<std::uint32_t> none(r.t->wPageSize, 0);
  EXPECT_FALSE(binsort::B_SampleBCGroup(*r.t, none.data(), 0, data, 5, 1));
  EXPECT_EQ(r.t->wBCTTestPage[1], 0);
  // Rejected pages must leave the counts untouched, not just the page counter.
  EXPECT_EQ(std::count(none.begin(), none.end(), 0u), static_cast<long>(none.size()));
}

TEST(BadColumnGrading, InputIndexNineFallsBackByTheRoomTheColumnsNeed) {
  // Spare bytes of the 2,320-byte page: index 9: 12, 7: 16, 6: 40 (x 1.6 = 64).
  struct Case {
    std::size_t bad, known;
    std::uint8_t index;
    std::uint16_t dummy;
  };
  const Case cases[] = {
      {5, 0, 9, 12},   // fits in the spare bytes of 9
      {10, 4, 7, 16},  // 14 < 16
      {30, 0, 6, 40},  // 30 >= 16, 64 >= 30
      {64, 0, 6, 40},  // the limit
      {70, 0, 9, 12},  // too much: nothing changes
  };
  for (const Case& c : cases) {
    Grading g(9, c.bad, c.known);
    if (c.bad == 70) g.r.OpenLog();
    g.Grade();
    EXPECT_EQ(g.r.t->bBCTEccIdx, c.index) << c.bad;
    EXPECT_EQ(g.r.t->wDummyBytes, c.dummy) << c.bad;
    // Marking stops at the spare bytes of the chosen index, less the columns already known. With
    // 64 bad columns index 6 is chosen but 40 are marked; with 70 the index stays 9 and 12 are
    // marked.
    EXPECT_EQ(static_cast<std::size_t>(g.marked), std::min<std::size_t>(c.bad, c.dummy - c.known)) << c.bad;
    if (c.bad == 70) {
      EXPECT_NE(g.r.Log().find("Plane 1 Very Bad BC : 70 Multi:1.00 too much"), std::string::npos);
    }
  }
}

TEST(BadColumnGrading, TheFallbackNeedsOneCeAndAStrongInput) {
  struct Case {
    std::uint8_t input, ces;
    std::uint8_t index;
  };
  // Two columns would fit into index 7's 16 spare bytes, yet input 7 still drops to 6: it does not
  // wait for a need, as input 9 does. A second CE blocks the fallback, and inputs 6 and 3 stay as
  // they are.
  for (const Case& c : {Case{7, 1, 6}, Case{7, 2, 7}, Case{6, 1, 6}, Case{3, 1, 3}}) {
    Grading g(c.input, 2);
    g.r.t->bMaxCE = c.ces;
    g.Grade();
    EXPECT_EQ(g.r.t->bBCTEccIdx, c.index) << int{c.input} << " " << int{c.ces};
  }
}

TEST(BadColumnGrading, LowEccSkipSetsTheVeryBadLimitOutOfReachAndKeepsTheIndex) {
  Grading g(7, 4);
  g.r.OpenLog("LowECCSFT=4\r\n");
  g.r.t->bFlashType = 2;
  g.r.t->wMaxPage = 768;
  g.r.t->wSlcPages = 256;
  g.Grade();
  // The same flash with input 7 would fall back to 6 without the skip; here the index and its 16
  // spare bytes stay.
  EXPECT_EQ(g.r.t->bBCTEccIdx, 7);
  EXPECT_EQ(g.r.t->wDummyBytes, 16);
  EXPECT_EQ(g.marked, 4);  // marking itself goes on
  const std::string log = g.r.Log();
  EXPECT_NE(log.find("IsSkipLowECCOption"), std::string::npos);
  EXPECT_EQ(log.find("Very Bad BC"), std::string::npos);
}

TEST(BadColumnGrading, ExhaustedFreeEntriesEndMarkingInLaterGroups) {
  Rig r(SmallFlash(2));
  r.t->bBCTRows = 1;
  r.t->bBCTCols = 2;
  r.t->bBCTGroup[0] = 0x101;
  r.t->bBCTGroup[1] = 0x102;
  r.t->wBCTTestPage[0] = r.t->wBCTTestPage[1] = 10;
  r.t->wDummyBytes = 64;
  r.t->wBCFreeEntry = 3;
  std::vector<std::vector<std::uint32_t>> counts(16, std::vector<std::uint32_t>(r.t->wPageSize, 0));
  // The counts fall as the column number rises, 39 for column 100 down to 35 for column 500, so
  // marking by size takes the low columns first. The 64 spare bytes are no limit here; the three
  // free entries are.
  for (std::uint16_t c : {100, 200, 300, 400, 500}) counts[0][c] = counts[1][c] = 40 - c / 100;
  for (std::size_t g : {0u, 1u}) r.t->pbyBCTBitmap[g].assign((r.t->wPageSize + 7) / 8, 0);
  // The pointers past the second group stay null, which fits the grid of one row and two columns
  // set above.
  std::uint32_t* groups[16] = {counts[0].data(), counts[1].data()};
  binsort::S_GradeBCGroups(*r.t, groups);
  EXPECT_EQ(r.Marked(0), (Columns{100, 200, 300}));  // the largest first
  EXPECT_EQ(r.Marked(1), Columns{});
  EXPECT_EQ(r.t->wBCFreeEntry, 0);
}

TEST(BadColumnGrading, KnownColumnsUseTheBudgetAndAreNotMarkedAgain) {
  Grading g(0, 6, 3);
  g.r.t->wDummyBytes = 7;
  g.counts[1600] = 10;  // a known column's count is dropped
  g.Grade();
  // Seven spare bytes less three known columns leave room for four of the six bad ones, and each
  // takes a free entry: 1000 - 4 = 996.
  EXPECT_EQ(g.marked, 4);
  EXPECT_EQ(g.r.t->wBCFreeEntry, 996);
  EXPECT_EQ(g.counts[1600], 0u);
}

TEST(BadColumnFrames, StartsOfASmallPageInBothForms) {
  Rig r(SmallFlash());
  r.t->wPageSize = 2200;
  r.t->bMaxK = 4;
  std::vector<std::uint8_t> bitmap((2200 + 7) / 8, 0);
  for (std::uint16_t c : {5, 100, 1070}) bitmap[c / 8] |= static_cast<std::uint8_t>(1u << (c % 8));
  // Room for sixteen two-byte starts; the four frames here fill the first eight bytes.
  std::uint8_t row[32] = {};
  // Frame 0 of 1060 (1052 + 8) columns ends at 1061; frame 1 of 1052 at 2114; frame 2
  // meets the page end: frame 3 starts one column after it.
  binsort::S_CalcFrameStart(*r.t, row, bitmap);
  std::vector<std::uint16_t> starts;
  for (int k = 0; k < 4; ++k) starts.push_back(binsort::S_GetBE16(row + 2 * k));
  EXPECT_EQ(starts, (std::vector<std::uint16_t>{0, 1062, 2115, 2116}));
  // Frames of 1056 columns throughout.
  std::memset(row, 0, sizeof row);
  binsort::S_CalcFrameStartV2(*r.t, row, bitmap);
  starts.clear();
  for (int k = 0; k < 4; ++k) starts.push_back(binsort::S_GetBE16(row + 2 * k));
  // Frame 0 passes columns 5 and 100 and covers 1056 + 2 columns, so frame 1 starts at 1058. Frame
  // 1 passes column 1070 and ends after 1057 more, at 2114. Frame 2 then meets the page end as
  // before.
  EXPECT_EQ(starts, (std::vector<std::uint16_t>{0, 1058, 2115, 2116}));
}

TEST(BadColumnTable, APageOfEighteenThousandBytesIsComparedWhole) {
  // The columns sit on both sides of the 8 KB and 16 KB borders, and 18343 is the last column of
  // the page.
  const Columns planted = {100, 8191, 8192, 12000, 16383, 16384, 18000, 18343};
  sim::SortFaults faults;
  for (std::uint16_t c : planted) faults.columns.columns.push_back(Stuck(0, c));
  Rig r(Flash(1, 1, 32, 1960), faults);
  ASSERT_EQ(r.t->wPageSize, 18344);
  binsort::S_BuildBCTable(*r.t, true);
  // Past 8 KB and past the 16 KB the fill holds, only the planted columns.
  EXPECT_EQ(r.Marked(0), planted);
  // The raw reads took the whole page.
  std::size_t reads = 0;
  for (const auto& c : r.host->Commands())
    if (c.cdb[1] == 0xEE && c.cdb[2] == 0x41) {
      ++reads;
      // 18,344 bytes need 36 sectors, since 35 hold just 17,920.
      EXPECT_EQ(c.length, 36u * 512);
    }
  // Two test blocks of 8 pages, with one read per page.
  EXPECT_EQ(reads, 16u);
}

TEST(BadColumnTable, Ed3FlashSamplesSlcPagesFirstThenNativePagesOfWholeProgrammedBlocks) {
  for (bool slc_only : {false, true}) {
    sim::SortFaults faults;
    faults.columns.columns.push_back(Stuck(1, 33));
    Rig r(Flash(1, 2, 4, 128), faults);
    r.t->bFlashType = 2;
    r.t->bPageType = 3;
    r.t->wSlcPages = 4;
    r.t->xED3SLC = slc_only ? 1 : 0;
    r.t->bEd3Mode = 0x40;
    // Limits the first pass to four pages, so a group of four blocks takes 16 programs and 16
    // reads there.
    binsort::SetListCount(r.t->list_a, 4);  // the SLC pages 0-3
    binsort::S_BuildBCTable(*r.t, true);
    // Counts of each operation by the mode byte (CDB byte 3) it went out with.
    std::map<std::pair<int, int>, int> ops;
    for (const auto& c : r.host->Commands())
      if (c.cdb[1] == 0xEE && (c.cdb[2] == 0x31 || c.cdb[2] == 0x40 || c.cdb[2] == 0x41)) ++ops[{c.cdb[2], c.cdb[3]}];
    // Pass 0: SLC access (bit 2), plane bits 1 or 3 add 1, one page at a time, the
    // blocks erased after each group; pass 1: every block programmed whole, then read.
    // The last erase goes out with the mode byte the sampling left.
    std::map<std::pair<int, int>, int> want = {{{0x31, 6}, 1},  {{0x40, 4}, 16}, {{0x41, 4}, 16}, {{0x31, 4}, 1},
                                               {{0x40, 5}, 16}, {{0x41, 5}, 16}, {{0x31, 5}, 1}};
    if (!slc_only) {
      // The second pass programs each of the four test blocks with one command and then reads all
      // 8 pages of each for both groups, 32 reads a group.
      want[{0x31, 10}] = 1;
      want[{0x40, 10}] = 4;
      want[{0x41, 8}] = 32;
      want[{0x41, 9}] = 32;
      want[{0x31, 9}] = 1;
    } else {
      // Without the second pass the closing erase goes out with mode byte 5 as well, so it is
      // counted together with the erase after the second group.
      want[{0x31, 5}] = 2;
    }
    // Comparing whole maps also catches an operation sent with an unexpected mode byte.
    EXPECT_EQ(ops, want) << slc_only;
    // The mode byte changes during both passes and has to be put back at the end.
    EXPECT_EQ(r.t->bEd3Mode, 0x40);
    // Both groups hold the blocks of both planes on this flash: both see column 33.
    EXPECT_EQ(r.Marked(0), Columns{33});
    EXPECT_EQ(r.Marked(1), Columns{33});
  }
}

TEST(BadColumnTable, TheFullBlockOptionProgramsEveryTestBlockOnceOnNormalAndEfNandFlash) {
  for (std::uint8_t type : {0, 1}) {
    sim::SortFaults faults;
    faults.columns.columns.push_back(Stuck(0, 1234));
    Rig r(SmallFlash(), faults);
    r.t->bFlashType = type;
    r.t->opt.xReadAfterWriteFullBlk = 1;
    binsort::S_BuildBCTable(*r.t, true);
    std::size_t programs = 0, reads = 0;
    for (const auto& c : r.host->Commands()) {
      programs += c.cdb[1] == 0xEE && c.cdb[2] == 0x40;
      reads += c.cdb[1] == 0xEE && c.cdb[2] == 0x41;
    }
    EXPECT_EQ(programs, 8u) << int{type};  // the eight test blocks, not every page
    // The programs drop to one per block, but reading still goes page by page: 8 blocks of 8
    // pages.
    EXPECT_EQ(reads, 64u) << int{type};
    EXPECT_EQ(r.Marked(0), Columns{1234}) << int{type};
  }
}

TEST(BadColumnTable, NothingForDfsOrTheOlderControllerAndNoSamplingWithoutTheManualList) {
  for (int kind : {0, 1, 2}) {
    sim::SortFaults faults;
    faults.columns.columns.push_back(Stuck(0, 10));
    Rig r(SmallFlash(), faults);
    if (kind == 0) r.t->bSortScanType = 0x40;
    if (kind == 1) r.t->bVxChip = 5;
    if (kind == 2) r.t->opt.xDisableManualBCL = 1;
    binsort::S_BuildBCTable(*r.t, true);
    std::size_t raw = 0;
    for (const auto& c : r.host->Commands()) raw += c.cdb[1] == 0xEE && (c.cdb[2] == 0x40 || c.cdb[2] == 0x41);
    EXPECT_EQ(raw, 0u) << kind;
    if (kind < 2) {
      // The first two kinds send no command of any sort. With the manual list disabled the groups
      // are still set up, and just the raw programs and reads are left out.
      EXPECT_TRUE(r.host->Commands().empty()) << kind;
    } else {
      EXPECT_EQ(r.t->bBCTGroup[0], 0x101);
    }
  }
}

TEST(BadColumnTable, AStopDuringTheSamplingEndsTheBuild) {
  Rig r(SmallFlash());
  r.host->WriteStatusAt(20, 0x84);
  binsort::S_BuildBCTable(*r.t, true);
  EXPECT_EQ(r.t->st.status, 0x84);
  std::size_t headers = 0;
  for (const auto& c : r.host->Commands()) headers += c.cdb[1] == 0xEE && c.cdb[2] == 0x78;
  EXPECT_EQ(headers, 1u);  // the plain send at the start only
  // Sampling narrows the list to one group's blocks at a time, so a stop in the middle must still
  // restore all eight.
  EXPECT_EQ(r.t->test_blocks[511], 8);  // the whole test-block list again
}

TEST(BadColumnTable, CountArraysThatCannotBeHadEndTheBuildWithTheMemoryStatus) {
  Rig r(SmallFlash());
  r.t->alloc_fail_at = 1;
  binsort::S_BuildBCTable(*r.t, true);
  EXPECT_EQ(r.t->st.status, 0x8D);
  std::size_t raw = 0, headers = 0;
  for (const auto& c : r.host->Commands()) {
    // Erases are counted too: the failure has to come before any test block is touched.
    raw += c.cdb[1] == 0xEE && (c.cdb[2] == 0x40 || c.cdb[2] == 0x41 || c.cdb[2] == 0x31);
    headers += c.cdb[1] == 0xEE && c.cdb[2] == 0x78;
  }
  EXPECT_EQ(raw, 0u);
  EXPECT_EQ(headers, 1u);
}

TEST(BadColumnDumps, NamesByMaskAndPass) {
  Rig r(SmallFlash());
  // The name carries the CE byte of the mask, a four-character tag and the plane byte in hex. The
  // tag is blank underscores for pass 0; for pass 1 it is Strg, or 8LC_ on flash type 2.
  EXPECT_EQ(binsort::S_BCTDumpName(*r.t, 0x102, 0), "_BCT_1______02.txt");
  EXPECT_EQ(binsort::S_BCTDumpName(*r.t, 0x105, 1), "_BCT_1_Strg_05.txt");
  EXPECT_EQ(binsort::S_BCTDumpName(*r.t, 0x408, 0), "_BCT_4______08.txt");
  r.t->bFlashType = 2;
  EXPECT_EQ(binsort::S_BCTDumpName(*r.t, 0x201, 1), "_BCT_2_8LC__01.txt");
}

// Builds one expected histogram line. The bins are the eleven ranges from 0 to 250 in steps of 25,
// then New and Old; bins not given are padded with zeros.
std::string Row(int k, std::vector<int> bins) {
  std::string s = "[K" + std::string(k < 16 ? "0" : "") + "0123456789ABCDEF"[k % 16] + "] ";
  bins.resize(13, 0);
  char buf[8];
  for (int b : bins) {
    std::snprintf(buf, sizeof buf, "%04X ", b);
    s += buf;
  }
  return s + "\n";
}

TEST(BadColumnDumps, SamplingDumpWithItsHistogram) {
  Rig r(SmallFlash());
  r.t->wPageSize = 40;
  r.t->bMaxK = 2;
  r.t->wDummyBytes = 0x1C;
  std::vector<std::uint32_t> counts(40, 0);
  counts[1] = 30;
  counts[2] = 260;
  counts[21] = 5000;
  counts[39] = 9000;
  std::string want = "Test Page : 1a\n0x0000\n";
  want += "00000000 0000001E 00000104 00000000 00000000 00000000 00000000 00000000 "
          "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 \n";
  want += "00000000 00000000 00000000 00000000 00000000 00001388 00000000 00000000 "
          "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 \n";
  want += "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00002328 ";
  want += "\n";
  want += "         0   25   50   75  100  125  150  175  200  225  250  New  Old\n";
  // A chunk is 40 / 2 = 20 columns. In the first, 30 falls into the range from 25 and 260 into the
  // one from 250, leaving 18 zeros. In the second, 5000 and 9000 are in none of the ranges and
  // appear as one each under New and Old.
  want += Row(0, {18, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  want += Row(1, {18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1});
  // Rows without a chunk are printed as well, so the histogram has 16 lines for every frame count.
  for (int k = 2; k < 16; ++k) want += Row(k, {});
  want += "wDummyBytes: 0x1C, Very Bad: 0x04";
  EXPECT_EQ(binsort::S_FormatBCTSampling(*r.t, counts.data(), 0x1A, 4), want);

  // A last chunk beyond row 15 counts in row 15: 35 columns in chunks of 2.
  r.t->wPageSize = 35;
  r.t->bMaxK = 16;
  const std::vector<std::uint32_t> zeros(35, 0);
  const std::string text = binsort::S_FormatBCTSampling(*r.t, zeros.data(), 1, 0);
  // 35 / 16 gives chunks of 2 columns, so columns 30 to 34 belong to chunks 15, 16 and 17 and are
  // added up in the last row.
  EXPECT_NE(text.find(Row(15, {5})), std::string::npos);
  EXPECT_NE(text.find(Row(14, {2})), std::string::npos);
}

TEST(BadColumnDumps, TheBuildWritesTheSamplingDumpsAndTheBuffer) {
  sim::SortFaults faults;
  faults.columns.columns.push_back(Stuck(1, 9));
  Rig r(SmallFlash(2), faults);
  // No log is opened in this test, so the directory the dumps go to has to exist beforehand.
  fs::create_directories(r.dir / "log" / "Port01");
  r.t->log_att = 2;
  binsort::S_BuildBCTable(*r.t, true);
  const std::string dump = r.Dump("_BCT_1______02.txt");
  // The page count is printed in hex: 10 stands for the 16 sampled pages.
  EXPECT_EQ(dump.rfind("Test Page : 10\n0x0000\n00000000 ", 0), 0u);
  EXPECT_NE(dump.find("00000040 "), std::string::npos);  // column 9: 4 bits x 16 pages
  EXPECT_TRUE(fs::exists(r.dir / "log" / "Port01" / "_BCT_1______01.txt"));
  std::string buffer = "sThrd->wDummyBytes: 0x40\nbBCTGroup: 0x101 \n";
  std::string bytes;
  // The bitmap of 2,176 columns has 272 bytes, printed 16 to a line.
  for (int i = 0; i < 272; ++i) {
    bytes += "00 ";
    if ((i + 1) % 16 == 0) bytes += "\n";
  }
  buffer += bytes + "\nwBadCnt: 0x00 \n\nbBCTGroup: 0x102 \n";
  std::string bytes2 = bytes;
  // Each byte takes three characters in the dump, so byte 1 starts at position 3.
  bytes2.replace(3, 2, "02");  // column 9: bit 1 of byte 1
  buffer += bytes2 + "\nwBadCnt: 0x01 \n\n";
  EXPECT_EQ(r.Dump("_BCT_Buffer.txt"), buffer);
}

}  // namespace
