// The USB identity and INQUIRY data a simulated drive's firmware takes from the
// CIS it finds on flash: the USB 2 device descriptor (CIS bytes 128-145), its
// configuration (146-177) and the string descriptors for the product (192-255),
// the manufacturer (256-287) and the serial number (288-383); the INQUIRY data is
// CIS bytes 64-127.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "sim/drive_state.h"

namespace sim {

struct UsbIdentity {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::u16string manufacturer;  // empty when the descriptor names no string
  std::u16string product;
  std::u16string serial;
  std::uint8_t max_power = 0;   // bMaxPower of the configuration
  std::array<std::uint8_t, 64> inquiry{};
};

// Unset when the CIS holds no device descriptor (length 0x12, type 1) at 128.
std::optional<UsbIdentity> IdentityOfCis(std::span<const std::uint8_t, kCisBytes> cis);

// What the drive reports while its firmware runs: the identity of the CIS in
// use; unset in ROM or init code, or without a CIS on flash.
std::optional<UsbIdentity> CurrentIdentity(DriveState& state);

}  // namespace sim
