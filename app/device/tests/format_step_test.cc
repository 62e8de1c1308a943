// The format step on a simulated produced drive: LUN images read back from the
// drive's LBA space pass fsck.fat / fsck.exfat and hold the copy folders (read
// with mtools and sleuthkit), the CD-ROM and hidden images land byte for byte,
// and each failure gives its code before anything is written.
#include <gtest/gtest.h>
#include <iconv.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <regex>

#include "support/checkers.h"
#include "format_drive_fixture.h"
#include "jobs/port_globals.h"
#include "lun_volume.h"
#include "support/mem_disk.h"

namespace qv::device {
namespace {

using testing::FormatDriveFixture;
using testing::FormatDevice;
using testing::LunLayout;

// LUN 0 of 32 MiB, LUN 1 of 64 MiB, a hidden area of 1 MiB at the end.
LunLayout TwoLuns() {
  LunLayout l;
  l.lun_sectors[0] = 65536;
  l.lun_start[0] = 0;
  l.lun_sectors[1] = 131072;
  l.lun_start[1] = 65536;
  l.hidden_sectors = 2048;
  l.hidden_start = 196608;
  l.total = 198656;
  return l;
}

std::string Pattern(std::size_t bytes, unsigned seed) {
  std::string s(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i) s[i] = static_cast<char>((i * 131 + seed) >> 3);
  return s;
}

class FormatStepTest : public FormatDriveFixture {
 protected:
  // A copy folder with a file, a Unicode name and a subfolder.
  std::u16string CopyFolder(const std::string& name, unsigned seed) {
    const std::u16string folder = Folder(name);
    platform_test::WriteBytes(Native(name) / "readme.txt", "finished drive " + name + "\n");
    platform_test::WriteBytes(Native(name) / "Données longues.bin", Pattern(70000, seed));
    std::filesystem::create_directories(Native(name) / "tools");
    platform_test::WriteBytes(Native(name) / "tools" / "a.cfg", Pattern(513, seed + 1));
    return folder;
  }

  // The volume of a LUN, copied from the drive into a sparse image.
  std::unique_ptr<volfmt_test::ImageFiles> Volume(std::uint32_t start, std::uint32_t sectors,
                                                  std::uint32_t hidden) {
    return LunVolumeImage([this](std::uint32_t lba, std::uint32_t n) { return Sectors(lba, n); },
                          start, sectors, hidden);
  }

