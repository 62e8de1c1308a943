// QC runs (ActionItem 3) of the worker pool on a simulated board: the port's
// end, its result row, the class an engine-built drive gets, and eight ports at
// once while the rows are read.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "jobs/dgk641a.h"
#include "jobs/port_globals.h"
#include "pool_board_fixture.h"
#include "settings/qc_globals.h"
#include "window/host_window.h"

namespace qv::jobs::testing {
namespace {

constexpr std::int32_t kQCPassed = 12497;
constexpr std::intptr_t kQCFailed = 62574;
constexpr std::intptr_t kDoMPFirst = 62572;

class QcBoardTest : public PoolBoardFixture {
 protected:
  QcBoardTest() {
    settings_->DIDeroOption.ActionItem = 3;
    window::SetMainWindow(window_.hwnd());
  }
  ~QcBoardTest() override {
    pool_.reset();
    window::SetMainWindow(0);
    settings::UpdateQCGlobals(_stQCSetting{});
    for (int p = 0; p < kBoardPorts; ++p) {
      g_QCResultByPort.Set(p, {});
      g_QCActualByPort.Set(p, {});
    }
  }

  bool PlugDrive(int port) override {
    sim::DriveConfig config;
    config.profile = device::testing::SmallFlash(1);
    config.user_sectors = 4096;
    config.boot_data = StationBootData();
    if (port == engine_built_) {
      std::memcpy(config.boot_data.data() + 17, "BOOTDG", 6);
      config.boot_data[35] |= 0x40;
    }
    config.clock = [this] { return std::chrono::steady_clock::time_point(fake_.Now()); };
    std::shared_ptr<sim::Drive> drive = sim::Drive::Create(std::move(config));
    if (!drive) return false;
    if (port != rom_code_) InstallSwapCode(*drive);
    if (!PlugOnPort(port, std::move(drive))) return false;
    // What the system told about the drive.
    auto record = std::make_unique<UsbDeviceRecord>();
    if (!table_.Read(port, *record)) return false;
    record->VID = 0x13FE;
    platform::CopyToField(record->SerialNumberString, kPathChars, platform::Format(u"07A1%04d", port));
    return table_.Place(port, *record);
  }

  // The pool: the station's class with its stand-ins, the engine-driven class
  // as the pool makes it.
  void StartQcPool() {
    pool_ = std::make_unique<CDeviceFactory>(
        settings_.get(), clock_,
        [this](DeviceClass kind, int port, _stDIDeroSetting* s) -> std::unique_ptr<device::CVirtualVXDevice> {
          classes_[port] = kind;
          if (kind == DeviceClass::kEngineDriven) return std::make_unique<CDGK641A>(port, s, clock_);
          return std::make_unique<SimStationDevice>(port, s, clock_, window_.hwnd(), steps_, nullptr);
        });
    pool_->Initialize();
  }

  // VID and the serial range 07A10000..07A10006 checked, and the CE count
  // read from the drive.
  static void QcSettings() {
    _stQCSetting s{};
    s.Check_VID = s.Check_SN = s.Check_ChannelA = 1;
    s.VID = 0x13FE;
    s.SNType = 1;
    platform::CopyToField(s.SN0, 128, u"07A10000");
    platform::CopyToField(s.SN1, 128, u"07a10006");
    s.ChannelA = 0;  // one CE
    settings::UpdateQCGlobals(s);
  }

  void ExpectPassed(int port) {
    SCOPED_TRACE(port);
    const PortLog log = window_.Log(port);
    EXPECT_EQ(log.successes, 1);
    EXPECT_TRUE(log.failures.empty());
    ASSERT_FALSE(log.shown.empty());
    EXPECT_EQ(log.shown.back(), kQCPassed);
    EXPECT_EQ(g_QCResultByPort.Get(port), QCResultRow{});
  }

  int engine_built_ = -1;
  int rom_code_ = -1;
};

TEST_F(QcBoardTest, EightPortsAtOnceWhileTheRowsAreRead) {
  PlugBoard(8);
  QcSettings();
  StartQcPool();
  std::atomic<bool> done{false};
  std::atomic<int> odd_rows{0};
  std::thread reader([&] {
    while (!done) {
      for (int p = 0; p < 8; ++p) {
        const QCResultRow row = g_QCResultByPort.Get(p);
        // A row is whole: at most the serial's code, and only on port 7.
        for (std::size_t e = 0; e < row.size(); ++e)
          if (row[e] != 0 && !(p == 7 && e == 8 && row[e] == 9)) ++odd_rows;
        (void)g_QCActualByPort.Get(p);
      }
      std::this_thread::yield();
    }
  });
  for (int p = 0; p < 8; ++p) ASSERT_EQ(pool_->AddWorkItem(static_cast<std::uint8_t>(p)), 1);
  const bool ended = window_.WaitEnded(Ports(8));
  const bool idle = WaitIdle();
  done = true;
  reader.join();
  ASSERT_TRUE(ended);
  ASSERT_TRUE(idle);
  EXPECT_EQ(odd_rows.load(), 0);
  for (int p = 0; p < 7; ++p) {
    ExpectPassed(p);
    EXPECT_EQ(classes_[p], DeviceClass::kStation);
  }
  const PortLog failed = window_.Log(7);
  EXPECT_EQ(failed.successes, 0);
  EXPECT_EQ(failed.failures, (std::vector<std::intptr_t>{kQCFailed}));
  QCResultRow row{};
  row[8] = 9;  // the serial is past SN1
  EXPECT_EQ(g_QCResultByPort.Get(7), row);
  for (int p = 0; p < 8; ++p) EXPECT_EQ(drives_[p]->Counters().lba_sectors_written, 0u) << p;  // QC writes nothing
}

TEST_F(QcBoardTest, RomCodeAndAnEngineBuiltDrive) {
  rom_code_ = 0;
  engine_built_ = 1;
  PlugBoard(2);
  QcSettings();
  g_QCResultByPort.Set(0, QCResultRow{1, 1, 1});  // an earlier run's row
  StartQcPool();
  for (int p = 0; p < 2; ++p) ASSERT_EQ(pool_->AddWorkItem(static_cast<std::uint8_t>(p)), 1);
  ASSERT_TRUE(window_.WaitEnded(Ports(2)));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(window_.Log(0).failures, (std::vector<std::intptr_t>{kDoMPFirst}));
  EXPECT_EQ(g_QCResultByPort.Get(0), QCResultRow{});
  EXPECT_EQ(classes_[1], DeviceClass::kEngineDriven);
  ExpectPassed(1);
}

}  // namespace
}  // namespace qv::jobs::testing
