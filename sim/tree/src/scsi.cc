// platform::ScsiTransport over the model: each request on a unit's interface
// path or volume path goes to the device's ScsiTarget.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <shared_mutex>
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
  ScsiDeviceImpl(State& s, StorageRef ref, std::u16string path, const Node& n)
      : s_(s), ref_(ref), path_(std::move(path)), target_(n.target), gate_(n.commands) {}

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
        std::shared_lock<std::shared_mutex> lock(s_.mu);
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

class ScsiTransportImpl : public platform::ScsiTransport {
 public:
  explicit ScsiTransportImpl(State& s) : s_(s) {}

  // A lookup: the tree's lock is taken shared, so the ports' opens do not
  // queue on each other.
  std::unique_ptr<platform::ScsiDevice> Open(std::u16string_view path,
                                             std::uint32_t* error) override {
    std::shared_lock<std::shared_mutex> lock(s_.mu);
    const std::optional<StorageRef> ref = s_.OpenPath(path, Query::kOpenDevicePath, error);
    if (!ref) return nullptr;
    return std::make_unique<ScsiDeviceImpl>(s_, *ref, std::u16string(path), *s_.Find(ref->node));
  }

 private:
  State& s_;
};

}  // namespace

std::unique_ptr<platform::ScsiTransport> MakeScsiTransport(UsbTree::State& state) {
  return std::make_unique<ScsiTransportImpl>(state);
}

}  // namespace sim::internal
