/*
 * Drives an engine made by a rig and checks what it leaves in its members, in the files under the
 * rig's folder and in the debug output. Settings go into the folder before Make, because EnableLog
 * is already read when the engine is constructed; DoLoadINIFile then fills the members. Trace
 * checks need EnableLog=1 in [Other] and a DebugCapture that is alive before the traced call.
 * Scramble undoes itself, and the dump test relies on that to recover a whitened table.
 */
#include <gtest/gtest.h>

#include <bitset>
#include <fstream>
#include <iterator>

#include "engine_fixture.h"
#include "platform/debug_output.h"

namespace {

using dginit_k641::testing::EngineRig;

// Takes the bytes unformatted, so whitespace and line ends survive. A file that cannot be opened
// gives an empty vector rather than an error, and callers notice it by comparing size or content.
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DgInitSettingsTest, DefaultsWithoutAFile) {
  EngineRig rig;
  auto e = rig.Make();
  e->DoLoadINIFile();
  EXPECT_EQ(e->CACHE_DISABLE, 0);
  EXPECT_EQ(e->Switch_Speed_Mode, 15.0f);
  EXPECT_EQ(e->Enable_Block_ECC_Number, 8);
  EXPECT_EQ(e->Enable_Block_SLC_ECC_Number, 5);
  EXPECT_EQ(e->Disable_360, 1);
  EXPECT_EQ(e->UseProgramEraseFailBlock, 1);
  EXPECT_EQ(e->UseRBFailBlock, 1);
  EXPECT_EQ(e->UseSLCRetryBlock, 1);
  EXPECT_EQ(e->bSLCOnlyMaxECCForHiddenFreeQ, 15);
  EXPECT_EQ(e->bCISRepeatEraseCount, 0);
  EXPECT_EQ(e->EnableLog, 0);
  EXPECT_EQ(e->GetIniFileInt(u"DIDero", u"PEF_DIV", 6), 6u);
}

TEST(DgInitSettingsTest, PresentKeysAndByteMembersKeepTheLowEightBits) {
  EngineRig rig;
  // Values above 255 test the narrowing: 300 becomes 44, 261 becomes 5 and 511 becomes 255.
  // Switch_Speed_Mode is a float and keeps its value. EnableLog sits in [Other], apart from the
  // [DIDero] keys.
  rig.folder.WriteSettings(
      u"[DIDero]\r\nCACHE_DISABLE=1\r\nECC_FMC_CLOCK=300\r\nSwitch_Speed_Mode=7\r\nEnBC=1\r\n"
      u"Enable_Block_ECC_Number=261\r\nDisable_360=0\r\nForce_InternalCopy=2\r\nUseRBFailBlock=0\r\n"
      u"bSLCOnlyMaxECCForHiddenFreeQ=511\r\nbCISRepeatEraseCount=3\r\nLogNum=12\r\n"
      u"[Other]\r\nEnableLog=5\r\nSORTOUT=1\r\n");
  auto e = rig.Make();
  EXPECT_EQ(e->EnableLog, 5);  // read at construction already
  e->DoLoadINIFile();
  EXPECT_EQ(e->CACHE_DISABLE, 1);
  EXPECT_EQ(e->ECC_FMC_CLOCK, 300 & 0xFF);
  EXPECT_EQ(e->Switch_Speed_Mode, 7.0f);
  EXPECT_EQ(e->EnBC, 1);
  EXPECT_EQ(e->Enable_Block_ECC_Number, 261 & 0xFF);
  // Not in the file above, so the default of 5 stands even beside present keys; UseSLCRetryBlock
  // below is the same case.
  EXPECT_EQ(e->Enable_Block_SLC_ECC_Number, 5);
  EXPECT_EQ(e->Disable_360, 0);
  EXPECT_EQ(e->Force_InternalCopy, 2);
  EXPECT_EQ(e->UseRBFailBlock, 0);
  EXPECT_EQ(e->UseSLCRetryBlock, 1);
  EXPECT_EQ(e->bSLCOnlyMaxECCForHiddenFreeQ, 511 & 0xFF);
  EXPECT_EQ(e->bCISRepeatEraseCount, 3);
  EXPECT_EQ(e->GetIniFileInt(u"DIDero", u"LogNum", 0), 12u);
}

