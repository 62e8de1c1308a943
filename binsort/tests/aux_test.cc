// Leaving init-4, the retry sets, NAND commands and feature scripts, the control
// bytes and the allocator.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "binsort/aux_cmds.h"
#include "binsort/device.h"
#include "binsort_sim_host.h"
#include "platform/fake_clock.h"
#include "platform/paths.h"
#include "test_util.h"

namespace {

using binsort::sThrd;
using binsort_test::LoggedCommand;
using binsort_test::SimHost;
using Cdb = std::array<std::uint8_t, 16>;
namespace fs = std::filesystem;

// Wires a context to a simulated host, so that each test can call the library directly and then
// inspect the commands and reports it left behind. With with_drive false the drive pointer stays
// null. Memory and Firmware dereference that pointer, so only tests that keep the default may use
// them.
struct Fixture {
  explicit Fixture(bool with_drive = true) {
    if (with_drive) drive = binsort_test::StartSortingDrive();
    host = std::make_unique<SimHost>(drive.get(), 0);
    host->answer = [](SptiCommand&) { return 1; };
    clock.SetAutoAdvance(true);
    fs::create_directories(dir / "host");
    binsort::RunEnv env;
    env.clock = &clock;
    env.host_folder = platform::WindowsPath(dir / "host") + u"\\";
    t = binsort::NewContext(env, SimHost::ProgressCallback, SimHost::CommandCallback);
    t->handle = host->user();
    t->bVxChip = 6;
    t->bMaxCE = 2;
    binsort::S_SetControllerAddressMap(*t, false);
  }
  // Clears the whole field before copying, so a shorter name ends in a NUL. A name as long as the
  // field fills it without one, which the 48-byte case below relies on.
  void Name(const std::string& name) {
    std::memset(t->retry_file, 0, sizeof t->retry_file);
    std::memcpy(t->retry_file, name.data(), std::min(name.size(), sizeof t->retry_file));
  }
  // Reads the drive state directly instead of through the host, so checking a byte adds nothing to
  // the command log.
  std::uint8_t Memory(std::uint16_t a) {
    return drive->WithState([&](sim::DriveState& s) { return s.memory.Byte(2, a); });
  }
  // Returns a copy, so it has to be called again after further commands.
  sim::SortingFirmwareState Firmware() {
    return drive->WithState([](sim::DriveState& s) { return s.sorting; });
  }

  // The declaration order matters because members are destroyed in reverse. The context goes
  // first, while the clock it points to and the host whose handle it carries still exist, and the
  // host goes before the drive it was given.
  platform_test::TempDir dir;
  platform::FakeClock clock;
  std::unique_ptr<sim::Drive> drive;
  std::unique_ptr<SimHost> host;
  std::unique_ptr<sThrd> t;
};

TEST(SortExitInit4, StatusFixUpsReportsAndCommands) {
  struct Case {
    std::uint8_t chip, in, out;
    bool reported;
  } cases[] = {
      {6, sortstatus::kStop, sortstatus::kStoppedAtExit, true},
      {6, sortstatus::kDeviceLost, sortstatus::kDeviceLostAtExit, true},
      {6, sortstatus::kFlashUnsupported, sortstatus::kFlashUnsupported, true},
      {6, sortstatus::kDone, sortstatus::kDone, false},
      {6, sortstatus::kControllerError, sortstatus::kControllerError, false},
      {5, sortstatus::kStop, sortstatus::kStoppedAtExit, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.in));
    Fixture f(false);
    f.t->bVxChip = c.chip;
    f.t->st.status = c.in;
    // A nonzero start value lets the 0.0 expected in the report show that leaving resets the
    // fraction.
    f.t->st.fraction = 0.7f;
    binsort::C_ExitInit4(*f.t);
    EXPECT_EQ(f.t->st.status, c.out);
    const auto progress = f.host->Progress();
    ASSERT_EQ(progress.size(), c.reported ? 1u : 0u);  // the commands report nothing
    if (c.reported) {
      EXPECT_EQ(progress[0].status, c.out);
      EXPECT_EQ(progress[0].fraction, 0.0f);
    }
    // Even after a stop both commands leave: the exit flag bypasses the skip.
    const std::vector<LoggedCommand> log = f.host->Commands();
    ASSERT_EQ(log.size(), c.chip == 6 ? 2u : 1u);
    // Bytes 3 and 4 hold the target address, high byte first, here 0x0E0D. The initializer fills 8
    // of the 16 bytes and the rest are zero, so the comparison also demands a zero tail.
    EXPECT_EQ(log[0].cdb, (Cdb{0xE0, 0xEE, 0x11, 0x0E, 0x0D, 0x00, 0x01, 0x02}));
    ASSERT_FALSE(log[0].data_out.empty());
    EXPECT_EQ(log[0].data_out[0], 0);
    if (c.chip == 6) {
      EXPECT_EQ(log[1].cdb, (Cdb{0xE0, 0xEE, 0x01}));
      EXPECT_EQ(log[1].direction, kSptiDataOut);
      EXPECT_EQ(log[1].length, 0u);
      EXPECT_EQ(log[1].timeout, 10u);
    }
  }
}

