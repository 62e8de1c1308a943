// The LUN walk by partition kind, the format entry's results, stops and
// settings, the NTFS LUN and the security-pack clean-up, on a simulated drive.
#include <gtest/gtest.h>

#include <filesystem>

#include "format_drive_fixture.h"
#include "platform/debug_output.h"

namespace qv::device {
namespace {

using testing::FakeFormatter;
using testing::FormatDriveFixture;
using testing::LunLayout;

LunLayout ThreeLuns() {
  LunLayout l;
  for (int i = 0; i < 3; ++i) {
    l.lun_sectors[i] = 65536;
    l.lun_start[i] = 65536u * i;
  }
  l.hidden_sectors = 2048;
  l.hidden_start = 196608;
  l.total = 198656;
  return l;
}

std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

class FormatEntryTest : public FormatDriveFixture {
 protected:
  void UseFakeFormatter() { testing::g_fake_formatter = &fake_; }
  void Image(const std::string& name, std::size_t bytes, std::uint8_t seed) {
    const auto b = Bytes(bytes, seed);
    platform_test::WriteBytes(Native(name), std::string(b.begin(), b.end()));
  }
  bool HoldsImage(std::uint32_t lba, std::size_t bytes, std::uint8_t seed) const {
    const auto got = Sectors(lba, static_cast<std::uint32_t>((bytes + 511) / 512));
    return std::equal(got.begin(), got.begin() + bytes, Bytes(bytes, seed).begin());
  }
  // "fat@start" / "exfat@start" of each formatter call.
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (const auto& c : fake_.calls)
      out.push_back((c.exfat ? "exfat@" : "fat@") + std::to_string(c.start));
    return out;
  }

  FakeFormatter fake_;
};

struct WalkCase {
  int type;
  std::vector<std::string> calls;
  bool cdrom;
};

class PartitionWalkTest : public FormatEntryTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(PartitionWalkTest, LunsInOrderThenTheHiddenArea) {
  const WalkCase& c = GetParam();
  Plug(ThreeLuns());
  UseFakeFormatter();
  Part().PartitionType = c.type;
  Part().Lun0FileSystem = 1;
  Part().Lun1FileSystem = 3;
  Part().Lun2FileSystem = 4;  // NTFS on LUN 2 is exFAT
  Image("cd.iso", 1500, 1);
  Set(Part().Lun0CDROMPath, platform::WindowsPath(Native("cd.iso")));
  Part().EnableHiddenArea = 1;
  Part().HiddenAreaSize = 1;
  Image("hidden.img", 700, 2);
  Set(Part().HiddenFilePath, platform::WindowsPath(Native("hidden.img")));

  device_->DoFileSystemFormat();

