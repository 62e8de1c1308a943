// sim::UsbTree: building and changing the tree, views and backends.
#include "sim/usb_tree.h"

#include "platform/device_naming.h"
#include "platform/format.h"
#include "platform/text.h"
#include "reported_identity.h"
#include "tree_state.h"

namespace sim {

using internal::Node;
using internal::NodeKind;

namespace internal {

// Builds and changes the simulated USB tree and hands out its views and backends. A controller
// comes first, since hubs and devices are placed on ports that already exist. Plugging goes
// through Place, which inserts a node with its cable out, and Connect, which puts the cable in and
// lets Refresh attach it. Unplugging, cable changes and re-enumeration hold a TopologyLock, so
// they fall between a device's commands, while plugging and mounting take mu alone. A SCSI target
// is told of its host only with mu released, because it may call back into the tree.
std::vector<LunState> LunStates(const std::vector<LunSpec>& specs, std::u16string_view unique_id,
                                bool system_disk) {
  std::vector<LunState> luns;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    LunState l;
    l.spec = specs[i];
    // The volume specs move into l.volumes. Left here as well, they would come out twice from
    // LunSpecsOf, which appends the volumes to this spec.
    l.spec.volumes.clear();
    // The system disk's ID leaves out the unit index, so it suits a single unit, which is what
    // AddSystemDisk passes. USB units get their index i as part of the ID.
    l.instance_id = system_disk
                        ? platform::Format(u"SCSI\\DISK&VEN_ATA&PROD_SYSTEM_DISK\\4&%X&0&000000",
                                           platform::naming::Hash32(unique_id))
                        : platform::naming::UsbstorInstanceId(specs[i].kind == LunKind::kCdrom, specs[i].vendor,
                                                              specs[i].product, specs[i].revision,
                                                              unique_id, static_cast<int>(i));
    l.interface_path = platform::naming::InterfacePath(
        l.instance_id, specs[i].kind == LunKind::kCdrom ? platform::kGuidDevInterfaceCdrom
                                                        : platform::kGuidDevInterfaceDisk);
    for (std::size_t v = 0; v < specs[i].volumes.size(); ++v) {
      VolumeState vs;
      vs.spec = specs[i].volumes[v];
      // The path derives from the unit's instance ID and the volume's index, for example "#1" for
      // the second volume. A device plugged again under the same ID therefore gets the same volume
      // paths, which last_letters uses as keys.
      vs.guid_path = platform::naming::VolumeGuidPath(l.instance_id + platform::Format(u"#%u", v));
      l.volumes.push_back(vs);
    }
    luns.push_back(std::move(l));
  }
  return luns;
}

// The inverse of LunStates: gathers each unit's volumes back into its spec, in the same order, and
// drops state such as letters in use and mounts.
std::vector<LunSpec> LunSpecsOf(const std::vector<LunState>& luns) {
  std::vector<LunSpec> specs;
  for (const LunState& l : luns) {
    LunSpec spec = l.spec;
    for (const VolumeState& v : l.volumes) spec.volumes.push_back(v.spec);
    specs.push_back(std::move(spec));
  }
  return specs;
}

}  // namespace internal

namespace {

// The simulated machine's host controllers: functions of one PCI device.
std::u16string ControllerInstanceId(int index) {
  platform::naming::PciIdentity pci;
  pci.vendor = 0x8086;
  // Both this number and slot_function grow with the index: controller 1 gets 0xA36E and 0xA8. The
  // 8-bit slot_function wraps to 0 at index 12, while the device number goes on rising.
  pci.device = static_cast<std::uint16_t>(0xA36D + index);
  pci.revision = 0x10;
  pci.location = 0x11583659;
  pci.slot_function = static_cast<std::uint8_t>(0xA0 + 8 * index);
  return platform::naming::PciInstanceId(pci);
}

}  // namespace

UsbTree::UsbTree(platform::Clock& clock) : state_(std::make_unique<State>(clock)) {}

UsbTree::~UsbTree() = default;

