// The one reader of sysfs, and the model of the USB tree built from it: host
// controllers, hubs, ports, devices and the maker's storage units, named as the
// system names them (platform/device_naming.h).
//
// A controller is the PCI or platform device above its usbN buses; its root hub
// joins the ports of its USB 2 and USB 3 buses. A USB 2 port keeps its number; a
// USB 3 port takes the number of its USB 2 peer ("peer" link) when that port is
// free, otherwise (a USB 3 hub whose two halves both sit there, or a port without
// a peer) the number after the USB 2 ports plus its own. A root hub of both kinds
// so has as many ports as the two buses together, as the system counts them.
//
// Units are listed only when the one check (maker_unit.h) passes and both their
// SCSI generic node and their block device are there. Devices that are not
// authorized are left out, as while they re-enumerate; a device that is gone
// mid-read is left out with everything behind it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device_naming.h"
#include "platform/device_nodes.h"
#include "shared/usb_descriptors.h"

namespace platform::linuxdev {

// Where the system shows itself; tests put recorded trees there.
struct SystemRoots {
  std::filesystem::path sys = "/sys";
  std::filesystem::path dev = "/dev";
  std::filesystem::path proc = "/proc";  // self/mountinfo and swaps
};

struct DeviceNumber {
  unsigned major = 0;
  unsigned minor = 0;
  friend bool operator==(const DeviceNumber&, const DeviceNumber&) = default;
};

struct UsbIdPair {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  friend bool operator==(const UsbIdPair&, const UsbIdPair&) = default;
};
// The maker's VID:PID pairs as they stand now; asked at each check.
using MakerIdSource = std::function<std::vector<UsbIdPair>()>;

// Reads under one root, with bounds: files of at most a given size (a larger
// one, or one that cannot be read to its end because its device went away, has
// no value), links resolved only to places inside the root, folder listings of
// at most kMaxEntries names. Nothing read is ever joined into a path: names the
// caller looks for are looked up in listings.
class SysfsReader {
 public:
  static constexpr std::size_t kTextLimit = 4096;
  static constexpr std::size_t kMaxEntries = 4096;

  explicit SysfsReader(std::filesystem::path root);
  const std::filesystem::path& root() const { return root_; }

  // The bytes of a file, at most `limit`.
  std::optional<std::string> Bytes(const std::filesystem::path& file, std::size_t limit) const;
  // An attribute's text without its line end.
  std::optional<std::string> Text(const std::filesystem::path& file,
                                  std::size_t limit = kTextLimit) const;
  // An attribute holding one number, decimal or (`hex`) hexadecimal with or
  // without "0x", blanks around it allowed; none above `max`.
  std::optional<std::uint32_t> Number(const std::filesystem::path& file, bool hex,
                                      std::uint32_t max) const;
  // "major:minor" of a `dev` attribute.
  std::optional<DeviceNumber> DevNumber(const std::filesystem::path& file) const;
  // Where a relative link points, inside the root; none for anything else.
  std::optional<std::filesystem::path> Resolve(const std::filesystem::path& link) const;
  // The last name of a link's target ("usb-storage" of a driver link).
  std::optional<std::string> LinkName(const std::filesystem::path& link) const;
  // The names in a folder, sorted; none when it cannot be listed.
  std::optional<std::vector<std::string>> List(const std::filesystem::path& dir) const;
  bool IsFolder(const std::filesystem::path& path) const;
  // True when `path` lies inside the root (compared by name, after removing
  // "." and "..").
  bool Inside(const std::filesystem::path& path) const;

 private:
  std::filesystem::path root_;
};

// A hub or device on a port, or a root hub.
enum class NodeKind : std::uint8_t { kRootHub, kHub, kDevice };

struct UsbNode {
  NodeKind kind = NodeKind::kDevice;
  int controller = 0;            // index in SysfsTree::controllers
  int parent = -1;               // the hub above (index in SysfsTree::nodes); -1 for root hubs
  std::uint32_t port = 0;        // 1-based port on the parent, as the station numbers it
  std::vector<int> ports;        // hubs: the node on port i + 1, -1 when free
  std::string name;              // sysfs name: "1-1.2"; a root hub: its first bus's "usbN"
  std::filesystem::path dir;     // its sysfs folder
  unsigned bus = 0;
  unsigned devnum = 0;
  std::u16string topology;       // of its port ("0-0-1"); "<c>-0" for a root hub
  std::uint8_t speed = 2;        // 0 low, 1 full, 2 high, 3 super or faster
  std::vector<std::uint8_t> descriptors;  // device descriptor, then the configurations
  UsbDeviceDescriptor device_descriptor{};
  std::uint8_t configuration_value = 0;
  std::uint32_t open_pipes = 0;  // endpoints of the first configuration's interfaces
  std::u16string manufacturer, product, serial;  // the kernel's copies of the strings
  std::vector<int> units;        // indexes in SysfsTree::units, by LUN

