// A clock for tests: time moves only when the test (or a sleeper) moves it.
//
// Advance() moves time forward and wakes every timed wait that has become due.
// In auto-advance mode Sleep() moves time forward by its own duration at once,
// so retry loops that sleep between attempts run instantly; timed waits
// (WaitUntil) never move time themselves. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/clock.h"

namespace platform {

class FakeClock : public Clock {
 public:
  explicit FakeClock(Millis start = Millis(0));

  void Advance(Millis duration);
  void SetAutoAdvance(bool on) { auto_advance_.store(on); }

  // Threads currently inside Sleep() or a WaitUntil() with a finite deadline,
  // so a test can advance time once the code under test is waiting.
  int Waiters() const { return waiters_.load(); }
  // Blocks (in real time, at most `real_limit`) until Waiters() >= n.
  bool AwaitWaiters(int n, std::chrono::milliseconds real_limit = std::chrono::seconds(10)) const;

  Millis Now() const override { return Millis(now_ms_.load()); }
  void Sleep(Millis duration) override;
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Millis deadline,
                 const std::function<bool()>& ready) override;

 private:
  std::atomic<std::int64_t> now_ms_;
  std::atomic<bool> auto_advance_{false};
  std::atomic<int> waiters_{0};
};

}  // namespace platform
