// NTFS volumes through the system's NTFS library, mounted on the unit's
// sectors for each request through a device of our own.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "lun_files_internal.h"
#include "platform/text.h"

extern "C" {
#include <ntfs-3g/types.h>
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/device.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/logging.h>
#include <ntfs-3g/unistr.h>
#include <ntfs-3g/volume.h>
}
// The library's headers define these as macros.
#undef min
#undef max

namespace sim::files {
namespace {

// Answers file requests on an NTFS volume through the ntfs-3g library. Each request takes the
// process-wide lock, mounts the volume over the unit's sectors, walks the path to an inode and
// unmounts on return. The library reaches the sectors through the Dev callbacks, whose reads and
// writes all end in Transfer. Transfer keeps the unit's first error in the DeviceContext, and
// Mounted prefers it to errno when a call fails. Inodes must be closed before the unmount, and
// Create and Delete close theirs before a later step opens the same ones again.
constexpr std::size_t kChunk = 64 * 1024;
// The same mask as in FolderFiles::Shown, so entries show the same set of attribute bits on all
// three file systems.
constexpr std::uint32_t kAttributeBits = 0x37;

// The library keeps process-wide state: one request at a time.
std::mutex& LibraryLock() {
  static std::mutex mu;
  return mu;
}

// The unit's sectors as the library's device: byte positions, any alignment.
struct DeviceContext {
  VolumeSectors sectors;
  s64 position = 0;
  // Kept for the whole mount, because errno can only say EIO and may be overwritten before the
  // request reports its failure.
  std::uint32_t error = 0;  // the first failure of the unit
  s64 Bytes() const { return static_cast<s64>(sectors.sectors() * kSector); }
};

DeviceContext& Context(ntfs_device* dev) { return *static_cast<DeviceContext*>(dev->d_private); }

// Returns the bytes moved, or -1 with errno set. Offset 1000 and count 2000 go in three steps: 24
// bytes to the end of sector 1, 1536 bytes as sectors 2 to 4, then 440 bytes from the start of
// sector 5.
s64 Transfer(ntfs_device* dev, void* buf, s64 count, s64 offset, bool write) {
  DeviceContext& c = Context(dev);
  if (offset < 0 || count < 0) {
    errno = EINVAL;
    return -1;
  }
  // A request across the volume's end is shortened, and one starting at or past it moves 0 bytes,
  // as at the end of a file.
  count = std::min(count, std::max<s64>(0, c.Bytes() - offset));
  auto* bytes = static_cast<std::uint8_t*>(buf);
  std::vector<std::uint8_t> sector(kSector);
  for (s64 done = 0; done < count;) {
    const s64 at = offset + done;
    const std::uint64_t lba = static_cast<std::uint64_t>(at / kSector);
    const std::size_t from = static_cast<std::size_t>(at % kSector);
    std::uint32_t error = 0;
    if (from == 0 && count - done >= static_cast<s64>(kSector)) {
      // Whole sectors straight from or into the caller's buffer.
      const std::size_t n = static_cast<std::size_t>((count - done) / kSector) * kSector;
      const bool ok = write ? c.sectors.Write(lba, {bytes + done, n}, error)
                            : c.sectors.Read(lba, {bytes + done, n}, error);
      if (!ok) {
        if (c.error == 0) c.error = error;
        errno = EIO;
        // As with POSIX reads, bytes already moved are reported as a short count; the failure
        // itself stays in c.error.
        return done > 0 ? done : -1;
      }
      done += static_cast<s64>(n);
      continue;
    }
    const std::size_t take = std::min<std::size_t>(kSector - from, static_cast<std::size_t>(count - done));
    // A write of part of a sector also reads it first, since the unit takes whole sectors and the
    // bytes around the change must survive.
    bool ok = c.sectors.Read(lba, sector, error);
    if (ok && write) {
      std::memcpy(sector.data() + from, bytes + done, take);
      ok = c.sectors.Write(lba, sector, error);
    } else if (ok) {
      std::memcpy(bytes + done, sector.data() + from, take);
    }
    if (!ok) {
      if (c.error == 0) c.error = error;
      errno = EIO;
      return done > 0 ? done : -1;
    }
    done += static_cast<s64>(take);
  }
  return count;
}

int DevOpen(ntfs_device* dev, int flags) {
  // O_RDONLY is a value of the access mode and not a bit of its own, so the mode is masked out
  // before comparing. DevPwrite relies on the flag set here.
  if ((flags & O_ACCMODE) == O_RDONLY) NDevSetReadOnly(dev);
  NDevSetOpen(dev);
  return 0;
}
int DevClose(ntfs_device* dev) {
  NDevClearOpen(dev);
  return 0;
}
// A position past the end is accepted, as lseek does; a later read there returns 0 bytes. Only a
// negative result is refused, and the old position then stays.
s64 DevSeek(ntfs_device* dev, s64 offset, int whence) {
  DeviceContext& c = Context(dev);
  const s64 base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? c.position : c.Bytes();
  if (base + offset < 0) {
    errno = EINVAL;
    return -1;
  }
  c.position = base + offset;
  return c.position;
}
s64 DevPread(ntfs_device* dev, void* buf, s64 count, s64 offset) {
  return Transfer(dev, buf, count, offset, false);
}
s64 DevPwrite(ntfs_device* dev, const void* buf, s64 count, s64 offset) {
  // Requests that only read mount with NTFS_MNT_RDONLY; this stops a write before it reaches the
  // unit.
  if (NDevReadOnly(dev)) {
    errno = EROFS;
    return -1;
  }
  NDevSetDirty(dev);
  return Transfer(dev, const_cast<void*>(buf), count, offset, true);
}
s64 DevRead(ntfs_device* dev, void* buf, s64 count) {
  const s64 n = DevPread(dev, buf, count, Context(dev).position);
  // The position moves by what was really transferred, so a short or failed read leaves it at the
  // first byte not read.
  if (n > 0) Context(dev).position += n;
  return n;
}
s64 DevWrite(ntfs_device* dev, const void* buf, s64 count) {
  const s64 n = DevPwrite(dev, buf, count, Context(dev).position);
  if (n > 0) Context(dev).position += n;
  return n;
}
// Transfer passes each write on at once and buffers nothing, so there is only the dirty mark to
// clear.
int DevSync(ntfs_device* dev) {
  NDevClearDirty(dev);
  return 0;
}
// The volume is presented as a regular file of its own size; everything not set here stays zero.
int DevStat(ntfs_device* dev, struct stat* st) {
  std::memset(st, 0, sizeof *st);
  st->st_mode = S_IFREG | 0600;
  st->st_size = Context(dev).Bytes();
  return 0;
}
// ENOTTY is the usual answer of a device that does not know a control request.
int DevIoctl(ntfs_device*, unsigned long, void*) {
  errno = ENOTTY;
  return -1;
}

// Filled by position, so the order must stay that of the library's structure.
ntfs_device_operations kDeviceOps = {DevOpen,  DevClose,  DevSeek, DevRead, DevWrite,
                                     DevPread, DevPwrite, DevSync, DevStat, DevIoctl};

// Codes without a case of their own become an I/O error, so a failure never maps to success.
std::uint32_t ErrorOf(int e) {
  switch (e) {
    case ENOENT:
      return platform::kErrorFileNotFound;
    case EEXIST:
      return platform::kErrorFileExists;
    case ENOSPC:
      return platform::kErrorDiskFull;
    case ENOTDIR:
      return platform::kErrorPathNotFound;
    case EISDIR:
    case EACCES:
    case EPERM:
      return platform::kErrorAccessDenied;
    default:
      return platform::kErrorIoDevice;
  }
}

// The units are passed without swapping bytes, which fits NTFS's little-endian names on a
// little-endian host. Callers pass the length separately.
const ntfschar* Units(const std::u16string& s) { return reinterpret_cast<const ntfschar*>(s.data()); }

bool IsFolder(const ntfs_inode* ni) { return (ni->mrec->flags & MFT_RECORD_IS_DIRECTORY) != 0; }

// A mounted volume for one request, unmounted when it ends.
class Mounted {
 public:
  // On failure volume_ stays null, so a caller must check volume() before using it. The log
  // handler is process-wide too, one more reason to hold LibraryLock first.
  Mounted(const VolumeSectors& v, bool write) : context_{v} {
    ntfs_log_set_handler(ntfs_log_handler_null);
    ntfs_device* dev = ntfs_device_alloc("qvsim-lun", 0, &kDeviceOps, &context_);
    if (dev == nullptr) return;
    volume_ = ntfs_device_mount(dev, write ? NTFS_MNT_NONE : NTFS_MNT_RDONLY);
    // After a failed mount the device is still ours to free; after a successful one ntfs_umount
    // frees it.
    if (volume_ == nullptr) ntfs_device_free(dev);
  }
  ~Mounted() {
    if (volume_ != nullptr) ntfs_umount(volume_, FALSE);
  }
  // The library holds the address of context_, so a copy would leave it pointing into another
  // object.
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;

