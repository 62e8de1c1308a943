// platform::Volumes over the model: drive letters, volume queries and storage
// handles on units and volumes.
#include "block_device_file.h"
#include "platform/system_error.h"
#include "sim/lun_files.h"
#include "sim/volume_source.h"
#include "tree_state.h"

namespace sim::internal {
namespace {

using State = UsbTree::State;

// Goes with the volume broadcasts of EjectLocked and LoadLocked, where the medium comes or goes
// while the drive letter stays assigned.
constexpr std::uint16_t kBroadcastMedia = 0x0001;

// The unit a reference names while its node is present as it was; mu held.
LunState* LunOf(State& s, const StorageRef& ref) {
  // The result points into the tree's own state, so it may be used only until mu is released.
  Node* n = s.Find(ref.node);
  // A matching generation is required as well as presence: a reference taken under an earlier
  // generation stays dead even when the same node is present again. The index below has no range
  // check of its own and relies on this match.
  if (n == nullptr || !n->present || n->generation != ref.generation) return nullptr;
  return &n->luns[ref.lun];
}

// The unit's device when it answers for its medium itself (a disk unit whose
// target is a VolumeSource), with the unit's index; mu held. Its calls are made
// after mu is released.
struct MediumSource {
  std::shared_ptr<ScsiTarget> target;  // keeps `source` alive
  VolumeSource* source = nullptr;
  int lun = 0;
};

MediumSource SourceOf(State& s, const StorageRef& ref) {
  MediumSource m;
  const LunState* l = LunOf(s, ref);
  Node* n = s.Find(ref.node);
  // The test of l comes first because LunOf gives a unit only when the node was found; past it, n
  // cannot be null when n->target is read.
  if (l == nullptr || !n->target || l->spec.kind != LunKind::kDisk) return m;
  m.source = dynamic_cast<VolumeSource*>(n->target.get());
  // Copying the shared pointer lets the caller use `source` after mu is released, even if the
  // device is unplugged meanwhile. A target that is no VolumeSource leaves both members null.
  if (m.source != nullptr) m.target = n->target;
  m.lun = ref.lun;
  return m;
}

// A handle keeps a reference, not a pointer to the unit, and resolves it anew under mu for each
// request. Once the node is gone or has a new generation, requests fail instead of touching a
// stale unit. The tree's state must outlive the handle, because the destructor still uses it.
class StorageHandleImpl : public platform::StorageHandle {
 public:
  StorageHandleImpl(State& s, StorageRef ref, std::u16string path, platform::StorageAccess access,
                    std::uint64_t id)
      : s_(s), ref_(ref), path_(std::move(path)), access_(access), id_(id) {}
  // Gives back the volume lock and the removal block if the owner did not call Close; after an
  // explicit Close this does nothing.
  ~StorageHandleImpl() override { Close(); }

  std::optional<platform::StorageDeviceNumber> DeviceNumber() override {
    std::lock_guard<internal::ShapeMutex> lock(s_.mu);
    LunState* l = Usable(Query::kDeviceNumber);
    if (l == nullptr) return std::nullopt;
    platform::StorageDeviceNumber number;
    const bool cdrom = l->spec.kind == LunKind::kCdrom;
    number.device_type = cdrom ? platform::kFileDeviceCdRom : platform::kFileDeviceDisk;
    number.device_number = l->device_number;
    // Partitions count from 1 while volumes count from 0, so volume 0 reports partition 1. A
    // CD-ROM unit has no partition and reports all bits set.
    number.partition_number = cdrom ? 0xFFFFFFFFu : static_cast<std::uint32_t>(ref_.volume + 1);
    return number;
  }

  bool LockVolume() override {
    std::lock_guard<internal::ShapeMutex> lock(s_.mu);
    LunState* l = Usable(Query::kLockVolume, true);
    // An owner of 0 means unlocked. If handle 7 holds the lock, a second request by handle 7
    // succeeds and is counted again, while handle 8 is refused until 7 closes.
    if (l == nullptr || (l->lock_owner != 0 && l->lock_owner != id_)) return false;
    l->lock_owner = id_;
    ++Counters().locks;
    return true;
  }

  bool DismountVolume() override {
    std::lock_guard<internal::ShapeMutex> lock(s_.mu);
    // Needs write access but not the volume lock. Beyond the counter nothing changes: the medium
    // and the letters stay as they are.
    if (Usable(Query::kDismountVolume, true) == nullptr) return false;
    ++Counters().dismounts;
    return true;
  }

