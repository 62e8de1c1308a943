// The vendor commands both generations build byte for byte alike, as pure
// builders: each gives the command block, its length, the direction and the data
// length of one command. Byte 0 is 0xE0, byte 1 the sub-operation, multi-byte
// numbers big-endian, unnamed bytes 0. Each engine adds the forms that are its own.
#pragma once

#include <array>
#include <cstdint>

#include "shared/spti_command.h"

namespace dginit_common::cdb {

struct Command {
  std::array<std::uint8_t, 16> cdb{};
  std::uint8_t length = 0;
  std::uint8_t direction = kSptiNoData;
  std::uint32_t data_length = 0;
};

// The sub-operations both generations use: the shared builders' and the flash
// operations.
enum CommonOp : std::uint8_t {
  kReadMemory = 0x00,
  kWriteMemory = 0x01,
  kDeviceControl = 0x02,
  kExecInitCode = 0x03,
  // The flash operations, each generation with its own form.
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
  kInitDG = 0xEE,
};

inline constexpr std::uint32_t kSectorBytes = 512;

// A command of `length` CDB bytes with 0xE0 and `op`; without data it is a no-data command.
Command Make(std::uint8_t op, std::uint8_t length, std::uint8_t direction, std::uint32_t data_length);

// Controller memory, one piece of at most 64 bytes: [2] space (memory kind), [3-4]
// address, [5-6] length.
Command Memory(std::uint8_t op, std::uint16_t address, std::uint8_t space, std::uint16_t length);
// Whole sectors by DMA: [2-3] address, [8] sectors.
Command Dma(std::uint8_t op, std::uint16_t address, std::uint8_t sectors);
// A sector count of 0 sends one sector.
Command ExecInitCode(std::uint16_t address, std::uint8_t sectors);
Command BootInfo(std::uint8_t op, std::uint8_t sectors);
Command JumpROM(std::uint8_t code, std::uint8_t argument);
Command JumpAddress(std::uint8_t code, std::uint16_t address);
Command JumpED3CopyBack(std::uint8_t code, std::uint16_t address, std::uint8_t p3, std::uint16_t w4,
                        std::uint16_t w5, std::uint16_t w6, std::uint16_t w7);
Command ReadBadColumn(std::uint8_t ce, std::uint8_t planes, std::uint8_t p3, std::uint16_t w1, std::uint16_t w2,
                      std::uint8_t sectors);
Command PreSetReadRetry();
Command InitDG();

}  // namespace dginit_common::cdb
