// The one real-time limit of tests that wait for simulated or threaded work to end.
// A test waits on the work itself (its last message, an event, an idle pool); this
// limit only turns a hang into a failure, so it is long enough that no machine, however
// slow or busy, reaches it while the work is still making progress.
#pragma once

#include <chrono>

namespace platform::testing {

inline constexpr std::chrono::milliseconds kHangLimit = std::chrono::minutes(4);

}  // namespace platform::testing
