// Drive letters, volume queries, late mounts and storage handles.
#include <gtest/gtest.h>

#include "platform/fake_clock.h"
#include "tree_test_util.h"

namespace sim {
namespace {

using testing::Drive;
using testing::Volume;

// The tree runs on a fake clock, so delays pass only when a test calls Advance. The clock is
// declared before the tree that is built on it. The system disk takes C: and disk number 0 in each
// test, so plugged volumes start at D: and plugged disks at number 1.
class VolumesTest : public ::testing::Test {
 protected:
  VolumesTest() : tree_(clock_) {
    tree_.AddSystemDisk(u'C');
    tree_.AddHostController(4);
  }

  // Gives a path such as \\.\D: with no backslash at the end, which names the volume itself and
  // not its root folder.
  std::u16string LetterPath(char16_t letter) { return platform::Format(u"\\\\.\\%c:", letter); }

  platform::FakeClock clock_;
  UsbTree tree_;
};

TEST_F(VolumesTest, LettersAreGivenFromCUpwardsAsTheSystemDoes) {
  const auto a = tree_.PlugDevice(u"0-0-0", Drive(u"A1", {Volume(u"ONE"), Volume(u"TWO")}));
  DeviceSpec cd = Drive(u"B1", {Volume(u"PUB")});
  // Drive already fills unit 0, so the CD-ROM becomes unit 1 of the same device.
  cd.luns.push_back(testing::Cdrom({Volume(u"AUTORUN")}));
  const auto b = tree_.PlugDevice(u"0-0-1", cd);
  // Bit 0 stands for A:, so bits 2 to 6 are C: to G:. The first device took D: and E:, the second
  // F: for its disk and G: for its CD-ROM.
  EXPECT_EQ(tree_.volumes().LogicalDrives(), 0b1111100u);  // C..G
  EXPECT_EQ(tree_.View(a)->luns[0].volumes[0].letter, u'D');
  EXPECT_EQ(tree_.View(a)->luns[0].volumes[1].letter, u'E');
  EXPECT_EQ(tree_.View(b)->luns[1].volumes[0].letter, u'G');

  platform::Volumes& v = tree_.volumes();
  EXPECT_EQ(v.GetDriveType(u'C'), platform::DriveType::kFixed);
  EXPECT_EQ(v.GetDriveType(u'd'), platform::DriveType::kRemovable);
  EXPECT_EQ(v.GetDriveType(u'G'), platform::DriveType::kCdrom);
  EXPECT_EQ(v.GetDriveType(u'H'), platform::DriveType::kNoRootDir);
  EXPECT_EQ(v.GetVolumeInformation(u'E')->label, u"TWO");
  auto space = v.GetDiskFreeSpace(u'D');
  EXPECT_EQ(space->total_clusters, 1000u);
  EXPECT_EQ(space->free_clusters, 900u);
  // Only the product is checked, a cluster of 32768 bytes; how it is split between the two figures
  // is left open.
  EXPECT_EQ(space->sectors_per_cluster * space->bytes_per_sector, 64u * 512);
  const std::u16string guid = *v.VolumeNameForMountPoint(u'D');
  EXPECT_EQ(guid.substr(0, 11), u"\\\\?\\Volume{");
  EXPECT_EQ(guid.back(), u'\\');
  // The mount point query and the tree's own view must give the same name, ending backslash
  // included.
  EXPECT_EQ(guid, tree_.View(a)->luns[0].volumes[0].guid_path);
}

TEST_F(VolumesTest, AWantedLetterIsTakenWhenFreeAndAVolumeGetsItsLetterBack) {
  // S: is free and is given as asked. C: is in use, so the second volume falls back to the first
  // free letter, D:.
  const auto a = tree_.PlugDevice(u"0-0-0", Drive(u"A1", {Volume(u"X", u'S'), Volume(u"Y", u'C')}));
  EXPECT_EQ(tree_.View(a)->luns[0].volumes[0].letter, u'S');
  EXPECT_EQ(tree_.View(a)->luns[0].volumes[1].letter, u'D');  // C: is the system's
  const auto b = tree_.PlugDevice(u"0-0-1", Drive(u"B1", {Volume(u"Z")}));
  EXPECT_EQ(tree_.View(b)->luns[0].volumes[0].letter, u'E');
  // Unplugged and plugged again (after D: went to someone else): E: again.
  ASSERT_TRUE(tree_.SetConnected(b, false));
  // While the device is away its volume has no letter, which the view shows as 0.
  EXPECT_EQ(tree_.View(b)->luns[0].volumes[0].letter, 0);
  ASSERT_TRUE(tree_.SetConnected(b, true));
  EXPECT_EQ(tree_.View(b)->luns[0].volumes[0].letter, u'E');
}

TEST_F(VolumesTest, VolumesWithoutAFreeLetterAreMountedWithoutOne) {
  // D: to Z: are 23 letters, so of the 25 volumes numbers 0 to 22 get one and numbers 23 and 24 do
  // not.
  std::vector<VolumeSpec> many(25, Volume(u"V"));
  const auto a = tree_.PlugDevice(u"0-0-0", Drive(u"A1", many));
  const NodeView view = *tree_.View(a);
  EXPECT_EQ(view.luns[0].volumes[22].letter, u'Z');
  EXPECT_EQ(view.luns[0].volumes[23].letter, 0);
  EXPECT_TRUE(view.luns[0].volumes[23].mounted);
  // Bits 2 to 25 are set, C: to Z:. A: and B: are not given out even when the other letters have
  // run out.
  EXPECT_EQ(tree_.volumes().LogicalDrives(), 0x03FFFFFCu);
}

TEST_F(VolumesTest, LateVolumesMountWhenAskedOrAfterTheirDelay) {
  VolumeSpec later = Volume(u"LATER");
  // A volume in this mode stays unmounted, however far the clock moves, until MountVolume is
  // called for it.
  later.mount = MountMode::kLater;
  VolumeSpec delayed = Volume(u"DELAYED");
  delayed.mount_delay = platform::Millis(500);
  const auto a = tree_.PlugDevice(u"0-0-0", Drive(u"A1", {later, delayed}));
  ASSERT_TRUE(tree_.WaitIdle());
  EXPECT_EQ(tree_.volumes().LogicalDrives(), 1u << 2);  // only C:

  // One millisecond short of the delay nothing may mount; the next step reaches exactly 500, which
  // is enough.
  clock_.Advance(platform::Millis(499));
  ASSERT_TRUE(tree_.WaitIdle());
  EXPECT_FALSE(tree_.View(a)->luns[0].volumes[1].mounted);
  clock_.Advance(platform::Millis(1));
  ASSERT_TRUE(tree_.WaitIdle());
  // Letters are given at mounting, not at plugging: the second volume mounts first and gets D:,
  // and the first one gets E: later.
  EXPECT_EQ(tree_.View(a)->luns[0].volumes[1].letter, u'D');

  EXPECT_TRUE(tree_.MountVolume(a, 0, 0));
  EXPECT_EQ(tree_.View(a)->luns[0].volumes[0].letter, u'E');
  EXPECT_TRUE(tree_.UnmountVolume(a, 0, 0));
  // Unmounting a volume that is not mounted fails, and so does mounting number 5 of a unit that
  // has only volumes 0 and 1.
  EXPECT_FALSE(tree_.UnmountVolume(a, 0, 0));
  EXPECT_FALSE(tree_.MountVolume(a, 0, 5));
}

TEST_F(VolumesTest, ADelayedVolumeOfADeviceThatLeftDoesNotMount) {
  VolumeSpec delayed = Volume(u"DELAYED");
  delayed.mount_delay = platform::Millis(500);
  const auto a = tree_.PlugDevice(u"0-0-0", Drive(u"A1", {delayed}));
  tree_.SetConnected(a, false);
  tree_.SetConnected(a, true);  // a new arrival schedules its own mount
  // The clock has not moved since the first plugging, so the mount planned then and the one
  // planned by the new arrival would fall due together. Only the second may take effect.
  clock_.Advance(platform::Millis(500));
  ASSERT_TRUE(tree_.WaitIdle());
  EXPECT_EQ(tree_.View(a)->luns[0].volumes[0].letter, u'D');
  // Just C: and D:, so the volume did not take a second letter.
  EXPECT_EQ(tree_.volumes().LogicalDrives(), 0b1100u);
}

TEST_F(VolumesTest, DeviceNumbersAreCountedPerClassAndMatchTheirVolumes) {
  DeviceSpec d = Drive(u"A1", {Volume(u"PUB")});
  d.luns.push_back(testing::Cdrom({Volume(u"CD")}));
  const auto a = tree_.PlugDevice(u"0-0-0", d);
  const NodeView view = *tree_.View(a);
  EXPECT_EQ(view.luns[0].device_number, 1u);  // disk 0 is the system disk
  EXPECT_EQ(view.luns[1].device_number, 0u);  // the first CD-ROM

  // Yields no value if the path cannot be opened. Asking for the device number needs no read or
  // write access.
  auto number = [&](const std::u16string& path) {
    auto h = tree_.volumes().OpenStorage(path, platform::StorageAccess::kNone, nullptr);
    return h ? h->DeviceNumber() : std::nullopt;
  };
  EXPECT_EQ(number(LetterPath(u'D'))->device_type, platform::kFileDeviceDisk);
  EXPECT_EQ(number(LetterPath(u'D'))->device_number, 1u);
  EXPECT_EQ(number(LetterPath(u'E'))->device_type, platform::kFileDeviceCdRom);
  EXPECT_EQ(number(view.luns[0].interface_path)->device_number, 1u);
  EXPECT_EQ(number(view.luns[1].interface_path)->device_number, 0u);
  const std::u16string& guid = view.luns[0].volumes[0].guid_path;
  // The name of the volume ends in a backslash, which is cut off to open the volume and not its
  // root folder.
  EXPECT_EQ(number(guid.substr(0, guid.size() - 1))->device_number, 1u);

  std::uint32_t error = 0;
  // Q: has no volume, so the open returns null and gives its reason through the last argument,
  // which the calls above left null.
  EXPECT_EQ(tree_.volumes().OpenStorage(LetterPath(u'Q'), platform::StorageAccess::kNone, &error),
            nullptr);
  EXPECT_EQ(error, platform::kErrorFileNotFound);
}

TEST_F(VolumesTest, LocksNeedWriteAccessAndOneHolder) {
  tree_.PlugDevice(u"0-0-0", Drive(u"A1", {Volume(u"PUB")}));
  auto none =
      tree_.volumes().OpenStorage(LetterPath(u'D'), platform::StorageAccess::kNone, nullptr);
  // Opening without access succeeds, but locking and dismounting through such a handle are
  // refused.
  EXPECT_FALSE(none->LockVolume());
  EXPECT_FALSE(none->DismountVolume());
  auto first =
      tree_.volumes().OpenStorage(LetterPath(u'D'), platform::StorageAccess::kReadWrite, nullptr);
  auto second =
      tree_.volumes().OpenStorage(LetterPath(u'D'), platform::StorageAccess::kReadWrite, nullptr);
  EXPECT_TRUE(first->LockVolume());
  EXPECT_FALSE(second->LockVolume());
  // Closing gives up the lock, which is what lets the second handle take it below. A closed handle
  // refuses another Close and a dismount.
  EXPECT_TRUE(first->Close());
  EXPECT_FALSE(first->Close());
  EXPECT_FALSE(first->DismountVolume());
  EXPECT_TRUE(second->LockVolume());
}

TEST_F(VolumesTest, EjectTakesTheMediumUnlessRemovalIsPrevented) {
  const auto a = tree_.PlugDevice(u"0-0-0", Drive(u"A1", {Volume(u"PUB")}));
  ASSERT_TRUE(tree_.WaitIdle());
  // Made after the tree is idle, so the notices of the plugging are not among those counted below.
  testing::Recorder recorder(tree_.events());
  auto keeper =
      tree_.volumes().OpenStorage(LetterPath(u'D'), platform::StorageAccess::kReadWrite, nullptr);
  ASSERT_TRUE(keeper->SetMediaRemoval(true));
  auto h = tree_.volumes().OpenStorage(tree_.View(a)->luns[0].interface_path,
                                       platform::StorageAccess::kReadWrite, nullptr);
  // The prevention was set through another handle and on the volume's path, yet it also stops an
  // eject through the disk's interface path.
  EXPECT_FALSE(h->EjectMedia());
  keeper.reset();  // closing ends its prevention
  EXPECT_TRUE(h->EjectMedia());
  EXPECT_FALSE(tree_.View(a)->luns[0].media);
  EXPECT_FALSE(tree_.volumes().GetDiskFreeSpace(u'D'));
  EXPECT_EQ(tree_.volumes().GetDriveType(u'D'), platform::DriveType::kRemovable);  // letter stays
  // Notices are waited for before they are taken, as they may arrive after EjectMedia has
  // returned.
  ASSERT_TRUE(tree_.WaitIdle());
  std::vector<testing::Notice> notices = recorder.Take();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].event, platform::kDbtDeviceRemoveComplete);
  // Bit 3 is D:, the letter that lost its medium.
  EXPECT_EQ(notices[0].unit_mask, 1u << 3);
  EXPECT_EQ(notices[0].flags, 1);  // media
  EXPECT_TRUE(h->LoadMedia());
  EXPECT_TRUE(tree_.volumes().GetDiskFreeSpace(u'D'));
  // EjectMedia was called twice but only the successful call is counted.
  EXPECT_EQ(tree_.View(a)->counters.ejects, 1);
  EXPECT_EQ(tree_.View(a)->counters.loads, 1);
}

