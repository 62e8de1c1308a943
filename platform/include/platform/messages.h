// Window messages: numbers, handles and registered messages.
//
// Window handles are 32-bit ids (0 = none), so they fit the 4-byte handle slots
// of the station's byte-exact records. A registered message is a number from
// 0xC000 to 0xFFFF handed out for a name; the same name gives the same number
// everywhere in the process, whichever module registers it.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

using Hwnd = std::uint32_t;
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

inline constexpr std::uint32_t kWmNull = 0x0000;
inline constexpr std::uint32_t kWmDestroy = 0x0002;
inline constexpr std::uint32_t kWmClose = 0x0010;
inline constexpr std::uint32_t kWmQuit = 0x0012;
inline constexpr std::uint32_t kWmTimer = 0x0113;
inline constexpr std::uint32_t kWmDeviceChange = 0x0219;
inline constexpr std::uint32_t kWmUser = 0x0400;

inline constexpr std::uint32_t kFirstRegisteredMessage = 0xC000;
inline constexpr std::uint32_t kLastRegisteredMessage = 0xFFFF;

// The number of the message named `name`, the same for every call with that
// name (compared without regard to ASCII case, as the system does). 0 for an
// empty name or when all 16,384 numbers are taken. Any thread, also during
// static initialisation.
std::uint32_t RegisterWindowMessage(std::u16string_view name);

struct Message {
  Hwnd hwnd = 0;
  std::uint32_t message = kWmNull;
  WParam wparam = 0;
  LParam lparam = 0;
};

}  // namespace platform
