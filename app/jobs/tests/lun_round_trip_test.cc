// A produced drive is a drive: after whole jobs of the worker pool on blank
// simulated drives, the copy test and the format step (with its copy folder)
// run through the LUNs the drive's firmware serves from its flash, every
// sector of each LUN written through SCSI reads back after power cycles, and
// an edited table on the flash (a link-table entry onto a bad block, a PIA
// total one block over) fails at exactly the sectors concerned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine_board_checks.h"
#include "lun_round_trip.h"
#include "platform/paths.h"
#include "real_board.h"
#include "real_engine_board.h"
#include "shared/byte_order.h"
#include "sim/system_area.h"
#include "sim/user_space.h"
#include "support/checkers.h"
#include "support/temp_dir.h"

namespace qv::jobs::testing {
namespace {

constexpr std::int32_t kCopyTestStart = 12489;
constexpr std::int32_t kCopyTestDone = 12475;

// A copy folder of a few files, one of them in a subfolder and longer than
// one 64 KiB piece.
struct CopyFolder {
  volfmt_test::TempDir dir;
  CopyFolder() {
    std::string big(70'001, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + i / 7);
    volfmt_test::WriteFile(dir.path() / "readme.txt", "produced on the line\r\n");
    volfmt_test::WriteFile(dir.path() / "data" / "table.bin", big);
  }
};

template <std::size_t N>
void SetText(char16_t (&field)[N], const std::u16string& text) {
  std::fill(std::begin(field), std::end(field), u'\0');
  std::copy_n(text.begin(), std::min(text.size(), N - 1), field);
}

// The LUN's sectors read through the drive, as image files for the checkers.
std::unique_ptr<volfmt_test::ImageFiles> LunImage(sim::Drive& drive, int lun, volfmt_test::MemDisk& disk) {
  std::vector<std::uint8_t> sectors;
  if (!drive.ReadLunSectors(lun, sectors)) return nullptr;
  disk = volfmt_test::MemDisk(sectors.size() / 512);
  disk.Write(0, sectors.data(), sectors.size());
  return std::make_unique<volfmt_test::ImageFiles>(disk, 0, sectors.size() / 512);
}

std::vector<std::uint32_t> Chunks(std::uint32_t first, std::uint32_t last) {
  std::vector<std::uint32_t> v;
  for (std::uint32_t s = first; s < last; s += kRoundTripChunk) v.push_back(s);
  return v;
}

// --- the station path ---------------------------------------------------------

// The station's class with every step real, the format included.
class FormattingDevice : private PortClockHolder, public device::CK641A {
 public:
  FormattingDevice(int port, _stDIDeroSetting* settings, std::shared_ptr<PortClock> clock)
      : PortClockHolder{std::move(clock)}, CK641A(port, settings, *port_clock) {}
};

// The flashes of the station's boards.
struct StationFlashCase {
  sim::station::Flash flash;
  int capacity_mb;  // a fixed capacity; 0: the whole flash
};
void PrintTo(const StationFlashCase& c, std::ostream* os) { *os << c.flash.name; }

class StationRoundTripTest : public ::testing::TestWithParam<StationFlashCase>, public RealBoard {
 protected:
  StationRoundTripTest() : RealBoard(GetParam().flash) {}
};

// MP with the copy test and the format (one FAT LUN with the copy folder);
// then every sector of the LUN through SCSI, across power cycles.
TEST_P(StationRoundTripTest, AProducedDriveHoldsWhatItsLunPromisesThroughPowerCycles) {
  ASSERT_TRUE(error().empty()) << error();
  CopyFolder folder;
  _stDIDeroSetting& s = *settings_;
  s.PartitionSetting.DisableFSFormat = 0;
  s.PartitionSetting.PartitionType = 0;
  s.PartitionSetting.Lun0FileSystem = 0;
  SetText(s.PartitionSetting.Lun0FilePath, platform::WindowsPath(folder.dir.path()));
  s.OtherSetting.BurnInType = 2;
  s.OtherSetting.BurnInPercent = 20;
  if (GetParam().capacity_mb != 0) {
    s.CapacitySetting.Type = 3;
    s.CapacitySetting.Min = GetParam().capacity_mb;
    s.CapacitySetting.Max = GetParam().capacity_mb;
  }
  ASSERT_TRUE(PlugBoard(1));
  pool_ = std::make_unique<CDeviceFactory>(settings_.get(), clock_, [this](DeviceClass kind, int port, _stDIDeroSetting* st) {
    classes_[port] = kind;
    return std::make_unique<FormattingDevice>(port, st, clocks_.at(port));
  });
  pool_->Initialize();
  ASSERT_EQ(pool_->AddWorkItem(0), 1);
  ASSERT_TRUE(window_.WaitEnded(Ports(1)));
  ASSERT_TRUE(WaitIdle());
  const PortLog log = window_.Log(0);
  ASSERT_EQ(log.successes, 1) << ::testing::PrintToString(log.failures);
  const auto start = std::find(log.shown.begin(), log.shown.end(), kCopyTestStart);
  EXPECT_NE(std::find(start, log.shown.end(), kCopyTestDone), log.shown.end()) << "the copy test ran";
  sim::Drive& drive = *drives_[0];
  drive.WithState([](sim::DriveState& st) {
    ASSERT_TRUE(st.user_map.has_value());
    EXPECT_EQ(st.user_map->tables, sim::SystemTables::kStation);
  });
  drive.PowerCycle();
  volfmt_test::MemDisk disk(1);
  const auto lun0 = LunImage(drive, 0, disk);
  ASSERT_TRUE(lun0);
  EXPECT_TRUE(volfmt_test::FatVolumeClean(*lun0));
  EXPECT_TRUE(volfmt_test::SameTreeOnFatVolume(*lun0, folder.dir.path()));
  ExpectLunRoundTrip(drive, 0, 31);
}

INSTANTIATE_TEST_SUITE_P(Flashes, StationRoundTripTest,
                         ::testing::Values(StationFlashCase{sim::station::StationBoardFlash(), 16}),
                         [](const auto& info) { return std::string(info.param.flash.name); });

// --- the engine path ----------------------------------------------------------

class EngineRoundTripTest : public ::testing::Test, public RealEngineBoard {
 protected:
  // The copy test over a fifth of each LUN, LUN 0 FAT16 with the copy folder,
  // LUN 1 exFAT; the drive of port `bad_port` (none when negative) has 16 blocks
  // bad from the factory, the last eight of each plane.
  void Produce(int ports, int bad_port = 1) {
    settings_->OtherSetting.BurnInType = 2;
    settings_->OtherSetting.BurnInPercent = 20;
    SetText(settings_->PartitionSetting.Lun0FilePath, platform::WindowsPath(folder_.dir.path()));
    settings_->PartitionSetting.Lun1FileSystem = 3;
    if (bad_port >= 0) factory_bad_[bad_port] = "0:0:248-255,0:1:248-255";
    ASSERT_TRUE(PlugBoard(ports));
    StartRealEnginePool();
    RunAll(*this, ports, 1);
    for (int p = 0; p < ports; ++p) ExpectPassed(*this, p, 1);
  }
  // The native block of logical block `logical` in the map the drive booted with.
  std::uint32_t MappedBlock(int port, std::uint32_t logical) {
    return drives_[port]->WithState([logical](sim::DriveState& s) {
      return s.user_map && logical < s.user_map->blocks.size() ? s.user_map->blocks[logical] : sim::kNoBlock;
    });
  }
  std::uint32_t BlockSectors(int port) {
    return drives_[port]->WithState([](sim::DriveState& s) {
      return s.user_map ? s.user_map->block_pages * s.user_map->page_sectors : 0u;
    });
  }

