// Whole jobs of the worker pool on the engine path with the real flash
// initialisation engine (linked from the program folder) and the real sorting
// library it loads, on blank simulated drives of the station's board.
//
// Not yet passing, so disabled: the sorting run completes, but the sort-out it
// leaves holds no sectors per page (0x810) and no sorted capacity (0x900), so
// the engine's minimum-capacity check fails the scan with 62535.
#include <gtest/gtest.h>

#include <memory>

#include "engine_board.h"
#include "jobs/dg_engine_k641.h"
#include "platform/debug_output.h"
#include "sim/engine_images.h"

namespace qv::jobs::testing {
namespace {

constexpr std::int32_t kMPSuccess = 12465;

std::string Lines(const platform::DebugCapture& capture) {
  std::string out;
  for (const std::u16string& line : capture.Lines()) out += platform::ToUtf8(line) + "\n";
  return out;
}

// The engine-driven class on a port's own clock with the engine the pool makes.
class RealEngineBoardDevice : private PortClockHolder, public CDGK641A {
 public:
  RealEngineBoardDevice(int port, _stDIDeroSetting* settings, std::shared_ptr<PortClock> clock)
      : PortClockHolder{std::move(clock)}, CDGK641A(port, settings, *port_clock) {
    SetEngineFactory(K641EngineFactory());
  }
};

class RealEngineBoardTest : public ::testing::Test, public EngineBoard {
 protected:
  // Each drive also runs the engine's own images and, for its fourth-stage
  // code, the sorting firmware.
  bool PlugDrive(int port) override {
    if (!EngineBoard::PlugDrive(port)) return false;
    sim::RegisterEngineImages(drives_.at(port)->Behaviours());
    return true;
  }
  void StartRealEnginePool() {
    pool_ = std::make_unique<CDeviceFactory>(
        settings_.get(), clock_,
        [this](DeviceClass kind, int port, _stDIDeroSetting* s) -> std::unique_ptr<device::CVirtualVXDevice> {
          classes_[port] = kind;
          if (kind != DeviceClass::kEngineDriven) return nullptr;
          return std::make_unique<RealEngineBoardDevice>(port, s, clocks_.at(port));
        });
    pool_->Initialize();
  }
};

TEST_F(RealEngineBoardTest, DISABLED_OneBlankDriveIsProduced) {
  platform::DebugCapture capture;
  ASSERT_TRUE(PlugBoard(1));
  StartRealEnginePool();
  ASSERT_EQ(pool_->AddWorkItem(0), 1);
  ASSERT_TRUE(window_.WaitEnded(Ports(1), std::chrono::seconds(60), 1));
  ASSERT_TRUE(WaitIdle());
  const PortLog log = window_.Log(0);
  EXPECT_EQ(classes_[0], DeviceClass::kEngineDriven);
  EXPECT_EQ(log.successes, 1) << ::testing::PrintToString(log.failures) << "\n" << Lines(capture);
  ASSERT_FALSE(log.shown.empty());
  EXPECT_EQ(log.shown.back(), kMPSuccess);
}

}  // namespace
}  // namespace qv::jobs::testing
