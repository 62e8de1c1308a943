// The UI language by locale variables: the language number, the string-table
// language and the trace lines.
#include "window/ui_language.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace qv::window {
namespace {

// The lambda owns a copy of the map, so the pointers it hands out stay valid while the selection
// runs. A name that is not in the map gives null, as getenv does.
UiLanguageChoice With(std::map<std::string, std::string> env) {
  return SelectUILanguage([env](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
}

TEST(SelectUILanguage, ByLocale) {
  struct Case {
    const char* lang;
    int ui;
    int locale;
    const char16_t* default_line;
  };
  // Hong Kong, Singapore and Macao trace their own language ids but still get the simplified table
  // (1, 2052). German has no table, so it falls back to English while its trace line keeps 0x0407.
  const Case cases[] = {
      {"zh_TW.UTF-8", 2, 1028,
       u"GetUserDefaultUILanguage(SUBLANG_CHINESE_TRADITIONAL, langid(0x0404))\n"},
      {"zh_HK.UTF-8", 1, 2052,
       u"GetUserDefaultUILanguage(SUBLANG_CHINESE_HONGKONG, langid(0x0C04))\n"},
      {"zh_CN.UTF-8", 1, 2052,
       u"GetUserDefaultUILanguage(SUBLANG_CHINESE_SIMPLIFIED, langid(0x0804))\n"},
      {"zh_SG", 1, 2052, u"GetUserDefaultUILanguage(SUBLANG_CHINESE_SINGAPORE, langid(0x1004))\n"},
      {"zh_MO", 1, 2052, u"GetUserDefaultUILanguage(SUBLANG_CHINESE_MACAU, langid(0x1404))\n"},
      {"en_US.UTF-8", 0, 1033, u"GetUserDefaultUILanguage(LANG_ENGLISH)\n"},
      {"C", 0, 1033, u"GetUserDefaultUILanguage(LANG_ENGLISH)\n"},
      {"de_DE.UTF-8", 0, 1033, u"GetUserDefaultUILanguage(langid(0x0407))\n"},
  };
  for (const Case& c : cases) {
    UiLanguageChoice got = With({{"LANG", c.lang}});
    EXPECT_EQ(got.ui_language, c.ui) << c.lang;
    EXPECT_EQ(got.thread_locale, c.locale) << c.lang;
    // Fatal on a mismatch, because the next check indexes trace[1].
    ASSERT_EQ(got.trace.size(), 2u);
    EXPECT_EQ(got.trace[1], c.default_line) << c.lang;
  }
}

TEST(SelectUILanguage, LcAllThenLcMessagesThenLang) {
  EXPECT_EQ(With({{"LC_ALL", "zh_TW"}, {"LC_MESSAGES", "en_US"}, {"LANG", "zh_CN"}}).ui_language, 2);
  // An empty LC_ALL counts as unset: LC_MESSAGES decides and gives 1, where LANG alone would have
  // given 2.
  EXPECT_EQ(With({{"LC_ALL", ""}, {"LC_MESSAGES", "zh_CN"}, {"LANG", "zh_TW"}}).ui_language, 1);
  EXPECT_EQ(With({}).ui_language, 0);
  UiLanguageChoice tw = With({{"LANG", "zh_TW.UTF-8"}});
  // The traced name is rebuilt with a hyphen and without the encoding suffix.
  EXPECT_EQ(tw.trace[0], u"GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, \"zh-TW\")\n");
  EXPECT_EQ(tw.table, resources::UiLanguage::kTraditionalChinese);
}

}  // namespace
}  // namespace qv::window
