/*
 * Tests window messaging across threads: registered message numbers, window creation and
 * destruction, posting, sending and timers. A window belongs to the thread that created it, and
 * that thread needs a message loop. Posted messages wait in the loop's queue until Run or Pump
 * handles them, whereas a send blocks the caller until the handler has returned its result. Timer
 * tests use a fake clock, so time moves only when they advance it.
 */
#include "platform/messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/fake_clock.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "window_thread.h"

namespace platform {
namespace {

using testing::WindowThread;

TEST(RegisterWindowMessage, OneNumberPerNameInTheRegisteredRange) {
  std::uint32_t a = RegisterWindowMessage(u"QV_TEST_A-{0F00}");
  std::uint32_t b = RegisterWindowMessage(u"QV_TEST_B-{0F00}");
  EXPECT_GE(a, kFirstRegisteredMessage);
  EXPECT_LE(a, kLastRegisteredMessage);
  EXPECT_NE(a, b);
  EXPECT_EQ(RegisterWindowMessage(u"QV_TEST_A-{0F00}"), a);
  EXPECT_EQ(RegisterWindowMessage(u"qv_test_a-{0f00}"), a);  // the system ignores case
  // 0 lies outside the registered range and so can mark failure; an empty name gets it.
  EXPECT_EQ(RegisterWindowMessage(u""), 0u);
}

TEST(RegisterWindowMessage, SameNumberFromManyThreads) {
  std::vector<std::uint32_t> ids(8);
  std::vector<std::unique_ptr<Thread>> threads;
  for (int i = 0; i < 8; ++i)
    threads.push_back(
        Thread::Start([&ids, i] { ids[i] = RegisterWindowMessage(u"QV_TEST_RACE"); }));
  // The ids are read right after this, so the test relies on destroying a Thread to wait for its
  // end.
  threads.clear();
  for (std::uint32_t id : ids) EXPECT_EQ(id, ids[0]);
}

TEST(Window, NeedsALoopOnTheCreatingThread) {
  // There is no loop on this thread yet, so creation fails with 0. The same kind of call succeeds
  // below once loop exists.
  EXPECT_EQ(CreateWindow(u"NoLoop", u"", [](Hwnd, std::uint32_t, WParam, LParam) { return 0; }),
            0u);
  MessageLoop loop;
  // An empty procedure is refused even though the thread now has a loop.
  EXPECT_EQ(CreateWindow(u"NoProc", u"", WindowProc()), 0u);
  Hwnd h = CreateWindow(u"WithLoop", u"", [](Hwnd, std::uint32_t, WParam, LParam) { return 0; });
  EXPECT_NE(h, 0u);
  EXPECT_TRUE(IsWindow(h));
}

TEST(Window, PostedMessagesArriveInOrderThenQuitEndsTheLoop) {
  MessageLoop loop;
  std::vector<WParam> seen;
  Hwnd h = CreateWindow(u"Order", u"", [&](Hwnd, std::uint32_t m, WParam w, LParam) {
    if (m == kWmUser) seen.push_back(w);
    // The quit does not cut off the queue: the message posted behind this one is still delivered
    // before Run returns 7.
    if (m == kWmUser + 1) PostQuitMessage(7);
    return 0;
  });
  for (WParam w = 1; w <= 3; ++w) ASSERT_TRUE(PostMessage(h, kWmUser, w, 0));
  PostMessage(h, kWmUser + 1, 0, 0);
  PostMessage(h, kWmUser, 4, 0);  // queued before the quit is seen: still handled
  EXPECT_EQ(loop.Run(), 7);
  EXPECT_EQ(seen, (std::vector<WParam>{1, 2, 3, 4}));
}

TEST(Window, DestroyRunsWmDestroyAndRemovesTheHandle) {
  MessageLoop loop;
  int destroyed = 0;
  Hwnd h = CreateWindow(u"Gone", u"", [&](Hwnd, std::uint32_t m, WParam, LParam) {
    if (m == kWmDestroy) ++destroyed;
    return 0;
  });
  // The default handling of a close destroys the window within this call, so the counter is
  // already 1 on return. From then on posting to the handle or destroying it again fails.
  EXPECT_EQ(DefWindowProc(h, kWmClose, 0, 0), 0);
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(IsWindow(h));
  EXPECT_FALSE(PostMessage(h, kWmUser, 0, 0));
  EXPECT_FALSE(DestroyWindow(h));
}

TEST(Window, ExtendedStylesAreKeptPerWindowUntilItIsGone) {
  MessageLoop loop;
  auto proc = [](Hwnd, std::uint32_t, WParam, LParam) -> LResult { return 0; };
  Hwnd a = CreateWindow(u"StyleA", u"", proc);
  Hwnd b = CreateWindow(u"StyleB", u"", proc);
  EXPECT_EQ(GetWindowExStyle(a), 0u);
  EXPECT_TRUE(SetWindowExStyle(a, kWsExToolWindow | kWsExAppWindow));
  EXPECT_TRUE(SetWindowExStyle(b, kWsExToolWindow));
  EXPECT_EQ(GetWindowExStyle(a), kWsExToolWindow | kWsExAppWindow);
  EXPECT_EQ(GetWindowExStyle(b), kWsExToolWindow);
  EXPECT_TRUE(SetWindowExStyle(a, 0));
  EXPECT_EQ(GetWindowExStyle(a), 0u);
  ASSERT_TRUE(DestroyWindow(b));
  EXPECT_FALSE(SetWindowExStyle(b, kWsExAppWindow));
  // 0 is also the style of a live window with none set, so it does not prove the window is gone;
  // the refused set above does.
  EXPECT_EQ(GetWindowExStyle(b), 0u);
}

TEST(Window, DestroyFromAnotherThreadIsRefused) {
  WindowThread w([](Hwnd, std::uint32_t, WParam, LParam) { return 0; });
  // Only the owning thread may destroy a window, and the refused call must leave it usable.
  EXPECT_FALSE(DestroyWindow(w.hwnd()));
  EXPECT_TRUE(IsWindow(w.hwnd()));
}

TEST(Window, FindByClassIgnoresCaseAndForgetsEndedThreads) {
  Hwnd found_while_alive = 0;
  Hwnd h = 0;
  {
    // The window's thread ends with this block. Nothing calls DestroyWindow here, yet neither the
    // class lookup nor the handle may find the window afterwards.
    WindowThread w([](Hwnd, std::uint32_t, WParam, LParam) { return 0; }, u"QvFindMe");
    h = w.hwnd();
    found_while_alive = FindWindow(u"qvfindme");
  }
  EXPECT_EQ(found_while_alive, h);
  EXPECT_EQ(FindWindow(u"QvFindMe"), 0u);
  EXPECT_FALSE(IsWindow(h));
}

TEST(Send, RunsTheHandlerOnTheWindowsThreadAndReturnsItsResult) {
  std::thread::id handler_thread;
  WindowThread w([&](Hwnd, std::uint32_t m, WParam wp, LParam lp) -> LResult {
    if (m != kWmUser) return 0;
    handler_thread = std::this_thread::get_id();
    return static_cast<LResult>(wp) + lp;
  });
  EXPECT_EQ(SendMessage(w.hwnd(), kWmUser, 40, 2), 42);
  // Reading the id without a lock is fine because SendMessage returned only after the handler had
  // finished.
  EXPECT_EQ(handler_thread, w.thread_id());
  LResult r = 0;
  EXPECT_TRUE(SendMessageTimeout(w.hwnd(), kWmUser, 1, 1, Millis(1000), &r));
  EXPECT_EQ(r, 2);
}

TEST(Send, ToAWindowOfTheCallingThreadCallsTheHandlerDirectly) {
  MessageLoop loop;
  Hwnd h = CreateWindow(u"Self", u"", [](Hwnd, std::uint32_t, WParam w, LParam) {
    return static_cast<LResult>(w * 2);
  });
  // The loop is never run in this test, so a queued message would wait for ever. The answer 21 * 2
  // = 42 has to come from a direct call.
  EXPECT_EQ(SendMessage(h, kWmUser, 21, 0), 42);
}

TEST(Send, ToAnUnknownOrEndedWindowFails) {
  Hwnd h;
  {
    WindowThread w([](Hwnd, std::uint32_t, WParam, LParam) { return 0; });
    h = w.hwnd();
  }
  // Starts at 99 so that the 0 checked below shows a failed send clearing the result.
  LResult r = 99;
  EXPECT_FALSE(SendMessageTimeout(h, kWmUser, 0, 0, Millis(1000), &r));
  EXPECT_EQ(r, 0);
  EXPECT_FALSE(SendMessageTimeout(0, kWmUser, 0, 0, Millis(1000), &r));
  EXPECT_EQ(SendMessage(h, kWmUser, 0, 0), 0);
}

TEST(Send, TwoThreadsSendingToEachOtherDoNotDeadlock) {
  // B's handler sends back to A while A is still waiting in its send to B.
  Hwnd a_hwnd = 0;
  // a_hwnd is still 0 when this window is created. It is captured by reference and read only on
  // kWmUser, which is sent after it has been set.
  WindowThread b([&](Hwnd, std::uint32_t m, WParam, LParam) -> LResult {
    if (m != kWmUser) return 0;
    return SendMessage(a_hwnd, kWmUser, 0, 0) + 1;
  });
  MessageLoop loop;
  a_hwnd = CreateWindow(u"A", u"", [](Hwnd, std::uint32_t m, WParam, LParam) -> LResult {
    return m == kWmUser ? 10 : 0;
  });
  // While this thread waits, it must serve the send coming back from b. A answers 10 and b adds 1,
  // giving 11.
  EXPECT_EQ(SendMessage(b.hwnd(), kWmUser, 0, 0), 11);
}

TEST(Pump, HandlesWhatOtherThreadsQueuedAndCallsTheWakeCallback) {
  MessageLoop loop;
  // Atomic because the callback comes when a message is queued, from the posting thread: the count
  // reaches 2 before Pump is ever called.
  std::atomic<int> wakes{0};
  loop.SetWakeCallback([&] { ++wakes; });
  std::vector<WParam> seen;
  Hwnd h = CreateWindow(u"Pumped", u"", [&](Hwnd, std::uint32_t m, WParam w, LParam) -> LResult {
    if (m == kWmUser) seen.push_back(w);
    return 5;
  });
  LResult sent_result = 0;
  auto poster = Thread::Start([&] {
    PostMessage(h, kWmUser, 1, 0);
    PostMessage(h, kWmUser, 2, 0);
  });
  // Joining here makes sure both posted messages are queued before the send starts, so that the
  // order seen later proves the send overtook them.
  poster->Join();
  EXPECT_EQ(wakes, 2);
  auto sender =
      Thread::Start([&] { SendMessageTimeout(h, kWmUser, 3, 0, kInfinite, &sent_result); });
  while (wakes < 3) std::this_thread::yield();
  EXPECT_EQ(loop.Pump(), 3u);
  // The sender waits without a limit for its result, so joining it before Pump would hang.
  sender->Join();
  EXPECT_EQ(seen, (std::vector<WParam>{3, 1, 2}));  // sent messages go before posted ones
  EXPECT_EQ(sent_result, 5);
  EXPECT_EQ(loop.Pump(), 0u);
}

TEST(Pump, OneRoundDoesNotChaseMessagesItsHandlersPost) {
  MessageLoop loop;
  int handled = 0;
  Hwnd h = CreateWindow(u"Echo", u"", [&](Hwnd self, std::uint32_t m, WParam, LParam) -> LResult {
    if (m == kWmUser) {
      ++handled;
      PostMessage(self, kWmUser, 0, 0);
    }
    return 0;
  });
  PostMessage(h, kWmUser, 0, 0);
  // Each handled message posts another, so a round that ran until the queue was empty would never
  // return. The new message is left for the next call.
  EXPECT_EQ(loop.Pump(), 1u);
  EXPECT_EQ(loop.Pump(), 1u);
  EXPECT_EQ(handled, 2);
}

TEST(Timer, DeliversWmTimerOnTheLoopsClockUntilKilled) {
  FakeClock clock;
  MessageLoop loop(clock);
  std::vector<WParam> ticks;
  Hwnd h = CreateWindow(u"Timed", u"", [&](Hwnd, std::uint32_t m, WParam w, LParam) -> LResult {
    if (m == kWmTimer) ticks.push_back(w);
    return 0;
  });
  ASSERT_TRUE(SetTimer(h, 7, Millis(1000)));
  EXPECT_EQ(loop.NextTimerDue(), Millis(1000));
  clock.Advance(Millis(999));
  // One millisecond short of the period nothing is due; the next step reaches exactly 1000 and
  // fires.
  EXPECT_EQ(loop.Pump(), 0u);
  clock.Advance(Millis(1));
  EXPECT_EQ(loop.Pump(), 1u);
  clock.Advance(Millis(1000));
  // The timer repeats without being set again.
  EXPECT_EQ(loop.Pump(), 1u);
  EXPECT_EQ(ticks, (std::vector<WParam>{7, 7}));
  EXPECT_TRUE(KillTimer(h, 7));
  EXPECT_FALSE(KillTimer(h, 7));
  // Five periods pass without a tick, and with no timer left the next due time is infinite.
  clock.Advance(Millis(5000));
  EXPECT_EQ(loop.Pump(), 0u);
  EXPECT_EQ(loop.NextTimerDue(), kInfinite);
}

TEST(Timer, WakesAWaitingGetMessage) {
  FakeClock clock;
  std::atomic<int> ticks{0};
  WindowThread w(
      [&](Hwnd self, std::uint32_t m, WParam, LParam) -> LResult {
        // Killing the timer on the first tick keeps the count at 1.
        if (m == kWmTimer && ++ticks == 1) KillTimer(self, 1);
        return 0;
      },
      u"TimedThread", clock);
  ASSERT_TRUE(SetTimer(w.hwnd(), 1, Millis(250)));
  // Time is held back until the window's thread is waiting on the clock, so the advance has to
  // wake a blocked loop rather than be noticed on its way in.
  ASSERT_TRUE(clock.AwaitWaiters(1));
  clock.Advance(Millis(250));
  while (ticks == 0) std::this_thread::yield();
  EXPECT_EQ(ticks, 1);
}

}  // namespace
}  // namespace platform