  bool SetMediaRemoval(bool prevent) override {
    std::lock_guard<internal::ShapeMutex> lock(s_.mu);
    LunState* l = Usable(Query::kMediaRemoval);
    if (l == nullptr) return false;
    ++Counters().media_removal_requests;
    // The unit's count is shared by its handles, and each handle adds at most one to it. Two calls
    // with true on one handle raise it from 0 to 1, not 2, and one call with false brings it back
    // to 0.
    if (prevent != preventing_) l->prevent += prevent ? 1 : -1;
    preventing_ = prevent;
    return true;
  }

  // The tree's state changes first, under mu; the device is told afterwards without mu. The same
  // holds for LoadMedia.
  bool EjectMedia() override { return TellSource(EjectLocked(), false); }

  bool LoadMedia() override { return TellSource(LoadLocked(), true); }

  // Takes mu itself and has released it on return, so the caller must not rely on holding it.
  bool EjectLocked() {
    std::lock_guard<internal::ShapeMutex> lock(s_.mu);
    LunState* l = Usable(Query::kEjectMedia);
    // A removal block set through any handle refuses the eject, this handle's own included.
    if (l == nullptr || l->prevent > 0) return false;
    // The removable flag matters for disk units only; a CD-ROM unit can be ejected whatever its
    // flag says.
    if (l->spec.kind == LunKind::kDisk && !l->spec.removable) return false;
    ++Counters().ejects;
    // Ejecting an empty unit is counted and succeeds but posts nothing, so listeners see one
    // removal per real change. The device is still told, since the result is true.
    if (!l->media) return true;
    l->media = false;
    // Volumes without a letter have nothing to name in the broadcast and are passed over.
    for (const VolumeState& v : l->volumes)
      if (v.letter != 0)
        s_.PostVolume(platform::kDbtDeviceRemoveComplete, v.letter, kBroadcastMedia);
    return true;
  }

  bool LoadLocked() {
    std::lock_guard<internal::ShapeMutex> lock(s_.mu);
    LunState* l = Usable(Query::kLoadMedia);
    if (l == nullptr) return false;
    ++Counters().loads;
    // As with an eject, a unit that already has its medium reports success without a second
    // arrival. Neither the removal block nor the removable flag is looked at here.
    if (l->media) return true;
    l->media = true;
    for (const VolumeState& v : l->volumes)
      if (v.letter != 0) s_.PostVolume(platform::kDbtDeviceArrival, v.letter, kBroadcastMedia);
    return true;
  }

  bool Close() override {
    std::lock_guard<internal::ShapeMutex> lock(s_.mu);
    if (closed_) return false;
    closed_ = true;
    // When the unit no longer resolves, there is no count or lock left to undo, and closing still
    // succeeds. Otherwise only what this handle itself holds is released.
    if (LunState* l = LunOf(s_, ref_)) {
      if (l->lock_owner == id_) l->lock_owner = 0;
      if (preventing_) --l->prevent;
    }
    return true;
  }

 private:
  // A done eject or load reaches the device that holds the medium.
  bool TellSource(bool done, bool present) {
    // A refused eject or load must not change the medium in the device.
    if (!done) return false;
    MediumSource m;
    {
      std::lock_guard<internal::ShapeMutex> lock(s_.mu);
      // This is a second, separate hold of mu, so the unit may have gone since the first. Then m
      // stays empty and the call still returns true, because the tree's own change was made.
      m = SourceOf(s_, ref_);
    }
    if (m.source != nullptr) m.source->SetMedium(present);
    return true;
  }

  // The unit for a request; null when closed, gone, lacking access or failed by
  // an injected fault. mu held.
  LunState* Usable(Query q, bool needs_write = false) {
    if (closed_) return nullptr;
    if (needs_write && access_ != platform::StorageAccess::kReadWrite) return nullptr;
    LunState* l = LunOf(s_, ref_);
    // The fault list is asked last, so a request already refused for a closed handle, missing
    // access or a missing unit never reaches it.
    if (l == nullptr || s_.faults.Take(q, path_)) return nullptr;
    return l;
  }
  // Call only after Usable gave a unit, under the same hold of mu; the node is then known to
  // exist.
  NodeCounters& Counters() { return s_.Find(ref_.node)->counters; }

