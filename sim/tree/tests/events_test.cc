// Arrival and removal notifications of the simulated tree.
#include <gtest/gtest.h>

#include "sim/scripted_target.h"
#include "tree_test_util.h"

namespace sim {
namespace {

using testing::Drive;
using testing::Notice;
using testing::Recorder;
using testing::Volume;

// Plugs, unplugs and disconnects nodes of a simulated USB tree and checks which notices come out,
// in what order, and when a target has a host. A path such as 0-0-1 names controller 0, its root
// hub and the port with index 1. A Recorder registers with the tree's event source; tests call
// WaitIdle before reading it, so that pending notices have been delivered. State read through View
// and host() is checked right after the change, without that wait.
class EventsTest : public ::testing::Test {
 protected:
  EventsTest() { tree_.AddHostController(4); }
  UsbTree tree_;
};

TEST_F(EventsTest, ADeviceArrivesAsUsbDeviceThenUnitThenVolume) {
  Recorder recorder(tree_.events(), true, true);
  const auto d = tree_.PlugDevice(u"0-0-0", Drive(u"SER1", {Volume(u"PUB")}));
  ASSERT_TRUE(tree_.WaitIdle());
  // Copied while the drive is plugged in, because the removal texts below still need its paths
  // after the unplug.
  const NodeView v = *tree_.View(d);
  std::vector<Notice> notices = recorder.Take();
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[0].event, platform::kDbtDeviceArrival);
  EXPECT_EQ(notices[0].type, platform::DeviceBroadcastType::kDeviceInterface);
  EXPECT_EQ(notices[0].name,
            u"\\\\?\\USB#VID_13FE&PID_6300#SER1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  EXPECT_EQ(notices[1].name, v.luns[0].interface_path);
  EXPECT_EQ(notices[2].type, platform::DeviceBroadcastType::kVolume);
  // The mask has one bit per drive letter, counted from A, so bit 2 (value 4) is the third letter.
  EXPECT_EQ(notices[2].unit_mask, 1u << 2);  // C:
  EXPECT_EQ(notices[2].flags, 0);

  ASSERT_TRUE(tree_.Unplug(d));
  ASSERT_TRUE(tree_.WaitIdle());
  // Removal runs in the reverse of the arrival order. In the recorder's text a minus marks a
  // removal and a plus an arrival.
  const std::vector<std::u16string> removal = {u"-C:", u"-" + v.luns[0].interface_path,
                                               u"-" + v.interface_path};
  EXPECT_EQ(recorder.TakeText(), removal);
}

TEST_F(EventsTest, AWholeHubLeavesDevicesFirstAndArrivesHubFirst) {
  const auto hub = tree_.PlugHub(u"0-0-1", HubSpec{});
  const auto a = tree_.PlugDevice(u"0-0-1-0", Drive(u"A1"));
  const auto b = tree_.PlugDevice(u"0-0-1-3", Drive(u"B1"));
  ASSERT_TRUE(tree_.WaitIdle());
  // Registered after the plugs have settled, so the first text read holds the disconnect alone.
  Recorder recorder(tree_.events(), false, false);
  const std::u16string hub_path = tree_.View(hub)->interface_path;
  const std::u16string a_path = tree_.View(a)->interface_path;
  const std::u16string b_path = tree_.View(b)->interface_path;

  ASSERT_TRUE(tree_.SetConnected(hub, false));
  // The child reads as absent before WaitIdle, though its own connection was not touched.
  EXPECT_FALSE(tree_.View(a)->present);
  ASSERT_TRUE(tree_.WaitIdle());
  EXPECT_EQ(recorder.TakeText(),
            (std::vector<std::u16string>{u"-" + a_path, u"-" + b_path, u"-" + hub_path}));

  ASSERT_TRUE(tree_.SetConnected(hub, true));
  ASSERT_TRUE(tree_.WaitIdle());
  EXPECT_EQ(recorder.TakeText(),
            (std::vector<std::u16string>{u"+" + hub_path, u"+" + a_path, u"+" + b_path}));
  EXPECT_EQ(tree_.View(b)->topology, u"0-0-1-3");
}

TEST_F(EventsTest, ADeviceUnpluggedBehindADisconnectedHubStaysAway) {
  const auto hub = tree_.PlugHub(u"0-0-1", HubSpec{});
  const auto a = tree_.PlugDevice(u"0-0-1-0", Drive(u"A1"));
  tree_.SetConnected(hub, false);
  // Hub and device each keep their own connection, and the device is present when both are in. Its
  // cable goes out while the hub is away, so the hub's return must not bring it back.
  tree_.SetConnected(a, false);
  tree_.SetConnected(hub, true);
  EXPECT_TRUE(tree_.View(hub)->present);
  EXPECT_FALSE(tree_.View(a)->present);
  tree_.SetConnected(a, true);
  EXPECT_TRUE(tree_.View(a)->present);
}

TEST_F(EventsTest, TargetsBehindAPulledCableLoseAndRegainTheirHost) {
  const auto hub = tree_.PlugHub(u"0-0-1", HubSpec{});
  auto target = std::make_shared<ScriptedTarget>();
  DeviceSpec d = Drive(u"A1");
  d.target = target;
  const auto a = tree_.PlugDevice(u"0-0-1-0", d);
  ASSERT_NE(target->host(), nullptr);
  tree_.SetConnected(hub, false);
  EXPECT_EQ(target->host(), nullptr);
  tree_.SetConnected(a, false);
  tree_.SetConnected(hub, true);
  EXPECT_EQ(target->host(), nullptr);  // its own cable is still out
  tree_.SetConnected(a, true);
  ASSERT_NE(target->host(), nullptr);
  // The regained host has to lead to this node. The count is 1 because the disconnects and
  // reconnects before it are not counted.
  target->host()->Reenumerate();
  EXPECT_EQ(tree_.View(a)->counters.reenumerations, 1);

  // Plugged behind a disconnected hub, a device gets power with the hub.
  tree_.SetConnected(hub, false);
  auto late = std::make_shared<ScriptedTarget>();
  DeviceSpec l = Drive(u"L1");
  l.target = late;
  tree_.PlugDevice(u"0-0-1-1", l);
  EXPECT_EQ(late->host(), nullptr);
  tree_.SetConnected(hub, true);
  EXPECT_NE(late->host(), nullptr);
}

TEST_F(EventsTest, RegistrationsGetTheirClassOnlyAndNothingAfterUnregister) {
  Recorder usb_only(tree_.events(), false, false);
  tree_.PlugHub(u"0-0-0", HubSpec{});  // USB device and hub interfaces
  ASSERT_TRUE(tree_.WaitIdle());
  // Take also empties the record, which the check after Unregister relies on.
  EXPECT_EQ(usb_only.Take().size(), 1u);
  usb_only.Unregister();
  tree_.PlugDevice(u"0-0-1", Drive(u"A1"));
  ASSERT_TRUE(tree_.WaitIdle());
  EXPECT_TRUE(usb_only.Take().empty());
  EXPECT_FALSE(tree_.events().Unregister(12345));
}

}  // namespace
}  // namespace sim
