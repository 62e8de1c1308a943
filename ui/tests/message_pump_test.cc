// The UI thread's platform loop pumped by Qt: sends from other threads reach
// their handler on the UI thread, also inside a modal dialog and a menu; a
// withdrawn send never runs; timers tick.
#include "ui/message_pump.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QTimer>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/fake_clock.h"
#include "platform/window.h"
#include "ui_test_util.h"

namespace qv::ui {
namespace {

constexpr std::uint32_t kAsk = platform::kWmUser + 1;

// Create it on the UI thread: the constructing thread's id is what the handler compares against.
// The destructor destroys the window before the members go, so the loop still exists at that
// point.
struct UiWindow {
  platform::MessageLoop loop;
  std::thread::id ui_thread = std::this_thread::get_id();
  std::atomic<int> handled{0};
  std::atomic<int> off_thread{0};
  platform::Hwnd hwnd = 0;
  std::function<void()> on_message;

  explicit UiWindow(platform::Clock& clock = platform::SystemClock()) : loop(clock) {
    hwnd = platform::CreateWindow(u"UiPumpTest", u"", [this](platform::Hwnd, std::uint32_t m,
                                                              platform::WParam w, platform::LParam) {
      if (m != kAsk) return platform::LResult{0};
      if (std::this_thread::get_id() != ui_thread) off_thread.fetch_add(1);
      handled.fetch_add(1);
      if (on_message) on_message();
      // Each argument has its own answer, and it is odd, so it can never equal the 0 a sender
      // starts with.
      return static_cast<platform::LResult>(w * 2 + 1);
    });
  }
  ~UiWindow() { platform::DestroyWindow(hwnd); }
};

// Eight threads send `per_thread` messages each; true when every result was the
// handler's answer for its own argument.
struct Senders {
  std::vector<std::thread> threads;
  std::atomic<int> right{0};
  std::atomic<int> done{0};
  void Start(platform::Hwnd hwnd, int per_thread) {
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([this, hwnd, t, per_thread] {
        for (int i = 0; i < per_thread; ++i) {
          // Unique across threads for up to 1000 messages each: thread 3, message 7 sends 3007 and
          // must get 6015 back.
          platform::WParam arg = static_cast<platform::WParam>(t * 1000 + i);
          platform::LResult r = 0;
          if (platform::SendMessageTimeout(hwnd, kAsk, arg, 0, platform::Millis(20000), &r) &&
              r == static_cast<platform::LResult>(arg * 2 + 1))
            right.fetch_add(1);
        }
        // Counted whether or not the sends succeeded, so waiting for 8 ends even after failures,
        // which then show in `right`.
        done.fetch_add(1);
      });
    }
  }
  // Call it on the UI thread only once `done` has reached 8: a join blocks that thread, and sends
  // still waiting for its handler would run into their timeout.
  void Join() {
    for (auto& t : threads) t.join();
  }
};

TEST(MessagePump, SendsFromEightThreadsAreHandledOnTheUiThread) {
  UiWindow w;
  // Declared after the window so that it is destroyed first and clears the wake callback while the
  // loop still exists.
  MessagePump pump(w.loop);
  Senders s;
  s.Start(w.hwnd, 50);
  EXPECT_TRUE(testing::SpinUntil([&] { return s.done.load() == 8; }));
  s.Join();
  EXPECT_EQ(s.right.load(), 400);
  EXPECT_EQ(w.handled.load(), 400);
  EXPECT_EQ(w.off_thread.load(), 0);
  // No exact count is possible: the eventfd adds up wakes that arrive close together, and one read
  // takes them all.
  EXPECT_GT(pump.Wakes(), 0u);
}

TEST(MessagePump, SendsAreHandledWhileAModalDialogRuns) {
  UiWindow w;
  MessagePump pump(w.loop);
  Senders s;
  QDialog dialog;
  bool started_inside = false;
  // The zero timer fires only once exec() runs its nested loop, so the sends start inside the
  // dialog; the visibility flag confirms it.
  QTimer::singleShot(0, &dialog, [&] {
    started_inside = dialog.isVisible();
    s.Start(w.hwnd, 20);
  });
  QTimer poll;
  // The dialog is ended from a timer on the UI thread, since widgets must not be touched from the
  // sender threads.
  QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
    if (s.done.load() == 8) dialog.done(1);
  });
  poll.start(5);
  EXPECT_EQ(dialog.exec(), 1);
  s.Join();
  EXPECT_TRUE(started_inside);
  EXPECT_EQ(s.right.load(), 160);
  EXPECT_EQ(w.off_thread.load(), 0);
}

