/*
 * Supplies the window's texts in three languages and composes the message that follows an attempt
 * to lock or unlock. Each language is a column of bytes in its own code page, which
 * LoadNotifierTexts converts to UTF-16. LogInOutMessage then builds its message from the loaded
 * set, so it needs no knowledge of the language.
 */
#include "devnotifier/notifier_texts.h"

#include "platform/text.h"

namespace devnotifier {
namespace {

// A text's position is its index, so the three columns must keep the same order. Code page 65001
// is UTF-8.
const UiTextColumn kEnglish{
    65001,
    {
        "Security Manager",
        "Security Information",
        "Please Enter Password",
        "Password Hint",
        "Password Incorrect",
        "Unlock Successfully",
        "Lock",
        "Unlock",
        "Retry Count Remains",
        "Exceed Retry Limit",
        "Lock FAIL",
        "Unlock FAIL",
        "Get Device Info FAIL",
        "No Security Lun",
        "Other Error",
    }};

// Big5 bytes.
const UiTextColumn kTraditional{
    950,
    {
        "\xA6w\xA5\xFE\xBA\xDE\xB2z\xAD\xFB",
        "\xA6w\xA5\xFE\xB8\xEA\xB0T",
        "\xBD\xD0\xBF\xE9\xA4J\xB1K\xBDX",
        "\xB1K\xBDX\xB4\xA3\xA5\xDC",
        "\xB1K\xBDX\xBF\xF9\xBB~",
        "\xB8\xD1\xC2\xEA\xA6\xA8\xA5\x5C",
        "\xA4W\xC2\xEA",
        "\xB8\xD1\xC2\xEA",
        "\xB3\xD1\xBEl\xAD\xAB\xB8\xD5\xA6\xB8\xBC\xC6",
        "\xB6W\xB9L\xAD\xAB\xB8\xD5\xA6\xB8\xBC\xC6",
        "\xA4W\xC2\xEA\xA5\xA2\xB1\xD1",
        "\xB8\xD1\xC2\xEA\xA5\xA2\xB1\xD1",
        "\xA8\xFA\xB1o\xB8\xCB\xB8m\xB8\xEA\xB0T\xA5\xA2\xB1\xD1",
        "\xB5L Security Lun",
        "\xA8\xE4\xA5L\xBF\xF9\xBB~",
    }};

// GBK bytes.
const UiTextColumn kSimplified{
    936,
    {
        "\xB0\xB2\xC8\xAB\xB9\xDC\xC0\xED\xD4\xB1",
        "\xB0\xB2\xC8\xAB\xD7\xCA\xD1\xB6",
        "\xC7\xEB\xCA\xE4\xC8\xEB\xC3\xDC\xC2\xEB",
        "\xC3\xDC\xC2\xEB\xCC\xE1\xCA\xBE",
        "\xC3\xDC\xC2\xEB\xB4\xED\xCE\xF3",
        "\xBD\xE2\xCB\xF8\xB3\xC9\xB9\xA6",
        "\xC9\xCF\xCB\xF8",
        "\xBD\xE2\xCB\xF8",
        "\xCA\xA3\xD3\xE0\xD6\xD8\xCA\xD4\xB4\xCE\xCA\xFD",
        "\xB3\xAC\xB9\xFD\xD6\xD8\xCA\xD4\xB4\xCE\xCA\xFD",
        "\xC9\xCF\xCB\xF8\xCA\xA7\xB0\xDC",
        "\xBD\xE2\xCB\xF8\xCA\xA7\xB0\xDC",
        "\xC8\xA1\xB5\xC3\xD7\xB0\xD6\xC3\xD7\xCA\xD1\xB6\xCA\xA7\xB0\xDC",
        "\xCE\xDE Security Lun",
        "\xC6\xE4\xCB\xFB\xB4\xED\xCE\xF3",
    }};

// Null stands for no reason to add, which covers 0 and values above 4. The pointer refers into
// `texts` and is good only as long as that lives.
const char16_t* ReasonOf(std::uint8_t result, const NotifierTexts& texts) {
  switch (result) {
    case 1: return texts[kTextPasswordIncorrect].c_str();
    case 2: return texts[kTextExceedRetryLimit].c_str();
    case 3: return texts[kTextNoSecurityLun].c_str();
    case 4: return texts[kTextOtherError].c_str();
    default: return nullptr;
  }
}

}  // namespace

// A language other than the two Chinese ones gets English.
const UiTextColumn& UiTextTable(qv::UiLanguage language) {
  switch (language) {
    case qv::UiLanguage::kTraditionalChinese: return kTraditional;
    case qv::UiLanguage::kSimplifiedChinese: return kSimplified;
    default: return kEnglish;
  }
}

NotifierTexts LoadNotifierTexts(qv::UiLanguage language) {
  const UiTextColumn& column = UiTextTable(language);
  NotifierTexts texts;
  for (std::size_t i = 0; i < kNotifierTextCount; ++i) {
    texts[i] = platform::FromCodePage(column.bytes[i], column.code_page);
    // Cut to one unit below the limit, which leaves room for a closing zero in a field of
    // kNotifierTextChars.
    if (texts[i].size() >= kNotifierTextChars) texts[i].resize(kNotifierTextChars - 1);
  }
  return texts;
}

// A refused unlock with result 1 reads "Unlock FAIL(Password Incorrect)" in English. If the status
// could not be read either, it is "Unlock FAIL, Get Device Info FAIL". An empty message means
// there is nothing to report.
std::u16string LogInOutMessage(const LogInOutOutcome& outcome, const NotifierTexts& texts) {
  std::u16string message;
  if (outcome.command_failed) message = texts[outcome.locking ? kTextLockFail : kTextUnlockFail];
  // Without a command sent, login_result says nothing about this attempt, so no reason is added.
  if (outcome.nothing_sent) return message;
  if (!outcome.status_failed) {
    const char16_t* reason = ReasonOf(outcome.login_result, texts);
    // The reason only extends a failure text; it never stands alone.
    if (!message.empty() && reason != nullptr) message += u"(" + std::u16string(reason) + u")";
  } else {
    if (!message.empty()) message += u", ";
    message += texts[kTextGetDeviceInfoFail];
  }
  return message;
}

}  // namespace devnotifier