TEST_F(VolumesTest, TheFixedSystemDiskDoesNotEject) {
  auto h =
      tree_.volumes().OpenStorage(LetterPath(u'C'), platform::StorageAccess::kReadWrite, nullptr);
  ASSERT_NE(h, nullptr);
  // Allowing removal succeeds, so the refusal below comes from the disk being fixed and not from a
  // prevention.
  EXPECT_TRUE(h->SetMediaRemoval(false));
  EXPECT_FALSE(h->EjectMedia());
}

TEST_F(VolumesTest, VolumeQueriesFailWhenFaulted) {
  tree_.PlugDevice(u"0-0-0", Drive(u"A1", {Volume(u"PUB")}));
  // A fault given without further fields is used up by one matching query, so the second call gets
  // the real type again.
  tree_.InjectFault(Fault{Query::kDriveType, u"D"});
  EXPECT_EQ(tree_.volumes().GetDriveType(u'D'), platform::DriveType::kUnknown);
  EXPECT_EQ(tree_.volumes().GetDriveType(u'D'), platform::DriveType::kRemovable);
  tree_.InjectFault(Fault{Query::kLogicalDrives, {}});
  // A failed query gives no drives at all, not even C:.
  EXPECT_EQ(tree_.volumes().LogicalDrives(), 0u);
  // For an eject the fault is matched by the path the handle was opened with, not by the bare
  // letter as for the drive type.
  tree_.InjectFault(Fault{Query::kEjectMedia, LetterPath(u'D')});
  auto h =
      tree_.volumes().OpenStorage(LetterPath(u'D'), platform::StorageAccess::kReadWrite, nullptr);
  EXPECT_FALSE(h->EjectMedia());
  EXPECT_TRUE(h->EjectMedia());
}

}  // namespace
}  // namespace sim
