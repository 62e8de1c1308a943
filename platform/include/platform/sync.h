// Events: the auto-reset and manual-reset wait objects the station's threads use.
//
// An auto-reset event wakes one waiter and resets itself as that waiter returns;
// a manual-reset event stays set (and lets every waiter through) until Reset().
// Every wait takes a time-out on an injectable clock. All members are
// thread-safe; an Event must outlive every wait on it.
#pragma once

#include <mutex>
#include <span>
#include <vector>

#include "platform/clock.h"

namespace platform {

namespace internal {
struct EventWaiter;
}

class Event {
 public:
  enum class Mode { kAutoReset, kManualReset };

  explicit Event(Mode mode, bool initially_set = false);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;

  // Waits until the event is set (taking it, for an auto-reset event) or until
  // `timeout` has passed on `clock`. True when the event was taken.
  bool Wait(Millis timeout = kInfinite, Clock& clock = SystemClock());

 private:
  friend int WaitForAny(std::span<Event* const>, Millis, Clock&);
  bool TryTakeLocked();

  const Mode mode_;
  mutable std::mutex mu_;
  bool set_;                                     // guarded by mu_
  std::vector<internal::EventWaiter*> waiters_;  // guarded by mu_
};

inline constexpr int kWaitTimeout = -1;

// Waits until one of `events` is set and takes it. Returns its index (the lowest
// index when several are set; only that one is taken), or kWaitTimeout when
// `timeout` passes first. An empty list times out at once.
int WaitForAny(std::span<Event* const> events, Millis timeout, Clock& clock = SystemClock());

}  // namespace platform
