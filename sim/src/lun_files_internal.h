// Pieces the three file systems of LunFiles share: the volume's window on the
// unit's sectors, byte order, path names and the time stamp of new entries.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/system_error.h"
#include "sim/lun_files.h"
#include "sim/volume_source.h"

namespace sim::files {

inline constexpr std::uint32_t kSector = 512;
inline constexpr std::size_t kMaxNameUnits = 255;

inline std::uint16_t Le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}
inline std::uint64_t Le64(const std::uint8_t* p) {
  return Le32(p) | (std::uint64_t{Le32(p + 4)} << 32);
}
inline void PutLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutLe32(std::uint8_t* p, std::uint32_t v) {
  PutLe16(p, static_cast<std::uint16_t>(v));
  PutLe16(p + 2, static_cast<std::uint16_t>(v >> 16));
}
inline void PutLe64(std::uint8_t* p, std::uint64_t v) {
  PutLe32(p, static_cast<std::uint32_t>(v));
  PutLe32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// The volume's sectors: `first` is where the volume starts on the unit.
class VolumeSectors {
 public:
  VolumeSectors(SectorDevice& device, std::uint64_t first, std::uint64_t sectors)
      : device_(device), first_(first), sectors_(sectors) {}
  std::uint64_t sectors() const { return sectors_; }
  std::uint64_t first() const { return first_; }
  SectorDevice& device() const { return device_; }
  bool Read(std::uint64_t lba, std::span<std::uint8_t> out, std::uint32_t& error) const;
  bool Write(std::uint64_t lba, std::span<const std::uint8_t> in, std::uint32_t& error) const;
  std::optional<std::vector<std::uint8_t>> ReadSectors(std::uint64_t lba, std::uint64_t count,
                                                       std::uint32_t& error) const;

 private:
  SectorDevice& device_;
  std::uint64_t first_;
  std::uint64_t sectors_;
};

// The names of a path inside a volume; empty names (doubled or outer
// separators) dropped.
std::vector<std::u16string> PathNames(std::u16string_view path);

// A name the system accepts for a new file: 1 to 255 units, no control
// character, none of \ / : * ? " < > |, not "." or "..", not ending in a blank
// or a dot.
bool ValidNewName(std::u16string_view name);

// The local time stamp new entries get (fixed, so volumes are reproducible):
// 2024-01-01 12:00:00 as MS-DOS date and time.
inline constexpr std::uint16_t kDosDate = ((2024 - 1980) << 9) | (1 << 5) | 1;
inline constexpr std::uint16_t kDosTime = 12 << 11;

template <typename T>
T Fail(std::uint32_t& error, std::uint32_t code, T value) {
  error = code;
  return value;
}

// What FAT and exFAT share: folders read whole and walked by name, entries
// shown as the system lists them, facts counted by ReadVolumeFacts. `Self`
// gives its folders and entries:
//   std::optional<Folder> RootOf(std::uint32_t& error);
//   std::optional<Folder> FolderOf(const Entry& folder, std::uint32_t& error);
//   std::vector<Entry> EntriesOf(const Folder& f) const;
//   const Entry* Find(const std::vector<Entry>& entries, std::u16string_view name) const;
//   static std::uint64_t DataBytes(const Entry& e);
// Entry has `name` and `attributes` (the system's attribute bits); Self's
// geometry `g_` has ClusterBytes() and ClusterLba(cluster).
template <typename Self, typename Folder, typename Entry>
class FolderFiles : public LunFiles {
 public:
  explicit FolderFiles(const VolumeSectors& v) : v_(v) {}

  std::optional<VolumeFacts> Facts(std::uint32_t& error) override {
    const SectorReader read = [this, &error](std::uint32_t lba, std::span<std::uint8_t> out) {
      return v_.device().Read(lba, out, error);
    };
    auto facts = ReadVolumeFacts(read, static_cast<std::uint32_t>(v_.first()),
                                 static_cast<std::uint32_t>(v_.sectors()));
    if (!facts && error == 0) error = platform::kErrorUnrecognizedVolume;
    return facts;
  }

  std::optional<std::vector<platform::FileEntry>> List(std::u16string_view folder,
                                                       std::uint32_t& error) override {
    const auto f = OpenFolder(PathNames(folder), error);
    if (!f) return std::nullopt;
    std::vector<platform::FileEntry> out;
    for (const Entry& e : self().EntriesOf(*f)) out.push_back(Shown(e));
    return out;
  }

  std::optional<platform::FileEntry> Info(std::u16string_view path, std::uint32_t& error) override {
    const std::vector<std::u16string> names = PathNames(path);
    if (names.empty()) return platform::FileEntry{u"", platform::kFileAttributeDirectory, 0};
    const auto found = Lookup(names, error);
    if (!found) return std::nullopt;
    return Shown(found->second);
  }

 protected:
  static bool IsFolder(const Entry& e) { return (e.attributes & platform::kFileAttributeDirectory) != 0; }
  static platform::FileEntry Shown(const Entry& e) {
    return platform::FileEntry{e.name, static_cast<std::uint32_t>(e.attributes & 0x37),
                               IsFolder(e) ? 0 : Self::DataBytes(e)};
  }

  // The folder the names lead to from the root; kErrorPathNotFound when one
  // of them is no folder.
  std::optional<Folder> OpenFolder(const std::vector<std::u16string>& names, std::uint32_t& error) {
    auto f = self().RootOf(error);
    for (const std::u16string& name : names) {
      if (!f) return std::nullopt;
      const std::vector<Entry> entries = self().EntriesOf(*f);
      const Entry* e = self().Find(entries, name);
      if (!e || !IsFolder(*e)) return Fail(error, platform::kErrorPathNotFound, std::nullopt);
      f = self().FolderOf(*e, error);
    }
    return f;
  }

  // The entry a path names, with the folder holding it.
  std::optional<std::pair<Folder, Entry>> Lookup(std::vector<std::u16string> names, std::uint32_t& error) {
    if (names.empty()) return Fail(error, platform::kErrorFileNotFound, std::nullopt);
    const std::u16string name = names.back();
    names.pop_back();
    auto f = OpenFolder(names, error);
    if (!f) return std::nullopt;
    const std::vector<Entry> entries = self().EntriesOf(*f);
    const Entry* e = self().Find(entries, name);
    if (!e) return Fail(error, platform::kErrorFileNotFound, std::nullopt);
    return std::pair(std::move(*f), *e);
  }

  // The file a path names, with the folder holding it; kErrorAccessDenied
  // for a folder (the root too).
  std::optional<std::pair<Folder, Entry>> LookupFile(std::u16string_view path, std::uint32_t& error) {
    const std::vector<std::u16string> names = PathNames(path);
    if (names.empty()) return Fail(error, platform::kErrorAccessDenied, std::nullopt);
    auto found = Lookup(names, error);
    if (found && IsFolder(found->second)) return Fail(error, platform::kErrorAccessDenied, std::nullopt);
    return found;
  }

  // Writes `size` bytes of `source` into the clusters, one after the other,
  // the last one filled up with zeros.
  bool WriteData(const std::vector<std::uint32_t>& clusters, std::uint64_t size,
                 const platform::FileSource& source, std::uint32_t& error) {
    const auto& g = self().g_;
    const std::uint32_t cb = g.ClusterBytes();
    std::vector<std::uint8_t> cluster(cb);
    for (std::size_t i = 0; i < clusters.size(); ++i) {
      const std::uint64_t at = std::uint64_t{i} * cb;
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(cb, size - at));
      std::fill(cluster.begin(), cluster.end(), 0);
      if (!source(at, std::span(cluster).first(n))) return Fail(error, platform::kErrorIoDevice, false);
      if (!v_.Write(g.ClusterLba(clusters[i]), cluster, error)) return false;
    }
    return true;
  }

  VolumeSectors v_;

 private:
  Self& self() { return static_cast<Self&>(*this); }
};

// A new file's path split into its folder's names and its own name; false
// with kErrorInvalidName when the name cannot be a new file's.
inline bool SplitNewPath(std::u16string_view path, std::vector<std::u16string>& folder, std::u16string& name,
                         std::uint32_t& error) {
  folder = PathNames(path);
  if (folder.empty() || !ValidNewName(folder.back())) return Fail(error, platform::kErrorInvalidName, false);
  name = folder.back();
  folder.pop_back();
  return true;
}

// The three file systems.
std::unique_ptr<LunFiles> OpenFat(const VolumeSectors& v, std::span<const std::uint8_t> boot,
                                  std::uint32_t& error);
std::unique_ptr<LunFiles> OpenExFat(const VolumeSectors& v, std::span<const std::uint8_t> boot,
                                    std::uint32_t& error);
std::unique_ptr<LunFiles> OpenNtfs(const VolumeSectors& v, std::uint32_t& error);

}  // namespace sim::files
