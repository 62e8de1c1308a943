/*
 * Serves volume queries by drive letter, and control of the storage behind a path, from block
 * devices, the list of mounts and SCSI commands. BlockVolumes finds a letter through
 * VolumeLetters, opens its block node through the maker check and has the boot sector code read
 * the file system. OpenStorage resolves a path and hands out a BlockHandle, which locks, unmounts
 * and sends medium commands for that target. Handles refer to the Context held inside
 * BlockVolumes, so the volumes object must outlive them. The lock and the prevented medium belong
 * to the single handle, and its Close ends both.
 */
#include "platform/linux/volumes_block.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/boot_sector.h"
#include "platform/system_error.h"

namespace platform::linuxdev {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kMediumCommandSeconds = 30;
// DismountVolume reads the mounts anew in each round; this bound ends it with a failure when
// mounts keep turning up.
constexpr int kMaxUnmountRounds = 16;  // mounts stacked on one another

// Saturates instead of wrapping: 0x100000000 becomes 0xFFFFFFFF, where a plain cast would report 0
// clusters on a huge volume.
std::uint32_t Clamp32(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFFu));
}

// The block devices a target covers: a volume's own, or the unit and each of
// its partitions.
struct Covered {
  std::vector<DeviceNumber> numbers;
  std::vector<std::string> names;
};

Covered CoveredBy(const Unit& unit, const std::optional<LetteredVolume>& volume) {
  Covered c;
  if (volume) {
    c.numbers.push_back(volume->number);
    c.names.push_back(volume->block_name);
    return c;
  }
  c.numbers.push_back(unit.block_number);
  c.names.push_back(unit.block_name);
  for (const Partition& p : unit.partitions) {
    c.numbers.push_back(p.number);
    c.names.push_back(p.name);
  }
  return c;
}

// Keeps the order of use.mounts, which DismountVolume relies on when it walks the result
// backwards.
std::vector<SystemUse::Mount> MountsOf(const SystemUse& use, const Covered& c) {
  std::vector<SystemUse::Mount> found;
  for (const SystemUse::Mount& m : use.mounts) {
    const bool by_number = std::find(c.numbers.begin(), c.numbers.end(), m.number) != c.numbers.end();
    // The name is a second way to match because some file systems, btrfs among them, show a device
    // number of their own for a mount. A mount without a source name can match by number only.
    const bool by_name = !m.source_name.empty() &&
                         std::find(c.names.begin(), c.names.end(), m.source_name) != c.names.end();
    if (by_number || by_name) found.push_back(m);
  }
  return found;
}

// One SCSI command without data on the unit's sg node, opened and checked for it.
bool UnitCommand(const Unit& unit, const MakerUnitCheck& check, const SgIoFn& io,
                 std::initializer_list<std::uint8_t> cdb_bytes) {
  std::uint32_t error = 0;
  const int fd = OpenUnitSg(unit, check, &error);
  if (fd < 0) return false;
  const std::vector<std::uint8_t> cdb(cdb_bytes);
  std::uint8_t sense[18] = {};
  ScsiRequest r;
  r.direction = ScsiDirection::kNone;
  r.cdb = cdb;
  r.sense = sense;
  r.timeout_seconds = kMediumCommandSeconds;
  const ScsiResult result = ExecuteSg(fd, r, io);
  ::close(fd);
  // The sg node is open for this one command only. A failed open and a failed command both give
  // false, and the sense data goes no further.
  return result.outcome == ScsiOutcome::kGood;
}

// The letters and the check are borrowed and must outlive the volumes object; the services are
// held by value.
struct Context {
  VolumeLetters& letters;
  const MakerUnitCheck& check;
  BlockVolumeServices services;
};

// One opened target: a lettered volume, or a whole unit when target_.volume is empty. Locking and
// unmounting need read-write access, the medium commands only an open handle. After Close every
// operation returns false or nothing.
class BlockHandle : public StorageHandle {
 public:
  BlockHandle(const Context& c, StorageTarget target, StorageAccess access)
      : c_(c), target_(std::move(target)), access_(access) {}
  ~BlockHandle() override { Close(); }
  BlockHandle(const BlockHandle&) = delete;
  BlockHandle& operator=(const BlockHandle&) = delete;

