// platform::UsbBus over the model: host controllers and hub handles.
#include <algorithm>

#include "platform/text.h"
#include "tree_state.h"

namespace sim::internal {
namespace {

using State = UsbTree::State;

// Answers host controller and hub queries from the tree model. A caller opens a controller by its
// interface path, asks it for the root hub's name, opens that name behind a device prefix, and
// follows connection names down to the hubs below. Handles hold an index or a node ID, not a
// pointer into the model, so every query takes mu and looks its node up again. A query on a hub
// that has left returns nullopt, and the same handle answers again once that node is present. An
// injected fault fails a query the way a missing hub does.
class HostControllerImpl : public platform::UsbHostController {
 public:
  HostControllerImpl(State& s, int index) : s_(s), index_(index) {}

  std::optional<std::u16string> RootHubName() override {
    std::lock_guard<internal::ShapeMutex> lock(s_.mu);
    const Controller& c = s_.controllers[index_];
    // The fault is looked up before the root hub, so it applies even while that hub is absent.
    // HubImpl asks for its faults only after finding its hub present.
    if (s_.faults.Take(Query::kRootHubName, c.interface_path)) return std::nullopt;
    const Node* root = s_.Find(c.root);
    if (root == nullptr || !root->present) return std::nullopt;
    return root->hub_name;
  }

 private:
  State& s_;
  const int index_;
};

class HubImpl : public platform::UsbHub {
 public:
  HubImpl(State& s, UsbTree::NodeId hub, std::u16string name)
      : s_(s), hub_(hub), name_(std::move(name)) {}

  std::optional<platform::UsbHubInformation> NodeInformation() override {
    std::lock_guard<internal::ShapeMutex> lock(s_.mu);
    const Node* h = Hub();
    if (h == nullptr || s_.faults.Take(Query::kNodeInformation, name_)) return std::nullopt;
    platform::UsbHubInformation info;
    info.number_of_ports = static_cast<std::uint8_t>(h->ports.size());
    return info;
  }

  std::optional<platform::UsbPortConnectionV2> ConnectionInformationV2(
      std::uint32_t port, std::uint32_t protocols) override {
    std::lock_guard<internal::ShapeMutex> lock(s_.mu);
    const Node* h = Hub();
    if (!Usable(h, port, Query::kConnectionV2)) return std::nullopt;
    // A root hub follows its controller here, any other hub its own speed. Asked for all three
    // protocols, a hub at speed 2 answers with USB 1.1 and 2.0 only, whatever sits on the port.
    const bool usb3 =
        h->kind == NodeKind::kRootHub ? s_.controllers[h->controller].usb3 : h->speed == 3;
    platform::UsbPortConnectionV2 v2;
    v2.connection_index = port;
    v2.supported_protocols =
        protocols & (platform::kUsbProtocolUsb110 | platform::kUsbProtocolUsb200 |
                     (usb3 ? platform::kUsbProtocolUsb300 : 0));
    const Node* c = Child(h, port);
    // The flags describe the attached device, not the port: a speed 2 device on a USB 3 port
    // leaves them at their default.
    if (c != nullptr && c->speed == 3 && Connected(*c))
      v2.flags = platform::kUsbFlagOperatingAtSuperSpeedOrHigher |
                 platform::kUsbFlagSuperSpeedCapableOrHigher;
    return v2;
  }

  std::optional<platform::UsbPortConnection> ConnectionInformationEx(std::uint32_t port) override {
    return Connection(port, Query::kConnectionEx, true);
  }

  std::optional<platform::UsbPortConnection> ConnectionInformation(std::uint32_t port) override {
    return Connection(port, Query::kConnection, false);
  }

  std::optional<std::u16string> ConnectionName(std::uint32_t port) override {
    std::lock_guard<internal::ShapeMutex> lock(s_.mu);
    const Node* h = Hub();
    if (!Usable(h, port, Query::kConnectionName)) return std::nullopt;
    const Node* c = Child(h, port);
    // An empty string means that the query worked but no present hub sits on the port; nullopt is
    // kept for a failed query.
    return c != nullptr && c->is_hub() ? c->hub_name : std::u16string();
  }

  std::optional<std::u16string> ConnectionDriverKeyName(std::uint32_t port) override {
    std::lock_guard<internal::ShapeMutex> lock(s_.mu);
    const Node* h = Hub();
    if (!Usable(h, port, Query::kConnectionDriverKey)) return std::nullopt;
    const Node* c = Child(h, port);
    // The connection status is not checked, so a present device that reports a failed connection
    // still gives the key it holds.
    return c != nullptr ? c->driver_key : std::u16string();
  }

