// The rules behind the flash setting page and its advanced options, free of
// any toolkit: the flash-type entries and the forced flash they stand for, the
// interface codes, the mixed-function number rule, and the list indexes a
// collect stores.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/didero_setting.h"

namespace qv::dialogs {

// Entries of the flash-type list the page looks at.
inline constexpr int kMaxFlashTypeEntries = 255;

// An entry "PartNo_FlashID_CE_Interface" with the flash-ID field's trailing "0"s
// removed while it is longer than 12 characters.
std::u16string NormaliseFlashTypeEntry(std::u16string_view entry);

// The entry a forced flash matches: "%s_%s_%02d_" of name, flash ID and CE
// count, then "SD", "TG", "OF" or "ST" for interface 0 to 3 (nothing for others).
std::u16string ForcedFlashTarget(std::u16string_view name, std::u16string_view flash_id,
                                 std::uint8_t ce, std::uint8_t interface_code);

// The entry a forced flash selects among `entries` (at most the first 255): the
// first whose normalised form equals `target`; else, when the stored flash ID
// is 12 characters (the form a collect cuts an ID to), the first whose flash-ID
// field begins with it (983A98A37651 finds 983A98A37651081C) and whose other
// fields equal the target's. -1 when none does.
int ForcedFlashEntryIndex(const std::vector<std::u16string>& entries, std::u16string_view target,
                          std::size_t stored_id_chars);

// "SD" 0, "TG" 1, "OF" 2, "ST" 3, any other text 4.
std::uint8_t FlashInterfaceCode(std::u16string_view text);

// The four forced-flash fields a chosen entry gives.
struct ForcedFlashFields {
  std::u16string name;      // field 1, at most 63 characters
  std::u16string flash_id;  // field 2 normalised, at most 12 characters
  std::uint8_t ce = 0;      // field 3 read as a decimal number
  std::uint8_t interface_code = 4;
};
ForcedFlashFields SplitFlashTypeEntry(std::u16string_view entry);

// A decimal text as the page reads its numbers: leading blanks, an optional
// sign, digits; 0 when there are none.
long ReadDecimal(std::u16string_view text);

// Edits 1032 and 1033: the text they must show instead, or none to keep it
// (empty, or low 8 bits of its value 0 or above 18, becomes "1").
std::optional<std::u16string> MixedNumberReplacement(std::u16string_view text);

// A list's index to store: the selection, or the stored value when the list
// shows none (a stored index beyond its list is written back unchanged).
inline std::uint8_t CollectedIndex(int selected, std::uint8_t stored) {
  return selected < 0 ? stored : static_cast<std::uint8_t>(selected);
}

// The two "Disable"/"Enable" lists: the item a stored value shows (values
// outside 0..1 show "Disable") and the value an item stores.
inline int OnOffItem(int stored) { return stored == 1 ? 1 : 0; }
inline int OnOffValue(int item) { return item == 1 ? 1 : 0; }

// "Quick Sort" as `FastScan` holds it.
inline constexpr std::uint8_t kQuickSortOn = 16;

}  // namespace qv::dialogs
