// The names and numbers sysfs shows, read with bounds: anything that does not
// have the exact form (or is too long, or out of range) has no value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/sysfs_tree.h"

namespace platform::linuxdev {

// A number of at most 10 digits (hex: with or without "0x"), blanks around it
// allowed, at most `max`.
std::optional<std::uint32_t> ParseNumber(std::string_view text, bool hex, std::uint32_t max);
// "major:minor".
std::optional<DeviceNumber> ParseDevNumber(std::string_view text);

// "usb3": the root hub of bus 3.
std::optional<unsigned> ParseRootHubName(std::string_view name);
// "1-1.2.1": a hub or device, its bus and the ports from the root (1 to 7 of
// them, each 1 to 255).
struct UsbName {
  std::string text;
  unsigned bus = 0;
  std::vector<std::uint8_t> route;
};
std::optional<UsbName> ParseUsbDeviceName(std::string_view name);
// "1-1.2.1:1.0": an interface, with its device's name.
struct UsbInterfaceName {
  std::string device;
  unsigned configuration = 0;
  unsigned number = 0;
};
std::optional<UsbInterfaceName> ParseUsbInterfaceName(std::string_view name);
// "usb2-port3": a root hub's port.
struct RootPortName {
  unsigned bus = 0;
  unsigned port = 0;
};
std::optional<RootPortName> ParseRootPortName(std::string_view name);
// "0000:00:14.0": a PCI function.
struct PciAddress {
  unsigned domain = 0, bus = 0, slot = 0, function = 0;
};
std::optional<PciAddress> ParsePciAddress(std::string_view name);
// "host2", "target2:0:0" and "2:0:0:0": a SCSI host, target and unit.
std::optional<unsigned> ParseScsiHostName(std::string_view name);
std::optional<unsigned> ParseScsiTargetName(std::string_view name);
struct ScsiAddress {
  unsigned host = 0, channel = 0, target = 0, lun = 0;
};
std::optional<ScsiAddress> ParseScsiAddress(std::string_view name);

}  // namespace platform::linuxdev
