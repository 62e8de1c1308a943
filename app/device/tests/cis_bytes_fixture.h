// Helpers of the CIS record tests: bytes written out by hand as hex text.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace qv::device::testing {

// "12 01 10 02" -> {0x12, 0x01, 0x10, 0x02}; blanks and line breaks are ignored.
inline std::vector<std::uint8_t> Hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == '\n') continue;
    digits += c;
    if (digits.size() == 2) {
      out.push_back(static_cast<std::uint8_t>(std::strtoul(digits.c_str(), nullptr, 16)));
      digits.clear();
    }
  }
  return out;
}

// The UTF-16LE bytes of an ASCII text.
inline std::vector<std::uint8_t> Utf16Le(std::string_view text) {
  std::vector<std::uint8_t> out;
  for (char c : text) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

// Writes `bytes` into `image` at `offset`.
template <typename Image>
void Place(Image& image, std::size_t offset, const std::vector<std::uint8_t>& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) image[offset + i] = bytes[i];
}

}  // namespace qv::device::testing
