// The K537 vendor commands: every wrapper's command block byte for byte, and the
// rules that need the drive's answers (memory pieces, the erase option byte, the
// repeats, the boot data's done mark, the native block a physical page lies in).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "k537_host.h"
#include "sim/fault_injection.h"

namespace dginit_k537::testing {
namespace {

// An FS address: CE 3, block 0x0A0B, page 0x0102, plane 1, mode bits 5.
constexpr _FS_MODE_ADDRESS_K537 kFs{3, 0x0A, 0x0B, 0x02, 0x01, 0, 1, 0x05};
// A VX address: block 0x0304, page 0x0506, CE group 2, extra mode 0x77.
constexpr _VX_MODE_ADDRESS_K537 kVx{0x03, 0x04, 0x06, 0x05, 0, 2, 0x77};
// Five different bytes make a swapped cycle visible: in the expected blocks 0x55, 0x44 and 0x33
// stand at bytes 4-6, and 0x22 and 0x11 only at bytes 9 and 10, behind the sector count.
constexpr _st5Cycle_K537 kCycles{{0x11, 0x22, 0x33, 0x44, 0x55}};
// The flash ID of the work-around erase, BootInfo bytes 1-6.
constexpr std::uint8_t kWorkAroundId[6] = {0x45, 0x4C, 0x98, 0xA3, 0x76, 0x51};

// One command as the host must log it. The length is the data phase in bytes, not in sectors, so a
// wrapper call for 3 sectors expects 1536, and a command without data expects 0 with kNone.
struct Expected {
  Bytes cdb;
  std::uint8_t direction;
  std::uint32_t length;
};

// The call runs on an engine of its own. The commands are compared in order and by number, so an
// extra or a missing command fails the row as much as a wrong byte does.
struct GoldenRow {
  std::string name;
  std::function<void(CDgInitK537&)> call;
  std::vector<Expected> commands;
};

constexpr std::uint8_t kOut = kSptiDataOut;
constexpr std::uint8_t kIn = kSptiDataIn;
constexpr std::uint8_t kNone = kSptiNoData;

// The buffer is static because the lambdas use it after this function has returned. Its 9216 bytes
// are the 18 sectors of the boot data read, the longest transfer in the table; a row with a longer
// one needs a larger buffer.
std::vector<GoldenRow> GoldenRows() {
  static Bytes buf(9216);
  // A one-byte memory read and write at 0xC845. The rows for an FS erase with the option expect
  // the read first, then one write before the erase and one after it. Only the blocks are compared
  // here; the values written are checked on the drive further down.
  const Expected option_read{{0xE0, 0x00, 0x02, 0xC8, 0x45, 0x00, 0x01}, kIn, 1};
  const Expected option_write{{0xE0, 0x01, 0x02, 0xC8, 0x45, 0x00, 0x01}, kOut, 1};
  return {
      {"physical write",
       [](CDgInitK537& e) { e.WritePhysicalCycleAddressData(0, 1, 0x90, 0x07, kCycles, buf.data(), 3); },
       {{{0xE0, 0x1A, 0x9C, 0x00, 0x55, 0x44, 0x33, 0x07, 0x03, 0x22, 0x11}, kOut, 1536}}},
      {"physical read",
       [](CDgInitK537& e) { e.ReadPhysicalCycleAddressData(0, 0, 0x30, 0x00, kCycles, buf.data(), 1); },
       {{{0xE0, 0x15, 0x38, 0x00, 0x55, 0x44, 0x33, 0x00, 0x01, 0x22, 0x11}, kIn, 512}}},
      {"bad columns", [](CDgInitK537& e) { e.ReadBadColumn(1, 2, 3, 0x1234, 0x5678, buf.data(), 4); },
       {{{0xE0, 0x29, 0x01, 0x02, 0x03, 0x12, 0x34, 0x00, 0x04, 0x56, 0x78}, kIn, 2048}}},
      {"FS page write", [](CDgInitK537& e) { e.WriteFSPageData(&kFs, 2, 0x40, buf.data(), 3, 99); },
       {{{0xE0, 0x1B, 0x06, 0x0A, 0x0B, 0x01, 0x02, 0x45, 0x03}, kOut, 1536}}},
      {"FS page read", [](CDgInitK537& e) { e.ReadFSPageData(&kFs, 1, 0x00, buf.data(), 2); },
       {{{0xE0, 0x16, 0x05, 0x0A, 0x0B, 0x01, 0x02, 0x05, 0x02}, kIn, 1024}}},
      {"VX page write", [](CDgInitK537& e) { e.WriteVXPageData(&kVx, 0x01, buf.data(), 2); },
       {{{0xE0, 0x19, 0x02, 0x03, 0x04, 0x05, 0x06, 0x09, 0x02, 0x77}, kOut, 1024}}},
      {"VX page read", [](CDgInitK537& e) { e.ReadVXPageData(&kVx, 0x00, buf.data(), 1); },
       {{{0xE0, 0x14, 0x02, 0x03, 0x04, 0x05, 0x06, 0x08, 0x01, 0x77}, kIn, 512}}},
      {"memory write of 64", [](CDgInitK537& e) { e.WriteMemory(0x1234, 2, buf.data(), 64); },
       {{{0xE0, 0x01, 0x02, 0x12, 0x34, 0x00, 0x40}, kOut, 64}}},
      {"memory write of 65", [](CDgInitK537& e) { e.WriteMemory(0x12F0, 2, buf.data(), 65); },
       {{{0xE0, 0x01, 0x02, 0x12, 0xF0, 0x00, 0x40}, kOut, 64}, {{0xE0, 0x01, 0x02, 0x13, 0x30, 0x00, 0x01}, kOut, 1}}},
      {"bank code read", [](CDgInitK537& e) { e.ReadMemory(0x8100, 6, buf.data(), 3); },
       {{{0xE0, 0x00, 0x06, 0x81, 0x00, 0x00, 0x03}, kIn, 3}}},
      {"DMA write", [](CDgInitK537& e) { e.WriteMemoryByDMA(0x4000, buf.data(), 2, 0x0300); },
       {{{0xE0, 0x27, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0x00}, kOut, 768}}},
      {"DMA read", [](CDgInitK537& e) { e.ReadMemoryByDMA(0x4000, buf.data(), 2, 0xFFFF); },
       {{{0xE0, 0x26, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00}, kIn, 1024}}},
      {"VX erase with the option", [](CDgInitK537& e) { e.EraseVXBlock(&kVx, 1); },
       {{{0xE0, 0x11, 0x02, 0x03, 0x04, 0x00, 0x00, 0x09}, kNone, 0}}},
      {"VX erase", [](CDgInitK537& e) { e.EraseVXBlock(&kVx, 0); },
       {{{0xE0, 0x11, 0x02, 0x03, 0x04, 0x00, 0x00, 0x08}, kNone, 0}}},
      {"VX erase, options disabled",
       [](CDgInitK537& e) {
         // The flag overrides the caller's option: the same call with option 1 gives 0x09 in the
         // last byte two rows above, and here 0x08, as if 0 had been passed.
         e.m_bDisableEraseOption = 1;
         e.EraseVXBlock(&kVx, 1);
       },
       {{{0xE0, 0x11, 0x02, 0x03, 0x04, 0x00, 0x00, 0x08}, kNone, 0}}},
      {"FS erase", [](CDgInitK537& e) { e.EraseFSBlock(&kFs, 0); },
       {{{0xE0, 0x13, 0x07, 0x0A, 0x0B, 0x00}, kNone, 0}}},
      {"FS erase with the option while erasing all",
       [](CDgInitK537& e) {
         // While everything is being erased, the bit 0x10 in byte 2 still carries the option (0x17
         // against 0x07), but the option byte in memory is neither read nor written, so one
         // command goes out instead of four.
         e.m_bErasingAll = 1;
         e.EraseFSBlock(&kFs, 1);
       },
       {{{0xE0, 0x13, 0x17, 0x0A, 0x0B, 0x00}, kNone, 0}}},
      {"FS erase with the option", [](CDgInitK537& e) { e.EraseFSBlock(&kFs, 1); },
       {option_read, option_write, {{0xE0, 0x13, 0x17, 0x0A, 0x0B, 0x00}, kNone, 0}, option_write}},
      {"FS erase with the option, options disabled",
       [](CDgInitK537& e) {
         // For an FS erase the flag only takes the bit 0x10 out of the erase command. The read and
         // both writes of the option byte are still sent, unlike in the erase-all row.
         e.m_bDisableEraseOption = 1;
         e.EraseFSBlock(&kFs, 1);
       },
       {option_read, option_write, {{0xE0, 0x13, 0x07, 0x0A, 0x0B, 0x00}, kNone, 0}, option_write}},
      {"FS erase, work-around on the named flash",
       [](CDgInitK537& e) {
         // The ID wins over the card mode: with the same mode byte 0x41, this row gets bit 0x20 in
         // byte 2 (0x27), and the next one, which leaves the ID alone, gets 0x40 (0x47). The copy
         // changes the rig's boot info, so the test has to restore it for later rows.
         std::copy(std::begin(kWorkAroundId), std::end(kWorkAroundId), e.m_pBootInfo + 1);
         e.m_pFSCardMode[0] = 0x41;
         e.m_bWorkAroundErase = 1;
         e.m_bWorkAroundErasing = 1;
         e.EraseFSBlock(&kFs, 0);
       },
       {{{0xE0, 0x13, 0x27, 0x0A, 0x0B, 0x00}, kNone, 0}}},
      {"FS erase, work-around on FS card mode 1",
       [](CDgInitK537& e) {
         e.m_pFSCardMode[0] = 0x41;
         e.m_bWorkAroundErase = 1;
         e.m_bWorkAroundErasing = 1;
         e.EraseFSBlock(&kFs, 0);
       },
       {{{0xE0, 0x13, 0x47, 0x0A, 0x0B, 0x00}, kNone, 0}}},
      {"FS erase, work-around not running",
       [](CDgInitK537& e) {
         e.m_pFSCardMode[0] = 0x41;
         // Only m_bWorkAroundErase is set here. Without m_bWorkAroundErasing as well, byte 2 stays
         // at the plain 0x07, so both flags are needed for a work-around bit.
         e.m_bWorkAroundErase = 1;
         e.EraseFSBlock(&kFs, 0);
       },
       {{{0xE0, 0x13, 0x07, 0x0A, 0x0B, 0x00}, kNone, 0}}},
      {"flash ID of every CE, one CE", [](CDgInitK537& e) { e.DoGetFlashID(buf.data(), 1); },
       {{{0xE0, 0x10, 0x06, 0x90, 0x00, 0x20, 0x00, 0x00, 0x01, 0x00}, kIn, 512}}},
      {"flash ID, four CEs",
       [](CDgInitK537& e) {
         // Four set bits stand for four CEs, and byte 5 grows with them: 4 x 0x20 = 0x80, against
         // 0x20 for the one CE of the row above. The null buffer does not shorten the command,
         // which still reads 512 bytes.
         e.m_pBootInfo[16] = 0x0F;
         e.DoGetFlashID(nullptr, 0);
       },
       {{{0xE0, 0x10, 0x00, 0x90, 0x00, 0x80, 0x00, 0x00, 0x01, 0x00}, kIn, 512}}},
      {"jump to the ROM", [](CDgInitK537& e) { e.DoJumpROM(3); }, {{{0xE0, 0x02, 0x00, 0x00, 0x03, 0x00}, kNone, 0}}},
      {"jump to an address", [](CDgInitK537& e) { e.DoJumpAddress(4, 0x1234); },
       {{{0xE0, 0x02, 0x12, 0x34, 0x04, 0x00}, kNone, 0}}},
      {"init code of 0 sectors", [](CDgInitK537& e) { e.DoExcuteInitCode(buf.data(), 0x9000, 0); },
       {{{0xE0, 0x03, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}, kOut, 512}}},
      {"copy-back jump",
       [](CDgInitK537& e) { e.DoJumpED3CopyBackCmd(5, 0x2345, 0x66, 0x0102, 0x0304, 0x0506, 0x0708); },
       {{{0xE0, 0x02, 0x23, 0x45, 0x05, 0x00, 0x66, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, kNone, 0}}},
      {"boot data read", [](CDgInitK537& e) { e.GetBootInfo(18, buf.data()); },
       {{{0xE0, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12}, kIn, 9216}}},
      {"boot data write", [](CDgInitK537& e) { e.SetBootInfo(2, buf.data()); },
       {{{0xE0, 0x23, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}, kOut, 1024},
        {{0xE0, 0x01, 0x02, 0xC8, 0xA2, 0x00, 0x02}, kOut, 2}}},
      {"read-retry preset", [](CDgInitK537& e) { e.PreSetReadRetry(); },
       {{{0xE0, 0x28, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, kNone, 0}}},
      {"init DG", [](CDgInitK537& e) { e.DoInitDGCmd(); },
       {{{0xE0, 0xEE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kNone, 0}}},
      {"cache program test", [](CDgInitK537& e) { e.DoCacheProgramTest(0x21, 0x43, buf.data()); },
       {{{0xE0, 0x03, 0x90, 0x00, 0x00, 0x06, 0x21, 0x43, 0x10, 0, 0, 0, 0, 0, 0}, kOut, 8192}}},
      {"init code feature, six bytes given",
       [](CDgInitK537& e) {
         // Only the first four of the six bytes fit this command. Bytes 5 and 6 must be dropped,
         // not run on into the zero tail of the 16-byte block.
         const std::uint8_t p[6] = {1, 2, 3, 4, 5, 6};
         e.SetFeature_InitCode4(0xEF, 0x10, p, 6);
       },
       {{{0xE0, 0xEE, 0x12, 0xEF, 0x10, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0}, kNone, 0}}},
      {"USB init feature, two bytes given",
       [](CDgInitK537& e) {
         // The array holds just the two bytes the length names. The places of the missing
         // parameters must be sent as 0, so nothing may be read behind the array.
         const std::uint8_t p[2] = {7, 8};
         e.SetFeature_InitUSB(0xEF, 0x02, p, 2);
       },
       {{{0xE0, 0x39, 0xEF, 0x02, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kNone, 0}}},
      {"bank-main mode on", [](CDgInitK537& e) { e.TurnOnRunBankMainMode(); },
       {{{0xE0, 0x02, 0xC0, 0x03, 0x03, 0x00}, kNone, 0}}},
      {"bank-main mode off", [](CDgInitK537& e) { e.TurnOffRunBankMainMode(); },
       {{{0xE0, 0x02, 0xC0, 0x06, 0x03, 0x00}, kNone, 0}}},
  };
}

// Runs the rows on one rig with a new engine for each, and compares only what the row's own call
// added to the host's log. Flags a row sets on its engine, such as m_bErasingAll, end with that
// engine.
TEST(DgInitK537CommandGoldenTest, EveryWrapperBuildsItsCommandByteForByte) {
  K537Rig rig;
  // This has to be a copy: rows write through m_pBootInfo, and a reference would follow their
  // changes and leave nothing to restore from.
  const std::vector<std::uint8_t> boot_info = rig.record->boot[0][0];
  for (const GoldenRow& row : GoldenRows()) {
    SCOPED_TRACE(row.name);
    rig.record->boot[0][0] = boot_info;  // a row may change the host's BootInfo
    auto engine = rig.Make();
    // Counted after Make, so that commands of earlier rows, and any sent while the engine is made,
    // stay out of the comparison.
    const std::size_t before = rig.host->Commands().size();
    row.call(*engine);
    const std::vector<LoggedCommand> log = rig.host->Commands();
    // An assertion and not an expectation, because the loop below indexes the log by the row's
    // list and would read past its end if a command were missing.
    ASSERT_EQ(log.size() - before, row.commands.size());
    for (std::size_t i = 0; i < row.commands.size(); ++i) {
      const LoggedCommand& got = log[before + i];
      EXPECT_EQ(got.cdb, row.commands[i].cdb) << "command " << i;
      EXPECT_EQ(got.direction, row.commands[i].direction) << "command " << i;
      EXPECT_EQ(got.length, row.commands[i].length) << "command " << i;
      EXPECT_EQ(got.timeout_s, 300);
      EXPECT_EQ(got.target, rig.record->info->bTarget);
    }
  }
  EXPECT_EQ(rig.host->UserDataSeen(), 0xB0A70000u + rig.port);
}

// --- On the K537 drive --------------------------------------------------------------

TEST(DgInitK537CommandDriveTest, AFailedMemoryPieceIsSentOnceMoreAfterThreeSeconds) {
  // One failure is made good by the resend. Two failures use up both tries, and the call returns
  // 0.
  for (const std::uint32_t failures : {1u, 2u}) {
    SCOPED_TRACE(failures);
    K537Rig rig;
    auto engine = rig.Make();
    sim::FaultRule rule;
    rule.op = 0x01;
    // 100 bytes from 0x0400 go out as 64 and 36, so the second piece starts at 0x0400 + 64 =
    // 0x0440. The fault hits that piece alone.
    rule.address = 0x0440;
    rule.times = failures;
    rig.drive->AddFault(rule);
    const Bytes data = Pattern(100, 0x40);
    const auto start = rig.clock.Now();
    EXPECT_EQ(engine->WriteMemory(0x0400, 2, data.data(), 100), failures == 1 ? 1 : 0);
    // The time is the same for one failure and for two: the pause lies between the first try and
    // the resend, and no second pause follows when the resend fails too.
    EXPECT_EQ(rig.clock.Now() - start, platform::Millis(3000));
    const Bytes memory = rig.Memory(0x0400, 100);
    // The first piece is in memory in both runs. A call that returns 0 may therefore have written
    // part of its data, and nothing takes it back.
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 64, memory.begin()));
    EXPECT_EQ(std::equal(data.begin() + 64, data.end(), memory.begin() + 64), failures == 1);
  }
}

// Follows the option byte through an erase: saved, set to 1, and written back afterwards. If it
// cannot be saved, the erase is not sent at all, since there would be no value to restore.
TEST(DgInitK537CommandDriveTest, TheEraseOptionByteIsSetForTheEraseAndRestored) {
  struct Case {
    const char* name;
    int option;
    bool save_fails;
    int result;
    std::uint8_t during;  // 0xC845 while the erase runs
    int erases;
  };
  for (const Case c : {Case{"with the option", 1, false, 1, 0x01, 1}, Case{"without", 0, false, 1, 0x5A, 1},
                       Case{"save fails", 1, true, 0, 0x00, 0}}) {
    SCOPED_TRACE(c.name);
    K537Rig rig;
    auto engine = rig.Make();
    ASSERT_TRUE(rig.RunTestCode(*engine));
    // A value other than 0 and 1, so that a byte left at the option's value, or put back as a
    // fixed 0, would be noticed.
    const std::uint8_t saved = 0x5A;
    rig.SetMemory(0xC845, std::span(&saved, 1));
    if (c.save_fails) {
      sim::FaultRule rule;
      rule.op = 0x00;
      rule.address = 0xC845;
      rule.times = 2;  // the read and its resend
      rig.drive->AddFault(rule);
    }
    int erases = 0;
    std::uint8_t during = 0;
    // The byte must be looked at while the erase is about to run; once EraseFSBlock has returned,
    // it holds the old value again. The hook sees other commands too, so it leaves unless byte 1
    // is 0x13, the FS erase.
    rig.host->BeforeCommand([&](const std::vector<std::uint8_t>& cdb) {
      if (cdb[1] != 0x13) return;
      ++erases;
      during = rig.Memory(0xC845, 1)[0];
    });
    const std::size_t before = rig.host->Commands().size();
    const _FS_MODE_ADDRESS_K537 fs{0, 0, 5, 0, 0, 0, 1, 0};
    EXPECT_EQ(engine->EraseFSBlock(&fs, c.option), c.result);
    EXPECT_EQ(erases, c.erases);
    if (c.erases != 0) EXPECT_EQ(during, c.during);
    // Holds for the failed save as well: no write may reach 0xC845 before its old value is known.
    EXPECT_EQ(rig.Memory(0xC845, 1)[0], 0x5A);
    const std::vector<LoggedCommand> log = rig.host->Commands();
    // Operations 0x00 and 0x01 are the memory read and write. Without the option neither may be
    // sent; with it the search finds one even when the save fails, because the failed read is
    // logged too.
    const bool touched = std::any_of(log.begin() + static_cast<std::ptrdiff_t>(before), log.end(),
                                     [](const LoggedCommand& l) { return l.cdb[1] <= 0x01; });
    EXPECT_EQ(touched, c.option != 0);
  }
}

// Writes and erases have a repeat count each. A count of 3 sends the command three times, and a
// count of 0 still sends it once, so a field left at 0 does not turn the call into a no-op that
// reports success.
TEST(DgInitK537CommandDriveTest, RepeatCountsSendThatOftenAndAtLeastOnce) {
  struct Case {
    bool erase;
    std::uint8_t count;
    std::uint32_t sent;
  };
  for (const Case c : {Case{false, 3, 3}, Case{false, 0, 1}, Case{true, 3, 3}, Case{true, 0, 1}}) {
    SCOPED_TRACE(::testing::Message() << (c.erase ? "erase" : "write") << " count " << int{c.count});
    K537Rig rig;
    auto engine = rig.Make();
    ASSERT_TRUE(rig.RunTestCode(*engine));
    const _FS_MODE_ADDRESS_K537 fs{0, 0, 7, 0, 0, 0, 0, 0};
    Bytes page = Pattern(17 * 512, 0x21);
    const std::uint8_t op = c.erase ? 0x13 : 0x1B;
    // Only the difference counts, since starting the test code may already have raised the drive's
    // counter for the operation.
    const auto sent_before = rig.drive->Counters().vendor_ops[op];
    if (c.erase) {
      engine->m_bRepeatEraseCount = c.count;
      EXPECT_EQ(engine->EraseFSBlock(&fs, 0), 1);
    } else {
      engine->m_bCmdRepeatCnt = c.count;
      EXPECT_EQ(engine->WriteFSPageData(&fs, 0, 0, page.data(), 17, 0), 1);
    }
    EXPECT_EQ(rig.drive->Counters().vendor_ops[op] - sent_before, c.sent);
  }
}

TEST(DgInitK537CommandDriveTest, AFailedBootUploadStillMarksTheAddress) {
  K537Rig rig;
  auto engine = rig.Make();
  sim::FaultRule rule;
  rule.op = 0x23;
  rig.drive->AddFault(rule);
  // Clears the mark first, so that the 0xFF bytes found at the end can only come from the
  // SetBootInfo call.
  const std::uint8_t zero[2] = {0, 0};
  rig.SetMemory(0xC8A2, zero);
  const Bytes boot(2 * 512, 0x33);
  // The result is that of the failed 0x23 upload, although the two-byte write to 0xC8A2 follows it
  // and succeeds. The mark alone therefore does not show that the boot data arrived.
  EXPECT_EQ(engine->SetBootInfo(2, boot.data()), 0);
  EXPECT_EQ(rig.Memory(0xC8A2, 2), (Bytes{0xFF, 0xFF}));
}

// A page written in FS form (CE, plane, row) reads back in VX form at the VX block
// the native-mode bitmap numbers: CE after CE, each a region of boot byte 59 x 256
// numbers, in it row after row, in a row plane group after plane group (V planes
// each); the CE group byte counts whole regions.
TEST(DgInitK537CommandDriveTest, AnFsPageReadsBackInVxFormAtItsNativeBlock) {
  // Each case names a physical page by CE, plane, row and page. by_ce_group chooses which of two
  // VX addresses of that page is read: the CE counted into the block number, or the CE put in the
  // group byte.
  struct Case {
    std::uint8_t planes, ces, vx_type;
    std::uint8_t ce, plane;
    std::uint16_t row, page;
    bool by_ce_group;
  };
  for (const Case c : {Case{2, 1, 1, 0, 1, 5, 3, false}, Case{4, 1, 4, 0, 3, 7, 2, false},
                       Case{4, 1, 7, 0, 2, 9, 1, false}, Case{2, 2, 1, 1, 0, 4, 0, false},
                       Case{4, 2, 4, 1, 2, 6, 5, true}}) {
    SCOPED_TRACE(::testing::Message() << "planes " << int{c.planes} << " VX type " << int{c.vx_type} << " CE "
                                      << int{c.ce} << " plane " << int{c.plane} << " row " << c.row);
    const sim::FlashProfile profile = K537Profile(c.planes, c.ces);
    K537Rig rig(5, profile, c.vx_type);
    auto engine = rig.Make();
    ASSERT_TRUE(rig.RunTestCode(*engine));
    const std::uint32_t v = PlanesOfVXType(c.vx_type);
    const std::uint32_t groups = c.planes / v;
    const std::uint32_t region = std::uint32_t{rig.record->BootInfo()[boot_byte::kVXZonePerCE]} * 256;
    // With four planes and v = 2, for example, a row holds two native blocks: row 9, plane 2 gives
    // 9 x 2 + 2 / 2 = 19. Planes 2 and 3 share that block, and plane % v tells them apart later.
    const std::uint32_t in_region = c.row * groups + c.plane / v;
    // The CE may enter only once. Either the block number runs on by a region for each CE with
    // group byte 0, or the number stays inside the region and the group byte carries the CE; using
    // both would address a CE too far.
    const std::uint32_t block = c.by_ce_group ? in_region : c.ce * region + in_region;
    const std::uint8_t ce_group = c.by_ce_group ? c.ce : 0;

    const std::uint8_t sectors = profile.page_sectors;
    // The row goes in with its high byte first, the page with its low byte first. The same holds
    // for block and page in the VX address below.
    const _FS_MODE_ADDRESS_K537 fs{0,
                                   static_cast<std::uint8_t>(c.row >> 8),
                                   static_cast<std::uint8_t>(c.row),
                                   static_cast<std::uint8_t>(c.page),
                                   static_cast<std::uint8_t>(c.page >> 8),
                                   0,
                                   c.plane,
                                   0};
    const Bytes written = Pattern((sectors + 1) * 512u, static_cast<std::uint8_t>(c.row));
    // The page commands take the CE from the argument, not from the address, whose CE is left at
    // 0. The golden rows show it: kFs has CE 3, yet a write with argument 2 gives 0x06 in byte 2,
    // while the erase gives 0x07.
    ASSERT_EQ(engine->WriteFSPageData(&fs, c.ce, 0, const_cast<std::uint8_t*>(written.data()),
                                      static_cast<std::uint8_t>(sectors + 1), 0),
              1);

    const _VX_MODE_ADDRESS_K537 vx{static_cast<std::uint8_t>(block >> 8),
                                   static_cast<std::uint8_t>(block),
                                   static_cast<std::uint8_t>(c.page),
                                   static_cast<std::uint8_t>(c.page >> 8),
                                   0,
                                   ce_group,
                                   0};
    // A native page spans v planes, so one read brings the data of v FS pages and a single extra
    // sector.
    Bytes read((v * sectors + 1) * 512u);
    ASSERT_EQ(engine->ReadVXPageData(&vx, 0, read.data(), static_cast<std::uint8_t>(v * sectors + 1)), 1);
    // The write carries its extra sector in front of the data, while the read has the data from
    // offset 0. That is why 512 bytes are skipped in the written buffer only. With v = 2 and 16
    // sectors a page, plane 3 starts at 1 x 16 x 512 = 8192.
    const std::size_t at = (c.plane % v) * sectors * 512u;
    EXPECT_TRUE(std::equal(written.begin() + 512, written.end(), read.begin() + static_cast<std::ptrdiff_t>(at)));
  }
}

TEST(DgInitK537CommandDriveTest, FlashIdAndBootDataFromTheDrive) {
  K537Rig rig(5, K537Profile(2, 2));
  auto engine = rig.Make();
  // The filling keeps a call that reports success but leaves the buffer alone from passing.
  Bytes id(512, 0xEE);
  ASSERT_EQ(engine->DoGetFlashID(id.data(), 1), 1);
  EXPECT_TRUE(std::equal(id.begin(), id.begin() + 6, K537Profile().flash_id.begin()));
  Bytes boot(9216);
  ASSERT_EQ(engine->GetBootInfo(18, boot.data()), 1);
  EXPECT_EQ(boot, rig.drive->WithState([](sim::DriveState& s) { return s.boot_data; }));
  // The flash answers only once a code that knows it runs, and no longer after a
  // jump back to the ROM.
  const _FS_MODE_ADDRESS_K537 fs{0, 0, 1, 0, 0, 0, 0, 0};
  Bytes page(17 * 512);
  EXPECT_EQ(engine->ReadFSPageData(&fs, 0, 0, page.data(), 17), 0);
  ASSERT_TRUE(rig.RunTestCode(*engine));
  EXPECT_EQ(engine->ReadFSPageData(&fs, 0, 0, page.data(), 17), 1);
  ASSERT_EQ(engine->DoJumpAddress(4, 0x0000), 1);
  EXPECT_EQ(engine->ReadFSPageData(&fs, 0, 0, page.data(), 17), 0);
}

}  // namespace
}  // namespace dginit_k537::testing
