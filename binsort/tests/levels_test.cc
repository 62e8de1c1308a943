// ECC levels and thresholds worked out by hand, the sticky nibble rule and the
// sorting ECC.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "binsort/levels.h"
#include "binsort/settings_log.h"
#include "binsort_sim_host.h"
#include "platform/debug_output.h"
#include "platform/fake_clock.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "test_util.h"

namespace {

using binsort::sThrd;

// Builds a context with no clock, folder or callbacks, so only code that works on the context's
// own fields can run on it. The arguments are the inputs of the level formulas. The threshold
// table is not filled here: a test whose calls read t.thr has to run Thresholds first.
std::unique_ptr<sThrd> Context(std::uint8_t idx, std::uint8_t page_type, std::uint8_t scan_ecc, bool raw,
                               std::uint8_t flash_type = 0) {
  auto t = binsort::NewContext(binsort::RunEnv{}, nullptr, nullptr);
  t->bVxChip = 6;
  t->bVxEccIdx = idx;
  t->bPageType = page_type;
  t->bFlashType = flash_type;
  t->opt.bScanEcc = scan_ecc;
  t->opt.xReadAfterWriteFullBlk = raw ? 1 : 0;
  return t;
}

// Works out each level's threshold as base plus increment, capped at the ECC bits, and both
// returns the list and stores it in t.thr. The last call leaves bLevelBase and bLevelInc at level
// 15, so a test that needs another level's base must run C_CalcLevelEccBits again.
std::vector<int> Thresholds(sThrd& t) {
  std::vector<int> thr;
  const std::uint8_t ecc = binsort::C_EccBits(t);
  for (std::uint8_t l = 0; l < 16; ++l) {
    binsort::C_CalcLevelEccBits(t, l);
    // The cap matters for weak ECC: with 16 bits, level 4 of the ED3 formula gives (4 + 1) x 4 =
    // 20 and is stored as 16.
    thr.push_back(std::min<int>(ecc, t.bLevelBase + t.bLevelInc));
    t.thr[l] = static_cast<std::uint8_t>(thr.back());
  }
  return thr;
}

TEST(SortLevels, ThresholdTablesWorkedByHand) {
  struct Case {
    const char* name;
    std::uint8_t idx, page_type, scan_ecc, flash_type;
    std::vector<int> thr;
  } cases[] = {
      // eccBits 40, b = 2.5: bases 3 5 8 10 13 15 18 20 23 25 28 30 33, then 34 35 36; + 2.
      {"index 3, MLC, scan 1", 3, 1, 1, 0, {5, 7, 10, 12, 15, 17, 20, 22, 25, 27, 30, 32, 35, 36, 37, 38}},
      {"index 3, MLC, scan 2", 3, 1, 2, 0, {7, 9, 12, 14, 17, 19, 22, 24, 27, 29, 32, 34, 37, 38, 39, 40}},
      {"index 3, TLC, scan 1", 3, 2, 1, 0, {6, 8, 11, 13, 16, 18, 21, 23, 26, 28, 31, 33, 36, 37, 38, 39}},
      {"index 3, MLC, scan 3", 3, 1, 3, 0, {3, 5, 8, 10, 13, 15, 18, 20, 23, 25, 28, 30, 33, 34, 35, 36}},
      // ED3 without generation bit 2: the TLC formula; index 7: (l + 1) x 4, level 0 is 2;
      // above 12: (l - 12) x ((70 - 52) / 6) + 52; + 6 for scan 2.
      {"ED3 index 7, scan 2", 7, 3, 2, 2, {8, 14, 18, 22, 26, 30, 34, 38, 42, 46, 50, 54, 58, 61, 64, 67}},
      // Index 5 (56 bits): no increment; above 12 the step (56 - 52) / 6 is 0.
      {"ED3 index 5, scan 1", 5, 3, 1, 2, {2, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 52, 52}},
      // Index 0 (16 bits): (16 - 52) / 6 = -6 toward zero; everything capped at 16.
      {"ED3 index 0, scan 3", 0, 3, 3, 2, {2, 4, 8, 12, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16}},
  };
  for (const Case& c : cases) {
    auto t = Context(c.idx, c.page_type, c.scan_ecc, false, c.flash_type);
    EXPECT_EQ(Thresholds(*t), c.thr) << c.name;
  }
  // Generation bit 2 keeps the common formula on ED3 flash.
  auto t = Context(3, 3, 1, false, 2);
  t->bFlashGenCode = 0x04;
  // Level 0 is base 3 plus increment 2; the ED3 formula would start from base 2 instead.
  EXPECT_EQ(Thresholds(*t)[0], 5);
}

// At 2.5 bits a level, level 8 is 9 x 2.5 = 22.5, rounded to 23; counted as level nine it is 25.
// Changing just the last ID byte brings back 23, so that byte takes part in the match.
TEST(SortLevels, ToshibaPartCountsLevelEightAsNine) {
  auto t = Context(3, 1, 1, false);
  t->bVender = 0x98;
  const std::uint8_t id[6] = {0x98, 0xDE, 0x94, 0x82, 0x76, 0x56};
  std::memcpy(t->flash_id, id, 6);
  binsort::C_CalcLevelEccBits(*t, 8);
  EXPECT_EQ(t->bLevelBase, 25);
  t->flash_id[5] = 0x57;
  binsort::C_CalcLevelEccBits(*t, 8);
  EXPECT_EQ(t->bLevelBase, 23);
}

TEST(SortLevels, ScanAndReadThresholds) {
  struct Case {
    std::uint8_t scan_ecc;
    bool raw;
    int scan, read;
  } cases[] = {
      // Allowed level 3 of index 3: base 10.
      {1, false, 10 + 7, 12},  // d = (40 - 10) / 4 = 7 over increment 2
      {2, false, 25, 14},      // d = 15 over increment 4
      {3, false, 10, 10},
      {1, true, 17, 14},       // thr[5]; base + 4
      {2, true, 17, 19},       // thr[4], thr[5] of scan 2
      {3, true, 10, 10},
  };
  for (const Case& c : cases) {
    auto t = Context(3, 1, c.scan_ecc, c.raw);
    Thresholds(*t);
    t->bAllowEccLvl = 3;
    // Thresholds left the base at level 15, which is 36 for scan 1; the expected values need level
    // 3's base of 10.
    binsort::C_CalcLevelEccBits(*t, 3);
    const auto [s, r] = binsort::C_GetScanThresholds(*t);
    EXPECT_EQ(s, c.scan) << int(c.scan_ecc) << c.raw;
    EXPECT_EQ(r, c.read) << int(c.scan_ecc) << c.raw;
  }
  // Allowed level 13 and more under option 1 reads thr[15].
  auto t = Context(3, 1, 1, true);
  Thresholds(*t);
  t->bAllowEccLvl = 14;
  binsort::C_CalcLevelEccBits(*t, 14);
  // Level 3 took thr[5], two levels up. From level 14 that would be index 16, past the sixteen
  // entries, so the index stops at 15, whose threshold is 36 + 2 = 38.
  EXPECT_EQ(binsort::C_GetScanThresholds(*t).first, 38);
}

TEST(SortLevels, LevelsAreStickyAndTheWorstWins) {
  auto t = Context(3, 1, 1, false);
  Thresholds(*t);  // thr 5 7 10 12 .. 38
  // The search starts at level 1, so even 0 bits gives 1. A count equal to a threshold still
  // belongs to that level, and 0 means that the count is above all thresholds.
  EXPECT_EQ(binsort::C_EccToLevel(*t, 0), 1);
  EXPECT_EQ(binsort::C_EccToLevel(*t, 7), 1);
  EXPECT_EQ(binsort::C_EccToLevel(*t, 8), 2);
  EXPECT_EQ(binsort::C_EccToLevel(*t, 38), 15);
  EXPECT_EQ(binsort::C_EccToLevel(*t, 39), 0);
  std::memset(t->xlc_levels, 0x11, 16);
  std::uint8_t* table = t->xlc_levels;
  EXPECT_EQ(binsort::C_RecordLevel(*t, table, 10, 5), 2);
  // The return value is the level of this result alone; the stored nibble keeps the worse level 2,
  // as the read below shows.
  EXPECT_EQ(binsort::C_RecordLevel(*t, table, 5, 5), 1);
  EXPECT_EQ(binsort::C_RecordLevel(*t, table, 10, 5), 2);
  EXPECT_EQ(binsort::C_GetLevel(*t, 5), 2);
  EXPECT_EQ(table[2], 0x21);  // block 5: high nibble of byte 2
  EXPECT_EQ(binsort::C_RecordLevel(*t, table, 39, 4), 16);
  EXPECT_EQ(binsort::C_RecordLevel(*t, table, 5, 4), 1);
  EXPECT_EQ(binsort::C_GetLevel(*t, 4), 0);  // bad stays bad
  // The forced-good result is the exception to the sticky rule: it lifts a stored 0 back to 1.
  binsort::C_RecordLevel(*t, table, binsort::kResultForcedGood, 4);
  EXPECT_EQ(binsort::C_GetLevel(*t, 4), 1);
  // A flagged number skips the table.
  EXPECT_EQ(binsort::C_RecordLevel(*t, table, 39, 0x8005), 0);
  EXPECT_EQ(binsort::C_GetLevel(*t, 5), 2);
  EXPECT_EQ(binsort::C_GetLevel(*t, 0x8005), 1);
  // SLC access reads the SLC table.
  t->bEd3Flag = 0x04;
  // C_RecordLevel writes the table it is given, but C_GetLevel picks one by the access flag. Block
  // 5 holds 2 in the XLC table and nothing was recorded for it in the SLC one.
  EXPECT_EQ(binsort::C_GetLevel(*t, 5), 0);
  // Cleared levels.
  t->bEd3Flag = 0;
  t->wMaxBlock = 16;
  // Bit 5 marks block 5, whose level drops from 2 to 0, while unmarked block 2 keeps its 1.
  t->xlc_result_map[0] = 0x20;
  binsort::C_ClearLevels(*t, 0);
  EXPECT_EQ(binsort::C_GetLevel(*t, 5), 0);
  EXPECT_EQ(binsort::C_GetLevel(*t, 2), 1);
}

// Block 1030 with 1024 blocks per CE is block 6 of CE 1, whose section starts at 0x20000. Two
// blocks share a byte, so it lands in byte 3 of the level area. The 0x11 fill makes every block
// start at level 1, which shows that the neighbouring nibble survives.
TEST(SortLevels, SectionCopyOfTheCeOfTheBlock) {
  auto t = Context(3, 1, 1, false);
  Thresholds(*t);
  t->wMaxBlockPerCE = 1024;
  EXPECT_EQ(binsort::C_RecordShareLevel(*t, 10, 1030), 16);  // no section memory
  std::vector<std::uint8_t> share(8 * binsort::kShareSectionBytes, 0x11);
  t->share = share.data();
  EXPECT_EQ(binsort::C_RecordShareLevel(*t, 12, 1030), 3);
  EXPECT_EQ(share[0x20000 + 0xE400 + 3], 0x13);  // CE 1, block 6 of the CE: low nibble of byte 3
  t->bEd3Flag = 0x04;
  // Recording in the context's table also updates the section copy. The context's table is indexed
  // by the full number 1031, the section by block 7 of the CE.
  binsort::C_RecordLevel(*t, t->slc_levels, 39, 1031);
  EXPECT_EQ(share[0x20000 + 0x2100 + 3], 0x01);  // SLC access: the SLC area, high nibble 0
  EXPECT_EQ(binsort::C_Nibble(t->slc_levels, 1031), 0);
}

// The setting replaces the caller's value when present, but is held to 70 where the ECC has 72
// bits; without a setting the caller's 40 passes through.
TEST(SortLevels, ForceEccIsCappedBelowTheEccBits) {
  struct Case {
    const char* settings;
    std::uint8_t value, sent;
  } cases[] = {
      {"[Other]\r\nForceECC=100\r\n", 40, 70},  // eccBits 72
      {"[Other]\r\nForceECC=50\r\n", 40, 50},
      {"", 40, 40},
  };
  for (const Case& c : cases) {
    auto drive = binsort_test::StartSortingDrive();
    platform_test::TempDir dir;
    std::filesystem::create_directories(dir / "Configuration");
    platform_test::WriteBytes(dir / "Configuration" / "DIDero.ini", c.settings);
    platform::FakeClock clock;
    binsort_test::SimHost host(drive.get(), 0);
    binsort::RunEnv env;
    env.clock = &clock;
    env.host_folder = platform::WindowsPath(dir.path()) + u"\\";
    auto t = binsort::NewContext(env, binsort_test::SimHost::ProgressCallback, binsort_test::SimHost::CommandCallback);
    t->handle = host.user();
    t->bVxChip = 6;
    t->bVxEccIdx = 9;
    t->log_att = binsort::kLogDetails;
    binsort::S_SetControllerAddressMap(*t, false);
    // The capture has to exist before the call, as it is the call's own output that is checked.
    platform::DebugCapture capture;
    binsort::C_SetSortingEcc(*t, c.value);
    // Reading the simulated controller's memory checks the value that reached the drive, not one
    // kept in the context.
    EXPECT_EQ(drive->WithState([](sim::DriveState& s) { return s.memory.Byte(2, 0x0E00 + 0x33); }), c.sent);
    EXPECT_TRUE(capture.Contains(u"Sorting ECC: " + platform::FromUtf8(std::to_string(c.sent)))) << c.settings;
  }
}

}  // namespace
