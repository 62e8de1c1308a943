/*
 * Checks a printf-like formatter for UTF-16 text, first with conversions that fit their arguments
 * and then with ones that do not.
 */
#include "platform/format.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace platform {
namespace {

// Integers are read at the width of the conversion, so -1 under %u becomes 4294967295. A field
// width includes the sign: -42 under %05d is padded with two zeros to -0042. Character code 78
// prints as N.
TEST(Format, ConversionsTheStationUses) {
  struct Case {
    std::u16string got;
    std::u16string want;
  } cases[] = {
      {Format(u"[%d][INFO][DoMPJobs].x", 3), u"[3][INFO][DoMPJobs].x"},
      {Format(u"%d", -5), u"-5"},
      {Format(u"%d", std::uint8_t{200}), u"200"},
      {Format(u"%u", -1), u"4294967295"},
      {Format(u"%X", std::uint8_t{0xAB}), u"AB"},
      {Format(u"%02X", 5), u"05"},
      {Format(u"-%02X", 255), u"-FF"},
      {Format(u"%04X", 0x1f), u"001F"},
      {Format(u"%08x", 0xdeadbeefu), u"deadbeef"},
      {Format(u"%.2f", 15.0f), u"15.00"},
      {Format(u"%.2f", 20.5), u"20.50"},
      {Format(u"%I64u", UINT64_MAX), u"18446744073709551615"},
      {Format(u"%llu", std::uint64_t{1} << 40), u"1099511627776"},
      {Format(u"%s|%S", u"wide", "narrow"), u"wide|narrow"},
      {Format(u"\"%s\"", std::u16string(u"a, ")), u"\"a, \""},
      {Format(u"%02d:%02d:%02d:%03d", 1, 2, 3, 4), u"01:02:03:004"},
      {Format(u"%-4d|%4d|%+d", 7, 7, 7), u"7   |   7|+7"},
      {Format(u"%05d", -42), u"-0042"},
      {Format(u"%c", u'Z'), u"Z"},
      {Format(u"%d(%C)", 78, 78), u"78(N)"},  // the wide-character conversion
      {Format(u"100%%"), u"100%"},
      {Format(u"%.3s", u"abcdef"), u"abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// A conversion with no argument, or one of the wrong type, disappears while the text around it
// stays. A lone percent sign at the end is dropped too.
TEST(Format, MissingOrMismatchedArgumentsPrintNothing) {
  EXPECT_EQ(Format(u"a%db%sc"), u"abc");
  EXPECT_EQ(Format(u"a%sb", 5), u"ab");
  EXPECT_EQ(Format(u"a%db", u"text"), u"ab");
  EXPECT_EQ(Format(u"tail%"), u"tail");
}

}  // namespace
}  // namespace platform
