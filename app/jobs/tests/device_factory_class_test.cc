// Which class the pool makes for a board's drives: by the settings and by the
// boot information each drive carries (a drive the engine built, one the
// station built, a blank one), for its jobs and for its temporary devices.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "pool_board_fixture.h"
#include "shared/dev_info.h"

namespace qv::jobs::testing {
namespace {

constexpr int kStationBuilt = 0;
constexpr int kEngineBuilt = 1;
constexpr int kBlank = 2;

// Boot information of a drive the engine built: "BOOTDG" at byte 17 and bit 6
// of byte 35, two planes in use.
std::vector<std::uint8_t> EngineBootData() {
  std::vector<std::uint8_t> boot = StationBootData();
  std::memcpy(boot.data() + 17, "BOOTDG", 6);
  boot[35] |= 0x40;
  boot[39] = 0x08;
  return boot;
}

class PoolClassTest : public PoolBoardFixture {
 protected:
  // Port 0 a station-built drive, port 1 an engine-built one, port 2 a blank
  // drive without boot information or swap code.
  bool PlugDrive(int port) override {
    sim::DriveConfig config;
    config.profile = device::testing::SmallFlash(1);
    config.user_sectors = 4096;
    if (port == kStationBuilt) config.boot_data = StationBootData();
    if (port == kEngineBuilt) config.boot_data = EngineBootData();
    config.clock = [this] { return std::chrono::steady_clock::time_point(fake_.Now()); };
    std::shared_ptr<sim::Drive> drive = sim::Drive::Create(std::move(config));
    if (!drive) return false;
    if (port != kBlank) InstallSwapCode(*drive);
    return PlugOnPort(port, std::move(drive));
  }
};

TEST_F(PoolClassTest, JobsGetTheClassOfTheirSettingsAndBootInformation) {
  PlugBoard(3);
  StartPool();
  constexpr auto E = DeviceClass::kEngineDriven;
  constexpr auto S = DeviceClass::kStation;
  struct Case {
    const char* name;
    int action, optimize, scan_level, scan_mode;
    std::vector<int> ports;
    std::vector<DeviceClass> classes;
  };
  const Case cases[] = {
      {"MP, OptimizeType 3: every drive, the blank one too", 0, 3, 4, 0, {0, 1, 2}, {E, E, E}},
      {"MP without a scan level: by the boot information", 0, 0, 0, 0, {0, 1}, {S, E}},
      {"MP with a scan level and mode 0: the station's class", 0, 0, 4, 0, {0, 1}, {S, S}},
      {"MP with a scan level and another mode: the engine's", 0, 0, 4, 1, {0, 1}, {E, E}},
      {"Update Information: by the boot information", 1, 0, 4, 0, {0, 1}, {S, E}},
      {"QC: by the boot information", 3, 3, 4, 0, {0, 1}, {S, E}},
      {"Other actions: the station's class", 4, 3, 0, 0, {0, 1}, {S, S}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings_->DIDeroOption.ActionItem = c.action;
    settings_->FlashSetting.OptimizeType = static_cast<BYTE>(c.optimize);
    settings_->FlashSetting.ScanLevel = static_cast<BYTE>(c.scan_level);
    settings_->FlashSetting.ScanMode = c.scan_mode;
    classes_.clear();
    for (int p : c.ports) ASSERT_EQ(pool_->AddWorkItem(static_cast<std::uint8_t>(p)), 1) << p;
    ASSERT_TRUE(WaitIdle());
    for (std::size_t i = 0; i < c.ports.size(); ++i) {
      ASSERT_EQ(classes_.count(c.ports[i]), 1u) << c.ports[i];
      EXPECT_EQ(classes_[c.ports[i]], c.classes[i]) << "port " << c.ports[i];
    }
  }
}

// The pool's own classes (no maker): the temporary device of an engine-built
// drive is the engine-driven class and fills the engine-driven information;
// that of a station-built drive is the station's.
TEST_F(PoolClassTest, TemporaryDevicesOfThePoolsOwnClasses) {
  PlugBoard(2);
  CDeviceFactory pool(settings_.get(), clock_);
  struct Case {
    int port;
    std::uint8_t engine_driven;
  };
  for (const Case& c : {Case{kEngineBuilt, 1}, Case{kStationBuilt, 0}}) {
    auto info = std::make_unique<_stDevInfo>();
    std::memset(info.get(), 0, sizeof(_stDevInfo));
    ASSERT_EQ(CDeviceFactory::TempDeviceGetDevInfo(c.port, &pool, info.get()), 1) << c.port;
    EXPECT_EQ(info->bEngineDriven, c.engine_driven) << c.port;
    EXPECT_FALSE(pool.HasDevice(c.port));
  }
}

}  // namespace
}  // namespace qv::jobs::testing
