#include "platform/linux/sysfs_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/device_events.h"
#include "platform/format.h"
#include "platform/linux/maker_unit.h"
#include "platform/linux/sysfs_names.h"
#include "platform/text.h"

namespace platform::linuxdev {

namespace fs = std::filesystem;

// --- the reader -------------------------------------------------------------

SysfsReader::SysfsReader(fs::path root) : root_(root.lexically_normal()) {}

std::optional<std::string> SysfsReader::Bytes(const fs::path& file, std::size_t limit) const {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string data(limit + 1, '\0');
  std::size_t have = 0;
  bool ok = true;
  while (have < data.size()) {
    const ssize_t n = ::read(fd, data.data() + have, data.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;  // ENODEV: the device went away while it was read
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (!ok || have > limit) return std::nullopt;
  data.resize(have);
  return data;
}

std::optional<std::string> SysfsReader::Text(const fs::path& file, std::size_t limit) const {
  std::optional<std::string> text = Bytes(file, limit);
  if (text && !text->empty() && text->back() == '\n') text->pop_back();
  return text;
}

std::optional<std::uint32_t> SysfsReader::Number(const fs::path& file, bool hex,
                                                 std::uint32_t max) const {
  const std::optional<std::string> text = Text(file, 64);
  if (!text) return std::nullopt;
  return ParseNumber(*text, hex, max);
}

std::optional<DeviceNumber> SysfsReader::DevNumber(const fs::path& file) const {
  const std::optional<std::string> text = Text(file, 64);
  if (!text) return std::nullopt;
  return ParseDevNumber(*text);
}

bool SysfsReader::Inside(const fs::path& path) const {
  const fs::path normal = path.lexically_normal();
  auto p = normal.begin();
  for (auto r = root_.begin(); r != root_.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == normal.end() || *p != *r) return false;
  }
  return true;
}

std::optional<fs::path> SysfsReader::Resolve(const fs::path& link) const {
  char target[4096];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return std::nullopt;
  const fs::path relative(std::string(target, static_cast<std::size_t>(n)));
  if (relative.is_absolute()) return std::nullopt;
  const fs::path resolved = (link.parent_path() / relative).lexically_normal();
  if (!Inside(resolved)) return std::nullopt;
  return resolved;
}

std::optional<std::string> SysfsReader::LinkName(const fs::path& link) const {
  char target[4096];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return std::nullopt;
  const std::string name = fs::path(std::string(target, static_cast<std::size_t>(n)))
                               .lexically_normal().filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

std::optional<std::vector<std::string>> SysfsReader::List(const fs::path& dir) const {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<std::string> names;
  bool ok = true;
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (names.size() == kMaxEntries) {
      ok = false;
      break;
    }
    names.emplace_back(e->d_name);
  }
  ::closedir(d);
  if (!ok) return std::nullopt;
  std::sort(names.begin(), names.end());
  return names;
}

bool SysfsReader::IsFolder(const fs::path& path) const {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// --- the model's lookups ----------------------------------------------------

const UsbNode* SysfsTree::HubByName(std::u16string_view hub_name) const {
  for (const UsbNode& n : nodes)
    if (n.is_hub() && EqualsNoCase(n.hub_name, hub_name)) return &n;
  return nullptr;
}

const UsbNode* SysfsTree::NodeByInstanceId(std::u16string_view instance_id) const {
  for (const UsbNode& n : nodes)
    if (EqualsNoCase(n.instance_id, instance_id)) return &n;
  return nullptr;
}

const UsbNode* SysfsTree::OnPort(const UsbNode& hub, std::uint32_t port) const {
  if (port < 1 || port > hub.ports.size() || hub.ports[port - 1] < 0) return nullptr;
  return &nodes[static_cast<std::size_t>(hub.ports[port - 1])];
}

const Unit* SysfsTree::UnitByInterfacePath(std::u16string_view path) const {
  for (const Unit& u : units)
    if (EqualsNoCase(u.interface_path, path)) return &u;
  return nullptr;
}

// --- names kept while the machine runs ---------------------------------------

std::u16string DeviceNaming::DriverKeyFor(std::u16string_view instance_id, naming::SetupClass c) {
  const std::u16string key = naming::UpperAscii(std::u16string(instance_id));
  auto it = driver_keys_.find(key);
  if (it != driver_keys_.end()) return it->second;
  std::u16string text = naming::DriverKey(c, counts_[c]++);
  driver_keys_.emplace(key, text);
  return text;
}

DevInst DeviceNaming::DevInstFor(std::u16string_view instance_id) {
  const std::u16string key = naming::UpperAscii(std::u16string(instance_id));
  auto [it, added] = devinsts_.emplace(key, next_devinst_);
  if (added) ++next_devinst_;
  return it->second;
}

// --- reading the tree ---------------------------------------------------------

namespace {

// A device of bus/usb/devices before it has its place in the tree.
struct FoundDevice {
  UsbName name;
  fs::path dir;
  std::vector<fs::path> interfaces;
};

struct FoundBus {
  unsigned bus = 0;
  fs::path dir;
  unsigned speed_mbps = 0;  // 5000 and up: a USB 3 bus
  unsigned ports = 0;
};

// "1.5", "12", "480", "5000", ... as the station's speed codes.
std::optional<std::uint8_t> SpeedCode(std::string_view text) {
  if (text == "1.5") return 0;
  const std::optional<std::uint32_t> mbps = ParseNumber(text, false, 1000000);
  if (!mbps) return std::nullopt;
  if (*mbps >= 5000) return 3;
  if (*mbps >= 480) return 2;
  if (*mbps >= 12) return 1;
  return 0;
}

std::u16string KernelString(const SysfsReader& sys, const fs::path& file) {
  std::optional<std::string> text = sys.Text(file, 1024);
  if (!text) return {};
  std::u16string s = FromUtf8(*text);
  if (s.size() > 126) s.resize(126);  // what a string descriptor holds
  return s;
}

std::u16string TrimmedScsiText(const SysfsReader& sys, const fs::path& file, std::size_t max) {
  std::optional<std::string> text = sys.Text(file, 256);
  if (!text) return {};
  std::string t = text->substr(0, max);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  std::u16string out;
  for (char c : t) out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char16_t>(c) : u'_');
  return out;
}

// The endpoints of the interfaces (alternate setting 0) of the first
// configuration in a `descriptors` attribute.
std::uint32_t OpenPipes(const std::vector<std::uint8_t>& d) {
  if (d.size() < 18 + 4) return 0;
  const std::size_t total = std::min<std::size_t>(d[18 + 2] | d[18 + 3] << 8, d.size() - 18);
  std::uint32_t pipes = 0;
  for (std::size_t at = 18; at + 2 <= 18 + total;) {
    const std::uint8_t length = d[at];
    if (length < 2 || at + length > 18 + total) break;
    if (d[at + 1] == 4 && length >= 9 && d[at + 3] == 0) pipes += d[at + 4];
    at += length;
  }
  return pipes;
}

// Reads one hub or device; false when it is not all there (or not authorized).
bool ReadDevice(const SysfsReader& sys, const fs::path& dir, UsbNode& n) {
  const std::optional<std::uint32_t> authorized = sys.Number(dir / "authorized", false, 1);
  if (!authorized || *authorized == 0) return false;
  const std::optional<std::string> raw = sys.Bytes(dir / "descriptors", 18 + 4 * 65535);
  if (!raw || raw->size() < 18 || (*raw)[0] != 18 || (*raw)[1] != 1) return false;
  n.descriptors.assign(raw->begin(), raw->end());
  std::memcpy(&n.device_descriptor, n.descriptors.data(), 18);
  const auto vid = sys.Number(dir / "idVendor", true, 0xFFFF);
  const auto pid = sys.Number(dir / "idProduct", true, 0xFFFF);
  const auto bcd = sys.Number(dir / "bcdDevice", true, 0xFFFF);
  const auto device_class = sys.Number(dir / "bDeviceClass", true, 0xFF);
  const auto devnum = sys.Number(dir / "devnum", false, 255);
  const auto busnum = sys.Number(dir / "busnum", false, 999);
  const std::optional<std::string> speed_text = sys.Text(dir / "speed", 64);
  const std::optional<std::uint8_t> speed = speed_text ? SpeedCode(*speed_text) : std::nullopt;
  if (!vid || !pid || !bcd || !device_class || !devnum || !busnum || !speed || *busnum != n.bus)
    return false;
  n.device_descriptor.idVendor = static_cast<std::uint16_t>(*vid);
  n.device_descriptor.idProduct = static_cast<std::uint16_t>(*pid);
  n.device_descriptor.bcdDevice = static_cast<std::uint16_t>(*bcd);
  n.device_descriptor.bDeviceClass = static_cast<std::uint8_t>(*device_class);
  n.devnum = *devnum;
  n.speed = *speed;
  n.configuration_value =
      static_cast<std::uint8_t>(sys.Number(dir / "bConfigurationValue", false, 255).value_or(0));
  n.open_pipes = OpenPipes(n.descriptors);
  n.manufacturer = KernelString(sys, dir / "manufacturer");
  n.product = KernelString(sys, dir / "product");
  n.serial = KernelString(sys, dir / "serial");
  if (*device_class == 9) {
    const auto ports = sys.Number(dir / "maxchild", false, 255);
    if (!ports) return false;
    n.kind = NodeKind::kHub;
    n.ports.assign(*ports, -1);
  }
  n.dir = dir;
  return true;
}

std::optional<FoundBus> ReadBus(const SysfsReader& sys, unsigned bus, const fs::path& dir) {
  const std::optional<std::string> speed = sys.Text(dir / "speed", 64);
  const auto ports = sys.Number(dir / "maxchild", false, 255);
  if (!speed || !ports) return std::nullopt;
  FoundBus b;
  b.bus = bus;
  b.dir = dir;
  b.speed_mbps = speed == "1.5" ? 1 : ParseNumber(*speed, false, 1000000).value_or(0);
  b.ports = *ports;
  return b;
}

// The USB 2 port a USB 3 root port is paired with, from its "peer" link
// ("usb<bus>-port<n>" on the USB 2 bus); 0 when there is none.
unsigned PeerPort(const SysfsReader& sys, const FoundBus& usb3, unsigned usb2_bus, unsigned port) {
  const fs::path link = usb3.dir / (std::to_string(usb3.bus) + "-0:1.0") /
                        ("usb" + std::to_string(usb3.bus) + "-port" + std::to_string(port)) /
                        "peer";
  const std::optional<std::string> peer = sys.LinkName(link);
  if (!peer) return 0;
  const std::optional<RootPortName> p = ParseRootPortName(*peer);
  return p && p->bus == usb2_bus ? p->port : 0;
}

std::u16string ControllerInstanceId(const SysfsReader& sys, const fs::path& dir) {
  const std::string name = dir.filename().string();
  if (const std::optional<PciAddress> pci = ParsePciAddress(name)) {
    const auto vendor = sys.Number(dir / "vendor", true, 0xFFFF);
    const auto device = sys.Number(dir / "device", true, 0xFFFF);
    if (vendor && device) {
      naming::PciIdentity id;
      id.vendor = static_cast<std::uint16_t>(*vendor);
      id.device = static_cast<std::uint16_t>(*device);
      id.subsystem = sys.Number(dir / "subsystem_device", true, 0xFFFF).value_or(0) << 16 |
                     sys.Number(dir / "subsystem_vendor", true, 0xFFFF).value_or(0);
      id.revision = static_cast<std::uint8_t>(sys.Number(dir / "revision", true, 0xFF).value_or(0));
      id.location = naming::Hash32(FromUtf8(name.substr(0, name.rfind(':'))));
      id.slot_function = static_cast<std::uint8_t>(pci->slot << 3 | pci->function);
      return naming::PciInstanceId(id);
    }
  }
  // A controller that is no PCI function: named by its device's name.
  return Format(u"ROOT\\USB_HOST_CONTROLLER\\%08X", naming::Hash32(FromUtf8(name)));
}

class Builder {
 public:
  Builder(const SystemRoots& roots, const std::vector<UsbIdPair>& makers, DeviceNaming& naming)
      : sys_(roots.sys), use_(ReadSystemUse(roots)), makers_(makers), naming_(naming),
        devices_dir_(roots.sys / "bus" / "usb" / "devices"), devices_root_(roots.sys / "devices") {}

  SysfsTree Build() {
    Collect();
    Controllers();
    for (std::size_t c = 0; c < tree_.controllers.size(); ++c) Emit(static_cast<int>(c));
    return std::move(tree_);
  }

 private:
  bool InDevices(const fs::path& p) const {
    return SysfsReader(devices_root_).Inside(p) && p.lexically_normal() != devices_root_;
  }

  // Sorts the entries of bus/usb/devices into buses, devices and interfaces.
  void Collect() {
    const auto names = sys_.List(devices_dir_);
    if (!names) return;
    for (const std::string& name : *names) {
      const std::optional<fs::path> dir = sys_.Resolve(devices_dir_ / name);
      if (!dir || !InDevices(*dir)) continue;
      if (const std::optional<unsigned> bus = ParseRootHubName(name)) {
        if (auto b = ReadBus(sys_, *bus, *dir)) buses_.push_back(*b);
      } else if (const std::optional<UsbName> device = ParseUsbDeviceName(name)) {
        devices_[name] = FoundDevice{*device, *dir, {}};
      } else if (const std::optional<UsbInterfaceName> i = ParseUsbInterfaceName(name)) {
        interfaces_.emplace_back(i->device, *dir);
      }
    }
    for (const auto& [device, dir] : interfaces_) {
      auto it = devices_.find(device);
      if (it != devices_.end()) it->second.interfaces.push_back(dir);
    }
  }

  // Groups the buses by the device above them, ordered by their lowest bus.
  void Controllers() {
    std::sort(buses_.begin(), buses_.end(),
              [](const FoundBus& a, const FoundBus& b) { return a.bus < b.bus; });
    std::vector<fs::path> order;
    std::map<fs::path, std::vector<FoundBus>> by_dir;
    for (const FoundBus& b : buses_) {
      const fs::path parent = b.dir.parent_path();
      if (!by_dir.count(parent)) order.push_back(parent);
      by_dir[parent].push_back(b);
    }
    for (const fs::path& dir : order) {
      const std::vector<FoundBus>& group = by_dir[dir];
      const FoundBus* usb2 = nullptr;
      const FoundBus* usb3 = nullptr;
      for (const FoundBus& b : group) {
        const FoundBus*& slot = b.speed_mbps >= 5000 ? usb3 : usb2;
        if (slot == nullptr) slot = &b;  // a further bus of the same kind is not walked
      }
      Controller c;
      c.dir = dir;
      c.usb3 = usb3 != nullptr;
      if (usb2) c.buses.push_back(usb2->bus);
      if (usb3) c.buses.push_back(usb3->bus);
      const int index = static_cast<int>(tree_.controllers.size());
      tree_.controllers.push_back(c);
      RootHub(index, usb2, usb3);
    }
  }

  // The root hub of controller `index` and what sits behind it, in temporary
  // nodes (emitted in tree order later).
  void RootHub(int index, const FoundBus* usb2, const FoundBus* usb3) {
    UsbNode root;
    root.kind = NodeKind::kRootHub;
    root.controller = index;
    const FoundBus& first = usb2 ? *usb2 : *usb3;
    root.name = "usb" + std::to_string(first.bus);
    root.dir = first.dir;
    root.bus = first.bus;
    root.devnum = 1;
    root.speed = usb2 ? 2 : 3;
    const unsigned n2 = usb2 ? usb2->ports : 0;
    const unsigned n3 = usb3 ? usb3->ports : 0;
    root.ports.assign(n2 + n3, -1);
    const int root_id = Add(std::move(root));
    roots_.push_back(root_id);
    // USB 2 devices keep their port; USB 3 devices take their peer's when free.
    if (usb2) Children(root_id, usb2->bus, {}, [](unsigned port) { return port; });
    if (usb3) {
      const unsigned usb2_bus = usb2 ? usb2->bus : 0;
      Children(root_id, usb3->bus, {}, [&, root_id](unsigned port) -> unsigned {
        if (port > n3) return 0;
        const unsigned peer = usb2 ? PeerPort(sys_, *usb3, usb2_bus, port) : 0;
        if (peer >= 1 && peer <= n2 && work_[root_id].ports[peer - 1] < 0) return peer;
        return n2 + port;
      });
    }
  }

  // Places the devices whose route continues `route` on bus `bus` on the hub
  // `hub`, `place` giving their port on it (0: none), and recurses.
  void Children(int hub, unsigned bus, const std::vector<std::uint8_t>& route,
                const std::function<unsigned(unsigned)>& place) {
    std::vector<const FoundDevice*> children;
    for (const auto& [name, d] : devices_) {
      if (d.name.bus != bus || d.name.route.size() != route.size() + 1) continue;
      if (!std::equal(route.begin(), route.end(), d.name.route.begin())) continue;
      children.push_back(&d);
    }
    std::sort(children.begin(), children.end(), [](const FoundDevice* a, const FoundDevice* b) {
      return a->name.route.back() < b->name.route.back();
    });
    for (const FoundDevice* d : children) {
      const unsigned port = place(d->name.route.back());
      if (port < 1 || port > work_[hub].ports.size() || work_[hub].ports[port - 1] >= 0) continue;
      UsbNode n;
      n.controller = work_[hub].controller;
      n.parent = hub;
      n.port = port;
      n.bus = bus;
      n.name = d->name.text;
      if (!ReadDevice(sys_, d->dir, n)) continue;  // gone, or not authorized: and its children
      const bool hub_node = n.kind == NodeKind::kHub;
      const int id = Add(std::move(n));
      work_[hub].ports[port - 1] = id;
      if (hub_node) {
        const std::size_t ports = work_[id].ports.size();
        Children(id, bus, d->name.route, [ports](unsigned p) { return p <= ports ? p : 0u; });
      } else {
        interfaces_of_[id] = d->interfaces;
      }
    }
  }

  int Add(UsbNode n) {
    work_.push_back(std::move(n));
    return static_cast<int>(work_.size() - 1);
  }

  // Emits controller `c`'s root hub and its subtree in tree order, naming them.
  void Emit(int c) {
    Controller& controller = tree_.controllers[static_cast<std::size_t>(c)];
    controller.instance_id = ControllerInstanceId(sys_, controller.dir);
    controller.driver_key = naming_.DriverKeyFor(controller.instance_id, naming::SetupClass::kUsb);
    controller.interface_path =
        naming::InterfacePath(controller.instance_id, kGuidDevInterfaceUsbHostController);
    controller.devinst = naming_.DevInstFor(controller.instance_id);
    DevNode& root = tree_.devnodes[kRootDevInst];
    root.instance_id = kRootInstanceId;
    root.children.push_back(controller.devinst);
    tree_.devnodes[controller.devinst] =
        DevNode{kRootDevInst, {}, controller.instance_id, controller.driver_key};
    controller.root = EmitNode(roots_[static_cast<std::size_t>(c)], -1, controller.devinst);
  }

  int EmitNode(int work_id, int parent, DevInst parent_devinst) {
    UsbNode n = std::move(work_[static_cast<std::size_t>(work_id)]);
    const std::vector<int> work_ports = n.ports;
    const int id = static_cast<int>(tree_.nodes.size());
    n.parent = parent;
    const Controller& controller = tree_.controllers[static_cast<std::size_t>(n.controller)];
    if (n.kind == NodeKind::kRootHub) {
      n.topology = Format(u"%d-0", n.controller);
      n.instance_id = naming::RootHubInstanceId(controller.instance_id, controller.usb3);
    } else {
      const UsbNode& up = tree_.nodes[static_cast<std::size_t>(parent)];
      n.topology = up.topology + Format(u"-%u", n.port - 1);
      Name(n, up);
    }
    n.driver_key = naming_.DriverKeyFor(n.instance_id, naming::SetupClass::kUsb);
    n.devinst = naming_.DevInstFor(n.instance_id);
    if (n.kind != NodeKind::kRootHub)
      n.interface_path = naming::InterfacePath(n.instance_id, kGuidDevInterfaceUsbDevice);
    if (n.is_hub()) n.hub_name = naming::HubName(n.instance_id);
    tree_.devnodes[parent_devinst].children.push_back(n.devinst);
    tree_.devnodes[n.devinst] = DevNode{parent_devinst, {}, n.instance_id, n.driver_key};
    const DevInst devinst = n.devinst;
    tree_.nodes.push_back(std::move(n));
    for (std::size_t p = 0; p < work_ports.size(); ++p)
      if (work_ports[p] >= 0)
        tree_.nodes[static_cast<std::size_t>(id)].ports[p] = EmitNode(work_ports[p], id, devinst);
    if (tree_.nodes[static_cast<std::size_t>(id)].kind == NodeKind::kDevice) Units(id, work_id);
    return id;
  }

  // The instance ID: by serial where the system takes it, else made up from the
  // parent and the port.
  void Name(UsbNode& n, const UsbNode& up) {
    const std::uint16_t vid = n.device_descriptor.idVendor;
    const std::uint16_t pid = n.device_descriptor.idProduct;
    bool taken = !naming::UsableSerial(n.serial);
    if (!taken) {
      const std::u16string id = naming::UsbInstanceId(vid, pid, n.serial);
      taken = tree_.NodeByInstanceId(id) != nullptr;
    }
    n.unique_id = taken ? naming::MadeUpUniqueId(up.instance_id, naming::UniqueIdDepth(n.topology),
                                                 n.port)
                        : n.serial;
    n.instance_id = naming::UsbInstanceId(vid, pid, n.unique_id);
  }

  // The units of a device that pass the check and have both their nodes.
  void Units(int id, int work_id) {
    std::vector<Unit> found;
    for (const fs::path& interface : interfaces_of_[work_id]) {
      for (const std::string& host : Folders(interface, [](const std::string& s) {
             return ParseScsiHostName(s).has_value();
           }))
        for (const std::string& target : Folders(interface / host, [](const std::string& s) {
               return ParseScsiTargetName(s).has_value();
             }))
          for (const std::string& lun : Folders(interface / host / target, [](const std::string& s) {
                 return ParseScsiAddress(s).has_value();
               })) {
            Unit u;
            if (ReadUnit(interface / host / target / lun, u)) found.push_back(std::move(u));
          }
    }
    std::sort(found.begin(), found.end(), [](const Unit& a, const Unit& b) { return a.lun < b.lun; });
    UsbNode& n = tree_.nodes[static_cast<std::size_t>(id)];
    for (Unit& u : found) {
      u.node = id;
      u.instance_id = naming::UsbstorInstanceId(u.cdrom, u.vendor, u.product, u.revision,
                                                n.unique_id, static_cast<int>(u.lun));
      u.driver_key = naming_.DriverKeyFor(
          u.instance_id, u.cdrom ? naming::SetupClass::kCdrom : naming::SetupClass::kDisk);
      u.interface_path = naming::InterfacePath(
          u.instance_id, u.cdrom ? kGuidDevInterfaceCdrom : kGuidDevInterfaceDisk);
      u.devinst = naming_.DevInstFor(u.instance_id);
      tree_.devnodes[n.devinst].children.push_back(u.devinst);
      tree_.devnodes[u.devinst] = DevNode{n.devinst, {}, u.instance_id, u.driver_key};
      n.units.push_back(static_cast<int>(tree_.units.size()));
      tree_.units.push_back(std::move(u));
    }
  }

  template <typename Match>
  std::vector<std::string> Folders(const fs::path& dir, Match match) const {
    std::vector<std::string> out;
    for (const std::string& name : sys_.List(dir).value_or(std::vector<std::string>{}))
      if (match(name) && sys_.IsFolder(dir / name)) out.push_back(name);
    return out;
  }

  // The one entry of a node folder ("scsi_generic", "block"), with its number.
  std::optional<std::pair<std::string, DeviceNumber>> OnlyNode(const fs::path& dir) const {
    const auto names = sys_.List(dir);
    if (!names || names->size() != 1) return std::nullopt;
    const std::optional<DeviceNumber> number = sys_.DevNumber(dir / names->front() / "dev");
    if (!number) return std::nullopt;
    return std::make_pair(names->front(), *number);
  }

  bool ReadUnit(const fs::path& dir, Unit& u) {
    const UnitCheck check = CheckUnitFolder(sys_, use_, makers_, dir);
    if (!check.passed()) return false;
    const auto sg = OnlyNode(dir / "scsi_generic");
    const auto block = OnlyNode(dir / "block");
    if (!sg || !block) return false;  // not both there yet
    const std::optional<ScsiAddress> address = ParseScsiAddress(dir.filename().string());
    const auto type = sys_.Number(dir / "type", false, 0x1F);
    if (!address || !type) return false;
    u.dir = dir;
    u.lun = address->lun;
    u.cdrom = *type == 5;
    u.sg_name = sg->first;
    u.sg_number = sg->second;
    u.block_name = block->first;
    u.block_number = block->second;
    const fs::path disk = dir / "block" / block->first;
    for (const std::string& name : sys_.List(disk).value_or(std::vector<std::string>{})) {
      if (!sys_.IsFolder(disk / name) || !sys_.Number(disk / name / "partition", false, 65535))
        continue;
      if (const auto number = sys_.DevNumber(disk / name / "dev"))
        u.partitions.push_back(Partition{name, *number});
    }
    u.vendor = TrimmedScsiText(sys_, dir / "vendor", 8);
    u.product = TrimmedScsiText(sys_, dir / "model", 16);
    u.revision = TrimmedScsiText(sys_, dir / "rev", 4);
    return true;
  }

  SysfsReader sys_;
  SystemUse use_;
  const std::vector<UsbIdPair>& makers_;
  DeviceNaming& naming_;
  const fs::path devices_dir_;
  const fs::path devices_root_;
  std::vector<FoundBus> buses_;
  std::map<std::string, FoundDevice> devices_;
  std::vector<std::pair<std::string, fs::path>> interfaces_;
  std::vector<UsbNode> work_;
  std::vector<int> roots_;                             // work_ index per controller
  std::map<int, std::vector<fs::path>> interfaces_of_;  // work_ index -> interface folders
  SysfsTree tree_;
};

}  // namespace

SysfsTree BuildSysfsTree(const SystemRoots& roots, const std::vector<UsbIdPair>& makers,
                         DeviceNaming& naming) {
  SysfsTree tree = Builder(roots, makers, naming).Build();
  DevNode& root = tree.devnodes[kRootDevInst];
  root.instance_id = kRootInstanceId;
  return tree;
}

std::string UnitKey(const Unit& u) {
  return ToUtf8(naming::UpperAscii(u.interface_path)) + "#" + u.dir.string() + "#" + u.sg_name +
         "#" + u.block_name;
}

// --- the shared model ---------------------------------------------------------

SysfsDevices::SysfsDevices(SystemRoots roots, MakerIdSource makers)
    : roots_(std::move(roots)), makers_(std::move(makers)),
      snapshot_(std::make_shared<SysfsTree>()) {}

std::shared_ptr<const SysfsTree> SysfsDevices::Snapshot() const {
  std::lock_guard<std::mutex> lock(snapshot_mu_);
  return snapshot_;
}

std::shared_ptr<const SysfsTree> SysfsDevices::Rebuild() {
  std::lock_guard<std::mutex> lock(rebuild_mu_);
  const std::vector<UsbIdPair> makers = makers_ ? makers_() : std::vector<UsbIdPair>{};
  auto tree = std::make_shared<const SysfsTree>(BuildSysfsTree(roots_, makers, naming_));
  std::lock_guard<std::mutex> swap(snapshot_mu_);
  snapshot_ = tree;
  return tree;
}

}  // namespace platform::linuxdev
