// Send with time-out and payloads that live only during the send.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/fake_clock.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "hang_limit.h"
#include "window_thread.h"

namespace platform {
namespace {

using testing::WindowThread;

constexpr std::uint32_t kPayloadMsg = kWmUser;
constexpr std::uint32_t kBusyMsg = kWmUser + 1;
constexpr std::uint32_t kMarkerMsg = kWmUser + 2;

// Only the address travels in the message, so the string must outlive the handler's use of it.
WParam AsWParam(const std::u16string& s) { return reinterpret_cast<WParam>(s.c_str()); }
std::u16string FromWParam(WParam w) { return std::u16string(reinterpret_cast<const char16_t*>(w)); }

TEST(SendTimeout, MessageNotStartedInTimeIsWithdrawnAndNeverHandled) {
  FakeClock clock;
  Event busy(Event::Mode::kManualReset), release(Event::Mode::kManualReset);
  std::atomic<int> handled{0};
  // The busy message holds the target's thread until release is set, so the payload message sent
  // meanwhile stays queued.
  WindowThread target([&](Hwnd, std::uint32_t m, WParam w, LParam) -> LResult {
    if (m == kBusyMsg) {
      busy.Set();
      release.Wait();
    }
    // Follows the sender's pointer, which is dead once the send has given up; a withdrawn message
    // must never get here.
    if (m == kPayloadMsg && !FromWParam(w).empty()) ++handled;
    return 0;
  });
  PostMessage(target.hwnd(), kBusyMsg, 0, 0);
  ASSERT_TRUE(busy.Wait(platform::testing::kHangLimit));

  std::atomic<int> sent{-1};
  auto sender = Thread::Start([&] {
    auto payload = std::make_unique<std::u16string>(u"USB\\VID_13FE&PID_6300\\0001");
    bool ok = SendMessageTimeout(target.hwnd(), kPayloadMsg, AsWParam(*payload), 0, Millis(1000),
                                 nullptr, clock);
    payload.reset();  // the payload dies with the send, as the callers' records do
    sent = ok ? 1 : 0;
  });
  // The sender has to be waiting on the clock before time moves, or the advance could come before
  // its time-out has begun.
  ASSERT_TRUE(clock.AwaitWaiters(1));
  clock.Advance(Millis(999));
  // At 999 of 1000 ms the send must still be waiting; the next single millisecond ends it.
  EXPECT_FALSE(sender->Join(Millis(20)));
  clock.Advance(Millis(1));
  ASSERT_TRUE(sender->Join());
  EXPECT_EQ(sent, 0);

  release.Set();
  SendMessage(target.hwnd(), kMarkerMsg, 0, 0);  // everything queued before it is done
  EXPECT_EQ(handled, 0);
}

TEST(SendTimeout, HandlerThatOutlastsTheTimeOutIsWaitedFor) {
  FakeClock clock;
  // Lets the handler's Sleep move the fake time on by itself, as no other thread advances it here.
  clock.SetAutoAdvance(true);
  std::u16string seen;
  WindowThread target([&](Hwnd, std::uint32_t m, WParam w, LParam) -> LResult {
    if (m != kPayloadMsg) return 0;
    clock.Sleep(Millis(5000));  // far past the sender's time-out
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    seen = FromWParam(w);  // reads the payload only now
    return 63071;
  });
  auto payload = std::make_unique<std::u16string>(u"{36FC9E60-C465-11CF-8056-444553540000}\\0007");
  LResult result = 0;
  bool ok = SendMessageTimeout(target.hwnd(), kPayloadMsg, AsWParam(*payload), 0, Millis(1000),
                               &result, clock);
  payload.reset();
  // A handler that has begun is waited for, so the send succeeds with its result although 5000 ms
  // passed against a limit of 1000.
  EXPECT_TRUE(ok);
  EXPECT_EQ(result, 63071);
  EXPECT_EQ(seen, u"{36FC9E60-C465-11CF-8056-444553540000}\\0007");
  EXPECT_GE(clock.Now(), Millis(5000));
}

TEST(SendTimeout, QueuedSendFailsWhenTheTargetLoopEnds) {
  Event created(Event::Mode::kManualReset), finish(Event::Mode::kManualReset);
  Hwnd hwnd = 0;
  auto owner = Thread::Start([&] {
    MessageLoop loop;
    // The window belongs to this thread, which never runs the loop, so a message sent to it can
    // only queue.
    hwnd = CreateWindow(u"NeverPumped", u"", [](Hwnd, std::uint32_t, WParam, LParam) { return 1; });
    created.Set();
    finish.Wait();  // never gets a message, then ends its loop
  });
  // hwnd is a plain variable; waiting for the event makes sure that it is set before it is read
  // here.
  ASSERT_TRUE(created.Wait());
  std::atomic<int> sent{-1};
  // With no time limit, only the end of the target's loop can end this send.
  auto sender =
      Thread::Start([&] { sent = SendMessageTimeout(hwnd, kPayloadMsg, 0, 0, kInfinite) ? 1 : 0; });
  EXPECT_FALSE(sender->Join(Millis(20)));
  finish.Set();
  owner->Join();
  ASSERT_TRUE(sender->Join());
  EXPECT_EQ(sent, 0);
}

}  // namespace
}  // namespace platform
