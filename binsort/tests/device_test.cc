// The command and progress layer: the CDBs of every wrapper, the sender's rules and
// the controller-memory transfers, against a recording host and the simulated
// sorting firmware.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "binsort/context.h"
#include "binsort/device.h"
#include "binsort/settings_log.h"
#include "binsort_sim_host.h"
#include "platform/debug_output.h"
#include "platform/fake_clock.h"

namespace {

using binsort::sThrd;
using binsort_test::LoggedCommand;
using binsort_test::SimHost;
using Cdb = std::array<std::uint8_t, 16>;

// Builds a context wired to a recording host and a fake clock. With a null drive the test supplies
// the replies itself or sends no commands. Member order matters: the context holds a pointer to
// the clock, so it is declared last and destroyed first.
struct Harness {
  explicit Harness(sim::Drive* drive, std::uint8_t chip = 6, std::uint8_t port = 0) : host(drive, port) {
    // Waits move the fake clock forward on their own, so the pause tests finish without real
    // sleeping.
    clock.SetAutoAdvance(true);
    binsort::RunEnv env;
    env.clock = &clock;
    env.seed = 7;
    t = binsort::NewContext(env, SimHost::ProgressCallback, SimHost::CommandCallback);
    // The two callbacks are plain functions shared by all contexts. This handle leads them back to
    // the host that belongs to this one.
    t->handle = host.user();
    t->bPortID = port;
    t->bVxChip = chip;
    // 256 is the largest page count that adds no extra time to a program command. Tests that need
    // the longer time-out raise it to 512.
    t->wMaxPage = 256;
    t->bMaxSector = 16;
    t->wPageSize = 8640;
    // The map is set once, here. The Chip5 setup changes bVxChip later and does not call this
    // again.
    binsort::S_SetControllerAddressMap(*t, false);
  }
  platform::FakeClock clock;
  SimHost host;
  std::unique_ptr<sThrd> t;
};

// ------------------------------------------------------------------------------
// One row per wrapper and controller: the CDB, direction, data length and time-out,
// written out by hand.

struct Row {
  const char* name;
  // Runs on a fresh context just before the call, to change the fields that the row depends on.
  std::function<void(sThrd&)> setup;
  std::function<void(sThrd&)> call;
  // Bytes left out of a row's initialiser are zero, and the comparison covers all 16, so a stray
  // value in an unused byte fails the row too.
  Cdb cdb;
  std::uint8_t direction;
  // The transfer length in bytes, in whole 512-byte sectors, not the number of bytes the caller
  // asked for. Reading 16 bytes of controller memory moves 1024 on controller 6 and 512 on
  // controller 5.
  std::uint32_t length;
  // The wrapper's own value in seconds, before the sender's cap. The row with 6000 is therefore
  // expected on the wire as 200.
  std::uint32_t timeout;
};

void Chip5(sThrd& t) { t.bVxChip = 5; }
void Nothing(sThrd&) {}
// The two block list program rows need this count in entry 511. With it both send 0x0A in byte 4,
// which is 10 sectors or 5120 bytes.
void ThreeListBlocks(sThrd& t) { t.test_blocks[511] = 3; }

// Where a command moves data, byte 4 is the sector count and length is that count times 512,
// except for the memory commands, which hold an address in bytes 3 and 4. Controller 6 rounds the
// count up to even. Example: 3 blocks x 64 pages give 192 result bytes, which is one sector, sent
// as 2 and so 1024 bytes. The page read with retry status needs 16 sectors plus one for status,
// 17, sent as 18 (0x12). The range read allows 10 s per block: 1, 3 and 600 blocks give 10, 30 and
// 6000.
const Row kRows[] = {
    {"erase range", Nothing, [](sThrd& t) { binsort::D_EraseRange(t, 0x01, 0x23, 4, 9, 0); },
     {0xE0, 0xEE, 0x21, 0, 0, 0, 0x01, 0x23, 0x00, 0x04, 0x01}, kSptiDataOut, 0, 120},
    {"program pages, controller 6 clears bit 5", Nothing,
     [](sThrd& t) { binsort::D_ProgramPages(t, 0x00, 0x10, 2, 5, 0x100, 7, 8, 0x21); },
     {0xE0, 0xEE, 0x22, 0, 0x08, 0x01, 0x00, 0x10, 0x00, 0x02, 0x00, 0x05, 0x01, 0x00, 0x07, 0x08}, kSptiDataOut,
     4096, 60},
    {"program pages, controller 5 keeps bit 5", Chip5,
     [](sThrd& t) { binsort::D_ProgramPages(t, 0x00, 0x10, 2, 5, 0x100, 7, 8, 0x21); },
     {0xE0, 0xEE, 0x22, 0, 0x08, 0x21, 0x00, 0x10, 0x00, 0x02, 0x00, 0x05, 0x01, 0x00, 0x07, 0x08}, kSptiDataOut,
     4096, 60},
    {"read pages, bit 1: blocks x pages, even", Nothing,
     [](sThrd& t) { binsort::D_ReadPages(t, 0x00, 0x20, 3, 0, 0x40, 1, 16, 0x02); },
     {0xE0, 0xEE, 0x23, 0, 0x02, 0x02, 0x00, 0x20, 0x00, 0x03, 0x00, 0x00, 0x00, 0x40, 0x01, 0x10}, kSptiDataIn,
     1024, 30},
    {"read pages, bit 0 on controller 5", Chip5,
     [](sThrd& t) { binsort::D_ReadPages(t, 0x00, 0x20, 3, 0, 0x40, 1, 16, 0x01); },
     {0xE0, 0xEE, 0x23, 0, 0x03, 0x01, 0x00, 0x20, 0x00, 0x03, 0x00, 0x00, 0x00, 0x40, 0x01, 0x10}, kSptiDataIn,
     1536, 30},
    {"read pages, 600 result bytes", Nothing,
     [](sThrd& t) { binsort::D_ReadPages(t, 0x00, 0x00, 600, 0, 1, 0, 0, 0x04); },
     {0xE0, 0xEE, 0x23, 0, 0x02, 0x04, 0x00, 0x00, 0x02, 0x58, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}, kSptiDataIn,
     1024, 6000},
    {"read pages, 1 result byte", Nothing, [](sThrd& t) { binsort::D_ReadPages(t, 0x00, 0x07, 1, 0, 1, 0, 0, 0); },
     {0xE0, 0xEE, 0x23, 0, 0x02, 0x00, 0x00, 0x07, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}, kSptiDataIn,
     1024, 10},
    {"read page with retry status", Nothing,
     [](sThrd& t) { binsort::D_ReadPageRetry(t, 0x01, 0x02, 0x33, 4, 16, 0, 9); },
     {0xE0, 0xEE, 0x24, 0, 0x12, 0x00, 0x01, 0x02, 0x00, 0x01, 0x00, 0x33, 0x09, 0x01, 0x04, 0x10}, kSptiDataIn,
     9216, 10},
    {"erase block list, controller 6", Nothing, [](sThrd& t) { binsort::D_EraseBlockList(t, 5, 0); },
     {0xE0, 0xEE, 0x31, 0, 0x02, 0, 0, 0, 0, 0, 0x01}, kSptiDataOut, 1024, 120},
    {"erase block list, controller 5", Chip5, [](sThrd& t) { binsort::D_EraseBlockList(t, 5, 3); },
     {0xE0, 0xEE, 0x31, 0, 0x01, 0, 0, 0, 0, 0, 0x03}, kSptiDataOut, 512, 120},
    {"program block list", ThreeListBlocks, [](sThrd& t) { binsort::D_ProgramBlockList(t, 2, 4, 0); },
     {0xE0, 0xEE, 0x32, 0, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x04}, kSptiDataOut, 5120, 90},
    {"program block list repeat", ThreeListBlocks,
     [](sThrd& t) { binsort::D_ProgramBlockListRepeat(t, 2, 4, 0, 0); },
     {0xE0, 0xEE, 0x34, 0, 0x0A, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0x02, 0x04}, kSptiDataOut, 5120, 90},
    {"block list result, flags 1", Nothing, [](sThrd& t) { binsort::D_ReadBlockListResult(t, 1, 2, 3, 4, 1); },
     {0xE0, 0xEE, 0x32, 0, 0x04, 0x11, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0x03, 0x04}, kSptiDataIn, 2048, 30},
    {"block list result, flags 3: no data", Nothing,
     [](sThrd& t) { binsort::D_ReadBlockListResult(t, 1, 2, 3, 4, 3); },
     {0xE0, 0xEE, 0x32, 0, 0x00, 0x13, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0x03, 0x04}, kSptiDataOut, 0, 30},
    {"read block list, whole buffer", Nothing, [](sThrd& t) { binsort::D_ReadBlockList(t, 1, 2, 3, 0, 5, 6); },
     {0xE0, 0xEE, 0x33, 0, 0x10, 0x03, 0, 0, 0, 0, 0x05, 0x06, 0, 0, 0x01, 0x02}, kSptiDataIn, 8192, 30},
    {"read block list, 700 bytes, many pages", [](sThrd& t) { t.wMaxPage = 512; },
     [](sThrd& t) { binsort::D_ReadBlockList(t, 1, 2, 3, 700, 5, 6); },
     {0xE0, 0xEE, 0x33, 0, 0x02, 0x03, 0, 0, 0, 0, 0x05, 0x06, 0, 0, 0x01, 0x02}, kSptiDataIn, 1024, 50},
    {"read block list pages", Nothing, [](sThrd& t) { binsort::D_ReadBlockListPages(t, 1, 2, 3, 4, 2, 7, 8); },
     {0xE0, 0xEE, 0x33, 0, 0x02, 0x12, 0x01, 0x02, 0x07, 0x08, 0, 0, 0, 0, 0x03, 0x04}, kSptiDataIn, 1024, 10},
    {"write raw page", Nothing,
     [](sThrd& t) {
       // Two sectors, matching the last argument and the 1024 bytes that the row expects to go
       // out.
       std::uint8_t src[1024] = {};
       binsort::D_WriteRawPage(t, 1, 2, 9, 3, 0, src, 2);
     },
     {0xE0, 0xEE, 0x40, 0, 0x02, 0, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x03}, kSptiDataOut, 1024, 30},
    {"read raw page", Nothing, [](sThrd& t) { binsort::D_ReadRawPage(t, 1, 2, 0x0102, 3, 4, 0, 5); },
     {0xE0, 0xEE, 0x41, 0, 0x12, 0, 0x01, 0x02, 0x00, 0x01, 0x01, 0x02, 0x05, 0x01, 0x03, 0x04}, kSptiDataIn, 9216,
     2},
    {"read controller memory, controller 6", Nothing,
     [](sThrd& t) {
       std::uint8_t b[16];
       // The 16 goes into bytes 5 and 6 of the CDB, high byte first, while the transfer itself is
       // padded to two sectors.
       binsort::D_ReadCtrlMem(t, 0x0E00, b, sizeof b);
     },
     {0xE0, 0xEE, 0x10, 0x0E, 0x00, 0x00, 0x10, 0x02}, kSptiDataIn, 1024, 3},
    {"read controller memory, controller 5", Chip5,
     [](sThrd& t) {
       std::uint8_t b[16];
       // The same CDB as on controller 6; the difference is the transfer, which stays at one
       // sector because this controller takes odd counts.
       binsort::D_ReadCtrlMem(t, 0x0E00, b, sizeof b);
     },
     {0xE0, 0xEE, 0x10, 0x0E, 0x00, 0x00, 0x10, 0x02}, kSptiDataIn, 512, 3},
    {"write controller memory", Nothing,
     [](sThrd& t) {
       const std::uint8_t b = 0x44;
       // A single byte still travels as a 1024-byte transfer. The true count, 1, is in bytes 5 and
       // 6.
       binsort::D_WriteCtrlMem(t, 0xC831, &b, 1);
     },
     {0xE0, 0xEE, 0x11, 0xC8, 0x31, 0x00, 0x01, 0x02}, kSptiDataOut, 1024, 3},
    {"init-4 control mode 1, controller 6", Nothing, [](sThrd& t) { binsort::D_Init4Control(t, 1); },
     {0xE0, 0xEE, 0x00, 0x01, 0x06}, kSptiDataOut, 3072, 5},
    {"init-4 control mode 1, controller 5", Chip5, [](sThrd& t) { binsort::D_Init4Control(t, 1); },
     {0xE0, 0xEE, 0x00, 0x01, 0x05}, kSptiDataOut, 2560, 5},
    {"init-4 control mode 2 reads", Nothing, [](sThrd& t) { binsort::D_Init4Control(t, 2); },
     {0xE0, 0xEE, 0x00, 0x02, 0x02}, kSptiDataIn, 1024, 5},
    {"init-4 control mode 4 has no data", Nothing, [](sThrd& t) { binsort::D_Init4Control(t, 4); },
     {0xE0, 0xEE, 0x00, 0x04, 0x00}, kSptiDataOut, 0, 5},
    {"set mode 2", Nothing, [](sThrd& t) { binsort::D_SetMode(t, 2); }, {0xE0, 0xEE, 0x78, 0x02, 0x02},
     kSptiDataOut, 1024, 5},
    {"set mode 1", Nothing, [](sThrd& t) { binsort::D_SetMode(t, 1); }, {0xE0, 0xEE, 0x78, 0x01, 0x00},
     kSptiDataOut, 0, 5},
    {"ED3 cell mode: bit 3 cleared, bit 1 doubles the program time-out",
     [](sThrd& t) {
       t.bFlashType = 2;
       t.bPageType = 3;
       // 0x0E is binary 1110. Clearing bit 3 leaves 0x06, which the row expects in byte 3 of the
       // CDB.
       t.bEd3Mode = 0x0E;
     },
     [](sThrd& t) { binsort::D_ProgramPages(t, 0x00, 0x01, 1, 0, 0x100, 0, 4, 0); },
     {0xE0, 0xEE, 0x22, 0x06, 0x04, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x04},
     kSptiDataOut, 2048, 60},
    {"ED3_1P cell mode: bit 1 cleared, bit 4 set",
     [](sThrd& t) {
       t.bFlashType = 2;
       t.bPageType = 5;
       // Clearing bit 1 of 0x02 leaves 0, and setting bit 4 gives the 0x10 expected in byte 3.
       t.bEd3Mode = 0x02;
     },
     [](sThrd& t) { binsort::D_EraseRange(t, 0x00, 0x02, 1, 0, 2); },
     {0xE0, 0xEE, 0x21, 0x10, 0, 0, 0x00, 0x02, 0x00, 0x01, 0x02}, kSptiDataOut, 0, 120},
    {"program time-out with flash option bit 4 and repeats",
     [](sThrd& t) {
       t.bFlashOpt1 = 0x10;
       t.bProgramRepeat = 3;
     },
     [](sThrd& t) { binsort::D_ProgramPages(t, 0x00, 0x01, 1, 0, 0x100, 0, 1, 0); },
     {0xE0, 0xEE, 0x22, 0, 0x01, 0, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01}, kSptiDataOut,
     512, 60},
};

// Takes each row through a fresh harness, so one row's setup cannot reach the next, and compares
// what the host recorded with the hand-written values.
TEST(SortWrappers, EachSendsItsCdbDirectionLengthAndTimeout) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    Harness h(nullptr);
    // Reports success for the command. A failure would make the sender read the status block as
    // well, and the log would no longer hold exactly one entry.
    h.host.answer = [](SptiCommand&) { return 1; };
    row.setup(*h.t);
    row.call(*h.t);
    const std::vector<LoggedCommand> log = h.host.Commands();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].cdb, row.cdb);
    EXPECT_EQ(log[0].direction, row.direction);
    EXPECT_EQ(log[0].length, row.length);
    // The sender limits time-outs to 200 s, so the row's value is capped in the same way before
    // the comparison. The lower limit of 2 s does not matter here, as the smallest value in the
    // table is 2.
    EXPECT_EQ(log[0].timeout, std::min<std::uint32_t>(row.timeout, 200));
  }
}

