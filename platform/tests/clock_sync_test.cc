/*
 * Tests the clock, events and threads against each other, mostly on a FakeClock so that timeouts
 * take no real time. The usual pattern starts a thread that blocks on the clock, waits with
 * AwaitWaiters until it does, and then advances the time. Without that step the time could move
 * before the thread has set its deadline. Flags are atomic because the body writes them on another
 * thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/fake_clock.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace platform {
namespace {

using std::chrono::milliseconds;

TEST(FakeClock, AutoAdvanceMakesSleepsInstant) {
  FakeClock clock(Millis(1000));
  clock.SetAutoAdvance(true);
  auto start = std::chrono::steady_clock::now();
  // 65535 sleeps of 10 ms: about 11 minutes if they really slept.
  for (int i = 0; i < 65535; ++i) clock.Sleep(Millis(10));
  // 65535 times 10 is 655350, on top of the starting 1000.
  EXPECT_EQ(clock.Now(), Millis(1000 + 655350));
  // A generous real-time bound: far above what instant sleeps need, yet well below the time real
  // ones would take.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(4));
}

TEST(FakeClock, SleepWithoutAutoAdvanceWaitsForAdvance) {
  FakeClock clock;
  std::atomic<bool> woke{false};
  auto t = Thread::Start([&] {
    clock.Sleep(Millis(500));
    woke = true;
  });
  ASSERT_TRUE(clock.AwaitWaiters(1));
  // One millisecond short of the deadline, so the sleeper must still be blocked; the next step
  // reaches 500 exactly.
  clock.Advance(Millis(499));
  EXPECT_FALSE(t->Join(Millis(0)));
  clock.Advance(Millis(1));
  EXPECT_TRUE(t->Join());
  EXPECT_TRUE(woke);
}

TEST(Event, AutoResetLetsOneWaitThrough) {
  Event e(Event::Mode::kAutoReset);
  e.Set();
  EXPECT_TRUE(e.Wait(Millis(0)));
  // The first wait consumed the signal, so a second one with no time to wait fails.
  EXPECT_FALSE(e.Wait(Millis(0)));
  EXPECT_FALSE(e.IsSet());
}

TEST(Event, ManualResetStaysSetUntilReset) {
  Event e(Event::Mode::kManualReset, true);
  EXPECT_TRUE(e.Wait(Millis(0)));
  // Waiting does not consume a manual-reset event; only Reset clears it.
  EXPECT_TRUE(e.Wait(Millis(0)));
  e.Reset();
  EXPECT_FALSE(e.Wait(Millis(0)));
}

TEST(Event, WaitTimesOutOnTheClockNotBefore) {
  FakeClock clock;
  Event e(Event::Mode::kAutoReset);
  // -1 is neither outcome, so a body that never stored its result would show up.
  std::atomic<int> result{-1};
  auto t = Thread::Start([&] { result = e.Wait(Millis(500), clock) ? 1 : 0; });
  ASSERT_TRUE(clock.AwaitWaiters(1));
  clock.Advance(Millis(499));
  EXPECT_FALSE(t->Join(Millis(0)));
  clock.Advance(Millis(1));
  t->Join();
  EXPECT_EQ(result, 0);
}

TEST(Event, SetFromAnotherThreadWakesInfiniteWait) {
  Event e(Event::Mode::kAutoReset);
  std::atomic<bool> taken{false};
  auto t = Thread::Start([&] { taken = e.Wait(); });
  // May run before or after the thread starts to wait. Both orders pass, because the event stays
  // set until a wait takes it.
  e.Set();
  t->Join();
  EXPECT_TRUE(taken);
  EXPECT_FALSE(e.IsSet());  // the waiter took it
}

TEST(Event, AutoResetWakesExactlyOneOfTwoWaiters) {
  FakeClock clock;
  Event e(Event::Mode::kAutoReset);
  std::atomic<int> taken{0};
  auto body = [&] { taken += e.Wait(Millis(1000), clock) ? 1 : 0; };
  auto a = Thread::Start(body);
  auto b = Thread::Start(body);
  // Both threads must be waiting before Set, or the test would not show that one signal wakes a
  // single waiter.
  ASSERT_TRUE(clock.AwaitWaiters(2));
  e.Set();
  // Lets the waiter that got nothing time out, so that both joins return.
  clock.Advance(Millis(1000));
  a->Join();
  b->Join();
  EXPECT_EQ(taken, 1);
}

TEST(WaitForAny, TakesTheLowestSetEventOnly) {
  Event work(Event::Mode::kAutoReset), stop(Event::Mode::kAutoReset);
  Event* both[] = {&work, &stop};
  stop.Set();
  work.Set();
  // Both events are set, and the lower index wins although stop was set first.
  EXPECT_EQ(WaitForAny(both, Millis(0)), 0);
  EXPECT_FALSE(work.IsSet());
  // The event not chosen keeps its signal, which the next call then takes as index 1.
  EXPECT_TRUE(stop.IsSet());
  EXPECT_EQ(WaitForAny(both, Millis(0)), 1);
  EXPECT_EQ(WaitForAny(both, Millis(0)), kWaitTimeout);
}

TEST(WaitForAny, WakesForTheEventSetLater) {
  Event work(Event::Mode::kAutoReset), stop(Event::Mode::kManualReset);
  Event* both[] = {&work, &stop};
  // -2 marks a result that was never stored.
  std::atomic<int> index{-2};
  auto t = Thread::Start([&] { index = WaitForAny(both, kInfinite); });
  stop.Set();
  t->Join();
  EXPECT_EQ(index, 1);
  EXPECT_TRUE(stop.IsSet());  // manual reset: not consumed
}

TEST(WaitForAny, TimesOutOnTheFakeClock) {
  FakeClock clock;
  Event a(Event::Mode::kAutoReset), b(Event::Mode::kAutoReset);
  Event* both[] = {&a, &b};
  std::atomic<int> index{-2};
  auto t = Thread::Start([&] { index = WaitForAny(both, Millis(2000), clock); });
  ASSERT_TRUE(clock.AwaitWaiters(1));
  clock.Advance(Millis(2000));
  t->Join();
  EXPECT_EQ(index, kWaitTimeout);
}

TEST(Thread, JoinWithTimeOutLeavesARunningThreadOwned) {
  Event release(Event::Mode::kManualReset);
  auto t = Thread::Start([&] { release.Wait(); });
  ASSERT_NE(t, nullptr);
  // The body cannot end before release is set, so this join has to time out.
  EXPECT_FALSE(t->Join(Millis(10)));
  EXPECT_FALSE(t->Finished());
  // Needed before the unlimited join, which would otherwise wait for ever.
  release.Set();
  EXPECT_TRUE(t->Join());
  EXPECT_TRUE(t->Finished());
}

TEST(Thread, ExceptionInBodyEndsTheBodyOnly) {
  // An int is not a std::exception, so this goes through the catch-all handler in Thread::Start.
  // Join returning true shows that the end is signalled after an exception too.
  auto t = Thread::Start([] { throw 5; });
  EXPECT_TRUE(t->Join());
}

}  // namespace
}  // namespace platform
