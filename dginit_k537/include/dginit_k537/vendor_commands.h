// The K537 engine's own vendor command forms as pure builders, beside the forms
// both generations share (dginit_common/vendor_commands.h). Byte 0 is 0xE0, byte 1
// the sub-operation, multi-byte numbers big-endian, unnamed bytes 0.
#pragma once

#include <cstdint>

#include "dginit_common/vendor_commands.h"

#pragma pack(push, 1)
// A flash address in physical page (FS) mode.
struct _FS_MODE_ADDRESS_K537 {
  std::uint8_t bCE;         // sent only by the FS erase
  std::uint8_t bBlockHigh;
  std::uint8_t bBlockLow;
  std::uint8_t bPageLow;
  std::uint8_t bPageHigh;
  std::uint8_t bUnused;
  std::uint8_t bPlane;
  std::uint8_t bMode;       // ECC mode in bits 0-2, option bits above
};
static_assert(sizeof(_FS_MODE_ADDRESS_K537) == 8);

// An address in the controller's native block (VX) mode.
struct _VX_MODE_ADDRESS_K537 {
  std::uint8_t bBlockHigh;
  std::uint8_t bBlockLow;
  std::uint8_t bPageLow;
  std::uint8_t bPageHigh;
  std::uint8_t bUnused;
  std::uint8_t bCEGroup;
  std::uint8_t bExtraMode;
};
static_assert(sizeof(_VX_MODE_ADDRESS_K537) == 7);

// The NAND address cycles in the order the flash takes them: two column cycles,
// then three row cycles (c[2] lowest, with the page number in its low bits).
struct _st5Cycle_K537 {
  std::uint8_t c[5];
};
static_assert(sizeof(_st5Cycle_K537) == 5);
#pragma pack(pop)

namespace dginit_k537::cdb {

// The command record, the shared sub-operations and their builders.
using namespace dginit_common::cdb;  // NOLINT(google-build-using-namespace)

// The physical pair: [2] a | ((b | 2) << 2) | c, [4-6] row cycles 3, 2, 1, [7] d,
// [8] sectors, [9-10] column cycles 2, 1.
Command PhysicalCycle(std::uint8_t op, std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                      const _st5Cycle_K537& address, std::uint8_t sectors);
// FS pages: [2] plane << 2 | ce, [3-4] block, [5-6] page, [7] the address's mode
// bits | mode, [8] sectors.
Command FSPage(std::uint8_t op, const _FS_MODE_ADDRESS_K537& a, std::uint8_t ce, std::uint8_t mode,
               std::uint8_t sectors);
// VX pages: [2] CE group, [3-4] block, [5-6] page, [7] mode | 0x08, [8] sectors,
// [9] extra mode byte.
Command VXPage(std::uint8_t op, const _VX_MODE_ADDRESS_K537& a, std::uint8_t mode, std::uint8_t sectors);
// Memory by DMA: [2-3] address, [8] memory kind, [9-10] length; length bytes out.
Command WriteDma(std::uint16_t address, std::uint8_t kind, std::uint16_t length);
// The VX erase: [2] CE group, [3-4] block, [7] `mode` (8, or 9 with the erase option).
Command EraseVX(const _VX_MODE_ADDRESS_K537& a, std::uint8_t mode);
// The FS erase: [2] the erase mode byte, [3-4] block.
Command EraseFS(const _FS_MODE_ADDRESS_K537& a, std::uint8_t mode);
// The flash ID page: [2] 6 for every CE, else 0; [3] 0x90; [5] CE count << 5; [8] 1.
Command FlashId(bool all_ce, std::uint8_t ce_count);

// The cache program test of the code at 0x9000: [2-3] 0x90 0x00, [5] 6, [6] a,
// [7] b, [8] 16 sectors; 8,192 bytes out.
inline constexpr std::uint16_t kCacheTestAddress = 0x9000;
inline constexpr std::uint8_t kCacheTestSectors = 16;
Command CacheProgramTest(std::uint8_t a, std::uint8_t b);
// The init code's set-feature write: E0 EE 12, [3] command, [4] address, [5-8] the
// first min(length, 4) bytes of `data`; 16 bytes, no data phase.
Command SetFeatureInitCode4(std::uint8_t command, std::uint8_t address, const std::uint8_t* data, int length);
// The USB init code's set-feature write: E0 39, [2] command, [3] address, [4-7] the
// first min(length, 4) bytes of `data`; 16 bytes, no data phase.
Command SetFeatureInitUSB(std::uint8_t command, std::uint8_t address, const std::uint8_t* data, int length);
inline constexpr std::uint8_t kSetFeature = 0x39;
inline constexpr std::uint8_t kInitCode4Feature = 0x12;  // E0 EE byte 2

}  // namespace dginit_k537::cdb
