// The rules behind the finished-product question, free of any toolkit: its four
// texts per language and its two keys of section Other.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "resources/string_table.h"

namespace qv::dialogs {

// Title (also the group box), the PCBA radio, the sorting-board radio, the check box.
using FinishedProductTexts = std::array<std::u16string, 4>;
// Converted from the built-in narrow tables: English as UTF-8, traditional
// Chinese in code page 950, simplified Chinese in code page 936.
FinishedProductTexts FinishedProductTextsFor(resources::UiLanguage language);

struct FinishedProductAnswers {
  bool pcba = true;           // `FinishedProduct` 1; any other value: sorting board
  bool do_not_show = false;   // `DoNotShowNextTime` 1
};
// Read from the settings file with the defaults (1 and 0).
FinishedProductAnswers ReadFinishedProductAnswers(std::u16string_view path);
// Writes `FinishedProduct` and `DoNotShowNextTime` as "%d" of 1 or 0. A settings
// file that does not exist is not created (false): two keys alone would load as
// a settings file and hide that the station's file is missing.
bool WriteFinishedProductAnswers(const FinishedProductAnswers& answers, std::u16string_view path);

}  // namespace qv::dialogs
