/*
 * Builds the command blocks for the drive's vendor operations and sends nothing itself. Each
 * public builder has Make set up the opcode, transfer direction and size, then fills
 * operation-specific CDB bytes from index 2 up and returns the command by value. Sixteen-bit
 * addresses and lengths go high byte first. The page and cycle builders serve reads and writes
 * alike, with the direction derived from the opcode.
 */
#include "dginit_k537/vendor_commands.h"

namespace dginit_k537::cdb {
namespace {

// An opcode other than these three gets data-in, so a further write opcode used with the page or
// cycle builders has to be added here, or its transfer would be set up as a read.
std::uint8_t DirectionOf(std::uint8_t op) {
  return op == kWriteVX || op == kWritePhysical || op == kWriteFS ? kSptiDataOut : kSptiDataIn;
}

}  // namespace

Command PhysicalCycle(std::uint8_t op, std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                      const _st5Cycle_K537& address, std::uint8_t sectors) {
  Command cmd = Make(op, 11, DirectionOf(op), sectors * kSectorBytes);
  // Bit 1 of b is forced on before the shift, so bit 3 of this byte is set whatever the caller
  // passes: a = 1, b = 0, c = 0 gives 0x09.
  cmd.cdb[2] = static_cast<std::uint8_t>(a | ((b | 2) << 2) | c);
  cmd.cdb[4] = address.c[4];
  cmd.cdb[5] = address.c[3];
  cmd.cdb[6] = address.c[2];
  cmd.cdb[7] = d;
  cmd.cdb[8] = sectors;
  cmd.cdb[9] = address.c[1];
  cmd.cdb[10] = address.c[0];
  return cmd;
}

Command FSPage(std::uint8_t op, const _FS_MODE_ADDRESS_K537& a, std::uint8_t ce, std::uint8_t mode,
               std::uint8_t sectors) {
  Command cmd = Make(op, 9, DirectionOf(op), sectors * kSectorBytes);
  // The plane starts at bit 2: bPlane 1 with ce 2 gives 0x06. A ce above 3 would run into the
  // plane bits.
  cmd.cdb[2] = static_cast<std::uint8_t>((a.bPlane << 2) | ce);
  cmd.cdb[3] = a.bBlockHigh;
  cmd.cdb[4] = a.bBlockLow;
  cmd.cdb[5] = a.bPageHigh;
  cmd.cdb[6] = a.bPageLow;
  cmd.cdb[7] = a.bMode | mode;
  cmd.cdb[8] = sectors;
  return cmd;
}

Command VXPage(std::uint8_t op, const _VX_MODE_ADDRESS_K537& a, std::uint8_t mode, std::uint8_t sectors) {
  Command cmd = Make(op, 10, DirectionOf(op), sectors * kSectorBytes);
  cmd.cdb[2] = a.bCEGroup;
  cmd.cdb[3] = a.bBlockHigh;
  cmd.cdb[4] = a.bBlockLow;
  cmd.cdb[5] = a.bPageHigh;
  cmd.cdb[6] = a.bPageLow;
  cmd.cdb[7] = mode | 0x08;
  cmd.cdb[8] = sectors;
  cmd.cdb[9] = a.bExtraMode;
  return cmd;
}

Command WriteDma(std::uint16_t address, std::uint8_t kind, std::uint16_t length) {
  Command cmd = Make(kWriteDma, 11, kSptiDataOut, length);
  cmd.cdb[2] = static_cast<std::uint8_t>(address >> 8);
  cmd.cdb[3] = static_cast<std::uint8_t>(address);
  cmd.cdb[8] = kind;
  cmd.cdb[9] = static_cast<std::uint8_t>(length >> 8);
  cmd.cdb[10] = static_cast<std::uint8_t>(length);
  return cmd;
}

Command EraseVX(const _VX_MODE_ADDRESS_K537& a, std::uint8_t mode) {
  Command cmd = Make(kEraseVX, 8, kSptiNoData, 0);
  cmd.cdb[2] = a.bCEGroup;
  cmd.cdb[3] = a.bBlockHigh;
  cmd.cdb[4] = a.bBlockLow;
  cmd.cdb[7] = mode;
  return cmd;
}

Command EraseFS(const _FS_MODE_ADDRESS_K537& a, std::uint8_t mode) {
  Command cmd = Make(kEraseFS, 6, kSptiNoData, 0);
  cmd.cdb[2] = mode;
  cmd.cdb[3] = a.bBlockHigh;
  cmd.cdb[4] = a.bBlockLow;
  return cmd;
}

Command FlashId(bool all_ce, std::uint8_t ce_count) {
  Command cmd = Make(kFlashId, 10, kSptiDataIn, 512);
  cmd.cdb[2] = all_ce ? 6 : 0;
  cmd.cdb[3] = 0x90;
  // The count takes the top three bits: 2 gives 0x40, while 8 is shifted out of the byte and gives
  // 0.
  cmd.cdb[5] = static_cast<std::uint8_t>(ce_count << 5);
  cmd.cdb[8] = 1;
  return cmd;
}

Command CacheProgramTest(std::uint8_t a, std::uint8_t b) {
  Command cmd = Make(kExecInitCode, 15, kSptiDataOut, kCacheTestSectors * kSectorBytes);
  cmd.cdb[2] = static_cast<std::uint8_t>(kCacheTestAddress >> 8);
  cmd.cdb[3] = static_cast<std::uint8_t>(kCacheTestAddress);
  cmd.cdb[5] = 6;
  cmd.cdb[6] = a;
  cmd.cdb[7] = b;
  cmd.cdb[8] = kCacheTestSectors;
  return cmd;
}

namespace {

// The first min(length, 4) bytes of `data` from CDB byte `at`.
void PutFeatureBytes(Command& cmd, std::size_t at, const std::uint8_t* data, int length) {
  // Null data or a length of zero or less copies nothing, and the bytes stay as Make left them.
  for (int i = 0; data != nullptr && i < length && i < 4; ++i) cmd.cdb[at + static_cast<std::size_t>(i)] = data[i];
}

}  // namespace

Command SetFeatureInitCode4(std::uint8_t command, std::uint8_t address, const std::uint8_t* data, int length) {
  Command cmd = Make(kInitDG, 16, kSptiNoData, 0);
  cmd.cdb[2] = kInitCode4Feature;
  cmd.cdb[3] = command;
  cmd.cdb[4] = address;
  PutFeatureBytes(cmd, 5, data, length);
  return cmd;
}

Command SetFeatureInitUSB(std::uint8_t command, std::uint8_t address, const std::uint8_t* data, int length) {
  Command cmd = Make(kSetFeature, 16, kSptiNoData, 0);
  cmd.cdb[2] = command;
  cmd.cdb[3] = address;
  PutFeatureBytes(cmd, 4, data, length);
  return cmd;
}

}  // namespace dginit_k537::cdb
