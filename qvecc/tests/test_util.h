// Helpers shared by the codec tests: seeded random payloads and error patterns.
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

namespace qvecc_test {

inline std::vector<std::uint8_t> RandomBytes(std::mt19937& rng, std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// XORs nonzero values into `count` distinct bytes of data[0 .. size-1].
inline void InjectErrors(std::uint8_t* data, int size, int count, std::mt19937& rng) {
  std::vector<int> positions(size);
  std::iota(positions.begin(), positions.end(), 0);
  std::shuffle(positions.begin(), positions.end(), rng);
  for (int i = 0; i < count; ++i) data[positions[i]] ^= static_cast<std::uint8_t>(1 + rng() % 255);
}

}  // namespace qvecc_test
