// The simulated USB tree: host controllers, hubs and devices behind the
// platform's USB, device-node, volume, SCSI and device-event interfaces.
//
// Ports are named by topology path as the station writes it: "<c>-0" is the root
// hub of host controller c (in enumeration order) and each further "-<n>" is the
// 0-based port n of the hub before it, so "0-0-2" is port 3 of the first root hub
// and "0-0-2-0" port 1 of a hub plugged there.
//
// A device is a USB mass-storage device with descriptors and strings, one device
// node with a driver key and an instance ID, and one or more logical units (disk
// or CD-ROM), each a child node with an interface path and volumes. Every SCSI
// request to a unit's interface path or to one of its volumes ("\\.\X:") goes to
// the device's ScsiTarget. The target may re-enumerate itself (it leaves and comes
// back on the same port) or unplug itself through the TargetHost the tree gives it.
//
// Changes send arrival and removal notifications to registered windows in the
// order the system does (USB device, units, volumes on arrival; the reverse on
// removal), from the tree's own event thread, each by a send that waits for the
// window's handler. Re-enumeration gaps and late volumes run on the tree's clock.
//
// Thread-safe: any thread may change or query the tree at any time. Do not call
// WaitIdle() on a thread that owns a registered window.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/device_events.h"
#include "platform/device_nodes.h"
#include "platform/scsi.h"
#include "platform/system_error.h"
#include "platform/usb.h"
#include "platform/volumes.h"
#include "sim/scsi_target.h"

namespace sim {

// Upstream speed of a hub or device: 0 low, 1 full, 2 high, 3 super.
struct HubSpec {
  std::uint8_t ports = 4;
  std::uint16_t vid = 0x05E3;
  std::uint16_t pid = 0x0608;
  std::uint16_t bcd_device = 0x6070;
  std::u16string manufacturer;
  std::u16string product = u"USB2.0 Hub";
  std::u16string serial;  // empty: no serial string (the usual hub)
  std::uint8_t speed = 2;
};

enum class MountMode : std::uint8_t { kOnArrival, kLater };

struct VolumeSpec {
  std::u16string label;
  std::u16string file_system = u"FAT32";
  std::uint32_t serial_number = 0x1234ABCD;
  std::uint32_t bytes_per_sector = 512;
  std::uint32_t sectors_per_cluster = 64;
  std::uint32_t total_clusters = 0;
  std::uint32_t free_clusters = 0;
  char16_t letter = 0;  // wanted letter; taken when free, else the first free from C:
  MountMode mount = MountMode::kOnArrival;
  platform::Millis mount_delay{0};  // kOnArrival: mounted this long after the arrival
  // The letter's target on this machine ("drive_<x>" under platform::DriveRoot())
  // is a block-device stand-in while the volume is mounted: a file holding the
  // sectors of the unit (from a target that is a VolumeSource), made when the
  // volume gets its letter and written back whole into the medium, then
  // removed, when the volume leaves it (unmounted, removed, re-enumerated):
  // always, as a system writes a volume's cached data out at its dismount, but
  // only a file of exactly the unit's size. The whole unit is held in memory
  // for the copy: meant for small units. A folder or link already at that
  // place is left alone, and the letter then has no block device.
  bool block_device_file = false;
  // On a device that answers from its medium (a VolumeSource target) whose unit
  // holds no file system it knows, or whose firmware serves no unit (ROM code,
  // no layout): the figures above answer (true), or the queries fail as a
  // system's do, with kErrorUnrecognizedVolume or kErrorNotReady (false). A
  // device gone (kErrorDevNotExist) fails either way.
  bool figures_for_blank_unit = true;
};

struct LunSpec {
  LunKind kind = LunKind::kDisk;
  bool removable = true;  // a disk unit with removable media (drive type removable)
  std::u16string vendor = u"QV";
  std::u16string product = u"USB DISK";
  std::u16string revision = u"1100";
  std::vector<VolumeSpec> volumes;
};

struct DeviceSpec {
  std::uint16_t vid = 0x13FE;
  std::uint16_t pid = 0x6300;
  std::uint16_t bcd_device = 0x0110;
  std::u16string manufacturer;  // empty strings have no string index
  std::u16string product;
  std::u16string serial;  // also its instance ID's last part (upper-cased); empty: made up
  std::uint8_t speed = 2;
  std::uint8_t max_power = 50;  // bMaxPower, in the configuration descriptor's units
  std::uint32_t connection_status = platform::kUsbDeviceConnected;
  // The configuration descriptor set as the device answers it; empty: a mass-
  // storage configuration built from the other fields.
  std::vector<std::uint8_t> configuration;
  std::vector<LunSpec> luns{LunSpec{}};
  std::shared_ptr<ScsiTarget> target;  // null: requests fail
};

// A query that can be made to fail, for fault tests.
enum class Query : std::uint8_t {
  // device nodes: subject = GuidText of the class / the node's instance ID
  kInterfaceList,
  kInstanceIdProperty,
  kDriverKeyProperty,
  kLocate,
  // USB: subject = controller interface path / hub name; `port` for port queries
  kOpenHostController,
  kRootHubName,
  kOpenHub,
  kNodeInformation,
  kConnectionV2,
  kConnectionEx,
  kConnection,
  kConnectionName,
  kConnectionDriverKey,
  kDescriptor,
  // volumes: subject = the letter ("E") / the opened path or its owner's instance ID
  kLogicalDrives,
  kDriveType,
  kVolumeName,
  kDiskFreeSpace,
  kVolumeInformation,
  kOpenStorage,
  kDeviceNumber,
  kLockVolume,
  kDismountVolume,
  kMediaRemoval,
  kEjectMedia,
  kLoadMedia,
  // SCSI: subject = the opened path or the owning device's instance ID
  kOpenDevicePath,
  kScsiRequest,
};

inline constexpr int kEveryTime = -1;

struct Fault {
  Query query;
  std::u16string subject;  // empty: any; compared without regard to ASCII case
  std::uint32_t port = 0;  // hub port queries: 1-based port, 0 = any
  int count = 1;           // matching queries that fail; kEveryTime = all
  // 0: the query's usual failure: kErrorFileNotFound for the opens (what a
  // re-enumerating drive answers), kErrorGenFailure for the others.
  std::uint32_t error = 0;
};

struct VolumeView {
  std::u16string guid_path;  // "\\?\Volume{...}\"
  char16_t letter = 0;
  bool mounted = false;
};

struct LunView {
  std::u16string interface_path;
  std::u16string instance_id;
  std::uint32_t device_number = 0;
  bool media = true;
  std::vector<VolumeView> volumes;
};

struct NodeCounters {
  int reenumerations = 0;  // by the target or by UsbTree::Reenumerate
  int locks = 0;
  int dismounts = 0;
  int media_removal_requests = 0;
  int ejects = 0;
  int loads = 0;
  int devnode_reenumerations = 0;  // DeviceNodes::Reenumerate on the device's node
};

struct NodeView {
  bool hub = false;
  bool present = false;     // in the tree now (connected, not re-enumerating)
  std::u16string topology;  // of the port it sits on ("0-0-2")
  std::u16string instance_id;
  std::u16string driver_key;
  std::u16string interface_path;  // its USB device interface
  std::u16string hub_name;        // hubs: the name the tree reports
  platform::DevInst devinst = 0;
  std::vector<LunView> luns;  // devices
  NodeCounters counters;
  std::uint8_t speed = 2;     // its speed now: 0 low, 1 full, 2 high, 3 super
};

class UsbTree {
 public:
  using NodeId = std::uint32_t;  // 0 = none

