// The USB tree read from the recorded sysfs tree: controllers, ports and paths,
// the hub queries and the device tree over it, and edited copies of it.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/device_events.h"
#include "platform/linux/device_nodes_sysfs.h"
#include "platform/linux/sysfs_names.h"
#include "platform/linux/usb_sysfs.h"
#include "platform/text.h"
#include "grown_tree.h"
#include "sysfs_fixture.h"

namespace platform::linuxdev {
namespace {

namespace fs = std::filesystem;
using testing::SysfsFixture;

// Each test gets its own copy of the recorded tree, already read once. `tree_` is what the last
// read found: an edit made through `fixture_` shows only after Read() or another Rebuild().
class RecordedTree : public ::testing::Test {
 protected:
  RecordedTree() { Read(); }
  void Read() {
    // A new SysfsDevices replaces the old one, which is destroyed here, so bus or node objects
    // made over the old one must not be used after Read(). A test that follows a device across a
    // change calls Rebuild() on the same object instead.
    devices_ = std::make_unique<SysfsDevices>(fixture_.roots(), fixture_.Makers());
    tree_ = devices_->Rebuild();
  }
  // The pointer leads into `tree_` and lasts no longer than that tree, so a test that replaces the
  // tree copies the node first.
  const UsbNode* Node(std::string_view name) const {
    for (const UsbNode& n : tree_->nodes)
      if (n.name == name) return &n;
    return nullptr;
  }
  std::vector<std::string> Disks() const {
    std::vector<std::string> names;
    for (const Unit& u : tree_->units) names.push_back(u.block_name);
    // Sorted, so that a comparison does not depend on the order in which the tree lists its units.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared before `devices_`, so it is built first and destroyed last: the maker source handed
  // to SysfsDevices reads the fixture's `makers` through a pointer to it.
  SysfsFixture fixture_;
  std::unique_ptr<SysfsDevices> devices_;
  std::shared_ptr<const SysfsTree> tree_;
};

// A topology is the controller's index, 0 for its root hub, then each port on the way less one.
// 1-1.2.1 is on controller 0, root port 1, hub port 2, hub port 1, which gives 0-0-0-1-0. The
// drive 2-2 sits on a USB 3 port but takes the number of its free USB 2 peer, port 2, hence 0-0-1.
TEST_F(RecordedTree, PathsFollowTheControllersTheHubChainAndThePeerPorts) {
  struct Row {
    const char* name;
    const char16_t* topology;
    std::uint8_t speed;
    std::uint16_t vid, pid;
    const char16_t* serial;
    const char* disk;  // its listed unit's block device; "" for a hub
    const char* sg;
    const char16_t* unit;  // its unit's instance ID before the serial
  } rows[] = {
      {"1-1", u"0-0-0", 1, 0x0409, 0x55AA, u"314159-0000:00:03.0-1", "", "", u""},
      {"1-1.1", u"0-0-0-0", 1, 0x46F4, 0x0001, u"QV0000000001", "sdc", "sg2",
       u"USBSTOR\\DISK&VEN_QV&PROD_USB_DISK&REV_2.5+\\"},
      {"1-1.2", u"0-0-0-1", 1, 0x0409, 0x55AA, u"314159-0000:00:03.0-1.2", "", "", u""},
      {"1-1.2.1", u"0-0-0-1-0", 1, 0x46F4, 0x0001, u"QV0000000002", "sdd", "sg3",
       u"USBSTOR\\DISK&VEN_QEMU&PROD_QEMU_HARDDISK&REV_2.5+\\"},
      {"2-2", u"0-0-1", 3, 0x46F4, 0x0001, u"QV0000000003", "sdb", "sg1",  // USB 3 port 2
       u"USBSTOR\\DISK&VEN_QEMU&PROD_QEMU_HARDDISK&REV_2.5+\\"},
      {"3-1", u"1-0-0", 2, 0x46F4, 0x0001, u"QV0000000004", "sda", "sg0",  // the EHCI
       u"USBSTOR\\DISK&VEN_QEMU&PROD_QEMU_HARDDISK&REV_2.5+\\"},
  };
  ASSERT_EQ(tree_->nodes.size(), 8u);  // two root hubs and six on ports
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const UsbNode* n = Node(r.name);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->topology, r.topology);
    EXPECT_EQ(n->speed, r.speed);
    EXPECT_EQ(n->device_descriptor.idVendor, r.vid);
    EXPECT_EQ(n->device_descriptor.idProduct, r.pid);
    EXPECT_EQ(n->serial, r.serial);
    EXPECT_EQ(n->instance_id, naming::UsbInstanceId(r.vid, r.pid, r.serial));
    if (*r.disk == '\0') {
      EXPECT_TRUE(n->is_hub());
      EXPECT_TRUE(n->units.empty());
      continue;
    }
    ASSERT_EQ(n->units.size(), 1u);
    // A node holds indexes into the tree's list of units, not the units themselves.
    const Unit& u = tree_->units[static_cast<std::size_t>(n->units[0])];
    EXPECT_EQ(u.block_name, r.disk);
    EXPECT_EQ(u.sg_name, r.sg);
    ASSERT_EQ(u.partitions.size(), 1u);
    EXPECT_EQ(u.partitions[0].name, std::string(r.disk) + "1");
    // For 1-1.1 the whole ID is USBSTOR\DISK&VEN_QV&PROD_USB_DISK&REV_2.5+\QV0000000001&0.
    EXPECT_EQ(u.instance_id, r.unit + naming::UpperAscii(r.serial) + u"&0");
    EXPECT_EQ(u.interface_path, naming::InterfacePath(u.instance_id, kGuidDevInterfaceDisk));
  }
}

TEST_F(RecordedTree, ControllersJoinTheirBusesAndCountBothKindsOfRootPorts) {
  ASSERT_EQ(tree_->controllers.size(), 2u);
  const Controller& xhci = tree_->controllers[0];
  const Controller& ehci = tree_->controllers[1];
  // Linux gives the xHCI two buses, one for USB 2 and one for USB 3. The model joins them under
  // one controller with one root hub, so three buses make only two root hubs.
  EXPECT_EQ(xhci.buses, (std::vector<unsigned>{1, 2}));
  EXPECT_TRUE(xhci.usb3);
  EXPECT_EQ(ehci.buses, (std::vector<unsigned>{3}));
  EXPECT_FALSE(ehci.usb3);
  // The last field packs slot and function as PCI does, the slot shifted left by three:
  // 0000:00:03.0 gives 3 * 8 + 0 = 24. The hash is taken over the domain and bus part of the
  // address.
  naming::PciIdentity pci{0x1B36, 0x000D, 0, 0, naming::Hash32(u"0000:00"), 3 << 3};
  EXPECT_EQ(xhci.instance_id, naming::PciInstanceId(pci));
  // The 26 characters end just after "SUBS", so only the vendor and the device are compared.
  EXPECT_EQ(ehci.instance_id.substr(0, 26), u"PCI\\VEN_8086&DEV_24CD&SUBS");
  const UsbNode& xhci_root = tree_->nodes[static_cast<std::size_t>(xhci.root)];
  const UsbNode& ehci_root = tree_->nodes[static_cast<std::size_t>(ehci.root)];
  EXPECT_EQ(xhci_root.topology, u"0-0");
  EXPECT_EQ(xhci_root.ports.size(), 8u);  // 4 USB 2 + 4 USB 3
  EXPECT_EQ(xhci_root.instance_id, naming::RootHubInstanceId(xhci.instance_id, true));
  EXPECT_EQ(ehci_root.topology, u"1-0");
  EXPECT_EQ(ehci_root.ports.size(), 6u);
  EXPECT_EQ(ehci_root.instance_id, naming::RootHubInstanceId(ehci.instance_id, false));
  EXPECT_EQ(Disks(), (std::vector<std::string>{"sda", "sdb", "sdc", "sdd"}));
}

TEST_F(RecordedTree, HubQueriesAnswerPerPortFromTheModel) {
  // No reader for live descriptors is given, since none of these queries asks the device for one.
  auto bus = MakeSysfsUsbBus(*devices_, {});
  auto hc = bus->OpenHostController(tree_->controllers[0].interface_path);
  ASSERT_NE(hc, nullptr);
  const std::u16string root_name = hc->RootHubName().value_or(u"");
  EXPECT_EQ(root_name, naming::HubName(tree_->nodes[0].instance_id));
  EXPECT_EQ(bus->OpenHub(root_name), nullptr);  // a name alone is not a path
  auto root = bus->OpenHub(u"\\\\.\\" + root_name);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->NodeInformation()->number_of_ports, 8);

