#include "settings/common_helpers.h"

#include "shared/fat_disk_tables.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "platform/debug_output.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "settings/md5.h"

namespace qv {
namespace fs = std::filesystem;
namespace {

constexpr std::uint32_t kLargestFat16Choice = 2097152;

struct ExFatRow {
  std::uint64_t below_sectors;
  std::uint32_t sectors_per_cluster;
};

constexpr ExFatRow kExFatTable[] = {
    {2076672, 32}, {66945024, 64}, {268173312, 256}, {1073479680, 512}, {4294705152, 1024},
};

// A file descriptor closed when it goes out of scope.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedFd(ScopedFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens an existing regular file for reading; -1 inside when it cannot be opened.
// Non-blocking open so that a FIFO or device behind the path cannot hang the caller.
ScopedFd OpenRegularFile(std::u16string_view path, std::uint64_t* size) {
  ScopedFd fd(::open(platform::NativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ScopedFd(-1);
  if (size) *size = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

constexpr std::size_t kDigestChunk = 16384;

// MD5 of a whole file; false when it cannot be opened or a read fails.
bool DigestFile(std::u16string_view path, MD5Digest& digest) {
  ScopedFd fd = OpenRegularFile(path, nullptr);
  if (fd.get() < 0) return false;
  MD5Context ctx;
  MD5Init(ctx);
  std::vector<std::uint8_t> chunk(kDigestChunk);
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    MD5Update(ctx, std::span(chunk).first(static_cast<std::size_t>(got)));
  }
  digest = MD5Final(ctx);
  return true;
}

std::u16string JoinWindows(std::u16string_view folder, std::u16string_view name) {
  std::u16string path(folder);
  if (!path.empty() && path.back() != u'\\' && path.back() != u'/') path.push_back(u'\\');
  return path + std::u16string(name);
}

// Counts below a folder given both natively (to list it) and in the caller's
// Windows form (for the debug lines). The listing never reports "." and "..".
std::uint32_t CountBelow(const fs::path& native, std::u16string_view shown) {
  std::uint32_t count = 0;
  std::error_code ec;
  for (fs::directory_iterator it(native, ec), end; !ec && it != end; it.increment(ec)) {
    const std::u16string name = platform::FromUtf8(it->path().filename().string());
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) {
      ++count;
      continue;
    }
    if (name == u"System Volume Information") continue;
    const std::u16string sub = JoinWindows(shown, name);
    ++count;
    platform::OutputDebugText(sub + u"\n");
    count += CountBelow(it->path(), sub);
  }
  return count;
}

}  // namespace

std::uint64_t ParseDecimalU64(std::u16string_view text) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    const std::uint64_t digit = c - u'0';
    if (value > (kMax - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

std::uint8_t DecideFATClusterSize(int fat_type, std::uint32_t sectors) {
  if (fat_type == -1) fat_type = sectors <= kLargestFat16Choice ? 16 : 32;
  if (fat_type == 16) return fat_tables::LookUp(fat_tables::kDskTableFAT16, sectors);
  if (fat_type == 32) return fat_tables::LookUp(fat_tables::kDskTableFAT32, sectors);
  return 0;
}

std::uint32_t GetExFatClusterSize(std::uint64_t sectors) {
  for (const ExFatRow& row : kExFatTable)
    if (sectors < row.below_sectors) return row.sectors_per_cluster;
  return 0;
}

std::uint64_t GetFileSizeByPath(std::u16string_view path) {
  std::uint64_t size = 0;
  ScopedFd fd = OpenRegularFile(path, &size);
  return fd.get() < 0 ? 0 : size;
}

int CompareFilesByMD5(std::u16string_view path1, std::u16string_view path2) {
  MD5Digest first{}, second{};
  if (!DigestFile(path1, first) || !DigestFile(path2, second)) return 0;
  return first == second ? 1 : 0;
}

std::uint32_t CountFilesRecursive(std::u16string_view folder) {
  return CountBelow(platform::NativePath(folder), folder);
}

std::uint64_t FolderBytes(std::u16string_view folder) {
  std::error_code ec;
  std::uint64_t sum = 0;
  for (fs::recursive_directory_iterator it(platform::NativePath(folder), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code entry_ec;
    if (it->is_regular_file(entry_ec)) {
      const std::uintmax_t size = it->file_size(entry_ec);
      if (!entry_ec) sum += size;
    }
  }
  return sum;
}

void GetOwnModuleName(std::span<char16_t> out) {
  if (out.empty()) return;
  const std::u16string folder = platform::ProgramFolder();
  platform::CopyToField(out.data(), out.size(), folder.size() < out.size() ? folder : u"");
}

}  // namespace qv
