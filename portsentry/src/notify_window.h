// The thread that owns the library's hidden notification window and runs its
// message loop.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/window.h"

namespace portsentry {

class NotifyWindowThread {
 public:
  // Creates the window on the calling (the new) thread; 0 when it cannot.
  using CreateWindowFn = std::function<platform::Hwnd(platform::WindowProc)>;

  NotifyWindowThread(platform::Clock& clock, CreateWindowFn create);
  // Closes the window and joins the thread (waiting for one that is still
  // creating its window).
  ~NotifyWindowThread();
  NotifyWindowThread(const NotifyWindowThread&) = delete;
  NotifyWindowThread& operator=(const NotifyWindowThread&) = delete;

  // Starts the thread: it creates the window with `proc` and runs the loop until
  // the window is destroyed (`proc` must post the quit message on kWmDestroy).
  // False when no thread could be had or an earlier one has not ended yet.
  bool Start(platform::WindowProc proc);
  // Checks for the window, sleeping 1 ms on the clock after each check, at most
  // `checks` times. The window, or 0 when it has not come up (at once when the
  // thread has ended without one). Owner's thread only.
  platform::Hwnd WaitForWindow(int checks);
  // Closes the window and joins the thread. A thread still creating its window
  // destroys it as soon as it has it and ends; it is joined by the next Start
  // or the destructor.
  void Close();
  platform::Hwnd window() const;
  // True while a thread started here has not ended. Owner's thread only.
  bool Running() const { return thread_ && !thread_->Finished(); }

 private:
  void Body(const platform::WindowProc& proc);

  platform::Clock& clock_;
  const CreateWindowFn create_;
  mutable std::mutex mu_;
  platform::Hwnd hwnd_ = 0;                   // guarded by mu_
  bool closing_ = false;                      // guarded by mu_
  std::unique_ptr<platform::Thread> thread_;  // owner's thread only
};

}  // namespace portsentry
