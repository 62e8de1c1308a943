// The port tag: 32 bytes in controller memory that put a drive which
// re-enumerates during a job back on its board port.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace qv::device {

inline constexpr std::size_t kPortTagTextBytes = 32;

// "<model>_<port %02d>_<state>_<topology path>" in the system code page, in a
// zeroed 32-byte buffer, cut at 32 bytes (then without a terminator).
std::array<std::uint8_t, kPortTagTextBytes> BuildPortTag(std::u16string_view model, int port,
                                                          char16_t state,
                                                          std::u16string_view topology);

}  // namespace qv::device
