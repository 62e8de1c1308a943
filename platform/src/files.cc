// The files service: drive-letter paths the volumes service serves go to it,
// every other path to this machine's file system.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/paths.h"
#include "platform/system_error.h"
#include "platform/text.h"
#include "platform/volumes.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kCopyChunk = 64 * 1024;

bool IsSep(char16_t c) { return c == u'\\' || c == u'/'; }

// A path on a drive letter the volumes service serves: the letter and the
// path inside the volume, its names joined by single backslashes.
struct VolumePath {
  Volumes* volumes = nullptr;
  char16_t letter = 0;
  std::u16string inner;
};

std::optional<VolumePath> OnServedVolume(std::u16string_view path) {
  if (path.size() < 2 || path[1] != u':' || (path.size() > 2 && !IsSep(path[2]))) return std::nullopt;
  const char16_t c = path[0];
  if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))) return std::nullopt;
  Volumes* volumes = VolumesBackend();
  // Clearing bit 0x20 upper-cases an ASCII letter, 0x63 to 0x43. This is right only because the
  // test above let nothing but letters through.
  const char16_t letter = static_cast<char16_t>(c & ~0x20);
  if (volumes == nullptr || !volumes->ServesFiles(letter)) return std::nullopt;
  VolumePath v{volumes, letter, {}};
  for (std::size_t i = 2; i < path.size();) {
    while (i < path.size() && IsSep(path[i])) ++i;
    std::size_t end = i;
    while (end < path.size() && !IsSep(path[end])) ++end;
    if (end > i) {
      if (!v.inner.empty()) v.inner.push_back(u'\\');
      v.inner.append(path.substr(i, end - i));
    }
    i = end;
  }
  return v;
}

// The folder and the last name of a path (no separator: no folder).
std::pair<std::u16string_view, std::u16string_view> SplitLast(std::u16string_view path) {
  std::size_t at = path.size();
  while (at > 0 && !IsSep(path[at - 1])) --at;
  if (at == 0) return {{}, path};
  return {path.substr(0, at), path.substr(at)};
}

// No value maps to success, so a failed call cannot end up reporting kErrorSuccess through this
// table.
std::uint32_t LastErrorOf(int errno_value) {
  switch (errno_value) {
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EEXIST:
      return kErrorFileExists;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kErrorAccessDenied;
    case ENOSPC:
      return kErrorDiskFull;
    default:
      return kErrorGenFailure;
  }
}

// Sets the error and passes the value through, so a failure fits in one return statement. T is
// deduced from the argument: with std::nullopt the result converts to whichever optional the
// caller returns.
template <typename T>
T Failed(std::uint32_t error, T value) {
  SetLastError(error);
  return value;
}

// Resets the last error, so that a code left by an earlier failure is not taken for this call's.
template <typename T>
T Succeeded(T value) {
  SetLastError(kErrorSuccess);
  return value;
}

// A file descriptor closed when it goes out of scope.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Not copyable, because two owners would close the same descriptor twice.
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::uint32_t LocalAttributes(const fs::file_status& link, const fs::file_status& target) {
  // Tested before the target, so a link to a folder is reported as a link and not as a folder.
  if (fs::is_symlink(link)) return kFileAttributeReparsePoint;
  if (fs::is_directory(target)) return kFileAttributeDirectory;
  return kFileAttributeArchive;
}

