// The topology walk and the board ports once more, on the tree recorded from a
// Linux kernel through the Linux backends and on a simulated board of the same
// shape: both give the one table of paths, hub chain and ports.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/device_naming.h"
#include "platform/linux/device_nodes_sysfs.h"
#include "platform/linux/usb_sysfs.h"
#include "platform/text.h"
#include "sim/usb_tree.h"
#include "sysfs_fixture.h"
#include "recorded_linux_table.h"

namespace portsentry {
namespace {

using platform::linuxdev::testing::SysfsFixture;

TEST(RecordedLinuxTree, WalkAndBoardPortsThroughTheLinuxBackends) {
  SysfsFixture f;
  platform::linuxdev::SysfsDevices devices(f.roots(), f.Makers());
  devices.Rebuild();
  auto usb = platform::linuxdev::MakeSysfsUsbBus(devices, {});  // strings from sysfs
  auto nodes = platform::linuxdev::MakeSysfsDeviceNodes(devices);
  DeviceServices s;
  s.usb = usb.get();
  s.nodes = nodes.get();
  ExpectTheRecordedTable(s);
}

TEST(RecordedLinuxTree, WalkAndBoardPortsOnASimulatedBoardOfTheSameShape) {
  sim::UsbTree tree;
  tree.AddHostController(8, true);
  tree.AddHostController(6, false);
  sim::HubSpec hub;
  hub.ports = 8;
  hub.vid = 0x0409;
  hub.pid = 0x55AA;
  hub.speed = 1;
  ASSERT_NE(tree.PlugHub(u"0-0-0", hub), 0u);
  ASSERT_NE(tree.PlugHub(u"0-0-0-1", hub), 0u);
  for (const RecordedDrive& d : kRecordedDrives) {
    sim::DeviceSpec spec;
    spec.vid = 0x46F4;
    spec.pid = 0x0001;
    spec.manufacturer = u"QEMU";
    spec.product = u"QEMU USB HARDDRIVE";
    spec.serial = d.serial;
    spec.speed = d.speed;
    ASSERT_NE(tree.PlugDevice(d.path, spec), 0u);
  }
  DeviceServices s;
  s.usb = &tree.usb();
  s.nodes = &tree.nodes();
  ExpectTheRecordedTable(s);
}

}  // namespace
}  // namespace portsentry
