/*
 * Answers device tree queries from snapshots of the sysfs tree. Each lookup takes its own
 * snapshot, so two calls in a row may see different trees, and a node found by one may be unknown
 * to the next. An unknown node gives 0, no value or false, depending on the method. Callers walk
 * the tree with Child for the first child and Sibling for the following ones.
 */
#include "platform/linux/device_nodes_sysfs.h"

#include <algorithm>

#include "platform/device_events.h"
#include "platform/text.h"

namespace platform::linuxdev {
namespace {

class SysfsDeviceNodes : public DeviceNodes {
 public:
  explicit SysfsDeviceNodes(SysfsDevices& devices) : devices_(devices) {}

  std::optional<std::vector<DeviceInterface>> PresentInterfaces(const Guid& class_guid) override {
    const auto tree = devices_.Snapshot();
    std::vector<DeviceInterface> out;
    if (class_guid == kGuidDevInterfaceUsbHostController) {
      for (const Controller& c : tree->controllers)
        out.push_back(DeviceInterface{c.interface_path, c.devinst});
    } else if (class_guid == kGuidDevInterfaceUsbDevice) {
      for (const UsbNode& n : tree->nodes)
        if (n.kind != NodeKind::kRootHub) out.push_back(DeviceInterface{n.interface_path, n.devinst});
    } else if (class_guid == kGuidDevInterfaceUsbHub) {
      // The prefix and the name are put together as in DiffBroadcasts, so a listed hub and its
      // broadcasts carry the same path.
      for (const UsbNode& n : tree->nodes)
        if (n.is_hub()) out.push_back(DeviceInterface{u"\\\\?\\" + n.hub_name, n.devinst});
    } else if (class_guid == kGuidDevInterfaceDisk || class_guid == kGuidDevInterfaceCdrom) {
      const bool cdrom = class_guid == kGuidDevInterfaceCdrom;
      for (const Unit& u : tree->units)
        if (u.cdrom == cdrom) out.push_back(DeviceInterface{u.interface_path, u.devinst});
    }
    // A class not handled above gives an empty list, not a missing value.
    return out;
  }

  DevInst Root() override { return kRootDevInst; }

  DevInst Parent(DevInst node) override {
    const auto tree = devices_.Snapshot();
    const DevNode* d = Find(*tree, node);
    // A parent number that is not in the tree itself counts as no parent.
    return d != nullptr && Find(*tree, d->parent) != nullptr ? d->parent : 0;
  }

  DevInst Child(DevInst node) override {
    const auto tree = devices_.Snapshot();
    const DevNode* d = Find(*tree, node);
    return d != nullptr && !d->children.empty() ? d->children.front() : 0;
  }

  DevInst Sibling(DevInst node) override {
    const auto tree = devices_.Snapshot();
    const DevNode* d = Find(*tree, node);
    const DevNode* parent = d != nullptr ? Find(*tree, d->parent) : nullptr;
    if (parent == nullptr) return 0;
    // The order is that of the parent's list: with children 5, 7 and 9, the sibling of 5 is 7 and
    // that of 9 is 0.
    auto it = std::find(parent->children.begin(), parent->children.end(), node);
    return it != parent->children.end() && it + 1 != parent->children.end() ? *(it + 1) : 0;
  }

  std::optional<std::u16string> InstanceId(DevInst node) override {
    const auto tree = devices_.Snapshot();
    const DevNode* d = Find(*tree, node);
    if (d == nullptr) return std::nullopt;
    return d->instance_id;
  }

  std::optional<std::u16string> DriverKey(DevInst node) override {
    const auto tree = devices_.Snapshot();
    const DevNode* d = Find(*tree, node);
    // An empty key is reported as no value, the same as an unknown node.
    if (d == nullptr || d->driver_key.empty()) return std::nullopt;
    return d->driver_key;
  }

  DevInst Locate(std::u16string_view instance_id) override {
    const auto tree = devices_.Snapshot();
    // A linear search; the first match in the table's order wins.
    for (const auto& [devinst, d] : tree->devnodes)
      if (EqualsNoCase(d.instance_id, instance_id)) return devinst;
    return 0;
  }

  // The kernel enumerates by itself; a node that is there is as the system has it.
  bool Reenumerate(DevInst node) override {
    const auto tree = devices_.Snapshot();
    return Find(*tree, node) != nullptr;
  }

 private:
  // The result points into `tree`, so the caller has to hold its snapshot for as long as it uses
  // the pointer.
  static const DevNode* Find(const SysfsTree& tree, DevInst node) {
    auto it = tree.devnodes.find(node);
    return it == tree.devnodes.end() ? nullptr : &it->second;
  }

  // Held by reference: the SysfsDevices must outlive this object.
  SysfsDevices& devices_;
};

}  // namespace

std::unique_ptr<DeviceNodes> MakeSysfsDeviceNodes(SysfsDevices& devices) {
  return std::make_unique<SysfsDeviceNodes>(devices);
}

}  // namespace platform::linuxdev
