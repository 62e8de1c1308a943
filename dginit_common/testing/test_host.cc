/*
 * Connects the engines' plain function callbacks to a simulated drive. The static callbacks find
 * their TestHost through a global table indexed by port, then Send runs and logs a command, or
 * Progress edits the status byte. Stop and unplug switches are compared with running call counts.
 * The table holds one host per port, and a host must outlive the calls made on its port.
 */
#include "test_host.h"

#include <array>
#include <span>

#include "shared/dginit_records.h"

namespace dginit_common::testing {
namespace {

// The hosts by port, as the station keeps its per-port state.
std::array<std::atomic<TestHost*>, 256> g_hosts{};

constexpr std::uint8_t kStatusBit6 = 0x40;

}  // namespace

TestHost::TestHost(std::uint8_t port, sim::Drive* drive) : port_(port), drive_(drive) { g_hosts[port] = this; }

TestHost::~TestHost() { g_hosts[port_] = nullptr; }

void TestHost::DriveGoneAtCommand(std::uint32_t n) { gone_at_ = n; }

void TestHost::StopAtFraction(float fraction, std::uint32_t occurrence) {
  stop_fraction_ = fraction;
  // A count of 0 leaves the switch off; the count is written after the fraction it belongs to.
  stop_fraction_left_ = occurrence;
}

std::vector<LoggedCommand> TestHost::Commands() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

int TestHost::CommandCallback(std::uint32_t user_data, std::uint8_t target, SptiCommand* request, int timeout_s,
                              std::uint8_t port) {
  TestHost* host = g_hosts[port];
  // A port without a host answers 0, the same as a failed command.
  return host == nullptr ? 0 : host->Send(user_data, target, request, timeout_s);
}

void TestHost::ProgressCallback(std::uint8_t port, std::uint8_t, std::uint8_t* status, float fraction) {
  TestHost* host = g_hosts[port];
  if (host == nullptr) return;
  if (host->on_progress) host->on_progress(fraction);
  // The comparison is exact, so the test must pass the very float the engine reports. With an
  // occurrence of 2 the first match only counts down and the second sets `stopped_`, which nothing
  // resets.
  if (fraction == host->stop_fraction_.load() && host->stop_fraction_left_ > 0 && --host->stop_fraction_left_ == 0)
    host->stopped_ = true;
  host->Progress(status);
}

int TestHost::Send(std::uint32_t user_data, std::uint8_t target, SptiCommand* request, int timeout_s) {
  // Counting starts at 1, so a `gone_at_` of 0 matches no call.
  const std::uint32_t call = ++command_calls_;
  user_data_seen_ = user_data;
  if (call == gone_at_) {  // the drive's own unplug fault, on this very command
    sim::FaultRule rule;
    // Sets the rule's vendor flag from this command's first byte, so that the rule fits the
    // command about to run.
    rule.vendor = request->CdbLength > 0 && request->Cdb[0] == 0xE0;
    rule.action = sim::FaultAction::kUnplugBefore;
    drive_->AddFault(rule);
  }
  LoggedCommand entry;
  entry.cdb.assign(request->Cdb, request->Cdb + request->CdbLength);
  entry.direction = request->Direction;
  entry.length = request->DataLength;
  entry.target = target;
  entry.timeout_s = timeout_s;
  if (request->Direction == kSptiDataOut && request->Data != nullptr) {
    const auto* out = static_cast<const std::uint8_t*>(request->Data);
    // Copied before the hook and the drive run, so the log keeps the data as the engine handed it
    // over.
    entry.data.assign(out, out + request->DataLength);
  }
  if (before_) before_(entry.cdb);
  int result = 0;
  // With the drive gone nothing is executed, but the command is still logged, with result 0.
  if (drive_->Present()) {
    const auto direction = request->Direction == kSptiDataOut  ? sim::DataDirection::kOut
                           : request->Direction == kSptiDataIn ? sim::DataDirection::kIn
                                                               : sim::DataDirection::kNone;
    std::span<std::uint8_t> data;
    if (direction != sim::DataDirection::kNone && request->Data != nullptr)
      data = std::span<std::uint8_t>(static_cast<std::uint8_t*>(request->Data), request->DataLength);
    const sim::ScsiReply reply = drive_->Execute(entry.cdb, direction, data, 90);
    result = reply.completed && reply.status == 0 ? 1 : 0;
  }
  entry.result = result;
  std::lock_guard<std::mutex> lock(mu_);
  // Logged only after execution: a command still running is counted by CommandCalls but missing
  // from Commands, and concurrent commands appear in the order they finish.
  log_.push_back(std::move(entry));
  return result;
}

void TestHost::Progress(std::uint8_t* status) {
  const std::uint32_t call = ++progress_calls_;
  *status = static_cast<std::uint8_t>(*status & ~kStatusBit6);
  // From call `stop_at_` on every call stops, not just that one, and an absent drive stops them
  // too.
  const bool stop = (stop_at_ != 0 && call >= stop_at_) || stopped_ || !drive_->Present();
  // Statuses 145 and 147 are never replaced. Bit 6 is cleared before this test, so an incoming 209
  // counts as 145.
  if (stop && *status != 145 && *status != 147) *status = kStopStatus;
}

}  // namespace dginit_common::testing
