// The NTFS LUN of a simulated produced drive through the real chain: the
// format step, the format runner program and the system's NTFS formatter on
// the block-device file of the LUN's drive letter, read back from the drive's
// LBA space and checked with the NTFS tools.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "device/format_rules.h"
#include "settings/qc_globals.h"
#include "format_drive_fixture.h"
#include "test_util.h"

namespace qv::device {
namespace {

namespace fs = std::filesystem;
using testing::FormatDevice;
using testing::FormatDriveFixture;
using testing::LunLayout;

constexpr std::uint32_t kLunSectors = 32768;  // 16 MiB
constexpr std::uint32_t kFormatLunError = 62524;

// LUN 0 of 16 MiB, LUN 1 of 1 MiB behind it.
LunLayout NtfsLayout() {
  LunLayout l;
  l.lun_sectors[0] = kLunSectors;
  l.lun_sectors[1] = 2048;
  l.lun_start[1] = kLunSectors;
  l.total = kLunSectors + 2048;
  return l;
}

// The format step's device with the real NTFS format.
class RealNtfsDevice : public FormatDevice {
 public:
  using FormatDevice::FormatDevice;
  using CK641A::QCReformat;
  int NTFSFormat(std::u16string_view label, char16_t letter,
                 std::u16string_view copy_folder) override {
    return CK641A::NTFSFormat(label, letter, copy_folder);
  }
};

class FormatNtfsLunTest : public FormatDriveFixture {
 protected:
  FormatNtfsLunTest() : saved_root_(platform::DriveRoot()), root_(folder_.path() / "drives") {
    fs::create_directories(root_);
    platform::SetDriveRoot(root_);
    ::setenv("QV_DRIVE_ROOT", root_.c_str(), 1);  // the runner's drive root
    block_device_file_ = true;
    Part().PartitionType = 0;
    Part().Lun0FileSystem = kFsNtfs;
    Set(Part().Lun0Label, u"Lun Zero");
  }
  ~FormatNtfsLunTest() override {
    // The volume leaves before the drive root is given back.
    device_.reset();
    if (node_ != 0) tree_.Unplug(node_);
    tree_.WaitIdle();
    ::unsetenv("QV_DRIVE_ROOT");
    platform::SetDriveRoot(saved_root_);
  }

  static bool HaveTools() {
    return (::access("/usr/sbin/mkntfs", X_OK) == 0 || ::access("/sbin/mkntfs", X_OK) == 0) &&
           ::access("/usr/bin/ntfsinfo", X_OK) == 0;
  }

  // Plugs the drive (LUN 1 holding a pattern) and opens the real device on it.
  void PlugNtfsDrive() {
    Plug(NtfsLayout());
    std::vector<std::uint8_t> pattern(2048 * 512);
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 7 + 1);
    ASSERT_TRUE(drive_->WriteUserSectors(kLunSectors, pattern));
    lun1_ = pattern;
    device_.reset();
    device_ = std::make_unique<RealNtfsDevice>(kPort, settings_.get(), clock_);
    device_->SetProgramFolder(platform::WindowsPath(folder_.path()) + u"\\");
    ASSERT_EQ(device_->OpenDevice(), 1);
  }

  // LUN 0 as the drive's LBA space holds it, in an image file for the tools.
  fs::path LunImage() {
    const fs::path image = folder_.path() / "lun0_readback.img";
    const auto bytes = Sectors(0, kLunSectors);
    platform_test::WriteBytes(image, std::string(bytes.begin(), bytes.end()));
    return image;
  }

