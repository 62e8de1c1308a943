#include "platform/fake_clock.h"

#include <thread>

namespace platform {
namespace {

// Timed waits re-read the fake time at this real interval: Advance() cannot lock
// every waiter's mutex, so a wait never relies on being notified of a new time.
constexpr std::chrono::milliseconds kPollInterval(1);

struct WaiterCount {
  explicit WaiterCount(std::atomic<int>& n) : n_(n) { n_.fetch_add(1); }
  ~WaiterCount() { n_.fetch_sub(1); }
  std::atomic<int>& n_;
};

}  // namespace

FakeClock::FakeClock(Millis start) : now_ms_(start.count()) {}

void FakeClock::Advance(Millis duration) {
  if (duration > Millis(0)) now_ms_.fetch_add(duration.count());
}

bool FakeClock::AwaitWaiters(int n, std::chrono::milliseconds real_limit) const {
  auto end = std::chrono::steady_clock::now() + real_limit;
  while (waiters_.load() < n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

void FakeClock::Sleep(Millis duration) {
  if (duration <= Millis(0)) return;
  if (auto_advance_.load()) {
    Advance(duration);
    std::this_thread::yield();
    return;
  }
  const Millis end = DeadlineAfter(*this, duration);  // before counting as a waiter
  WaiterCount count(waiters_);
  while (Now() < end) std::this_thread::sleep_for(kPollInterval);
}

bool FakeClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          Millis deadline, const std::function<bool()>& ready) {
  if (deadline == kInfinite) {
    cv.wait(lock, ready);
    return true;
  }
  WaiterCount count(waiters_);
  while (!ready()) {
    if (Now() >= deadline) return false;
    cv.wait_for(lock, kPollInterval);
  }
  return true;
}

}  // namespace platform
