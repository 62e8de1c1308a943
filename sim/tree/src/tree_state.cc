/*
 * Holds the model behind the simulated USB tree: its nodes, the device nodes made for them, and
 * the numbers, keys and paths they are known by. Insert only stores a node; Refresh then compares
 * what should be present with what is, and attaches or detaches down the subtree. Changes of
 * topology go through TopologyLock, which takes the command gates of the subtree before the tree's
 * lock. Notices are posted to the queue while that lock is held.
 */
#include "tree_state.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/device_nodes.h"
#include "platform/format.h"
#include "platform/text.h"

namespace sim {

using internal::Node;
using internal::NodeKind;

namespace {
// Starts at 1 because 0 marks an unused entry in the open cache. Those caches belong to threads
// and can outlive a tree, so each tree needs a number of its own. Relaxed order is enough for
// uniqueness.
std::uint64_t NextTreeSerial() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

UsbTree::State::State(platform::Clock& c) : clock(c), serial(NextTreeSerial()), queue(c) {
  mu.WakeOnRelease(&queue);
  // Made with parent 0, meaning none; Attach hangs root hubs and system disks somewhere below the
  // devinst kept here.
  root_devinst = AddDevNode(0, u"HTREE\\ROOT\\0", u"");
  usb = internal::MakeUsbBus(*this);
  device_nodes = internal::MakeDeviceNodes(*this);
  volumes = internal::MakeVolumes(*this);
  scsi = internal::MakeScsiTransport(*this);
}

// Stops the queue first, as its tasks refer to this state. Targets are gathered under the lock but
// told after its release, including those already unplugged whose detach task has not run.
UsbTree::State::~State() {
  queue.Stop();
  std::vector<std::shared_ptr<ScsiTarget>> targets;
  {
    std::lock_guard<internal::ShapeMutex> lock(mu);
    targets = detach_pending;
    for (auto& [id, n] : nodes) {
      if (n.host) n.host->Detach();
      if (n.target) targets.push_back(n.target);
    }
  }
  for (auto& t : targets) t->AttachHost(nullptr);
  mu.WakeOnRelease(nullptr);  // the queue goes before the lock
}

Node* UsbTree::State::Find(NodeId id) {
  auto it = nodes.find(id);
  return it == nodes.end() ? nullptr : &it->second;
}

const Node* UsbTree::State::Find(NodeId id) const {
  auto it = nodes.find(id);
  return it == nodes.end() ? nullptr : &it->second;
}

namespace {

// "1-0-2-11" -> {1, 0, 2, 11}; empty for anything else.
std::vector<std::uint32_t> PathNumbers(std::u16string_view path) {
  std::vector<std::uint32_t> out;
  std::uint32_t value = 0;
  bool digits = false;
  for (char16_t c : path) {
    if (c >= u'0' && c <= u'9') {
      value = value * 10 + (c - u'0');
      digits = true;
      // Checked after each digit, so the value cannot overflow: 1000 passes, 1001 makes the whole
      // path invalid.
      if (value > 1000) return {};
    } else if (c == u'-' && digits) {
      // A dash counts only after a digit, so "-1", "1--2" and, by the check after the loop, "1-"
      // all give an empty list.
      out.push_back(value);
      value = 0;
      digits = false;
    } else {
      return {};
    }
  }
  if (!digits) return {};
  out.push_back(value);
  return out;
}

}  // namespace

// Walks from a controller's root hub: "1-0-2-11" is controller 1, the fixed 0, then entries 2 and
// 11 of the port lists. Returns 0 for a bad path or an empty last port.
UsbTree::NodeId UsbTree::State::NodeAt(std::u16string_view path) const {
  std::vector<std::uint32_t> n = PathNumbers(path);
  if (n.size() < 2 || n[0] >= controllers.size() || n[1] != 0) return 0;
  NodeId id = controllers[n[0]].root;
  for (std::size_t i = 2; i < n.size(); ++i) {
    const Node* hub = Find(id);
    if (hub == nullptr || !hub->is_hub() || n[i] >= hub->ports.size()) return 0;
    id = hub->ports[n[i]];
  }
  return id;
}

// Names a port whether or not something is plugged into it. Path numbers count from 0 and ports
// from 1, so "1-0-2" gives the hub "1-0" and port 3. The outputs are written only on success.
bool UsbTree::State::ResolvePort(std::u16string_view path, NodeId* hub, std::uint32_t* port) const {
  const std::size_t dash = path.rfind(u'-');
  if (dash == std::u16string_view::npos) return false;
  std::vector<std::uint32_t> last = PathNumbers(path.substr(dash + 1));
  const Node* h = Find(NodeAt(path.substr(0, dash)));
  if (last.size() != 1 || h == nullptr || !h->is_hub() || last[0] >= h->ports.size()) return false;
  *hub = h->id;
  *port = last[0] + 1;
  return true;
}

// IDs are not reused, so a queued task that holds the ID of a removed node finds nothing.
UsbTree::NodeId UsbTree::State::Insert(Node node) {
  node.id = next_node++;
  const NodeId id = node.id;
  nodes.emplace(id, std::move(node));
  return id;
}

bool UsbTree::State::ParentPresent(const Node& n) const {
  if (n.parent == 0) return true;
  const Node* p = Find(n.parent);
  return p != nullptr && p->present;
}

// Makes presence in the subtree follow the cables. A node attaches before its children, which need
// its device node, and detaches after them. Nodes already in the right state are left alone, so
// repeating the call is harmless.
void UsbTree::State::Refresh(NodeId id, bool parent_present) {
  Node* n = Find(id);
  if (n == nullptr) return;
  const bool should = parent_present && n->cable && !n->away;
  if (should && !n->present) Attach(*n);
  for (NodeId child : std::vector<NodeId>(n->ports))
    if (child != 0) Refresh(child, should);
  n = Find(id);
  if (!should && n->present) Detach(*n);
}

bool UsbTree::State::ParentPowered(const Node& n) const {
  if (n.parent == 0) return true;
  const Node* p = Find(n.parent);
  return p != nullptr && p->powered;
}

// Unlike Refresh this ignores "away": a device keeps its power while it re-enumerates. Targets
// whose power flipped are added to the list, parents before children, and are not called here.
void UsbTree::State::UpdatePower(NodeId id, bool parent_powered,
                                 std::vector<PowerChange>* changed) {
  Node* n = Find(id);
  if (n == nullptr) return;
  const bool powered = parent_powered && n->cable;
  if (powered != n->powered && n->target)
    changed->push_back(PowerChange{n->target, n->host, powered});
  n->powered = powered;
  for (NodeId child : n->ports)
    if (child != 0) UpdatePower(child, powered, changed);
}

platform::DevInst UsbTree::State::AddDevNode(platform::DevInst parent, std::u16string instance_id,
                                             std::u16string driver_key) {
  const platform::DevInst d = next_devinst++;
  instance_ids[internal::PathKey(instance_id)].push_back(d);  // numbers only grow: in order
  devnodes[d] = internal::DevNode{parent, {}, std::move(instance_id), std::move(driver_key), {}};
  if (parent != 0) devnodes[parent].children.push_back(d);
  return d;
}

void UsbTree::State::RemoveDevNode(platform::DevInst d) {
  auto it = devnodes.find(d);
  if (it == devnodes.end()) return;
  // A copy, because each child erases itself from this list.
  for (platform::DevInst child : std::vector<platform::DevInst>(it->second.children))
    RemoveDevNode(child);
  auto ids = instance_ids.find(internal::PathKey(it->second.instance_id));
  if (ids != instance_ids.end()) {
    // Several device nodes can share an instance ID; the entry goes with the last of them.
    std::erase(ids->second, d);
    if (ids->second.empty()) instance_ids.erase(ids);
  }
  auto parent = devnodes.find(it->second.parent);
  if (parent != devnodes.end()) std::erase(parent->second.children, d);
  devnodes.erase(d);
}

// A new instance ID takes its class's next number. The key is kept after the device node is
// removed, so the device gets the same one when it returns, in whatever case its ID is spelled.
std::u16string UsbTree::State::DriverKeyFor(const std::u16string& instance_id,
                                            platform::naming::SetupClass c) {
  const std::u16string key = internal::PathKey(instance_id);
  auto it = driver_keys.find(key);
  if (it != driver_keys.end()) return it->second;  // the system keeps a device's key
  const int n = driver_key_counts[c]++;
  std::u16string text = platform::naming::DriverKey(c, n);
  driver_keys[key] = text;
  return text;
}

// Gives the lowest number free among units of the same kind: with 0 and 2 in use, 1. Detach frees
// it for the next arrival.
std::uint32_t UsbTree::State::TakeDeviceNumber(LunKind kind) {
  std::set<std::uint32_t>& used = kind == LunKind::kCdrom ? cdrom_numbers : disk_numbers;
  std::uint32_t n = 0;
  while (used.count(n)) ++n;
  used.insert(n);
  return n;
}

void UsbTree::State::PostInterface(platform::WParam event, const platform::Guid& g,
                                   const std::u16string& path) {
  platform::DeviceBroadcast b;
  b.type = platform::DeviceBroadcastType::kDeviceInterface;
  b.class_guid = g;
  b.name = path;
  queue.PostBroadcastHeld(event, b);  // mu held
}

void UsbTree::State::PostVolume(platform::WParam event, char16_t letter, std::uint16_t flags) {
  platform::DeviceBroadcast b;
  b.type = platform::DeviceBroadcastType::kVolume;
  // One bit per letter: A is bit 0, so E gives 0x10. The letter must not be 0, which Mount and
  // Unmount rule out before posting.
  b.unit_mask = 1u << (letter - u'A');
  b.volume_flags = flags;
  queue.PostBroadcastHeld(event, b);  // mu held
}

// Collects the gates of a node and all below it. The map sorts them by ID, which is the order
// TopologyLock locks them in.
void UsbTree::State::GatesOf(NodeId id,
                             std::map<NodeId, std::shared_ptr<internal::CommandGate>>* gates) const {
  const Node* n = Find(id);
  if (n == nullptr) return;
  (*gates)[id] = n->commands;
  for (NodeId child : n->ports)
    if (child != 0) GatesOf(child, gates);
}

namespace internal {

std::u16string PathKey(std::u16string_view path) {
  std::u16string key(path);
  for (char16_t& c : key)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return key;
}

namespace {

char16_t UpperAscii(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

}  // namespace

std::size_t PathKeyHash::operator()(std::u16string_view path) const {
  // Four units to a word with bit 5 of each cleared, which is the same for a
  // letter in either case (other units may collide, equality tells them apart),
  // mixed by a multiply per word.
  constexpr std::uint64_t kFold = ~0x0020002000200020ull;
  constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = path.size() * kMix;
  std::size_t i = 0;
  for (; i + 4 <= path.size(); i += 4) {
    std::uint64_t w;
    std::memcpy(&w, path.data() + i, 8);
    h = (h ^ (w & kFold)) * kMix;
    h ^= h >> 29;
  }
  // The last one to three units get the same fold, so equal paths hash alike at any length: 'a'
  // (0x61) and 'A' (0x41) both give 0x41.
  for (; i < path.size(); ++i) h = (h ^ (path[i] & 0xFFDFu)) * kMix;
  return static_cast<std::size_t>(h ^ (h >> 32));
}

bool PathKeyEqual::operator()(std::u16string_view a, std::u16string_view b) const {
  if (a.size() != b.size()) return false;
  if (a == b) return true;  // the usual case: the spelling the tree gave out
  for (std::size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

// The gate of the command now running on this thread, or null. It returns a reference because the
// command sets it and puts the old value back.
CommandGate*& GateHeldHere() {
  thread_local CommandGate* held = nullptr;
  return held;
}

// Returns with every gate of the subtree and the tree's lock held. The gates come first because a
// running command can itself take the tree's lock, and would deadlock with a change that held it
// while waiting for the gate.
TopologyLock::TopologyLock(UsbTree::State& s, UsbTree::NodeId id) {
  for (;;) {  // again when the subtree changed while its gates were taken
    {
      std::shared_lock<ShapeMutex> lock(s.mu);  // a look only
      s.GatesOf(id, &gates_);
    }
    for (auto& [node, gate] : gates_) {  // in node order, as every change takes them
      // This thread is inside that command; waiting for its end would block forever.
      if (gate.get() == GateHeldHere()) continue;
      // The turnstile holds back new commands while the next lock waits for the running one to
      // finish.
      held_.emplace_back(gate->turnstile);
      held_.emplace_back(gate->running);
    }
    model_ = std::unique_lock<internal::ShapeMutex>(s.mu);
    std::map<UsbTree::NodeId, std::shared_ptr<CommandGate>> now;
    s.GatesOf(id, &now);
    // Compares IDs and gates: a node that came or went between the two looks means another round.
    if (now == gates_) return;
    model_.unlock();
    // The locks go before the gates, which own the mutexes.
    held_.clear();
    gates_.clear();
  }
}

// Returns 0 for anything but a letter, which callers treat as "none" before they index by c - 'A'.
char16_t UpperLetter(char16_t letter) {
  if (letter >= u'a' && letter <= u'z') letter = static_cast<char16_t>(letter - u'a' + u'A');
  return letter >= u'A' && letter <= u'Z' ? letter : 0;
}

}  // namespace internal
}  // namespace sim
