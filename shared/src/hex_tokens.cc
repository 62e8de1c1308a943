// The dash-separated hex text in which scrambled bytes are stored.
#include <algorithm>
#include <cstdint>

#include "shared/scrambler.h"

namespace qv {
namespace {

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// One token read as a hexadecimal number (leading blanks and a "0x" prefix allowed,
// reading stops at the first other character); only the low 8 bits are kept.
std::uint8_t TokenByte(std::u16string_view token) {
  std::size_t i = 0;
  while (i < token.size() && (token[i] == u' ' || token[i] == u'\t')) ++i;
  if (i + 2 < token.size() && token[i] == u'0' && (token[i + 1] == u'x' || token[i + 1] == u'X') &&
      HexValue(token[i + 2]) >= 0) {
    i += 2;
  }
  std::uint8_t value = 0;
  for (; i < token.size() && HexValue(token[i]) >= 0; ++i)
    value = static_cast<std::uint8_t>((value << 4) | HexValue(token[i]));
  return value;
}

}  // namespace

std::u16string HexTokenText(std::span<const std::uint8_t> bytes) {
  std::u16string text;
  text.reserve(bytes.size() * 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text.push_back(u'-');
    text.push_back(kHexDigits[bytes[i] >> 4]);
    text.push_back(kHexDigits[bytes[i] & 0x0F]);
  }
  return text;
}

void ParseHexTokens(std::u16string_view text, std::span<std::uint8_t> out, std::size_t& count) {
  count = 0;
  const std::size_t limit = std::min(out.size(), kMaxHexTokens);
  bool any_token = false;
  std::size_t start = 0;
  while (start <= text.size() && count < limit) {
    std::size_t end = text.find(u'-', start);
    if (end == std::u16string_view::npos) end = text.size();
    if (end > start) {
      any_token = true;
      out[count++] = TokenByte(text.substr(start, end - start));
    }
    start = end + 1;
  }
  if (!any_token && !text.empty() && limit > 0) out[count++] = TokenByte(text);
}

}  // namespace qv
