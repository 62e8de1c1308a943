// The main window's fixed texts: 95 entries in English, simplified Chinese and
// traditional Chinese, the same roles in the same order in each language.
#pragma once

#include <array>
#include <cstddef>

#include "resources/string_table.h"

namespace qv::resources {

inline constexpr std::size_t kUiTextCount = 95;
using UiTextTable = std::array<const char16_t*, kUiTextCount>;

// The table of `language` (constant; any thread).
const UiTextTable& UiTexts(UiLanguage language);

}  // namespace qv::resources
