/*
 * Checks that a scrambled password is stored as dash-separated hex pairs both in the settings file
 * and in the caller's field. The first test goes the full circle: scramble, store, read the file,
 * parse the hex and decode. The second shows that a refused or failed store leaves file and field
 * as they were.
 */
#include "settings/format_hex_tokens.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/profile.h"
#include "settings_test_util.h"
#include "shared/scrambler.h"

namespace settings {
namespace {

class FormatHexTokensTest : public settings_test::SettingsFolder {
 protected:
  // The scrambled bytes of a password, as the password dialog stores them.
  static std::vector<std::uint8_t> Scrambled(std::u16string_view password) {
    // The encoder gets two bytes of room per character, and the result is then cut to one byte per
    // character. That suits the plain ASCII passwords used here.
    std::vector<std::uint8_t> bytes(password.size() * 2);
    qv::EncodePassword(bytes, password.size(), password);
    bytes.resize(password.size());
    return bytes;
  }
};

TEST_F(FormatHexTokensTest, StoresTheHexTextInFileAndFieldAndReadsBack) {
  std::u16string p = Station("[PASSWORD]\r\nPWD=old\r\n");
  std::array<char16_t, 64> field;
  field.fill(u'#');
  const std::u16string password(21, u'k');  // 21 bytes: 62 characters, the most a field of 64 holds
  ASSERT_TRUE(FormatHexTokens(field, u"PWD", p, Scrambled(password)));
  std::u16string stored = platform::GetPrivateProfileStringW(u"PASSWORD", u"PWD", u"", 128, p);
  EXPECT_EQ(stored.size(), 62u);
  EXPECT_EQ(std::u16string(field.data()), stored);
  EXPECT_EQ(field[63], 0);

  std::array<std::uint8_t, qv::kMaxHexTokens> bytes{};
  std::size_t count = 0;
  // Decoding starts from the text read out of the file, so the stored form itself must be
  // complete.
  qv::ParseHexTokens(stored, bytes, count);
  std::array<char16_t, 64> text{};
  qv::DecodePassword(std::span(bytes.data(), count), text);
  EXPECT_EQ(std::u16string(text.data()), password);
}

TEST_F(FormatHexTokensTest, TextThatDoesNotFitTheFieldChangesNothing) {
  const std::string before = settings_test::kBom + settings_test::Le("[PASSWORD]\r\nPWD=old\r\n");
  std::u16string p = Station("[PASSWORD]\r\nPWD=old\r\n");
  std::array<char16_t, 64> field{};
  field[0] = u'o';
  // 22 bytes need 22 * 3 - 1 = 65 characters, too many for 64. Below, 11 bytes need exactly 32,
  // which leaves the narrow field no room for the terminator.
  EXPECT_FALSE(FormatHexTokens(field, u"PWD", p, Scrambled(std::u16string(22, u'k'))));
  std::array<char16_t, 32> narrow{};
  EXPECT_FALSE(FormatHexTokens(narrow, u"PWD", p, Scrambled(std::u16string(11, u'k'))));
  EXPECT_EQ(settings_test::ReadBytes(Native("DIDero.ini")), before);
  EXPECT_EQ(field[0], u'o');
  EXPECT_EQ(field[1], 0);

  EXPECT_TRUE(FormatHexTokens(narrow, u"QC_PWD", p, Scrambled(u"x")));  // one byte, no dash
  EXPECT_EQ(std::u16string(narrow.data()).size(), 2u);
  // The text fits, but the folder does not exist: the failed file write must leave the field alone
  // too.
  EXPECT_FALSE(FormatHexTokens(field, u"PWD", Path("no/dir/x.ini"), Scrambled(u"x")));
  EXPECT_EQ(field[0], u'o');
}

}  // namespace
}  // namespace settings
