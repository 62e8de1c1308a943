// The window's own threads on the fake clock: the monitor's pop-up closing,
// drive letters and MP clock; Jump0's tag read, jump and write-back; the
// delayed start; the switch to High Speed; and their ends.
#include "window/window_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>

#include "platform/fake_clock.h"
#include "platform/sim_desktop.h"
#include "hang_limit.h"

namespace qv::window {
namespace {

using platform::Millis;
using namespace std::chrono_literals;

// Waits (real time, bounded only against a hang) until `done` holds.
bool Eventually(const std::function<bool()>& done) { return platform::testing::WaitUntil(done); }

// 3661999 ms is 3661 whole seconds, so the last 999 ms are dropped. 25 hours and 59 seconds wrap
// to 01:00:59, because the hours are taken modulo 24.
TEST(MpClockText, HoursWithinTheDay) {
  const std::u16string l = u"MP Time :";
  EXPECT_EQ(MpClockText(l, Millis(0)), u"MP Time :   00:00:00");
  EXPECT_EQ(MpClockText(l, Millis(3661999)), u"MP Time :   01:01:01");
  EXPECT_EQ(MpClockText(l, Millis(25LL * 3600 * 1000 + 59000)), u"MP Time :   01:00:59");
}

// The UI thread's side of the monitor, as the window keeps it.
struct MonitorRig {
  platform::FakeClock clock;
  platform::SimDesktop desktop;
  // Guards devices, mounted, shown and reports, which the monitor thread reaches through the calls
  // below while the test changes or checks them.
  std::mutex mu;
  std::map<int, std::u16string> devices;  // port -> instance ID
  std::map<std::u16string, char16_t> mounted;
  std::map<int, char16_t> shown;          // port -> letter on the button
  std::vector<MonitorReport> reports;
  std::atomic<bool> running{false};
  std::atomic<int> cycles{0};
  std::atomic<bool> hold{false};     // the monitor's call does not return while set
  std::atomic<bool> in_call{false};
  // Declared last so that it is destroyed first: its destructor joins the thread while the clock,
  // the mutex and the maps that the calls use still exist.
  std::unique_ptr<WindowMonitor> monitor;

