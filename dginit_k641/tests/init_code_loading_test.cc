// The init-code loaders on a simulated drive that runs the engine's test images.
#include <gtest/gtest.h>

#include "firmware_fixture.h"
#include "platform/debug_output.h"
#include "platform/paths.h"
#include "sim/engine_images.h"

namespace {

using dginit_k641::testing::Bytes;
using dginit_k641::testing::BuildBootBuffers;
using dginit_k641::testing::BuildHostRecord;
using dginit_k641::testing::CodeBin;
using dginit_k641::testing::Container;
using dginit_k641::testing::FirmwareRig;
using dginit_k641::testing::LoggedCommand;
using dginit_k641::testing::Pattern;
using dginit_k641::testing::Tagged;
using qv::tools::CodeEntrySpec;

// 16384 bytes is the largest main code the loader takes, and at 512 bytes a sector it gives the 32
// sectors that the execute command must carry.
const Bytes kMainCode = Tagged(sim::kEngineMainCodeTag, 16384, 0x10);
const Bytes kEntryCode = Tagged(sim::kEngineEntryCodeTag, 3072, 0x40);
const Bytes kCompareCode = Pattern(8192, 0x50);
// 13312 bytes make 26 sectors, the count that SearchCodes expects in the transfer command.
const Bytes kSearchRootCode = Pattern(13312, 0x60);
const Bytes kInit4Code = Pattern(16384, 0x20);
// Laid over the first 4096 bytes of kInit4Code when the fourth stage is assembled. Its last 1024
// bytes do not survive there, because the retry code is then written at 3072.
const Bytes kInit4Main = Tagged(sim::kEngineFourthStageTag, 4096, 0x30);

// The loaders pick an entry by its type number, not by its name or position: 5 is the main code,
// 12 the entry code, 3 the compare code, 8 the root search, and 7 and 6 the two fourth-stage
// parts. The parameters let a test replace one image while the others stay valid.
std::vector<CodeEntrySpec> Entries(const Bytes& main_code = kMainCode, const Bytes& entry = kEntryCode,
                                   const Bytes& compare = kCompareCode) {
  return {{"main", 5, main_code},   {"entry", 12, entry},  {"compare", 3, compare},
          {"root", 8, kSearchRootCode}, {"init4", 7, kInit4Code}, {"init4m", 6, kInit4Main}};
}

// Makes the drive refuse op 0x03, the command that IsExec recognises. The jump before it has op
// 0x02 and still passes, so a loader gets as far as sending its code.
sim::FaultRule ExecFault() {
  sim::FaultRule rule;
  rule.op = 0x03;
  return rule;
}

// Bytes 2 and 3 hold the load address 0x9000, high byte first, and byte 8 the length in sectors:
// 32 for the main code of 16384 bytes, 6 for the entry code of 3072.
bool IsExec(const LoggedCommand& c, std::uint8_t sectors) {
  return c.cdb.size() == 13 && c.cdb[1] == 0x03 && c.cdb[2] == 0x90 && c.cdb[3] == 0x00 && c.cdb[8] == sectors;
}
// Byte 4 is the jump code. Most loaders here send 4, while Load_Init4Code(1) sends 0x0A, which its
// test compares byte for byte instead.
bool IsJump(const LoggedCommand& c, std::uint8_t code) {
  return c.cdb.size() == 6 && c.cdb[1] == 0x02 && c.cdb[4] == code && c.cdb[5] == 0;
}

// Gives each test a drive with a recognisable retry code, a host record built from that drive,
// tracing switched on and a container holding all six codes. Tests then compare three things: the
// commands the host sent, the image the drive ended up running, and the engine's trace and status.
class DgInitLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The drive's retry code gets a pattern of its own, so a splice of other bytes shows.
    rig.drive->WithState([this](sim::DriveState& s) {
      // The place is looked up in the drive's own boot data. Its length must be 1024, since the
      // pattern replaces the whole section and Spliced() takes up to that many bytes from it.
      const sim::SectionPlace place = sim::RetryCodePlace(s.boot_data);
      ASSERT_EQ(place.length, 1024u);
      retry = Pattern(1024, 0x77);
      std::copy(retry.begin(), retry.end(), s.boot_data.begin() + static_cast<std::ptrdiff_t>(place.offset));
    });
    // Has to follow the change above: the record's boot buffers are built from the drive, and the
    // images are later checked against the new retry bytes.
    rig.record = BuildHostRecord(rig.port, BuildBootBuffers(*rig.drive), 0xC0FFEE00u + rig.port);
    // Without the log switched on, the trace lines that the tests look for in DebugCapture would
    // be missing.
    rig.folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
    splices = sim::RegisterEngineImages(rig.drive->Behaviours());
    WriteContainer(Entries());
  }
  // Writing under the same name replaces the container, so a test can call this again before it
  // makes its next engine. Another name selects another flash family.
  void WriteContainer(const std::vector<CodeEntrySpec>& entries, const std::string& name = "MP.bin") {
    rig.WriteFile(name, Container({CodeBin(u"MCODE.BIN", entries)}));
  }
  // `from` is a count of commands noted earlier. It is clamped to the current count, so a value
  // past the end gives an empty list instead of an invalid range.
  std::vector<LoggedCommand> CommandsSince(std::size_t from) const {
    const auto all = rig.host->Commands();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }
  std::vector<std::uint8_t> RunningImage() {
    return rig.drive->WithState([](sim::DriveState& s) { return s.running_image; });
  }
  // A page read of native block 9: refused by the drive while no code that knows
  // the flash runs.
  int ReadPage(CDgInitK641& engine) {
    // The read asks for one sector more than the native page has, and the buffer is sized from the
    // same sum. The count travels as one byte, so sectors + 1 must not exceed 255.
    const std::uint32_t sectors = rig.NativePageSectors();
    std::vector<std::uint8_t> page((sectors + 1) * 512);
    const _VX_MODE_ADDRESS_K641 vx{0, 9, 0, 0, 0};
    return engine.ReadVXPageData(&vx, 0, page.data(), static_cast<std::uint8_t>(sectors + 1));
  }
  // The image a loader should produce: `n` bytes of retry code over offset 3072, the rest
  // untouched. With n = 1024 that covers bytes 3072 to 4095; with n = 0 the image is returned as
  // it was. `n` may not exceed the 1024 bytes of `retry`, and the image must reach 3072 + n.
  Bytes Spliced(const Bytes& image, std::size_t n) const {
    Bytes out = image;
    std::copy_n(retry.begin(), n, out.begin() + 3072);
    return out;
  }

  FirmwareRig rig;
  Bytes retry;
  std::shared_ptr<sim::SpliceLog> splices;
};

