// platform::ScsiTransport over the model: each request on a unit's interface
// path or volume path goes to the device's ScsiTarget.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "platform/system_error.h"
#include "tree_state.h"

namespace sim::internal {
namespace {

using State = UsbTree::State;

platform::ScsiResult Failed(std::uint32_t error) {
  platform::ScsiResult r;
  r.outcome = platform::ScsiOutcome::kRequestFailed;
  r.error = error;
  return r;
}

class ScsiDeviceImpl : public platform::ScsiDevice {
 public:
  // What the command needs of the device, taken at the open: the target stays
  // what it is while the node keeps its generation.
  ScsiDeviceImpl(State& s, StorageRef ref, std::u16string path,
                 std::shared_ptr<ScsiTarget> target, std::shared_ptr<CommandGate> gate)
      : s_(s), ref_(ref), path_(std::move(path)), target_(std::move(target)),
        gate_(std::move(gate)) {}

  platform::ScsiResult Execute(const platform::ScsiRequest& request) override {
    if (request.cdb.empty() || request.cdb.size() > platform::kMaxCdbBytes)
      return Failed(platform::kErrorInvalidParameter);
    // One command of the device at a time; a change of topology waits for it,
    // and this command waits behind a change that is waiting. The tree's own
    // lock is not taken: the gate says whether the device is still there.
    { std::lock_guard<std::mutex> turn(gate_->turnstile); }
    std::lock_guard<std::mutex> serial(gate_->running);
    GateHeld held(gate_.get());
    if (!Present()) return Failed(platform::kErrorDeviceNotConnected);
    if (s_.faults.Armed()) {
      std::u16string instance_id;
      {
        std::shared_lock<internal::ShapeMutex> lock(s_.mu);
        if (const Node* n = s_.Find(ref_.node)) instance_id = n->instance_id;
      }
      if (auto error = s_.faults.Take(Query::kScsiRequest, path_, instance_id)) return Failed(*error);
    }
    if (!target_) return Failed(platform::kErrorGenFailure);
    const auto direction = static_cast<DataDirection>(request.direction);
    std::span<std::uint8_t> data = request.direction == platform::ScsiDirection::kNone
                                       ? std::span<std::uint8_t>()
                                       : request.data;
    const ScsiReply reply =
        target_->ExecuteOnUnit(ref_.lun, request.cdb, direction, data, request.timeout_seconds);
    if (!reply.completed)
      return Failed(Present() ? platform::kErrorGenFailure : platform::kErrorDeviceNotConnected);
    platform::ScsiResult r;
    r.status = reply.status;
    r.outcome = platform::ClassifyScsi(true, reply.status);
    r.transferred =
        std::min<std::uint32_t>(reply.transferred, static_cast<std::uint32_t>(data.size()));
    const std::size_t sense =
        std::min<std::size_t>({reply.sense_length, reply.sense.size(), request.sense.size()});
    if (sense != 0) std::memcpy(request.sense.data(), reply.sense.data(), sense);
    r.sense_length = static_cast<std::uint8_t>(sense);
    return r;
  }

 private:
  // Marks the gate as this thread's while its command runs.
  class GateHeld {
   public:
    explicit GateHeld(CommandGate* gate) : outer_(std::exchange(GateHeldHere(), gate)) {}
    ~GateHeld() { GateHeldHere() = outer_; }

   private:
    CommandGate* const outer_;
  };

  // The device is as it was when opened: present in the same generation.
  bool Present() const { return gate_->live.load(std::memory_order_acquire) == ref_.generation; }

  State& s_;
  const StorageRef ref_;
  const std::u16string path_;
  const std::shared_ptr<ScsiTarget> target_;
  const std::shared_ptr<CommandGate> gate_;
};

// What a thread's last opens found. The ports' workers open their own device
// for every command, and each port's drive re-enumerates a few times in an
// MP: an open of a unit's path stays good for as long as that device keeps the
// generation it was found in (its path and target stay what they were until it
// detaches), whatever the other ports' drives do; an open of a volume or a
// letter, which a mount changes, only while the tree's shape count is the one
// it was found at.
class OpenCache {
 public:
  struct Entry {
    std::uint64_t tree = 0;  // the tree's serial, 0: unused
    std::uint64_t shape = 0;
    bool unit = false;  // a unit's path: good while its device is as found
    std::u16string path;
    StorageRef ref;
    bool has_target = false;
    std::weak_ptr<ScsiTarget> target;
    std::weak_ptr<CommandGate> gate;
  };

