// The sorting firmware that the DMA-loaded code runs: its start, its memory
// operations, its variable area, the operation key of its commands and its faults.
#include <gtest/gtest.h>

#include "shared/sort_records.h"
#include "sim/fault_injection.h"
#include "test_util.h"

namespace {

using namespace sim_test;
using sim::DataDirection;

// Drives the sorting firmware through vendor commands that begin E0 EE, where byte 2 picks the
// operation. After a start command, 0x10 reads and 0x11 writes drive memory, and operation 0 with
// a mode byte carries the handshake. Much of the firmware's state is visible in its variable area,
// so many tests send a command and then read that area back with 0x10. Address and length go high
// byte first: 0x0E00 and 16 become 0E 00 00 10.
Bytes SortOp(std::uint8_t op, std::uint16_t address, std::uint16_t length) {
  return {0xE0, 0xEE, op, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 2, 0, 0, 0, 0, 0, 0, 0, 0};
}


Bytes StartCdb() {
  Bytes c(16, 0);
  c[0] = 0xE0;
  c[1] = 0xEE;
  return c;
}

// The behaviour has to be registered before the start command that runs it. A failed ASSERT in
// here leaves only this helper, so the calling test would carry on.
void StartFirmware(TestDrive& d, sim::SortingFirmwareOptions options = {}) {
  d->RegisterInitBehaviour(sim::InitCodeKind::kFourthStage, {std::uint8_t{0xEE}, std::nullopt, std::nullopt, {}},
                           sim::behaviour::SortingFirmware(options));
  ASSERT_TRUE(Good(Exec(*d, StartCdb())));
}

// The same read is sent before and after the start, so the running firmware is the one thing that
// differs.
TEST(SortingFirmware, OperationsNeedTheRunningFirmware) {
  TestDrive d;
  const Result before = In(*d, SortOp(0x10, 0x0E00, 16), 1024);
  EXPECT_FALSE(Good(before));
  EXPECT_EQ(SenseOf(before.reply), sim::sense::kInvalidField);
  StartFirmware(d);
  EXPECT_TRUE(Good(In(*d, SortOp(0x10, 0x0E00, 16), 1024)));
}

// Reads 27 bytes so that the answer reaches byte 26, the ready byte. Byte 0 is 1 while the
// firmware runs and byte 13 is the error flag.
TEST(SortingFirmware, VariableAreaSaysItRunsInEitherLayout) {
  for (std::uint16_t base : {0x0E00, 0x1000}) {
    TestDrive d;
    sim::SortingFirmwareOptions o;
    o.var_base = base;
    o.ready = 0;
    StartFirmware(d, o);
    const Result r = In(*d, SortOp(0x10, base, 27), 1024);
    ASSERT_TRUE(Good(r));
    EXPECT_EQ(r.data[0], 1);
    EXPECT_EQ(r.data[13], 0);
    EXPECT_EQ(r.data[26], 0);  // ready only when the options say so
  }
}

// Each direction writes with one command family and reads with the other, so separate copies of
// the memory would show up.
TEST(SortingFirmware, MemoryOperationsReachTheSpaceOfTheVendorCommands) {
  TestDrive d;
  StartFirmware(d);
  Bytes data(512, 0);
  data[0] = 0x1C;
  data[1] = 0x2D;
  ASSERT_TRUE(Good(Out(*d, SortOp(0x11, 0xC831, 2), data)));
  // E0 00 (space 2) reads what EE 11 wrote.
  const Result vendor = In(*d, {0xE0, 0x00, 0x02, 0xC8, 0x31, 0x00, 0x02}, 2);
  ASSERT_TRUE(Good(vendor));
  EXPECT_EQ(vendor.data, (Bytes{0x1C, 0x2D}));
  // E0 01 writes what EE 10 reads; a longer buffer keeps its tail.
  ASSERT_TRUE(Good(Out(*d, {0xE0, 0x01, 0x02, 0x20, 0x00, 0x00, 0x01}, {0x77})));
  const Result back = In(*d, SortOp(0x10, 0x2000, 1), 1024);
  ASSERT_TRUE(Good(back));
  EXPECT_EQ(back.data[0], 0x77);
  EXPECT_EQ(back.data[1], 0xEE);
}

TEST(SortingFirmware, MalformedAndUnknownOperationsFail) {
  TestDrive d;
  StartFirmware(d);
  // Each case breaks one rule of a command that is otherwise well formed. A length of 513 would
  // still fit the 1024-byte transfer, so it is the chunk limit that refuses it.
  struct Case {
    const char* name;
    Bytes cdb;
    DataDirection dir;
    std::size_t bytes;
  } cases[] = {
      {"chunk above 512", SortOp(0x10, 0x0E00, 513), DataDirection::kIn, 1024},
      {"byte 7 not 2", [] { Bytes c = SortOp(0x10, 0x0E00, 16); c[7] = 1; return c; }(), DataDirection::kIn, 1024},
      {"three sectors", SortOp(0x10, 0x0E00, 16), DataDirection::kIn, 1536},
      {"read sent as data out", SortOp(0x10, 0x0E00, 16), DataDirection::kOut, 1024},
      {"unknown operation", SortOp(0x5F, 0, 0), DataDirection::kNone, 0},
  };
  for (const Case& c : cases) {
    const Result r = Exec(*d, c.cdb, c.dir, Bytes(c.bytes, 0));
    EXPECT_FALSE(Good(r)) << c.name;
    EXPECT_EQ(SenseOf(r.reply), sim::sense::kInvalidField) << c.name;
  }
}

// The second start command has the same bytes as the first, but 512 bytes beginning with 4TH have
// been loaded at 0xC000 in between. The code started then is no sorting firmware, so operation
// 0x10 is refused again.
TEST(SortingFirmware, AnotherCodeStartEndsTheFirmware) {
  TestDrive d;
  StartFirmware(d);
  d->RegisterInitBehaviour(sim::InitCodeKind::kFourthStage,
                           {std::uint8_t{0xEE}, std::nullopt, std::nullopt, Text("4TH")}, sim::behaviour::Succeed());
  Bytes code = Text("4TH");
  code.resize(512, 0);
  ASSERT_TRUE(Good(Out(*d, {0xE0, 0x27, 0xC0, 0x00, 0, 0, 0, 0, 0x01, 0, 0}, code)));
  ASSERT_TRUE(Good(Exec(*d, StartCdb())));
  EXPECT_FALSE(Good(In(*d, SortOp(0x10, 0x0E00, 16), 1024)));
}

TEST(SortingFirmware, KeyNamesTheOperationAndAFaultHitsOnlyIt) {
  const sim::CommandKey mem = sim::KeyOfCdb(SortOp(0x10, 0x0E00, 204));
  EXPECT_EQ(mem.op, 0xEE);
  EXPECT_EQ(mem.operation, 0x10);
  EXPECT_EQ(mem.address, 0x0E00u);
  EXPECT_EQ(mem.count, 204u);
  // Operation 0x21 has its address in bytes 6 and 7, so 01 and 23 give 0x0123; the memory
  // operations have theirs in bytes 3 and 4.
  Bytes erase = SortOp(0x21, 0, 0);
  erase[6] = 0x01;
  erase[7] = 0x23;
  const sim::CommandKey e = sim::KeyOfCdb(erase);
  EXPECT_EQ(e.operation, 0x21);
  EXPECT_EQ(e.address, 0x0123u);

  TestDrive d;
  StartFirmware(d);
  // The rule names operation 0x11 as well as op 0xEE. The 0x10 reads share that op and must still
  // pass, as they are also how the test sees the error flag and the unwritten byte.
  sim::FaultRule rule;
  rule.op = 0xEE;
  rule.operation = 0x11;
  rule.action = sim::FaultAction::kSortingError;
  d->AddFault(rule);
  EXPECT_TRUE(Good(In(*d, SortOp(0x10, 0x0E00, 16), 1024)));  // another operation passes
  const Result failed = Out(*d, SortOp(0x11, 0x3000, 1), Bytes(1024, 0x42));
  EXPECT_FALSE(Good(failed));
  const Result area = In(*d, SortOp(0x10, 0x0E00, 16), 1024);
  EXPECT_EQ(area.data[13], 1);  // the error flag is set
  const Result untouched = In(*d, SortOp(0x10, 0x3000, 1), 1024);
  EXPECT_EQ(untouched.data[0], 0);  // the failed write did nothing
}

// Leaves byte 2 at 0, the operation of the start command; a nonzero mode in byte 3 makes it a
// handshake step instead.
Bytes ControlCdb(std::uint8_t mode, std::uint8_t sectors) {
  Bytes c(16, 0);
  c[0] = 0xE0;
  c[1] = 0xEE;
  c[3] = mode;
  c[4] = sectors;
  return c;
}

// A failed read gives 0xEE, which cannot be mistaken for ready (1) or not ready (0).
std::uint8_t ReadyByte(TestDrive& d, std::uint16_t base = 0x0E00) {
  const Result r = In(*d, SortOp(0x10, static_cast<std::uint16_t>(base + 26), 1), 1024);
  return Good(r) ? r.data[0] : 0xEE;
}

TEST(SortingFirmware, StartPlacesTheGeometryBlockAndTheRegistersTheSetUpReads) {
  TestDrive d;  // the profile of the test drive
  sim::SortingFirmwareOptions o;
  o.fmc_kind = 3;
  o.fmc_byte39 = 0x00;
  o.fmc_bc_data = {0x12, 0x34};
  o.fmc_byte_a8 = 0x56;
  o.ce_byte = 2;
  o.apb = {0xA1, 0xA2};
  StartFirmware(d, o);
  const sim::FlashProfile p = d->WithState([](sim::DriveState& st) { return st.config.profile; });
  const Result g = In(*d, SortOp(0x10, 0x0E00, 16), 1024);
  ASSERT_TRUE(Good(g));
  // Blocks per CE over all planes, stored high byte first in bytes 4 and 5: 512 blocks would read
  // as 2 and 0.
  const std::uint32_t per_ce = std::uint32_t{p.planes} * p.blocks_per_plane;
  EXPECT_EQ(g.data[1], p.ce_count);
  EXPECT_EQ(g.data[4], static_cast<std::uint8_t>(per_ce >> 8));
  EXPECT_EQ(g.data[5], static_cast<std::uint8_t>(per_ce));
  const Result fmc = In(*d, SortOp(0x10, 0xC800, 0xB0), 1024);
  ASSERT_TRUE(Good(fmc));
  // The kind sits in the high four bits, so 3 reads back as 0x30.
  EXPECT_EQ(fmc.data[36], 0x30);
  EXPECT_EQ(fmc.data[39], 0x00);
  EXPECT_EQ(fmc.data[0xA2], 0x12);
  EXPECT_EQ(fmc.data[0xA3], 0x34);
  EXPECT_EQ(fmc.data[0xA8], 0x56);
  EXPECT_EQ(fmc.data[0x31], 0x10);  // the DQS delay register stays
  EXPECT_EQ(In(*d, SortOp(0x10, 0x00CA, 1), 1024).data[0], 2);
  const Result apb = In(*d, SortOp(0x10, 0xC000, 3), 1024);
  // Two bytes are configured and three are read, so the third shows that memory after them stays
  // 0.
  EXPECT_EQ(Bytes(apb.data.begin(), apb.data.begin() + 3), (Bytes{0xA1, 0xA2, 0x00}));
}

// Mode 1 hands over the strength, mode 2 answers with a check value and four fresh bytes, and mode
// 3 must return those bytes before the ready byte becomes 1. Ready starts at 0 here so that the
// change can be seen.
TEST(SortingFirmware, HandshakeKeepsTheStrengthAnswersTheCheckValueAndGetsReady) {
  TestDrive d;
  sim::SortingFirmwareOptions o;
  o.ready = 0;
  StartFirmware(d, o);
  Bytes start(3072, 0);
  start[0] = 0x2A;
  ASSERT_TRUE(Good(Out(*d, ControlCdb(1, 6), start)));
  EXPECT_EQ(d->WithState([](sim::DriveState& st) { return st.sorting.correction_strength; }), 0x2A);
  EXPECT_FALSE(Good(Out(*d, ControlCdb(1, 5), Bytes(2560, 0))));  // the K641 block is 6 sectors

  const Result a = In(*d, ControlCdb(2, 2), 1024);
  ASSERT_TRUE(Good(a));
  EXPECT_EQ(a.data[69], kInit4CheckValue >> 8);
  EXPECT_EQ(a.data[70], kInit4CheckValue & 0xFF);
  // The four bytes come at offset 257 of the answer but go back at offset 154 of the finish block.
  const Bytes token(a.data.begin() + 257, a.data.begin() + 261);
  const Result again = In(*d, ControlCdb(2, 2), 1024);
  const Bytes token2(again.data.begin() + 257, again.data.begin() + 261);
  EXPECT_NE(token, token2);  // every answer has its own four bytes

  Bytes finish(1024, 0);
  std::copy(token.begin(), token.end(), finish.begin() + 154);
  // A finish with outdated bytes still completes with good status; the ready byte alone shows that
  // it was not accepted.
  ASSERT_TRUE(Good(Out(*d, ControlCdb(3, 2), finish)));
  EXPECT_EQ(ReadyByte(d), 0);  // the earlier answer's bytes do not count
  std::copy(token2.begin(), token2.end(), finish.begin() + 154);
  ASSERT_TRUE(Good(Out(*d, ControlCdb(3, 2), finish)));
  EXPECT_EQ(ReadyByte(d), 1);
}

// Returns the right four bytes, yet ready stays 0 because ready_on_handshake is off. The check
// value is sent high byte first, so 0x1234 arrives as 0x12 and 0x34.
TEST(SortingFirmware, HandshakeFaultsAreDriveSettings) {
  TestDrive d;
  sim::SortingFirmwareOptions o;
  o.check_value = 0x1234;
  o.ready_on_handshake = false;
  StartFirmware(d, o);
  const Result a = In(*d, ControlCdb(2, 2), 1024);
  ASSERT_TRUE(Good(a));
  EXPECT_EQ(a.data[69], 0x12);
  EXPECT_EQ(a.data[70], 0x34);
  Bytes finish(1024, 0);
  std::copy(a.data.begin() + 257, a.data.begin() + 261, finish.begin() + 154);
  ASSERT_TRUE(Good(Out(*d, ControlCdb(3, 2), finish)));
  EXPECT_EQ(ReadyByte(d), 0);
}

}  // namespace

