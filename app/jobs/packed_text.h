// Text fields of packed records: their UTF-16 units may sit at odd addresses,
// so they are read and written byte-wise, never through a char16_t pointer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace qv::jobs {

// The units of a field of `width` units up to the first 0 or its end.
inline std::u16string ReadPackedText(const void* field, std::size_t width) {
  std::u16string text;
  const auto* bytes = static_cast<const unsigned char*>(field);
  for (std::size_t i = 0; i < width; ++i) {
    char16_t c;
    std::memcpy(&c, bytes + i * sizeof(char16_t), sizeof(char16_t));
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

// `text` cut to width - 1 units, the rest of the field zero-filled.
inline void WritePackedText(void* field, std::size_t width, std::u16string_view text) {
  if (width == 0) return;
  const std::size_t n = std::min(text.size(), width - 1);
  auto* bytes = static_cast<unsigned char*>(field);
  std::memset(bytes, 0, width * sizeof(char16_t));
  std::memcpy(bytes, text.data(), n * sizeof(char16_t));
}

}  // namespace qv::jobs
