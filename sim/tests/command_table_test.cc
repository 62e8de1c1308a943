// Decoding of every command: CDBs written out by hand with the replies and the
// sense the drive gives on a fresh tiny drive running its ROM.
#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "test_util.h"

namespace sim_test {
namespace {

using DD = sim::DataDirection;
namespace sense = sim::sense;

// One command and what must come back. `data_len` sizes the buffer and, for a command with data
// that succeeds, is also the exact transfer count expected; `at` lists just the stretches of the
// reply worth checking, so an empty list checks the status and the count alone.
struct CdbCase {
  const char* name;
  Bytes cdb;
  DD dir;
  std::size_t data_len;
  std::optional<sim::Sense> fails;               // unset: good status
  std::vector<std::pair<std::size_t, Bytes>> at;  // expected reply bytes at offsets
};

Bytes Zeros(std::size_t n) { return Bytes(n, 0); }
// Lets a case spell the leading bytes and fill the CDB to the length that selects its form. `n`
// must not be below the bytes given, since `resize` would cut them off.
Bytes Pad(Bytes b, std::size_t n) { b.resize(n, 0); return b; }
// The ID the tiny drive gives for its one CE. It has to agree with the profile behind `TestDrive`,
// as do the expectations in `kIdPage`.
const Bytes kId = {0x98, 0x3A, 0x98, 0xA3, 0x76, 0x51, 0x08, 0x1C};
// Byte 8 counts 512-byte units: 0x01 here goes with a 512-byte buffer, 0x02 in FlashIdTwoUnits
// with 1024, and zero units or a 48-byte buffer are refused.
const Bytes kIdStation = {0xE0, 0x10, 0x06, 0x90, 0x00, 0x0E, 0x00, 0x00, 0x01, 0x00};

// The ID page of the tiny drive in ROM: one CE, model 16.
const std::vector<std::pair<std::size_t, Bytes>> kIdPage = {
    {0, kId}, {8, Zeros(8)}, {16, Zeros(16)}, {136, {0x10, 0x00, 0x00, 0x01}},
    {143, {0x00, 0x00}}, {145, Text("K641 ROM 1.00")}, {192, {0, 0, 0}}};

// Every case runs on its own drive, so the order is free. Operations 0x00 and 0x01 carry the space
// in byte 2, the address in bytes 3 and 4 high byte first, and the count in byte 6: ReadModelByte
// reads one byte at 0x8FF0 of space 0. Sector commands count in 512 bytes, so 0x2E is 46 * 512 =
// 23552, which is accepted, while 0x2F already fails. DmaPastTheSpace asks for 512 bytes from
// 0xFF00, which would end at 0x10100, beyond the 16-bit space.
const CdbCase kCases[] = {
    // Standard commands.
    {"Inquiry48", {0x12, 0, 0, 0, 0x30, 0}, DD::kIn, 48, {},
     {{0, {0x00, 0x80, 0x00, 0x00, 0x3B}}, {8, Text("Generic ")}, {16, Text("Flash Disk      ")},
      {32, Text("0009")}, {36, {0x6E, 0x2B, 0x64, 0x1A}}, {40, Text("VXNT1")}, {45, Zeros(3)}}},
    {"TestUnitReady", Zeros(6), DD::kNone, 0, {}, {}},
    {"EjectMedia", {0x1B, 0, 0, 0, 0x02, 0}, DD::kNone, 0, {}, {}},
    {"LoadMedia", {0x1B, 0, 0, 0, 0x03, 0}, DD::kNone, 0, {}, {}},
    {"InquiryVitalPages", {0x12, 0x01, 0x80, 0, 0x30, 0}, DD::kIn, 48, sense::kInvalidField, {}},
    {"ReadTen", Pad({0x28}, 10), DD::kIn, 512, sense::kCommandSequence, {}},  // no swap code serves a LUN
    // Flash ID: station, drive-letter variants, engine alternate.
    {"FlashIdStation", kIdStation, DD::kIn, 512, {}, kIdPage},
    {"FlashIdSecondRead", {0xE0, 0x10, 0x06, 0x90, 0x30, 0x0E, 0, 0, 0x01, 0}, DD::kIn, 512, {}, kIdPage},
    {"FlashIdVariant1", {0xE0, 0x10, 0x08, 0x90, 0x00, 0x0E, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, DD::kIn, 512, {},
     kIdPage},
    {"FlashIdVariant2", {0xE0, 0x10, 0x08, 0x90, 0x00, 0x04, 0x44, 0x11, 0x01, 0x01, 0x01, 0x00}, DD::kIn, 512, {},
     kIdPage},
    {"FlashIdVariant3", {0xE0, 0x10, 0x08, 0x90, 0x00, 0x05, 0x44, 0x77, 0x01, 0x01, 0x01, 0x00}, DD::kIn, 512, {},
     kIdPage},
    {"FlashIdEngineAlternate", {0xE0, 0x10, 0x0C, 0x90, 0x00, 0x0E, 0, 0, 0x01, 0}, DD::kIn, 512, {}, kIdPage},
    {"FlashIdTwoUnits", {0xE0, 0x10, 0x06, 0x90, 0x00, 0x0E, 0, 0, 0x02, 0}, DD::kIn, 1024, {},
     {{0, kId}, {512, Zeros(512)}}},
    {"FlashIdNotReadId", {0xE0, 0x10, 0x06, 0x91, 0x00, 0x0E, 0, 0, 0x01, 0}, DD::kIn, 512, sense::kInvalidField, {}},
    {"FlashIdZeroUnits", {0xE0, 0x10, 0x06, 0x90, 0x00, 0x0E, 0, 0, 0x00, 0}, DD::kIn, 512, sense::kInvalidField, {}},
    {"FlashIdShortBuffer", kIdStation, DD::kIn, 48, sense::kInvalidField, {}},
    // Controller memory.
    {"ReadModelByte", {0xE0, 0x00, 0x00, 0x8F, 0xF0, 0x00, 0x01, 0, 0, 0}, DD::kIn, 1, {}, {{0, {0x10}}}},
    {"ReadMemoryEngineForm", {0xE0, 0x00, 0x02, 0x06, 0x9D, 0x00, 0x04}, DD::kIn, 4, {}, {{0, Zeros(4)}}},
    {"ReadPhyClock", {0xE0, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0, 0, 0}, DD::kIn, 4, {}, {{0, {0, 0, 0, 0x30}}}},
    {"ReadDqsDelay", {0xE0, 0x00, 0x02, 0xC8, 0x31, 0x00, 0x01, 0, 0, 0}, DD::kIn, 1, {}, {{0, {0x10}}}},
    {"ReadSixtyFour", {0xE0, 0x00, 0x02, 0x07, 0xE0, 0x00, 0x40, 0, 0, 0}, DD::kIn, 64, {}, {{0, Zeros(64)}}},
    {"ReadSixtyFive", {0xE0, 0x00, 0x02, 0x07, 0xE0, 0x00, 0x41, 0, 0, 0}, DD::kIn, 65, sense::kInvalidField, {}},
    {"ReadCountZero", {0xE0, 0x00, 0x02, 0x07, 0xE0, 0x00, 0x00, 0, 0, 0}, DD::kIn, 1, sense::kInvalidField, {}},
    {"ReadSpaceFour", {0xE0, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0, 0, 0}, DD::kIn, 1, sense::kInvalidField, {}},
    {"ReadWrongDirection", {0xE0, 0x00, 0x02, 0x07, 0xE0, 0x00, 0x01, 0, 0, 0}, DD::kOut, 1, sense::kInvalidField, {}},
    {"ReadShortBuffer", {0xE0, 0x00, 0x02, 0x07, 0xE0, 0x00, 0x04, 0, 0, 0}, DD::kIn, 2, sense::kInvalidField, {}},
    {"WritePortTag", {0xE0, 0x01, 0x02, 0x07, 0xE0, 0x00, 0x20, 0, 0, 0}, DD::kOut, 32, {}, {}},
    {"WriteRom", {0xE0, 0x01, 0x00, 0x8F, 0xF0, 0x00, 0x01, 0, 0, 0}, DD::kOut, 1, sense::kInvalidField, {}},
    {"WriteMemoryDma", {0xE0, 0x27, 0xC0, 0x00, 0, 0, 0, 0, 0x01, 0, 0}, DD::kOut, 512, {}, {}},
    {"ReadMemoryDma", {0xE0, 0x26, 0xC0, 0x00, 0, 0, 0, 0, 0x01, 0, 0}, DD::kIn, 512, {}, {{0, Zeros(512)}}},
    {"DmaPastTheSpace", {0xE0, 0x27, 0xFF, 0x00, 0, 0, 0, 0, 0x01, 0, 0}, DD::kOut, 512, sense::kInvalidField, {}},
    // Boot data, bad columns, status, CIS.
    {"GetBootInfoBlank", Pad({0xE0, 0x22, 0, 0, 0, 0, 0, 0, 0x2E}, 10), DD::kIn, 23552, {},
     {{0, Bytes(16, 0xFF)}, {23536, Bytes(16, 0xFF)}}},
    {"GetBootInfoEngine", {0xE0, 0x22, 0, 0, 0, 0, 0, 0, 0x02}, DD::kIn, 1024, {}, {{1008, Bytes(16, 0xFF)}}},
    {"GetBootInfoTooMany", Pad({0xE0, 0x22, 0, 0, 0, 0, 0, 0, 0x2F}, 10), DD::kIn, 24064, sense::kInvalidField, {}},
    {"SetBootInfo", Pad({0xE0, 0x23, 0, 0, 0, 0, 0, 0, 0x01}, 10), DD::kOut, 512, {}, {}},
    {"SetBootInfoEngine", {0xE0, 0x23, 0, 0, 0, 0, 0, 0, 0x02}, DD::kOut, 1024, {}, {}},
    {"ReadBadColumn", {0xE0, 0x29, 0x04, 0x04, 0, 0, 0, 0, 0x05, 0}, DD::kIn, 2560, {},
     {{0, Bytes(16, 0xFF)}, {2544, Bytes(16, 0xFF)}}},
    {"ReadBadColumnEngine", {0xE0, 0x29, 0x00, 0x02, 0x00, 0x00, 0x00, 0, 0x05, 0, 0}, DD::kIn, 2560, {}, {}},
    {"VolumeStatus", Pad({0xE0, 0x30, 0, 0, 0, 0, 0, 0, 0x01}, 10), DD::kIn, 512, {}, {{54, {0x00}}}},
    {"GetStatus", Pad({0xE0, 0x32}, 6), DD::kIn, 48, {}, {{0, Zeros(48)}}},
    {"ReadCisInRom", Pad({0xE0, 0x38, 0, 0, 0, 0, 0, 0, 0x02}, 10), DD::kIn, 1024, sense::kCommandSequence, {}},
    {"Cmd43", Pad({0xE0, 0x43}, 6), DD::kIn, 2, {}, {{0, Zeros(2)}}},
    {"HardResetStation", {0xE0, 0x44, 0, 0, 0, 0, 0, 0x01, 0x07, 0}, DD::kIn, 4, {}, {{0, {0xE0, 0, 0, 0}}}},
    {"HardResetEngine", {0xE0, 0x44, 0, 0, 0, 0, 0, 0x80, 0x00, 0}, DD::kIn, 1, {}, {{0, {0xE0}}}},
    {"HardResetNoBuffer", {0xE0, 0x44, 0, 0, 0, 0, 0, 0x80, 0x00, 0}, DD::kIn, 0, sense::kInvalidField, {}},
    // Control and accepted commands.
    {"JumpToRomStation", {0xE0, 0x02, 0, 0, 0x04, 0x08, 0, 0, 0, 0}, DD::kNone, 0, {}, {}},
    {"JumpToRomEngine", {0xE0, 0x02, 0, 0, 0x04, 0x00}, DD::kNone, 0, {}, {}},
    {"JumpCopyBack", Pad({0xE0, 0x02, 0x12, 0x34, 0x05}, 15), DD::kNone, 0, {}, {}},
    {"ControlUnknownCode", {0xE0, 0x02, 0, 0, 0x07, 0x00, 0, 0, 0, 0}, DD::kNone, 0, sense::kInvalidField, {}},
    {"SwitchMode0", Pad({0xE0, 0xEF}, 6), DD::kNone, 0, {}, {}},
    {"SwitchMode2", Pad({0xE0, 0xF1}, 6), DD::kNone, 0, {}, {}},
    {"ReId", {0xE0, 0x81, 0x66, 0x00, 0x01, 0x02}, DD::kNone, 0, {}, {}},
    {"ResetFlash", Pad({0xE0, 0x0F, 0x01}, 9), DD::kNone, 0, {}, {}},
    {"HynixBootingStation", Pad({0xE0, 0x42}, 16), DD::kNone, 0, {}, {}},
    {"HynixBootingEngine", Pad({0xE0, 0x42}, 10), DD::kNone, 0, {}, {}},
    {"HynixTlcStation", Pad({0xE0, 0x45}, 16), DD::kNone, 0, {}, {}},
    {"PreSetReadRetry", Pad({0xE0, 0x28}, 9), DD::kNone, 0, {}, {}},
    {"ReadRetryStep", Pad({0xE0, 0x3A, 0x01, 0x02}, 11), DD::kNone, 0, {}, {}},
    {"SetFeatureDdr", Pad({0xE0, 0x39, 0xEF, 0x01, 0x25, 0, 0, 0, 0x01, 0x23}, 16), DD::kNone, 0, {}, {}},
    {"SetFeatureCalibration", Pad({0xE0, 0x39, 0xFF, 0x00, 0, 0, 0, 0, 0x01, 0x20}, 16), DD::kNone, 0, {}, {}},
    {"SetFeatureUnknown", Pad({0xE0, 0x39, 0x12, 0x01}, 16), DD::kNone, 0, sense::kInvalidField, {}},
    // Code runs and flash commands need the right controller state.
    {"ExecUnknownCode", Pad({0xE0, 0x03, 0x90, 0x00, 0, 0, 0, 0, 0x01}, 13), DD::kOut, 512,
     sense::kInvalidParameterList, {}},
    {"ExecZeroSectors", Pad({0xE0, 0x03, 0x90, 0x00}, 13), DD::kOut, 512, sense::kInvalidField, {}},
    {"Cmd04WithoutMarker", Pad({0xE0, 0x04, 0x00, 0, 0, 0, 0, 0, 0x01}, 10), DD::kOut, 512, sense::kInvalidField, {}},
    {"CompareWithoutInitCode", Pad({0xE0, 0x03, 0xA0, 0, 0, 0x83, 0x00, 0x05, 0x10}, 15), DD::kOut, 8192,
     sense::kCommandSequence, {}},
    {"StartInitMainWithoutIt", Pad({0xE0, 0x09}, 16), DD::kNone, 0, sense::kCommandSequence, {}},
    {"InitDgUnknownCode", Pad({0xE0, 0xEE}, 16), DD::kNone, 0, sense::kInvalidParameterList, {}},
    {"EraseWithoutInitCode", {0xE0, 0x11, 0, 0, 0x01, 0, 0, 0x08, 0, 0}, DD::kNone, 0, sense::kCommandSequence, {}},
    {"ReadPageWithoutInitCode", {0xE0, 0x14, 0, 0, 0x01, 0, 0, 0x08, 0x09, 0}, DD::kIn, 4608,
     sense::kCommandSequence, {}},
    {"ReadLbaInRom", Pad({0xE0, 0x17, 0, 0, 0, 0, 0, 0, 0x01}, 10), DD::kIn, 512, sense::kCommandSequence, {}},
    // Unknown operations and lengths.
    {"UnknownVendorOp", Pad({0xE0, 0x55}, 10), DD::kNone, 0, sense::kInvalidOpcode, {}},
    {"VendorWithoutOp", {0xE0}, DD::kNone, 0, sense::kInvalidOpcode, {}},
    {"ReadMemoryEightBytes", {0xE0, 0x00, 0x02, 0x07, 0xE0, 0x00, 0x01, 0x00}, DD::kIn, 1, sense::kInvalidOpcode, {}},
    {"Cmd16ByteShort", Pad({0xE0, 0x09}, 10), DD::kNone, 0, sense::kInvalidOpcode, {}},
    {"EmptyCdb", {}, DD::kNone, 0, sense::kInvalidOpcode, {}},
};

// GoogleTest finds this by argument-dependent lookup and prints the name of a failing case;
// without it the parameter would be dumped as raw bytes.
void PrintTo(const CdbCase& c, std::ostream* os) { *os << c.name; }

// Holds no drive: the test body builds one per case, so nothing carries over between commands.
class CdbTable : public ::testing::TestWithParam<CdbCase> {};

TEST_P(CdbTable, ReplyAndStatus) {
  const CdbCase& c = GetParam();
  TestDrive d;
  // The 0xEE fill tells a reply of zeros apart from a buffer the drive left alone. For a command
  // that sends data it is the payload, which as code matches nothing the drive knows.
  const Result r = Exec(*d, c.cdb, c.dir, Bytes(c.data_len, 0xEE));
  // Completion is the transport's part and is separate from the SCSI status: a refused command
  // still has to complete.
  ASSERT_TRUE(r.reply.completed);
  if (c.fails) {
    // Status 2 is CHECK CONDITION; the sense is 18 bytes in fixed format, where 0x70 marks a
    // current error.
    EXPECT_EQ(r.reply.status, 2);
    EXPECT_EQ(r.reply.sense_length, 18);
    EXPECT_EQ(r.reply.sense[0], 0x70);
    EXPECT_EQ(SenseOf(r.reply), *c.fails);
    // A refused command reports no bytes moved, whatever length its CDB asked for.
    EXPECT_EQ(r.reply.transferred, 0u);
    return;
  }
  // A hard assertion, since the bytes compared below mean nothing after a failure. Bytes 2 and 12
  // of the sense are the sense key and the additional sense code.
  ASSERT_EQ(r.reply.status, 0) << "sense " << int(r.reply.sense[2]) << "/" << int(r.reply.sense[12]);
  EXPECT_EQ(r.reply.transferred, c.dir == DD::kNone ? 0u : c.data_len);
  for (const auto& [offset, bytes] : c.at) {
    // Keeps the iterator range of the next check inside the buffer; an offset mistyped in the
    // table then fails here instead of reading past the end.
    ASSERT_LE(offset + bytes.size(), r.data.size());
    EXPECT_EQ(Bytes(r.data.begin() + offset, r.data.begin() + offset + bytes.size()), bytes) << "at " << offset;
  }
}

// GoogleTest accepts letters, digits and underscores in these names and requires them to differ,
// so each `name` in the table has to follow that.
INSTANTIATE_TEST_SUITE_P(Commands, CdbTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// The CDB lengths the station and the engines send, per operation.
struct OpLengths {
  // Byte 1 of the CDB, after the vendor opcode 0xE0.
  std::uint8_t op;
  DD dir;
  std::vector<int> lengths;
};

// Serves both loops of the test: the first checks the lengths, the second takes an operation
// missing here as unknown. An operation the drive learns to decode therefore needs a row, or the
// second loop fails once its length is one of those sampled there.
const OpLengths kLengths[] = {
    {0x00, DD::kIn, {7, 10}},    {0x01, DD::kOut, {7, 10}},  {0x02, DD::kNone, {6, 10, 15}},
    {0x03, DD::kOut, {13, 15}},  {0x04, DD::kOut, {10}},     {0x09, DD::kNone, {16}},
    {0x0F, DD::kNone, {9}},      {0x10, DD::kIn, {10, 12}},  {0x11, DD::kNone, {8, 10}},
    {0x13, DD::kNone, {6, 10}},  {0x14, DD::kIn, {10}},      {0x15, DD::kIn, {12}},
    {0x16, DD::kIn, {9, 10}},    {0x17, DD::kIn, {10}},      {0x19, DD::kOut, {10}},
    {0x1A, DD::kOut, {12}},      {0x1B, DD::kOut, {9}},      {0x1C, DD::kOut, {10}},
    {0x22, DD::kIn, {9, 10}},    {0x23, DD::kOut, {9, 10}},  {0x26, DD::kIn, {11}},
    {0x27, DD::kOut, {11, 16}},   {0x28, DD::kNone, {9}},     {0x29, DD::kIn, {10, 11}},
    {0x30, DD::kIn, {10}},       {0x32, DD::kIn, {6}},       {0x33, DD::kNone, {10}},
    {0x38, DD::kIn, {10}},
    {0x39, DD::kNone, {16}},     {0x3A, DD::kNone, {11}},    {0x42, DD::kNone, {10, 16}},
    {0x43, DD::kIn, {6}},        {0x44, DD::kIn, {10}},      {0x45, DD::kNone, {10, 16}},
    {0x74, DD::kNone, {10}},     {0x75, DD::kNone, {8}},     {0x79, DD::kNone, {10}},
    {0x7B, DD::kNone, {10}},     {0x81, DD::kNone, {6}},     {0xEE, DD::kNone, {16}},
    {0xEF, DD::kNone, {6}},      {0xF1, DD::kNone, {6}},
};

// One drive takes the whole run, so commands act on the state left by earlier ones. That doesn't
// matter, because the test just separates an invalid opcode from other outcomes: operation 0x09 at
// 16 bytes is refused while no init main is loaded, yet it counts as decoded.
TEST(CdbLengths, EachOperationIsDecodedAtItsLengthsOnly) {
  TestDrive d;
  for (const OpLengths& o : kLengths) {
    // Two bytes are the least that hold an operation; 16 is the longest length in the table.
    for (int len = 2; len <= 16; ++len) {
      Bytes cdb(len, 0);
      cdb[0] = 0xE0;
      cdb[1] = o.op;
      const Result r = Exec(*d, cdb, o.dir, Bytes(o.dir == DD::kNone ? 0 : 65536, 0));
      const bool accepted = std::find(o.lengths.begin(), o.lengths.end(), len) != o.lengths.end();
      // The sense is looked at just when the status is CHECK CONDITION; a good command has none to
      // compare.
      const bool decoded = !(r.reply.status == 2 && SenseOf(r.reply) == sense::kInvalidOpcode);
      EXPECT_EQ(decoded, accepted) << "op " << std::hex << int(o.op) << std::dec << " length " << len;
    }
  }
  // Every other vendor operation is unknown at any length.
  for (int op = 0; op < 256; ++op) {
    const bool listed = std::any_of(std::begin(kLengths), std::end(kLengths), [&](auto& o) { return o.op == op; });
    if (listed) continue;
    // The check samples these four CDB sizes, so it speaks for them and not for a length such as
    // 9.
    for (int len : {6, 10, 12, 16}) {
      Bytes cdb(len, 0);
      cdb[0] = 0xE0;
      cdb[1] = static_cast<std::uint8_t>(op);
      const Result r = Exec(*d, cdb);
      EXPECT_EQ(SenseOf(r.reply), sense::kInvalidOpcode) << "op " << op;
    }
  }
}

}  // namespace
}  // namespace sim_test
