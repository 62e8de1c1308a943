// The CE/plane group map and the bad-column information: the frame starts and
// bad-column groups of a run become one run of entries per group (frame starts,
// single bad columns, ranges, and on ED3 flash the columns left between frames),
// kept in the context, written to controller memory at 0x4000 with the slot-to-group
// map and announced to the controller by a header (op 0x78 mode 0).
#pragma once

#include <cstddef>
#include <cstdint>

#include "binsort/context.h"

namespace binsort {

// The bad-column data: 1,024 little-endian entries (bits 0-14 the column, bit 15 the R
// flag), then 128 bytes of S flags (bit i of byte i / 8 for entry i).
inline constexpr std::size_t kBcEntries = 1024;
inline constexpr std::size_t kBcFlagsOffset = 2048;
inline constexpr std::size_t kBcDataBytes = 2176;
inline constexpr std::uint16_t kBcDataAddress = 0x4000;
inline constexpr std::uint16_t kBcSlotMapOffset = 0x80;    // from the init-4 variable area
inline constexpr std::uint16_t kBcSlotMapAltAddress = 0x622;
inline constexpr std::size_t kBcGroups = 8;
inline constexpr std::uint16_t kBcTerminator = 0xFFFF;

// Entry kinds by their (S, R) flags.
enum class BcKind : std::uint8_t { kBadColumn, kRangeStart, kRangeEnd, kSectorIdx };

#pragma pack(push, 1)
struct BcGroupOfs {
  std::uint16_t start;  // first entry
  std::uint16_t count;
};
struct sBCGroupOfs {
  BcGroupOfs group[kBcGroups];
};
#pragma pack(pop)
static_assert(sizeof(BcGroupOfs) == 4);
static_assert(sizeof(sBCGroupOfs) == 32);
static_assert(offsetof(sBCGroupOfs, group[1].count) == 6);
static_assert(sizeof(sThrd::pbyBCData) == kBcDataBytes);
static_assert(sizeof(sThrd::pbyPlaneFrameRow[0]) == 64);

// The 32 little-endian bytes of the group offsets (as "BC_Offset.bin" holds them).
void S_BCOffsetBytes(const sBCGroupOfs& ofs, std::uint8_t out[sizeof(sBCGroupOfs)]);

// Reading and writing one entry of a data image.
BcKind S_BCEntryKind(const std::uint8_t* data, std::size_t entry);
std::uint16_t S_BCEntryColumn(const std::uint8_t* data, std::size_t entry);
void S_PutBCEntry(std::uint8_t* data, std::size_t entry, BcKind kind, std::uint16_t column);

// Fills the slot's frame row with the starts of the frames whose bit is set in
// `frame_mask` and, for the last CE and plane, builds and sends the information.
// Returns the number of frames selected. Selections hold frame 0 (every caller's does);
// the walk takes the row's first start as frame 0.
int S_SetPlaneFrames(sThrd& t, std::uint16_t frame_mask, std::uint8_t ce, std::uint8_t plane);

// Builds the information of every used group from the first `frames` starts of its
// first member's frame row and sends it.
void CePlaneGroupMap(sThrd& t, int frames, bool ed3, bool manual);

// The controller's compact form of `unpacked` (no frame starts, a terminator after each
// group); rewrites `ofs` to describe `packed`.
void S_PackBCData(sThrd& t, const std::uint8_t* unpacked, std::uint8_t* packed, sBCGroupOfs& ofs);

// The header (mode 1: manual list in use), the context's group tables and, in mode 1,
// the slot-to-group map in controller memory; then op 0x78 mode 0.
void S_SendBCInfo(sThrd& t, std::uint8_t mode, const sBCGroupOfs* ofs, std::uint16_t range_mask);
// The context's group tables of that mode, without any device operation.
void S_SetBCGroupTable(sThrd& t, std::uint8_t mode, const sBCGroupOfs* ofs);

}  // namespace binsort