TEST(SortExitInit4, TheFirmwareEndsAndLaterOperationsFail) {
  Fixture f;
  binsort::C_ExitInit4(*f.t);
  EXPECT_FALSE(f.Firmware().running);
  f.host->ClearLog();
  // Leaving sets the exit flag, which lets commands through regardless of status. Clearing it
  // makes the read below an ordinary operation.
  f.t->exiting = false;
  std::uint8_t b = 0;
  binsort::D_ReadCtrlMem(*f.t, 0x0E00, &b, 1);
  ASSERT_FALSE(f.host->Commands().empty());
  EXPECT_FALSE(f.host->Commands()[0].ok);
}

// A retry file whose set s is filled with the byte 0x11 x (s + 1).
void WriteRetryFile(const fs::path& p, int sets) {
  fs::create_directories(p.parent_path());
  std::string bytes;
  // Set s starts at s x 0x4000, so the fill byte in the firmware's table tells which set was read;
  // set 2 shows up as 0x33.
  for (int s = 0; s < sets; ++s) bytes.append(0x4000, static_cast<char>(0x11 * (s + 1)));
  platform_test::WriteBytes(p, bytes);
}

TEST(SortRetrySet, TheSetsBytesGoToTheFirmwaresRetryTable) {
  Fixture f;
  WriteRetryFile(f.dir / "host" / "Bin" / "AA01" / "InitCode4.bin", 4);
  f.Name("Bin\\AA01\\InitCode4.bin");
  EXPECT_EQ(binsort::C_LoadRetrySet(*f.t, 2, 0x4000), 1);
  EXPECT_EQ(f.t->bRetrySet, 2);
  const auto log = f.host->Commands();
  ASSERT_EQ(log.size(), 1u);
  // The last byte is the length in 512-byte sectors: 0x18 is 24, and 24 x 512 gives the 12288
  // bytes checked next.
  EXPECT_EQ(log[0].cdb, (Cdb{0xE0, 0x27, 0xD0, 0, 0, 0, 0, 0, 0x18}));
  EXPECT_EQ(log[0].length, 12288u);
  EXPECT_EQ(log[0].timeout, 20u);
  EXPECT_EQ(f.Firmware().retry_table, std::vector<std::uint8_t>(12288, 0x33));
}

