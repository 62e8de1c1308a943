// The engine's vendor commands as pure builders: each gives the command block,
// its length, the direction and the data length of one command; the engine's
// methods send them through the host's command callback. Byte 0 is 0xE0, byte 1
// the sub-operation, multi-byte numbers big-endian, unnamed bytes 0. The forms
// both generations share are dginit_common/vendor_commands.h.
#pragma once

#include <array>
#include <cstdint>

#include "dginit_common/vendor_commands.h"
#include "shared/spti_command.h"

#pragma pack(push, 1)
// A native-mode flash address.
struct _VX_MODE_ADDRESS_K641 {
  std::uint8_t bZone;
  std::uint8_t bBlock;
  std::uint16_t wPage;   // host order
  std::uint8_t bByte4;   // CDB byte 2 of page and erase commands; left 0
  std::uint8_t bSector;  // first sector: plane index x sectors per page
};
static_assert(sizeof(_VX_MODE_ADDRESS_K641) == 6);

// An FS-mode flash address.
struct _FS_MODE_ADDRESS_K641 {
  std::uint8_t bCE;      // sent only by the FS erase
  std::uint8_t bZone;
  std::uint8_t bBlock;
  std::uint16_t wPage;   // host order
  std::uint8_t bUnused;
  std::uint8_t bPlane;
  std::uint8_t bOption;  // OR-ed into CDB byte 7 of page commands
};
static_assert(sizeof(_FS_MODE_ADDRESS_K641) == 8);

// A 5-cycle NAND address: two column cycles, then three row cycles (c[2] lowest).
struct _st5Cycle_K641 {
  std::uint8_t c[5];
};
static_assert(sizeof(_st5Cycle_K641) == 5);
#pragma pack(pop)

namespace dginit_k641::cdb {

// The command record, the shared sub-operations and their builders.
using namespace dginit_common::cdb;  // NOLINT(google-build-using-namespace)

enum Op : std::uint8_t {
  kResetFlash = 0x0F,
  kSetFeature = 0x39,
  kReadRetryStep = 0x3A,
  kHynixBooting = 0x42,
  kHardReset = 0x44,
  kHynixTLC = 0x45,
  kMultiplaneRead = 0x74,
  kEraseVXN28 = 0x75,
  kMultiplaneWrite = 0x79,
  kMultiplaneWriteRead = 0x7B,
};

inline constexpr std::uint8_t kEraseVXAlways = 0x08;
inline constexpr std::uint8_t kEraseVXSlc = 0x01;
inline constexpr std::uint8_t kEraseVXSpecial = 0x10;
inline constexpr std::uint8_t kEraseFSSlc = 0x20;
inline constexpr std::uint8_t kEraseFSSpecial = 0x40;

Command VXPage(std::uint8_t op, const _VX_MODE_ADDRESS_K641& a, std::uint8_t option, std::uint8_t sectors);
Command FSPage(std::uint8_t op, const _FS_MODE_ADDRESS_K641& a, std::uint8_t mode, std::uint8_t option,
               std::uint8_t sectors);
Command EraseVX(std::uint8_t op, const _VX_MODE_ADDRESS_K641& a, std::uint8_t flags);
Command EraseFS(const _FS_MODE_ADDRESS_K641& a, std::uint8_t flags);
Command PhysicalCycle(std::uint8_t op, std::uint8_t low, std::uint8_t flag, std::uint8_t mode, std::uint8_t option,
                      const _st5Cycle_K641& c, std::uint8_t sectors);
Command Multiplane(std::uint8_t op, const _VX_MODE_ADDRESS_K641& a, std::uint8_t mode, std::uint16_t start,
                   std::uint16_t count);
Command InitCompare(std::uint8_t p1, std::uint8_t p2, std::uint8_t p3, std::uint8_t sectors,
                    const std::uint8_t pattern[6]);
Command FlashId(bool alternate);
Command ResetFlash(std::uint8_t argument);
Command ReadRetryStep(std::uint8_t a, std::uint8_t b);
// Copies at most 4 of the n parameter bytes.
Command SetFeature(std::uint8_t p1, std::uint8_t p2, const std::uint8_t* params, std::uint8_t n, std::uint8_t p5,
                   std::uint8_t p6);
Command HynixBooting();
Command HynixTLC();
Command HardReset();

}  // namespace dginit_k641::cdb
