#include "ntfs_volume/ntfs_volume.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <ntfs-3g/types.h>
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/logging.h>
#include <ntfs-3g/volume.h>
}

namespace {

constexpr std::size_t kMaxNameUnits = 255;
constexpr std::size_t kChunk = 64 * 1024;

// The NTFS library keeps process-wide state: one call at a time.
std::mutex& Lock() {
  static std::mutex mu;
  return mu;
}

// The names of a path, empty names (doubled or outer separators) dropped.
std::vector<std::u16string> Names(std::u16string_view path) {
  std::vector<std::u16string> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > start) names.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

bool ValidName(const std::u16string& name) {
  return !name.empty() && name.size() <= kMaxNameUnits && name != u"." && name != u".." &&
         name.find(u'/') == std::u16string::npos && name.find(u'\0') == std::u16string::npos;
}

// The entry `name` of folder `dir`, opened; null when there is none.
ntfs_inode* OpenChild(ntfs_volume* vol, ntfs_inode* dir, const std::u16string& name) {
  const u64 inum = ntfs_inode_lookup_by_name(
      dir, reinterpret_cast<const ntfschar*>(name.data()), static_cast<int>(name.size()));
  if (inum == static_cast<u64>(-1)) return nullptr;
  return ntfs_inode_open(vol, MREF(inum));
}

bool IsFolder(const ntfs_inode* ni) {
  return (ni->mrec->flags & MFT_RECORD_IS_DIRECTORY) != 0;
}

ntfs_inode* Create(ntfs_inode* dir, const std::u16string& name, mode_t type) {
  return ntfs_create(dir, const_cpu_to_le32(0), reinterpret_cast<const ntfschar*>(name.data()),
                     static_cast<u8>(name.size()), type);
}

// The folder of the given names, opened; null when one is missing or a file.
ntfs_inode* OpenFolder(ntfs_volume* vol, const std::vector<std::u16string>& names,
                       std::size_t count) {
  ntfs_inode* dir = ntfs_inode_open(vol, FILE_root);
  for (std::size_t i = 0; dir != nullptr && i < count; ++i) {
    ntfs_inode* child = ValidName(names[i]) ? OpenChild(vol, dir, names[i]) : nullptr;
    ntfs_inode_close(dir);
    dir = child;
    if (dir != nullptr && !IsFolder(dir)) {
      ntfs_inode_close(dir);
      dir = nullptr;
    }
  }
  return dir;
}

// Writes the native file `source` into the unnamed data stream of `ni` from
// its start, cutting what was there before.
bool WriteData(ntfs_inode* ni, const char* source) {
  std::ifstream in(source, std::ios::binary);
  if (!in) return false;
  ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
  if (na == nullptr) return false;
  bool ok = ntfs_attr_truncate(na, 0) == 0;
  std::vector<char> buffer(kChunk);
  s64 position = 0;
  while (ok) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize got = in.gcount();
    if (got > 0) {
      ok = ntfs_attr_pwrite(na, position, got, buffer.data()) == got;
      position += got;
    }
    if (in.bad()) ok = false;
    if (!in) break;
  }
  ntfs_attr_close(na);
  return ok;
}

}  // namespace

extern "C" {

void* QvNtfsOpenVolume(const char* volume) {
  if (volume == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(Lock());
  // The library's own messages would go to the standard error of the station.
  ntfs_log_set_handler(ntfs_log_handler_null);
  return ntfs_mount(volume, NTFS_MNT_NONE);
}

int QvNtfsMakeFolder(void* volume, const char16_t* path) {
  if (volume == nullptr || path == nullptr) return 0;
  std::lock_guard<std::mutex> lock(Lock());
  auto* vol = static_cast<ntfs_volume*>(volume);
  const std::vector<std::u16string> names = Names(path);
  if (names.empty()) return 1;  // the root
  if (!ValidName(names.back())) return 0;
  ntfs_inode* parent = OpenFolder(vol, names, names.size() - 1);
  if (parent == nullptr) return 0;
  ntfs_inode* folder = OpenChild(vol, parent, names.back());
  bool ok = false;
  if (folder != nullptr) {
    ok = IsFolder(folder);
  } else {
    folder = Create(parent, names.back(), S_IFDIR);
    ok = folder != nullptr;
  }
  if (folder != nullptr) ok = ntfs_inode_close(folder) == 0 && ok;
  ok = ntfs_inode_close(parent) == 0 && ok;
  return ok ? 1 : 0;
}

int QvNtfsCopyFile(void* volume, const char16_t* path, const char* source) {
  if (volume == nullptr || path == nullptr || source == nullptr) return 0;
  std::lock_guard<std::mutex> lock(Lock());
  auto* vol = static_cast<ntfs_volume*>(volume);
  const std::vector<std::u16string> names = Names(path);
  if (names.empty() || !ValidName(names.back())) return 0;
  struct stat st {};
  if (::stat(source, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  ntfs_inode* parent = OpenFolder(vol, names, names.size() - 1);
  if (parent == nullptr) return 0;
  ntfs_inode* file = OpenChild(vol, parent, names.back());
  if (file == nullptr) file = Create(parent, names.back(), S_IFREG);
  bool ok = file != nullptr && !IsFolder(file);
  const u64 mref = file != nullptr ? file->mft_no : 0;
  // The folder is written back before the data goes in: closing the written
  // file updates its entry in the folder's index as the volume holds it.
  if (file != nullptr) ok = ntfs_inode_close(file) == 0 && ok;
  ok = ntfs_inode_close(parent) == 0 && ok;
  if (!ok) return 0;
  file = ntfs_inode_open(vol, mref);
  if (file == nullptr) return 0;
  ok = WriteData(file, source);
  ok = ntfs_inode_close(file) == 0 && ok;
  return ok ? 1 : 0;
}

int QvNtfsCloseVolume(void* volume) {
  if (volume == nullptr) return 0;
  std::lock_guard<std::mutex> lock(Lock());
  return ntfs_umount(static_cast<ntfs_volume*>(volume), FALSE) == 0 ? 1 : 0;
}

}  // extern "C"
