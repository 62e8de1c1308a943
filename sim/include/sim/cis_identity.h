// The USB identity and INQUIRY data a simulated drive's firmware takes from the
// CIS it finds on flash: the USB 2 device descriptor (CIS bytes 128-145), its
// configuration (146-177) and the string descriptors for the product (192-255),
// the manufacturer (256-287) and the serial number (288-383); the INQUIRY data is
// CIS bytes 64-127.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "sim/drive_state.h"
#include "sim/usb_identity.h"

namespace sim {

// Unset when the CIS holds no device descriptor (length 0x12, type 1) at 128.
std::optional<UsbIdentity> IdentityOfCis(std::span<const std::uint8_t, kCisBytes> cis);

// What the drive reports while its firmware runs: the identity of the CIS in
// use; unset in ROM or init code, or without a CIS on flash.
std::optional<UsbIdentity> CurrentIdentity(DriveState& state);

}  // namespace sim
