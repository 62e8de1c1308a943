// One systematic Reed-Solomon codeword of 255 bytes over GF(2^8) (see gf256.h):
// generator roots alpha^120 .. alpha^(120 + NRoots - 1), byte 0 the coefficient of
// x^254. Bytes 0 .. k-1 are the data, bytes k .. 254 the parity.
//
// The decoder is syndrome decoding with Berlekamp-Massey, a Chien search over
// alpha^1 .. alpha^255 that stops once it has as many roots as the locator's degree,
// and Forney. It fails when the search finds no root, more than NRoots / 2 roots,
// fewer roots than the locator's degree (more errors than the code corrects), or a
// root with a nonzero error value and a zero derivative.
//
// Stateless and allocation-free: every call works on its own stack buffers and the
// compile-time tables, so codewords may be coded on any number of threads at once.
#pragma once

#include <cstdint>

namespace qvecc {

template <int NRoots>
class ReedSolomon {
 public:
  static constexpr int kCodeLength = 255;
  static constexpr int kParity = NRoots;
  static constexpr int kData = kCodeLength - NRoots;
  static constexpr int kFirstRoot = 120;

  // Writes the codeword of kData data bytes (data unchanged, then the parity).
  // `codeword` may be `data`.
  static void Encode(const std::uint8_t* data, std::uint8_t* codeword);

  // Writes the kData data bytes of a received codeword: corrected when the result
  // is true; on false as received or partly corrected, not to be used. `data` may
  // be `codeword`.
  static bool Decode(const std::uint8_t* codeword, std::uint8_t* data);
};

using NormalCode = ReedSolomon<128>;  // RS(255,127), corrects 64 bytes
using LowCode = ReedSolomon<32>;      // RS(255,223), corrects 16 bytes

extern template class ReedSolomon<128>;
extern template class ReedSolomon<32>;

}  // namespace qvecc