// Samsung flash (maker byte 0xEC) takes sets 2 and 3 with the flag 00 00 00 01 written
// to 0x0A40 once the set's DMA has gone through; set 1, other makers and a refused DMA
// send the set alone.
TEST(SortRetrySet, SamsungSetsTwoAndThreeAreFollowedByTheFlagAt0A40) {
  struct Case {
    std::uint8_t maker, set;
    bool dma_refused, flag;
  } cases[] = {
      {0xEC, 2, false, true}, {0xEC, 3, false, true}, {0xEC, 1, false, false},
      {0x98, 2, false, false}, {0xEC, 2, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.maker) << " set " << int(c.set) << (c.dma_refused ? " refused" : ""));
    // A new drive for each case keeps a flag written by one case from showing up in the memory
    // check of the next.
    Fixture f;
    WriteRetryFile(f.dir / "host" / "retry.bin", 4);
    f.Name("retry.bin");
    f.t->bVender = c.maker;
    if (c.dma_refused) {
      sim::FaultRule rule;
      // The rule matches the opcode in byte 1 of the DMA command, so the flag's memory write,
      // which carries 0xEE there, would not be refused by it.
      rule.op = 0x27;
      f.drive->AddFault(rule);
    }
    binsort::C_LoadRetrySet(*f.t, c.set, 0x4000);
    // The DMA first, then (a refused DMA is followed by the sender's status read) the
    // flag's memory write.
    const std::vector<LoggedCommand> log = f.host->Commands();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].cdb, (Cdb{0xE0, 0x27, 0xD0, 0, 0, 0, 0, 0, 0x18}));
    std::vector<std::size_t> flag_writes;
    for (std::size_t i = 0; i < log.size(); ++i)
      if (log[i].cdb[0] == 0xE0 && log[i].cdb[1] == 0xEE && log[i].cdb[2] == 0x11 && log[i].cdb[3] == 0x0A &&
          log[i].cdb[4] == 0x40)
        flag_writes.push_back(i);
    // Index 1 means the flag follows the DMA directly. For the other cases the list must be empty,
    // which also covers a flag sent after a refusal.
    EXPECT_EQ(flag_writes, c.flag ? std::vector<std::size_t>{1} : std::vector<std::size_t>{});
    // The flag's 1 belongs in the last of the four bytes, at 0x0A43.
    EXPECT_EQ((std::vector<std::uint8_t>{f.Memory(0x0A40), f.Memory(0x0A41), f.Memory(0x0A42), f.Memory(0x0A43)}),
              (std::vector<std::uint8_t>{0, 0, 0, std::uint8_t{c.flag}}));
  }
}

TEST(SortRetrySet, BytesPastTheEndOfTheFileAreZeros) {
  Fixture f;
  WriteRetryFile(f.dir / "host" / "retry.bin", 2);  // 0x8000 bytes
  f.Name("retry.bin");
  // Sending starts 0x1000 into a set, so set 3 covers 0xD000 to 0xFFFF. All of that lies past the
  // end of the file, yet the call still succeeds.
  EXPECT_EQ(binsort::C_LoadRetrySet(*f.t, 3, 0x4000), 1);
  EXPECT_EQ(f.Firmware().retry_table, std::vector<std::uint8_t>(12288, 0));
  // Set 1 with a set size of 0x6000: bytes 0x7000..0x9FFF are sent, the file ends at 0x8000.
  EXPECT_EQ(binsort::C_LoadRetrySet(*f.t, 1, 0x6000), 1);
  // Bytes 0x7000 to 0x7FFF come from the file's second set, filled with 0x22. That makes 0x1000 =
  // 4096 bytes before the zeros begin.
  const std::vector<std::uint8_t> table = f.Firmware().retry_table;
  EXPECT_EQ(table[0], 0x22);
  EXPECT_EQ(table[4095], 0x22);
  EXPECT_EQ(table[4096], 0);
}

