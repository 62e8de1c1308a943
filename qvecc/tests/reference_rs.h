// A slow textbook model of the codec, written without the library's tables or
// register tricks: bitwise field multiplication, polynomial long division, direct
// polynomial evaluation. It follows the decoding steps of the library's decoder one
// by one, so that the library can be compared with it also past the code's limit.
#pragma once

#include <cstdint>
#include <vector>

namespace qvecc_test {

using Bytes = std::vector<std::uint8_t>;

std::uint8_t RefMul(std::uint8_t a, std::uint8_t b);
std::uint8_t RefPow(std::uint8_t a, int e);  // e >= 0

// Codeword of 255 - nroots data bytes: data, then (data(x) x^nroots) mod g(x).
Bytes RefEncode(const Bytes& data, int nroots);

// True when every syndrome r(alpha^(120 + i)), i < nroots, is zero.
bool RefIsCodeword(const std::uint8_t* codeword, int nroots);

struct RefDecoded {
  bool ok = false;
  Bytes data;  // the 255 - nroots data bytes, as far as corrected
};
RefDecoded RefDecode(const std::uint8_t* codeword, int nroots);

}  // namespace qvecc_test
