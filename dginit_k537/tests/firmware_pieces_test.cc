// The controller code the engine takes from its firmware folder: where each file is
// found, the sizes it must have, where it goes and how it is started; the cache
// program test of the compare code; the two feature writes; bank-main mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "k537_host.h"
#include "shared/boot_info.h"
#include "sim/fault_injection.h"

namespace dginit_k537::testing {
namespace {

// Both values are the second CDB byte, as log[0].cdb[1] shows further down. They pick commands out
// of the rig's log and name the operation a fault rule hits.
constexpr std::uint8_t kExec = 0x03;
constexpr std::uint8_t kWriteDma = 0x27;

// Copies the bank code out of the drive's state. Offset 0 of the result stands for address 0x8000,
// which is why the bank test subtracts 0x8000 from a load address.
Bytes BankCode(const K537Rig& rig) {
  return rig.drive->WithState([](sim::DriveState& s) { return s.bank_code; });
}

// The first character of the sub folder is dropped whatever it is, so "XFw\" and "\Fw\" give the
// same path, and an empty string must be handled without skipping past its end. The last case
// shows that the net result counts: one folder down does not make two folders up acceptable.
TEST(DgInitK537FirmwareTest, PathsAreTheModuleFolderTheSubFolderFromItsSecondCharacterAndTheName) {
  K537Rig rig;
  const std::u16string module = rig.folder.windows();
  struct Case {
    const char* name;
    const char16_t* sub_folder;
    std::u16string path;
  };
  for (const Case& c : {Case{"separator, folder, separator", u"\\Fw\\", module + u"Fw\\B002\\BankM0.bin"},
                        Case{"any first character", u"XFw\\", module + u"Fw\\B002\\BankM0.bin"},
                        Case{"a separator only", u"\\", module + u"B002\\BankM0.bin"},
                        Case{"empty", u"", module + u"B002\\BankM0.bin"},
                        // A folder that leaves the program folder names no file.
                        Case{"up one", u"\\..\\", u""}, Case{"down one, up two", u"\\Fw\\..\\..\\", u""}}) {
    SCOPED_TRACE(c.name);
    rig.bin_folder = c.sub_folder;
    EXPECT_EQ(rig.Make()->FirmwareFilePath(u"B002\\BankM0.bin"), c.path);
  }
}

// The size must match exactly: one byte less or more is refused like a missing file, and nothing
// is sent. A good file goes in one DMA write.
TEST(DgInitK537FirmwareTest, BankCodesOfExactlyThreeKilobytesGoToTheirAddress) {
  struct Case {
    const char* file;
    std::function<int(CDgInitK537&)> load;
    std::uint16_t address;
  };
  const Case cases[] = {
      {"BankMain.bin", [](CDgInitK537& e) { return e.LoadBankMain(); }, 0x8000},
      {"BankM0.bin", [](CDgInitK537& e) { return e.LoadBankMain0(); }, 0x8000},
      {"BankM2.bin", [](CDgInitK537& e) { return e.LoadBankMain2(); }, 0x8000},
      {"BankM3.bin", [](CDgInitK537& e) { return e.LoadBankMain3(); }, 0xB000},
  };
  for (const Case& c : cases) {
    for (const std::size_t size : {std::size_t{3072}, std::size_t{3071}, std::size_t{3073}, std::size_t{0}}) {
      SCOPED_TRACE(::testing::Message() << c.file << " of " << size << " bytes");
      K537Rig rig;
      const Bytes code = Pattern(size, 0x21);
      if (size != 0) rig.WriteFirmware(c.file, code);  // 0: no file
      auto e = rig.Make();
      EXPECT_EQ(c.load(*e), size == 3072 ? 1 : 0);
      const std::vector<LoggedCommand> dma = rig.CommandsOf(kWriteDma);
      if (size != 3072) {
        EXPECT_TRUE(dma.empty());
        continue;
      }
      ASSERT_EQ(dma.size(), 1u);
      EXPECT_EQ(dma[0].cdb[8], 6);  // memory kind
      const Bytes bank = BankCode(rig);
      // The first three files land at offset 0 of the bank and BankM3.bin at 0xB000 - 0x8000 =
      // 0x3000.
      const std::size_t at = c.address - 0x8000u;
      EXPECT_TRUE(std::equal(code.begin(), code.end(), bank.begin() + static_cast<std::ptrdiff_t>(at)));
    }
  }
}

// The loads are checked three ways: a good file, a write that fails part way, and a file one byte
// short. 4,096 bytes make 8 pieces and 5,120 make 10, the last of those at 0xC800 + 9 * 512 =
// 0xDA00.
TEST(DgInitK537FirmwareTest, CodePiecesGoIn512BytePiecesFromC800) {
  struct Case {
    const char* file;
    std::function<int(CDgInitK537&)> load;
    std::size_t bytes;
  };
  const Case cases[] = {
      {"19NMOTP.bin", [](CDgInitK537& e) { return e.Load19NMOTPBin(); }, 4096},
      {"ED3_8CB.bin", [](CDgInitK537& e) { return e.LoadED3CopyBackBin(); }, 5120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    {
      K537Rig rig;
      const Bytes code = Pattern(c.bytes, 0x44);
      rig.WriteFirmware(c.file, code);
      auto e = rig.Make();
      EXPECT_EQ(c.load(*e), 1);
      const std::vector<LoggedCommand> dma = rig.CommandsOf(kWriteDma);
      ASSERT_EQ(dma.size(), c.bytes / 512);
      for (std::size_t i = 0; i < dma.size(); ++i) {
        // CDB bytes 2 and 3 hold the address high byte first: piece 1 goes to 0xCA00, so they are
        // 0xCA and 0x00.
        const std::uint16_t address = static_cast<std::uint16_t>(0xC800 + 512 * i);
        EXPECT_EQ(dma[i].cdb[2], address >> 8);
        EXPECT_EQ(dma[i].cdb[3], address & 0xFF);
        EXPECT_EQ(dma[i].cdb[8], 1);  // memory kind
      }
      EXPECT_EQ(rig.Memory(0xC800, c.bytes, 1), code);
    }
    {
      // A piece that fails ends the load.
      K537Rig rig;
      rig.WriteFirmware(c.file, Pattern(c.bytes, 0x44));
      sim::FaultRule rule;
      rule.op = kWriteDma;
      // The first two writes pass and the third fails. The failed write is logged too, so three
      // commands in the log mean that the load neither retried nor went on to a fourth piece.
      rule.skip = 2;
      rule.times = 0;
      rig.drive->AddFault(rule);
      // Taken before the load, so the untouched part can be compared with what the memory really
      // held instead of an assumed fill value.
      const Bytes before = rig.Memory(0xC800, c.bytes, 1);
      EXPECT_EQ(c.load(*rig.Make()), 0);
      EXPECT_EQ(rig.CommandsOf(kWriteDma).size(), 3u);
      // Two pieces in memory, the rest as it was.
      const Bytes code = Pattern(c.bytes, 0x44);
      const Bytes after = rig.Memory(0xC800, c.bytes, 1);
      EXPECT_TRUE(std::equal(code.begin(), code.begin() + 1024, after.begin()));
      EXPECT_TRUE(std::equal(before.begin() + 1024, before.end(), after.begin() + 1024));
    }
    {
      K537Rig rig;
      // The size is checked before the first piece goes out, so a short file leaves no partly
      // written code behind.
      rig.WriteFirmware(c.file, Pattern(c.bytes - 1, 0x44));
      EXPECT_EQ(c.load(*rig.Make()), 0);
      EXPECT_TRUE(rig.CommandsOf(kWriteDma).empty());
    }
  }
}

// --- The USB init code -------------------------------------------------------------------

const char* const kUsbInitFiles[] = {"InitUsb_Hynix.bin",  "InitUsb_Micron.bin",  "InitUsb_Intel.bin",
                                     "InitUsb_Powerchip.bin", "InitUsb_Samsung.bin", "InitUsb_SanDisk.bin",
                                     "InitUsb_Toshiba.bin", "InitUsb.bin"};

// The last argument differs for each index, 0x01 for file 0 up to 0x71 for file 7, so that the
// bytes sent tell which file was loaded.
Bytes UsbInitImage(std::size_t index, std::size_t bytes = 4096) {
  return Tagged(sim::kK537UsbInitTag, bytes, static_cast<std::uint8_t>(0x10 * index + 1));
}

// The flash code sits in the low three bits of BootInfo byte 32 and the upper five bits are kept.
// flash_code must be 0 to 7, since a larger value would spill into those upper bits. The maker is
// byte 1.
void SetFlash(K537Rig& rig, std::uint8_t flash_code, std::uint8_t maker) {
  std::uint8_t* b = rig.record->BootInfo();
  b[32] = static_cast<std::uint8_t>((b[32] & 0xF8) | flash_code);
  b[1] = maker;
}

TEST(DgInitK537FirmwareTest, UsbInitCodeIsChosenByFlashCodeThenMaker) {
  struct Case {
    std::uint8_t flash_code, maker;
    std::size_t file;
  };
  const Case cases[] = {
      {1, 0xEC, 0},  // a Samsung maker byte with flash code 1: the flash code decides first
      {0, 0x2C, 1}, {2, 0xB5, 1}, {3, 0x89, 2}, {3, 0xC8, 3}, {0, 0xEC, 4},
      {5, 0x45, 5}, {4, 0x98, 6}, {2, 0xAD, 7}, {6, 0x98, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "flash code " << int{c.flash_code} << " maker " << int{c.maker});
    K537Rig rig;
    // All eight files exist in every case, so a wrong choice shows up as the wrong name or bytes
    // and not merely as a missing file.
    for (std::size_t i = 0; i < std::size(kUsbInitFiles); ++i) rig.WriteFirmware(kUsbInitFiles[i], UsbInitImage(i));
    SetFlash(rig, c.flash_code, c.maker);
    auto e = rig.Make();
    EXPECT_EQ(std::u16string(e->UsbInitCodeName()),
              u"B002\\" + std::u16string(kUsbInitFiles[c.file],
                                         kUsbInitFiles[c.file] + std::strlen(kUsbInitFiles[c.file])));
    ASSERT_EQ(e->Load_InitUsb(), 1);
    const std::vector<LoggedCommand> runs = rig.CommandsOf(kExec);
    ASSERT_EQ(runs.size(), 1u);
    const Bytes expected = UsbInitImage(c.file);
    // Only the first 3,072 bytes can be compared with the file, because the next 1,024 are
    // replaced by the retry code before sending.
    EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + 3072, runs[0].data.begin()));
  }
}

TEST(DgInitK537FirmwareTest, UsbInitCodeCarriesTheRetryCodeAndRunsAt8000InWholeSectors) {
  K537Rig rig;
  SetFlash(rig, 2, 0xAD);  // the default file
  // 4,097 bytes are 8 whole sectors and one byte, which forces a ninth sector: 4,608 bytes are
  // sent and the last 511 are zero padding.
  const Bytes file = UsbInitImage(7, 4097);
  rig.WriteFirmware("InitUsb.bin", file);
  auto e = rig.Make();
  ASSERT_EQ(e->Load_InitUsb(), 1);
  const std::vector<LoggedCommand> runs = rig.CommandsOf(kExec);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].cdb[2], 0x80);
  EXPECT_EQ(runs[0].cdb[3], 0x00);
  EXPECT_EQ(runs[0].cdb[8], 9);  // 4,097 bytes: 9 sectors
  const Bytes& sent = runs[0].data;
  ASSERT_EQ(sent.size(), 9u * 512);
  // The retry code comes from group 0 of the boot buffer, not from the firmware file.
  const std::vector<std::uint8_t>& retry = rig.record->boot[0][qv::kBootEntryRetryCode];
  EXPECT_TRUE(std::equal(file.begin(), file.begin() + 3072, sent.begin()));
  EXPECT_TRUE(std::equal(retry.begin(), retry.begin() + 1024, sent.begin() + 3072));
  // This is the first byte after the spliced 1,024, so it must be the file's own again. A splice
  // that ran one byte too long would change it.
  EXPECT_EQ(sent[4096], file[4096]);
  EXPECT_TRUE(std::all_of(sent.begin() + 4097, sent.end(), [](std::uint8_t v) { return v == 0; }));
  // The drive's own check of the splice.
  EXPECT_EQ(rig.splice->CheckedImages().size(), 1u);
  EXPECT_TRUE(rig.splice->Mismatches().empty());
  // No jump to the ROM for a flash other than the Hynix V3.
  EXPECT_TRUE(rig.CommandsOf(0x02).empty());
}