  static OpenCache& Here() {
    thread_local OpenCache cache;
    return cache;
  }

  // The entry for `path` of tree `tree` that may still be good, or null:
  // found at `shape` (the tree's shape count now), or a unit's, whose device
  // the caller asks whether it kept its generation. While a path has several
  // holders (`shared_paths`) only the shape count tells which one it names.
  const Entry* Find(std::uint64_t tree, std::uint64_t shape, int shared_paths,
                    std::u16string_view path) const {
    for (const Entry& e : entries_) {
      if (e.tree != tree || e.path != path) continue;
      return e.shape == shape || (e.unit && shared_paths == 0) ? &e : nullptr;
    }
    return nullptr;
  }
  void Keep(std::uint64_t tree, std::uint64_t shape, std::u16string_view path,
            const StorageRef& ref, const Node& n) {
    Entry* e = nullptr;
    for (Entry& candidate : entries_)
      if (candidate.tree == tree && candidate.path == path) e = &candidate;
    if (e == nullptr) {
      e = &entries_[next_];
      next_ = (next_ + 1) % entries_.size();
    }
    e->tree = tree;
    e->shape = shape;
    e->unit = ref.volume < 0;  // letters name volumes
    e->path.assign(path);
    e->ref = ref;
    e->has_target = n.target != nullptr;
    e->target = n.target;
    e->gate = n.commands;
  }

 private:
  std::array<Entry, 4> entries_;
  std::size_t next_ = 0;
};

class ScsiTransportImpl : public platform::ScsiTransport {
 public:
  explicit ScsiTransportImpl(State& s) : s_(s) {}

  // A lookup: the tree's lock is taken shared, so the ports' opens do not
  // queue on each other, and not at all when this thread opened the same path
  // before and it still names what it named (and no fault is armed).
  std::unique_ptr<platform::ScsiDevice> Open(std::u16string_view path,
                                             std::uint32_t* error) override {
    OpenCache& cache = OpenCache::Here();
    if (!s_.faults.Armed()) {
      const std::uint64_t shape = s_.mu.Shape();
      if (const OpenCache::Entry* e =
              cache.Find(s_.serial, shape, s_.shared_storage_paths.load(), path)) {
        std::shared_ptr<ScsiTarget> target = e->target.lock();
        std::shared_ptr<CommandGate> gate = e->gate.lock();
        const bool as_found =
            gate && (e->shape == shape ||
                     gate->live.load(std::memory_order_acquire) == e->ref.generation);
        if (as_found && (target || !e->has_target)) {
          if (error != nullptr) *error = platform::kErrorSuccess;
          return std::make_unique<ScsiDeviceImpl>(s_, e->ref, std::u16string(path),
                                                  std::move(target), std::move(gate));
        }
      }
    }
    std::shared_lock<ShapeMutex> lock(s_.mu);
    const std::uint64_t shape = s_.mu.Shape();
    const std::optional<StorageRef> ref = s_.OpenPath(path, Query::kOpenDevicePath, error);
    if (!ref) return nullptr;
    const Node& n = *s_.Find(ref->node);
    if (!s_.faults.Armed()) cache.Keep(s_.serial, shape, path, *ref, n);
    return std::make_unique<ScsiDeviceImpl>(s_, *ref, std::u16string(path), n.target, n.commands);
  }

 private:
  State& s_;
};

}  // namespace

std::unique_ptr<platform::ScsiTransport> MakeScsiTransport(UsbTree::State& state) {
  return std::make_unique<ScsiTransportImpl>(state);
}

}  // namespace sim::internal