namespace {

// One setting governs two refusals: writing 1 to byte 380 of the variable area, and loading a
// retry set at 0xD000. Both runs send the same commands, so the setting alone explains the
// difference.
TEST(SortingFirmware, AFailingSlcTableCheckRefusesItsControlByteAndRetrySetLoads) {
  for (bool fails : {false, true}) {
    sim::DriveConfig cfg;
    cfg.profile = TinyProfile();
    cfg.sort_faults.slc_table_check_fails = fails;
    TestDrive d(cfg);
    StartFirmware(d);
    Bytes one(512, 0);
    one[0] = 1;
    const Result check = Out(*d, SortOp(0x11, 0x0E00 + 380, 1), one);
    EXPECT_EQ(Good(check), !fails);
    const Result back = In(*d, SortOp(0x10, 0x0E00 + 380, 1), 1024);
    ASSERT_TRUE(Good(back));
    // A refused write must leave the byte at 0, not merely report an error.
    EXPECT_EQ(back.data[0], fails ? 0 : 1);
    // Other bytes, and 0 to the check byte, are written as ever.
    Bytes zero(512, 0);
    EXPECT_TRUE(Good(Out(*d, SortOp(0x11, 0x0E00 + 380, 1), zero)));
    // The data still starts with 1 here, so the refusal depends on the address and not on the
    // value alone.
    EXPECT_TRUE(Good(Out(*d, SortOp(0x11, 0x0E00 + 0xC0, 2), one)));
    // A retry set: 12,288 bytes to 0xD000.
    const Result set = Out(*d, {0xE0, 0x27, 0xD0, 0x00, 0, 0, 0, 0, 24, 0, 0}, Bytes(12288, 0x33));
    EXPECT_EQ(Good(set), !fails);
    // 24 sectors of 512 bytes make the 12,288 bytes. A refused load leaves the table empty, with
    // no partial set in it.
    EXPECT_EQ(d->WithState([](sim::DriveState& s) { return s.sorting.retry_table.size(); }), fails ? 0u : 12288u);
  }
}

}  // namespace
