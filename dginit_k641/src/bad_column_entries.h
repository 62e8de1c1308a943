// The bad-column entry format as one codec: 16-bit little-endian words with the
// column in bits 0-14 and the low type bit in bit 15, the high type bit in a
// parallel bit array; and the ECC frame lengths the tables are laid out by.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dginit_k641::bad_columns {

inline constexpr std::uint16_t kEndColumn = 0x7FFF;  // ends a list (0xFFFF is written)

// Parity bytes per 1 KB frame of ECC modes 0-9; false for a mode past the table.
inline bool Parity(std::uint8_t mode, std::uint32_t& parity) {
  static constexpr std::uint16_t kParity[10] = {70, 42, 50, 70, 84, 98, 112, 124, 64, 126};
  if (mode >= 10) return false;
  parity = kParity[mode];
  return true;
}

// A frame holds 1 KB and its parity; the first of a page 8 bytes more.
inline std::uint32_t FrameLength(std::uint32_t parity, bool first) { return 1024 + parity + (first ? 8 : 0); }

// A list of entries and its high type bits, each of a fixed size;
// reads outside give the end mark, writes outside are dropped.
class Entries {
 public:
  Entries(std::uint8_t* words, std::size_t count, std::uint8_t* bits, std::size_t bit_bytes)
      : w_(words), n_(count), b_(bits), bit_bytes_(bit_bytes) {}
  std::uint16_t Word(std::size_t k) const {
    return k < n_ ? static_cast<std::uint16_t>(w_[2 * k] | (w_[2 * k + 1] << 8)) : 0xFFFF;
  }
  std::uint16_t Column(std::size_t k) const { return Word(k) & 0x7FFF; }
  bool High(std::size_t k) const { return k / 8 < bit_bytes_ && ((b_[k / 8] >> (k % 8)) & 1) != 0; }
  unsigned Type(std::size_t k) const { return (High(k) ? 2u : 0u) + (Word(k) >> 15); }
  void Set(std::size_t k, std::uint16_t word, bool high) const {
    if (k >= n_) return;
    w_[2 * k] = static_cast<std::uint8_t>(word);
    w_[2 * k + 1] = static_cast<std::uint8_t>(word >> 8);
    if (k / 8 >= bit_bytes_) return;
    const auto mask = static_cast<std::uint8_t>(1u << (k % 8));
    b_[k / 8] = static_cast<std::uint8_t>(high ? b_[k / 8] | mask : b_[k / 8] & ~mask);
  }
  std::size_t size() const { return n_; }

 private:
  std::uint8_t* w_;
  std::size_t n_;
  std::uint8_t* b_;
  std::size_t bit_bytes_;
};

}  // namespace dginit_k641::bad_columns