  State& s_;
  const StorageRef ref_;
  const std::u16string path_;
  const platform::StorageAccess access_;
  const std::uint64_t id_;
  bool closed_ = false;
  // True while this handle's single count is part of the unit's `prevent`; Close uses it to know
  // whether to take that count back.
  bool preventing_ = false;
};

// Queries that need the device or a file system work in two steps: they copy what they need under
// mu, release it, and only then make the slow calls. Plain state queries finish under mu.
class VolumesImpl : public platform::Volumes {
 public:
  explicit VolumesImpl(State& s) : s_(s) {}

  std::uint32_t LogicalDrives() override {
    std::lock_guard<internal::ShapeMutex> lock(s_.mu);
    // An injected fault looks like a machine without drives: the mask is 0.
    if (s_.faults.Take(Query::kLogicalDrives, {})) return 0;
    std::uint32_t mask = 0;
    // Bit 0 stands for A, so a tree with only C and D gives 4 + 8 = 12.
    for (int i = 0; i < 26; ++i)
      if (s_.letters[i].node != 0) mask |= 1u << i;
    return mask;
  }

  platform::DriveType GetDriveType(char16_t letter) override {
    std::lock_guard<internal::ShapeMutex> lock(s_.mu);
    const Lettered at = At(letter, Query::kDriveType);
    // A failed query and a missing drive are told apart here. The medium is not checked, so an
    // empty drive keeps its type.
    if (at.lun == nullptr)
      return at.failed ? platform::DriveType::kUnknown : platform::DriveType::kNoRootDir;
    if (at.lun->spec.kind == LunKind::kCdrom) return platform::DriveType::kCdrom;
    return at.lun->spec.removable ? platform::DriveType::kRemovable : platform::DriveType::kFixed;
  }

  std::optional<std::u16string> VolumeNameForMountPoint(char16_t letter) override {
    std::lock_guard<internal::ShapeMutex> lock(s_.mu);
    const Lettered at = At(letter, Query::kVolumeName);
    if (at.lun == nullptr) return std::nullopt;
    return at.volume->guid_path;
  }

  // A device that holds its medium (or the volume's block-device file while
  // there is one) answers from the file system on it, and fails as it says
  // (a unit without a file system as its VolumeSpec's figures_for_blank_unit
  // says); the VolumeSpec's figures answer for other devices.
  std::optional<platform::DiskFreeSpace> GetDiskFreeSpace(char16_t letter) override {
    const std::optional<Answered> a = Answer(letter, Query::kDiskFreeSpace);
    if (!a) return std::nullopt;
    if (a->facts)
      return platform::DiskFreeSpace{a->facts->sectors_per_cluster, a->facts->bytes_per_sector,
                                     a->facts->free_clusters, a->facts->total_clusters};
    const VolumeSpec& v = a->spec;
    return platform::DiskFreeSpace{v.sectors_per_cluster, v.bytes_per_sector, v.free_clusters,
                                   v.total_clusters};
  }

  std::optional<platform::VolumeInformation> GetVolumeInformation(char16_t letter) override {
    const std::optional<Answered> a = Answer(letter, Query::kVolumeInformation);
    if (!a) return std::nullopt;
    if (a->facts)
      return platform::VolumeInformation{a->facts->label, a->facts->serial_number, 255, 0,
                                         a->facts->file_system};
    const VolumeSpec& v = a->spec;
    return platform::VolumeInformation{v.label, v.serial_number, 255, 0, v.file_system};
  }

  std::unique_ptr<platform::StorageHandle> OpenStorage(std::u16string_view path,
                                                       platform::StorageAccess access,
                                                       std::uint32_t* error) override {
    std::lock_guard<internal::ShapeMutex> lock(s_.mu);
    const std::optional<StorageRef> ref = s_.OpenPath(path, Query::kOpenStorage, error);
    if (!ref) return nullptr;
    // Each handle gets its own id, by which a unit knows its lock owner. The access is only stored
    // here; requests that need write access check it later.
    return std::make_unique<StorageHandleImpl>(s_, *ref, std::u16string(path), access,
                                               s_.next_handle++);
  }

  bool ServesFiles(char16_t letter) override {
    std::lock_guard<internal::ShapeMutex> lock(s_.mu);
    const LunState* l = nullptr;
    StorageRef ref;
    // True does not promise that a file call will succeed: the medium is not checked here, and
    // OpenFiles refuses an empty unit as not ready.
    return FileVolume(letter, &l, &ref) != nullptr;
  }

