/*
 * Answers USB host controller, hub and port queries from snapshots of the sysfs device tree. The
 * bus object turns a path into a controller or hub object, which stores an instance id rather than
 * a node pointer and looks itself up again in a fresh snapshot on each call, so an unplugged
 * device yields an empty answer. String descriptors are asked of the device through an optional
 * control function, with the text held in the tree as fallback. Controller, hub and bus objects
 * share one SysfsDevices by reference, so it must outlive them.
 */
#include "platform/linux/usb_sysfs.h"

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/text.h"

namespace platform::linuxdev {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies at most `length` bytes and never more than `size`, so a caller asking for 255 bytes of an
// 18-byte descriptor gets 18.
Bytes Head(const std::uint8_t* data, std::size_t size, std::size_t length) {
  return Bytes(data, data + std::min(size, length));
}

// Configuration `index` of a `descriptors` attribute (after the device
// descriptor, one whole set per configuration), at most `length` bytes.
std::optional<Bytes> Configuration(const Bytes& d, unsigned index, std::size_t length) {
  // The device descriptor takes the first 18 bytes, so the first configuration starts here.
  std::size_t at = 18;
  for (unsigned i = 0; at + 4 <= d.size(); ++i) {
    // Each set must open with a 9-byte configuration header; anything else means the walk has lost
    // its place, and it stops.
    if (d[at] != 9 || d[at + 1] != kUsbDescriptorTypeConfiguration) return std::nullopt;
    // The total length is little-endian: bytes 0x20 0x01 give 0x0120, or 288.
    const std::size_t total = d[at + 2] | d[at + 3] << 8;
    // A total below 9 could not even hold its own header, and one running past the buffer would
    // make Head read beyond the end.
    if (total < 9 || at + total > d.size()) return std::nullopt;
    if (i == index) return Head(d.data() + at, total, length);
    at += total;
  }
  return std::nullopt;
}

class SysfsHostController : public UsbHostController {
 public:
  SysfsHostController(SysfsDevices& devices, std::u16string instance_id)
      : devices_(devices), instance_id_(std::move(instance_id)) {}

  // Empty when the controller has left the tree or has no root hub, which a negative `root` marks.
  std::optional<std::u16string> RootHubName() override {
    // Holding the snapshot keeps the nodes reached through it alive until the answer has been
    // copied out. The hub queries below rely on the same thing.
    const auto tree = devices_.Snapshot();
    for (const Controller& c : tree->controllers)
      if (c.instance_id == instance_id_ && c.root >= 0)
        return tree->nodes[static_cast<std::size_t>(c.root)].hub_name;
    return std::nullopt;
  }

 private:
  SysfsDevices& devices_;
  const std::u16string instance_id_;
};

class SysfsHub : public UsbHub {
 public:
  SysfsHub(SysfsDevices& devices, UsbControlFn control, std::u16string instance_id)
      : devices_(devices), control_(std::move(control)), instance_id_(std::move(instance_id)) {}

  std::optional<UsbHubInformation> NodeInformation() override {
    const auto tree = devices_.Snapshot();
    const UsbNode* hub = Hub(*tree);
    if (hub == nullptr) return std::nullopt;
    UsbHubInformation info;
    // The field is one byte wide, so a larger port count is capped at 255 instead of wrapping.
    info.number_of_ports = static_cast<std::uint8_t>(std::min<std::size_t>(hub->ports.size(), 255));
    return info;
  }

  // Reports the protocols that the caller asked about and the port supports, so the result is
  // always a subset of `protocols`.
  std::optional<UsbPortConnectionV2> ConnectionInformationV2(std::uint32_t port,
                                                             std::uint32_t protocols) override {
    const auto tree = devices_.Snapshot();
    const UsbNode* hub = Hub(*tree);
    if (!Usable(hub, port)) return std::nullopt;
    // A root hub takes its USB 3 ability from its controller; any other hub is judged by its own
    // speed, where 3 is SuperSpeed.
    const bool usb3 = hub->kind == NodeKind::kRootHub
                          ? tree->controllers[static_cast<std::size_t>(hub->controller)].usb3
                          : hub->speed == 3;
    UsbPortConnectionV2 v2;
    v2.connection_index = port;
    v2.supported_protocols =
        protocols & (kUsbProtocolUsb110 | kUsbProtocolUsb200 | (usb3 ? kUsbProtocolUsb300 : 0));
    const UsbNode* child = tree->OnPort(*hub, port);
    if (child != nullptr && child->speed == 3)
      v2.flags = kUsbFlagOperatingAtSuperSpeedOrHigher | kUsbFlagSuperSpeedCapableOrHigher;
    return v2;
  }

