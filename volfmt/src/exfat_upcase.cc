#include "exfat_upcase.h"

#include <array>

namespace volfmt {
namespace {

// The full 65,536-entry map of the compressed table, built once (read-only after).
const std::array<char16_t, 65536>& UpcaseMap() {
  static const std::array<char16_t, 65536> map = [] {
    std::array<char16_t, 65536> m{};
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<char16_t>(i);
    std::size_t ch = 0;
    for (std::size_t i = 0; i < kExFatUpcaseWords && ch < m.size(); ++i) {
      if (kExFatUpcaseTable[i] == 0xFFFF && i + 1 < kExFatUpcaseWords) {
        ch += kExFatUpcaseTable[++i];  // a run of characters that map to themselves
      } else {
        m[ch++] = static_cast<char16_t>(kExFatUpcaseTable[i]);
      }
    }
    return m;
  }();
  return map;
}

}  // namespace

std::uint32_t ExFatTableChecksum(const std::uint8_t* data, std::size_t bytes) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < bytes; ++i) sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + data[i];
  return sum;
}

char16_t Upcase(char16_t c) { return UpcaseMap()[c]; }

std::u16string Upcase(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = Upcase(c);
  return out;
}

}  // namespace volfmt
