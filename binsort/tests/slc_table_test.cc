// The SLC working-block table on the simulated sorting firmware: the choice by level
// and block number, the controller image, weak and missing planes, the erase count,
// the table check and its failure, the CE limit; and the even/odd page check: its
// rules as tables, the scans it runs on flash with even/odd faults and its read-retry
// order choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "binsort/device.h"
#include "binsort/erase_steps.h"
#include "binsort/levels.h"
#include "binsort/page_lists.h"
#include "binsort/read_retry.h"
#include "binsort/slc_table.h"
#include "binsort/xlc_scan.h"
#include "sort_rig.h"

namespace {

using binsort::sThrd;
using binsort_test::LoggedCommand;
using binsort_test::Rig;

bool Has(const std::string& log, const std::string& line) { return log.find(line) != std::string::npos; }

// One CE and die of two planes of 8 blocks, 8 SLC pages; ED3 model 2, three slots, the
// table check through control byte 380. Every block starts at level 3.
void SlcTableDrive(Rig& r, const std::string& settings = "") {
  sThrd& t = *r.t;
  t.bFlashType = 2;
  t.bPageType = 5;
  t.bEd3Model = 2;
  t.bEd3Mode = 0x08;
  t.bEd3Flag = 0x08;
  t.bInterBlkCnt = 3;
  t.bFlashGenCode = 1;
  t.bVender = 0xAD;
  t.wSlcPages = 8;
  t.bPattern = 0x5A;
  t.bCeSelector = 1;
  for (std::uint32_t b = 0; b < t.wMaxBlock; ++b) binsort::C_SetNibble(t.slc_levels, b, 3);
  r.extra_settings = settings;
  r.OpenLog();
  r.host->ClearLog();
}

void Level(sThrd& t, std::uint32_t block, std::uint8_t level) { binsort::C_SetNibble(t.slc_levels, block, level); }

std::vector<std::uint16_t> RangeBlocks(const Rig& r, std::uint8_t op) {
  std::vector<std::uint16_t> out;
  for (const LoggedCommand& c : r.Ops(op))
    if (binsort::S_GetBE16(&c.cdb[8]) == 1) out.push_back(binsort::S_GetBE16(&c.cdb[6]));
  return out;
}

std::vector<std::uint8_t> ControllerBytes(const Rig& r, std::uint16_t offset, std::size_t n) {
  const std::uint16_t base = r.t->addr.var_base;
  return r.drive->WithState([&](sim::DriveState& s) { return s.memory.Bytes(2, base + offset, n); });
}

TEST(SlcBlockTable, ChoosesByLevelThenBlockNumberAndWritesTheControllerImage) {
  // Plane 0 (even blocks): 4 and 10 at level 1, 2, 6 and 8 at level 2; block 0 is level
  // 1 but the SLC result left it out. Plane 1: 3, 5, 7 and 9 at level 1.
  Rig r(binsort_test::Flash(1, 1, 8));
  SlcTableDrive(r);
  sThrd& t = *r.t;
  for (std::uint32_t b : {0u, 4u, 10u, 3u, 5u, 7u, 9u}) Level(t, b, 1);
  for (std::uint32_t b : {2u, 6u, 8u}) Level(t, b, 2);
  binsort::C_SetBit(t.pbySLCBlkBMP, 0);
  std::uint16_t missing = 0xAAAA;
  ASSERT_EQ(binsort::C_BuildSlcBlkTable(t, missing, nullptr), 1);
  EXPECT_EQ(missing, 0);
  const std::uint16_t plane0[3] = {4, 10, 2}, plane1[3] = {3, 5, 7};
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(t.wSlcBlk[0][0][0][s], plane0[s]) << s;
    EXPECT_EQ(t.wSlcBlk[0][0][1][s], plane1[s]) << s;
  }
  EXPECT_EQ(t.xSlcBlkTableValid, 1);
  EXPECT_EQ(t.xNoSlcTable, 0);
  EXPECT_EQ(t.bEd3Flag, 0x08);
  EXPECT_EQ(t.bEd3Mode, 0x08);
  EXPECT_EQ(t.bPattern, 0x5A);

