// platform::DeviceNodes over the model's device-node table.
#include <algorithm>

#include "platform/system_error.h"
#include "platform/text.h"
#include "tree_state.h"

namespace sim::internal {
namespace {

using State = UsbTree::State;

class DeviceNodesImpl : public platform::DeviceNodes {
 public:
  explicit DeviceNodesImpl(State& s) : s_(s) {}

  std::optional<std::vector<platform::DeviceInterface>> PresentInterfaces(
      const platform::Guid& class_guid) override {
    std::lock_guard<internal::ShapeMutex> lock(s_.mu);
    // An injected failure gives nullopt with the last error set, which callers can tell from the
    // empty list returned when no interface matches.
    if (const auto error = s_.faults.Take(Query::kInterfaceList, platform::GuidText(class_guid))) {
      platform::SetLastError(*error);
      return std::nullopt;
    }
    std::vector<platform::DeviceInterface> out;
    for (const auto& [devinst, d] : s_.devnodes)
      for (const auto& [g, path] : d.interfaces)
        if (g == class_guid) out.push_back(platform::DeviceInterface{path, devinst});
    return out;
  }

  platform::DevInst Root() override { return s_.root_devinst; }

  // The parent's number is looked up too, so one that is not in the table comes back as 0.
  platform::DevInst Parent(platform::DevInst node) override {
    std::lock_guard<internal::ShapeMutex> lock(s_.mu);
    const DevNode* d = Find(node);
    return d != nullptr && s_.devnodes.count(d->parent) ? d->parent : 0;
  }

  platform::DevInst Child(platform::DevInst node) override {
    std::lock_guard<internal::ShapeMutex> lock(s_.mu);
    const DevNode* d = Find(node);
    return d != nullptr && !d->children.empty() ? d->children.front() : 0;
  }

  // Returns the entry after `node` in its parent's child list. With children 5, 8, 9 the sibling
  // of 8 is 9 and that of 9 is 0, so Child and then repeated Sibling calls walk the list in order.
  platform::DevInst Sibling(platform::DevInst node) override {
    std::lock_guard<internal::ShapeMutex> lock(s_.mu);
    const DevNode* d = Find(node);
    const DevNode* parent = d != nullptr ? Find(d->parent) : nullptr;
    if (parent == nullptr) return 0;
    auto it = std::find(parent->children.begin(), parent->children.end(), node);
    return it != parent->children.end() && it + 1 != parent->children.end() ? *(it + 1) : 0;
  }

  std::optional<std::u16string> InstanceId(platform::DevInst node) override {
    std::lock_guard<internal::ShapeMutex> lock(s_.mu);
    const DevNode* d = Find(node);
    // The order of the tests matters: an unknown node returns before `d` is dereferenced and
    // before Take uses up a fault's count.
    if (d == nullptr || s_.faults.Take(Query::kInstanceIdProperty, d->instance_id))
      return std::nullopt;
    return d->instance_id;
  }

  std::optional<std::u16string> DriverKey(platform::DevInst node) override {
    std::lock_guard<internal::ShapeMutex> lock(s_.mu);
    const DevNode* d = Find(node);
    if (d == nullptr || d->driver_key.empty() ||
        s_.faults.Take(Query::kDriverKeyProperty, d->instance_id))
      return std::nullopt;
    return d->driver_key;
  }

  // When several nodes share an instance id, the first one listed wins. Calling front() relies on
  // no id being kept with an empty list.
  platform::DevInst Locate(std::u16string_view instance_id) override {
    std::lock_guard<internal::ShapeMutex> lock(s_.mu);
    if (s_.faults.Take(Query::kLocate, instance_id)) return 0;
    auto it = s_.instance_ids.find(PathKey(instance_id));
    return it == s_.instance_ids.end() ? 0 : it->second.front();
  }

  // Changes nothing in the tree's shape: it only counts the request on the present nodes with this
  // devinst. A listed node gives true even if no counter moved.
  bool Reenumerate(platform::DevInst node) override {
    std::lock_guard<internal::ShapeMutex> lock(s_.mu);
    if (Find(node) == nullptr) return false;
    for (auto& [id, n] : s_.nodes)
      if (n.present && n.devinst == node) ++n.counters.devnode_reenumerations;
    return true;
  }

 private:
  // Call with s_.mu held; the pointer is for use under that lock only.
  const DevNode* Find(platform::DevInst node) const {
    auto it = s_.devnodes.find(node);
    return it == s_.devnodes.end() ? nullptr : &it->second;
  }

  State& s_;
};

}  // namespace

// The result keeps a reference to `state`, which must outlive it.
std::unique_ptr<platform::DeviceNodes> MakeDeviceNodes(UsbTree::State& state) {
  return std::make_unique<DeviceNodesImpl>(state);
}

}  // namespace sim::internal
