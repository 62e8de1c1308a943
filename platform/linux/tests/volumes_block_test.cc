// The volumes of the maker's units on the recorded tree: letters and their
// links, storage paths and device numbers, file-system figures read through
// the block device (or statvfs while mounted), dismount by the mount table,
// and the medium commands through the unit's sg node.
#include "platform/linux/volumes_block.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <random>

#include "platform/system_error.h"
#include "platform/text.h"
#include "storage_fixture.h"
#include "system_tools.h"

namespace platform::linuxdev {
namespace {

namespace fs = std::filesystem;
using testing::StorageFixture;

// Takes the form without a closing backslash, so u'D' gives \\.\D: and nothing after the colon.
std::u16string VolumePath(char16_t letter) { return u"\\\\.\\" + std::u16string(1, letter) + u":"; }

// The fixture puts the real volume code on top of files: device nodes and the mount table lie in
// temporary folders, SCSI commands go to the fixture's recorder, and unmounting edits the mount
// table text. A test changes those files and then asks volumes_ what it sees.
class BlockVolumesTest : public ::testing::Test {
 protected:
  BlockVolumesTest() {
    BlockVolumeServices services;
    services.sg_io = s_.SgIo();
    services.unmount = [this](const std::string& point) { return Unmount(point); };
    services.program_drive = program_.path();
    volumes_ = MakeBlockVolumes(*s_.letters, *s_.check, services);
    // These are copies taken before a test changes anything, so a test can still name a volume's
    // node, unit or number after its letter has moved or gone.
    for (const LetteredVolume& v : s_.letters->All()) by_letter_[v.letter] = v;
  }

  // The kernel's side of umount2: the last mount at `point` goes, unless the
  // test says the point is busy.
  int Unmount(const std::string& point) {
    // Recorded before the busy check, so refused attempts show up in unmounted_ as well.
    unmounted_.push_back(point);
    if (busy_.count(point) != 0) return EBUSY;
    const fs::path table = s_.f.Proc("self/mountinfo");
    std::string text = platform_test::ReadBytes(table);
    std::string escaped;
    // The table writes a blank inside a path as \040, while the caller passes the plain path:
    // "/media/second place" has to become "/media/second\040place" before it can be found.
    for (char c : point) escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
    // The blanks on both sides make the whole field match, so "/media/first" does not hit
    // "/media/first2".
    const std::string needle = " " + escaped + " ";
    std::size_t at = std::string::npos;
    // Mounts can be stacked on one point, and the newest stands last in the table. The loop
    // therefore runs on to the final match and does not stop at the first.
    for (std::size_t i = text.find(needle); i != std::string::npos; i = text.find(needle, i + 1)) at = i;
    // With stuck_ set the call reports success and leaves the table as it is. Otherwise a point
    // that is not in the table gives EINVAL, as umount2 does for a path that is no mount point.
    if (at == std::string::npos || stuck_) return stuck_ ? 0 : EINVAL;
    // If the match is on the first line, rfind returns npos, and adding 1 wraps it to 0, the start
    // of the text.
    const std::size_t begin = text.rfind('\n', at) + 1;
    text.erase(begin, text.find('\n', at) + 1 - begin);
    s_.f.Write(table, text);
    return 0;
  }
  // Appends one mountinfo line, for example "40 1 8:17 / /media/first rw - vfat /dev/sdb1 rw" for
  // a volume sdb1 numbered 8:17. The point goes in as given, so the caller must already have
  // written blanks as \040.
  void Mount(const LetteredVolume& v, const std::string& point) {
    const fs::path table = s_.f.Proc("self/mountinfo");
    s_.f.Write(table, platform_test::ReadBytes(table) + "40 1 " + std::to_string(v.number.major) +
                          ":" + std::to_string(v.number.minor) + " / " + point +
                          " rw - vfat /dev/" + v.block_name + " rw\n");
  }
  fs::path NodeOf(const LetteredVolume& v) const { return s_.f.roots().dev / v.block_name; }

