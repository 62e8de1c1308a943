#include "binsort_sim_host.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace binsort_test {

namespace {

constexpr platform::HandleKind kHostKind = platform::HandleKindCode("BSTH");

std::mutex& HostsMutex() {
  static std::mutex mu;
  return mu;
}

std::map<std::uint8_t, SimHost*>& Hosts() {
  static std::map<std::uint8_t, SimHost*> hosts;
  return hosts;
}

sim::DataDirection DirectionOf(std::uint8_t d) {
  if (d == kSptiDataOut) return sim::DataDirection::kOut;
  if (d == kSptiDataIn) return sim::DataDirection::kIn;
  return sim::DataDirection::kNone;
}

}  // namespace

SimHost::SimHost(sim::Drive* drive, std::uint8_t port)
    : drive_(drive), port_(port), handle_(this, kHostKind) {
  std::lock_guard<std::mutex> lock(HostsMutex());
  Hosts()[port] = this;
}

SimHost::~SimHost() {
  std::lock_guard<std::mutex> lock(HostsMutex());
  if (Hosts()[port_] == this) Hosts().erase(port_);
}

int SimHost::CommandCallback(std::uint32_t user, std::uint8_t /*target*/, SptiCommand* command,
                             std::uint32_t timeout_seconds, std::uint8_t /*port*/) {
  SimHost* host = platform::ResolveHandleAs<SimHost>(user, kHostKind);
  if (!host || !command) return 0;
  return host->Execute(*command, timeout_seconds);
}

void SimHost::ProgressCallback(std::uint8_t port, std::uint8_t /*target*/, std::uint8_t* status, float fraction) {
  SimHost* host = nullptr;
  {
    std::lock_guard<std::mutex> lock(HostsMutex());
    auto it = Hosts().find(port);
    if (it != Hosts().end()) host = it->second;
  }
  if (host && status) host->Report(status, fraction);
}

int SimHost::Execute(SptiCommand& c, std::uint32_t timeout_seconds) {
  LoggedCommand entry;
  std::copy_n(c.Cdb, std::min<std::size_t>(c.CdbLength, 16), entry.cdb.begin());
  entry.direction = c.Direction;
  entry.length = c.DataLength;
  entry.timeout = timeout_seconds;
  auto* bytes = static_cast<std::uint8_t*>(c.Data);
  if (c.Direction == kSptiDataOut && bytes) entry.data_out.assign(bytes, bytes + c.DataLength);
  int ok = 0;
  if (!drive_) {
    ok = answer ? answer(c) : 0;
  } else if (drive_->Present()) {  // a gone drive fails at once
    const sim::DataDirection dir = DirectionOf(c.Direction);
    std::span<std::uint8_t> data;
    if (dir != sim::DataDirection::kNone && bytes) data = std::span<std::uint8_t>(bytes, c.DataLength);
    const sim::ScsiReply r =
        drive_->Execute(std::span<const std::uint8_t>(c.Cdb, c.CdbLength), dir, data, timeout_seconds);
    ok = r.completed && r.status == 0;
  }
  entry.ok = ok != 0;
  std::lock_guard<std::mutex> lock(mu_);
  commands_.push_back(std::move(entry));
  return ok;
}

void SimHost::Report(std::uint8_t* status, float fraction) {
  std::size_t call = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    progress_.push_back(ProgressCall{*status, fraction});
    call = progress_.size();
    // The station's host clears the engine's "late refresh" bit.
    *status &= static_cast<std::uint8_t>(~sortstatus::kStaleBit);
    for (const auto& [at, code] : writes_)
      if (at == call) *status = code;
  }
  if (on_progress) on_progress(call, status);
}

void SimHost::WriteStatusAt(std::size_t call, std::uint8_t code) {
  std::lock_guard<std::mutex> lock(mu_);
  writes_.emplace_back(call, code);
}

std::vector<LoggedCommand> SimHost::Commands() const {
  std::lock_guard<std::mutex> lock(mu_);
  return commands_;
}

std::vector<ProgressCall> SimHost::Progress() const {
  std::lock_guard<std::mutex> lock(mu_);
  return progress_;
}

void SimHost::ClearLog() {
  std::lock_guard<std::mutex> lock(mu_);
  commands_.clear();
  progress_.clear();
}

sim::FlashProfile SortingProfile() {
  sim::FlashProfile p;
  p.name = "sorting";
  p.flash_id = {0x2C, 0x84, 0x64, 0x3C, 0xA5, 0x00, 0x00, 0x00};
  p.ce_count = 1;
  p.planes = 2;
  p.blocks_per_plane = 16;
  p.pages_per_block = 8;
  p.page_sectors = 4;
  p.spare_bytes = 64;
  p.ecc_limit_bits = 40;
  p.unhealthy_bits = 30;
  return p;
}

std::unique_ptr<sim::Drive> StartSortingDrive(sim::SortingFirmwareOptions options) {
  return StartSortingDrive(SortingProfile(), {}, std::move(options));
}

std::unique_ptr<sim::Drive> StartSortingDrive(const sim::FlashProfile& profile, const sim::SortFaults& faults,
                                              sim::SortingFirmwareOptions options) {
  sim::DriveConfig config;
  config.profile = profile;
  config.sort_faults = faults;
  std::string error;
  std::unique_ptr<sim::Drive> drive = sim::Drive::Create(std::move(config), &error);
  if (!drive) throw std::runtime_error("drive: " + error);
  sim::ExecMatch match;
  match.op = 0xEE;
  drive->RegisterInitBehaviour(sim::InitCodeKind::kFourthStage, match, sim::behaviour::SortingFirmware(options));
  std::array<std::uint8_t, 16> start{0xE0, 0xEE};
  const sim::ScsiReply r = drive->Execute(start, sim::DataDirection::kNone, {}, 10);
  if (!r.completed || r.status != 0) throw std::runtime_error("the sorting firmware did not start");
  return drive;
}

}  // namespace binsort_test
