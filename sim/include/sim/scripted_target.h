// A ScsiTarget for tests of the transport and the tree: records every command
// and answers from a queue of replies, then from a handler (default: good, no
// data). The handler may call host() to re-enumerate or unplug the device.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "sim/scsi_target.h"

namespace sim {

class ScriptedTarget : public ScsiTarget {
 public:
  struct Command {
    std::vector<std::uint8_t> cdb;
    DataDirection direction = DataDirection::kNone;
    std::vector<std::uint8_t> data_out;  // kOut: the bytes sent
    std::size_t data_size = 0;           // the data span's size
    const std::uint8_t* data_address = nullptr;
    std::uint32_t timeout_seconds = 0;
  };
  using Handler = std::function<ScsiReply(const Command&, std::span<std::uint8_t> data)>;

  // Replies for the next commands, in order; `fill` (kIn) is copied to the data.
  void QueueReply(const ScsiReply& reply, std::vector<std::uint8_t> fill = {});
  void SetHandler(Handler handler);
  std::vector<Command> Commands() const;
  TargetHost* host() const;

  ScsiReply Execute(std::span<const std::uint8_t> cdb, DataDirection direction,
                    std::span<std::uint8_t> data, std::uint32_t timeout_seconds) override;
  void AttachHost(TargetHost* host) override;

  // A reply of a request that did not complete, and one with a check condition.
  static ScsiReply NotCompleted();
  static ScsiReply CheckCondition(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq,
                                  std::uint8_t sense_length = 18);

 private:
  struct Queued {
    ScsiReply reply;
    std::vector<std::uint8_t> fill;
  };
  mutable std::mutex mu_;
  std::deque<Queued> replies_;     // guarded by mu_
  Handler handler_;                // guarded by mu_
  std::vector<Command> commands_;  // guarded by mu_
  TargetHost* host_ = nullptr;     // guarded by mu_
};

}  // namespace sim
