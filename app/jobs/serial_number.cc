/*
 * Builds serial number texts from values the caller supplies, so equal input gives equal output as
 * long as the random source does. SerialDigitCount picks the width that suits FixedSerial and
 * IncreaseSerial as their `digits`. FixedSerial draws on RandomDigits for a missing tail, and
 * IncreaseSerial joins date, prefix and counter.
 */
#include "jobs/serial_number.h"

#include <algorithm>

#include "platform/format.h"
#include "platform/text.h"
#include "settings/didero_setting.h"

namespace qv::jobs {
namespace {

constexpr int kDefaultDigits = 8;
constexpr int kRukDigits = 14;
constexpr int kRukDigits18 = 18;
// Must match the length of the date text in IncreaseSerial, which is six for years 2000 to 2099.
constexpr int kDatePrefixChars = 6;

}  // namespace

int SerialDigitCount(const _stProductInfo& product) {
  switch (product.SNType) {
    case 3:
      return static_cast<int>(platform::FieldText(product.SN).size());
    case 4:
    case 5:
      return product.Serial18DigitalRUK == 1 ? kRukDigits18 : kRukDigits;
    default:
      if (product.SNDigit == 1) return std::max(product.SNUserDefine, 0);
      return kDefaultDigits;
  }
}

std::u16string RandomDigits(int count, const std::function<std::uint32_t()>& next_random) {
  std::u16string digits;
  for (int i = 0; i < count; ++i)
    digits.push_back(static_cast<char16_t>(u'0' + next_random() % 10));
  return digits;
}

std::u16string FixedSerial(std::u16string_view sn, int digits, bool zero_stuffing,
                           const std::function<std::uint32_t()>& next_random) {
  const auto want = static_cast<std::size_t>(std::max(digits, 0));
  // An `sn` of exactly the wanted length also ends here, so no random value is drawn for it.
  if (sn.size() >= want) return std::u16string(sn.substr(0, want));
  const int missing = static_cast<int>(want - sn.size());
  return std::u16string(sn) + (zero_stuffing
                                   ? std::u16string(static_cast<std::size_t>(missing), u'0')
                                   : RandomDigits(missing, next_random));
}

std::u16string IncreaseSerial(std::uint64_t number, int digits, std::u16string_view prefix,
                              const LocalDate* date) {
  // Signed on purpose: a long prefix makes this negative. With 12 digits, prefix "AB" and a date,
  // 12 - 2 - 6 leaves 4, so 57 becomes "0057" and 123456 becomes "3456".
  const int room = digits - static_cast<int>(prefix.size()) - (date ? kDatePrefixChars : 0);
  std::u16string text = platform::Format(u"%I64u", number);
  if (room > 0) {
    const auto width = static_cast<std::size_t>(room);
    if (text.size() < width)
      text.insert(0, width - text.size(), u'0');
    else
      text.erase(0, text.size() - width);
  }
  std::u16string serial;
  if (date) serial = platform::Format(u"%02d%02d%02d", date->year - 2000, date->month, date->day);
  serial += prefix;
  return serial + text;
}

std::u16string RukDateCode(const LocalDate& date, bool digits18) {
  if (digits18) return platform::Format(u"%02d%02d%02d", date.year - 2000, date.month, date.day);
  // For 2024-11-05 this gives "EB05"; the year fits one hex digit from 2010 to 2025.
  return platform::Format(u"%1X%1X%02d", date.year - 2010, date.month, date.day);
}

}  // namespace qv::jobs
