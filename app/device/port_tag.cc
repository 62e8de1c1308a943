/*
 * Builds the fixed-size text tag by formatting it in UTF-16, converting it to bytes and copying
 * those into a zeroed buffer. For example, model "AB", port 5, state 'R' and topology "1-2" give
 * "AB_05_R_1-2": 11 bytes followed by 21 zeros.
 */
#include "device/port_tag.h"

#include <algorithm>
#include <string>

#include "platform/format.h"
#include "platform/text.h"

namespace qv::device {

std::array<std::uint8_t, kPortTagTextBytes> BuildPortTag(std::u16string_view model, int port,
                                                          char16_t state,
                                                          std::u16string_view topology) {
  const std::u16string text = platform::Format(u"%s_%02d_%c_%s", std::u16string(model), port,
                                               state, std::u16string(topology));
  // Every ANSI code page keeps ASCII as it is; only other text needs the converter.
  const bool ascii = std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
  // Narrowing unit by unit loses nothing only because each unit is below 0x80.
  const std::string ansi = ascii ? std::string(text.begin(), text.end())
                                 : platform::ToCodePage(text, platform::AnsiCodePage());
  std::array<std::uint8_t, kPortTagTextBytes> tag{};
  // The cut counts bytes, not characters, so it can split a double-byte character.
  std::copy_n(ansi.begin(), std::min(ansi.size(), tag.size()), tag.begin());
  return tag;
}

}  // namespace qv::device