TEST(DgInitSettingsTest, ModuleDirWithAndWithoutItsSeparator) {
  EngineRig rig;
  auto e = rig.Make();
  char16_t with[dginit_k641::kPathChars];
  char16_t without[dginit_k641::kPathChars];
  e->GetModuleDir(with, 1);
  e->GetModuleDir(without, 0);
  EXPECT_EQ(std::u16string_view(with), rig.folder.windows());
  EXPECT_EQ(std::u16string_view(without).size() + 1, std::u16string_view(with).size());
  EXPECT_EQ(std::u16string_view(e->m_szModuleDir), rig.folder.windows());
}

// --- Whitening ------------------------------------------------------------------------

std::vector<bool> WhiteningBits(const CDgInitK641& e, std::uint16_t seed, std::uint8_t mode, std::size_t bytes) {
  // Whitening a buffer of zeros exposes the whitening stream itself.
  std::vector<std::uint8_t> buf(bytes, 0);
  // The length parameter has 16 bits, so bytes must stay below 65,536 or the cast would wrap.
  e.Scramble(buf.data(), seed, static_cast<std::uint16_t>(bytes), mode);
  std::vector<bool> bits;
  // Mode 1 takes a byte's lowest bit first and mode 0 its highest, so byte 0x01 adds its set bit
  // at the front in mode 1 and at the back in mode 0.
  for (std::uint8_t b : buf)
    for (int i = 0; i < 8; ++i) bits.push_back(mode == 1 ? ((b >> i) & 1) : ((b >> (7 - i)) & 1));  // first bit first
  return bits;
}

TEST(DgInitScrambleTest, WhiteningHasPeriod32767InBothModes) {
  EngineRig rig;
  auto e = rig.Make();
  for (std::uint8_t mode : {1, 0}) {
    // 8200 bytes give 65,600 bits, just over two periods of 32,767 (65,534), so one whole period
    // is compared with the next.
    const auto bits = WhiteningBits(*e, 0x1234, mode, 8200);
    const auto periodic = [&bits](std::size_t p) {
      for (std::size_t i = 0; i + p < bits.size(); ++i)
        if (bits[i] != bits[i + p]) return false;
      return true;
    };
    // A shorter period would have to divide 32767, and each proper divisor divides 4681, 1057 or
    // 217, so ruling out those three rules out the rest.
    EXPECT_TRUE(periodic(32767)) << int{mode};
    // 32767 = 7 x 31 x 151: no shorter period divides it.
    for (std::size_t p : {32767 / 7, 32767 / 31, 32767 / 151}) EXPECT_FALSE(periodic(p)) << p;
  }
}

TEST(DgInitScrambleTest, TwiceRestoresAndModesAndSeedsDiffer) {
  EngineRig rig;
  auto e = rig.Make();
  std::vector<std::uint8_t> original(kSortOutBytes);
  for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<std::uint8_t>(i * 31 + 5);
  for (std::uint8_t mode : {1, 0}) {
    auto buf = original;
    EXPECT_EQ(e->Scramble(buf.data(), 0xBEEF, static_cast<std::uint16_t>(buf.size()), mode), 1);
    // Without this check a Scramble that changed nothing would pass the restore check below.
    EXPECT_NE(buf, original);
    e->Scramble(buf.data(), 0xBEEF, static_cast<std::uint16_t>(buf.size()), mode);
    EXPECT_EQ(buf, original);
  }
  // Bit 15 of the seed plays no part.
  EXPECT_EQ(WhiteningBits(*e, 0x1234, 1, 64), WhiteningBits(*e, 0x9234, 1, 64));
  EXPECT_NE(WhiteningBits(*e, 0x1234, 1, 64), WhiteningBits(*e, 0x1235, 1, 64));
  EXPECT_NE(WhiteningBits(*e, 0x1234, 1, 64), WhiteningBits(*e, 0x1234, 0, 64));
  // A zero seed still whitens.
  EXPECT_NE(WhiteningBits(*e, 0, 1, 64), std::vector<bool>(512, false));
}

// --- Sort-out dumps ----------------------------------------------------------------------

struct DumpCase {
  const char16_t* setting;
  bool written;
  bool whitened;
};

