// Key tables of the settings file and the reader and writers they drive.
//
// Every section of the settings file is described by one table of keys (name,
// field, form in the file, default, flags) in the order in which the writer with
// a path emits them. One reader and one writer work through any table, so the
// rules of each value form live in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "settings/didero_setting.h"

namespace platform {
class ProfileFile;
}

namespace settings {

enum class FieldType : std::uint8_t {
  kByte, kWord, kInt, kU64, kFloat, kText, kByteList, kIntList, kTextList
};

// Where a key's value lives in `_stDIDeroSetting`.
struct FieldRef {
  std::size_t offset;
  FieldType type;
  std::uint16_t width;  // texts: characters with the terminator; byte lists: entries
  std::uint16_t count = 1;  // int lists: entries; text lists: texts of `width` each
};

template <typename T>
constexpr FieldRef MakeField(std::size_t offset) {
  using D = std::remove_cv_t<T>;
  if constexpr (std::is_same_v<D, BYTE>) return {offset, FieldType::kByte, 1};
  else if constexpr (std::is_same_v<D, WORD>) return {offset, FieldType::kWord, 1};
  else if constexpr (std::is_same_v<D, int>) return {offset, FieldType::kInt, 1};
  else if constexpr (std::is_same_v<D, UINT64>) return {offset, FieldType::kU64, 1};
  else if constexpr (std::is_same_v<D, float>) return {offset, FieldType::kFloat, 1};
  else if constexpr (std::is_array_v<D> && std::is_same_v<std::remove_extent_t<D>, char16_t>)
    return {offset, FieldType::kText, static_cast<std::uint16_t>(std::extent_v<D>)};
  else if constexpr (std::is_array_v<D> && std::is_same_v<std::remove_extent_t<D>, BYTE>)
    return {offset, FieldType::kByteList, static_cast<std::uint16_t>(std::extent_v<D>)};
  else if constexpr (std::is_array_v<D> && std::is_same_v<std::remove_all_extents_t<D>, int>)
    return {offset, FieldType::kIntList, 1, static_cast<std::uint16_t>(sizeof(D) / sizeof(int))};
  else if constexpr (std::rank_v<D> == 2 && std::is_same_v<std::remove_all_extents_t<D>, char16_t>)
    return {offset, FieldType::kTextList, static_cast<std::uint16_t>(std::extent_v<D, 1>),
            static_cast<std::uint16_t>(std::extent_v<D, 0>)};
  else static_assert(sizeof(T) == 0, "unsupported settings field type");
}

// The field `block.name` of `_stDIDeroSetting`.
#define QV_SETTING_FIELD(block, name)                                   \
  ::settings::MakeField<decltype(_stDIDeroSetting::block.name)>(      \
      offsetof(_stDIDeroSetting, block) + offsetof(decltype(_stDIDeroSetting::block), name))

enum class Form : std::uint8_t {
  kDecimal,          // "%d"; read by the integer profile rule
  kFlag,             // "1" when the field is 1, else "0"; read as integer
  kFlagNormalised,   // as kFlag; read nonzero as 1
  kDecimalText,      // "%d"; station load: leading digits, low 8 bits; import: integer rule
  kFlagDecimalText,  // written as kFlag, read as kDecimalText
  kHex,              // "%X"; read as hexadecimal digits
  kHex2,             // "%02X"
  kHex4,             // "%04X"; read as a C hexadecimal number (blanks, sign, "0x")
  kReal,             // "%.2f"; read as a decimal real
  kU64,              // unsigned 64-bit decimal
  kText,             // unchanged text
  kQuotedText,       // "\"%s\""
  kClusterList,      // quoted text; an empty field is written as a quoted ","
  kCardModeList,     // up to 15 card modes 1..15, written "a, b, c"; 255 marks an empty entry
  kInvertedFlag,     // written "0" when the field is 1, else "1"; read 0 as 1, else 0
  kDecimalText32,    // "%d"; read as a C decimal number (blanks, sign), 32 bits, by every reader
  kNameList,         // texts joined by ","; read item by item between commas
  kNumberList,       // ints joined by ", "; read item by item as kDecimalText32
  kFlagString,       // one character per int: "1" when it is 1, else "0"
  kScrambledComment, // UTF-8 of the text, scrambled, as dash-separated hex
};

enum KeyFlags : std::uint8_t {
  kKeepOnImport = 1 << 0,  // the import does not read the key: the field keeps its value
};

struct KeyDef {
  const char16_t* key;
  Form form;
  FieldRef field;
  const char16_t* default_text;  // the default as the file would hold it
  std::uint8_t flags = 0;
  const char16_t* import_default = nullptr;  // the import's default where it differs
};

// In the station's own save, keys `first`..`last` (a run of the table) come right
// after key `after` (or at the end of the section when `after` is null).
struct OrderMove {
  const char16_t* first;
  const char16_t* last;
  const char16_t* after;
};

struct SectionDef {
  const char16_t* name;
  std::span<const KeyDef> keys;
  std::span<const OrderMove> station_moves;
  // The lock that guards fields of this section that other threads change while
  // jobs run; the whole-section reads and writes of the settings file take it.
  std::mutex& (*guard)() = nullptr;
};

enum class ReadMode { kStation, kImport };
enum class WriteOrder { kWithPath, kStation };

// Reads every key of the section from `file` into `record`.
void ReadSection(const platform::ProfileFile& file, const SectionDef& section, ReadMode mode,
                 _stDIDeroSetting& record);
// Writes every key of the section into `file` (in memory; the caller saves once).
void WriteSection(platform::ProfileFile& file, const SectionDef& section, WriteOrder order,
                  const _stDIDeroSetting& record);

// The value text a key is written with.
std::u16string FormatValue(const KeyDef& key, const _stDIDeroSetting& record);
// The keys of a section in the order of the given writer.
std::vector<const KeyDef*> KeysInOrder(const SectionDef& section, WriteOrder order);
// The key of a section by name, or null.
const KeyDef* FindKey(const SectionDef& section, std::u16string_view key);

// Helpers for texts the station parses itself.
std::uint64_t LeadingDecimal(std::u16string_view text);  // leading digits, wrapping
std::uint64_t LeadingHex(std::u16string_view text);      // leading hex digits, wrapping
// A C unsigned hexadecimal number: leading blanks, an optional sign and "0x" prefix,
// digits up to the first other character; above 32 bits gives FFFFFFFF; none gives 0.
std::uint32_t ParseHexUlong(std::u16string_view text);
// A C decimal number: leading blanks, an optional sign, digits up to the first other
// character; outside 32 bits gives the nearest limit; none gives 0.
std::int32_t ParseDecimalLong(std::u16string_view text);

// Longest text a field read or a list value keeps: 259 characters.
inline constexpr std::size_t kValueChars = 259;

}  // namespace settings
