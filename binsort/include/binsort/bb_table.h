// The bad-block table of a run's end: the choice between the native (XLC) table and
// the SLC table, and the page tables, bad-block bitmaps, level tables and good-block
// counts written into the caller's sort-out buffer for the flash initialisation
// engine. Three builders: the normal one, the one of DFS (sample) runs and the one of
// a run in which every block failed; and the copy of the status-fail bitmap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "binsort/context.h"

namespace binsort {

// Offsets of the table in the sort-out buffer (16-bit values big-endian).
namespace bbt {
inline constexpr std::size_t kPageBitmap = 0x000;   // native page bitmap, or the SLC one in SLC mode
inline constexpr std::size_t kPageCount = 0x800;
inline constexpr std::size_t kNormalSlc = 0x804;    // 0xFF: Normal flash in SLC mode
inline constexpr std::size_t kModeByte = 0x811;     // 24 native, 20 SLC
inline constexpr std::size_t kSlcPageCount = 0x812;
inline constexpr std::size_t kSlcPagePerBlk = 0x830;
inline constexpr std::size_t kSlcMapIsBitmap = 0x88F;  // 1: 0xF00 holds a bitmap, 0: a page list
inline constexpr std::size_t kGoodBlocks = 0x90C;
inline constexpr std::size_t kGoodSlcBlocks = 0x90E;
inline constexpr std::size_t kRecordBitmap = 0xDE0;  // 288 bytes
inline constexpr std::size_t kRecordBitmapBytes = 288;
inline constexpr std::size_t kSlcPageMap = 0xF00;    // up to 2048 bytes
inline constexpr std::size_t kSlcPageMapBytes = 0x800;
inline constexpr std::size_t kBlockBitmap = 0x2000;  // 8192 bytes, set = bad
inline constexpr std::size_t kLevels = 0x4000;       // 8192 bytes
inline constexpr std::size_t kSlcLevels = 0x6000;    // 8192 bytes
inline constexpr std::size_t kStatusFail = 0x8000;
inline constexpr std::size_t kAreaBytes = 0x2000;
inline constexpr std::uint8_t kModeNative = 24, kModeSlc = 20;
}  // namespace bbt

// Bytes of a bitmap of n bits.
inline constexpr std::size_t BitBytes(std::uint32_t n) { return (std::size_t{n} + 7) / 8; }

// The normal builder. Native mode needs the XLC capacity at least MultSLC/10 of the
// SLC capacity, flash other than Normal, no SLC erase, and room for both block bitmaps
// in front of the level table.
void S_BuildBBTable(sThrd& t);
// The builder of DFS runs (only the test blocks of each die were scanned); nothing
// without a sort-out buffer or without an SLC result.
void S_BuildBBTable_DFS(sThrd& t);
// The builder of a run whose page pre-test found no usable page: every block bad.
void S_BuildBBTable_AllBad(sThrd& t);
// The status-fail bitmap to sort-out 0x8000 when erase or program status failures
// were collected (the ED3 SLC part when the table is an ED3 SLC table).
void S_CopyStatusFailMaps(sThrd& t);
// Aligns a sort-out section's XLC page bitmap (+0x000) and SLC page bitmap (+0xF00) by
// word line and writes both counts (+0x800, +0x812).
void S_SyncPageMaps(sThrd& t, std::uint8_t* section);

}  // namespace binsort
