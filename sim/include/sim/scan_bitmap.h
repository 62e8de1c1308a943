// The block bitmap that init code I leaves in the flash after its scan: one
// 16-bit little-endian word per FS block address (512 bytes a zone of 256
// addresses), bit (CE + 4 x plane) set for a bad block. It is written in
// chunks (size by boot byte 34 bits 4-6) into both bitmap blocks the boot data
// names (bytes 272-273 and 280-281), chunk i at native page (byte 39 bits 5-7)
// x i, in the written form of a bitmap page (header 0x87, page index).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/drive_state.h"

namespace sim {

// The bitmap of the flash's bad blocks for the zones of boot byte 73.
std::vector<std::uint8_t> ScannedBitmap(const DriveState& state);

// Erases both bitmap blocks and writes the bitmap of the scan into them; chunks
// that do not fit a page or the block are left out.
NandResult WriteScannedBitmap(DriveState& state);

}  // namespace sim
