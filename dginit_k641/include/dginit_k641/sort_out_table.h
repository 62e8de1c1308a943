// The sort-out table: what the block sorting run found, completed by the engine,
// in one 0xC000-byte layout (0x18000 for two flash groups, group 1 at +0x8000
// of the group-0 offsets). Multi-byte numbers are big-endian. Block bitmaps hold
// bit k of byte k / 8, least significant first, a set bit marking an unusable
// block; ECC-level tables hold block k in the low nibble of byte k / 2 for even
// k, in the high nibble for odd k. Every reach into the table goes through
// SortOutTable, which ignores writes and reads 0 outside its buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "shared/sort_out_table.h"

namespace dginit_k641::sort_out {

inline constexpr std::size_t kPageTable = 0x0000;          // 16-bit page numbers, or a page bitmap
inline constexpr std::size_t kStoredBootInfo = 0x0400;     // the stored image's BootInfo
inline constexpr std::size_t kPagesPerBlock = 0x0800;      // 16-bit
inline constexpr std::size_t kQv410Marks = 0x0802;         // 0x20 0x20 after a QV410 conversion
inline constexpr std::size_t kSectorsPerPage = 0x0810;
inline constexpr std::size_t kSortMode = 0x0811;           // bit 1 both pseudo planes, bit 3 8LC mode
inline constexpr std::size_t kSlcPageCount = 0x0812;       // 16-bit
inline constexpr std::size_t kEccMode = 0x0814;
inline constexpr std::size_t kOperationA = 0x0815;
inline constexpr std::size_t kOperationB = 0x0816;
inline constexpr std::size_t kSortParameters = 0x0817;     // 4 bytes
inline constexpr std::size_t kRBFailFlash = 0x081B;
inline constexpr std::size_t kSpecialCase = 0x081C;        // bit 0 external copy-back, bit 2 two groups
inline constexpr std::size_t kExtraFlags = 0x081D;         // bit 3 two-plane, bit 5 one pass, bit 6 quick sort
inline constexpr std::size_t kFlags1E = 0x081E;
inline constexpr std::size_t kPlaneMap = 0x0820;           // 16 bytes
inline constexpr std::size_t kQv410Zero = 0x0830;          // 16 bytes
inline constexpr std::size_t kBadColumnFirst = 0x0840;     // 8 x 16-bit
inline constexpr std::size_t kBadColumnCount = 0x0850;     // 8 x 16-bit
inline constexpr std::size_t kImportHeader = 0x0880;       // 16 bytes
inline constexpr std::size_t kImportedTable = 0x088E;      // bit 0 ZOT, bit 1 QV410, bit 2 PX4418
inline constexpr std::size_t kPageListForm = 0x088F;       // bit 0: page lists are bitmaps
inline constexpr std::size_t kOnePassAttribute = 0x0890;
inline constexpr std::size_t kFailCounts = 0x0892;         // 3 x 16-bit
inline constexpr std::size_t kOnePassBinName = 0x0898;
inline constexpr std::size_t kGoodCapacity = 0x08E0;       // 32-bit MB
inline constexpr std::size_t kSlcGoodCapacity = 0x08E4;    // 32-bit MB
inline constexpr std::size_t kBitmapSize = 0x08E8;         // 16-bit bytes
inline constexpr std::size_t kBlockCount = 0x08EA;         // 16-bit
inline constexpr std::size_t kGoodCount = 0x08EC;          // 16-bit
inline constexpr std::size_t kSlcGoodCount = 0x08EE;       // 16-bit
inline constexpr std::size_t kStoredMark = 0x08F0;         // "VUDA" and a zero byte
inline constexpr std::size_t k8LCSize = 0x0900;            // 32-bit MB
inline constexpr std::size_t kSlcSize = 0x0904;            // 32-bit MB
inline constexpr std::size_t kProgramEraseLimits = 0x090C;  // 2 x 16-bit
inline constexpr std::size_t kShareTableLocations = 0x0910;  // 3 x 5 bytes
inline constexpr std::size_t kOnlySlcCapacity = 0x0920;    // 32-bit MB: all only-SLC blocks
inline constexpr std::size_t kOnlySlcCapacity2P = 0x0924;  // 32-bit MB: in 2-plane groups
inline constexpr std::size_t kOnlySlcCapacity4P = 0x0928;  // 32-bit MB: in 4-plane groups
inline constexpr std::size_t kRootCandidates = 0x0930;     // 84 bytes
inline constexpr std::size_t kBinCondition = 0x09D0;       // 22 bytes
inline constexpr std::size_t kBinOptions = 0x09F0;
inline constexpr std::size_t kBootInfoCopy = 0x0C00;       // taken before sorting
inline constexpr std::size_t kSlcPageTable = 0x0F00;       // 16-bit pages (0xFFFF none), or a bitmap
inline constexpr std::size_t kBinLevels = 0x1000;          // 20 x 32-bit
inline constexpr std::size_t kSortNewPara = 0x1400;
inline constexpr std::size_t kInit4CodePath = 0x1420;      // 260 bytes
inline constexpr std::size_t kBadColumns = 0x1700;         // 1024 x 16-bit
inline constexpr std::size_t kBadColumnEntries = 1024;
inline constexpr std::size_t kBadColumnBits = 0x1F00;      // 0x80 bytes
inline constexpr std::size_t kBlockBitmap = 0x2000;        // then the SLC-mode bitmap in 8LC mode
inline constexpr std::size_t kEccLevels = 0x4000;
inline constexpr std::size_t kSlcEccLevels = 0x6000;
inline constexpr std::size_t kProgramEraseFailBitmap = 0x8000;  // 0x2000 bytes
inline constexpr std::size_t kRBFailBitmap = 0xA000;       // 0x1000 bytes
inline constexpr std::size_t kSlcRetryBitmap = 0xB000;     // 0x1000 bytes
inline constexpr std::size_t kTableBytes = 0xC000;
inline constexpr std::size_t kMixedSecondTable = 0xC000;  // flash mix: the host's second table
inline constexpr std::size_t kGroup1 = qv::kSortOutGroup1;  // two flash groups: group 1's offsets

inline constexpr std::uint8_t kSortMode8LC = 0x08;
inline constexpr std::uint8_t kSortModeBothPseudoPlanes = 0x02;

// The mark of a table stored on the flash ("VUDA" and a zero byte at kStoredMark):
// such a table carries the BootInfo of the run that stored it at kStoredBootInfo.
inline constexpr std::uint8_t kStoredImageMark[5] = {'V', 'U', 'D', 'A', 0};
inline bool HasStoredImageMark(const std::uint8_t* table) {
  for (std::size_t i = 0; i < sizeof kStoredImageMark; ++i)
    if (table[kStoredMark + i] != kStoredImageMark[i]) return false;
  return true;
}

// Bytes of a block bitmap of `blocks` blocks: ceil(blocks / 256) x 32.
constexpr std::size_t BitmapBytes(std::uint32_t blocks) { return qv::SortOutBitmapBytes(blocks); }
// Where the SLC-mode bitmap of an 8LC table of `blocks` blocks begins.
constexpr std::size_t SlcBitmapOffset(std::uint32_t blocks) { return kBlockBitmap + BitmapBytes(blocks); }

// The bounded view both engines share (shared/sort_out_table.h).
using qv::SortOutTable;

}  // namespace dginit_k641::sort_out
