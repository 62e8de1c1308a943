#include <gtest/gtest.h>

#include <limits>

#include "dialogs/product_info_rules.h"
#include "dialogs/remote_io_rules.h"
#include "platform/text.h"

namespace qv::dialogs {
namespace {

TEST(ProductInfoRules, RukDigitsFitToTheirCount) {
  struct Case {
    const char16_t* text;
    int n;
    const char16_t* fitted;
  } cases[] = {
      {u"1234", 7, u"0001234"},      {u"0001234", 4, u"1234"},   {u"12345678", 7, u"2345678"},
      {u"1234", 4, u"1234"},         {u"", 4, u""},              {u"123", 14, u"00000000000123"},
      {u"ABCDEFGHIJKLMNOPQRST", 18, u"CDEFGHIJKLMNOPQRST"},
  };
  for (const Case& c : cases) EXPECT_EQ(FitRukDigits(c.text, c.n), c.fitted) << c.n;
  EXPECT_EQ(RukForm(false).reserved, u"000");
  EXPECT_EQ(RukForm(true).reserved, u"00");
  EXPECT_EQ(RukForm(false).serial_chars, 4);
  EXPECT_EQ(RukForm(true).full_chars, 18);
}

TEST(ProductInfoRules, RukFullSerialCarriesTheDrivesDateCode) {
  const RukParts parts14{u"A", u"B", u"C", u"000", u"1234"};
  const RukParts parts18{u"A", u"B", u"C", u"00", u"0001234"};
  EXPECT_EQ(RukIncreaseFullSerial(parts14, {2024, 3, 5}, false), u"ABC000E3051234");
  EXPECT_EQ(RukIncreaseFullSerial(parts18, {2024, 3, 5}, true), u"ABC002403050001234");
  EXPECT_EQ(RukIncreaseFullSerial(parts14, {2025, 12, 31}, false), u"ABC000FC311234");
  // From 2026 the year offset takes two hexadecimal digits: one character more.
  const std::u16string y2026 = RukIncreaseFullSerial(parts14, {2026, 1, 1}, false);
  EXPECT_EQ(y2026, u"ABC000101011234");
  EXPECT_EQ(y2026.size(), 15u);
}

TEST(ProductInfoRules, SerialTextRule) {
  struct Case {
    const char16_t* text;
    bool ok;
  } cases[] = {{u"AB12", true}, {u"az09AZ", true}, {u"", false},    {u"AB-12", false},
               {u" A", false},  {u"A_", false},    {u"\u00E9", false}, {u"\uFF21", false}};
  for (const Case& c : cases) EXPECT_EQ(SerialTextAcceptable(c.text), c.ok);
}

TEST(ProductInfoRules, PowerAndDigitCountLists) {
  struct Shown {
    int value;
    bool usb3;
    int index;
  } shown[] = {{250, false, 4}, {100, false, 0}, {500, false, 7}, {999, true, 5},
               {496, true, 7},  {104, true, 0},  {304, false, 4}, {200, true, 4}};
  for (const Shown& s : shown) EXPECT_EQ(PowerIndexShown(s.value, s.usb3), s.index) << s.value;
  EXPECT_EQ(PowerValueStored(4, false), 200);
  EXPECT_EQ(PowerValueStored(5, true), 304);
  EXPECT_EQ(PowerValueStored(7, true), 496);
  EXPECT_EQ(PowerValueStored(-1, false), 100);
  EXPECT_EQ(PowerValueStored(-1, true), 304);
  EXPECT_EQ(PowerText(170), u"170mA");
  struct Digits {
    int stored, index;
  } digits[] = {{9, 0}, {14, 5}, {20, 11}, {25, 5}, {8, 5}, {-1, 5},
               {std::numeric_limits<int>::min(), 5}, {std::numeric_limits<int>::max(), 5}};
  for (const Digits& d : digits) EXPECT_EQ(DigitCountIndexShown(d.stored), d.index) << d.stored;
  EXPECT_EQ(DigitCountStored(0), 9);
  EXPECT_EQ(DigitCountStored(11), 20);
  EXPECT_EQ(DigitCountStored(12), 14);
}

TEST(ProductInfoRules, HexIds) {
  EXPECT_EQ(HexId(0x6E2B), u"6E2B");
  EXPECT_EQ(HexId(0x000A), u"000A");
  EXPECT_EQ(HexId(0xFFFF), u"FFFF");
  struct Case {
    const char16_t* text;
    int value;  // -1: unreadable
  } cases[] = {{u"6e2b", 0x6E2B}, {u"537A", 0x537A}, {u"12G", 0x12}, {u" 1A", 0x1A},
               {u"12345", 0x1234}, {u"G1", -1},      {u"", -1},      {u"-1", -1}};
  for (const Case& c : cases) {
    std::optional<std::uint16_t> v = ParseHexId(c.text);
    EXPECT_EQ(v ? *v : -1, c.value);
  }
  EXPECT_EQ(SerialDigitLimits(false).prefix, 3);
  EXPECT_EQ(SerialDigitLimits(true).sn, 20);
}

TEST(RemoteIORules, ListsAndModes) {
  EXPECT_EQ(SerialListItems(SerialList::kComPort).size(), 9u);
  EXPECT_EQ(SerialListItems(SerialList::kComPort)[0], u"1");
  EXPECT_EQ(SerialListItems(SerialList::kBaudRate)[4], u"115200");
  EXPECT_EQ(SerialListItems(SerialList::kBaudRate)[1], u"9600");
  EXPECT_EQ(SerialListItems(SerialList::kDataBit).size(), 2u);
  EXPECT_EQ(SerialListItems(SerialList::kStopBit)[1], u"1.5");
  EXPECT_EQ(SerialListItems(SerialList::kParity)[0], u"No Parity");
  EXPECT_EQ(SerialListItems(SerialList::kParity)[4], u"Space");
  EXPECT_EQ(CommModeOf(true, false), 1);
  EXPECT_EQ(CommModeOf(false, true), 2);
  EXPECT_EQ(CommModeOf(false, false), 0);
}

// A link in use over the LAN needs an address it can connect to: a dotted IPv4
// form and a port of 1..65535. Off or on a serial port, the page stores both as
// they are.
TEST(RemoteIORules, AddressAndPortOfALanLink) {
  const struct {
    const char16_t* address;
    int port;
    bool lan_ok;
  } cases[] = {
      {u"192.168.1.20", 7000, true},
      {u"0.0.0.0", 1, true},
      {u"255.255.255.255", 65535, true},
      {u"10.0.0.7", 0, false},
      {u"10.0.0.7", 65536, false},
      {u"10.0.0.7", -1, false},
      {u"1.2.3", 7000, false},
      {u"1.2.3.4.5", 7000, false},
      {u"256.1.1.1", 7000, false},
      {u"1..2.3", 7000, false},
      {u"1.2.3.", 7000, false},
      {u".1.2.3", 7000, false},
      {u"01.2.3.4", 7000, false},  // a leading zero reads as octal elsewhere
      {u"1.2.3.4 ", 7000, false},
      {u" 1.2.3.4", 7000, false},
      {u"1.2.3.x", 7000, false},
      {u"1234.1.1.1", 7000, false},
      {u"handler.local", 7000, false},
      {u"", 7000, false},
  };
  for (const auto& c : cases) {
    const std::string what = platform::ToUtf8(c.address) + ":" + std::to_string(c.port);
    EXPECT_EQ(HandlerLinkAcceptable(true, 2, c.address, c.port), c.lan_ok) << what;
    EXPECT_TRUE(HandlerLinkAcceptable(false, 2, c.address, c.port)) << what;
    EXPECT_TRUE(HandlerLinkAcceptable(true, 1, c.address, c.port)) << what;
    EXPECT_TRUE(HandlerLinkAcceptable(true, 0, c.address, c.port)) << what;
  }
}

}  // namespace
}  // namespace qv::dialogs
