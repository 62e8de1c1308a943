/*
 * Checks the rules that turn the operator's entries on a settings page into the stored
 * _stOtherSetting block. The collecting tests take page values from Values() and a filled block
 * from Block(), change a few inputs, call CollectOtherBlock and read the block back. A return of 0
 * means the block was written; a refusal returns the id of the message to show and must leave the
 * block as it was. FlashIdEdits and CommentCharLimit are tested directly, without a block.
 */
#include "dialogs/other_setting_rules.h"

#include "dialogs/mp_setting_rules.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/text.h"
#include "settings/settings_lists.h"

namespace qv::dialogs {
namespace {

// The refused lengths are 4, 0 and 13, so an ID one character too long is turned down like a short
// one, not cut to twelve.
TEST(OtherSettingRules, FlashIdSplitsOnlyWhenTwelveCharacters) {
  auto bytes = FlashIdEdits(u"98DE94937660");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, (std::array<std::u16string, 6>{u"98", u"DE", u"94", u"93", u"76", u"60"}));
  for (std::u16string_view id : {u"98DE", u"", u"98DE949376601"}) {
    EXPECT_FALSE(FlashIdEdits(id).has_value()) << platform::ToUtf8(id);
  }
}

// The fields that tests expect to survive hold values other than zero, so a collect that cleared
// one of them would show.
_stOtherSetting Block() {
  _stOtherSetting b{};
  b.SRE = 20;
  b.FlashType = 2;
  platform::CopyToField(b.FlashName, 64, u"old");
  platform::CopyToField(b.FlashID, 13, u"112233445566");
  b.BurnInType = 1;
  b.BurnInCycle = 4;
  b.BurnInPercent = 70;
  b.FinishedProduct = 1;
  b.DoNotShowNextTime = 1;
  b.OPSBinRule = 7;
  return b;
}

// Mode 2 needs neither a flash entry nor an ID, so these values are accepted as they stand and a
// refusal row has to spoil just one thing.
OtherPageValues Values() {
  OtherPageValues v;
  v.mode = 2;
  v.finished_product = 1;
  v.ops_bin_rule = 3;
  return v;
}

// The comment box takes 128 characters, or what the settings file holds of
// this comment when that is less: 85 bytes of UTF-8.
TEST(OtherSettingRules, CommentLimitIsWhatTheFileHolds) {
  // The limit depends on the text, because characters of different width share the 85 bytes.
  // U+6E2C takes 3 bytes: 28 of them make 84, and a 29th would make 87. In the last case 80
  // letters and two U+00E9 of 2 bytes each make 84, the third would make 86, so the limit is 82
  // characters.
  const struct {
    std::u16string comment;
    int limit;
  } cases[] = {
      {u"", 0},
      {u"Line 7, lot 2024-05", 19},
      {std::u16string(85, u'c'), 85},
      {std::u16string(129, u'c'), 85},
      {std::u16string(28, u'\u6e2c'), 28},
      {std::u16string(40, u'\u6e2c'), 28},
      {std::u16string(80, u'c') + std::u16string(3, u'\u00e9'), 82},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CommentCharLimit(c.comment), c.limit) << c.comment.size();
    // The comment fits exactly when it is within its limit.
    EXPECT_EQ(static_cast<int>(c.comment.size()) <= CommentCharLimit(c.comment),
              settings::IniCommentFits(c.comment)) << c.comment.size();
  }
}

TEST(OtherSettingRules, RefusalsLeaveTheWholeBlockUntouched) {
  struct Row {
    const char* what;
    void (*change)(OtherPageValues&);
    int message;
  };
  const Row rows[] = {
      {"no flash entry", [](OtherPageValues& v) { v.mode = 0; }, kSelectFlashModelText},
      {"five bytes", [](OtherPageValues& v) {
         v.mode = 1;
         v.flash_id = {u"98", u"DE", u"94", u"93", u"76", u""};
       }, kFlashIdErrorText},
      {"third byte short", [](OtherPageValues& v) {
         v.mode = 1;
         v.flash_id = {u"98", u"DE", u"9", u"93", u"76", u"60"};
       }, kFlashIdErrorText},
      {"no cycles", [](OtherPageValues& v) {
         // The delay of 9 is there to be noticed: if fields were stored before the cycle count is
         // checked, it would turn up in the refused block.
         v.burn_in = 1;
         v.cycle_choice = 0;
         v.cycle = 0;
         v.delay = 9;
       }, kInputValueErrorText},
      {"86 bytes of comment", [](OtherPageValues& v) { v.comment = std::u16string(86, u'c'); },
       kInputValueErrorText},
      {"30 CJK characters", [](OtherPageValues& v) { v.comment = std::u16string(30, u'\u6e2c'); },
       kInputValueErrorText},
  };
  for (const Row& r : rows) {
    OtherPageValues v = Values();
    r.change(v);
    _stOtherSetting b = Block();
    const _stOtherSetting before = b;
    EXPECT_EQ(CollectOtherBlock(v, b), r.message) << r.what;
    EXPECT_EQ(std::memcmp(&b, &before, sizeof b), 0) << r.what;
  }
}

