#include "dialogs/chip_setting_rules.h"

#include <gtest/gtest.h>

#include "dialogs/mp_setting_rules.h"
#include "platform/text.h"

namespace qv::dialogs {
namespace {

std::string U8(std::u16string_view t) { return platform::ToUtf8(t); }

TEST(FlashTypeEntry, NormalisingDropsTrailingZerosOfALongFlashIdOnly) {
  struct Case {
    std::u16string_view entry, normalised;
  };
  const Case cases[] = {
      {u"ABC_98DE9493766000_02_TG", u"ABC_98DE94937660_02_TG"},
      {u"ABC_98DE94937660_02_TG", u"ABC_98DE94937660_02_TG"},  // 12: as it is
      {u"ABC_98DE949376600_02_TG", u"ABC_98DE94937660_02_TG"},
      {u"ABC_98DE94937000000_02_TG", u"ABC_98DE94937000_02_TG"},  // stops at 12
      {u"ABC_98DE94937600_02_TG", u"ABC_98DE94937600_02_TG"},     // 12 ending in zeros
      {u"ABC_2C6444_01_SD", u"ABC_2C6444_01_SD"},                 // short: untouched
      {u"ABC_98DE9493766A00_01_SD", u"ABC_98DE9493766A_01_SD"},
      {u"P_X", u"P_X__"},                                          // missing fields are empty
      {u"P_98DE949376601_02_TG_EXTRA", u"P_98DE949376601_02_TG"},  // a fifth field goes
  };
  for (const Case& c : cases) EXPECT_EQ(U8(NormaliseFlashTypeEntry(c.entry)), U8(c.normalised));
}

TEST(FlashTypeEntry, ForcedTargetAndTheFieldsAChosenEntryGives) {
  struct Target {
    std::u16string_view name, id;
    int ce, interface_code;
    std::u16string_view text;
  };
  const Target targets[] = {
      {u"ABC", u"98DE94937660", 2, 1, u"ABC_98DE94937660_02_TG"},
      {u"ABC", u"98DE94937660", 2, 0, u"ABC_98DE94937660_02_SD"},
      {u"P", u"2C", 12, 2, u"P_2C_12_OF"},
      {u"P", u"2C", 4, 3, u"P_2C_04_ST"},
      {u"P", u"2C", 4, 4, u"P_2C_04_"},  // no interface text: matches no entry
      {u"P", u"2C", 100, 9, u"P_2C_100_"},
  };
  for (const Target& t : targets) {
    EXPECT_EQ(U8(ForcedFlashTarget(t.name, t.id, static_cast<std::uint8_t>(t.ce),
                                   static_cast<std::uint8_t>(t.interface_code))),
              U8(t.text));
  }
  struct Code {
    std::u16string_view text;
    int code;
  };
  for (Code c : {Code{u"SD", 0}, Code{u"TG", 1}, Code{u"OF", 2}, Code{u"ST", 3}, Code{u"XY", 4},
                 Code{u"tg", 4}, Code{u"", 4}, Code{u"SDX", 4}}) {
    EXPECT_EQ(FlashInterfaceCode(c.text), c.code) << U8(c.text);
  }
  ForcedFlashFields f = SplitFlashTypeEntry(u"ABC_98DE9493766000_02_TG");
  EXPECT_EQ(f.name, u"ABC");
  EXPECT_EQ(f.flash_id, u"98DE94937660");
  EXPECT_EQ(f.ce, 2);
  EXPECT_EQ(f.interface_code, 1);
  // A flash ID that stays long after normalising is cut to 12; the name to 63.
  f = SplitFlashTypeEntry(std::u16string(70, u'N') + u"_98DE949376601234_x8_XY");
  EXPECT_EQ(f.name.size(), 63u);
  EXPECT_EQ(f.flash_id, u"98DE94937660");
  EXPECT_EQ(f.ce, 0);  // not a number
  EXPECT_EQ(f.interface_code, 4);
  EXPECT_EQ(SplitFlashTypeEntry(u"A_B_260_SD").ce, 4);  // low 8 bits
}

// A collect keeps 12 digits of an entry's flash ID: a reopen finds the entry
// again by them, after any entry that matches whole.
TEST(FlashTypeEntry, AStoredIdFindsItsEntryWholeOrByItsFirstTwelveDigits) {
  const std::vector<std::u16string> entries = {
      u"PN64_983A98A37651081C_01_TG", u"PN32_983A98A37651081C_02_TG", u"PN64_983A98A37651081C_02_TG",
      u"ABC_98DE9493766000_02_TG", u"PN64_983A98A3765108_02_TG"};
  const struct {
    std::u16string_view target;
    std::size_t stored_chars;
    int index;
  } cases[] = {
      {u"PN64_983A98A37651_02_TG", 12, 2},   // name, CE and interface pick among the 16-digit entries
      {u"PN32_983A98A37651_02_TG", 12, 1},
      {u"PN64_983A98A37651_01_TG", 12, 0},
      {u"PN64_983A98A37651_04_TG", 12, -1},
      {u"PN64_983A98A37651_02_SD", 12, -1},
      {u"ABC_98DE94937660_02_TG", 12, 3},    // the normalised form, found whole
      {u"PN64_983A98A3765108_02_TG", 14, 4}, // a whole match only: not cut
      {u"PN64_983A98A376_02_TG", 10, -1},    // shorter than 12: no first-digits match
      {u"PN64_983A98A37651_02_", 12, -1},    // no interface text
  };
  for (const auto& c : cases) EXPECT_EQ(ForcedFlashEntryIndex(entries, c.target, c.stored_chars), c.index) << U8(c.target);
  // The entry found whole comes first, wherever it stands.
  const std::vector<std::u16string> both = {u"PN64_983A98A37651081C_02_TG", u"PN64_983A98A37651_02_TG"};
  EXPECT_EQ(ForcedFlashEntryIndex(both, u"PN64_983A98A37651_02_TG", 12), 1);
}

TEST(MixedNumbers, EmptyZeroOrPastEighteenInTheLowByteBecomeOne) {
  struct Case {
    std::u16string_view text;
    bool replaced;
  };
  const Case cases[] = {
      {u"", true},    {u"0", true},     {u"19", true},   {u"255", true},
      {u"abc", true}, {u"-1", true},    {u"256", true},  {u"1", false},
      {u"18", false}, {u"7", false},    {u"257", false},  // low 8 bits 1: the text stays
      {u" 5", false}, {u"12ab", false},
  };
  for (const Case& c : cases) {
    auto r = MixedNumberReplacement(c.text);
    EXPECT_EQ(r.has_value(), c.replaced) << U8(c.text);
    if (r) {
      EXPECT_EQ(*r, u"1");
    }
  }
  EXPECT_EQ(ReadDecimal(u"  -42x"), -42);
  EXPECT_EQ(ReadDecimal(u"+7"), 7);
  EXPECT_EQ(ReadDecimal(u"x7"), 0);
  EXPECT_EQ(ReadDecimal(u"99999999999999"), 0x7FFFFFFF);
}

TEST(FlashPageValues, PercentageIndexesAndOnOffLists) {
  struct Percent {
    std::u16string_view text;
    double value;
  };
  for (Percent p :
       {Percent{u"5", 5}, Percent{u" 2.5", 2.5}, Percent{u"", 0}, Percent{u"abc", 0},
        Percent{u"0", 0}, Percent{u"0.0", 0}, Percent{u"12%", 12}, Percent{u"-3", -3}}) {
    EXPECT_DOUBLE_EQ(ScanPercentage(p.text), p.value) << U8(p.text);
  }
  EXPECT_EQ(CollectedIndex(-1, 17), 17);
  EXPECT_EQ(CollectedIndex(3, 17), 3);
  EXPECT_EQ(CollectedIndex(0, 255), 0);
  for (int stored : {0, 2, -1, 7}) EXPECT_EQ(OnOffItem(stored), 0) << stored;
  EXPECT_EQ(OnOffItem(1), 1);
  EXPECT_EQ(OnOffValue(0), 0);
  EXPECT_EQ(OnOffValue(1), 1);
}

}  // namespace
}  // namespace qv::dialogs
