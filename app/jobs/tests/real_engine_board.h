// A simulated board whose ports run the engine-driven class through the
// worker pool with the real flash initialisation engine and sorting library:
// blank drives of the bin set's flash (two planes of 256 blocks), each running
// the engine's own images and the sorting firmware, with per-port factory-bad
// blocks; the engines the pool makes are recorded per port.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <optional>
#include <atomic>
#include <string>
#include <vector>

#include "engine_board.h"
#include "jobs/dg_engine_k641.h"

namespace qv::jobs::testing {

inline constexpr std::size_t kSortOutBitmap = 0x2000;
inline constexpr std::size_t kBitmapBytes = 64;  // 512 one-plane blocks

// What the engines of one port were made with and left.
struct RealEnginePort {
  std::mutex mu;
  std::vector<int> remp_flags;                   // the ReMP flag of each engine
  std::vector<std::uint8_t> mp_bitmap;           // the block bitmap an MP's scan left
  std::vector<std::uint8_t> remp_sort_out_head;  // 0x8F0.. of the sort-out a ReMP found
  std::vector<std::uint8_t> remp_bitmap;         // and its block bitmap
  // Called on the worker thread before the engine's Init-1 (false) and Init-2
  // (true); set before the pool starts.
  std::function<void(bool init2)> before;
};

// The real engine, its calls passed through and what the test checks kept.
class RecordingEngine : public DgEngine {
 public:
  RecordingEngine(std::unique_ptr<DgEngine> engine, const DgEngineArgs& args, RealEnginePort& port)
      : engine_(std::move(engine)), remp_(args.remp != 0), port_(port) {
    std::lock_guard<std::mutex> lock(port_.mu);
    port_.remp_flags.push_back(args.remp);
    if (remp_) {
      const std::uint8_t* so = args.record->bSortOutArea1;
      port_.remp_sort_out_head.assign(so + 0x8F0, so + 0x8F5);
      port_.remp_bitmap.assign(so + kSortOutBitmap, so + kSortOutBitmap + kBitmapBytes);
    }
  }
  void SetSortotBuffer(std::uint8_t* buffer) override {
    buffer_ = buffer;
    engine_->SetSortotBuffer(buffer);
  }
  void SetOrgSortout(const std::uint8_t* sort_out) override { engine_->SetOrgSortout(sort_out); }
  void SetForceSDR_SectorIndex(std::uint8_t stage) override { engine_->SetForceSDR_SectorIndex(stage); }
  _stDll_Status_K641 fnDgInitScan() override {
    if (port_.before) port_.before(false);
    const _stDll_Status_K641 status = engine_->fnDgInitScan();
    if (status.xResult == 1 && !remp_ && buffer_ != nullptr) {
      std::lock_guard<std::mutex> lock(port_.mu);
      port_.mp_bitmap.assign(buffer_ + kSortOutBitmap, buffer_ + kSortOutBitmap + kBitmapBytes);
    }
    return status;
  }
  void DoSetConfigParam(_stConfig_Info_K641* config) override { engine_->DoSetConfigParam(config); }
  _stDll_Status_K641 fnDgInitConfigure() override {
    if (port_.before) port_.before(true);
    return engine_->fnDgInitConfigure();
  }

 private:
  std::unique_ptr<DgEngine> engine_;
  bool remp_;
  RealEnginePort& port_;
  std::uint8_t* buffer_ = nullptr;
};

// Forwards to the drive until it dies: from then on no command completes, as
// a drive that stops answering while it stays plugged. Each request is
// counted with the port's time it came at.
class DyingDrive : public sim::ScsiTarget {
 public:
  DyingDrive(std::shared_ptr<sim::Drive> drive, std::shared_ptr<PortClock> clock)
      : drive_(std::move(drive)), clock_(std::move(clock)) {}

  sim::ScsiReply Execute(std::span<const std::uint8_t> cdb, sim::DataDirection direction,
                         std::span<std::uint8_t> data, std::uint32_t timeout_seconds) override {
    if (dies_in_.load() > 0 && dies_in_.fetch_sub(1) == 1) died_at_.store(clock_->Now().count());
    if (died_at_.load() < 0) return drive_->Execute(cdb, direction, data, timeout_seconds);
    std::lock_guard<std::mutex> lock(mu_);
    after_death_.push_back(clock_->Now());
    sim::ScsiReply reply;
    reply.completed = false;
    return reply;
  }
  void AttachHost(sim::TargetHost* host) override { drive_->AttachHost(host); }
  std::optional<sim::UsbIdentity> ReportedIdentity() override { return drive_->ReportedIdentity(); }

