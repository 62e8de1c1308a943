// The choice of the window's UI language from the user's locale (LC_ALL, then
// LC_MESSAGES, then LANG): Chinese of Taiwan gives traditional Chinese (2), any
// other Chinese simplified Chinese (1), everything else English (0).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "resources/string_table.h"
#include "resources/ui_text_table.h"

namespace qv::window {

struct UiLanguageChoice {
  int ui_language = 0;                // 0 English, 1 simplified, 2 traditional Chinese
  std::uint16_t thread_locale = 1033;  // string-table language: 1033, 2052 or 1028
  resources::UiLanguage table = resources::UiLanguage::kEnglish;
  std::uint16_t lang_id = 0x0409;      // the user's language id, for the trace
  std::vector<std::u16string> trace;  // the diagnostic lines, in order
};

using EnvReader = std::function<const char*(const char* name)>;

// `env` null: the process environment.
UiLanguageChoice SelectUILanguage(const EnvReader& env = {});

// The locale's language id as the system numbers it (0x0404 Chinese (Taiwan),
// 0x0804 Chinese (PRC), 0x0C04 Hong Kong, 0x1004 Singapore, 0x1404 Macao,
// 0x0409 English (US) also for "C", "POSIX" and empty); 0 for an unknown one.
std::uint16_t LangIdForLocale(const std::string& locale_name);

}  // namespace qv::window
