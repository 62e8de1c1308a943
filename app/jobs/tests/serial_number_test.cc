// Serial texts of the product settings' schemes, worked out by hand.
#include "jobs/serial_number.h"

#include <gtest/gtest.h>

#include <cstring>

#include "settings/didero_setting.h"

namespace qv::jobs {
namespace {

// 17 has two digits but each call yields one, its last, so a raw random value need not lie below
// ten.
std::uint32_t Sevens() { return 17; }  // every random digit is 7

TEST(SerialNumber, DigitCountFollowsTheScheme) {
  struct Case {
    int type, sn_digit, user_define, digits18;
    const char16_t* sn;
    int want;
  };
  // Type 2 takes its user-defined count, with 0 and -3 both giving 0; type 3 counts the characters
  // of SN, so "AB12" gives 4 although the user-defined count is 14.
  const Case cases[] = {
      {0, 0, 14, 0, u"", 8},     {1, 1, 14, 0, u"", 14},    {2, 1, 0, 0, u"", 0},
      {2, 1, -3, 0, u"", 0},     {3, 1, 14, 0, u"AB12", 4}, {4, 0, 0, 0, u"", 14},
      {5, 0, 0, 1, u"", 18},     {6, 0, 0, 0, u"", 8},
  };
  for (const Case& c : cases) {
    _stProductInfo p;
    std::memset(&p, 0, sizeof(p));
    p.SNType = static_cast<BYTE>(c.type);
    p.SNDigit = c.sn_digit;
    p.SNUserDefine = c.user_define;
    p.Serial18DigitalRUK = c.digits18;
    std::u16string_view sn(c.sn);
    // copy() writes no terminator; the zeroed struct supplies it.
    sn.copy(p.SN, sn.size());
    EXPECT_EQ(SerialDigitCount(p), c.want) << "type " << c.type;
  }
}

// A long text keeps its first characters. A short one is filled with zeros when the flag is true,
// else with random digits, and a negative width gives an empty text.
TEST(SerialNumber, FixedSerialIsCutOrFilled) {
  EXPECT_EQ(FixedSerial(u"ABCDEFGHIJ", 8, true, Sevens), u"ABCDEFGH");
  EXPECT_EQ(FixedSerial(u"AB", 8, true, Sevens), u"AB000000");
  EXPECT_EQ(FixedSerial(u"AB", 5, false, Sevens), u"AB777");
  EXPECT_EQ(FixedSerial(u"AB", -2, true, Sevens), u"");
  EXPECT_EQ(RandomDigits(3, Sevens), u"777");
}

// Prefix and date count towards the width: 260309 and P leave 7 of 14 places, so 42 becomes
// 0000042. A number too long loses its leading digits.
TEST(SerialNumber, IncreaseSerialIsMadeToItsWidth) {
  const LocalDate date{2026, 3, 9};
  EXPECT_EQ(IncreaseSerial(5, 8, u"AB", nullptr), u"AB000005");
  EXPECT_EQ(IncreaseSerial(123456789, 8, u"AB", nullptr), u"AB456789");
  EXPECT_EQ(IncreaseSerial(42, 14, u"P", &date), u"260309P0000042");
  EXPECT_EQ(IncreaseSerial(18446744073709551615ull, 20, u"", nullptr), u"18446744073709551615");
}

// Once prefix and date fill the width, the result grows past it, so consecutive numbers still give
// different serials.
TEST(SerialNumber, NoRoomForDigitsKeepsTheWholeNumber) {
  const LocalDate date{2026, 3, 9};
  EXPECT_EQ(IncreaseSerial(42, 4, u"ABCDE", nullptr), u"ABCDE42");
  EXPECT_EQ(IncreaseSerial(42, 8, u"AB", &date), u"260309AB42");
  EXPECT_NE(IncreaseSerial(42, 0, u"", nullptr), IncreaseSerial(43, 0, u"", nullptr));
}

// The short form is the year less 2010 and the month in hex, then a two-digit decimal day:
// 2015-12-31 gives 5, C, 31.
TEST(SerialNumber, RukDateCode) {
  EXPECT_EQ(RukDateCode({2015, 12, 31}, false), u"5C31");
  EXPECT_EQ(RukDateCode({2026, 1, 2}, false), u"10102");  // year 16 takes two hex digits
  EXPECT_EQ(RukDateCode({2026, 1, 2}, true), u"260102");
}

}  // namespace
}  // namespace qv::jobs
