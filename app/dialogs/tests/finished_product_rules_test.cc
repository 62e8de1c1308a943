/*
 * Checks the rules beneath the dialog without any window: the four texts for each language, and
 * how the two answers are read from and written to the settings file. The file cases go round
 * once, from text to FinishedProductAnswers and back to text, so a value such as 2 comes back
 * normalised.
 */
#include "dialogs/finished_product_rules.h"

#include <gtest/gtest.h>

#include "dialog_test_util.h"
#include "platform/paths.h"

namespace qv::dialogs {
namespace {

using dialogs_test::IniValues;
using dialogs_test::kBom;
using dialogs_test::Le;
using dialogs_test::ReadBytes;
using dialogs_test::WriteBytes;

TEST(FinishedProductTexts, EachLanguageFromItsCodePage) {
  struct Case {
    resources::UiLanguage language;
    FinishedProductTexts texts;
  } cases[] = {
      {resources::UiLanguage::kEnglish,
       {u"PCBA/SortingBoard Test Setting", u"PCBA Test", u"SortingBoard Test",
        u"Don't Show Next Time"}},
      // 半成品/測試架設定, 半成品, 測試架, 下次不再顯示
      {resources::UiLanguage::kTraditionalChinese,
       {u"\u534A\u6210\u54C1/\u6E2C\u8A66\u67B6\u8A2D\u5B9A", u"\u534A\u6210\u54C1",
        u"\u6E2C\u8A66\u67B6", u"\u4E0B\u6B21\u4E0D\u518D\u986F\u793A"}},
      // 半成品/测试架设定, 半成品, 测试架, 下次不再显示
      {resources::UiLanguage::kSimplifiedChinese,
       {u"\u534A\u6210\u54C1/\u6D4B\u8BD5\u67B6\u8BBE\u5B9A", u"\u534A\u6210\u54C1",
        u"\u6D4B\u8BD5\u67B6", u"\u4E0B\u6B21\u4E0D\u518D\u663E\u793A"}},
  };
  for (const Case& c : cases) {
    FinishedProductTexts got = FinishedProductTextsFor(c.language);
    // The index order is title, PCBA, sorting board, check box; a failure prints the language and
    // the index.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], c.texts[i]) << static_cast<int>(c.language) << " " << i;
  }
}

class FinishedProductFile : public ::testing::Test {
 protected:
  // Takes the whole text, section headers included, and replaces the file left by the previous
  // case.
  std::u16string File(const std::string& ascii) {
    WriteBytes(dir_ / "DIDero.ini", kBom + Le(ascii));
    return platform::WindowsPath(dir_ / "DIDero.ini");
  }
  platform_test::TempDir dir_;
};

// Only 1 counts as set, so FinishedProduct=2 and DoNotShowNextTime=5 both read as false and are
// written as 0. With the keys absent, the answers are PCBA and keep showing, stored as 1 and 0.
TEST_F(FinishedProductFile, ReadsWithDefaultsAndWritesOneOrZero) {
  struct Case {
    std::string other;
    bool pcba;
    bool do_not_show;
  } cases[] = {
      {"", true, false},
      {"FinishedProduct=1\r\nDoNotShowNextTime=0\r\n", true, false},
      {"FinishedProduct=2\r\nDoNotShowNextTime=1\r\n", false, true},
      {"FinishedProduct=0\r\nDoNotShowNextTime=5\r\n", false, false},
  };
  for (const Case& c : cases) {
    std::u16string path = File("[DIDero]\r\nActionItem=0\r\n[Other]\r\n" + c.other);
    FinishedProductAnswers a = ReadFinishedProductAnswers(path);
    EXPECT_EQ(a.pcba, c.pcba) << c.other;
    EXPECT_EQ(a.do_not_show, c.do_not_show) << c.other;
    // Stops the test on failure, as the checks below would otherwise read the input text instead
    // of a written result.
    ASSERT_TRUE(WriteFinishedProductAnswers(a, path));
    auto ini = IniValues(dir_ / "DIDero.ini");
    EXPECT_EQ(ini["Other.FinishedProduct"], c.pcba ? "1" : "0");
    EXPECT_EQ(ini["Other.DoNotShowNextTime"], c.do_not_show ? "1" : "0");
    EXPECT_EQ(ini["DIDero.ActionItem"], "0");
  }
}

TEST_F(FinishedProductFile, MissingFileGivesDefaultsAndStaysMissing) {
  std::u16string path = platform::WindowsPath(dir_ / "DIDero.ini");
  FinishedProductAnswers a = ReadFinishedProductAnswers(path);
  EXPECT_TRUE(a.pcba);
  EXPECT_FALSE(a.do_not_show);
  // Writing reports failure rather than creating the file, so a caller can tell that nothing was
  // stored.
  EXPECT_FALSE(WriteFinishedProductAnswers({false, true}, path));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "DIDero.ini"));
}

}  // namespace
}  // namespace qv::dialogs
