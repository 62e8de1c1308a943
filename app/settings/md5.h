// MD5 message digest as RFC 1321 defines it.
//
// A context is owned by its caller and used by one thread at a time; there is no
// shared state, so any number of threads may digest at once.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace qv {

struct MD5Context {
  std::uint32_t state[4];
  std::uint64_t bit_count;  // message length so far, in bits (modulo 2^64)
  std::uint8_t block[64];   // bytes of the current, not yet complete block
};

using MD5Digest = std::array<std::uint8_t, 16>;

void MD5Init(MD5Context& ctx);
void MD5Update(MD5Context& ctx, std::span<const std::uint8_t> data);
// Pads, appends the bit count and returns the digest; the context must be
// initialised again before further use.
MD5Digest MD5Final(MD5Context& ctx);

}  // namespace qv