  ntfs_volume* volume() const { return volume_; }
  // Why a call failed: the unit's own error first, else the library's.
  std::uint32_t Error(int e) const { return context_.error != 0 ? context_.error : ErrorOf(e); }
  // With no error from the unit the sectors were readable, so the mount failed over what they
  // hold.
  std::uint32_t MountError() const {
    return context_.error != 0 ? context_.error : platform::kErrorUnrecognizedVolume;
  }

 private:
  // Unmounting can still write through this context; members outlive the destructor's body, so it
  // is there for that.
  DeviceContext context_;
  ntfs_volume* volume_ = nullptr;
};

// An inode closed when it goes out of scope.
struct Inode {
  ntfs_inode* ni = nullptr;
  explicit Inode(ntfs_inode* n = nullptr) : ni(n) {}
  ~Inode() {
    // Closing writes a changed inode back, so an Inode must be declared after its Mounted to be
    // destroyed before the unmount.
    if (ni != nullptr) ntfs_inode_close(ni);
  }
  Inode(const Inode&) = delete;
  Inode& operator=(const Inode&) = delete;
  ntfs_inode* release() { return std::exchange(ni, nullptr); }
};

// Gathered first and opened later, so no inode is opened while the library is still walking the
// folder.
struct Listed {
  std::u16string name;
  u64 mref;
};

int Collect(void* out, const ntfschar* name, const int length, const int name_type, const s64,
            const MFT_REF mref, const unsigned) {
  // A file with a long and a short name has an index entry for each; without this it would be
  // listed twice.
  if (name_type == FILE_NAME_DOS) return 0;
  std::u16string n(reinterpret_cast<const char16_t*>(name), static_cast<std::size_t>(length));
  if (n == u"." || n == u"..") return 0;
  if (MREF(mref) < FILE_first_user) return 0;  // the volume's own files
  // MREF drops the sequence number and keeps the record number, which ntfs_inode_open is given
  // later.
  static_cast<std::vector<Listed>*>(out)->push_back({std::move(n), MREF(mref)});
  return 0;
}

// The entry `name` of folder `dir`, opened; the volume's up-case table
// compares the names, as the system does for every name (the library's own
// look-up leaves out names it made itself in its POSIX name space).
ntfs_inode* Child(ntfs_volume* vol, ntfs_inode* dir, const std::u16string& name) {
  const u64 mref = ntfs_inode_lookup_by_name(dir, Units(name), static_cast<int>(name.size()));
  // -1 is the library's sign for a name not found; only then is the folder read in full and
  // compared without regard to case.
  if (mref != static_cast<u64>(-1)) return ntfs_inode_open(vol, MREF(mref));
  std::vector<Listed> listed;
  s64 pos = 0;
  if (ntfs_readdir(dir, &pos, &listed, Collect) != 0) return nullptr;
  for (const Listed& l : listed)
    if (ntfs_names_are_equal(Units(l.name), l.name.size(), Units(name), name.size(), IGNORE_CASE,
                             vol->upcase, vol->upcase_len))
      return ntfs_inode_open(vol, l.mref);
  errno = ENOENT;
  return nullptr;
}

// The inode of `names` (root for none); null with `error` set.
ntfs_inode* Walk(const Mounted& m, const std::vector<std::u16string>& names, std::uint32_t& error,
                 bool folders_only) {
  // The walk holds one inode at a time: a parent is closed once its child has been opened. The
  // inode returned belongs to the caller.
  ntfs_inode* ni = ntfs_inode_open(m.volume(), FILE_root);
  for (std::size_t i = 0; ni != nullptr && i < names.size(); ++i) {
    if (!IsFolder(ni) || names[i].size() > kMaxNameUnits) {
      ntfs_inode_close(ni);
      return Fail(error, platform::kErrorPathNotFound, nullptr);
    }
    ntfs_inode* child = Child(m.volume(), ni, names[i]);
    ntfs_inode_close(ni);
    // For a\b\c, a missing b gives kErrorPathNotFound, since 2 < 3. A missing c gives
    // kErrorFileNotFound, unless the caller wanted a folder.
    if (child == nullptr)
      return Fail(error, i + 1 < names.size() || folders_only ? platform::kErrorPathNotFound
                                                              : platform::kErrorFileNotFound,
                  nullptr);
    ni = child;
  }
  // A missing child has returned above, so a null here means that the root could not be opened.
  if (ni == nullptr) error = m.Error(errno);
  if (ni != nullptr && folders_only && !IsFolder(ni)) {
    ntfs_inode_close(ni);
    return Fail(error, platform::kErrorPathNotFound, nullptr);
  }
  return ni;
}

// Counts the unnamed data stream only; a file without one shows as 0 bytes.
std::uint64_t DataSize(ntfs_inode* ni) {
  ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
  if (na == nullptr) return 0;
  const std::uint64_t size = static_cast<std::uint64_t>(na->data_size);
  ntfs_attr_close(na);
  return size;
}

platform::FileEntry EntryOf(ntfs_inode* ni, std::u16string name) {
  const bool folder = IsFolder(ni);
  std::uint32_t attributes = le32_to_cpu(ni->flags) & kAttributeBits;
  // The folder bit comes from the record's own flag, not from the stored attributes, and folders
  // are shown without the archive bit.
  if (folder) attributes = (attributes & ~platform::kFileAttributeArchive) | platform::kFileAttributeDirectory;
  return platform::FileEntry{std::move(name), attributes, folder ? 0 : DataSize(ni)};
}

// Asks the source for consecutive pieces of at most kChunk bytes: 150000 bytes come as 65536,
// 65536 and 18928. Size 0 never calls the source and succeeds.
bool WriteData(ntfs_inode* ni, std::uint64_t size, const platform::FileSource& source) {
  ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
  if (na == nullptr) return false;
  std::vector<std::uint8_t> chunk(kChunk);
  bool ok = true;
  for (std::uint64_t at = 0; ok && at < size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - at));
    // A source that fails stops the write before its chunk is used, and a short write counts as a
    // failure too.
    ok = source(at, std::span(chunk).first(n)) &&
         ntfs_attr_pwrite(na, static_cast<s64>(at), static_cast<s64>(n), chunk.data()) == static_cast<s64>(n);
    at += n;
  }
  ntfs_attr_close(na);
  return ok;
}

