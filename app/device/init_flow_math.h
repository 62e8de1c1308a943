// The arithmetic of the init flows: the mode byte of init code I, the ECC
// level that leaves room for the bad columns, and the clock calibration bytes
// for high speed. Pure functions over the boot information and its tables.
#pragma once

#include <cstdint>
#include <span>

#include "device/flash_geometry.h"

namespace qv::device {

// Mode byte of init code I by `ScanLevel` and boot byte 36 bit 3.
std::uint8_t InitOneMode(std::uint8_t scan_level, bool boot36_bit3);

// Parity bytes per 1,024-byte frame and correctable bits of ECC level `index`
// (0..15; 0 for any other index).
int EccParityBytes(int index);
int EccCorrectableBits(int index);

// The largest bad-column count over the planes' groups of the bad-column table
// (`table`: 64 little-endian words per plane; a group counts up to its first
// 0x2400 word and not at all without one).
int LargestBadColumnCount(std::span<const std::uint8_t> table, int planes);

// Boot byte 33 with the ECC level stepped down until `bad_columns` fit the
// spare bytes of a page of `page_total_bytes`; the level stays where no lower
// step exists.
std::uint8_t FitEccLevel(std::span<const std::uint8_t, kBootDataBytes> boot,
                         std::uint16_t page_total_bytes, int bad_columns);

// Recomputes boot bytes 109, 110 and the low 4 bits of 111 from bytes 106-108
// for a high-speed link; a zero byte 106 leaves them (the formula divides by it).
void RecalibrateHighSpeedClock(std::span<std::uint8_t, kBootDataBytes> boot);

}  // namespace qv::device
