/*
 * Plugs hubs and drives into a simulated USB tree and checks what EnumerateHostControllers reports
 * about a target: its port path, its hubs, its descriptors and the chain of hubs met on the way.
 * Walk starts a fresh search from a node's own instance ID and driver key, so a test only builds
 * the tree and states the result. The last test needs no tree and feeds descriptor bytes straight
 * to the parsing functions.
 */
#include "topology.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/format.h"
#include "platform/text.h"
#include "sim/usb_tree.h"

namespace portsentry {
namespace {

class TopologyTest : public ::testing::Test {
 protected:
  // One controller whose root hub has 12 ports, addressed as "0-0-0" to "0-0-11".
  TopologyTest() { tree_.AddHostController(12); }

  DeviceServices Services() {
    DeviceServices s;
    s.nodes = &tree_.nodes();
    s.usb = &tree_.usb();
    s.volumes = &tree_.volumes();
    s.scsi = &tree_.scsi();
    return s;
  }
  TopologySearch Walk(sim::UsbTree::NodeId node, bool descriptors = false) {
    TopologySearch search;
    search.target_instance_id = tree_.View(node)->instance_id;
    search.target_driver_key = tree_.View(node)->driver_key;
    search.get_descriptors = descriptors;
    EnumerateHostControllers(Services(), search);
    return search;
  }
  std::u16string HubNameOf(sim::UsbTree::NodeId node) { return tree_.View(node)->hub_name; }
  sim::UsbTree::NodeId Drive(std::u16string_view port, std::u16string serial) {
    sim::DeviceSpec d;
    d.serial = std::move(serial);
    d.manufacturer = u"QV";
    d.product = u"USB DISK";
    return tree_.PlugDevice(port, d);
  }

