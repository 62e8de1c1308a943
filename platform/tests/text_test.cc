#include "platform/text.h"

#include <gtest/gtest.h>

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