  std::optional<StorageDeviceNumber> DeviceNumber() override {
    if (closed_) return std::nullopt;
    const Unit& u = target_.unit;
    StorageDeviceNumber n;
    n.device_type = u.cdrom ? kFileDeviceCdRom : kFileDeviceDisk;
    // The major number sits above 20 bits of minor: 8:16 gives 8 << 20 | 16 = 8388624. The unit's
    // number is used even for a volume, so all volumes of one disk report the same device and
    // differ in partition_number.
    n.device_number = u.block_number.major << 20 | (u.block_number.minor & 0xFFFFF);
    // A CD-ROM has no partitions and reports all ones; a whole disk reports 0.
    n.partition_number = u.cdrom ? 0xFFFFFFFFu : target_.volume ? target_.volume->partition : 0;
    return n;
  }

  bool LockVolume() override {
    if (!Writable()) return false;
    if (lock_fd_ >= 0) return true;
    const std::optional<fs::path> node = BlockNode();
    if (!node) return false;
    // On a block device O_EXCL without O_CREAT asks the kernel for exclusive use, which it refuses
    // while the device is mounted, so a mounted volume has to be dismounted first. The open
    // descriptor is the lock; a second call finds it and returns true. O_NONBLOCK lets an optical
    // drive open without a medium.
    lock_fd_ = c_.check.Open(*node, O_RDONLY | O_EXCL | O_NONBLOCK, nullptr, BlockNumber());
    return lock_fd_ >= 0;
  }

  bool DismountVolume() override {
    if (!Writable()) return false;
    const std::optional<fs::path> node = BlockNode();
    if (!node || !c_.check.CheckNode(*node).passed()) return false;
    const Covered covered = CoveredBy(target_.unit, target_.volume);
    // Success is declared only by a fresh reading that shows no mount left, so a volume that was
    // never mounted succeeds at once. With /mnt/a and /mnt/a/sub on the volume, round one removes
    // sub and then a, and round two finds the list empty. An unreadable list is a failure, not an
    // empty one.
    for (int round = 0; round < kMaxUnmountRounds; ++round) {
      const SystemUse use = ReadSystemUse(c_.letters.roots());
      if (!use.readable) return false;
      const std::vector<SystemUse::Mount> mounts = MountsOf(use, covered);
      if (mounts.empty()) return true;
      bool progress = false;
      // Deepest first: a mount on top of another goes before it.
      for (auto m = mounts.rbegin(); m != mounts.rend(); ++m)
        if (c_.services.unmount && c_.services.unmount(m->point) == 0) progress = true;
      // Nothing could be unmounted, because the mounts are busy or no unmount service was given;
      // another round would meet the same mounts.
      if (!progress) return false;
    }
    return false;
  }

  bool SetMediaRemoval(bool prevent) override {
    if (closed_) return false;
    // PREVENT ALLOW MEDIUM REMOVAL, with the lowest bit of byte 4 set to prevent. The flag changes
    // only after the command succeeds, so Close sends its release only for a prevention that took
    // hold, and again if an earlier release failed.
    if (!UnitCommand(target_.unit, c_.check, c_.services.sg_io,
                     {0x1E, 0, 0, 0, static_cast<std::uint8_t>(prevent ? 1 : 0), 0}))
      return false;
    preventing_ = prevent;
    return true;
  }

  bool EjectMedia() override {
    if (closed_) return false;
    // A volume still mounted keeps its medium: its cached data would be lost.
    const SystemUse use = ReadSystemUse(c_.letters.roots());
    // The whole unit is searched even if the handle is for one volume, since the medium leaves
    // with all its partitions. If the mounts cannot be read, the medium stays in as well.
    if (!use.readable || !MountsOf(use, CoveredBy(target_.unit, std::nullopt)).empty()) return false;
    // START STOP UNIT: in byte 4, 0x02 is the load/eject bit with start clear, which ejects;
    // LoadMedia adds the start bit, giving 0x03.
    return UnitCommand(target_.unit, c_.check, c_.services.sg_io, {0x1B, 0, 0, 0, 0x02, 0});
  }

  bool LoadMedia() override {
    if (closed_) return false;
    return UnitCommand(target_.unit, c_.check, c_.services.sg_io, {0x1B, 0, 0, 0, 0x03, 0});
  }

  bool Close() override {
    if (closed_) return false;
    closed_ = true;
    // Closing this descriptor is what gives up the exclusive use taken by LockVolume.
    if (lock_fd_ >= 0) ::close(lock_fd_);
    lock_fd_ = -1;
    // The result is not looked at: Close returns true once the handle is marked closed, whether or
    // not the drive accepted the release.
    if (preventing_) UnitCommand(target_.unit, c_.check, c_.services.sg_io, {0x1E, 0, 0, 0, 0, 0});
    preventing_ = false;
    return true;
  }

