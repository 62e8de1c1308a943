#include "dginit_k641/vendor_commands.h"

#include <algorithm>

#include "shared/byte_order.h"

namespace dginit_k641::cdb {
namespace {

constexpr std::uint32_t kSector = 512;

Command Make(std::uint8_t op, std::uint8_t length, std::uint8_t direction, std::uint32_t data_length) {
  Command c;
  c.cdb[0] = 0xE0;
  c.cdb[1] = op;
  c.length = length;
  c.direction = data_length == 0 ? static_cast<std::uint8_t>(kSptiNoData) : direction;
  c.data_length = data_length;
  return c;
}

std::uint8_t DirectionOf(std::uint8_t op) {
  switch (op) {
    case kWriteMemory: case kExecInitCode: case kWriteVX: case kWritePhysical: case kWriteFS:
    case kSetBootInfo: case kWriteDma:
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
  qv::PutBe16(&c.cdb[5], a.wPage);
  c.cdb[7] = option | 0x08;
  c.cdb[8] = sectors;
  c.cdb[9] = a.bSector;
  return c;
}

Command FSPage(std::uint8_t op, const _FS_MODE_ADDRESS_K641& a, std::uint8_t mode, std::uint8_t option,
               std::uint8_t sectors) {
  Command c = Make(op, 9, DirectionOf(op), sectors * kSector);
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

Command ReadBadColumn(std::uint8_t ce, std::uint8_t planes, std::uint8_t p3, std::uint16_t w1, std::uint16_t w2,
                      std::uint8_t sectors) {
  Command c = Make(kReadBadColumn, 11, kSptiDataIn, sectors * kSector);
  c.cdb[2] = ce;
  c.cdb[3] = planes;
  c.cdb[4] = p3;
  qv::PutBe16(&c.cdb[5], w1);
  c.cdb[8] = sectors;
  qv::PutBe16(&c.cdb[9], w2);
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
  if (pattern != nullptr) std::copy_n(pattern, 6, &c.cdb[9]);
  return c;
}

Command Memory(std::uint8_t op, std::uint16_t address, std::uint8_t space, std::uint16_t length) {
  Command c = Make(op, 7, DirectionOf(op), length);
  c.cdb[2] = space;
  qv::PutBe16(&c.cdb[3], address);
  qv::PutBe16(&c.cdb[5], length);
  return c;
}

Command Dma(std::uint8_t op, std::uint16_t address, std::uint8_t sectors) {
  Command c = Make(op, 11, DirectionOf(op), sectors * kSector);
  qv::PutBe16(&c.cdb[2], address);
  c.cdb[8] = sectors;
  return c;
}

Command ExecInitCode(std::uint16_t address, std::uint8_t sectors) {
  const std::uint8_t n = sectors == 0 ? 1 : sectors;
  Command c = Make(kExecInitCode, 13, kSptiDataOut, n * kSector);
  qv::PutBe16(&c.cdb[2], address);
  c.cdb[8] = n;
  return c;
}

Command BootInfo(std::uint8_t op, std::uint8_t sectors) {
  Command c = Make(op, 9, DirectionOf(op), sectors * kSector);
  c.cdb[8] = sectors;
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

Command JumpROM(std::uint8_t code, std::uint8_t argument) {
  Command c = Make(kDeviceControl, 6, kSptiNoData, 0);
  c.cdb[4] = code;
  c.cdb[5] = argument;
  return c;
}

Command JumpAddress(std::uint8_t code, std::uint16_t address) {
  Command c = Make(kDeviceControl, 6, kSptiNoData, 0);
  qv::PutBe16(&c.cdb[2], address);
  c.cdb[4] = code;
  return c;
}

Command JumpED3CopyBack(std::uint8_t code, std::uint16_t address, std::uint8_t p3, std::uint16_t w4,
                        std::uint16_t w5, std::uint16_t w6, std::uint16_t w7) {
  Command c = Make(kDeviceControl, 15, kSptiNoData, 0);
  qv::PutBe16(&c.cdb[2], address);
  c.cdb[4] = code;
  c.cdb[6] = p3;
  qv::PutBe16(&c.cdb[7], w4);
  qv::PutBe16(&c.cdb[9], w5);
  qv::PutBe16(&c.cdb[11], w6);
  qv::PutBe16(&c.cdb[13], w7);
  return c;
}

Command ResetFlash(std::uint8_t argument) {
  Command c = Make(kResetFlash, 9, kSptiNoData, 0);
  c.cdb[2] = argument;
  return c;
}

Command InitDG() { return Make(kInitDG, 16, kSptiNoData, 0); }
Command PreSetReadRetry() { return Make(kPreSetReadRetry, 9, kSptiNoData, 0); }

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
