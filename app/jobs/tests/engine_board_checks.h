// Checks of the ports and drives of an engine board after whole jobs, shared
// by the board tests of the stand-in and of the real engine.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "device/stored_mp_record.h"
#include "engine_board.h"
#include "sim/drive_state.h"
#include "support/checkers.h"
#include "support/hang_limit.h"
#include "support/mem_disk.h"
#include "hang_limit.h"

namespace qv::jobs::testing {

inline constexpr std::int32_t kMPSuccess = 12465;

// Jobs started on ports 0 to `count` - 1.
inline void StartAll(EngineBoard& board, int count) {
  for (int p = 0; p < count; ++p) ASSERT_EQ(board.pool_->AddWorkItem(static_cast<std::uint8_t>(p)), 1);
}

// A run of `count` ports that each ended `endings` times so far.
inline void RunAll(EngineBoard& board, int count, std::size_t endings) {
  StartAll(board, count);
  ASSERT_TRUE(board.window_.WaitEnded(board.Ports(count), platform::testing::kHangLimit, endings));
  ASSERT_TRUE(board.WaitIdle());
}

// An Update Information run (the `endings`th ending of each port), in which
// every port reports the CIS written after its writing.
inline void RunUpdateInformation(EngineBoard& board, int count, std::size_t endings) {
  constexpr std::int32_t kIspCisWriting = 12494;
  constexpr std::int32_t kIspCisWritten = 12474;
  std::map<int, std::size_t> shown_before;
  for (int p = 0; p < count; ++p) shown_before[p] = board.window_.Log(p).shown.size();
  board.settings_->DIDeroOption.ActionItem = 1;
  RunAll(board, count, endings);
  for (int p = 0; p < count; ++p) {
    const PortLog log = board.window_.Log(p);
    const std::vector<std::int32_t> update(log.shown.begin() + static_cast<std::ptrdiff_t>(shown_before[p]),
                                           log.shown.end());
    const auto writing = std::find(update.begin(), update.end(), kIspCisWriting);
    EXPECT_NE(std::find(writing, update.end(), kIspCisWritten), update.end())
        << "port " << p << ": the CIS written and then reported";
  }
}

// The port's jobs so far: `successes` passed, `failures` failed with these
// codes, the last one passed and left the drive running its swap code.
inline void ExpectPassed(EngineBoard& board, int port, int successes, std::vector<std::intptr_t> failures = {}) {
  SCOPED_TRACE(port);
  const PortLog log = board.window_.Log(port);
  EXPECT_EQ(log.successes, successes);
  EXPECT_EQ(log.failures, failures);
  ASSERT_FALSE(log.shown.empty());
  EXPECT_EQ(log.shown.back(), kMPSuccess);
  EXPECT_EQ(board.classes_[port], DeviceClass::kEngineDriven);
  EXPECT_EQ(board.drives_[port]->Mode(), sim::ControllerMode::kSwapCode);
}

// The version text of the MP record in the drive's CIS.
inline std::string StoredVersion(EngineBoard& board, int port) {
  return board.drives_[port]->WithState([](sim::DriveState& s) {
    const auto cis = sim::FindCurrentCis(s);
    if (!cis) return std::string();
    std::array<std::uint8_t, device::kStoredCisBytes> bytes{};
    std::copy(cis->begin(), cis->end(), bytes.begin());
    std::array<std::uint8_t, device::kStoredRecordBytes> record{};
    device::UnscrambleStoredMPRecord(bytes, record);
    return std::string(reinterpret_cast<const char*>(record.data()), 7);
  });
}

// The pages of the drive's native block `block` that hold CIS copies (header
// 97 00 "CIS").
inline std::vector<std::uint32_t> CisCopyPages(EngineBoard& board, int port, std::uint32_t block) {
  return board.drives_[port]->WithState([block](sim::DriveState& s) {
    std::vector<std::uint32_t> pages;
    const sim::FlashMap map = sim::CurrentMap(s);
    std::vector<std::uint8_t> data(std::size_t{map.NativePageSectors()} * 512);
    for (std::uint32_t page = 0; page < map.NativePagesPerBlock(); ++page) {
      sim::StatusSector status{};
      if (sim::ReadNativePage(s, block, page, 0, data, status) != sim::NandResult::kOk) break;
      if (status[0] == 0x97 && status[1] == 0x00 && status[2] == 'C' && status[3] == 'I' && status[4] == 'S')
        pages.push_back(page);
    }
    return pages;
  });
}

// The capacity a drive serves: the partition area of its current CIS (big-
// endian sectors) and the user blocks of its boot information.
struct DriveCapacity {
  std::uint32_t total = 0, lun0 = 0, lun1 = 0, lun1_offset = 0;
  std::uint32_t user_blocks = 0;  // boot information bytes 98-99
  std::uint32_t served = 0;       // the sectors the drive's LBA space holds
  bool operator==(const DriveCapacity&) const = default;
};

inline DriveCapacity ReadCapacity(EngineBoard& board, int port) {
  return board.drives_[port]->WithState([](sim::DriveState& s) {
    DriveCapacity c;
    const auto be32 = [](const std::uint8_t* b) {
      return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
    };
    if (const auto cis = sim::FindCurrentCis(s)) {
      c.total = be32(cis->data() + 512);
      c.lun0 = be32(cis->data() + 516);
      c.lun1 = be32(cis->data() + 520);
      c.lun1_offset = be32(cis->data() + 540);
    }
    if (s.boot_data.size() > 99) c.user_blocks = std::uint32_t{s.boot_data[98]} << 8 | s.boot_data[99];
    c.served = sim::UserSpaceSectors(s);
    return c;
  });
}

// Both LUNs of the drive hold FAT16 volumes fsck.fat finds clean.
inline void ExpectCleanLuns(EngineBoard& board, int port) {
  SCOPED_TRACE(port);
  for (int lun = 0; lun < 2; ++lun) {
    std::vector<std::uint8_t> sectors;
    ASSERT_TRUE(board.drives_[port]->ReadLunSectors(lun, sectors)) << lun;
    const std::uint64_t count = sectors.size() / 512;
    volfmt_test::MemDisk disk(count);
    disk.Write(0, sectors.data(), sectors.size());
    volfmt_test::ImageFiles volume(disk, 0, count);
    EXPECT_TRUE(volfmt_test::FatVolumeClean(volume)) << lun;
    EXPECT_EQ(std::string(sectors.begin() + 54, sectors.begin() + 62), "FAT16   ") << lun;
  }
}

}  // namespace qv::jobs::testing
