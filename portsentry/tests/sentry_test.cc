/*
 * Checks the life cycle of a Sentry from the outside: Start maps a named table, brings up a window
 * on its own thread and registers for device events, and Stop undoes all three. The tests open the
 * same mapping by name, look the window up and ask the event source which registrations are
 * active. The failure cases break one stage at a time and expect the earlier stages to be undone.
 * The hosted cases put a window handle in the table header, fill matching local and shared slots
 * and inject a removal, then compare the messages that window recorded.
 */
#include "sentry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_device_events.h"
#include "platform/debug_output.h"
#include "platform/fake_clock.h"
#include "platform/shm.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/window.h"
#include "sim/usb_tree.h"
#include "window_thread.h"
#include "hang_limit.h"

namespace portsentry {
namespace {

using testing::FakeDeviceEvents;

// The process id and a running counter keep names apart, both between test processes running side
// by side and between tests in one process. In process 812 the first two names end in "_test812_0"
// and "_test812_1".
std::u16string MappingName() {
  static std::atomic<int> n{0};
  return platform::FromUtf8("Global\\PortSentryMappingObjectName_test" + std::to_string(getpid()) +
                            "_" + std::to_string(n++));
}

// Waits in real time (bounded only against a hang) for a condition another thread
// makes true.
template <typename Pred>
bool Eventually(Pred pred) {
  return platform::testing::WaitUntil(pred);
}

// The expected image is zeros with ResetSlotPlacement applied on top, so a cleared slot need not
// be all zero bytes. The memset also clears any padding, which memcmp would otherwise compare as
// leftover stack content.
bool AllSlotsCleared(const SharedDeviceTable& t) {
  UsbDeviceRecord cleared;
  std::memset(&cleared, 0, sizeof cleared);
  ResetSlotPlacement(cleared);
  for (const UsbDeviceRecord& s : t.Slot)
    if (std::memcmp(&s, &cleared, sizeof s) != 0) return false;
  return true;
}

// An empty range counts as zero, so a mapping with no bytes behind the table would also pass.
bool AllZero(const void* p, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

class SentryTest : public ::testing::Test {
 protected:
  // Only the event source is replaced; a test that needs another clock or window factory changes
  // its own copy. The environment holds a plain pointer to events_, so a Sentry must be gone
  // before the fixture is.
  SentryEnv Env() {
    SentryEnv env;
    env.events = &events_;
    return env;
  }
  FakeDeviceEvents events_;
};

TEST_F(SentryTest, StartMapsAClearedTableAndRegistersTheWindow) {
  Sentry sentry(Env());
  const std::u16string name = MappingName();
  ASSERT_EQ(sentry.Start(name), 1);
  ASSERT_NE(sentry.window(), 0u);
  EXPECT_EQ(platform::FindWindow(u"PortSentry"), sentry.window());

  auto host = platform::SharedMemory::OpenOrCreate(name, kSharedDeviceTableBytes);
  ASSERT_NE(host, nullptr);
  // created() being false shows that Start had already made an object under this very name, so the
  // checks below look at the Sentry's memory and not at a fresh mapping.
  EXPECT_FALSE(host->created());
  // 31,457,280 bytes are 30 x 1,048,576. The table sits at the start, and the bytes behind it must
  // be zero as well.
  EXPECT_EQ(host->size(), 31457280u);
  const auto* table = static_cast<const SharedDeviceTable*>(host->data());
  EXPECT_TRUE(AllZero(&table->Header, sizeof table->Header));
  EXPECT_TRUE(AllSlotsCleared(*table));
  EXPECT_TRUE(AllZero(static_cast<const char*>(host->data()) + sizeof(SharedDeviceTable),
                      host->size() - sizeof(SharedDeviceTable)));

  // The order is fixed too: the USB device interface class is registered first, then the volumes,
  // both for the Sentry's window.
  std::vector<FakeDeviceEvents::Entry> regs = events_.Active();
  ASSERT_EQ(regs.size(), 2u);
  EXPECT_EQ(regs[0].window, sentry.window());
  EXPECT_FALSE(regs[0].volumes);
  EXPECT_EQ(regs[0].class_guid, platform::kGuidDevInterfaceUsbDevice);
  EXPECT_EQ(regs[1].window, sentry.window());
  EXPECT_TRUE(regs[1].volumes);

  platform::Hwnd window = sentry.window();
  EXPECT_EQ(sentry.Start(MappingName()), 0);  // already started: nothing changes
  EXPECT_EQ(sentry.window(), window);
  EXPECT_EQ(events_.Active().size(), 2u);

  EXPECT_EQ(sentry.Stop(), 1);
  EXPECT_FALSE(platform::IsWindow(window));
  EXPECT_EQ(sentry.window(), 0u);
  EXPECT_TRUE(events_.Active().empty());
  EXPECT_FALSE(sentry.window_thread_running());
  // The test's own view has to go first, because the name must have no holder left for the last
  // check to find nothing.
  host.reset();
  EXPECT_EQ(platform::SharedMemory::Open(name), nullptr);
}

TEST_F(SentryTest, MappingTheHostCreatedFirstIsOpenedAndZeroed) {
  const std::u16string name = MappingName();
  auto host = platform::SharedMemory::OpenOrCreate(name, kSharedDeviceTableBytes);
  ASSERT_NE(host, nullptr);
  // A non-zero pattern over the whole mapping means that zeros seen later were written by Start.
  // Reading them through the pointer taken beforehand shows that Start used this object and did
  // not make another.
  std::memset(host->data(), 0xA5, host->size());
  Sentry sentry(Env());
  ASSERT_EQ(sentry.Start(name), 1);
  const auto* table = static_cast<const SharedDeviceTable*>(host->data());
  EXPECT_TRUE(AllZero(&table->Header, sizeof table->Header));
  EXPECT_TRUE(AllSlotsCleared(*table));
  EXPECT_TRUE(AllZero(static_cast<const char*>(host->data()) + sizeof(SharedDeviceTable),
                      host->size() - sizeof(SharedDeviceTable)));
  sentry.Stop();
}

TEST_F(SentryTest, StartsAndStopsTwiceAndStopsWithoutAStart) {
  Sentry sentry(Env());
  // Stop reports 1 even when nothing runs, here before the first start and again after the last
  // round.
  EXPECT_EQ(sentry.Stop(), 1);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(sentry.Start(MappingName()), 1) << round;
    EXPECT_TRUE(sentry.started());
    EXPECT_EQ(events_.Active().size(), 2u);
    EXPECT_EQ(sentry.Stop(), 1);
    EXPECT_FALSE(sentry.started());
    EXPECT_TRUE(events_.Active().empty());
    EXPECT_EQ(platform::FindWindow(u"PortSentry"), 0u);
  }
  EXPECT_EQ(sentry.Stop(), 1);
  for (int i = 0; i < kDeviceTableSlots; ++i) EXPECT_TRUE(IsFreeSlot(sentry.tables().local(i)));
}

TEST_F(SentryTest, StuckWindowThreadFailsTheStartAndLeavesNothingBehind) {
  platform::FakeClock clock;
  clock.SetAutoAdvance(true);  // the 65,535 one-millisecond checks pass at once
  // Manual reset matters: the last Start of this test calls the same create_window, and its Wait
  // returns at once only because the event stays set. An event that reset itself would block that
  // start as well.
  platform::Event release(platform::Event::Mode::kManualReset);
  platform::Event created(platform::Event::Mode::kManualReset);
  std::atomic<platform::Hwnd> late_window{0};
  SentryEnv env = Env();
  env.clock = &clock;
  env.create_window = [&](platform::WindowProc proc) {
    // Holds the window thread here until the test releases it, so Start can only end by running
    // out of checks on the fake clock.
    release.Wait();
    late_window = platform::CreateWindow(u"PortSentry", u"", std::move(proc));
    created.Set();
    return late_window.load();
  };
  Sentry sentry(env);
  const std::u16string name = MappingName();
  platform::DebugCapture capture;
  EXPECT_EQ(sentry.Start(name), 0);
  EXPECT_GE(clock.Now(), platform::Millis(65535));
  EXPECT_TRUE(capture.Contains(u"[CreateSharedMemory]. Mapping Object Name(" + name + u")\n"));
  EXPECT_FALSE(sentry.started());
  EXPECT_TRUE(events_.Active().empty());
  EXPECT_EQ(platform::SharedMemory::Open(name), nullptr);
  EXPECT_EQ(sentry.Start(MappingName()), 0);  // the old thread has not ended yet
  EXPECT_EQ(sentry.Stop(), 1);

  release.Set();  // the window comes up late, finds the start given up and goes
  ASSERT_TRUE(created.Wait(platform::Millis(10000)));
  // The late thread ends by itself after created is set and nothing here joins it, so its end has
  // to be polled for.
  EXPECT_TRUE(Eventually([&] { return !sentry.window_thread_running(); }));
  // A non-zero handle proves that the window did exist, so the next check means it was destroyed
  // and not that it was never made.
  EXPECT_NE(late_window.load(), 0u);
  EXPECT_FALSE(platform::IsWindow(late_window));
  EXPECT_EQ(sentry.window(), 0u);

  ASSERT_EQ(sentry.Start(MappingName()), 1);  // a later start works again
  EXPECT_EQ(sentry.Stop(), 1);
}

TEST_F(SentryTest, WindowThatCannotBeCreatedFailsTheStartAtOnce) {
  platform::FakeClock clock;
  clock.SetAutoAdvance(true);
  SentryEnv env = Env();
  env.clock = &clock;
  // A zero handle is the factory's way to report failure. Start must learn of it from the thread
  // instead of using up its 65,535 checks.
  env.create_window = [](platform::WindowProc) -> platform::Hwnd { return 0; };
  Sentry sentry(env);
  const std::u16string name = MappingName();
  EXPECT_EQ(sentry.Start(name), 0);
  EXPECT_LT(clock.Now(), platform::Millis(65535));  // did not wait out the checks
  EXPECT_TRUE(events_.Active().empty());
  EXPECT_EQ(platform::SharedMemory::Open(name), nullptr);
  EXPECT_FALSE(sentry.window_thread_running());
}

TEST_F(SentryTest, FailedDeviceRegistrationClosesTheWindowAndReleasesTheMapping) {
  // Registration comes after the mapping and the window, so this failure has the most to undo.
  // Starting the same object under the same name afterwards shows that nothing of the failed
  // attempt stayed behind.
  events_.FailInterfaces(true);
  Sentry sentry(Env());
  const std::u16string name = MappingName();
  EXPECT_EQ(sentry.Start(name), 0);
  EXPECT_EQ(platform::FindWindow(u"PortSentry"), 0u);
  EXPECT_FALSE(sentry.window_thread_running());
  EXPECT_TRUE(events_.Active().empty());
  EXPECT_EQ(platform::SharedMemory::Open(name), nullptr);
  events_.FailInterfaces(false);
  EXPECT_EQ(sentry.Start(name), 1);
  sentry.Stop();
}

TEST_F(SentryTest, MappingThatCannotBeHadFailsTheStartWithoutAWindow) {
  const std::u16string name = MappingName();
  // Holding this object keeps the name taken by 4,096 bytes, far too few for the table, so Start
  // fails before it makes a window.
  auto too_small = platform::SharedMemory::OpenOrCreate(name, 4096);
  ASSERT_NE(too_small, nullptr);
  Sentry sentry(Env());
  EXPECT_EQ(sentry.Start(name), 0);
  EXPECT_EQ(platform::FindWindow(u"PortSentry"), 0u);
  EXPECT_FALSE(sentry.window_thread_running());
  EXPECT_TRUE(events_.Active().empty());
}

TEST_F(SentryTest, MappingNameMustBeGivenAndFitInto259Characters) {
  Sentry sentry(Env());
  EXPECT_EQ(sentry.Start(u""), 0);
  // "Global\" counts as 7 characters: 7 + 253 = 260 is refused, while 7 + 252 = 259 below is still
  // accepted.
  EXPECT_EQ(sentry.Start(u"Global\\" + std::u16string(253, u'n')), 0);
  EXPECT_FALSE(sentry.window_thread_running());
  ASSERT_EQ(sentry.Start(u"Global\\" + std::u16string(252, u'n')), 1);
  sentry.Stop();
}

// The host's window: copies every removal message while it is being sent.
struct Host {
  explicit Host(std::uint32_t remove_msg)
      : window([this, remove_msg](platform::Hwnd, std::uint32_t m, platform::WParam w,
                                  platform::LParam l) -> platform::LResult {
          if (m != remove_msg) return 0;
          std::lock_guard<std::mutex> lock(mu);
          // The message carries two string pointers, the instance ID in WParam and the driver key
          // in LParam. The text is copied before returning because the sender owns the buffers.
          removed.emplace_back(reinterpret_cast<const char16_t*>(w),
                               reinterpret_cast<const char16_t*>(l));
          return 1;
        }) {}
  std::mutex mu;
  std::vector<std::pair<std::u16string, std::u16string>> removed;
  // Declared last so that the mutex and the list exist before the window can receive a message and
  // are destroyed only after it is gone.
  platform::testing::WindowThread window;
};

// A started library whose table names the host's window.
class HostedSentryTest : public SentryTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(sentry_.Start(name_), 1);
    mapping_ = platform::SharedMemory::OpenOrCreate(name_, kSharedDeviceTableBytes);
    ASSERT_NE(mapping_, nullptr);
    table_ = static_cast<SharedDeviceTable*>(mapping_->data());
    // Must follow Start, which zeroes the header and would wipe the handle.
    table_->Header.hNotifyWnd = host_.window.hwnd();
  }
  void TearDown() override { EXPECT_EQ(sentry_.Stop(), 1); }

