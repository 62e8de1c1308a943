/*
 * Builds the vendor command blocks for page reads and writes, erases, multiplane runs, flash
 * identification, features and resets. A builder starts from Make, which receives the opcode, a
 * length, the transfer direction and the data byte count, then places its own arguments at fixed
 * positions in cdb and returns the Command by value. Nothing is sent here and no state is kept, so
 * the builders can be called in any order. The page transfers take their direction from
 * DirectionOf, while the others name it themselves.
 */
#include "dginit_k641/vendor_commands.h"

#include <algorithm>

#include "shared/byte_order.h"

namespace dginit_k641::cdb {
namespace {

using dginit_common::cdb::Make;

constexpr std::uint32_t kSector = dginit_common::cdb::kSectorBytes;

// Opcodes not listed as writes count as data in, so a new write opcode that uses this must be
// added to the list.
std::uint8_t DirectionOf(std::uint8_t op) {
  switch (op) {
    case kWriteVX: case kWritePhysical: case kWriteFS:
      return kSptiDataOut;
    default:
      return kSptiDataIn;
  }
}

}  // namespace

Command VXPage(std::uint8_t op, const _VX_MODE_ADDRESS_K641& a, std::uint8_t option, std::uint8_t sectors) {
  Command c = Make(op, 10, DirectionOf(op), sectors * kSector);
  c.cdb[2] = a.bByte4;
  c.cdb[3] = a.bZone;
  c.cdb[4] = a.bBlock;
  // High byte first: page 0x0123 puts 0x01 in byte 5 and 0x23 in byte 6.
  qv::PutBe16(&c.cdb[5], a.wPage);
  c.cdb[7] = option | 0x08;
  c.cdb[8] = sectors;
  c.cdb[9] = a.bSector;
  return c;
}

Command FSPage(std::uint8_t op, const _FS_MODE_ADDRESS_K641& a, std::uint8_t mode, std::uint8_t option,
               std::uint8_t sectors) {
  Command c = Make(op, 9, DirectionOf(op), sectors * kSector);
  // The plane starts at bit 3, above a mode of 0 to 7: mode 2 with plane 1 gives 0x0A.
  c.cdb[2] = static_cast<std::uint8_t>(mode | (a.bPlane << 3));
  c.cdb[3] = a.bZone;
  c.cdb[4] = a.bBlock;
  qv::PutBe16(&c.cdb[5], a.wPage);
  c.cdb[7] = a.bOption | option;
  c.cdb[8] = sectors;
  return c;
}

Command EraseVX(std::uint8_t op, const _VX_MODE_ADDRESS_K641& a, std::uint8_t flags) {
  Command c = Make(op, 8, kSptiNoData, 0);
  c.cdb[2] = a.bByte4;
  c.cdb[3] = a.bZone;
  c.cdb[4] = a.bBlock;
  c.cdb[7] = flags | kEraseVXAlways;
  return c;
}

Command EraseFS(const _FS_MODE_ADDRESS_K641& a, std::uint8_t flags) {
  Command c = Make(kEraseFS, 6, kSptiNoData, 0);
  c.cdb[2] = static_cast<std::uint8_t>(a.bCE | (a.bPlane << 3) | flags);
  c.cdb[3] = a.bZone;
  c.cdb[4] = a.bBlock;
  return c;
}

Command PhysicalCycle(std::uint8_t op, std::uint8_t low, std::uint8_t flag, std::uint8_t mode, std::uint8_t option,
                      const _st5Cycle_K641& a, std::uint8_t sectors) {
  Command c = Make(op, 12, DirectionOf(op), sectors * kSector);
  c.cdb[2] = static_cast<std::uint8_t>(low | (flag << 3) | mode);
  // The address cycles go in reverse, c[4] first, and are split: the option and the sector count
  // sit between c[2] and c[1].
  c.cdb[4] = a.c[4];
  c.cdb[5] = a.c[3];
  c.cdb[6] = a.c[2];
  c.cdb[7] = option;
  c.cdb[8] = sectors;
  c.cdb[9] = a.c[1];
  c.cdb[10] = a.c[0];
  c.cdb[11] = 1;
  return c;
}

Command Multiplane(std::uint8_t op, const _VX_MODE_ADDRESS_K641& a, std::uint8_t mode, std::uint16_t start,
                   std::uint16_t count) {
  Command c = Make(op, 10, kSptiNoData, 0);
  c.cdb[3] = a.bZone;
  c.cdb[4] = a.bBlock;
  qv::PutBe16(&c.cdb[5], start);
  c.cdb[7] = mode;
  qv::PutBe16(&c.cdb[8], count);
  return c;
}

Command InitCompare(std::uint8_t p1, std::uint8_t p2, std::uint8_t p3, std::uint8_t sectors,
                    const std::uint8_t pattern[6]) {
  Command c = Make(kExecInitCode, 15, kSptiDataOut, sectors * kSector);
  c.cdb[2] = 0xA0;
  c.cdb[5] = p1;
  c.cdb[6] = p2;
  c.cdb[7] = p3;
  c.cdb[8] = sectors;
  // The pattern takes up bytes 9 to 14; with a null pattern those stay as Make left them.
  if (pattern != nullptr) std::copy_n(pattern, 6, &c.cdb[9]);
  return c;
}

Command FlashId(bool alternate) {
  Command c = Make(kFlashId, 10, kSptiDataIn, 512);
  c.cdb[2] = alternate ? 0x0C : 0x06;
  c.cdb[3] = 0x90;
  c.cdb[5] = 0x0E;
  c.cdb[8] = 0x01;
  return c;
}

Command ResetFlash(std::uint8_t argument) {
  Command c = Make(kResetFlash, 9, kSptiNoData, 0);
  c.cdb[2] = argument;
  return c;
}

Command ReadRetryStep(std::uint8_t a, std::uint8_t b) {
  Command c = Make(kReadRetryStep, 11, kSptiNoData, 0);
  c.cdb[2] = a;
  c.cdb[3] = b;
  return c;
}

Command SetFeature(std::uint8_t p1, std::uint8_t p2, const std::uint8_t* params, std::uint8_t n, std::uint8_t p5,
                   std::uint8_t p6) {
  Command c = Make(kSetFeature, 16, kSptiNoData, 0);
  c.cdb[2] = p1;
  c.cdb[3] = p2;
  // At most four parameters are copied, into bytes 4 to 7, so an n of 6 cannot run into p5 and p6
  // at bytes 8 and 9.
  if (params != nullptr) std::copy_n(params, std::min<std::uint8_t>(n, 4), &c.cdb[4]);
  c.cdb[8] = p5;
  c.cdb[9] = p6;
  return c;
}

Command HynixBooting() { return Make(kHynixBooting, 10, kSptiNoData, 0); }
Command HynixTLC() { return Make(kHynixTLC, 10, kSptiNoData, 0); }

Command HardReset() {
  Command c = Make(kHardReset, 10, kSptiDataIn, 1);
  c.cdb[7] = 0x80;
  return c;
}

}  // namespace dginit_k641::cdb
