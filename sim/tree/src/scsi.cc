// platform::ScsiTransport over the model: each request on a unit's interface
// path or volume path goes to the device's ScsiTarget.
#include <algorithm>
#include <cstring>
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
  ScsiDeviceImpl(State& s, StorageRef ref, std::u16string path, std::shared_ptr<CommandGate> gate)
      : s_(s), ref_(ref), path_(std::move(path)), gate_(std::move(gate)) {}

  platform::ScsiResult Execute(const platform::ScsiRequest& request) override {
    if (request.cdb.empty() || request.cdb.size() > platform::kMaxCdbBytes)
      return Failed(platform::kErrorInvalidParameter);
    // One command of the device at a time; a change of topology waits for it,
    // and this command waits behind a change that is waiting.
    { std::lock_guard<std::mutex> turn(gate_->turnstile); }
    std::lock_guard<std::mutex> serial(gate_->running);
    GateHeld held(gate_.get());
    std::shared_ptr<ScsiTarget> target;
    {
      std::lock_guard<std::mutex> lock(s_.mu);
      const Node* n = Present();
      if (n == nullptr) return Failed(platform::kErrorDeviceNotConnected);
      if (auto error = s_.faults.Take(Query::kScsiRequest, path_, n->instance_id))
        return Failed(*error);
      target = n->target;
    }
    if (!target) return Failed(platform::kErrorGenFailure);
    const auto direction = static_cast<DataDirection>(request.direction);
    std::span<std::uint8_t> data = request.direction == platform::ScsiDirection::kNone
                                       ? std::span<std::uint8_t>()
                                       : request.data;
    const ScsiReply reply =
        target->ExecuteOnUnit(ref_.lun, request.cdb, direction, data, request.timeout_seconds);
    if (!reply.completed) {
      std::lock_guard<std::mutex> lock(s_.mu);
      return Failed(Present() == nullptr ? platform::kErrorDeviceNotConnected
                                         : platform::kErrorGenFailure);
    }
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

  // The device as it was when opened; mu held.
  const Node* Present() const {
    const Node* n = s_.Find(ref_.node);
    return n != nullptr && n->present && n->generation == ref_.generation ? n : nullptr;
  }

  State& s_;
  const StorageRef ref_;
  const std::u16string path_;
  const std::shared_ptr<CommandGate> gate_;
};

class ScsiTransportImpl : public platform::ScsiTransport {
 public:
  explicit ScsiTransportImpl(State& s) : s_(s) {}

  std::unique_ptr<platform::ScsiDevice> Open(std::u16string_view path,
                                             std::uint32_t* error) override {
    std::lock_guard<std::mutex> lock(s_.mu);
    const std::optional<StorageRef> ref = s_.OpenPath(path, Query::kOpenDevicePath, error);
    if (!ref) return nullptr;
    return std::make_unique<ScsiDeviceImpl>(s_, *ref, std::u16string(path),
                                            s_.Find(ref->node)->commands);
  }

 private:
  State& s_;
};

}  // namespace

std::unique_ptr<platform::ScsiTransport> MakeScsiTransport(UsbTree::State& state) {
  return std::make_unique<ScsiTransportImpl>(state);
}

}  // namespace sim::internal
