// A card-mode table written byte by byte at its documented offsets (not through
// the record's fields), so the conversion is checked against the layout.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "device/card_mode_table.h"

namespace qv::device::testing {

class TableBytes {
 public:
  TableBytes() { bytes_.fill(0xFF); }
  TableBytes& Set(std::size_t at, std::initializer_list<std::uint8_t> values) {
    for (std::uint8_t v : values) bytes_[at++] = v;
    return *this;
  }
  TableBytes& Le16(std::size_t at, std::uint16_t v) {
    return Set(at, {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
  }
  TableBytes& Le32(std::size_t at, std::uint32_t v) {
    Le16(at, static_cast<std::uint16_t>(v));
    return Le16(at + 2, static_cast<std::uint16_t>(v >> 16));
  }
  CardModeTable Table() const {
    CardModeTable t;
    std::memcpy(&t, bytes_.data(), sizeof t);
    return t;
  }
  // The bytes after the 520-byte name, as a card-mode bin stores them.
  std::vector<std::uint8_t> Body(std::size_t table_bytes = kCardModeTableBytes) const {
    return {bytes_.begin() + 520, bytes_.begin() + table_bytes};
  }
  std::array<std::uint8_t, kCardModeTableBytes> bytes_;
};

// A table of a 2-plane flash with 8 KiB pages, 256 pages per block (by code),
// every optional boot table present, two spare-list entries and three zones.
inline TableBytes SampleTable() {
  TableBytes t;
  t.Set(520, {0x08, 0x9A, 0x20, 0x02, 3, 0x3F, 0x12, 0x01, 0x07, 0x55});
  t.Le16(530, 0x1234).Le16(532, 1).Le16(534, 2).Le16(536, 3);
  t.Le16(538, 0x100).Le16(540, 0x200).Le16(542, 0x300).Le16(544, 0x400).Le16(546, 0x500);
  t.Set(548, {2, 2, 16, 4, 5, 2, 1, 1, 4});
  t.Set(557, {0x10, 0x20, 0x30, 0x40, 0xA1, 0xA2});
  t.Set(563, {5, 1, 2, 1, 1, 0x63});
  t.Set(569, {1, 2, 3, 1, 5, 6, 2, 3, 1});
  t.Set(578, {0xE0, 0xBF, 0x21, 0x45, 0x7F, 0x83, 0x84, 0xEE, 0x86});
  t.Set(590, {0x90}).Set(594, {0x94}).Set(598, {0x98}).Set(602, {0x01, 0x00});
  t.Le16(604, 0x0604).Le16(608, 0x0608).Le16(612, 0x0612).Le16(616, 0x0616);
  t.Set(620, {0xC0, 0xC1, 0xC2}).Le16(623, 0x2340).Set(625, {0xC5, 0xC6});
  for (std::size_t i = 0; i < 64; ++i) t.Set(1668 + i, {static_cast<std::uint8_t>(i * 3)});
  t.Le32(1736, 8).Le32(1740, 3).Le32(1744, 0x0105).Le32(1748, 1000);
  for (std::uint32_t k = 0; k < 7; ++k) t.Le32(1752 + 4 * k, 0x11110001 + k);
  t.Le16(1780, 10).Le16(1782, 20).Le16(1784, 0xFFFF);
  t.Set(7924, {5, 0xFF, 7});
  t.Set(8180, {1, 0, 1, 1, 0, 0, 0, 1});
  t.Set(11260, {0x42}).Le16(11261, 0x0777).Le16(11263, 0x0888).Set(11265, {3, 5});
  t.Le16(11267, 0xFFFF).Set(11269, {1});
  return t;
}

}  // namespace qv::device::testing