  // A device placed in local and shared slot `slot`.
  void Place(int slot, std::u16string_view id, std::u16string_view key, std::u16string_view path) {
    // The record is filled in the local table and then copied whole, so both tables agree before a
    // removal is injected. Fields not set here keep what the slot held.
    UsbDeviceRecord& r = sentry_.tables().local(slot);
    platform::CopyToField(r.InstanceID, kPathChars, id);
    platform::CopyToField(r.DriverKeyName, kPathChars, key);
    platform::CopyToField(r.TopologyPath, kPathChars, path);
    table_->Slot[slot] = r;
  }

  Sentry sentry_{Env()};
  // Needs sentry_ to be built already, as the message number comes from it; keep this declaration
  // order.
  Host host_{sentry_.message_id(kUsbDeviceRemoveMsg)};
  const std::u16string name_ = MappingName();
  std::unique_ptr<platform::SharedMemory> mapping_;
  SharedDeviceTable* table_ = nullptr;
};

TEST_F(HostedSentryTest, RemovalBehindAHubReachesTheHostWindowDeviceByDevice) {
  Place(0, u"USB\\VID_05E3&PID_0610\\HUB7", u"{36fc9e60}\\0010", u"0-0-3");
  Place(1, u"USB\\VID_13FE&PID_6300\\A1", u"{36fc9e60}\\0011", u"0-0-3-1");
  Place(2, u"USB\\VID_13FE&PID_6300\\A2", u"{36fc9e60}\\0012", u"0-0-3-2");

  // The path names only the hub, with '#' where the instance ID has a backslash and "hub7" in
  // lower case, so the match must ignore case. The drives are expected before their hub although
  // the hub has the lowest slot.
  events_.SendInterfaceRemoval(
      u"\\\\?\\USB#VID_05E3&PID_0610#hub7#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");

  // There is no wait here: the test relies on the messages having been delivered by the time
  // SendInterfaceRemoval returns.
  std::lock_guard<std::mutex> lock(host_.mu);
  ASSERT_EQ(host_.removed.size(), 3u);
  EXPECT_EQ(host_.removed[0].first, u"USB\\VID_13FE&PID_6300\\A1");
  EXPECT_EQ(host_.removed[0].second, u"{36fc9e60}\\0011");
  EXPECT_EQ(host_.removed[1].first, u"USB\\VID_13FE&PID_6300\\A2");
  EXPECT_EQ(host_.removed[1].second, u"{36fc9e60}\\0012");
  EXPECT_EQ(host_.removed[2].first, u"USB\\VID_05E3&PID_0610\\HUB7");
  EXPECT_EQ(host_.removed[2].second, u"{36fc9e60}\\0010");
  for (int slot = 0; slot < 3; ++slot) EXPECT_TRUE(IsFreeSlot(table_->Slot[slot])) << slot;
}

