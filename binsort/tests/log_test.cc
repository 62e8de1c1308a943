// Settings, the run's log, its dumps and text pictures, the OnlyLC hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "binsort/context.h"
#include "binsort/device.h"
#include "binsort/settings_log.h"
#include "binsort/text_dumps.h"
#include "binsort_sim_host.h"
#include "platform/debug_output.h"
#include "platform/fake_clock.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "test_util.h"

namespace {

using binsort::Setting;
using binsort::sThrd;
using binsort_test::SimHost;
namespace fs = std::filesystem;

// Bundles what one run needs: a temporary host folder, a fake clock, a simulated host and a
// context wired to them. A test adjusts the context's fields, writes a settings file if it needs
// one, then calls the functions under test and reads back files, debug lines or host calls.
struct RunFixture {
  explicit RunFixture(std::uint8_t port = 0, sim::Drive* drive = nullptr) : host(drive, port) {
    // The hold test counts on this: time moves on there without a call to Advance.
    clock.SetAutoAdvance(true);
    binsort::RunEnv env;
    env.clock = &clock;
    // Settings are looked up in Configuration and logs written to log\PortNN below this folder.
    // The string carries its own trailing backslash, and a test that swaps the folder keeps it.
    env.host_folder = platform::WindowsPath(dir.path()) + u"\\";
    t = binsort::NewContext(env, SimHost::ProgressCallback, SimHost::CommandCallback);
    t->bPortID = port;
    t->handle = host.user();
    t->bVxChip = 6;
    binsort::S_SetControllerAddressMap(*t, false);
  }

  // The settings file as the station keeps it: UTF-16 with a byte-order mark, made
  // from UTF-8 text by iconv.
  void WriteSettings(const std::string& text) {
    // The shell redirect below truncates DIDero.ini, so a call replaces the former settings as a
    // whole. A key left out of the new text falls back to its default.
    fs::create_directories(dir / "Configuration");
    platform_test::WriteBytes(dir / "utf8.ini", text);
    const std::string cmd = "iconv -f UTF-8 -t UTF-16 '" + (dir / "utf8.ini").string() + "' > '" +
                            (dir / "Configuration" / "DIDero.ini").string() + "'";
    // A failing ASSERT leaves just this helper, which is why it must return void; the calling test
    // goes on with the failure recorded.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // The name UTF-16 leaves the byte order to iconv, so the mark is checked: FF FE means low byte
    // first.
    ASSERT_EQ(platform_test::ReadBytes(dir / "Configuration" / "DIDero.ini").substr(0, 2), "\xFF\xFE");
  }

  // Returns the raw file bytes, so a scrambled log still has to go through Descramble. Tests close
  // the log before they read it.
  std::string Log() { return platform_test::ReadBytes(dir / "log" / PortName() / "slog.txt"); }
  // Folder names count ports from 1 while bPortID counts from 0: port 2 gives "Port03", though its
  // log lines begin with [02].
  std::string PortName() {
    char b[16];
    std::snprintf(b, sizeof b, "Port%02d", t->bPortID + 1);
    return b;
  }

