/*
 * Holds what one thread has to process: sends from other threads, posted messages, timers and a
 * quit request. Other threads add work under sync_->mu and wake the owner through Changed; the
 * owner takes it out with TakeNext. Handlers run with that mutex released, so they may use the
 * queue themselves. A send moves from queued to running to done, or ends early by Withdraw or
 * Close, and its sender learns the outcome through the waiter.
 */
#include "thread_queue.h"

#include <algorithm>

#include "window_registry.h"

namespace platform::internal {
namespace {

// The shortest timer period, as the system applies it.
constexpr Millis kMinTimerElapse(10);

}  // namespace

void SentMessage::Finish(State final_state, LResult value) {
  {
    // The sender checks the state under this mutex before it sleeps, so storing under it means the
    // wakeup cannot fall between check and sleep.
    std::lock_guard<std::mutex> lock(waiter->mu);
    result = value;
    state.store(final_state);
  }
  waiter->cv.notify_all();
}

ThreadQueue::ThreadQueue(Clock& clock) : clock_(clock), sync_(std::make_shared<SendWaiter>()) {}

// Call with the lock held; it is released on return. The callback is copied first because wake_
// may be replaced after the unlock, and it runs unlocked so that it can call back into the queue.
void ThreadQueue::Changed(std::unique_lock<std::mutex>& lock) {
  ++generation_;
  std::function<void()> wake = wake_;
  lock.unlock();
  sync_->cv.notify_all();
  if (wake) wake();
}

bool ThreadQueue::Post(const Message& message) {
  std::unique_lock<std::mutex> lock(sync_->mu);
  if (closed_) return false;
  posted_.push_back(message);
  Changed(lock);
  return true;
}

bool ThreadQueue::EnqueueSent(const std::shared_ptr<SentMessage>& sent) {
  std::unique_lock<std::mutex> lock(sync_->mu);
  if (closed_) return false;
  sent_.push_back(sent);
  Changed(lock);
  return true;
}

bool ThreadQueue::Withdraw(SentMessage& sent) {
  std::lock_guard<std::mutex> lock(sync_->mu);
  // HandleOneSent marks a send as running under this same mutex, so a send seen as queued here
  // cannot start before it is erased.
  if (sent.state.load() != SentMessage::State::kQueued) return false;
  auto it =
      std::find_if(sent_.begin(), sent_.end(), [&](const auto& s) { return s.get() == &sent; });
  if (it != sent_.end()) sent_.erase(it);
  sent.state.store(SentMessage::State::kWithdrawn);
  return true;
}

bool ThreadQueue::SetTimer(Hwnd hwnd, std::uintptr_t id, Millis elapse) {
  std::unique_lock<std::mutex> lock(sync_->mu);
  if (closed_) return false;
  // A period of 1 ms, or 0, becomes 10 ms.
  elapse = std::max(elapse, kMinTimerElapse);
  Millis due = DeadlineAfter(clock_, elapse);
  auto it = std::find_if(timers_.begin(), timers_.end(),
                         [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  // Setting an existing pair of window and id again restarts that timer instead of adding a second
  // one.
  if (it != timers_.end()) {
    it->elapse = elapse;
    it->due = due;
  } else {
    timers_.push_back(Timer{hwnd, id, elapse, due});
  }
  // A sleeping owner chose its deadline from the old timers and has to compute it again.
  Changed(lock);
  return true;
}

bool ThreadQueue::KillTimer(Hwnd hwnd, std::uintptr_t id) {
  std::lock_guard<std::mutex> lock(sync_->mu);
  auto it = std::find_if(timers_.begin(), timers_.end(),
                         [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == timers_.end()) return false;
  // The owner needs no wakeup: at worst it wakes at the old time, finds nothing due and sleeps
  // again.
  timers_.erase(it);
  return true;
}

void ThreadQueue::DropTimers(Hwnd hwnd) {
  std::lock_guard<std::mutex> lock(sync_->mu);
  std::erase_if(timers_, [&](const Timer& t) { return t.hwnd == hwnd; });
}

void ThreadQueue::SetWake(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(sync_->mu);
  wake_ = std::move(wake);
}

Millis ThreadQueue::NextTimerDue() const {
  std::lock_guard<std::mutex> lock(sync_->mu);
  return NextDueLocked();
}

std::size_t ThreadQueue::Backlog() const {
  std::lock_guard<std::mutex> lock(sync_->mu);
  return posted_.size() + timers_.size();
}

Millis ThreadQueue::NextDueLocked() const {
  // With no timers this stays kInfinite, so the owner sleeps until something changes.
  Millis due = kInfinite;
  for (const Timer& t : timers_) due = std::min(due, t.due);
  return due;
}

void ThreadQueue::Close() {
  std::deque<std::shared_ptr<SentMessage>> pending;
  {
    std::lock_guard<std::mutex> lock(sync_->mu);
    closed_ = true;
    pending.swap(sent_);
    posted_.clear();
    timers_.clear();
    wake_ = nullptr;
    // Leaving kQueued under the queue's mutex makes a concurrent Withdraw fail, so its sender sees
    // the failure instead.
    for (auto& s : pending) s->state.store(SentMessage::State::kFailed);
  }
  // Finish locks the waiter's mutex, which may belong to another queue. Doing it after the unlock
  // avoids holding two queue mutexes, which could deadlock two queues closing together.
  for (auto& s : pending) s->Finish(SentMessage::State::kFailed, 0);
}

void ThreadQueue::RunSent(const std::shared_ptr<SentMessage>& sent) {
  // Looked up only now, because the window may have been destroyed while the send was queued. The
  // sender must still be finished, or it would wait for ever.
  std::optional<WindowRecord> window = LookupWindow(sent->message.hwnd);
  if (!window || window->queue.get() != this) {
    sent->Finish(SentMessage::State::kFailed, 0);
    return;
  }
  const Message& m = sent->message;
  LResult r = (*window->proc)(m.hwnd, m.message, m.wparam, m.lparam);
  sent->Finish(SentMessage::State::kDone, r);
}

bool ThreadQueue::HandleOneSent() {
  std::shared_ptr<SentMessage> sent;
  {
    std::lock_guard<std::mutex> lock(sync_->mu);
    if (sent_.empty()) return false;
    sent = sent_.front();
    sent_.pop_front();
    sent->state.store(SentMessage::State::kRunning);
  }
  RunSent(sent);
  return true;
}

bool ThreadQueue::TakeDueTimerLocked(Message* message) {
  Millis now = clock_.Now();
  for (Timer& t : timers_) {
    if (t.due > now) continue;
    // The next time counts from now, not from the missed one, so a timer that is late by several
    // periods gives one message.
    t.due = DeadlineAfter(clock_, t.elapse);
    *message = Message{t.hwnd, kWmTimer, t.id, 0};
    return true;
  }
  return false;
}

// Order of service: sends, posted messages, quit, timers. Messages already posted are thus
// delivered before a quit, while due timers are not.
ThreadQueue::Next ThreadQueue::TakeNext(Message* message, bool wait, std::size_t* handled) {
  std::unique_lock<std::mutex> lock(sync_->mu);
  for (;;) {
    if (!sent_.empty()) {
      lock.unlock();
      // Can return false, since the sender may withdraw the message while the lock is open; then
      // nothing is counted.
      if (HandleOneSent() && handled) ++*handled;
      lock.lock();
      continue;
    }
    if (!posted_.empty()) {
      *message = posted_.front();
      posted_.pop_front();
      return Next::kMessage;
    }
    if (quit_) return Next::kQuit;
    if (TakeDueTimerLocked(message)) return Next::kMessage;
    if (!wait || closed_) return Next::kNone;
    // Remembered under the lock, so a change made at any moment after the checks above ends the
    // wait.
    const std::uint64_t seen = generation_;
    clock_.WaitUntil(lock, sync_->cv, NextDueLocked(), [&] { return generation_ != seen; });
  }
}

void ThreadQueue::SetQuit(int code) {
  // quit_ is not cleared again, so later calls report the quit as well.
  std::unique_lock<std::mutex> lock(sync_->mu);
  quit_ = true;
  quit_code_ = code;
  Changed(lock);
}

bool ThreadQueue::quit() const {
  std::lock_guard<std::mutex> lock(sync_->mu);
  return quit_;
}

int ThreadQueue::quit_code() const {
  std::lock_guard<std::mutex> lock(sync_->mu);
  return quit_code_;
}

}  // namespace platform::internal
