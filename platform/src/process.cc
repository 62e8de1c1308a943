/*
 * Starts child processes in two ways. Process::Start spawns a child that the returned object owns:
 * Poll, Wait and Kill act on it, and the destructor kills it if it has not been reaped.
 * StartDetached forks twice, so that the program runs on with no owner, and reports only whether
 * it started. reaped_ is the state the object's methods share: once it is set, the pid is no
 * longer waited for or signalled.
 */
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

// The program's path and its arguments as an argv array (null-terminated).
struct ArgumentVector {
  std::vector<std::string> texts;
  // Points into texts, which must stay unchanged once these pointers are taken.
  std::vector<char*> argv;
  ArgumentVector(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    texts.reserve(arguments.size() + 1);
    texts.push_back(program.string());
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    for (std::string& a : texts) argv.push_back(a.data());
    argv.push_back(nullptr);
  }
  const char* path() const { return texts[0].c_str(); }
};

}  // namespace

std::unique_ptr<Process> Process::Start(const std::filesystem::path& program,
                                        const std::vector<std::string>& arguments,
                                        const ProcessOptions& options) {
  ArgumentVector args(program, arguments);
  std::vector<char*>& argv = args.argv;

  SpawnActions spawn;
  // A group of its own, so that a kill also ends what the child started.
  posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means the child's own pid becomes the group id, which Kill relies on when it signals
  // -pid_.
  posix_spawnattr_setpgroup(&spawn.attributes, 0);
  if (!options.working_folder.empty())
    posix_spawn_file_actions_addchdir_np(&spawn.actions, options.working_folder.c_str());
  if (options.quiet) {
    posix_spawn_file_actions_addopen(&spawn.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&spawn.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  const int error =
      posix_spawn(&pid, args.path(), &spawn.actions, &spawn.attributes, argv.data(), environ);
  if (error != 0) {
    TraceFailure(program, "cannot start", error);
    return nullptr;
  }
  return std::unique_ptr<Process>(new Process(pid));
}

bool Process::StartDetached(const std::filesystem::path& program,
                            const std::vector<std::string>& arguments,
                            const ProcessOptions& options) {
  // Everything the children use is made before the fork: between fork and
  // exec only async-signal-safe calls are made.
  ArgumentVector args(program, arguments);
  std::vector<char*>& argv = args.argv;
  const std::string folder = options.working_folder.string();
  int report[2];  // the grandchild's exec failure, as its errno; closed by a good exec
  if (::pipe2(report, O_CLOEXEC) != 0) {
    TraceFailure(program, "cannot start", errno);
    return false;
  }
  const pid_t middle = ::fork();
  if (middle < 0) {
    // Saved first, because the close calls may overwrite errno.
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    TraceFailure(program, "cannot start", error);
    return false;
  }
  if (middle == 0) {
    ::close(report[0]);
    ::setsid();
    // The second fork leaves the grandchild with a parent that exits at once, so this process
    // never has to reap it.
    const pid_t child = ::fork();
    if (child != 0) ::_exit(child < 0 ? 1 : 0);
    int error = 0;
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) error = errno;
    if (error == 0 && options.quiet) {
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        // If the standard descriptors were closed, open may return 1 or 2 itself; closing it then
        // would undo the redirection.
        if (null > STDERR_FILENO) ::close(null);
      }
    }
    if (error == 0) {
      ::execve(args.path(), argv.data(), environ);
      error = errno;
    }
    ssize_t written = ::write(report[1], &error, sizeof error);
    (void)written;
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  // The middle process exits right after its fork, so this wait is short and leaves no zombie.
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got = 0;
  do {
    // Ends with 0 bytes once a good exec has closed the last write end; that is why this process
    // closed its own first.
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // The middle process passes on only an exit status, not its errno, so EAGAIN is reported for a
    // failure there.
    TraceFailure(program, "cannot start", EAGAIN);
    return false;
  }
  if (got == static_cast<ssize_t>(sizeof error)) {
    TraceFailure(program, "cannot start", error);
    return false;
  }
  return true;
}

Process::~Process() {
  if (!reaped_) Kill();
}

bool Process::Poll() {
  if (reaped_) return true;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == 0) return false;
  // Also set when waitpid fails, so that polling ends; exit_code_ is filled only for a normal
  // exit, not for a death by signal.
  reaped_ = true;
  if (r == pid_ && WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
  return true;
}

void Process::Kill() {
  // After reaping, the system may give the pid to another process, so no signal may be sent.
  if (reaped_) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  // A killed process reports no exit code, even if it ended by itself just before the signal.
  exit_code_.reset();
}

Process::WaitResult Process::Wait(Millis timeout, Clock& clock, const std::function<bool()>& stop) {
  const Millis deadline = DeadlineAfter(clock, timeout);
  for (;;) {
    // Checked first, so a child that has already ended counts as exited even when the deadline has
    // passed or stop would return true.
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
