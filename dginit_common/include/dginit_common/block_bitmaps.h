// Bounded views of the engines' block bitmaps: a write outside a table is
// dropped and a read outside it answers "bad", so device data that names a
// block past a table never reaches memory beyond it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dginit_common::bitmaps {

// A bit table: bit n is bit n mod 8 of byte n / 8.
class Bits {
 public:
  Bits() = default;  // absent: reads bad, writes nothing
  Bits(std::uint8_t* p, std::size_t bytes) : p_(p), bytes_(p == nullptr ? 0 : bytes) {}
  bool present() const { return p_ != nullptr; }
  std::size_t bytes() const { return bytes_; }
  std::size_t bits() const { return bytes_ * 8; }
  bool Get(std::size_t n) const { return n / 8 >= bytes_ || ((p_[n / 8] >> (n % 8)) & 1) != 0; }
  void Set(std::size_t n) const {
    if (n / 8 < bytes_) p_[n / 8] = static_cast<std::uint8_t>(p_[n / 8] | (1u << (n % 8)));
  }
  void Clear(std::size_t n) const {
    if (n / 8 < bytes_) p_[n / 8] = static_cast<std::uint8_t>(p_[n / 8] & ~(1u << (n % 8)));
  }
  // Sets every bit from `n` up to the next multiple of `unit`.
  void SetUpTo(std::size_t n, std::size_t unit) const {
    for (; n % unit != 0; ++n) Set(n);
  }

 private:
  std::uint8_t* p_ = nullptr;
  std::size_t bytes_ = 0;
};

// The FS bitmap: one entry per FS row, one 16-bit little-endian word per four
// CEs (two words with more than four CEs); bit 4 x plane + CE mod 4.
class FsRows {
 public:
  FsRows(std::uint8_t* p, std::size_t bytes, bool wide)
      : p_(p), bytes_(p == nullptr ? 0 : bytes), entry_(wide ? 4 : 2) {}
  // The word of CEs 4 x half .. 4 x half + 3 of row r; 0 outside the table.
  std::uint16_t Word(std::size_t r, std::size_t half) const {
    const std::size_t at = r * entry_ + 2 * half;
    if (half >= entry_ / 2 || at + 2 > bytes_) return 0;
    return static_cast<std::uint16_t>(p_[at] | (p_[at + 1] << 8));
  }
  void Or(std::size_t r, std::size_t half, std::uint16_t bits) const {
    const std::size_t at = r * entry_ + 2 * half;
    if (half >= entry_ / 2 || at + 2 > bytes_) return;
    p_[at] = static_cast<std::uint8_t>(p_[at] | bits);
    p_[at + 1] = static_cast<std::uint8_t>(p_[at + 1] | (bits >> 8));
  }
  // The bytes of row r's word that `bits` has bits in take those bits; the others stay.
  void Assign(std::size_t r, std::size_t half, std::uint16_t bits) const {
    const std::size_t at = r * entry_ + 2 * half;
    if (half >= entry_ / 2 || at + 2 > bytes_) return;
    if ((bits & 0xFF) != 0) p_[at] = static_cast<std::uint8_t>(bits);
    if ((bits >> 8) != 0) p_[at + 1] = static_cast<std::uint8_t>(bits >> 8);
  }
  // Plane `plane` of CE `ce` in row r is bad.
  void Mark(std::uint32_t ce, std::size_t r, std::uint32_t plane) const {
    Or(r, ce / 4, static_cast<std::uint16_t>(1u << (4 * plane + ce % 4)));
  }

 private:
  std::uint8_t* p_;
  std::size_t bytes_;
  std::size_t entry_;
};

// A 4-bit level table: block k in the low nibble of byte k / 2 for even k;
// level 0 outside the table.
inline std::uint8_t Nibble(const std::uint8_t* p, std::size_t bytes, std::size_t k) {
  if (p == nullptr || k / 2 >= bytes) return 0;
  const std::uint8_t b = p[k / 2];
  return static_cast<std::uint8_t>(k % 2 == 0 ? b & 0x0F : b >> 4);
}

}  // namespace dginit_common::bitmaps
