// Child programs: started with an argument vector (never through a shell),
// waited for with a time-out on an injectable clock, stopped on request.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace platform {

struct ProcessOptions {
  std::filesystem::path working_folder;  // empty: the caller's
  bool quiet = false;                    // standard output and error to /dev/null
};

class Process {
 public:
  // Starts `program` (a path; no search of PATH) with `arguments` as its
  // argv[1..]. Null when it cannot be started (the reason goes to the debug
  // output).
  static std::unique_ptr<Process> Start(const std::filesystem::path& program,
                                        const std::vector<std::string>& arguments,
                                        const ProcessOptions& options = {});
  // Starts `program` as Start does, but on its own: in a session of its own,
  // not a child of this process (so never killed with it, and reaped by the
  // system, never left a zombie). True once the program is running; false when
  // it cannot be started (the reason goes to the debug output). Any thread.
  static bool StartDetached(const std::filesystem::path& program,
                            const std::vector<std::string>& arguments,
                            const ProcessOptions& options = {});
  // A child still running is killed; the child is always reaped.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  enum class WaitResult { kExited, kTimedOut, kStopped };
  // Waits until the child ends, `timeout` passes on `clock`, or `stop` (when
  // given) returns true; a child still running then is killed and reaped. The
  // child is looked at every few milliseconds.
  WaitResult Wait(Millis timeout, Clock& clock, const std::function<bool()>& stop = {});
  // The exit status of an ended child: its exit code, or nullopt when it was
  // ended by a signal or has not ended.
  std::optional<int> ExitCode() const { return exit_code_; }
  bool Ended() const { return reaped_; }
  // Ends the child and the programs it started (SIGKILL to its process group)
  // and reaps it.
  void Kill();
  int Pid() const { return pid_; }

 private:
  explicit Process(int pid) : pid_(pid) {}
  bool Poll();  // true once reaped

  int pid_;
  bool reaped_ = false;
  std::optional<int> exit_code_;
};

}  // namespace platform
