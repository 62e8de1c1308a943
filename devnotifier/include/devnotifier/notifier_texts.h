// The notifier window's fifteen texts in English, traditional and simplified
// Chinese, stored as bytes of each language's code page (65001, 950, 936) and
// converted to UTF-16 at start; the language from the user's locale, and the
// message the button's action shows.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "devnotifier/notifier_devices.h"
#include "shared/ui_language.h"

namespace devnotifier {

enum NotifierText : std::size_t {
  kTextCaption = 0,
  kTextSecurityInformation = 1,
  kTextEnterPassword = 2,
  kTextPasswordHint = 3,
  kTextPasswordIncorrect = 4,
  kTextUnlockSuccessfully = 5,  // kept, shown nowhere
  kTextLock = 6,
  kTextUnlock = 7,
  kTextRetryCountRemains = 8,
  kTextExceedRetryLimit = 9,
  kTextLockFail = 10,
  kTextUnlockFail = 11,
  kTextGetDeviceInfoFail = 12,
  kTextNoSecurityLun = 13,
  kTextOtherError = 14,
};
inline constexpr std::size_t kNotifierTextCount = 15;
inline constexpr std::size_t kNotifierTextChars = 520;  // each text's buffer, terminator included

struct UiTextColumn {
  int code_page;
  std::array<std::string_view, kNotifierTextCount> bytes;
};
// The stored column of a language.
const UiTextColumn& UiTextTable(qv::UiLanguage language);

using NotifierTexts = std::array<std::u16string, kNotifierTextCount>;
// The column converted from its code page, each text cut to its buffer.
NotifierTexts LoadNotifierTexts(qv::UiLanguage language);

// The message of the button's action: empty after a success; else "Unlock
// FAIL" or "Lock FAIL", the drive's reason in parentheses (results 1 to 4)
// when its status was read, or ", " and "Get Device Info FAIL" when it was not.
std::u16string LogInOutMessage(const LogInOutOutcome& outcome, const NotifierTexts& texts);

}  // namespace devnotifier
