#include "resources/string_table.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "resources/string_texts.h"

namespace qv::resources {
namespace {

const StringEntry* Find(std::uint32_t id) {
  for (std::span<const StringEntry> part : {FailureStrings(), StatusStrings(), UiStrings()}) {
    auto it = std::lower_bound(part.begin(), part.end(), id,
                               [](const StringEntry& e, std::uint32_t v) { return e.id < v; });
    if (it != part.end() && it->id == id) return &*it;
  }
  return nullptr;
}

// The locale name's parts before any encoding or modifier, lower-cased:
// language, then script or region subtags.
std::vector<std::string> Subtags(std::string_view name) {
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

}  // namespace

UiLanguage ChooseUiLanguage(std::string_view locale_name) {
  const std::vector<std::string> parts = Subtags(locale_name);
  if (parts[0] != "zh") return UiLanguage::kEnglish;
  const bool taiwan = std::find(parts.begin() + 1, parts.end(), "tw") != parts.end();
  return taiwan ? UiLanguage::kTraditionalChinese : UiLanguage::kSimplifiedChinese;
}

std::u16string_view LoadStringText(std::uint32_t id, UiLanguage language) {
  const StringEntry* entry = Find(id);
  if (!entry) return {};
  switch (language) {
    case UiLanguage::kEnglish:
      return entry->english;
    case UiLanguage::kTraditionalChinese:
      return entry->traditional;
    case UiLanguage::kSimplifiedChinese:
      return entry->simplified;
  }
  return {};
}

std::vector<std::uint32_t> StringTableIds() {
  std::vector<std::uint32_t> ids;
  for (std::span<const StringEntry> part : {FailureStrings(), StatusStrings(), UiStrings()})
    for (const StringEntry& e : part) ids.push_back(e.id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace qv::resources
