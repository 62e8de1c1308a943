/*
 * Checks the rules behind the QC settings page: partition kinds, power, flash ids, hex text, the
 * switch table and the flash type list. The first five tests feed fixed values to plain functions
 * and touch no files. The last three share a fixture: a test writes bin containers, names up to
 * two of them in a station file, and reads the flash type names back through that file. What the
 * reader returns depends on the order of the two containers and on the order of the bins inside
 * them.
 */
#include "dialogs/qc_setting_rules.h"

#include <gtest/gtest.h>

#include <cstring>

#include "flash_type_fixture.h"
#include "platform/debug_output.h"
#include "platform/text.h"

namespace qv::dialogs {
namespace {

using dialogs_test::Container;
using dialogs_test::ContainerFolder;
using dialogs_test::NamedBin;
using dialogs_test::WriteStationFile;

TEST(QCPartitionKinds, EachKindGivesItsTitlesAndLunsAndNoSelectionChangesNothing) {
  struct Row {
    int position;
    std::u16string_view t0, t1, t2;
    bool lun1, lun2;
  };
  // A Lun flag is true exactly where the title beside it names a partition. Position 3 has
  // "Security" in title1, so lun1 is true, while title2 keeps the bare "Lun2" and lun2 is false.
  const Row rows[] = {
      {0, u"Public", u"Lun1", u"Lun2", false, false},
      {1, u"CDROM", u"Lun1", u"Lun2", false, false},
      {2, u"Public", u"Public", u"Lun2", true, false},
      {3, u"Public", u"Security", u"Lun2", true, false},
      {4, u"CDROM", u"Public", u"Lun2", true, false},
      {5, u"CDROM", u"Security", u"Lun2", true, false},
      {6, u"Public", u"Public", u"Security", true, true},
      {7, u"CDROM", u"Public", u"Security", true, true},
  };
  for (const Row& r : rows) {
    auto v = QCPartitionKindView(r.position);
    // The optional is dereferenced below, so an empty one must end the test here.
    ASSERT_TRUE(v.has_value()) << r.position;
    EXPECT_EQ(v->title0, r.t0) << r.position;
    EXPECT_EQ(v->title1, r.t1) << r.position;
    EXPECT_EQ(v->title2, r.t2) << r.position;
    EXPECT_EQ(v->lun1, r.lun1) << r.position;
    EXPECT_EQ(v->lun2, r.lun2) << r.position;
  }
  for (int none : {-1, 8, 1000}) EXPECT_FALSE(QCPartitionKindView(none).has_value()) << none;
}

TEST(QCPower, PositionAndMilliampsCorrespondAndOutsidersMeanTwoHundred) {
  EXPECT_EQ(QCPowerItem(0), u"100mA");
  EXPECT_EQ(QCPowerItem(8), u"200mA");
  EXPECT_EQ(QCPowerItem(13), u"500mA");
  // The round trip holds only if the 14 positions give 14 different milliamp values.
  for (int p = 0; p < 14; ++p) {
    EXPECT_EQ(QCPowerFillPosition(QCPowerOfPosition(p)), p);
  }
  struct Case {
    int milliamps, position;
  };
  // A value must match a list entry; it is not rounded. 250 lies inside the range of 100 to 500
  // yet falls back to position 8, the 200mA entry, just like 0, -100 and 501.
  for (Case c : {Case{100, 0}, Case{104, 1}, Case{496, 12}, Case{500, 13}, Case{250, 8}, Case{0, 8},
                 Case{-100, 8}, Case{501, 8}}) {
    EXPECT_EQ(QCPowerFillPosition(c.milliamps), c.position) << c.milliamps;
  }
  // The fallback agrees with the one above: no selection gives 200, which fills position 8 again.
  for (int none : {-1, 14, 99}) EXPECT_EQ(QCPowerOfPosition(none), 200) << none;
}

TEST(QCFlashIdRows, TwelveOrMoreCharactersSplitInPairsAndJoinTakesAnyLengths) {
  auto row = SplitFlashId(u"98DE94937660");
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(*row, (FlashIdRow{u"98", u"DE", u"94", u"93", u"76", u"60"}));
  // Only the first twelve count.
  row = SplitFlashId(u"ABCDEF0123456789");
  ASSERT_TRUE(row.has_value());
  // The pairs are AB, CD, EF, 01, 23 and 45; the trailing 6789 is dropped.
  EXPECT_EQ((*row)[5], u"45");
  // Whole pairs are not enough: ten characters would make five, but the split still gives nothing
  // rather than a partly filled row.
  for (std::u16string_view shorter : {u"", u"98", u"98DE9493766", u"98DE949376"})
    EXPECT_FALSE(SplitFlashId(shorter).has_value()) << platform::ToUtf8(shorter);

  EXPECT_EQ(JoinFlashId({u"98", u"DE", u"94", u"93", u"76", u"60"}), u"98DE94937660");
  // Join adds no padding, so it cannot always be undone: this row becomes four characters, which
  // the split refuses.
  EXPECT_EQ(JoinFlashId({u"9", u"", u"DE", u"", u"", u"1"}), u"9DE1");
  EXPECT_EQ(JoinFlashId({}), u"");
}

TEST(QCSNTypeAndHex, RadioAndFourDigitHexRead) {
  EXPECT_EQ(QCSNType(0), 0);
  for (int other : {1, 2, 7, -1}) EXPECT_EQ(QCSNType(other), 1) << other;

  struct Case {
    std::u16string_view text;
    int value;  // -1: nothing read
  };
  // Reading stops after four digits or at the first character that is not hex, and keeps what it
  // has: "12345" gives 0x1234 and "12G4" gives 0x12. A minus sign wraps to 16 bits, so "-1" is
  // 0xFFFF. A lone "0x" counts as zero, but a lone "-" reads nothing.
  const Case cases[] = {
      {u"1D6B", 0x1D6B}, {u"1d6b", 0x1D6B}, {u"  ABC", 0xABC}, {u"0x1F", 0x1F}, {u"12345", 0x1234},
      {u"12G4", 0x12},   {u"-1", 0xFFFF},   {u"+0F", 0xF},     {u"", -1},       {u"   ", -1},
      {u"xyz", -1},      {u"-", -1},        {u"0x", 0},        {u"G123", -1},
  };
  for (const Case& c : cases) {
    auto v = ScanHex4(c.text);
    if (c.value < 0) {
      EXPECT_FALSE(v.has_value()) << platform::ToUtf8(c.text);
    } else {
      ASSERT_TRUE(v.has_value()) << platform::ToUtf8(c.text);
      EXPECT_EQ(*v, c.value) << platform::ToUtf8(c.text);
    }
  }
}

TEST(QCSwitchTable, FieldsFollowTheBlockAndSelectAllLeavesItsFiveOutsiders) {
  _stQCSetting block{};
  // Each field gets its own number, so a swapped or repeated table entry shows up below.
  for (int i = 0; i < kQCSwitchCount; ++i) block.*kQCSwitchFields[i] = 100 + i;
  // The switches are the block's first 25 integers, in order.
  int first[kQCSwitchCount];
  // Copying the raw bytes ties the table to the struct's layout: a field inserted before or among
  // the switches breaks this test.
  std::memcpy(first, &block, sizeof first);
  QCSwitches s = SwitchesOf(block);
  for (int i = 0; i < kQCSwitchCount; ++i) {
    EXPECT_EQ(first[i], 100 + i);
    EXPECT_EQ(s[i], 100 + i);
  }
  EXPECT_EQ(kQCSwitchBoxIds[kQCMPVersion], 2060);
  EXPECT_EQ(kQCSwitchBoxIds[kQCChannelB], 2058);
  EXPECT_EQ(kQCSwitchBoxIds[kQCFormat], 2087);
  EXPECT_EQ(kQCSwitchBoxIds[kQCH2Data], 2088);

  const QCSwitch outsiders[] = {kQCChannelB, kQCFWBinName, kQCLun0, kQCLun1, kQCLun2};
  auto is_outsider = [&](int i) {
    return std::find(std::begin(outsiders), std::end(outsiders), i) != std::end(outsiders);
  };
  QCSwitches on{};
  // 7 is neither the on nor the off value, so an entry that was left alone can be told from one
  // that was written.
  on.fill(7);
  ApplySelectAll(on, true);
  int set = 0;
  for (int i = 0; i < kQCSwitchCount; ++i) {
    if (is_outsider(i)) {
      EXPECT_EQ(on[i], 7) << i;
    } else {
      EXPECT_EQ(on[i], 1) << i;
      ++set;
    }
  }
  // 25 switches less the five outsiders.
  EXPECT_EQ(set, 20);
  QCSwitches off{};
  off.fill(1);
  ApplySelectAll(off, false);
  for (int i = 0; i < kQCSwitchCount; ++i) {
    // Clearing does not mirror setting: kQCChannelB is skipped when turning on but goes to 0 when
    // turning off, so only four entries stay untouched.
    const bool untouched = i == kQCFWBinName || i == kQCLun0 || i == kQCLun1 || i == kQCLun2;
    EXPECT_EQ(off[i], untouched ? 1 : 0) << i;
  }
}

class FlashTypeNames : public ::testing::Test {
 protected:
  // Writes the station file before reading it, at the same path on each call. Either name may be
  // empty.
  std::vector<std::u16string> Read(const std::string& first, const std::string& second) {
    WriteStationFile(station_, first, second);
    return ReadFlashTypeNames(platform::WindowsPath(station_));
  }
  // Must stay declared above station_, whose initializer uses it; members are initialized in
  // declaration order.
  platform_test::TempDir dir_;
  std::filesystem::path station_ = dir_ / "DIDero.ini";
  ContainerFolder bins_;
};

TEST_F(FlashTypeNames, CardModeBinsInContainerThenIndexOrderWithDuplicates) {
  const std::string a =
      bins_.Write("a.bin", Container({NamedBin(u"CARDMODE_ZZ9_98DE94937660_02_TG"),
                                      NamedBin(u"CISOPTION_P1_98DE94937660_02_TG"),
                                      NamedBin(u"CARDMODE_AB1_2C64444BA900_01_SD")}));
  const std::string b =
      bins_.Write("b.bin", Container({NamedBin(u"CARDMODE_AB1_2C64444BA900_01_SD"),
                                      NamedBin(u"CARDMODE_MM_45DE_04_OF")}));
  const std::vector<std::u16string> names = Read(a, b);
  // The names lose their "CARDMODE_" prefix and are neither sorted nor merged: ZZ9 stays ahead of
  // AB1, and the entry found in both containers appears at positions 1 and 2. The CISOPTION bin is
  // skipped.
  EXPECT_EQ(names,
            (std::vector<std::u16string>{u"ZZ9_98DE94937660_02_TG", u"AB1_2C64444BA900_01_SD",
                                         u"AB1_2C64444BA900_01_SD", u"MM_45DE_04_OF"}));
  // The stored name selects the first of two equal entries; others none.
  EXPECT_EQ(FindFlashType(names, u"AB1_2C64444BA900_01_SD"), 1);
  // The match is exact: different case or a missing tail finds nothing.
  EXPECT_EQ(FindFlashType(names, u"ab1_2c64444ba900_01_sd"), -1);
  EXPECT_EQ(FindFlashType(names, u"AB1_2C64444BA900_01"), -1);
  EXPECT_EQ(FindFlashType(names, u""), -1);
}

TEST_F(FlashTypeNames, EmptyMissingForeignAndEscapingNamesAddNothing) {
  const std::string good =
      bins_.Write("good.bin", Container({NamedBin(u"CARDMODE_P1_98DE94937660_02_TG")}));
  const std::string others = bins_.Write(
      "others.bin", Container({NamedBin(u"CISOPTION_P1_98DE94937660_02_TG"),
                               {u"NESTED", tools::BuildTextBin(u"UNIFIEDBIN inner").bytes},
                               qv::device::testing::CodeBin(u"FW", {{"a", 4, {1, 2, 3}}})}));
  const std::string foreign = bins_.Write("foreign.bin", tools::Bytes(6000, 0x41));
  // Inside the program folder, but named through "..": refused.
  const std::string escaping =
      bins_.SettingName("..\\" + bins_.Native().filename().string() + "\\good.bin");
  const std::vector<std::u16string> one{u"P1_98DE94937660_02_TG"};
  platform::DebugCapture capture;
  EXPECT_TRUE(Read("", "").empty());
  EXPECT_EQ(Read("", good), one);  // only the second
  EXPECT_EQ(Read(bins_.SettingName("missing.bin"), good), one);
  EXPECT_TRUE(Read(others, "").empty());  // CIS-option, nested and code bins only
  EXPECT_EQ(Read(foreign, good), one);
  // This path leads to good.bin, which exists and holds a usable name, so the empty result comes
  // from refusing the path and not from a missing file.
  EXPECT_TRUE(Read(escaping, escaping).empty());
  // A refused second entry does not discard the names gathered from the first.
  EXPECT_EQ(Read(good, escaping), one);
  // A settings file that is not there: nothing.
  EXPECT_TRUE(ReadFlashTypeNames(platform::WindowsPath(dir_ / "none.ini")).empty());
}

TEST_F(FlashTypeNames, ACutContainerAddsNothingAndTheNextIsStillRead) {
  tools::Bytes bytes =
      Container({NamedBin(u"CARDMODE_A_01_01_TG", 64), NamedBin(u"CARDMODE_B_02_01_TG", 64),
                 NamedBin(u"CARDMODE_C_03_01_TG", 4000)});
  // The cut is larger than the 4000 given for the last bin. The container must stay above 4500
  // bytes, or the unsigned subtraction would wrap.
  bytes.resize(bytes.size() - 4500);  // the bins' sizes now reach past the end
  const std::string cut = bins_.Write("cut.bin", bytes);
  const std::string next = bins_.Write("next.bin", Container({NamedBin(u"CARDMODE_D_04_01_TG")}));
  platform::DebugCapture capture;
  // A cut container loses its names as a whole: A and B are missing too, not just the last bin, C.
  EXPECT_EQ(Read(cut, next), (std::vector<std::u16string>{u"D_04_01_TG"}));
  EXPECT_FALSE(capture.Lines().empty());  // the reader names the file it could not read
}

}  // namespace
}  // namespace qv::dialogs
