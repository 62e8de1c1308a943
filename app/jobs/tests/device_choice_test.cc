// The device class a port's job runs on, and the engine-built probe.
#include <gtest/gtest.h>

#include <cstring>

#include "boot_data_fixture.h"
#include "jobs/device_choice.h"
#include "sim_port_fixture.h"

namespace qv::jobs {
namespace {

// The probe and the flash check are passed as callbacks, so the choice can be made without calling
// them when the settings alone decide.
TEST(DeviceChoiceTest, ClassByActionItemAndFlashSettings) {
  constexpr auto S = DeviceClass::kStation;
  constexpr auto E = DeviceClass::kEngineDriven;
  struct Case {
    DeviceClassInputs in;
    ProbeOutcome probe;
    bool micron;
    DeviceClass expected;
  };
  // For action item 0 at scan level 2 the scan mode decides: mode 1 gives the engine-driven class
  // even after a failed probe, and mode 0 the station's class even with the probe flag set. Action
  // item 1 with the same scan values and the flag set ends on the engine-driven class.
  const Case cases[] = {
      {{0, 2, 0, 0}, {1, 0}, false, S},  // probe read, station-built, no special flash
      {{0, 2, 0, 0}, {1, 1}, false, E},
      {{0, 2, 0, 0}, {0, 0}, false, E},  // probe failed
      {{0, 2, 0, 0}, {1, 0}, true, E},
      {{0, 3, 0, 0}, {1, 0}, false, E},  // whatever the probe says
      {{0, 0, 0, 0}, {1, 1}, false, E},
      {{0, 0, 0, 0}, {1, 0}, false, S},
      {{0, 0, 2, 1}, {0, 0}, false, E},
      {{0, 0, 2, 0}, {1, 1}, false, S},
      {{1, 0, 2, 0}, {1, 1}, false, E},
      {{3, 0, 2, 0}, {1, 0}, false, S},
      {{2, 3, 0, 1}, {1, 1}, true, S},  // open/short always on the station's class
      {{4, 3, 0, 1}, {1, 1}, true, S},
  };
  for (const Case& c : cases) {
    int probes = 0;
    const DeviceClass got = ChooseDeviceClass(
        c.in,
        [&] {
          ++probes;
          return c.probe;
        },
        [&] { return c.micron; });
    EXPECT_EQ(got, c.expected) << c.in.action_item << " " << c.in.optimize_type << " "
                               << c.in.scan_level << " " << c.in.scan_mode;
    // These rows must be settled without a probe, whatever outcome the row holds for it.
    if (c.in.action_item == 2 || c.in.optimize_type == 3) {
      EXPECT_EQ(probes, 0);
    }
  }
}

TEST(DeviceChoiceTest, MakerTagNeedsVXNTAndOne) {
  auto record = std::make_unique<UsbDeviceRecord>();
  ClearDeviceRecord(*record);
  std::memcpy(record->InquiryData + 40, "VXNT1", 5);
  EXPECT_TRUE(HasStationMakerTag(*record));
  record->InquiryData[44] = 'Z';
  EXPECT_FALSE(HasStationMakerTag(*record));
  // Copying five bytes also puts the '1' back at byte 44, so only the wrong fourth letter can
  // cause this refusal.
  std::memcpy(record->InquiryData + 40, "VXNX1", 5);
  EXPECT_FALSE(HasStationMakerTag(*record));
}

class ProbeTest : public device::testing::SimPortFixture {
 protected:
  // Returns the probe's own result, which says whether the drive could be read; `flag` separately
  // receives whether it is engine-built.
  int Probe(std::vector<std::uint8_t> boot, int* flag) {
    auto config = Config();
    config.boot_data = std::move(boot);
    EXPECT_TRUE(PlugDrive(3, std::move(config)));
    return ProbeDGDevice(3, flag, clock_);
  }
};

// Text and bit 6 of byte 35 (0x40) are each taken away in turn. The probe still returns 1, so a
// drive that isn't engine-built doesn't count as a failed probe.
TEST_F(ProbeTest, EngineBuiltOnlyWithBootDGAndBitSix) {
  struct Case {
    const char* text;
    std::uint8_t byte35;
    int flag;
  };
  for (const Case& c : {Case{"BOOTDG", 0x40, 1}, Case{"BOOTXX", 0x40, 0}, Case{"BOOTDG", 0x00, 0}}) {
    auto boot = device::testing::ValidBootData(1, 2, 4);
    boot[35] = c.byte35;
    std::memcpy(boot.data() + 17, c.text, 6);
    int flag = 0;
    EXPECT_EQ(Probe(boot, &flag), 1);
    EXPECT_EQ(flag, c.flag) << c.text << " " << int{c.byte35};
    // Each round plugs a new drive into port 3, so the old one must be gone and the tree idle
    // first.
    tree_.Unplug(node_);
    tree_.WaitIdle();
  }
}

TEST_F(ProbeTest, NoDriveNoProbe) {
  int flag = 0;
  EXPECT_EQ(ProbeDGDevice(3, &flag, clock_), 0);
  EXPECT_EQ(IsMicronFlashOnPort(3), 0);
}

}  // namespace
}  // namespace qv::jobs
