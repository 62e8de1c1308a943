/*
 * Turns the user's locale name into the window's language settings and two trace lines.
 * SelectUILanguage splits the name for the trace and maps it to a language id, while the string
 * table is chosen separately from the full locale name. That table then decides the language
 * number and the thread locale.
 */
#include "window/ui_language.h"

#include <cctype>
#include <cstdlib>

#include "platform/format.h"
#include "platform/text.h"

namespace qv::window {
namespace {

// "zh_TW.UTF-8@x" -> {"zh", "TW"}
void Split(const std::string& name, std::string& lang, std::string& region) {
  std::string base = name.substr(0, name.find_first_of(".@"));
  std::size_t sep = base.find_first_of("_-");
  lang = base.substr(0, sep);
  // Without the check, npos + 1 would wrap to 0 and "de" would get the region "DE".
  region = sep == std::string::npos ? std::string() : base.substr(sep + 1);
  // The cast keeps bytes above 0x7F from reaching tolower as negative values, for which its
  // behaviour is undefined.
  for (char& c : lang) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : region) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // "zh-Hant-TW": the region is the last part.
  std::size_t last = region.find_last_of("_-");
  if (last != std::string::npos) region = region.substr(last + 1);
}

}  // namespace

std::uint16_t LangIdForLocale(const std::string& locale_name) {
  std::string lang, region;
  Split(locale_name, lang, region);
  if (lang.empty() || lang == "c" || lang == "posix") return 0x0409;
  if (lang == "zh") {
    // "zh-Hant" without a country leaves HANT as the region and counts as Taiwan.
    if (region == "TW" || region == "HANT") return 0x0404;
    if (region == "HK") return 0x0C04;
    if (region == "SG") return 0x1004;
    if (region == "MO") return 0x1404;
    return 0x0804;
  }
  if (lang == "en") return region == "GB" ? 0x0809 : 0x0409;
  struct Primary {
    const char* lang;
    std::uint16_t id;
  };
  // The region plays no part for these languages: "de_AT" gives 0x0407 just like "de_DE".
  static constexpr Primary kKnown[] = {{"de", 0x0407}, {"fr", 0x040C}, {"ja", 0x0411},
                                       {"ko", 0x0412}, {"es", 0x0C0A}, {"it", 0x0410},
                                       {"ru", 0x0419}, {"pt", 0x0416}};
  for (const Primary& p : kKnown)
    if (lang == p.lang) return p.id;
  return 0;
}

UiLanguageChoice SelectUILanguage(const EnvReader& env) {
  const std::string locale = UserLocaleName(env);
  UiLanguageChoice c;
  c.lang_id = LangIdForLocale(locale);
  std::string lang, region;
  Split(locale, lang, region);
  std::u16string mui = platform::FromUtf8(region.empty() ? lang : lang + "-" + region);
  c.trace.push_back(
      platform::Format(u"GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, \"%s\")\n", mui));
  struct Chinese {
    std::uint16_t id;
    const char16_t* sublang;
  };
  static constexpr Chinese kChinese[] = {{0x0404, u"SUBLANG_CHINESE_TRADITIONAL"},
                                         {0x0804, u"SUBLANG_CHINESE_SIMPLIFIED"},
                                         {0x0C04, u"SUBLANG_CHINESE_HONGKONG"},
                                         {0x1004, u"SUBLANG_CHINESE_SINGAPORE"},
                                         {0x1404, u"SUBLANG_CHINESE_MACAU"}};
  std::u16string line;
  // At most one row matches. For an id that is not Chinese the line stays empty and is filled
  // below.
  for (const Chinese& z : kChinese)
    if (z.id == c.lang_id)
      line = platform::Format(u"GetUserDefaultUILanguage(%s, langid(0x%04X))\n",
                              std::u16string(z.sublang), c.lang_id);
  // The low ten bits of a language id hold the primary language: 0x0409 and 0x0809 both give 0x09,
  // English, while 0x0407 gives 0x07. An unknown locale has id 0 and is traced as langid(0x0000).
  if (line.empty())
    line = (c.lang_id & 0x3FF) == 0x09
               ? std::u16string(u"GetUserDefaultUILanguage(LANG_ENGLISH)\n")
               : platform::Format(u"GetUserDefaultUILanguage(langid(0x%04X))\n", c.lang_id);
  c.trace.push_back(line);
  c.table = resources::ChooseUiLanguage(locale);
  // The thread locales are the decimal forms of 0x0804, 0x0404 and 0x0409.
  switch (c.table) {
    case resources::UiLanguage::kSimplifiedChinese:
      c.ui_language = 1;
      c.thread_locale = 2052;
      break;
    case resources::UiLanguage::kTraditionalChinese:
      c.ui_language = 2;
      c.thread_locale = 1028;
      break;
    default:
      c.ui_language = 0;
      c.thread_locale = 1033;
  }
  return c;
}

}  // namespace qv::window
