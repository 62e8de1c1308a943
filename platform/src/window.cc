/*
 * Offers windows, messages and timers over one queue per thread. The outermost MessageLoop on a
 * thread creates the queue and publishes it in t_queue; CreateWindow ties a window to it, so a
 * loop must exist first. Calls by handle look up the window's record: posts and timers go to its
 * queue, while a send runs the handler directly on the owning thread or crosses over through
 * SendAcross. Handlers run on the thread whose queue the window has, which is why dispatch and
 * destruction refuse other threads.
 */
#include "platform/window.h"

#include "thread_queue.h"
#include "window_registry.h"

namespace platform {
namespace internal {
namespace {

// Does not own the queue. The outermost MessageLoop does, and clears this before closing it.
thread_local ThreadQueue* t_queue = nullptr;

}  // namespace

ThreadQueue* CurrentQueue() { return t_queue; }

namespace {

using State = SentMessage::State;

// Waits for a send to another thread's window; see window.h for the rules.
bool SendAcross(ThreadQueue& target, const Message& m, Millis timeout, LResult* result,
                Clock& clock) {
  ThreadQueue* mine = t_queue;
  // With the own queue's mutex and condition, a single wait notices both the reply and sends
  // arriving for this thread.
  auto waiter = mine ? mine->sync() : std::make_shared<SendWaiter>();
  auto sent = std::make_shared<SentMessage>(m, waiter);
  // Fixed once, so handling incoming sends in the loop below does not extend the time limit.
  const Millis deadline = DeadlineAfter(clock, timeout);
  if (!target.EnqueueSent(sent)) return false;
  for (;;) {
    bool incoming = false;
    {
      std::unique_lock<std::mutex> lock(waiter->mu);
      auto has_incoming = [&] { return mine != nullptr && mine->HasSentLocked(); };
      // The time limit covers only the wait for handling to begin. Once the handler runs, the
      // sender waits for its end.
      Millis limit = sent->state.load() == State::kQueued ? deadline : kInfinite;
      bool ready = clock.WaitUntil(lock, waiter->cv, limit,
                                   [&] { return sent->Finished() || has_incoming(); });
      if (sent->Finished()) {
        if (result) *result = sent->result;
        return sent->state.load() == State::kDone;
      }
      // Not finished here, so a wait that did not time out can only mean an incoming send.
      incoming = ready;
    }
    if (incoming) {
      // Handling sends while waiting prevents a deadlock when two threads send to each other: each
      // runs the other's message and both get their replies.
      mine->HandleOneSent();
    } else if (target.Withdraw(*sent)) {
      return false;
    }
  }
}

}  // namespace
}  // namespace internal

using internal::CurrentQueue;
using internal::LookupWindow;

MessageLoop::MessageLoop(Clock& clock) {
  // A nested loop shares the thread's existing queue, so it keeps that queue's clock and the
  // argument goes unused.
  if (internal::t_queue != nullptr) {
    queue_ = internal::t_queue->shared_from_this();
    outermost_ = false;
    return;
  }
  queue_ = std::make_shared<internal::ThreadQueue>(clock);
  internal::t_queue = queue_.get();
  outermost_ = true;
}

MessageLoop::~MessageLoop() {
  if (!outermost_) return;
  internal::t_queue = nullptr;
  // Closing first makes further posts and sends fail while the windows are still in the table. The
  // windows are then removed without kWmDestroy.
  queue_->Close();
  internal::RemoveWindowsOf(queue_.get());
}

bool MessageLoop::GetMessage(Message* message) {
  // False means quit, or a closed queue with nothing left.
  return queue_->TakeNext(message, true, nullptr) == internal::ThreadQueue::Next::kMessage;
}

LResult MessageLoop::DispatchMessage(const Message& message) {
  std::optional<internal::WindowRecord> w = LookupWindow(message.hwnd);
  // The window may be gone by the time its posted message is taken; the message is then dropped
  // with 0.
  if (!w || w->queue.get() != CurrentQueue()) return 0;
  return (*w->proc)(message.hwnd, message.message, message.wparam, message.lparam);
}

int MessageLoop::Run() {
  Message m;
  while (GetMessage(&m)) DispatchMessage(m);
  return queue_->quit_code();
}

// Never blocks. Two posted messages and one timer give a budget of 3, so at most 3 are dispatched
// in this round; sends handled on the way count in the result but not against the budget.
std::size_t MessageLoop::Pump() {
  std::size_t handled = 0;
  while (queue_->HandleOneSent()) ++handled;
  // Bound the round by what is queued now, so a handler that posts again does
  // not keep one Pump() going for ever.
  std::size_t budget = queue_->Backlog();
  Message m;
  while (budget-- > 0) {
    // Also stops at a quit request, which the caller learns from QuitRequested.
    if (queue_->TakeNext(&m, false, &handled) != internal::ThreadQueue::Next::kMessage) break;
    DispatchMessage(m);
    ++handled;
  }
  return handled;
}

bool MessageLoop::QuitRequested() const { return queue_->quit(); }
int MessageLoop::QuitCode() const { return queue_->quit_code(); }
void MessageLoop::SetWakeCallback(std::function<void()> wake) { queue_->SetWake(std::move(wake)); }
Millis MessageLoop::NextTimerDue() const { return queue_->NextTimerDue(); }

Hwnd CreateWindow(std::u16string_view class_name, std::u16string_view title, WindowProc proc) {
  internal::ThreadQueue* queue = CurrentQueue();
  if (queue == nullptr || !proc) return 0;
  internal::WindowRecord record;
  record.class_name = class_name;
  record.title = title;
  // Shared, so the copies that lookups return keep a running handler alive even when it destroys
  // its own window.
  record.proc = std::make_shared<WindowProc>(std::move(proc));
  record.queue = queue->shared_from_this();
  return internal::AddWindow(std::move(record));
}

bool DestroyWindow(Hwnd hwnd) {
  std::optional<internal::WindowRecord> w = LookupWindow(hwnd);
  if (!w || w->queue.get() != CurrentQueue()) return false;
  // Gone from the table first, so the handler's own calls during kWmDestroy
  // cannot destroy it a second time.
  internal::RemoveWindow(hwnd);
  // Messages still posted for the window are not removed here; DispatchMessage drops them.
  w->queue->DropTimers(hwnd);
  (*w->proc)(hwnd, kWmDestroy, 0, 0);
  return true;
}

bool IsWindow(Hwnd hwnd) { return LookupWindow(hwnd).has_value(); }

Hwnd FindWindow(std::u16string_view class_name, std::u16string_view title) {
  return internal::FindWindowRecord(class_name, title);
}

bool SetWindowExStyle(Hwnd hwnd, std::uint32_t ex_style) {
  return internal::SetWindowRecordExStyle(hwnd, ex_style);
}

std::uint32_t GetWindowExStyle(Hwnd hwnd) {
  std::optional<internal::WindowRecord> w = LookupWindow(hwnd);
  return w ? w->ex_style : 0;
}

LResult DefWindowProc(Hwnd hwnd, std::uint32_t message, WParam, LParam) {
  // Closing destroys the window unless its own handler deals with kWmClose and does not pass it
  // on.
  if (message == kWmClose) DestroyWindow(hwnd);
  return 0;
}

bool PostMessage(Hwnd hwnd, std::uint32_t message, WParam wparam, LParam lparam) {
  std::optional<internal::WindowRecord> w = LookupWindow(hwnd);
  return w && w->queue->Post(Message{hwnd, message, wparam, lparam});
}

// Does nothing on a thread without a loop.
void PostQuitMessage(int exit_code) {
  if (internal::ThreadQueue* queue = CurrentQueue()) queue->SetQuit(exit_code);
}

// 0 is also returned when the send fails; use SendMessageTimeout to tell the two apart.
LResult SendMessage(Hwnd hwnd, std::uint32_t message, WParam wparam, LParam lparam) {
  LResult result = 0;
  SendMessageTimeout(hwnd, message, wparam, lparam, kInfinite, &result);
  return result;
}

bool SendMessageTimeout(Hwnd hwnd, std::uint32_t message, WParam wparam, LParam lparam,
                        Millis timeout, LResult* result, Clock& clock) {
  // Set before the first return, so the caller reads 0 after a failure.
  if (result) *result = 0;
  std::optional<internal::WindowRecord> w = LookupWindow(hwnd);
  if (!w) return false;
  // On the owning thread the handler is called at once: waiting for the own queue would never end,
  // and the timeout plays no part.
  if (w->queue.get() == CurrentQueue()) {
    LResult r = (*w->proc)(hwnd, message, wparam, lparam);
    if (result) *result = r;
    return true;
  }
  return internal::SendAcross(*w->queue, Message{hwnd, message, wparam, lparam}, timeout, result,
                              clock);
}

bool SetTimer(Hwnd hwnd, std::uintptr_t id, Millis elapse) {
  std::optional<internal::WindowRecord> w = LookupWindow(hwnd);
  return w && w->queue->SetTimer(hwnd, id, elapse);
}

bool KillTimer(Hwnd hwnd, std::uintptr_t id) {
  std::optional<internal::WindowRecord> w = LookupWindow(hwnd);
  return w && w->queue->KillTimer(hwnd, id);
}

}  // namespace platform