  const auto hub = root->ConnectionInformationEx(1);
  ASSERT_TRUE(hub);
  EXPECT_TRUE(hub->device_is_hub);
  EXPECT_EQ(hub->connection_status, kUsbDeviceConnected);
  EXPECT_EQ(hub->device_descriptor.idVendor, 0x0409);
  EXPECT_EQ(hub->device_address, 2);
  EXPECT_EQ(root->ConnectionName(1), Node("1-1")->hub_name);
  EXPECT_EQ(root->ConnectionDriverKeyName(1), Node("1-1")->driver_key);

  // Port 2 of the joined root hub answers for 2-2, although the kernel has that drive on the USB 3
  // bus.
  const auto ss = root->ConnectionInformationEx(2);
  ASSERT_TRUE(ss);
  EXPECT_FALSE(ss->device_is_hub);
  EXPECT_EQ(ss->speed, 2);  // the older queries know no SuperSpeed
  EXPECT_EQ(ss->current_configuration_value, 1);
  EXPECT_EQ(ss->number_of_open_pipes, 2u);
  // SuperSpeed shows only in this query. The model has speed 3 for the same drive, while the older
  // query above answers 2.
  EXPECT_EQ(root->ConnectionInformationV2(2, kUsbProtocolUsb300)->flags,
            kUsbFlagOperatingAtSuperSpeedOrHigher | kUsbFlagSuperSpeedCapableOrHigher);
  EXPECT_EQ(root->ConnectionInformationV2(2, kUsbProtocolUsb300)->supported_protocols,
            kUsbProtocolUsb300);
  // A device that is no hub has an empty name here, which is still an answer.
  EXPECT_EQ(root->ConnectionName(2), u"");
  EXPECT_EQ(root->ConnectionDriverKeyName(2), Node("2-2")->driver_key);

