/*
 * Moves values between the settings file and the record by walking key tables, so a new key needs
 * a table row and not new code. ReadSection passes each key to ReadKey, which fetches an integer
 * or a text according to the key's form and stores it at the field's offset. WriteSection takes
 * the keys from KeysInOrder and their texts from FormatValue. Reading and writing are two switches
 * over the same forms, and a change to one has to be matched in the other. The number parsers at
 * the end also serve the list readers.
 */
#include "settings/settings_table.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "settings/common_helpers.h"
#include "settings/settings_lists.h"
#include "platform/format.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "utility/utility.h"

namespace settings {
namespace {

using platform::Format;

// Nothing checks T against f.type: the form in the key table must suit the field's type, or the
// access reaches neighbouring bytes of the record.
template <typename T>
T* At(_stDIDeroSetting& r, const FieldRef& f) {
  return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(&r) + f.offset);
}
template <typename T>
const T* At(const _stDIDeroSetting& r, const FieldRef& f) {
  return reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(&r) + f.offset);
}

// Integer fields: byte and word read unsigned, int signed; stores keep the low bits.
std::int64_t LoadInt(const _stDIDeroSetting& r, const FieldRef& f) {
  switch (f.type) {
    case FieldType::kByte: return *At<BYTE>(r, f);
    case FieldType::kWord: return *At<WORD>(r, f);
    case FieldType::kInt: return *At<int>(r, f);
    // The bits are kept, but values from 2^63 up turn negative here; FormatValue therefore reads
    // 64-bit decimals straight from the field.
    case FieldType::kU64: return static_cast<std::int64_t>(*At<UINT64>(r, f));
    default: return 0;
  }
}

// Types outside these four leave the record untouched. A word given 0x12345 keeps 0x2345.
void StoreInt(_stDIDeroSetting& r, const FieldRef& f, std::uint64_t v) {
  switch (f.type) {
    case FieldType::kByte: *At<BYTE>(r, f) = static_cast<BYTE>(v); break;
    case FieldType::kWord: *At<WORD>(r, f) = static_cast<WORD>(v); break;
    case FieldType::kInt: *At<int>(r, f) = static_cast<int>(static_cast<std::uint32_t>(v)); break;
    case FieldType::kU64: *At<UINT64>(r, f) = v; break;
    default: break;
  }
}

// The result is a view into the record, so it must not outlive the record or a change to the
// field.
std::u16string_view Text(const _stDIDeroSetting& r, const FieldRef& f) {
  return platform::FieldText(At<char16_t>(r, f), f.width);
}

void StoreText(_stDIDeroSetting& r, const FieldRef& f, std::u16string_view text) {
  platform::CopyToField(At<char16_t>(r, f), f.width, text);
}

double ParseReal(std::u16string_view text) {
  // strtod needs a narrow, terminated string; text that does not start with a number gives 0.
  std::string s = platform::ToUtf8(text);
  return std::strtod(s.c_str(), nullptr);
}

// Stores a value that is read as text and parsed by its form.
void StoreParsedText(const KeyDef& k, std::u16string_view text, _stDIDeroSetting& r) {
  const FieldRef& f = k.field;
  switch (k.form) {
    case Form::kHex:
    // LeadingHex takes bare digits, while ParseHexUlong for kHex4 also takes blanks, a sign and a
    // prefix: "0x1F" gives 0 here and 31 there.
    case Form::kHex2: StoreInt(r, f, LeadingHex(text)); break;
    case Form::kHex4: StoreInt(r, f, ParseHexUlong(text)); break;
    // Going through 32 unsigned bits brings a negative number back intact in an int field; a
    // 64-bit field would receive it zero-extended.
    case Form::kDecimalText32: StoreInt(r, f, static_cast<std::uint32_t>(ParseDecimalLong(text))); break;
    case Form::kReal: *At<float>(r, f) = static_cast<float>(ParseReal(text)); break;
    case Form::kU64: StoreInt(r, f, qv::ParseDecimalU64(text)); break;
    // For byte lists `width` is the number of entries; text lists use it as the length of one text
    // and `count` as the number of texts.
    case Form::kCardModeList: ReadCardModeList(text, At<BYTE>(r, f), f.width); break;
    case Form::kNameList: ReadNameList(text, At<char16_t>(r, f), f.width, f.count); break;
    case Form::kNumberList: ReadNumberList(text, At<int>(r, f), f.count); break;
    case Form::kFlagString: ReadFlagString(text, At<int>(r, f), f.count); break;
    case Form::kScrambledComment: StoreText(r, f, DecodeIniComment(text)); break;
    default: break;
  }
}

