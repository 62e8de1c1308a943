// Where the K537 flash initialisation engine keeps its data in the sort-out table
// (0xC000 bytes; read and written through qv::SortOutTable, shared/sort_out_table.h):
// the areas it writes before sorting, reads after it or builds from a sorting
// table. Multi-byte numbers are big-endian unless a line says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace k537_sort_out {

// After sorting: the user page table, 1,024 page numbers, or a page bitmap (kPageListForm).
// Before a sorting run: the strong page table and its count, the host's second
// page table and its count, and (flash modes 1-3) its first table and count.
inline constexpr std::size_t kUserPageTable = 0x0000;
inline constexpr std::size_t kStrongInputCount = 0x03FE;
inline constexpr std::size_t kSecondInput = 0x0400;
inline constexpr std::size_t kSecondInputCount = 0x07FE;
inline constexpr std::size_t kFirstInput = 0x0800;
inline constexpr std::size_t kFirstInputCount = 0x0BFE;
inline constexpr std::size_t kUserPageCnt = 0x0800;      // 16-bit: pages per block in use, group 0
inline constexpr std::size_t kOrcaMarks = 0x0802;        // 32 and 32 after an ORCA build
inline constexpr std::size_t kBuildMarks = 0x0805;       // 1, 1, 16 after a ZOT or ORCA build
inline constexpr std::size_t kSectorPerPage = 0x0810;
inline constexpr std::size_t kSortFlags = 0x0811;        // bit 1 good blocks count twice, bit 3 a group-1 bitmap
inline constexpr std::size_t kStrongPageCnt = 0x0812;    // 16-bit: pages per block of group 1 (ED3 strong pages)
inline constexpr std::size_t kEccLevelIdx = 0x0814;
inline constexpr std::size_t kOptions = 0x0815;          // 0x0815-0x081F
inline constexpr std::size_t kRBFailFlag = 0x081B;
inline constexpr std::size_t kCopyBackFlags = 0x081C;    // bit 0: external copy-back
inline constexpr std::size_t kZotBadColumnGroups = 0x0820;  // 16 bytes
inline constexpr std::size_t kBadColumnStart = 0x0840;   // 8 x 16-bit
inline constexpr std::size_t kBadColumnCount = 0x0850;   // 8 x 16-bit
inline constexpr std::size_t kZotHeader = 0x0880;        // 16 bytes
inline constexpr std::size_t kPageListForm = 0x088F;     // bit 0: page tables are bitmaps
inline constexpr std::size_t kStoredTag = 0x08F0;        // "VUDA"
inline constexpr std::size_t kBootInfoCopy = 0x0C00;     // 1,024 bytes, before sorting
inline constexpr std::size_t kBinLevels = 0x1000;        // 20 x 32-bit little-endian, MB
inline constexpr std::size_t kStrongPageTable = 0x1300;  // after sorting: entries or bitmap
inline constexpr std::size_t kSortNewPara = 0x1400;
inline constexpr std::size_t kInitCodePath = 0x1420;     // 260 bytes of ANSI text
inline constexpr std::size_t kBadColumns = 0x1700;       // 1,024 x 16-bit little-endian
inline constexpr std::size_t kBadColumnKinds = 0x1F00;   // one bit per bad-column entry
inline constexpr std::size_t kBlockBitmap = 0x2000;      // group 0, then group 1 at + kBitmapLength
inline constexpr std::size_t kCapacityG0 = 0x3FF0;       // 16-bit MB
inline constexpr std::size_t kCapacityG1 = 0x3FF2;       // 16-bit MB
inline constexpr std::size_t kBitmapLength = 0x3FF4;     // 16-bit: ceil(total blocks / 256) x 32
inline constexpr std::size_t kEccLevels = 0x4000;        // group 0, a nibble per block
inline constexpr std::size_t kEccLevelsG1 = 0x6000;      // group 1 (ED3)
inline constexpr std::size_t kGroup1PageBitmap = 0x8000;  // group 1's page bitmaps at + this
inline constexpr std::size_t kTableBytes = 0xC000;

inline constexpr std::size_t kPageTableBytes = 0x0800;  // the list form of either page table

}  // namespace k537_sort_out
