// Named sets of device backends: the USB tree, device nodes, device events,
// SCSI transport and volumes a program runs on, chosen by name at its start.
//
// "linux" is always there: the real USB tree of this machine (platform/linux).
// A program registers its others ("sim": a simulated board) before it chooses.
// A started set installs its services as the process's backends and puts the
// previous ones back when it ends.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/sysfs_tree.h"

namespace platform {

// What a set needs from the program: the maker's VID:PID pairs (asked at each
// check of a drive; linux only).
struct BackendSetOptions {
  linuxdev::MakerIdSource makers;
};

class BackendSet {
 public:
  virtual ~BackendSet() = default;
};

struct BackendSetStart {
  std::unique_ptr<BackendSet> set;  // null: the start failed, `error` says why
  std::vector<std::string> lines;   // what the start has to say, a line each
  std::string error;
  int exit_code = 1;  // the program's exit code when the start failed
};

using BackendSetFactory = std::function<BackendSetStart(const BackendSetOptions& options)>;

// Adds or replaces the set `name`.
void RegisterBackendSet(std::string name, BackendSetFactory factory);
// The names of every set, sorted.
std::vector<std::string> BackendSetNames();
// Starts the set `name`; an unknown name fails with exit code 2.
BackendSetStart StartBackendSet(std::string_view name, const BackendSetOptions& options);

inline constexpr char kDefaultBackendSet[] = "sim";
// The set a program is asked for: the last "--devices=<name>" among its
// arguments, else $QV_DEVICES when set and not empty, else "sim".
std::string ChosenBackendSet(int argc, const char* const* argv);

// The "linux" set's start (registered from the beginning).
BackendSetStart StartLinuxBackends(const BackendSetOptions& options);

}  // namespace platform
