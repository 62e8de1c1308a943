// A simulated drive on a port whose commands a test can answer itself: a hook
// sees every command first and may reply in the drive's place (a flash region
// of its own, a medium that stays in), everything else goes to the drive.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "sim_port_fixture.h"

namespace qv::device::testing {

class InterposedTarget : public sim::ScsiTarget {
 public:
  using Hook = std::function<std::optional<sim::ScsiReply>(std::span<const std::uint8_t> cdb,
                                                           sim::DataDirection direction,
                                                           std::span<std::uint8_t> data)>;

  explicit InterposedTarget(std::shared_ptr<sim::Drive> drive) : drive_(std::move(drive)) {}
  sim::ScsiReply Execute(std::span<const std::uint8_t> cdb, sim::DataDirection direction,
                         std::span<std::uint8_t> data, std::uint32_t timeout_seconds) override {
    Hook hook;
    {
      std::lock_guard<std::mutex> lock(mu_);
      cdbs_.emplace_back(cdb.begin(), cdb.end());
      hook = hook_;
    }
    if (hook)
      if (std::optional<sim::ScsiReply> reply = hook(cdb, direction, data)) return *reply;
    return drive_->Execute(cdb, direction, data, timeout_seconds);
  }
  void AttachHost(sim::TargetHost* host) override { drive_->AttachHost(host); }
  void SetHook(Hook hook) {
    std::lock_guard<std::mutex> lock(mu_);
    hook_ = std::move(hook);
  }
  std::vector<std::vector<std::uint8_t>> Cdbs() const {
    std::lock_guard<std::mutex> lock(mu_);
    return cdbs_;
  }

 private:
  std::shared_ptr<sim::Drive> drive_;
  mutable std::mutex mu_;
  Hook hook_;
  std::vector<std::vector<std::uint8_t>> cdbs_;
};

inline sim::ScsiReply GoodReply(std::uint32_t transferred = 0) {
  sim::ScsiReply r;
  r.transferred = transferred;
  return r;
}

inline sim::ScsiReply FailedReply() {
  sim::ScsiReply r;
  r.status = 2;
  r.sense_length = 18;
  r.sense[0] = 0x70;
  r.sense[2] = 0x03;  // medium error
  return r;
}

// Native blocks of the test's own: pages written are kept and read back, an
// erase empties a block; chosen blocks corrupt what is written to them or
// refuse erases.
class NativeFlash {
 public:
  std::optional<sim::ScsiReply> Handle(std::span<const std::uint8_t> cdb,
                                       std::span<std::uint8_t> data) {
    if (cdb.size() < 10 || cdb[0] != 0xE0) return std::nullopt;
    const std::pair<int, int> block{cdb[3], cdb[4]};
    const auto key = std::make_tuple(cdb[3], cdb[4], (cdb[5] << 8) | cdb[6]);
    std::lock_guard<std::mutex> lock(mu_);
    switch (cdb[1]) {
      case 0x11:  // erase
        erases.push_back(block);
        if (refuse_erase.count(block)) return FailedReply();
        for (auto it = pages_.begin(); it != pages_.end();)
          it = (std::get<0>(it->first) == cdb[3] && std::get<1>(it->first) == cdb[4])
                   ? pages_.erase(it)
                   : std::next(it);
        return GoodReply();
      case 0x19: {  // write page
        std::vector<std::uint8_t> bytes(data.begin(), data.end());
        if (corrupt.count(block) && !bytes.empty()) bytes[bytes.size() / 2] ^= 0x01;
        pages_[key] = bytes;
        ++writes;
        return GoodReply(static_cast<std::uint32_t>(data.size()));
      }
      case 0x14: {  // read page
        std::fill(data.begin(), data.end(), 0xFF);
        auto it = pages_.find(key);
        if (it != pages_.end())
          std::copy_n(it->second.begin(), std::min(it->second.size(), data.size()), data.begin());
        return GoodReply(static_cast<std::uint32_t>(data.size()));
      }
      default:
        return std::nullopt;
    }
  }

  std::set<std::pair<int, int>> corrupt;
  std::set<std::pair<int, int>> refuse_erase;
  std::vector<std::pair<int, int>> erases;
  int writes = 0;

 private:
  std::mutex mu_;
  std::map<std::tuple<int, int, int>, std::vector<std::uint8_t>> pages_;
};

class JobsSimFixture : public SimPortFixture {
 protected:
  // Plugs a drive behind an InterposedTarget and places it on `port`.
  bool PlugInterposed(int port, sim::DriveConfig config) {
    config.clock = [this] { return std::chrono::steady_clock::time_point(fake_clock_.Now()); };
    drive_ = sim::Drive::Create(std::move(config));
    if (!drive_) return false;
    target_ = std::make_shared<InterposedTarget>(drive_);
    sim::DeviceSpec d;
    d.manufacturer = u"QV";
    d.product = u"USB DISK";
    d.target = target_;
    node_ = tree_.PlugDevice(u"0-0-1-3", d);
    return PlaceNode(port);
  }
  void RunSwapCode() {
    drive_->WithState([](sim::DriveState& s) {
      s.mode = sim::ControllerMode::kSwapCode;
      s.flash_ready = true;
      s.id_page[144] = 0x55;
      return 0;
    });
  }

  std::shared_ptr<InterposedTarget> target_;
};

}  // namespace qv::device::testing