  std::optional<UsbPortConnection> ConnectionInformationEx(std::uint32_t port) override {
    return Connection(port, true);
  }
  std::optional<UsbPortConnection> ConnectionInformation(std::uint32_t port) override {
    return Connection(port, false);
  }

  // An empty string means the port is free or holds something other than a hub; no value at all
  // means the hub is gone or the port is out of range.
  std::optional<std::u16string> ConnectionName(std::uint32_t port) override {
    const auto tree = devices_.Snapshot();
    const UsbNode* hub = Hub(*tree);
    if (!Usable(hub, port)) return std::nullopt;
    const UsbNode* child = tree->OnPort(*hub, port);
    return child != nullptr && child->is_hub() ? child->hub_name : std::u16string();
  }

  std::optional<std::u16string> ConnectionDriverKeyName(std::uint32_t port) override {
    const auto tree = devices_.Snapshot();
    const UsbNode* hub = Hub(*tree);
    if (!Usable(hub, port)) return std::nullopt;
    const UsbNode* child = tree->OnPort(*hub, port);
    return child != nullptr ? child->driver_key : std::u16string();
  }

  // Device and configuration descriptors come from the bytes cached in the tree; only strings may
  // cause a transfer to the device. A free port or another descriptor type gives no value.
  std::optional<Bytes> DescriptorFromConnection(std::uint32_t port, std::uint16_t value,
                                                std::uint16_t index,
                                                std::uint16_t length) override {
    const auto tree = devices_.Snapshot();
    const UsbNode* hub = Hub(*tree);
    if (!Usable(hub, port)) return std::nullopt;
    const UsbNode* child = tree->OnPort(*hub, port);
    if (child == nullptr) return std::nullopt;
    // The high byte is the descriptor type and the low byte its index: 0x0302 asks for string 2.
    const std::uint8_t type = static_cast<std::uint8_t>(value >> 8);
    const std::uint8_t number = static_cast<std::uint8_t>(value & 0xFF);
    if (type == kUsbDescriptorTypeDevice)
      return Head(child->descriptors.data(), std::min<std::size_t>(18, child->descriptors.size()),
                  length);
    if (type == kUsbDescriptorTypeConfiguration)
      return Configuration(child->descriptors, number, length);
    if (type != kUsbDescriptorTypeString) return std::nullopt;
    if (control_) {
      std::optional<Bytes> live = control_(child->bus, child->devnum, value, index, length);
      // A live reply counts only if it has a full two-byte header marked as a string; otherwise
      // the kernel's copy is used.
      if (live && live->size() >= 2 && (*live)[1] == kUsbDescriptorTypeString) return live;
    }
    std::optional<Bytes> copy = KernelStringDescriptor(*child, number);
    // Only the data is cut. The length byte inside keeps the full size, so a caller who asked for
    // 2 bytes can learn how much to request next.
    if (copy && copy->size() > length) copy->resize(length);
    return copy;
  }

 private:
  // Gives null if the instance id is gone or now belongs to a node that is not a hub. The pointer
  // is valid only while the caller holds `tree`.
  const UsbNode* Hub(const SysfsTree& tree) const {
    const UsbNode* n = tree.NodeByInstanceId(instance_id_);
    return n != nullptr && n->is_hub() ? n : nullptr;
  }
  // Ports count from 1, so 0 is refused. The null check comes first because the port count is read
  // through `hub`.
  static bool Usable(const UsbNode* hub, std::uint32_t port) {
    return hub != nullptr && port >= 1 && port <= hub->ports.size();
  }

  // Serves both connection queries. With `ex` the speed field is filled in; without it only the
  // low-speed flag is.
  std::optional<UsbPortConnection> Connection(std::uint32_t port, bool ex) {
    const auto tree = devices_.Snapshot();
    const UsbNode* hub = Hub(*tree);
    if (!Usable(hub, port)) return std::nullopt;
    UsbPortConnection info;
    info.connection_index = port;
    const UsbNode* c = tree->OnPort(*hub, port);
    // A free port is a valid answer, not a failure: the record carries the port number and
    // otherwise its defaults.
    if (c == nullptr) return info;
    info.connection_status = kUsbDeviceConnected;
    info.device_is_hub = c->is_hub();
    info.device_descriptor = c->device_descriptor;
    info.current_configuration_value = c->configuration_value;
    info.device_address = static_cast<std::uint16_t>(c->devnum);
    info.number_of_open_pipes = c->open_pipes;
    // This query knows speeds up to high; SuperSpeed shows in the newest query only.
    if (ex) info.speed = std::min<std::uint8_t>(c->speed, 2);
    info.low_speed = !ex && c->speed == 0;
    return info;
  }