  // An empty port answers with a status of its own. A port number past the last one gets no answer
  // at all.
  EXPECT_EQ(root->ConnectionInformationEx(3)->connection_status, kUsbNoDeviceConnected);
  EXPECT_EQ(root->ConnectionDriverKeyName(3), u"");
  EXPECT_FALSE(root->ConnectionInformationEx(9));  // past the last port

  auto ehci = bus->OpenHub(u"\\\\?\\" + Node("3-1") ->hub_name);
  EXPECT_EQ(ehci, nullptr);  // a drive is no hub
  auto inner = bus->OpenHub(u"\\\\.\\" + Node("1-1.2")->hub_name);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->NodeInformation()->number_of_ports, 8);
  const auto old = inner->ConnectionInformation(1);
  ASSERT_TRUE(old);
  EXPECT_FALSE(old->low_speed);
  EXPECT_EQ(old->device_descriptor.idProduct, 0x0001);
  // The mask 7 asks about USB 1.1, 2.0 and 3.0 in its three bits. The answer 3 keeps the lower
  // two, as this port belongs to a hub on the USB 2 side.
  EXPECT_EQ(inner->ConnectionInformationV2(1, 7)->supported_protocols, 3u);
  EXPECT_EQ(inner->ConnectionInformationV2(1, 7)->flags, 0u);
}

