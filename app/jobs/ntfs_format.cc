/*
 * Formats a drive by running an external runner program up to three times, then copies a folder
 * tree onto the new volume. NTFSFormat reacts to the outcome of each run: it tries again, gives
 * up, or goes on to CopyFolderToVolume. That function picks the destination by what the drive
 * letter leads to: a mounted folder is written through the file system, a bare device or image
 * through a loaded NTFS library. CopyTree walks the source once for both, seeing only the
 * TreeWriter interface. Results pass upward as 1, 0 or -1, and the stop callback is asked during
 * the runner's wait and before each entry.
 */
#include "jobs/ntfs_format.h"

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <system_error>

#include "ntfs_volume/ntfs_volume.h"

#include "platform/format.h"
#include "platform/library.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"
#include "utility/utility.h"

namespace qv::jobs {
namespace {

namespace fs = std::filesystem;

constexpr std::u16string_view kTraceTag = u"QV520DIDero_201012D";
constexpr std::u16string_view kNtfsLibraryName = u"QVNtfs.dll";

template <typename... Args>
void Trace(std::u16string_view format, const Args&... args) {
  utility::OutputDbgEncMsg(kTraceTag, 1, format, args...);
}

bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// kDone and kFailed both mean that the runner exited by itself; NTFSFormat tries again only after
// kFailed and kNotStarted.
enum class RunOutcome { kDone, kFailed, kNotStarted, kTimedOut, kStopped };

RunOutcome RunOnce(const NtfsFormatRun& run, const std::vector<std::string>& args) {
  auto process = platform::Process::Start(run.runner, args, {run.working_folder, true});
  if (!process) return RunOutcome::kNotStarted;
  platform::Clock& clock = run.clock ? *run.clock : platform::SystemClock();
  switch (process->Wait(run.timeout, clock, run.stopped)) {
    case platform::Process::WaitResult::kStopped: return RunOutcome::kStopped;
    case platform::Process::WaitResult::kTimedOut: return RunOutcome::kTimedOut;
    case platform::Process::WaitResult::kExited: break;
  }
  // The runner reports success with a nonzero exit code, so exit code 1 gives kDone and 0 gives
  // kFailed. A missing exit code is read as 0 and counts as failed too.
  return process->ExitCode().value_or(0) != 0 ? RunOutcome::kDone : RunOutcome::kFailed;
}

// An empty callback means that nobody can stop the job; calling it without this test would throw
// std::bad_function_call.
bool Stopped(const std::function<bool()>& stopped) { return stopped && stopped(); }

// Where a copy writes: a folder of the station's file system, or a volume that
// no file system has mounted. Targets end with a backslash (or are empty: the
// volume's root).
class TreeWriter {
 public:
  virtual ~TreeWriter() = default;
  virtual void MakeFolder(std::u16string_view path) = 0;  // the copy tells when it failed
  virtual bool CopyFile(const fs::path& from, std::u16string_view to) = 0;
};

class FolderWriter : public TreeWriter {
 public:
  void MakeFolder(std::u16string_view path) override {
    std::error_code ec;
    // The error_code overload keeps a failure from throwing, and a folder that already exists is
    // no error. A folder that could not be made shows up when a file is copied into it.
    fs::create_directory(platform::NativePath(path), ec);
  }
  bool CopyFile(const fs::path& from, std::u16string_view to) override {
    std::error_code ec;
    return fs::copy_file(from, platform::NativePath(to), fs::copy_options::overwrite_existing, ec);
  }
};

// The NTFS volume writer of the program folder ("QVNtfs.dll").
class NtfsWriter : public TreeWriter {
 public:
  // The destructor body runs before library_ is destroyed, so the volume is closed while the
  // library's code is still loaded.
  ~NtfsWriter() override { Close(); }
  bool Open(const fs::path& volume) {
    library_ = platform::SharedLibrary::Load(kNtfsLibraryName);
    if (!library_) return false;
    const auto open = library_->Function<QvNtfsOpenVolumeFn>("QvNtfsOpenVolume");
    make_folder_ = library_->Function<QvNtfsMakeFolderFn>("QvNtfsMakeFolder");
    copy_file_ = library_->Function<QvNtfsCopyFileFn>("QvNtfsCopyFile");
    close_ = library_->Function<QvNtfsCloseVolumeFn>("QvNtfsCloseVolume");
    // All four functions are required before the volume is opened, so a volume is never opened
    // that could not be closed again. On each failure volume_ stays null and Close does nothing.
    if (!open || !make_folder_ || !copy_file_ || !close_) return false;
    volume_ = open(volume.c_str());
    return volume_ != nullptr;
  }
  // True only when an open volume was closed with result 1. Clearing volume_ makes a second call,
  // such as the destructor's after an explicit Close, harmless; it returns false.
  bool Close() {
    if (volume_ == nullptr) return false;
    const bool closed = close_(volume_) == 1;
    volume_ = nullptr;
    return closed;
  }
  void MakeFolder(std::u16string_view path) override {
    make_folder_(volume_, std::u16string(path).c_str());
  }
  bool CopyFile(const fs::path& from, std::u16string_view to) override {
    return copy_file_(volume_, std::u16string(to).c_str(), from.c_str()) == 1;
  }

