/*
 * Opens a regular file read-only and serves reads at any offset within the size it had when
 * opened. Open drops the old file first, refuses some paths by their spelling before it opens
 * anything, and stores the descriptor and size only after fstat shows a regular file. ReadAt works
 * from those two values and moves no file position, so reads may come in any order. An object owns
 * its descriptor, with -1 meaning none, and a move leaves the source closed.
 */
#include "shared/station_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/paths.h"
#include "platform/text.h"

namespace qv {
namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() &&
         platform::EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

bool HasParentComponent(std::u16string_view path) {
  std::size_t start = 0;
  // The bound includes size(), so the empty part after a closing separator is compared too; start
  // then passes size() and ends the loop.
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    if (path.substr(start, end - start) == u"..") return true;
    start = end + 1;
  }
  return false;
}

bool LeavesProgramFolder(std::u16string_view path) {
  if (HasParentComponent(path)) return true;
  const std::u16string folder = platform::ProgramFolder();  // ends with '\'
  if (!StartsWithNoCase(path, folder)) return false;
  std::u16string_view rest = path.substr(folder.size());
  return (!rest.empty() && IsSeparator(rest.front())) || rest.find(u':') != rest.npos;
}

StationFile::~StationFile() { Close(); }

StationFile::StationFile(StationFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

StationFile& StationFile::operator=(StationFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void StationFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

StationFile::OpenResult StationFile::Open(std::u16string_view path) {
  Close();
  if (LeavesProgramFolder(path)) return OpenResult::kOpenFailed;
  // The path as spelt, and only when that is not there the case-insensitive
  // walk. O_NONBLOCK: a FIFO put in the file's place must not hang the port's
  // worker.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  const std::string spelt = platform::NativePathAsSpelt(path).string();
  if (spelt.empty()) return OpenResult::kNotFound;
  int fd = ::open(spelt.c_str(), kFlags);
  int error = fd < 0 ? errno : 0;
  if (error == ENOENT || error == ENOTDIR) {
    const std::string native = platform::NativePath(path).string();
    if (native != spelt) {
      fd = ::open(native.c_str(), kFlags);
      error = fd < 0 ? errno : 0;
    }
  }
  if (fd < 0)
    return error == ENOENT || error == ENOTDIR ? OpenResult::kNotFound : OpenResult::kOpenFailed;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return OpenResult::kOpenFailed;
  }
  fd_ = fd;
  size_ = static_cast<std::uint64_t>(st.st_size);
  return OpenResult::kOk;
}

bool StationFile::ReadAt(std::uint64_t offset, void* out, std::size_t count) const {
  // Comparing with size_ - offset cannot overflow, as offset + count could: size 100 and offset 90
  // allow 10 bytes and refuse 11.
  if (fd_ < 0 || offset > size_ || count > size_ - offset) return false;
  auto* bytes = static_cast<unsigned char*>(out);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd_, bytes + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file has become shorter since Open; out may already hold part of the data.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace qv
