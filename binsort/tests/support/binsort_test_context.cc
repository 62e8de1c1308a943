/*
 * Creates an engine context wired to SimHost's static callbacks, running on a clock that the
 * caller owns and keeps alive.
 */
#include "binsort_test_context.h"

#include "platform/paths.h"

namespace binsort_test {

std::unique_ptr<binsort::sThrd> NewSimContext(SimHost& host, platform::FakeClock& clock,
                                              const std::filesystem::path& folder, std::uint32_t seed) {
  clock.SetAutoAdvance(true);
  binsort::RunEnv env;
  env.clock = &clock;
  env.seed = seed;
  env.host_folder = platform::WindowsPath(folder) + u"\\";
  std::unique_ptr<binsort::sThrd> t = binsort::NewContext(env, SimHost::ProgressCallback, SimHost::CommandCallback);
  // CommandCallback finds the host through this value, so it is set before commands run.
  t->handle = host.user();
  t->bVxChip = 6;
  binsort::S_SetControllerAddressMap(*t, false);
  return t;
}

}  // namespace binsort_test