  // Declared before volumes_, so it is destroyed after it: volumes_ is built from the letters and
  // the check that live in here.
  StorageFixture s_;
  platform_test::TempDir program_;
  std::unique_ptr<Volumes> volumes_;
  std::map<char16_t, LetteredVolume> by_letter_;
  std::vector<std::string> unmounted_;
  std::set<std::string> busy_;
  bool stuck_ = false;  // umount2 answers 0 and the mount stays
};

TEST_F(BlockVolumesTest, EachPartitionTakesALetterFromDWithALinkToItsNode) {
  ASSERT_EQ(by_letter_.size(), 4u);
  std::set<std::string> blocks;
  std::set<std::u16string> guids;
  char16_t expected = u'D';
  for (const auto& [letter, v] : by_letter_) {
    // The map runs through its letters in ascending order, so counting up from D also proves that
    // there is no gap.
    EXPECT_EQ(letter, expected++);
    EXPECT_EQ(v.block_name, v.unit.block_name + "1");
    EXPECT_EQ(v.partition, 1u);
    blocks.insert(v.block_name);
    guids.insert(v.guid_path);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // test for the prefix.
    EXPECT_EQ(v.guid_path.rfind(u"\\\\?\\Volume{", 0), 0u);
    EXPECT_EQ(v.guid_path.back(), u'\\');
    EXPECT_EQ(volumes_->VolumeNameForMountPoint(letter), v.guid_path);
    EXPECT_EQ(volumes_->GetDriveType(letter), DriveType::kRemovable);
    // The link's name uses the small letter: u'D' - u'A' + 'a' is 'd', so D: is found at drive_d.
    const fs::path link = s_.drive_root / (std::string("drive_") + static_cast<char>(letter - u'A' + 'a'));
    EXPECT_EQ(fs::read_symlink(link), NodeOf(v));
  }
  EXPECT_EQ(blocks.size(), 4u);
  EXPECT_EQ(guids.size(), 4u);
  // Bit 0 stands for A:, so the lowest two bits are clear and bits 2 to 6 are C: to G:.
  EXPECT_EQ(volumes_->LogicalDrives(), 0b1111100u) << "C: and D: to G:";
  EXPECT_EQ(volumes_->GetDriveType(u'C'), DriveType::kFixed);
  EXPECT_EQ(volumes_->GetDriveType(u'H'), DriveType::kNoRootDir);
  EXPECT_FALSE(volumes_->VolumeNameForMountPoint(u'C'));
}

TEST_F(BlockVolumesTest, ALetterLeavesWithItsVolumeAndTheLowestFreeOneIsTakenNext) {
  const LetteredVolume d = by_letter_.at(u'D'), e = by_letter_.at(u'E');
  // Finds which recorded drive the volume's unit lies under, because the order in which drives get
  // their letters is not assumed here. An empty path means none matched.
  auto drive_of = [&](const LetteredVolume& v) {
    for (const char* dir : {testing::kDrive111, testing::kDrive1121, testing::kDrive22, testing::kDrive31})
      if (v.unit.dir.string().find(dir) != std::string::npos) return s_.f.Sys(dir);
    return fs::path();
  };
  s_.f.Hide(drive_of(d));
  s_.f.Hide(drive_of(e));
  s_.devices->Rebuild();
  // Bits 2, 5 and 6 are C:, F: and G:. The volumes that stayed keep their letters and do not move
  // down into the gap.
  EXPECT_EQ(volumes_->LogicalDrives(), 0b1100100u);
  // symlink_status looks at the link itself. A plain exists() would follow it, and a dangling link
  // left behind would pass as removed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(s_.drive_root / "drive_d")));
  s_.f.Restore(drive_of(e));
  s_.devices->Rebuild();
  ASSERT_TRUE(s_.letters->At(u'D'));
  // This volume was E: before. It comes back alone while D: and E: are both free, so it gets D:
  // and its former letter is not kept for it.
  EXPECT_EQ(s_.letters->At(u'D')->block_name, e.block_name) << "the lowest free letter";
  // A unit without partitions takes its letter as a whole.
  const fs::path partition = e.unit.dir / "block" / e.unit.block_name / e.block_name;
  s_.f.Hide(partition);
  s_.devices->Rebuild();
  const std::optional<LetteredVolume> whole = s_.letters->At(u'D');
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->block_name, e.unit.block_name);
  // Partition 0 means the whole unit, and the link must now lead to the unit's node, no longer to
  // the partition's.
  EXPECT_EQ(whole->partition, 0u);
  EXPECT_EQ(fs::read_symlink(s_.drive_root / "drive_d"), s_.f.roots().dev / e.unit.block_name);
}

TEST_F(BlockVolumesTest, WhatStandsAtALinksPlaceIsLeftAlone) {
  // The old letters go first, which takes their links away and frees the names for what the test
  // puts there. volumes_ was built from this object, so from here on the test asks only
  // s_.letters.
  s_.letters.reset();
  fs::create_directories(s_.drive_root / "drive_d");
  platform_test::WriteBytes(s_.drive_root / "drive_e", "mine");
  // This target lies outside the fixture's device folder, so the link counts as somebody else's,
  // unlike the one to sdz9 below.
  fs::create_symlink("/elsewhere/sdx", s_.drive_root / "drive_f");
  // A link to a device node left by an earlier run is taken over.
  fs::create_symlink(s_.f.roots().dev / "sdz9", s_.drive_root / "drive_g");
  s_.letters = std::make_unique<VolumeLetters>(*s_.devices, s_.drive_root.path());
  // A blocked link does not cost the volume its letter: all four are assigned although three names
  // are taken by other things.
  EXPECT_EQ(s_.letters->All().size(), 4u);
  EXPECT_TRUE(fs::is_directory(s_.drive_root / "drive_d"));
  EXPECT_EQ(platform_test::ReadBytes(s_.drive_root / "drive_e"), "mine");
  EXPECT_EQ(fs::read_symlink(s_.drive_root / "drive_f"), "/elsewhere/sdx");
  EXPECT_EQ(fs::read_symlink(s_.drive_root / "drive_g"),
            s_.f.roots().dev / s_.letters->At(u'G')->block_name);
  s_.letters.reset();  // its links go with it, nothing else does
  EXPECT_FALSE(fs::exists(fs::symlink_status(s_.drive_root / "drive_g")));
  EXPECT_TRUE(fs::is_directory(s_.drive_root / "drive_d"));
  EXPECT_TRUE(fs::is_symlink(s_.drive_root / "drive_f"));
}

TEST_F(BlockVolumesTest, StoragePathsAndDeviceNumbers) {
  const LetteredVolume d = by_letter_.at(u'D');
  auto by_letter = volumes_->OpenStorage(VolumePath(u'D'), StorageAccess::kNone, nullptr);
  // The GUID path is stored with a closing backslash, which is cut off here to name the volume
  // itself, in the same form as \\.\D:.
  auto by_guid = volumes_->OpenStorage(d.guid_path.substr(0, d.guid_path.size() - 1),
                                       StorageAccess::kNone, nullptr);
  auto by_unit = volumes_->OpenStorage(d.unit.interface_path, StorageAccess::kNone, nullptr);
  auto other = volumes_->OpenStorage(by_letter_.at(u'E').unit.interface_path, StorageAccess::kNone, nullptr);
  ASSERT_TRUE(by_letter && by_guid && by_unit && other);
  const auto n = by_letter->DeviceNumber(), g = by_guid->DeviceNumber(), u = by_unit->DeviceNumber(),
             o = other->DeviceNumber();
  ASSERT_TRUE(n && g && u && o);
  EXPECT_EQ(n->device_type, kFileDeviceDisk);
  EXPECT_EQ(n->partition_number, 1u);
  EXPECT_EQ(u->partition_number, 0u);
  // The letter, the GUID path and the unit's path agree on the device number. Only the partition
  // number tells the volume (1) from the whole unit (0).
  EXPECT_EQ(n->device_number, u->device_number);
  EXPECT_EQ(g->device_number, u->device_number);
  EXPECT_NE(o->device_number, u->device_number);
  EXPECT_TRUE(by_letter->Close());
  // A second Close() reports failure, and a closed handle no longer gives a device number.
  EXPECT_FALSE(by_letter->Close());
  EXPECT_FALSE(by_letter->DeviceNumber());
  for (const auto& [path, error] : std::vector<std::pair<std::u16string, std::uint32_t>>{
           {VolumePath(u'C'), kErrorAccessDenied},
           {VolumePath(u'Q'), kErrorFileNotFound},
           {u"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}", kErrorFileNotFound},
           {u"\\\\?\\USBSTOR#GONE", kErrorFileNotFound}}) {
    // Starts at 0 in each round, so a code left by the previous path cannot pass for this one.
    std::uint32_t e = 0;
    EXPECT_EQ(volumes_->OpenStorage(path, StorageAccess::kReadWrite, &e), nullptr) << ToUtf8(path);
    EXPECT_EQ(e, error) << ToUtf8(path);
  }
  // Another maker's drive since the model was read: refused at the open.
  for (const char* dir : {testing::kDrive111, testing::kDrive1121, testing::kDrive22, testing::kDrive31})
    if (d.unit.dir.string().find(dir) != std::string::npos)
      s_.f.Write(s_.f.Sys(dir) / "idVendor", "1234\n");
  // No Rebuild() has run since the vendor file changed, so D: is still assigned. The refusal has
  // to come from reading the vendor again at the open.
  std::uint32_t e = 0;
  EXPECT_EQ(volumes_->OpenStorage(VolumePath(u'D'), StorageAccess::kNone, &e), nullptr);
  EXPECT_EQ(e, kErrorAccessDenied);
}

TEST_F(BlockVolumesTest, FiguresFromTheBootSectorOrFromTheMountedFileSystem) {
  // Without the FAT tools the test ends here and counts as passed, with nothing checked.
  if (!testing::Have("mkfs.fat") || !testing::Have("mcopy") || !testing::Have("mdir")) return;
  const LetteredVolume d = by_letter_.at(u'D');
  const fs::path node = NodeOf(d);
  // Makes an image of 8192 KiB with two sectors of 512 bytes to a cluster, hence the 1024 used
  // below. The tool creates the file itself, so it gets a name of its own and is then moved over
  // the node.
  testing::Shell("mkfs.fat -C -F 16 -s 2 -n STATION -i 0C0FFEE0 " + node.string() + ".img 8192");
  fs::rename(node.string() + ".img", node);
  // 9000 bytes fill nine clusters of 1024, so the free count must differ from that of an empty
  // volume.
  platform_test::WriteBytes(program_ / "a.txt", std::string(9000, 'a'));
  testing::Shell("mcopy -i " + node.string() + " " + (program_ / "a.txt").string() + " ::/");
  const std::string listing = testing::Shell("mdir -i " + node.string() + " ::");
  const auto free_bytes = testing::FreeBytesOfMdir(listing);

  // A small letter is accepted as well; the other queries here use the capital.
  const std::optional<VolumeInformation> info = volumes_->GetVolumeInformation(u'd');
  ASSERT_TRUE(info);
  EXPECT_EQ(info->label, u"STATION");
  EXPECT_EQ(info->serial_number, 0x0C0FFEE0u);
  EXPECT_EQ(info->file_system, u"FAT");
  std::optional<DiskFreeSpace> space = volumes_->GetDiskFreeSpace(u'D');
  ASSERT_TRUE(space);
  EXPECT_EQ(space->bytes_per_sector, 512u);
  EXPECT_EQ(space->sectors_per_cluster, 2u);
  EXPECT_EQ(std::uint64_t{space->free_clusters} * 1024, free_bytes);
  EXPECT_GT(space->total_clusters, space->free_clusters);

  // Mounted: the file system's own figures.
  Mount(d, program_.path().string());
  // The temporary folder plays the mount point, so the expected figures are those of the file
  // system it lies on and no longer those of the image.
  struct statvfs st {};
  ASSERT_EQ(::statvfs(program_.path().c_str(), &st), 0);
  space = volumes_->GetDiskFreeSpace(u'D');
  ASSERT_TRUE(space);
  EXPECT_EQ(std::uint64_t{space->sectors_per_cluster} * space->bytes_per_sector, st.f_frsize);
  // The count is held at the 32-bit maximum: 16 TiB in blocks of 4 KiB would be 2^32 clusters and
  // is reported as 0xFFFFFFFF.
  EXPECT_EQ(space->total_clusters, static_cast<std::uint32_t>(std::min<std::uint64_t>(st.f_blocks, 0xFFFFFFFF)));
  ASSERT_TRUE(volumes_->GetDiskFreeSpace(u'C')) << "the program's own drive";
}

TEST_F(BlockVolumesTest, QueriesThatFailSayWhy) {
  // The fixed seed gives the same noise on every run, so the result cannot change by chance.
  std::mt19937 random(47);
  std::string noise(4096, 0);
  for (char& c : noise) c = static_cast<char>(random());
  platform_test::WriteBytes(NodeOf(by_letter_.at(u'F')), noise);
  // Only the node goes. The letter stays assigned, which is why G: fails differently from Q:, a
  // letter that was never given out.
  fs::remove(NodeOf(by_letter_.at(u'G')));
  const struct {
    char16_t letter;
    std::uint32_t error;
  } rows[] = {{u'E', kErrorNotReady},             // no medium: nothing to read
              {u'F', kErrorUnrecognizedVolume},  // no file system
              {u'G', kErrorDevNotExist},         // the node is gone
              {u'Q', kErrorPathNotFound}};       // no such letter
  for (const auto& row : rows) {
    // Cleared before each query, so the code checked afterwards was set by that query and not by
    // an earlier one.
    SetLastError(0);
    EXPECT_FALSE(volumes_->GetVolumeInformation(row.letter)) << static_cast<char>(row.letter);
    EXPECT_EQ(GetLastError(), row.error) << static_cast<char>(row.letter);
    SetLastError(0);
    EXPECT_FALSE(volumes_->GetDiskFreeSpace(row.letter)) << static_cast<char>(row.letter);
    EXPECT_EQ(GetLastError(), row.error) << static_cast<char>(row.letter);
  }
}

TEST_F(BlockVolumesTest, DismountUnmountsEveryMountOfTheVolumeAndSaysWhetherAnyIsLeft) {
  const LetteredVolume d = by_letter_.at(u'D'), e = by_letter_.at(u'E');
  Mount(d, "/media/first");
  Mount(d, "/media/first");  // mounted over itself
  Mount(d, "/media/second\\040place");
  Mount(e, "/media/other");
  auto readonly = volumes_->OpenStorage(VolumePath(u'D'), StorageAccess::kNone, nullptr);
  ASSERT_TRUE(readonly);
  EXPECT_FALSE(readonly->DismountVolume()) << "read-write access is needed";
  // The refusal comes before any unmount is tried, so nothing is half done.
  EXPECT_TRUE(unmounted_.empty());
  auto h = volumes_->OpenStorage(VolumePath(u'D'), StorageAccess::kReadWrite, nullptr);
  ASSERT_TRUE(h);
  busy_.insert("/media/first");
  // One busy point makes the whole call fail, but what was already unmounted stays so: the second
  // place is gone from the table while /media/first remains.
  EXPECT_FALSE(h->DismountVolume());
  EXPECT_EQ(unmounted_.front(), "/media/second place") << "the last mount first";
  const std::string table = platform_test::ReadBytes(s_.f.Proc("self/mountinfo"));
  EXPECT_EQ(table.find("second\\040place"), std::string::npos);
  EXPECT_NE(table.find("/media/first"), std::string::npos);
  busy_.clear();
  unmounted_.clear();
  EXPECT_TRUE(h->DismountVolume());
  // The same handle can try again after a failure. The point appears twice because each of the two
  // stacked mounts needs its own call.
  EXPECT_EQ(unmounted_, (std::vector<std::string>{"/media/first", "/media/first"}));
  EXPECT_NE(platform_test::ReadBytes(s_.f.Proc("self/mountinfo")).find("/media/other"), std::string::npos);
  // The unit's own path covers each of its partitions.
  auto unit = volumes_->OpenStorage(e.unit.interface_path, StorageAccess::kReadWrite, nullptr);
  ASSERT_TRUE(unit);
  // E: is mounted as a partition, yet the handle was opened on the unit's path, so the dismount
  // has to look beyond the unit's own device number.
  EXPECT_TRUE(unit->DismountVolume());
  EXPECT_EQ(platform_test::ReadBytes(s_.f.Proc("self/mountinfo")).find("/media/other"), std::string::npos);
  // A mount that stays although umount2 said yes: false, and no endless loop.
  Mount(d, "/media/first");
  stuck_ = true;
  EXPECT_FALSE(h->DismountVolume());
}

TEST_F(BlockVolumesTest, MediumCommandsGoThroughTheUnitsSgNode) {
  const LetteredVolume d = by_letter_.at(u'D');
  auto h = volumes_->OpenStorage(VolumePath(u'D'), StorageAccess::kReadWrite, nullptr);
  ASSERT_TRUE(h);
  using Cdb = std::vector<std::uint8_t>;
  EXPECT_TRUE(h->SetMediaRemoval(true));
  EXPECT_TRUE(h->EjectMedia());
  EXPECT_TRUE(h->LoadMedia());
  // Three calls gave exactly three commands. This stops the test before the indexing below if one
  // is missing.
  ASSERT_EQ(s_.seen.size(), 3u);
  // 0x1E is the SCSI command PREVENT ALLOW MEDIUM REMOVAL, and a 1 in byte 4 prevents removal.
  EXPECT_EQ(s_.seen[0].cdb, (Cdb{0x1E, 0, 0, 0, 1, 0}));
  // 0x1B is START STOP UNIT. In byte 4, bit 1 asks for load or eject and bit 0 for start, so 2
  // ejects and 3 in the next command loads.
  EXPECT_EQ(s_.seen[1].cdb, (Cdb{0x1B, 0, 0, 0, 2, 0}));
  EXPECT_EQ(s_.seen[2].cdb, (Cdb{0x1B, 0, 0, 0, 3, 0}));
  for (const auto& seen : s_.seen) {
    // Comparing inodes shows that the command reached the unit's sg node and not the block node.
    // None of the three moves any data.
    EXPECT_EQ(seen.node, s_.Inode(d.unit.sg_name));
    EXPECT_EQ(seen.direction, SG_DXFER_NONE);
  }
  // A volume of the unit still mounted: no eject.
  Mount(d, "/media/first");
  EXPECT_FALSE(h->EjectMedia());
  // The count is unchanged, so the eject was refused before a command was sent.
  EXPECT_EQ(s_.seen.size(), 3u);
  // The drive refuses: CHECK CONDITION.
  s_.answer = [](sg_io_hdr_t& hdr) {
    // The call itself still returns 0: the command was delivered, and the refusal stands only in
    // the SCSI status, which has to be looked at separately.
    hdr.status = 0x02;
    return 0;
  };
  EXPECT_FALSE(h->LoadMedia());
  s_.answer = nullptr;
  // The handle's prevention ends with it.
  EXPECT_TRUE(h->LockVolume());
  EXPECT_TRUE(h->Close());
  // Byte 4 is 0 this time, which allows removal again, so closing the handle does not leave the
  // drive locked.
  EXPECT_EQ(s_.seen.back().cdb, (Cdb{0x1E, 0, 0, 0, 0, 0}));
  const std::size_t sent = s_.seen.size();
  EXPECT_FALSE(h->LockVolume());
  EXPECT_FALSE(h->SetMediaRemoval(false));
  EXPECT_FALSE(h->EjectMedia());
  // On a closed handle each of the three calls fails without sending anything to the drive.
  EXPECT_EQ(s_.seen.size(), sent);
  auto readonly = volumes_->OpenStorage(VolumePath(u'D'), StorageAccess::kNone, nullptr);
  EXPECT_FALSE(readonly->LockVolume()) << "read-write access is needed";
}

}  // namespace
}  // namespace platform::linuxdev