// The file needs at least 4,096 bytes, which covers the 3,072 that are kept and the 1,024 that the
// retry code replaces. The upper limit comes from the sector count being a single CDB byte: 255 *
// 512 = 130,560 bytes still fit. Size errors are found before anything is sent, while a failing
// run leaves its one command in the log.
TEST(DgInitK537FirmwareTest, UsbInitCodeThatCannotBeSentFails) {
  struct Case {
    const char* name;
    std::size_t bytes;  // 0: no file
    bool run_fails;
    int result;
    std::size_t runs;
  };
  const Case cases[] = {
      {"missing", 0, false, 0, 0},
      {"shorter than 4,096 bytes", 4095, false, 0, 0},
      {"255 sectors", 255 * 512, false, 1, 1},
      // 256 sectors would wrap to 0 in the command.
      {"more than 255 sectors", 255 * 512 + 1, false, 0, 0},
      {"the run fails", 4096, true, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    K537Rig rig;
    SetFlash(rig, 2, 0xAD);
    if (c.bytes != 0) rig.WriteFirmware("InitUsb.bin", UsbInitImage(7, c.bytes));
    if (c.run_fails) {
      sim::FaultRule rule;
      rule.op = kExec;
      rig.drive->AddFault(rule);
    }
    EXPECT_EQ(rig.Make()->Load_InitUsb(), c.result);
    EXPECT_EQ(rig.CommandsOf(kExec).size(), c.runs);
  }
}

TEST(DgInitK537FirmwareTest, HynixV3ReturnsToTheRomAfterTheUsbInitCode) {
  K537Rig rig;
  SetFlash(rig, 1, 0xAD);
  const std::uint8_t id[6] = {0xAD, 0x5C, 0x28, 0xBA, 0x00, 0x80};
  // The six ID bytes fill BootInfo bytes 1 to 6, so this also writes the maker byte again with the
  // same 0xAD.
  std::copy(std::begin(id), std::end(id), rig.record->BootInfo() + 1);
  rig.WriteFirmware("InitUsb_Hynix.bin", UsbInitImage(0));
  ASSERT_EQ(rig.Make()->Load_InitUsb(), 1);
  const std::vector<LoggedCommand> log = rig.host->Commands();
  // Exactly two commands, in this order: the init code has to run before the jump to the ROM.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].cdb[1], kExec);
  EXPECT_EQ(log[1].cdb, (Bytes{0xE0, 0x02, 0x00, 0x00, 0x04, 0x00}));
}

// --- The search code and the cache program test ------------------------------------------

TEST(DgInitK537FirmwareTest, SearchCodeRunsAt9000WithTenSectors) {
  // One engine serves the whole test, so the loads that succeed below also show that the earlier
  // failure for the missing file does not stick.
  K537Rig rig;
  auto e = rig.Make();
  EXPECT_EQ(e->Load_InitSearchCE1(), 0);  // missing
  EXPECT_TRUE(rig.CommandsOf(kExec).empty());
  for (const std::size_t bytes : {std::size_t{100}, std::size_t{6000}}) {
    SCOPED_TRACE(bytes);
    const Bytes file = Tagged(sim::kK537SearchCodeTag, bytes, 0x31);
    rig.WriteFirmware("InitSearchCE1.bin", file);
    // The log keeps growing over both rounds. Its length before the load is the starting point for
    // the search, so each round sees only its own run.
    const std::size_t before = rig.host->Commands().size();
    ASSERT_EQ(e->Load_InitSearchCE1(), 1);
    const std::vector<LoggedCommand> runs = rig.CommandsOf(kExec, before);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].cdb[2], 0x90);
    EXPECT_EQ(runs[0].cdb[8], 10);
    ASSERT_EQ(runs[0].data.size(), 5120u);
    // The command is 10 sectors, 5,120 bytes, whatever the file size: a 100-byte file is followed
    // by 5,020 zeros, and a 6,000-byte file loses its last 880 bytes without an error.
    const std::size_t kept = std::min<std::size_t>(bytes, 5120);
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(kept), runs[0].data.begin()));
    EXPECT_TRUE(std::all_of(runs[0].data.begin() + static_cast<std::ptrdiff_t>(kept), runs[0].data.end(),
                            [](std::uint8_t v) { return v == 0; }));
  }
}

