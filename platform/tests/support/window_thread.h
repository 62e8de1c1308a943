// A window on a thread of its own that runs its message loop, for tests.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/window.h"

namespace platform::testing {

class WindowThread {
 public:
  // `proc` sees every message; the window closes on kWmClose and the loop ends
  // on kWmDestroy after `proc` has seen them.
  explicit WindowThread(WindowProc proc, std::u16string class_name = u"TestWindow",
                        Clock& clock = SystemClock())
      : proc_(std::move(proc)) {
    thread_ = Thread::Start([this, class_name, &clock] {
      MessageLoop loop(clock);
      thread_id_ = std::this_thread::get_id();
      hwnd_ = CreateWindow(class_name, u"", [this](Hwnd h, std::uint32_t m, WParam w, LParam l) {
        LResult r = proc_(h, m, w, l);
        if (m == kWmClose) DestroyWindow(h);
        if (m == kWmDestroy) PostQuitMessage(0);
        return r;
      });
      ready_.Set();
      loop.Run();
    });
    ready_.Wait();
  }

  ~WindowThread() {
    PostMessage(hwnd_, kWmClose, 0, 0);
    thread_->Join();
  }

  Hwnd hwnd() const { return hwnd_; }
  std::thread::id thread_id() const { return thread_id_; }

 private:
  WindowProc proc_;
  Event ready_{Event::Mode::kManualReset};
  Hwnd hwnd_ = 0;
  std::thread::id thread_id_;
  std::unique_ptr<Thread> thread_;
};

}  // namespace platform::testing
