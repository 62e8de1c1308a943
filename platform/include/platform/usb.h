// USB hub queries: what the topology walk asks of host controllers and hubs.
//
// Host controllers are found as device interfaces of
// kGuidDevInterfaceUsbHostController (device_nodes.h), in enumeration order, and
// opened by their interface path; a controller names its root hub; a hub is
// opened as "\\.\" + its name and answers per port (1-based connection index):
// what is connected, at which speed, with which descriptors, the name of a hub
// on the port and the driver key of a device on the port. Names come without the
// "\\.\" prefix. All members are thread-safe; open handles may be used on any
// one thread at a time and are closed when destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/usb_descriptors.h"

namespace platform {

// The port states a hub reports (USB_CONNECTION_STATUS).
enum UsbConnectionStatus : std::uint32_t {
  kUsbNoDeviceConnected = 0,
  kUsbDeviceConnected = 1,
  kUsbDeviceFailedEnumeration = 2,
  kUsbDeviceGeneralFailure = 3,
  kUsbDeviceCausedOvercurrent = 4,
  kUsbDeviceNotEnoughPower = 5,
  kUsbDeviceNotEnoughBandwidth = 6,
};

// Bits of the protocol mask and of the flags of the newer connection query.
inline constexpr std::uint32_t kUsbProtocolUsb110 = 0x1;
inline constexpr std::uint32_t kUsbProtocolUsb200 = 0x2;
inline constexpr std::uint32_t kUsbProtocolUsb300 = 0x4;
inline constexpr std::uint32_t kUsbFlagOperatingAtSuperSpeedOrHigher = 0x1;
inline constexpr std::uint32_t kUsbFlagSuperSpeedCapableOrHigher = 0x2;

inline constexpr std::uint8_t kUsbDescriptorTypeDevice = 1;
inline constexpr std::uint8_t kUsbDescriptorTypeConfiguration = 2;
inline constexpr std::uint8_t kUsbDescriptorTypeString = 3;
inline constexpr std::uint8_t kUsbDescriptorTypeInterface = 4;
inline constexpr std::uint8_t kUsbDescriptorTypeEndpoint = 5;

struct UsbHubInformation {
  std::uint8_t number_of_ports = 0;  // bNumberOfPorts of the hub descriptor
  std::uint16_t hub_characteristics = 0;
  bool bus_powered = false;
};

// What a hub reports about one port. The older query has no speed field, only
// `low_speed`; the newer one fills `speed` (0 low, 1 full, 2 high; a SuperSpeed
// device shows as high here, see UsbPortConnectionV2).
struct UsbPortConnection {
  std::uint32_t connection_index = 0;
  UsbDeviceDescriptor device_descriptor{};
  std::uint8_t current_configuration_value = 0;
  std::uint8_t speed = 0;
  bool low_speed = false;
  bool device_is_hub = false;
  std::uint16_t device_address = 0;
  std::uint32_t number_of_open_pipes = 0;
  std::uint32_t connection_status = kUsbNoDeviceConnected;
};

// The newest connection query: protocols the port supports and speed flags.
struct UsbPortConnectionV2 {
  std::uint32_t connection_index = 0;
  std::uint32_t supported_protocols = 0;  // kUsbProtocol* bits
  std::uint32_t flags = 0;                // kUsbFlag* bits
};

class UsbHub {
 public:
  virtual ~UsbHub() = default;
  // The hub's node information; empty optional on failure.
  virtual std::optional<UsbHubInformation> NodeInformation() = 0;
  // The newest connection query; `protocols` are the protocols the caller knows
  // (kUsbProtocol* bits). Empty optional when the hub does not answer it.
  virtual std::optional<UsbPortConnectionV2> ConnectionInformationV2(std::uint32_t port,
                                                                     std::uint32_t protocols) = 0;
  // The connection query of the newer form (`speed`) and of the older one
  // (`low_speed`). Empty optional on failure.
  virtual std::optional<UsbPortConnection> ConnectionInformationEx(std::uint32_t port) = 0;
  virtual std::optional<UsbPortConnection> ConnectionInformation(std::uint32_t port) = 0;
  // Name of the hub on the port; empty text when the port holds no hub, empty
  // optional when the query fails.
  virtual std::optional<std::u16string> ConnectionName(std::uint32_t port) = 0;
  // Driver key of the device on the port; empty text when the port holds none,
  // empty optional when the query fails.
  virtual std::optional<std::u16string> ConnectionDriverKeyName(std::uint32_t port) = 0;
  // A standard GET_DESCRIPTOR request to the device on the port (wValue = type
  // << 8 | index, wIndex = language ID for strings, wLength = bytes asked for).
  // The bytes the device answered, at most `length`; empty optional when the
  // request fails (no device, no such descriptor, a stall).
  virtual std::optional<std::vector<std::uint8_t>> DescriptorFromConnection(
      std::uint32_t port, std::uint16_t value, std::uint16_t index, std::uint16_t length) = 0;
};

class UsbHostController {
 public:
  virtual ~UsbHostController() = default;
  // Name of the controller's root hub; empty optional on failure.
  virtual std::optional<std::u16string> RootHubName() = 0;
};

class UsbBus {
 public:
  virtual ~UsbBus() = default;
  // Opens a host controller by its interface path; null on failure.
  virtual std::unique_ptr<UsbHostController> OpenHostController(std::u16string_view path) = 0;
  // Opens a hub by its path, "\\.\" + the hub's name; null on failure.
  virtual std::unique_ptr<UsbHub> OpenHub(std::u16string_view path) = 0;
};

// The process's USB bus, installed by the program's start (or a test); null until
// then. It must outlive its use. Any thread.
UsbBus* UsbBackend();
void SetUsbBackend(UsbBus* bus);

}  // namespace platform
