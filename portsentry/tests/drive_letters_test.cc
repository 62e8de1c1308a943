// Drive letters of USB devices, owners of drive letters, and eject, against the
// simulated tree.
#include "drive_letters.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/debug_output.h"
#include "platform/text.h"
#include "shared/device_table.h"
#include "sim/usb_tree.h"

namespace portsentry {
namespace {

sim::VolumeSpec Volume(char16_t letter = 0) {
  sim::VolumeSpec v;
  v.total_clusters = 100;
  v.letter = letter;
  return v;
}

sim::DeviceSpec Drive(std::u16string serial, int volumes) {
  sim::DeviceSpec d;
  d.serial = std::move(serial);
  for (int i = 0; i < volumes; ++i) d.luns[0].volumes.push_back(Volume());
  return d;
}

// C: the system disk; D: E: drive A; F: (disk) G: (CD-ROM) drive B; four
// volumes of drive Q at given letters P, K, M, H.
class DriveLettersTest : public ::testing::Test {
 protected:
  DriveLettersTest() {
    tree_.AddSystemDisk(u'C');
    tree_.AddHostController(4);
    a_ = tree_.PlugDevice(u"0-0-0", Drive(u"AAAA0001", 2));
    sim::DeviceSpec b = Drive(u"BBBB0001", 1);
    sim::LunSpec cdrom;
    cdrom.kind = sim::LunKind::kCdrom;
    cdrom.volumes.push_back(Volume());
    b.luns.push_back(cdrom);
    b_ = tree_.PlugDevice(u"0-0-1", b);
    sim::DeviceSpec q = Drive(u"QQQQ0001", 0);
    for (char16_t l : {u'P', u'K', u'M', u'H'}) q.luns[0].volumes.push_back(Volume(l));
    q_ = tree_.PlugDevice(u"0-0-2", q);
    services_.volumes = &tree_.volumes();
    services_.nodes = &tree_.nodes();
  }

  std::u16string Id(sim::UsbTree::NodeId n) { return tree_.View(n)->instance_id; }

  std::u16string Owner(char16_t letter) {
    char16_t out[kPathChars];
    std::fill(std::begin(out), std::end(out), u'#');
    if (GetDevInstIDByDrvLetter(services_, letter, out) != 1) return u"(none)";
    return std::u16string(platform::FieldText(out, kPathChars));
  }

  std::u16string Letters(std::u16string_view id, int* result = nullptr) {
    char16_t letters[4] = {u'.', u'.', u'.', u'.'};
    const int r = GetDriverLetterByDeviceInstanceID(services_, id, letters);
    if (result) *result = r;
    return std::u16string(letters, 4);
  }

  sim::UsbTree tree_;
  sim::UsbTree::NodeId a_ = 0, b_ = 0, q_ = 0;
  DeviceServices services_;
};

TEST_F(DriveLettersTest, TheOwnerOfALetterIsTheParentOfTheMatchingInterface) {
  EXPECT_EQ(Owner(u'D'), Id(a_));
  EXPECT_EQ(Owner(u'e'), Id(a_));
  EXPECT_EQ(Owner(u'F'), Id(b_));
  // G: is CD-ROM 0 and C: disk 0: only the CD-ROM interfaces are searched for G:.
  EXPECT_EQ(Owner(u'G'), Id(b_));
  EXPECT_EQ(Owner(u'C'), u"PCI\\VEN_8086&DEV_A282&SUBSYS_00000000&REV_10\\3&11583659&0&B8");
  EXPECT_EQ(Owner(u'Z'), u"(none)");
  EXPECT_EQ(Owner(u'1'), u"(none)");
}

TEST_F(DriveLettersTest, ADevicesLettersComeInAlphabeticalOrderAtMostThree) {
  int result = 0;
  EXPECT_EQ(Letters(Id(a_), &result), u"DE..");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Letters(Id(b_)), u"FG..");
  EXPECT_EQ(Letters(Id(q_), &result), u"HKM.");  // P: is the fourth
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Letters(u"USB\\VID_13FE&PID_6300\\NOBODY", &result), u"....");
  EXPECT_EQ(result, 0);
  // The comparison is exact: the system's upper-case form only.
  std::u16string lower = Id(a_);
  lower[0] = u'u';
  EXPECT_EQ(Letters(lower, &result), u"....");
  EXPECT_EQ(result, 0);
}