  // The drive dies at its `commands`th command from now.
  void DieAfter(int commands) { dies_in_.store(commands); }
  // The port's time the drive died at; negative while it lives.
  platform::Millis DiedAt() const { return platform::Millis(died_at_.load()); }
  bool Dead() const { return died_at_.load() >= 0; }
  // The port's time of each request that reached the dead drive.
  std::vector<platform::Millis> RequestsAfterDeath() const {
    std::lock_guard<std::mutex> lock(mu_);
    return after_death_;
  }

 private:
  std::shared_ptr<sim::Drive> drive_;
  std::shared_ptr<PortClock> clock_;
  std::atomic<int> dies_in_{0};
  std::atomic<std::int64_t> died_at_{-1};
  mutable std::mutex mu_;
  std::vector<platform::Millis> after_death_;
};

// The engine-driven class on a port's own clock with the engine the pool
// makes, recorded.
class RealEngineBoardDevice : private PortClockHolder, public CDGK641A {
 public:
  RealEngineBoardDevice(int port, _stDIDeroSetting* settings, std::shared_ptr<PortClock> clock,
                        RealEnginePort& record)
      : PortClockHolder{std::move(clock)}, CDGK641A(port, settings, *port_clock) {
    SetEngineFactory([real = K641EngineFactory(), &record](const DgEngineArgs& args) -> std::unique_ptr<DgEngine> {
      std::unique_ptr<DgEngine> engine = real(args);
      if (!engine) return nullptr;
      return std::make_unique<RecordingEngine>(std::move(engine), args, record);
    });
  }
};

class RealEngineBoard : public EngineBoard {
 public:
  // Drives of a fixed 16 MB, so their LUNs are checked quickly.
  RealEngineBoard() {
    settings_->CapacitySetting.Type = 3;
    settings_->CapacitySetting.Min = 16;
    settings_->CapacitySetting.Max = 16;
  }
  // Each drive also runs the engine's own images and, for its fourth-stage
  // code, the sorting firmware; it sizes its user space by the CIS the engine
  // writes.
  std::string DriveKeys(int port) const override {
    std::string keys = std::string(kEngineDriveKeys) + "InitCodes=BinSet,EngineImages\r\n";
    keys.replace(0, keys.find("\r\n"), "Flash=" + flash_);
    if (const auto it = factory_bad_.find(port); it != factory_bad_.end())
      keys += "FactoryBad=" + it->second + "\r\n";
    return keys;
  }
  bool PlugDrive(int port) override {
    if (!EngineBoard::PlugDrive(port)) return false;
    ports_[port] = std::make_unique<RealEnginePort>();
    return true;
  }
  // Every port plugged; the drive of each port in `good` has only that many
  // good blocks at the start of each plane, the others factory-bad.
  bool PlugBoardWithBadDrives(int count, std::map<int, std::uint16_t> good) {
    factory_bad_.clear();
    const sim::FlashProfile flash = sim::station::EngineBoardFlash().profile;
    for (const auto& [port, n] : good)
      for (unsigned plane = 0; plane < flash.planes; ++plane)
        factory_bad_[port] += (plane == 0 ? "" : ",") + std::string("0:") + std::to_string(plane) + ":" +
                              std::to_string(n) + "-" + std::to_string(flash.blocks_per_plane - 1);
    return PlugBoard(count);
  }
  void StartRealEnginePool() {
    StartPoolWith([this](int port, _stDIDeroSetting* s) {
      return std::make_unique<RealEngineBoardDevice>(port, s, clocks_.at(port), *ports_.at(port));
    });
  }
  RealEnginePort& Port(int port) { return *ports_.at(port); }

  // The drive of each port in `dying` is reached through a DyingDrive.
  std::shared_ptr<sim::ScsiTarget> WrapDrive(int port, const std::shared_ptr<sim::Drive>& drive) override {
    if (dying_ports_.count(port) == 0) return nullptr;
    auto dying = std::make_shared<DyingDrive>(drive, clocks_.at(port));
    dying_[port] = dying;
    return dying;
  }
  std::set<int> dying_ports_;
  std::map<int, std::shared_ptr<DyingDrive>> dying_;

  std::string flash_ = "engine_board";  // the Flash key of every drive (a flash of the same planes and blocks)
  std::map<int, std::string> factory_bad_;  // the FactoryBad key of a port's drive
  std::map<int, std::unique_ptr<RealEnginePort>> ports_;  // written on the test thread
};

}  // namespace qv::jobs::testing
