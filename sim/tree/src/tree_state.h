// The model behind sim::UsbTree: controllers, hubs, devices, units and volumes,
// the device-node table, drive letters and the event thread. Everything is
// guarded by State::mu, except the fault table and the event queue, which lock
// themselves (and are taken after mu, never before it). Lookups that change
// nothing (the open of a device path) take mu shared; every change takes it
// whole. A thread that opens a unit's path it opened before, with that device
// attached since (or, for a volume or letter, no change of the tree since),
// takes no lock at all.
//
// A node's command gate serialises the commands sent to it; a command holds it
// (never mu) while its target executes, and finds out from the gate whether
// the device it opened is still there. A change of topology takes the gates of
// the devices it touches before mu, so it falls between two commands of each,
// and is not starved by a port that sends commands back to back.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "descriptors.h"
#include "event_queue.h"
#include "faults.h"
#include "platform/device_naming.h"
#include "sim/usb_tree.h"

namespace sim::internal {

class TargetHostImpl;

struct VolumeState {
  VolumeSpec spec;
  std::u16string guid_path;
  char16_t letter = 0;
  bool mounted = false;
  bool block_file = false;  // its block-device file is at the letter's target
};

struct LunState {
  LunSpec spec;  // its volumes live in `volumes`
  std::u16string instance_id;
  std::u16string interface_path;
  platform::DevInst devinst = 0;
  std::uint32_t device_number = 0;
  bool media = true;
  int prevent = 0;               // handles that prevent media removal
  std::uint64_t lock_owner = 0;  // handle that holds the volume lock
  std::vector<VolumeState> volumes;
  // Held by a file request on the unit's volume while it reads or writes its
  // file system (not mu: the request does its I/O without the model's lock).
  std::shared_ptr<std::mutex> files = std::make_shared<std::mutex>();
};

// A command passes the turnstile, then holds `running` while it executes. A
// change holds the turnstile while it waits for `running`: commands that come
// later wait behind it.
struct CommandGate {
  std::mutex turnstile;
  std::mutex running;
  // The node's generation while it is present, 0 while it is not (a present
  // node's generation is never 0). Written under mu by Attach and Detach, read
  // by the node's commands without mu.
  std::atomic<std::uint64_t> live{0};
};

enum class NodeKind { kRootHub, kHub, kDevice, kSystemDisk };

struct Node {
  UsbTree::NodeId id = 0;
  NodeKind kind = NodeKind::kDevice;
  int controller = -1;
  UsbTree::NodeId parent = 0;  // the hub above, 0 for root hubs and the system disk
  std::uint32_t port = 0;      // 1-based port on the parent
  std::uint8_t speed = 2;
  std::uint32_t connection_status = platform::kUsbDeviceConnected;
  Descriptors descriptors;
  std::optional<Descriptors> plugged_descriptors;  // kept while the firmware reports its own
  std::optional<std::uint8_t> plugged_speed;       // kept while the device runs slower
  std::optional<std::vector<LunSpec>> plugged_luns;  // kept while the firmware reports its units
  std::u16string topology;             // of its port; "<c>-0" for a root hub
  std::u16string instance_id;          // fixed at plug time
  std::u16string unique_id;            // the instance ID's last part
  std::vector<UsbTree::NodeId> ports;  // hubs: what sits on port i + 1 (0 = nothing)
  std::vector<LunState> luns;          // devices
  std::shared_ptr<ScsiTarget> target;
  std::shared_ptr<TargetHostImpl> host;
  std::shared_ptr<CommandGate> commands = std::make_shared<CommandGate>();

  bool cable = true;     // SetConnected
  bool powered = false;  // cable in all the way up: its target is attached
  bool away = false;     // re-enumerating
  bool present = false;
  std::uint64_t generation = 0;  // changes on every attach and detach

  // Given while present:
  std::u16string driver_key;
  std::u16string interface_path;  // USB device interface
  std::u16string hub_name;
  platform::DevInst devinst = 0;
  std::uint16_t address = 0;
  NodeCounters counters;

