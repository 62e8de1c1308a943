#include "jobs/ntfs_format.h"

#include <system_error>

#include "platform/format.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"
#include "utility/utility.h"

namespace qv::jobs {
namespace {

namespace fs = std::filesystem;

constexpr std::u16string_view kTraceTag = u"QV520DIDero_201012D";

template <typename... Args>
void Trace(std::u16string_view format, const Args&... args) {
  utility::OutputDbgEncMsg(kTraceTag, 1, format, args...);
}

bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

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
  return process->ExitCode().value_or(0) != 0 ? RunOutcome::kDone : RunOutcome::kFailed;
}

bool Stopped(const std::function<bool()>& stopped) { return stopped && stopped(); }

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
        continue;
      case RunOutcome::kStopped:
        return -1;
      case RunOutcome::kTimedOut:
        Trace(u"[%d][ERROR][NTFSFormat] NTFS format (%c:) did not finish !!\n", run.port, letter);
        return 0;
      case RunOutcome::kFailed:
        Trace(u"[%d][ERROR][NTFSFormat] NTFS format retry-%d (%c:) \n", run.port, attempt, letter);
        clock.Sleep(kFmtRunnerRetryPause);
        continue;
      case RunOutcome::kDone:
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
  fs::directory_iterator it(platform::NativePath(source), ec);
  if (ec) return 1;  // nothing found to copy
  for (const fs::directory_entry& entry : it) {
    if (Stopped(stopped)) return -1;
    const std::u16string name = platform::FromUtf8(entry.path().filename().string());
    const std::u16string to = std::u16string(target) + name;
    if (entry.is_directory(ec)) {
      if (entry.is_symlink(ec)) continue;
      fs::create_directory(platform::NativePath(to), ec);  // result not needed: the copy tells
      const int result =
          CopyFolderToVolume(stopped, std::u16string(source) + u"\\" + name, to + u"\\");
      if (result <= 0) return result;
      continue;
    }
    if (!fs::copy_file(entry.path(), platform::NativePath(to), fs::copy_options::overwrite_existing,
                       ec))
      return 0;
  }
  return 1;
}

}  // namespace qv::jobs