TEST(MessagePump, SendsAreHandledWhileAMenuIsOpen) {
  UiWindow w;
  MessagePump pump(w.loop);
  Senders s;
  QMenu menu;
  menu.addAction("Start MP");
  QTimer::singleShot(0, &menu, [&] { s.Start(w.hwnd, 20); });
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &menu, [&] {
    // Closing the menu is what lets the exec() below return.
    if (s.done.load() == 8) menu.close();
  });
  poll.start(5);
  menu.exec(QPoint(10, 10));
  s.Join();
  EXPECT_EQ(s.right.load(), 160);
  EXPECT_EQ(w.off_thread.load(), 0);
}

TEST(MessagePump, AWithdrawnSendNeverRuns) {
  platform::FakeClock clock;
  UiWindow w(clock);
  MessagePump pump(w.loop, clock);
  std::atomic<int> result{-1};
  std::thread sender([&] {
    result = platform::SendMessageTimeout(w.hwnd, kAsk, 7, 0, platform::Millis(100), nullptr, clock)
                 ? 1
                 : 0;
  });
  // The sender must already be waiting when the clock moves; otherwise its 100 ms would start
  // after the jump and never run out.
  ASSERT_TRUE(clock.AwaitWaiters(1));
  clock.Advance(platform::Millis(150));
  // Joining here cannot deadlock: 150 ms of fake time is past the limit, so the sender gives up
  // without the UI thread, which has not yet pumped.
  sender.join();
  EXPECT_EQ(result.load(), 0);
  pump.PumpNow();
  // Also runs what the send's wake left with Qt, so neither way of draining may reach the handler.
  QCoreApplication::processEvents();
  EXPECT_EQ(w.handled.load(), 0);

  // A send that is still waiting is handled when the test drains by hand.
  std::thread second([&] {
    result = platform::SendMessageTimeout(w.hwnd, kAsk, 7, 0, platform::Millis(100), nullptr, clock)
                 ? 1
                 : 0;
  });
  ASSERT_TRUE(clock.AwaitWaiters(1));
  // The clock stands still this time, so the send cannot expire however long the real wait takes.
  EXPECT_TRUE(testing::SpinUntil([&] { return w.handled.load() == 1; }));
  second.join();
  EXPECT_EQ(result.load(), 1);
}

TEST(MessagePump, TimersTickThroughTheQtTimer) {
  platform::MessageLoop loop;
  int ticks = 0;
  platform::Hwnd hwnd = platform::CreateWindow(
      u"UiTimerTest", u"", [&](platform::Hwnd, std::uint32_t m, platform::WParam id, platform::LParam) {
        if (m == platform::kWmTimer && id == 5) ++ticks;
        return platform::LResult{0};
      });
  MessagePump pump(loop);
  ASSERT_TRUE(platform::SetTimer(hwnd, 5, platform::Millis(10)));
  // Only Qt events run here, so repeated ticks depend on the pump arming its single-shot timer
  // again after every pass.
  EXPECT_TRUE(testing::SpinUntil([&] { return ticks >= 3; }));
  platform::KillTimer(hwnd, 5);
  platform::DestroyWindow(hwnd);
}

TEST(MessagePump, FakeClockTimersFireWhenDrainedByHand) {
  platform::FakeClock clock;
  platform::MessageLoop loop(clock);
  int ticks = 0;
  platform::Hwnd hwnd = platform::CreateWindow(
      u"UiTimerTest", u"", [&](platform::Hwnd, std::uint32_t m, platform::WParam, platform::LParam) {
        if (m == platform::kWmTimer) ++ticks;
        return platform::LResult{0};
      });
  MessagePump pump(loop, clock);
  platform::SetTimer(hwnd, 1, platform::Millis(1000));
  // Nothing is due at this point. The pump also arms its Qt timer, but this test runs no Qt
  // events, so the ticks come from the calls to PumpNow alone.
  pump.PumpNow();
  EXPECT_EQ(ticks, 0);
  // Moves exactly to the due time, which already counts as due.
  clock.Advance(platform::Millis(1000));
  pump.PumpNow();
  EXPECT_EQ(ticks, 1);
  platform::DestroyWindow(hwnd);
}

}  // namespace
}  // namespace qv::ui