TEST(DgInitDumpTest, SortOutSettingSwitchesTheDump) {
  // The setting acts as a byte: 128 dumps the table plain, 1 dumps it whitened, and 256 has low
  // byte 0 and so behaves like 0 or a missing key.
  const std::vector<DumpCase> cases = {
      {u"SORTOUT=128", true, false}, {u"SORTOUT=1", true, true}, {u"SORTOUT=256", false, false},
      {u"SORTOUT=0", false, false},  {u"", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.setting));
    EngineRig rig;
    rig.folder.WriteSettings(u"[Other]\r\n" + std::u16string(c.setting) + u"\r\n");
    auto e = rig.Make();
    std::vector<std::uint8_t> sort_out(kSortOutBytes);
    for (std::size_t i = 0; i < sort_out.size(); ++i) sort_out[i] = static_cast<std::uint8_t>(i / 7);
    e->OutputSortOutData(u"SortData_Out_K641", sort_out.data(), kSortOutBytes);
    const auto file = rig.folder.native() / "SortData_Out_K641_3.hex";
    ASSERT_EQ(std::filesystem::exists(file), c.written);
    if (!c.written) continue;
    auto bytes = ReadFile(file);
    ASSERT_EQ(bytes.size(), kSortOutBytes);
    EXPECT_EQ(bytes != sort_out, c.whitened);
    if (c.whitened) {
      // A second pass with the same seed and mode takes the whitening off again.
      e->Scramble(bytes.data(), dginit_k641::kDumpSeed, static_cast<std::uint16_t>(bytes.size()), 1);
      EXPECT_EQ(bytes, sort_out);
    }
  }
}

TEST(DgInitDumpTest, BufferDumpNamedByPortWithItsTraceLines) {
  EngineRig rig(3);
  rig.folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
  auto e = rig.Make();
  platform::DebugCapture capture;
  const std::uint8_t data[5] = {1, 2, 3, 4, 5};
  e->OutputBufData(data, 5, u"Dump");
  EXPECT_EQ(ReadFile(rig.folder.native() / "Dump_3.hex"), std::vector<std::uint8_t>(data, data + 5));
  EXPECT_TRUE(capture.Contains(u"[3]: [OutputBufData] Start To Output Buffer to " + rig.folder.windows() + u"Dump_3.hex \n"));
  EXPECT_TRUE(capture.Contains(u"[3]: [OutputBufData] Output Buffer File Done!\n"));
  // A folder that is not there: traced, nothing else.
  std::filesystem::remove_all(rig.folder.native());
  e->OutputBufData(data, 5, u"Dump");
  EXPECT_TRUE(capture.Contains(u"[3]: [OutputBufData] Open File For Write Failed!\n"));
}

TEST(DgInitDumpTest, RawSortOutFilesUnderTheLogFolder) {
  EngineRig rig(3);
  auto e = rig.Make();
  const std::uint8_t data[3] = {9, 8, 7};
  // The first argument picks the prefix, W for 1 and R for 0. The folder is numbered from 1, so
  // port 3 lands in Port04, and the three numbers are written in decimal with two digits.
  EXPECT_EQ(e->SaveRawDataSortOutFile(1, data, 3, 1, 2, 30), 1);
  EXPECT_EQ(e->SaveRawDataSortOutFile(0, data, 2, 4, 5, 6), 1);
  EXPECT_EQ(ReadFile(rig.folder.native() / "log" / "Port04" / "W01_02_30.bin").size(), 3u);
  EXPECT_EQ(ReadFile(rig.folder.native() / "log" / "Port04" / "R04_05_06.bin").size(), 2u);
}

TEST(DgInitDiagnosticsTest, FileSizeKeepsThePosition) {
  EngineRig rig;
  auto e = rig.Make();
  const auto path = rig.folder.native() / "f.bin";
  { std::ofstream(path, std::ios::binary) << std::string(1234, 'x'); }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fseek(f, 100, SEEK_SET);
  EXPECT_EQ(e->DoGetFileSize(f), 1234u);
  EXPECT_EQ(std::ftell(f), 100);
  std::fclose(f);
}

