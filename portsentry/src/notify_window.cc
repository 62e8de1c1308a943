/*
 * Runs one window and its message loop on a separate thread. Start launches Body, which creates
 * the window, publishes its handle under mu_ and loops until the quit message. The owner polls for
 * that handle in WaitForWindow and ends the loop through Close. closing_ settles the race between
 * Close and a window still being created.
 */
#include "notify_window.h"

namespace portsentry {

NotifyWindowThread::NotifyWindowThread(platform::Clock& clock, CreateWindowFn create)
    : clock_(clock), create_(std::move(create)) {}

NotifyWindowThread::~NotifyWindowThread() {
  Close();
  thread_.reset();
}

bool NotifyWindowThread::Start(platform::WindowProc proc) {
  if (thread_) {
    // A thread that Close gave up on may still be creating its window; resetting it here would
    // block until that ends.
    if (!thread_->Finished()) return false;
    thread_.reset();
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    hwnd_ = 0;
    closing_ = false;
  }
  thread_ = platform::Thread::Start([this, proc = std::move(proc)] { Body(proc); });
  return thread_ != nullptr;
}

void NotifyWindowThread::Body(const platform::WindowProc& proc) {
  platform::MessageLoop loop(clock_);
  platform::Hwnd hwnd = create_(proc);
  if (hwnd == 0) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!closing_) hwnd_ = hwnd;
  }
  if (window() != hwnd) {  // given up on before it came up
    platform::DestroyWindow(hwnd);
    return;
  }
  loop.Run();
  std::lock_guard<std::mutex> lock(mu_);
  hwnd_ = 0;
}

platform::Hwnd NotifyWindowThread::WaitForWindow(int checks) {
  for (int i = 0; i < checks; ++i) {
    if (platform::Hwnd h = window()) return h;
    if (!Running()) return 0;  // ended without a window: no use waiting
    clock_.Sleep(platform::Millis(1));
  }
  return 0;
}

void NotifyWindowThread::Close() {
  platform::Hwnd hwnd;
  {
    std::lock_guard<std::mutex> lock(mu_);
    closing_ = true;
    hwnd = hwnd_;
  }
  if (!thread_) return;
  if (hwnd != 0) platform::PostMessage(hwnd, platform::kWmClose, 0, 0);
  // With no handle and a live thread, a join could last as long as the creation, so Body is left
  // to see closing_ and end alone.
  if (hwnd != 0 || thread_->Finished()) thread_.reset();  // joins
}

platform::Hwnd NotifyWindowThread::window() const {
  std::lock_guard<std::mutex> lock(mu_);
  return hwnd_;
}

}  // namespace portsentry