  // [CE 0][plane 0][slot 0..2], then [CE 0][plane 1][..]; every other entry 0xFFFF.
  std::vector<std::uint8_t> want(96, 0xFF);
  const std::uint8_t head[12] = {0x00, 0x04, 0x00, 0x0A, 0x00, 0x02, 0x00, 0x03, 0x00, 0x05, 0x00, 0x07};
  std::memcpy(want.data(), head, sizeof head);
  EXPECT_EQ(ControllerBytes(r, 0xC0, 96), want);
  EXPECT_EQ(ControllerBytes(r, 380, 1), std::vector<std::uint8_t>{1});

  // Each table block erased, programmed over its 8 SLC pages and read, in SLC mode.
  const std::vector<std::uint16_t> blocks = {4, 10, 2, 3, 5, 7};
  EXPECT_EQ(RangeBlocks(r, 0x21), blocks);
  EXPECT_EQ(RangeBlocks(r, 0x22), blocks);
  EXPECT_EQ(RangeBlocks(r, 0x23), blocks);
  for (const LoggedCommand& c : r.Ops(0x22)) {
    EXPECT_EQ(binsort::S_GetBE16(&c.cdb[12]), 8);
    EXPECT_EQ(c.cdb[14], 1) << "the section's CE selector";
    EXPECT_TRUE(c.cdb[3] & 0x04) << "SLC access";
    ASSERT_GE(c.data_out.size(), 4u);
  }
  const std::string log = r.Log();
  EXPECT_TRUE(Has(log, "sThrd->wSlcBlk[0][0][0][2] = 2 lvl:2")) << log;
  EXPECT_TRUE(Has(log, "sThrd->wSlcBlk[0][0][1][0] = 3 lvl:1")) << log;
}

TEST(SlcBlockTable, BuiltOnlyForTheModelsThatHaveOne) {
  struct Case {
    std::uint8_t model, samsung256;
    int built;
  } cases[] = {{2, 0, 1}, {3, 0, 1}, {4, 0, 1}, {5, 0, 1}, {7, 0, 1}, {0, 0, 0}, {1, 0, 0}, {6, 0, 0}, {0, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.model});
    Rig r(binsort_test::Flash(1, 1, 8));
    SlcTableDrive(r);
    r.t->bEd3Model = c.model;
    r.t->bSamsung256 = c.samsung256;
    std::uint16_t missing = 0;
    EXPECT_EQ(binsort::C_BuildSlcBlkTable(*r.t, missing, nullptr), c.built);
    EXPECT_EQ(r.t->xNoSlcTable, c.built ? 0 : 1);
    EXPECT_EQ(r.host->Commands().empty(), c.built == 0);
  }
}

TEST(SlcBlockTable, Ed3PlanesCountedInPairsGetAValidTableOfTheirPairs) {
  // Four planes read as two pairs: the table is chosen for planes 0 and 1 (block & 1)
  // and the controller image holds just those, so the table stays valid.
  sim::FlashProfile p = binsort_test::Flash(1, 1, 4);
  p.planes = 4;
  Rig r(p);
  SlcTableDrive(r);
  sThrd& t = *r.t;
  t.bPageType = 1;
  t.bInterBlkCnt = 1;
  ASSERT_EQ(binsort::S_SlcTablePlanes(t), 2);
  std::uint16_t missing = 0;
  ASSERT_EQ(binsort::C_BuildSlcBlkTable(t, missing, nullptr), 1);
  EXPECT_EQ(t.xSlcBlkTableValid, 1);
  EXPECT_EQ(t.plane_disable[0], 0);
  std::vector<std::uint8_t> want(96, 0xFF);
  const std::uint8_t head[] = {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01};
  std::memcpy(want.data(), head, sizeof head);
  EXPECT_EQ(ControllerBytes(r, 0xC0, 96), want);
}

