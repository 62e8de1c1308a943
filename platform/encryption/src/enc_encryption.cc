// Keystream cipher: byte i of the buffer is XORed with byte i mod 8 (least
// significant first) of the (i / 8 + 1)-th output of SplitMix64 started at the
// seed. The keystream depends on the seed and the position only, so a second call
// restores the bytes. The stream is part of the stored-table format: do not change it.
#include "encryption/encryption.h"

namespace {

std::uint64_t SplitMix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

extern "C" void ENC_Encryption(std::uint8_t* buffer, std::uint16_t seed, std::uint32_t length) {
  if (buffer == nullptr) return;
  std::uint64_t state = seed;
  for (std::uint32_t pos = 0; pos < length; pos += 8) {
    const std::uint64_t key = SplitMix64(state);
    const std::uint32_t take = length - pos < 8 ? length - pos : 8;
    for (std::uint32_t k = 0; k < take; ++k) buffer[pos + k] ^= static_cast<std::uint8_t>(key >> (8 * k));
  }
}
