// Drive letters of the maker's units, and the storage paths the station opens.
//
// Each partition of a listed unit, or the whole unit when it has none (and
// always a CD-ROM unit), takes the lowest free letter from D: as it first
// appears in the model, and keeps it while it stays; C: is the program's own
// folder and never a unit's. While a volume has its letter, "drive_<x>" under
// the drive root is a link to its block device node, so that a program given
// "X:\" reaches the volume; the link goes with the letter. Nothing else under
// the drive root is touched (a folder or file of that name stays as it is, and
// the volume has no link).
//
// A storage path is a volume path "\\.\X:", a volume GUID path (without its
// trailing backslash) or a disk or CD-ROM interface path of a listed unit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/sysfs_tree.h"

namespace platform::linuxdev {

inline constexpr char16_t kProgramDriveLetter = u'C';
inline constexpr char16_t kFirstVolumeLetter = u'D';

struct LetteredVolume {
  char16_t letter = 0;
  Unit unit;                 // the unit as it was when the letter was given
  std::string block_name;    // "sdc1", or the unit's own "sdc"
  DeviceNumber number;       // of that block device
  std::uint32_t partition = 0;  // 0: the whole unit
  bool removable = true;     // the unit's medium is removable
  std::u16string guid_path;  // "\\?\Volume{...}\"
};

// A kernel device name as sysfs lists it ("sg2", "sdc1", "sr0"): lower-case
// letters and digits only, at most 32; the node of that name under `dev`.
std::optional<std::filesystem::path> NodeUnder(const std::filesystem::path& dev,
                                               std::string_view name);

class VolumeLetters {
 public:
  // `drive_root` empty: no links are made.
  VolumeLetters(SysfsDevices& devices, std::filesystem::path drive_root);
  ~VolumeLetters();
  VolumeLetters(const VolumeLetters&) = delete;
  VolumeLetters& operator=(const VolumeLetters&) = delete;

  // The letters as of the model's current tree (brought up to date first).
  std::vector<LetteredVolume> All();
  std::optional<LetteredVolume> At(char16_t letter);
  // The letter of a partition of `unit` (`partition` null: the whole unit); 0
  // when it has none. The device events' letter source.
  char16_t LetterOf(const Unit& unit, const Partition* partition);
  // The tree the letters were last brought to.
  std::shared_ptr<const SysfsTree> Tree();

  const SystemRoots& roots() const { return devices_.roots(); }

 private:
  void SyncLocked();
  void Link(const LetteredVolume& v);
  void Unlink(const LetteredVolume& v);

  SysfsDevices& devices_;
  const std::filesystem::path drive_root_;
  std::mutex mu_;
  std::shared_ptr<const SysfsTree> tree_;        // guarded by mu_
  std::map<std::string, LetteredVolume> by_key_;  // guarded by mu_
};

// What a storage path names: a lettered volume, or a whole unit.
struct StorageTarget {
  Unit unit;
  std::optional<LetteredVolume> volume;
};
// The target of `path`; none with *error: kErrorAccessDenied for the program's
// own drive C:, kErrorFileNotFound for anything else not there.
std::optional<StorageTarget> ResolveStoragePath(std::u16string_view path, VolumeLetters& letters,
                                                std::uint32_t* error);

}  // namespace platform::linuxdev
