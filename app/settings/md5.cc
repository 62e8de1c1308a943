/*
 * Computes MD5 digests over data that may arrive in pieces of any size. The context carries the
 * four state words, the bit count and a partly filled block between calls; each time 64 bytes are
 * gathered they are mixed into the state. Finishing feeds the padding and length through the same
 * update path, so the last block needs no code of its own.
 */
#include "settings/md5.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qv {
namespace {

// Per-step shift amounts of the four rounds.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The sine-derived constants T[i] = floor(2^32 * |sin(i + 1)|).
constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

std::uint32_t LoadLe32(const std::uint8_t* p) {
  // Each byte is widened before its shift; a promoted int could overflow at << 24.
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

void StoreLe32(std::uint32_t v, std::uint8_t* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void Transform(std::uint32_t state[4], const std::uint8_t block[64]) {
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLe32(block + 4 * i);
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    const int round = i / 16;
    std::uint32_t f;
    int g;
    // g picks the message word, and each round uses all 16 once: in round 1, steps 16 and 17 take
    // words 1 and 6.
    switch (round) {
      case 0: f = (b & c) | (~b & d); g = i; break;
      case 1: f = (b & d) | (c & ~d); g = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
    }
    const std::uint32_t rotated = std::rotl(a + f + kSine[i] + x[g], kShift[round][i % 4]);
    a = d;
    d = c;
    c = b;
    b = b + rotated;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void MD5Init(MD5Context& ctx) {
  ctx.state[0] = 0x67452301;
  ctx.state[1] = 0xefcdab89;
  ctx.state[2] = 0x98badcfe;
  ctx.state[3] = 0x10325476;
  ctx.bit_count = 0;
  std::memset(ctx.block, 0, sizeof(ctx.block));
}

void MD5Update(MD5Context& ctx, std::span<const std::uint8_t> data) {
  // Must be read before the count grows: the fill level of the block is not stored but derived
  // from the old count.
  std::size_t used = static_cast<std::size_t>((ctx.bit_count / 8) % 64);
  ctx.bit_count += static_cast<std::uint64_t>(data.size()) * 8;
  while (!data.empty()) {
    const std::size_t take = std::min(data.size(), 64 - used);
    std::memcpy(ctx.block + used, data.data(), take);
    used += take;
    data = data.subspan(take);
    if (used == 64) {
      Transform(ctx.state, ctx.block);
      used = 0;
    }
  }
}

MD5Digest MD5Final(MD5Context& ctx) {
  // Saved first, because the padding update below raises bit_count and the trailer must hold the
  // message's own length.
  const std::uint64_t bits = ctx.bit_count;
  const std::size_t used = static_cast<std::size_t>((bits / 8) % 64);
  static constexpr std::uint8_t kPadding[64] = {0x80};
  // Pads up to 56 bytes modulo 64, leaving 8 for the length. A 3-byte message gets 53 bytes; with
  // 56 already used there is no room, so 64 bytes run into a further block.
  MD5Update(ctx, std::span(kPadding, used < 56 ? 56 - used : 120 - used));
  std::uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  MD5Update(ctx, length);
  MD5Digest digest;
  for (int i = 0; i < 4; ++i) StoreLe32(ctx.state[i], digest.data() + 4 * i);
  return digest;
}

}  // namespace qv