TEST_F(DgInitLoadTest, MainInitCodeTakesTheDriveFromRomToTheFlashAndBack) {
  platform::DebugCapture capture;
  auto engine = rig.MakeEngine();
  EXPECT_EQ(ReadPage(*engine), 0);  // ROM: the flash is not reachable
  // At least 1000 ms must pass on the rig's clock during the load; a loader that returned sooner
  // would fail here.
  const auto before = rig.clock.Now();
  ASSERT_EQ(engine->Load_InitMain(), 1);
  EXPECT_GE(rig.clock.Now() - before, platform::Millis(1000));
  EXPECT_EQ(rig.drive->Mode(), sim::ControllerMode::kInitCode);
  EXPECT_EQ(rig.drive->WithState([](sim::DriveState& s) { return s.running_code; }), sim::InitCodeKind::kInitMain);
  EXPECT_EQ(RunningImage(), Spliced(kMainCode, 1024));
  EXPECT_EQ(splices->CheckedImages(), std::vector<std::string>{"main init code"});
  EXPECT_TRUE(splices->Mismatches().empty());
  EXPECT_EQ(ReadPage(*engine), 1);
  EXPECT_TRUE(capture.Contains(u"[3]: [Load_InitMain] Load InitMain code from bin file OK !\n"));
  EXPECT_TRUE(capture.Contains(u"[3]: [Load_InitMain] OK! \n"));
  EXPECT_EQ(engine->m_stStatus.xResult, 1);
  EXPECT_EQ(engine->m_stStatus.bStep, STEP_FUNCTION_CONFIG);

  // Jump code 10 takes the controller back to ROM mode, so the page read that just worked is
  // refused again.
  ASSERT_EQ(engine->DoJumpROM(10, 0), 1);
  EXPECT_EQ(rig.drive->Mode(), sim::ControllerMode::kRom);
  EXPECT_EQ(ReadPage(*engine), 0);
}

