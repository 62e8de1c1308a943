// The user-interface language both programs choose from the user's locale:
// Chinese (Taiwan) gives traditional Chinese, any other Chinese simplified
// Chinese, everything else English. Header-only; no state.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

enum class UiLanguage : std::uint16_t {
  kEnglish = 1033,
  kTraditionalChinese = 1028,
  kSimplifiedChinese = 2052,
};

namespace ui_language_detail {
// The locale name's parts before any encoding or modifier, lower-cased:
// language, then script or region subtags.
inline std::vector<std::string> Subtags(std::string_view name) {
  name = name.substr(0, name.find_first_of(".@"));
  std::vector<std::string> parts(1);
  for (char c : name) {
    if (c == '_' || c == '-')
      parts.emplace_back();
    else
      parts.back().push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return parts;
}
}  // namespace ui_language_detail

// The language for a locale name ("zh_TW.UTF-8", "zh-Hant-TW", "en_US", "C");
// an empty name gives English.
inline UiLanguage ChooseUiLanguage(std::string_view locale_name) {
  const std::vector<std::string> parts = ui_language_detail::Subtags(locale_name);
  if (parts[0] != "zh") return UiLanguage::kEnglish;
  const bool taiwan = std::find(parts.begin() + 1, parts.end(), "tw") != parts.end();
  return taiwan ? UiLanguage::kTraditionalChinese : UiLanguage::kSimplifiedChinese;
}

using LocaleEnvReader = std::function<const char*(const char* name)>;

// The user's locale name: the first non-empty of LC_ALL, LC_MESSAGES and LANG
// (`env` null: the process environment); empty when none is set.
inline std::string UserLocaleName(const LocaleEnvReader& env = {}) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = env ? env(name) : std::getenv(name);
    if (v != nullptr && *v != '\0') return v;
  }
  return {};
}

}  // namespace qv
