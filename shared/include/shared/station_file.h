// Read-only access to one image file of the station, with every read checked
// against the file's size.
//
// Paths are Windows-style texts, mapped with platform::NativePath. A path that
// would leave the program folder is refused as if it could not be opened: one
// with a ".." component, and one that starts with the program folder but goes on
// with an absolute name or a drive letter (a setting's name joined to the
// folder). Only regular files open. Each object is used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv {

// True when `path` must not be opened (see above).
bool LeavesProgramFolder(std::u16string_view path);
// True when a component of `path` (split at '\\' and '/') is "..".
bool HasParentComponent(std::u16string_view path);

class StationFile {
 public:
  enum class OpenResult { kOk, kNotFound, kOpenFailed };

  StationFile() = default;
  ~StationFile();
  StationFile(const StationFile&) = delete;
  StationFile& operator=(const StationFile&) = delete;
  StationFile(StationFile&& other) noexcept;
  StationFile& operator=(StationFile&& other) noexcept;

  // Opens the file for reading. kNotFound when nothing is there.
  OpenResult Open(std::u16string_view path);
  bool is_open() const { return fd_ >= 0; }
  std::uint64_t size() const { return size_; }

  // Reads exactly `count` bytes at `offset`; false (and nothing promised about
  // `out`) when the range does not lie inside the file or the read fails.
  bool ReadAt(std::uint64_t offset, void* out, std::size_t count) const;

 private:
  void Close();

  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace qv
