// A stand-in for the main window: a window on its own UI thread that receives
// the job messages (port record, success and failure counts) and keeps what
// each port was told.
#pragma once

#include <pthread.h>

#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "jobs/port_globals.h"
#include "platform/messages.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "shared/show_msg_to_port.h"
#include "shared/window_messages.h"
#include "hang_limit.h"

namespace qv::jobs::testing {

struct PortLog {
  std::vector<std::int32_t> shown;  // status codes of the port records, in order
  int successes = 0;
  std::vector<std::intptr_t> failures;  // codes of the failure counts
  std::vector<std::u16string> texts;    // main texts of the port records, in order
};

class TestMainWindow {
 public:
  TestMainWindow() {
    ui_ = platform::Thread::Start([this] {
      pthread_setname_np(pthread_self(), "qv-window");  // the benchmark finds it by name
      platform::MessageLoop loop;
      hwnd_ = platform::CreateWindow(u"QV520DIDero", u"test", [this](auto h, auto m, auto w,
                                                                      auto l) {
        return Handle(h, m, w, l);
      });
      ready_.Set();
      loop.Run();
      platform::DestroyWindow(hwnd_);
    });
    ready_.Wait(platform::testing::kHangLimit, platform::SystemClock());
  }
  ~TestMainWindow() {
    platform::PostMessage(hwnd_, kQuit, 0, 0);
    ui_.reset();
  }

  platform::Hwnd hwnd() const { return hwnd_; }

  PortLog Log(int port) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = logs_.find(port);
    return it == logs_.end() ? PortLog{} : it->second;
  }
  // Waits until each port of `ports` got `endings` success or failure counts in
  // all; the real-time limit only catches a hang.
  bool WaitEnded(const std::set<int>& ports,
                 std::chrono::milliseconds limit = platform::testing::kHangLimit,
                 std::size_t endings = 1) const {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      for (int p : ports) {
        auto it = logs_.find(p);
        if (it == logs_.end() || it->second.successes + it->second.failures.size() < endings)
          return false;
      }
      return true;
    });
  }
  // Runs `f` on the UI thread after each record (e.g. to act like the operator).
  void OnRecord(std::function<void(int port, std::int32_t code)> f) {
    std::lock_guard<std::mutex> lock(mu_);
    on_record_ = std::move(f);
  }

 private:
  static constexpr std::uint32_t kQuit = platform::kWmUser + 77;

  // The record's main text, copied byte-wise out of the packed record.
  static std::u16string MainTextOf(const _stShowMsgToPort& record) {
    constexpr std::size_t kUnits = sizeof(record.MainText) / sizeof(char16_t);
    std::u16string text(kUnits, u'\0');
    std::memcpy(text.data(), reinterpret_cast<const unsigned char*>(&record) +
                                 offsetof(_stShowMsgToPort, MainText),
                sizeof(record.MainText));
    text.resize(std::min(text.find(u'\0'), kUnits));
    return text;
  }

  platform::LResult Handle(platform::Hwnd, std::uint32_t m, platform::WParam w, platform::LParam l) {
    if (m == kQuit) {
      platform::PostQuitMessage(0);
      return 0;
    }
    std::function<void(int, std::int32_t)> hook;
    int hook_port = 0;
    std::int32_t hook_code = 0;
    const bool ending = m == success_ || m == fail_;  // what WaitEnded() waits for
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (m == show_) {
        const auto* record = reinterpret_cast<const _stShowMsgToPort*>(w);
        // Fields of the packed record are read into locals before use.
        hook_port = record->Port;
        hook_code = record->StatusCode;
        logs_[hook_port].shown.push_back(hook_code);
        logs_[hook_port].texts.push_back(MainTextOf(*record));
        hook = on_record_;
      } else if (m == success_) {
        ++logs_[static_cast<int>(w)].successes;
      } else if (m == fail_) {
        logs_[static_cast<int>(w)].failures.push_back(l);
      } else {
        return 0;
      }
    }
    if (ending) cv_.notify_all();
    if (hook) hook(hook_port, hook_code);
    return 1;
  }

  const std::uint32_t show_ = platform::RegisterWindowMessage(UWM_SHOW_MSG_TO_PORT_MSG_NAME);
  const std::uint32_t success_ =
      platform::RegisterWindowMessage(UWM_ADD_MP_SUCCESS_COUNT_MSG_NAME);
  const std::uint32_t fail_ = platform::RegisterWindowMessage(UWM_ADD_MP_FAIL_COUNT_MSG_NAME);
  platform::Event ready_{platform::Event::Mode::kManualReset};
  platform::Hwnd hwnd_ = 0;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::map<int, PortLog> logs_;
  std::function<void(int, std::int32_t)> on_record_;
  std::unique_ptr<platform::Thread> ui_;
};

}  // namespace qv::jobs::testing
