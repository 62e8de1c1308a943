// VolFmtLib as the station loads it: by name from the program folder, through its
// two exports only.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "bytes.h"
#include "platform/library.h"
#include "platform/paths.h"
#include "support/checkers.h"
#include "support/fixtures.h"
#include "support/host_files.h"
#include "support/temp_dir.h"

namespace {

using namespace volfmt_test;

// Loads the library anew for each test and looks up both exports. The function pointers lead into
// the loaded library, so they may be used only while lib_ is alive.
class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = platform::SharedLibrary::Load(u"VolFmtLib.dll");
    ASSERT_NE(lib_, nullptr);
    fat_ = lib_->Function<TQFDLL_FormatToFAT_Fn>("TQFDLL_FormatToFAT");
    exfat_ = lib_->Function<TQFDLL_FormatToEXFAT_Fn>("TQFDLL_FormatToEXFAT");
    ASSERT_NE(fat_, nullptr);
    ASSERT_NE(exfat_, nullptr);
  }
  // The export takes 64-bit positions as low and high halves, so start and hidden are split here:
  // 2^32 + 5 would go in as 5 and 1. The table can be replaced through cb to try incomplete ones;
  // p is a copy, so the caller's parameters stay unchanged.
  int Fat(MemDisk& disk, FatFmtParam p, std::uint64_t start = 0, std::uint64_t hidden = 0,
          RAW_CB* cb = nullptr) {
    OpenTarget target(disk);
    RAW_CB table = disk.Callbacks();
    return fat_(disk.user(), cb ? cb : &table, static_cast<std::uint32_t>(start),
                static_cast<std::uint32_t>(start >> 32), static_cast<std::uint32_t>(hidden),
                static_cast<std::uint32_t>(hidden >> 32), &p);
  }
  int ExFat(MemDisk& disk, ExFatFmtParam p, std::uint64_t start = 0, std::uint64_t hidden = 0) {
    OpenTarget target(disk);
    RAW_CB table = disk.Callbacks();
    return exfat_(disk.user(), &table, static_cast<std::uint32_t>(start),
                  static_cast<std::uint32_t>(start >> 32), static_cast<std::uint32_t>(hidden),
                  static_cast<std::uint32_t>(hidden >> 32), &p);
  }

  std::unique_ptr<platform::SharedLibrary> lib_;
  TQFDLL_FormatToFAT_Fn fat_ = nullptr;
  TQFDLL_FormatToEXFAT_Fn exfat_ = nullptr;
};

TEST_F(ExportTest, ExportsOnlyTheTwoEntryPoints) {
  // Each line of nm gives address, type and name, which the loop reads as three words. Type T
  // marks global functions, so other kinds of symbols do not count here.
  ToolResult nm = RunTool({"nm", "-D", "--defined-only",
                           (platform::ProgramFolderNative() / "libvolfmtlib.so").string()});
  ASSERT_EQ(nm.exit_code, 0) << nm.output;
  std::set<std::string> names;
  std::istringstream in(nm.output);
  for (std::string addr, type, name; in >> addr >> type >> name;)
    if (type == "T") names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"TQFDLL_FormatToEXFAT", "TQFDLL_FormatToFAT"}));
}

TEST_F(ExportTest, FatWithMbrAndCopyFromTheProgramFolderFiles) {
  TempDir host;
  WriteFile(host / "AP" / "setup.txt", "station files\n");
  WriteFile(host / "AP" / "bin" / "tool.bin", Pattern(40000, 3));
  std::u16string src = RecordPath(host / "AP");
  MemDisk disk(262144);
  FatFmtParam p = FatDefaults(262144);
  p.fatBits = 16;
  p.createMbr = 1;
  p.verify = 1;
  p.copyCount = 1;
  p.sources[0] = src.c_str();
  p.destinations[0] = u"AP";
  p.copyFlags = CCOPY_FLAG_DIR_TO_ROOT;
  SetLabel(p.label, u"STATION");
  ASSERT_EQ(Fat(disk, p, 0, 63), 0);
  EXPECT_EQ(disk.open_calls, 1);
  EXPECT_EQ(disk.close_calls, 1);
  // The volume begins at sector 63, while the range for sfdisk covers the whole device from sector
  // 0 and so includes the MBR.
  ImageFiles files(disk, 63, 262144 - 63, 0, 262144);
  EXPECT_TRUE(FatVolumeClean(files));
  EXPECT_TRUE(SameTreeOnFatVolume(files, host / "AP"));
  // 262,144 - 63 = 262,081 sectors; type e is FAT16 addressed by sector number.
  EXPECT_NE(files.Sfdisk().output.find("start=          63, size=      262081, type=e"), std::string::npos)
      << files.Sfdisk().output;
}

TEST_F(ExportTest, AllOnesTotalRunsToTheDeviceEndAndZeroDeviceMeans2Pow32) {
  MemDisk disk(1ull << 32);
  FatFmtParam p = FatDefaults(0);  // 2^32 sectors
  // The volume starts 100,000 sectors before the end of the device, and exactly that number must
  // appear in the 32-bit sector count at byte 32 of its boot sector.
  ASSERT_EQ(Fat(disk, p, (1ull << 32) - 100000), 0);
  EXPECT_EQ(volfmt::GetLe32(&disk.Read((1ull << 32) - 100000)[32]), 100000u);
  EXPECT_FALSE(disk.out_of_range);

  ExFatFmtParam e = ExFatDefaults(0);
  // A volume of 2^32 - 1 sectors lies beyond the table of default cluster sizes, so the size has
  // to be given.
  e.sectorsPerCluster = 4096;
  MemDisk big(1ull << 32);
  ASSERT_EQ(ExFat(big, e, 1), 0);
  EXPECT_EQ(volfmt::GetLe64(&big.Read(1)[72]), (1ull << 32) - 1);
  EXPECT_FALSE(big.out_of_range);
}

TEST_F(ExportTest, IncompleteTableIsRefusedAndOptionalSlotsMayBeNull) {
  MemDisk disk(65536);
  RAW_CB cb = disk.Callbacks();
  // Even a reserved slot is required: a null there is refused before any callback is used.
  cb.raw_reserved3 = nullptr;
  EXPECT_EQ(Fat(disk, FatDefaults(65536), 0, 0, &cb), -4);
  EXPECT_EQ(disk.open_calls + disk.read_calls + disk.write_calls, 0);
  // A fresh table brings the reserved slot back, so that only the three copy callbacks are missing
  // in the second call.
  cb = disk.Callbacks();
  cb.copy_begin = nullptr;
  cb.copy_progress = nullptr;
  cb.copy_end = nullptr;
  EXPECT_EQ(Fat(disk, FatDefaults(65536), 0, 0, &cb), 0);
}

// A bad parameter must come back through the export as a result code, and an exception would end
// the test as a failure.
TEST_F(ExportTest, ExFatFormatsAndRejectsWithoutThrowing) {
  MemDisk disk(131072);
  ASSERT_EQ(ExFat(disk, ExFatDefaults(131072)), 0);
  ImageFiles files(disk, 0, 131072);
  EXPECT_TRUE(ExFatVolumeClean(files));
  ExFatFmtParam bad = ExFatDefaults(131072);
  bad.alignUnit = 0;
  EXPECT_EQ(ExFat(disk, bad), -3);
}

}  // namespace
