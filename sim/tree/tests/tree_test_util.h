// Helpers of the simulated tree's tests: a window that records notifications and
// a walk over the platform's USB queries.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device_events.h"
#include "platform/format.h"
#include "platform/text.h"
#include "sim/usb_tree.h"
#include "window_thread.h"

namespace sim::testing {

struct Notice {
  platform::WParam event;
  platform::DeviceBroadcastType type;
  std::u16string name;
  std::uint32_t unit_mask;
  std::uint16_t flags;
};

// A window registered for USB device interfaces (and optionally disk interfaces
// and volumes) that keeps what it is sent.
class Recorder {
 public:
  explicit Recorder(platform::DeviceEvents& events, bool disks = false, bool volumes = true)
      : events_(events),
        window_([this](platform::Hwnd, std::uint32_t m, platform::WParam w, platform::LParam l) {
          if (m == platform::kWmDeviceChange) Keep(w, l);
          return platform::LResult{0};
        }) {
    regs_.push_back(
        events_.RegisterDeviceInterfaces(window_.hwnd(), platform::kGuidDevInterfaceUsbDevice));
    if (disks)
      regs_.push_back(
          events_.RegisterDeviceInterfaces(window_.hwnd(), platform::kGuidDevInterfaceDisk));
    if (volumes) regs_.push_back(events_.RegisterVolumes(window_.hwnd()));
  }
  ~Recorder() {
    for (auto r : regs_) events_.Unregister(r);
  }

  std::vector<Notice> Take() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Notice> out;
    out.swap(notices_);
    return out;
  }
  // "+name" for an arrival, "-name" for a removal; volumes as "+E:" / "-E:".
  std::vector<std::u16string> TakeText() {
    std::vector<std::u16string> out;
    for (const Notice& n : Take()) {
      std::u16string what = n.name;
      if (n.type == platform::DeviceBroadcastType::kVolume) {
        what.clear();
        for (int i = 0; i < 26; ++i)
          if (n.unit_mask & (1u << i)) what += platform::Format(u"%c:", u'A' + i);
      }
      out.push_back((n.event == platform::kDbtDeviceArrival ? u"+" : u"-") + what);
    }
    return out;
  }
  void Unregister() {
    for (auto r : regs_) events_.Unregister(r);
    regs_.clear();
  }

 private:
  void Keep(platform::WParam w, platform::LParam l) {
    const auto* b = reinterpret_cast<const platform::DeviceBroadcast*>(l);
    std::lock_guard<std::mutex> lock(mu_);
    notices_.push_back(Notice{w, b->type, b->name, b->unit_mask, b->volume_flags});
  }

  platform::DeviceEvents& events_;
  std::mutex mu_;
  std::vector<Notice> notices_;
  std::vector<platform::DeviceEvents::Registration> regs_;
  platform::testing::WindowThread window_;
};

// What a walk over host controllers, root hubs and hubs finds, by topology path
// ("1-0-2" for port 3 of the second controller's root hub): for hubs "hub:<name>",
// for devices "dev:<driver key>".
inline void WalkHub(platform::UsbBus& bus, const std::u16string& name, const std::u16string& path,
                    std::map<std::u16string, std::u16string>* out) {
  auto hub = bus.OpenHub(u"\\\\.\\" + name);
  if (!hub) return;
  (*out)[path] = u"hub:" + name;
  auto info = hub->NodeInformation();
  if (!info) return;
  for (std::uint32_t p = 1; p <= info->number_of_ports; ++p) {
    auto c = hub->ConnectionInformationEx(p);
    if (!c || c->connection_status == platform::kUsbNoDeviceConnected) continue;
    const std::u16string port_path = path + platform::Format(u"-%u", p - 1);
    if (c->device_is_hub) {
      auto child = hub->ConnectionName(p);
      if (child && !child->empty()) WalkHub(bus, *child, port_path, out);
    } else if (auto key = hub->ConnectionDriverKeyName(p)) {
      (*out)[port_path] = u"dev:" + *key;
    }
  }
}

inline std::map<std::u16string, std::u16string> Walk(UsbTree& tree) {
  std::map<std::u16string, std::u16string> out;
  auto controllers = tree.nodes().PresentInterfaces(platform::kGuidDevInterfaceUsbHostController);
  if (!controllers) return out;
  for (std::size_t i = 0; i < controllers->size(); ++i) {
    auto hc = tree.usb().OpenHostController((*controllers)[i].path);
    if (!hc) continue;
    if (auto root = hc->RootHubName())
      WalkHub(tree.usb(), *root, platform::Format(u"%u-0", static_cast<unsigned>(i)), &out);
  }
  return out;
}

// A device with one removable disk unit and the given volumes.
inline DeviceSpec Drive(std::u16string serial, std::vector<VolumeSpec> volumes = {}) {
  DeviceSpec d;
  d.manufacturer = u"QV";
  d.product = u"USB DISK";
  d.serial = std::move(serial);
  d.luns[0].volumes = std::move(volumes);
  return d;
}

inline LunSpec Cdrom(std::vector<VolumeSpec> volumes) {
  LunSpec l;
  l.kind = LunKind::kCdrom;
  l.volumes = std::move(volumes);
  return l;
}

inline VolumeSpec Volume(std::u16string label, char16_t letter = 0) {
  VolumeSpec v;
  v.label = std::move(label);
  v.total_clusters = 1000;
  v.free_clusters = 900;
  v.letter = letter;
  return v;
}

}  // namespace sim::testing
