/*
 * Gives drive letters to the volumes in the sysfs tree, mirrors them as symlinks under a drive
 * directory, and resolves storage paths to units and volumes. The public lookups lock the mutex
 * and first bring the letter table up to date with the current snapshot, so a letter stays with
 * its volume for as long as that volume remains in the tree. Path resolution goes through those
 * lookups and takes no lock itself.
 */
#include "platform/linux/volume_letters.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "platform/device_naming.h"
#include "platform/format.h"
#include "platform/system_error.h"
#include "platform/text.h"

namespace platform::linuxdev {
namespace {

namespace fs = std::filesystem;

// Expects an upper-case letter: D gives drive_d.
fs::path LinkOf(const fs::path& root, char16_t letter) {
  return root / (std::string("drive_") + static_cast<char>(letter - u'A' + 'a'));
}

// Returns 0 for anything but an ASCII letter.
char16_t UpperLetter(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - u'a' + u'A');
  return c >= u'A' && c <= u'Z' ? c : 0;
}

// "\\.\X:" -> X.
char16_t VolumePathLetter(std::u16string_view path) {
  if (path.size() != 6 || path.substr(0, 4) != u"\\\\.\\" || path[5] != u':') return 0;
  return UpperLetter(path[4]);
}

}  // namespace

// Accepts only lower-case letters and digits, so a name cannot hold a slash or dots that lead out
// of `dev`: sda1 passes, ../x does not.
std::optional<fs::path> NodeUnder(const fs::path& dev, std::string_view name) {
  if (name.empty() || name.size() > 32) return std::nullopt;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return std::nullopt;
  return dev / std::string(name);
}

VolumeLetters::VolumeLetters(SysfsDevices& devices, fs::path drive_root)
    : devices_(devices), drive_root_(std::move(drive_root)) {}

VolumeLetters::~VolumeLetters() {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& [key, v] : by_key_) Unlink(v);
}

// Needs mu_ held by the caller. Departed volumes are dropped first, then known ones refreshed and
// new ones lettered.
void VolumeLetters::SyncLocked() {
  const std::shared_ptr<const SysfsTree> now = devices_.Snapshot();
  // The same snapshot object means nothing has changed. Keeping it in tree_ also stops its address
  // from being reused by a later one, which would fool this test.
  if (now == tree_) return;
  tree_ = now;
  const SysfsReader sys(devices_.roots().sys);
  // What the tree holds, in its order: each unit's partitions, or the unit.
  std::vector<std::pair<std::string, LetteredVolume>> present;
  for (const Unit& u : now->units) {
    const fs::path disk = u.dir / "block" / u.block_name;
    // If the flag cannot be read, the unit counts as removable.
    const bool removable = u.cdrom || sys.Number(disk / "removable", false, 1).value_or(1) == 1;
    auto add = [&](const std::string& name, DeviceNumber number, std::uint32_t partition) {
      LetteredVolume v;
      v.unit = u;
      v.block_name = name;
      v.number = number;
      v.partition = partition;
      v.removable = removable;
      v.guid_path = naming::VolumeGuidPath(u.instance_id + Format(u"#%u", partition));
      // The key joins unit and block name; LetterOf must build it the same way.
      present.emplace_back(UnitKey(u) + "#" + name, std::move(v));
    };
    // Optical drives and disks without partitions get one entry for the whole unit, as partition
    // 0.
    if (u.cdrom || u.partitions.empty()) {
      add(u.block_name, u.block_number, 0);
      continue;
    }
    for (const Partition& p : u.partitions)
      add(p.name, p.number, sys.Number(disk / p.name / "partition", false, 65535).value_or(0));
  }
  std::set<std::string> keys;
  for (const auto& [key, v] : present) keys.insert(key);
  // Removing entries before any letter is given out lets a new volume take over a freed letter in
  // the same pass, after its old link is gone.
  for (auto it = by_key_.begin(); it != by_key_.end();) {
    if (keys.count(it->first) != 0) {
      ++it;
      continue;
    }
    Unlink(it->second);
    it = by_key_.erase(it);
  }
  std::set<char16_t> taken;
  for (const auto& [key, v] : by_key_) taken.insert(v.letter);
  for (auto& [key, v] : present) {
    auto it = by_key_.find(key);
    if (it != by_key_.end()) {
      // The fresh record has no letter yet, so the old one is carried over before the entry is
      // overwritten.
      v.letter = it->second.letter;
      it->second = v;  // the unit's figures as they are now
      continue;
    }
    // Takes the lowest free letter: if the first two are in use, the volume gets the third.
    char16_t letter = kFirstVolumeLetter;
    while (letter <= u'Z' && taken.count(letter) != 0) ++letter;
    // Such a volume stays out of the table, and is tried again when the snapshot next changes.
    if (letter > u'Z') continue;  // no letter left: the volume has none
    v.letter = letter;
    taken.insert(letter);
    Link(v);
    by_key_.emplace(key, v);
  }
}

