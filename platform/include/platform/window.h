// Windows, message loops, post, send and timers.
//
// A window is a handler bound to the thread that created it. That thread owns a
// MessageLoop; everything sent or posted to the window is handled on it, while
// the thread gets messages (Run, GetMessage) or is pumped from outside (Pump),
// which is how a toolkit's own event loop drives the UI thread.
//
// Sending from another thread waits for the owner to handle the message. While
// a thread waits in a send, messages sent to its own windows are still handled,
// so two threads that send to each other do not deadlock. Sending to a window
// of the calling thread calls its handler directly.
//
// Send with time-out keeps payloads that live only during the send safe: a
// message whose handler has not started when the time runs out is withdrawn and
// never handled later; once its handler has started, the send waits for it to
// return, however long it takes.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/clock.h"
#include "platform/messages.h"

namespace platform {

namespace internal {
class ThreadQueue;
}

using WindowProc = std::function<LResult(Hwnd, std::uint32_t, WParam, LParam)>;

// The message loop of the thread that constructs it; one per thread (a second
// MessageLoop on the same thread shares the first one's queue). Timers and
// waits for messages go through `clock`. When the outermost loop of a thread is
// destroyed, the windows of that thread are removed without further messages
// and sends still queued for them fail.
class MessageLoop {
 public:
  explicit MessageLoop(Clock& clock = SystemClock());
  ~MessageLoop();
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  // Waits for the next posted message or due timer, handling sent messages
  // meanwhile. False when the quit message came (see PostQuitMessage).
  bool GetMessage(Message* message);
  // Hands a message got by GetMessage to its window's handler; 0 when the
  // window is gone or the message has no window.
  static LResult DispatchMessage(const Message& message);
  // GetMessage and DispatchMessage until the quit message; returns its code.
  int Run();

  // Handles what is there now (sent messages, then the posted messages queued
  // so far, then due timers) without waiting; returns how many it handled.
  // Stops early at the quit message.
  std::size_t Pump();
  bool QuitRequested() const;
  int QuitCode() const;
  // Called from any thread whenever a message arrives for this loop, so that a
  // toolkit can schedule Pump() on this thread. Must not block.
  void SetWakeCallback(std::function<void()> wake);
  // Time on the loop's clock when the next timer is due; kInfinite when none.
  Millis NextTimerDue() const;

 private:
  std::shared_ptr<internal::ThreadQueue> queue_;
  bool outermost_;
};

// Creates a window bound to the calling thread, which must own a MessageLoop.
// 0 when it does not, or when `proc` is empty.
Hwnd CreateWindow(std::u16string_view class_name, std::u16string_view title, WindowProc proc);
// Destroys a window of the calling thread: its handler gets kWmDestroy, then the
// handle is gone. False for an unknown window or one of another thread.
bool DestroyWindow(Hwnd hwnd);
bool IsWindow(Hwnd hwnd);
// The first window whose class (and title, unless `title` is empty) matches,
// without regard to ASCII case; 0 when none.
Hwnd FindWindow(std::u16string_view class_name, std::u16string_view title = {});
// Extended window styles: a window shown in the task bar, or a tool window kept
// out of it. A new window has none. Set: false for an unknown window. Get: 0 for
// an unknown window. Any thread.
inline constexpr std::uint32_t kWsExToolWindow = 0x00000080;
inline constexpr std::uint32_t kWsExAppWindow = 0x00040000;
bool SetWindowExStyle(Hwnd hwnd, std::uint32_t ex_style);
std::uint32_t GetWindowExStyle(Hwnd hwnd);
// Default handling: kWmClose destroys the window (on its own thread); other
// messages give 0.
LResult DefWindowProc(Hwnd hwnd, std::uint32_t message, WParam wparam, LParam lparam);

// Queues a message for the window's thread and returns at once. False for an
// unknown window or a thread whose loop has ended.
bool PostMessage(Hwnd hwnd, std::uint32_t message, WParam wparam, LParam lparam);
// Asks the calling thread's loop to end: GetMessage returns false once the
// posted messages before it are handled.
void PostQuitMessage(int exit_code);

// Sends and waits without limit; the handler's result, 0 when the window is gone.
LResult SendMessage(Hwnd hwnd, std::uint32_t message, WParam wparam, LParam lparam);
// Sends and waits at most `timeout` on `clock` for the handler to start (see
// above). True when the handler ran (its result in *result, if given); false
// when the window is unknown or gone, or the message was withdrawn.
bool SendMessageTimeout(Hwnd hwnd, std::uint32_t message, WParam wparam, LParam lparam,
                        Millis timeout, LResult* result = nullptr, Clock& clock = SystemClock());

// Posts kWmTimer (wparam = id, lparam = 0) to the window every `elapse` on its
// loop's clock, first after one `elapse`; setting an existing id restarts it.
// Timer messages come when nothing else is queued. Any thread.
bool SetTimer(Hwnd hwnd, std::uintptr_t id, Millis elapse);
bool KillTimer(Hwnd hwnd, std::uintptr_t id);

}  // namespace platform
