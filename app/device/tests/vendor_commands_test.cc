/*
 * Checks the command blocks that the builder functions make for a USB storage device, byte by
 * byte, against sequences written out by hand; no command is sent. Each table row pairs a finished
 * command with its expected bytes, direction, transfer length and timeout, and ExpectCommand
 * compares them. The address and parameter helpers supply recognisable bytes, so that a swapped or
 * misplaced field shows up in the block. The last tests cover the rounding of byte lengths to
 * 512-byte sectors and the rule that decides whether a flash ID needs a second read.
 */
#include "device/vendor_commands.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace qv::device {
namespace {

// Distinct values in every field, so a byte sent from the wrong field shows.
_VX_MODE_ADDRESS_K641 VxAddress() {
  // In the page commands 0x66 goes out first, then 0x12 0x34, then 0xCD 0xAB swapped to 0xAB 0xCD,
  // and 0x07 comes last. 0x55 and 0x88 appear in none of the expected blocks.
  const std::uint8_t raw[8] = {0x12, 0x34, 0xCD, 0xAB, 0x55, 0x66, 0x07, 0x88};
  _VX_MODE_ADDRESS_K641 address;
  // Copying raw bytes fixes the memory layout of the struct and not just its field values, so a
  // reordered or padded field makes the tests fail.
  std::memcpy(&address, raw, sizeof raw);
  return address;
}

_FS_MODE_ADDRESS_K641 FsAddress() {
  // 0x23 0x45 is sent as it stands, and 0x02 0x01 is swapped to 0x01 0x02. 0x06 follows these in
  // the page read, while 0x99 and 0x03 are not sent.
  const std::uint8_t raw[8] = {0x01, 0x23, 0x45, 0x02, 0x01, 0x99, 0x03, 0x06};
  _FS_MODE_ADDRESS_K641 address;
  std::memcpy(&address, raw, sizeof raw);
  return address;
}

InitCodeExecParam ExecParam() {
  // The block carries 0x06, 0x02 and 0x07 in a row, then the sector count, then the two pairs
  // swapped to 0x12 0x34 and 0x56 0x78. The leading 0xFF is not sent.
  const std::uint8_t raw[8] = {0xFF, 0x06, 0x02, 0x34, 0x12, 0x78, 0x56, 0x07};
  InitCodeExecParam param;
  std::memcpy(&param, raw, sizeof raw);
  return param;
}

// Directions are seen from the host: in is a read from the device, out a write to it.
constexpr std::uint8_t kIn = kSptiDataIn;
constexpr std::uint8_t kOut = kSptiDataOut;
constexpr std::uint8_t kNone = kSptiNoData;

// The builder runs while the table is being filled, so a row already holds the finished command.
// The size of the expected vector is itself checked, so its trailing zeros matter and must not be
// dropped.
struct Case {
  std::string name;
  CdbCommand command;
  std::vector<std::uint8_t> cdb;  // written out by hand, cdb.size() = CDB length
  std::uint8_t direction;
  std::uint32_t data_length;
  std::uint32_t timeout;
};

// A byte length and the sector count it is sent as.
struct SectorCase {
  // 16 bits are enough for the longest request, 65,535 bytes, and its 129 sectors at most still
  // fit in the 8-bit count.
  std::uint16_t bytes;
  std::uint8_t sectors;
};

void ExpectCommand(const Case& c) {
  SCOPED_TRACE(c.name);
  // Stops here on a wrong length, before the bytes are compared. ASSERT_EQ leaves only this
  // function, so the caller's loop goes on to the next row.
  ASSERT_EQ(c.command.cdb_length, c.cdb.size());
  EXPECT_EQ(std::vector<std::uint8_t>(c.command.cdb.begin(),
                                      c.command.cdb.begin() + c.command.cdb_length),
            c.cdb);
  // The unused tail of the fixed-size array must be zero, so that no stray byte sits behind the
  // block's stated length.
  for (std::size_t i = c.cdb.size(); i < kMaxCdbLength; ++i) EXPECT_EQ(c.command.cdb[i], 0) << i;
  EXPECT_EQ(c.command.direction, c.direction);
  EXPECT_EQ(c.command.data_length, c.data_length);
  EXPECT_EQ(c.command.timeout_seconds, c.timeout);
}

// Memory commands carry the address and the byte count high byte first: 0x0102 is sent as 0x01
// 0x02 and moves 258 bytes. A count of 0 is sent as 1, and the transfer length follows it, so
// block and buffer agree. The init-code commands count in sectors instead: 16 gives 16 * 512 =
// 8192 bytes, and 0 again becomes 1, which gives 512. The builders for use by path take no timeout
// argument and set 5 seconds themselves.
TEST(VendorCommands, MemoryAndControlCommandsMatchTheWireFormat) {
  // clang-format off
  const Case cases[] = {
      {"read memory", BuildUstorReadMemory(0x07E0, 32, 2, 20),
       {0xE0, 0x00, 0x02, 0x07, 0xE0, 0x00, 0x20, 0x00, 0x00, 0x00}, kIn, 32, 20},
      {"read model byte", BuildUstorReadMemory(0x8FF0, 1, 0, 7),
       {0xE0, 0x00, 0x00, 0x8F, 0xF0, 0x00, 0x01, 0x00, 0x00, 0x00}, kIn, 1, 7},
      {"read memory of 0 bytes", BuildUstorReadMemory(0x0331, 0, 2, 20),
       {0xE0, 0x00, 0x02, 0x03, 0x31, 0x00, 0x01, 0x00, 0x00, 0x00}, kIn, 1, 20},
      {"read memory, 16-bit count", BuildUstorReadMemory(0x1234, 0x0102, 3, 20),
       {0xE0, 0x00, 0x03, 0x12, 0x34, 0x01, 0x02, 0x00, 0x00, 0x00}, kIn, 258, 20},
      {"write memory", BuildUstorWriteMemory(0xC831, 1, 2, 20),
       {0xE0, 0x01, 0x02, 0xC8, 0x31, 0x00, 0x01, 0x00, 0x00, 0x00}, kOut, 1, 20},
      {"write memory of 0 bytes", BuildUstorWriteMemory(0x07E0, 0, 2, 20),
       {0xE0, 0x01, 0x02, 0x07, 0xE0, 0x00, 0x01, 0x00, 0x00, 0x00}, kOut, 1, 20},
      {"read memory by path", BuildUstorReadMemoryByPath(0x07E0, 32),
       {0xE0, 0x00, 0x02, 0x07, 0xE0, 0x00, 0x20, 0x00, 0x00, 0x00}, kIn, 32, 5},
      {"write memory by path", BuildUstorWriteMemoryByPath(0x07E0, 32),
       {0xE0, 0x01, 0x02, 0x07, 0xE0, 0x00, 0x20, 0x00, 0x00, 0x00}, kOut, 32, 5},
      {"jump to ROM", BuildUstorDeviceControl(4, 8, 30),
       {0xE0, 0x02, 0x00, 0x00, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00}, kNone, 0, 30},
      {"reset by path", BuildUstorDeviceControlByPath(),
       {0xE0, 0x02, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00}, kNone, 0, 5},
      {"super speed to high speed", BuildUstorSwitchToHighSpeed(0x01),
       {0xE0, 0x02, 0x00, 0x00, 0x09, 0x01, 0x00, 0x00, 0x00, 0x00}, kNone, 0, 1},
      {"exec init code", BuildUstorExecInitCode(ExecParam(), 0xA000, 16, 600),
       {0xE0, 0x03, 0xA0, 0x00, 0x00, 0x06, 0x02, 0x07, 0x10, 0x12, 0x34, 0x56, 0x78}, kOut,
       8192, 600},
      {"exec init code, 0 sectors", BuildUstorExecInitCode(InitCodeExecParam{}, 0x9000, 0, 60),
       {0xE0, 0x03, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}, kOut,
       512, 60},
      {"init code II", BuildUstorCmd04(16, 600),
       {0xE0, 0x04, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00}, kOut, 8192, 600},
      {"init code II, 0 sectors", BuildUstorCmd04(0, 600),
       {0xE0, 0x04, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, kOut, 512, 600},
      {"start init main", BuildUstorCmd16Byte(20),
       {0xE0, 0x09, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kNone, 0, 20},
      {"re-identify", BuildUstorReID({0x5A, 0x10, 0x01, 0x02}),
       {0xE0, 0x81, 0x5A, 0x10, 0x01, 0x02}, kNone, 0, 20},
      {"switch to mode 0", BuildSwitchMode(SwitchModeTarget::kMode0, 20),
       {0xE0, 0xEF, 0x00, 0x00, 0x00, 0x00}, kNone, 0, 20},
      {"switch to mode 2", BuildSwitchMode(SwitchModeTarget::kMode2, 20),
       {0xE0, 0xF1, 0x00, 0x00, 0x00, 0x00}, kNone, 0, 20},
  };
  // clang-format on
  for (const Case& c : cases) ExpectCommand(c);
}

// The plain command marks its second read with 0x30 in byte 4. The variants use a 12-byte block
// and mark the second pass by adding one to byte 5, from 0x0E to 0x0F or from 0x04 to 0x05.
// Variants 2 and 3 differ from each other only in byte 7, 0x11 against 0x77. In every row the
// device returns one sector.
TEST(VendorCommands, FlashIdReadsMatchTheWireFormat) {
  // clang-format off
  const Case cases[] = {
      {"flash ID", BuildUstorGetFlashID(false, 20),
       {0xE0, 0x10, 0x06, 0x90, 0x00, 0x0E, 0x00, 0x00, 0x01, 0x00}, kIn, 512, 20},
      {"flash ID, second read", BuildUstorGetFlashID(true, 20),
       {0xE0, 0x10, 0x06, 0x90, 0x30, 0x0E, 0x00, 0x00, 0x01, 0x00}, kIn, 512, 20},
      {"variant 1", BuildReadFlashIDVariant(FlashIdVariant::k1, false, 20),
       {0xE0, 0x10, 0x08, 0x90, 0x00, 0x0E, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, kIn, 512, 20},
      {"variant 1, second pass", BuildReadFlashIDVariant(FlashIdVariant::k1, true, 20),
       {0xE0, 0x10, 0x08, 0x90, 0x00, 0x0F, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, kIn, 512, 20},
      {"variant 2", BuildReadFlashIDVariant(FlashIdVariant::k2, false, 20),
       {0xE0, 0x10, 0x08, 0x90, 0x00, 0x04, 0x44, 0x11, 0x01, 0x01, 0x01, 0x00}, kIn, 512, 20},
      {"variant 2, second pass", BuildReadFlashIDVariant(FlashIdVariant::k2, true, 20),
       {0xE0, 0x10, 0x08, 0x90, 0x00, 0x05, 0x44, 0x11, 0x01, 0x01, 0x01, 0x00}, kIn, 512, 20},
      {"variant 3", BuildReadFlashIDVariant(FlashIdVariant::k3, false, 20),
       {0xE0, 0x10, 0x08, 0x90, 0x00, 0x04, 0x44, 0x77, 0x01, 0x01, 0x01, 0x00}, kIn, 512, 20},
      {"variant 3, second pass", BuildReadFlashIDVariant(FlashIdVariant::k3, true, 20),
       {0xE0, 0x10, 0x08, 0x90, 0x00, 0x05, 0x44, 0x77, 0x01, 0x01, 0x01, 0x00}, kIn, 512, 20},
  };
  // clang-format on
  for (const Case& c : cases) ExpectCommand(c);
}

// Reading and writing a native page round differently: 1,024 bytes are read as 3 sectors, 1,536
// bytes, but written as 2. A write of 2,100 bytes fills 5 sectors, so the caller's buffer must
// reach 2,560 bytes. Erase commands move no data and leave the page bytes zero.
TEST(VendorCommands, FlashPageAndBlockCommandsMatchTheWireFormat) {
  // The cycles are sent in reverse and in two groups: 0xC4 0xC3 0xC2 in bytes 4 to 6, and 0xC1
  // 0xC0 in bytes 9 and 10, behind the sector count 0x0C, which makes 12 * 512 = 6144 bytes.
  const _st5Cycle_K641 cycles{{0xC0, 0xC1, 0xC2, 0xC3, 0xC4}};
  // clang-format off
  const Case cases[] = {
      {"erase native block", BuildUstorEraseVXBlock(VxAddress(), 0x09, 20),
       {0xE0, 0x11, 0x66, 0x12, 0x34, 0x00, 0x00, 0x09, 0x00, 0x00}, kNone, 0, 20},
      {"erase FS block", BuildUstorEraseFSBlock(0x28, FsAddress(), 20),
       {0xE0, 0x13, 0x28, 0x23, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00}, kNone, 0, 20},
      {"read native page, 1,024 bytes", BuildUstorReadVXPageData(VxAddress(), 0x21, 1024, 20),
       {0xE0, 0x14, 0x66, 0x12, 0x34, 0xAB, 0xCD, 0x21, 0x03, 0x07}, kIn, 1536, 20},
      {"write native page, 1,024 bytes", BuildUstorWriteVXPageData(VxAddress(), 0x21, 1024, 20),
       {0xE0, 0x19, 0x66, 0x12, 0x34, 0xAB, 0xCD, 0x21, 0x02, 0x07}, kOut, 1024, 20},
      {"write native page, 2,100 bytes", BuildUstorWriteVXPageData(VxAddress(), 0x00, 2100, 20),
       {0xE0, 0x19, 0x66, 0x12, 0x34, 0xAB, 0xCD, 0x00, 0x05, 0x07}, kOut, 2560, 20},
      {"read FS page, 2,560 bytes", BuildUstorReadFSPageData(0xF5, FsAddress(), 2560, 20),
       {0xE0, 0x16, 0xF5, 0x23, 0x45, 0x01, 0x02, 0x06, 0x05, 0x00}, kIn, 2560, 20},
      {"read FS page, 0 bytes", BuildUstorReadFSPageData(0xF4, FsAddress(), 0, 20),
       {0xE0, 0x16, 0xF4, 0x23, 0x45, 0x01, 0x02, 0x06, 0x01, 0x00}, kIn, 512, 20},
      {"read physical cycles", BuildUstorReadPhysicalCycleAddressData(cycles, 0x60, 0x27, 20),
       {0xE0, 0x15, 0x60, 0x00, 0xC4, 0xC3, 0xC2, 0x27, 0x0C, 0xC1, 0xC0, 0x00}, kIn, 6144, 20},
      {"read bad columns", BuildUstorReadBadColumn(5, 20),
       {0xE0, 0x29, 0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00}, kIn, 2560, 20},
  };
  // clang-format on
  for (const Case& c : cases) ExpectCommand(c);
}

// Block addresses go out high byte first in bytes 2 to 5, with the sector count in byte 8. The
// full count of 255 makes 130,560 bytes, more than 16 bits can hold, so the transfer length needs
// a wider type. Boot data is given in bytes and rounded up: 23552 / 512 = 46 = 0x2E, and 513 bytes
// become 2 sectors. Status, command 43 and the FDh reset return fixed lengths of 48, 2 and 4
// bytes, and the status command sets its own timeout of 200 seconds.
TEST(VendorCommands, LbaBootStatusAndFeatureCommandsMatchTheWireFormat) {
  // clang-format off
  const Case cases[] = {
      {"read LBA", BuildUstorReadAbsoluteLBA(0x01020304, 8, 20),
       {0xE0, 0x17, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x08, 0x00}, kIn, 4096, 20},
      {"read LBA, 0 sectors", BuildUstorReadAbsoluteLBA(0, 0, 20),
       {0xE0, 0x17, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, kIn, 512, 20},
      {"write LBA", BuildUstorWriteLBA(0xFFFFFFFE, 255, 20),
       {0xE0, 0x1C, 0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x00, 0xFF, 0x00}, kOut, 130560, 20},
      {"write LBA, 0 sectors", BuildUstorWriteLBA(0, 0, 20),
       {0xE0, 0x1C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, kOut, 512, 20},
      {"get boot data", BuildUstorGetBootInfo(23552, 20),
       {0xE0, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2E, 0x00}, kIn, 23552, 20},
      {"set boot data, 513 bytes", BuildUstorSetBootInfo(513, 20),
       {0xE0, 0x23, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}, kOut, 1024, 20},
      {"set boot data, 0 bytes", BuildUstorSetBootInfo(0, 20),
       {0xE0, 0x23, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, kOut, 512, 20},
      {"CIS", BuildUstorReadCISInfo(20),
       {0xE0, 0x38, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}, kIn, 1024, 20},
      {"status", BuildUstorGetStatus(), {0xE0, 0x32, 0x00, 0x00, 0x00, 0x00}, kIn, 48, 200},
      {"volume status", BuildReadVolumeStatus(20),
       {0xE0, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, kIn, 512, 20},
      {"set feature", BuildUstorSetFeature(0x80, {0x01, 0x02, 0x03, 0x04}, 0x01, 0x21, 20),
       {0xE0, 0x39, 0xEF, 0x80, 0x01, 0x02, 0x03, 0x04, 0x01, 0x21, 0, 0, 0, 0, 0, 0}, kNone, 0,
       20},
      {"booting mode", BuildUstorSetHynixBootingMode(20),
       {0xE0, 0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kNone, 0, 20},
      {"TLC mode", BuildUstorSetHynixTLCMode(20),
       {0xE0, 0x45, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kNone, 0, 20},
      {"command 43", BuildUstorCmd43(20), {0xE0, 0x43, 0x00, 0x00, 0x00, 0x00}, kIn, 2, 20},
      {"hard reset FDh", BuildUstorHardReset_FDh(0x3C, 20),
       {0xE0, 0x44, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x3C, 0x00}, kIn, 4, 20},
  };
  // clang-format on
  for (const Case& c : cases) ExpectCommand(c);
}

// These are plain SCSI commands without the 0xE0 prefix. Eject and load share operation code 0x1B
// and differ in byte 4: 0x02 asks for the medium to be ejected, and 0x03 adds the start bit, which
// turns it into a load. The ready test sets its own timeout of 1 second.
TEST(VendorCommands, StandardCommandsMatchTheWireFormat) {
  // clang-format off
  const Case cases[] = {
      {"test unit ready", BuildUstorTestUnitReady(), {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, kNone,
       0, 1},
      {"eject", BuildEjectMedia(20), {0x1B, 0x00, 0x00, 0x00, 0x02, 0x00}, kNone, 0, 20},
      {"load", BuildLoadMedia(20), {0x1B, 0x00, 0x00, 0x00, 0x03, 0x00}, kNone, 0, 20},
  };
  // clang-format on
  for (const Case& c : cases) ExpectCommand(c);
}

// The length is rounded up to whole sectors and then, if the count is even, to the next odd one:
// 1,024 bytes are 2 sectors and become 3, while 1,536 bytes are already 3 and stay. A length of 0
// still reads one sector. The largest request, 65,535 bytes, needs 128 sectors and becomes 129.
TEST(VendorCommands, NativePageReadRoundsToAnOddSectorCount) {
  const SectorCase lengths[] = {{0, 1},     {1, 1},       {512, 1},    {513, 3},  {1024, 3},
                                {1536, 3},  {1537, 5},    {2048, 5},   {3584, 7}, {4096, 9},
                                {8704, 17}, {65024, 127}, {65535, 129}};
  for (const SectorCase& l : lengths) {
    SCOPED_TRACE(l.bytes);
    EXPECT_EQ(VxReadSectorsForLength(l.bytes), l.sectors);
    const CdbCommand read = BuildUstorReadVXPageData(VxAddress(), 0, l.bytes, 20);
    EXPECT_EQ(read.cdb[8], l.sectors);
    // The count in the block and the transfer length must describe the same amount, or host and
    // device would disagree about when the data ends.
    EXPECT_EQ(read.data_length, l.sectors * 512u);
  }
}

// The plain rounding, without the step to an odd count. 65,535 is the telling case: adding 511 in
// 16 bits would wrap to 510 and give no sectors, whereas the right count is 128.
TEST(VendorCommands, ByteLengthsRoundUpToWholeSectors) {
  const SectorCase lengths[] = {{0, 1}, {1, 1}, {512, 1}, {513, 2}, {1024, 2}, {65535, 128}};
  for (const SectorCase& l : lengths) {
    SCOPED_TRACE(l.bytes);
    EXPECT_EQ(SectorsForLength(l.bytes), l.sectors);
    // Two builders that take byte lengths are checked against the helper, one by the count in its
    // block and one by its transfer length.
    EXPECT_EQ(BuildUstorWriteVXPageData(VxAddress(), 0, l.bytes, 20).cdb[8], l.sectors);
    EXPECT_EQ(BuildUstorGetBootInfo(l.bytes, 20).data_length, l.sectors * 512u);
  }
}

// The page is taken as entries of 16 bytes, and 0x50 as the first byte of one of the first four
// asks for the second read. The loop sets the marker in one entry at a time: page[48] counts,
// page[64] does not.
TEST(VendorCommands, SecondFlashIdReadOnlyForAMarkerAmongTheFirstFourEntries) {
  std::array<std::uint8_t, 512> page{};
  EXPECT_FALSE(IdPageNeedsSecondRead(page));
  for (std::size_t entry = 0; entry < 8; ++entry) {
    SCOPED_TRACE(entry);
    page.fill(0);
    page[entry * 16] = 0x50;
    EXPECT_EQ(IdPageNeedsSecondRead(page), entry < 4);
  }
  // With 0x50 everywhere else, later entries such as the one at page[64] begin with it too, so
  // this covers both limits at once: the position inside an entry and the number of entries looked
  // at.
  page.fill(0x50);
  page[0] = page[16] = page[32] = page[48] = 0x98;  // 0x50 only in non-leading bytes
  EXPECT_FALSE(IdPageNeedsSecondRead(page));
  // An empty page has no first byte to look at and must simply give false.
  EXPECT_FALSE(IdPageNeedsSecondRead({}));
}

}  // namespace
}  // namespace qv::device
