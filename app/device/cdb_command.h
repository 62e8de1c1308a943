// One SCSI command as a value: the CDB bytes, the data direction, the number of
// data bytes and the time-out. Building one is pure (no I/O, no clock); a caller
// binds it to its data buffer as an SptiCommand and hands that to the transport.
//
// Vendor commands carry 0xE0 in CDB byte 0 and a sub-operation in byte 1; the
// other bytes depend on the sub-operation, numbers in them go most significant
// byte first, and every byte a command does not name is 0.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "shared/spti_command.h"

namespace qv::device {

inline constexpr std::uint8_t kVendorOperation = 0xE0;
inline constexpr std::size_t kMaxCdbLength = 16;
inline constexpr std::uint32_t kSectorBytes = 512;

// Sub-operations (CDB byte 1) of the vendor command family, the ones only the
// flash initialisation engines send included.
enum VendorSubOp : std::uint8_t {
  kOpReadMemory = 0x00,
  kOpWriteMemory = 0x01,
  kOpDeviceControl = 0x02,
  kOpExecInitCode = 0x03,
  kOpCmd04 = 0x04,
  kOpCmd16Byte = 0x09,
  kOpResetFlash = 0x0F,
  kOpGetFlashID = 0x10,
  kOpEraseVXBlock = 0x11,
  kOpEraseFSBlock = 0x13,
  kOpReadVXPageData = 0x14,
  kOpReadPhysicalCycleAddressData = 0x15,
  kOpReadFSPageData = 0x16,
  kOpReadAbsoluteLBA = 0x17,
  kOpWriteVXPageData = 0x19,
  kOpWritePhysicalCycleAddressData = 0x1A,
  kOpWriteFSPageData = 0x1B,
  kOpWriteLBA = 0x1C,
  kOpGetBootInfo = 0x22,
  kOpSetBootInfo = 0x23,
  kOpReadMemoryByDMA = 0x26,
  kOpWriteMemoryByDMA = 0x27,
  kOpPreSetReadRetry = 0x28,
  kOpReadBadColumn = 0x29,
  kOpVolumeStatus = 0x30,
  kOpGetStatus = 0x32,
  kOpReadCISInfo = 0x38,
  kOpSetFeature = 0x39,
  kOpExecuteReadRetry = 0x3A,
  kOpSetHynixBootingMode = 0x42,
  kOpCmd43 = 0x43,
  kOpHardResetFDh = 0x44,
  kOpSetHynixTLCMode = 0x45,
  kOpVxMultiplaneReadBlock = 0x74,
  kOpEraseVXBlockN28 = 0x75,
  kOpVxMultiplaneWriteBlock = 0x79,
  kOpVxMultiplaneWriteReadTest = 0x7B,
  kOpReID = 0x81,
  kOpInitDG = 0xEE,
  kOpSwitchMode0 = 0xEF,
  kOpSwitchMode2 = 0xF1,
};

struct CdbCommand {
  std::array<std::uint8_t, kMaxCdbLength> cdb{};  // bytes past cdb_length are 0
  std::uint8_t cdb_length = 0;
  std::uint8_t direction = kSptiNoData;  // kSptiDataOut, kSptiDataIn or kSptiNoData
  std::uint32_t data_length = 0;         // 0 for no data
  std::uint32_t timeout_seconds = 0;
};

// A zeroed vendor command with byte 0 = 0xE0 and byte 1 = `sub_op`; a no-data
// command gets data_length 0 whatever is passed.
// `cdb_length` is at most 16.
constexpr CdbCommand MakeVendorCommand(std::uint8_t sub_op, std::uint8_t cdb_length,
                                       std::uint8_t direction, std::uint32_t data_length,
                                       std::uint32_t timeout_seconds) {
  CdbCommand command;
  command.cdb[0] = kVendorOperation;
  command.cdb[1] = sub_op;
  command.cdb_length = cdb_length;
  command.direction = direction;
  command.data_length = direction == kSptiNoData ? 0 : data_length;
  command.timeout_seconds = timeout_seconds;
  return command;
}

// Big-endian numbers inside the CDB: high byte at `offset`. The offsets are the
// builder's own constants, always inside the 16 bytes.
constexpr void PutBe16(CdbCommand& command, std::size_t offset, std::uint16_t value) {
  command.cdb.at(offset) = static_cast<std::uint8_t>(value >> 8);
  command.cdb.at(offset + 1) = static_cast<std::uint8_t>(value);
}
constexpr void PutBe32(CdbCommand& command, std::size_t offset, std::uint32_t value) {
  PutBe16(command, offset, static_cast<std::uint16_t>(value >> 16));
  PutBe16(command, offset + 2, static_cast<std::uint16_t>(value));
}

// Sector count for a command given a count: 0 is sent as 1.
constexpr std::uint8_t SectorsForCount(std::uint8_t count) { return count == 0 ? 1 : count; }

// Sector count for a command given a byte length: length / 512 rounded up, at
// least 1 (at most 128 for a 16-bit length).
constexpr std::uint8_t SectorsForLength(std::uint16_t length) {
  const std::uint32_t sectors = (std::uint32_t{length} + kSectorBytes - 1) / kSectorBytes;
  return static_cast<std::uint8_t>(sectors == 0 ? 1 : sectors);
}

// Binds `command` to `data` for the transport: the SptiCommand points at
// command.cdb and at data, so both must outlive it. Empty when the buffer holds
// fewer than command.data_length bytes. A no-data command ignores `data` and
// gets a null data pointer.
std::optional<SptiCommand> ToSptiCommand(CdbCommand& command, std::span<std::uint8_t> data);
// The same for read-only data; empty for a data-in command, which would write
// into it.
std::optional<SptiCommand> ToSptiCommandOut(CdbCommand& command,
                                            std::span<const std::uint8_t> data);
// A temporary command would leave the SptiCommand pointing at freed bytes.
std::optional<SptiCommand> ToSptiCommand(CdbCommand&& command,
                                         std::span<std::uint8_t> data) = delete;
std::optional<SptiCommand> ToSptiCommandOut(CdbCommand&& command,
                                            std::span<const std::uint8_t> data) = delete;

}  // namespace qv::device
