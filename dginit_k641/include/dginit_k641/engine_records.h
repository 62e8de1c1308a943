// The K641 engine's own records: the heap tables of Init-1, the good-block
// search's block, the erase-all's kinds, the system-block locations and the root
// information record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Heap tables the engine builds during Init-1 and frees in its destructor.
//
// The native-mode block bitmap: one bit per native block (bit n of byte n / 8),
// a set bit marking a bad or filler block; in the class tables a clear bit marks
// a member. Tables the mode does not need stay null.
struct _stVXBitTbl_K641 {
  std::uint8_t* pbTbl = nullptr;         // bad in normal mode, or filler
  std::uint8_t* pbAllGoodTbl = nullptr;  // 0: good in normal and in SLC mode
  std::uint8_t* pbSLCOnlyTbl = nullptr;  // 0: good only in SLC mode (random dummy: 1 = bad in SLC mode)
  std::uint8_t* pb8LCOnlyTbl = nullptr;  // 0: good in normal mode only
  std::uint8_t* pbSLCRetryTbl = nullptr;  // 1: holds a block of the SLC-retry list, or filler
  std::uint16_t wGoodVxBlkCnt = 0;
  std::uint16_t wVxBlockCnt = 0;         // native index at the end of the last group's rows
  std::uint16_t wSLCOnlyVxBlockCnt = 0;  // the same for the SLC pass
  std::uint16_t wGoodSLCOnlyVxBlkCnt = 0;
  std::uint16_t wGood8LCOnlyVxBlkCnt = 0;
  std::uint16_t wAllGoodVxBlkCnt = 0;
  std::uint16_t wBadVxBlkCnt = 0;        // zone gaps and filler excluded
  std::uint16_t GoodBlkCntPerPlane[16] = {};  // entry k + f x g: sub-block k of CE group g
  std::uint8_t bMaxGoodPlaneIdx = 0;
};
// The FS bitmap: one entry per FS block row, a 16-bit little-endian word with at
// most four CEs, two words (CEs 0-3, then 4-7) with more; bit 4 x plane + CE mod 4.
struct _stBitTbl_K641 {
  std::uint8_t* pbTbl = nullptr;
  std::uint8_t* pbSLCTbl = nullptr;
  std::uint16_t wTblSectorNum = 0;  // size of each table in 512-byte sectors
};
struct _stExtendedPageTbl_K641 {
  std::uint16_t* wUserPageTbl = nullptr;
  std::uint16_t* wStrongPageTbl = nullptr;
};
// The native blocks of one ECC level: a clear bit n marks native block n of that
// level in normal mode (pbLevel) and in the second level set (pbSLCLevel).
struct _stVxEccLevelTbl_K641 {
  std::uint8_t* pbLevel = nullptr;
  std::uint8_t* pbSLCLevel = nullptr;
  std::uint16_t wLevelCnt = 0;
  std::uint16_t wSLCLevelCnt = 0;
};

// A native block found by the good-block search (the caller owns it).
struct _stVxBlock_K641 {
  std::uint8_t bZone = 0;      // high byte of the native block number
  std::uint8_t bBlock = 0;     // low byte
  std::uint8_t bEccLevel = 0;  // the level at which it was found
  std::uint16_t wBlock = 0;    // the native block number
};

// Erase types of the erase-all: 1 carries the special-erase bit on every erase.
enum enEraseType_K641 : int { ERASE_TYPE_NORMAL = 0, ERASE_TYPE_SPECIAL = 1 };
// Check types of the erase-all: after each erase, 1 requires the check pages to
// read all ones, 3 to read as an ECC decode failure that is not all ones; other
// values check nothing.
enum enCheckValueType_K641 : int { CHECK_VALUE_NONE = 0, CHECK_VALUE_ALL_FF = 1, CHECK_VALUE_UECC = 3 };

// Where a drive's system blocks lie, one record per flash group. A root entry is
// a root location record; only its bytes 9-11 (FS zone, FS block, FS plane) are
// filled from the flash. A sorting-table entry has the FS zone in byte 1, the FS
// block in byte 2 and the FS plane in byte 6. 0xFFFF marks an empty block entry.
struct SystemBlkInfo {
  static constexpr std::size_t kRootBytes = 21;
  static constexpr std::array<std::uint8_t, kRootBytes> kDefaultRoot = {
      0, 0, 0, 0, 0, 0, 0, 0, 70, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0, 0, 0, 0, 0};
  std::uint8_t bRootCnt = 0;
  std::array<std::array<std::uint8_t, kRootBytes>, 4> stRoot = {kDefaultRoot, kDefaultRoot, kDefaultRoot,
                                                               kDefaultRoot};
  std::array<std::array<std::uint8_t, 8>, 4> bSortTbl = {{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                                          {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                                          {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                                          {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}};
  // Copy 0 blocks 0-11, then copy 1 blocks 0-11, as BootInfo's chain entries.
  std::array<std::uint16_t, 24> wChainBlk = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                             0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                             0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  std::array<std::uint16_t, 2> wCISBlk = {0xFFFF, 0xFFFF};  // as BootInfo bytes 336-339
};

// The root information record slot 5 is handed; the root block writer does not read it.
struct _stRootInfo_K641 {};
