// Pre-MP checks without I/O: filter, flash technology code, controller support
// and the R/B mask, each as a table of cases.
#include "device/flash_checks.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace qv::device {
namespace {

constexpr std::array<std::uint8_t, 6> kId = {0x98, 0x3A, 0x98, 0xA3, 0x76, 0x51};

// Builds a page on which the first `ces` entries, 16 bytes apart, hold the same six ID bytes and
// the other entries read as empty.
std::array<std::uint8_t, kIdPageBytes> IdPage(int ces) {
  std::array<std::uint8_t, kIdPageBytes> page;
  page.fill(0xFF);
  for (int ce = 0; ce < ces; ++ce) std::copy(kId.begin(), kId.end(), page.begin() + 16 * ce);
  // The 0xFF fill would leave bit 7 set in these three bytes, and FlashCellCode takes that bit as
  // its flag, so they start at zero.
  for (int at = 192; at <= 194; ++at) page[at] = 0;
  return page;
}

TEST(FlashChecksTest, Filter) {
  struct Case {
    std::uint8_t type;
    std::u16string name, id;
    int expected;
  };
  // For type 0 the name is trimmed and needs 16 characters after its first '_', of which the
  // leading 12 spell the page's six ID bytes, 983A98A37651. Type 1 looks at `id` instead, and
  // types 2 and 7 pass whatever the strings hold.
  const Case cases[] = {
      {0, u"TSB_983A98A37651ABCD", u"", 1},
      {0, u"  TSB_983A98A37651ABCD\t", u"", 1},
      {0, u"TSB_983a98a37651abcd", u"", 0},  // the digits are compared case-sensitively
      {0, u"TSB_983A98A37651", u"", 0},      // 12 characters after the '_'
      {0, u"TSB_983A98A37651ABC", u"", 0},   // 15
      {0, u"A_B_983A98A37651ABCD", u"", 0},  // the first '_' counts
      {0, u"983A98A37651ABCDEF", u"", 0},
      {0, u"", u"", 0},
      {1, u"", u"983a98a3FFFF", 1},  // only the first 8 digits, either case
      {1, u"", u"983A98A37651", 1},
      {1, u"", u"983A98A3", 0},  // fewer than 12 characters
      {1, u"", u"983A98A4FFFF", 0},
      {2, u"", u"", 1},
      {7, u"X", u"0", 1},
  };
  const auto page = IdPage(1);
  for (const Case& c : cases)
    EXPECT_EQ(FlashPassesFilter(page, c.type, c.name, c.id), c.expected)
        << int{c.type} << " " << std::string(c.name.begin(), c.name.end())
        << std::string(c.id.begin(), c.id.end());
}

TEST(FlashChecksTest, CellCodeOfTheHighestFlaggedByte) {
  struct Case {
    std::uint8_t b192, b193, b194;
    int expected;
  };
  // With 0x82 in byte 192 and 0x81 in byte 194 both are flagged, and the later one wins, giving 1.
  // Bit 4 selects the larger codes: 0x96 gives 14 and 0x97 gives 15, while 0x86 and 0x91 match no
  // code and give 254.
  const Case cases[] = {
      {0x00, 0x00, 0x84, 4},   {0x82, 0x00, 0x00, 2},  {0x82, 0x00, 0x81, 1},
      {0x7F, 0x7F, 0x7F, 0},   {0x00, 0x96, 0x00, 14}, {0x86, 0x00, 0x00, 254},
      {0x91, 0x00, 0x00, 254}, {0x97, 0x00, 0x00, 15},
  };
  for (const Case& c : cases) {
    auto page = IdPage(1);
    page[192] = c.b192;
    page[193] = c.b193;
    page[194] = c.b194;
    EXPECT_EQ(FlashCellCode(page), c.expected) << std::hex << int{c.b192} << int{c.b193} << int{c.b194};
  }
}

TEST(FlashChecksTest, TechnologySupport) {
  struct Case {
    int code;
    std::uint8_t flags0, flags1;
    bool expected;
  };
  // The two flag bytes are judged together: for code 4, 3 << 3 is accepted beside 0x10 but refused
  // beside 0x40. Code 254 passes even with both at zero.
  const Case cases[] = {
      {4, 0x40, 8 << 3, true},        {4, 0x10, 3 << 3, true},  {2, 0x60, 0x07, true},
      {4, 0x40, 3 << 3, false},       {2, 0x10, 4 << 3, false}, {4, 0x10, (9 << 3) | 0x80, false},
      {1, 0x40, 4 << 3, true},        {254, 0x00, 0x00, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CellCodeSupported(c.code, c.flags0, c.flags1), c.expected)
        << c.code << " " << int{c.flags0} << " " << int{c.flags1};
}

TEST(FlashChecksTest, CEModeByTheRBByte) {
  struct Case {
    int ces;
    std::uint8_t rb;
    int expected;
  };
  // A result of 1 means unsupported. One CE passes with 0x01, two with 0x02 and four with 0x08;
  // counts of 3 and 0 are refused even with 0xFF.
  const Case cases[] = {{1, 0x00, 1}, {1, 0x01, 0}, {1, 0x02, 1}, {2, 0x02, 0},
                        {2, 0x04, 1}, {4, 0x08, 0}, {3, 0xFF, 1}, {0, 0xFF, 1}};
  for (const Case& c : cases) {
    auto page = IdPage(c.ces);
    page[kIdPageOpenShort] = c.rb;
    EXPECT_EQ(CEModeUnsupported(page), c.expected) << c.ces << " " << int{c.rb};
  }
}

}  // namespace
}  // namespace qv::device
