#include "dialogs/password_rules.h"

#include <gtest/gtest.h>

#include "dialog_test_util.h"
#include "platform/text.h"
#include "settings/settings_file.h"
#include "shared/scrambler.h"

namespace qv::dialogs {
namespace {

using dialogs_test::IniValues;
using dialogs_test::kBom;
using dialogs_test::Le;
using dialogs_test::ReadBytes;
using dialogs_test::WriteBytes;

class PasswordRules : public ::testing::Test {
 protected:
  PasswordRules() : record_(settings::DefaultSettings()) {}
  std::u16string File(const std::string& ascii) {
    WriteBytes(dir_ / "DIDero.ini", kBom + Le(ascii));
    return platform::WindowsPath(dir_ / "DIDero.ini");
  }
  void Store(char16_t* field, std::u16string_view text) { platform::CopyToField(field, 64, text); }
  platform_test::TempDir dir_;
  _stDIDeroSetting record_;
};

TEST_F(PasswordRules, ModeFollowsActionItem) {
  for (int action : {-1, 0, 1, 2, 4}) EXPECT_EQ(PasswordModeFor(action), PasswordMode::kMP) << action;
  EXPECT_EQ(PasswordModeFor(3), PasswordMode::kQC);
}

TEST_F(PasswordRules, StoredPasswordDecodesFromHexTokensOfItsMode) {
  // "A" alone: its byte 0x41 XORed with every byte of "LxBarnHug" (fold 0x51).
  if (std::string(QV_CONFIGURED_SCRAMBLE_KEY) != "LxBarnHug") GTEST_SKIP() << "other key";
  Store(record_.PasswordSetting.PWD, u"10");
  Store(record_.PasswordSetting.QC_PWD, u"");
  EXPECT_EQ(StoredClearPassword(record_, PasswordMode::kMP), u"A");
  EXPECT_EQ(StoredClearPassword(record_, PasswordMode::kQC), u"");
  // What EncodeNewPassword makes comes back as typed, also in QC mode.
  auto bytes = EncodeNewPassword(u"Secret7");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 7u);
  Store(record_.PasswordSetting.QC_PWD, qv::HexTokenText(*bytes));
  EXPECT_EQ(StoredClearPassword(record_, PasswordMode::kQC), u"Secret7");
}

TEST_F(PasswordRules, OkCheckIsExactAndComparesNewWithCheckOnlyWhenChanging) {
  EXPECT_EQ(CheckPasswordOk(u"", u"", false, u"", u""), PasswordOk::kSave);
  EXPECT_EQ(CheckPasswordOk(u"abc", u"Abc", false, u"", u""), PasswordOk::kWrong);
  EXPECT_EQ(CheckPasswordOk(u"Abc", u"Abc", true, u"x", u"y"), PasswordOk::kMismatch);
  EXPECT_EQ(CheckPasswordOk(u"Abc", u"Abc", false, u"x", u"y"), PasswordOk::kSave);
  EXPECT_EQ(CheckPasswordOk(u"Abc", u"Abc", true, u"", u""), PasswordOk::kSave);
}

TEST_F(PasswordRules, NewPasswordsThatWouldNotComeBackAsTypedAreRefused) {
  struct Case {
    std::u16string password;
    bool stored;
    std::size_t bytes;
  } cases[] = {
      {u"", true, 0},
      {u"A", true, 1},
      {u"\u8001\u9F8D", true, 4},           // two bytes each, high byte first
      {u"\u00E9", false, 0},                // 00 E9 reads back as two units
      {u"\u7FFF", false, 0},                // high byte below 0x80
      {std::u16string(21, u'x'), true, 21},  // the field's 63 characters
      {std::u16string(22, u'x'), false, 0},
      {u"abcdefghijklmnopqrst\u8001", false, 0},  // 21 units, 22 bytes
  };
  for (const Case& c : cases) {
    auto bytes = EncodeNewPassword(c.password);
    ASSERT_EQ(bytes.has_value(), c.stored) << platform::ToUtf8(c.password);
    if (!bytes) continue;
    EXPECT_EQ(bytes->size(), c.bytes);
    std::vector<std::uint8_t> copy = *bytes;
    std::vector<char16_t> back(64);
    qv::DecodePassword(copy, back);
    EXPECT_EQ(std::u16string(back.data()), c.password);
  }
}

TEST_F(PasswordRules, SaveWritesKeyThenRecordAndTheRememberFlag) {
  std::u16string path = File("[PASSWORD]\r\nPWD=\r\nQC_PWD=\r\n");
  Store(record_.PasswordSetting.QC_PWD, u"");
  ASSERT_EQ(SavePasswordSettings(record_, PasswordMode::kQC, true, u"\u8001\u9F8D", true, path),
            PasswordSave::kSaved);
  auto ini = IniValues(dir_ / "DIDero.ini");
  std::u16string stored(record_.PasswordSetting.QC_PWD);
  EXPECT_EQ(ini["PASSWORD.QC_PWD"], platform::ToUtf8(stored));
  EXPECT_EQ(stored.size(), 11u);  // four bytes
  EXPECT_EQ(ini["PASSWORD.PWD"], "");
  EXPECT_EQ(ini["PASSWORD.REMEMBER_QC_PWD"], "1");
  EXPECT_EQ(record_.PasswordSetting.REMEMBER_QC_PWD, 1);
  EXPECT_EQ(StoredClearPassword(record_, PasswordMode::kQC), u"\u8001\u9F8D");
  // Without a change only the flag moves.
  ASSERT_EQ(SavePasswordSettings(record_, PasswordMode::kQC, false, u"ignored", false, path),
            PasswordSave::kSaved);
  ini = IniValues(dir_ / "DIDero.ini");
  EXPECT_EQ(ini["PASSWORD.QC_PWD"], platform::ToUtf8(stored));
  EXPECT_EQ(ini["PASSWORD.REMEMBER_QC_PWD"], "0");
  EXPECT_EQ(record_.PasswordSetting.REMEMBER_QC_PWD, 0);
}

TEST_F(PasswordRules, RefusedOrUnwrittenPasswordLeavesFileAndRecord) {
  std::u16string path = File("[PASSWORD]\r\nPWD=10\r\nREMEMBER_PWD=0\r\n");
  Store(record_.PasswordSetting.PWD, u"10");
  const std::string before = ReadBytes(dir_ / "DIDero.ini");
  EXPECT_EQ(SavePasswordSettings(record_, PasswordMode::kMP, true, u"caf\u00E9", true, path),
            PasswordSave::kNotStorable);
  EXPECT_EQ(ReadBytes(dir_ / "DIDero.ini"), before);
  EXPECT_EQ(std::u16string(record_.PasswordSetting.PWD), u"10");
  EXPECT_EQ(record_.PasswordSetting.REMEMBER_PWD, 0);
  // A settings path that cannot be written (a folder stands there).
  std::filesystem::create_directory(dir_ / "Locked.ini");
  std::u16string locked = platform::WindowsPath(dir_ / "Locked.ini");
  EXPECT_EQ(SavePasswordSettings(record_, PasswordMode::kMP, true, u"new", true, locked),
            PasswordSave::kFileFailed);
  EXPECT_EQ(std::u16string(record_.PasswordSetting.PWD), u"10");
  EXPECT_EQ(record_.PasswordSetting.REMEMBER_PWD, 0);
}

}  // namespace
}  // namespace qv::dialogs
