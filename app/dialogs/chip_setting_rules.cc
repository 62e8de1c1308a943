/*
 * Takes flash-type entries apart at their underscores and puts them back together in one normal
 * form, so that an entry and a stored forced flash can be compared as plain text.
 * SplitFlashTypeEntry yields the values to store, ForcedFlashTarget rebuilds an entry text from
 * such values, and ForcedFlashEntryIndex looks that text up in the list. The number rules all read
 * through ReadDecimal, and no function keeps state.
 */
#include "dialogs/chip_setting_rules.h"

#include <algorithm>
#include <array>

#include "platform/format.h"
#include "utility/utility.h"

namespace qv::dialogs {

namespace {

std::u16string Field(std::u16string_view entry, int number) {
  std::u16string out;
  utility::GetTokenString(entry, u'_', number, &out, 260);
  return out;
}

// 983A98A376510000 becomes 983A98A37651; a zero among the first 12 characters stays, and shorter
// IDs are returned unchanged.
std::u16string NormaliseFlashId(std::u16string id) {
  while (id.size() > 12 && id.back() == u'0') id.pop_back();
  return id;
}

constexpr std::array<std::u16string_view, 4> kInterfaces = {u"SD", u"TG", u"OF", u"ST"};

// The entry joined again with its flash-ID field normalised and kept to `id_chars`.
std::u16string JoinedEntry(std::u16string_view entry, std::size_t id_chars) {
  return platform::Format(u"%s_%s_%s_%s", Field(entry, 1), NormaliseFlashId(Field(entry, 2)).substr(0, id_chars),
                          Field(entry, 3), Field(entry, 4));
}

}  // namespace

std::u16string NormaliseFlashTypeEntry(std::u16string_view entry) {
  return JoinedEntry(entry, std::u16string::npos);
}

std::u16string ForcedFlashTarget(std::u16string_view name, std::u16string_view flash_id,
                                 std::uint8_t ce, std::uint8_t interface_code) {
  std::u16string target = platform::Format(u"%s_%s_%02d_", name, flash_id, static_cast<int>(ce));
  // Code 4, which FlashInterfaceCode gives for unknown text, adds nothing and leaves the trailing
  // underscore.
  if (interface_code < kInterfaces.size()) target += kInterfaces[interface_code];
  return target;
}

int ForcedFlashEntryIndex(const std::vector<std::u16string>& entries, std::u16string_view target,
                          std::size_t stored_id_chars) {
  const int n = std::min<int>(static_cast<int>(entries.size()), kMaxFlashTypeEntries);
  for (int i = 0; i < n; ++i) {
    if (NormaliseFlashTypeEntry(entries[i]) == target) return i;
  }
  // The second pass runs only after the whole list had no exact match, so a full match further
  // down wins over an earlier one by prefix.
  if (stored_id_chars != 12) return -1;
  for (int i = 0; i < n; ++i) {
    if (JoinedEntry(entries[i], 12) == target) return i;
  }
  return -1;
}

std::uint8_t FlashInterfaceCode(std::u16string_view text) {
  for (std::size_t i = 0; i < kInterfaces.size(); ++i) {
    if (text == kInterfaces[i]) return static_cast<std::uint8_t>(i);
  }
  return 4;
}

ForcedFlashFields SplitFlashTypeEntry(std::u16string_view entry) {
  ForcedFlashFields f;
  f.name = Field(entry, 1).substr(0, 63);
  f.flash_id = NormaliseFlashId(Field(entry, 2)).substr(0, 12);
  // Only the low 8 bits are kept, so 258 would be stored as 2.
  f.ce = static_cast<std::uint8_t>(ReadDecimal(Field(entry, 3)));
  f.interface_code = FlashInterfaceCode(Field(entry, 4));
  return f;
}

long ReadDecimal(std::u16string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  unsigned long value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    // Past the range the value stays at its limit, as the C library's reader does.
    if (value > 0x7FFFFFFFul / 10) {
      value = 0x7FFFFFFFul;
      continue;
    }
    // At 214748364 a further digit 8 would give 2147483648, which this min cuts to 2147483647;
    // later digits then take the branch above.
    value = std::min<unsigned long>(value * 10 + static_cast<unsigned long>(text[i] - u'0'),
                                    0x7FFFFFFFul);
  }
  const long v = static_cast<long>(value);
  return negative ? -v : v;
}

std::optional<std::u16string> MixedNumberReplacement(std::u16string_view text) {
  text = text.substr(0, 259);
  // The range test sees only the low 8 bits: "274" gives 18 and is kept, "256" gives 0 and is
  // replaced.
  const auto low = static_cast<std::uint8_t>(ReadDecimal(text));
  if (text.empty() || low == 0 || low > 18) return std::u16string(u"1");
  return std::nullopt;
}

}  // namespace qv::dialogs
