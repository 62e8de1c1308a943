// The program's string table and the choice of the user-interface language.
//
// Every user-visible text with a string id has an English (language 1033), a
// traditional Chinese (1028) and a simplified Chinese (2052) form. Failure codes
// of the job steps are ids of this table. The table is constant: any thread may
// read it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "shared/ui_language.h"

namespace qv::resources {

// The language and its choice from the user's locale name, shared with the
// notifier.
using ::qv::ChooseUiLanguage;
using ::qv::UiLanguage;

struct StringEntry {
  std::uint32_t id;
  const char16_t* english;
  const char16_t* traditional;
  const char16_t* simplified;
};

// Text of string `id` in `language`; empty when the table has no such text.
std::u16string_view LoadStringText(std::uint32_t id, UiLanguage language);

// Every id of the table, ascending.
std::vector<std::uint32_t> StringTableIds();

}  // namespace qv::resources