TEST(SortRetrySet, OnlySafeRelativeNamesOpen) {
  struct Case {
    std::string name;
    int result;
  } cases[] = {
      {"Bin\\AA01\\InitCode4.bin", 1},
      {"Bin/AA01/InitCode4.bin", 1},
      {"..\\x.bin", 0},
      {"Bin\\..\\..\\x.bin", 0},
      {"C:\\x.bin", 0},
      {"\\x.bin", 0},
      {"/x.bin", 0},
      {"Bin", 0},  // a folder
      {"missing.bin", 0},
      {"", 0},
      {std::string(48, 'a'), 0},  // no NUL within the 48 bytes
  };
  for (const Case& c : cases) {
    Fixture f(false);
    WriteRetryFile(f.dir / "host" / "Bin" / "AA01" / "InitCode4.bin", 1);
    // This file sits where the two names with .. lead, so their result of 0 comes from the name
    // and not from a missing file. The 48-letter file below does the same for the name without a
    // NUL.
    WriteRetryFile(f.dir / "x.bin", 1);
    WriteRetryFile(f.dir / "host" / std::string(48, 'a'), 1);
    f.Name(c.name);
    EXPECT_EQ(binsort::C_LoadRetrySet(*f.t, 0, 0x4000), c.result) << c.name;
    // The expected result doubles as the command count: an accepted name sends one DMA, a rejected
    // one sends nothing.
    EXPECT_EQ(f.host->Commands().size(), static_cast<std::size_t>(c.result)) << c.name;
  }
}

TEST(SortRetrySet, TheVariantLayoutNeedsNoSet) {
  Fixture f(false);
  f.t->bInit4Variant = 1;
  f.Name("missing.bin");
  // The named file does not exist, so a result of 1 with an empty log shows that the variant
  // succeeds without needing it.
  EXPECT_EQ(binsort::C_LoadRetrySet(*f.t, 2, 0x4000), 1);
  EXPECT_TRUE(f.host->Commands().empty());
}

TEST(SortNand, CommandsAndFeatureScripts) {
  Fixture f;
  const std::uint8_t set_features[6] = {0xEF, 0xF5, 0x02, 0x00, 0x00, 0x00};
  EXPECT_TRUE(binsort::C_NandCmd(*f.t, set_features));
  auto log = f.host->Commands();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].cdb, (Cdb{0xE0, 0xEE, 0x12, 0xEF, 0xF5, 0x02}));
  EXPECT_EQ(log[0].length, 0u);
  EXPECT_EQ(log[0].timeout, 10u);
  ASSERT_EQ(f.Firmware().nand_commands.size(), 1u);
  EXPECT_EQ(f.Firmware().nand_commands[0], (std::array<std::uint8_t, 6>{0xEF, 0xF5, 0x02, 0, 0, 0}));

  f.host->ClearLog();
  EXPECT_TRUE(binsort::C_SetFeature10(*f.t, 0x5C));
  log = f.host->Commands();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].cdb, (Cdb{0xE0, 0xEE, 0x00, 0x06, 0x02}));
  // Filling with 0xFF first makes the comparison cover the whole sector: after the 16 head bytes
  // the script must hold nothing but 0xFF.
  std::vector<std::uint8_t> script(512, 0xFF);
  // The argument 0x5C is the first of four data bytes, each preceded by 0x02; the other three are
  // zero.
  const std::uint8_t head[16] = {0x03, 0xFF, 0x00, 0xEF, 0x01, 0x10, 0x02, 0x5C,
                                 0x02, 0x00, 0x02, 0x00, 0x02, 0x00, 0x04, 0x00};
  std::memcpy(script.data(), head, 16);
  EXPECT_EQ(std::vector<std::uint8_t>(log[0].data_out.begin(), log[0].data_out.begin() + 512), script);

  f.host->ClearLog();
  std::uint8_t out[4] = {};
  EXPECT_TRUE(binsort::C_GetFeature10(*f.t, out));
  log = f.host->Commands();
  // Reading a feature takes two commands: the script goes out first, then a second command fetches
  // the four result bytes.
  ASSERT_EQ(log.size(), 2u);
  const std::uint8_t get_head[15] = {0x03, 0xFF, 0x00, 0xEE, 0x01, 0x10, 0x04, 0x00,
                                     0x03, 0xFF, 0x03, 0xFF, 0x03, 0xFF, 0x03};
  EXPECT_EQ(std::vector<std::uint8_t>(log[0].data_out.begin(), log[0].data_out.begin() + 15),
            std::vector<std::uint8_t>(get_head, get_head + 15));
  EXPECT_EQ(log[0].data_out[15], 0xFF);
  EXPECT_EQ(log[1].cdb, (Cdb{0xE0, 0xEE, 0x10, 0x20, 0x00, 0x00, 0x04, 0x02}));
  // The 0x5C comes from the C_SetFeature10 call above, so these two steps cannot be reordered or
  // split without setting the value again.
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 4), (std::vector<std::uint8_t>{0x5C, 0, 0, 0}));
}