class NtfsFiles : public LunFiles {
 public:
  explicit NtfsFiles(const VolumeSectors& v) : v_(v) {}

  std::optional<VolumeFacts> Facts(std::uint32_t& error) override {
    // Declared before the mount here and in the other requests, so it is released last and the
    // unmount still runs under the lock.
    std::lock_guard<std::mutex> lock(LibraryLock());
    Mounted m(v_, false);
    if (m.volume() == nullptr) return Fail(error, m.MountError(), std::nullopt);
    std::vector<std::uint8_t> boot(kSector);
    if (!v_.Read(0, boot, error)) return std::nullopt;
    // Has the library count the free clusters; free_clusters below is read only after this.
    if (ntfs_volume_get_free_space(m.volume()) != 0) return Fail(error, m.Error(errno), std::nullopt);
    VolumeFacts f;
    f.file_system = u"NTFS";
    if (m.volume()->vol_name != nullptr) f.label = platform::FromUtf8(m.volume()->vol_name);
    // NTFS keeps an 8-byte serial number here; the low 4 bytes are the ones reported.
    f.serial_number = Le32(boot.data() + 0x48);
    f.bytes_per_sector = kSector;
    // A cluster of 4096 bytes gives 8.
    f.sectors_per_cluster = m.volume()->cluster_size / kSector;
    f.total_clusters = static_cast<std::uint32_t>(m.volume()->nr_clusters);
    f.free_clusters = static_cast<std::uint32_t>(std::max<s64>(0, m.volume()->free_clusters));
    return f;
  }