// The result and the option bit are separate outcomes. A failed cache test clears the bit but
// still returns 1, a missing file returns 0 and leaves the bit set, and another maker returns 0
// and clears it.
struct CompareCase {
  const char* name;
  std::uint8_t maker;
  bool with_file;
  std::uint8_t first, count;  // BootInfo bytes 83 and 81
  std::uint32_t fail_at;      // the cache test (1-based) whose pair the drive fails; 0: none
  int result;
  std::size_t tests;
  bool option_bit;  // CIS option byte 0 bit 4 after the call (it starts set)
};

// Each pair is tested by its own run of the compare code, and the first failure ends the series,
// so failing the second of three tests leaves two runs. In the last case 250 + 255 would reach
// pair 504, but the 768 bytes hold 384 pairs, which leaves 384 - 250 = 134 tests.
TEST(DgInitK537FirmwareTest, CompareCodeTestsTheCachePairsOfTheFreeQueue) {
  const CompareCase cases[] = {
      {"every test passes", 0x45, true, 2, 3, 0, 1, 3, true},
      {"the second test fails", 0x98, true, 2, 3, 2, 1, 2, false},
      {"no pair", 0x45, true, 4, 0, 0, 1, 0, true},
      {"another maker", 0x2C, true, 2, 3, 0, 0, 0, false},
      {"no file", 0x98, false, 2, 3, 0, 0, 0, true},
      // Pairs past the 768 bytes of the area are not read: 250..383 only.
      {"counts past the area", 0x45, true, 250, 255, 0, 1, 134, true},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(c.name);
    K537Rig rig;
    rig.record->BootInfo()[1] = c.maker;
    rig.record->BootInfo()[83] = c.first;
    rig.record->BootInfo()[81] = c.count;
    std::vector<std::uint8_t>& pairs = rig.record->boot[0][qv::kBootEntryFreeQueue];
    // Pair i becomes the bytes 2i + 1 and 2i + 2, cut to 8 bits: pair 2 is (5, 6) and pair 3 is
    // (7, 8). Neighbouring pairs therefore differ, and a wrong starting index or step would be
    // noticed.
    for (std::size_t i = 0; i < pairs.size(); ++i) pairs[i] = static_cast<std::uint8_t>(i + 1);
    const Bytes data = Tagged(sim::kK537CompareCodeTag, 1000, 0x52);
    if (c.with_file) {
      rig.WriteFirmware("InitCompare_SanDisk.bin", data);
      rig.WriteFirmware("InitCompare_Toshiba.bin", data);
    }
    if (c.fail_at != 0) {
      // fail_at counts from 1 and starts at the first pair tested: with first = 2 and fail_at = 2
      // the failing pair is number 3, the bytes (7, 8).
      const std::size_t i = c.first + c.fail_at - 1;
      sim::K537ImageOptions options;
      options.failing_cache_pairs = {{pairs[2 * i], pairs[2 * i + 1]}};
      sim::RegisterK537EngineImages(rig.drive->Behaviours(), options);  // the latest registered wins
    }
    auto e = rig.Make();
    // Starting with every bit set shows that only bit 4 is ever cleared: the byte ends as 0xFF or
    // 0xEF.
    e->m_pCISOption[0] = 0xFF;
    EXPECT_EQ(e->Load_InitCompare(), c.result);
    EXPECT_EQ(e->m_pCISOption[0], c.option_bit ? 0xFF : 0xEF);
    const std::vector<LoggedCommand> runs = rig.CommandsOf(kExec);
    ASSERT_EQ(runs.size(), c.tests);
    for (std::size_t k = 0; k < runs.size(); ++k) {
      const std::size_t i = c.first + k;
      ASSERT_EQ(runs[k].cdb[5], 6);
      // The pair under test travels in CDB bytes 6 and 7, in the order in which it is stored.
      ASSERT_EQ(runs[k].cdb[6], pairs[2 * i]) << k;
      ASSERT_EQ(runs[k].cdb[7], pairs[2 * i + 1]) << k;
    }
    if (!runs.empty()) {
      // The 1,000-byte file is sent in a fixed buffer of 8,192 bytes, and the last byte shows that
      // the buffer's end is zero.
      ASSERT_EQ(runs[0].data.size(), 8192u);
      EXPECT_TRUE(std::equal(data.begin(), data.end(), runs[0].data.begin()));
      EXPECT_EQ(runs[0].data[8191], 0);
    }
  }
}

