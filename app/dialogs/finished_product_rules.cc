/*
 * Supplies the question's texts in the chosen language and moves its two answers between a struct
 * and the settings file. Texts are decoded from byte tables on each call, and answers go through
 * the profile functions, so nothing is cached between calls.
 */
#include "dialogs/finished_product_rules.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace qv::dialogs {

namespace {

// The texts as the program carries them: narrow bytes in their own code page.
constexpr std::string_view kEnglish[4] = {"PCBA/SortingBoard Test Setting", "PCBA Test",
                                          "SortingBoard Test", "Don't Show Next Time"};
// Code page 950: 半成品/測試架設定, 半成品, 測試架, 下次不再顯示.
constexpr std::string_view kTraditional[4] = {
    "\xA5\x62\xA6\xA8\xAB\x7E/\xB4\xFA\xB8\xD5\xAC\x5B\xB3\x5D\xA9\x77", "\xA5\x62\xA6\xA8\xAB\x7E",
    "\xB4\xFA\xB8\xD5\xAC\x5B", "\xA4\x55\xA6\xB8\xA4\xA3\xA6\x41\xC5\xE3\xA5\xDC"};
// Code page 936: 半成品/测试架设定, 半成品, 测试架, 下次不再显示.
constexpr std::string_view kSimplified[4] = {
    "\xB0\xEB\xB3\xC9\xC6\xB7/\xB2\xE2\xCA\xD4\xBC\xDC\xC9\xE8\xB6\xA8", "\xB0\xEB\xB3\xC9\xC6\xB7",
    "\xB2\xE2\xCA\xD4\xBC\xDC", "\xCF\xC2\xB4\xCE\xB2\xBB\xD4\xD9\xCF\xD4\xCA\xBE"};

}  // namespace

FinishedProductTexts FinishedProductTextsFor(resources::UiLanguage language) {
  // Table and code page must change together, since decoding the bytes with another page would
  // give wrong characters. Languages other than the two Chinese ones keep the English table, whose
  // plain ASCII is valid UTF-8.
  const std::string_view* table = kEnglish;
  int code_page = 65001;
  if (language == resources::UiLanguage::kTraditionalChinese) {
    table = kTraditional;
    code_page = 950;
  } else if (language == resources::UiLanguage::kSimplifiedChinese) {
    table = kSimplified;
    code_page = 936;
  }
  FinishedProductTexts texts;
  for (int i = 0; i < 4; ++i) texts[i] = platform::FromCodePage(table[i], code_page);
  return texts;
}

FinishedProductAnswers ReadFinishedProductAnswers(std::u16string_view path) {
  FinishedProductAnswers a;
  // The default passes through the same comparison as a stored value: a missing key gives 1 and so
  // true here, while the next line's default of 0 gives false.
  a.pcba = platform::GetPrivateProfileIntW(u"Other", u"FinishedProduct", 1, path) == 1;
  a.do_not_show = platform::GetPrivateProfileIntW(u"Other", u"DoNotShowNextTime", 0, path) == 1;
  return a;
}

bool WriteFinishedProductAnswers(const FinishedProductAnswers& answers, std::u16string_view path) {
  std::error_code ec;
  // With the error code overload a failed lookup returns false instead of throwing, so it ends
  // here like a missing file.
  if (!std::filesystem::is_regular_file(platform::NativePath(path), ec)) return false;
  bool ok = platform::WritePrivateProfileStringW(u"Other", u"FinishedProduct",
                                                 answers.pcba ? u"1" : u"0", path);
  // The call stands left of the && so that the second key is written even when the first write
  // failed; the result is true only if both succeeded.
  ok = platform::WritePrivateProfileStringW(u"Other", u"DoNotShowNextTime",
                                            answers.do_not_show ? u"1" : u"0", path) && ok;
  return ok;
}

}  // namespace qv::dialogs
