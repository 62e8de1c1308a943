#include "platform/text.h"

#include <gtest/gtest.h>
#include <iconv.h>

namespace platform {
namespace {

TEST(Text, Utf8RoundTripKeepsNonBmpAndChinese) {
  std::u16string text = u"A\u00e9\u4e2d\U0001F600";
  EXPECT_EQ(ToUtf8(text), "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
  EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
}

TEST(Text, CodePagesEncodeAsWindowsDoes) {
  EXPECT_EQ(ToCodePage(u"\u00e9\u20ac", 1252), "\xE9\x80");
  EXPECT_EQ(FromCodePage("\xE9\x80", 1252), u"\u00e9\u20ac");
  EXPECT_EQ(ToCodePage(u"\u4e2d", 936), "\xD6\xD0");
  EXPECT_EQ(ToCodePage(u"\u4e2d", 950), "\xA4\xA4");
  EXPECT_EQ(FromCodePage("\xA4\xA4", 950), u"\u4e2d");
}

TEST(Text, UnencodableAndUndecodableAreReplaced) {
  EXPECT_EQ(ToCodePage(u"a\u4e2db", 1252), "a?b");
  EXPECT_EQ(FromUtf8("a\xFF" "b"), u"a\uFFFDb");
}

// Malformed UTF-8 and lone surrogates, replaced unit by unit as the system's
// converter does (each expectation checked against it).
TEST(Text, MalformedUtf8AndLoneSurrogatesAreReplacedUnitByUnit) {
  const std::u16string kBad = u"\uFFFD";
  const struct {
    std::string in;
    std::u16string out;
  } decodes[] = {
      {"\xE0\x80\x80", kBad + kBad + kBad},          // overlong
      {"\xC0\xAF", kBad + kBad},                     // overlong
      {"\xED\xA0\x80", kBad + kBad + kBad},          // an encoded surrogate
      {"\xF4\x90\x80\x80", kBad + kBad + kBad + kBad},  // above U+10FFFF
      {"\xE4\xB8", kBad + kBad},                     // cut short
      {"\xE4\xB8\xAD", u"\u4e2d"},
  };
  for (const auto& c : decodes) EXPECT_EQ(FromUtf8(c.in), c.out);
  EXPECT_EQ(ToUtf8(std::u16string{0xD800, u'x'}), "?x");
  EXPECT_EQ(ToUtf8(std::u16string{0xDC00}), "?");
  EXPECT_EQ(ToUtf8(std::u16string{u'a', 0xD800}), "a?");
}

TEST(Text, AnsiCodePageIsConfigurable) {
  SetAnsiCodePage(936);
  EXPECT_EQ(ToCodePage(u"\u4e2d", kAnsiCodePage), "\xD6\xD0");
  SetAnsiCodePage(1252);
  EXPECT_EQ(ToCodePage(u"\u00e9", kAnsiCodePage), "\xE9");
}

// Every byte of Windows-1252 reads as the system's converter reads it; the five
// bytes it leaves undefined read as the control characters of their value, as
// Windows reads them; all 256 bytes survive a read and a write.
TEST(Text, Windows1252ReadsAsTheConverterAndKeepsUndefinedBytes) {
  iconv_t cd = iconv_open("UTF-16LE", "CP1252");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string all;
  for (int b = 0; b < 256; ++b) {
    all.push_back(static_cast<char>(b));
    char in = static_cast<char>(b);
    char out[4] = {};
    char* src = &in;
    char* dst = out;
    std::size_t src_left = 1, dst_left = sizeof out;
    const bool defined = iconv(cd, &src, &src_left, &dst, &dst_left) != static_cast<std::size_t>(-1);
    const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(out[0]) |
                                                (static_cast<unsigned char>(out[1]) << 8));
    const std::u16string read = FromCodePage(std::string(1, in), 1252);
    ASSERT_EQ(read.size(), 1u) << b;
    EXPECT_EQ(read[0], defined ? unit : static_cast<char16_t>(b)) << b;
    EXPECT_EQ(defined, b != 0x81 && b != 0x8D && b != 0x8F && b != 0x90 && b != 0x9D) << b;
  }
  iconv_close(cd);
  EXPECT_EQ(ToCodePage(FromCodePage(all, 1252), 1252), all);
  EXPECT_EQ(ToCodePage(u"\u0080\u009f\u0100", 1252), "???");  // no byte of their own
}

TEST(Text, AnsiCodePageFollowsTheLocale) {
  const struct {
    const char* locale;
    int code_page;
  } cases[] = {
      {"zh_CN.UTF-8", 936}, {"zh_SG", 936},       {"zh", 936},         {"zh-Hans-CN", 936},
      {"zh_TW.UTF-8", 950}, {"zh_HK.Big5", 950},  {"zh_MO", 950},      {"zh-Hant", 950},
      {"ZH_tw", 950},       {"en_US.UTF-8", 1252}, {"de_DE@euro", 1252}, {"C", 1252},
      {"", 1252},           {"zhx_CN", 1252},
  };
  for (const auto& c : cases) EXPECT_EQ(AnsiCodePageForLocale(c.locale), c.code_page) << c.locale;
}

TEST(Text, StationCodePageTakesTheVariableThenTheLocale) {
  const struct {
    const char* variable;
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    int code_page;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, 1252},
      {nullptr, nullptr, nullptr, "zh_CN.UTF-8", 936},
      {nullptr, nullptr, "zh_TW", "zh_CN.UTF-8", 950},
      {nullptr, "en_US", "zh_TW", "zh_CN", 1252},
      {"", "", "", "zh_TW", 950},
      {"936", "en_US", nullptr, nullptr, 936},
      {"950", nullptr, nullptr, "zh_CN", 950},
      {"1252", nullptr, nullptr, "zh_CN", 1252},
      {"65001", nullptr, nullptr, nullptr, 65001},
      {"936x", nullptr, nullptr, "zh_TW", 950},   // not a number: ignored
      {"99999", nullptr, nullptr, "zh_TW", 950},  // unknown code page: ignored
      {"0", nullptr, nullptr, "zh_CN", 936},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StationAnsiCodePage(c.variable, c.lc_all, c.lc_ctype, c.lang), c.code_page)
        << (c.variable ? c.variable : "-");
}

TEST(Text, FieldCopyCutsToWidthLessOneAndZeroFills) {
  char16_t field[6];
  std::fill(std::begin(field), std::end(field), u'x');
  CopyToField(field, 4, u"abcdef");
  EXPECT_EQ(FieldText(field, 4), u"abc");
  EXPECT_EQ(field[3], 0);
  EXPECT_EQ(field[4], u'x');  // nothing past the field
  CopyToField(field, 4, u"a");
  EXPECT_EQ(field[1], 0);
  EXPECT_EQ(field[2], 0);
}

TEST(Text, NoCaseCompareFoldsAsciiOnly) {
  EXPECT_TRUE(EqualsNoCase(u"DIDero", u"didero"));
  EXPECT_FALSE(EqualsNoCase(u"\u00c9", u"\u00e9"));
  EXPECT_FALSE(EqualsNoCase(u"ab", u"abc"));
}

}  // namespace
}  // namespace platform
