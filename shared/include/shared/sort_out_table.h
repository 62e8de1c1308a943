// A bounded view of a sort-out table, the record of what a block sorting run found,
// as both flash initialisation engines hold it: 0xC000 bytes (0x18000 with a second
// table), a second flash group at +0x8000 of the first group's offsets,
// multi-byte numbers big-endian. Block bitmaps hold bit k of byte k / 8, least
// significant first; ECC-level tables hold block k in the low nibble of byte k / 2
// for even k, in the high nibble for odd k. Every reach goes through the view,
// which ignores writes and reads 0 outside its buffer. Each engine keeps the
// offsets of its own generation's layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qv {

inline constexpr std::size_t kSortOutGroup1 = 0x8000;  // two flash groups: group 1's offsets

// Bytes of a block bitmap of `blocks` blocks: ceil(blocks / 256) x 32.
constexpr std::size_t SortOutBitmapBytes(std::uint32_t blocks) { return (blocks + 255) / 256 * 32; }

class SortOutTable {
 public:
  // `bytes` is the whole buffer; `base` the offset of the group the table reads.
  explicit SortOutTable(std::span<std::uint8_t> bytes, std::size_t base = 0) : bytes_(bytes), base_(base) {}

  SortOutTable Group(int group) const { return SortOutTable(bytes_, group == 1 ? kSortOutGroup1 : 0); }

  std::uint8_t Byte(std::size_t at) const { return In(at, 1) ? bytes_[base_ + at] : 0; }
  void SetByte(std::size_t at, std::uint8_t v) const {
    if (In(at, 1)) bytes_[base_ + at] = v;
  }
  std::uint16_t Be16(std::size_t at) const {
    return static_cast<std::uint16_t>((Byte(at) << 8) | Byte(at + 1));
  }
  void SetBe16(std::size_t at, std::uint16_t v) const {
    SetByte(at, static_cast<std::uint8_t>(v >> 8));
    SetByte(at + 1, static_cast<std::uint8_t>(v));
  }
  std::uint32_t Be32(std::size_t at) const { return (std::uint32_t{Be16(at)} << 16) | Be16(at + 2); }
  void SetBe32(std::size_t at, std::uint32_t v) const {
    SetBe16(at, static_cast<std::uint16_t>(v >> 16));
    SetBe16(at + 2, static_cast<std::uint16_t>(v));
  }
  bool Flag(std::size_t at, unsigned bit) const { return ((Byte(at) >> bit) & 1) != 0; }
  void SetFlag(std::size_t at, unsigned bit, bool on) const {
    const auto mask = static_cast<std::uint8_t>(1u << bit);
    SetByte(at, static_cast<std::uint8_t>(on ? Byte(at) | mask : Byte(at) & ~mask));
  }

  // Bit k of the bitmap at `region`.
  bool Bit(std::size_t region, std::uint32_t k) const { return Flag(region + k / 8, k % 8); }
  void SetBit(std::size_t region, std::uint32_t k, bool on) const { SetFlag(region + k / 8, k % 8, on); }
  // Nibble k of the ECC-level table at `region`.
  std::uint8_t Nibble(std::size_t region, std::uint32_t k) const {
    const std::uint8_t b = Byte(region + k / 2);
    return static_cast<std::uint8_t>(k % 2 == 0 ? b & 0x0F : b >> 4);
  }
  void SetNibble(std::size_t region, std::uint32_t k, std::uint8_t v) const {
    const std::uint8_t b = Byte(region + k / 2);
    SetByte(region + k / 2, static_cast<std::uint8_t>(k % 2 == 0 ? (b & 0xF0) | (v & 0x0F) : (b & 0x0F) | (v << 4)));
  }

  std::span<std::uint8_t> bytes() const { return bytes_; }

 private:
  bool In(std::size_t at, std::size_t n) const { return base_ + at + n <= bytes_.size(); }
  std::span<std::uint8_t> bytes_;
  std::size_t base_;
};

}  // namespace qv