  std::optional<std::vector<std::uint8_t>> DescriptorFromConnection(std::uint32_t port,
                                                                    std::uint16_t value,
                                                                    std::uint16_t /*index*/,
                                                                    std::uint16_t length) override {
    std::lock_guard<internal::ShapeMutex> lock(s_.mu);
    const Node* h = Hub();
    if (!Usable(h, port, Query::kDescriptor)) return std::nullopt;
    const Node* c = Child(h, port);
    // A descriptor has to come from a connected device, so an empty port fails here instead of
    // giving an empty answer.
    if (c == nullptr || !Connected(*c)) return std::nullopt;
    return AnswerGetDescriptor(c->descriptors, value, length);
  }

 private:
  // The hub while it is present; mu held.
  const Node* Hub() const {
    const Node* h = s_.Find(hub_);
    return h != nullptr && h->present ? h : nullptr;
  }
  // The fault table is asked last, so a missing hub or a bad port never reaches it. A hub with
  // four ports accepts 1 to 4; port 0 must be refused because Child subtracts 1 to index the
  // vector.
  bool Usable(const Node* h, std::uint32_t port, Query q) {
    return h != nullptr && port >= 1 && port <= h->ports.size() &&
           !s_.faults.Take(q, name_, {}, port);
  }
  // Needs a port that Usable has accepted. A node that is placed but not present still occupies
  // its entry in ports, and is reported as an empty port.
  const Node* Child(const Node* h, std::uint32_t port) const {
    const Node* c = s_.Find(h->ports[port - 1]);
    return c != nullptr && c->present ? c : nullptr;
  }
  static bool Connected(const Node& c) {
    return c.connection_status == platform::kUsbDeviceConnected;
  }

  // Fills the answer in stages: an empty port gives its index alone, a device with a failed
  // connection adds its status and hub flag, and only a connected one adds descriptor, address and
  // pipes.
  std::optional<platform::UsbPortConnection> Connection(std::uint32_t port, Query q, bool ex) {
    std::lock_guard<internal::ShapeMutex> lock(s_.mu);
    const Node* h = Hub();
    if (!Usable(h, port, q)) return std::nullopt;
    platform::UsbPortConnection info;
    info.connection_index = port;
    const Node* c = Child(h, port);
    if (c == nullptr) return info;
    info.connection_status = c->connection_status;
    info.device_is_hub = c->is_hub();
    if (!Connected(*c)) return info;
    info.device_descriptor = c->descriptors.device;
    info.current_configuration_value = 1;
    info.device_address = c->address;
    info.number_of_open_pipes = c->descriptors.endpoints;
    // This query knows speeds up to high; SuperSpeed shows in the newest query only.
    if (ex) info.speed = std::min<std::uint8_t>(c->speed, 2);
    // A speed 0 device sets low_speed in the older query; the Ex query reports it as speed 0 and
    // leaves low_speed false.
    info.low_speed = !ex && c->speed == 0;
    return info;
  }

  State& s_;
  const UsbTree::NodeId hub_;
  const std::u16string name_;
};

class UsbBusImpl : public platform::UsbBus {
 public:
  explicit UsbBusImpl(State& s) : s_(s) {}

  std::unique_ptr<platform::UsbHostController> OpenHostController(
      std::u16string_view path) override {
    std::lock_guard<internal::ShapeMutex> lock(s_.mu);
    for (std::size_t i = 0; i < s_.controllers.size(); ++i) {
      if (!platform::EqualsNoCase(s_.controllers[i].interface_path, path)) continue;
      if (s_.faults.Take(Query::kOpenHostController, path)) return nullptr;
      // The handle keeps the index because a reference into controllers could dangle when
      // AddHostController grows the vector.
      return std::make_unique<HostControllerImpl>(s_, static_cast<int>(i));
    }
    return nullptr;
  }

  std::unique_ptr<platform::UsbHub> OpenHub(std::u16string_view path) override {
    if (path.size() < 4 || (path.substr(0, 4) != u"\\\\.\\" && path.substr(0, 4) != u"\\\\?\\"))
      return nullptr;  // a hub name alone is not a path
    // Both prefixes are four characters long, so \\.\HUB1 and \\?\HUB1 look for the same hub name,
    // HUB1.
    const std::u16string_view name = path.substr(4);
    std::lock_guard<internal::ShapeMutex> lock(s_.mu);
    for (const auto& [id, n] : s_.nodes) {
      if (!n.present || !n.is_hub() || !platform::EqualsNoCase(n.hub_name, name)) continue;
      if (s_.faults.Take(Query::kOpenHub, n.hub_name)) return nullptr;
      // The handle gets the model's spelling of the name, not the caller's, and uses it as the
      // subject of its later fault lookups.
      return std::make_unique<HubImpl>(s_, id, n.hub_name);
    }
    return nullptr;
  }

 private:
  State& s_;
};

}  // namespace

std::unique_ptr<platform::UsbBus> MakeUsbBus(UsbTree::State& state) {
  return std::make_unique<UsbBusImpl>(state);
}

}  // namespace sim::internal