int UsbTree::AddHostController(std::uint8_t root_ports, bool usb3) {
  std::lock_guard<internal::ShapeMutex> lock(state_->mu);
  State& s = *state_;
  // The index is the position that push_back fills further down, so nothing may be added to
  // controllers in between.
  const int index = static_cast<int>(s.controllers.size());
  internal::Controller c;
  c.usb3 = usb3;
  c.instance_id = ControllerInstanceId(index);
  c.interface_path =
      platform::naming::InterfacePath(c.instance_id, platform::kGuidDevInterfaceUsbHostController);
  c.devinst = s.AddDevNode(s.root_devinst, c.instance_id,
                           s.DriverKeyFor(c.instance_id, platform::naming::SetupClass::kUsb));
  s.devnodes[c.devinst].interfaces.emplace_back(platform::kGuidDevInterfaceUsbHostController,
                                                c.interface_path);
  Node root;
  root.kind = NodeKind::kRootHub;
  root.controller = index;
  root.speed = usb3 ? 3 : 2;
  root.topology = platform::Format(u"%d-0", index);
  root.instance_id = platform::naming::RootHubInstanceId(c.instance_id, usb3);
  root.ports.assign(root_ports, 0);
  // A root hub has no cable and never passes through Connect, so its power is set here; without
  // it, the nodes below would find no powered parent.
  root.powered = true;
  c.root = s.Insert(std::move(root));
  // The controller is stored before Refresh attaches the root hub, so that the hub's controller
  // index names a real entry by the time it is present.
  s.controllers.push_back(c);
  s.Refresh(c.root, true);
  return index;
}

UsbTree::NodeId UsbTree::AddSystemDisk(char16_t letter, const VolumeSpec& volume) {
  std::lock_guard<internal::ShapeMutex> lock(state_->mu);
  Node n;
  n.kind = NodeKind::kSystemDisk;
  n.instance_id = u"PCI\\VEN_8086&DEV_A282&SUBSYS_00000000&REV_10\\3&11583659&0&B8";
  LunSpec lun;
  lun.removable = false;
  lun.volumes.push_back(volume);
  // The letter argument replaces whatever letter the given volume spec carries.
  lun.volumes.back().letter = letter;
  // The node's unique_id stays empty, so the controller-style instance ID serves as the seed for
  // the unit's ID.
  n.luns = internal::LunStates({lun}, n.instance_id, true);
  const NodeId id = state_->Insert(std::move(n));
  state_->Refresh(id, true);
  return id;
}

namespace {

// Places a new hub or device on a free port, not yet connected; 0 when the
// port is not there or taken. mu held.
UsbTree::NodeId Place(UsbTree::State& s, std::u16string_view port, Node n,
                      std::u16string_view serial, std::uint16_t vid, std::uint16_t pid) {
  UsbTree::NodeId hub_id = 0;
  std::uint32_t p = 0;
  if (!s.ResolvePort(port, &hub_id, &p)) return 0;
  Node* hub = s.Find(hub_id);
  // A node whose cable is out still holds its port, so a second device cannot be placed there
  // until the first is unplugged.
  if (hub->ports[p - 1] != 0) return 0;
  n.controller = hub->controller;
  n.parent = hub_id;
  n.port = p;
  // Ports count from 0 in the topology string: port 1 of controller 0's root hub, itself "0-0",
  // becomes "0-0-0".
  n.topology = hub->topology + platform::Format(u"-%u", p - 1);
  n.unique_id = std::u16string(serial);
  n.instance_id = platform::naming::UsbInstanceId(vid, pid, n.unique_id);
  bool taken = !platform::naming::UsableSerial(serial);
  // Absent nodes count too. When two devices share vendor, product and serial, the second one
  // plugged gets a made-up ID, even if the first is disconnected at the time.
  for (const auto& [id, other] : s.nodes)
    taken = taken || platform::EqualsNoCase(other.instance_id, n.instance_id);
  if (taken) {  // the system makes up an ID for a device without a usable serial
    // The made-up ID depends on the hub, the depth and the port, not on the device's serial, so it
    // follows the place where the device is plugged.
    n.unique_id = platform::naming::MadeUpUniqueId(hub->instance_id, platform::naming::UniqueIdDepth(n.topology), p);
    n.instance_id = platform::naming::UsbInstanceId(vid, pid, n.unique_id);
  }
  n.cable = false;
  const UsbTree::NodeId id = s.Insert(std::move(n));
  s.Find(hub_id)->ports[p - 1] = id;
  return id;
}

// Connects a placed node. mu held.
void Connect(UsbTree::State& s, UsbTree::NodeId id) {
  Node* n = s.Find(id);
  // Place returns 0 when it fails, and PlugHub passes that straight on; no node is found for it
  // and nothing happens.
  if (n == nullptr) return;
  n->cable = true;
  // Power is settled before Refresh attaches the node, the same order SetConnected keeps.
  n->powered = s.ParentPowered(*n);
  s.Refresh(id, s.ParentPresent(*n));
}

}  // namespace

UsbTree::NodeId UsbTree::PlugHub(std::u16string_view port, const HubSpec& spec) {
  Node n;
  n.kind = NodeKind::kHub;
  n.speed = spec.speed;
  n.descriptors = internal::DescriptorsOf(spec);
  n.ports.assign(spec.ports, 0);
  // A hub has no target to call, so placing and connecting it fit in one hold of mu, unlike in
  // PlugDevice.
  std::lock_guard<internal::ShapeMutex> lock(state_->mu);
  const NodeId id = Place(*state_, port, std::move(n), spec.serial, spec.vid, spec.pid);
  Connect(*state_, id);
  return id;
}