TEST_F(DgInitLoadTest, MainInitCodeIsFetchedOnceAndSentOnEveryCall) {
  auto engine = rig.MakeEngine();
  const std::size_t start = rig.host->Commands().size();
  ASSERT_EQ(engine->Load_InitMain(), 1);
  // With the container gone, the second call can only succeed from the copy that the engine kept.
  std::filesystem::remove(rig.folder.native() / "Bin" / "MP.bin");
  platform::DebugCapture capture;
  ASSERT_EQ(engine->Load_InitMain(), 1);
  EXPECT_TRUE(capture.Contains(u"[3]: [Load_InitMain] InitMain is already loaded. Skip reloading!\n"));
  const auto sent = CommandsSince(start);
  // Two calls of two commands each, a jump and then the code, so call 0 owns entries 0 and 1 and
  // call 1 owns entries 2 and 3. Keeping the image saves the file read, not the transfer.
  ASSERT_EQ(sent.size(), 4u);
  for (std::size_t call = 0; call < 2; ++call) {
    EXPECT_TRUE(IsJump(sent[2 * call], 4));
    EXPECT_TRUE(IsExec(sent[2 * call + 1], 32));
    EXPECT_EQ(sent[2 * call + 1].length, 16384u);
  }
  EXPECT_EQ(RunningImage(), Spliced(kMainCode, 1024));
  EXPECT_EQ(splices->CheckedImages().size(), 2u);
  EXPECT_TRUE(splices->Mismatches().empty());

  // A refused send reports size 0 once the code was loaded.
  rig.drive->AddFault(ExecFault());
  EXPECT_EQ(engine->Load_InitMain(), 0);
  EXPECT_TRUE(capture.Contains(u"[3]: [Load_InitMain] Write InitMain code to system memory fail! size = 0\n"));
  EXPECT_EQ(engine->m_stStatus.xResult, 0);
  // A refused send is reported under STEP_SORT_CHECK, unlike a successful load, which leaves
  // STEP_FUNCTION_CONFIG.
  EXPECT_EQ(engine->m_stStatus.bStep, STEP_SORT_CHECK);
  EXPECT_EQ(engine->m_stStatus.bErrorCode, UFD_EXECUTE_INIT_I_FAIL);
}

// Counterpart of the size 0 above: the call that fetched the image itself still knows its length
// and reports 16384.
TEST_F(DgInitLoadTest, FirstRefusedSendReportsTheImageSize) {
  platform::DebugCapture capture;
  auto engine = rig.MakeEngine();
  rig.drive->AddFault(ExecFault());
  EXPECT_EQ(engine->Load_InitMain(), 0);
  EXPECT_TRUE(capture.Contains(u"[3]: [Load_InitMain] Write InitMain code to system memory fail! size = 16384\n"));
}

// The engine does not hold the page read back by itself. The command, op 0x14, goes out once and
// the refusal comes from the drive.
TEST_F(DgInitLoadTest, PageCommandBeforeTheMainInitCodeFailsAtTheDrive) {
  auto engine = rig.MakeEngine();
  const std::size_t start = rig.host->Commands().size();
  EXPECT_EQ(ReadPage(*engine), 0);
  const auto sent = CommandsSince(start);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].cdb[1], 0x14);
  EXPECT_EQ(sent[0].result, 0);
}

