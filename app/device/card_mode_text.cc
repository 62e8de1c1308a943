// Part-number texts of the card-mode lookups.
#include <algorithm>

#include "device/card_mode_table.h"
#include "platform/format.h"

namespace qv::device {
namespace {

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

}  // namespace

std::u16string FlashIdText(std::span<const std::uint8_t> id) {
  std::u16string text;
  for (std::size_t i = 0; i < 8 && i < id.size(); ++i) text += platform::Format(u"%02X", id[i]);
  return text;
}

std::u16string CeText(int ce_count) { return platform::Format(u"%02d", ce_count); }

std::u16string FlashTypeText(int flash_interface) {
  static constexpr const char16_t* kTypes[] = {u"SD", u"TG", u"OF", u"ST"};
  if (flash_interface < 0 || flash_interface > 3) return {};
  return kTypes[flash_interface];
}

// Each pair is read as "%X" would read it: leading hex digits, the rest ignored;
// a pair without a leading digit gives 0.
void ParseHexId(std::u16string_view text, std::span<std::uint8_t> out) {
  for (std::size_t i = 0; i < out.size() && 2 * i < text.size(); ++i) {
    const std::u16string_view pair = text.substr(2 * i, 2);
    int value = 0;
    for (char16_t c : pair) {
      const int digit = HexDigit(c);
      if (digit < 0) break;
      value = value * 16 + digit;
    }
    out[i] = static_cast<std::uint8_t>(value);
  }
}

int ForcedCECount(int ce_num, int flash_num) {
  if (flash_num <= 0) return ce_num;
  return ce_num << std::min(flash_num - 1, 16);
}

}  // namespace qv::device
