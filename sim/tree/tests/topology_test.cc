// Hub queries, descriptors, device nodes and names of the simulated tree.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/text.h"
#include "tree_test_util.h"

namespace sim {
namespace {

using testing::Drive;
using testing::Walk;

// Two controllers; on the second a hub at port 2 of the root hub with a child hub
// on its port 1 and a drive on its port 3; a SuperSpeed drive on port 5.
class TopologyTest : public ::testing::Test {
 protected:
  // Topology paths count ports from 0 while hub queries count from 1: 1-0-1-2 is controller 1, its
  // root hub, port index 1 and there port index 2, which a query calls port 3. Controllers and
  // hubs come before what hangs on them, because a plug into a port that does not exist is
  // refused.
  TopologyTest() {
    tree_.AddHostController(4);
    tree_.AddHostController(6);
    HubSpec h;
    h.serial = u"HUB-SER-1";
    hub_ = tree_.PlugHub(u"1-0-1", h);
    child_hub_ = tree_.PlugHub(u"1-0-1-0", HubSpec{});
    drive_ = tree_.PlugDevice(u"1-0-1-2", Drive(u"0701A6B3"));
    DeviceSpec fast = Drive(u"FAST0001");
    fast.speed = 3;
    fast_ = tree_.PlugDevice(u"1-0-4", fast);
  }

  // A view's hub name lacks the device prefix, and the bare name does not open, so the prefix is
  // added here. The node must be in the tree, as its view is dereferenced.
  std::unique_ptr<platform::UsbHub> OpenHub(UsbTree::NodeId id) {
    return tree_.usb().OpenHub(u"\\\\.\\" + tree_.View(id)->hub_name);
  }