  std::u16string instance_id;
  std::u16string unique_id;      // the instance ID's last part
  std::u16string driver_key;
  std::u16string interface_path;  // hubs and devices: the USB device interface
  std::u16string hub_name;        // hubs
  DevInst devinst = 0;

  bool is_hub() const { return kind != NodeKind::kDevice; }
};

struct Partition {
  std::string name;  // "sdc1"
  DeviceNumber number;
};

// A storage unit of a maker's drive that passed the check.
struct Unit {
  int node = -1;                 // the device
  std::filesystem::path dir;     // the SCSI device's folder "H:C:T:L"
  unsigned lun = 0;
  bool cdrom = false;
  std::string sg_name;           // "sg2"
  DeviceNumber sg_number;
  std::string block_name;        // "sdc"
  DeviceNumber block_number;
  std::vector<Partition> partitions;
  std::u16string vendor, product, revision;
  std::u16string instance_id;
  std::u16string driver_key;
  std::u16string interface_path;  // disk or CD-ROM interface
  DevInst devinst = 0;
};

// What tells a unit from any other and from itself after it re-enumerated:
// its interface path, folder and node names.
std::string UnitKey(const Unit& u);

struct Controller {
  std::filesystem::path dir;  // the PCI or platform device
  std::vector<unsigned> buses;
  bool usb3 = false;
  int root = -1;  // its root hub in SysfsTree::nodes
  std::u16string instance_id;
  std::u16string driver_key;
  std::u16string interface_path;
  DevInst devinst = 0;
};

// A node of the device tree as DeviceNodes walks it.
struct DevNode {
  DevInst parent = 0;
  std::vector<DevInst> children;
  std::u16string instance_id;
  std::u16string driver_key;
};

inline constexpr DevInst kRootDevInst = 1;
inline constexpr char16_t kRootInstanceId[] = u"HTREE\\ROOT\\0";

// One reading of the whole tree. Nodes come parents first, ports in order.
struct SysfsTree {
  std::vector<Controller> controllers;
  std::vector<UsbNode> nodes;
  std::vector<Unit> units;
  std::map<DevInst, DevNode> devnodes;  // the root, controllers, hubs, devices, units

  const UsbNode* HubByName(std::u16string_view hub_name) const;
  const UsbNode* NodeByInstanceId(std::u16string_view instance_id) const;
  // The node on a hub's 1-based port, or null.
  const UsbNode* OnPort(const UsbNode& hub, std::uint32_t port) const;
  // The unit whose disk or CD-ROM interface path this is (compared without
  // regard to ASCII case), or null.
  const Unit* UnitByInterfacePath(std::u16string_view path) const;
};

// The names the system keeps for a device while the machine runs: one driver key
// and one node handle per instance ID, whatever comes and goes.
class DeviceNaming {
 public:
  std::u16string DriverKeyFor(std::u16string_view instance_id, naming::SetupClass c);
  DevInst DevInstFor(std::u16string_view instance_id);

 private:
  std::map<std::u16string, std::u16string> driver_keys_;  // by upper-case instance ID
  std::map<naming::SetupClass, int> counts_;
  std::map<std::u16string, DevInst> devinsts_;
  DevInst next_devinst_ = kRootDevInst + 1;
};

// Reads the whole tree now. `makers` are the maker's VID:PID pairs.
SysfsTree BuildSysfsTree(const SystemRoots& roots, const std::vector<UsbIdPair>& makers,
                         DeviceNaming& naming);

// The model the services share: the tree as last read, rebuilt at start and on
// each device event. Thread-safe.
class SysfsDevices {
 public:
  SysfsDevices(SystemRoots roots, MakerIdSource makers);
  SysfsDevices(const SysfsDevices&) = delete;
  SysfsDevices& operator=(const SysfsDevices&) = delete;

  // The tree as last read (never null).
  std::shared_ptr<const SysfsTree> Snapshot() const;
  // Reads the tree anew, makes it the current one and returns it.
  std::shared_ptr<const SysfsTree> Rebuild();

  const SystemRoots& roots() const { return roots_; }
  const MakerIdSource& makers() const { return makers_; }

 private:
  const SystemRoots roots_;
  const MakerIdSource makers_;
  std::mutex rebuild_mu_;  // one reading at a time; guards naming_
  DeviceNaming naming_;
  mutable std::mutex snapshot_mu_;
  std::shared_ptr<const SysfsTree> snapshot_;  // guarded by snapshot_mu_
};

}  // namespace platform::linuxdev