  MonitorRig() {
    MonitorCalls c;
    c.board_ports = [] { return 16; };
    // Leaves the table-gone flag untouched, so in these tests a missing port means a removed
    // device and the scan goes on to the next port.
    c.device_of = [this](int p, bool*) -> std::optional<std::u16string> {
      std::lock_guard<std::mutex> l(mu);
      auto it = devices.find(p);
      if (it == devices.end()) return std::nullopt;
      return it->second;
    };
    c.shows_letter = [this](int p) {
      std::lock_guard<std::mutex> l(mu);
      return shown.count(p) > 0;
    };
    c.get_letters = [this](const std::u16string& id, char16_t* letters) {
      std::lock_guard<std::mutex> l(mu);
      auto it = mounted.find(id);
      if (it == mounted.end()) return 0;
      letters[0] = it->second;
      return 1;
    };
    // Runs once per cycle, after the port scan, which makes it the place to count cycles. While
    // `hold` is set it spins without using the fake clock, so a test can keep the thread stuck
    // here and still advance time.
    c.any_running = [this] {
      ++cycles;
      in_call = true;
      while (hold.load()) std::this_thread::yield();
      in_call = false;
      return running.load();
    };
    // Plays the UI thread: it applies the report to `shown` at once, so the next cycle's
    // shows_letter already sees the change. The report is moved into the list last, after its
    // fields have been used.
    c.post = [this](MonitorReport r) {
      std::lock_guard<std::mutex> l(mu);
      for (auto [p, letter] : r.letters) shown[p] = letter;
      for (int p : r.numbers) shown.erase(p);
      reports.push_back(std::move(r));
    };
    monitor = std::make_unique<WindowMonitor>(clock, &desktop, std::move(c));
  }
  // One monitor cycle: a second passes and the thread is back in its wait.
  void Cycle() {
    // The thread must already be waiting before time moves, or its one-second wait would start
    // after the advance and no cycle would come.
    ASSERT_TRUE(clock.AwaitWaiters(1));
    const int before = cycles.load();
    clock.Advance(Millis(1000));
    // The count rises before the report is posted, so the count alone is not enough. A waiter on
    // the clock again shows that the post is done too.
    ASSERT_TRUE(Eventually([&] { return cycles.load() > before && clock.Waiters() >= 1; }));
  }
  // Empty both when nothing was posted and when the last report carried no clock.
  std::optional<Millis> LastClock() {
    std::lock_guard<std::mutex> l(mu);
    return reports.empty() ? std::nullopt : reports.back().clock;
  }
};

TEST(WindowMonitor, ClosesSystemPopupsEachCycleAndStillEnds) {
  MonitorRig rig;
  const platform::Hwnd format = rig.desktop.ShowWindow(u"Microsoft Windows");
  const platform::Hwnd autoplay = rig.desktop.ShowWindow(u"自動播放");
  // The second argument makes this window ignore the close request, so it stays open through both
  // cycles.
  const platform::Hwnd stubborn = rig.desktop.ShowWindow(u"Microsoft Windows", true);
  // Begins with a pop-up title but is longer. It must stay open, since titles have to match as a
  // whole.
  const platform::Hwnd other = rig.desktop.ShowWindow(u"Microsoft Windows - Notepad");
  ASSERT_TRUE(rig.monitor->Start());
  rig.Cycle();
  EXPECT_FALSE(rig.desktop.WindowOpen(format));
  EXPECT_FALSE(rig.desktop.WindowOpen(autoplay));
  EXPECT_TRUE(rig.desktop.WindowOpen(stubborn));
  EXPECT_TRUE(rig.desktop.WindowOpen(other));
  // A pop-up that shows later is closed in the next cycle; the stubborn one
  // gets one close per cycle.
  const platform::Hwnd later = rig.desktop.ShowWindow(u"自動播放");
  rig.Cycle();
  EXPECT_FALSE(rig.desktop.WindowOpen(later));
  std::vector<platform::Hwnd> closes = rig.desktop.Closes();
  EXPECT_EQ(std::count(closes.begin(), closes.end(), stubborn), 2);
  EXPECT_EQ(std::count(closes.begin(), closes.end(), other), 0);
  // No fake time passes here: the stop event alone ends the monitor's wait, even with a pop-up
  // still open.
  rig.monitor->Stop();
  EXPECT_FALSE(rig.monitor->running());
}

// Stop measures its limit on the fake clock, and the pump callback moves that clock, so the test
// decides exactly how long the stop seems to take.
TEST(WindowMonitor, StopPastItsLimitIsReportedAndStillAwaited) {
  MonitorRig rig;
  ASSERT_TRUE(rig.monitor->Start());
  ASSERT_TRUE(rig.clock.AwaitWaiters(1));
  rig.hold = true;
  rig.clock.Advance(Millis(1000));  // the cycle begins and sticks in its call
  ASSERT_TRUE(Eventually([&] { return rig.in_call.load(); }));
  int pumps = 0;
  const bool in_time = rig.monitor->Stop(
      [&] {
        ++pumps;
        // Stop began at 1000 ms. This brings the elapsed time to 999 ms, and the step at pump 5
        // makes it 1000, which already counts as past the limit. The thread is released only at
        // pump 8, so Stop has to go on waiting after it has missed the limit.
        if (pumps == 3) rig.clock.Advance(Millis(999));
        if (pumps == 5) rig.clock.Advance(Millis(1));
        if (pumps == 8) rig.hold = false;
      },
      Millis(1000));
  EXPECT_FALSE(in_time);
  EXPECT_GE(pumps, 8);
  EXPECT_FALSE(rig.in_call.load());  // it returned from its call before the stop did
  EXPECT_FALSE(rig.monitor->running());

  // Stuck for 999 ms only: in time.
  MonitorRig slow;
  ASSERT_TRUE(slow.monitor->Start());
  ASSERT_TRUE(slow.clock.AwaitWaiters(1));
  slow.hold = true;
  slow.clock.Advance(Millis(1000));
  ASSERT_TRUE(Eventually([&] { return slow.in_call.load(); }));
  int slow_pumps = 0;
  EXPECT_TRUE(slow.monitor->Stop(
      [&] {
        // The same stuck call, but only 999 ms pass before the release at pump 6, one short of the
        // limit.
        if (++slow_pumps == 3) slow.clock.Advance(Millis(999));
        if (slow_pumps == 6) slow.hold = false;
      },
      Millis(1000)));

  MonitorRig idle;
  ASSERT_TRUE(idle.monitor->Start());
  ASSERT_TRUE(idle.clock.AwaitWaiters(1));
  EXPECT_TRUE(idle.monitor->Stop([] {}, Millis(1000)));
  // With no thread left, Stop returns true at once.
  EXPECT_TRUE(idle.monitor->Stop());  // stopped already
}

// Follows port 6 through three cycles: present but not mounted, mounted as E, then removed. The
// letter appears only in the second cycle, and the third sends the port back to its number.
TEST(WindowMonitor, DriveLetterOnceMountedNumberAfterRemoval) {
  MonitorRig rig;
  {
    std::lock_guard<std::mutex> l(rig.mu);
    rig.devices[6] = u"USB\\VID_13FE&PID_4200\\07";
  }
  ASSERT_TRUE(rig.monitor->Start());
  rig.Cycle();
  {
    std::lock_guard<std::mutex> l(rig.mu);
    EXPECT_EQ(rig.shown.count(6), 0u);  // not mounted yet: "07" stays
    rig.mounted[u"USB\\VID_13FE&PID_4200\\07"] = u'E';
  }
  rig.Cycle();
  {
    std::lock_guard<std::mutex> l(rig.mu);
    EXPECT_EQ(rig.shown[6], u'E');
    rig.devices.clear();
  }
  rig.Cycle();
  // Declared after the rig, so the lock is released before the rig's destructor joins the monitor,
  // whose calls take the same mutex.
  std::lock_guard<std::mutex> l(rig.mu);
  EXPECT_EQ(rig.shown.count(6), 0u);
  ASSERT_FALSE(rig.reports.empty());
  EXPECT_EQ(rig.reports.back().numbers, std::vector<int>{6});
}

TEST(WindowMonitor, MpClockOnlyWhileAPortRunsAndFromZeroAtTheNextRun) {
  MonitorRig rig;
  ASSERT_TRUE(rig.monitor->Start());
  rig.Cycle();
  EXPECT_FALSE(rig.LastClock());  // nothing runs: no clock
  rig.running = true;
  rig.Cycle();
  // The idle cycle at 1000 ms set a new mark, so the cycle at 2000 ms reports 1000 and the one at
  // 3000 ms reports 2000.
  EXPECT_EQ(rig.LastClock(), Millis(1000));
  rig.Cycle();
  EXPECT_EQ(rig.LastClock(), Millis(2000));
  rig.running = false;
  rig.Cycle();
  // The cycle that saw the run end had no clock, letters or numbers to report, so it posted
  // nothing, and neither does the idle one that follows.
  const std::size_t reports = rig.reports.size();
  rig.Cycle();
  EXPECT_EQ(rig.reports.size(), reports);  // idle cycles post nothing
  rig.running = true;
  rig.Cycle();
  // Each idle cycle moves the mark forward, so the new run counts from the last of them and not
  // from the first run.
  EXPECT_EQ(rig.LastClock(), Millis(1000));
}

// Drives PortThreads with recording calls. Each logged call carries the fake time at which it was
// made, so one comparison of `calls` checks both the order and the delays.
struct PortRig {
  platform::FakeClock clock;
  std::mutex mu;
  std::vector<std::string> calls;  // "<ms> <call>"
  std::vector<std::uint8_t> written;
  int read_result = 1;
  int switch_result = 1;
  std::vector<std::u16string> traces;
  std::vector<int> started;
  // Last member, so its destructor stops and joins the threads before the log and the clock they
  // use are destroyed.
  std::unique_ptr<PortThreads> threads;