TEST(SlcBlockTable, APlaneThatCannotBeFilledGoesToTheKnownBadBitmapOnOneDiePerCe) {
  // Plane 1 offers only blocks 3 (level 1) and 5 (level 2): the others are level 0.
  for (std::uint8_t dies : {1, 2}) {
    SCOPED_TRACE(int{dies});
    Rig r(binsort_test::Flash(1, dies, 8));
    SlcTableDrive(r);
    sThrd& t = *r.t;
    for (std::uint32_t b = 1; b < t.wMaxBlock; b += 2) Level(t, b, 0);
    Level(t, 3, 1);
    Level(t, 5, 2);
    std::uint16_t missing = 0;
    binsort::C_BuildSlcBlkTable(t, missing, nullptr);
    if (dies == 2) {
      // The second die's plane 1 is missing too, but only one-die drives record it.
      EXPECT_EQ(missing, 0);
      continue;
    }
    EXPECT_EQ(missing, 0x0002);
    EXPECT_EQ(RangeBlocks(r, 0x22), (std::vector<std::uint16_t>{0, 2, 4})) << "the missing plane is not proven";
    EXPECT_EQ(t.xSlcBlkTableValid, 0) << "CE 0 die 0 lacks a block of plane 1";
    EXPECT_EQ(t.plane_disable[0], 0x02);
    binsort::C_MarkSlcBlkTable(t, missing);
    std::vector<std::uint32_t> want = {0, 2, 4};
    for (std::uint32_t b = 1; b < t.wMaxBlock; b += 2) want.push_back(b);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(r.BadBlocks(t.known_bad), want);
  }
}