  std::optional<std::vector<platform::FileEntry>> ListFolder(char16_t letter,
                                                             std::u16string_view folder) override {
    // The opened files hold the unit's file lock until `o` goes out of scope, so requests on one
    // unit run one after another. The other file calls follow the same pattern.
    auto o = OpenFiles(letter);
    if (!o) return std::nullopt;
    std::uint32_t error = 0;
    auto result = o->files->List(folder, error);
    return Done(std::move(result), error);
  }

  std::optional<platform::FileEntry> FileInfo(char16_t letter, std::u16string_view path) override {
    auto o = OpenFiles(letter);
    if (!o) return std::nullopt;
    std::uint32_t error = 0;
    auto result = o->files->Info(path, error);
    return Done(std::move(result), error);
  }

  std::optional<std::size_t> ReadFile(char16_t letter, std::u16string_view path, std::uint64_t offset,
                                      std::span<std::uint8_t> out) override {
    auto o = OpenFiles(letter);
    if (!o) return std::nullopt;
    std::uint32_t error = 0;
    auto result = o->files->Read(path, offset, out, error);
    return Done(std::move(result), error);
  }

  bool CreateFile(char16_t letter, std::u16string_view path, std::uint64_t size,
                  const platform::FileSource& source) override {
    auto o = OpenFiles(letter);
    if (!o) return false;
    std::uint32_t error = 0;
    auto result = o->files->Create(path, size, source, error);
    return Done(std::move(result), error);
  }

  bool DeleteFile(char16_t letter, std::u16string_view path) override {
    auto o = OpenFiles(letter);
    if (!o) return false;
    std::uint32_t error = 0;
    auto result = o->files->Delete(path, error);
    return Done(std::move(result), error);
  }

 private:
  // The two pointers lead into the tree's state and hold only while mu is held; copy what is
  // needed before releasing it.
  struct Lettered {
    const LunState* lun = nullptr;  // null: no such drive, or the query failed
    const VolumeState* volume = nullptr;
    bool failed = false;  // an injected fault hit, with this error
    std::uint32_t error = 0;
    StorageRef ref;
  };
  struct Answered {
    // A copy, because the volume may change or vanish once mu is released.
    VolumeSpec spec;
    std::optional<VolumeFacts> facts;
  };

  // The volume at a letter with its medium in: its spec and, from a device that
  // holds the medium, the facts of its file system. Unset, with the thread's
  // last error set: no such volume, no medium, the device's failure or an
  // injected fault.
  std::optional<Answered> Answer(char16_t letter, Query q) {
    Answered a;
    MediumSource m;
    bool block_file = false;
    {
      std::lock_guard<internal::ShapeMutex> lock(s_.mu);
      const Lettered at = At(letter, q);
      if (at.failed) return Refused(at.error);
      if (at.lun == nullptr) return Refused(platform::kErrorPathNotFound);
      if (!at.lun->media) return Refused(platform::kErrorNotReady);
      a.spec = at.volume->spec;
      m = SourceOf(s_, at.ref);
      block_file = at.volume->block_file;
    }
    std::uint32_t error = platform::kErrorSuccess;
    // The block-device file takes precedence over the device when a volume has both.
    if (block_file) {
      // Declared before `files` so that it is destroyed after the file system opened on it.
      const std::unique_ptr<SectorDevice> device = BlockDeviceFileSectors(UpperLetter(letter), &error);
      std::unique_ptr<LunFiles> files = device ? LunFiles::Open(*device, error) : nullptr;
      if (files) a.facts = files->Facts(error);
    } else if (m.source != nullptr) {
      a.facts = m.source->VolumeOnLun(m.lun, &error);
    } else {
      error = platform::kErrorSuccess;  // the VolumeSpec's figures answer
    }
    const bool blank = error == platform::kErrorUnrecognizedVolume || error == platform::kErrorNotReady;
    // Facts win whenever there are any. Without them, an unrecognized volume is refused unless
    // figures_for_blank_unit is set; then the answer goes out with empty facts and the callers use
    // the spec's figures.
    if (error != platform::kErrorSuccess && !a.facts && !(blank && a.spec.figures_for_blank_unit))
      return Refused(error);
    platform::SetLastError(platform::kErrorSuccess);
    return a;
  }