// --- Feature writes and bank-main mode ---------------------------------------------------

TEST(DgInitK537FirmwareTest, FeatureWritesReachTheDrive) {
  K537Rig rig;
  auto e = rig.Make();
  const std::uint8_t p[4] = {1, 2, 3, 4};
  EXPECT_EQ(e->SetFeature_InitUSB(0xEF, 0x36, p, 4), 1);
  // The length argument limits what is sent: with 2, only the first two bytes of p appear in the
  // command and the rest stays zero. The first call passes 4 and sends all of them.
  EXPECT_EQ(e->SetFeature_InitCode4(0xEF, 0x10, p, 2), 1);
  const auto features = rig.drive->WithState([](sim::DriveState& s) { return s.set_features; });
  ASSERT_EQ(features.size(), 2u);
  EXPECT_EQ(features[0], (Bytes{0xE0, 0x39, 0xEF, 0x36, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(features[1], (Bytes{0xE0, 0xEE, 0x12, 0xEF, 0x10, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(DgInitK537FirmwareTest, BankMainModeWaitsAHundredMillisecondsAndNeedsTheBankCode) {
  K537Rig rig;
  auto e = rig.Make();
  // Reads the drive's state anew at each call, so it can be used before and after every switch.
  const auto bank_main = [&rig] { return rig.drive->WithState([](sim::DriveState& s) { return s.bank_main; }); };
  // Without bank code the drive refuses the jump; the result is 1 all the same.
  EXPECT_EQ(e->TurnOnRunBankMainMode(), 1);
  // The result of the call does not tell whether the mode is on. Only the drive's state does, so
  // both are checked after each switch.
  EXPECT_FALSE(bank_main());
  rig.WriteFirmware("BankM0.bin", Tagged(sim::kK537BankCodeTag, 3072, 0x61));
  ASSERT_EQ(e->LoadBankMain0(), 1);
  const auto start = rig.clock.Now();
  EXPECT_EQ(e->TurnOnRunBankMainMode(), 1);
  // The time is read from the rig's clock and must match exactly, so the engine has to wait
  // through that clock and may add no other delay to it.
  EXPECT_EQ(rig.clock.Now() - start, platform::Millis(100));
  EXPECT_TRUE(bank_main());
  EXPECT_EQ(e->TurnOffRunBankMainMode(), 1);
  EXPECT_FALSE(bank_main());
}

}  // namespace
}  // namespace dginit_k537::testing
