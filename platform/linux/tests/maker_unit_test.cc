// The one check that keeps every disk but the maker's drives out: edited copies
// of the recorded tree that must be refused and never listed, the check of a
// device node and the open behind it, and the mount and swap tables it reads.
#include "platform/linux/maker_unit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/system_error.h"
#include "sysfs_fixture.h"

namespace platform::linuxdev {
namespace {

namespace fs = std::filesystem;
using testing::SysfsFixture;
using Kind = NodeIdentity::Kind;

// This unit is the disk sdc with the generic node sg2. Its first partition has the number 8:33,
// which the mount cases below use.
const std::string kUnit111 = std::string(testing::kDrive111) + "/1-1.1:1.0/host2/target2:0:0/2:0:0:0";
// The drive behind the second hub, sdd; its first partition is 8:49.
const std::string kUnit1121 =
    std::string(testing::kDrive1121) + "/1-1.2.1:1.0/host3/target3:0:0/3:0:0:0";
// The drive on the other bus, sdb; its first partition is 8:17.
const std::string kUnit22 = std::string(testing::kDrive22) + "/2-2:1.0/host1/target1:0:0/1:0:0:0";
// There is no USB interface anywhere above this unit, which is what sets it apart from the other
// three.
const std::string kSata = "devices/pci0000:00/0000:00:1f.2/ata1/host4/target4:0:0/4:0:0:0";

// An ATA disk on a SATA controller, with the root file system on its first
// partition, as a real system has it.
void AddSataDisk(SysfsFixture& f) {
  const fs::path unit = f.Sys(kSata);
  // Type 0 is a disk, so the unit cannot be refused for its type and the verdict has to come from
  // where it hangs.
  f.Write(unit / "type", "0\n");
  f.Write(unit / "vendor", "ATA     \n");
  // SCSI disks have 16 minor numbers each, so the fifth one, sde, starts at 4 * 16 = 64 and its
  // first partition is 65.
  f.Write(unit / "block/sde/dev", "8:64\n");
  f.Write(unit / "block/sde/sde1/dev", "8:65\n");
  f.Write(unit / "block/sde/sde1/partition", "1\n");
  // The folders exist and are empty, which means no holder. A folder that cannot be listed would
  // count as held.
  fs::create_directories(unit / "block/sde/holders");
  fs::create_directories(unit / "block/sde/sde1/holders");
  f.Write(unit / "scsi_generic/sg4/dev", "21:4\n");
  // The target is relative to class/block, so two steps up lead to the root of the tree, as in a
  // real sysfs.
  f.Link(f.Sys("class/block/sde"), "../../" + kSata + "/block/sde");
  f.Link(f.Sys("class/block/sde1"), "../../" + kSata + "/block/sde/sde1");
  f.Link(f.Sys("class/scsi_generic/sg4"), "../../" + kSata + "/scsi_generic/sg4");
  f.Write(f.Proc("self/mountinfo"),
          platform_test::ReadBytes(f.Proc("self/mountinfo")) +
              "30 1 8:65 / / rw,relatime - ext4 /dev/sde1 rw\n");
}

void AddMount(SysfsFixture& f, const std::string& line) {
  // Writing replaces the file, so the recorded lines are read and put in front. The line given has
  // to bring its own line end, or the next one added would run into it.
  f.Write(f.Proc("self/mountinfo"), platform_test::ReadBytes(f.Proc("self/mountinfo")) + line);
}

void AddSwap(SysfsFixture& f, const std::string& line) {
  f.Write(f.Proc("swaps"), platform_test::ReadBytes(f.Proc("swaps")) + line);
}

// One edit of a fresh tree, with the verdict expected for one unit and the disks the model should
// still list afterwards.
struct Case {
  const char* what;
  std::function<void(SysfsFixture&)> edit;
  std::string unit;  // the unit whose verdict is checked
  UnitVerdict verdict;
  std::vector<std::string> listed;  // block devices of the listed units
};

// Kept in alphabetical order, because the names found are sorted before they are compared.
const std::vector<std::string> kAll = {"sda", "sdb", "sdc", "sdd"};

std::vector<Case> Cases() {
  // A refusal takes the edited drive alone off the list and leaves the others. The exception is
  // the unreadable mount table: without it no drive can be shown to be unused by the system, so
  // none is listed.
  return {
      {"the recorded drives", [](SysfsFixture&) {}, kUnit111, UnitVerdict::kMakerUnit, kAll},
      {"another maker's stick",
       [](SysfsFixture& f) { f.Write(f.Sys(testing::kDrive111) / "idVendor", "1234\n"); },
       kUnit111, UnitVerdict::kOtherMaker, {"sda", "sdb", "sdd"}},
      {"another product of the maker",
       [](SysfsFixture& f) { f.Write(f.Sys(testing::kDrive111) / "idProduct", "0002\n"); },
       kUnit111, UnitVerdict::kOtherMaker, {"sda", "sdb", "sdd"}},
      {"the root file system on a partition",
       [](SysfsFixture& f) { AddMount(f, "30 1 8:33 / / rw - ext4 /dev/sdc1 rw\n"); }, kUnit111,
       UnitVerdict::kSystemMount, {"sda", "sdb", "sdd"}},
      {"a partition mounted below /boot",
       [](SysfsFixture& f) { AddMount(f, "31 1 8:49 / /boot/efi rw - vfat /dev/sdd1 rw\n"); },
       kUnit1121, UnitVerdict::kSystemMount, {"sda", "sdb", "sdc"}},
      {"/home on the whole disk, known by its source only",
       [](SysfsFixture& f) { AddMount(f, "32 1 0:45 / /home rw - btrfs /dev/sdb rw\n"); }, kUnit22,
       UnitVerdict::kSystemMount, {"sda", "sdc", "sdd"}},
      {"a partition mounted elsewhere (escaped blank)",
       [](SysfsFixture& f) { AddMount(f, "33 1 8:33 / /media/usb\\040stick rw - vfat /dev/sdc1 rw\n"); },
       kUnit111, UnitVerdict::kMakerUnit, kAll},
      {"/variable is not /var",
       [](SysfsFixture& f) { AddMount(f, "34 1 8:33 / /variable rw - vfat /dev/sdc1 rw\n"); },
       kUnit111, UnitVerdict::kMakerUnit, kAll},
      {"a swap partition",
       [](SysfsFixture& f) { AddSwap(f, "/dev/sdd1\tpartition\t1024\t0\t-2\n"); }, kUnit1121,
       UnitVerdict::kSwap, {"sda", "sdb", "sdc"}},
      {"a swap file on a mounted partition",
       [](SysfsFixture& f) {
         // This mount alone would not refuse the drive, since /mnt/stick is no system folder. It
         // is there to lead from the swap file's path to the partition 8:17.
         AddMount(f, "35 1 8:17 / /mnt/stick rw - ext4 /dev/sdb1 rw\n");
         // The table names the file and not a device, so the drive can be found just through the
         // mount above it. The blank in the name is written as \040, as the kernel does it.
         AddSwap(f, "/mnt/stick/swap\\040file\tfile\t1024\t0\t-2\n");
       },
       kUnit22, UnitVerdict::kSwap, {"sda", "sdc", "sdd"}},
      {"a partition with a holder",
       [](SysfsFixture& f) {
         // One entry in a partition's folder is enough to refuse the whole drive, though the
         // folder of the disk itself stays empty.
         f.Link(f.Sys(kUnit1121) / "block/sdd/sdd1/holders/dm-0", "../../../../../../../../../../../../virtual/block/dm-0");
       },
       kUnit1121, UnitVerdict::kHeld, {"sda", "sdb", "sdc"}},
      {"a holders folder that cannot be listed",
       [](SysfsFixture& f) { fs::remove(f.Sys(kUnit111) / "block/sdc/holders"); }, kUnit111,
       UnitVerdict::kHeld, {"sda", "sdb", "sdd"}},
      {"an interface of another class",
       [](SysfsFixture& f) {
         // The unit below the interface is left as it was, so the refusal can come from the
         // interface's class alone.
         f.Write(f.Sys(testing::kDrive111) / "1-1.1:1.0/bInterfaceClass", "ff\n");
       },
       kUnit111, UnitVerdict::kNotMassStorage, {"sda", "sdb", "sdd"}},
      {"an interface bound to another driver",
       [](SysfsFixture& f) {
         // The last part of the link's target names the driver. The old link is removed first,
         // because a link cannot be made over an existing one.
         const fs::path link = f.Sys(testing::kDrive111) / "1-1.1:1.0/driver";
         fs::remove(link);
         f.Link(link, "../../../../../../../bus/usb/drivers/usbfs");
       },
       kUnit111, UnitVerdict::kNotMassStorage, {"sda", "sdb", "sdd"}},
      {"an interface bound to uas",
       [](SysfsFixture& f) {
         // The same edit with a driver meant for storage, to show that the check asks which driver
         // is bound and does not refuse every change.
         const fs::path link = f.Sys(testing::kDrive111) / "1-1.1:1.0/driver";
         fs::remove(link);
         f.Link(link, "../../../../../../../bus/usb/drivers/uas");
       },
       kUnit111, UnitVerdict::kMakerUnit, kAll},
      {"a unit that is an enclosure",
       [](SysfsFixture& f) { f.Write(f.Sys(kUnit111) / "type", "13\n"); }, kUnit111,
       UnitVerdict::kNotDiskOrCdrom, {"sda", "sdb", "sdd"}},
      {"no mount table to read",
       [](SysfsFixture& f) { fs::remove(f.Proc("self/mountinfo")); }, kUnit111,
       UnitVerdict::kUnreadable, {}},
      {"a SATA disk", AddSataDisk, kSata, UnitVerdict::kNotAUnit, kAll},
  };
}

TEST(MakerUnitCheck, EditedCopiesAreRefusedAndNeverListed) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    // Each case gets its own copy of the tree, so edits do not add up from one to the next.
    SysfsFixture f;
    c.edit(f);
    const SysfsReader sys(f.roots().sys);
    // The verdict is asked directly here and the model is built separately below. A unit that is
    // refused but still listed, or the reverse, fails one of the two.
    EXPECT_EQ(CheckUnitFolder(sys, ReadSystemUse(f.roots()), f.makers, f.Sys(c.unit)).verdict,
              c.verdict);
    SysfsDevices devices(f.roots(), f.Makers());
    std::vector<std::string> listed;
    for (const Unit& u : devices.Rebuild()->units) listed.push_back(u.block_name);
    // The order in which the model finds its units is no part of what is tested.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, c.listed);
  }
}

