#include "platform/sync.h"

#include <algorithm>
#include <condition_variable>

namespace platform {
namespace internal {

// One waiting thread, registered with each event it waits for. Set() marks it
// signalled under its own mutex, so a wake-up between the waiter's check of the
// events and its wait is never lost.
struct EventWaiter {
  std::mutex mu;
  std::condition_variable cv;
  bool signalled = false;  // guarded by mu
};

}  // namespace internal

Event::Event(Mode mode, bool initially_set) : mode_(mode), set_(initially_set) {}

void Event::Set() {
  std::lock_guard<std::mutex> lock(mu_);
  set_ = true;
  for (internal::EventWaiter* w : waiters_) {
    std::lock_guard<std::mutex> wl(w->mu);
    w->signalled = true;
    w->cv.notify_all();
  }
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  set_ = false;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> lock(mu_);
  return set_;
}

bool Event::TryTakeLocked() {
  if (!set_) return false;
  if (mode_ == Mode::kAutoReset) set_ = false;
  return true;
}

bool Event::Wait(Millis timeout, Clock& clock) {
  Event* self = this;
  return WaitForAny(std::span<Event* const>(&self, 1), timeout, clock) == 0;
}

int WaitForAny(std::span<Event* const> events, Millis timeout, Clock& clock) {
  auto take_first_set = [events] {
    for (std::size_t i = 0; i < events.size(); ++i) {
      std::lock_guard<std::mutex> lock(events[i]->mu_);
      if (events[i]->TryTakeLocked()) return static_cast<int>(i);
    }
    return kWaitTimeout;
  };
  internal::EventWaiter waiter;
  for (Event* e : events) {
    std::lock_guard<std::mutex> lock(e->mu_);
    e->waiters_.push_back(&waiter);
  }
  const Millis deadline = DeadlineAfter(clock, timeout);
  int taken = take_first_set();
  while (taken == kWaitTimeout && !events.empty()) {
    bool woken;
    {
      std::unique_lock<std::mutex> lock(waiter.mu);
      woken = clock.WaitUntil(lock, waiter.cv, deadline, [&] { return waiter.signalled; });
      waiter.signalled = false;
    }
    taken = take_first_set();
    if (!woken) break;
  }
  for (Event* e : events) {
    std::lock_guard<std::mutex> lock(e->mu_);
    auto& list = e->waiters_;
    list.erase(std::find(list.begin(), list.end(), &waiter));
  }
  return taken;
}

}  // namespace platform