TEST(SortWrappers, ProgramTimeoutIsComputedWide) {
  // 13 s for ED3 mode bit 3, + 18 for more than 256 pages, x 5 repeats, x 2 for cell bit 1:
  // 310 s, which in one byte would go out as 54 s. The sender caps it at 200 s.
  Harness h(nullptr);
  h.host.answer = [](SptiCommand&) { return 1; };
  h.t->bFlashType = 2;
  h.t->bEd3Mode = 0x0A;
  // Option bit 4 makes the repeat count part of the time-out.
  h.t->bFlashOpt1 = 0x10;
  h.t->wMaxPage = 512;
  h.t->bProgramRepeat = 5;
  // (13 + 18) x 5 x 2 = 310. This checks the calculation by itself; the command below checks what
  // is left of it after the cap.
  EXPECT_EQ(binsort::ProgramTimeout(*h.t, 0, binsort::CellModeByte(*h.t)), 310u);
  binsort::D_ProgramPages(*h.t, 0, 1, 1, 0, 512, 0, 1, 0);
  ASSERT_EQ(h.host.Commands().size(), 1u);
  EXPECT_EQ(h.host.Commands()[0].timeout, 200u);
}

// Covers transfers larger than the nominal data buffer. 18,344 bytes need 36 sectors. A page of 32
// sectors plus one for status makes 33, rounded up to 34.
TEST(SortWrappers, LargeReadsGetABufferThatHoldsTheirTransfer) {
  struct Case {
    const char* name;
    std::uint16_t page_size;
    std::uint8_t sectors_per_page;
    std::function<void(sThrd&)> call;
    std::uint32_t length;
  } cases[] = {
      {"raw page of 18,344 bytes", 18344, 32, [](sThrd& t) { binsort::D_ReadRawPage(t, 0, 0, 0, 0, 0, 0, 0); },
       36 * 512},
      {"16 KB page with its status sector", 17664, 32,
       [](sThrd& t) { binsort::D_ReadPageRetry(t, 0, 0, 0, 0, 32, 0, 0); }, 34 * 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(nullptr);
    h.t->wPageSize = c.page_size;
    h.t->bMaxSector = c.sectors_per_page;
    h.t->bMaxK = 16;
    // The controller fills the whole transfer.
    h.host.answer = [](SptiCommand& cmd) {
      std::memset(cmd.Data, 0x5A, cmd.DataLength);
      return 1;
    };
    // A known value in test_blocks reveals a write that runs past the data buffer into it.
    std::memset(h.t->test_blocks, 0x11, sizeof h.t->test_blocks);
    c.call(*h.t);
    ASSERT_EQ(h.host.Commands().size(), 1u);
    EXPECT_EQ(h.host.Commands()[0].length, c.length);
    // Keeps the case meaningful: if the nominal capacity ever grew beyond this transfer, the test
    // would no longer exercise an oversized read.
    EXPECT_GT(c.length, binsort::kDataBufferCap);
    // The last byte of the transfer has arrived, so the data was not cut off at the nominal
    // capacity.
    EXPECT_EQ(h.t->data[c.length - 1], 0x5A);
    for (std::uint8_t b : h.t->test_blocks) ASSERT_EQ(b, 0x11);  // nothing past the buffer
  }
}

// ------------------------------------------------------------------------------
// The sender on the simulated sorting firmware.

struct SimHarness : Harness {
  explicit SimHarness(std::uint8_t port = 0) : SimHarness(binsort_test::StartSortingDrive(), port) {}
  // The base is initialised before the drive member, so d still owns the drive when d.get() is
  // read. The later move changes the owner and not the address, and the host's pointer stays
  // valid.
  SimHarness(std::unique_ptr<sim::Drive> d, std::uint8_t port) : Harness(d.get(), 6, port), drive(std::move(d)) {}
  std::unique_ptr<sim::Drive> drive;

  // Looks straight into the simulated memory and sends no command, so the host's log is not
  // disturbed. The 2 is the value that the memory commands carry in byte 7 of their CDB.
  std::uint8_t Memory(std::uint16_t address) {
    return drive->WithState([&](sim::DriveState& s) { return s.memory.Byte(2, address); });
  }
  void SetMemory(std::uint16_t address, std::uint8_t value) {
    drive->WithState([&](sim::DriveState& s) { s.memory.SetByte(2, address, value); });
  }
};

// Builds by hand the CDB of a 16-byte memory read, so that a test can call D_SendCommand directly
// with a time-out of its own choice.
void PrepareRead(sThrd& t, std::uint16_t address) {
  std::memset(t.cdb, 0, sizeof t.cdb);
  t.cdb[0] = 0xE0;
  t.cdb[1] = 0xEE;
  t.cdb[2] = 0x10;
  t.cdb[3] = static_cast<std::uint8_t>(address >> 8);
  t.cdb[4] = static_cast<std::uint8_t>(address);
  t.cdb[6] = 16;
  t.cdb[7] = 2;
}

TEST(SortSender, TimeoutsAreClampedToTwoAndTwoHundredSeconds) {
  SimHarness h;
  for (const auto& [given, sent] : {std::pair<std::uint32_t, std::uint32_t>{0, 2}, {250, 200}, {120, 120}}) {
    // The same harness serves all three time-outs, so the log is emptied to keep the count at one.
    h.host.ClearLog();
    PrepareRead(*h.t, 0x0E00);
    EXPECT_TRUE(binsort::D_SendCommand(*h.t, kSptiDataIn, h.t->data, 2, given));
    ASSERT_EQ(h.host.Commands().size(), 1u);
    EXPECT_TRUE(h.host.Commands()[0].ok);
    EXPECT_EQ(h.host.Commands()[0].timeout, sent) << given;
  }
  EXPECT_EQ(h.t->data[0], 1);  // the firmware runs: byte 0 of its variable area
}

// Each of the four codes makes the sender drop the command and leave the code in place. The return
// value is still true, so a caller that must know whether the command went out has to look at
// st.status.
TEST(SortSender, UnderAStickyStatusNothingLeavesAndTheResultIsSuccess) {
  for (std::uint8_t code : {0x84, 0x8E, 0x92, 0x96}) {
    SimHarness h;
    h.t->st.status = code;
    EXPECT_TRUE(binsort::D_EraseRange(*h.t, 0, 1, 1, 0, 1)) << int(code);
    EXPECT_TRUE(h.host.Commands().empty()) << int(code);
    EXPECT_EQ(h.host.Progress().size(), 1u);  // the report still goes out
    EXPECT_EQ(h.t->st.status, code);
  }
}

// The command waits inside the sender: it reports progress once a second, and the host may change
// the status during such a report. Here the third report writes 0x06, which ends the pause.
TEST(SortSender, APauseHoldsUntilTheValueChangesThenBecomesOne) {
  SimHarness h;
  h.t->st.status = sortstatus::kPause;
  h.host.WriteStatusAt(3, 0x06);  // the first report and two in the pause
  const platform::Millis before = h.clock.Now();
  std::uint8_t b = 0;
  binsort::D_ReadCtrlMem(*h.t, 0x0E00, &b, 1);
  // Two waits of 1000 ms, one for each report made inside the pause.
  EXPECT_EQ(h.clock.Now() - before, platform::Millis(2000));
  EXPECT_EQ(h.host.Progress().size(), 3u);
  EXPECT_EQ(h.t->st.status, sortstatus::kDone);
  // The command was held back, not dropped: it goes out once after the pause, and the byte it
  // reads proves that it was carried out.
  EXPECT_EQ(h.host.Commands().size(), 1u);
  EXPECT_EQ(b, 1);
}

TEST(SortSender, AStopWrittenDuringAPauseStays) {
  SimHarness h;
  h.t->st.status = sortstatus::kPause;
  // The second report is the first one made inside the pause.
  h.host.WriteStatusAt(2, sortstatus::kStop);
  EXPECT_TRUE(binsort::D_EraseRange(*h.t, 0, 1, 1, 0, 1));
  // Unlike 0x06 in the previous test, a stop is not replaced by kDone, and the waiting command is
  // dropped although the call returns true.
  EXPECT_EQ(h.t->st.status, sortstatus::kStop);
  EXPECT_TRUE(h.host.Commands().empty());
}

// Follows the recovery after a failed command: read the status block, find the error flag, write a
// zero over it. That makes three commands in a fixed order, and the caller learns of the error
// from st.status, not from the return value.
TEST(SortSender, AControllerErrorIsClearedOnceAndReportedAsSuccess) {
  SimHarness h;
  sim::FaultRule rule;
  rule.op = 0xEE;
  // Selects the command by byte 2 of its CDB, here the range erase. The status read (0x10) and the
  // clearing write (0x11) are not hit by the fault.
  rule.operation = 0x21;
  rule.action = sim::FaultAction::kSortingError;
  h.drive->AddFault(rule);
  EXPECT_TRUE(binsort::D_EraseRange(*h.t, 0, 1, 1, 0, 1));
  EXPECT_EQ(h.t->st.status, sortstatus::kControllerError);
  const std::vector<LoggedCommand> log = h.host.Commands();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_FALSE(log[0].ok);
  // The status block: 204 bytes at the variable base.
  EXPECT_EQ(log[1].cdb[2], 0x10);
  EXPECT_EQ(log[1].cdb[3], 0x0E);
  EXPECT_EQ(log[1].cdb[4], 0x00);
  EXPECT_EQ(log[1].cdb[6], 204);
  // One zero byte to base + 13.
  EXPECT_EQ(log[2].cdb[2], 0x11);
  EXPECT_EQ(log[2].cdb[3], 0x0E);
  EXPECT_EQ(log[2].cdb[4], 0x0D);
  EXPECT_EQ(log[2].cdb[6], 1);
  // Stops the test before the next line indexes an empty vector.
  ASSERT_FALSE(log[2].data_out.empty());
  EXPECT_EQ(log[2].data_out[0], 0);
  // The log shows that the write was sent; this shows that it reached the flag at 0x0E00 + 13.
  EXPECT_EQ(h.Memory(0x0E0D), 0);
}

// The rule has no action set, so the command fails while the controller's error flag stays clear.
// The sender then has nothing to clear, and no third command follows.
TEST(SortSender, AFailureWithoutErrorFlagIsSuccessWithoutStatusChange) {
  SimHarness h;
  sim::FaultRule rule;
  rule.op = 0xEE;
  rule.operation = 0x21;
  h.drive->AddFault(rule);
  EXPECT_TRUE(binsort::D_EraseRange(*h.t, 0, 1, 1, 0, 1));
  EXPECT_EQ(h.t->st.status, 0);
  EXPECT_EQ(h.host.Commands().size(), 2u);  // the command and the status read
}

// When the status read fails as well, the device counts as lost: the call returns false, the
// status is set and one line is logged.
TEST(SortSender, ALostDeviceIsReportedOnceAndLaterFailuresReturnAtOnce) {
  SimHarness h;
  h.t->log_att = binsort::kLogSteps;  // no file: the line goes to the debug output
  sim::FaultRule rule;
  rule.op = 0xEE;
  rule.operation = 0x21;
  rule.action = sim::FaultAction::kUnplugBefore;
  h.drive->AddFault(rule);
  // Must exist before the failing command, since that command writes the line to be counted.
  platform::DebugCapture capture;
  EXPECT_FALSE(binsort::D_EraseRange(*h.t, 0, 1, 1, 0, 1));
  EXPECT_EQ(h.t->st.status, sortstatus::kDeviceLost);
  EXPECT_EQ(capture.Count(u"Device No Found !!\n"), 1u);
  EXPECT_EQ(h.host.Commands().size(), 2u);  // the command and the status read that found nothing
  // While init-4 is left commands still go out; their failures no longer read the status.
  h.t->exiting = true;
  EXPECT_FALSE(binsort::D_EraseRange(*h.t, 0, 1, 1, 0, 1));
  // Two commands from before plus the failed erase. Another status read would make it four.
  EXPECT_EQ(h.host.Commands().size(), 3u);
  EXPECT_EQ(capture.Count(u"Device No Found"), 1u);
}

TEST(SortSender, ReportsSetTheLateBitAfterMoreThanASecond) {
  Harness h(nullptr);
  binsort::D_ReportProgress(*h.t);
  // One millisecond more than the limit, as the bit needs more than a second.
  h.clock.Advance(platform::Millis(1001));
  binsort::D_ReportProgress(*h.t);
  binsort::D_ReportProgress(*h.t);
  const auto calls = h.host.Progress();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].status & 0x40, 0);
  EXPECT_EQ(calls[1].status & 0x40, 0x40);
  // This report comes 1001 ms after the first but directly after the second, so the interval
  // counts from the previous report.
  EXPECT_EQ(calls[2].status & 0x40, 0);
}

