// A test main window on a thread of its own: it takes the jobs' registered
// messages and keeps, for each, the port display record's bytes (read while
// the message is handled, as the main window does) or the count's arguments.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window.h"
#include "shared/show_msg_to_port.h"
#include "shared/window_messages.h"
#include "window/host_window.h"
#include "window_thread.h"

namespace qv::device::testing {

struct HostEvent {
  enum class Kind { kShow, kSuccess, kFail } kind;
  std::uintptr_t wparam = 0;
  std::intptr_t lparam = 0;
  std::vector<std::uint8_t> record;  // kShow: the 569 bytes the window got
  bool operator==(const HostEvent&) const = default;
};

class HostWindow {
 public:
  explicit HostWindow(platform::Clock& clock = platform::SystemClock())
      : window_([this](platform::Hwnd, std::uint32_t m, platform::WParam w, platform::LParam l) {
          return Handle(m, w, l);
        }, u"QVTestMainWindow", clock) {
    window::SetMainWindow(window_.hwnd());
  }
  ~HostWindow() { window::SetMainWindow(0); }

  std::vector<HostEvent> Events() const {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  // The status codes of the port records shown so far, in order.
  std::vector<std::uint32_t> ShownCodes() const {
    std::vector<std::uint32_t> codes;
    for (const auto& e : Events())
      if (e.kind == HostEvent::Kind::kShow)
        codes.push_back(e.record[565] | (e.record[566] << 8) | (e.record[567] << 16));
    return codes;
  }
  // Runs inside the handler of every job message before it is recorded.
  void OnMessage(std::function<void()> hook) { hook_ = std::move(hook); }
  platform::Hwnd hwnd() const { return window_.hwnd(); }

  const std::uint32_t show = platform::RegisterWindowMessage(UWM_SHOW_MSG_TO_PORT_MSG_NAME);
  const std::uint32_t success = platform::RegisterWindowMessage(UWM_ADD_MP_SUCCESS_COUNT_MSG_NAME);
  const std::uint32_t fail = platform::RegisterWindowMessage(UWM_ADD_MP_FAIL_COUNT_MSG_NAME);

 private:
  platform::LResult Handle(std::uint32_t m, platform::WParam w, platform::LParam l) {
    if (m != show && m != success && m != fail) return 0;
    if (hook_) hook_();
    HostEvent e{m == show ? HostEvent::Kind::kShow
                          : (m == success ? HostEvent::Kind::kSuccess : HostEvent::Kind::kFail),
                m == show ? 0 : w, l, {}};
    if (m == show) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(w);
      e.record.assign(bytes, bytes + sizeof(_stShowMsgToPort));
    }
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(std::move(e));
    return 1;
  }

  std::function<void()> hook_;
  mutable std::mutex mu_;
  std::vector<HostEvent> events_;
  platform::testing::WindowThread window_;  // last: its thread ends first
};

// A port record written out byte by byte at the record's offsets.
inline std::vector<std::uint8_t> RecordBytes(std::uint8_t port, std::int32_t colour,
                                             std::u16string_view text, std::int32_t layout,
                                             std::int32_t code) {
  std::vector<std::uint8_t> b(569, 0);
  const auto le32 = [&](std::size_t at, std::int32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(std::uint32_t(v) >> (8 * i));
  };
  b[0] = port;
  le32(1, colour);
  for (std::size_t i = 0; i < text.size() && i < 259; ++i) {
    b[5 + 2 * i] = static_cast<std::uint8_t>(text[i]);
    b[6 + 2 * i] = static_cast<std::uint8_t>(text[i] >> 8);
  }
  le32(525, layout);
  le32(565, code);
  return b;
}

}  // namespace qv::device::testing