  UsbTree tree_;
  // 0 stands for no node, as At and PlugDevice return it.
  UsbTree::NodeId hub_ = 0, child_hub_ = 0, drive_ = 0, fast_ = 0;
};

TEST_F(TopologyTest, AWalkFindsEveryHubAndDeviceAtItsTopologyPath) {
  // Walk's result maps each topology path to a hub name or a driver key, marked hub or dev. Empty
  // ports have no entry, so the comparison also shows that nothing extra was found.
  const auto found = Walk(tree_);
  const std::map<std::u16string, std::u16string> expected = {
      {u"0-0", u"hub:" + tree_.View(tree_.At(u"0-0"))->hub_name},
      {u"1-0", u"hub:" + tree_.View(tree_.At(u"1-0"))->hub_name},
      {u"1-0-1", u"hub:" + tree_.View(hub_)->hub_name},
      {u"1-0-1-0", u"hub:" + tree_.View(child_hub_)->hub_name},
      {u"1-0-1-2", u"dev:" + tree_.View(drive_)->driver_key},
      {u"1-0-4", u"dev:" + tree_.View(fast_)->driver_key},
  };
  EXPECT_EQ(found, expected);
  EXPECT_EQ(tree_.View(drive_)->topology, u"1-0-1-2");
  EXPECT_EQ(tree_.At(u"1-0-1-2"), drive_);
  EXPECT_EQ(tree_.At(u"1-0-3"), 0u);
}

TEST_F(TopologyTest, NamesFollowTheSystemForms) {
  const NodeView d = *tree_.View(drive_);
  EXPECT_EQ(d.instance_id, u"USB\\VID_13FE&PID_6300\\0701A6B3");
  EXPECT_EQ(d.interface_path,
            u"\\\\?\\USB#VID_13FE&PID_6300#0701A6B3#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  // The braces, the 36 characters of the GUID and the backslash make 39. The rest of the key is
  // left open.
  EXPECT_EQ(d.driver_key.substr(0, 39), u"{36fc9e60-c465-11cf-8056-444553540000}\\");
  ASSERT_EQ(d.luns.size(), 1u);
  EXPECT_EQ(d.luns[0].instance_id, u"USBSTOR\\DISK&VEN_QV&PROD_USB_DISK&REV_1100\\0701A6B3&0");
  // The path is the unit's instance ID with # in place of the backslashes, followed by the GUID of
  // the disk interface class.
  EXPECT_EQ(d.luns[0].interface_path,
            u"\\\\?\\USBSTOR#DISK&VEN_QV&PROD_USB_DISK&REV_1100#0701A6B3&0#"
            u"{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
  // A hub with a serial takes it as its ID; one without gets a made-up one.
  EXPECT_EQ(tree_.View(hub_)->instance_id, u"USB\\VID_05E3&PID_0608\\HUB-SER-1");
  EXPECT_EQ(tree_.View(hub_)->hub_name,
            u"USB#VID_05E3&PID_0608#HUB-SER-1#{f18a0e88-c30c-11d0-8815-00a0c906bed8}");
  const std::u16string made_up = tree_.View(child_hub_)->instance_id;
  // 22 characters reach up to and including the second backslash, so the made-up part begins right
  // after them.
  EXPECT_EQ(made_up.substr(0, 22), u"USB\\VID_05E3&PID_0608\\");
  EXPECT_NE(made_up.find(u"&0&1"), std::u16string::npos) << platform::ToUtf8(made_up);
}

TEST_F(TopologyTest, ADuplicateOrUnusableSerialGetsAMadeUpId) {
  tree_.AddHostController(3);
  // Has the serial of drive_, which is still plugged in, so taking it over would give two nodes
  // one instance ID.
  const auto twin = tree_.PlugDevice(u"2-0-0", Drive(u"0701A6B3"));
  const auto odd = tree_.PlugDevice(u"2-0-1", Drive(u"A,B"));
  const auto lower = tree_.PlugDevice(u"2-0-2", Drive(u"abc1"));
  EXPECT_NE(tree_.View(twin)->instance_id, tree_.View(drive_)->instance_id);
  EXPECT_EQ(tree_.View(odd)->instance_id.find(u"A,B"), std::u16string::npos);
  // Instance IDs are upper case; the serial string keeps its own.
  EXPECT_EQ(tree_.View(lower)->instance_id, u"USB\\VID_13FE&PID_6300\\ABC1");
  auto root = tree_.usb().OpenHub(u"\\\\.\\" + tree_.View(tree_.At(u"2-0"))->hub_name);
  // Port 3 is path index 2, the drive with the small letters. 0x0303 asks for descriptor type 3, a
  // string, with index 3, and 0x0409 is US English. The answer has a length byte, a type byte and
  // four UTF-16 units, low byte first: 2 + 4 * 2 = 10.
  EXPECT_EQ(*root->DescriptorFromConnection(3, 0x0303, 0x0409, 255),
            (std::vector<std::uint8_t>{10, 3, 'a', 0, 'b', 0, 'c', 0, '1', 0}));
}

TEST_F(TopologyTest, ConnectionQueriesReportPortStateSpeedAndHubs) {
  auto root = tree_.usb().OpenHub(u"\\\\.\\" + tree_.View(tree_.At(u"1-0"))->hub_name);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->NodeInformation()->number_of_ports, 6);

  // An empty port is still a valid question and gets an answer with its own status. Port numbers
  // outside 1 to 6, tried at the end, get none.
  auto empty = root->ConnectionInformationEx(1);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->connection_status, platform::kUsbNoDeviceConnected);
  EXPECT_EQ(empty->connection_index, 1u);

  auto hub = root->ConnectionInformationEx(2);
  EXPECT_TRUE(hub->device_is_hub);
  EXPECT_EQ(*root->ConnectionName(2), tree_.View(hub_)->hub_name);
  EXPECT_EQ(*root->ConnectionName(5), u"");  // a device, not a hub

  // SuperSpeed shows as high speed in the connection query, only the newest
  // query tells it.
  auto fast = root->ConnectionInformationEx(5);
  EXPECT_EQ(fast->speed, 2);
  EXPECT_EQ(fast->connection_status, platform::kUsbDeviceConnected);
  // The two bulk endpoints count as open pipes, the default control pipe does not.
  EXPECT_EQ(fast->number_of_open_pipes, 2u);
  EXPECT_NE(fast->device_address, 0);
  auto v2 = root->ConnectionInformationV2(5, platform::kUsbProtocolUsb300);
  EXPECT_EQ(v2->flags & platform::kUsbFlagOperatingAtSuperSpeedOrHigher,
            platform::kUsbFlagOperatingAtSuperSpeedOrHigher);
  EXPECT_EQ(v2->supported_protocols, platform::kUsbProtocolUsb300);
  // The hub on port 2 does not run at SuperSpeed, so the same query sets no flag for it.
  EXPECT_EQ(root->ConnectionInformationV2(2, platform::kUsbProtocolUsb300)->flags, 0u);

  EXPECT_FALSE(root->ConnectionInformationEx(0));
  EXPECT_FALSE(root->ConnectionInformationEx(7));
}

TEST_F(TopologyTest, TheOlderQueryHasOnlyTheLowSpeedFlag) {
  tree_.AddHostController(1);
  DeviceSpec slow = Drive(u"SLOW");
  slow.speed = 0;
  tree_.PlugDevice(u"2-0-0", slow);
  auto root = tree_.usb().OpenHub(u"\\\\.\\" + tree_.View(tree_.At(u"2-0"))->hub_name);
  auto old = root->ConnectionInformation(1);
  EXPECT_TRUE(old->low_speed);
  EXPECT_EQ(old->speed, 0);
  // Port 3 holds the fixture's drive, which is not a low-speed device, so the flag is clear there.
  EXPECT_FALSE(OpenHub(hub_)->ConnectionInformation(3)->low_speed);
}

TEST_F(TopologyTest, HubsOpenOnlyByPathAndHostControllersByInterfacePath) {
  const std::u16string name = tree_.View(hub_)->hub_name;
  EXPECT_EQ(tree_.usb().OpenHub(name), nullptr);
  // The first 12 characters, USB#VID_05E3, are swapped for their lower-case form, so the path
  // differs from the real one in case alone.
  EXPECT_NE(tree_.usb().OpenHub(u"\\\\.\\" + platform::FromUtf8("usb#vid_05e3") + name.substr(12)),
            nullptr);  // case does not matter
  auto controllers = tree_.nodes().PresentInterfaces(platform::kGuidDevInterfaceUsbHostController);
  ASSERT_EQ(controllers->size(), 2u);
  // The list follows the order in which the controllers were added, so entry 1 belongs to root hub
  // 1-0.
  EXPECT_EQ(*tree_.usb().OpenHostController((*controllers)[1].path)->RootHubName(),
            tree_.View(tree_.At(u"1-0"))->hub_name);
  EXPECT_EQ(tree_.usb().OpenHostController(u"\\\\?\\PCI#nothing"), nullptr);
}

TEST_F(TopologyTest, DescriptorsAreTheStandardBytes) {
  auto hub = OpenHub(hub_);
  // The high byte of the value is the descriptor type and the low byte its index, so 0x0100 is the
  // device descriptor, which is 18 bytes long.
  auto device = hub->DescriptorFromConnection(3, 0x0100, 0, 18);
  // Two-byte fields have the low byte first: 0xFE, 0x13 is vendor 13FE and 0x00, 0x63 is product
  // 6300, as in the instance ID. Near the end, 1, 2, 3 are the string indexes of manufacturer,
  // product and serial, and the last 1 is the number of configurations.
  const std::vector<std::uint8_t> expected_device = {18,   1,    0x10, 0x02, 0,    0, 0, 64, 0xFE,
                                                     0x13, 0x00, 0x63, 0x10, 0x01, 1, 2, 3,  1};
  EXPECT_EQ(*device, expected_device);

  // A 9-byte request gives the configuration descriptor with wTotalLength; the
  // full request the whole set (bulk-only mass storage, two 512-byte endpoints).
  EXPECT_EQ(*hub->DescriptorFromConnection(3, 0x0200, 0, 9),
            (std::vector<std::uint8_t>{9, 2, 32, 0, 1, 1, 0, 0x80, 50}));
  // The total length is 9 + 9 + 7 + 7 = 32, which is why a request for 255 bytes returns 32. In an
  // endpoint address the top bit means in, so 0x81 is endpoint 1 in and 0x02 is endpoint 2 out.
  // The size 0x00, 0x02 is 512.
  const std::vector<std::uint8_t> expected_set = {
      9, 2, 32,   0, 1,    1,    0,    0x80, 50,  // configuration
      9, 4, 0,    0, 2,    0x08, 0x06, 0x50, 0,   // interface
      7, 5, 0x81, 2, 0x00, 0x02, 0,               // bulk in
      7, 5, 0x02, 2, 0x00, 0x02, 0};              // bulk out
  EXPECT_EQ(*hub->DescriptorFromConnection(3, 0x0200, 0, 255), expected_set);

  // String index 0 holds no text but the list of languages, here US English alone.
  EXPECT_EQ(*hub->DescriptorFromConnection(3, 0x0300, 0x0409, 255),
            (std::vector<std::uint8_t>{4, 3, 0x09, 0x04}));
  EXPECT_EQ(*hub->DescriptorFromConnection(3, 0x0301, 0x0409, 255),
            (std::vector<std::uint8_t>{6, 3, 'Q', 0, 'V', 0}));
  EXPECT_FALSE(hub->DescriptorFromConnection(3, 0x0304, 0x0409, 255));  // no such string
  EXPECT_FALSE(hub->DescriptorFromConnection(2, 0x0100, 0, 18));        // empty port
}

TEST_F(TopologyTest, ADeviceWithoutStringsHasNoStringIndexes) {
  tree_.AddHostController(1);
  DeviceSpec bare;
  bare.speed = 3;
  tree_.PlugDevice(u"2-0-0", bare);
  auto root = tree_.usb().OpenHub(u"\\\\.\\" + tree_.View(tree_.At(u"2-0"))->hub_name);
  const UsbDeviceDescriptor d = root->ConnectionInformationEx(1)->device_descriptor;
  // The indexes are unsigned, so the sum is 0 just when all three are. In USB, index 0 means that
  // there is no string.
  EXPECT_EQ(d.iManufacturer + d.iProduct + d.iSerialNumber, 0);
  EXPECT_EQ(d.bcdUSB, 0x0320);
  // SuperSpeed endpoints carry their companion descriptors.
  auto set = root->DescriptorFromConnection(1, 0x0200, 0, 255);
  // Configuration and interface take 9 bytes each, and each of the two endpoints takes 7 plus 6
  // for its companion, 44 in all.
  EXPECT_EQ(set->size(), 9u + 9 + 2 * (7 + 6));
  // 18 skips configuration and interface, 7 the first endpoint and 1 the companion's length byte.
  // Byte 26 is then its type, and 0x30 marks a SuperSpeed endpoint companion.
  EXPECT_EQ((*set)[18 + 7 + 1], 0x30);
}

TEST_F(TopologyTest, DeviceNodesFormTheTreeWithUnitsBelowTheirDevice) {
  platform::DeviceNodes& nodes = tree_.nodes();
  const NodeView d = *tree_.View(drive_);
  // The ID is given in lower case although the tree holds it in upper case, so Locate has to
  // ignore case.
  EXPECT_EQ(nodes.Locate(platform::FromUtf8("usb\\vid_13fe&pid_6300\\0701a6b3")), d.devinst);
  EXPECT_EQ(*nodes.DriverKey(d.devinst), d.driver_key);
  EXPECT_EQ(nodes.Parent(d.devinst), tree_.View(hub_)->devinst);

  auto disks = nodes.PresentInterfaces(platform::kGuidDevInterfaceDisk);
  // One disk interface for each of the two drives. The unit of drive_, which was plugged first,
  // comes first.
  ASSERT_EQ(disks->size(), 2u);
  EXPECT_EQ((*disks)[0].path, d.luns[0].interface_path);
  EXPECT_EQ(nodes.Parent((*disks)[0].device), d.devinst);
  EXPECT_EQ(nodes.Child(d.devinst), (*disks)[0].device);

  // Depth first from the root reaches every node once.
  int count = 0;
  bool found = false;
  // Holds nodes that were found but not yet visited. Each is pushed from its parent's chain of
  // children, which ends with 0, so a node linked in two places would be counted twice.
  std::vector<platform::DevInst> stack = {nodes.Root()};
  while (!stack.empty()) {
    platform::DevInst n = stack.back();
    stack.pop_back();
    ++count;
    // DriverKey gives an optional, so a node without a key compares unequal and is passed over.
    found = found || nodes.DriverKey(n) == d.driver_key;
    for (platform::DevInst c = nodes.Child(n); c != 0; c = nodes.Sibling(c)) stack.push_back(c);
  }
  // root, 2 controllers, 2 root hubs, 2 hubs, 2 drives with a unit each
  EXPECT_EQ(count, 11);
  EXPECT_TRUE(found);
}

TEST_F(TopologyTest, ADeviceKeepsItsDriverKeyWhenPluggedAgain) {
  // Copied before the unplug, so that the old ID, key and node number can still be asked for
  // afterwards.
  const NodeView before = *tree_.View(drive_);
  ASSERT_TRUE(tree_.Unplug(drive_));
  EXPECT_EQ(tree_.nodes().Locate(before.instance_id), 0u);
  EXPECT_FALSE(tree_.nodes().DriverKey(before.devinst));
  const auto again = tree_.PlugDevice(u"1-0-1-2", Drive(u"0701A6B3"));
  EXPECT_EQ(tree_.View(again)->driver_key, before.driver_key);
  // The key returns with the same serial on the same port, but the node number is new, so one kept
  // from before the unplug no longer finds the device.
  EXPECT_NE(tree_.View(again)->devinst, before.devinst);
}

TEST_F(TopologyTest, PortsThatAreTakenOrMissingRefuseAPlug) {
  // Each plug fails for its own reason: a port already in use, an index beyond the six ports, a
  // controller that was not added, a second number other than the root hub's 0, and a drive in the
  // place of a hub.
  EXPECT_EQ(tree_.PlugDevice(u"1-0-1-2", Drive(u"X1")), 0u);
  EXPECT_EQ(tree_.PlugDevice(u"1-0-9", Drive(u"X2")), 0u);
  EXPECT_EQ(tree_.PlugDevice(u"3-0-0", Drive(u"X3")), 0u);
  EXPECT_EQ(tree_.PlugDevice(u"1-1-0", Drive(u"X4")), 0u);
  EXPECT_EQ(tree_.PlugDevice(u"1-0-4-0", Drive(u"X5")), 0u);  // a drive is not a hub
  EXPECT_FALSE(tree_.Unplug(tree_.At(u"1-0")));               // root hubs stay
}

TEST_F(TopologyTest, InjectedFaultsFailTheirQueryAsOftenAsAsked) {
  // Applies to this query on port 3 of this hub, for two failures. The question about port 1 uses
  // up neither, so the third one about port 3 is answered.
  tree_.InjectFault(Fault{Query::kConnectionEx, tree_.View(hub_)->hub_name, 3, 2});
  auto hub = OpenHub(hub_);
  EXPECT_FALSE(hub->ConnectionInformationEx(3));
  EXPECT_TRUE(hub->ConnectionInformationEx(1));  // another port
  EXPECT_FALSE(hub->ConnectionInformationEx(3));
  EXPECT_TRUE(hub->ConnectionInformationEx(3));

  // A fault armed with kEveryTime does not run out and lasts until ClearFaults. It is tied to the
  // disk class, so the CD-ROM list still comes back.
  tree_.InjectFault(Fault{Query::kInterfaceList,
                          platform::GuidText(platform::kGuidDevInterfaceDisk), 0, kEveryTime});
  EXPECT_FALSE(tree_.nodes().PresentInterfaces(platform::kGuidDevInterfaceDisk));
  EXPECT_FALSE(tree_.nodes().PresentInterfaces(platform::kGuidDevInterfaceDisk));
  EXPECT_TRUE(tree_.nodes().PresentInterfaces(platform::kGuidDevInterfaceCdrom));
  tree_.ClearFaults();
  EXPECT_TRUE(tree_.nodes().PresentInterfaces(platform::kGuidDevInterfaceDisk));

  // Good for one failure, so the second open gets its handle.
  tree_.InjectFault(Fault{Query::kOpenHub, {}, 0, 1});
  EXPECT_EQ(OpenHub(hub_), nullptr);
  EXPECT_NE(OpenHub(hub_), nullptr);
}

TEST_F(TopologyTest, AHubHandleAnswersNothingOnceTheHubHasGone) {
  // Opened while the hub is still there. The handle remains usable as an object after the unplug,
  // and its queries come back empty.
  auto hub = OpenHub(hub_);
  ASSERT_TRUE(tree_.Unplug(hub_));
  EXPECT_FALSE(hub->NodeInformation());
  EXPECT_FALSE(hub->ConnectionInformationEx(3));
  EXPECT_EQ(tree_.View(drive_), std::nullopt);  // went with its hub
}

}  // namespace
}  // namespace sim