TEST(MakerUnitCheck, ACdromUnitIsListedAsOne) {
  SysfsFixture f;
  // Type 5 is a CD or DVD drive in SCSI. The block folder keeps its name, so the unit is still
  // found as sdc.
  f.Write(f.Sys(kUnit111) / "type", "5\n");
  SysfsDevices devices(f.roots(), f.Makers());
  const auto tree = devices.Rebuild();
  const auto cd = std::find_if(tree->units.begin(), tree->units.end(),
                               [](const Unit& u) { return u.block_name == "sdc"; });
  ASSERT_NE(cd, tree->units.end());
  EXPECT_TRUE(cd->cdrom);
  // The first 14 characters are the enumerator, the separator and the device kind: 7 + 1 + 5 + 1.
  EXPECT_EQ(cd->instance_id.substr(0, 14), u"USBSTOR\\CDROM&");
}

TEST(MakerUnitCheck, AnyOfTheMakersPairsPassesAndNoPairRefusesAll) {
  SysfsFixture f;
  const SysfsReader sys(f.roots().sys);
  const SystemUse use = ReadSystemUse(f.roots());
  // The recorded pair is second in the list, so a check that looked at the first one alone would
  // fail.
  EXPECT_TRUE(CheckUnitFolder(sys, use, {{0x6E2B, 0x641A}, testing::kRecordedPair}, f.Sys(kUnit22))
                  .passed());
  // An empty list lets nothing pass; it does not mean that every maker is accepted. The pair found
  // on the device is reported with the refusal.
  const UnitCheck none = CheckUnitFolder(sys, use, {}, f.Sys(kUnit22));
  EXPECT_EQ(none.verdict, UnitVerdict::kOtherMaker);
  EXPECT_EQ(none.ids, testing::kRecordedPair);
  // Folders that are no unit below a USB interface.
  for (const char* not_a_unit : {"devices", testing::kDrive22, "../../etc"}) {
    SCOPED_TRACE(not_a_unit);
    EXPECT_EQ(CheckUnitFolder(sys, use, f.makers, f.Sys(not_a_unit)).verdict, UnitVerdict::kNotAUnit);
  }
}