TEST(SortControlBytes, SortingEccAndThePageBitmapRecord) {
  Fixture f;
  f.drive->WithState([](sim::DriveState& s) { s.memory.SetByte(2, 0x0E33, 41); });
  std::uint8_t ecc = 0;
  binsort::C_ReadSortingEcc(*f.t, &ecc);
  EXPECT_EQ(ecc, 41);
  std::uint8_t bitmap[128];
  // The values run from 1 to 128, so no byte is zero and each one identifies its position; the
  // last, at offset 0x1FF, must read 128.
  for (int i = 0; i < 128; ++i) bitmap[i] = static_cast<std::uint8_t>(i + 1);
  binsort::C_WritePageBitmap(*f.t, bitmap, 1);
  EXPECT_EQ(f.Memory(0x0E00 + 0x17F), 1);
  EXPECT_EQ(f.Memory(0x0E00 + 0x180), 1);
  EXPECT_EQ(f.Memory(0x0E00 + 0x1FF), 128);
  std::uint8_t other[128] = {};
  // With a last argument of 0 just the byte at 0x17F changes. The all-zero array would have
  // cleared offset 0x180 had it been sent.
  binsort::C_WritePageBitmap(*f.t, other, 0);
  EXPECT_EQ(f.Memory(0x0E00 + 0x17F), 0);
  EXPECT_EQ(f.Memory(0x0E00 + 0x180), 1);  // the bitmap bytes stay
}

TEST(SortAlloc, FailureSetsOutOfMemoryAndReports) {
  Fixture f(false);
  const std::uint16_t src[3] = {1, 2, 3};
  // The arguments after the source are the element count and the unit size, so this copies 3 x 2 =
  // 6 bytes. A null source, as in the next call, gives zeroed memory.
  auto* copy = static_cast<std::uint16_t*>(binsort::C_Alloc(*f.t, src, 3, 2));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy[2], 3);
  auto* zeros = static_cast<std::uint32_t*>(binsort::C_Alloc(*f.t, nullptr, 4, 4));
  ASSERT_NE(zeros, nullptr);
  EXPECT_EQ(zeros[3], 0u);
  EXPECT_TRUE(f.host->Progress().empty());
  // The allocator counts its calls, so one more than the current count makes exactly the next
  // allocation fail.
  f.t->alloc_fail_at = f.t->alloc_count + 1;
  EXPECT_EQ(binsort::C_Alloc(*f.t, nullptr, 16, 1), nullptr);
  EXPECT_EQ(f.t->st.status, sortstatus::kOutOfMemory);
  ASSERT_EQ(f.host->Progress().size(), 1u);
  EXPECT_EQ(f.host->Progress()[0].status, sortstatus::kOutOfMemory);
  EXPECT_EQ(binsort::C_Alloc(*f.t, nullptr, 16, 3), nullptr);  // units are 1, 2 or 4
  // Zeroed memory leaves array[1] null, so C_FreeArray meets one filled and one empty entry. The
  // test frees nothing itself: copy is handed over through the array, zeros as the first argument
  // of the second call.
  void** array = static_cast<void**>(std::calloc(2, sizeof(void*)));
  array[0] = copy;
  binsort::C_FreeArray(nullptr, array, 2);
  binsort::C_FreeArray(zeros, nullptr, 0);
}

}  // namespace
