// The shared library BinSort: loaded by the flash initialisation engine as
// "BinSort_K537.dll" or "BinSort_K537_B.dll" for each sorting run. Nothing leaves it
// but its exports; no exception crosses its boundary.
#include <cstdint>

#include "binsort/sort_main.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "utility/file_version.h"

QV_EMBED_FILE_VERSION();

#define QV_BINSORT_EXPORT extern "C" __attribute__((visibility("default")))

// One whole sorting run on the calling thread, on that thread's clock: the
// system's, or the one its caller installed for the call (platform/clock.h), so
// a run's waits and times are those of the port it sorts.
QV_BINSORT_EXPORT std::uint8_t __SortMain(const _stSortInput* input, DgProgressCallback progress,
                                          DgCmdCallback command, const char* token) {
  try {
    binsort::RunEnv env;
    env.clock = &platform::ThreadClock();
    env.seed = static_cast<std::uint32_t>(env.clock->Now().count());
    env.host_folder = platform::ProgramFolder();
    return binsort::S_SortMain(input, progress, command, token, env);
  } catch (...) {
    return 0;
  }
}

// The version text goes into the sort-out; the caller's buffer is left as it is.
QV_BINSORT_EXPORT void __GetBinSortVersion(char* /*buffer*/) {}

// Die-level sorting is not part of this build.
QV_BINSORT_EXPORT std::uint8_t __DieSortMain(std::uint32_t, std::uint32_t, std::uint32_t, const char*) { return 0; }
