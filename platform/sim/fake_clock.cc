#include "platform/fake_clock.h"

#include <algorithm>

namespace platform {

// Counts a thread as waiting for as long as it lives.
class FakeClock::WaiterCount {
 public:
  explicit WaiterCount(FakeClock& c) : c_(c) { Change(1); }
  ~WaiterCount() { Change(-1); }

 private:
  // Only AwaitWaiters() looks at the count: nobody else is woken for it.
  void Change(int by) {
    bool awaited = false;
    {
      std::lock_guard<std::mutex> lock(c_.mu_);
      c_.waiters_.fetch_add(by);
      awaited = c_.awaiting_ > 0;
    }
    if (awaited) c_.changed_.notify_all();
  }
  FakeClock& c_;
};

FakeClock::FakeClock(Millis start) : now_ms_(start.count()) {}

FakeClock::~FakeClock() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  changed_.notify_all();
  if (notifier_.joinable()) notifier_.join();
}

void FakeClock::Advance(Millis duration) {
  if (duration <= Millis(0)) return;
  now_ms_.fetch_add(duration.count());  // before the count: a waiter that missed it sees it
  bool waited_for = false;  // by a sleeper, a timed wait (through the notifier) or AwaitWaiters()
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++advances_;
    waited_for = sleeping_ > 0 || !timed_.empty() || awaiting_ > 0;
    // The notifier is needed only once time moves under a timed wait: a wait
    // that ends before that (most do) costs no thread.
    if (!timed_.empty() && !notifier_.joinable())
      notifier_ = std::thread([this] { NotifierBody(); });
  }
  if (waited_for) changed_.notify_all();
}

bool FakeClock::AwaitWaiters(int n, std::chrono::milliseconds real_limit) const {
  std::unique_lock<std::mutex> lock(mu_);
  ++awaiting_;
  const bool reached = changed_.wait_for(lock, real_limit, [&] { return waiters_.load() >= n; });
  --awaiting_;
  return reached;
}

void FakeClock::Sleep(Millis duration) {
  if (duration <= Millis(0)) return;
  if (auto_advance_.load()) {
    Advance(duration);
    std::this_thread::yield();
    return;
  }
  const Millis end = DeadlineAfter(*this, duration);  // before counting as a waiter
  WaiterCount count(*this);
  std::unique_lock<std::mutex> lock(mu_);
  ++sleeping_;
  changed_.wait(lock, [&] { return Now() >= end; });
  --sleeping_;
}

// A timed wait sleeps on its caller's cv, which only the caller's mutex makes
// safe to notify: the notifier thread takes that mutex before it notifies, so
// an advance between the waiter's look at the time and its wait is not lost.
// Advance() itself takes no caller's mutex (its caller may hold one). The
// caller's mutex is never held while mu_ is waited for by the notifier's side:
// a timed wait registers and unregisters with its own lock released.
bool FakeClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          Millis deadline, const std::function<bool()>& ready) {
  if (deadline == kInfinite) {
    cv.wait(lock, ready);
    return true;
  }
  WaiterCount count(*this);
  TimedWait w{lock.mutex(), &cv};
  while (!ready()) {
    if (Now() >= deadline) return false;
    lock.unlock();
    Register(w);
    lock.lock();
    while (!ready() && Now() < deadline) cv.wait(lock);
    lock.unlock();
    Unregister(w);
    lock.lock();
  }
  return true;
}

void FakeClock::Register(TimedWait& w) {
  std::lock_guard<std::mutex> lock(mu_);
  w.seen = advances_;
  timed_.push_back(&w);
}

void FakeClock::Unregister(TimedWait& w) {
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait(lock, [&] { return !w.busy; });
  std::erase(timed_, &w);
}

void FakeClock::NotifierBody() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    TimedWait* w = nullptr;
    changed_.wait(lock, [&] {
      for (TimedWait* t : timed_)
        if (t->seen != advances_) w = t;
      return stop_ || w != nullptr;
    });
    if (stop_) return;
    w->seen = advances_;
    w->busy = true;
    lock.unlock();
    { std::lock_guard<std::mutex> caller(*w->mu); }
    w->cv->notify_all();
    lock.lock();
    w->busy = false;
    changed_.notify_all();
  }
}

}  // namespace platform