TEST_F(RecordedTree, DescriptorRequestsGiveTheRecordedBytesAndTheDevicesStrings) {
  const std::string recorded = platform_test::ReadBytes(fixture_.Sys(testing::kDrive111) / "descriptors");
  // A string descriptor starts with its whole length and the type 3, then holds UTF-16 text, low
  // byte first: "LIV" takes 2 + 3 * 2 = 8 bytes.
  std::vector<std::uint8_t> live_string{8, 3, 'L', 0, 'I', 0, 'V', 0};
  int live_requests = 0;
  bool live_answers = true;
  // Stands in for the request to the real device. It checks that the hub's port 1 was turned into
  // the drive's bus and device number and that the other arguments arrive unchanged, and it counts
  // its calls.
  auto bus = MakeSysfsUsbBus(*devices_, [&](unsigned b, unsigned d, std::uint16_t value,
                                            std::uint16_t index, std::uint16_t length)
                                            -> std::optional<std::vector<std::uint8_t>> {
    ++live_requests;
    EXPECT_EQ(b, 1u);
    EXPECT_EQ(d, 3u);
    EXPECT_EQ(value, 0x0303);
    EXPECT_EQ(index, 0x0409);
    EXPECT_EQ(length, 255);
    if (!live_answers) return std::nullopt;
    return live_string;
  });
  auto hub = bus->OpenHub(u"\\\\.\\" + Node("1-1")->hub_name);
  ASSERT_NE(hub, nullptr);
  // Cuts `n` bytes at `from`; the range must lie inside the recorded file.
  auto bytes = [](const std::string& s, std::size_t from, std::size_t n) {
    return std::vector<std::uint8_t>(s.begin() + from, s.begin() + from + n);
  };
  // The high byte of the value is the descriptor type and the low byte its index: 0x0100 is the
  // device descriptor, 0x0200 the first configuration, 0x0303 string 3. The file holds the 18
  // bytes of the device descriptor first and the configuration after them.
  EXPECT_EQ(hub->DescriptorFromConnection(1, 0x0100, 0, 18), bytes(recorded, 0, 18));
  EXPECT_EQ(hub->DescriptorFromConnection(1, 0x0100, 0, 8), bytes(recorded, 0, 8));
  EXPECT_EQ(hub->DescriptorFromConnection(1, 0x0200, 0, 9), bytes(recorded, 18, 9));
  // Asking for more than there is gives what there is, here 32 bytes.
  EXPECT_EQ(hub->DescriptorFromConnection(1, 0x0200, 0, 0xFFFF), bytes(recorded, 18, 32));
  EXPECT_FALSE(hub->DescriptorFromConnection(1, 0x0201, 0, 9));  // one configuration only
  EXPECT_EQ(hub->DescriptorFromConnection(1, 0x0303, 0x0409, 255), live_string);
  live_answers = false;  // no right on the usbfs node: the kernel's copy
  const std::u16string serial = u"QV0000000001";
  // Twelve characters make 2 + 2 * 12 = 26 bytes.
  std::vector<std::uint8_t> copy{static_cast<std::uint8_t>(2 + 2 * serial.size()), 3};
  // The serial is plain ASCII, so the high byte of each UTF-16 unit is 0.
  for (char16_t c : serial) copy.insert(copy.end(), {static_cast<std::uint8_t>(c), 0});
  EXPECT_EQ(hub->DescriptorFromConnection(1, 0x0303, 0x0409, 255), copy);
  // Only the two string requests reached the device; the device and configuration descriptors came
  // from the recorded bytes.
  EXPECT_EQ(live_requests, 2);
  // String 0 is the list of languages, here the single 0x0409 with its low byte first.
  EXPECT_EQ(KernelStringDescriptor(*Node("1-1.1"), 0), (std::vector<std::uint8_t>{4, 3, 9, 4}));
  EXPECT_EQ(KernelStringDescriptor(*Node("1-1.1"), 1)->size(), 2u + 2 * 4);  // "QEMU"
  EXPECT_FALSE(KernelStringDescriptor(*Node("1-1.1"), 7));
  EXPECT_FALSE(hub->DescriptorFromConnection(3, 0x0100, 0, 18));  // nothing on port 3
}

