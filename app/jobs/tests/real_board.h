// The simulated board of pool_board.h with blank drives produced by the
// station's own device class, every step real but the file-system format (a
// step of its own, stood in by one that only counts its calls), without a test
// framework (the benchmark uses it too).
//
// Each port's device object and drive run on a clock of their own: on one fake
// clock shared by every worker, any worker's sleep would move the time of the
// window sends the others are waiting in, and those would be withdrawn before
// the main window handled them.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "first_mp_fixture.h"
#include "platform/paths.h"
#include "pool_board.h"
#include "window/host_window.h"

namespace qv::jobs::testing {

// One port's time: its own fake time, moved only by the sleeps of that port's
// device; each sleep also moves the tree's time on and waits until the tree
// delivered what became due (a drive back after its re-enumeration gap).
class PortClock : public platform::Clock {
 public:
  PortClock(platform::FakeClock& tree_time, sim::UsbTree& tree)
      : tree_time_(tree_time), tree_(tree) {}
  platform::Millis Now() const override { return own_.Now(); }
  void Sleep(platform::Millis duration) override {
    own_.Advance(duration);
    tree_time_.Advance(duration);
    tree_.WaitIdle();
  }
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 platform::Millis deadline, const std::function<bool()>& ready) override {
    return own_.WaitUntil(lock, cv, deadline, ready);
  }

 private:
  platform::FakeClock own_;
  platform::FakeClock& tree_time_;
  sim::UsbTree& tree_;
};

// Keeps the port's clock alive for as long as the device object that uses it.
struct PortClockHolder {
  std::shared_ptr<PortClock> port_clock;
};

// The station's class; only the file-system format is stood in.
class BoardDevice : private PortClockHolder, public device::CK641A {
 public:
  BoardDevice(int port, _stDIDeroSetting* settings, std::shared_ptr<PortClock> clock,
              std::atomic<int>& formats)
      : PortClockHolder{std::move(clock)},
        CK641A(port, settings, *port_clock),
        formats_(formats) {}
  void DoFileSystemFormat() override { formats_.fetch_add(1); }

 private:
  std::atomic<int>& formats_;
};

// The same with the MP's own file-system format.
class FormattingBoardDevice : public BoardDevice {
 public:
  using BoardDevice::BoardDevice;
  void DoFileSystemFormat() override { device::CK641A::DoFileSystemFormat(); }
};

class RealBoard : public SimBoard {
 public:
  explicit RealBoard(device::testing::Flash flash = device::testing::OneCeTwoPlanes())
      : flash_(std::move(flash)) {
    static std::atomic<int> boards{0};
    sub_ = "real_board_" + std::to_string(::getpid()) + "_" + std::to_string(boards.fetch_add(1));
    error_ = device::testing::WriteFirstMPContainer(
        flash_, platform::ProgramFolderNative() / sub_ / "MP.bin");
    device::testing::SetFirstMPSettings(*settings_, platform::FromUtf8(sub_ + "\\MP.bin"));
    _stCapacitySetting& c = settings_->CapacitySetting;
    c.ShowMPTime_MPed = c.ShowBadBlockNumber_MPed = c.ShowSerialNumber_MPed = 1;
    settings_->FlashSetting.ScanLevel = 0;  // a blank drive: a full MP chosen by its missing boot
    window::SetMainWindow(window_.hwnd());
  }
  ~RealBoard() override {
    pool_.reset();  // the workers end before the clocks and drives they use
    window::SetMainWindow(0);
    std::error_code ignored;
    std::filesystem::remove_all(platform::ProgramFolderNative() / sub_, ignored);
  }

  // Empty when the unified bin was written.
  const std::string& error() const { return error_; }

  // A blank drive on board port `port`, on a clock of its own.
  bool PlugDrive(int port) override { return PlugDriveThrough(port, nullptr); }

  // The same, reached through what `wrap` makes of the drive (null: directly).
  bool PlugDriveThrough(
      int port,
      const std::function<std::shared_ptr<sim::ScsiTarget>(std::shared_ptr<sim::Drive>)>& wrap) {
    auto clock = std::make_shared<PortClock>(fake_, tree_);
    sim::DriveConfig config = device::testing::BlankDriveConfig(flash_);
    config.clock = [clock] { return std::chrono::steady_clock::time_point(clock->Now()); };
    std::shared_ptr<sim::Drive> drive = sim::Drive::Create(std::move(config));
    if (!drive) return false;
    init_logs_[port] = device::testing::RegisterFirstMPInitCodes(*drive);
    clocks_[port] = std::move(clock);
    std::shared_ptr<sim::ScsiTarget> target = wrap ? wrap(drive) : nullptr;
    return PlugOnPort(port, std::move(drive), std::move(target));
  }

  // The fake time port `port` has spent.
  platform::Millis PortTime(int port) const { return clocks_.at(port)->Now(); }

  // The pool making the station's class for every port; `run_format`: the
  // devices run the file-system format instead of counting it.
  void StartRealPool(bool run_format = false) {
    pool_ = std::make_unique<CDeviceFactory>(
        settings_.get(), clock_,
        [this, run_format](DeviceClass kind, int port, _stDIDeroSetting* s) -> std::unique_ptr<BoardDevice> {
          classes_[port] = kind;
          if (run_format) return std::make_unique<FormattingBoardDevice>(port, s, clocks_.at(port), formats_);
          return std::make_unique<BoardDevice>(port, s, clocks_.at(port), formats_);
        });
    pool_->Initialize();
  }

  device::testing::Flash flash_;
  std::map<int, std::shared_ptr<PortClock>> clocks_;  // written on the test thread
  std::map<int, std::shared_ptr<sim::InitFlowLog>> init_logs_;
  std::atomic<int> formats_{0};

 private:
  std::string sub_;
  std::string error_;
};

}  // namespace qv::jobs::testing