  PortRig() {
    PortThreadCalls c;
    c.read_tag = [this](const char16_t*, std::uint8_t* tag) {
      // Fills the tag with 0xA0 to 0xBF even when read_result is 0, so a write after a failed read
      // would show up in the log.
      for (int i = 0; i < 32; ++i) tag[i] = static_cast<std::uint8_t>(0xA0 + i);
      Log("read");
      return read_result;
    };
    c.write_tag = [this](const char16_t*, const std::uint8_t* tag) {
      // Locks and logs by hand instead of calling Log, which would lock the same non-recursive
      // mutex a second time.
      std::lock_guard<std::mutex> l(mu);
      written.assign(tag, tag + 32);
      calls.push_back(std::to_string(clock.Now().count()) + " write");
      return 1;
    };
    c.jump0 = [this](const char16_t* path) {
      Log(std::u16string(path) == u"\\\\?\\usbstor#07" ? "jump0" : "jump0 wrong path");
      return 1;
    };
    c.switch_to_high_speed = [this](int port, std::uint8_t arg) {
      Log("switch " + std::to_string(port) + " " + std::to_string(arg));
      return switch_result;
    };
    c.trace = [this](const std::u16string& line) {
      std::lock_guard<std::mutex> l(mu);
      traces.push_back(line);
    };
    c.post_start = [this](int port) {
      std::lock_guard<std::mutex> l(mu);
      started.push_back(port);
      calls.push_back(std::to_string(clock.Now().count()) + " start");
    };
    threads = std::make_unique<PortThreads>(clock, std::move(c));
  }
  void Log(const std::string& what) {
    std::lock_guard<std::mutex> l(mu);
    calls.push_back(std::to_string(clock.Now().count()) + " " + what);
  }
  void Step(Millis d) {
    ASSERT_TRUE(clock.AwaitWaiters(1));
    clock.Advance(d);
  }
  // Waits until `n` calls are logged, then lets `d` pass.
  void StepAfter(std::size_t n, Millis d) {
    // The logged call proves that the thread is past its earlier wait, so the advance counts
    // towards the wait that follows the call.
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard<std::mutex> l(mu);
      return calls.size() >= n;
    }));
    Step(d);
  }
  // With no thread running, the tests can then read the log without the lock.
  void Drain() { ASSERT_TRUE(Eventually([&] { return threads->Running() == 0; })); }
};

