// Texts of the packed device information record. Its text fields lie at odd
// offsets, so they are never accessed as char16_t in place: they are copied
// bytewise.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace qv::device {

inline constexpr std::size_t kDevInfoTextUnits = 260;

// Writes `text` cut to the width less one, with 0 units after it.
inline void SetDevInfoText(void* field, std::u16string_view text) {
  std::array<char16_t, kDevInfoTextUnits> units{};
  std::copy_n(text.begin(), std::min(text.size(), kDevInfoTextUnits - 1), units.begin());
  std::memcpy(field, units.data(), sizeof units);
}

// The text up to its first 0 unit (or the whole width).
inline std::u16string DevInfoText(const void* field) {
  std::array<char16_t, kDevInfoTextUnits> units;
  std::memcpy(units.data(), field, sizeof units);
  return std::u16string(units.begin(), std::find(units.begin(), units.end(), u'\0'));
}

}  // namespace qv::device
