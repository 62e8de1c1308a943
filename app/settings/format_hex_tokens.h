// Storing a scrambled password: its hex text into the caller's field and into
// section PASSWORD of a settings file.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace settings {

// Writes the hex text of `bytes` ("0A-FF-31") as the value of `key` in section
// "PASSWORD" of the settings file at `path`, then puts it into `field`,
// zero-filled behind the text. A text that does not fit the field with its
// terminator is refused: false, and neither the file nor the field changes. False
// too when the file cannot be written (the field is then unchanged).
bool FormatHexTokens(std::span<char16_t> field, std::u16string_view key, std::u16string_view path,
                     std::span<const std::uint8_t> bytes);

}  // namespace settings
