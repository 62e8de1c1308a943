// The USB identity a device's firmware reports once it runs: what its device
// descriptor, strings and configuration say, and its INQUIRY data.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace sim {

struct UsbIdentity {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::u16string manufacturer;  // empty when the descriptor names no string
  std::u16string product;
  std::u16string serial;
  std::uint8_t max_power = 0;  // bMaxPower of the configuration
  std::array<std::uint8_t, 64> inquiry{};
};

}  // namespace sim