  static std::nullopt_t Refused(std::uint32_t error) {
    // A caller that gets nothing back must not read success as the last error, so a missing code
    // becomes a general failure.
    platform::SetLastError(error != platform::kErrorSuccess ? error : platform::kErrorGenFailure);
    return std::nullopt;
  }

  // --- files ---
  // A unit's file system opened for one request, with the unit's file lock.
  // Members are destroyed in reverse order: the files, then the lock.
  struct OpenedFiles {
    std::shared_ptr<ScsiTarget> target;  // keeps the source alive
    // Shared with the unit, so the mutex outlives `lock` even if the unit is dropped during the
    // request.
    std::shared_ptr<std::mutex> mu;
    std::unique_lock<std::mutex> lock;
    std::unique_ptr<SectorDevice> device;
    std::unique_ptr<LunFiles> files;
  };

  // The volume at a letter whose files this tree serves: on a disk unit of a
  // device that holds its medium, or with a block-device file.
  const VolumeState* FileVolume(char16_t letter, const LunState** lun, StorageRef* ref) {
    letter = UpperLetter(letter);
    // The zero test guards the index: only a letter from A to Z may reach the table, where D, for
    // example, is entry 3.
    if (letter == 0 || s_.letters[letter - u'A'].node == 0) return nullptr;
    *ref = s_.letters[letter - u'A'];
    *lun = LunOf(s_, *ref);
    if (*lun == nullptr || (*lun)->spec.kind != LunKind::kDisk) return nullptr;
    const VolumeState* v = &(*lun)->volumes[ref->volume];
    return v->block_file || SourceOf(s_, *ref).source != nullptr ? v : nullptr;
  }

  std::optional<OpenedFiles> OpenFiles(char16_t letter) {
    OpenedFiles o;
    MediumSource m;
    bool block_file = false;
    {
      std::lock_guard<internal::ShapeMutex> lock(s_.mu);
      const LunState* l = nullptr;
      StorageRef ref;
      const VolumeState* v = FileVolume(letter, &l, &ref);
      if (v == nullptr) return Refused(platform::kErrorPathNotFound);
      if (!l->media) return Refused(platform::kErrorNotReady);
      m = SourceOf(s_, ref);
      // Only the pointer is copied under mu. The file lock is taken after mu is released, so a
      // long file operation does not hold up the rest of the tree.
      o.mu = l->files;
      block_file = v->block_file;
    }
    o.target = m.target;
    o.lock = std::unique_lock<std::mutex>(*o.mu);
    std::uint32_t error = platform::kErrorPathNotFound;
    if (block_file)
      o.device = BlockDeviceFileSectors(UpperLetter(letter), &error);
    else if (m.source != nullptr)
      o.device = m.source->LunDevice(m.lun, &error);
    if (o.device) o.files = LunFiles::Open(*o.device, error);
    if (!o.files) return Refused(error);
    // Moving `o` out leaves the device object at its address, so the files opened on it stay
    // usable.
    return o;
  }

  template <typename T>
  static T Done(T result, std::uint32_t error) {
    // A success clears the last error; a failure stores the reported code, or a general failure
    // when none was given.
    platform::SetLastError(result ? platform::kErrorSuccess
                                  : error != platform::kErrorSuccess ? error : platform::kErrorGenFailure);
    return result;
  }

  // The volume at a letter and its unit; mu held.
  Lettered At(char16_t letter, Query q) {
    Lettered at;
    letter = UpperLetter(letter);
    if (letter == 0 || s_.letters[letter - u'A'].node == 0) return at;
    // Faults are looked up by the uppercase letter, and only for a letter in use; a free letter
    // returns before this.
    if (const auto error = s_.faults.Take(q, std::u16string(1, letter))) {
      at.failed = true;
      at.error = *error;
      return at;
    }
    const StorageRef& ref = s_.letters[letter - u'A'];
    at.ref = ref;
    // Null here with `failed` still false means that the letter is assigned but its unit is gone,
    // which callers treat as no such drive.
    at.lun = LunOf(s_, ref);
    if (at.lun != nullptr) at.volume = &at.lun->volumes[ref.volume];
    return at;
  }

  State& s_;
};

}  // namespace

// The result keeps a reference to the state, which must outlive it and the handles it opens.
std::unique_ptr<platform::Volumes> MakeVolumes(UsbTree::State& state) {
  return std::make_unique<VolumesImpl>(state);
}

}  // namespace sim::internal