  std::optional<std::vector<platform::FileEntry>> List(std::u16string_view folder,
                                                       std::uint32_t& error) override {
    std::lock_guard<std::mutex> lock(LibraryLock());
    Mounted m(v_, false);
    if (m.volume() == nullptr) return Fail(error, m.MountError(), std::nullopt);
    Inode dir(Walk(m, PathNames(folder), error, true));
    if (dir.ni == nullptr) return std::nullopt;
    std::vector<Listed> listed;
    s64 pos = 0;
    if (ntfs_readdir(dir.ni, &pos, &listed, Collect) != 0) return Fail(error, m.Error(errno), std::nullopt);
    std::vector<platform::FileEntry> out;
    for (Listed& l : listed) {
      Inode ni(ntfs_inode_open(m.volume(), l.mref));
      // An entry whose inode cannot be opened is left out, and the rest of the list is still
      // returned.
      if (ni.ni != nullptr) out.push_back(EntryOf(ni.ni, std::move(l.name)));
    }
    return out;
  }

  std::optional<platform::FileEntry> Info(std::u16string_view path, std::uint32_t& error) override {
    std::lock_guard<std::mutex> lock(LibraryLock());
    Mounted m(v_, false);
    if (m.volume() == nullptr) return Fail(error, m.MountError(), std::nullopt);
    const std::vector<std::u16string> names = PathNames(path);
    Inode ni(Walk(m, names, error, false));
    if (ni.ni == nullptr) return std::nullopt;
    // The name comes back as the caller spelled it, while List gives the stored spelling. The root
    // has an empty name.
    return EntryOf(ni.ni, names.empty() ? u"" : names.back());
  }

