/*
 * Walks the USB tree depth first, host controller by host controller, to locate the device whose
 * driver key equals the search's target and to list the hubs passed on the way.
 * EnumerateHostControllers drives a Walker, whose methods recurse from hub to port to child hub
 * and keep their state in the caller's TopologySearch: current_path and levels describe the hub
 * being visited, hub_chain grows in visiting order. Finding the target fills the result fields and
 * sets found, but the walk goes on so that the chain covers the remaining hubs too.
 * CopyTopologyToRecord then moves the finished search into a device record.
 */
#include "portsentry/common/topology.h"

#include <cstring>
#include <optional>

#include "platform/format.h"
#include "platform/text.h"

namespace portsentry {
namespace {

using Bytes = std::vector<std::uint8_t>;

template <typename T>
T ReadAs(std::span<const std::uint8_t> bytes, std::size_t at) {
  // The copy stops at the end of the data, so a value cut short keeps zeros in its missing bytes.
  // `at` must not exceed the size, or the subtraction would wrap.
  T value{};
  std::memcpy(&value, bytes.data() + at, std::min(sizeof value, bytes.size() - at));
  return value;
}

// Spans of vectors are made from pointer and size: the range constructor would
// pull unique symbols into the library, which then cannot be unloaded.
template <typename T>
T ReadAs(const Bytes& bytes, std::size_t at) {
  return ReadAs<T>(std::span<const std::uint8_t>(bytes.data(), bytes.size()), at);
}

// String descriptor `index` of the device on `port`; empty when it cannot be
// read.
std::u16string ReadPortStringDescriptor(platform::UsbHub& hub, std::uint32_t port,
                                        std::uint8_t index) {
  // The request value holds the descriptor type 3 in its high byte and the index in its low byte:
  // index 2 asks for 0x0302. 255 is the most a one-byte length can announce.
  std::optional<Bytes> d = hub.DescriptorFromConnection(
      port, static_cast<std::uint16_t>(0x0300 + index), kDefaultLanguageId, 255);
  if (!d || d->size() < 2 || (*d)[1] != platform::kUsbDescriptorTypeString) return {};
  // Neither the length byte nor the reply size is trusted alone; the smaller one bounds the loop.
  const std::size_t bytes = std::min<std::size_t>((*d)[0], d->size());
  std::u16string text;
  // Characters are little-endian pairs after the two header bytes: a length of 8 gives three, at
  // bytes 2, 4 and 6. The limit leaves room for a terminator in a field of kPathChars.
  for (std::size_t i = 2; i + 1 < bytes && text.size() < kPathChars - 1; i += 2) {
    const auto c = static_cast<char16_t>((*d)[i] | (*d)[i + 1] << 8);
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

// The configuration descriptor set of configuration 0; empty on failure.
std::optional<Bytes> GetPortConfigDescriptor(platform::UsbHub& hub, std::uint32_t port) {
  // The 9-byte header is read first because only it tells, at offset 2, how long the whole set is.
  std::optional<Bytes> head = hub.DescriptorFromConnection(port, 0x0200, 0, 9);
  if (!head || head->size() != 9) return std::nullopt;
  const auto total = ReadAs<std::uint16_t>(*head, 2);
  if (total < 9) return std::nullopt;
  std::optional<Bytes> all = hub.DescriptorFromConnection(port, 0x0200, 0, total);
  // The second reply must have the announced size and repeat the same total, so a set that changed
  // between the two reads is refused.
  if (!all || all->size() != total || ReadAs<std::uint16_t>(*all, 2) != total) return std::nullopt;
  return all;
}

// Walks the descriptors of a set: `visit(type, descriptor)` for each one whose
// length suits its type. False for a descriptor of a wrong length or one that
// runs past the set.
template <typename Visit>
bool WalkDescriptors(std::span<const std::uint8_t> set, Visit visit) {
  // A set under 4 bytes cannot hold its total length; it counts as empty, and the walk visits
  // nothing and returns true.
  const std::size_t total =
      set.size() >= 4 ? std::min<std::size_t>(ReadAs<std::uint16_t>(set, 2), set.size()) : 0;
  for (std::size_t at = 0; at + 2 <= total;) {
    const std::uint8_t length = set[at];
    const std::uint8_t type = set[at + 1];
    // A length below 2 could not cover its own header, and 0 would keep the loop in place forever.
    if (length < 2 || at + length > total) return false;
    // These lengths are what lets the visitors read bytes 6 and 8 and copy 9 or 7 bytes without
    // checks of their own.
    const bool ok = type == platform::kUsbDescriptorTypeConfiguration ? length == 9
                    : type == platform::kUsbDescriptorTypeInterface   ? length == 9 || length == 12
                    : type == platform::kUsbDescriptorTypeEndpoint    ? length == 7 || length == 10
                                                                      : true;
    if (!ok) return false;
    // Visits happen as the walk proceeds, so a false result does not undo those made before the
    // bad descriptor.
    visit(type, set.subspan(at, length));
    at += length;
  }
  return true;
}

class Walker {
 public:
  Walker(const DeviceServices& s, TopologySearch& search) : s_(s), search_(search) {}

  void RootHub(platform::UsbHostController& controller) {
    std::optional<std::u16string> name = controller.RootHubName();
    if (!name || name->empty()) return Report(WalkFailure::kRootHubName);
    // The caller has set current_path to the controller's index, so the root hub of controller 0
    // gets the path "0-0".
    search_.current_path += u"-0";
    // A root hub sits on no port, so no connection supplies its speed or descriptor; 255 and an
    // empty descriptor take their place.
    search_.levels.assign(1, TopologySearch::Level{*name, 255, {}});
    Hub(*name);
    search_.levels.clear();
  }

 private:
  void Report(WalkFailure failure) {
    if (search_.options.on_failure) search_.options.on_failure(failure);
  }

  // Expects levels.back() and current_path to describe this hub already. The hub is appended
  // before its ports are walked, so in hub_chain a parent comes before the hubs behind it.
  void Hub(const std::u16string& name) {
    std::unique_ptr<platform::UsbHub> hub = s_.usb->OpenHub(u"\\\\.\\" + name);
    if (!hub) return Report(WalkFailure::kOpenHub);
    std::optional<platform::UsbHubInformation> info = hub->NodeInformation();
    if (!info) return Report(WalkFailure::kNodeInformation);
    // Once the chain is full the hub is left out of it, but its ports are still searched for the
    // target.
    if (search_.hub_chain.size() < kMaxHubChain) {
      const TopologySearch::Level& level = search_.levels.back();
      HubChainEntry e{};
      platform::CopyToField(e.HubName, kPathChars, level.hub_name);
      platform::CopyToField(e.TopologyPath, kPathChars, search_.current_path);
      e.NumberOfPorts = info->number_of_ports;
      if (search_.options.chain_hub_details) {
        e.Speed = level.speed;
        e.DeviceDescriptor = level.descriptor;
      }
      search_.hub_chain.push_back(e);
    }
    // Ports count from 1 here, while path components count from 0, hence the p - 1 wherever a path
    // is built.
    for (std::uint32_t p = 1; p <= info->number_of_ports; ++p) Port(*hub, p);
  }

  std::optional<platform::UsbPortConnection> Connection(platform::UsbHub& hub, std::uint32_t p) {
    std::optional<platform::UsbPortConnectionV2> v2;
    // This reply only refines the result of ConnectionInformationEx: its flag raises the speed to
    // 3. It plays no part in the fallback below.
    if (search_.options.connection_v2) v2 = hub.ConnectionInformationV2(p, platform::kUsbProtocolUsb300);
    if (std::optional<platform::UsbPortConnection> c = hub.ConnectionInformationEx(p)) {
      if (v2 && (v2->flags & platform::kUsbFlagOperatingAtSuperSpeedOrHigher)) c->speed = 3;
      return c;
    }
    std::optional<platform::UsbPortConnection> c = hub.ConnectionInformation(p);
    // The fallback tells only low speed from the rest, so the speed becomes 0 or 1.
    if (c) c->speed = c->low_speed ? 0 : 1;
    return c;
  }

  void Port(platform::UsbHub& hub, std::uint32_t p) {
    std::optional<platform::UsbPortConnection> c = Connection(hub, p);
    if (!c) return Report(WalkFailure::kConnection);
    if (c->connection_status == platform::kUsbNoDeviceConnected) return;
    // Hubs are entered even after the target is found, to complete the chain; driver keys are
    // compared only until the first match.
    if (c->device_is_hub) {
      ChildHub(hub, p, *c);
    } else if (c->connection_status == platform::kUsbDeviceConnected && !search_.found) {
      std::optional<std::u16string> key = hub.ConnectionDriverKeyName(p);
      if (key && !key->empty() && *key == search_.target_driver_key) Target(hub, p, *c);
    }
  }

  // Extends path, levels and serial for the child hub, walks it, then takes the additions back so
  // the next port of this hub starts from the same state. Port 3 of hub "0-0" becomes "0-0-2".
  void ChildHub(platform::UsbHub& hub, std::uint32_t p, const platform::UsbPortConnection& c) {
    std::optional<std::u16string> name = hub.ConnectionName(p);
    if (!name || name->empty()) return;
    const std::size_t path_length = search_.current_path.size();
    const std::u16string saved_serial = search_.hub_serial;
    search_.current_path += platform::Format(u"-%u", p - 1);
    search_.levels.push_back(TopologySearch::Level{*name, c.speed, c.device_descriptor});
    // After a match the serial must stay that of the hub holding the target, so it is neither read
    // here nor restored below; each enclosing call sees found and leaves it alone too.
    if (!search_.found)
      search_.hub_serial = ReadPortStringDescriptor(hub, p, c.device_descriptor.iSerialNumber);
    Hub(*name);
    search_.levels.pop_back();
    search_.current_path.resize(path_length);
    if (!search_.found) search_.hub_serial = saved_serial;
  }

  // Records the target while levels and current_path still describe its hub; both change as soon
  // as the walk moves on.
  void Target(platform::UsbHub& hub, std::uint32_t p, const platform::UsbPortConnection& c) {
    TopologySearch& t = search_;
    if (s_.nodes != nullptr) t.devinst = FindDevNodeByDriverKey(*s_.nodes, t.target_driver_key);
    t.connection_info = UsbConnectionInfo{};
    t.connection_info.ConnectionIndex = c.connection_index;
    t.connection_info.DeviceDescriptor = c.device_descriptor;
    t.connection_info.CurrentConfigurationValue = c.current_configuration_value;
    t.connection_info.Speed = c.speed;
    t.connection_info.DeviceIsHub = c.device_is_hub ? 1 : 0;
    t.connection_info.DeviceAddress = c.device_address;
    t.connection_info.NumberOfOpenPipes = c.number_of_open_pipes;
    t.connection_info.ConnectionStatus = c.connection_status;
    t.device_descriptor = c.device_descriptor;
    // Descriptors takes the string indexes from device_descriptor, so this has to follow the
    // assignment above.
    if (t.get_descriptors) Descriptors(hub, p);
    t.topology_path = t.current_path + platform::Format(u"-%u", p - 1);
    t.hub_name = t.levels.back().hub_name;
    // A device directly on a root hub has a single level, and that hub then counts as its own
    // parent hub.
    t.parent_hub_name = t.levels.size() >= 2 ? t.levels[t.levels.size() - 2].hub_name : t.hub_name;
    t.found = true;
  }

  void Descriptors(platform::UsbHub& hub, std::uint32_t p) {
    TopologySearch& t = search_;
    const UsbDeviceDescriptor& d = t.device_descriptor;
    // Zero IDs and zero string indexes leave the search's earlier values in place.
    if (d.idVendor != 0) t.vid = d.idVendor;
    if (d.idProduct != 0) t.pid = d.idProduct;
    if (d.iManufacturer != 0)
      t.usb_customer_string = ReadPortStringDescriptor(hub, p, d.iManufacturer);
    if (d.iProduct != 0) t.usb_product_string = ReadPortStringDescriptor(hub, p, d.iProduct);
    if (d.iSerialNumber != 0)
      t.serial_number_string = ReadPortStringDescriptor(hub, p, d.iSerialNumber);
    std::optional<Bytes> config = GetPortConfigDescriptor(hub, p);
    // The configuration is used only if the device or the set names a string. A device string
    // index is enough, even when the set later proves malformed.
    if (!config || HasStringDescriptorIndexes(d, {config->data(), config->size()}) != 1) return;
    WalkConfigDescriptor({config->data(), config->size()}, t);
    t.max_power = t.configuration_descriptor.MaxPower;
  }

  // Both are references, so the services and the search must outlive the walker.
  const DeviceServices& s_;
  TopologySearch& search_;
};

// The pointer carries no size, so `field` must have room for kPathChars units.
void CopyText(char16_t* field, const std::u16string& text) {
  platform::CopyToField(field, kPathChars, text);
}

}  // namespace

void EnumerateHostControllers(const DeviceServices& s, TopologySearch& search) {
  // Only found is reset; hub_chain and endpoints are appended to, so a new search should start
  // from a fresh TopologySearch.
  search.found = false;
  if (s.usb == nullptr || s.nodes == nullptr) return;
  const auto controllers = s.nodes->PresentInterfaces(platform::kGuidDevInterfaceUsbHostController);
  if (!controllers) {
    if (search.options.on_failure) search.options.on_failure(WalkFailure::kHostControllerList);
    return;
  }
  Walker walker(s, search);
  for (std::size_t i = 0; i < controllers->size(); ++i) {
    std::unique_ptr<platform::UsbHostController> hc =
        s.usb->OpenHostController((*controllers)[i].path);
    // A controller that does not open still uses up its index: if the first of two fails, the
    // paths of the second start with "1".
    if (!hc) continue;
    search.current_path = platform::Format(u"%u", static_cast<unsigned>(i));
    walker.RootHub(*hc);
  }
}

// Visits the device tree in pre-order without a stack: first the child, then the sibling, then the
// sibling of the nearest ancestor that has one. Returns 0 when the climb passes the root without a
// match.
platform::DevInst FindDevNodeByDriverKey(platform::DeviceNodes& nodes,
                                         std::u16string_view driver_key) {
  for (platform::DevInst n = nodes.Root(); n != 0;) {
    std::optional<std::u16string> key = nodes.DriverKey(n);
    // 99 units and a terminator make exactly 200 bytes.
    if (key && key->size() < 100 && *key == driver_key) return n;  // 200 bytes at most
    if (platform::DevInst child = nodes.Child(n)) {
      n = child;
      continue;
    }
    platform::DevInst next = 0;
    for (platform::DevInst up = n; up != 0 && next == 0; up = nodes.Parent(up))
      next = nodes.Sibling(up);
    n = next;
  }
  return 0;
}

// A string index in the device descriptor settles the answer without reading the set. Otherwise
// the whole set must be well formed, so a name seen before a bad descriptor still gives 0.
int HasStringDescriptorIndexes(const UsbDeviceDescriptor& d,
                               std::span<const std::uint8_t> configuration) {
  if (d.iManufacturer != 0 || d.iProduct != 0 || d.iSerialNumber != 0) return 1;
  bool named = false;
  const bool ok = WalkDescriptors(configuration, [&](std::uint8_t type, auto desc) {
    // Byte 6 of a configuration and byte 8 of an interface descriptor hold their string indexes.
    if (type == platform::kUsbDescriptorTypeConfiguration) named = named || desc[6] != 0;
    if (type == platform::kUsbDescriptorTypeInterface) named = named || desc[8] != 0;
  });
  return ok && named ? 1 : 0;
}

// Of several interfaces the last one stays, while endpoints of all of them collect up to
// kMaxEndpoints. What was taken before a malformed descriptor is kept.
void WalkConfigDescriptor(std::span<const std::uint8_t> configuration, TopologySearch& search) {
  WalkDescriptors(configuration, [&](std::uint8_t type, std::span<const std::uint8_t> desc) {
    if (type == platform::kUsbDescriptorTypeConfiguration)
      std::memcpy(&search.configuration_descriptor, desc.data(), 9);
    if (type == platform::kUsbDescriptorTypeInterface)
      std::memcpy(&search.interface_descriptor, desc.data(), 9);
    if (type == platform::kUsbDescriptorTypeEndpoint && search.endpoints.size() < kMaxEndpoints) {
      UsbEndpointDescriptor e;
      std::memcpy(&e, desc.data(), 7);
      search.endpoints.push_back(e);
    }
  });
}

void CopyTopologyToRecord(UsbDeviceRecord& r, const TopologySearch& s) {
  CopyText(r.TopologyPath, s.topology_path);
  CopyText(r.ParentHubName, s.parent_hub_name);
  CopyText(r.HubName, s.hub_name);
  CopyText(r.HubSerial, s.hub_serial);
  r.TotalNumberOfHub =
      static_cast<std::uint8_t>(std::min<std::size_t>(s.hub_chain.size(), kMaxHubChain));
  // Entries past the count must be blank, because the demo board search reads the whole array and
  // skips entries by their empty path.
  std::memset(r.HubChain, 0, sizeof r.HubChain);
  std::memcpy(r.HubChain, s.hub_chain.data(), sizeof(HubChainEntry) * r.TotalNumberOfHub);
  r.DevInst = static_cast<std::int32_t>(s.devinst);
  r.ConnectionInfo = s.connection_info;
  r.DeviceDescriptor = s.device_descriptor;
  r.ConfigurationDescriptor = s.configuration_descriptor;
  r.InterfaceDescriptor = s.interface_descriptor;
  // The record has room for one endpoint, so the first one found is taken, or a zeroed one.
  r.EndpointDescriptor = s.endpoints.empty() ? UsbEndpointDescriptor{} : s.endpoints.front();
  r.VID = s.vid;
  r.PID = s.pid;
  CopyText(r.USBCustomerString, s.usb_customer_string);
  CopyText(r.USBProductString, s.usb_product_string);
  CopyText(r.SerialNumberString, s.serial_number_string);
  r.MaxPower = s.max_power;
}

}  // namespace portsentry
