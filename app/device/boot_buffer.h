// Packing the boot work area into the form the controller takes with its boot
// information command: the boot information, the zone gap index and hidden
// free queue, then every other boot table back to back with its actual length.
// Pure function over the buffers, no I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "device/flash_geometry.h"

namespace qv::device {

inline constexpr std::size_t kBootBufferBytes = kBootWorkAreaBytes;
inline constexpr std::size_t kBootLengthCount = 12;  // boot info bytes 258-269
// Largest length in sectors of each boot table; a larger value counts as 0.
inline constexpr std::array<std::uint8_t, kBootLengthCount> kBootLengthMaxSectors = {
    2, 2, 16, 4, 5, 2, 1, 1, 4, 1, 4, 4};
inline constexpr std::uint8_t kBootTableCountPacked = 12;

// Checks the table lengths of `boot_info` (the working copy), copies it into
// slot 0 of `area` and packs the area into `destination`. Bytes after the last
// table keep their contents. Returns the number of bytes packed, or 0 when a
// length is not accepted or the packed form does not fit `destination`; both
// buffers are then untouched and the reason is traced.
std::size_t ArrangeBootBuffer(std::span<const std::uint8_t, kBootDataBytes> boot_info,
                              std::span<std::uint8_t, kBootWorkAreaBytes> area,
                              std::span<std::uint8_t> destination);

}  // namespace qv::device