// The walk goes from the root to the controllers, from a controller to its root hub and on to the
// devices on its ports. The handle 0 means that there is no such node.
TEST_F(RecordedTree, DeviceTreeHasTheControllersHubsDrivesAndListedUnits) {
  auto nodes = MakeSysfsDeviceNodes(*devices_);
  const DevInst root = nodes->Root();
  EXPECT_EQ(nodes->InstanceId(root), kRootInstanceId);
  EXPECT_FALSE(nodes->DriverKey(root));
  const DevInst xhci = nodes->Child(root);
  EXPECT_EQ(nodes->InstanceId(xhci), tree_->controllers[0].instance_id);
  EXPECT_EQ(nodes->InstanceId(nodes->Sibling(xhci)), tree_->controllers[1].instance_id);
  EXPECT_EQ(nodes->Sibling(nodes->Sibling(xhci)), 0u);
  const DevInst root_hub = nodes->Child(xhci);
  const DevInst hub = nodes->Child(root_hub);
  EXPECT_EQ(nodes->InstanceId(hub), Node("1-1")->instance_id);
  // Siblings come in the order of their ports: 1-1 is on port 1 and 2-2 on port 2.
  EXPECT_EQ(nodes->InstanceId(nodes->Sibling(hub)), Node("2-2")->instance_id);
  EXPECT_EQ(nodes->Parent(hub), root_hub);

  const auto disks = nodes->PresentInterfaces(kGuidDevInterfaceDisk);
  ASSERT_TRUE(disks);
  ASSERT_EQ(disks->size(), 4u);
  for (const DeviceInterface& d : *disks) {
    const Unit* u = tree_->UnitByInterfacePath(d.path);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(d.device, u->devinst);
    // A disk's parent is the USB device it belongs to, which is how a caller gets from a disk
    // interface to its place on the bus.
    EXPECT_EQ(nodes->InstanceId(nodes->Parent(d.device)),
              tree_->nodes[static_cast<std::size_t>(u->node)].instance_id);
    EXPECT_EQ(nodes->DriverKey(d.device), u->driver_key);
  }
  EXPECT_TRUE(nodes->PresentInterfaces(kGuidDevInterfaceCdrom)->empty());
  EXPECT_EQ(nodes->PresentInterfaces(kGuidDevInterfaceUsbHostController)->size(), 2u);
  // All eight nodes but the two root hubs. 1-1 and 1-1.2 count here and again among the hubs
  // below.
  EXPECT_EQ(nodes->PresentInterfaces(kGuidDevInterfaceUsbDevice)->size(), 6u);
  EXPECT_EQ(nodes->PresentInterfaces(kGuidDevInterfaceUsbHub)->size(), 4u);  // 2 root hubs, 2 hubs

  const std::u16string id = Node("3-1")->instance_id;
  // An instance ID is found whatever the case of its letters, so both the upper and the lower form
  // must lead to the same handle.
  EXPECT_EQ(nodes->Locate(naming::UpperAscii(id)), Node("3-1")->devinst);
  std::u16string lower = id;
  for (char16_t& c : lower) c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
  EXPECT_EQ(nodes->Locate(lower), Node("3-1")->devinst);
  EXPECT_EQ(nodes->Locate(u"USB\\VID_0000&PID_0000\\NONE"), 0u);
  // One driver key per instance ID, each of its class.
  std::set<std::u16string> keys;
  for (const UsbNode& n : tree_->nodes) keys.insert(n.driver_key);
  for (const Unit& u : tree_->units) {
    keys.insert(u.driver_key);
    // 38 characters are a GUID in text form with its braces: 32 digits, 4 dashes and 2 braces.
    EXPECT_EQ(u.driver_key.substr(0, 38), naming::SetupClassText(naming::SetupClass::kDisk));
  }
  // The set drops duplicates, so it has this size only if no two nodes or units share a key.
  EXPECT_EQ(keys.size(), tree_->nodes.size() + tree_->units.size());
}

