// Bytes the engines' tests fill images and pages with.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace dginit_common::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

// `n` bytes that start with `tag`, the rest a pattern.
template <typename Tag>
Bytes Tagged(const Tag& tag, std::size_t n, std::uint8_t seed) {
  Bytes b = Pattern(n, seed);
  std::copy(tag.begin(), tag.end(), b.begin());
  return b;
}

}  // namespace dginit_common::testing
