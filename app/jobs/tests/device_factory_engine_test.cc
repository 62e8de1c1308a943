// Whole jobs of the worker pool on the engine path, with a producing stand-in
// for the flash initialisation engine, on a simulated board: MP of blank
// drives with one drive failing beside passing ones, then ReMP and Update
// Information of the drives the first jobs produced, each port ending with its
// code, and the LUNs the real formatter wrote checked by fsck.fat.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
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
constexpr std::int32_t kIspCisWriting = 12494;
constexpr std::int32_t kIspCisWritten = 12474;
constexpr std::intptr_t kTooManyBadBlocks = 62529;  // "DG_TOO_MANY_BAD_BLOCKS"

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
  void ExpectPassed(int port, int successes, std::vector<std::intptr_t> failures = {}) {
    SCOPED_TRACE(port);
    const PortLog log = window_.Log(port);
    EXPECT_EQ(log.successes, successes);
    EXPECT_EQ(log.failures, failures);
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
  // The pages of the drive's CIS block `block` that hold CIS copies (header 97
  // 00 "CIS").
  std::vector<std::uint32_t> CisCopyPages(int port, std::uint8_t block) {
    return drives_[port]->WithState([block](sim::DriveState& s) {
      std::vector<std::uint32_t> pages;
      const sim::FlashMap map = sim::CurrentMap(s);
      std::vector<std::uint8_t> data(std::size_t{map.NativePageSectors()} * 512);
      for (std::uint32_t page = 0; page < map.NativePagesPerBlock(); ++page) {
        sim::StatusSector status{};
        if (sim::ReadNativePage(s, block, page, 0, data, status) != sim::NandResult::kOk) break;
        if (status[0] == 0x97 && status[1] == 0x00 && status[2] == 'C' && status[3] == 'I' &&
            status[4] == 'S')
          pages.push_back(page);
      }
      return pages;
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

TEST_F(EngineBoardTest, MPWithOneFailingThenReMPAndUpdateInformationOfTheProducedDrives) {
  constexpr int kPorts = 4;
  constexpr int kFailing = 2;
  ASSERT_TRUE(PlugBoard(kPorts));
  Script(kFailing).scan_failure = _stDll_Status_K641{0, 1, 1};
  StartEnginePool();
  RunAll(kPorts, 1);
  std::map<int, std::vector<std::uint8_t>> stored;
  for (int p = 0; p < kPorts; ++p) {
    if (p == kFailing) continue;
    ExpectPassed(p, 1);
    ExpectCleanLuns(p);
    EXPECT_EQ(Script(p).configures, 1);
    EXPECT_EQ(Script(p).lun_sectors, (std::vector<int>{16384, 16384}));
    // Each CIS block holds its one CIS copy behind the four bad-information pages.
    for (std::uint8_t block : {kEngineCisBlock1, kEngineCisBlock2})
      EXPECT_EQ(CisCopyPages(p, block), (std::vector<std::uint32_t>{4})) << p;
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
    EXPECT_EQ(StoredVersion(p), QV_EXPECTED_STATION_VERSION) << p;
  }
  Script(kFailing).scan_failure.reset();
  RunAll(kPorts, 2);
  for (int p = 0; p < kPorts; ++p) {
    SCOPED_TRACE(p);
    ExpectCleanLuns(p);
    if (p == kFailing) {
      ExpectPassed(p, 1, {kTooManyBadBlocks});
      EXPECT_EQ(Script(p).remp_flags, (std::vector<int>{0, 0}));
      continue;
    }
    ExpectPassed(p, 2);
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
  std::map<int, std::size_t> shown_before;
  for (int p = 0; p < kPorts; ++p) shown_before[p] = window_.Log(p).shown.size();
  settings_->DIDeroOption.ActionItem = 1;
  RunAll(kPorts, 3);
  for (int p = 0; p < kPorts; ++p) {
    SCOPED_TRACE(p);
    ExpectPassed(p, p == kFailing ? 2 : 3, p == kFailing ? std::vector<std::intptr_t>{kTooManyBadBlocks}
                                                         : std::vector<std::intptr_t>{});
    const PortLog log = window_.Log(p);
    const std::vector<std::int32_t> update(log.shown.begin() + shown_before[p], log.shown.end());
    const auto writing = std::find(update.begin(), update.end(), kIspCisWriting);
    EXPECT_NE(std::find(writing, update.end(), kIspCisWritten), update.end())
        << "the CIS written and then reported";
    EXPECT_EQ(Script(p).engines, 2) << "Update Information runs no engine";
    for (std::uint8_t block : {kEngineCisBlock1, kEngineCisBlock2})
      EXPECT_EQ(CisCopyPages(p, block), (std::vector<std::uint32_t>{4, 5}));
    const auto id = drives_[p]->Identity();
    ASSERT_TRUE(id.has_value());
    EXPECT_FALSE(id->serial.empty());
    serials.insert(id->serial);
    ExpectCleanLuns(p);
  }
  EXPECT_EQ(serials.size(), static_cast<std::size_t>(kPorts));
}

}  // namespace
}  // namespace qv::jobs::testing
