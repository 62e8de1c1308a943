// The copy test of CK641A on a simulated drive: the sectors it leaves in the
// drive's LBA space, the eject and load around it, and every failure with its
// code, the medium always loaded again.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "device/device_exception.h"
#include "device/k641a.h"
#include "jobs/copy_test_plan.h"
#include "jobs/port_globals.h"
#include "jobs_sim_fixture.h"
#include "settings/didero_setting.h"
#include "settings/settings_file.h"

namespace qv::device {
namespace {

constexpr int kPort = 5;

// Makes the protected state of CK641A settable, so a test can lay out boot data and CIS by hand
// before calling CopyTest, and collects the progress codes in the order they arrive.
class CopyDevice : public CK641A {
 public:
  CopyDevice(_stDIDeroSetting* settings, platform::Clock& clock) : CK641A(kPort, settings, clock) {
    m_BootData.fill(0);
    m_BootData[57] = 4;  // 4 sectors per page, 16 pages per block: 64-sector blocks
    m_BootData[53] = 16;
    // An all-zero CIS gives each region a size of 0, so only the regions a test sets with
    // SetRegion add to the command counts.
    m_CISInfo.fill(0);
  }
  void NotifyMPProgress(std::uint32_t code, std::intptr_t) override { codes.push_back(code); }
  // Stores both values big-endian, with the start 20 bytes after the size. For size_at 516 and a
  // size of 2,048 (0x800), bytes 516 to 519 become 00 00 08 00 and the start goes to 536 to 539.
  void SetRegion(std::size_t size_at, std::uint32_t size, std::uint32_t start) {
    for (int i = 0; i < 4; ++i) {
      m_CISInfo[size_at + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
      m_CISInfo[size_at + 20 + i] = static_cast<std::uint8_t>(start >> (24 - 8 * i));
    }
  }
  void SetMPType(int type) { m_nMPType = type; }
  void SetBoot(std::size_t at, std::uint8_t value) { m_BootData[at] = value; }

  std::vector<std::uint32_t> codes;
};

// What a failed run threw. The defaulted comparison lets EXPECT_EQ check code and rollback flag
// together, also through std::optional.
struct Outcome {
  std::uint32_t code;
  bool rollback;
  bool operator==(const Outcome&) const = default;
};

class K641ACopyTest : public testing::JobsSimFixture {
 protected:
  K641ACopyTest() : settings_(std::make_unique<_stDIDeroSetting>(settings::DefaultSettings())) {
    // These two values give a single pass over each whole region, which the command counts below
    // rely on.
    settings_->OtherSetting.BurnInType = 2;
    settings_->OtherSetting.BurnInPercent = 100;
    settings_->PartitionSetting.EnableHiddenArea = 0;
    auto config = Config();
    // 65,536 sectors leave room for the highest one used here, 8,703.
    config.user_sectors = 1 << 16;
    EXPECT_TRUE(PlugInterposed(kPort, config));
    RunSwapCode();
    target_->SetHook([this](std::span<const std::uint8_t> cdb, sim::DataDirection,
                            std::span<std::uint8_t> data) -> std::optional<sim::ScsiReply> {
      if (cdb[0] == 0x1B) {  // the medium stays in the simulated drive
        medium_.push_back(cdb[4]);
        return testing::GoodReply();
      }
      // The drive carries out the read and reports its own status; only one bit of the data
      // changes. The run can then fail only by comparing data, not by a command error. The flag is
      // looked up on each command, so a test may switch it after construction.
      if (corrupt_reads_ && cdb[0] == 0xE0 && cdb[1] == 0x17) {
        sim::ScsiReply r = drive_->Execute(cdb, sim::DataDirection::kIn, data, 20);
        data[100] ^= 0x10;
        return r;
      }
      return std::nullopt;
    });
    device_ = std::make_unique<CopyDevice>(settings_.get(), clock_);
  }
  // The abort flag is global per port and outlives the fixture, so a stop left in it would reach
  // the next test on this port.
  ~K641ACopyTest() override { jobs::g_PortAbortFlag[kPort].store(0); }

  // An empty result means that CopyTest returned normally. Exceptions of another type pass through
  // and fail the test.
  std::optional<Outcome> Run() {
    try {
      device_->CopyTest();
    } catch (const CTQDeviceException& e) {
      return Outcome{e.ErrorCode(), e.Rollback()};
    }
    return std::nullopt;
  }
  // The expected pattern is generated for this very LBA. False means either a failed read or
  // different content.
  bool SectorHoldsPattern(std::uint32_t lba) {
    std::vector<std::uint8_t> want(512), got(512);
    jobs::FillRegionSectors(lba, 1, want);
    return drive_->ReadUserSectors(lba, got) && got == want;
  }