  explicit UsbTree(platform::Clock& clock = platform::SystemClock());
  // Ends the event thread (pending notifications are dropped) and detaches
  // every target.
  ~UsbTree();
  UsbTree(const UsbTree&) = delete;
  UsbTree& operator=(const UsbTree&) = delete;

  // A host controller with its root hub; its index (enumeration order). The root
  // hub is the node "<index>-0".
  int AddHostController(std::uint8_t root_ports, bool usb3 = true);
  // A fixed disk that is not on USB (the system disk) with one volume at `letter`.
  NodeId AddSystemDisk(char16_t letter, const VolumeSpec& volume = {});

  // Plugs a hub or device into a free port; 0 when the port does not exist or is
  // taken. Arrivals are announced.
  NodeId PlugHub(std::u16string_view port, const HubSpec& spec);
  NodeId PlugDevice(std::u16string_view port, DeviceSpec spec);
  // Removes a hub (with everything behind it) or a device for good.
  bool Unplug(NodeId node);
  // Pulls the cable of a hub or device (false) or puts it back (true): everything
  // behind it leaves and comes back as it was. The targets behind it lose power:
  // they are detached (AttachHost(null)) after they left and attached again
  // before they arrive.
  bool SetConnected(NodeId node, bool connected);
  // The device leaves and comes back on the same port, as after a reset.
  bool Reenumerate(NodeId device);
  // Time a re-enumerating device stays away (default 0: back at once).
  void SetReenumerationGap(platform::Millis gap);
  // Mounts a volume given kLater (or unmounted); unmounts one.
  bool MountVolume(NodeId device, int lun, int volume);
  bool UnmountVolume(NodeId device, int lun, int volume);

  void InjectFault(const Fault& fault);
  void ClearFaults();

  // Waits (in real time, at most `real_limit`) until every notification and
  // change due by now on the tree's clock has been delivered. False on time-out;
  // the default limit only catches a hang.
  bool WaitIdle(std::chrono::milliseconds real_limit = std::chrono::minutes(4));

  std::optional<NodeView> View(NodeId node) const;
  // The hub or device on a port ("0-0-2"), or 0.
  NodeId At(std::u16string_view port) const;

  platform::UsbBus& usb();
  platform::DeviceNodes& nodes();
  platform::Volumes& volumes();
  platform::ScsiTransport& scsi();
  platform::DeviceEvents& events();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Installs a tree as the process's USB, device-node, volume, SCSI and
// device-event backends while it lives; puts the previous ones back after.
class ScopedBackends {
 public:
  explicit ScopedBackends(UsbTree& tree);
  ~ScopedBackends();
  ScopedBackends(const ScopedBackends&) = delete;
  ScopedBackends& operator=(const ScopedBackends&) = delete;

 private:
  platform::UsbBus* usb_;
  platform::DeviceNodes* nodes_;
  platform::Volumes* volumes_;
  platform::ScsiTransport* scsi_;
  platform::DeviceEvents* events_;
};

}  // namespace sim
