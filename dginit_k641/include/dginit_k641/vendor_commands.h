// The engine's vendor commands as pure builders: each gives the command block,
// its length, the direction and the data length of one command; the engine's
// methods send them through the host's command callback. Byte 0 is 0xE0, byte 1
// the sub-operation, multi-byte numbers big-endian, unnamed bytes 0.
#pragma once

#include <array>
#include <cstdint>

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

struct Command {
  std::array<std::uint8_t, 16> cdb{};
  std::uint8_t length = 0;
  std::uint8_t direction = kSptiNoData;
  std::uint32_t data_length = 0;
};

enum Op : std::uint8_t {
  kReadMemory = 0x00,
  kWriteMemory = 0x01,
  kDeviceControl = 0x02,
  kExecInitCode = 0x03,
  kResetFlash = 0x0F,
  kFlashId = 0x10,
  kEraseVX = 0x11,
  kEraseFS = 0x13,
  kReadVX = 0x14,
  kReadPhysical = 0x15,
  kReadFS = 0x16,
  kWriteVX = 0x19,
  kWritePhysical = 0x1A,
  kWriteFS = 0x1B,
  kGetBootInfo = 0x22,
  kSetBootInfo = 0x23,
  kReadDma = 0x26,
  kWriteDma = 0x27,
  kPreSetReadRetry = 0x28,
  kReadBadColumn = 0x29,
  kSetFeature = 0x39,
  kReadRetryStep = 0x3A,
  kHynixBooting = 0x42,
  kHardReset = 0x44,
  kHynixTLC = 0x45,
  kMultiplaneRead = 0x74,
  kEraseVXN28 = 0x75,
  kMultiplaneWrite = 0x79,
  kMultiplaneWriteRead = 0x7B,
  kInitDG = 0xEE,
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
Command ReadBadColumn(std::uint8_t ce, std::uint8_t planes, std::uint8_t p3, std::uint16_t w1, std::uint16_t w2,
                      std::uint8_t sectors);
Command InitCompare(std::uint8_t p1, std::uint8_t p2, std::uint8_t p3, std::uint8_t sectors,
                    const std::uint8_t pattern[6]);
Command Memory(std::uint8_t op, std::uint16_t address, std::uint8_t space, std::uint16_t length);
Command Dma(std::uint8_t op, std::uint16_t address, std::uint8_t sectors);
// A sector count of 0 sends one sector.
Command ExecInitCode(std::uint16_t address, std::uint8_t sectors);
Command BootInfo(std::uint8_t op, std::uint8_t sectors);
Command FlashId(bool alternate);
Command JumpROM(std::uint8_t code, std::uint8_t argument);
Command JumpAddress(std::uint8_t code, std::uint16_t address);
Command JumpED3CopyBack(std::uint8_t code, std::uint16_t address, std::uint8_t p3, std::uint16_t w4,
                        std::uint16_t w5, std::uint16_t w6, std::uint16_t w7);
Command ResetFlash(std::uint8_t argument);
Command InitDG();
Command PreSetReadRetry();
Command ReadRetryStep(std::uint8_t a, std::uint8_t b);
// Copies at most 4 of the n parameter bytes.
Command SetFeature(std::uint8_t p1, std::uint8_t p2, const std::uint8_t* params, std::uint8_t n, std::uint8_t p5,
                   std::uint8_t p6);
Command HynixBooting();
Command HynixTLC();
Command HardReset();

}  // namespace dginit_k641::cdb