  // The drive of `port` serves the LUN sizes its PIA gives; after a power
  // cycle the volumes the format step wrote read clean (the copy folder on
  // LUN 0), and every sector written reads back across another power cycle.
  void ExpectLunsKeptThroughPowerCycles(int port, std::uint32_t seed0, std::uint32_t seed1) {
    sim::Drive& drive = *drives_[port];
    const DriveCapacity capacity = ReadCapacity(*this, port);
    EXPECT_EQ(UnitSectors(drive, 0), capacity.lun0);
    EXPECT_EQ(UnitSectors(drive, 1), capacity.lun1);
    drive.PowerCycle();
    volfmt_test::MemDisk disk0(1), disk1(1);
    const auto lun0 = LunImage(drive, 0, disk0);
    const auto lun1 = LunImage(drive, 1, disk1);
    ASSERT_TRUE(lun0 && lun1);
    EXPECT_TRUE(volfmt_test::FatVolumeClean(*lun0));
    EXPECT_TRUE(volfmt_test::SameTreeOnFatVolume(*lun0, folder_.dir.path()));
    EXPECT_TRUE(volfmt_test::ExFatVolumeClean(*lun1));
    ExpectLunRoundTrip(drive, 0, seed0);
    ExpectLunRoundTrip(drive, 1, seed1);
  }

