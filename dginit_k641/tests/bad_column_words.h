// Bad-column entries written out by hand: 16-bit little-endian words.
#pragma once

#include <cstdint>
#include <vector>

namespace dginit_k641::testing {

inline std::vector<std::uint8_t> LeWords(const std::vector<std::uint16_t>& words) {
  std::vector<std::uint8_t> bytes;
  for (const std::uint16_t v : words) {
    bytes.push_back(static_cast<std::uint8_t>(v));
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return bytes;
}

}  // namespace dginit_k641::testing