TEST_F(HostedSentryTest, NothingIsSentWhileTheHeaderNamesNoWindow) {
  table_->Header.hNotifyWnd = 0;
  Place(4, u"USB\\VID_13FE&PID_6300\\A1", u"{36fc9e60}\\0011", u"0-0-3-1");
  events_.SendInterfaceRemoval(
      u"\\\\?\\USB#VID_13FE&PID_6300#A1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  // Without a window to tell, the device must still leave both the shared and the local table.
  EXPECT_TRUE(IsFreeSlot(table_->Slot[4]));
  EXPECT_TRUE(IsFreeSlot(sentry_.tables().local(4)));
  std::lock_guard<std::mutex> lock(host_.mu);
  EXPECT_TRUE(host_.removed.empty());
}

// The library on the simulated tree's notifications: a hub pulled with two drives
// behind it reaches the host as three removals.
TEST(SimulatedTreeSentry, AHubPulledFromTheTreeRemovesItsDrivesAndItself) {
  sim::UsbTree tree;
  tree.AddHostController(4);
  const auto hub = tree.PlugHub(u"0-0-3", sim::HubSpec{});
  sim::DeviceSpec d;
  d.serial = u"A1";
  const auto a1 = tree.PlugDevice(u"0-0-3-1", d);
  d.serial = u"A2";
  const auto a2 = tree.PlugDevice(u"0-0-3-2", d);
  ASSERT_TRUE(tree.WaitIdle());

  SentryEnv env;
  env.events = &tree.events();
  Sentry sentry(env);
  const std::u16string name = MappingName();
  ASSERT_EQ(sentry.Start(name), 1);
  auto mapping = platform::SharedMemory::OpenOrCreate(name, kSharedDeviceTableBytes);
  auto* table = static_cast<SharedDeviceTable*>(mapping->data());
  Host host(sentry.message_id(kUsbDeviceRemoveMsg));
  table->Header.hNotifyWnd = host.window.hwnd();
  int slot = 0;
  // Slots 0, 1 and 2 get the hub, A1 and A2, so the expected order of messages, hub last, cannot
  // come from slot order alone.
  for (auto node : {hub, a1, a2}) {
    const sim::NodeView v = *tree.View(node);
    UsbDeviceRecord& r = sentry.tables().local(slot);
    platform::CopyToField(r.InstanceID, kPathChars, v.instance_id);
    platform::CopyToField(r.DriverKeyName, kPathChars, v.driver_key);
    platform::CopyToField(r.TopologyPath, kPathChars, v.topology);
    table->Slot[slot++] = r;
  }

  ASSERT_TRUE(tree.SetConnected(hub, false));
  // The tree delivers its notifications on its own, so it must be idle before the recorded
  // messages are read.
  ASSERT_TRUE(tree.WaitIdle());
  {
    std::lock_guard<std::mutex> lock(host.mu);
    ASSERT_EQ(host.removed.size(), 3u);
    EXPECT_EQ(host.removed[0].first, tree.View(a1)->instance_id);
    EXPECT_EQ(host.removed[1].first, tree.View(a2)->instance_id);
    EXPECT_EQ(host.removed[2].first, tree.View(hub)->instance_id);
    EXPECT_EQ(host.removed[2].second, tree.View(hub)->driver_key);
  }
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(IsFreeSlot(table->Slot[i])) << i;
  EXPECT_EQ(sentry.Stop(), 1);
}

}  // namespace
}  // namespace portsentry
