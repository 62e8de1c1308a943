/*
 * Plays a SCSI device from a script. Execute logs each command, then answers with the oldest
 * queued reply, else with what the handler returns, else with success for the whole buffer. One
 * mutex guards the log, the queue, the handler and the host pointer, so they can be changed or
 * read while commands run on other threads.
 */
#include "sim/scripted_target.h"

#include <algorithm>
#include <cstring>

namespace sim {

void ScriptedTarget::QueueReply(const ScsiReply& reply, std::vector<std::uint8_t> fill) {
  std::lock_guard<std::mutex> lock(mu_);
  replies_.push_back(Queued{reply, std::move(fill)});
}

void ScriptedTarget::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  handler_ = std::move(handler);
}

std::vector<ScriptedTarget::Command> ScriptedTarget::Commands() const {
  std::lock_guard<std::mutex> lock(mu_);
  return commands_;
}

TargetHost* ScriptedTarget::host() const {
  std::lock_guard<std::mutex> lock(mu_);
  return host_;
}

ScsiReply ScriptedTarget::Execute(std::span<const std::uint8_t> cdb, DataDirection direction,
                                  std::span<std::uint8_t> data, std::uint32_t timeout_seconds) {
  Command c;
  c.cdb.assign(cdb.begin(), cdb.end());
  c.direction = direction;
  if (direction == DataDirection::kOut) c.data_out.assign(data.begin(), data.end());
  c.data_size = data.size();
  c.data_address = data.data();
  c.timeout_seconds = timeout_seconds;
  // Copied under the lock but called after its release, so a handler can itself use Commands() or
  // QueueReply() without deadlock.
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    commands_.push_back(c);
    if (!replies_.empty()) {
      Queued q = std::move(replies_.front());
      replies_.pop_front();
      if (direction == DataDirection::kIn) {
        const std::size_t n = std::min(q.fill.size(), data.size());
        if (n != 0) std::memcpy(data.data(), q.fill.data(), n);
        // A reply queued with no count reports the bytes copied: 36 bytes of fill for an 18-byte
        // buffer give 18. A nonzero count stays as queued.
        if (q.reply.transferred == 0) q.reply.transferred = static_cast<std::uint32_t>(n);
      }
      return q.reply;
    }
    handler = handler_;
  }
  if (handler) return handler(c, data);
  ScsiReply good;
  good.transferred = static_cast<std::uint32_t>(data.size());
  return good;
}

void ScriptedTarget::AttachHost(TargetHost* host) {
  std::lock_guard<std::mutex> lock(mu_);
  host_ = host;
}

ScsiReply ScriptedTarget::NotCompleted() {
  ScsiReply r;
  r.completed = false;
  return r;
}

ScsiReply ScriptedTarget::CheckCondition(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq,
                                         std::uint8_t sense_length) {
  ScsiReply r;
  r.status = 0x02;
  r.sense[0] = 0x70;  // current error, fixed format
  r.sense[2] = key;
  // Counts the bytes that follow byte 7, which makes 18 in all; sense_length is passed on as
  // given.
  r.sense[7] = 10;  // additional length
  r.sense[12] = asc;
  r.sense[13] = ascq;
  r.sense_length = sense_length;
  return r;
}

}  // namespace sim