  // The order of these members matters. They are destroyed from the bottom up, so the context goes
  // before the host and clock it was given pointers to, and the folder goes last.
  platform_test::TempDir dir;
  platform::FakeClock clock;
  SimHost host;
  std::unique_ptr<sThrd> t;
};

// The scramble depends on the position in the file, and the index starts at 0 here. The argument
// must therefore begin at the file's first byte; a piece from the middle would come out as
// garbage.
std::string Descramble(std::string bytes) {
  std::uint16_t index = 0;
  binsort::S_ScrambleLog(index, bytes);  // XOR undoes itself
  return bytes;
}

TEST(SortSettings, KeysComeFromTheUtf16FileWithTheirDefaults) {
  RunFixture r;
  // Runs up to the kCount sentinel, so a setting added to the enum before it is covered without a
  // change here.
  for (int i = 0; i < static_cast<int>(Setting::kCount); ++i) {
    const auto s = static_cast<Setting>(i);
    // The expected value comes from the key table itself, so this proves the fallback but not the
    // numbers. The hand-written pairs further down pin a selection of those.
    EXPECT_EQ(binsort::S_GetSetting(*r.t, s), binsort::SettingKeyOf(s).default_value) << "missing file";
  }
  // Enable_Sector_Index is found under [DIDero], the other keys under [Other].
  r.WriteSettings(
      "[Other]\r\nLogAtt=131\r\nFTADDR=1f\r\nHynixSP=\r\nPreSort=0\r\nOnlyLC=2\r\n"
      "[DIDero]\r\nEnable_Sector_Index=1\r\n");
  // LogAtt is read as decimal, 131, while FTADDR below is read as hexadecimal without needing a
  // prefix: "1f" gives 31.
  EXPECT_EQ(binsort::S_GetSetting(*r.t, Setting::kLogAtt), 131);
  EXPECT_EQ(binsort::S_GetSetting(*r.t, Setting::kFTADDR), 0x1F);
  EXPECT_EQ(binsort::S_GetSetting(*r.t, Setting::kHynixSP), 0xFF);  // empty keeps the default
  EXPECT_EQ(binsort::S_GetSetting(*r.t, Setting::kPreSort), 0);
  EXPECT_EQ(binsort::S_GetSetting(*r.t, Setting::kOnlyLC), 2);
  EXPECT_EQ(binsort::S_GetSetting(*r.t, Setting::kEnable_Sector_Index), 1);
  // Defaults of keys the file does not hold, written out by hand.
  const std::pair<Setting, int> defaults[] = {
      {Setting::kTestBlk, 0},     {Setting::kDFSCNT, 256},   {Setting::kSEEraseAll, 1}, {Setting::kBCDATA, 255},
      {Setting::kRBLVL, 3},       {Setting::kMultSLC, 13},   {Setting::kBaseTT, 250},   {Setting::kFU3ModeDiv, 2},
      {Setting::kCHECKEOP, 70},   {Setting::kVBV, 90},       {Setting::kPlaneBadBit, 200}, {Setting::kBCTH, 40},
      {Setting::kHynixET, 16},    {Setting::kMGP, 20},       {Setting::kMGPS, 30},      {Setting::kMCABData, 1},
  };
  for (const auto& [s, v] : defaults) EXPECT_EQ(binsort::S_GetSetting(*r.t, s), v) << static_cast<int>(s);
  // Read anew at every access.
  r.WriteSettings("[Other]\r\nFTADDR=0x21\r\n");
  // The 0x prefix is accepted too and gives 33, the same base as the bare "1f" above.
  EXPECT_EQ(binsort::S_GetSetting(*r.t, Setting::kFTADDR), 0x21);
  // The new file has no LogAtt, so the earlier 131 must be gone. A cached value would show up
  // here.
  EXPECT_EQ(binsort::S_GetSetting(*r.t, Setting::kLogAtt), 0);
}

TEST(SortLog, LogAttDecidesWhatIsWrittenAndHow) {
  // LogAtt 1 lets the step line through in scrambled form and drops the detail and the formatted
  // line. 0x83 is 0x80 + 2 + 1 and gives all three in plain text. 0x100 still opens the log but
  // none of the three calls leaves text in it.
  struct Case {
    int log_att;
    bool scrambled;
    std::string plain;
  } cases[] = {
      {1, true, "[00] [00:00:00]: Start SortMain()\r\n"},
      {0x83, false, "[00] [00:00:00]: Start SortMain()\r\n[00] [00:00:00]: detail\r\nPort0: x=5\r\n"},
      {0x100, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log_att);
    // A new fixture for each case gives it an empty folder, so no text of the previous case can be
    // in the log.
    RunFixture r;
    r.WriteSettings("[Other]\r\nLogAtt=" + std::to_string(c.log_att) + "\r\n");
    EXPECT_TRUE(binsort::S_OpenLog(*r.t));
    binsort::S_Log(*r.t, "Start SortMain()", binsort::kLogSteps);
    binsort::S_Log(*r.t, "detail", binsort::kLogDetails);
    // Formatted text gets the short "Port0: " prefix in place of the bracketed port and time, and
    // its \n arrives in the file as CR LF.
    binsort::S_LogF(*r.t, "x=%d\n", 5);
    binsort::S_CloseLog(*r.t);
    const std::string bytes = r.Log();
    EXPECT_EQ(c.scrambled ? Descramble(bytes) : bytes, c.plain);
    // Guards against a scramble that changes nothing: undoing it would also give the plain text
    // and pass the comparison above.
    if (c.scrambled) {
      EXPECT_NE(bytes, c.plain);
    }
    // The port folder must exist in each case, even for 0x100 where no text was logged.
    EXPECT_TRUE(fs::is_directory(r.dir / "log" / "Port01"));
  }
}

// Formatted text of any length up to 16 KB less one comes back whole; longer
// text is cut there.
TEST(SortLog, FormatKeepsTextUpToItsLimit) {
  // For n = 16383 the whole text is 16385 characters long, and the cut takes off exactly the "|7".
  // For n = 5000 all 5002 characters must return, and n = 0 leaves just "|7".
  for (const std::size_t n : {std::size_t{0}, std::size_t{511}, std::size_t{512}, std::size_t{5000}, std::size_t{16383},
                              std::size_t{16384}, std::size_t{40000}}) {
    const std::string text(n, 'x');
    const std::string out = binsort::S_Format("%s|%d", text.c_str(), 7);
    const std::string whole = text + "|7";
    EXPECT_EQ(out, whole.substr(0, std::min<std::size_t>(whole.size(), 16383))) << n;
  }
}

TEST(SortLog, LinesCarryPortAndElapsedTimeAndEndInOneCrLf) {
  // Port index 2 appears unchanged as [02] in the lines, but as Port03 in the folder name.
  RunFixture r(2);
  r.WriteSettings("[Other]\r\nLogAtt=1\r\n");
  ASSERT_TRUE(binsort::S_OpenLog(*r.t));
  binsort::S_Log(*r.t, "first", binsort::kLogSteps);
  // 3725 seconds are 3600 + 2 x 60 + 5, hence 01:02:05 in the second line.
  r.clock.Advance(platform::Millis(3725 * 1000));
  // This text brings its own \n and "first" has none, yet both lines must end in a single CR LF.
  binsort::S_Log(*r.t, "Sort Done\n", binsort::kLogSteps);
  binsort::S_CloseLog(*r.t);
  // The scramble index runs on over the lines: the file descrambles from its first byte.
  EXPECT_EQ(Descramble(r.Log()), "[02] [00:00:00]: first\r\n[02] [01:02:05]: Sort Done\r\n");
  EXPECT_EQ(r.PortName(), "Port03");
}

TEST(SortLog, WithoutAFileLinesGoToTheDebugOutput) {
  RunFixture r;
  // Two folder levels are missing below the temporary one, so there is no place for a log file.
  r.t->env.host_folder = platform::WindowsPath(r.dir / "missing" / "deeper") + u"\\";
  r.WriteSettings("[Other]\r\nLogAtt=1\r\n");  // written under the old folder: not read
  // Set by hand because the log is not opened in this test, and without a level the line would not
  // be reported.
  r.t->log_att = binsort::kLogSteps;
  // The capture has to exist before the call whose output it collects.
  platform::DebugCapture capture;
  binsort::S_Log(*r.t, "Start SortMain()", binsort::kLogSteps);
  ASSERT_EQ(capture.Lines().size(), 1u);
  // The debug line is readable text without the CR LF that a file line ends in.
  EXPECT_EQ(capture.Lines()[0], u"[00] [00:00:00]: Start SortMain()");
}

TEST(SortDumps, DumpsNeedLogAttBitOneAndGoToThePortFolder) {
  RunFixture r;
  // Bit 1 alone, value 2, is enough for dumps; the step bit is not needed.
  r.WriteSettings("[Other]\r\nLogAtt=2\r\n");
  ASSERT_TRUE(binsort::S_OpenLog(*r.t));
  const std::uint8_t a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
  // The last argument picks the folder: false writes straight into Port01, true into its XECC
  // subfolder.
  binsort::S_WriteDump(*r.t, "FMC.bin", a, 3, false);
  binsort::S_WriteDump(*r.t, "E.bin", b, 3, true);
  const std::uint8_t* parts[] = {a, b};
  // The arguments are 3 bytes per part and then 2 parts, written one after the other as 6 bytes.
  // Swapping them would read a third pointer that the array does not have.
  binsort::S_WriteDumpParts(*r.t, "Parts.bin", parts, 3, 2);
  EXPECT_EQ(platform_test::ReadBytes(r.dir / "log" / "Port01" / "FMC.bin"), std::string("\1\2\3", 3));
  EXPECT_EQ(platform_test::ReadBytes(r.dir / "log" / "Port01" / "XECC" / "E.bin"), std::string("\4\5\6", 3));
  EXPECT_EQ(platform_test::ReadBytes(r.dir / "log" / "Port01" / "Parts.bin"), std::string("\1\2\3\4\5\6", 6));
  // The level is looked up in the context at each dump, so changing the field takes effect without
  // opening the log again.
  r.t->log_att = 1;
  binsort::S_WriteDump(*r.t, "None.bin", a, 3, false);
  EXPECT_FALSE(fs::exists(r.dir / "log" / "Port01" / "None.bin"));
}

TEST(SortDumps, FmcPairTakesTheSecondByte) {
  // Declared before the fixture, so the drive outlives the host that holds a plain pointer to it.
  auto drive = binsort_test::StartSortingDrive();
  drive->WithState([](sim::DriveState& s) {
    s.memory.SetByte(2, 0xC8A2, 0x03);
    s.memory.SetByte(2, 0xC8A3, 0x05);
  });
  RunFixture r(0, drive.get());
  // The message is a detail line. As no log has been opened, it ends up in the debug output, where
  // the capture finds it.
  r.t->log_att = binsort::kLogDetails;
  platform::DebugCapture capture;
  std::uint8_t pair[2] = {};
  binsort::GetFMCBCData(*r.t, pair);
  // Both entries receive the second byte, 5, while the message still reports the two bytes as
  // read, 3 and 5.
  EXPECT_EQ(pair[0], 5);
  EXPECT_EQ(pair[1], 5);
  EXPECT_TRUE(capture.Contains(u"GetFMCBCData:3 5"));
}

// ------------------------------------------------------------------------------
// Text dumps from hand-made inputs.

std::string Zeros(int n) {
  // Each byte carries its own ", ", the last one included, so rows can be put together from pieces
  // without separators.
  std::string s;
  for (int i = 0; i < n; ++i) s += "00, ";
  return s;
}

TEST(SortTextDumps, SInitListsTheSetUp) {
  RunFixture r;
  std::vector<std::uint8_t> so(sortout::kMinBytes, 0);
  // The context borrows this pointer, so the vector must not be resized while the context uses it.
  r.t->sort_out = so.data();
  so[sortout::kNewPara + 0] = 0x28;
  so[sortout::kNewPara + 1] = 0x03;
  // Offset 0x13 is 16 + 3, so this byte must come fourth in the second row of the dump.
  so[sortout::kNewPara + 0x13] = 0x02;
  so[sortout::kNewPara + 0x20] = 'A';
  so[sortout::kNewPara + 0x21] = 'B';
  so[sortout::kRealCeTable] = 0x0F;
  sThrd& t = *r.t;
  const std::uint8_t id[7] = {0x2C, 0x84, 0x64, 0x3C, 0xA5, 0x00, 0x01};
  std::memcpy(t.flash_id, id, 7);
  t.opt.bUseRBDelayBlk = 1;
  t.opt.xDummyOff = 1;
  t.opt.bErsCnt = 1;
  t.opt.bWorkAroundEraseCnt = 8;
  t.opt.bMaxWriteCnt = 3;
  t.opt.bBclBytes = 2;
  t.opt.xGetEraseStatusFail = 1;
  t.opt.xGetProgStatusFail = 1;
  // Printed twice in different bases: as 0x09 under F.5 from the context and as decimal 9 under
  // bType from the sort input.
  t.bSortScanType = 0x09;
  t.bVxEccIdx = 3;
  // This model code is what produces the "Micron B16" heading in the expected text.
  t.bMicronModel = 0x08;
  t.bMaxCE = 2;
  t.bMaxZone = 8;
  t.wMaxBlock = 2048;
  t.wMaxBlockPerCE = 1024;
  t.bDiesPerCE = 2;
  t.wBlkPerDie = 512;
  t.wValidBlkPerDie = 500;
  t.bMaxPlane = 2;
  t.wMaxPage = 2304;
  t.bMaxSector = 32;
  t.bMaxKOrg = 16;
  t.bMaxK = 16;
  t.bSrcBlkCnt = 3;
  t.bInterBlkCnt = 3;
  t.bPageType = 3;
  t.bPattern = 2;
  // The values are positional, so a field inserted into _stSortInput shifts those after it.
  // Several repeat context fields because the text prints both copies.
  t.input = _stSortInput{0, 0, 0, 6, 0x2C, 3, 2, 2048, 2304, 32, 18336, 0x09, 3, 5, 1, 0, 2, 1, 0, 4, {}};

  // Two rows of 16 bytes in hex come first, then 50 raw characters from offset 0x20: "AB" and 48
  // NULs. The NULs need a counted string, since a plain literal would end at the first one.
  const std::string expected =
      "28, 03, " + Zeros(14) + "\n" + Zeros(3) + "02, " + Zeros(12) + "\n" + "AB" + std::string(48, '\0') +
      "\n\n"
      "(0.0) Flash ID: 2C-84-64-3C-A5-00-01\n"
      "(0.1) bHY_ChkInterCB: 0\n"
      "(0.3) bUseRBDelayBlk: 1\n"
      "(0.4) xRandDmyOff(CIS[64]_0x20): 0\n"
      "(0.5) xDummyOff(SP1): 1\n"
      "(0.6) xWorkAroundErase(CIS[64]_0x80): 0\n"
      "(0.7) xE3NandEd3(E3N MP Only): 0\n"
      "(0.8) bErsCnt: 1\n"
      "(0.9) bWorkAroundEraseCnt: 8\n"
      "(1.0) bSortClkSetting(INI_bSortingClock): 0\n"
      "(2.0) bScanEcc(INI_bScanOption): 0\n"
      "(3.0) xPeekStrongWeakPair(DgInit): 0\n"
      "(3.1) xCheckHWrite(INI_HorizontalTest): 0\n"
      "(3.2) xPartialSort(INI_PartialSorting): 0\n"
      "(4.0) xUsePageMode\t\t(INI_bUsePageMode: Bit0): 0\n"
      "(4.1) xED3BlockModeFirst(INI_bUsePageMode: Bit1): 0\n"
      "(5.0) xUse2Group\t\t(CIS[64]_0x40): 0\n"
      "(6.0) xDisableReadRetry\t(CIS[64]_0x10): 0\n"
      "(7.0) xChkScanUse2Plane(CIS[64]_0x08): 0\n"
      "(8.0) psSortNewPara->bSortSettings: 0\n"
      "(B.0) xReadAfterWriteFullBlk(CIS[64]_0x01): 0\n"
      "(C.0) xUseSeqSector: 0\n"
      "(D.0) xBlcUseLowerEcc(CIS[64]_0x02): 0\n"
      "(E.0) bMaxWriteCnt(INI_RModeMaxCnt): 3\n"
      "(F.0) xOneTimeScan: 0\n"
      "(F.1) xGetEraseStatusFail: 1\n"
      "(F.2) xGetProgStatusFail: 1 \n"
      "(F.3) bBclBytes: 2\n"
      "(F.4) xDisableManualBCL: 0\n"
      "(F.5) bSortScanType: 0x09\n"
      "(F.6) bVxEccIdx: 0x03  (bEccBits_VXK641A[10] = {16, 24, 28, 40, 48, 56, 64, 70, 36, 72})\n"
      "(G.0) xDS_TestStrong: 0\n"
      "(H.0) bScanPopErase: 0\n"
      "(I.0) xSGAP_DDR_SCAN : 0\n"
      "(I.1) xSGAP_PE_STATUS : 0\n"
      "\n\n"
      "Micron B16\n"
      "bMaxCE: 2\n"
      "bMaxZone: 8\n"
      "wMaxBlock: 2048\n"
      "wMaxBlockPerCE: 1024\n"
      "byAddress: 0\n"
      "bDiesPerCE: 2\n"
      "wBlkPerDie: 512\n"
      "wValidBlkPerDie: 500\n"
      "bMaxPlane: 2\n"
      "wMaxPage: 2304\n"
      "bMaxSector: 32\n"
      "bMaxKOrg: 16\n"
      "bMaxK: 16 (will be assigned value in S_InitializeInput1())\n"
      "bSrcBlkCnt: 3\n"
      "bInterBlkCnt: 3\n"
      "sSortInput->bPortID: 0\n"
      "sSortInput->bIndex: 0\n"
      "sSortInput->bVxChip: 6      (VXK537A/VXK641A == 5/6)\n"
      "sSortInput->bVender: 2c\n"
      "sSortInput->bPageType: 3 (SLC/MLC/TLC/ED3_2P/ED3_4P/ED3_1P == 0/1/2/3/4/5)\n"
      "sSortInput->bFlashType: 2   (Normal/EF_NAND/ED3 == 0/1/2)\n"
      "sSortInput->wMaxBlock: 2048\n"
      "sSortInput->wMaxPage: 2304\n"
      "sSortInput->bMaxSector: 32\n"
      "sSortInput->wPageSize: 18336\n"
      "sSortInput->bType: 9 (SORT_TYPE & SCAN_TYPE)\n"
      "sSortInput->bVxEccIdx: 3   ( VX_ECC_INDEX)\n"
      "sSortInput->bAllowEccLvl: 5  ( SORTING_ALLOW_ECC)\n"
      "sSortInput->bScramble: 1\n"
      "sSortInput->bPattern: 2   ( PAT_RANDOM:0, PAT_0000:1, PAT_AA55:2, PAT_0123:3)\n"
      "sSortInput->bScanCnt: 1\n"
      "sSortInput->bScanBlkMode: 0  (SCAN_ALL_BLK:0, SCAN_EVEN_BLK:1, SCAN_ODD_BLK:2)\n"
      "sSortInput->bFreqLevel: 4\n"
      "bPageType: 3\n"
      "BOOT_VAR_REAL_CE_TABLE_VXK537A: 0x0F\n"
      "\n\n[BinSort Setting]\n"
      "SORTOUT_FORMAT_VERSION: 1\n"
      "SORTOUT_USE_BITMAP_FOR_GOOD_AND_SLC_PAGE_TABLES: 1\n"
      "INIT4_RAND_PAGE_BUF_USE_BITMAP: 1\n"
      "sThrd->bPattern: 0x02\n";
  EXPECT_EQ(binsort::S_FormatSInit(t), expected);

  // Written in text mode, and only with LogAtt bit 1.
  t.log_att = 1;
  binsort::S_WriteSInit(t);
  EXPECT_FALSE(fs::exists(r.dir / "log" / "Port01" / "SInit.txt"));
  // From here the level comes from the file: opening the log takes LogAtt over into the context,
  // replacing the 1 set above.
  r.WriteSettings("[Other]\r\nLogAtt=2\r\n");
  ASSERT_TRUE(binsort::S_OpenLog(t));
  binsort::S_WriteSInit(t);
  const std::string file = platform_test::ReadBytes(r.dir / "log" / "Port01" / "SInit.txt");
  // The two searches agree when the first "(0.1)" is followed by exactly this text, line break
  // written as CR LF.
  EXPECT_EQ(file.find("(0.1) bHY_ChkInterCB: 0\r\n(0.3)"), file.find("(0.1)"));
  // Text mode adds one byte for each \n, and the NULs in the heading must survive as well.
  EXPECT_EQ(file.size(), expected.size() + std::count(expected.begin(), expected.end(), '\n'));
}

TEST(SortTextDumps, GoodBlockPictureOfSixtyFourBlocks) {
  RunFixture r;
  std::vector<std::uint8_t> so(sortout::kMinBytes, 0);
  r.t->sort_out = so.data();
  r.t->wMaxBlock = 64;
  r.t->wMaxPage = 64;
  r.t->bMaxZone = 1;
  r.t->bFlashType = 2;
  // A set bit is a page not in use, drawn as "-". Four 0xFF bytes give 32 dashes, the next 28
  // clear bits give stars, and the high half of 0xF0 gives the last 4 dashes.
  const std::uint8_t pages[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xF0};
  std::memcpy(so.data() + sortout::kXlcPageBitmap, pages, 8);
  // The heading takes this stored number, high byte first, and does not count the bitmap, which
  // has 28 clear bits and not 36.
  so[sortout::kXlcGoodPages + 1] = 36;
  // Clear bits are good blocks: 16 from the two zero bytes and blocks 16 and 17 from 0xFC, so 18
  // in all, listed in hex with 16 to a row.
  const std::uint8_t blocks[8] = {0x00, 0x00, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::memcpy(so.data() + sortout::kBlockBitmap, blocks, 8);
  const std::string rule(88, '=');
  const std::string expected =
      "Max Block : 64 Good Pages : 36\r\n"
      "\r\n" + rule + "\r\n" +
      std::string(32, '-') + " " + std::string(28, '*') + std::string(4, '-') + "\r\n"
      "\r\n" + rule + "\r\n"
      "0000 0001 0002 0003 0004 0005 0006 0007 0008 0009 000A 000B 000C 000D 000E 000F \r\n"
      "0010 0011 "
      "\r\n" + rule + "\r\n"
      "Good Block : 18\r\n";
  EXPECT_EQ(binsort::S_FormatGoodBlocks(*r.t, false), expected);

  // The SLC picture reads its own areas: the block bitmap behind the XLC one.
  so[sortout::kBlockBitmap + 32] = 0xFE;
  // With the seven bytes after 0xFE all set, block 0 stays the one good block of the SLC picture.
  std::memset(so.data() + sortout::kBlockBitmap + 33, 0xFF, 7);
  r.t->wSlcPages = 4;
  // The width follows wSlcPages, here 4. Bits 0 and 2 are set, which draws "-*-*".
  so[sortout::kSlcPageBitmap] = 0x05;
  so[sortout::kSlcGoodPages + 1] = 2;
  EXPECT_EQ(binsort::S_FormatGoodBlocks(*r.t, true),
            "Max Block : 64 Good Pages : 2\r\n\r\n" + rule + "\r\n-*-*\r\n" + rule + "\r\n0000 \r\n" + rule +
                "\r\nGood Block : 1\r\n");
}

TEST(SortTextDumps, PagePictureOfATestBlock) {
  // Here a set bit is a good page, the reverse of the picture above: 0x55 draws "*x*x*x*x". The
  // set bits are 16 + 8 + 4 = 28, the page count passed in. Row labels are hexadecimal, so 0020
  // starts at page 32.
  const std::uint8_t bitmap[5] = {0xFF, 0xFF, 0x55, 0x55, 0x0F};
  EXPECT_EQ(binsort::S_FormatPagePicture(5, 40, 1, 28, bitmap, 40),
            "Test Block:5 Page: 40 Good Blk:1 Page:28\r\n\r\n"
            "    \t0123456789ABCDEF 0123456789ABCDEF\r\n"
            "0000\t**************** *x*x*x*x*x*x*x*x\r\n"
            "0020\t****xxxx");
}

// ------------------------------------------------------------------------------
// The OnlyLC hold.

TEST(SortHold, HoldsWhileOnlyLCEqualsTheStepUntilItIsZero) {
  RunFixture r;
  r.WriteSettings("[Other]\r\nOnlyLC=2\r\n");
  // The setting is changed from inside the third progress call. The hold ends only if it reads the
  // file again on each round.
  r.host.on_progress = [&](std::size_t call, std::uint8_t*) {
    if (call == 3) r.WriteSettings("[Other]\r\nOnlyLC=0\r\n");
  };
  const platform::Millis before = r.clock.Now();
  binsort::S_HoldWhileOnlyLC(*r.t, 2);
  // Three rounds of 1000 ms each, on the fake clock.
  EXPECT_EQ(r.clock.Now() - before, platform::Millis(3000));
  EXPECT_EQ(r.host.Progress().size(), 3u);
}

TEST(SortHold, OtherStepsDoNotHoldAndAStopEndsTheHold) {
  RunFixture r;
  r.WriteSettings("[Other]\r\nOnlyLC=2\r\n");
  // Step 1 differs from the setting 2, so the call returns without reporting progress.
  binsort::S_HoldWhileOnlyLC(*r.t, 1);
  EXPECT_TRUE(r.host.Progress().empty());
  // The host answers the second progress call with a stop. The file keeps OnlyLC=2, so nothing
  // else could end this hold.
  r.host.WriteStatusAt(2, sortstatus::kStop);
  binsort::S_HoldWhileOnlyLC(*r.t, 2);
  EXPECT_EQ(r.host.Progress().size(), 2u);
  // The stop must remain in the context for the code that runs after the hold.
  EXPECT_EQ(r.t->st.status, sortstatus::kStop);
}

}  // namespace
