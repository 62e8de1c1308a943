// The boot work area that init code needs for the flash found: the boot data,
// the CE table, the two block sections and the card-mode table's boot tables
// at their fixed offsets. Pure function over the buffers, no I/O.
#pragma once

#include <span>

#include "device/card_mode_table.h"
#include "device/flash_geometry.h"

namespace qv::device {

inline constexpr std::size_t kCETableBytes = 256;
inline constexpr std::size_t kBadColumnOffset = 12288;
inline constexpr std::size_t kBadColumnBytes = 2560;
inline constexpr std::size_t kInit0Offset = 19456;

// Lays out `area` from `boot` (1,024 bytes), the device's 256-byte table and
// the card-mode table `t`. Bytes not named keep 0xFF.
void BuildCETableArea(std::span<const std::uint8_t, kBootDataBytes> boot,
                      std::span<const std::uint8_t, kCETableBytes> ce_table,
                      const CardModeTable& t, std::span<std::uint8_t, kBootWorkAreaBytes> area);

}  // namespace qv::device
