/*
 * Plain functions without state that turn stored product values into what the page shows and back
 * again, and decide which controls a scheme enables. The shown and stored forms of the power and
 * digit-count lists work in pairs over the same order of entries, so a change to one side needs
 * the same change on the other. Values outside a list fall back to a fixed entry, while an unknown
 * scheme or unreadable id gives an empty optional.
 */
#include "dialogs/product_info_rules.h"

#include <algorithm>

#include "dialogs/hex_digit.h"

namespace qv::dialogs {

namespace {

// sn prefix start count 8digit userdef digits zero yymmdd ruk_parts ruk_fix ruk_digits
constexpr SerialTypeEnables kRandomOrNone{false, false, false, false, true, true,
                                          true,  false, true,  false, false, false};
// Indexed by SNType, with the columns in the member order of SerialTypeEnables. The values are
// positional, so reordering that struct would shift them without an error. The empty entry leaves
// every control off.
constexpr SerialTypeEnables kTypeRules[7] = {
    kRandomOrNone,
    {true, false, false, false, true, true, true, true, true, false, false, false},  // Fix Set
    {false, true, true, true, true, true, true, false, true, false, false, false},   // Increase
    {},                                                                                // Don't Modify
    {false, false, false, false, false, false, false, false, false, true, false, true},  // RUK Increase
    {false, false, false, false, false, false, false, false, false, false, true, true},  // RUK Fix
    kRandomOrNone,
};

std::u16string Ascii(std::string_view s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

bool IsValidSerialType(int type) { return type >= 0 && type <= 6; }

std::optional<SerialTypeEnables> SerialTypeRule(int type) {
  if (!IsValidSerialType(type)) return std::nullopt;
  return kTypeRules[type];
}

SerialLimits SerialDigitLimits(bool user_defined) {
  return user_defined ? SerialLimits{20, 10, 10, 10} : SerialLimits{8, 3, 5, 5};
}

RukDigitForm RukForm(bool digits18) {
  // The parts before and after the date take 1 + 1 + 1 + 3 + 4 = 10 of 14 characters, or 1 + 1 + 1
  // + 2 + 7 = 12 of 18.
  return digits18 ? RukDigitForm{2, u"00", 7, 18} : RukDigitForm{3, u"000", 4, 14};
}

std::u16string FitRukDigits(std::u16string_view text, int n) {
  // Tested before the cast, which would turn a negative n into a huge length. With n = 4, 12
  // becomes 0012 and 12345 becomes 2345.
  if (text.empty() || n <= 0) return std::u16string(text);
  const std::size_t want = static_cast<std::size_t>(n);
  if (text.size() >= want) return std::u16string(text.substr(text.size() - want));
  return std::u16string(want - text.size(), u'0') + std::u16string(text);
}

std::u16string RukIncreaseFullSerial(const RukParts& p, const jobs::LocalDate& today,
                                     bool digits18) {
  // Nothing is padded or cut here, so an empty part makes the result shorter.
  return p.model + p.option + p.identification + p.reserved + jobs::RukDateCode(today, digits18) +
         p.serial;
}

bool SerialTextAcceptable(std::u16string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
  });
}

int PowerIndexShown(int value, bool usb3) {
  const auto& list = usb3 ? kU3Powers : kU2Powers;
  const int preset = usb3 ? kU3PowerPreset : kU2PowerPreset;
  auto at = std::find(list.begin(), list.end(), value);
  // The preset has to be in its list, or the index would be one past the end. For USB 2, 180 gives
  // index 2 and 250 gives 4, the place of 200.
  if (at == list.end()) at = std::find(list.begin(), list.end(), preset);
  return static_cast<int>(at - list.begin());
}

int PowerValueStored(int index, bool usb3) {
  const auto& list = usb3 ? kU3Powers : kU2Powers;
  if (index < 0 || index >= static_cast<int>(list.size())) return usb3 ? 304 : 100;
  return list[static_cast<std::size_t>(index)];
}

std::u16string PowerText(int value) { return Ascii(std::to_string(value) + "mA"); }

int DigitCountIndexShown(int sn_user_define) {
  // Compared before subtracting: a count from the file may be any int.
  return sn_user_define >= 9 && sn_user_define <= 20 ? sn_user_define - 9 : 5;
}

int DigitCountStored(int index) {
  const int value = index + 9;
  return value > 20 ? 14 : value;
}

std::u16string HexId(std::uint16_t id) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string out(4, u'0');
  for (int i = 3; i >= 0; --i) {
    // Filled from the right, lowest four bits first, so 0x1F leaves the leading zeros in place as
    // 001F.
    out[static_cast<std::size_t>(i)] = kDigits[id & 0xF];
    id = static_cast<std::uint16_t>(id >> 4);
  }
  return out;
}

std::optional<std::uint16_t> ParseHexId(std::u16string_view text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == u' ' || text[at] == u'\t')) ++at;
  unsigned value = 0;
  int digits = 0;
  // Stopping after four digits keeps the value within 16 bits: 12345 reads as 0x1234, and 12G4
  // ends at the G as 0x12.
  for (; at < text.size() && digits < 4; ++at, ++digits) {
    const int v = HexDigitValue(text[at]);
    if (v < 0) break;
    value = value * 16 + static_cast<unsigned>(v);
  }
  // Keeps a text without digits apart from a typed 0, which is a valid id.
  if (digits == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace qv::dialogs
