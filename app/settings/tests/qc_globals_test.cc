/*
 * Checks the table of check flags derived from the QC switches, and the process-wide copy of
 * record and table. Loading or saving the QC section publishes both, so the file tests look at the
 * record, the file and the globals after each step. The last test reads the globals while another
 * thread replaces them, to show that a reader gets a record and table that belong together.
 */
#include "settings/qc_globals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/profile.h"
#include "settings/settings_file.h"
#include "settings_test_util.h"

namespace settings {
namespace {

using Switch = int _stQCSetting::*;

TEST(QCCheckFlags, DerivedFromTheSwitches) {
  struct Case {
    Switch sw;
    int value;
    std::vector<std::size_t> on;  // entries that become 1
  };
  // For these entries any non-zero value counts, negative ones too (-3 sets entry 1), and
  // Check_Partition sets four at once. An empty list means the switch has no entry in the table.
  const Case cases[] = {
      {&_stQCSetting::Check_VID, 1, {0}},
      {&_stQCSetting::Check_PID, -3, {1}},
      {&_stQCSetting::Check_USBProduct, 1, {5}},
      {&_stQCSetting::Check_SN, 2, {8}},
      {&_stQCSetting::Check_ChannelB, 1, {13}},
      {&_stQCSetting::Check_FWBinName, 1, {14}},
      {&_stQCSetting::Check_FWBinName, 2, {}},  // only the value 1 switches it on
      {&_stQCSetting::Check_Capacity, 2, {15}},
      {&_stQCSetting::Check_Partition, 1, {16, 20, 21, 22}},
      {&_stQCSetting::Check_HiddenArea, 1, {17}},
      {&_stQCSetting::Check_CopyTest, 1, {18}},
      {&_stQCSetting::Check_EmptyLun, 1, {19}},
      {&_stQCSetting::Check_H2Data, 1, {}},
      {&_stQCSetting::Check_Format, 1, {}},
      {&_stQCSetting::Check_Lun0, 1, {}},
      {&_stQCSetting::Check_Lun2, 1, {}},
  };
  for (const Case& c : cases) {
    _stQCSetting qc{};
    // All other switches are 0, so an entry set by the wrong switch shows up.
    qc.*c.sw = c.value;
    QCCheckTable want{};
    for (std::size_t i : c.on) want[i] = 1;
    EXPECT_EQ(DeriveQCCheckFlags(qc), want) << "case with value " << c.value << ", first entry "
                                            << (c.on.empty() ? -1 : static_cast<int>(c.on[0]));
  }
  _stQCSetting all;
  std::memset(&all, 0xFF, sizeof all);  // every switch -1
  QCCheckTable want;
  want.fill(1);
  // -1 is not the exact value 1 that entry 14 asks for, and entry 23 stays 0 whatever the switches
  // hold.
  want[14] = 0;
  want[23] = 0;
  EXPECT_EQ(DeriveQCCheckFlags(all), want);
}

class QCSettingsFileTest : public settings_test::SettingsFolder {};

TEST_F(QCSettingsFileTest, LoadAndSaveUpdateTheGlobals) {
  std::u16string p = Station("[QCSetting]\r\nCheck_Partition=1\r\nPower=x\r\nCheck_FWBinName=2\r\n");
  auto rec = std::make_unique<_stDIDeroSetting>(DefaultSettings());
  LoadQCSettings(*rec, p);
  // The key is present but has no digits, so it gives 0 and not the default of 200.
  EXPECT_EQ(rec->QCSetting.Power, 0);
  EXPECT_EQ(rec->QCSetting.Check_FWBinName, 2);
  EXPECT_EQ(g_QCSetting.Get().Power, 0);
  EXPECT_EQ(g_QCSetting.Get().Check_FWBinName, 2);
  EXPECT_EQ(g_QCCheckFlags[16], 1);
  EXPECT_EQ(g_QCCheckFlags[22], 1);
  EXPECT_EQ(g_QCCheckFlags[14], 0);
  EXPECT_EQ(g_QCCheckFlags[24], 0);  // out of range

  rec->QCSetting.Check_Partition = 0;
  rec->QCSetting.Check_VID = 1;
  ASSERT_TRUE(SaveQCSettings(*rec, p));
  EXPECT_EQ(g_QCCheckFlags.Get(), DeriveQCCheckFlags(rec->QCSetting));
  // The record still holds 2, but the file gets 0: a value other than 1 does not survive the save
  // here.
  EXPECT_EQ(platform::GetPrivateProfileStringW(u"QCSetting", u"Check_FWBinName", u"?", 8, p), u"0");
  EXPECT_EQ(platform::GetPrivateProfileStringW(u"QCSetting", u"Check_VID", u"?", 8, p), u"1");
  EXPECT_EQ(platform::GetPrivateProfileKeys(u"QCSetting", p).size(), 65u);
  EXPECT_TRUE(platform::GetPrivateProfileKeys(u"DIDero", p).empty());

  // A missing file loads every default.
  LoadQCSettings(*rec, Path("missing.ini"));
  // The record held other values before, so loading a missing file overwrites them and does not
  // keep them.
  EXPECT_EQ(rec->QCSetting.Power, 200);
  EXPECT_EQ(rec->QCSetting.VID, 0x6E2B);
  EXPECT_EQ(g_QCCheckFlags.Get(), QCCheckTable{});
}

TEST(QCGlobals, ReadersSeeWholeRecordsWithTheirOwnTable) {
  _stQCSetting a{}, b{};
  a.Power = 1;
  b.Power = 2;
  // Ties the flag to Power: record b has Power 2 and flag 16 set, record a has Power 1 and the
  // flag clear, so a mixed pair can be recognised.
  b.Check_Partition = 1;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000 && !stop; ++i) UpdateQCGlobals(i % 2 ? a : b);
    stop = true;
  });
  int mismatches = 0;
  while (!stop) {
    // One call fetches both parts. Two separate reads could have an update between them.
    QCGlobals g = GetQCGlobals();
    if (g.setting.Power != 0 && (g.setting.Power == 2) != (g.flags[16] == 1)) ++mismatches;
  }
  // Joined before the check, since destroying a thread that is still joinable ends the program.
  writer.join();
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace settings