 private:
  bool Writable() const { return !closed_ && access_ == StorageAccess::kReadWrite; }
  std::optional<fs::path> BlockNode() const {
    return NodeUnder(c_.letters.roots().dev,
                     target_.volume ? target_.volume->block_name : target_.unit.block_name);
  }
  // Has to pick the same device as BlockNode, because LockVolume passes the node and this number
  // together to the checked open. The type is qualified because the member function DeviceNumber
  // hides its name inside this class.
  linuxdev::DeviceNumber BlockNumber() const {
    return target_.volume ? target_.volume->number : target_.unit.block_number;
  }

  const Context& c_;
  const StorageTarget target_;
  const StorageAccess access_;
  bool closed_ = false;
  bool preventing_ = false;
  int lock_fd_ = -1;
};

// The facts of a lettered volume's file system, read through its block device.
std::optional<VolumeFacts> FactsOf(const Context& c, const LetteredVolume& v, std::uint32_t& error) {
  const std::optional<fs::path> node = NodeUnder(c.letters.roots().dev, v.block_name);
  if (!node) {
    error = kErrorDevNotExist;
    return std::nullopt;
  }
  std::uint32_t open_error = 0;
  const int fd = c.check.Open(*node, O_RDONLY, &open_error, v.number);
  if (fd < 0) {
    // A node that vanishes between NodeUnder and the open gives the same code as one that was
    // never found.
    error = open_error == kErrorFileNotFound ? kErrorDevNotExist : open_error;
    return std::nullopt;
  }
  std::uint64_t bytes = 0;
  struct stat st {};
  // The ioctl fails on a regular file, whose length then serves as the size. Anything else without
  // a size counts as 0 bytes and is reported as not ready.
  if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0)
    bytes = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (bytes == 0) {
    ::close(fd);
    error = kErrorNotReady;
    return std::nullopt;
  }
  // Fills the whole span or returns false. pread may deliver less than asked, so the loop goes on
  // from done; an interrupted call is repeated, and the end of the device is a failure. The reader
  // is good only until fd is closed below.
  const VolumeReader read = [fd](std::uint64_t offset, std::span<std::uint8_t> out) {
    for (std::size_t done = 0; done < out.size();) {
      const ssize_t n = ::pread(fd, out.data() + done, out.size() - done,
                                static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  };
  std::optional<VolumeFacts> facts = ReadVolumeFacts(read, bytes);
  ::close(fd);
  if (!facts) error = kErrorUnrecognizedVolume;
  return facts;
}

std::optional<DiskFreeSpace> StatvfsSpace(const std::string& point, std::uint32_t bytes_per_sector) {
  struct statvfs s {};
  if (::statvfs(point.c_str(), &s) != 0 || s.f_frsize == 0) return std::nullopt;
  DiskFreeSpace d;
  d.bytes_per_sector = bytes_per_sector != 0 ? bytes_per_sector : 512;
  // statvfs counts its blocks in units of f_frsize, so that is the cluster here: 4096 bytes with
  // 512-byte sectors make 8 sectors. The lower bound of 1 covers a fragment smaller than a sector.
  d.sectors_per_cluster = Clamp32(std::max<std::uint64_t>(1, s.f_frsize / d.bytes_per_sector));
  d.total_clusters = Clamp32(s.f_blocks);
  // f_bavail leaves out the blocks reserved for root, so this is what an ordinary user can still
  // fill.
  d.free_clusters = Clamp32(s.f_bavail);
  return d;
}

// The program's own drive is answered before the letters are asked, except in
// VolumeNameForMountPoint. No file system facts are kept between calls; each query opens the
// volume again.
class BlockVolumes : public Volumes {
 public:
  BlockVolumes(VolumeLetters& letters, const MakerUnitCheck& check, BlockVolumeServices services)
      : c_{letters, check, std::move(services)} {}

  std::uint32_t LogicalDrives() override {
    // Bit 0 stands for A:, so C: is 4, and a volume at E: makes it 20. Letters must be upper case
    // here: a lower-case one would shift beyond the 32 bits.
    std::uint32_t mask = 1u << (kProgramDriveLetter - u'A');
    for (const LetteredVolume& v : c_.letters.All()) mask |= 1u << (v.letter - u'A');
    return mask;
  }

  DriveType GetDriveType(char16_t letter) override {
    if (Upper(letter) == kProgramDriveLetter) return DriveType::kFixed;
    const std::optional<LetteredVolume> v = c_.letters.At(letter);
    if (!v) return DriveType::kNoRootDir;
    if (v->unit.cdrom) return DriveType::kCdrom;
    return v->removable ? DriveType::kRemovable : DriveType::kFixed;
  }

  std::optional<std::u16string> VolumeNameForMountPoint(char16_t letter) override {
    const std::optional<LetteredVolume> v = c_.letters.At(letter);
    if (!v) return std::nullopt;
    return v->guid_path;
  }

  std::optional<DiskFreeSpace> GetDiskFreeSpace(char16_t letter) override {
    if (Upper(letter) == kProgramDriveLetter) {
      std::optional<DiskFreeSpace> d = StatvfsSpace(c_.services.program_drive.string(), 512);
      if (!d) SetLastError(kErrorNotReady);
      return d;
    }
    const std::optional<LetteredVolume> v = c_.letters.At(letter);
    if (!v) return Refused<DiskFreeSpace>(kErrorPathNotFound);
    std::uint32_t error = 0;
    const std::optional<VolumeFacts> f = FactsOf(c_, *v, error);
    if (!f) return Refused<DiskFreeSpace>(error);
    const SystemUse use = ReadSystemUse(c_.letters.roots());
    const std::vector<SystemUse::Mount> mounts = MountsOf(use, CoveredBy(v->unit, v));
    // For a mounted volume the kernel's count is preferred, since changes may not have reached the
    // device yet. If statvfs fails, the facts read from the device are used.
    if (!mounts.empty())
      if (std::optional<DiskFreeSpace> d = StatvfsSpace(mounts.front().point, f->bytes_per_sector))
        return d;
    // An unknown free count is refused rather than reported as 0, which would read as a full
    // volume.
    if (!f->free_clusters) return Refused<DiskFreeSpace>(kErrorUnrecognizedVolume);
    return DiskFreeSpace{f->sectors_per_cluster, f->bytes_per_sector, Clamp32(*f->free_clusters),
                         Clamp32(f->total_clusters)};
  }

  std::optional<VolumeInformation> GetVolumeInformation(char16_t letter) override {
    if (Upper(letter) == kProgramDriveLetter) return Refused<VolumeInformation>(kErrorAccessDenied);
    const std::optional<LetteredVolume> v = c_.letters.At(letter);
    if (!v) return Refused<VolumeInformation>(kErrorPathNotFound);
    std::uint32_t error = 0;
    const std::optional<VolumeFacts> f = FactsOf(c_, *v, error);
    if (!f) return Refused<VolumeInformation>(error);
    return VolumeInformation{f->label, f->serial, f->max_component_length, 0, f->file_system};
  }

  std::unique_ptr<StorageHandle> OpenStorage(std::u16string_view path, StorageAccess access,
                                             std::uint32_t* error) override {
    std::optional<StorageTarget> target = ResolveStoragePath(path, c_.letters, error);
    if (!target) return nullptr;
    // The check at the open; the lock and the medium commands check again.
    const std::optional<fs::path> node = NodeUnder(
        c_.letters.roots().dev, target->volume ? target->volume->block_name : target->unit.block_name);
    // A missing node and a failed check look the same to the caller: access denied. The error
    // pointer may be null here.
    if (!node || !c_.check.CheckNode(*node).passed()) {
      if (error != nullptr) *error = kErrorAccessDenied;
      return nullptr;
    }
    return std::make_unique<BlockHandle>(c_, std::move(*target), access);
  }

 private:
  static char16_t Upper(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
  }
  // T appears only in the return type, so each caller has to name it.
  template <typename T>
  static std::optional<T> Refused(std::uint32_t error) {
    SetLastError(error);
    return std::nullopt;
  }

  Context c_;
};

}  // namespace

// Returns 0 or the errno value, which fits the comparison with 0 in DismountVolume. With no flags
// the unmount is neither forced nor lazy, so a mount in use stays and the call fails.
int SystemUnmount(const std::string& point) { return ::umount2(point.c_str(), 0) == 0 ? 0 : errno; }

std::unique_ptr<Volumes> MakeBlockVolumes(VolumeLetters& letters, const MakerUnitCheck& check,
                                          BlockVolumeServices services) {
  return std::make_unique<BlockVolumes>(letters, check, std::move(services));
}

}  // namespace platform::linuxdev
