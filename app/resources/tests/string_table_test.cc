/*
 * Checks the merged string table, its three parts and the choice of a language from a locale name.
 * The tests share only the constant language list, so they can run in any order. Both the total of
 * 403 ids and the 199 failure ids are fixed here, so adding or removing a row means changing these
 * numbers as well.
 */
#include "resources/string_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "resources/string_texts.h"

namespace qv::resources {
namespace {

constexpr UiLanguage kLanguages[] = {UiLanguage::kEnglish, UiLanguage::kTraditionalChinese,
                                     UiLanguage::kSimplifiedChinese};

TEST(StringTable, EveryIdAnswersInAllThreeLanguages) {
  const std::vector<std::uint32_t> ids = StringTableIds();
  // A wrong count ends this test at once, while the checks below report each failing id and carry
  // on.
  ASSERT_EQ(ids.size(), 403u);
  // Comparing neighbours finds every repeat only because StringTableIds returns the ids sorted. If
  // two parts shared an id, Find would answer from the earlier part and hide the other row.
  EXPECT_TRUE(std::adjacent_find(ids.begin(), ids.end()) == ids.end()) << "ids repeat";
  for (std::uint32_t id : ids)
    for (UiLanguage language : kLanguages)
      EXPECT_FALSE(LoadStringText(id, language).empty())
          << id << " in " << static_cast<int>(language);
}

TEST(StringTable, PartsAreSortedAndHoldEveryFailureId) {
  // The strict comparison lets equal neighbours pass as sorted; repeated ids are caught by the
  // first test instead.
  for (auto part : {FailureStrings(), StatusStrings(), UiStrings()})
    EXPECT_TRUE(
        std::is_sorted(part.begin(), part.end(),
                       [](const StringEntry& a, const StringEntry& b) { return a.id < b.id; }));
  EXPECT_EQ(FailureStrings().size(), 199u);
}

TEST(StringTable, EnglishTextsAsTheStationShowsThem) {
  const struct {
    std::uint32_t id;
    std::u16string text;
  } cases[] = {
      {61101, u"UFD_ERROR_CODE"},
      {61128, u"No Flash"},
      {62514, u"User stops"},
      {62584, u"Device configuration error "},  // with its trailing space
      {62601, u"RB Pin doesn't work"},
      {62703, u"Security lun is protected, QC failed"},
      {63071, u"Recovery Success"},
      {63078, u"Issue ReID Cmd Fail."},
      {63065, u"Executing Init I"},
      {63062, u"Self-Test Device : "},
      {63017, u"Erase Complete. Elapsed Time: %s"},
      {50000, u"Initializing"},
      {50020, u"Disk Partition Type"},
      {51112, u"Attach file size is greater than the hidden area size!\nPlease check the file!"},
      {51134, u"CD-ROM + Public + Security"},
      {51203, u"YYMMDD~"},
  };
  // Whole texts are compared, so the %s of 63017 and the line break in 51112 must come back raw,
  // with nothing filled in.
  for (const auto& c : cases) EXPECT_EQ(LoadStringText(c.id, UiLanguage::kEnglish), c.text) << c.id;
}

TEST(StringTable, ChineseTextsOfBothScripts) {
  EXPECT_EQ(LoadStringText(62514, UiLanguage::kTraditionalChinese), u"使用者停止");
  EXPECT_EQ(LoadStringText(62514, UiLanguage::kSimplifiedChinese), u"用户停止");
  EXPECT_EQ(LoadStringText(50013, UiLanguage::kTraditionalChinese), u"匯入");
  EXPECT_EQ(LoadStringText(50013, UiLanguage::kSimplifiedChinese), u"导入");
  // Error-code names stand the same in every language.
  EXPECT_EQ(LoadStringText(62529, UiLanguage::kSimplifiedChinese), u"DG_TOO_MANY_BAD_BLOCKS");
  // Format conversions survive translation.
  for (std::uint32_t id : {63017u, 51123u})
    for (UiLanguage language : kLanguages)
      EXPECT_NE(LoadStringText(id, language).find(u"%s"), std::u16string_view::npos) << id;
}

TEST(StringTable, UnknownIdIsEmpty) {
  // 62600 is one below the existing 62601, which shows that landing on a neighbour is not taken
  // for a match. 0 and 99999 lie outside the status part on either side.
  for (std::uint32_t id : {0u, 12465u, 61100u, 62600u, 99999u})
    for (UiLanguage language : kLanguages) EXPECT_TRUE(LoadStringText(id, language).empty()) << id;
}

TEST(UiLanguage, ChosenFromTheLocaleName) {
  // The rows expect traditional Chinese only for language zh with region TW, in upper or lower
  // case, with a script, encoding or modifier allowed. A script alone is not enough: zh-Hant gives
  // simplified. The region alone is not enough either: de_TW gives English.
  const struct {
    const char* locale;
    UiLanguage language;
  } cases[] = {
      {"zh_TW.UTF-8", UiLanguage::kTraditionalChinese},
      {"zh-TW", UiLanguage::kTraditionalChinese},
      {"ZH_tw", UiLanguage::kTraditionalChinese},
      {"zh-Hant-TW", UiLanguage::kTraditionalChinese},
      {"zh_TW.Big5@stroke", UiLanguage::kTraditionalChinese},
      {"zh_CN.UTF-8", UiLanguage::kSimplifiedChinese},
      {"zh_HK", UiLanguage::kSimplifiedChinese},
      {"zh-Hant", UiLanguage::kSimplifiedChinese},
      {"zh_SG", UiLanguage::kSimplifiedChinese},
      {"zh", UiLanguage::kSimplifiedChinese},
      {"en_US.UTF-8", UiLanguage::kEnglish},
      {"de_TW", UiLanguage::kEnglish},
      {"zhx_TW", UiLanguage::kEnglish},
      {"C", UiLanguage::kEnglish},
      {"POSIX", UiLanguage::kEnglish},
      {"", UiLanguage::kEnglish},
  };
  for (const auto& c : cases) EXPECT_EQ(ChooseUiLanguage(c.locale), c.language) << c.locale;
}

}  // namespace
}  // namespace qv::resources