  std::optional<std::size_t> Read(std::u16string_view path, std::uint64_t offset,
                                  std::span<std::uint8_t> out, std::uint32_t& error) override {
    std::lock_guard<std::mutex> lock(LibraryLock());
    Mounted m(v_, false);
    if (m.volume() == nullptr) return Fail(error, m.MountError(), std::nullopt);
    const std::vector<std::u16string> names = PathNames(path);
    // No names means the root, which is refused with the same error as any other folder below.
    if (names.empty()) return Fail(error, platform::kErrorAccessDenied, std::nullopt);
    Inode ni(Walk(m, names, error, false));
    if (ni.ni == nullptr) return std::nullopt;
    if (IsFolder(ni.ni)) return Fail(error, platform::kErrorAccessDenied, std::nullopt);
    ntfs_attr* na = ntfs_attr_open(ni.ni, AT_DATA, AT_UNNAMED, 0);
    if (na == nullptr) return Fail(error, m.Error(errno), std::nullopt);
    std::size_t done = 0;
    // Stops at the file's end: 200 bytes wanted at offset 900 of a 1000-byte file give 100, and an
    // offset at or past the end gives 0 without an error.
    while (done < out.size() && static_cast<s64>(offset + done) < na->data_size) {
      const s64 got = ntfs_attr_pread(na, static_cast<s64>(offset + done),
                                      static_cast<s64>(out.size() - done), out.data() + done);
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    const bool short_read = done < out.size() && static_cast<s64>(offset + done) < na->data_size;
    ntfs_attr_close(na);
    // A read that returns 0 need not set errno, so EIO stands in unless the unit reported an error
    // of its own.
    if (short_read) return Fail(error, m.Error(EIO), std::nullopt);
    return done;
  }

  bool Create(std::u16string_view path, std::uint64_t size, const platform::FileSource& source,
              std::uint32_t& error) override {
    std::vector<std::u16string> names;
    std::u16string name;
    // A name that cannot be used is refused before the lock is taken or anything is mounted.
    if (!SplitNewPath(path, names, name, error)) return false;
    std::lock_guard<std::mutex> lock(LibraryLock());
    Mounted m(v_, true);
    if (m.volume() == nullptr) return Fail(error, m.MountError(), false);
    // Carries the new file's record number out of the block, whose inodes are closed at its end.
    u64 mref = 0;
    {
      Inode dir(Walk(m, names, error, true));
      if (dir.ni == nullptr) return false;
      // Child ignores case, so an existing Readme also blocks a new README.
      if (Inode existing(Child(m.volume(), dir.ni, name)); existing.ni != nullptr)
        return Fail(error, platform::kErrorFileExists, false);
      // ValidNewName allows at most 255 units, so the length fits the 8-bit argument.
      Inode file(ntfs_create(dir.ni, const_cpu_to_le32(0), Units(name), static_cast<u8>(name.size()), S_IFREG));
      if (file.ni == nullptr) return Fail(error, m.Error(errno), false);
      mref = file.ni->mft_no;
    }
    // The folder and the new file are written back before the data goes in:
    // closing the written file then brings its folder entry up to date.
    bool ok = false;
    {
      Inode file(ntfs_inode_open(m.volume(), mref));
      ok = file.ni != nullptr && WriteData(file.ni, size, source);
      // A failing source leaves no errno of its own, so what the unit did not report itself
      // becomes an I/O error.
      if (!ok) error = m.Error(EIO);
    }
    // The half-written file is taken away again. Its inode was closed with the block above, and
    // error keeps the cause of the failed write.
    if (!ok) Remove(m, names, name);
    return ok;
  }

  bool Delete(std::u16string_view path, std::uint32_t& error) override {
    std::vector<std::u16string> names = PathNames(path);
    if (names.empty()) return Fail(error, platform::kErrorAccessDenied, false);
    const std::u16string name = names.back();
    names.pop_back();
    std::lock_guard<std::mutex> lock(LibraryLock());
    Mounted m(v_, true);
    if (m.volume() == nullptr) return Fail(error, m.MountError(), false);
    {
      // This block only checks that the file exists and is no folder; both inodes are closed
      // before Remove opens them anew.
      Inode dir(Walk(m, names, error, true));
      if (dir.ni == nullptr) return false;
      Inode file(Child(m.volume(), dir.ni, name));
      if (file.ni == nullptr) return Fail(error, platform::kErrorFileNotFound, false);
      if (IsFolder(file.ni)) return Fail(error, platform::kErrorAccessDenied, false);
    }
    if (!Remove(m, names, name)) return Fail(error, m.Error(errno), false);
    return true;
  }

 private:
  // Deletes `name` from the folder of `names` (the library closes both inodes).
  static bool Remove(const Mounted& m, const std::vector<std::u16string>& names, const std::u16string& name) {
    // Callers report their own error, so the one from the walk is dropped.
    std::uint32_t ignored = 0;
    ntfs_inode* dir = Walk(m, names, ignored, true);
    if (dir == nullptr) return false;
    ntfs_inode* file = Child(m.volume(), dir, name);
    if (file == nullptr) {
      ntfs_inode_close(dir);
      return false;
    }
    const std::string shown = "/" + platform::ToUtf8(name);
    // Plain pointers are used here because ntfs_delete closes both inodes even when it fails; an
    // Inode would close them a second time.
    return ntfs_delete(m.volume(), shown.c_str(), file, dir, Units(name), static_cast<u8>(name.size())) == 0;
  }

  VolumeSectors v_;
};

}  // namespace

// Nothing is mounted yet, so error stays untouched; a volume that cannot be mounted shows up at
// the first request instead.
std::unique_ptr<LunFiles> OpenNtfs(const VolumeSectors& v, std::uint32_t&) {
  return std::make_unique<NtfsFiles>(v);
}

}  // namespace sim::files
