// Whole jobs of the worker pool on the engine path, with a producing stand-in
// for the flash initialisation engine, on a simulated board: MP of blank
// drives with one drive failing beside passing ones, then ReMP and Update
// Information of the drives the first jobs produced, each port ending with its
// code, and the LUNs the real formatter wrote checked by fsck.fat.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "device/mp_status_code.h"
#include "engine_board_checks.h"
#include "platform/text.h"

namespace qv::jobs::testing {
namespace {

constexpr std::intptr_t kTooManyBadBlocks = 62529;  // "DG_TOO_MANY_BAD_BLOCKS"

class EngineBoardTest : public ::testing::Test, public EngineBoard {};

TEST_F(EngineBoardTest, MPWithOneFailingThenReMPAndUpdateInformationOfTheProducedDrives) {
  constexpr int kPorts = 4;
  constexpr int kFailing = 2;
  ASSERT_TRUE(PlugBoard(kPorts));
  Script(kFailing).scan_failure = _stDll_Status_K641{0, 1, 1};
  StartEnginePool();
  RunAll(*this, kPorts, 1);
  std::map<int, std::vector<std::uint8_t>> stored;
  for (int p = 0; p < kPorts; ++p) {
    if (p == kFailing) continue;
    ExpectPassed(*this, p, 1);
    ExpectCleanLuns(*this, p);
    EXPECT_EQ(Script(p).configures, 1);
    EXPECT_EQ(Script(p).lun_sectors, (std::vector<int>{16384, 16384}));
    // Each CIS block holds its one CIS copy behind the four bad-information pages.
    for (std::uint8_t block : {kEngineCisBlock1, kEngineCisBlock2})
      EXPECT_EQ(CisCopyPages(*this, p, block), (std::vector<std::uint32_t>{4})) << p;
    stored[p] = Script(p).stored_sort_out;
  }
  const PortLog failed = window_.Log(kFailing);
  EXPECT_EQ(failed.successes, 0);
  EXPECT_EQ(failed.failures, (std::vector<std::intptr_t>{kTooManyBadBlocks}));
  EXPECT_EQ(pool_->PortStatus(kFailing), (std::pair<int, int>{static_cast<int>(kTooManyBadBlocks), 0}));
  EXPECT_EQ(Script(kFailing).configures, 0);

  // The drive the station made carries its build's version, so its ReMP gate
  // passes, and the sort-out the engine stored is read back from the flash
  // for the ReMP's engine. The failed drive is still blank: its second job is
  // an MP again, now passing.
  for (int p = 0; p < kPorts; ++p) {
    if (p == kFailing) continue;
    EXPECT_EQ(StoredVersion(*this, p), QV_EXPECTED_STATION_VERSION) << p;
  }
  Script(kFailing).scan_failure.reset();
  RunAll(*this, kPorts, 2);
  for (int p = 0; p < kPorts; ++p) {
    SCOPED_TRACE(p);
    ExpectCleanLuns(*this, p);
    if (p == kFailing) {
      ExpectPassed(*this, p, 1, {kTooManyBadBlocks});
      EXPECT_EQ(Script(p).remp_flags, (std::vector<int>{0, 0}));
      continue;
    }
    ExpectPassed(*this, p, 2);
    EXPECT_EQ(Script(p).remp_flags, (std::vector<int>{0, 1}));
    EXPECT_EQ(Script(p).configures, 2);
    ASSERT_EQ(Script(p).remp_sort_out.size(), kSortOutBytes);
    EXPECT_TRUE(std::equal(stored[p].begin(), stored[p].end(), Script(p).remp_sort_out.begin()))
        << "the ReMP works from the sort-out stored by the MP";
  }

  // Update Information of every produced drive: no engine, the CIS copies
  // with the station's USB descriptors and a serial of their own appended to
  // both CIS blocks, the LUNs formatted again.
  std::set<std::u16string> serials;
  RunUpdateInformation(*this, kPorts, 3);
  for (int p = 0; p < kPorts; ++p) {
    SCOPED_TRACE(p);
    ExpectPassed(*this, p, p == kFailing ? 2 : 3, p == kFailing ? std::vector<std::intptr_t>{kTooManyBadBlocks}
                                                         : std::vector<std::intptr_t>{});
    EXPECT_EQ(Script(p).engines, 2) << "Update Information runs no engine";
    for (std::uint8_t block : {kEngineCisBlock1, kEngineCisBlock2})
      EXPECT_EQ(CisCopyPages(*this, p, block), (std::vector<std::uint32_t>{4, 5}));
    const auto id = drives_[p]->Identity();
    ASSERT_TRUE(id.has_value());
    EXPECT_FALSE(id->serial.empty());
    serials.insert(id->serial);
    ExpectCleanLuns(*this, p);
  }
  EXPECT_EQ(serials.size(), static_cast<std::size_t>(kPorts));
}

// The station checks the PIA total the engine wrote against the flash: a
// total beyond the flash's sectors ends the job with "Check Capacity Error"
// after the engine; one that fills the flash exactly passes. The board's
// flash as its boot information describes it: 1 CE of two zones of 250
// blocks (the card mode's zone gaps left out) of 64 pages of 16 sectors.
TEST_F(EngineBoardTest, APiaTotalBeyondTheFlashFailsTheJob) {
  constexpr std::intptr_t kCheckCapacityError = 62598;
  constexpr int kExact = 0;
  constexpr int kBeyond = 1;
  constexpr std::uint32_t sectors = 2 * 250 * 64 * 16;
  ASSERT_TRUE(PlugBoard(2));
  Script(kExact).pia_total = sectors;
  Script(kBeyond).pia_total = sectors + 1;
  StartEnginePool();
  RunAll(*this, 2, 1);
  ExpectPassed(*this, kExact, 1);
  const PortLog log = window_.Log(kBeyond);
  EXPECT_EQ(log.successes, 0);
  EXPECT_EQ(log.failures, (std::vector<std::intptr_t>{kCheckCapacityError}));
  ASSERT_FALSE(log.shown.empty());
  EXPECT_EQ(log.shown.back(), kCheckCapacityError);
}

// A drive pulled after the engine and the reconnection, as the copy test
// starts, ends its job with "Device Removed", not with a success of an empty
// result; the drive beside it is produced. No format runs, so no later step
// needs the drive (a format would fail with its own code).
TEST_F(EngineBoardTest, ADriveUnpluggedAfterTheEngineEndsWithDeviceRemoved) {
  constexpr std::intptr_t kDeviceRemoved = 62561;
  constexpr int kUnplugged = 1;
  settings_->PartitionSetting.DisableFSFormat = 1;
  // The engine-driven class whose copy test finds its drive pulled.
  class PulledAtCopyTest : public EngineBoardDevice {
   public:
    PulledAtCopyTest(int port, _stDIDeroSetting* settings, std::shared_ptr<PortClock> clock,
                     std::shared_ptr<sim::Drive> drive, EnginePortScript& script, std::function<void()> pull)
        : EngineBoardDevice(port, settings, std::move(clock), std::move(drive), script), pull_(std::move(pull)) {}
    void CopyTest() override {
      pull_();
      EngineBoardDevice::CopyTest();
    }

   private:
    std::function<void()> pull_;
  };
  ASSERT_TRUE(PlugBoard(2));
  StartPoolWith([this](int port, _stDIDeroSetting* s) -> std::unique_ptr<device::CVirtualVXDevice> {
    if (port != kUnplugged)
      return std::make_unique<EngineBoardDevice>(port, s, clocks_.at(port), drives_.at(port), Script(port));
    return std::make_unique<PulledAtCopyTest>(port, s, clocks_.at(port), drives_.at(port), Script(port),
                                              [this] { Unplug(kUnplugged); });
  });
  RunAll(*this, 2, 1);
  ExpectPassed(*this, 0, 1);
  const PortLog log = window_.Log(kUnplugged);
  EXPECT_EQ(log.successes, 0);
  EXPECT_EQ(log.failures, (std::vector<std::intptr_t>{kDeviceRemoved}));
  ASSERT_FALSE(log.shown.empty());
  EXPECT_EQ(log.shown.back(), kDeviceRemoved);
}

}  // namespace
}  // namespace qv::jobs::testing
