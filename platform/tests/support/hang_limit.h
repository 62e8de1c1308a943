// The one real-time limit of tests that wait for simulated or threaded work to end.
// A test waits on the work itself (its last message, an event, an idle pool); this
// limit only turns a hang into a failure, so it is long enough that no machine, however
// slow or busy, reaches it while the work is still making progress.
#pragma once

#include <chrono>
#include <thread>

namespace platform::testing {

inline constexpr std::chrono::milliseconds kHangLimit = std::chrono::minutes(4);

// Polls `ready` (every `poll` of real time) until it holds; false only after
// kHangLimit, that is on a hang.
template <typename Pred>
bool WaitUntil(Pred&& ready, std::chrono::milliseconds poll = std::chrono::milliseconds(1)) {
  const auto give_up = std::chrono::steady_clock::now() + kHangLimit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace platform::testing
