// Per-block status lists of a drive: the stored block bitmap (one bit per FS
// block, CE and plane that is not good) turned, with the zone gap index of the
// card-mode parameter block, into a block list and a status map by native (VX)
// block address. Pure function over the buffers, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "device/flash_geometry.h"

namespace qv::device {

inline constexpr std::size_t kBlockBitmapBytes = 131072;  // 256 zones x 512 bytes
inline constexpr std::size_t kBlockListEntries = 65536;   // by VX zone x 256 + VX block
inline constexpr std::size_t kZoneGapIndexBytes = 256;
inline constexpr std::uint8_t kBlockGood = 0;
inline constexpr std::uint8_t kBlockBad = 1;
inline constexpr std::uint8_t kBlockGap = 2;
inline constexpr std::uint8_t kBlockEmpty = 0xFF;

#pragma pack(push, 1)
struct BlockRecord {
  std::uint8_t FsCE;
  std::uint8_t FsZone;
  std::uint8_t FsBlock;
  std::uint8_t FsPlane;
  std::uint8_t Status;  // 0 good, 1 bad, 2 gap; callers reuse it as their "taken" mark
  std::uint8_t VxZone;
  std::uint8_t VxBlock;
  std::uint8_t CEInGroup;
  std::uint8_t PlaneInGroup;
  std::uint8_t Status2;  // 0 good, 1 bad, 2 gap
};
#pragma pack(pop)
static_assert(sizeof(BlockRecord) == 10);
static_assert(offsetof(BlockRecord, FsPlane) == 3);
static_assert(offsetof(BlockRecord, Status) == 4);
static_assert(offsetof(BlockRecord, VxZone) == 5);
static_assert(offsetof(BlockRecord, PlaneInGroup) == 8);
static_assert(offsetof(BlockRecord, Status2) == 9);
static_assert(sizeof(BlockRecord) * kBlockListEntries == 655360);

struct BlockCounts {
  std::int32_t good = 0;
  std::int32_t bad = 0;
  std::int32_t gap = 0;
};

struct BlockLists {
  std::span<std::uint8_t, kBlockListEntries> status_map;  // filled with 0xFF first
  // kBlockListEntries records, filled with 0xFF first; empty when the caller
  // wants no list (the map and the counts are the same either way).
  std::span<BlockRecord> block_list;
  BlockCounts placed;  // each VX block once
  BlockCounts raw;     // each FS block, CE and plane once
};

// Builds `out` from `bitmap`, the boot data `boot` (bytes 33, 39 and 73) and
// `zone_gap` for a drive of `ce_count` CEs. False (out unspecified) when the
// plane count, the CE count or a group size of boot byte 39 is 0, or when a
// block list is given that is not kBlockListEntries records long.
bool BuildBlockLists(std::span<const std::uint8_t, kBlockBitmapBytes> bitmap,
                     std::span<const std::uint8_t, kBootDataBytes> boot,
                     std::span<const std::uint8_t, kZoneGapIndexBytes> zone_gap, int ce_count,
                     BlockLists& out);

// Bytes per bitmap chunk by boot byte 34 bits 4-6; 0 when the code has none.
std::size_t BitmapChunkBytes(std::uint8_t boot34);

}  // namespace qv::device
