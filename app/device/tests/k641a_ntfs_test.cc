// NTFS format of CK641A through the real format runner program and the
// system formatter, on an image file, checked with the NTFS tools.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "device/k641a.h"
#include "jobs/port_globals.h"
#include "platform/fake_clock.h"
#include "platform/paths.h"
#include "settings/didero_setting.h"
#include "settings/settings_file.h"
#include "test_util.h"

namespace qv::device {
namespace {

namespace fs = std::filesystem;
// Formats an image file as drive E through CK641A's NTFSFormat. The fixture points the drive root
// at a temporary folder twice, in this process and through the environment for the runner, and
// undoes both afterwards. One test reads the label back with ntfsinfo; the other stops the device
// first and expects -1.
constexpr int kPort = 9;

class K641ANtfsTest : public ::testing::Test {
 protected:
  K641ANtfsTest()
      : saved_root_(platform::DriveRoot()),
        settings_(std::make_unique<_stDIDeroSetting>(settings::DefaultSettings())) {
    platform::SetDriveRoot(dir_.path());
    ::setenv("QV_DRIVE_ROOT", dir_.path().c_str(), 1);  // the runner's drive root
    image_ = dir_ / "lun0.img";
    std::ofstream(image_).close();
    // Gives the empty file 16 MiB, the size of the volume to format.
    fs::resize_file(image_, 16 << 20);
    // Under the drive root, drive_e is what the letter E given to NTFSFormat leads to.
    fs::create_symlink(image_, dir_ / "drive_e");
  }
  ~K641ANtfsTest() override {
    ::unsetenv("QV_DRIVE_ROOT");
    platform::SetDriveRoot(saved_root_);
    jobs::g_PortAbortFlag[kPort].store(0);
  }
  bool HaveTools() const {
    return (::access("/usr/sbin/mkntfs", X_OK) == 0 || ::access("/sbin/mkntfs", X_OK) == 0) &&
           ::access("/usr/bin/ntfsinfo", X_OK) == 0;
  }

  platform_test::TempDir dir_;
  fs::path saved_root_;
  fs::path image_;
  std::unique_ptr<_stDIDeroSetting> settings_;
  platform::FakeClock clock_;
};

TEST_F(K641ANtfsTest, FormatsTheDrivesVolumeWithItsLabel) {
  if (!HaveTools()) GTEST_SKIP() << "no NTFS tools";
  CK641A device(kPort, settings_.get(), clock_);
  ASSERT_EQ(device.NTFSFormat(u"Lun Zero", u'E', u""), 1);
  const std::string info =
      platform_test::CommandOutput("/usr/bin/ntfsinfo -m '" + image_.string() + "' 2>&1");
  EXPECT_NE(info.find("Volume Name: Lun Zero\n"), std::string::npos) << info;
}

TEST_F(K641ANtfsTest, StopEndsTheFormat) {
  CK641A device(kPort, settings_.get(), clock_);
  // Stopped before the format starts, so the earlier request must still count when NTFSFormat
  // begins.
  device.Stop();
  EXPECT_EQ(device.NTFSFormat(u"L", u'E', u""), -1);
}

}  // namespace
}  // namespace qv::device
