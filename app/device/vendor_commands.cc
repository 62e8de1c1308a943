/*
 * Builds the command blocks for the device's vendor operations and a few standard SCSI ones;
 * nothing is sent from here. Each public builder takes plain arguments, lets a small helper or
 * MakeVendorCommand set up sub-operation, CDB length, direction, transfer size and timeout, and
 * then fills its own bytes from byte 2 on. Where a sector count is sent, the same adjusted value
 * sets both the CDB byte and the transfer size, so the two must be changed together. The builders
 * keep no state, and the caller has to supply a buffer that matches the transfer size in the
 * returned command.
 */
#include "device/vendor_commands.h"

namespace qv::device {
namespace {

constexpr std::uint8_t kFlashIdSecondPage = 0x30;
constexpr std::uint8_t kSecondReadMarker = 0x50;  // 'P' as byte 0 of a CE entry
constexpr std::size_t kCeEntryBytes = 16;
// With 16-byte entries this covers the bytes at 0, 16, 32 and 48 of the ID page.
constexpr std::size_t kCeEntriesChecked = 4;

std::uint32_t SectorBytes(std::uint8_t sectors) { return std::uint32_t{sectors} * kSectorBytes; }

CdbCommand MemoryCommand(std::uint8_t sub_op, std::uint8_t direction, std::uint16_t address,
                         std::uint16_t count, std::uint8_t space, std::uint32_t timeout_s) {
  // A count of 0 is sent as 1, in the CDB as well as in the transfer size, so the command always
  // moves at least one byte. Address 0x1234 with count 0 gives bytes 3 to 6 as 12 34 00 01.
  const std::uint16_t sent = count == 0 ? 1 : count;
  CdbCommand command = MakeVendorCommand(sub_op, 10, direction, sent, timeout_s);
  command.cdb[2] = space;
  PutBe16(command, 3, address);
  PutBe16(command, 5, sent);
  return command;
}

// Shared layout of the VX page read and write. `sectors` is used as given, so each caller first
// turns its byte length into a count.
CdbCommand VxPageCommand(std::uint8_t sub_op, std::uint8_t direction,
                         const _VX_MODE_ADDRESS_K641& address, std::uint8_t mode_flags,
                         std::uint8_t sectors, std::uint32_t timeout_s) {
  CdbCommand command = MakeVendorCommand(sub_op, 10, direction, SectorBytes(sectors), timeout_s);
  command.cdb[2] = address.Byte5;
  command.cdb[3] = address.Zone;
  command.cdb[4] = address.Block;
  // The page number is stored high byte first: page 0x0102 puts 01 in byte 5 and 02 in byte 6.
  PutBe16(command, 5, address.Page);
  command.cdb[7] = mode_flags;
  command.cdb[8] = sectors;
  // Byte 9 is the sector to start at within the page, whereas byte 8 is how many to transfer.
  command.cdb[9] = address.Sector;
  return command;
}

CdbCommand LbaCommand(std::uint8_t sub_op, std::uint8_t direction, std::uint32_t lba,
                      std::uint8_t sectors, std::uint32_t timeout_s) {
  // The adjusted count is used for both the transfer size and byte 8; using the raw argument in
  // one of them would let the two disagree.
  const std::uint8_t sent = SectorsForCount(sectors);
  CdbCommand command = MakeVendorCommand(sub_op, 10, direction, SectorBytes(sent), timeout_s);
  // The block address fills bytes 2 to 5, high byte first: 0x00012345 becomes 00 01 23 45. It is
  // not compared with the device's capacity.
  PutBe32(command, 2, lba);
  command.cdb[8] = sent;
  return command;
}

// A command whose only argument is its sector count in CDB byte 8.
CdbCommand SectorCountCommand(std::uint8_t sub_op, std::uint8_t direction, std::uint8_t sectors,
                              std::uint32_t timeout_s) {
  // The count is taken unchanged, so callers with a raw count or byte length pass it through
  // SectorsForCount or SectorsForLength first.
  CdbCommand command = MakeVendorCommand(sub_op, 10, direction, SectorBytes(sectors), timeout_s);
  command.cdb[8] = sectors;
  return command;
}

// For standard SCSI commands, which need their own opcode in byte 0 and therefore bypass
// MakeVendorCommand. It sets no transfer size, so it suits only commands without a data phase.
CdbCommand StandardCommand(const std::array<std::uint8_t, 6>& cdb, std::uint32_t timeout_s) {
  CdbCommand command;
  for (std::size_t i = 0; i < cdb.size(); ++i) command.cdb[i] = cdb[i];
  command.cdb_length = static_cast<std::uint8_t>(cdb.size());
  command.direction = kSptiNoData;
  command.timeout_seconds = timeout_s;
  return command;
}

}  // namespace

CdbCommand BuildUstorReadMemory(std::uint16_t address, std::uint16_t count, std::uint8_t space,
                                std::uint32_t timeout_s) {
  return MemoryCommand(kOpReadMemory, kSptiDataIn, address, count, space, timeout_s);
}

CdbCommand BuildUstorWriteMemory(std::uint16_t address, std::uint16_t count, std::uint8_t space,
                                 std::uint32_t timeout_s) {
  return MemoryCommand(kOpWriteMemory, kSptiDataOut, address, count, space, timeout_s);
}

CdbCommand BuildUstorReadMemoryByPath(std::uint16_t address, std::uint16_t count) {
  // The by-path variants fix the memory space and the timeout, leaving the zero-count rule of
  // MemoryCommand in force.
  return BuildUstorReadMemory(address, count, kMemorySpaceWorking, kByPathTimeoutS);
}

CdbCommand BuildUstorWriteMemoryByPath(std::uint16_t address, std::uint16_t count) {
  return BuildUstorWriteMemory(address, count, kMemorySpaceWorking, kByPathTimeoutS);
}

// Common form of the control commands: the code in byte 4 selects the action and byte 5 qualifies
// it. Reset and the switch to high speed are both built through here.
CdbCommand BuildUstorDeviceControl(std::uint8_t code, std::uint8_t argument,
                                   std::uint32_t timeout_s) {
  CdbCommand command = MakeVendorCommand(kOpDeviceControl, 10, kSptiNoData, 0, timeout_s);
  command.cdb[4] = code;
  command.cdb[5] = argument;
  return command;
}

CdbCommand BuildUstorDeviceControlByPath() {
  return BuildUstorDeviceControl(kControlReset, 0, kByPathTimeoutS);
}

CdbCommand BuildUstorSwitchToHighSpeed(std::uint8_t argument) {
  return BuildUstorDeviceControl(kControlSuperToHighSpeed, argument, kSwitchToHighSpeedTimeoutS);
}

CdbCommand BuildUstorExecInitCode(const InitCodeExecParam& param, std::uint16_t address,
                                  std::uint8_t sectors, std::uint32_t timeout_s) {
  const std::uint8_t sent = SectorsForCount(sectors);
  // The CDB is 13 bytes long because ParamB occupies bytes 11 and 12; a shorter length would cut
  // it off.
  CdbCommand command =
      MakeVendorCommand(kOpExecInitCode, 13, kSptiDataOut, SectorBytes(sent), timeout_s);
  PutBe16(command, 2, address);
  command.cdb[5] = param.Mode;
  command.cdb[6] = param.Extra2;
  command.cdb[7] = param.Extra7;
  command.cdb[8] = sent;
  PutBe16(command, 9, param.ParamA);
  PutBe16(command, 11, param.ParamB);
  return command;
}

CdbCommand BuildUstorCmd04(std::uint8_t sectors, std::uint32_t timeout_s) {
  CdbCommand command =
      SectorCountCommand(kOpCmd04, kSptiDataOut, SectorsForCount(sectors), timeout_s);
  // Byte 2 is fixed for this command. The helper writes only byte 8 of the arguments, so the order
  // of the two does not matter.
  command.cdb[2] = 0xA0;
  return command;
}

CdbCommand BuildUstorCmd16Byte(std::uint32_t timeout_s) {
  return MakeVendorCommand(kOpCmd16Byte, 16, kSptiNoData, 0, timeout_s);
}

// The four bytes go to positions 2 to 5 and exactly fill the 6-byte CDB, which leaves no room for
// a further argument.
CdbCommand BuildUstorReID(const std::array<std::uint8_t, 4>& bytes) {
  CdbCommand command = MakeVendorCommand(kOpReID, 6, kSptiNoData, 0, kReIdTimeoutS);
  for (std::size_t i = 0; i < bytes.size(); ++i) command.cdb[2 + i] = bytes[i];
  return command;
}

CdbCommand BuildSwitchMode(SwitchModeTarget mode, std::uint32_t timeout_s) {
  // Any target other than kMode0 is sent as the mode 2 operation, so a new enumerator would need
  // its own case here.
  const std::uint8_t sub_op = mode == SwitchModeTarget::kMode0 ? kOpSwitchMode0 : kOpSwitchMode2;
  return MakeVendorCommand(sub_op, 6, kSptiNoData, 0, timeout_s);
}

// The first and second read differ only in byte 4, which is 0x00 or 0x30. IdPageNeedsSecondRead
// tells from an ID page whether the marker for the second one is present.
CdbCommand BuildUstorGetFlashID(bool second_read, std::uint32_t timeout_s) {
  CdbCommand command =
      MakeVendorCommand(kOpGetFlashID, 10, kSptiDataIn, kFlashIdPageBytes, timeout_s);
  command.cdb[2] = 0x06;
  command.cdb[3] = 0x90;
  command.cdb[4] = second_read ? kFlashIdSecondPage : 0x00;
  command.cdb[5] = 0x0E;
  command.cdb[8] = 0x01;
  return command;
}

bool IdPageNeedsSecondRead(std::span<const std::uint8_t> id_page) {
  for (std::size_t entry = 0; entry < kCeEntriesChecked; ++entry) {
    const std::size_t at = entry * kCeEntryBytes;
    // Entries beyond the end of a short page are skipped, so an empty page gives false. A marker
    // at byte 32 is found as the third entry; one at byte 17 or 64 is not looked at.
    if (at < id_page.size() && id_page[at] == kSecondReadMarker) return true;
  }
  return false;
}

// Uses the same sub-operation as BuildUstorGetFlashID, but with a 12-byte CDB, and tells the
// passes apart by the lowest bit of byte 5 instead of by byte 4.
CdbCommand BuildReadFlashIDVariant(FlashIdVariant variant, bool second_pass,
                                   std::uint32_t timeout_s) {
  CdbCommand command =
      MakeVendorCommand(kOpGetFlashID, 12, kSptiDataIn, kFlashIdPageBytes, timeout_s);
  const std::uint8_t pass_bit = second_pass ? 0x01 : 0x00;
  command.cdb[2] = 0x08;
  command.cdb[3] = 0x90;
  command.cdb[8] = 0x01;
  if (variant == FlashIdVariant::k1) {
    // The first pass sends 0x0E and the second 0x0F. This variant returns here without setting
    // bytes 6, 7, 9 and 10.
    command.cdb[5] = 0x0E | pass_bit;
    return command;
  }
  command.cdb[5] = 0x04 | pass_bit;
  command.cdb[6] = 0x44;
  // Every variant besides k1 and k2 takes 0x77. In this branch byte 5 is 0x04 on the first pass
  // and 0x05 on the second.
  command.cdb[7] = variant == FlashIdVariant::k2 ? 0x11 : 0x77;
  command.cdb[9] = 0x01;
  command.cdb[10] = 0x01;
  return command;
}

// Address bytes and mode flags sit where VxPageCommand puts them, but Page and Sector are ignored
// because the erase addresses a whole block.
CdbCommand BuildUstorEraseVXBlock(const _VX_MODE_ADDRESS_K641& address, std::uint8_t mode_flags,
                                  std::uint32_t timeout_s) {
  CdbCommand command = MakeVendorCommand(kOpEraseVXBlock, 10, kSptiNoData, 0, timeout_s);
  command.cdb[2] = address.Byte5;
  command.cdb[3] = address.Zone;
  command.cdb[4] = address.Block;
  command.cdb[7] = mode_flags;
  return command;
}

CdbCommand BuildUstorEraseFSBlock(std::uint8_t byte2, const _FS_MODE_ADDRESS_K641& address,
                                  std::uint32_t timeout_s) {
  CdbCommand command = MakeVendorCommand(kOpEraseFSBlock, 10, kSptiNoData, 0, timeout_s);
  // Byte 2 comes from the caller here, where the VX erase takes it from the address, and no mode
  // flags are sent.
  command.cdb[2] = byte2;
  command.cdb[3] = address.Zone;
  command.cdb[4] = address.Block;
  return command;
}

std::uint8_t VxReadSectorsForLength(std::uint16_t length) {
  const std::uint8_t sectors = SectorsForLength(length);
  // An even count is raised to the next odd one: 8 becomes 9, while 7 stays 7. The largest even
  // value, 254, becomes 255, so the addition cannot wrap the byte.
  return sectors % 2 == 0 ? sectors + 1 : sectors;
}

// The transfer can be one sector longer than `length` needs, so the receive buffer must be sized
// from VxReadSectorsForLength.
CdbCommand BuildUstorReadVXPageData(const _VX_MODE_ADDRESS_K641& address, std::uint8_t mode_flags,
                                    std::uint16_t length, std::uint32_t timeout_s) {
  return VxPageCommand(kOpReadVXPageData, kSptiDataIn, address, mode_flags,
                       VxReadSectorsForLength(length), timeout_s);
}

CdbCommand BuildUstorWriteVXPageData(const _VX_MODE_ADDRESS_K641& address, std::uint8_t mode_flags,
                                     std::uint16_t length, std::uint32_t timeout_s) {
  // Writes take the count straight from SectorsForLength, without the step to an odd number that
  // reads apply.
  return VxPageCommand(kOpWriteVXPageData, kSptiDataOut, address, mode_flags,
                       SectorsForLength(length), timeout_s);
}

CdbCommand BuildUstorReadFSPageData(std::uint8_t byte2, const _FS_MODE_ADDRESS_K641& address,
                                    std::uint16_t length, std::uint32_t timeout_s) {
  CdbCommand command =
      SectorCountCommand(kOpReadFSPageData, kSptiDataIn, SectorsForLength(length), timeout_s);
  command.cdb[2] = byte2;
  command.cdb[3] = address.Zone;
  command.cdb[4] = address.Block;
  PutBe16(command, 5, address.Page);
  // The start sector goes into byte 7, not byte 9 as in the VX layout, and this command has no
  // mode flags.
  command.cdb[7] = address.Sector;
  return command;
}

CdbCommand BuildUstorReadPhysicalCycleAddressData(const _st5Cycle_K641& cycles, std::uint8_t byte2,
                                                  std::uint8_t byte7, std::uint32_t timeout_s) {
  CdbCommand command = MakeVendorCommand(kOpReadPhysicalCycleAddressData, 12, kSptiDataIn,
                                         kPhysicalCycleReadBytes, timeout_s);
  command.cdb[2] = byte2;
  // The cycles are sent last to first and split around bytes 7 and 8. Cycles 1, 2, 3, 4, 5 give
  // bytes 4 to 6 as 5, 4, 3 and bytes 9 and 10 as 2, 1.
  command.cdb[4] = cycles.Cycle[4];
  command.cdb[5] = cycles.Cycle[3];
  command.cdb[6] = cycles.Cycle[2];
  command.cdb[7] = byte7;
  // Derived from the same constant as the transfer size, which has to stay a whole number of
  // sectors for the two to agree.
  command.cdb[8] = kPhysicalCycleReadBytes / kSectorBytes;
  command.cdb[9] = cycles.Cycle[1];
  command.cdb[10] = cycles.Cycle[0];
  return command;
}

CdbCommand BuildUstorReadBadColumn(std::uint8_t sectors, std::uint32_t timeout_s) {
  CdbCommand command =
      SectorCountCommand(kOpReadBadColumn, kSptiDataIn, SectorsForCount(sectors), timeout_s);
  command.cdb[2] = 0x04;
  command.cdb[3] = 0x04;
  return command;
}

CdbCommand BuildUstorReadAbsoluteLBA(std::uint32_t lba, std::uint8_t sectors,
                                     std::uint32_t timeout_s) {
  return LbaCommand(kOpReadAbsoluteLBA, kSptiDataIn, lba, sectors, timeout_s);
}

CdbCommand BuildUstorWriteLBA(std::uint32_t lba, std::uint8_t sectors, std::uint32_t timeout_s) {
  return LbaCommand(kOpWriteLBA, kSptiDataOut, lba, sectors, timeout_s);
}

CdbCommand BuildUstorGetBootInfo(std::uint16_t length, std::uint32_t timeout_s) {
  // `length` is in bytes, but the transfer is made of whole sectors, so the buffer must cover the
  // sector count and not just `length`.
  return SectorCountCommand(kOpGetBootInfo, kSptiDataIn, SectorsForLength(length), timeout_s);
}

CdbCommand BuildUstorSetBootInfo(std::uint16_t length, std::uint32_t timeout_s) {
  return SectorCountCommand(kOpSetBootInfo, kSptiDataOut, SectorsForLength(length), timeout_s);
}

CdbCommand BuildUstorReadCISInfo(std::uint32_t timeout_s) {
  return SectorCountCommand(kOpReadCISInfo, kSptiDataIn, kCisInfoBytes / kSectorBytes, timeout_s);
}

CdbCommand BuildUstorGetStatus() {
  // A 6-byte CDB has no byte 8 for a sector count, so the amount of data is stated only by the
  // transfer size.
  return MakeVendorCommand(kOpGetStatus, 6, kSptiDataIn, kGetStatusBytes, kGetStatusTimeoutS);
}

CdbCommand BuildReadVolumeStatus(std::uint32_t timeout_s) {
  return SectorCountCommand(kOpVolumeStatus, kSptiDataIn, 1, timeout_s);
}

CdbCommand BuildUstorSetFeature(std::uint8_t feature_address,
                                const std::array<std::uint8_t, 4>& params, std::uint8_t byte8,
                                std::uint8_t byte9, std::uint32_t timeout_s) {
  CdbCommand command = MakeVendorCommand(kOpSetFeature, 16, kSptiNoData, 0, timeout_s);
  command.cdb[2] = 0xEF;
  command.cdb[3] = feature_address;
  // The four parameters travel in CDB bytes 4 to 7, which is why the command has no data phase.
  for (std::size_t i = 0; i < params.size(); ++i) command.cdb[4 + i] = params[i];
  command.cdb[8] = byte8;
  command.cdb[9] = byte9;
  return command;
}

CdbCommand BuildUstorSetHynixBootingMode(std::uint32_t timeout_s) {
  return MakeVendorCommand(kOpSetHynixBootingMode, 16, kSptiNoData, 0, timeout_s);
}

CdbCommand BuildUstorSetHynixTLCMode(std::uint32_t timeout_s) {
  return MakeVendorCommand(kOpSetHynixTLCMode, 16, kSptiNoData, 0, timeout_s);
}

CdbCommand BuildUstorCmd43(std::uint32_t timeout_s) {
  // The reply is 2 bytes, not a sector, so no count is placed in the CDB.
  return MakeVendorCommand(kOpCmd43, 6, kSptiDataIn, 2, timeout_s);
}

CdbCommand BuildUstorHardReset_FDh(std::uint8_t byte8, std::uint32_t timeout_s) {
  // Although this is a reset, it has a data-in phase of 4 bytes, and the caller must provide a
  // buffer for them.
  CdbCommand command = MakeVendorCommand(kOpHardResetFDh, 10, kSptiDataIn, 4, timeout_s);
  command.cdb[7] = 0x01;
  command.cdb[8] = byte8;
  return command;
}

CdbCommand BuildUstorTestUnitReady() {
  // TEST UNIT READY has opcode 0, so its whole CDB is zero.
  return StandardCommand({0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, kTestUnitReadyTimeoutS);
}

// START STOP UNIT with LoEj = 1: Start = 0 ejects, Start = 1 loads.
CdbCommand BuildEjectMedia(std::uint32_t timeout_s) {
  // Byte 4 is 0x02: bit 1 is LoEj and bit 0, Start, is clear.
  return StandardCommand({0x1B, 0x00, 0x00, 0x00, 0x02, 0x00}, timeout_s);
}

CdbCommand BuildLoadMedia(std::uint32_t timeout_s) {
  // Here byte 4 is 0x03, with both LoEj and Start set.
  return StandardCommand({0x1B, 0x00, 0x00, 0x00, 0x03, 0x00}, timeout_s);
}

}  // namespace qv::device
