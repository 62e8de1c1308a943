/*
 * Builds the command blocks for the vendor commands, without sending them. Make writes the common
 * 0xE0 prefix, the opcode, the length and the transfer direction; the other builders start from it
 * and place their parameters at fixed offsets, 16-bit values big-endian. Bytes a builder does not
 * set keep the value Command starts with.
 */
#include "dginit_common/vendor_commands.h"

#include "shared/byte_order.h"

namespace dginit_common::cdb {
namespace {

std::uint8_t DirectionOf(std::uint8_t op) {
  switch (op) {
    case kWriteMemory: case kExecInitCode: case kSetBootInfo: case kWriteDma:
      return kSptiDataOut;
    // Any opcode not listed above counts as a read, so a new data-out opcode must be added to the
    // list.
    default:
      return kSptiDataIn;
  }
}

}  // namespace

Command Make(std::uint8_t op, std::uint8_t length, std::uint8_t direction, std::uint32_t data_length) {
  Command c;
  c.cdb[0] = 0xE0;
  c.cdb[1] = op;
  c.length = length;
  // A transfer of no bytes overrides the requested direction, so Memory with length 0 or Dma with
  // 0 sectors becomes a no-data command.
  c.direction = data_length == 0 ? static_cast<std::uint8_t>(kSptiNoData) : direction;
  c.data_length = data_length;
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
  Command c = Make(op, 11, DirectionOf(op), sectors * kSectorBytes);
  qv::PutBe16(&c.cdb[2], address);
  c.cdb[8] = sectors;
  return c;
}

Command ExecInitCode(std::uint16_t address, std::uint8_t sectors) {
  // Unlike Dma and BootInfo, a count of 0 is raised to 1, both in the block and in the transfer
  // length.
  const std::uint8_t n = sectors == 0 ? 1 : sectors;
  Command c = Make(kExecInitCode, 13, kSptiDataOut, n * kSectorBytes);
  qv::PutBe16(&c.cdb[2], address);
  c.cdb[8] = n;
  return c;
}

Command BootInfo(std::uint8_t op, std::uint8_t sectors) {
  Command c = Make(op, 9, DirectionOf(op), sectors * kSectorBytes);
  c.cdb[8] = sectors;
  return c;
}

Command JumpROM(std::uint8_t code, std::uint8_t argument) {
  Command c = Make(kDeviceControl, 6, kSptiNoData, 0);
  // The device-control builders all keep the code in byte 4. This one adds an argument in byte 5,
  // while JumpAddress uses bytes 2 and 3.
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
  // The four words fill bytes 7 to 14 without a gap, which is why the length is 15.
  qv::PutBe16(&c.cdb[7], w4);
  qv::PutBe16(&c.cdb[9], w5);
  qv::PutBe16(&c.cdb[11], w6);
  qv::PutBe16(&c.cdb[13], w7);
  return c;
}

Command ReadBadColumn(std::uint8_t ce, std::uint8_t planes, std::uint8_t p3, std::uint16_t w1, std::uint16_t w2,
                      std::uint8_t sectors) {
  Command c = Make(kReadBadColumn, 11, kSptiDataIn, sectors * kSectorBytes);
  c.cdb[2] = ce;
  c.cdb[3] = planes;
  c.cdb[4] = p3;
  qv::PutBe16(&c.cdb[5], w1);
  // The sector count keeps its place in byte 8, as in the DMA commands, so it sits between the two
  // words and byte 7 stays unset.
  c.cdb[8] = sectors;
  qv::PutBe16(&c.cdb[9], w2);
  return c;
}

Command PreSetReadRetry() { return Make(kPreSetReadRetry, 9, kSptiNoData, 0); }
Command InitDG() { return Make(kInitDG, 16, kSptiNoData, 0); }

}  // namespace dginit_common::cdb
