/*
 * Builds the hex text once and checks its length before the file is written and the field filled.
 */
#include "settings/format_hex_tokens.h"

#include <string>

#include "platform/profile.h"
#include "platform/text.h"
#include "shared/scrambler.h"

namespace settings {

bool FormatHexTokens(std::span<char16_t> field, std::u16string_view key, std::u16string_view path,
                     std::span<const std::uint8_t> bytes) {
  std::u16string text = qv::HexTokenText(bytes);
  // The extra 1 is the terminator: three bytes give "0A-FF-31", 8 characters, so need 9.
  if (text.size() + 1 > field.size()) return false;
  if (!platform::WritePrivateProfileStringW(u"PASSWORD", key, text, path)) return false;
  platform::CopyToField(field.data(), field.size(), text);
  return true;
}

}  // namespace settings
