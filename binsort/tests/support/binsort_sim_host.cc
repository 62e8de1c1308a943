/*
 * Carries the sorting engine's two callbacks into a test object and builds the drive, records and
 * files a run starts from. A command finds its SimHost through a typed handle, runs on the
 * simulated drive or the test's own answer, and is logged afterwards; a progress call finds its
 * host through a map keyed by port. One mutex guards that map and each host has another for its
 * logs, and the test's hooks run with neither held.
 */
#include "binsort_sim_host.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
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
  // A second host on the same port replaces the first, and progress calls then reach the newer
  // one.
  Hosts()[port] = this;
}

SimHost::~SimHost() {
  std::lock_guard<std::mutex> lock(HostsMutex());
  // A newer host may own the port by now, and its entry must stay. If the port has no entry, this
  // lookup leaves a null one, which ProgressCallback skips.
  if (Hosts()[port_] == this) Hosts().erase(port_);
}

int SimHost::CommandCallback(std::uint32_t user, std::uint8_t /*target*/, SptiCommand* command, int timeout_seconds,
                             std::uint8_t /*port*/) {
  SimHost* host = platform::ResolveHandleAs<SimHost>(user, kHostKind);
  // A handle that yields no host gives 0, the same result as a failed command.
  if (!host || !command) return 0;
  return host->Execute(*command, static_cast<std::uint32_t>(timeout_seconds));
}

void SimHost::ProgressCallback(std::uint8_t port, std::uint8_t /*target*/, std::uint8_t* status, float fraction) {
  SimHost* host = nullptr;
  {
    // The lock covers the lookup only, so the host has to stay alive until Report returns.
    std::lock_guard<std::mutex> lock(HostsMutex());
    auto it = Hosts().find(port);
    if (it != Hosts().end()) host = it->second;
  }
  if (host && status) host->Report(status, fraction);
}

int SimHost::Execute(SptiCommand& c, std::uint32_t timeout_seconds) {
  LoggedCommand entry;
  // A short command block leaves the remaining bytes zero, and a longer one is cut at 16.
  std::copy_n(c.Cdb, std::min<std::size_t>(c.CdbLength, 16), entry.cdb.begin());
  entry.direction = c.Direction;
  entry.length = c.DataLength;
  entry.timeout = timeout_seconds;
  auto* bytes = static_cast<std::uint8_t*>(c.Data);
  // Copied before the command runs, so the log keeps what was sent even if the buffer changes
  // later.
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
    // Planned codes go in after the bit is cleared, so a code may set it again; of several for one
    // call the last added wins.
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

// Call numbers come from the size of the progress log, so they restart at 1 here, while writes
// planned with WriteStatusAt stay and can apply again.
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
  // The behaviour is attached before the start command goes out, and that command's second byte is
  // the 0xEE the match names.
  drive->RegisterInitBehaviour(sim::InitCodeKind::kFourthStage, match, sim::behaviour::SortingFirmware(options));
  std::array<std::uint8_t, 16> start{0xE0, 0xEE};
  const sim::ScsiReply r = drive->Execute(start, sim::DataDirection::kNone, {}, 10);
  if (!r.completed || r.status != 0) throw std::runtime_error("the sorting firmware did not start");
  return drive;
}

void PrepareSortRun(const sim::FlashProfile& profile, std::uint8_t* so, _stSortInput& in,
                    const std::filesystem::path& folder, std::uint8_t ecc_index) {
  std::memcpy(so + sortout::kFlashId, profile.flash_id.data(), 6);
  so[sortout::kPlanes] = profile.planes;
  auto& para = *reinterpret_cast<_stSortNewPara*>(so + sortout::kNewPara);
  para.bDiesPerCE = profile.dies_per_ce;
  // Stored high byte first: two planes of 1024 blocks on two dies give 1024 per die, 0x0400,
  // written as 04 then 00. The die count must not be zero.
  const auto per_die = static_cast<std::uint16_t>(profile.planes * profile.blocks_per_plane / profile.dies_per_ce);
  para.wBlkPerDie[0] = para.wValidBlkPerDie[0] = static_cast<std::uint8_t>(per_die >> 8);
  para.wBlkPerDie[1] = para.wValidBlkPerDie[1] = static_cast<std::uint8_t>(per_die);
  std::string sets;
  for (int s = 0; s < 10; ++s) sets += std::string(0x4000, static_cast<char>(0x10 + s));
  std::ofstream(folder / "retry.bin", std::ios::binary).write(sets.data(), static_cast<std::streamsize>(sets.size()));
  // Nine characters without a terminator, so the caller's buffer must already hold a zero after
  // them.
  std::memcpy(so + sortout::kRetryFileName, "retry.bin", 9);
  in.bVxChip = 6;
  in.bVender = profile.flash_id[0];
  in.bPageType = 0;
  in.bFlashType = 0;
  in.wMaxBlock = static_cast<std::uint16_t>(profile.ce_count * profile.planes * profile.blocks_per_plane);
  in.wMaxPage = profile.pages_per_block;
  in.bMaxSector = profile.page_sectors;
  // For SortingProfile, 4 sectors of 512 bytes plus 64 spare bytes make 2112.
  in.wPageSize = static_cast<std::uint16_t>(profile.page_sectors * 512 + profile.spare_bytes);
  in.bType = 0x09;
  in.bVxEccIdx = ecc_index;
  in.bAllowEccLvl = 6;
  in.bScanCnt = 1;
}

void WriteOtherSettings(const std::filesystem::path& folder, const std::string& lines) {
  std::string bytes = "\xFF\xFE";
  // Each character gets a zero high byte, so 'A' becomes 41 00; this suits ASCII settings only.
  for (char c : "[Other]\r\n" + lines) bytes += std::string{c, '\0'};
  std::filesystem::create_directories(folder / "Configuration");
  std::ofstream(folder / "Configuration" / "DIDero.ini", std::ios::binary) << bytes;
}

}  // namespace binsort_test