TEST(SlcBlockTable, AWeakPlaneReturnsAtOnceAndClearsTheSavedSectionOnlyUnderAllFourConditions) {
  struct Case {
    const char* name;
    std::uint8_t opt1, flash_type, retry_item, scan_mode;
    bool cleared;
  } cases[] = {
      {"all hold", 0x10, 2, 0, 0, true},       {"option bit clear", 0x00, 2, 0, 0, false},
      {"not ED3", 0x10, 1, 0, 0, false},       {"retry filter on", 0x10, 2, 1, 0, false},
      {"even-only scan", 0x10, 2, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(binsort_test::Flash(1, 1, 8));
    SlcTableDrive(r);
    sThrd& t = *r.t;
    // Plane 0 at best level 13; plane 1 fine.
    for (std::uint32_t b = 0; b < t.wMaxBlock; b += 2) Level(t, b, 13);
    t.bFlashOpt1 = c.opt1;
    t.bFlashType = c.flash_type;
    t.xRetryItem = c.retry_item;
    t.bScanBlkMode = c.scan_mode;
    std::vector<std::uint8_t> saved(binsort::kSavedSectionBytes, 0x77);
    std::uint16_t missing = 0;
    EXPECT_EQ(binsort::C_BuildSlcBlkTable(t, missing, saved.data()), 0);
    EXPECT_EQ(saved.front(), c.cleared ? 0 : 0x77);
    EXPECT_EQ(saved.back(), c.cleared ? 0 : 0x77);
    EXPECT_TRUE(r.host->Commands().empty()) << "nothing erased or programmed";
    EXPECT_EQ(t.bEd3Flag, 0x08);
    EXPECT_EQ(t.xNoSlcTable, 1);
  }
}

TEST(SlcBlockTable, EraseAllCountFollowsMakerDiesAndUercnt) {
  // An erase-all is one 16-block range erase on this flash.
  struct Case {
    const char* name;
    std::uint8_t vendor, dies;
    const char* settings;
    bool work_around;
    std::size_t erase_alls;
  } cases[] = {
      {"Toshiba", 0x98, 1, "", false, 3},
      {"SanDisk UERCNT 255", 0x45, 1, "UERCNT=255\r\n", false, 3},
      {"UERCNT 0 keeps the default", 0x98, 1, "UERCNT=0\r\n", false, 3},
      {"UERCNT 2", 0x98, 1, "UERCNT=2\r\n", false, 2},
      {"UERCNT on other makers", 0xAD, 1, "UERCNT=5\r\n", false, 5},
      {"other maker", 0xAD, 1, "", false, 1},
      {"work-around", 0x98, 1, "UERCNT=4\r\n", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(binsort_test::Flash(1, c.dies, 8));
    SlcTableDrive(r, c.settings);
    r.t->bVender = c.vendor;
    r.t->opt.xWorkAroundErase = c.work_around;
    std::uint16_t missing = 0;
    ASSERT_EQ(binsort::C_BuildSlcBlkTable(*r.t, missing, nullptr), 1);
    std::size_t alls = 0;
    for (const LoggedCommand& e : r.Ops(0x21)) alls += binsort::S_GetBE16(&e.cdb[8]) == 16;
    EXPECT_EQ(alls, c.erase_alls);
    EXPECT_EQ(ControllerBytes(r, binsort::kCtlWorkAroundErase, 1), std::vector<std::uint8_t>{0});
  }
}

TEST(SlcBlockTable, AFailedTableCheckLeavesTheTableInvalidAndTheStatusAsItWas) {
  // Both forms of the check refused by the firmware: control byte 380, and the load of
  // retry set 3 from the retry file.
  for (bool by_retry_set : {false, true}) {
    SCOPED_TRACE(by_retry_set ? "retry set 3" : "control byte 380");
    sim::SortFaults f;
    f.slc_table_check_fails = true;
    Rig r(binsort_test::Flash(1, 1, 8), f);
    SlcTableDrive(r);
    sThrd& t = *r.t;
    if (by_retry_set) {
      t.bFlashGenCode = 0;
      platform_test::WriteBytes(r.dir / "retry.bin", std::string(7 * 0x4000, '\x11'));
      std::strcpy(t.retry_file, "retry.bin");
    }
    t.st.status = 0x06;
    std::uint16_t missing = 0;
    EXPECT_EQ(binsort::C_BuildSlcBlkTable(t, missing, nullptr), 0);
    EXPECT_EQ(t.st.status, 0x06);
    EXPECT_EQ(t.xSlcBlkTableValid, 0);
    EXPECT_EQ(t.xNoSlcTable, 1);
    EXPECT_EQ(t.bEd3Flag, 0x08);
    for (const LoggedCommand& c : r.Ops(0x11))
      EXPECT_NE(binsort::S_GetBE16(&c.cdb[3]), t.addr.var_base + binsort::kCtlSlcBlkTable) << "no table loaded";
    EXPECT_TRUE(Has(r.Log(), "SLC block table check failed"));

    // The XLC scan still runs, over every block the table would have kept.
    binsort_test::IdentityPages(t.list_default, 8);
    binsort_test::IdentityPages(t.list_section, 8);
    r.host->ClearLog();
    binsort::C_ScanBB_XLC(t, t.known_bad, 1, binsort::xlcflag::kPlain, binsort::kXlcFullScan);
    EXPECT_EQ(r.Ops(0x33).size(), t.wMaxBlock);
  }
}

TEST(SlcBlockTable, ADriveWithMoreThanFourCesGetsNoTable) {
  Rig r(binsort_test::Flash(6, 1, 4));
  SlcTableDrive(r);
  sThrd& t = *r.t;
  for (std::uint32_t b = 0; b < t.wMaxBlock; ++b) Level(t, b, 1);
  const std::uint16_t before = t.wSlcBlk[3][7][3][2];
  std::uint16_t missing = 0;
  EXPECT_EQ(binsort::C_BuildSlcBlkTable(t, missing, nullptr), 0);
  EXPECT_EQ(missing, 0);
  EXPECT_TRUE(r.host->Commands().empty());
  EXPECT_EQ(t.wSlcBlk[3][7][3][2], before);
  EXPECT_EQ(t.xSlcBlkTableValid, 0);
  EXPECT_EQ(t.xNoSlcTable, 1);
  // Marking stays within the four CE slots the table has.
  for (auto& ce : t.wSlcBlk)
    for (auto& die : ce)
      for (auto& plane : die)
        for (std::uint16_t& slot : plane) slot = 0xFFFF;
  t.wSlcBlk[3][0][1][0] = 3 * 8 + 1;
  binsort::C_MarkSlcBlkTable(t, 0x0001 << 12);
  std::vector<std::uint32_t> want = {24, 25, 26, 28, 30};  // the table block and CE 3's plane 0
  EXPECT_EQ(r.BadBlocks(t.known_bad), want);
}

// The rules of the even/odd check.

TEST(EvenOddRules, SampleCountIsAFiftiethRoundedToEvenWithin30To100) {
  const std::pair<std::uint16_t, std::uint16_t> cases[] = {
      {4000, 80}, {1000, 30}, {9000, 100}, {2550, 50}, {3100, 62}, {5049, 100}, {0, 30}};
  for (const auto& [blocks, h] : cases) EXPECT_EQ(binsort::S_EvenOddTestCount(blocks), h) << blocks;
}

TEST(EvenOddRules, AHalfTrialMustBeatTheFullTestByTheRatio) {
  // CHECKEOP 70 gives the ratio 1.4: a full-test product of 1,000 needs a trial above
  // 714.28.
  struct Case {
    std::uint64_t even, odd, p1;
    std::uint8_t mode;
  } cases[] = {
      {714, 0, 1000, 0}, {715, 0, 1000, 1}, {0, 715, 1000, 2}, {700, 800, 1000, 2},
      {800, 800, 1000, 1}, {0, 0, 0, 0},   {1, 0, 0, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(binsort::S_PickHalfMode(c.even, c.odd, c.p1, 70 * 0.02), c.mode) << c.even << " " << c.odd;
  EXPECT_EQ(binsort::S_EvenOddCompare(96, 10, 96), 1152u) << "every page good: x 1.2";
  EXPECT_EQ(binsort::S_EvenOddCompare(93, 11, 96), 1023u);
  EXPECT_EQ(binsort::S_EvenOddCompare(96, 3, 96), 345u) << "rounded down";
}

// The check on a Toshiba TLC flash of 100 blocks of 120 pages (40 word lines of
// 3 pages): blocks 98 and 99 are its SLC table; a test scan samples 30 blocks, every
// third one.
constexpr std::uint16_t kPages = 120;

void EvenOddDrive(Rig& r, const std::string& settings) {
  sThrd& t = *r.t;
  binsort_test::NativeTlcContext(t, 0x98, kPages / 3);
  for (auto& ce : t.wSlcBlk)
    for (auto& die : ce)
      for (auto& plane : die)
        for (std::uint16_t& slot : plane) slot = 0xFFFF;
  t.bInterBlkCnt = 1;
  t.wSlcBlk[0][0][0][0] = 98;
  t.wSlcBlk[0][0][1][0] = 99;
  t.xSlcBlkTableValid = 1;
  binsort::C_MarkSlcBlkTable(t, 0);
  t.progress_base = 0.25f;
  t.progress_span = 0.5f;
  r.extra_settings = "XLCECC=30\r\nALSLOP=0\r\n" + settings;
  r.OpenLog();
  r.host->ClearLog();
}

sim::FlashProfile EvenOddFlash() {
  sim::FlashProfile p = binsort_test::Flash(1, 1, 50);
  p.pages_per_block = kPages;
  return p;
}

// The test scans a log shows (each logs its sample count before its read phase).
std::size_t TestScans(const std::string& log) {
  std::size_t n = 0;
  for (std::size_t at = log.find("byRRTestBlk:"); at != std::string::npos; at = log.find("byRRTestBlk:", at + 1)) ++n;
  return n;
}

TEST(EvenOddCheck, RunsOnlyForToshibaAndSanDiskWithoutManyDies) {
  struct Case {
    std::uint8_t vendor, ces, dies;
    bool runs;
  } cases[] = {{0x98, 1, 1, true}, {0x45, 1, 1, true}, {0xAD, 1, 1, false}, {0x98, 2, 2, false}};
  for (const Case& c : cases) {
    Rig r(binsort_test::Flash(c.ces, c.dies, 8));
    r.OpenLog();
    r.t->bVender = c.vendor;
    r.t->xSlcBlkTableValid = 0;
    binsort::C_CheckEvenOddPage(*r.t, 1);
    EXPECT_EQ(Has(r.Log(), "slc mode : 0"), c.runs) << int{c.vendor};
    EXPECT_TRUE(r.host->Commands().empty() || c.runs);
  }
}

TEST(EvenOddCheck, WithoutAValidTableOnlyTheSlcModeIsTaken) {
  // Only even blocks survived the SLC pass: the SLC mode 1 becomes the scan-block mode.
  Rig r(EvenOddFlash());
  EvenOddDrive(r, "");
  sThrd& t = *r.t;
  t.xSlcBlkTableValid = 0;
  for (std::uint32_t b = 1; b < t.wMaxBlock; b += 2) binsort::C_SetBit(t.pbySLCBlkBMP, b);
  t.progress_base = 0.9f;
  binsort::C_CheckEvenOddPage(t, 1);
  EXPECT_EQ(t.bScanBlkMode, 1);
  const std::string log = r.Log();
  EXPECT_EQ(TestScans(log), 0u);
  EXPECT_FLOAT_EQ(t.progress_base, 0.9f);
  EXPECT_TRUE(Has(log, "slc mode : 1"));
}

TEST(EvenOddCheck, AHealthyDriveKeepsTheWholeScanAfterTheFirstTestScan) {
  Rig r(EvenOddFlash());
  EvenOddDrive(r, "CHECKEO=1\r\n");
  sThrd& t = *r.t;
  std::vector<std::uint8_t> known_bad(t.known_bad, t.known_bad + sizeof t.known_bad);
  binsort::C_CheckEvenOddPage(t, 1);
  const std::string log = r.Log();
  EXPECT_EQ(t.bScanBlkMode, 0);
  EXPECT_TRUE(Has(log, "GP1 : 120 GB1:30")) << log;
  EXPECT_EQ(TestScans(log), 1u) << "every sample good: no retest, no trial";
  EXPECT_EQ(std::vector<std::uint8_t>(t.known_bad, t.known_bad + sizeof t.known_bad), known_bad);
  EXPECT_FLOAT_EQ(t.progress_base, 0.25f);
  EXPECT_FLOAT_EQ(t.progress_span, 0.5f);
}

TEST(EvenOddCheck, OddBlocksFailingNativelySwitchTheDriveToEvenBlocksWhenAsked) {
  // Odd blocks read 60 bits more natively: the full test keeps only its even samples,
  // the even-only trial samples twice as many good blocks. CHECKEO 0 keeps the whole
  // scan; either way the known-bad bitmap and the progress come back.
  for (const char* settings : {"CHECKEO=1\r\n", "CHECKEO=0\r\n"}) {
    SCOPED_TRACE(settings);
    sim::SortFaults f;
    f.native_parity.block_parity = 2;
    f.native_parity.bits = 60;
    Rig r(EvenOddFlash(), f);
    EvenOddDrive(r, settings);
    sThrd& t = *r.t;
    std::vector<std::uint8_t> known_bad(t.known_bad, t.known_bad + sizeof t.known_bad);
    binsort::C_CheckEvenOddPage(t, 1);
    const bool asked = settings[8] == '1';
    EXPECT_EQ(t.bScanBlkMode, asked ? 1 : 0);
    // The full test, its retest and, when asked, the even-only trial alone (the odd
    // trial does not run against an XLC mode of 1).
    const std::string log = r.Log();
    EXPECT_EQ(TestScans(log), asked ? 3u : 2u) << log;
    EXPECT_EQ(std::vector<std::uint8_t>(t.known_bad, t.known_bad + sizeof t.known_bad), known_bad);
    EXPECT_FLOAT_EQ(t.progress_base, 0.25f);
    EXPECT_FLOAT_EQ(t.progress_span, 0.5f);
    EXPECT_TRUE(Has(log, "GP1 : 120 GB1:15")) << log;
  }
}

TEST(EvenOddCheck, ARankedRetryOrderIsKeptOnlyWhenItPaysOff) {
  // Page 7 of every block needs a retry item (60 bits without). Item 0 reads it above
  // the threshold 30: the word line fails and the test scans keep 117 pages. When item
  // 1 reads it at 5 bits, the ranked order (1, 0) makes every page good and stays; at
  // 35 bits against item 0's 36 the ranking changes the order without gain and the
  // default order comes back.
  struct Case {
    std::uint8_t item0, item1;
    bool pays;
  } cases[] = {{35, 5, true}, {36, 35, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.item1});
    sim::SortFaults f;
    f.retry_items = 2;
    for (std::uint32_t b = 0; b < 100; ++b) f.retry_pages[{b, 7}] = sim::SortRetryPage{60, {c.item0, c.item1}};
    Rig r(EvenOddFlash(), f);
    EvenOddDrive(r, "");
    sThrd& t = *r.t;
    t.xRetryItem = 1;
    binsort::S_PrepareRRItems(t);  // the identity order, as before the scans
    binsort::C_CheckEvenOddPage(t, 1);
    const std::string log = r.Log();
    EXPECT_TRUE(Has(log, "GP1 : 117 GB1:30")) << log;
    const std::vector<std::uint8_t> order = ControllerBytes(r, binsort::kCtlRetryItemOrder, 2);
    if (c.pays) {
      EXPECT_TRUE(Has(log, "GP2:120 GB2:30")) << log;
      EXPECT_FALSE(Has(log, "Use default RR")) << log;
      EXPECT_EQ(order, (std::vector<std::uint8_t>{1, 0}));
    } else {
      EXPECT_TRUE(Has(log, "GP2:117 GB2:30")) << log;
      EXPECT_TRUE(Has(log, "Use default RR")) << log;
      EXPECT_EQ(order, (std::vector<std::uint8_t>{0, 1}));
    }
    EXPECT_EQ(t.bScanBlkMode, 0);
  }
}

TEST(EvenOddCheck, ATestScanThatKeepsNoBlockCountsNothing) {
  // Every block fails natively: the merge keeps no set, so the scan's GP and GB are 0,
  // not the counts an earlier merge left.
  sim::SortFaults f;
  f.native_base = 60;
  Rig r(EvenOddFlash(), f);
  EvenOddDrive(r, "");
  sThrd& t = *r.t;
  t.dwXlcPageCnt = kPages;
  t.dwXlcBlkCnt = 30;
  binsort::C_CheckEvenOddPage(t, 1);
  const std::string log = r.Log();
  EXPECT_TRUE(Has(log, "GP1 : 0 GB1:0")) << log;
  EXPECT_EQ(TestScans(log), 3u) << "the retest and the third scan follow" << log;
}

TEST(EvenOddCheck, AStopEndsTheCheckAtOnce) {
  // Odd blocks fail natively and trials are asked for; a stop during the first test
  // scan leaves no second scan, no trial and the scan-block mode as it was.
  sim::SortFaults f;
  f.native_parity.block_parity = 2;
  f.native_parity.bits = 60;
  Rig r(EvenOddFlash(), f);
  EvenOddDrive(r, "CHECKEO=1\r\n");
  sThrd& t = *r.t;
  r.host->WriteStatusAt(40, 0x84);
  binsort::C_CheckEvenOddPage(t, 1);
  const std::string log = r.Log();
  EXPECT_TRUE(binsort::IsSortStopped(t));
  EXPECT_LE(TestScans(log), 1u) << log;
  EXPECT_FALSE(Has(log, "GP1 :")) << log;
  EXPECT_EQ(t.bScanBlkMode, 0);
}

}  // namespace
