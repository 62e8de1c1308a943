// Whole jobs of the worker pool on the engine path, with a producing stand-in
// for the flash initialisation engine, on a simulated board: MP of blank
// drives with one drive failing beside passing ones, then ReMP of the drives
// the first jobs produced, each port ending with its code, and the LUNs the
// real formatter wrote checked by fsck.fat.
#include <gtest/gtest.h>

#include <vector>

#include "device/mp_status_code.h"
#include "device/stored_mp_record.h"
#include "engine_board.h"
#include "platform/text.h"
#include "sim/drive_state.h"
#include "support/checkers.h"
#include "support/mem_disk.h"

namespace qv::jobs::testing {
namespace {

constexpr std::int32_t kMPSuccess = 12465;
constexpr std::intptr_t kTooManyBadBlocks = 62529;  // "DG_TOO_MANY_BAD_BLOCKS"
constexpr std::intptr_t kShareTableNotFound = 63046;
constexpr std::uint8_t kSetBootInfo = 0x23;  // the upload that follows the ReMP gate

class EngineBoardTest : public ::testing::Test, public EngineBoard {
 protected:
  void StartAll(int count) {
    for (int p = 0; p < count; ++p) ASSERT_EQ(pool_->AddWorkItem(static_cast<std::uint8_t>(p)), 1);
  }
  // A run of `count` ports that each ended `endings` times so far.
  void RunAll(int count, std::size_t endings) {
    StartAll(count);
    ASSERT_TRUE(window_.WaitEnded(Ports(count), std::chrono::seconds(60), endings));
    ASSERT_TRUE(WaitIdle());
  }
  void ExpectPassed(int port, int successes) {
    SCOPED_TRACE(port);
    const PortLog log = window_.Log(port);
    EXPECT_EQ(log.successes, successes);
    EXPECT_TRUE(log.failures.empty()) << log.failures.front();
    ASSERT_FALSE(log.shown.empty());
    EXPECT_EQ(log.shown.back(), kMPSuccess);
    EXPECT_EQ(classes_[port], DeviceClass::kEngineDriven);
    EXPECT_EQ(drives_[port]->Mode(), sim::ControllerMode::kSwapCode);
  }
  // The version text of the MP record in the drive's CIS.
  std::string StoredVersion(int port) {
    return drives_[port]->WithState([](sim::DriveState& s) {
      const auto cis = sim::FindCurrentCis(s);
      if (!cis) return std::string();
      std::array<std::uint8_t, device::kStoredCisBytes> bytes{};
      std::copy(cis->begin(), cis->end(), bytes.begin());
      std::array<std::uint8_t, device::kStoredRecordBytes> record{};
      device::UnscrambleStoredMPRecord(bytes, record);
      return std::string(reinterpret_cast<const char*>(record.data()), 7);
    });
  }
  // Both LUNs of the drive hold FAT volumes fsck.fat finds clean.
  void ExpectCleanLuns(int port) {
    SCOPED_TRACE(port);
    for (int lun = 0; lun < 2; ++lun) {
      std::vector<std::uint8_t> sectors;
      ASSERT_TRUE(drives_[port]->ReadLunSectors(lun, sectors)) << lun;
      const std::uint64_t count = sectors.size() / 512;
      volfmt_test::MemDisk disk(count);
      disk.Write(0, sectors.data(), sectors.size());
      volfmt_test::ImageFiles volume(disk, 0, count);
      EXPECT_TRUE(volfmt_test::FatVolumeClean(volume)) << lun;
      EXPECT_EQ(std::string(sectors.begin() + 54, sectors.begin() + 62), "FAT16   ") << lun;
    }
  }
};

TEST_F(EngineBoardTest, MPOfBlankDrivesWithOneFailingThenReMPOfTheProducedOnes) {
  constexpr int kPorts = 4;
  constexpr int kFailing = 2;
  ASSERT_TRUE(PlugBoard(kPorts));
  Script(kFailing).scan_failure = _stDll_Status_K641{0, 1, 1};
  StartEnginePool();
  RunAll(kPorts, 1);
  for (int p = 0; p < kPorts; ++p) {
    if (p == kFailing) continue;
    ExpectPassed(p, 1);
    ExpectCleanLuns(p);
    EXPECT_EQ(Script(p).configures, 1);
    EXPECT_EQ(Script(p).lun_sectors, (std::vector<int>{32768, 32768}));
  }
  const PortLog failed = window_.Log(kFailing);
  EXPECT_EQ(failed.successes, 0);
  EXPECT_EQ(failed.failures, (std::vector<std::intptr_t>{kTooManyBadBlocks}));
  EXPECT_EQ(pool_->PortStatus(kFailing), (std::pair<int, int>{static_cast<int>(kTooManyBadBlocks), 0}));
  EXPECT_EQ(Script(kFailing).configures, 0);

  // The drive the station made carries its build's version, so its ReMP gate
  // passes; the stand-in stored no sort-out table, so the ReMP of a produced
  // drive ends when the search of the flash finds none. The failed drive is
  // still blank: its second job is an MP again, now passing.
  for (int p = 0; p < kPorts; ++p)
    if (p != kFailing) EXPECT_EQ(StoredVersion(p), QV_EXPECTED_STATION_VERSION) << p;
  Script(kFailing).scan_failure.reset();
  std::map<int, std::uint64_t> uploads;
  for (int p = 0; p < kPorts; ++p) uploads[p] = drives_[p]->Counters().vendor_ops[kSetBootInfo];
  RunAll(kPorts, 2);
  for (int p = 0; p < kPorts; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(classes_[p], DeviceClass::kEngineDriven);
    const PortLog log = window_.Log(p);
    if (p == kFailing) {
      EXPECT_EQ(log.successes, 1);
      EXPECT_EQ(log.shown.back(), kMPSuccess);
      EXPECT_EQ(Script(p).remp_flags, (std::vector<int>{0, 0}));
      ExpectCleanLuns(p);
      continue;
    }
    EXPECT_EQ(log.successes, 1);
    EXPECT_EQ(log.failures, (std::vector<std::intptr_t>{kShareTableNotFound}));
    EXPECT_GT(drives_[p]->Counters().vendor_ops[kSetBootInfo], uploads[p]) << "past the gate";
    EXPECT_EQ(Script(p).engines, 1) << "no engine without the stored sort-out";
  }
}

}  // namespace
}  // namespace qv::jobs::testing