UsbTree::NodeId UsbTree::PlugDevice(std::u16string_view port, DeviceSpec spec) {
  Node n;
  n.kind = NodeKind::kDevice;
  n.speed = spec.speed;
  n.connection_status = spec.connection_status;
  n.descriptors = internal::DescriptorsOf(spec);
  n.target = spec.target;
  NodeId id = 0;
  std::shared_ptr<internal::TargetHostImpl> host;
  bool powered = false;
  {
    std::lock_guard<internal::ShapeMutex> lock(state_->mu);
    id = Place(*state_, port, std::move(n), spec.serial, spec.vid, spec.pid);
    if (id == 0) return 0;
    Node* placed = state_->Find(id);
    // This must follow Place, which may have swapped the serial for a made-up ID; the units'
    // instance IDs and paths are built from the final one.
    placed->luns = internal::LunStates(spec.luns, placed->unique_id, false);
    if (spec.target) {
      host = std::make_shared<internal::TargetHostImpl>(*state_, id);
      placed->host = host;
      state_->hosts.push_back(host);
      powered = state_->ParentPowered(*placed);
      // A host starts out attached, so it has to be switched off explicitly when the hub above has
      // no power. In that case AttachHost is skipped below, and UpdatePower reports the device
      // once power arrives.
      host->SetAttached(powered);
    }
  }
  // Outside the lock: the target is not reachable before it is connected.
  if (powered) spec.target->AttachHost(host.get());
  std::lock_guard<internal::ShapeMutex> lock(state_->mu);
  // The node is looked up again because it may have been removed while mu was free. The reported
  // units are taken before Connect, so that the node arrives with its final set of units.
  if (Node* placed = state_->Find(id); placed != nullptr && placed->target) internal::TakeReportedUnits(*placed);
  Connect(*state_, id);
  return id;
}

bool UsbTree::Unplug(NodeId node) {
  // Declared before the lock, so that it is destroyed after it: a target whose last reference is
  // held here goes away once the gates are free again.
  std::vector<std::shared_ptr<ScsiTarget>> targets;
  internal::TopologyLock change(*state_, node);
  const Node* n = state_->Find(node);
  // Root hubs and the system disk cannot be unplugged; an unknown ID fails the same way.
  if (n == nullptr || (n->kind != NodeKind::kHub && n->kind != NodeKind::kDevice)) return false;
  state_->Remove(node, &targets);
  // Only mu is released. The gates stay held, so no other thread's command reaches a target while
  // it is being told that its host is gone.
  change.UnlockModel();
  for (const std::shared_ptr<ScsiTarget>& t : targets) t->AttachHost(nullptr);
  return true;
}

bool UsbTree::SetConnected(NodeId node, bool connected) {
  std::vector<State::PowerChange> changes;
  internal::TopologyLock change(*state_, node);
  Node* n = state_->Find(node);
  if (n == nullptr || (n->kind != NodeKind::kHub && n->kind != NodeKind::kDevice)) return false;
  // The cable state is kept even while the hub above has no power, so the device can come up later
  // when that hub is connected.
  n->cable = connected;
  // Collects only the targets whose power changed, so connecting a connected device again tells
  // none of them anything.
  state_->UpdatePower(node, state_->ParentPowered(*n), &changes);
  // Disconnecting detaches the nodes here, before the targets lose their host. Connecting waits
  // for the second Refresh below, when the targets already have theirs.
  if (!connected) state_->Refresh(node, state_->ParentPresent(*n));
  // Targets lose power after they left and get it back before they arrive;
  // outside mu, as a target may call back into the tree.
  change.UnlockModel();
  for (const State::PowerChange& c : changes) {
    c.host->SetAttached(c.powered);
    c.target->AttachHost(c.powered ? c.host.get() : nullptr);
  }
  change.LockModel();
  if (connected) {
    // mu was free during the calls to the targets, so the earlier pointer may no longer be valid
    // and the node is looked up again.
    n = state_->Find(node);
    if (n != nullptr) state_->Refresh(node, state_->ParentPresent(*n));
  }
  return true;
}

bool UsbTree::Reenumerate(NodeId device) {
  internal::TopologyLock change(*state_, device);
  return state_->StartReenumeration(device);
}

void UsbTree::SetReenumerationGap(platform::Millis gap) {
  std::lock_guard<internal::ShapeMutex> lock(state_->mu);
  state_->reenumeration_gap = gap;
}