  bool is_hub() const { return kind == NodeKind::kRootHub || kind == NodeKind::kHub; }
};

struct Controller {
  bool usb3 = true;
  std::u16string instance_id;
  std::u16string interface_path;
  platform::DevInst devinst = 0;
  UsbTree::NodeId root = 0;
  std::array<bool, 128> addresses{};  // in use
};

struct DevNode {
  platform::DevInst parent = 0;
  std::vector<platform::DevInst> children;
  std::u16string instance_id;
  std::u16string driver_key;
  std::vector<std::pair<platform::Guid, std::u16string>> interfaces;
};

// What a storage or SCSI path opens: a unit (volume -1) or one of its volumes.
struct StorageRef {
  UsbTree::NodeId node = 0;
  int lun = 0;
  int volume = -1;
  std::uint64_t generation = 0;
};

// The units and volumes of a device (or the system disk) whose instance IDs
// end in `unique_id`, and the specs they were made from.
std::vector<LunState> LunStates(const std::vector<LunSpec>& specs, std::u16string_view unique_id,
                                bool system_disk);
std::vector<LunSpec> LunSpecsOf(const std::vector<LunState>& luns);

// Paths and instance IDs as the system compares them: case-insensitively, so
// one key for every spelling.
std::u16string PathKey(std::u16string_view path);

// Hash and equality of paths as PathKey compares them, for lookups by any
// spelling without building its key first (every command's open looks one up).
struct PathKeyHash {
  using is_transparent = void;
  std::size_t operator()(std::u16string_view path) const;
};
struct PathKeyEqual {
  using is_transparent = void;
  bool operator()(std::u16string_view a, std::u16string_view b) const;
};

// The command gate a thread holds while its command executes, so that a change
// the command itself makes (a target that unplugs itself) does not wait for it.
CommandGate*& GateHeldHere();

// The tree's lock. Each release of an exclusive hold moves its shape count on,
// so a reader that looked under the lock can tell later, without it, that
// nothing in the tree changed since (a change still being made counts as not
// yet made). Each release also wakes the event thread given (if any) for the
// notifications queued under the lock (EventQueue::PostBroadcastHeld).
class ShapeMutex {
 public:
  void WakeOnRelease(EventQueue* queue) { queue_.store(queue); }
  void lock() { m_.lock(); }
  bool try_lock() { return m_.try_lock(); }
  void unlock() {
    shape_.fetch_add(1, std::memory_order_release);
    m_.unlock();
    Wake();
  }
  void lock_shared() { m_.lock_shared(); }
  bool try_lock_shared() { return m_.try_lock_shared(); }
  void unlock_shared() {
    m_.unlock_shared();
    Wake();
  }
  std::uint64_t Shape() const { return shape_.load(std::memory_order_acquire); }

 private:
  void Wake() {
    if (EventQueue* q = queue_.load(std::memory_order_acquire)) q->WakeHeld();
  }

  std::shared_mutex m_;
  std::atomic<std::uint64_t> shape_{0};
  std::atomic<EventQueue*> queue_{nullptr};
};

class TargetHostImpl : public TargetHost {
 public:
  TargetHostImpl(UsbTree::State& state, UsbTree::NodeId node) : state_(state), node_(node) {}
  void Reenumerate() override;
  void Unplug() override;
  void Detach() { attached_.store(false); }
  void SetAttached(bool attached) { attached_.store(attached); }

 private:
  UsbTree::State& state_;
  const UsbTree::NodeId node_;
  std::atomic<bool> attached_{true};
};

}  // namespace sim::internal

namespace sim {

struct UsbTree::State {
  explicit State(platform::Clock& clock);
  // Stops the event thread, then detaches every target.
  ~State();

  // --- model operations; mu held ---
  internal::Node* Find(NodeId id);
  const internal::Node* Find(NodeId id) const;
  // The hub and 1-based port a port path names; false when there is none.
  bool ResolvePort(std::u16string_view path, NodeId* hub, std::uint32_t* port) const;
  NodeId NodeAt(std::u16string_view path) const;
  NodeId Insert(internal::Node node);
  // Attaches or detaches a node and what is behind it as cable, re-enumeration
  // and the parent's presence say.
  void Refresh(NodeId id, bool parent_present);
  void Attach(internal::Node& n);
  void Detach(internal::Node& n);
  // Mounts the volumes given kOnArrival, now or after their delay.
  void MountOnArrival(internal::Node& n);
  // Removes a node and what is behind it; the targets to detach are added to
  // `targets`.
  void Remove(NodeId id, std::vector<std::shared_ptr<ScsiTarget>>* targets);
  // Power after a cable change: sets `powered` through a subtree and adds the
  // devices with targets whose power changed to `changed`.
  struct PowerChange {
    std::shared_ptr<ScsiTarget> target;
    std::shared_ptr<internal::TargetHostImpl> host;
    bool powered;
  };
  void UpdatePower(NodeId id, bool parent_powered, std::vector<PowerChange>* changed);
  bool ParentPowered(const internal::Node& n) const;
  void Mount(internal::Node& n, int lun, int volume);
  void Unmount(internal::Node& n, int lun, int volume);
  bool StartReenumeration(NodeId id);
  // What a storage path opens (a unit's interface path, a mounted volume's path
  // without its trailing backslash, or "\\.\X:"), from the indexes.
  std::optional<internal::StorageRef> FindStorage(std::u16string_view path) const;
  void IndexStorage(std::u16string_view path, const internal::StorageRef& ref);
  void UnindexStorage(std::u16string_view path, const internal::StorageRef& ref);
  // The command gates of a node and of every node behind it, by node ID.
  void GatesOf(NodeId id, std::map<NodeId, std::shared_ptr<internal::CommandGate>>* gates) const;
  // FindStorage for an open, failed by an injected fault of `q` (subject: the path
  // or the owner's instance ID); the open's error goes to *error when given. It
  // changes nothing in the model: mu held shared is enough.
  std::optional<internal::StorageRef> OpenPath(std::u16string_view path, Query q,
                                               std::uint32_t* error);
  bool ParentPresent(const internal::Node& n) const;