// Failures are ignored: the volume keeps its letter even if no link can be made.
void VolumeLetters::Link(const LetteredVolume& v) {
  if (drive_root_.empty()) return;
  const std::optional<fs::path> node = NodeUnder(devices_.roots().dev, v.block_name);
  if (!node) return;
  const fs::path link = LinkOf(drive_root_, v.letter);
  std::error_code ec;
  // Looks at the link itself, so one whose device node has vanished is still found and replaced.
  const fs::file_status status = fs::symlink_status(link, ec);
  if (fs::is_symlink(status)) {
    // A link to a device node is one of ours left by an earlier run.
    const fs::path old = fs::read_symlink(link, ec);
    // A link that leads outside the device directory is left alone, and so is an ordinary file or
    // directory of that name.
    if (ec || old.parent_path() != devices_.roots().dev) return;
    fs::remove(link, ec);
  } else if (fs::exists(status)) {
    return;
  }
  fs::create_directories(drive_root_, ec);
  fs::create_symlink(*node, link, ec);
}

// Removes the link only while it still points at this volume's own node.
void VolumeLetters::Unlink(const LetteredVolume& v) {
  if (drive_root_.empty()) return;
  const std::optional<fs::path> node = NodeUnder(devices_.roots().dev, v.block_name);
  const fs::path link = LinkOf(drive_root_, v.letter);
  std::error_code ec;
  if (node && fs::is_symlink(fs::symlink_status(link, ec)) && fs::read_symlink(link, ec) == *node)
    fs::remove(link, ec);
}

std::vector<LetteredVolume> VolumeLetters::All() {
  std::lock_guard<std::mutex> lock(mu_);
  SyncLocked();
  std::vector<LetteredVolume> all;
  for (const auto& [key, v] : by_key_) all.push_back(v);
  // The table is keyed by unit and block name, so letter order has to be made here.
  std::sort(all.begin(), all.end(),
            [](const LetteredVolume& a, const LetteredVolume& b) { return a.letter < b.letter; });
  return all;
}

std::optional<LetteredVolume> VolumeLetters::At(char16_t letter) {
  letter = UpperLetter(letter);
  std::lock_guard<std::mutex> lock(mu_);
  SyncLocked();
  for (const auto& [key, v] : by_key_)
    if (v.letter == letter) return v;
  return std::nullopt;
}

// A null `partition` asks for the whole unit. That gives 0 for a partitioned disk, since only its
// partitions have entries.
char16_t VolumeLetters::LetterOf(const Unit& unit, const Partition* partition) {
  std::lock_guard<std::mutex> lock(mu_);
  SyncLocked();
  auto it = by_key_.find(UnitKey(unit) + "#" + (partition ? partition->name : unit.block_name));
  return it == by_key_.end() ? 0 : it->second.letter;
}

std::shared_ptr<const SysfsTree> VolumeLetters::Tree() {
  std::lock_guard<std::mutex> lock(mu_);
  SyncLocked();
  return tree_;
}

// Tries a drive letter path, then a volume GUID path, then a unit's interface path. Only the first
// two yield a volume. `error` may be null; otherwise it is set on success as well as failure.
std::optional<StorageTarget> ResolveStoragePath(std::u16string_view path, VolumeLetters& letters,
                                                std::uint32_t* error) {
  auto fail = [error](std::uint32_t e) -> std::optional<StorageTarget> {
    if (error != nullptr) *error = e;
    return std::nullopt;
  };
  if (const char16_t letter = VolumePathLetter(path)) {
    // This letter is refused before any lookup, so it reports access denied, not a missing file.
    if (letter == kProgramDriveLetter) return fail(kErrorAccessDenied);
    std::optional<LetteredVolume> v = letters.At(letter);
    if (!v) return fail(kErrorFileNotFound);
    if (error != nullptr) *error = kErrorSuccess;
    // Braced initializers run left to right, so the unit is copied before `v` is moved from.
    return StorageTarget{v->unit, std::move(v)};
  }
  const std::u16string key = naming::UpperAscii(std::u16string(path));
  if (key.rfind(u"\\\\?\\VOLUME{", 0) == 0) {
    for (LetteredVolume& v : letters.All()) {
      // The stored path has one more character at its end than the form accepted here, so it is
      // dropped before comparing.
      const std::u16string guid = naming::UpperAscii(v.guid_path.substr(0, v.guid_path.size() - 1));
      if (guid == key) {
        if (error != nullptr) *error = kErrorSuccess;
        // Copied out first because `v` is moved in the next statement.
        Unit unit = v.unit;
        return StorageTarget{std::move(unit), std::move(v)};
      }
    }
    return fail(kErrorFileNotFound);
  }
  // Held until the return, because `unit` points into this snapshot.
  const std::shared_ptr<const SysfsTree> tree = letters.Tree();
  const Unit* unit = tree->UnitByInterfacePath(path);
  if (unit == nullptr) return fail(kErrorFileNotFound);
  if (error != nullptr) *error = kErrorSuccess;
  return StorageTarget{*unit, std::nullopt};
}

}  // namespace platform::linuxdev
