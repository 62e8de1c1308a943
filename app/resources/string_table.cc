/*
 * Finds a text by binary search in three sorted parts, then picks the language column from the
 * row; nothing is cached, so each call searches again.
 */
#include "resources/string_table.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "resources/string_texts.h"

namespace qv::resources {
namespace {

const StringEntry* Find(std::uint32_t id) {
  for (std::span<const StringEntry> part : {FailureStrings(), StatusStrings(), UiStrings()}) {
    // lower_bound stops at the first id not below the wanted one, so the equality test is what
    // rejects gaps: 63003 lands on 63004 in the status part and the search goes on.
    auto it = std::lower_bound(part.begin(), part.end(), id,
                               [](const StringEntry& e, std::uint32_t v) { return e.id < v; });
    if (it != part.end() && it->id == id) return &*it;
  }
  return nullptr;
}

}  // namespace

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
  // The id ranges of the parts interleave, so appending them does not give ascending order: 63071
  // lies between the status ids 63069 and 63074 but comes from another part.
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace qv::resources