TEST_F(RecordedTree, ADeviceKeepsItsHandleAndKeyWhileItIsGoneAndBack) {
  auto nodes = MakeSysfsDeviceNodes(*devices_);
  // A copy, because the next Rebuild() replaces the tree that the pointer leads into.
  const UsbNode before = *Node("2-2");
  const DevInst unit = tree_->units[static_cast<std::size_t>(before.units[0])].devinst;
  // Only the device's folder moves away. The links that lead to it stay and dangle, and the reader
  // has to take them as a device that is gone.
  fixture_.Hide(fixture_.Sys(testing::kDrive22));
  // Rebuild() on the same object, not Read(): handles and keys are expected to last from one
  // rebuild to the next of one SysfsDevices.
  tree_ = devices_->Rebuild();
  EXPECT_EQ(Node("2-2"), nullptr);
  EXPECT_FALSE(nodes->InstanceId(before.devinst));  // gone: answers nothing
  EXPECT_FALSE(nodes->InstanceId(unit));
  EXPECT_EQ(nodes->Child(before.devinst), 0u);
  EXPECT_FALSE(nodes->Reenumerate(before.devinst));
  fixture_.Restore(fixture_.Sys(testing::kDrive22));
  tree_ = devices_->Rebuild();
  ASSERT_NE(Node("2-2"), nullptr);
  // The handle given out before the drive left is valid again, and so is its unit's below, so a
  // caller may keep a handle while the device is away.
  EXPECT_EQ(Node("2-2")->devinst, before.devinst);
  EXPECT_EQ(Node("2-2")->driver_key, before.driver_key);
  EXPECT_EQ(nodes->Child(before.devinst), unit);
  EXPECT_TRUE(nodes->Reenumerate(before.devinst));
}

TEST_F(RecordedTree, UnauthorizedOrHalfReadDevicesAreLeftOutWithWhatIsBehindThem) {
  // The hub's folder and the drive below it are still there in full; the attribute alone takes
  // both out of the tree.
  fixture_.Write(fixture_.Sys(testing::kHub112) / "authorized", "0\n");
  fs::remove(fixture_.Sys(testing::kDrive31) / "descriptors");  // gone while it was read
  Read();
  EXPECT_EQ(Node("1-1.2"), nullptr);
  EXPECT_EQ(Node("1-1.2.1"), nullptr);
  EXPECT_EQ(Node("3-1"), nullptr);
  // sdd was on 1-1.2.1 behind the hub, and sda was the drive 3-1.
  EXPECT_EQ(Disks(), (std::vector<std::string>{"sdb", "sdc"}));
  const UsbNode* hub = Node("1-1");
  ASSERT_NE(hub, nullptr);
  // The hub 1-1 itself stays, and its port 2 reads as empty.
  EXPECT_EQ(tree_->OnPort(*hub, 2), nullptr);
}

TEST_F(RecordedTree, AUsb3HubsTwoHalvesOnOnePortTakeTwoRootPorts) {
  // A USB 3 hub's SuperSpeed half on USB 3 root port 1, whose USB 2 peer holds
  // the hub 1-1 (its USB 2 half): it shows on the port after the four USB 2 ports.
  const fs::path half = fixture_.Sys(std::string(testing::kPci03) + "/usb2/2-1");
  fs::create_directories(half);
  // The attributes come from a recorded USB 3 drive, which gives the right bus and speed. The
  // class, port count and device number written below then turn the copy into a hub. No interface
  // folder is copied.
  for (const char* f : {"authorized", "descriptors", "idVendor", "idProduct", "bcdDevice",
                        "busnum", "speed", "bConfigurationValue"})
    fs::copy_file(fixture_.Sys(testing::kDrive22) / f, half / f);
  fixture_.Write(half / "bDeviceClass", "09\n");
  fixture_.Write(half / "maxchild", "4\n");
  fixture_.Write(half / "devnum", "3\n");
  // The target is relative to bus/usb/devices, so three steps up lead to sys.
  fixture_.Link(fixture_.Sys("bus/usb/devices/2-1"),
                "../../../devices/pci0000:00/0000:00:03.0/usb2/2-1");
  Read();
  const UsbNode* ss = Node("2-1");
  ASSERT_NE(ss, nullptr);
  EXPECT_TRUE(ss->is_hub());
  // Port 1 of the USB 3 bus becomes port 4 + 1 = 5 of the joined root hub, written as 4 in the
  // topology, which counts from 0.
  EXPECT_EQ(ss->topology, u"0-0-4");
  EXPECT_EQ(ss->port, 5u);
  EXPECT_EQ(Node("1-1")->topology, u"0-0-0");
  // The drive 2-2 keeps port 2: only a taken peer port moves a USB 3 device behind the USB 2
  // ports.
  EXPECT_EQ(Node("2-2")->topology, u"0-0-1");
}