  // The device works on these settings through a raw pointer and sees later changes to them.
  // Declared before device_, they are destroyed after it.
  std::unique_ptr<_stDIDeroSetting> settings_;
  std::unique_ptr<CopyDevice> device_;
  std::vector<std::uint8_t> medium_;  // byte 4 of each START STOP UNIT: 2 eject, 3 load
  bool corrupt_reads_ = false;
};

TEST_F(K641ACopyTest, RegionsAreWrittenWithThePatternBetweenEjectAndLoad) {
  device_->SetRegion(516, 2048, 0);     // LUN 0: 1,024 sectors at 0 and at 1,024
  device_->SetRegion(520, 1024, 4096);  // LUN 1: 512 sectors at 4,096 and at 4,608
  device_->SetRegion(532, 1024, 8192);  // hidden area, off in the settings
  EXPECT_EQ(Run(), std::nullopt);
  // First and last sector of each half of both regions.
  for (std::uint32_t lba : {0u, 1023u, 1024u, 2047u, 4096u, 4607u, 4608u, 5119u})
    EXPECT_TRUE(SectorHoldsPattern(lba)) << lba;
  // The first sector past each LUN region, and the start of the disabled hidden area.
  for (std::uint32_t lba : {2048u, 5120u, 8192u}) EXPECT_FALSE(SectorHoldsPattern(lba)) << lba;
  EXPECT_EQ(medium_, (std::vector<std::uint8_t>{2, 3, 2, 3}));
  EXPECT_EQ(device_->codes, (std::vector<std::uint32_t>{12489, 12475}));
  // Each command covers 128 sectors, two blocks: 2,048 / 128 = 16 for LUN 0 and 1,024 / 128 = 8
  // for LUN 1.
  EXPECT_EQ(VendorOps(0x1C), 16u + 8u);
  EXPECT_EQ(VendorOps(0x17), 16u + 8u);
}

TEST_F(K641ACopyTest, HiddenAreaWhenEnabledAndBurnInCycles) {
  settings_->PartitionSetting.EnableHiddenArea = 1;
  settings_->OtherSetting.BurnInType = 1;  // 100 %, 3 cycles
  settings_->OtherSetting.BurnInCycle = 3;
  device_->SetRegion(532, 512, 8192);  // 256 sectors at each of 8,192 and 8,448
  EXPECT_EQ(Run(), std::nullopt);
  EXPECT_TRUE(SectorHoldsPattern(8192));
  EXPECT_TRUE(SectorHoldsPattern(8703));
  // 512 / 128 = 4 writes per cycle, over three cycles.
  EXPECT_EQ(VendorOps(0x1C), 3u * 4);
}

TEST_F(K641ACopyTest, EveryFailureLoadsTheMediumAgain) {
  device_->SetRegion(516, 2048, 0);
  // An op of 0 adds no fault rule; that case fails through the corrupted read data instead.
  struct Case {
    std::uint8_t op;
    bool corrupt;
    std::uint32_t code;
  };
  for (const Case& c : {Case{0x1C, false, 62521}, Case{0x17, false, 62522}, Case{0, true, 62523}}) {
    // All cases share one drive and one device, so the medium log, the faults and the corruption
    // flag must be set anew, or one case would leak into the next.
    medium_.clear();
    drive_->ClearFaults();
    corrupt_reads_ = c.corrupt;
    if (c.op) {
      sim::FaultRule rule;
      rule.op = c.op;
      rule.skip = 2;
      drive_->AddFault(rule);
    }
    EXPECT_EQ(Run(), (Outcome{c.code, true})) << c.code;
    EXPECT_EQ(medium_, (std::vector<std::uint8_t>{2, 3})) << c.code;
  }
}

TEST_F(K641ACopyTest, StopIsReportedAndTheMediumLoaded) {
  device_->SetRegion(516, 2048, 0);
  device_->Stop();
  EXPECT_EQ(Run(), (Outcome{62514, true}));
  EXPECT_EQ(medium_, (std::vector<std::uint8_t>{2, 3}));
  // The stop takes effect after the eject but before the first write.
  EXPECT_EQ(VendorOps(0x1C), 0u);
  // A test that does not run still reports the stop.
  settings_->OtherSetting.BurnInType = 0;
  settings_->OtherSetting.SpeedTest = 0;
  EXPECT_EQ(Run(), (Outcome{62514, true}));
}

TEST_F(K641ACopyTest, NothingForUpdateTypesOrWithoutCycles) {
  device_->SetRegion(516, 2048, 0);
  device_->SetMPType(1);
  device_->Stop();
  // For this type the run ends before the stop is looked at, so the pending stop raises nothing.
  EXPECT_EQ(Run(), std::nullopt);
  device_->SetMPType(0);
  // Clearing the flag and building a new device discard the stop from above; with it still
  // pending, even a run without cycles would throw 62514. The new device starts with a zeroed CIS,
  // so its region is set again.
  jobs::g_PortAbortFlag[kPort].store(0);
  device_ = std::make_unique<CopyDevice>(settings_.get(), clock_);
  device_->SetRegion(516, 2048, 0);
  settings_->OtherSetting.BurnInType = 0;
  settings_->OtherSetting.SpeedTest = 0;
  EXPECT_EQ(Run(), std::nullopt);
  EXPECT_TRUE(device_->codes.empty());
  EXPECT_EQ(VendorOps(0x1C), 0u);
}

TEST_F(K641ACopyTest, UnusableBlockSizeIsAFailureNotACrash) {
  device_->SetRegion(516, 2048, 0);
  // With 0 sectors per page the block size comes to 0 x 16 = 0.
  device_->SetBoot(57, 0);
  EXPECT_EQ(Run(), (Outcome{61101, true}));
  // The block size is rejected before the first eject, so there is no medium to load again.
  EXPECT_TRUE(medium_.empty());
}

}  // namespace
}  // namespace qv::device