TEST(SortGradingReads, AFailedReadLeavesUncorrectableInEveryResult) {
  struct Case {
    const char* name;
    std::function<void(sThrd&)> call;
    std::size_t bytes;
  } cases[] = {
      {"block list", [](sThrd& t) { binsort::D_ReadBlockList(t, 0, 0, 0, 700, 0, 0); }, 700},
      {"block list pages", [](sThrd& t) { binsort::D_ReadBlockListPages(t, 0, 0, 0, 0, 2, 0, 0); }, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimHarness h;
    sim::FaultRule rule;
    rule.op = 0xEE;
    rule.operation = 0x33;
    h.drive->AddFault(rule);
    // If the read left the buffer alone, the old 0x03 values would pass for grades. Overwriting
    // them with 0xCC is what the test demands.
    std::memset(h.t->data, 0x03, binsort::kDataBufferCap);  // a stale earlier result
    c.call(*h.t);
    EXPECT_EQ(h.t->st.status, 0);  // the controller was reachable
    for (std::size_t i = 0; i < c.bytes; ++i) ASSERT_EQ(h.t->data[i], 0xCC) << i;
  }
}

// A read the flash fails once (the drive stays present): the range read and the read
// with retry status grade it uncorrectable, the next read of that page grades as read.
TEST(SortGradingReads, AFailedPageReadIsUncorrectableAndTheNextIsNot) {
  constexpr std::uint16_t kBlock = 5, kPage = 2;
  // With four sectors of data the status sector begins at offset 2048.
  constexpr std::size_t kSectors = 4, kStatus = kSectors * 512;
  // Mode 2 of the range read: one result byte per page, 0xCC for uncorrectable.
  auto uncorrectable_range = [](const sThrd& t) { return t.data[0] == 0xCC; };
  // The page counts as uncorrectable if bit 0 of status byte 25, or bit 0 or 4 of status byte 29,
  // is set.
  auto uncorrectable_retry = [](const sThrd& t) {
    return (t.data[kStatus + 25] & 0x01) != 0 || (t.data[kStatus + 29] & 0x11) != 0;
  };
  struct Case {
    const char* name;
    std::uint8_t op;
    std::function<void(sThrd&)> read;
    std::function<bool(const sThrd&)> uncorrectable;
  } cases[] = {
      {"range read", 0x23, [](sThrd& t) { binsort::D_ReadPages(t, 0, kBlock, 1, kPage, 1, 0, kSectors, 0x02); },
       uncorrectable_range},
      {"read with retry status", 0x24,
       [](sThrd& t) { binsort::D_ReadPageRetry(t, 0, kBlock, kPage, 0, kSectors, 0x02, 0); }, uncorrectable_retry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SortFaults faults;
    // Names the operation, block and page to fail. The list goes to the drive when it is started,
    // so it has to be filled first.
    faults.failed_reads.push_back({c.op, kBlock, kPage, 0, 0});
    SimHarness h(binsort_test::StartSortingDrive(binsort_test::SortingProfile(), faults), 0);
    h.t->bMaxSector = kSectors;
    c.read(*h.t);
    EXPECT_EQ(h.t->st.status, 0);  // the controller was reachable
    EXPECT_TRUE(c.uncorrectable(*h.t));
    c.read(*h.t);
    EXPECT_FALSE(c.uncorrectable(*h.t));
  }
}

// ------------------------------------------------------------------------------
// Controller memory.

TEST(SortCtrlMem, ReadsInChunksOf512) {
  SimHarness h;
  for (int i = 0; i < 1000; ++i) h.SetMemory(static_cast<std::uint16_t>(0x3000 + i), static_cast<std::uint8_t>(i * 7));
  std::vector<std::uint8_t> out(1000);
  binsort::D_ReadCtrlMem(*h.t, 0x3000, out.data(), out.size());
  const std::vector<LoggedCommand> log = h.host.Commands();
  // 1000 bytes are one full chunk of 512 and a rest of 488.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ((Cdb{0xE0, 0xEE, 0x10, 0x30, 0x00, 0x02, 0x00, 0x02}), log[0].cdb);
  // The second chunk starts at 0x3000 + 0x200 = 0x3200 and asks for 0x01E8 = 488 bytes. The i * 7
  // pattern repeats after 256 bytes, so it is these addresses that tell the chunks apart.
  EXPECT_EQ((Cdb{0xE0, 0xEE, 0x10, 0x32, 0x00, 0x01, 0xE8, 0x02}), log[1].cdb);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(out[i], static_cast<std::uint8_t>(i * 7)) << i;
}

// The memory read fails for the chunk that covers 0x3200 once: the call says so, the
// first chunk arrives, the failed one leaves the caller's bytes; the next call reads all.
TEST(SortCtrlMem, AFailedChunkIsReportedAndLeavesTheCallersBytes) {
  sim::SortFaults faults;
  // For operation 0x10 the fault is found by memory address; block and page stay zero.
  faults.failed_reads.push_back({0x10, 0, 0, 0x3200, 0});
  SimHarness h(binsort_test::StartSortingDrive(binsort_test::SortingProfile(), faults), 0);
  for (int i = 0; i < 1000; ++i) h.SetMemory(static_cast<std::uint16_t>(0x3000 + i), static_cast<std::uint8_t>(i * 7));
  // A value known in advance shows which bytes the call left untouched.
  std::vector<std::uint8_t> out(1000, 0x5A);
  EXPECT_FALSE(binsort::D_ReadCtrlMem(*h.t, 0x3000, out.data(), out.size()));
  // st.status stays 0 for a failure without an error flag, so this field and the return value are
  // what report it. A later successful read clears it.
  EXPECT_TRUE(h.t->last_command_failed);
  EXPECT_EQ(h.t->st.status, 0);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(out[i], static_cast<std::uint8_t>(i * 7)) << i;
  for (int i = 512; i < 1000; ++i) ASSERT_EQ(out[i], 0x5A) << i;
  EXPECT_TRUE(binsort::D_ReadCtrlMem(*h.t, 0x3000, out.data(), out.size()));
  EXPECT_FALSE(h.t->last_command_failed);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(out[i], static_cast<std::uint8_t>(i * 7)) << i;
}

TEST(SortCtrlMem, WritesReachTheMemoryTheVendorCommandsRead) {
  SimHarness h;
  const std::uint8_t v = 0x1C;
  binsort::D_WriteCtrlMem(*h.t, 0xC831, &v, 1);
  // Checks the memory directly, so a write and a read that shared the same wrong address could not
  // hide each other.
  EXPECT_EQ(h.Memory(0xC831), 0x1C);
  std::uint8_t back = 0;
  binsort::D_ReadCtrlMem(*h.t, 0xC831, &back, 1);
  EXPECT_EQ(back, 0x1C);
}

// A list of 0x3000 bytes is sent as a table of 0x800 at 0x1800 to 0x1FFF. Its last word, the count
// at offset 0x2FFE, moves to the table's last word at 0x1FFE.
TEST(SortCtrlMem, APageListGoesOutAsTheControllersTable) {
  SimHarness h;
  std::vector<std::uint8_t> list(0x3000, 0xAB);
  list[0x2FFE] = 0x01;
  list[0x2FFF] = 0x23;
  binsort::D_WriteCtrlMem(*h.t, 0x1800, list.data(), list.size());
  const std::vector<LoggedCommand> log = h.host.Commands();
  ASSERT_EQ(log.size(), 4u);  // 0x800 bytes in four chunks
  // The fourth chunk starts at 0x1800 + 3 x 0x200 = 0x1E00.
  EXPECT_EQ(log[3].cdb[3], 0x1E);
  EXPECT_EQ(log[3].cdb[4], 0x00);
  EXPECT_EQ(h.Memory(0x1FFE), 0x01);
  EXPECT_EQ(h.Memory(0x1FFF), 0x23);
  EXPECT_EQ(h.Memory(0x1FFD), 0xAB);
  EXPECT_EQ(h.Memory(0x2000), 0x00);  // nothing beyond the table
  // The count alone goes to the table's last word.
  const std::uint8_t count[2] = {0x04, 0x56};
  // The address given is 0x47FE, and the write is redirected to 0x1FFE. The last check confirms
  // that nothing landed at 0x47FE itself.
  binsort::D_WriteCtrlMem(*h.t, 0x1800 + 0x2FFE, count, 2);
  EXPECT_EQ(h.Memory(0x1FFE), 0x04);
  EXPECT_EQ(h.Memory(0x1FFF), 0x56);
  EXPECT_EQ(h.Memory(0x47FE), 0x00);
}

// Each page is one bit, lowest bit first: page 9 is byte 1, bit 1, so 0x02. The bitmap's 768 bytes
// cover pages 0 to 6143, and larger numbers are limited to the last one.
TEST(SortCtrlMem, PageListBitmapHasTheCountInItsLastWord) {
  SimHarness h;
  std::uint8_t* list = h.t->page_list;
  const std::uint16_t pages[] = {0, 9, 6143, 7000};
  for (int i = 0; i < 4; ++i) binsort::S_PutBE16(list + 2 * i, pages[i]);
  binsort::S_PutBE16(list + binsort::kPageListCountOffset, 4);
  binsort::S_WritePageList(*h.t, list, binsort::kPageListBytes);
  EXPECT_EQ(h.Memory(0x1800), 0x01);
  EXPECT_EQ(h.Memory(0x1801), 0x02);
  EXPECT_EQ(h.Memory(0x1800 + 767), 0x80);  // 6143, and 7000 counts as 6143
  EXPECT_EQ(h.Memory(0x1FFE), 0x00);
  // The count is that of the list, 4, although only three bits are set because two entries fall on
  // page 6143.
  EXPECT_EQ(h.Memory(0x1FFF), 0x04);
  binsort::S_WritePageRange(*h.t, 8, 3);
  EXPECT_EQ(h.Memory(0x1800), 0x00);
  // Pages 8, 9 and 10 are bits 0 to 2 of byte 1. Byte 0 is now zero, so the range replaced the
  // earlier bitmap and was not merged into it.
  EXPECT_EQ(h.Memory(0x1801), 0x07);
  EXPECT_EQ(h.Memory(0x1FFF), 0x03);
}

TEST(SortRuns, PortsSortAtTheSameTimeWithoutSharingState) {
  // Each run has its own context, host and drive; only the callbacks are shared.
  std::vector<std::thread> runs;
  // One element per thread. Each thread writes just its own and the vector is not resized, so no
  // lock is needed.
  std::vector<int> mismatches(4, 0);
  for (std::uint8_t port = 0; port < 4; ++port) {
    // The port is captured by value because the loop variable changes while the threads run.
    runs.emplace_back([port, &mismatches] {
      SimHarness h(port);
      for (int i = 0; i < 50; ++i) {
        // The port number in the first byte exposes data that crossed over from another run, and
        // the counter exposes a stale value.
        const std::uint8_t v[2] = {port, static_cast<std::uint8_t>(i)};
        binsort::D_WriteCtrlMem(*h.t, 0x3000, v, 2);
        std::uint8_t back[2] = {};
        binsort::D_ReadCtrlMem(*h.t, 0x3000, back, 2);
        if (back[0] != v[0] || back[1] != v[1]) ++mismatches[port];
      }
      // 50 rounds of one write and one read make 100 commands, each with one progress report.
      if (h.host.Commands().size() != 100u || h.host.Progress().size() != 100u) ++mismatches[port];
    });
  }
  // The counters may be read only after all the threads have finished.
  for (std::thread& r : runs) r.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(SortPattern, EverySectorStartsWithTheMarkerWhateverThePattern) {
  Harness h(nullptr);
  for (std::uint8_t pattern : {0, 1, 2, 3}) {
    h.t->bPattern = pattern;
    // Fills 255 sectors, 130,560 bytes, and the loop below looks at the start of each.
    binsort::S_FillPattern(*h.t, h.t->write_buf, 255);
    for (int s = 0; s < 255; ++s) {
      const std::uint8_t* p = h.t->write_buf + s * 512;
      ASSERT_EQ(p[0], 0x33);
      ASSERT_EQ(p[1], 0x55);
      ASSERT_EQ(p[2], 0xAA);
    }
    const std::uint8_t* p = h.t->write_buf;
    if (pattern == 1) {
      EXPECT_EQ(p[100], 0x00);
    } else if (pattern == 2) {
      EXPECT_EQ(p[100] * 256 + p[101], 0xAA55);
    } else if (pattern == 3) {
      // Pattern 3 rises by one per byte. The cast keeps the difference at 1 even where the value
      // wraps from 0xFF to 0x00.
      EXPECT_EQ(static_cast<std::uint8_t>(p[101] - p[100]), 1);
    }
  }
}

// The bulk draw is the generator byte by byte: the low bytes of the runtime's
// rand() from seed 1 (41, 18467, 6334, 26500) come first, and for every length
// the bytes and the state after them are those of as many single draws.
TEST(SortRandom, BulkBytesAreTheSingleDrawsLowBytes) {
  Harness h(nullptr);
  h.t->rand_state = 1;
  std::uint8_t first[4] = {};
  binsort::S_RandBytes(*h.t, first, 4);
  // The low bytes of the four draws: 41 is 0x29, 18467 is 0x4823, 6334 is 0x18BE and 26500 is
  // 0x6784.
  EXPECT_EQ(std::vector<std::uint8_t>(first, first + 4), (std::vector<std::uint8_t>{0x29, 0x23, 0xBE, 0x84}));
  // The lengths lie on and around multiples of 16 and 32, where a bulk routine could switch
  // between block and remainder. Length 0 must leave the state unchanged.
  for (std::size_t n : {0, 1, 15, 16, 31, 32, 33, 47, 512, 1001}) {
    h.t->rand_state = 0x12345678u + static_cast<std::uint32_t>(n);
    const std::uint32_t start = h.t->rand_state;
    std::vector<std::uint8_t> bulk(n), single(n);
    binsort::S_RandBytes(*h.t, bulk.data(), n);
    const std::uint32_t after_bulk = h.t->rand_state;
    // Both methods must start from the same state, so it is put back after the bulk result has
    // been saved.
    h.t->rand_state = start;
    for (std::uint8_t& b : single) b = static_cast<std::uint8_t>(binsort::S_Rand(*h.t));
    EXPECT_EQ(bulk, single) << n << " bytes";
    EXPECT_EQ(after_bulk, h.t->rand_state) << n << " bytes";
  }
}

TEST(SortSmallRoutines, BitListRoundTrip) {
  std::uint8_t list[16] = {0x00, 0x03, 0x00, 0x0A, 0x20, 0x01};
  std::uint8_t bitmap[8192] = {};
  // A last argument of 0 turns big-endian numbers into bits. The entries are 3, 10 and 0x2001: bit
  // 3 of byte 0, bit 2 of byte 1, and bit 1 of byte 1024.
  binsort::S_BitListConvert(list, bitmap, 3, 0);
  EXPECT_EQ(bitmap[0], 0x08);
  EXPECT_EQ(bitmap[1], 0x04);
  EXPECT_EQ(bitmap[(0x2001 / 8) % 8192], 0x02);  // byte index taken modulo 8192
  std::uint8_t out[8] = {};
  // A last argument of 1 goes the other way and returns the number of entries found. With 16 bits
  // to search it finds 3 and 10 and does not reach 0x2001.
  EXPECT_EQ(binsort::S_BitListConvert(out, bitmap, 16, 1), 2);
  EXPECT_EQ(binsort::S_GetBE16(out), 3);
  EXPECT_EQ(binsort::S_GetBE16(out + 2), 10);
  EXPECT_EQ(binsort::S_Power(3, 4), 81u);
  // Counts the bits that differ: 0xF0 and 0x0F differ in all eight, 0x81 and 0x80 in the lowest
  // one.
  EXPECT_EQ(binsort::S_BitDiffCount(0xF0, 0x0F), 8);
  EXPECT_EQ(binsort::S_BitDiffCount(0x81, 0x80), 1);
}

}  // namespace
