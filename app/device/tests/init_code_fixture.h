// Init-code images and card-mode table names for the tests of the init-code
// loaders and flows.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "card_mode_table_fixture.h"

namespace qv::device::testing {

// `size` bytes starting with eight `marker` bytes, then a pattern.
inline std::vector<std::uint8_t> Image(std::size_t size, std::uint8_t marker) {
  std::vector<std::uint8_t> b(size);
  for (std::size_t i = 0; i < size; ++i)
    b[i] = i < 8 ? marker : static_cast<std::uint8_t>(marker + i * 13);
  return b;
}

// A UTF-16 name with its terminator at byte `at` of the table.
inline void PutName(TableBytes& t, std::size_t at, std::u16string_view name) {
  for (std::size_t i = 0; i <= name.size(); ++i) {
    const char16_t c = i < name.size() ? name[i] : 0;
    t.Set(at + 2 * i, {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8)});
  }
}

}  // namespace qv::device::testing