 private:
  // Holds the library that the function pointers below point into, so it must live as long as they
  // are used.
  std::unique_ptr<platform::SharedLibrary> library_;
  QvNtfsMakeFolderFn make_folder_ = nullptr;
  QvNtfsCopyFileFn copy_file_ = nullptr;
  QvNtfsCloseVolumeFn close_ = nullptr;
  void* volume_ = nullptr;
};

struct VolumeFile {
  fs::path file;         // the block device or image file
  std::u16string inside;  // the target's path inside the volume
};

// The volume behind a target "X:\..." when no file system has it mounted: the
// letter leads to a block device or an image file instead of a folder.
std::optional<VolumeFile> VolumeFileOf(std::u16string_view target) {
  // The size test comes first, as it makes the three index reads and the later substr(3) valid.
  if (target.size() < 3 || !IsDriveLetter(target[0]) || target[1] != u':' || target[2] != u'\\')
    return std::nullopt;
  std::error_code ec;
  // Resolves the links behind "X:" to the final path. A letter that leads nowhere gives no volume,
  // and the caller then writes through the file system.
  const fs::path file = fs::canonical(platform::NativePath(target.substr(0, 2)), ec);
  if (ec) return std::nullopt;
  struct stat st {};
  // A mounted letter resolves to a folder, which is neither a block device nor a regular file, and
  // so is rejected here.
  if (::stat(file.c_str(), &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISREG(st.st_mode)))
    return std::nullopt;
  // Drops the "X:\" prefix: "E:\docs\" becomes "docs\", and "E:\" becomes the empty path of the
  // volume's root.
  return VolumeFile{file, std::u16string(target.substr(3))};
}

// The files and folders below `source` into `target`, sub-folders first
// created: 1 all copied, 0 a file copy failed, -1 stopped before an entry.
int CopyTree(const std::function<bool()>& stopped, std::u16string_view source,
             std::u16string_view target, TreeWriter& writer) {
  std::error_code ec;
  fs::directory_iterator it(platform::NativePath(source), ec);
  if (ec) return 1;  // nothing found to copy
  for (const fs::directory_entry& entry : it) {
    // Checked between entries only, so a file copy that has begun is finished before the stop
    // takes effect.
    if (Stopped(stopped)) return -1;
    const std::u16string name = platform::FromUtf8(entry.path().filename().string());
    // Relies on `target` being empty or ending with a backslash: "E:\" and "a.txt" give
    // "E:\a.txt". The recursive call below adds the backslash for a sub-folder, passing
    // "E:\docs\".
    const std::u16string to = std::u16string(target) + name;
    if (entry.is_directory(ec)) {
      // is_directory follows links, so a link to a folder gets this far and must be skipped here;
      // a link back to a parent would otherwise recurse without end.
      if (entry.is_symlink(ec)) continue;
      writer.MakeFolder(to);
      const int result = CopyTree(stopped, std::u16string(source) + u"\\" + name, to + u"\\", writer);
      // A failure or a stop in a sub-folder ends the whole walk at once; what was already copied
      // stays on the target.
      if (result <= 0) return result;
      continue;
    }
    if (!writer.CopyFile(entry.path(), to)) return 0;
  }
  return 1;
}

}  // namespace

std::vector<std::string> FmtRunnerArguments(char16_t letter, std::u16string_view label) {
  std::vector<std::string> args = {platform::ToUtf8(platform::Format(u"%c:\\", letter))};
  if (!label.empty()) args.push_back(platform::ToUtf8(label));
  return args;
}

int NTFSFormat(const NtfsFormatRun& run, std::u16string_view label, char16_t letter,
               std::u16string_view copy_folder) {
  if (!IsDriveLetter(letter)) return 0;
  const std::vector<std::string> args = FmtRunnerArguments(letter, label);
  platform::Clock& clock = run.clock ? *run.clock : platform::SystemClock();
  for (int attempt = 1; attempt <= kFmtRunnerTries; ++attempt) {
    switch (RunOnce(run, args)) {
      case RunOutcome::kNotStarted:
        Trace(u"[%d][ERROR][NTFSFormat] ShellExecuteEx() FAIL !!\n", run.port);
        // This continues the for loop, not the switch: a runner that did not start is tried again
        // without a pause, and the attempt still counts.
        continue;
      case RunOutcome::kStopped:
        return -1;
      case RunOutcome::kTimedOut:
        Trace(u"[%d][ERROR][NTFSFormat] NTFS format (%c:) did not finish !!\n", run.port, letter);
        // A timeout is final: with the default limit, another try could hold the port for 15 more
        // minutes.
        return 0;
      case RunOutcome::kFailed:
        Trace(u"[%d][ERROR][NTFSFormat] NTFS format retry-%d (%c:) \n", run.port, attempt, letter);
        clock.Sleep(kFmtRunnerRetryPause);
        continue;
      case RunOutcome::kDone:
        // Leaves only the switch; the code below it is reached by a successful run alone.
        break;
    }
    Trace(u"[%d][INFO][NTFSFormat] NTFS format (%c:) Done !\n", run.port, letter);
    std::error_code ec;
    if (!copy_folder.empty() && fs::is_directory(platform::NativePath(copy_folder), ec))
      return CopyFolderToVolume(run.stopped, copy_folder, platform::Format(u"%c:\\", letter));
    return 1;
  }
  return 0;
}

int CopyFolderToVolume(const std::function<bool()>& stopped, std::u16string_view source,
                       std::u16string_view target) {
  std::error_code ec;
  if (!fs::is_directory(platform::NativePath(source), ec)) return 1;  // nothing found to copy
  if (const std::optional<VolumeFile> volume = VolumeFileOf(target)) {
    NtfsWriter writer;
    if (!writer.Open(volume->file)) return 0;
    const int result = CopyTree(stopped, source, volume->inside, writer);
    // Closed explicitly because the destructor would discard the result, and a failed close must
    // be reported.
    const bool closed = writer.Close();
    // A failed close turns only a full success into 0; a stop (-1) stays a stop.
    return result == 1 && !closed ? 0 : result;
  }
  FolderWriter writer;
  return CopyTree(stopped, source, target, writer);
}

}  // namespace qv::jobs