void ReadKey(const platform::ProfileFile& file, const char16_t* section, const KeyDef& k,
             ReadMode mode, _stDIDeroSetting& r) {
  const char16_t* dflt = (mode == ReadMode::kImport && k.import_default) ? k.import_default
                                                                          : k.default_text;
  // The default is kept once, as text, and turned into a number by the same profile rule that
  // applies to values in the file.
  auto int_default = static_cast<std::int32_t>(platform::ProfileIntValue(std::u16string(dflt), 0));
  auto get_int = [&] { return file.GetInt(section, k.key, int_default); };
  // For parsed values the callers pass 260, which is kValueChars plus one for a terminator; plain
  // texts pass the width of their field.
  auto get_text = [&](std::size_t cap) { return file.GetString(section, k.key, dflt, cap); };
  const FieldRef& f = k.field;
  switch (k.form) {
    case Form::kDecimal:
    case Form::kFlag:
      StoreInt(r, f, static_cast<std::uint32_t>(get_int()));
      break;
    case Form::kFlagNormalised:
      // Any nonzero value becomes 1. Under kFlag a 5 would stay 5 in the field, and FormatValue,
      // which compares with 1, would write it as "0".
      StoreInt(r, f, get_int() != 0 ? 1 : 0);
      break;
    case Form::kInvertedFlag:
      // Mirrors the inverted case in FormatValue: 0 in the file gives 1 in the field, which is
      // written as "0" again.
      StoreInt(r, f, get_int() == 0 ? 1 : 0);
      break;
    case Form::kDecimalText:
    case Form::kFlagDecimalText:
      // The two modes differ on large values: "300" gives 300 & 0xFF = 44 for the station, while
      // the import passes on the whole integer and leaves the narrowing to the field's type.
      if (mode == ReadMode::kImport) StoreInt(r, f, static_cast<std::uint32_t>(get_int()));
      else StoreInt(r, f, LeadingDecimal(get_text(260)) & 0xFF);
      break;
    case Form::kText:
    case Form::kQuotedText:
    case Form::kClusterList:
      StoreText(r, f, get_text(f.width));
      break;
    default:
      StoreParsedText(k, get_text(260), r);
      break;
  }
}

bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// Skips leading blanks and a sign; true when the sign was '-'.
bool SkipBlanksAndSign(std::u16string_view& text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  // One sign at most is taken, so "+-5" leaves "-5", in which the callers find no digit and return
  // 0.
  bool negative = false;
  if (!text.empty() && (text.front() == u'+' || text.front() == u'-')) {
    negative = text.front() == u'-';
    text.remove_prefix(1);
  }
  return negative;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

// Stops at the first character that is no digit, including a leading blank or sign, which gives 0.
// Callers that must accept those use ParseDecimalLong.
std::uint64_t LeadingDecimal(std::u16string_view text) {
  std::uint64_t v = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    v = v * 10 + static_cast<std::uint64_t>(c - u'0');
  }
  return v;
}

