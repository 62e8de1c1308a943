// The boot work area that init code needs for the flash found: the boot data,
// the CE table, the two block sections and the card-mode table's boot tables
// at their fixed offsets. Pure function over the buffers, no I/O.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "device/card_mode_table.h"
#include "device/flash_geometry.h"

namespace qv::device {

inline constexpr std::size_t kCETableBytes = 256;
inline constexpr std::size_t kBadColumnOffset = 12288;
inline constexpr std::size_t kBadColumnBytes = 2560;
inline constexpr std::size_t kInit0Offset = 19456;
// Where the working tables from the card-mode table sit in the area.
inline constexpr std::size_t kBlockListOffset = 2048;   // 4,096 big-endian words
inline constexpr std::size_t kBlockListWords = 4096;
inline constexpr std::size_t kSpareTableOffset = 10240;  // 2,048 bytes
inline constexpr std::size_t kSmallTable0Offset = 15872;
inline constexpr std::size_t kSmallTable1Offset = 16384;
inline constexpr std::size_t kLargeTableOffset = 16896;
inline constexpr std::size_t kClearedOffset = 18944;     // 512 bytes cleared
// The pages per block of a card-mode table's page-count code (byte 524).
inline constexpr std::array<std::uint16_t, 21> kPageCountByCode = {
    1728, 128, 192, 256, 258, 384, 512, 576, 768, 1024, 1152,
    1536, 2048, 2304, 3072, 4096, 2048, 4096, 8192, 12288, 16384};

// Lays out `area` from `boot` (1,024 bytes), the device's 256-byte table and
// the card-mode table `t`. Bytes not named keep 0xFF.
void BuildCETableArea(std::span<const std::uint8_t, kBootDataBytes> boot,
                      std::span<const std::uint8_t, kCETableBytes> ce_table,
                      const CardModeTable& t, std::span<std::uint8_t, kBootWorkAreaBytes> area);

}  // namespace qv::device