  CopyFolder folder_;
};

TEST_F(EngineRoundTripTest, ProducedDrivesHoldWhatTheirLunsPromiseThroughPowerCycles) {
  constexpr int kPorts = 2;
  Produce(kPorts);
  for (int p = 0; p < kPorts; ++p) {
    SCOPED_TRACE(p);
    sim::Drive& drive = *drives_[p];
    const PortLog log = window_.Log(p);
    const auto start = std::find(log.shown.begin(), log.shown.end(), kCopyTestStart);
    EXPECT_NE(std::find(start, log.shown.end(), kCopyTestDone), log.shown.end()) << "the copy test ran";
    drive.WithState([](sim::DriveState& s) {
      ASSERT_TRUE(s.user_map.has_value());
      EXPECT_EQ(s.user_map->tables, sim::SystemTables::kEngine);
    });
    ExpectLunsKeptThroughPowerCycles(p, 11 + p, 21 + p);
  }
}

// The engine board's other flash kinds (MLC; 3D TLC in hidden page mode, its
// system tables in the 64 strong pages of a 192-page block): one flawless
// drive, its LUNs read back after a power cycle, every sector written and read
// again.
class EngineFlashRoundTripTest : public EngineRoundTripTest,
                                 public ::testing::WithParamInterface<const char*> {};

TEST_P(EngineFlashRoundTripTest, AProducedDriveHoldsWhatItsLunsPromise) {
  flash_ = GetParam();
  Produce(1, /*bad_port=*/-1);
  ExpectLunsKeptThroughPowerCycles(0, 31, 41);
}

INSTANTIATE_TEST_SUITE_P(Flashes, EngineFlashRoundTripTest,
                         ::testing::Values("engine_mlc", "engine_3d_tlc"),
                         [](const auto& info) { return std::string(info.param); });

// Tables edited on a produced drive's flash: a link-table entry onto a block
// the flash reports bad, and the PIA of the current CIS raised to one block
// past what the link table maps (the raise given to LUN 1). READ CAPACITY
// reports the promise; the sectors of that logical block and those past what
// the map backs fail, and nothing else.
TEST_F(EngineRoundTripTest, EditedTablesFailAtExactlyTheSectorsConcerned) {
  Produce(1, 0);
  sim::Drive& drive = *drives_[0];
  const DriveCapacity before = ReadCapacity(*this, 0);
  const std::uint32_t block = BlockSectors(0);
  ASSERT_GT(block, 0u);
  ASSERT_GE(before.lun0, 4 * block);
  EXPECT_EQ(PatternFailures(drive, 0, 0, before.lun0, 5, true), std::vector<std::uint32_t>{});
  constexpr std::uint32_t kLogical = 2;
  ASSERT_NE(MappedBlock(0, kLogical), sim::kNoBlock);
  const std::uint32_t mapped = drive.WithState([](sim::DriveState& s) {
    return s.user_map ? static_cast<std::uint32_t>(s.user_map->blocks.size()) : 0u;
  });
  // The map backs whole blocks; the PIA may end inside the last one.
  const std::uint32_t backed = mapped * block;
  ASSERT_GE(backed, before.total);
  const std::uint32_t raise = backed - before.total + block;
  const std::uint32_t cis_block = drive.WithState([](sim::DriveState& s) {
    return std::uint32_t{s.boot_data[336]} * 256 + s.boot_data[337];
  });
  const std::vector<std::uint32_t> cis_pages = CisCopyPages(*this, 0, cis_block);
  ASSERT_FALSE(cis_pages.empty());
  drive.WithState([&](sim::DriveState& s) {
    // A native block of the factory-bad ones at the end of both planes.
    EXPECT_GE(sim::EditEngineLinkEntry(s, kLogical, sim::CurrentMap(s).NativeBlocks() - 1), 1u);
    EXPECT_EQ(sim::EditNativeSectors(s, cis_block, cis_pages.back(), 0, 2, [&](std::span<std::uint8_t> cis) {
      qv::PutBe32(cis.data() + 512, before.total + raise);
      qv::PutBe32(cis.data() + 520, before.lun1 + raise);
    }), sim::NandResult::kOk);
  });
  drive.PowerCycle();
  ASSERT_EQ(drive.Mode(), sim::ControllerMode::kSwapCode);
  EXPECT_EQ(MappedBlock(0, kLogical), sim::kNoBlock);
  // LUN 0: that block's sectors lost, the others keep their data.
  const std::vector<std::uint32_t> lost = Chunks(kLogical * block, (kLogical + 1) * block);
  EXPECT_EQ(PatternFailures(drive, 0, 0, before.lun0, 5, false), lost);
  EXPECT_EQ(PatternFailures(drive, 0, 0, before.lun0, 6, true), lost);
  // LUN 1: the promise, and the sectors past the map failing from the first one.
  EXPECT_EQ(UnitSectors(drive, 0), before.lun0);
  const std::uint32_t lun1 = before.lun1 + raise;
  ASSERT_EQ(UnitSectors(drive, 1), lun1);
  const std::uint32_t served = backed - before.lun0;  // LUN 1's sectors the map backs
  const std::uint32_t from = served - 2 * block;
  EXPECT_EQ(PatternFailures(drive, 1, from, lun1, 7, true), Chunks(served, lun1));
  EXPECT_EQ(PatternFailures(drive, 1, from, lun1, 7, false), Chunks(served, lun1));
  const std::vector<std::uint32_t> edge = {served, served + 1, served + 2};
  EXPECT_EQ(PatternFailures(drive, 1, served - 3, served + 3, 8, true, 1), edge);
  EXPECT_EQ(PatternFailures(drive, 1, served - 3, served + 3, 8, false, 1), edge);
}

}  // namespace
}  // namespace qv::jobs::testing
