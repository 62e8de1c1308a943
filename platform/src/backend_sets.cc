/*
 * Keeps a process-wide table of named factories, which begins with "linux", and starts the set a
 * name selects. ChosenBackendSet gets that name from the command line or environment, and
 * StartBackendSet looks it up.
 */
#include "platform/backend_sets.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace platform {
namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, BackendSetFactory, std::less<>> sets{{"linux", StartLinuxBackends}};
};

Registry& Sets() {
  static Registry registry;
  return registry;
}

}  // namespace

void RegisterBackendSet(std::string name, BackendSetFactory factory) {
  Registry& r = Sets();
  std::lock_guard<std::mutex> lock(r.mu);
  // Registering a name again replaces its factory.
  r.sets[std::move(name)] = std::move(factory);
}

std::vector<std::string> BackendSetNames() {
  Registry& r = Sets();
  std::lock_guard<std::mutex> lock(r.mu);
  std::vector<std::string> names;
  for (const auto& [name, factory] : r.sets) names.push_back(name);
  return names;
}

BackendSetStart StartBackendSet(std::string_view name, const BackendSetOptions& options) {
  // Copied out so that the lock is released before the factory runs, which may then use the
  // registry itself. BackendSetNames below also needs the same non-recursive mutex.
  BackendSetFactory factory;
  {
    Registry& r = Sets();
    std::lock_guard<std::mutex> lock(r.mu);
    auto it = r.sets.find(name);
    if (it != r.sets.end()) factory = it->second;
  }
  if (!factory) {
    BackendSetStart start;
    std::string known;
    for (const std::string& n : BackendSetNames()) known += (known.empty() ? "" : ", ") + n;
    start.error = "unknown device backends \"" + std::string(name) + "\" (known: " + known + ")";
    start.exit_code = 2;
    return start;
  }
  return factory(options);
}

std::string ChosenBackendSet(int argc, const char* const* argv) {
  static constexpr std::string_view kOption = "--devices=";
  std::optional<std::string> chosen;
  // The last --devices= wins over earlier ones and over QV_DEVICES. An empty value after the
  // option still counts as chosen, while an empty variable falls through to the default.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    if (arg.substr(0, kOption.size()) == kOption) chosen = std::string(arg.substr(kOption.size()));
  }
  if (chosen) return *chosen;
  const char* env = std::getenv("QV_DEVICES");
  if (env != nullptr && *env != '\0') return env;
  return kDefaultBackendSet;
}

}  // namespace platform
