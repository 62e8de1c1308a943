// Part-number texts of the card-mode lookups.
#include <algorithm>

#include "device/card_mode_table.h"
#include "platform/format.h"

namespace qv::device {

std::u16string FlashIdText(std::span<const std::uint8_t> id) {
  std::u16string text;
  // A shorter ID gives a shorter text, without padding: the two bytes 0x98 and 0x3A become "983A".
  for (std::size_t i = 0; i < 8 && i < id.size(); ++i) text += platform::Format(u"%02X", id[i]);
  return text;
}

std::u16string CeText(int ce_count) { return platform::Format(u"%02d", ce_count); }

std::u16string FlashTypeText(int flash_interface) {
  static constexpr const char16_t* kTypes[] = {u"SD", u"TG", u"OF", u"ST"};
  if (flash_interface < 0 || flash_interface > 3) return {};
  return kTypes[flash_interface];
}

int ForcedCECount(int ce_num, int flash_num) {
  if (flash_num <= 0) return ce_num;
  // Each step above 1 doubles the count: 4 with a `flash_num` of 3 is 4 << 2 = 16. The shift is
  // capped at 16.
  return ce_num << std::min(flash_num - 1, 16);
}

}  // namespace qv::device
