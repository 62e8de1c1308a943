// GF(2^8) with the primitive polynomial x^8 + x^7 + x^2 + x + 1 (0x187) and the
// primitive element alpha = 0x02. The tables are computed at compile time and are
// read-only, so any number of threads may use them.
#pragma once

#include <array>
#include <cstdint>

namespace qvecc::gf {

inline constexpr unsigned kPolynomial = 0x187;
inline constexpr int kOrder = 255;  // alpha^255 = 1

// Logarithm of 0. Every exponent sum that involves it lands in the zero part of
// the antilog table, so products need no branch for a zero factor.
inline constexpr std::uint16_t kLogZero = 2 * kOrder;

struct Tables {
  // exp[i] = alpha^(i mod 255) for i < 510; 0 from 510 on (a zero factor).
  std::array<std::uint8_t, 1024> exp{};
  // log[a] for a != 0 in 0..254; log[0] = kLogZero.
  std::array<std::uint16_t, 256> log{};
};

constexpr Tables MakeTables() {
  Tables t;
  unsigned x = 1;
  for (int i = 0; i < kOrder; ++i) {
    t.exp[i] = static_cast<std::uint8_t>(x);
    t.exp[i + kOrder] = static_cast<std::uint8_t>(x);
    t.log[x] = static_cast<std::uint16_t>(i);
    x <<= 1;
    if (x & 0x100) x ^= kPolynomial;
  }
  t.log[0] = kLogZero;
  return t;
}

inline constexpr Tables kTables = MakeTables();

constexpr std::uint16_t Log(std::uint8_t a) { return kTables.log[a]; }

// alpha^e for e >= 0.
constexpr std::uint8_t Pow(int e) { return kTables.exp[e % kOrder]; }

// a * b; also right when a or b is 0.
constexpr std::uint8_t Mul(std::uint8_t a, std::uint8_t b) {
  return kTables.exp[kTables.log[a] + kTables.log[b]];
}

// a * alpha^e with e in 0..254 (or kLogZero): the form used inside loops.
constexpr std::uint8_t MulLog(std::uint8_t a, std::uint16_t e) {
  return kTables.exp[kTables.log[a] + e];
}

// a / b for b != 0.
constexpr std::uint8_t Div(std::uint8_t a, std::uint8_t b) {
  return kTables.exp[kTables.log[a] + kOrder - kTables.log[b]];
}

}  // namespace qvecc::gf
