// The USB topology walk: where one device sits in the USB tree.
//
// The walk visits every host controller, its root hub and every hub below, port
// by port, and meets the target by its driver key. On the way it lists every
// hub it enters (the hub chain, at most kMaxHubChain, of the whole tree) and,
// for the target, records its topology path ("<controller>-0-<port-1>..."), hub
// names, the hub's serial string, its connection information and, on request,
// its descriptors and strings. Trees of any depth are walked; texts longer than
// a record's field are cut when copied.
//
// The notifier walks with fewer queries (WalkOptions); queries that fail are
// reported to the caller, which writes its own trace lines.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "portsentry/common/device_services.h"
#include "shared/device_table.h"

namespace portsentry {

inline constexpr int kMaxEndpoints = 32;
inline constexpr std::uint16_t kDefaultLanguageId = 0x0409;

// A query of the walk that failed; what it skipped is said per value.
enum class WalkFailure : std::uint8_t {
  kHostControllerList,  // the host-controller interfaces: no walk at all
  kRootHubName,         // a controller's root hub name: the controller is skipped
  kOpenHub,             // a hub cannot be opened: the hub is skipped
  kNodeInformation,     // a hub's node information: the hub is skipped
  kConnection,          // both connection queries of a port: the port is skipped
};

// How a program walks; PortSentry's walk is the default.
struct WalkOptions {
  // Asks every port the newest connection query, which alone tells SuperSpeed.
  bool connection_v2 = true;
  // Chain entries carry the hub's speed and device descriptor (else zero).
  bool chain_hub_details = true;
  // Told of every failed query; may be empty.
  std::function<void(WalkFailure)> on_failure;
};

struct TopologySearch {
  // Inputs.
  std::u16string target_instance_id;
  std::u16string target_driver_key;
  bool get_descriptors = false;
  WalkOptions options;

  // Results.
  bool found = false;
  std::u16string topology_path;
  std::u16string parent_hub_name;
  std::u16string hub_name;
  std::u16string hub_serial;
  std::vector<HubChainEntry> hub_chain;  // at most kMaxHubChain
  platform::DevInst devinst = 0;
  UsbConnectionInfo connection_info{};
  UsbDeviceDescriptor device_descriptor{};
  UsbConfigurationDescriptor configuration_descriptor{};
  UsbInterfaceDescriptor interface_descriptor{};
  std::vector<UsbEndpointDescriptor> endpoints;  // at most kMaxEndpoints
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::u16string usb_customer_string;
  std::u16string usb_product_string;
  std::u16string serial_number_string;
  std::uint8_t max_power = 0;

  // Working state: one entry per hub level entered, the root hub first.
  struct Level {
    std::u16string hub_name;
    std::uint8_t speed = 255;
    UsbDeviceDescriptor descriptor{};
  };
  std::u16string current_path;
  std::vector<Level> levels;
};

// Walks the whole tree for `search`'s target; search.found says whether it was
// met.
void EnumerateHostControllers(const DeviceServices& services, TopologySearch& search);

// Copies a finished walk into a record (texts cut to their fields).
void CopyTopologyToRecord(UsbDeviceRecord& record, const TopologySearch& search);

// The device node whose driver key is `driver_key`, depth first from the root;
// 0 when none.
platform::DevInst FindDevNodeByDriverKey(platform::DeviceNodes& nodes,
                                         std::u16string_view driver_key);

// 1 when the device descriptor names a string, or a configuration or interface
// descriptor of the set does; 0 otherwise or for a malformed set.
int HasStringDescriptorIndexes(const UsbDeviceDescriptor& device,
                               std::span<const std::uint8_t> configuration);
// Fills the configuration descriptor, the last interface descriptor and the
// endpoint list of `search` from a configuration descriptor set.
void WalkConfigDescriptor(std::span<const std::uint8_t> configuration, TopologySearch& search);

}  // namespace portsentry
