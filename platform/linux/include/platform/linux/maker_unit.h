// The one check that keeps every disk but the maker's USB drives out.
//
// A SCSI unit passes only when its sysfs folder sits, as "hostH/targetH:C:T/
// H:C:T:L", under a USB interface of class 08 bound to usb-storage or uas, the
// interface's device has one of the maker's VID:PID pairs, the unit is a disk or
// a CD-ROM, and none of its block devices (the disk and each partition) is
// mounted at "/" or at or below "/boot", "/usr", "/var" or "/home", holds swap,
// or has a holder (a device-mapper or RAID device built on it; a holders folder
// that cannot be listed counts as one). Everything else (ATA, NVMe, virtio,
// loop, dm, md, other makers' sticks, a unit whose folder cannot be read) fails.
//
// The listing of units (sysfs_tree.h) and every open of a unit's node run it:
// the SCSI transport, the volumes and the NTFS format runner.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/sysfs_tree.h"

namespace platform::linuxdev {

enum class UnitVerdict : std::uint8_t {
  kMakerUnit,
  kNotADevice,      // a node path that is no device node (a regular file: an image)
  kNotAUnit,        // no SCSI unit behind a USB interface (ATA, NVMe, virtio, loop, dm...)
  kNotMassStorage,  // the interface is not class 08 bound to usb-storage or uas
  kNotDiskOrCdrom,  // the unit's SCSI type is neither
  kOtherMaker,      // the device's VID:PID is not the maker's
  kSystemMount,     // a block device of it is mounted at a system place
  kSwap,            // a block device of it holds swap
  kHeld,            // a block device of it has a holder
  kUnreadable,      // what the check reads could not be read (gone, or the mount table)
};
std::string_view VerdictText(UnitVerdict verdict);

// The mounts and swap areas of the system, as the check needs them.
struct SystemUse {
  struct Mount {
    DeviceNumber number;
    std::string point;        // with the kernel's octal escapes undone
    std::string source_name;  // "sdc1" of a source "/dev/sdc1"; else empty
  };
  bool readable = false;  // the mount table could be read; else every unit fails
  std::vector<Mount> mounts;
  std::vector<std::string> swap_names;       // kernel names of swap devices ("sda2")
  std::vector<DeviceNumber> swap_filesystems;  // file systems holding swap files
};
// A mountinfo text's mounts; lines that do not parse are left out.
std::vector<SystemUse::Mount> ParseMountInfo(std::string_view text);
// Fills the swap fields from a /proc/swaps text.
void ParseSwaps(std::string_view text, SystemUse& use);
// Reads proc/self/mountinfo and proc/swaps under the roots.
SystemUse ReadSystemUse(const SystemRoots& roots);
// True for "/" and for "/boot", "/usr", "/var", "/home" and what lies below them.
bool SystemMountPoint(std::string_view point);

struct UnitCheck {
  UnitVerdict verdict = UnitVerdict::kNotAUnit;
  std::filesystem::path unit;  // the unit's sysfs folder, once found
  UsbIdPair ids;               // the device's pair, once read
  bool passed() const { return verdict == UnitVerdict::kMakerUnit; }
};

// The check of a unit's sysfs folder ("H:C:T:L").
UnitCheck CheckUnitFolder(const SysfsReader& sys, const SystemUse& use,
                          const std::vector<UsbIdPair>& makers,
                          const std::filesystem::path& unit);

// What a node path is: a block or character device with its number, or not a
// device (a regular file or anything else).
struct NodeIdentity {
  enum class Kind : std::uint8_t { kBlock, kCharacter, kOther };
  Kind kind = Kind::kOther;
  DeviceNumber number;
};
using NodeIdentityFn = std::function<std::optional<NodeIdentity>(const std::filesystem::path&)>;
// stat(2) of the path; none when it is not there.
std::optional<NodeIdentity> StatNode(const std::filesystem::path& path);

class MakerUnitCheck {
 public:
  MakerUnitCheck(SystemRoots roots, MakerIdSource makers, NodeIdentityFn identity = StatNode);

  // The check of a node: a SCSI generic node or a block device (the whole unit
  // or one of its partitions) found by its number among the system's classes.
  UnitCheck CheckNode(const std::filesystem::path& node) const;
  // Opens a node that passes (open(2) flags; close-on-exec added) and proves
  // that the node opened is the one checked. The descriptor, or -1 with *error
  // (if given): kErrorAccessDenied when refused, kErrorFileNotFound when the
  // node is not there. With `expected`, a node of another number (a name taken
  // over since the model was read) is not there either.
  int Open(const std::filesystem::path& node, int flags, std::uint32_t* error,
           std::optional<DeviceNumber> expected = std::nullopt) const;

  const SystemRoots& roots() const { return roots_; }

 private:
  SystemRoots roots_;
  MakerIdSource makers_;
  NodeIdentityFn identity_;
};

}  // namespace platform::linuxdev