  sim::UsbTree tree_;
};

TEST_F(TopologyTest, DriveOnARootPortHasThreeComponentsAndItsHubAsParent) {
  const auto drive = Drive(u"0-0-4", u"D1");
  const TopologySearch s = Walk(drive);
  ASSERT_TRUE(s.found);
  EXPECT_EQ(s.topology_path, u"0-0-4");
  EXPECT_EQ(s.hub_name, HubNameOf(tree_.At(u"0-0")));
  EXPECT_EQ(s.parent_hub_name, s.hub_name);
  // Path components count ports from 0 and ConnectionIndex from 1, so port 4 has index 5.
  EXPECT_EQ(s.connection_info.ConnectionIndex, 5u);
  EXPECT_EQ(s.devinst, tree_.View(drive)->devinst);
  EXPECT_EQ(s.vid, 0);  // not asked for descriptors
  ASSERT_EQ(s.hub_chain.size(), 1u);
  EXPECT_EQ(platform::FieldText(s.hub_chain[0].TopologyPath, kPathChars), u"0-0");
  EXPECT_EQ(s.hub_chain[0].NumberOfPorts, 12);
  EXPECT_EQ(s.hub_chain[0].Speed, 255);
}

TEST_F(TopologyTest, DriveBehindHubsKnowsBothHubsTheSerialAndTheWholeChain) {
  sim::HubSpec outer;
  outer.serial = u"ZT03";
  const auto hub1 = tree_.PlugHub(u"0-0-1", outer);
  sim::HubSpec inner;
  inner.serial = u"INNER";
  const auto hub2 = tree_.PlugHub(u"0-0-1-0", inner);  // entered before the target
  const auto drive = Drive(u"0-0-1-2", u"D2");
  tree_.PlugHub(u"0-0-11", sim::HubSpec{});  // after the target: still in the chain
  const TopologySearch s = Walk(drive, true);
  ASSERT_TRUE(s.found);
  EXPECT_EQ(s.topology_path, u"0-0-1-2");
  // hub_name is the hub the drive is plugged into and parent_hub_name the one above it. The inner
  // hub on port 0 is walked before the drive on port 2, so the search must be back at the outer
  // hub's name and serial by then.
  EXPECT_EQ(s.hub_name, HubNameOf(hub1));
  EXPECT_EQ(s.parent_hub_name, HubNameOf(tree_.At(u"0-0")));
  EXPECT_EQ(s.hub_serial, u"ZT03");  // not the inner hub's
  ASSERT_EQ(s.hub_chain.size(), 4u);
  // The chain lists hubs in walking order, each followed by the hubs behind it, and is not limited
  // to the target's ancestors.
  const char16_t* paths[] = {u"0-0", u"0-0-1", u"0-0-1-0", u"0-0-11"};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(platform::FieldText(s.hub_chain[i].TopologyPath, kPathChars), paths[i]) << i;
  EXPECT_EQ(platform::FieldText(s.hub_chain[2].HubName, kPathChars), HubNameOf(hub2));
  EXPECT_EQ(s.hub_chain[1].Speed, 2);
  EXPECT_EQ(s.hub_chain[1].DeviceDescriptor.idVendor, 0x05E3);
  EXPECT_EQ(s.vid, 0x13FE);
  EXPECT_EQ(s.pid, 0x6300);
  EXPECT_EQ(s.usb_customer_string, u"QV");
  EXPECT_EQ(s.usb_product_string, u"USB DISK");
  EXPECT_EQ(s.serial_number_string, u"D2");
  EXPECT_EQ(s.max_power, 50);
  EXPECT_EQ(s.configuration_descriptor.bLength, 9);
  EXPECT_EQ(s.interface_descriptor.bInterfaceClass, 8);  // mass storage
  EXPECT_FALSE(s.endpoints.empty());
}

TEST_F(TopologyTest, TwoDigitPortsAndSuperSpeed) {
  sim::DeviceSpec d;
  d.serial = u"SS";
  d.speed = 3;
  const auto drive = tree_.PlugDevice(u"0-0-11", d);
  const TopologySearch s = Walk(drive);
  ASSERT_TRUE(s.found);
  EXPECT_EQ(s.topology_path, u"0-0-11");
  EXPECT_EQ(s.connection_info.Speed, 3);
  EXPECT_EQ(s.connection_info.ConnectionIndex, 12u);
}

TEST_F(TopologyTest, DeepTreesAndMoreThan32HubsAreWalkedWithinTheChainLimit) {
  std::u16string port = u"0-0-0";
  for (int depth = 0; depth < 9; ++depth) {  // deeper than USB allows
    ASSERT_NE(tree_.PlugHub(port, sim::HubSpec{}), 0u) << depth;
    port += u"-0";
  }
  for (int i = 1; i < 12; ++i)
    for (int j = 0; j < 3; ++j) {
      const std::u16string hub = platform::Format(u"0-0-%d", i);
      // The outer hub must exist before anything can be plugged behind it, so it is added on the
      // first inner pass.
      if (j == 0) tree_.PlugHub(hub, sim::HubSpec{});
      tree_.PlugHub(platform::Format(u"%s-%d", hub, j), sim::HubSpec{});
    }
  // port now names the first port of the ninth nested hub. With the root, the 9 nested hubs and 11
  // x 4 others the tree has 54 hubs, so the chain must stop at its limit while the drive is still
  // found.
  const auto drive = Drive(port, u"DEEP");
  const TopologySearch s = Walk(drive);
  ASSERT_TRUE(s.found);
  EXPECT_EQ(s.topology_path, port);
  EXPECT_EQ(s.hub_chain.size(), static_cast<std::size_t>(kMaxHubChain));
  UsbDeviceRecord r;
  ClearDeviceRecord(r);
  CopyTopologyToRecord(r, s);
  EXPECT_EQ(r.TotalNumberOfHub, kMaxHubChain);
  EXPECT_EQ(platform::FieldText(r.TopologyPath, kPathChars), port);
}

TEST_F(TopologyTest, AHubOrAnAbsentKeyIsNeverTheTarget) {
  const auto hub = tree_.PlugHub(u"0-0-2", sim::HubSpec{});
  EXPECT_FALSE(Walk(hub).found);
  TopologySearch s;
  s.target_driver_key = u"{36fc9e60-c465-11cf-8056-444553540000}\\9999";
  EnumerateHostControllers(Services(), s);
  EXPECT_FALSE(s.found);
  // The root hub and the plugged hub are both listed although no target was found.
  EXPECT_EQ(s.hub_chain.size(), 2u);
}

TEST_F(TopologyTest, FailingQueriesSkipTheirHubOrPort) {
  const auto hub = tree_.PlugHub(u"0-0-1", sim::HubSpec{});
  const auto drive = Drive(u"0-0-1-1", u"D3");
  // Fails the hub's open once, which hides everything behind it for that walk only.
  tree_.InjectFault(sim::Fault{sim::Query::kOpenHub, HubNameOf(hub), 0, 1});
  EXPECT_FALSE(Walk(drive).found);
  // Connection index 2 is port 1, where the drive sits. The older query still finds it but gives
  // speed 1; the last walk shows that the fault is used up.
  tree_.InjectFault(sim::Fault{sim::Query::kConnectionEx, HubNameOf(hub), 2, 1});
  const TopologySearch older = Walk(drive);  // falls back to the older query
  ASSERT_TRUE(older.found);
  EXPECT_EQ(older.connection_info.Speed, 1);
  EXPECT_TRUE(Walk(drive).found);
}

TEST(DescriptorWalk, StringIndexesAndLengthRules) {
  UsbDeviceDescriptor none{};
  // configuration (iConfiguration 0), interface (iInterface 4), endpoint
  const std::vector<std::uint8_t> named = {9, 2, 25, 0,    1, 1, 0, 0x80, 50, 9, 4, 0, 0,
                                           1, 8, 6,  0x50, 4, 7, 5, 0x81, 2,  0, 2, 0};
  EXPECT_EQ(HasStringDescriptorIndexes(none, named), 1);
  std::vector<std::uint8_t> bad = named;
  bad[9] = 8;  // an interface descriptor of 8 bytes ends the walk
  EXPECT_EQ(HasStringDescriptorIndexes(none, bad), 0);
  std::vector<std::uint8_t> unnamed = named;
  // Byte 17 is offset 8 of the interface descriptor, which starts at byte 9 after the 9-byte
  // configuration: its iInterface.
  unnamed[17] = 0;
  EXPECT_EQ(HasStringDescriptorIndexes(none, unnamed), 0);
  UsbDeviceDescriptor product{};
  // A string index in the device descriptor is enough on its own, even when the configuration
  // names nothing.
  product.iProduct = 2;
  EXPECT_EQ(HasStringDescriptorIndexes(product, unnamed), 1);

  TopologySearch s;
  WalkConfigDescriptor(named, s);
  EXPECT_EQ(s.configuration_descriptor.MaxPower, 50);
  EXPECT_EQ(s.interface_descriptor.iInterface, 4);
  ASSERT_EQ(s.endpoints.size(), 1u);
  EXPECT_EQ(s.endpoints[0].bEndpointAddress, 0x81);
}

}  // namespace
}  // namespace portsentry
