// Time, sleeps and timed waits through one injectable clock.
//
// Everything in the station that waits, retries or measures time takes a Clock,
// so tests run the same code on a FakeClock (fake_clock.h) and never wait for
// real seconds. Times are milliseconds on a monotonic scale whose origin is the
// clock's own; only differences mean anything.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace platform {

using Millis = std::chrono::milliseconds;

// A time-out or deadline without limit.
inline constexpr Millis kInfinite = Millis::max();

class Clock {
 public:
  virtual ~Clock() = default;

  // Current time. Never goes back. Any thread.
  virtual Millis Now() const = 0;

  // Returns after `duration` has passed on this clock. Any thread.
  virtual void Sleep(Millis duration) = 0;

  // Waits on `cv` until `ready()` holds or Now() reaches `deadline` (kInfinite:
  // no limit). `lock` locks the mutex that guards what `ready` reads; it is held
  // on entry and on return and released while waiting. Returns ready().
  virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         Millis deadline, const std::function<bool()>& ready) = 0;
};

// The real monotonic clock. Process-wide, stateless, never destroyed.
Clock& SystemClock();

// Now() + timeout, or kInfinite for an infinite or overflowing time-out.
Millis DeadlineAfter(const Clock& clock, Millis timeout);

// The clock of the calling thread: the one the innermost ScopedThreadClock of
// this thread installed, else the system clock. Services that wait on behalf of
// a caller without taking a clock (the SCSI pass-through's retry waits) wait on
// it, so a port's job keeps all its waits on the port's own clock.
Clock& ThreadClock();

// Installs `clock` as this thread's clock while it lives.
class ScopedThreadClock {
 public:
  explicit ScopedThreadClock(Clock& clock);
  ~ScopedThreadClock();
  ScopedThreadClock(const ScopedThreadClock&) = delete;
  ScopedThreadClock& operator=(const ScopedThreadClock&) = delete;

 private:
  Clock* saved_;
};

}  // namespace platform
