// The rules of the product information page, without a toolkit: what each
// serial-number scheme enables, the RUK digit forms and the full RUK serial the
// page shows, the serial-text rule, the power and digit-count lists, and the
// hexadecimal ids.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "jobs/serial_number.h"

namespace qv::dialogs {

// `SNType` values.
inline constexpr int kSnRandom = 0, kSnFix = 1, kSnIncrease = 2, kSnDontModify = 3,
                     kSnRukIncrease = 4, kSnRukFix = 5, kSnNone = 6;
bool IsValidSerialType(int type);

// Which serial controls a scheme leaves enabled (`ApplySerialType`).
struct SerialTypeEnables {
  bool sn = false;             // 6049
  bool prefix = false;         // 6050
  bool start = false;          // 6051
  bool count = false;          // 6052
  bool digit8 = false;         // 6046
  bool user_def = false;       // 6048
  bool digit_count = false;    // 6008
  bool zero_stuffing = false;  // 6009
  bool yymmdd = false;         // 6121
  bool ruk_parts = false;      // 4002..4006
  bool ruk_fix = false;        // 4007
  bool ruk_digits = false;     // 4009, 4010
  bool operator==(const SerialTypeEnables&) const = default;
};
// Nothing for a type outside 0..6: no radio is checked and nothing changes.
std::optional<SerialTypeEnables> SerialTypeRule(int type);

// Typing limits of the serial boxes for the digit choice: SN, prefix, start, count.
struct SerialLimits {
  int sn, prefix, start, count;
};
SerialLimits SerialDigitLimits(bool user_defined);

// The RUK forms of 14 and 18 digits.
struct RukDigitForm {
  int reserved_chars;              // 3 or 2
  std::u16string_view reserved;    // "000" or "00"
  int serial_chars;                // 4 or 7
  int full_chars;                  // 14 or 18
};
RukDigitForm RukForm(bool digits18);

// Exactly `n` characters: the last n of a longer text, '0's on the left of a
// shorter one; an empty text stays empty.
std::u16string FitRukDigits(std::u16string_view text, int n);

// The full serial of RUK "Increase": model, option, identification, reserved,
// the date code the drives get, serial.
struct RukParts {
  std::u16string model, option, identification, reserved, serial;
};
std::u16string RukIncreaseFullSerial(const RukParts& parts, const jobs::LocalDate& today,
                                     bool digits18);

// A fixed or prefix serial text is usable when it is not empty and holds only
// 0-9, A-Z and a-z.
bool SerialTextAcceptable(std::u16string_view text);

// The power lists by value in mA, and the preset of each.
inline constexpr std::array<int, 8> kU2Powers = {100, 170, 180, 190, 200, 300, 400, 500};
inline constexpr std::array<int, 8> kU3Powers = {104, 168, 184, 192, 200, 304, 400, 496};
inline constexpr int kU2PowerPreset = 200;
inline constexpr int kU3PowerPreset = 304;
// The entry shown for a stored value: its own, else the preset's.
int PowerIndexShown(int value, bool usb3);
// The value stored for a list selection; -1 (nothing selected) gives the
// fallback (100 for USB 2, 304 for USB 3).
int PowerValueStored(int index, bool usb3);
std::u16string PowerText(int value);  // "200mA"

// The digit-count list "9".."20": the index shown for `SNUserDefine` (5, "14",
// outside 9..20) and the value a selection stores (14 above 20).
int DigitCountIndexShown(int sn_user_define);
int DigitCountStored(int index);

// "%04X" of a 16-bit id, and its reading back: leading hexadecimal digits (at
// most four, after blanks); nothing when the text starts with none.
std::u16string HexId(std::uint16_t id);
std::optional<std::uint16_t> ParseHexId(std::u16string_view text);

}  // namespace qv::dialogs