  fs::path saved_root_;
  fs::path root_;
  std::vector<std::uint8_t> lun1_;
};

TEST_F(FormatNtfsLunTest, RealChainFormatsTheLunInTheDrivesLbaSpace) {
  if (!HaveTools()) GTEST_SKIP() << "no NTFS tools";
  PlugNtfsDrive();
  ASSERT_EQ(fs::file_size(root_ / "drive_e"), std::uint64_t{kLunSectors} * 512);
  EXPECT_EQ(FailureOf([&] { device_->DoFileSystemFormat(); }), 0u);
  ASSERT_TRUE(tree_.UnmountVolume(node_, 0, 0));  // the volume's writes reach the medium
  EXPECT_FALSE(fs::exists(root_ / "drive_e"));

  const auto boot = Sectors(0, 1);
  EXPECT_EQ(std::string(boot.begin() + 3, boot.begin() + 11), "NTFS    ");
  const std::string info =
      platform_test::CommandOutput("/usr/bin/ntfsinfo -m '" + LunImage().string() + "' 2>&1");
  EXPECT_NE(info.find("Volume Name: Lun Zero\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Sector Size: 512\n"), std::string::npos) << info;
  // 16 MiB in 4 KiB clusters, the last sector kept for the boot sector's copy.
  EXPECT_NE(info.find("Cluster Size: 4096\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Volume Size in Clusters: 4095\n"), std::string::npos) << info;
  EXPECT_EQ(Sectors(kLunSectors, 2048), lun1_);  // the next LUN is untouched
}

TEST_F(FormatNtfsLunTest, FormatterThatCannotFormatItsTargetFailsTheStep) {
  // A folder at the letter's target: no block-device file, nothing to format.
  fs::create_directories(root_ / "drive_e");
  PlugNtfsDrive();
  EXPECT_EQ(FailureOf([&] { device_->DoFileSystemFormat(); }), kFormatLunError);
  ASSERT_TRUE(tree_.UnmountVolume(node_, 0, 0));
  EXPECT_TRUE(fs::is_directory(root_ / "drive_e"));
  EXPECT_EQ(Sectors(0, 1), std::vector<std::uint8_t>(512, 0));
}

TEST_F(FormatNtfsLunTest, CopyFolderIsWrittenIntoTheNewVolume) {
  if (!HaveTools() || ::access("/usr/bin/ntfsls", X_OK) != 0 || ::access("/usr/bin/ntfscat", X_OK) != 0)
    GTEST_SKIP() << "no NTFS tools";
  // No file system mounts the block-device file: the copy goes into the volume.
  Set(Part().Lun0FilePath, Folder("ntfs_copy"));
  platform_test::WriteBytes(Native("ntfs_copy") / "readme.txt", "finished drive\n");
  fs::create_directories(Native("ntfs_copy") / "docs" / "empty");
  platform_test::WriteBytes(Native("ntfs_copy") / "docs" / "a.bin", std::string(70000, '\x5A'));
  PlugNtfsDrive();
  EXPECT_EQ(FailureOf([&] { device_->DoFileSystemFormat(); }), 0u);
  ASSERT_TRUE(tree_.UnmountVolume(node_, 0, 0));  // the volume's writes reach the medium
  const std::string image = LunImage().string();
  const auto ls = [&](const std::string& path) {
    return platform_test::CommandOutput("/usr/bin/ntfsls -p '" + path + "' '" + image +
                                        "' 2>&1 | grep -v -x -e . -e ..");
  };
  EXPECT_EQ(ls("/"), "docs\nreadme.txt\n");
  EXPECT_EQ(ls("/docs"), "a.bin\nempty\n");
  EXPECT_EQ(platform_test::CommandOutput("/usr/bin/ntfscat '" + image + "' /readme.txt 2>&1"),
            "finished drive\n");
  EXPECT_EQ(platform_test::CommandOutput("/usr/bin/ntfscat '" + image + "' /docs/a.bin 2>&1"),
            std::string(70000, '\x5A'));
  const std::string info =
      platform_test::CommandOutput("/usr/bin/ntfsinfo -m '" + image + "' 2>&1");
  EXPECT_NE(info.find("Volume Name: Lun Zero\n"), std::string::npos) << info;
  EXPECT_EQ(Sectors(kLunSectors, 2048), lun1_);  // the next LUN is untouched
}

TEST_F(FormatNtfsLunTest, FileOfAnotherSizeIsNotWrittenBack) {
  PlugNtfsDrive();
  const fs::path file = root_ / "drive_e";
  platform_test::WriteBytes(file, std::string(4096, '\x5A'));  // cut short
  ASSERT_TRUE(tree_.UnmountVolume(node_, 0, 0));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(Sectors(0, 8), std::vector<std::uint8_t>(4096, 0));
  // Mounted again, the file is the medium's whole unit once more.
  ASSERT_TRUE(tree_.MountVolume(node_, 0, 0));
  EXPECT_EQ(fs::file_size(file), std::uint64_t{kLunSectors} * 512);
}

// The QC reformat step's NTFS on LUN 0 goes the MP's way, with the QC label and
// copy folder: the runner formats the LUN on its letter, and the drive is
// reconnected. The station's own label stays in its record.
TEST_F(FormatNtfsLunTest, QcReformatFormatsNtfsOnLunZeroWithTheQcLabel) {
  if (!HaveTools() || ::access("/usr/bin/ntfscat", X_OK) != 0) GTEST_SKIP() << "no NTFS tools";
  swap_code_on_flash_ = true;
  settings_->DIDeroOption.ActionItem = 3;
  _stQCSetting qc{};
  qc.Partition = 0;
  qc.Lun0FileSystem = 3;
  platform::CopyToField(qc.Lun0Label, 32, u"QC Zero");
  platform::CopyToField(qc.Lun0FilePath, 260, Folder("qc_copy"));
  platform_test::WriteBytes(Native("qc_copy") / "qc.txt", "from the QC copy folder\n");
  settings::UpdateQCGlobals(qc);
  PlugNtfsDrive();
  EXPECT_EQ(FailureOf([&] { EXPECT_EQ(static_cast<RealNtfsDevice&>(*device_).QCReformat(), 1); }), 0u);
  settings::UpdateQCGlobals(_stQCSetting{});
  EXPECT_EQ(platform::FieldText(Part().Lun0Label), u"Lun Zero");
  ASSERT_TRUE(tree_.UnmountVolume(node_, 0, 0));  // the volume's writes reach the medium
  const std::string image = LunImage().string();
  const std::string info = platform_test::CommandOutput("/usr/bin/ntfsinfo -m '" + image + "' 2>&1");
  EXPECT_NE(info.find("Volume Name: QC Zero\n"), std::string::npos) << info;
  EXPECT_EQ(platform_test::CommandOutput("/usr/bin/ntfscat '" + image + "' /qc.txt 2>&1"), "from the QC copy folder\n");
}

}  // namespace
}  // namespace qv::device