  EXPECT_EQ(Calls(), c.calls);
  EXPECT_EQ(HoldsImage(0, 1500, 1), c.cdrom);
  EXPECT_TRUE(HoldsImage(196608, 700, 2));
  EXPECT_TRUE(device_->ntfs_calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Types, PartitionWalkTest,
    ::testing::Values(WalkCase{0, {"fat@0"}, false}, WalkCase{1, {}, true},
                      WalkCase{2, {"fat@0", "exfat@65536"}, false},
                      WalkCase{3, {"fat@0", "exfat@65536"}, false},
                      WalkCase{4, {"exfat@65536"}, true}, WalkCase{5, {"exfat@65536"}, true},
                      WalkCase{6, {"fat@0", "exfat@65536", "exfat@131072"}, false},
                      WalkCase{7, {"exfat@65536", "exfat@131072"}, true},
                      WalkCase{8, {}, false}),
    [](const auto& info) { return "Type" + std::to_string(info.param.type); });

TEST_F(FormatEntryTest, SmallVolumeKeepsDefAllocSizeForTheVolumesAfterIt) {
  LunLayout l;
  l.lun_sectors[0] = 65536;
  l.lun_sectors[1] = 3'000'000;
  l.lun_start[1] = 65536;
  l.total = 3'065'536;
  Plug(l);
  UseFakeFormatter();
  Part().PartitionType = 2;
  Part().Lun0FileSystem = 1;
  Part().Lun1FileSystem = 2;
  Part().DefAllocSize = 0;
  device_->DoFileSystemFormat();
  ASSERT_EQ(fake_.calls.size(), 2u);
  EXPECT_EQ(fake_.calls[0].fat.sectorsPerCluster, 4);  // the FAT16 table for 32 MiB
  EXPECT_EQ(fake_.calls[1].fat.sectorsPerCluster, 4);  // the caller's: sectors per page
  EXPECT_EQ(fake_.calls[1].fat.recommendType, 2);
  EXPECT_EQ(fake_.calls[1].fat.alignDataClusterSize, 4);
  EXPECT_EQ(fake_.calls[1].fat.alignOffset, -4);
  EXPECT_EQ(fake_.calls[1].fat.deviceSectors, 3'065'536u);
  EXPECT_EQ(Part().DefAllocSize, 0);
  // With DefAllocSize set, the large volume takes the FAT32 table too.
  Part().DefAllocSize = 1;
  fake_.calls.clear();
  device_->DoFileSystemFormat();
  ASSERT_EQ(fake_.calls.size(), 2u);
  EXPECT_EQ(fake_.calls[1].fat.sectorsPerCluster, 8);
  EXPECT_EQ(fake_.calls[1].fat.recommendType, 0);
}

// The exFAT alignment unit is sectors per page times pages per block, whose
// word depends on the path.
TEST_F(FormatEntryTest, AlignmentUnitOfTheStationAndTheEnginePath) {
  Plug(ThreeLuns());
  UseFakeFormatter();
  Part().PartitionType = 0;
  Part().Lun0FileSystem = 3;
  device_->FileSystemFormat();
  device_->FileSystemFormat(true);
  ASSERT_EQ(fake_.calls.size(), 2u);
  EXPECT_EQ(fake_.calls[0].ex.alignUnit, 4 * 64);
  EXPECT_EQ(fake_.calls[1].ex.alignUnit, 4 * 32);
  EXPECT_EQ(fake_.calls[0].ex.sectorsPerCluster, 32);  // the exFAT table for 32 MiB: 16 KiB
  EXPECT_EQ(fake_.calls[0].ex.heapAdjust, -32);
}

TEST_F(FormatEntryTest, MicronFlashSkipsTheStep) {
  LunLayout l = ThreeLuns();
  Plug(l);
  UseFakeFormatter();
  device_->PatchIdPage({0x2C, 0xD3, 0x1C, 0x32, 0xC6});
  device_->DoFileSystemFormat();
  EXPECT_TRUE(fake_.calls.empty());
  EXPECT_TRUE(device_->progress.empty());
}

TEST_F(FormatEntryTest, Fat16LimitIsCheckedAfterTheMbrIsTakenOff) {
  LunLayout l;
  l.lun_sectors[0] = 4'194'302;
  l.total = 4'194'303;
  Plug(l);
  UseFakeFormatter();
  EXPECT_EQ(device_->FormatLun(1, 16, u"", u"", 4'194'302, 0, 256, 4), 1);  // 4,194,239
  EXPECT_EQ(fake_.calls.at(0).hidden, 63u);
  EXPECT_EQ(fake_.calls.at(0).fat.totalSectorsLo, 4'194'239u);
  EXPECT_EQ(FailureOf([&] { device_->FormatLun(1, 16, u"", u"", 4'194'303, 0, 256, 4); }),
            61125u);
  EXPECT_EQ(fake_.calls.size(), 1u);
  EXPECT_EQ(target_->medium_requests.size(), 2u);  // only the first format ran
}

// A FAT16 LUN above 1 GiB with DefAllocSize 0: the page-sized cluster would give
// more clusters than FAT16 has, so the real formatter gets the table's 32 KiB.
TEST_F(FormatEntryTest, LargeFat16LunTakesTheTableClusterWithoutChangingTheSetting) {
  LunLayout l;
  l.lun_sectors[0] = 3'000'000;
  l.total = 3'000'001;
  Plug(l);
  Part().DefAllocSize = 0;
  EXPECT_EQ(device_->FormatLun(0, 16, u"", u"BIG", 3'000'000, 0, 256, 32), 1);
  const std::vector<std::uint8_t> boot = Sectors(0, 1);
  EXPECT_EQ(boot[13], 64) << "sectors per cluster";
  EXPECT_EQ(std::string(boot.begin() + 54, boot.begin() + 62), "FAT16   ");
  EXPECT_EQ(Part().DefAllocSize, 0);
}

// The sector callbacks the formatter gets serve only the LUN being formatted: a
// transfer that reaches past it (or a 64-bit sector) reaches nothing and fails, and
// so does the format.
TEST_F(FormatEntryTest, SectorCallbacksRefuseSectorsOutsideTheLun) {
  Plug(ThreeLuns());
  UseFakeFormatter();
  struct Case {
    std::uint32_t lo, hi, sectors;
    bool inside;
  } cases[] = {
      {65536, 0, 1, true},            // first sector of LUN 1
      {131071, 0, 1, true},           // its last
      {131072 - 128, 0, 128, true},   // a whole piece up to its end
      {131071, 0, 2, false},          // one sector into LUN 2
      {65535, 0, 1, false},           // the last sector of LUN 0
      {65536, 1, 1, false},           // the high half of the sector number
      {196608, 0, 1, false},          // the hidden area
  };
  std::vector<int> writes, reads;
  fake_.body = [&](void* user, RAW_CB& cb) {
    writes.clear();  // the entry calls a failing formatter three times
    reads.clear();
    for (const Case& c : cases) {
      std::vector<std::uint8_t> data(c.sectors * 512, 0x5A);
      writes.push_back(cb.raw_sector_write(user, c.lo, c.hi, 512, data.data(), c.sectors * 512));
      reads.push_back(cb.raw_sector_read(user, c.lo, c.hi, 512, data.data(), c.sectors * 512));
    }
    return writes.back() == 0 ? 0 : -1;  // as the formatter: a failed write fails the format
  };
  EXPECT_EQ(FailureOf([&] { device_->FormatLun(0, 32, u"", u"", 65536, 65536, 256, 4); }), 62524u);
  EXPECT_EQ(fake_.calls.size(), 3u);
  ASSERT_EQ(writes.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(writes[i], cases[i].inside ? 0 : -1);
    EXPECT_EQ(reads[i], cases[i].inside ? 0 : -1);
  }
  EXPECT_EQ(Sectors(65536, 1), std::vector<std::uint8_t>(512, 0x5A));
  EXPECT_EQ(Sectors(131071, 1), std::vector<std::uint8_t>(512, 0x5A));
  EXPECT_EQ(Sectors(131072, 1), std::vector<std::uint8_t>(512, 0)) << "LUN 2 untouched";
  EXPECT_EQ(Sectors(65535, 1), std::vector<std::uint8_t>(512, 0)) << "LUN 0 untouched";
  EXPECT_EQ(Sectors(196608, 1), std::vector<std::uint8_t>(512, 0)) << "hidden area untouched";
}

TEST_F(FormatEntryTest, FormatterResultsAndRetries) {
  Plug(ThreeLuns());
  UseFakeFormatter();
  struct Case {
    std::vector<int> results;
    std::uint32_t code;  // thrown; 0: returned `ret`
    int ret;
    std::size_t calls;
    const char16_t* trace;
  } cases[] = {
      {{0}, 0, 1, 1, u"0 time(s)"},
      {{-1, 0}, 0, 1, 2, u"1 time(s)"},
      {{5}, 0, 0, 3, u"2 time(s)"},
      {{-1, -1, -101}, 62514, 0, 3, u"2 time(s)"},
      {{-101, -101, -5}, 62524, 0, 3, u"2 time(s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.calls);
    fake_.calls.clear();
    fake_.results = c.results;
    target_->medium_requests.clear();
    platform::DebugCapture capture;
    int ret = -7;
    EXPECT_EQ(FailureOf([&] { ret = device_->FormatLun(0, 32, u"", u"L", 65536, 0, 256, 4); }),
              c.code);
    if (c.code == 0) {
      EXPECT_EQ(ret, c.ret);
    }
    EXPECT_EQ(fake_.calls.size(), c.calls);
    EXPECT_TRUE(capture.Contains(std::u16string(u"[FATFormat].FORMAT(\\\\?\\USBSTOR#DISK") ));
    EXPECT_TRUE(capture.Contains(c.trace));
    // The medium is loaded again before the result is acted on.
    EXPECT_EQ(target_->medium_requests, (std::vector<std::uint8_t>{2, 3}));
  }
}

TEST_F(FormatEntryTest, MissingLibraryReturnsZeroAndTouchesNothing) {
  Plug(ThreeLuns());
  device_->missing_library = true;
  EXPECT_EQ(device_->FormatLun(0, 32, u"", u"", 65536, 0, 256, 4), 0);
  EXPECT_EQ(device_->FormatLun(0, 64, u"", u"", 65536, 0, 256, 4), 0);
  EXPECT_TRUE(target_->medium_requests.empty());
  EXPECT_EQ(SectorsWritten(), 0u);
}

TEST_F(FormatEntryTest, RealFormatterFailsWhenTheDriveRefusesWrites) {
  Plug(ThreeLuns());
  drive_->AddFault(sim::FaultRule{true, 0x1C, {}, {}, 0, 0});
  EXPECT_EQ(FailureOf([&] { device_->FormatLun(0, 16, u"", u"", 65536, 0, 256, 4); }), 62524u);
  EXPECT_EQ(target_->medium_requests, (std::vector<std::uint8_t>{2, 3}));
}

// A stop during the copy cancels it: the step fails with "User stops".
TEST_F(FormatEntryTest, StopDuringTheCopyIsAStop) {
  for (int fs : {1, 3}) {
    SCOPED_TRACE(fs);
    Plug(ThreeLuns());
    std::filesystem::create_directories(Native("big"));
    platform_test::WriteBytes(Native("big") / "data.bin", std::string(3 << 20, 'x'));
    Part().PartitionType = 0;
    Part().Lun0FileSystem = fs;
    Set(Part().Lun0FilePath, platform::WindowsPath(Native("big")));
    int writes = 0;
    target_->on_write = [&] {
      if (++writes == 40) device_->Stop();
    };
    EXPECT_EQ(FailureOf([&] { device_->DoFileSystemFormat(); }), 62514u);
    EXPECT_EQ(target_->medium_requests.back(), 3);
    EXPECT_LT(SectorsWritten(), 3u * 3 * 2048);  // no call got the whole file across
    ::qv::jobs::g_PortAbortFlag[kPort].store(0);
  }
}

TEST_F(FormatEntryTest, StopWhileWritingTheCdromImage) {
  LunLayout l = ThreeLuns();
  Plug(l);
  Part().PartitionType = 1;
  Image("cd.iso", 300000, 3);
  Set(Part().Lun0CDROMPath, platform::WindowsPath(Native("cd.iso")));
  target_->on_write = [&] { device_->Stop(); };
  EXPECT_EQ(FailureOf([&] { device_->DoFileSystemFormat(); }), 62514u);
  EXPECT_EQ(SectorsWritten(), 128u);
}

TEST_F(FormatEntryTest, CdromReadBackFailuresAreWriteErrors) {
  for (int kind : {0, 1}) {
    SCOPED_TRACE(kind);
    Plug(ThreeLuns());
    Part().PartitionType = 1;
    Image("cd.iso", 70000, 3);
    Set(Part().Lun0CDROMPath, platform::WindowsPath(Native("cd.iso")));
    if (kind == 0) {
      drive_->AddFault(sim::FaultRule{true, 0x17, {}, {}, 0, 1});  // the first read fails
    } else {
      // After the first piece is on the drive, one of its sectors changes.
      target_->on_write = [&, n = 0]() mutable {
        if (++n == 2) drive_->WriteUserSectors(5, std::vector<std::uint8_t>(512, 0xAB));
      };
    }
    platform::DebugCapture capture;
    EXPECT_EQ(FailureOf([&] { device_->DoFileSystemFormat(); }), 62525u);
    EXPECT_EQ(capture.Contains(u"[3][ERROR][WriteAppendFile].Compare Data Addr 0x0 FAIL !!"),
              kind == 1);
  }
}

TEST_F(FormatEntryTest, NtfsLunZeroOnItsDriveLetter) {
  Plug(ThreeLuns());
  Part().PartitionType = 0;
  Part().Lun0FileSystem = 4;
  Set(Part().Lun0Label, u"MY DISK");
  Set(Part().Lun0FilePath, u"Z:\\files");
  struct Case {
    int result;
    std::uint32_t code;
  } cases[] = {{1, 0}, {0, 62524}, {-1, 62514}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    device_->ntfs_calls.clear();
    device_->ntfs_result = c.result;
    EXPECT_EQ(FailureOf([&] { device_->DoFileSystemFormat(); }), c.code);
    ASSERT_EQ(device_->ntfs_calls.size(), 1u);
    EXPECT_EQ(device_->ntfs_calls[0].letter, u'E');
    EXPECT_EQ(device_->ntfs_calls[0].label, u"MY DISK");
    EXPECT_EQ(device_->ntfs_calls[0].folder, u"Z:\\files");
  }
  EXPECT_EQ(tree_.View(node_)->counters.devnode_reenumerations, 3);
  EXPECT_EQ(SectorsWritten(), 0u);
}

TEST_F(FormatEntryTest, NtfsWithoutDriveLetterFails) {
  Plug(ThreeLuns());
  Part().Lun0FileSystem = 4;
  tree_.UnmountVolume(node_, 0, 0);
  ASSERT_TRUE(tree_.WaitIdle());
  platform::DebugCapture capture;
  EXPECT_EQ(FailureOf([&] { device_->DoFileSystemFormat(); }), 62524u);
  EXPECT_TRUE(device_->ntfs_calls.empty());
  EXPECT_TRUE(capture.Contains(u"[3][ERROR][FileSystemFormat].GetDriverLetterByDeviceInstanceID FAIL !!"));
}

// "QV520SecurityPack.exe" is deleted after LUN 0 from every copy folder but
// the program's own "AP" folder, however the path to that one is written; a
// link in the copy folder goes, never what it points to.
TEST_F(FormatEntryTest, SecurityPackStaysOnlyInTheProgramsApFolder) {
  Plug(ThreeLuns());
  UseFakeFormatter();
  Part().PartitionType = 2;
  const std::u16string program = platform::WindowsPath(folder_.path());
  std::filesystem::create_directories(Native("tools"));
  std::filesystem::create_directories(Native("AP"));
  std::filesystem::create_directory_symlink(Native("AP"), Native("linked"));
  struct Case {
    std::string folder;       // below the test folder
    std::u16string setting;   // the copy folder as configured
    bool deleted;
  } cases[] = {
      {"AP", program + u"\\AP", false},
      {"AP", program + u"\\AP\\", false},
      {"AP", program + u"\\ap", false},
      {"AP", program + u"\\tools\\..\\AP", false},
      {"AP", program + u"\\linked", false},
      {"AP", u"AP", false},  // relative: under the program folder
      {"APX", program + u"\\APX", true},
      {"other/AP", program + u"\\other\\AP", true},
      {"tools", u"tools\\", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + " " + platform::ToUtf8(c.setting));
    std::filesystem::create_directories(Native(c.folder));
    const auto helper = Native(c.folder) / "QV520SecurityPack.exe";
    platform_test::WriteBytes(helper, "MZ");
    Set(Part().Lun0FilePath, c.setting);
    device_->DoFileSystemFormat();
    EXPECT_EQ(!std::filesystem::exists(helper), c.deleted);
  }
  // A link named as the pack goes; the file it points to stays.
  platform_test::WriteBytes(Native("outside.exe"), "MZ");
  std::filesystem::create_symlink(Native("outside.exe"), Native("tools") / "QV520SecurityPack.exe");
  Set(Part().Lun0FilePath, program + u"\\tools");
  device_->DoFileSystemFormat();
  EXPECT_FALSE(std::filesystem::is_symlink(Native("tools") / "QV520SecurityPack.exe"));
  EXPECT_TRUE(std::filesystem::exists(Native("outside.exe")));
}

// Partition kinds 6 and 7 delete it from LUN 1's copy folder, not LUN 0's.
TEST_F(FormatEntryTest, SecurityPackOfKindSixGoesFromLunOnesFolder) {
  Plug(ThreeLuns());
  UseFakeFormatter();
  Part().PartitionType = 6;
  const std::u16string program = platform::WindowsPath(folder_.path());
  for (const char* name : {"one", "zero"}) {
    std::filesystem::create_directories(Native(name));
    platform_test::WriteBytes(Native(name) / "QV520SecurityPack.exe", "MZ");
  }
  Set(Part().Lun0FilePath, program + u"\\zero");
  Set(Part().Lun1FilePath, program + u"\\one");
  device_->DoFileSystemFormat();
  EXPECT_TRUE(std::filesystem::exists(Native("zero") / "QV520SecurityPack.exe"));
  EXPECT_FALSE(std::filesystem::exists(Native("one") / "QV520SecurityPack.exe"));
}

}  // namespace
}  // namespace qv::device
