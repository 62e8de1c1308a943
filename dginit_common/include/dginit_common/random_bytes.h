// Random data for the engines' test and dummy pages, drawn in bulk: each draw
// gives 64 bits (a Weyl sequence mixed by one 64x64->128 multiply), and all
// eight of its bytes are used. The state is the engine's seed, so every engine
// (one per port) has a sequence of its own and a seed repeats it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace dginit_common {

class RandomBytes {
 public:
  explicit RandomBytes(std::uint64_t seed) : state_(seed) {}

  std::uint64_t Next() {
    state_ += 0xA0761D6478BD642Full;
    const unsigned __int128 product =
        static_cast<unsigned __int128>(state_) * (state_ ^ 0xE7037ED1A0B428DBull);
    return static_cast<std::uint64_t>(product >> 64) ^ static_cast<std::uint64_t>(product);
  }

  // The bytes of successive draws, least significant byte first; a tail
  // shorter than eight bytes takes the low bytes of one more draw.
  void Fill(std::span<std::uint8_t> out) {
    std::size_t i = 0;
    for (; i + 8 <= out.size(); i += 8) {
      const std::uint64_t word = Next();
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out.data() + i, &word, 8);
      } else {
        for (std::size_t k = 0; k < 8; ++k) out[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
      }
    }
    if (i == out.size()) return;
    const std::uint64_t word = Next();
    for (std::size_t k = 0; i + k < out.size(); ++k) out[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
  }

 private:
  std::uint64_t state_;
};

}  // namespace dginit_common