TEST_F(RecordedTree, DevicesWithoutAUsableOrAFreeSerialGetAnIdMadeUpFromTheirPort) {
  fixture_.Write(fixture_.Sys(testing::kDrive111) / "serial", "QV,01\n");  // ',' is not taken
  // The serial is well formed but now belongs to two devices with the same vendor and product,
  // whose instance IDs would be equal.
  fixture_.Write(fixture_.Sys(testing::kDrive22) / "serial", "QV0000000002\n");  // 1-1.2.1's
  Read();
  const UsbNode* a = Node("1-1.1");
  const UsbNode* b = Node("1-1.2.1");
  const UsbNode* c = Node("2-2");
  // The made-up ID rests on the parent's instance ID and the port, the last argument: port 1 of
  // the hub 1-1 here, port 2 of the root hub for 2-2 below.
  EXPECT_EQ(a->unique_id, naming::MadeUpUniqueId(Node("1-1")->instance_id, 6, 1));
  EXPECT_EQ(a->instance_id, naming::UsbInstanceId(0x46F4, 1, a->unique_id));
  EXPECT_EQ(b->unique_id, u"QV0000000002");  // first in the tree: keeps its serial
  EXPECT_EQ(c->unique_id, naming::MadeUpUniqueId(tree_->nodes[0].instance_id, 5, 2));
  // The disk's ID is built on the made-up ID too, not on the serial that was refused.
  EXPECT_EQ(tree_->units[static_cast<std::size_t>(a->units[0])].instance_id,
            naming::UsbstorInstanceId(false, u"QV", u"USB DISK", u"2.5+", a->unique_id, 0));
}

// The tree the benchmarks read: 32 drives, the grown ones on the ports their
// names give, with disk names past sdz.
TEST(GrownTree, ThirtyTwoDrivesAreListedOnTheirPorts) {
  // Four recorded drives and 6 + 7 + 8 + 7 grown ones make the 32.
  SysfsFixture f;
  testing::GrowTo32Drives(f);
  SysfsDevices devices(f.roots(), f.Makers());
  const auto tree = devices.Rebuild();
  ASSERT_EQ(tree->units.size(), 32u);
  std::map<std::string, std::u16string> topology;
  // A device missing from the tree would read as an empty topology below and fail its comparison.
  for (const UsbNode& n : tree->nodes) topology[n.name] = n.topology;
  EXPECT_EQ(topology["1-1.8"], u"0-0-0-7");
  EXPECT_EQ(topology["1-1.2.8"], u"0-0-0-1-7");
  // Root port 4 and hub port 7, each less one, give the 3 and the 6.
  EXPECT_EQ(topology["1-4.7"], u"0-0-3-6");
  EXPECT_EQ(topology["2-2"], u"0-0-1");  // its USB 2 peer port is still free
  std::set<std::string> disks;
  for (const Unit& u : tree->units) disks.insert(u.block_name);
  EXPECT_EQ(disks.size(), 32u);
  // The last grown drive has number 31. Its letters come from 32: (32 - 1) % 26 = 5 is 'f', then
  // 31 / 26 = 1 leaves 'a' in front.
  EXPECT_TRUE(disks.count("sdaf"));
}

}  // namespace
}  // namespace platform::linuxdev
