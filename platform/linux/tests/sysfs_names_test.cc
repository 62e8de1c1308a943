// Names and numbers of sysfs, read with bounds.
#include "platform/linux/sysfs_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/linux/sysfs_tree.h"
#include "test_util.h"

namespace platform::linuxdev {
namespace {

// The number before the dash is the bus, and the dotted ones after it are the ports from the root
// outwards: "1-1.2.11" is bus 1, route 1, 2, 11.
TEST(SysfsNames, DeviceAndInterfaceNamesGiveBusAndRoute) {
  const std::optional<UsbName> d = ParseUsbDeviceName("1-1.2.11");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->bus, 1u);
  EXPECT_EQ(d->route, (std::vector<std::uint8_t>{1, 2, 11}));
  EXPECT_TRUE(ParseUsbDeviceName("12-3.1.1.1.1.1.1"));  // seven tiers
  // Each entry breaks one rule: a bus or port is missing or zero, 256 does not fit the route's
  // byte, "1-1.1.1.1.1.1.1.1" has eight tiers, and an interface name is not a device name.
  for (const char* bad : {"", "1", "1-", "-1", "1-0", "0-1", "1-1.", "1-1..2", "1-256", "1-1.2:1.0",
                          "usb1", "1-1.1.1.1.1.1.1.1", "1-1 ", "1000-1", "1-0001", "x-1"})
    EXPECT_FALSE(ParseUsbDeviceName(bad)) << bad;

  const std::optional<UsbInterfaceName> i = ParseUsbInterfaceName("1-1.2.1:1.0");
  ASSERT_TRUE(i);
  EXPECT_EQ(i->device, "1-1.2.1");
  EXPECT_EQ(i->configuration, 1u);
  EXPECT_EQ(i->number, 0u);
  for (const char* bad : {"1-1.2.1", "1-1:1", "1-1:1.", "1-1:.0", "1-1:1.0x", "usb1:1.0", ":1.0"})
    EXPECT_FALSE(ParseUsbInterfaceName(bad)) << bad;

