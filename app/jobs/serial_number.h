// The drive's serial number by the product settings' scheme: pure text builders
// (no I/O, no shared state). The device class takes the counters from the
// settings layer's locked hand-out (settings/serial_state.h) and the date and
// random digits from its caller, then assembles the text here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct _stProductInfo;

namespace qv::jobs {

struct LocalDate {
  int year = 2000;  // four digits
  int month = 1;
  int day = 1;
};

// Number of characters of the serial: the length of `SN` for scheme 3, 18 or 14
// for the RUK schemes 4 and 5, else `SNUserDefine` when `SNDigit` is 1, else 8.
// Never negative.
int SerialDigitCount(const _stProductInfo& product);

// `count` decimal digits, each the next value of `next_random` mod 10.
std::u16string RandomDigits(int count, const std::function<std::uint32_t()>& next_random);

// Scheme 1: `sn` cut to `digits` characters, or filled up to them with "0"s
// (`zero_stuffing`) or random digits.
std::u16string FixedSerial(std::u16string_view sn, int digits, bool zero_stuffing,
                           const std::function<std::uint32_t()>& next_random);

// Scheme 2: "YYMMDD" (when `date` is given), `prefix`, then `number` made
// exactly digits - length(prefix) - 6 (date only) characters long. When prefix
// and date leave no room for a digit, the number is kept whole: cutting it to
// nothing would give every drive the same serial.
std::u16string IncreaseSerial(std::uint64_t number, int digits, std::u16string_view prefix,
                              const LocalDate* date);

// The date code of the RUK serial: "%1X%1X%02d" of (year - 2010, month, day),
// or "%02d%02d%02d" of (year - 2000, month, day) in the 18-digit form.
std::u16string RukDateCode(const LocalDate& date, bool digits18);

}  // namespace qv::jobs
