/*
 * Runs the window's background work on threads that sleep on a stop event, so setting the event
 * cuts their delays short. The monitor thread wakes once a second, closes pop-ups, compares each
 * port's device with what its button shows and posts only when there is something to tell.
 * PortThreads starts one thread per request and keeps it in a list until it is reaped or joined.
 */
#include "window/window_threads.h"

#include "platform/format.h"

namespace qv::window {

using platform::Millis;

std::u16string MpClockText(const std::u16string& label, Millis elapsed) {
  // Part seconds are dropped: 90061500 ms is 90061 s, which shows as 01:01:01 after the day wraps.
  const long long s = elapsed.count() / 1000;
  return platform::Format(u"%s   %02d:%02d:%02d", label, static_cast<int>((s / 3600) % 24),
                          static_cast<int>((s / 60) % 60), static_cast<int>(s % 60));
}

WindowMonitor::WindowMonitor(platform::Clock& clock, platform::Desktop* desktop, MonitorCalls calls)
    : clock_(clock), desktop_(desktop), calls_(std::move(calls)) {}

WindowMonitor::~WindowMonitor() { Stop(); }

bool WindowMonitor::Start() {
  if (thread_) return true;
  thread_ = platform::Thread::Start([this] { Body(); });
  return thread_ != nullptr;
}

namespace {

// With a pump, short join attempts alternate with pump calls, so the caller keeps handling its own
// work while the thread ends.
void JoinPumping(platform::Thread& t, const std::function<void()>& pump) {
  if (!pump) {
    t.Join();
    return;
  }
  while (!t.Join(Millis(5))) pump();
}

}  // namespace

bool WindowMonitor::Stop(const std::function<void()>& pump, Millis limit) {
  if (!thread_) return true;
  // The event resets itself once Body's wait has taken it, so a later Start does not find it still
  // set.
  stop_.Set();
  const Millis begun = clock_.Now();
  bool in_time = true;
  while (!thread_->Join(Millis(5))) {
    if (pump) pump();
    // Missing the limit only changes the result; the loop still runs until the thread has ended.
    if (limit != platform::kInfinite && clock_.Now() - begun >= limit) in_time = false;
  }
  thread_.reset();
  return in_time;
}

void WindowMonitor::ClosePopups() {
  if (desktop_ == nullptr) return;
  // One WM_CLOSE per pop-up and cycle: a window that ignores it is asked
  // again next cycle, never in a loop that keeps the thread from its stop.
  for (const char16_t* title : kPopupTitles)
    for (platform::Hwnd w : desktop_->FindTopLevelWindows(title)) desktop_->PostCloseWindow(w);
}

void WindowMonitor::Body() {
  for (;;) {
    // Start of the MP clock. It is taken anew after each cycle that finds no port running, and
    // kept while a run lasts.
    const Millis mark = clock_.Now();
    for (;;) {
      if (stop_.Wait(Millis(1000), clock_)) return;
      ClosePopups();
      MonitorReport report;
      const int n = calls_.board_ports();
      for (int p = 0; p < n && p < kThreadPorts; ++p) {
        bool gone = false;
        std::optional<std::u16string> id = calls_.device_of(p, &gone);
        // Ends only the port scan; the running check and the post below still take place.
        if (gone) break;
        const bool letter = calls_.shows_letter(p);
        if (id) {
          if (letter) continue;
          char16_t letters[3] = {0, 0, 0};
          // Otherwise the port is left alone and asked again next cycle.
          if (calls_.get_letters(*id, letters) == 1 && letters[0] != 0)
            report.letters.emplace_back(p, letters[0]);
        } else if (letter) {
          report.numbers.push_back(p);
        }
      }
      const bool running = calls_.any_running();
      if (running) report.clock = clock_.Now() - mark;
      // has_unsent may be left empty, so it is tested before it is called. When it returns true,
      // even an empty report is posted.
      const bool retry = calls_.has_unsent && calls_.has_unsent();
      if (!report.letters.empty() || !report.numbers.empty() || report.clock || retry)
        calls_.post(std::move(report));
      if (!running) break;  // the clock starts again from the next run
    }
  }
}

PortThreads::PortThreads(platform::Clock& clock, PortThreadCalls calls)
    : clock_(clock), calls_(std::move(calls)) {}

PortThreads::~PortThreads() { StopAll(); }

// The caller holds mu_. Launch reaps before each start, so finished threads do not pile up.
void PortThreads::Reap() {
  for (auto it = threads_.begin(); it != threads_.end();) {
    if ((*it)->Finished()) it = threads_.erase(it);
    else ++it;
  }
}

bool PortThreads::Launch(std::function<void()> body) {
  std::lock_guard<std::mutex> lock(mu_);
  Reap();
  auto t = platform::Thread::Start(std::move(body));
  if (!t) return false;
  threads_.push_back(std::move(t));
  return true;
}

bool PortThreads::StartJump0(int port, const std::u16string& device_path) {
  if (port < 0 || port >= kThreadPorts) return false;
  bool expected = false;
  // Claims the port in one atomic step, so two callers at once cannot both start a Jump0 for it.
  if (!jump0_busy_[port].compare_exchange_strong(expected, true)) return false;
  // The thread's own copy of the path: the window clears its table meanwhile.
  const std::u16string path = device_path;
  bool started = Launch([this, port, path] {
    std::uint8_t tag[32] = {};
    const bool have_tag = calls_.read_tag(path.c_str(), tag) != 0;
    if (!stop_.Wait(Millis(1000), clock_)) {
      calls_.jump0(path.c_str());
      // Only a tag that was read goes back.
      if (!stop_.Wait(Millis(1000), clock_) && have_tag) calls_.write_tag(path.c_str(), tag);
    }
    // Reached after a stop as well, so the port is freed on each path.
    jump0_busy_[port].store(false);
  });
  if (!started) jump0_busy_[port].store(false);
  return started;
}

bool PortThreads::Jump0Running(int port) const {
  return port >= 0 && port < kThreadPorts && jump0_busy_[port].load();
}

bool PortThreads::StartDelayedStart(int port, int delay_s) {
  if (port < 0 || port >= kThreadPorts) return false;
  // Only the low byte counts: 259 waits 3 s, and 256 starts with no wait.
  const int delay = delay_s & 0xFF;
  return Launch([this, port, delay] {
    if (delay != 0 && stop_.Wait(Millis(1000LL * delay), clock_)) return;
    calls_.post_start(port);  // the UI thread checks the port's entry and starts it
  });
}

bool PortThreads::StartSwitchToHighSpeed(int port, int option, int board_ports) {
  if (port < 0 || port >= board_ports || port >= kThreadPorts) return false;
  return Launch([this, port, option, board_ports] {
    if (port >= board_ports) return;
    if (stop_.Wait(Millis(3000), clock_)) return;
    DoSSToHS(calls_, port, option);
  });
}

int PortThreads::DoSSToHS(const PortThreadCalls& calls, int port, int option) {
  const std::uint8_t argument = option == 1 ? 0x20 : 0;
  const int r = calls.switch_to_high_speed(port, argument);
  if (r == 0 && calls.trace) calls.trace(platform::Format(u"[%02d].DoSSToHS FAIL !!\n", port));
  return r;
}

void PortThreads::StopAll(const std::function<void()>& pump) {
  // This event is manual-reset and stays set, so one Set reaches all the threads.
  stop_.Set();
  std::vector<std::unique_ptr<platform::Thread>> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The list is emptied under the lock but joined outside it, so a pump that calls Running()
    // does not block on mu_.
    threads.swap(threads_);
  }
  for (auto& t : threads) JoinPumping(*t, pump);
}

int PortThreads::Running() const {
  std::lock_guard<std::mutex> lock(mu_);
  int n = 0;
  // Finished threads can still be in the list, so its size would count too many.
  for (const auto& t : threads_) n += !t->Finished();
  return n;
}

}  // namespace qv::window