TEST_F(DgInitLoadTest, PlainInitMainFileOfOneToSixteenKilobytes) {
  // Any code at 0x9000 runs: the plain files carry no tag.
  rig.drive->RegisterInitBehaviour(sim::InitCodeKind::kInitMain, sim::ExecMatch{std::uint8_t{0x03}, 0x9000, {}, {}},
                                   sim::behaviour::Succeed());
  struct Case {
    std::size_t size;
    int result;
  };
  // Both sides of each limit: an empty file and one of 16385 bytes are refused, while 1 and 16384
  // bytes are accepted.
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{16384, 1}, Case{16385, 0}}) {
    SCOPED_TRACE(c.size);
    const Bytes file = Pattern(c.size, 0x90);
    rig.WriteFile("InitMain.bin", file);
    platform::DebugCapture capture;
    auto engine = rig.MakeEngine();
    // Bit 3 makes the loader read InitMain.bin instead of looking for an entry in the container.
    engine->m_bSkipDgFlag = 0x08;
    const std::size_t start = rig.host->Commands().size();
    ASSERT_EQ(engine->Load_InitMain(), c.result);
    EXPECT_TRUE(capture.Contains(u"[3]: [Load_InitMain] Skip naming rule to load InitMain code path: " +
                                 rig.Path("InitMain.bin") + u"\r\n"));
    if (c.result == 0) {
      EXPECT_TRUE(capture.Contains(u"[3]: [Load_InitMain] Get InitMain code size failed!\n"));
      EXPECT_EQ(engine->m_stStatus.xResult, 0);
      EXPECT_EQ(engine->m_stStatus.bStep, STEP_FUNCTION_CONFIG);
      EXPECT_EQ(engine->m_stStatus.bErrorCode, DG_LOAD_BIN_FILE_ERROR);
      // The size is checked before the jump, so a bad file leaves the controller untouched.
      EXPECT_TRUE(CommandsSince(start).empty());
      continue;
    }
    // A short file is filled up with 0xFF to 16384 bytes before the splice. For the file of 1
    // byte, byte 0 comes from the file, bytes 3072 to 4095 are retry code and everything else is
    // 0xFF.
    Bytes expected(16384, 0xFF);
    std::copy(file.begin(), file.end(), expected.begin());
    EXPECT_EQ(RunningImage(), Spliced(expected, 1024));
  }
  // A missing file fails with a message of its own. The container from SetUp is still there with a
  // valid main code, which shows that the loader does not fall back to it.
  std::filesystem::remove(rig.folder.native() / "Bin" / "InitMain.bin");
  platform::DebugCapture capture;
  auto engine = rig.MakeEngine();
  engine->m_bSkipDgFlag = 0x08;
  EXPECT_EQ(engine->Load_InitMain(), 0);
  EXPECT_TRUE(capture.Contains(u"[3]: [Load_InitMain] CreateFile for szInitMainCodePath Failed!\n"));
}

TEST_F(DgInitLoadTest, MainInitCodeEntryOfSixteenKilobytesAtMost) {
  struct Case {
    std::size_t size;
    int result;
  };
  for (const Case c : {Case{16384, 1}, Case{16385, 0}}) {
    SCOPED_TRACE(c.size);
    WriteContainer(Entries(Tagged(sim::kEngineMainCodeTag, c.size, 0x10)));
    platform::DebugCapture capture;
    auto engine = rig.MakeEngine();
    const std::size_t start = rig.host->Commands().size();
    ASSERT_EQ(engine->Load_InitMain(), c.result);
    if (c.result == 1) continue;
    // Stored in whole kilobytes: 17 of them.
    EXPECT_TRUE(capture.Contains(u"[3]: [Load_InitMain] InitMain code size is too big(0x00004400) !\n"));
    // The oversized container entry is reported under STEP_SORT_CHECK, whereas the oversized plain
    // file in the test above gives STEP_FUNCTION_CONFIG; the error code is the same.
    EXPECT_EQ(engine->m_stStatus.bStep, STEP_SORT_CHECK);
    EXPECT_EQ(engine->m_stStatus.bErrorCode, DG_LOAD_BIN_FILE_ERROR);
    EXPECT_TRUE(CommandsSince(start).empty());
  }
  // A container that can be read but has no entry of type 5 must fail as well.
  WriteContainer({{"other", 9, Pattern(1024, 1)}});
  platform::DebugCapture capture;
  auto engine = rig.MakeEngine();
  EXPECT_EQ(engine->Load_InitMain(), 0);
  EXPECT_TRUE(capture.Contains(u"[3]: [Load_InitMain] Load Code Failed!\n"));
  EXPECT_EQ(engine->m_stStatus.xResult, 0);
}