  EXPECT_EQ(ParseRootHubName("usb3"), 3u);
  for (const char* bad : {"usb", "usb0", "usb1x", "usb1000", "USB1"})
    EXPECT_FALSE(ParseRootHubName(bad)) << bad;
  const auto port = ParseRootPortName("usb2-port13");
  ASSERT_TRUE(port);
  EXPECT_EQ(port->bus, 2u);
  EXPECT_EQ(port->port, 13u);
  for (const char* bad : {"usb2-port", "usb2-port0", "usb2port1", "2-port1", "usb2-port1/"})
    EXPECT_FALSE(ParseRootPortName(bad)) << bad;
}

TEST(SysfsNames, PciAndScsiNamesAndNumbers) {
  const auto pci = ParsePciAddress("0000:00:14.3");
  ASSERT_TRUE(pci);
  // The parts of a PCI address are hexadecimal, so "14" is slot 20.
  EXPECT_EQ(pci->slot, 0x14u);
  EXPECT_EQ(pci->function, 3u);
  // A PCI slot has five bits and a function three: 0x20 and 8 are the first values past them.
  for (const char* bad : {"0000:00:14", "0000:00:20.0", "0000:00:14.8", "xhci-hcd.0.auto", "00:14.0"})
    EXPECT_FALSE(ParsePciAddress(bad)) << bad;

  const auto unit = ParseScsiAddress("2:0:0:1");
  ASSERT_TRUE(unit);
  EXPECT_EQ(unit->host, 2u);
  EXPECT_EQ(unit->lun, 1u);
  // A target name yields only its first number, the host that the target belongs to.
  EXPECT_EQ(ParseScsiTargetName("target2:0:0"), 2u);
  EXPECT_EQ(ParseScsiHostName("host12"), 12u);
  for (const char* bad : {"2:0:0", "2:0:0:0:0", "a:0:0:0", "2:0:0:"})
    EXPECT_FALSE(ParseScsiAddress(bad)) << bad;
  EXPECT_FALSE(ParseScsiTargetName("target2:0"));
  EXPECT_FALSE(ParseScsiHostName("host"));

  // The newline that ends a sysfs attribute is accepted.
  EXPECT_EQ(ParseDevNumber("8:33\n"), (DeviceNumber{8, 33}));
  for (const char* bad : {"8", "8:", ":1", "8:33:1", "-8:1", "99999:1"})
    EXPECT_FALSE(ParseDevNumber(bad)) << bad;
  // `max` bounds the value, not the digits: "12345" read as hex is 0x12345, past 0xFFFF, though
  // the decimal number would fit. Blanks around a number pass, but not between digits. A bare "0x"
  // has no digits, and a number past 32 bits must give no value instead of wrapping to a small
  // one.
  struct {
    const char* text;
    bool hex;
    std::uint32_t max;
    std::optional<std::uint32_t> value;
  } numbers[] = {
      {"46f4\n", true, 0xFFFF, 0x46F4}, {"0x1b36", true, 0xFFFF, 0x1B36}, {" 1", false, 255, 1},
      {"12345", true, 0xFFFF, std::nullopt}, {"256", false, 255, std::nullopt},
      {"", false, 9, std::nullopt},          {"1 2", false, 99, std::nullopt},
      {"0x", true, 9, std::nullopt},         {"99999999999", false, 0xFFFFFFFF, std::nullopt},
  };
  for (const auto& n : numbers) EXPECT_EQ(ParseNumber(n.text, n.hex, n.max), n.value) << n.text;
}

// The reader keeps to its root and its sizes: an attribute longer than its
// limit has no value, and a link that leads out of the root (or is absolute)
// is not followed, however its target is spelt.
TEST(SysfsReader, ReadsWithinItsRootAndItsLimits) {
  namespace fs = std::filesystem;
  platform_test::TempDir dir;
  const fs::path root = dir / "sys";
  fs::create_directories(root / "devices" / "a");
  fs::create_directories(dir / "elsewhere");
  platform_test::WriteBytes(root / "devices" / "a" / "serial", "QV01\n");
  // One byte over the limit is the shortest text that must be refused.
  platform_test::WriteBytes(root / "devices" / "a" / "long", std::string(SysfsReader::kTextLimit + 1, 'x'));
  platform_test::WriteBytes(root / "devices" / "a" / "dev", "8:32\n");
  fs::create_directory_symlink("devices/a", root / "in");
  fs::create_directory_symlink("../elsewhere", root / "out");
  // From sys/devices this climbs to the temporary folder, enters sys again and leaves it once
  // more. The place where the whole path ends decides, not its passing through the root.
  fs::create_directory_symlink("../../sys/../elsewhere", root / "devices" / "back");
  // This one points inside the root and is refused all the same, because it is absolute.
  fs::create_directory_symlink(dir / "sys" / "devices" / "a", root / "absolute");
  const SysfsReader sys(root);
  EXPECT_EQ(sys.Text(root / "devices/a/serial"), "QV01");
  EXPECT_EQ(sys.Text(root / "devices/a/long"), std::nullopt);
  // The attribute holds five bytes with its newline. A limit of 3 gives no value, not the first
  // three bytes.
  EXPECT_EQ(sys.Bytes(root / "devices/a/serial", 3), std::nullopt);
  EXPECT_EQ(sys.Text(root / "devices/a/none"), std::nullopt);
  EXPECT_EQ(sys.DevNumber(root / "devices/a/dev"), (DeviceNumber{8, 32}));
  EXPECT_EQ(sys.Resolve(root / "in"), root / "devices" / "a");
  for (const char* link : {"out", "devices/back", "absolute"})
    EXPECT_EQ(sys.Resolve(root / link), std::nullopt) << link;
  EXPECT_TRUE(sys.Inside(root / "devices" / "a"));
  // As text this path begins with the root; only working out its ".." parts shows that it ends
  // outside.
  EXPECT_FALSE(sys.Inside(root / "devices" / ".." / ".." / "elsewhere"));
}

}  // namespace
}  // namespace platform::linuxdev
