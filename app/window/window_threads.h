// The main window's own threads besides the UI thread: the monitor (closes the
// system pop-ups, finds drive letters, runs the MP clock) and the short
// per-port threads (Jump0 before a refresh, the delayed automatic start, the
// switch to High Speed). Free of any toolkit: each thread works through the
// calls it is given and hands what the window must change to `post`, which
// queues it for the UI thread. Every wait is on a stop event on the given
// clock, so the window's end never waits out a delay.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace qv::window {

inline constexpr int kThreadPorts = 32;
inline constexpr const char16_t* kPopupTitles[] = {u"Microsoft Windows", u"自動播放"};

// "%s   %s": the label and the time since the run began, "%H:%M:%S" with the
// hours within the day.
std::u16string MpClockText(const std::u16string& label, platform::Millis elapsed);

// What one monitor cycle found, for the UI thread.
struct MonitorReport {
  std::vector<std::pair<int, char16_t>> letters;  // port, its drive's first letter
  std::vector<int> numbers;                       // ports without a drive showing a letter
  std::optional<platform::Millis> clock;          // time since the mark while a port runs
};

struct MonitorCalls {
  std::function<int()> board_ports;
  // The port's instance ID when its entry has a device path; empty optional
  // when it has none, or when the table is gone (the cycle then stops early).
  std::function<std::optional<std::u16string>(int port, bool* table_gone)> device_of;
  // The port's button shows a letter (kept by the UI thread).
  std::function<bool(int port)> shows_letter;
  std::function<int(const std::u16string& instance_id, char16_t* letters)> get_letters;
  std::function<bool()> any_running;
  // A result line waits for the link: each cycle posts, so the UI thread
  // tries it again.
  std::function<bool()> has_unsent;
  std::function<void(MonitorReport)> post;
};

class WindowMonitor {
 public:
  WindowMonitor(platform::Clock& clock, platform::Desktop* desktop, MonitorCalls calls);
  ~WindowMonitor();
  bool Start();
  // Sets the stop event and joins the thread; `pump`, when given, runs while
  // it waits (the UI thread keeps handling sends). False when the thread took
  // longer than `limit` on the monitor's clock to end; it is awaited all the
  // same, so nothing it uses goes while it runs.
  bool Stop(const std::function<void()>& pump = {}, platform::Millis limit = platform::kInfinite);
  bool running() const { return thread_ != nullptr; }

 private:
  void Body();
  void ClosePopups();

  platform::Clock& clock_;
  platform::Desktop* desktop_;
  MonitorCalls calls_;
  platform::Event stop_{platform::Event::Mode::kAutoReset};
  std::unique_ptr<platform::Thread> thread_;
};

// The calls of the short per-port threads.
struct PortThreadCalls {
  std::function<int(const char16_t* path, std::uint8_t* tag)> read_tag;
  std::function<int(const char16_t* path, const std::uint8_t* tag)> write_tag;
  std::function<int(const char16_t* path)> jump0;
  std::function<int(int port, std::uint8_t argument)> switch_to_high_speed;
  std::function<void(const std::u16string& line)> trace;
  // Queued for the UI thread: the delayed start's Start command for the port.
  std::function<void(int port)> post_start;
};

// Owns the short per-port threads; each copies its context when it starts.
class PortThreads {
 public:
  PortThreads(platform::Clock& clock, PortThreadCalls calls);
  ~PortThreads();

  // Jump0 for a port holding a device; false (nothing started) while the
  // port's previous Jump0 still runs, or for a port out of range.
  bool StartJump0(int port, const std::u16string& device_path);
  // The automatic start after `delay_s` seconds.
  bool StartDelayedStart(int port, int delay_s);
  // The switch to High Speed, for a port below `board_ports`.
  bool StartSwitchToHighSpeed(int port, int option, int board_ports);
  bool Jump0Running(int port) const;

  // Sets the stop event and joins every thread, running `pump` while it waits.
  void StopAll(const std::function<void()>& pump = {});
  // Threads not yet finished.
  int Running() const;

  // The switch itself: option 1 asks with 0x20, anything else with 0.
  static int DoSSToHS(const PortThreadCalls& calls, int port, int option);

 private:
  bool Launch(std::function<void()> body);
  void Reap();

  platform::Clock& clock_;
  PortThreadCalls calls_;
  platform::Event stop_{platform::Event::Mode::kManualReset};
  std::array<std::atomic<bool>, kThreadPorts> jump0_busy_{};
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<platform::Thread>> threads_;  // guarded by mu_
};

}  // namespace qv::window