namespace {

// The device's volume when the device is present and the indexes are valid.
internal::VolumeState* VolumeOf(UsbTree::State& s, UsbTree::NodeId device, int lun, int volume) {
  Node* n = s.Find(device);
  if (n == nullptr || !n->present || lun < 0 || lun >= static_cast<int>(n->luns.size()))
    return nullptr;
  // The pointer returned points into the unit's vector, so it holds only while mu is held and the
  // units are not replaced.
  auto& volumes = n->luns[lun].volumes;
  return volume >= 0 && volume < static_cast<int>(volumes.size()) ? &volumes[volume] : nullptr;
}

}  // namespace

bool UsbTree::MountVolume(NodeId device, int lun, int volume) {
  std::lock_guard<internal::ShapeMutex> lock(state_->mu);
  internal::VolumeState* v = VolumeOf(*state_, device, lun, volume);
  if (v == nullptr) return false;
  // A volume that is already mounted goes through Mount again and still counts as success, while
  // UnmountVolume refuses one that is not mounted.
  state_->Mount(*state_->Find(device), lun, volume);
  return true;
}

bool UsbTree::UnmountVolume(NodeId device, int lun, int volume) {
  std::lock_guard<internal::ShapeMutex> lock(state_->mu);
  internal::VolumeState* v = VolumeOf(*state_, device, lun, volume);
  if (v == nullptr || !v->mounted) return false;
  state_->Unmount(*state_->Find(device), lun, volume);
  return true;
}

void UsbTree::InjectFault(const Fault& fault) { state_->faults.Add(fault); }
void UsbTree::ClearFaults() { state_->faults.Clear(); }

bool UsbTree::WaitIdle(std::chrono::milliseconds real_limit) {
  return state_->queue.WaitIdle(real_limit);
}

std::optional<NodeView> UsbTree::View(NodeId node) const {
  std::lock_guard<internal::ShapeMutex> lock(state_->mu);
  const Node* n = state_->Find(node);
  // Only an unknown ID gives nullopt. A node that is absent but still in the tree gives a view
  // with present set to false.
  if (n == nullptr) return std::nullopt;
  NodeView v;
  v.hub = n->is_hub();
  v.present = n->present;
  v.topology = n->topology;
  v.instance_id = n->instance_id;
  v.driver_key = n->driver_key;
  v.interface_path = n->interface_path;
  v.hub_name = n->hub_name;
  v.devinst = n->devinst;
  v.counters = n->counters;
  v.speed = n->speed;
  for (const internal::LunState& l : n->luns) {
    // Everything is copied out under mu, so the view stays readable after the node changes or
    // leaves, but does not follow those changes.
    LunView lv{l.interface_path, l.instance_id, l.device_number, l.media, {}};
    for (const internal::VolumeState& vs : l.volumes)
      lv.volumes.push_back(VolumeView{vs.guid_path, vs.letter, vs.mounted});
    v.luns.push_back(std::move(lv));
  }
  return v;
}

UsbTree::NodeId UsbTree::At(std::u16string_view port) const {
  std::lock_guard<internal::ShapeMutex> lock(state_->mu);
  return state_->NodeAt(port);
}

// These references point to objects that the tree's state owns, so they are valid only as long as
// the tree itself.
platform::UsbBus& UsbTree::usb() { return *state_->usb; }
platform::DeviceNodes& UsbTree::nodes() { return *state_->device_nodes; }
platform::Volumes& UsbTree::volumes() { return *state_->volumes; }
platform::ScsiTransport& UsbTree::scsi() { return *state_->scsi; }
platform::DeviceEvents& UsbTree::events() { return state_->queue; }

// The initialisers save the backends in force before the body replaces them. The tree has to
// outlive this object, because the platform layer holds plain pointers to its backends in the
// meantime.
ScopedBackends::ScopedBackends(UsbTree& tree)
    : usb_(platform::UsbBackend()),
      nodes_(platform::DeviceNodesBackend()),
      volumes_(platform::VolumesBackend()),
      scsi_(platform::ScsiTransportBackend()),
      events_(platform::DeviceEventSource()) {
  platform::SetUsbBackend(&tree.usb());
  platform::SetDeviceNodesBackend(&tree.nodes());
  platform::SetVolumesBackend(&tree.volumes());
  platform::SetScsiTransportBackend(&tree.scsi());
  platform::SetDeviceEventSource(&tree.events());
}

// Puts back what was in force at construction, so nested scopes must end in reverse order;
// otherwise an older scope's backends would replace those of one still in use.
ScopedBackends::~ScopedBackends() {
  platform::SetUsbBackend(usb_);
  platform::SetDeviceNodesBackend(nodes_);
  platform::SetVolumesBackend(volumes_);
  platform::SetScsiTransportBackend(scsi_);
  platform::SetDeviceEventSource(events_);
}

}  // namespace sim