  platform::DevInst AddDevNode(platform::DevInst parent, std::u16string instance_id,
                               std::u16string driver_key);
  void RemoveDevNode(platform::DevInst devinst);
  std::u16string DriverKeyFor(const std::u16string& instance_id, platform::naming::SetupClass c);
  std::uint32_t TakeDeviceNumber(LunKind kind);
  void PostInterface(platform::WParam event, const platform::Guid& g, const std::u16string& path);
  void PostVolume(platform::WParam event, char16_t letter, std::uint16_t flags);

  platform::Clock& clock;
  mutable internal::ShapeMutex mu;
  const std::uint64_t serial;  // this tree's, unique in the process
  std::vector<internal::Controller> controllers;
  std::map<NodeId, internal::Node> nodes;
  std::map<platform::DevInst, internal::DevNode> devnodes;
  // In any letter case (PathKeyHash/PathKeyEqual on storage_paths, PathKey
  // elsewhere): present units' and mounted volumes' paths, and device nodes'
  // instance IDs. Each key lists every holder (they are unique but for a fault
  // in a test), the first in model order winning.
  std::unordered_map<std::u16string, std::vector<internal::StorageRef>, internal::PathKeyHash,
                     internal::PathKeyEqual>
      storage_paths;
  // Keys of storage_paths with more than one holder (only a fault in a test
  // makes one); read without mu by the opens that trust a device's own
  // generation instead of the tree's shape count.
  std::atomic<int> shared_storage_paths{0};
  std::unordered_map<std::u16string, std::vector<platform::DevInst>> instance_ids;
  platform::DevInst root_devinst = 0;
  platform::DevInst next_devinst = 1;
  NodeId next_node = 1;
  std::array<internal::StorageRef, 26> letters{};        // node 0 = free
  std::map<std::u16string, std::u16string> driver_keys;  // by upper-cased instance ID
  std::map<platform::naming::SetupClass, int> driver_key_counts;
  std::set<std::uint32_t> disk_numbers;
  std::set<std::uint32_t> cdrom_numbers;
  std::map<std::u16string, char16_t> last_letters;  // by volume GUID path
  platform::Millis reenumeration_gap{0};
  std::uint64_t next_handle = 1;
  std::vector<std::shared_ptr<ScsiTarget>> detach_pending;  // unplugged by their target
  // Every host given out: a target may hold its host after its node is gone.
  std::vector<std::shared_ptr<internal::TargetHostImpl>> hosts;
  internal::FaultTable faults;

  std::unique_ptr<platform::UsbBus> usb;
  std::unique_ptr<platform::DeviceNodes> device_nodes;
  std::unique_ptr<platform::Volumes> volumes;
  std::unique_ptr<platform::ScsiTransport> scsi;
  internal::EventQueue queue;  // last: its thread stops first
};

namespace internal {

std::unique_ptr<platform::UsbBus> MakeUsbBus(UsbTree::State& state);
std::unique_ptr<platform::DeviceNodes> MakeDeviceNodes(UsbTree::State& state);
std::unique_ptr<platform::Volumes> MakeVolumes(UsbTree::State& state);
std::unique_ptr<platform::ScsiTransport> MakeScsiTransport(UsbTree::State& state);

char16_t UpperLetter(char16_t letter);  // 'A'..'Z', or 0 for anything else

// Holds the command gates of a node and of what is behind it, then mu: a change
// made while it is held falls between two commands of each device there. The
// gate of the command this thread is in (a target changing itself) is not
// waited for.
class TopologyLock {
 public:
  TopologyLock(UsbTree::State& s, UsbTree::NodeId id);
  // mu only; the gates stay held (targets are told outside mu).
  void UnlockModel() { model_.unlock(); }
  void LockModel() { model_.lock(); }

 private:
  std::map<UsbTree::NodeId, std::shared_ptr<CommandGate>> gates_;
  std::vector<std::unique_lock<std::mutex>> held_;
  std::unique_lock<ShapeMutex> model_;
};

}  // namespace internal
}  // namespace sim