std::optional<std::vector<FileEntry>> ListLocal(std::u16string_view folder) {
  // A pattern without a separator has an empty folder, which means the current directory.
  const fs::path native = NativePath(folder.empty() ? std::u16string_view(u".") : folder);
  std::error_code ec;
  if (!fs::is_directory(native, ec)) return Failed(kErrorPathNotFound, std::nullopt);
  std::vector<FileEntry> entries;
  fs::directory_iterator it(native, ec);
  if (ec) return Failed(LastErrorOf(ec.value()), std::nullopt);
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return Failed(LastErrorOf(ec.value()), std::nullopt);
    FileEntry e;
    e.name = FromUtf8(it->path().filename().string());
    std::error_code type_ec;
    e.attributes = LocalAttributes(it->symlink_status(type_ec), it->status(type_ec));
    if (e.attributes == kFileAttributeArchive) {
      // Entries that are neither links nor folders end up here, devices and FIFOs included. If the
      // size cannot be read, the entry is still listed, with size 0.
      const std::uintmax_t size = it->file_size(type_ec);
      e.size = type_ec ? 0 : size;
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

// Opens an existing regular file for reading; -1 inside when it cannot be
// opened. Non-blocking, so that a FIFO or device behind the path cannot hang.
int OpenLocalFile(std::u16string_view path, std::uint64_t* size) {
  const int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    SetLastError(LastErrorOf(errno));
    return -1;
  }
  struct stat st {};
  // Checks the open descriptor and not the path, so type and size belong to the very file that
  // will be read. A folder can be opened read-only and is turned away here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    SetLastError(kErrorAccessDenied);
    return -1;
  }
  if (size != nullptr) *size = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

// Loops because pread may return less than asked. A short count therefore means the end of the
// file: 4 bytes asked at offset 8 of a 10-byte file give 2, and an offset at or past the end gives
// 0. The offset is passed with the call, so the descriptor's own position plays no part.
std::optional<std::size_t> ReadLocal(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::pread(fd, out.data() + done, out.size() - done,
                                static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Failed(LastErrorOf(errno), std::nullopt);
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// The size of a file and a source reading it, local or on a volume.
struct OpenSource {
  std::uint64_t size = 0;
  FileSource read;
  std::shared_ptr<ScopedFd> fd;  // a local file, kept open for `read`
};

std::optional<OpenSource> OpenForCopy(std::u16string_view path) {
  OpenSource s;
  if (const auto v = OnServedVolume(path)) {
    const std::optional<FileEntry> e = v->volumes->FileInfo(v->letter, v->inner);
    if (!e) return std::nullopt;
    if (e->IsFolder()) return Failed(kErrorAccessDenied, std::nullopt);
    s.size = e->size;
    // Captures a copy of the volume path, because v ends with this block while the source lives
    // on. Like the local source below, it counts a short read as failure, so a file that shrinks
    // during the copy fails it instead of giving a shortened target.
    s.read = [v = *v](std::uint64_t offset, std::span<std::uint8_t> out) {
      const auto got = v.volumes->ReadFile(v.letter, v.inner, offset, out);
      return got && *got == out.size();
    };
    return s;
  }
  const int fd = OpenLocalFile(path, &s.size);
  if (fd < 0) return std::nullopt;
  s.fd = std::make_shared<ScopedFd>(fd);
  // The lambda shares ownership of the descriptor, which stays open as long as a copy of read
  // exists.
  s.read = [fd = s.fd](std::uint64_t offset, std::span<std::uint8_t> out) {
    const auto got = ReadLocal(fd->get(), offset, out);
    return got && *got == out.size();
  };
  return s;
}

bool WriteLocalCopy(std::u16string_view target, const OpenSource& source) {
  const fs::path native = NativePath(target);
  // O_EXCL refuses a target that already exists. It also means that the unlink after a failure
  // removes a file created here, not one that was there before.
  const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Failed(LastErrorOf(errno), false);
  ScopedFd closer(fd);
  std::vector<std::uint8_t> chunk(kCopyChunk);
  std::uint32_t error = kErrorSuccess;
  for (std::uint64_t at = 0; at < source.size && error == kErrorSuccess;) {
    // Memory stays at one chunk whatever the file size: 150000 bytes go as 65536, 65536 and 18928.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), source.size - at));
    const std::span<std::uint8_t> part(chunk.data(), n);
    if (!source.read(at, part)) {
      // A short read can fail without setting an error. The code after the loop takes
      // kErrorSuccess for a finished copy, so a general failure is put in its place.
      error = GetLastError() != kErrorSuccess ? GetLastError() : kErrorGenFailure;
      break;
    }
    // write may take part of the data, so the rest is offered again. A return of 0 counts as a
    // full disk, since retrying it could loop forever.
    for (std::size_t done = 0; done < n;) {
      const ssize_t put = ::write(fd, part.data() + done, n - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        error = LastErrorOf(put < 0 ? errno : ENOSPC);
        break;
      }
      done += static_cast<std::size_t>(put);
    }
    at += n;
  }
  if (error != kErrorSuccess) {
    ::unlink(native.c_str());
    return Failed(error, false);
  }
  return Succeeded(true);
}

char16_t Fold(char16_t c) { return AsciiLower(c); }

bool Match(std::u16string_view name, std::u16string_view pattern) {
  // Iterative '*' matching with one back-track point.
  std::size_t n = 0, p = 0, star = std::u16string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || Fold(pattern[p]) == Fold(name[n]))) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      // The star first matches nothing. star keeps its place in the pattern, and mark the place in
      // the name where its match ends.
      star = p++;
      mark = n;
    } else if (star != std::u16string_view::npos) {
      // On a mismatch the latest star takes one more character and matching resumes behind it. For
      // aab against *b, mark goes from 0 to 1 to 2, where b matches. Earlier stars need no retry,
      // since a later star can absorb whatever they would have taken.
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

}  // namespace

bool MatchesWildcard(std::u16string_view name, std::u16string_view pattern) {
  if (pattern == u"*.*" || pattern == u"*") return true;
  if (Match(name, pattern)) return true;
  // "name.*" also names "name" without extension.
  return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == u".*" &&
         name.find(u'.') == std::u16string_view::npos &&
         Match(name, pattern.substr(0, pattern.size() - 2));
}

// Wildcards count in the last name alone; the folder part is used as written. No match is a
// failure with kErrorFileNotFound, so a returned list has at least one entry.
std::optional<std::vector<FileEntry>> FindFiles(std::u16string_view pattern) {
  const auto [folder, name_pattern] = SplitLast(pattern);
  std::optional<std::vector<FileEntry>> all;
  if (const auto v = OnServedVolume(pattern)) {
    const auto [inner_folder, unused] = SplitLast(v->inner);
    std::u16string_view f = inner_folder;
    // ListFolder gets the folder without its final backslash: C:\a\b\*.txt asks for a\b. For
    // C:\*.txt the folder is empty, and shortening an empty view would be undefined.
    if (!f.empty()) f.remove_suffix(1);
    all = v->volumes->ListFolder(v->letter, f);
  } else {
    all = ListLocal(folder);
  }
  if (!all) return std::nullopt;
  std::vector<FileEntry> matching;
  // directory_iterator leaves out the dot entries by itself, so this test matters for what
  // ListFolder returns.
  for (FileEntry& e : *all)
    if (e.name != u"." && e.name != u".." && MatchesWildcard(e.name, name_pattern))
      matching.push_back(std::move(e));
  if (matching.empty()) return Failed(kErrorFileNotFound, std::nullopt);
  return Succeeded(std::optional(std::move(matching)));
}

std::uint32_t GetFileAttributes(std::u16string_view path) {
  if (const auto v = OnServedVolume(path)) {
    const std::optional<FileEntry> e = v->volumes->FileInfo(v->letter, v->inner);
    return e ? Succeeded(e->attributes) : kInvalidFileAttributes;
  }
  std::error_code ec;
  const fs::path native = NativePath(path);
  // Looks at the link itself, so a link whose target is missing still counts as existing and gives
  // the reparse point attribute.
  const fs::file_status link = fs::symlink_status(native, ec);
  if (ec || !fs::exists(link)) return Failed(kErrorFileNotFound, kInvalidFileAttributes);
  return Succeeded(LocalAttributes(link, fs::status(native, ec)));
}

std::optional<std::uint64_t> GetFileSize(std::u16string_view path) {
  if (const auto v = OnServedVolume(path)) {
    const std::optional<FileEntry> e = v->volumes->FileInfo(v->letter, v->inner);
    if (!e) return std::nullopt;
    if (e->IsFolder()) return Failed(kErrorAccessDenied, std::nullopt);
    return Succeeded(std::optional(e->size));
  }
  std::uint64_t size = 0;
  // Opens the file to learn its size, so a local file that may not be read gives an error here
  // too.
  const int fd = OpenLocalFile(path, &size);
  if (fd < 0) return std::nullopt;
  ::close(fd);
  return Succeeded(std::optional(size));
}

// Local files are opened and closed within the call, so nothing carries over between reads, and
// the file behind the path may be a different one next time.
std::optional<std::size_t> ReadFileAt(std::u16string_view path, std::uint64_t offset,
                                      std::span<std::uint8_t> out) {
  if (const auto v = OnServedVolume(path)) {
    const auto got = v->volumes->ReadFile(v->letter, v->inner, offset, out);
    return got ? Succeeded(got) : std::nullopt;
  }
  const int fd = OpenLocalFile(path, nullptr);
  if (fd < 0) return std::nullopt;
  ScopedFd closer(fd);
  const auto got = ReadLocal(fd, offset, out);
  return got ? Succeeded(got) : std::nullopt;
}

bool CopyFile(std::u16string_view source, std::u16string_view target) {
  // The source is opened before the target is touched, so a missing source leaves no empty target
  // behind.
  std::optional<OpenSource> from = OpenForCopy(source);
  if (!from) return false;
  if (const auto v = OnServedVolume(target)) {
    // Applies to two different letters as well as to one. The whole source is then held in memory,
    // while a local source is read piece by piece as CreateFile asks for it.
    if (OnServedVolume(source)) {
      // The service holds a volume for the whole of a request: a source on a
      // served volume is read first, not while the target is written.
      auto bytes = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(from->size));
      if (!from->read(0, *bytes)) return Failed(GetLastError() != kErrorSuccess ? GetLastError()
                                                                                 : kErrorGenFailure,
                                                false);
      from->read = [bytes](std::uint64_t offset, std::span<std::uint8_t> out) {
        // The offset is checked first, so the subtraction cannot wrap, whereas offset + size could
        // for a huge offset.
        if (offset > bytes->size() || out.size() > bytes->size() - offset) return false;
        std::copy_n(bytes->begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
        return true;
      };
    }
    if (!v->volumes->CreateFile(v->letter, v->inner, from->size, from->read)) return false;
    return Succeeded(true);
  }
  return WriteLocalCopy(target, *from);
}

bool DeleteFile(std::u16string_view path) {
  if (const auto v = OnServedVolume(path)) {
    if (!v->volumes->DeleteFile(v->letter, v->inner)) return false;
    return Succeeded(true);
  }
  const fs::path native = NativePath(path);
  struct stat st {};
  // lstat does not follow links, so a link to a folder passes the folder test and the link itself
  // is removed, not its target.
  if (::lstat(native.c_str(), &st) != 0) return Failed(LastErrorOf(errno), false);
  if (S_ISDIR(st.st_mode)) return Failed(kErrorAccessDenied, false);
  if (::unlink(native.c_str()) != 0) return Failed(LastErrorOf(errno), false);
  return Succeeded(true);
}

// --- The volumes service's defaults: it serves no files ---------------------------

std::optional<std::vector<FileEntry>> Volumes::ListFolder(char16_t, std::u16string_view) {
  // OnServedVolume asks ServesFiles first, so the functions above reach this default only if a
  // service claims a letter without overriding the call. The error is set here because those
  // callers return a volume failure without setting one themselves.
  return Failed(kErrorPathNotFound, std::nullopt);
}

std::optional<FileEntry> Volumes::FileInfo(char16_t, std::u16string_view) {
  return Failed(kErrorPathNotFound, std::nullopt);
}

std::optional<std::size_t> Volumes::ReadFile(char16_t, std::u16string_view, std::uint64_t,
                                             std::span<std::uint8_t>) {
  return Failed(kErrorPathNotFound, std::nullopt);
}

bool Volumes::CreateFile(char16_t, std::u16string_view, std::uint64_t, const FileSource&) {
  return Failed(kErrorPathNotFound, false);
}

bool Volumes::DeleteFile(char16_t, std::u16string_view) { return Failed(kErrorPathNotFound, false); }

}  // namespace platform