TEST(DgInitDiagnosticsTest, RBDelayBitsFollowTheFailFlag) {
  EngineRig rig;
  auto e = rig.Make();
  const qv::BootInfo b = rig.record->boot->Group0Info();
  for (const auto& [flag, bits] : {std::pair<std::uint8_t, std::uint8_t>{0x01, 0xC0}, {0x80, 0xC0}, {0x7E, 0x00}}) {
    // Set afresh for each flag, because the call adds bits to this byte: 0x15 becomes 0xD5 when
    // bit 0 or bit 7 of the flag is set, and 0x7E, with the six bits between, leaves it alone.
    b.bOpt_Card_Mode()[0] = 0x15;
    b.bRBFailFlag(flag);
    e->CheckRBDelayStatus();
    EXPECT_EQ(b.bOpt_Card_Mode()[0], 0x15 | bits) << int{flag};
  }
}

TEST(DgInitDiagnosticsTest, HexDumpText) {
  EngineRig rig;
  auto e = rig.Make();
  const std::uint8_t data[10] = {0x41, 0x42, 0x00, 0x7F, 0x20, 0x31, 0xFF, 0x7E, 0x43, 0x0A};
  std::u16string text;
  // Eight bytes fill a row, with a dash after the fourth. Bytes outside the printable range, such
  // as 0x7F and 0xFF, show as dots, and the line break comes before the second row, not after the
  // last.
  const std::u16string out = e->MapBinaryToPrintableChar(data, 10, 0x100, 8, text);
  EXPECT_EQ(out, text);
  EXPECT_EQ(text,
            u"0x00100 :  41 42 00 7F - 20 31 FF 7E  AB.. 1.~"
            u"\r\n0x00108 :  43 0A  C.");
}

TEST(DgInitDiagnosticsTest, AddressTraceTexts) {
  EngineRig rig(3);
  rig.folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
  auto e = rig.Make();
  const qv::BootInfo b = rig.record->boot->Group0Info();
  // With 8 page bits, the page fills bits 0-7 of the row address, the plane starts at bit 8, the
  // block at bit 9 and the zone at bit 17. The trace lists the three bytes lowest first, so
  // 0x40A21 reads 0x21,0x0A,0x04.
  e->bPageBitNumber = 8;
  b.bFS_SectorPerPlane(16);
  b.bVX_Card_Mode()[1] = 0x08;   // bits 3-4: 1
  b.bFS_Card_Mode()[1] = 0x02;   // bits 1-2: 1
  platform::DebugCapture capture;
  const _VX_MODE_ADDRESS_K641 vx{2, 5, 0x21, 0, 32};
  e->OutputVXAddress(&vx);
  // R = (32 / 16) << 8 | 2 << 17 | 5 << 9 | 0x21 = 0x40A21
  EXPECT_TRUE(capture.Contains(
      u"[3]: VX Zone: 0x02\n[3]: VX Block: 0x05\n[3]: VX Page:  0x0021\n[3]: VX Sector:0x0020\n"
      u"[3]: Physical 3 row cycle: 0x21,0x0A,0x04\n"));
  const _FS_MODE_ADDRESS_K641 fs{0, 1, 3, 0x10, 0, 1, 0};
  e->OutputFSAddress(&fs);
  // R = 1 << 17 | 3 << 9 | 1 << 8 | 0x10 = 0x20710
  EXPECT_TRUE(capture.Contains(
      u"[3]: FS Zone: 0x01\n[3]: FS Block: 0x03\n[3]: FS Plane: 0x01\n[3]: FS Page: 0x0010\n"
      u"[3]: Physical 3 row cycle: 0x10,0x07,0x02\n"));
  // A drive that reports no sectors per plane divides nothing.
  b.bFS_SectorPerPlane(0);
  e->OutputVXAddress(&vx);
  EXPECT_TRUE(capture.Contains(u"[3]: Physical 3 row cycle: 0x21,0x0A,0x04\n"));
}

TEST(DgInitTraceTest, LongLinesAreCut) {
  EngineRig rig(3);
  rig.folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
  auto e = rig.Make();
  platform::DebugCapture capture;
  const std::u16string long_text(5000, u'a');
  e->DbgTcharPrint(u"%s", long_text);
  e->DbgPrint1("%s", platform::ToUtf8(long_text));
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  // The cut counts the text without the port prefix: 259 and 4095 characters, one less than 260
  // and 4096, which leaves room for a terminating null. The remainder is dropped, as the two calls
  // give two lines.
  EXPECT_EQ(lines[0], u"[3]: " + std::u16string(259, u'a'));
  EXPECT_EQ(lines[1], u"[3]: " + std::u16string(4095, u'a'));
}

}  // namespace