class NodeCheck : public ::testing::Test {
 protected:
  NodeCheck() {
    // The SATA disk is added so that its nodes sde and sg4 lead to a real folder in the tree and
    // are refused for what they are, not for being unknown.
    AddSataDisk(f_);
    sg2_ = f_.Node("sg2", Kind::kCharacter, {21, 2});
    sdc1_ = f_.Node("sdc1", Kind::kBlock, {8, 33});
    sdd_ = f_.Node("sdd", Kind::kBlock, {8, 48});
    sde_ = f_.Node("sde", Kind::kBlock, {8, 64});
    sg4_ = f_.Node("sg4", Kind::kCharacter, {21, 4});
    null_ = f_.Node("null", Kind::kCharacter, {1, 3});
    // No disk in the tree has this number: the fifth and last one, sde, ends at minor 79.
    sdz_ = f_.Node("sdz", Kind::kBlock, {8, 200});
    // A plain file, to which no device number is given.
    image_ = f_.roots().dev / "disk.img";
    platform_test::WriteBytes(image_, "image");
  }
  // The pairs are handed over as a function of the fixture and not as a list, so a test can change
  // f_.makers after the check has been made.
  MakerUnitCheck Check() const { return MakerUnitCheck(f_.roots(), f_.Makers(), f_.Identity()); }

