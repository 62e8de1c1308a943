// A simulated drive on a simulated USB tree, installed as the process's
// backends, with its device path placed in a port of the main window's table.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "boot_data_fixture.h"
#include "platform/fake_clock.h"
#include "sim/drive.h"
#include "sim/usb_tree.h"
#include "window/ui_device_table.h"

namespace qv::device::testing {

inline sim::FlashProfile SmallFlash(std::uint8_t ces) {
  sim::FlashProfile p;
  p.name = "small";
  p.flash_id = {0x98, 0x3A, 0x98, 0xA3, 0x76, 0x51, 0x08, 0x1C};
  p.ce_count = ces;
  p.planes = 2;
  p.blocks_per_plane = 8;
  p.pages_per_block = 4;
  p.page_sectors = 4;
  p.spare_bytes = 64;
  p.ecc_limit_bits = 40;
  p.unhealthy_bits = 30;
  return p;
}

// Forwards to the drive and keeps every CDB sent, so tests can check bytes the
// drive does not report back.
class RecordingTarget : public sim::ScsiTarget {
 public:
  explicit RecordingTarget(std::shared_ptr<sim::Drive> drive) : drive_(std::move(drive)) {}
  sim::ScsiReply Execute(std::span<const std::uint8_t> cdb, sim::DataDirection direction,
                         std::span<std::uint8_t> data, std::uint32_t timeout_seconds) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      cdbs_.emplace_back(cdb.begin(), cdb.end());
      timeouts_.push_back(timeout_seconds);
      if (cdb.size() > 1 && cdb[0] == 0xE0) {
        const auto answer = answers_.find(cdb[1]);
        if (answer != answers_.end()) {
          const std::size_t n = std::min(data.size(), answer->second.size());
          std::copy_n(answer->second.begin(), n, data.begin());
          sim::ScsiReply reply;
          reply.transferred = static_cast<std::uint32_t>(n);
          return reply;
        }
      }
    }
    const sim::ScsiReply reply = drive_->Execute(cdb, direction, data, timeout_seconds);
    std::function<void(std::span<std::uint8_t>)> rewrite;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (cdb.size() > 1 && cdb[0] == 0xE0) {
        const auto found = rewrites_.find(cdb[1]);
        if (found != rewrites_.end()) rewrite = found->second;
      }
    }
    if (rewrite) rewrite(data.first(std::min<std::size_t>(reply.transferred, data.size())));
    return reply;
  }
  // What the drive answers to vendor operation `op` is changed by `rewrite` on
  // its way to the host from now on.
  void Rewrite(std::uint8_t op, std::function<void(std::span<std::uint8_t>)> rewrite) {
    std::lock_guard<std::mutex> lock(mu_);
    rewrites_[op] = std::move(rewrite);
  }
  // Vendor operation `op` is answered with `bytes` and good status from now on
  // (a reply shorter than asked for leaves the rest of the host's buffer).
  void Answer(std::uint8_t op, std::vector<std::uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_[op] = std::move(bytes);
  }
  // Every operation goes to the drive again.
  void ClearAnswers() {
    std::lock_guard<std::mutex> lock(mu_);
    answers_.clear();
  }
  void AttachHost(sim::TargetHost* host) override { drive_->AttachHost(host); }
  std::optional<sim::UsbIdentity> ReportedIdentity() override { return drive_->ReportedIdentity(); }
  std::vector<std::vector<std::uint8_t>> Cdbs() const {
    std::lock_guard<std::mutex> lock(mu_);
    return cdbs_;
  }
  // The time-out each CDB of Cdbs() came with, in seconds.
  std::vector<std::uint32_t> Timeouts() const {
    std::lock_guard<std::mutex> lock(mu_);
    return timeouts_;
  }

 private:
  std::shared_ptr<sim::Drive> drive_;
  mutable std::mutex mu_;
  std::vector<std::vector<std::uint8_t>> cdbs_;
  std::vector<std::uint32_t> timeouts_;
  std::map<std::uint8_t, std::vector<std::uint8_t>> answers_;
  std::map<std::uint8_t, std::function<void(std::span<std::uint8_t>)>> rewrites_;
};

// The clock the code under test gets: a sleep moves the tree's fake time on and
// then waits until the tree has delivered what became due (a drive coming back
// after its re-enumeration gap), so retries see the tree as it would be.
class TreeSyncedClock : public platform::Clock {
 public:
  TreeSyncedClock(platform::FakeClock& fake, sim::UsbTree& tree) : fake_(fake), tree_(tree) {}
  platform::Millis Now() const override { return fake_.Now(); }
  void Sleep(platform::Millis duration) override {
    fake_.Advance(duration);
    tree_.WaitIdle();
  }
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 platform::Millis deadline, const std::function<bool()>& ready) override {
    return fake_.WaitUntil(lock, cv, deadline, ready);
  }

 private:
  platform::FakeClock& fake_;
  sim::UsbTree& tree_;
};

class SimPortFixture : public ::testing::Test {
 protected:
  SimPortFixture() {
    tree_.AddHostController(4);
    tree_.PlugHub(u"0-0-1", sim::HubSpec{});
    window::SetUIDeviceTable(&table_);
  }
  ~SimPortFixture() override { window::SetUIDeviceTable(nullptr); }

  // Plugs a drive and places it on board `port`; false when that failed.
  bool PlugDrive(int port, sim::DriveConfig config) {
    config.clock = [this] { return std::chrono::steady_clock::time_point(fake_clock_.Now()); };
    drive_ = sim::Drive::Create(std::move(config));
    if (!drive_) return false;
    sim::DeviceSpec d;
    d.manufacturer = u"QV";
    d.product = u"USB DISK";
    d.serial = u"07A1B2C3";
    recorder_ = std::make_shared<RecordingTarget>(drive_);
    d.target = recorder_;
    node_ = tree_.PlugDevice(u"0-0-1-2", d);
    return PlaceNode(port);
  }

  // Places the device plugged as node_ on board `port`; false when that failed.
  bool PlaceNode(int port) {
    if (node_ == 0 || !tree_.WaitIdle()) return false;
    auto view = tree_.View(node_);
    if (!view || view->luns.empty()) return false;
    path_ = view->luns[0].interface_path;
    auto record = std::make_unique<UsbDeviceRecord>();
    ClearDeviceRecord(*record);
    view->instance_id.copy(record->InstanceID, kPathChars - 1);
    path_.copy(record->DeviceHandle, kPathChars - 1);
    return table_.Place(port, *record);
  }

  sim::DriveConfig Config(std::uint8_t ces = 1) {
    sim::DriveConfig config;
    config.profile = SmallFlash(ces);
    return config;
  }

  std::uint64_t VendorOps(std::uint8_t op) const { return drive_->Counters().vendor_ops[op]; }

  platform::FakeClock fake_clock_;
  sim::UsbTree tree_{fake_clock_};
  TreeSyncedClock clock_{fake_clock_, tree_};
  sim::ScopedBackends backends_{tree_};
  window::UIDeviceTable table_;
  std::shared_ptr<sim::Drive> drive_;
  std::shared_ptr<RecordingTarget> recorder_;
  sim::UsbTree::NodeId node_ = 0;
  std::u16string path_;
};

}  // namespace qv::device::testing