TEST_F(DgInitLoadTest, RetryCodeSectorsOfTheBootInfoAreBounded) {
  // Byte 263 is drive data: at most two sectors are taken; 0 and 0xFF take none.
  struct Case {
    std::uint8_t sectors;
    std::size_t copied;
  };
  // A count of 3 is cut to two sectors, 1024 bytes, but 0xFF is not cut: it means no retry code,
  // and the main code must then run exactly as it was stored.
  for (const Case c : {Case{0, 0}, Case{1, 512}, Case{2, 1024}, Case{3, 1024}, Case{0xFF, 0}}) {
    SCOPED_TRACE(int{c.sectors});
    rig.record->boot->Group0Info().SectionSize()[5] = c.sectors;
    auto engine = rig.MakeEngine();
    ASSERT_EQ(engine->Load_InitMain(), 1);
    EXPECT_EQ(RunningImage(), Spliced(kMainCode, c.copied));
  }
}

TEST_F(DgInitLoadTest, FourthStageCodeByDmaWithItsParameterBlocksAndStart) {
  rig.WriteFile("InitCode4.bin", kInit4Code);
  rig.WriteFile("InitCode4Main.bin", kInit4Main);
  // Covers 0xC009 to 0xC958 with both ends included, 2384 bytes, so a stray write into the
  // registers would show.
  const Bytes registers = Pattern(0xC958 - 0xC009 + 1, 0x33);
  rig.drive->WithState([&](sim::DriveState& s) {
    s.memory.Write(2, 0xC009, registers);
    // Both parameter areas start as 0xAB, so the zeros expected later prove that the loader wrote
    // them.
    s.memory.Write(2, 0x2200, Bytes(1536, 0xAB));
    s.memory.Write(2, 0x8000, Bytes(64, 0xAB));
  });
  platform::DebugCapture capture;
  auto engine = rig.MakeEngine();
  const std::size_t start = rig.host->Commands().size();
  ASSERT_EQ(engine->Load_Init4Code(1), 1);
  const auto sent = CommandsSince(start);
  // One jump, one transfer of the code, 24 writes of 64 bytes for the 1536 bytes at 0x2200, one
  // write of 64 bytes at 0x8000, and the start command last, when everything it needs is in place.
  ASSERT_EQ(sent.size(), 1u + 1u + 24u + 1u + 1u);
  EXPECT_EQ(sent[0].cdb, (Bytes{0xE0, 0x02, 0x00, 0x00, 0x0A, 0x00}));
  // Target 0xC000 with 0x20 sectors, which is 32 x 512 = 16384 bytes.
  EXPECT_EQ(sent[1].cdb, (Bytes{0xE0, 0x27, 0xC0, 0x00, 0, 0, 0, 0, 0x20, 0, 0}));
  EXPECT_EQ(sent[1].length, 16384u);
  for (std::size_t i = 0; i < 24; ++i) {
    // The address advances by one block of 64 bytes: i = 0 gives 0x2200 and i = 23 gives 0x27C0,
    // whose block ends at 0x27FF. It is sent high byte first, followed by the length 0x0040.
    const std::uint16_t at = static_cast<std::uint16_t>(0x2200 + 64 * i);
    EXPECT_EQ(sent[2 + i].cdb, (Bytes{0xE0, 0x01, 0x02, static_cast<std::uint8_t>(at >> 8),
                                      static_cast<std::uint8_t>(at), 0x00, 0x40}))
        << i;
  }
  EXPECT_EQ(sent[26].cdb, (Bytes{0xE0, 0x01, 0x02, 0x80, 0x00, 0x00, 0x40}));
  ASSERT_EQ(sent[27].cdb.size(), 16u);
  EXPECT_EQ(sent[27].cdb[1], 0xEE);
  EXPECT_TRUE(std::all_of(sent[27].cdb.begin() + 2, sent[27].cdb.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(capture.Contains(u"[3]: [Load_Init4Code] OK! \n"));

  // The order of the copies matters: the main part covers bytes 0 to 4095 and the retry code then
  // replaces 3072 to 4095. The other way round, the main part would wipe out the retry code.
  Bytes dma = kInit4Code;
  std::copy(kInit4Main.begin(), kInit4Main.end(), dma.begin());
  std::copy(retry.begin(), retry.end(), dma.begin() + 3072);
  rig.drive->WithState([&](sim::DriveState& s) {
    EXPECT_TRUE(std::equal(dma.begin(), dma.end(), s.dma_area.begin() + 0xC000));
    // The DMA transfers leave the registers alone; only the firmware that now runs
    // places its own FMC block at 0xC800.
    EXPECT_EQ(s.memory.Bytes(2, 0xC009, 0xC800 - 0xC009),
              Bytes(registers.begin(), registers.begin() + (0xC800 - 0xC009)));
    // The block at 0x2200 is 512 zero bytes followed by the first 1024 bytes of the main part,
    // which therefore begin at 0x2400.
    Bytes block(512, 0);
    block.insert(block.end(), kInit4Main.begin(), kInit4Main.begin() + 1024);
    EXPECT_EQ(s.memory.Bytes(2, 0x2200, 1536), block);
    EXPECT_EQ(s.memory.Bytes(2, 0x8000, 64), Bytes(64, 0));
    EXPECT_EQ(s.running_code, sim::InitCodeKind::kFourthStage);
    EXPECT_TRUE(s.sorting.running);
  });
  EXPECT_EQ(splices->CheckedImages(), std::vector<std::string>{"fourth-stage code"});
  EXPECT_TRUE(splices->Mismatches().empty());

  // With argument 0 the loader sends the ordinary jump code 4 in place of 0x0A.
  const std::size_t again = rig.host->Commands().size();
  ASSERT_EQ(engine->Load_Init4Code(0), 1);
  EXPECT_TRUE(IsJump(CommandsSince(again).front(), 4));
}

// InitCode4.bin and InitCode4Main.bin are not written here, so both parts have to come from
// container entries 7 and 6. The assembled image must still equal the one built from the two
// files.
TEST_F(DgInitLoadTest, ToolVariantTakesTheFourthStageCodesFromTheContainer) {
  // The tool's absolute folder "C:\QV520_FW_VER\" lies under the drive root.
  const std::filesystem::path root = rig.folder.native() / "drives";
  const std::filesystem::path bin = root / "drive_c" / "QV520_FW_VER" / "Bin";
  std::filesystem::create_directories(bin);
  platform::SetDriveRoot(root);
  std::filesystem::copy_file(rig.folder.native() / "Bin" / "MP.bin", bin / "MP.bin");
  auto engine = rig.Make(u"MP.bin");
  engine->m_pszBinPath = u"C:\\QV520_FW_VER\\Bin\\";
  EXPECT_EQ(engine->DoCheckYDIDeroBinFolder(), 1);
  const int loaded = engine->Load_Init4Code(0);
  // The drive root is a setting outside the rig. It is reset before the result is asserted,
  // because a failing ASSERT leaves the test at once and later tests would run with this folder.
  platform::SetDriveRoot({});
  ASSERT_EQ(loaded, 1);
  Bytes dma = kInit4Code;
  std::copy(kInit4Main.begin(), kInit4Main.end(), dma.begin());
  std::copy(retry.begin(), retry.end(), dma.begin() + 3072);
  rig.drive->WithState([&](sim::DriveState& s) {
    EXPECT_TRUE(std::equal(dma.begin(), dma.end(), s.dma_area.begin() + 0xC000));
    EXPECT_EQ(s.running_code, sim::InitCodeKind::kFourthStage);
  });
  EXPECT_TRUE(splices->Mismatches().empty());
}

// Only one of the two files exists. The loader must notice this before its first command, so that
// not even the jump goes out.
TEST_F(DgInitLoadTest, FourthStageWithoutItsFilesSendsNothing) {
  rig.WriteFile("InitCode4.bin", kInit4Code);
  platform::DebugCapture capture;
  auto engine = rig.MakeEngine();
  const std::size_t start = rig.host->Commands().size();
  EXPECT_EQ(engine->Load_Init4Code(0), 0);
  EXPECT_TRUE(capture.Contains(u"[3]: [Load_Init4Code] DoReadBinFile() Failed for Init4 main code!\n"));
  EXPECT_TRUE(CommandsSince(start).empty());
  // The status keeps xResult at 1 although the call returned 0, so a caller learns of this failure
  // from the return value alone.
  EXPECT_EQ(engine->m_stStatus.xResult, 1);
  EXPECT_EQ(engine->m_stStatus.bStep, STEP_FUNCTION_CONFIG);
}

TEST_F(DgInitLoadTest, EntryCodeOnlyForTheB27Families) {
  auto other = rig.MakeEngine();
  const std::size_t start = rig.host->Commands().size();
  // For a flash family that does not use the entry code the call returns 0 without sending
  // anything, even though the container holds a valid entry of type 12.
  EXPECT_EQ(other->Load_InitEntry(), 0);
  EXPECT_TRUE(CommandsSince(start).empty());

  WriteContainer(Entries(), "MP_58201DF1F.bin");
  platform::DebugCapture capture;
  auto b27 = rig.MakeEngine(u"MP_58201DF1F.bin");
  const std::size_t from = rig.host->Commands().size();
  ASSERT_EQ(b27->Load_InitEntry(), 1);
  const auto sent = CommandsSince(from);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(IsJump(sent[0], 4));
  EXPECT_TRUE(IsExec(sent[1], 6));
  // The entry code runs exactly as stored: no retry code is spliced into it, unlike the main code.
  EXPECT_EQ(RunningImage(), kEntryCode);
  EXPECT_EQ(rig.drive->WithState([](sim::DriveState& s) { return s.running_code; }), sim::InitCodeKind::kInitEntry);
  EXPECT_TRUE(capture.Contains(u"[3]: [Load_InitEntry] OK! \n"));

  // 4096 bytes, the 0x1000 in the message, is over the limit, while the 3072 bytes used above
  // pass.
  WriteContainer(Entries(kMainCode, Pattern(4096, 1)), "MP_58201DF1G.bin");
  auto big = rig.MakeEngine(u"MP_58201DF1G.bin");
  EXPECT_EQ(big->Load_InitEntry(), 0);
  EXPECT_TRUE(capture.Contains(u"[3]: [Load_InitEntry] InitEntry code size is too big(0x00001000) !\n"));
  EXPECT_EQ(big->m_stStatus.bStep, STEP_SORT_CHECK);
  EXPECT_EQ(big->m_stStatus.bErrorCode, DG_LOAD_BIN_FILE_ERROR);
}

// This loader sends the jump but no code. The image is only kept in m_bInitCompareCode, which the
// 8192 bytes fill exactly as far as they are compared here.
TEST_F(DgInitLoadTest, CompareCodeStaysInTheEngine) {
  auto engine = rig.MakeEngine();
  const std::size_t start = rig.host->Commands().size();
  ASSERT_EQ(engine->Load_InitCompare(), 1);
  const auto sent = CommandsSince(start);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(IsJump(sent[0], 4));
  EXPECT_TRUE(std::equal(kCompareCode.begin(), kCompareCode.end(), engine->m_bInitCompareCode));

  WriteContainer(Entries(kMainCode, kEntryCode, Pattern(9216, 2)));
  platform::DebugCapture capture;
  auto big = rig.MakeEngine();
  EXPECT_EQ(big->Load_InitCompare(), 0);
  EXPECT_TRUE(capture.Contains(u"[3]: [Load_InitCompare] InitCompare code size is too big(0x00002400) !\n"));
  EXPECT_EQ(big->m_stStatus.bErrorCode, DG_LOAD_BIN_FILE_ERROR);
  // An entry that is too big must not be copied even in part, so the buffer is still all zero.
  EXPECT_TRUE(std::all_of(big->m_bInitCompareCode, big->m_bInitCompareCode + 8192, [](std::uint8_t b) { return b == 0; }));
}

TEST_F(DgInitLoadTest, SearchCodes) {
  platform::DebugCapture capture;
  auto engine = rig.MakeEngine();
  std::size_t start = rig.host->Commands().size();
  ASSERT_EQ(engine->Load_InitSearchRoot(), 1);
  auto sent = CommandsSince(start);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(IsJump(sent[0], 4));
  // The root search code goes to 0xC000 by the same transfer command as the fourth stage, with
  // 13312 / 512 = 26 sectors and the retry code spliced in. No start command follows it.
  EXPECT_EQ(sent[1].cdb, (Bytes{0xE0, 0x27, 0xC0, 0x00, 0, 0, 0, 0, 26, 0, 0}));
  Bytes placed = Spliced(kSearchRootCode, 1024);
  rig.drive->WithState([&](sim::DriveState& s) {
    EXPECT_TRUE(std::equal(placed.begin(), placed.end(), s.dma_area.begin() + 0xC000));
  });
  EXPECT_EQ(engine->m_stStatus.xResult, 1);

  // The search-CE1 code has no entry type: its loader always fails.
  start = rig.host->Commands().size();
  EXPECT_EQ(engine->Load_InitSearchCE1(), 0);
  EXPECT_TRUE(capture.Contains(u"[3]: [DoGetInitCodeFromBin] Unknown Init code type !\n"));
  EXPECT_TRUE(capture.Contains(u"[3]: [Load_InitSearchCE1] Load Code Failed!\n"));
  EXPECT_EQ(engine->m_stStatus.xResult, 0);
  EXPECT_EQ(engine->m_stStatus.bStep, STEP_FUNCTION_CONFIG);
  EXPECT_EQ(engine->m_stStatus.bErrorCode, DG_LOAD_BIN_FILE_ERROR);
  // The lookup fails before the jump, so the drive sees no command.
  EXPECT_TRUE(CommandsSince(start).empty());
}

TEST_F(DgInitLoadTest, BankCodeAndWorkAroundEraseSwitches) {
  rig.drive->WithState([](sim::DriveState& s) {
    s.memory.SetByte(1, 32, 0x80);
    s.memory.SetByte(2, 0x293, 0x3A);
  });
  auto engine = rig.MakeEngine();
  // Reads the simulated memory directly, so the checks do not depend on the engine's own read
  // commands.
  const auto byte = [this](std::uint8_t space, std::uint16_t at) {
    return rig.drive->WithState([&](sim::DriveState& s) { return s.memory.Byte(space, at); });
  };
  // Only bit 0 of byte 32 is switched, 0x80 to 0x81 and back. Bit 7 is set beforehand to show that
  // the other bits are kept.
  EXPECT_EQ(engine->TurnOnRunbBankCode(), 1);
  EXPECT_EQ(byte(1, 32), 0x81);
  EXPECT_EQ(engine->TurnOffRunbBankCode(), 1);
  EXPECT_EQ(byte(1, 32), 0x80);
  // The value must be saved before the switch is turned on, because that overwrites the byte with
  // 0xC6. Turning it off writes back whatever the caller passes, here 0x3A.
  const std::uint8_t saved = engine->BackupSLCHeadCmdValue();
  EXPECT_EQ(saved, 0x3A);
  EXPECT_EQ(engine->TurnOnWorkAroundErase(), 1);
  EXPECT_EQ(byte(2, 0x293), 0xC6);
  EXPECT_EQ(engine->TurnOffWorkAroundErase(saved), 1);
  EXPECT_EQ(byte(2, 0x293), 0x3A);
}

}  // namespace
