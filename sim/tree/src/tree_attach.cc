// Arrival and removal of nodes, volumes and re-enumeration.
#include <algorithm>
#include <tuple>

#include "platform/device_nodes.h"
#include "platform/system_error.h"
#include "platform/text.h"
#include "block_device_file.h"
#include "reported_identity.h"
#include "tree_state.h"

namespace sim {

using internal::Node;
using internal::NodeKind;
using platform::naming::SetupClass;

namespace {

const platform::Guid& LunGuid(const internal::LunState& l) {
  return l.spec.kind == LunKind::kCdrom ? platform::kGuidDevInterfaceCdrom
                                        : platform::kGuidDevInterfaceDisk;
}

// Takes the controller's lowest free address. The search starts at 1 because 0 means "no address",
// which is also the result when all are in use.
std::uint16_t TakeAddress(internal::Controller& c) {
  for (std::uint16_t a = 1; a < c.addresses.size(); ++a) {
    if (!c.addresses[a]) {
      c.addresses[a] = true;
      return a;
    }
  }
  return 0;
}

// A volume opens by its GUID path without the trailing backslash.
std::u16string_view VolumePath(const internal::VolumeState& v) {
  // The test for empty keeps size() - 1 from wrapping around.
  return std::u16string_view(v.guid_path).substr(0, v.guid_path.empty() ? 0 : v.guid_path.size() - 1);
}

// Leaves out the generation, so that Detach and Unmount can name an entry with generation 0 and
// still match the one indexed at arrival.
bool SameStorage(const internal::StorageRef& a, const internal::StorageRef& b) {
  return a.node == b.node && a.lun == b.lun && a.volume == b.volume;
}

// Orders by node, then unit, then volume; a whole unit has volume -1 and so comes before its
// volumes.
bool ModelOrder(const internal::StorageRef& a, const internal::StorageRef& b) {
  return std::tie(a.node, a.lun, a.volume) < std::tie(b.node, b.lun, b.volume);
}

}  // namespace

void UsbTree::State::IndexStorage(std::u16string_view path, const internal::StorageRef& ref) {
  // Keyed by the spelling the tree gives out, which lookups mostly come back
  // with; any other spelling finds it too.
  auto slot = storage_paths.find(path);
  if (slot == storage_paths.end()) slot = storage_paths.emplace(std::u16string(path), std::vector<internal::StorageRef>{}).first;
  std::vector<internal::StorageRef>& refs = slot->second;
  // Kept in model order whatever the order of arrival, since FindStorage answers with the first
  // holder.
  refs.insert(std::upper_bound(refs.begin(), refs.end(), ref, ModelOrder), ref);
  // Counts paths, not holders: only the step from one holder to two adds, a third changes nothing.
  // The open cache trusts a unit's path across shape changes only while this count is 0.
  if (refs.size() == 2) shared_storage_paths.fetch_add(1);
}

void UsbTree::State::UnindexStorage(std::u16string_view path, const internal::StorageRef& ref) {
  auto it = storage_paths.find(path);
  if (it == storage_paths.end()) return;
  // Read before the erase, so the count drops only when a path goes from several holders to at
  // most one; three to two leaves it alone.
  const bool shared = it->second.size() > 1;
  std::erase_if(it->second, [&](const internal::StorageRef& r) { return SameStorage(r, ref); });
  if (shared && it->second.size() <= 1) shared_storage_paths.fetch_sub(1);
  if (it->second.empty()) storage_paths.erase(it);
}

// Brings a node into the system: device node, interfaces, units, then volumes. The caller holds
// the tree's lock, and a hub's or device's parent must be attached already, because its devinst
// becomes the parent of the new device node. Refresh ensures this by going from the top down.
void UsbTree::State::Attach(Node& n) {
  ++n.generation;
  n.present = true;
  // Commands compare this value with the generation of their own open, so it is published before
  // any path of the new presence is indexed. Release pairs with the acquire load in the command's
  // check.
  n.commands->live.store(n.generation, std::memory_order_release);
  platform::DevInst parent = root_devinst;
  SetupClass setup_class = SetupClass::kUsb;
  if (n.kind == NodeKind::kRootHub) parent = controllers[n.controller].devinst;
  if (n.kind == NodeKind::kHub || n.kind == NodeKind::kDevice) {
    parent = Find(n.parent)->devinst;
    n.address = TakeAddress(controllers[n.controller]);
  }
  if (n.kind == NodeKind::kSystemDisk) setup_class = SetupClass::kHdc;
  n.driver_key = DriverKeyFor(n.instance_id, setup_class);
  n.devinst = AddDevNode(parent, n.instance_id, n.driver_key);
  internal::DevNode& d = devnodes[n.devinst];
  if (n.kind == NodeKind::kHub || n.kind == NodeKind::kDevice) {
    n.interface_path = platform::naming::InterfacePath(n.instance_id, platform::kGuidDevInterfaceUsbDevice);
    d.interfaces.emplace_back(platform::kGuidDevInterfaceUsbDevice, n.interface_path);
    PostInterface(platform::kDbtDeviceArrival, platform::kGuidDevInterfaceUsbDevice,
                  n.interface_path);
  }
  if (n.is_hub()) {
    n.hub_name = platform::naming::HubName(n.instance_id);
    const std::u16string path = u"\\\\?\\" + n.hub_name;
    d.interfaces.emplace_back(platform::kGuidDevInterfaceUsbHub, path);
    PostInterface(platform::kDbtDeviceArrival, platform::kGuidDevInterfaceUsbHub, path);
  }
  for (internal::LunState& l : n.luns) {
    const SetupClass c = l.spec.kind == LunKind::kCdrom ? SetupClass::kCdrom : SetupClass::kDisk;
    l.devinst = AddDevNode(n.devinst, l.instance_id, DriverKeyFor(l.instance_id, c));
    devnodes[l.devinst].interfaces.emplace_back(LunGuid(l), l.interface_path);
    l.device_number = TakeDeviceNumber(l.spec.kind);
    // A unit that comes back starts afresh; nothing of these three carries over from its last
    // presence.
    l.media = true;
    l.prevent = 0;
    l.lock_owner = 0;
    IndexStorage(l.interface_path,
                 internal::StorageRef{n.id, static_cast<int>(&l - n.luns.data()), -1, n.generation});
    PostInterface(platform::kDbtDeviceArrival, LunGuid(l), l.interface_path);
  }
  MountOnArrival(n);
}

// Mounts the volumes marked for arrival, at once when they have no delay, otherwise from a queued
// task.
void UsbTree::State::MountOnArrival(Node& n) {
  for (int li = 0; li < static_cast<int>(n.luns.size()); ++li) {
    for (int vi = 0; vi < static_cast<int>(n.luns[li].volumes.size()); ++vi) {
      const VolumeSpec& spec = n.luns[li].volumes[vi].spec;
      if (spec.mount != MountMode::kOnArrival) continue;
      if (spec.mount_delay <= platform::Millis(0)) {
        Mount(n, li, vi);
        continue;
      }
      // The task keeps the ID and generation, not the node's address, since the node may be
      // removed meanwhile. Detach and Attach each raise the generation: a mount queued at 5 finds
      // 7 after a re-enumeration and does nothing, as the new arrival has queued its own.
      const NodeId id = n.id;
      const std::uint64_t generation = n.generation;
      queue.Post(clock.Now() + spec.mount_delay, [this, id, generation, li, vi] {
        std::lock_guard<internal::ShapeMutex> lock(mu);
        Node* late = Find(id);
        if (late != nullptr && late->present && late->generation == generation)
          Mount(*late, li, vi);
      });
    }
  }
}

// Undoes Attach from the inside out: volumes, units, interfaces, device node. The removal notices
// need the names, letters and numbers, so each is posted before its value is cleared. Refresh and
// Remove have dealt with the children by then.
void UsbTree::State::Detach(Node& n) {
  for (internal::LunState& l : n.luns) {
    for (int vi = 0; vi < static_cast<int>(l.volumes.size()); ++vi)
      Unmount(n, static_cast<int>(&l - n.luns.data()), vi);
    UnindexStorage(l.interface_path,
                   internal::StorageRef{n.id, static_cast<int>(&l - n.luns.data()), -1, 0});
    PostInterface(platform::kDbtDeviceRemoveComplete, LunGuid(l), l.interface_path);
    (l.spec.kind == LunKind::kCdrom ? cdrom_numbers : disk_numbers).erase(l.device_number);
    // Only forgotten here; the unit's device node is a child of the node's own and goes with it in
    // RemoveDevNode below.
    l.devinst = 0;
  }
  if (n.is_hub())
    PostInterface(platform::kDbtDeviceRemoveComplete, platform::kGuidDevInterfaceUsbHub,
                  u"\\\\?\\" + n.hub_name);
  if (!n.interface_path.empty())
    PostInterface(platform::kDbtDeviceRemoveComplete, platform::kGuidDevInterfaceUsbDevice,
                  n.interface_path);
  RemoveDevNode(n.devinst);
  // Address 0 was not taken from the table, as with a root hub, and has nothing to give back.
  if (n.address != 0) controllers[n.controller].addresses[n.address] = false;
  n.present = false;
  // Raised here too, so that queued mounts and references from the presence just ended no longer
  // match. Attach increments before it publishes, so the 0 stored next fits no open handle.
  ++n.generation;
  n.commands->live.store(0, std::memory_order_release);
  n.devinst = 0;
  n.address = 0;
}

// Mounts a volume and gives it a letter if one is free; a second call does nothing. The GUID path
// is indexed first, so a volume left without a letter still opens by that path.
void UsbTree::State::Mount(Node& n, int lun, int volume) {
  internal::VolumeState& v = n.luns[lun].volumes[volume];
  if (v.mounted) return;
  v.mounted = true;
  IndexStorage(VolumePath(v), internal::StorageRef{n.id, lun, volume, n.generation});
  // The test for 0 must come first: "no letter" would otherwise index outside the table.
  auto is_free = [this](char16_t c) { return c != 0 && letters[c - u'A'].node == 0; };
  // The letter in the spec goes first, then the one this GUID path had last, then the first free
  // one from C. With E wanted but C, D and E taken, the volume gets F. A and B are given only when
  // wanted by name or remembered.
  char16_t wanted = internal::UpperLetter(v.spec.letter);
  if (wanted == 0) {
    auto it = last_letters.find(v.guid_path);
    if (it != last_letters.end()) wanted = it->second;  // the letter it had before
  }
  char16_t letter = is_free(wanted) ? wanted : 0;
  for (char16_t c = u'C'; letter == 0 && c <= u'Z'; ++c)
    if (is_free(c)) letter = c;
  v.letter = letter;
  if (letter == 0) return;  // mounted without a letter
  letters[letter - u'A'] = internal::StorageRef{n.id, lun, volume, n.generation};
  last_letters[v.guid_path] = letter;
  if (v.spec.block_device_file)
    v.block_file = internal::MakeBlockDeviceFile(n.target.get(), lun, letter);
  PostVolume(platform::kDbtDeviceArrival, letter, 0);
}

// The letter is cleared last, because handing back the block device file, the notice and the
// letter table all need it.
void UsbTree::State::Unmount(Node& n, int lun, int volume) {
  internal::VolumeState& v = n.luns[lun].volumes[volume];
  if (!v.mounted) return;
  UnindexStorage(VolumePath(v), internal::StorageRef{n.id, lun, volume, 0});
  if (v.block_file) internal::ReturnBlockDeviceFile(n.target.get(), lun, v.letter);
  v.block_file = false;
  if (v.letter != 0) {
    PostVolume(platform::kDbtDeviceRemoveComplete, v.letter, 0);
    letters[v.letter - u'A'] = {};
  }
  v.letter = 0;
  v.mounted = false;
}

// Takes out a whole subtree, children first, so that a hub is detached after what hangs on it. The
// targets are collected for the caller, which tells them their host is gone once the tree's lock
// is no longer held.
void UsbTree::State::Remove(NodeId id, std::vector<std::shared_ptr<ScsiTarget>>* targets) {
  Node* n = Find(id);
  if (n == nullptr) return;
  // Walks a copy, as each child's removal clears its slot in this list.
  for (NodeId child : std::vector<NodeId>(n->ports))
    if (child != 0) Remove(child, targets);
  if (n->present) Detach(*n);
  if (n->host) n->host->Detach();
  if (n->target) targets->push_back(n->target);
  if (Node* parent = Find(n->parent)) parent->ports[n->port - 1] = 0;
  nodes.erase(id);
}

// Makes a present device leave and come back; hubs and absent devices are refused. Without a gap
// both halves happen in this call, otherwise the return is a queued task.
bool UsbTree::State::StartReenumeration(NodeId id) {
  Node* n = Find(id);
  if (n == nullptr || n->kind != NodeKind::kDevice || !n->present) return false;
  ++n->counters.reenumerations;
  n->away = true;
  Refresh(id, true);
  if (reenumeration_gap <= platform::Millis(0)) {
    n->away = false;
    // Has to stand between the two refreshes: it replaces the units and descriptors, which Detach
    // still needed and Attach is about to announce.
    internal::TakeReportedIdentity(*n);
    Refresh(id, ParentPresent(*n));
    return true;
  }
  queue.Post(clock.Now() + reenumeration_gap, [this, id] {
    std::lock_guard<internal::ShapeMutex> lock(mu);
    Node* back = Find(id);
    // The device may have been removed during the gap. If only its hub has gone, the device takes
    // its new identity but stays detached until a refresh finds the hub present.
    if (back == nullptr || !back->away) return;
    back->away = false;
    internal::TakeReportedIdentity(*back);
    Refresh(id, ParentPresent(*back));
  });
  return true;
}

// Resolves "\\.\e:" through the letter table, in either case, and any other path through the
// index. A path with several holders gives the first in model order.
std::optional<internal::StorageRef> UsbTree::State::FindStorage(std::u16string_view path) const {
  if (path.size() == 6 && path.substr(0, 4) == u"\\\\.\\" && path[5] == u':') {
    const char16_t letter = internal::UpperLetter(path[4]);
    if (letter == 0 || letters[letter - u'A'].node == 0) return std::nullopt;
    return letters[letter - u'A'];
  }
  auto it = storage_paths.find(path);
  if (it == storage_paths.end()) return std::nullopt;
  return it->second.front();
}

// Looks a path up and lets an armed fault override the result. The fault is asked for even when
// nothing was found, then with an empty owner, so it can replace the "file not found" error as
// well.
std::optional<internal::StorageRef> UsbTree::State::OpenPath(std::u16string_view path, Query q,
                                                             std::uint32_t* error) {
  std::optional<internal::StorageRef> ref = FindStorage(path);
  std::uint32_t failure = platform::kErrorFileNotFound;
  if (faults.Armed()) {
    const std::u16string_view owner = ref ? std::u16string_view(Find(ref->node)->instance_id)
                                          : std::u16string_view();
    if (auto injected = faults.Take(q, path, owner)) {
      failure = *injected;
      ref.reset();
    }
  }
  if (error != nullptr) *error = ref ? platform::kErrorSuccess : failure;
  return ref;
}

namespace internal {

// May be called from inside the target's own command; TopologyLock leaves out the gate this thread
// already holds.
void TargetHostImpl::Reenumerate() {
  if (!attached_.load()) return;
  TopologyLock change(state_, node_);
  state_.StartReenumeration(node_);
}

void TargetHostImpl::Unplug() {
  // The exchange lets one caller through, so a repeated unplug has no effect.
  if (!attached_.exchange(false)) return;
  TopologyLock change(state_, node_);
  std::vector<std::shared_ptr<ScsiTarget>> targets;
  state_.Remove(node_, &targets);
  // Detached later, on the event thread: the target is inside its own Execute.
  UsbTree::State& state = state_;
  for (const std::shared_ptr<ScsiTarget>& t : targets) {
    // Listed until the task has run, so that a tree destroyed before then can still detach the
    // target. The task calls the target before it takes the lock.
    state.detach_pending.push_back(t);
    state.queue.Post(state.clock.Now(), [&state, t] {
      t->AttachHost(nullptr);
      std::lock_guard<internal::ShapeMutex> inner(state.mu);
      std::erase(state.detach_pending, t);
    });
  }
}

}  // namespace internal
}  // namespace sim