TEST(OtherSettingRules, EachFlashModeWritesItsOwnFieldOnly) {
  OtherPageValues v = Values();
  v.mode = 0;
  // The name field has 64 units with its terminator, so 63 of the 70 letters remain.
  v.flash_entry = std::u16string(70, u'F');
  _stOtherSetting b = Block();
  ASSERT_EQ(CollectOtherBlock(v, b), 0);
  EXPECT_EQ(b.FlashType, 0);
  EXPECT_EQ(platform::FieldText(b.FlashName), std::u16string(63, u'F'));
  EXPECT_EQ(platform::FieldText(b.FlashID), u"112233445566");
  v.mode = 1;
  v.flash_id = {u"98", u"DE", u"94", u"93", u"76", u"60"};
  b = Block();
  ASSERT_EQ(CollectOtherBlock(v, b), 0);
  EXPECT_EQ(b.FlashType, 1);
  EXPECT_EQ(platform::FieldText(b.FlashID), u"98DE94937660");
  EXPECT_EQ(platform::FieldText(b.FlashName), u"old");
  v.mode = 2;
  b = Block();
  // Block() already holds 2 here; without this change the check below would pass even if mode 2
  // wrote nothing.
  b.FlashType = 0;
  ASSERT_EQ(CollectOtherBlock(v, b), 0);
  EXPECT_EQ(b.FlashType, 2);
  EXPECT_EQ(platform::FieldText(b.FlashID), u"112233445566");
}

TEST(OtherSettingRules, BurnInChoicesAndTheFieldsNoRadioSets) {
  struct Row {
    int burn_in, choice, cycle, percent;
    int type, stored_cycle, stored_percent;
  };
  // The first four numbers are input, the last three what must be stored over Block()'s cycle 4
  // and percent 70. Switched off, both old values stay; otherwise one of the two is taken from the
  // page and the other gets a fixed value, 1 cycle or 0 percent.
  const Row rows[] = {
      {0, 0, 0, 30, 0, 4, 70},   // off: only the type
      {1, 1, 0, 30, 2, 1, 30},   // less than one cycle
      {1, 0, 3, 30, 1, 3, 0},    // more than one cycle
      {1, -1, 5, 30, 1, 5, 0},   // no choice counts as more than one
  };
  for (const Row& r : rows) {
    OtherPageValues v = Values();
    v.burn_in = r.burn_in;
    v.cycle_choice = r.choice;
    v.cycle = r.cycle;
    v.percent = r.percent;
    // With -1 no radio of the group is checked, and the stored 1 and 7 must remain. The block
    // after the loop shows that 0 is a real choice and does replace the 1.
    v.finished_product = -1;
    v.ops_bin_rule = -1;
    v.delay = 300;  // low 8 bits
    v.comment = std::u16string(85, u'c');
    _stOtherSetting b = Block();
    ASSERT_EQ(CollectOtherBlock(v, b), 0) << r.burn_in << r.choice;
    EXPECT_EQ(b.BurnInType, r.type);
    EXPECT_EQ(b.BurnInCycle, r.stored_cycle);
    EXPECT_EQ(b.BurnInPercent, r.stored_percent);
    EXPECT_EQ(b.FinishedProduct, 1);
    EXPECT_EQ(b.OPSBinRule, 7);
    EXPECT_EQ(b.AutoMPDelayTime, 300 & 0xFF);
    EXPECT_EQ(b.SRE, 20);
    EXPECT_EQ(b.DoNotShowNextTime, 1);
    EXPECT_EQ(platform::FieldText(b.IniComment), std::u16string(85, u'c'));
  }
  OtherPageValues v = Values();
  v.finished_product = 0;
  v.ops_bin_rule = 5;
  v.hub_cycler = 1;
  _stOtherSetting b = Block();
  ASSERT_EQ(CollectOtherBlock(v, b), 0);
  EXPECT_EQ(b.FinishedProduct, 0);
  EXPECT_EQ(b.OPSBinRule, 5);
  EXPECT_EQ(b.HubCyclerWhenExit, 1);
}

}  // namespace
}  // namespace qv::dialogs
