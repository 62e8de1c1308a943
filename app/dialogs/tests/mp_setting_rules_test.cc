/*
 * Checks the settings dialog's rules as plain functions, with no window open. The leave checks
 * take the values of a page and return 0 or the number of the error text to show. The page switch
 * turns a clicked tab into the tab to select and a show state for six pages. The restore tests
 * copy a record's setting blocks to a backup, change the record as the dialog and a running job
 * would, then restore and compare the raw bytes.
 */
#include "dialogs/mp_setting_rules.h"

#include <gtest/gtest.h>

#include <cstring>

#include "settings/serial_state.h"
#include "settings/settings_file.h"

namespace qv::dialogs {
namespace {

// The percentage counts by the number its text begins with: " 0.5" and "2abc" pass as 0.5 and 2,
// while "abc" and an empty text are refused just like "0". With optimize 0 even an empty text
// passes.
TEST(MPSettingLeaveChecks, FlashPercentageIsNeededOnlyWithChangeOptimize) {
  struct Case {
    int optimize;
    std::u16string percentage;
    int result;
  } cases[] = {
      {0, u"", 0},        {0, u"0", 0},       {1, u"5", 0},
      {1, u" 0.5", 0},    {1, u"2abc", 0},    {1, u"0", kInputValueErrorText},
      {1, u"", kInputValueErrorText},         {1, u"abc", kInputValueErrorText},
      {1, u"0.0", kInputValueErrorText},
  };
  for (const Case& c : cases) {
    // The table's percentages are plain ASCII, so narrowing each char16_t to char for the failure
    // text loses nothing.
    EXPECT_EQ(CheckFlashLeave({c.optimize, c.percentage}), c.result)
        << c.optimize << " '" << std::string(c.percentage.begin(), c.percentage.end()) << "'";
  }
}

// Type 1 limits the extra reserve to 0 through 60, both ends included. Type 3 refuses a third
// value above the fourth, but equal ones pass. Types 0 and 2 check neither, so 99 with 100 and 50
// is accepted.
TEST(MPSettingLeaveChecks, CapacityExtraReserveAndMinMax) {
  struct Case {
    CapacityLeaveValues v;
    int result;
  } cases[] = {
      {{1, 61, 0, 0}, kInputValueErrorText}, {{1, -1, 0, 0}, kInputValueErrorText},
      {{1, 60, 0, 0}, 0},                    {{1, 0, 0, 0}, 0},
      {{3, 0, 100, 50}, kInputValueErrorText}, {{3, 0, 50, 50}, 0},
      {{3, 0, 50, 100}, 0},                  {{0, 99, 100, 50}, 0},
      {{2, 99, 100, 50}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckCapacityLeave(c.v), c.result) << c.v.Type << " " << c.v.ExtraReserve;
  }
}

TEST(MPSettingLeaveChecks, OtherFlashIdThenBurnInCycles) {
  OtherLeaveValues v;
  EXPECT_EQ(CheckOtherLeave(v), 0);
  v.SpecifyFlashID = true;
  // Five full bytes and an empty edit make 10 characters, two short of the required 12.
  v.FlashID = {u"98", u"DE", u"94", u"93", u"76", u""};  // five bytes typed
  EXPECT_EQ(CheckOtherLeave(v), kFlashIdErrorText);
  v.FlashID[5] = u"51";
  EXPECT_EQ(CheckOtherLeave(v), 0);
  v.FlashID[5] = u"5";
  // 2 + 2 + 2 + 2 + 3 + 1 = 12, so the uneven split still passes.
  v.FlashID[4] = u"761";  // twelve characters in all, however split
  EXPECT_EQ(CheckOtherLeave(v), 0);
  v.BurnIn = true;
  v.MoreThanOneCycle = true;
  v.CycleCount = 0;
  EXPECT_EQ(CheckOtherLeave(v), kInputValueErrorText);
  v.CycleCount = 3;
  EXPECT_EQ(CheckOtherLeave(v), 0);
  // A zero count matters only while more than one cycle is chosen.
  v.CycleCount = 0;
  v.MoreThanOneCycle = false;
  EXPECT_EQ(CheckOtherLeave(v), 0);
  // The flash ID is checked first.
  v.MoreThanOneCycle = true;
  // The ID is down to 10 characters while the cycle count is still 0, so both rules are broken and
  // the result shows which one is reported.
  v.FlashID[0] = u"";
  EXPECT_EQ(CheckOtherLeave(v), kFlashIdErrorText);
}

TEST(MPSettingPageSwitch, UpdateInformationReachesOnlyTabsOneAndTwo) {
  // Any other tab returns to the one shown last (2 before any change).
  for (int current : {-1, 1, 2}) {
    for (int c : {0, 3, 4, 5}) {
      PageSwitch s = SwitchPages(true, c, current);
      EXPECT_EQ(s.select, current == -1 ? 2 : current) << c << " after " << current;
      EXPECT_EQ(s.pages[0], 0);
      EXPECT_EQ(s.pages[1], -1);
      EXPECT_EQ(s.pages[2], -1);
      EXPECT_EQ(s.pages[3], 0);
      EXPECT_EQ(s.pages[4], 0);
      EXPECT_EQ(s.pages[5], -1);
    }
  }
  // A permitted tab needs no correction, so select is -1, and the chosen page alone gets 1.
  PageSwitch to1 = SwitchPages(true, 1, 2);
  EXPECT_EQ(to1.select, -1);
  EXPECT_EQ(to1.pages, (std::array<int, 6>{0, 1, 0, 0, 0, -1}));
  PageSwitch to2 = SwitchPages(true, 2, 1);
  EXPECT_EQ(to2.pages, (std::array<int, 6>{0, 0, 1, 0, 0, -1}));
}

TEST(MPSettingPageSwitch, OtherActionsShowTheChosenPageOnly) {
  for (int c = 0; c < 6; ++c) {
    PageSwitch s = SwitchPages(false, c, 0);
    EXPECT_EQ(s.select, -1);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(s.pages[i], i == c ? 1 : 0) << c << " " << i;
  }
}

TEST(MPSettingRestore, NineBlocksComeBackButTheSerialCountersKeepTheirValues) {
  _stDIDeroSetting record = settings::DefaultSettings();
  _stDIDeroSetting backup;
  // The comparison below is bytewise, so bytes the block copy may not write need a known value
  // first.
  std::memset(&backup, 0, sizeof backup);
  settings::CopySettingBlocks(backup, record);
  // The dialog's edits, and a job that handed out two numbers meanwhile.
  record.FlashSetting.OptimizeType ^= 0x5A;
  record.DIDeroOption.ActionItem = 7;
  record.QCSetting.Check_PID ^= 1;
  record.ProductInfo.VID = 0x1234;
  settings::SerialCounters counters = settings::GetSerialCounters(record);
  // The counters move on after the backup was taken, so backup and record now disagree about them.
  counters.SNCount += 2;
  counters.ReservedIncRUK = u"00A";
  counters.SerialIncRUK = u"0002";
  settings::SetSerialCounters(record, counters);
  std::u16string reuse = u"waiting";
  settings::StoreWaitingSerial(record, 3, reuse);

  RestoreSettingBlocks(record, backup);
  // The expected result is the backup with only the job's counters laid over it; the edits to the
  // optimize type, action item, PID check and VID must be gone.
  _stDIDeroSetting expected = backup;
  settings::SetSerialCounters(expected, counters);
  EXPECT_EQ(std::memcmp(&record, &expected, kSettingBlocksSize), 0);
  EXPECT_EQ(settings::GetSerialCounters(record).SNCount, counters.SNCount);
  EXPECT_EQ(settings::GetSerialCounters(record).SerialIncRUK, u"0002");
  // The reuse table is not part of the backup.
  EXPECT_EQ(settings::TakeWaitingSerial(record), std::optional<std::u16string>(u"waiting"));
}

// Counters the dialog wrote (a refused OK or an Export) are its edits and go back
// with the rest; a counter a job advanced after that write keeps its value.
TEST(MPSettingRestore, CountersTheDialogWroteComeBackUnlessAJobAdvancedThemSince) {
  struct Case {
    const char* name;
    bool job_after_write;  // a job handed out a number after the dialog's write
  };
  for (const Case& c : {Case{"dialog's write stands", false}, Case{"job advanced after", true}}) {
    SCOPED_TRACE(c.name);
    _stDIDeroSetting record = settings::DefaultSettings();
    settings::SerialCounters opened;
    opened.SNCount = 10;
    opened.ReservedIncRUK = u"000";
    opened.SerialIncRUK = u"0010";
    settings::SetSerialCounters(record, opened);
    _stDIDeroSetting backup;
    std::memset(&backup, 0, sizeof backup);
    settings::CopySettingBlocks(backup, record);
    // The product page's collect writes what the operator typed.
    settings::SerialCounters written;
    written.SNCount = 500;
    written.ReservedIncRUK = u"0AB";
    written.SerialIncRUK = u"0200";
    settings::SetSerialCounters(record, written);
    record.ProductInfo.VID = 0x1234;
    // The job changes two of the three counters. ReservedIncRUK stays at the dialog's "0AB", which
    // shows that each counter is judged by itself.
    settings::SerialCounters now = written;
    if (c.job_after_write) {
      now.SNCount = 501;
      now.SerialIncRUK = u"0201";
      settings::SetSerialCounters(record, now);
    }

    // Passing the written counters lets the restore tell the two writers apart: a value still
    // equal to the written one goes back to the backup, a different one stays. SNCount 500 returns
    // to 10, but 501 is kept.
    RestoreSettingBlocks(record, backup, &written);
    const settings::SerialCounters after = settings::GetSerialCounters(record);
    EXPECT_EQ(after.SNCount, c.job_after_write ? 501u : 10u);
    EXPECT_EQ(after.SerialIncRUK, c.job_after_write ? u"0201" : u"0010");
    EXPECT_EQ(after.ReservedIncRUK, u"000");  // no job changed it: the dialog's edit undone
    // The counters were checked above, so they are taken from the result here; the byte comparison
    // then covers the remaining settings, such as the VID.
    _stDIDeroSetting expected = backup;
    settings::SetSerialCounters(expected, after);
    EXPECT_EQ(std::memcmp(&record, &expected, kSettingBlocksSize), 0);
  }
}

}  // namespace
}  // namespace qv::dialogs
