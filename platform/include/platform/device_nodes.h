// Device nodes and device interfaces: the system's tree of devices, as the
// configuration manager and the setup services present it.
//
// Every present device is a node with an instance ID ("USB\VID_13FE&PID_6300\0001")
// and a driver key (the "Driver" property, "{36fc9e60-...}\0007"); nodes form a
// tree below one root. A device offers interfaces of classes (disk, CD-ROM, USB
// device, USB host controller, ...), each with a path that can be opened. Node
// handles are small numbers that stay valid while the device is present; a node
// that has gone answers no query. All members are thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/guid.h"

namespace platform {

using DevInst = std::uint32_t;  // 0 = none

// {53f56307-b6bf-11d0-94f2-00a0c91efb8b}
inline constexpr Guid kGuidDevInterfaceDisk{
    0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
// {53f56308-b6bf-11d0-94f2-00a0c91efb8b}
inline constexpr Guid kGuidDevInterfaceCdrom{
    0x53F56308, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
// {3abf6f2d-71c4-462a-8a92-1e6861e6af27}
inline constexpr Guid kGuidDevInterfaceUsbHostController{
    0x3ABF6F2D, 0x71C4, 0x462A, {0x8A, 0x92, 0x1E, 0x68, 0x61, 0xE6, 0xAF, 0x27}};
// {f18a0e88-c30c-11d0-8815-00a0c906bed8}
inline constexpr Guid kGuidDevInterfaceUsbHub{
    0xF18A0E88, 0xC30C, 0x11D0, {0x88, 0x15, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0xD8}};

struct DeviceInterface {
  std::u16string path;  // "\\?\...#{class GUID}", opened as it is
  DevInst device = 0;   // the node that offers the interface
};

// Bytes of the system's interface detail record for `path`: a 4-byte size field
// and the path with its terminator.
constexpr std::size_t InterfaceDetailBytes(std::u16string_view path) {
  return 4 + 2 * (path.size() + 1);
}

class DeviceNodes {
 public:
  virtual ~DeviceNodes() = default;

  // The present interfaces of a class, in the system's order (for host
  // controllers the order of their enumeration index). Empty optional when the
  // list cannot be had, with the thread's last error (system_error.h) set.
  virtual std::optional<std::vector<DeviceInterface>> PresentInterfaces(const Guid& class_guid) = 0;

  // The tree: the root node, and the parent, first child and next sibling of a
  // node; 0 when there is none or the node is not present.
  virtual DevInst Root() = 0;
  virtual DevInst Parent(DevInst node) = 0;
  virtual DevInst Child(DevInst node) = 0;
  virtual DevInst Sibling(DevInst node) = 0;

  // A node's instance ID and driver key; empty optional for a node that is not
  // present or has no such property.
  virtual std::optional<std::u16string> InstanceId(DevInst node) = 0;
  virtual std::optional<std::u16string> DriverKey(DevInst node) = 0;
  // The present node with this instance ID (compared without regard to ASCII
  // case, as the system does), or 0.
  virtual DevInst Locate(std::u16string_view instance_id) = 0;
  // Asks the system to enumerate the node's children again. False for a node that
  // is not present.
  virtual bool Reenumerate(DevInst node) = 0;
};

// The process's device tree, installed by the program's start (or a test); null
// until then. It must outlive its use. Any thread.
DeviceNodes* DeviceNodesBackend();
void SetDeviceNodesBackend(DeviceNodes* nodes);

}  // namespace platform