std::uint32_t ParseHexUlong(std::u16string_view text) {
  bool negative = SkipBlanksAndSign(text);
  if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X') && HexDigit(text[2]) >= 0)
    text.remove_prefix(2);
  std::uint64_t v = 0;
  for (char16_t c : text) {
    int d = HexDigit(c);
    if (d < 0) break;
    v = v * 16 + static_cast<std::uint64_t>(d);
    // Checked after each digit so that `v` cannot wrap in 64 bits on a long text. The limit is
    // returned whatever the sign, as the C function does.
    if (v > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  }
  auto value = static_cast<std::uint32_t>(v);
  // Negation wraps in 32 bits: "-1" gives FFFFFFFF.
  return negative ? 0u - value : value;
}

std::int32_t ParseDecimalLong(std::u16string_view text) {
  bool negative = SkipBlanksAndSign(text);
  std::int64_t v = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    v = v * 10 + (c - u'0');
    // The bound is 2^31 itself, not 2^31 - 1, so that "-2147483648" is read in full; the clamp
    // below turns the positive "2147483648" into 2147483647.
    if (v > 0x80000000ll) break;  // already outside 32 bits either way
  }
  if (negative) v = -v;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

std::uint64_t LeadingHex(std::u16string_view text) {
  std::uint64_t v = 0;
  for (char16_t c : text) {
    int d;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (c >= u'a' && c <= u'f') d = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F') d = c - u'A' + 10;
    else break;
    // Beyond 16 digits the highest ones are shifted out, with no limit applied as in
    // ParseHexUlong.
    v = v * 16 + static_cast<std::uint64_t>(d);
  }
  return v;
}

std::u16string FormatValue(const KeyDef& k, const _stDIDeroSetting& r) {
  const FieldRef& f = k.field;
  switch (k.form) {
    case Form::kDecimal:
    case Form::kDecimalText:
      if (f.type == FieldType::kU64) return Format(u"%I64u", *At<UINT64>(r, f));
      return Format(u"%d", LoadInt(r, f));
    case Form::kFlag:
    case Form::kFlagNormalised:
    case Form::kFlagDecimalText:
      // A field holding anything but 1 is written as "0", including other nonzero values.
      return LoadInt(r, f) == 1 ? u"1" : u"0";
    case Form::kHex: return Format(u"%X", LoadInt(r, f));
    case Form::kHex2: return Format(u"%02X", LoadInt(r, f));
    case Form::kHex4: return Format(u"%04X", LoadInt(r, f));
    case Form::kReal: return Format(u"%.2f", *At<float>(r, f));
    case Form::kU64: return Format(u"%I64u", *At<UINT64>(r, f));
    case Form::kText: return std::u16string(Text(r, f));
    case Form::kQuotedText: return Format(u"\"%s\"", Text(r, f));
    case Form::kClusterList: {
      std::u16string_view t = Text(r, f);
      return Format(u"\"%s\"", t.empty() ? std::u16string_view(u",") : t);
    }
    case Form::kCardModeList: return FormatCardModeList(At<BYTE>(r, f), f.width);
    case Form::kInvertedFlag: return LoadInt(r, f) == 1 ? u"0" : u"1";
    case Form::kDecimalText32: return Format(u"%d", LoadInt(r, f));
    case Form::kNameList: return FormatNameList(At<char16_t>(r, f), f.width, f.count);
    case Form::kNumberList: return FormatNumberList(At<int>(r, f), f.count);
    case Form::kFlagString: return FormatFlagString(At<int>(r, f), f.count);
    case Form::kScrambledComment: return EncodeIniComment(Text(r, f));
  }
  // Every form returns above; the switch has no default, so a compiler can warn when a new form
  // lacks a case.
  return std::u16string();
}

// Compares case-sensitively and returns the first match, as a pointer into the table behind the
// section.
const KeyDef* FindKey(const SectionDef& section, std::u16string_view key) {
  for (const KeyDef& k : section.keys)
    if (key == k.key) return &k;
  return nullptr;
}

std::vector<const KeyDef*> KeysInOrder(const SectionDef& section, WriteOrder order) {
  std::vector<const KeyDef*> keys;
  for (const KeyDef& k : section.keys) keys.push_back(&k);
  if (order == WriteOrder::kWithPath) return keys;
  // Searches the list in its current state, so each move sees the result of the moves before it.
  auto index_of = [&](const char16_t* name) -> std::ptrdiff_t {
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (std::u16string_view(keys[i]->key) == name) return static_cast<std::ptrdiff_t>(i);
    return -1;
  };
  for (const OrderMove& m : section.station_moves) {
    std::ptrdiff_t first = index_of(m.first), last = index_of(m.last);
    // A move whose run is missing or reversed is skipped, and the keys keep their order.
    if (first < 0 || last < first) continue;
    std::vector<const KeyDef*> run(keys.begin() + first, keys.begin() + last + 1);
    keys.erase(keys.begin() + first, keys.begin() + last + 1);
    // Looked up after the erase because removing the run shifts positions. With A B C D, moving
    // A..B after C leaves C D, finds C at 0 and inserts at 1, giving C A B D.
    std::ptrdiff_t at = m.after ? index_of(m.after) + 1 : static_cast<std::ptrdiff_t>(keys.size());
    // A name that is not found, or that lay inside the moved run, yields 0 here, and the run goes
    // to the end.
    if (at <= 0 && m.after) at = static_cast<std::ptrdiff_t>(keys.size());
    keys.insert(keys.begin() + at, run.begin(), run.end());
  }
  return keys;
}

void ReadSection(const platform::ProfileFile& file, const SectionDef& section, ReadMode mode,
                 _stDIDeroSetting& record) {
  // The section's guard is not taken here or in WriteSection, so a caller handling a guarded
  // section has to hold it.
  for (const KeyDef& k : section.keys) {
    if (mode == ReadMode::kImport && (k.flags & kKeepOnImport)) continue;
    ReadKey(file, section.name, k, mode, record);
  }
}

void WriteSection(platform::ProfileFile& file, const SectionDef& section, WriteOrder order,
                  const _stDIDeroSetting& record) {
  for (const KeyDef* k : KeysInOrder(section, order))
    file.Write(section.name, k->key, FormatValue(*k, record));
}

}  // namespace settings
