/*
 * Scrambles byte buffers in place with a repeating key and converts between UTF-16 text and bytes
 * for stored passwords. sse_encrypt walks the buffer in overlapping pairs of neighbouring bytes,
 * and sse_decrypt walks the same steps backwards. EncodePassword converts first and scrambles
 * second, while DecodePassword unscrambles first. A single byte has no neighbour, so both fall
 * back to XorFoldKey for it.
 */
#include "shared/scrambler.h"

#include <algorithm>
#include <bit>
#include <limits>

#ifndef QV_SCRAMBLE_KEY
#error "QV_SCRAMBLE_KEY must be defined by the build"
#endif

namespace qv {
namespace {

constexpr char kScrambleKey[] = QV_SCRAMBLE_KEY;
static_assert(sizeof(kScrambleKey) > 1, "the scrambler key must not be empty");

// Only the low three bits of the key byte count, so 9 rotates by 1.
std::uint8_t RotateLeft(std::uint8_t v, std::uint8_t bits) { return std::rotl(v, bits & 7); }
std::uint8_t RotateRight(std::uint8_t v, std::uint8_t bits) { return std::rotr(v, bits & 7); }

// Swaps between p and q the bits that are 0 in `keep`.
void ExchangeBits(std::uint8_t& p, std::uint8_t& q, std::uint8_t keep) {
  // With keep 0xF0, p 0xAB and q 0xCD, diff is 0x06 and the low halves change places, giving 0xAD
  // and 0xCB. The same call again restores both, which sse_decrypt relies on.
  const std::uint8_t swap = static_cast<std::uint8_t>(~keep);
  const std::uint8_t diff = static_cast<std::uint8_t>((p ^ q) & swap);
  p ^= diff;
  q ^= diff;
}

// Number of scrambling steps: n + m, or the larger of the two when the sum
// does not fit in 32 bits.
std::uint64_t StepCount(std::size_t n, std::size_t m) {
  constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
  const std::uint64_t sum = static_cast<std::uint64_t>(n) + m;
  // Either result is at least n, so each position of the buffer is the first of a pair at least
  // once.
  return sum > kMax32 ? std::max<std::uint64_t>(n, m) : sum;
}

// The positions and key bytes of one step.
struct Step {
  std::size_t a, b;
  std::uint8_t k, k2;
};

Step MakeStep(std::size_t a, std::size_t j, std::size_t n, std::span<const std::uint8_t> key) {
  // Both indexes wrap: in a 4-byte buffer position 3 pairs with 0, and a one-byte key serves as
  // both k and k2.
  const std::size_t m = key.size();
  return Step{a, a + 1 < n ? a + 1 : 0, key[j], j + 1 < m ? key[j + 1] : key[0]};
}

bool CanScramble(std::span<std::uint8_t> buffer, std::span<const std::uint8_t> key) {
  return buffer.size() >= 2 && !key.empty();
}

}  // namespace

std::span<const std::uint8_t> BuiltInScrambleKey() {
  // The length leaves out the literal's closing zero, which must not become a key byte.
  return {reinterpret_cast<const std::uint8_t*>(kScrambleKey), sizeof(kScrambleKey) - 1};
}

// Returns the key index that would come next, or 0 when the buffer is under two bytes or the key
// is empty and nothing was changed.
std::uint32_t sse_encrypt(std::span<std::uint8_t> buffer, std::span<const std::uint8_t> key) {
  if (!CanScramble(buffer, key)) return 0;
  const std::size_t n = buffer.size(), m = key.size();
  std::size_t a = 0, j = 0;
  for (std::uint64_t left = StepCount(n, m); left > 0; --left) {
    const Step s = MakeStep(a, j, n, key);
    std::uint8_t p = buffer[s.a], q = buffer[s.b];
    p ^= q;
    q ^= p;
    ExchangeBits(p, q, s.k);
    p = RotateLeft(p ^ q, s.k2);
    q = RotateLeft(q, s.k);
    p ^= q;
    buffer[s.a] = p;
    buffer[s.b] = q;
    j = j + 1 < m ? j + 1 : 0;
    // The second byte of this pair becomes the first of the next, so each step works on the result
    // of the one before and the order cannot be changed.
    a = s.b;
  }
  return static_cast<std::uint32_t>(j);
}

// Needs the same key and the same buffer length as the scrambling, since both set the number of
// steps and where they end.
void sse_decrypt(std::span<std::uint8_t> buffer, std::span<const std::uint8_t> key) {
  if (!CanScramble(buffer, key)) return;
  const std::size_t n = buffer.size(), m = key.size();
  const std::uint64_t steps = StepCount(n, m);
  // Starts at the last step taken: 5 bytes and a 3-byte key make 8 steps, so a is 7 % 5 = 2 and j
  // is 7 % 3 = 1.
  std::size_t a = static_cast<std::size_t>((steps - 1) % n);
  std::size_t j = static_cast<std::size_t>((steps - 1) % m);
  for (std::uint64_t left = steps; left > 0; --left) {
    const Step s = MakeStep(a, j, n, key);
    std::uint8_t p = buffer[s.a], q = buffer[s.b];
    // From here to the second p ^= q the operations of sse_encrypt are undone last to first. q has
    // to be rotated back before it is XORed into p again.
    p ^= q;
    q = RotateRight(q, s.k);
    p = RotateRight(p, s.k2);
    p ^= q;
    ExchangeBits(p, q, s.k);
    q ^= p;
    p ^= q;
    buffer[s.a] = p;
    buffer[s.b] = q;
    a = a == 0 ? n - 1 : a - 1;
    j = j == 0 ? m - 1 : j - 1;
  }
}

// XORing with the same key twice restores the byte, so encoding and decoding share this function.
void XorFoldKey(std::uint8_t& byte, std::span<const std::uint8_t> key) {
  for (std::uint8_t k : key) byte ^= k;
}

std::size_t TCHARToByte(std::u16string_view text, std::span<std::uint8_t> out) {
  std::size_t written = 0;
  for (char16_t unit : text) {
    if (unit < 0x80) {
      if (written + 1 > out.size()) break;
      out[written++] = static_cast<std::uint8_t>(unit);
    } else {
      // A unit of 0x80 or more takes two bytes, high byte first, and is left out whole when just
      // one byte of room remains.
      if (written + 2 > out.size()) break;
      out[written++] = static_cast<std::uint8_t>(unit >> 8);
      out[written++] = static_cast<std::uint8_t>(unit & 0xFF);
    }
  }
  return written;
}

std::size_t ByteToTCHAR(std::span<const std::uint8_t> bytes, std::span<char16_t> out) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < bytes.size() && units < out.size(); ++i) {
    // Bytes 0xA4 0x40 become the one unit 0xA440; a high byte at the very end has no partner and
    // becomes a unit by itself.
    if (bytes[i] >= 0x80 && i + 1 < bytes.size()) {
      out[units++] = static_cast<char16_t>((bytes[i] << 8) | bytes[i + 1]);
      ++i;
    } else {
      out[units++] = bytes[i];
    }
  }
  return units;
}

void EncodePassword(std::span<std::uint8_t> out, std::size_t units, std::u16string_view text) {
  const std::size_t written = TCHARToByte(text.substr(0, units), out);
  const std::size_t scrambled = std::min(units, written);
  // Empty text leaves out as it was.
  if (scrambled == 0) return;
  if (scrambled == 1) {
    XorFoldKey(out[0], BuiltInScrambleKey());
  } else {
    sse_encrypt(out.first(scrambled), BuiltInScrambleKey());
  }
}

// Overwrites bytes with the unscrambled form. Units of out beyond the decoded text are not touched
// and no terminator is added, so a caller that needs zeros there has to set them first.
void DecodePassword(std::span<std::uint8_t> bytes, std::span<char16_t> out) {
  if (bytes.empty()) return;
  if (bytes.size() == 1) {
    XorFoldKey(bytes[0], BuiltInScrambleKey());
  } else {
    sse_decrypt(bytes, BuiltInScrambleKey());
  }
  ByteToTCHAR(bytes, out);
}

}  // namespace qv
