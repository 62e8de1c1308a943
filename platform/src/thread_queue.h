// The message queue behind one thread's MessageLoop (internal to the platform).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/messages.h"

namespace platform::internal {

// Where a sending thread waits: its own queue's mutex and condition when it has
// a loop (so messages sent to it still wake it), else one of its own.
struct SendWaiter {
  std::mutex mu;
  std::condition_variable cv;
};

// One cross-thread send. The state leaves kQueued only under the target queue's
// mutex (so withdrawal and the start of handling exclude each other); the final
// state and the result are published under the waiter's mutex.
struct SentMessage {
  enum class State { kQueued, kRunning, kDone, kWithdrawn, kFailed };
  SentMessage(const Message& m, std::shared_ptr<SendWaiter> w) : message(m), waiter(std::move(w)) {}

  bool Finished() const {
    State s = state.load();
    return s == State::kDone || s == State::kFailed || s == State::kWithdrawn;
  }
  void Finish(State final_state, LResult value);

  const Message message;
  const std::shared_ptr<SendWaiter> waiter;
  std::atomic<State> state{State::kQueued};
  LResult result = 0;  // guarded by waiter->mu
};

class ThreadQueue : public std::enable_shared_from_this<ThreadQueue> {
 public:
  explicit ThreadQueue(Clock& clock);

  Clock& clock() const { return clock_; }
  const std::shared_ptr<SendWaiter>& sync() const { return sync_; }

  // Any thread. Each returns false once the queue is closed.
  bool Post(const Message& message);
  bool EnqueueSent(const std::shared_ptr<SentMessage>& sent);
  // Removes a send that has not started; true when it was withdrawn.
  bool Withdraw(SentMessage& sent);
  bool SetTimer(Hwnd hwnd, std::uintptr_t id, Millis elapse);
  bool KillTimer(Hwnd hwnd, std::uintptr_t id);
  void DropTimers(Hwnd hwnd);
  void SetWake(std::function<void()> wake);
  Millis NextTimerDue() const;
  // Posted messages and timers queued now: the most one Pump() round takes.
  std::size_t Backlog() const;
  // Refuses everything from now on and fails the sends still queued.
  void Close();

  // Owner thread only.
  bool HasSentLocked() const { return !sent_.empty(); }  // sync()->mu held
  bool HandleOneSent();
  enum class Next { kMessage, kQuit, kNone };
  // The next posted message or due timer, handling sent messages on the way;
  // with `wait`, blocks until there is one. `*handled` counts the sent ones.
  Next TakeNext(Message* message, bool wait, std::size_t* handled);
  void SetQuit(int code);
  bool quit() const;
  int quit_code() const;

 private:
  struct Timer {
    Hwnd hwnd;
    std::uintptr_t id;
    Millis elapse;
    Millis due;
  };

  void Changed(std::unique_lock<std::mutex>& lock);  // wakes the owner, then unlocks
  bool TakeDueTimerLocked(Message* message);
  Millis NextDueLocked() const;
  void RunSent(const std::shared_ptr<SentMessage>& sent);

  Clock& clock_;
  const std::shared_ptr<SendWaiter> sync_;
  // All below guarded by sync_->mu.
  std::deque<std::shared_ptr<SentMessage>> sent_;
  std::deque<Message> posted_;
  std::vector<Timer> timers_;
  std::uint64_t generation_ = 0;  // bumped by every change the owner may wait for
  bool closed_ = false;
  bool quit_ = false;
  int quit_code_ = 0;
  std::function<void()> wake_;
};

}  // namespace platform::internal
