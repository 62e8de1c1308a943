/*
 * Supplies the time through Clock: the process's steady clock, or the one a ScopedThreadClock has
 * put in place for the current thread. DeadlineAfter turns a timeout into a deadline in the form
 * WaitUntil takes.
 */
#include "platform/clock.h"

#include <thread>

namespace platform {
namespace {

class RealClock : public Clock {
 public:
  Millis Now() const override {
    return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now().time_since_epoch());
  }

  void Sleep(Millis duration) override {
    if (duration > Millis(0)) std::this_thread::sleep_for(duration);
  }

  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Millis deadline,
                 const std::function<bool()>& ready) override {
    // kInfinite marks the lack of a deadline and is not a time to convert.
    if (deadline == kInfinite) {
      cv.wait(lock, ready);
      return true;
    }
    return cv.wait_until(lock, std::chrono::steady_clock::time_point(deadline), ready);
  }
};

thread_local Clock* t_thread_clock = nullptr;

}  // namespace

Clock& ThreadClock() { return t_thread_clock ? *t_thread_clock : SystemClock(); }

// Scopes nest, so they must end in reverse order on the thread that made them.
ScopedThreadClock::ScopedThreadClock(Clock& clock) : saved_(t_thread_clock) { t_thread_clock = &clock; }

ScopedThreadClock::~ScopedThreadClock() { t_thread_clock = saved_; }

Clock& SystemClock() {
  static Clock* clock = new RealClock;  // never destroyed: usable during exit
  return *clock;
}

Millis DeadlineAfter(const Clock& clock, Millis timeout) {
  if (timeout == kInfinite) return kInfinite;
  Millis now = clock.Now();
  if (timeout < Millis(0)) return now;
  // Compares by subtraction, because now + timeout could overflow for a large timeout.
  return timeout > kInfinite - now ? kInfinite : now + timeout;
}

}  // namespace platform
