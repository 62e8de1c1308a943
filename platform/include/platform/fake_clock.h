// A clock for tests: time moves only when the test (or a sleeper) moves it.
//
// Advance() moves time forward and wakes every timed wait that has become due.
// In auto-advance mode Sleep() moves time forward by its own duration at once,
// so retry loops that sleep between attempts run instantly; timed waits
// (WaitUntil) never move time themselves. Thread-safe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace platform {

class FakeClock : public Clock {
 public:
  explicit FakeClock(Millis start = Millis(0));
  ~FakeClock() override;
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  void Advance(Millis duration);
  void SetAutoAdvance(bool on) { auto_advance_.store(on); }

  // Threads currently inside Sleep() or a WaitUntil() with a finite deadline,
  // so a test can advance time once the code under test is waiting.
  int Waiters() const { return waiters_.load(); }
  // Blocks (in real time, at most `real_limit`) until Waiters() >= n. The default
  // limit only catches a hang: a slow or busy machine never reaches it.
  bool AwaitWaiters(int n, std::chrono::milliseconds real_limit = std::chrono::minutes(4)) const;

  Millis Now() const override { return Millis(now_ms_.load()); }
  void Sleep(Millis duration) override;
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Millis deadline,
                 const std::function<bool()>& ready) override;

 private:
  // A WaitUntil() with a finite deadline, waiting on its caller's cv.
  struct TimedWait {
    std::mutex* mu;
    std::condition_variable* cv;
    std::uint64_t seen = 0;  // the advance it was last woken for
    bool busy = false;       // the notifier is waking it
  };
  class WaiterCount;

  void Register(TimedWait& w);
  void Unregister(TimedWait& w);
  void NotifierBody();

  std::atomic<std::int64_t> now_ms_;
  std::atomic<bool> auto_advance_{false};
  std::atomic<int> waiters_{0};  // changed under mu_

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;  // time, waiter count, a timed wait woken
  std::uint64_t advances_ = 0;               // guarded by mu_
  std::vector<TimedWait*> timed_;            // guarded by mu_
  mutable int awaiting_ = 0;                 // guarded by mu_: threads in AwaitWaiters()
  int sleeping_ = 0;                         // guarded by mu_: threads in Sleep()
  bool stop_ = false;                        // guarded by mu_
  std::thread notifier_;                     // started by the first advance under a timed wait
};

}  // namespace platform