  void FileOfSize(const std::string& name, std::size_t bytes, unsigned seed) {
    platform_test::WriteBytes(Native(name), Pattern(bytes, seed));
  }
};

TEST_F(FormatStepTest, FatAndExFatLunsHoldTheirCopyFoldersAndTheHiddenImage) {
  Plug(TwoLuns());
  Part().PartitionType = 3;
  Part().Lun0FileSystem = 1;  // FAT16
  Part().Lun0HDDType = 1;     // with an MBR
  Part().Lun1FileSystem = 3;  // exFAT
  Set(Part().Lun0Label, u"PUBLIC");
  Set(Part().Lun1Label, u"SECURE");
  Set(Part().Lun0FilePath, CopyFolder("lun0", 1));
  Set(Part().Lun1FilePath, CopyFolder("lun1", 2));
  Part().EnableHiddenArea = 1;
  Part().HiddenAreaSize = 1;
  FileOfSize("hidden.img", 300000, 9);
  Set(Part().HiddenFilePath, platform::WindowsPath(Native("hidden.img")));

  device_->DoFileSystemFormat();

  auto fat = Volume(0, 65536, 63);
  EXPECT_TRUE(volfmt_test::FatVolumeClean(*fat));
  EXPECT_TRUE(volfmt_test::SameTreeOnFatVolume(*fat, Native("lun0")));
  const auto dir = fat->Mtools("mdir", {"-i", fat->volume(), "::"});
  EXPECT_NE(dir.output.find("PUBLIC"), std::string::npos) << dir.output;
  EXPECT_EQ(Sectors(0, 1)[510], 0x55);  // the MBR
  auto exfat = Volume(65536, 131072, 0);
  EXPECT_TRUE(volfmt_test::ExFatVolumeClean(*exfat));
  EXPECT_TRUE(volfmt_test::SameTreeOnExFatVolume(*exfat, Native("lun1")));

  const auto hidden = Sectors(196608, 2048);
  EXPECT_EQ(std::string(hidden.begin(), hidden.begin() + 300000), Pattern(300000, 9));
  EXPECT_TRUE(std::all_of(hidden.begin() + 300000, hidden.end(), [](auto b) { return b == 0; }));
  // The system's view of LUN 0's volume comes from the drive: label, size and
  // free space as fsck.fat counts them.
  platform::Volumes& volumes = tree_.volumes();
  const auto info = volumes.GetVolumeInformation(u'E');
  ASSERT_TRUE(info);
  EXPECT_EQ(info->label, u"PUBLIC");
  EXPECT_EQ(info->file_system, u"FAT");
  const auto space = volumes.GetDiskFreeSpace(u'E');
  ASSERT_TRUE(space);
  std::smatch m;
  const std::string fsck = fat->FsckFat().output;
  ASSERT_TRUE(std::regex_search(fsck, m, std::regex(R"((\d+)/(\d+) clusters)"))) << fsck;
  EXPECT_EQ(space->total_clusters, std::stoul(m[2]));
  EXPECT_EQ(space->free_clusters, std::stoul(m[2]) - std::stoul(m[1]));
  using P = std::pair<std::uint32_t, int>;
  EXPECT_EQ(device_->progress, (std::vector<P>{{12483, 0}, {12484, 0}}));
  // Each FAT and exFAT format takes the medium away from the system and gives it back.
  EXPECT_EQ(target_->medium_requests, (std::vector<std::uint8_t>{2, 3, 2, 3}));
}

TEST_F(FormatStepTest, CdromImageIsWrittenInWholeSectorsAndComparedThenLunOneIsFormatted) {
  LunLayout l;
  l.lun_sectors[0] = 256;  // the CD-ROM LUN
  l.lun_sectors[1] = 600000;
  l.lun_start[1] = 256;
  l.total = 600256;
  Plug(l);
  Part().PartitionType = 4;
  Part().Lun1FileSystem = 2;  // FAT32 on 293 MiB
  Set(Part().Lun1FilePath, CopyFolder("lun1", 7));
  FileOfSize("cd.iso", 65537, 5);
  Set(Part().Lun0CDROMPath, platform::WindowsPath(Native("cd.iso")));
  drive_->WriteUserSectors(129, std::vector<std::uint8_t>(512, 0xEE));  // behind the image

  device_->DoFileSystemFormat();

  const auto cd = Sectors(0, 129);
  EXPECT_EQ(std::string(cd.begin(), cd.begin() + 65537), Pattern(65537, 5));
  EXPECT_TRUE(std::all_of(cd.begin() + 65537, cd.end(), [](auto b) { return b == 0; }));
  EXPECT_EQ(Sectors(129, 1), std::vector<std::uint8_t>(512, 0xEE));
  auto fat32 = Volume(256, 600000, 0);
  // The formatter's alignment leaves this FAT32 volume 2 reserved sectors: no
  // room for a backup boot sector, which fsck.fat notes; it finds no error.
  const auto fsck = fat32->FsckFat();
  EXPECT_EQ(fsck.exit_code, 0) << fsck.output;
  EXPECT_TRUE(volfmt_test::SameTreeOnFatVolume(*fat32, Native("lun1")));
  const auto boot = Sectors(256, 1);
  EXPECT_EQ(std::string(boot.begin() + 82, boot.begin() + 90), "FAT32   ");
  using P = std::pair<std::uint32_t, int>;
  EXPECT_EQ(device_->progress,
            (std::vector<P>{{12483, 0}, {12490, 50}, {12490, 100}, {12484, 0}}));
}

// Eject and load through the system's volume handle reach the drive's medium.
TEST_F(FormatStepTest, VolumeHandleEjectsAndLoadsTheDrivesMedium) {
  Plug(TwoLuns());
  Part().Lun0FileSystem = 1;
  Set(Part().Lun0Label, u"ONE");
  device_->DoFileSystemFormat();
  ASSERT_TRUE(drive_->VolumeOnLun(0));
  EXPECT_EQ(drive_->VolumeOnLun(0)->label, u"ONE");
  EXPECT_FALSE(drive_->VolumeOnLun(1));  // nothing formatted there
  auto handle = tree_.volumes().OpenStorage(u"\\\\.\\E:", platform::StorageAccess::kReadWrite, nullptr);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(handle->EjectMedia());
  EXPECT_FALSE(drive_->VolumeOnLun(0));
  EXPECT_FALSE(tree_.volumes().GetDiskFreeSpace(u'E'));
  ASSERT_TRUE(handle->LoadMedia());
  EXPECT_EQ(drive_->VolumeOnLun(0)->file_system, u"FAT");
  EXPECT_EQ(tree_.volumes().GetVolumeInformation(u'E')->label, u"ONE");
}

TEST_F(FormatStepTest, StepIsSkippedWithoutFormatSwitchOrOnAnEraseMP) {
  Plug(TwoLuns());
  Set(Part().Lun0FilePath, CopyFolder("lun0", 1));
  Part().DisableFSFormat = 1;
  device_->DoFileSystemFormat();
  Part().DisableFSFormat = 0;
  device_->SetMPType(1);
  device_->DoFileSystemFormat();
  EXPECT_EQ(SectorsWritten(), 0u);
  EXPECT_TRUE(device_->progress.empty());
}

// The CD-ROM image checks fail before a single sector is written.
TEST_F(FormatStepTest, CdromImageFailuresWriteNothing) {
  LunLayout l = TwoLuns();
  l.lun_sectors[0] = 256;
  l.lun_start[1] = 256;
  Plug(l);
  Part().PartitionType = 1;
  FileOfSize("big.iso", 256 * 512 + 1, 1);
  FileOfSize("empty.iso", 0, 1);
  std::filesystem::create_directories(Native("a folder"));
  struct Case {
    const char* name;
    std::uint32_t code;
  } cases[] = {{"missing.iso", 62559}, {"empty.iso", 62559}, {"a folder", 62559},
               {"big.iso", 62525}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set(Part().Lun0CDROMPath, platform::WindowsPath(Native(c.name)));
    EXPECT_EQ(FailureOf([&] { device_->DoFileSystemFormat(); }), c.code);
    EXPECT_EQ(SectorsWritten(), 0u);
  }
}

TEST_F(FormatStepTest, HiddenImageFailures) {
  Plug(TwoLuns());
  Part().EnableHiddenArea = 1;
  Part().HiddenAreaSize = 1;
  FileOfSize("big.img", 1572864, 1);  // 1.5 MB: whole MB 1, but larger than the area
  FileOfSize("exact.img", 1048576, 2);
  std::filesystem::create_directories(Native("a folder"));
  struct Case {
    const char* name;
    std::uint32_t code;
  } cases[] = {{"missing.img", 62526}, {"a folder", 62526}, {"big.img", 62526}, {"exact.img", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drive_->ResetCounters();
    const std::u16string path = platform::WindowsPath(Native(c.name));
    EXPECT_EQ(FailureOf([&] { device_->WriteHiddenArea(path, 196608); }), c.code);
    EXPECT_EQ(SectorsWritten(), c.code == 0 ? 2048u : 0u);
  }
  // No image configured: nothing to write.
  EXPECT_EQ(FailureOf([&] { device_->WriteHiddenArea(u"", 196608); }), 0u);
}

}  // namespace
}  // namespace qv::device

namespace qv::device {
namespace {

// Ports format at once, each with its own load of the formatter, callback
// table and context: every drive ends with its own clean volumes.
TEST_F(FormatStepTest, ThreePortsFormatAtOnce) {
  Part().PartitionType = 2;
  Part().Lun0FileSystem = 1;
  Part().Lun1FileSystem = 3;
  Set(Part().Lun0FilePath, CopyFolder("lun0", 1));
  Set(Part().Lun1FilePath, CopyFolder("lun1", 2));
  const char16_t* tree_ports[] = {u"0-0-1-0", u"0-0-1-1", u"0-0-1-3"};
  std::vector<PluggedDrive> drives;
  std::vector<std::unique_ptr<FormatDevice>> devices;
  for (int i = 0; i < 3; ++i) {
    drives.push_back(PlugAt(10 + i, tree_ports[i], TwoLuns(), static_cast<char16_t>(u'F' + i)));
    ASSERT_TRUE(drives.back().drive);
    devices.push_back(OpenOn(10 + i));
  }
  // The label's code-page converter stays loaded while the ports run: glibc
  // loads and unloads its module under a lock of the loader that the thread
  // checker does not see.
  const iconv_t keep = iconv_open("CP1252", "UTF-16LE");
  ASSERT_NE(keep, reinterpret_cast<iconv_t>(-1));
  std::vector<std::uint32_t> codes(3, 1);
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i)
    workers.emplace_back([&, i] { codes[i] = FailureOf([&] { devices[i]->DoFileSystemFormat(); }); });
  for (auto& w : workers) w.join();
  iconv_close(keep);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(codes[i], 0u);
    drive_ = drives[i].drive;
    auto fat = Volume(0, 65536, 0);
    EXPECT_TRUE(volfmt_test::FatVolumeClean(*fat));
    EXPECT_TRUE(volfmt_test::SameTreeOnFatVolume(*fat, Native("lun0")));
    auto exfat = Volume(65536, 131072, 0);
    EXPECT_TRUE(volfmt_test::ExFatVolumeClean(*exfat));
  }
}

}  // namespace
}  // namespace qv::device