TEST_F(DriveLettersTest, DrivesWhoseOwnerCannotBeFoundAreLeftOut) {
  tree_.InjectFault(sim::Fault{sim::Query::kDeviceNumber, tree_.View(a_)->luns[0].interface_path, 0,
                               sim::kEveryTime});
  EXPECT_EQ(Owner(u'D'), u"(none)");
  tree_.ClearFaults();
  tree_.InjectFault(sim::Fault{sim::Query::kDeviceNumber, u"\\\\.\\D:"});
  EXPECT_EQ(Letters(Id(a_)), u"E...");
  tree_.InjectFault(sim::Fault{sim::Query::kDriveType, u"E"});
  EXPECT_EQ(Owner(u'E'), u"(none)");
  tree_.InjectFault(sim::Fault{sim::Query::kLogicalDrives, {}});
  EXPECT_EQ(Letters(Id(a_)), u"....");
}

TEST_F(DriveLettersTest, InterfacesWithOversizedDetailDataAreSkipped) {
  sim::DeviceSpec d = Drive(u"LONG0001", 1);
  d.luns[0].product = std::u16string(480, u'P');  // an interface path of over 509 characters
  const auto n = tree_.PlugDevice(u"0-0-3", d);
  ASSERT_GT(tree_.View(n)->luns[0].interface_path.size(), 509u);
  const char16_t letter = tree_.View(n)->luns[0].volumes[0].letter;
  EXPECT_EQ(Owner(letter), u"(none)");
}

TEST_F(DriveLettersTest, EjectLocksDismountsAllowsRemovalAndEjects) {
  EXPECT_EQ(EjectUSBDevice(services_, tree_.View(a_)->luns[0].interface_path), 1);
  const sim::NodeView a = *tree_.View(a_);
  EXPECT_FALSE(a.luns[0].media);
  EXPECT_EQ(a.counters.locks, 1);
  EXPECT_EQ(a.counters.dismounts, 1);
  EXPECT_EQ(a.counters.media_removal_requests, 1);
  EXPECT_EQ(a.counters.ejects, 1);
  EXPECT_EQ(EjectUSBDevice(services_, u"\\\\.\\F:"), 1);
  EXPECT_FALSE(tree_.View(b_)->luns[0].media);
}

TEST_F(DriveLettersTest, AFailedEjectIsAFailureAndAMissingPathIsMinusOne) {
  platform::DebugCapture capture;
  EXPECT_EQ(EjectUSBDevice(services_, u"\\\\?\\USBSTOR#GONE"), -1);
  EXPECT_EQ(EjectUSBDevice(services_, u"\\\\.\\C:"), 0);  // a fixed disk has no medium to eject
  EXPECT_TRUE(capture.Contains(u"[EjectUSBDevice].Eject media FAIL(\\\\.\\C:) !!\n"));
  auto keeper = tree_.volumes().OpenStorage(u"\\\\.\\D:", platform::StorageAccess::kNone, nullptr);
  ASSERT_TRUE(keeper->SetMediaRemoval(true));
  // Another handle keeps the medium in: this eject's own "allow removal" does not lift that.
  EXPECT_EQ(EjectUSBDevice(services_, u"\\\\.\\D:"), 0);
  EXPECT_TRUE(tree_.View(a_)->luns[0].media);
  keeper.reset();
  EXPECT_EQ(EjectUSBDevice(services_, u"\\\\.\\D:"), 1);
}

TEST_F(DriveLettersTest, AVolumeLeftMountedIsNotEjected) {
  platform::DebugCapture capture;
  tree_.InjectFault(sim::Fault{sim::Query::kDismountVolume, u"\\\\.\\D:"});
  EXPECT_EQ(EjectUSBDevice(services_, u"\\\\.\\D:"), 0);
  EXPECT_TRUE(capture.Contains(u"[EjectUSBDevice].Dismount volume FAIL(\\\\.\\D:) !!\n"));
  const sim::NodeView a = *tree_.View(a_);
  EXPECT_TRUE(a.luns[0].media);
  EXPECT_EQ(a.counters.ejects, 0);
  EXPECT_EQ(a.counters.media_removal_requests, 0);
  // The handle was closed: its lock does not stand in the way of the next eject.
  EXPECT_EQ(EjectUSBDevice(services_, u"\\\\.\\D:"), 1);
  EXPECT_FALSE(tree_.View(a_)->luns[0].media);
}

}  // namespace
}  // namespace portsentry