  SysfsDevices& devices_;
  const UsbControlFn control_;
  const std::u16string instance_id_;
};

class SysfsUsbBus : public UsbBus {
 public:
  SysfsUsbBus(SysfsDevices& devices, UsbControlFn control)
      : devices_(devices), control_(std::move(control)) {}

  // Paths are matched without regard to case, and null is returned when no controller has this
  // one.
  std::unique_ptr<UsbHostController> OpenHostController(std::u16string_view path) override {
    const auto tree = devices_.Snapshot();
    for (const Controller& c : tree->controllers)
      if (EqualsNoCase(c.interface_path, path))
        return std::make_unique<SysfsHostController>(devices_, c.instance_id);
    return nullptr;
  }

  std::unique_ptr<UsbHub> OpenHub(std::u16string_view path) override {
    if (path.size() < 4 || (path.substr(0, 4) != u"\\\\.\\" && path.substr(0, 4) != u"\\\\?\\"))
      return nullptr;  // a hub name alone is not a path
    const auto tree = devices_.Snapshot();
    // The four-character prefix is dropped because the tree knows hubs by bare name.
    const UsbNode* hub = tree->HubByName(path.substr(4));
    if (hub == nullptr) return nullptr;
    return std::make_unique<SysfsHub>(devices_, control_, hub->instance_id);
  }

 private:
  SysfsDevices& devices_;
  const UsbControlFn control_;
};

}  // namespace

// Builds a string descriptor from text the tree already holds, without touching the device. Only
// the manufacturer, product and serial indexes can be answered.
std::optional<Bytes> KernelStringDescriptor(const UsbNode& device, std::uint8_t index) {
  // String 0 is the list of languages, here the single id 0x0409, US English, low byte first.
  if (index == 0) return Bytes{4, kUsbDescriptorTypeString, 0x09, 0x04};
  const UsbDeviceDescriptor& d = device.device_descriptor;
  // Index 0 was handled above, so a descriptor field of 0, meaning the device has no such string,
  // can never match here.
  const std::u16string* text = index == d.iManufacturer ? &device.manufacturer
                               : index == d.iProduct    ? &device.product
                               : index == d.iSerialNumber ? &device.serial
                                                          : nullptr;
  if (text == nullptr) return std::nullopt;
  // The length byte must hold 2 + 2 * chars: 126 characters give 254, while 127 would give 256 and
  // wrap to 0.
  const std::size_t chars = std::min<std::size_t>(text->size(), 126);
  Bytes out{static_cast<std::uint8_t>(2 + 2 * chars), kUsbDescriptorTypeString};
  for (std::size_t i = 0; i < chars; ++i) {
    out.push_back(static_cast<std::uint8_t>((*text)[i] & 0xFF));
    out.push_back(static_cast<std::uint8_t>((*text)[i] >> 8));
  }
  return out;
}

// Returns a function that reads a descriptor through the device's usbfs node. It keeps its own
// copy of `dev_root` and opens the node anew for each request.
UsbControlFn UsbfsControl(std::filesystem::path dev_root) {
  return [dev_root](unsigned bus, unsigned devnum, std::uint16_t value, std::uint16_t index,
                    std::uint16_t length) -> std::optional<Bytes> {
    // Both numbers must fit the three-digit names usbfs uses, so bus 1, device 5 becomes 001/005
    // and the text always fits `name`.
    if (bus == 0 || bus > 999 || devnum == 0 || devnum > 999) return std::nullopt;
    char name[16];
    std::snprintf(name, sizeof name, "%03u/%03u", bus, devnum);
    const std::filesystem::path node = dev_root / "bus" / "usb" / name;
    // Usbfs demands write access for control transfers, even those that only read.
    const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    Bytes data(length);
    usbdevfs_ctrltransfer request{};
    request.bRequestType = 0x80;  // device to host, standard, device
    request.bRequest = 6;         // GET_DESCRIPTOR
    request.wValue = value;
    request.wIndex = index;
    request.wLength = length;
    // In milliseconds, so a device that does not respond holds the caller for about a second.
    request.timeout = 1000;
    request.data = data.data();
    const int n = ::ioctl(fd, USBDEVFS_CONTROL, &request);
    ::close(fd);
    if (n < 0) return std::nullopt;
    // The ioctl returns the number of bytes transferred, which may be fewer than asked; the unused
    // tail is dropped.
    data.resize(std::min<std::size_t>(static_cast<std::size_t>(n), length));
    return data;
  };
}

// An empty `control` is allowed; strings then come only from the tree.
std::unique_ptr<UsbBus> MakeSysfsUsbBus(SysfsDevices& devices, UsbControlFn control) {
  return std::make_unique<SysfsUsbBus>(devices, std::move(control));
}

}  // namespace platform::linuxdev
