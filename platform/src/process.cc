#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/debug_output.h"
#include "platform/text.h"

extern char** environ;

namespace platform {
namespace {

constexpr std::chrono::milliseconds kPollStep{5};

void TraceFailure(const std::filesystem::path& program, const char* what, int error) {
  OutputDebugText(FromUtf8(std::string("[Process] ") + what + " " + program.string() + ": " +
                           std::strerror(error) + "\n"));
}

// Owns the spawn attribute objects for one start.
struct SpawnActions {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnActions() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnActions() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
};

}  // namespace

std::unique_ptr<Process> Process::Start(const std::filesystem::path& program,
                                        const std::vector<std::string>& arguments,
                                        const ProcessOptions& options) {
  std::vector<std::string> args;
  args.reserve(arguments.size() + 1);
  args.push_back(program.string());
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  SpawnActions spawn;
  // A group of its own, so that a kill also ends what the child started.
  posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&spawn.attributes, 0);
  if (!options.working_folder.empty())
    posix_spawn_file_actions_addchdir_np(&spawn.actions, options.working_folder.c_str());
  if (options.quiet) {
    posix_spawn_file_actions_addopen(&spawn.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&spawn.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  const int error =
      posix_spawn(&pid, args[0].c_str(), &spawn.actions, &spawn.attributes, argv.data(), environ);
  if (error != 0) {
    TraceFailure(program, "cannot start", error);
    return nullptr;
  }
  return std::unique_ptr<Process>(new Process(pid));
}

Process::~Process() {
  if (!reaped_) Kill();
}

bool Process::Poll() {
  if (reaped_) return true;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == 0) return false;
  reaped_ = true;
  if (r == pid_ && WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
  return true;
}

void Process::Kill() {
  if (reaped_) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  exit_code_.reset();
}

Process::WaitResult Process::Wait(Millis timeout, Clock& clock, const std::function<bool()>& stop) {
  const Millis deadline = DeadlineAfter(clock, timeout);
  for (;;) {
    if (Poll()) return WaitResult::kExited;
    if (stop && stop()) {
      Kill();
      return WaitResult::kStopped;
    }
    if (deadline != kInfinite && clock.Now() >= deadline) {
      Kill();
      return WaitResult::kTimedOut;
    }
    std::this_thread::sleep_for(kPollStep);
  }
}

}  // namespace platform
