// Block bitmaps as the self-test flows build them and the re-MP refresh keeps
// them up to date: one 16-bit little-endian word per block address, a set bit
// marking a block of one CE and plane that is not good. Pure functions over
// the caller's buffers, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "device/block_lists.h"

namespace qv::device {

inline constexpr std::uint8_t kBitmapBlockId = 0x87;  // header byte 0 of a bitmap page

// Starts from the caller's bitmap and, for every good record of `list` (byte 9
// is 0), clears `vx_planes` bits spaced 4 apart from bit FS CE + 4 x FS plane of
// the word at FS zone x 256 + FS block. Bits past 15 are left alone. 1, or 0
// for a null list or bitmap.
int BuildBitMapFromBlockList(const BlockRecord* list, std::uint8_t* bitmap, std::uint8_t vx_planes);

// What the bit arithmetic of the refresh needs of the drive.
struct BitmapShape {
  int ways = 0;         // CE ways of the card mode
  int fs_planes = 0;    // boot byte 33 bits 0-2
  int total_zones = 0;  // valid CE nibbles x boot byte 59
};

// Merges entry `x` of a bad-block list of the CIS (a VX block number) into the
// low byte of its word; `double_blocks` when the stored card mode is 4 or more.
// False when the shape holds a zero divisor; words past the bitmap are skipped.
bool MergeBadListEntry(std::span<std::uint8_t> bitmap, std::uint16_t x, bool double_blocks,
                       const BitmapShape& shape);

// Sets the bits of native block (zone, block) with `card_planes` planes per
// native block. A 4-plane flash in 2-plane card modes marks an odd block in
// planes 2 and 3 (the next word). False for a zero divisor; words past the
// bitmap are skipped.
bool MarkBlockBad(std::span<std::uint8_t> bitmap, std::uint8_t zone, std::uint8_t block,
                  int card_planes, const BitmapShape& shape);

// Bytes per bitmap chunk for the write of the self-test flows (boot byte 34),
// 0 when the code's size does not divide the bitmap.
std::size_t BitmapWriteChunkBytes(std::uint8_t boot34);

}  // namespace qv::device