TEST(PortThreads, Jump0ReadsJumpsAndWritesTheSameTagBack) {
  PortRig rig;
  std::u16string path = u"\\\\?\\usbstor#07";
  ASSERT_TRUE(rig.threads->StartJump0(6, path));
  path = u"changed";  // the thread has its own copy
  // A second Refresh while it runs starts none for the port.
  EXPECT_FALSE(rig.threads->StartJump0(6, u"\\\\?\\usbstor#07"));
  // The read happens at 0 with no wait before it. The first step releases the jump at 1000 and the
  // second the write at 2000.
  rig.StepAfter(1, Millis(1000));
  rig.StepAfter(2, Millis(1000));
  rig.Drain();
  EXPECT_EQ(rig.calls, (std::vector<std::string>{"0 read", "1000 jump0", "2000 write"}));
  ASSERT_EQ(rig.written.size(), 32u);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(rig.written[i], 0xA0 + i);
  EXPECT_FALSE(rig.threads->Jump0Running(6));
  EXPECT_TRUE(rig.threads->StartJump0(6, u"\\\\?\\usbstor#07"));  // free again
  // The stop wakes the new thread from its first wait, so it ends without a jump or a write and
  // needs no fake time.
  rig.threads->StopAll();
}

TEST(PortThreads, Jump0WithoutATagWritesNothing) {
  PortRig rig;
  rig.read_result = 0;
  ASSERT_TRUE(rig.threads->StartJump0(6, u"\\\\?\\usbstor#07"));
  rig.StepAfter(1, Millis(1000));
  // The second wait takes place even without a tag, because the stop is waited for before the tag
  // is considered. Without this step the thread would not finish.
  rig.StepAfter(2, Millis(1000));
  rig.Drain();
  EXPECT_EQ(rig.calls, (std::vector<std::string>{"0 read", "1000 jump0"}));
}

TEST(PortThreads, DelayedStartAfterItsDelayAndNeverHoldsTheEnd) {
  PortRig rig;
  ASSERT_TRUE(rig.threads->StartDelayedStart(4, 3));
  // One millisecond short of the 3 s delay, so nothing may have started yet.
  rig.Step(Millis(2999));
  {
    std::lock_guard<std::mutex> l(rig.mu);
    EXPECT_TRUE(rig.started.empty());
  }
  ASSERT_TRUE(rig.clock.AwaitWaiters(1));
  rig.Step(Millis(1));
  rig.Drain();
  EXPECT_EQ(rig.calls, std::vector<std::string>{"3000 start"});
  // 255 s is the longest delay that the one-byte mask lets through.
  ASSERT_TRUE(rig.threads->StartDelayedStart(5, 255));
  ASSERT_TRUE(rig.clock.AwaitWaiters(1));
  rig.threads->StopAll();  // no fake time passes: the stop ends the wait
  EXPECT_EQ(rig.started, std::vector<int>{4});
}

TEST(PortThreads, SwitchToHighSpeed) {
  PortRig rig;
  EXPECT_FALSE(rig.threads->StartSwitchToHighSpeed(40, 1, 32));
  // Ports count from 0, so 16 is the first one beyond a board with 16 ports.
  EXPECT_FALSE(rig.threads->StartSwitchToHighSpeed(16, 1, 16));
  ASSERT_TRUE(rig.threads->StartSwitchToHighSpeed(3, 1, 16));
  rig.Step(Millis(3000));
  rig.Drain();
  rig.switch_result = 0;
  ASSERT_TRUE(rig.threads->StartSwitchToHighSpeed(2, 0, 16));
  rig.Step(Millis(3000));
  rig.Drain();
  // Option 1 is sent as 0x20, logged here in decimal as 32; option 0 is sent as 0. The second
  // switch starts at 3000 ms and waits its own 3000.
  EXPECT_EQ(rig.calls, (std::vector<std::string>{"3000 switch 3 32", "6000 switch 2 0"}));
  EXPECT_EQ(rig.traces, std::vector<std::u16string>{u"[02].DoSSToHS FAIL !!\n"});
}

}  // namespace
}  // namespace qv::window
