// The physical locations the controller's ROM looks for the root block at, as
// 24-bit row addresses: the candidate table of the standard search and the
// candidate list of the search for ROM code versions 0x11-0x13.
#pragma once

#include <array>
#include <cstdint>

namespace dginit_k641::root_candidates {

inline constexpr std::uint32_t kStandardOuter = 14;  // c
inline constexpr std::uint32_t kStandardInner = 20;  // d
inline constexpr std::uint32_t kBaCandidates = 150;  // l

// Row address of candidate (c, d) of the standard table: bytes R1 + 256 R2 + 65536 R3.
constexpr std::uint32_t StandardRow(std::uint32_t c, std::uint32_t d) {
  constexpr std::array<std::uint8_t, 20> t1 = {0x00, 0x06, 0x3F, 0x80, 0xC0, 0x40, 0x00, 0x22, 0x12, 0x33,
                                               0x7F, 0x2F, 0x50, 0x3F, 0xC0, 0x01, 0x00, 0x4F, 0x3F, 0x2F};
  constexpr std::array<std::uint8_t, 20> t2 = {0x00, 0xF7, 0x00, 0x73, 0xFF, 0x31, 0xFF, 0x10, 0xC0, 0x08,
                                               0x00, 0x8C, 0x80, 0xCE, 0x80, 0xEF, 0x7F, 0x7F, 0x7F, 0xFF};
  constexpr std::array<std::uint8_t, 9> t3 = {0x00, 0x04, 0x08, 0x0C, 0x01, 0x02, 0x06, 0x0A, 0x10};
  constexpr std::array<std::uint8_t, 10> t4 = {0x00, 0x03, 0x04, 0x07, 0x08, 0x0B, 0x0C, 0xDF, 0xF0, 0xF7};
  constexpr std::array<std::uint8_t, 16> t5 = {0xF0, 0xC8, 0x9C, 0x74, 0x4C, 0x24, 0xF8, 0xD0,
                                               0x01, 0x03, 0x05, 0x07, 0x09, 0x0B, 0x0C, 0x0E};
  if (c >= kStandardOuter || d >= kStandardInner) return 0;
  std::uint32_t r1 = 0, r2 = 0, r3 = 0;
  if (c <= 8) {
    r1 = t1[d], r2 = t2[d], r3 = t3[c];
  } else if (c == 9) {
    r1 = d % 2 == 1 ? 0xFF : 0;
    r2 = ((4u << (d / 2)) - d % 2) % 256;
  } else {
    r1 = t4[d % 10];
    r2 = t5[2 * (c - 10) + d / 10];
    r3 = t5[8 + 2 * (c - 10) + d / 10];
  }
  return r1 + 256 * r2 + 65536 * r3;
}

// Row address of candidate l (0-149) of the list for ROM code versions
// 0x11-0x13 in pass `pass` (0 or 1); `maker` is the flash maker code (the low
// three bits of FS card-mode byte 0).
constexpr std::uint32_t BaRow(std::uint32_t l, int pass, std::uint8_t maker) {
  constexpr std::array<std::uint32_t, 10> w = {0, 0x100, 0x200, 0x400, 0x800, 0x1000, 0x2000, 0x4000, 0x600, 0xC00};
  constexpr std::array<std::uint8_t, 16> p = {0x00, 0x1F, 0x3E, 0x87, 0xBE, 0x05, 0x0F, 0x2E,
                                              0x4D, 0x96, 0xCD, 0x14, 0x00, 0x1F, 0x3E, 0x87};
  if (l >= kBaCandidates) return 0;
  const std::uint32_t h = l / 16, e = l % 16;
  const std::uint32_t step = h == 0 ? 13 : ((3 * w[h]) / 32) | 1;
  std::uint32_t f = (e * step + w[h] + h) % 65536;
  std::uint32_t g = (p[e] + h) % 256;
  if (pass == 0) {
    g = 0;
    f &= ~((1u << (l % 4)) - 1);
  } else if ((maker & 0x07) != 4) {
    f &= ~(1u << (3 - l % 4));
  }
  if (f >= 0x2000) g %= 192;
  std::uint32_t row = g + 256 * f;
  if (l >= 144) {
    row |= 0xC00000;
  } else if (l >= 128) {
    row = (row | 0x300000) & ~0x800u;
  } else if (l >= 112) {
    row &= ~0x800u;
  }
  return row;
}

}  // namespace dginit_k641::root_candidates