  SysfsFixture f_;
  fs::path sg2_, sdc1_, sdd_, sde_, sg4_, null_, sdz_, image_;
};

TEST_F(NodeCheck, NodesAreFoundByTheirNumbersAndCheckedThroughTheirUnit) {
  const MakerUnitCheck check = Check();
  struct {
    const fs::path& node;
    UnitVerdict verdict;
  } cases[] = {
      {sg2_, UnitVerdict::kMakerUnit},    {sdc1_, UnitVerdict::kMakerUnit},
      {sdd_, UnitVerdict::kMakerUnit},    {sde_, UnitVerdict::kNotAUnit},
      {sg4_, UnitVerdict::kNotAUnit},     {null_, UnitVerdict::kNotAUnit},
      {sdz_, UnitVerdict::kNotAUnit},     {image_, UnitVerdict::kNotADevice},
  };
  // A partition passes through the disk it belongs to, and a generic node through its unit. The
  // file is told apart from a device that is no unit, as it has no number to look up.
  for (const auto& c : cases) EXPECT_EQ(check.CheckNode(c.node).verdict, c.verdict) << c.node;
  EXPECT_EQ(check.CheckNode(sg2_).unit, f_.Sys(kUnit111));
  // A missing node has a verdict of its own, which Open turns into "file not found" and not into a
  // denial.
  EXPECT_EQ(check.CheckNode(f_.roots().dev / "gone").verdict, UnitVerdict::kUnreadable);
  // The maker's pairs are asked at each check.
  f_.makers.clear();
  EXPECT_EQ(check.CheckNode(sg2_).verdict, UnitVerdict::kOtherMaker);
}

