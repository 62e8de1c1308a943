// The pre-MP checks that need no I/O.
#include "device/flash_checks.h"

#include <algorithm>
#include <string>

#include "platform/format.h"

namespace qv::device {
namespace {

constexpr std::size_t kFilterDigits = 12;
constexpr std::size_t kFilterIdDigits = 8;

bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::u16string IdHex(ConstSpan id_page, bool upper) {
  std::u16string text;
  for (std::size_t i = 0; i < kFlashIdLength; ++i)
    text += platform::Format(upper ? u"%02X" : u"%02x", static_cast<int>(id_page[i]));
  return text;
}

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c; }

// Compares the twelve characters after the first underscore with the ID bytes' upper-case digits;
// case counts here. "X_2CD31C32C600ABCD" passes for ID bytes 2C D3 1C 32 C6 00.
int ByPartName(ConstSpan id_page, std::u16string_view flash_name) {
  const std::u16string_view name = Trim(flash_name);
  const std::size_t bar = name.find(u'_');
  if (name.empty() || bar == std::u16string_view::npos) return 0;
  const std::u16string_view after = name.substr(bar + 1);
  // At least 16 characters must follow the underscore, so a name that ends right after matching
  // digits still fails.
  if (after.size() <= 15) return 0;
  return after.substr(0, kFilterDigits) == IdHex(id_page, true) ? 1 : 0;
}

// Both sides need twelve digits, yet only the first eight are compared, so IDs that differ only in
// bytes 4 and 5 pass alike.
int ByFlashId(ConstSpan id_page, std::u16string_view flash_id) {
  const std::u16string flash = IdHex(id_page, false);
  std::u16string wanted(flash_id);
  std::transform(wanted.begin(), wanted.end(), wanted.begin(), Lower);
  if (flash.size() < kFilterDigits || wanted.size() < kFilterDigits) return 0;
  return std::equal(flash.begin(), flash.begin() + kFilterIdDigits, wanted.begin()) ? 1 : 0;
}

}  // namespace

int FlashPassesFilter(ConstSpan id_page, std::uint8_t flash_type, std::u16string_view flash_name,
                      std::u16string_view flash_id) {
  if (flash_type == kFilterByPartName) return ByPartName(id_page, flash_name);
  if (flash_type == kFilterByFlashId) return ByFlashId(id_page, flash_id);
  return 1;
}

int FlashCellCode(ConstSpan id_page) {
  const std::uint8_t b = FindFlaggedByte(id_page, 1);
  // Packs bits 4, 2, 1 and 0 and ignores bit 3: 0x96 gives 8 + 4 + 2 = 14. Without a flagged byte
  // b is 0, and so is the code.
  const int code = 8 * ((b >> 4) & 1) + 4 * ((b >> 2) & 1) + 2 * ((b >> 1) & 1) + (b & 1);
  switch (code) {
    case 6: case 9: case 10: case 11: case 12: case 13: return kUnknownCellCode;
    default: return code;
  }
}

bool CellCodeSupported(int cell_code, std::uint8_t flags0, std::uint8_t flags1) {
  // Only codes 2 and 4 are restricted; the others pass, 254 among them.
  if (cell_code != 2 && cell_code != 4) return true;
  // Bits 3-6 of flags1: 0x40 gives 8, which passes with any family; 0x18 gives 3 and needs family
  // 1 or 6.
  const int ecc = (flags1 >> 3) & 0x0F;
  const int family = flags0 >> 4;
  return ecc == 8 || (ecc <= 3 && (family == 1 || family == 6));
}

int CEModeUnsupported(ConstSpan id_page) {
  const int ces = CountCEsWithFirstID(id_page);
  // A count of 0 or 3 gives an empty mask, so the result is 1 whatever the R/B byte holds. With
  // two CEs either bit is enough: 0x02 returns 0, 0x04 returns 1.
  const std::uint8_t mask = ces == 1 ? 0x01 : ces == 2 ? 0x03 : ces == 4 ? 0x0F : 0x00;
  return (id_page[kIdPageOpenShort] & mask) == 0 ? 1 : 0;
}

}  // namespace qv::device