TEST_F(NodeCheck, OpenGivesAccessDeniedForAnyOtherDisk) {
  const MakerUnitCheck check = Check();
  std::uint32_t error = 0;
  const int fd = check.Open(sg2_, O_RDWR, &error);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(error, kErrorSuccess);
  if (fd >= 0) ::close(fd);
  for (const fs::path& refused : {sde_, sg4_, null_, image_}) {
    // Set back each time, so that the error of the refusal before cannot stand in for a missing
    // one.
    error = 0;
    EXPECT_EQ(check.Open(refused, O_RDWR, &error), -1) << refused;
    // The caller gets the same error for another disk, a device that is no disk and a plain file;
    // the verdict behind it is not passed on.
    EXPECT_EQ(error, kErrorAccessDenied) << refused;
  }
  EXPECT_EQ(check.Open(f_.roots().dev / "sg9", O_RDWR, &error), -1);
  EXPECT_EQ(error, kErrorFileNotFound);
}

TEST_F(NodeCheck, OpenRefusesANodeThatIsNotTheOneChecked) {
  // The node checked is sg2, the node opened shows another number (put there
  // between the check and the open).
  const NodeIdentityFn real = f_.Identity();
  // The identity is asked twice, first for the node's path and then for the open descriptor
  // through /proc/self/fd. The second answer alone is changed, which is how a node swapped in
  // between would look.
  MakerUnitCheck check(f_.roots(), f_.Makers(), [&](const fs::path& p) -> std::optional<NodeIdentity> {
    // Searching backwards from position 0 finds the text at the very start or not at all. The
    // number differs from that of sg2, 21:2, by one.
    if (p.string().rfind("/proc/self/fd/", 0) == 0) return NodeIdentity{Kind::kCharacter, {21, 3}};
    return real(p);
  });
  std::uint32_t error = 0;
  EXPECT_EQ(check.Open(sg2_, O_RDWR, &error), -1);
  EXPECT_EQ(error, kErrorAccessDenied);
}

TEST(SystemUse, MountsAndSwapsAreReadWithTheKernelsEscapes) {
  // Three of the five lines count. The one without fields and the one whose major number is no
  // number are passed over without losing those after them, and the last line is read though it
  // has no line end.
  const std::vector<SystemUse::Mount> mounts = ParseMountInfo(
      "36 35 98:0 /mnt1 /mnt\\0402 rw,noatime master:1 - ext3 /dev/root rw\n"
      "garbage\n"
      "37 35 8:1 / /boot rw shared:2 - vfat /dev/sda1 rw\n"
      "38 35 x:1 / /bad rw - vfat /dev/sda2 rw\n"
      "39 35 0:5 / /dev rw - devtmpfs udev rw");
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[0].number, (DeviceNumber{98, 0}));
  // The escape is exactly three octal digits, so \0402 is a blank followed by the digit 2.
  EXPECT_EQ(mounts[0].point, "/mnt 2");
  EXPECT_EQ(mounts[0].source_name, "root");
  EXPECT_EQ(mounts[1].point, "/boot");
  EXPECT_EQ(mounts[1].source_name, "sda1");
  EXPECT_EQ(mounts[2].source_name, "");  // "udev" is no /dev path
  SystemUse use;
  use.mounts = mounts;
  // The first line is the table's heading and is skipped. A swap partition is kept by its name, a
  // swap file by the number of the file system it lies on: /boot/swapfile is below /boot, hence
  // 8:1.
  ParseSwaps("Filename Type Size Used Priority\n/dev/sda3 partition 1 0 -2\n"
             "/boot/swapfile file 1 0 -3\n/elsewhere/swap file 1 0 -4\n",
             use);
  EXPECT_EQ(use.swap_names, (std::vector<std::string>{"sda3"}));
  EXPECT_EQ(use.swap_filesystems, (std::vector<DeviceNumber>{{8, 1}}));  // /elsewhere: no mount
  // The root counts just as itself, or every path below it would be a system folder. The others
  // count with what lies below them.
  for (const char* p : {"/", "/boot", "/boot/efi", "/usr", "/var/log", "/home"})
    EXPECT_TRUE(SystemMountPoint(p)) << p;
  // A name has to end at a slash or at the end of the path: /homework and /usr2 merely begin like
  // system folders, and /b is just the beginning of one.
  for (const char* p : {"/media/x", "/mnt", "/homework", "/usr2", "/b"})
    EXPECT_FALSE(SystemMountPoint(p)) << p;
}

}  // namespace
}  // namespace platform::linuxdev
