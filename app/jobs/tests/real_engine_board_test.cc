// Whole jobs of the worker pool on the engine path with the real flash
// initialisation engine (linked from the program folder) and the real sorting
// library it loads, on blank simulated drives of the station's board: MP on
// 1, 8 and 32 ports, a drive the engine refuses beside passing ones, ReMP and
// Update Information of the produced drives, a stop and an unplug during a job.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "device/card_mode_table.h"
#include "device/unified_bin.h"
#include "engine_board_checks.h"
#include "jobs/dg_engine_k641.h"
#include "platform/debug_output.h"
#include "platform/paths.h"
#include "sim/engine_images.h"

namespace qv::jobs::testing {
namespace {

constexpr std::intptr_t kRBPinFailed = 62555;          // "RB Pin doesn't work"
constexpr std::intptr_t kNotEnoughGoodBlocks = 62535;  // "DG_NO_ENOUGH_GOOD_BLOCK"
constexpr std::intptr_t kUserStop = 62514;
constexpr std::intptr_t kDeviceRemoved = 62561;
constexpr std::size_t kSortOutBitmap = 0x2000;
constexpr std::size_t kBitmapBytes = 64;  // 512 one-plane blocks

std::string Lines(const platform::DebugCapture& capture) {
  std::string out;
  for (const std::u16string& line : capture.Lines()) out += platform::ToUtf8(line) + "\n";
  return out;
}

// What the engines of one port were made with and left.
struct RealEnginePort {
  std::mutex mu;
  std::vector<int> remp_flags;                   // the ReMP flag of each engine
  std::vector<std::uint8_t> mp_bitmap;           // the block bitmap an MP's scan left
  std::vector<std::uint8_t> remp_sort_out_head;  // 0x8F0.. of the sort-out a ReMP found
  std::vector<std::uint8_t> remp_bitmap;         // and its block bitmap
};

// The real engine, its calls passed through and what the test checks kept.
class RecordingEngine : public DgEngine {
 public:
  RecordingEngine(std::unique_ptr<DgEngine> engine, const DgEngineArgs& args, RealEnginePort& port)
      : engine_(std::move(engine)), remp_(args.remp != 0), port_(port) {
    std::lock_guard<std::mutex> lock(port_.mu);
    port_.remp_flags.push_back(args.remp);
    if (remp_) {
      const std::uint8_t* so = args.record->bSortOutArea1;
      port_.remp_sort_out_head.assign(so + 0x8F0, so + 0x8F5);
      port_.remp_bitmap.assign(so + kSortOutBitmap, so + kSortOutBitmap + kBitmapBytes);
    }
  }
  void SetSortotBuffer(std::uint8_t* buffer) override {
    buffer_ = buffer;
    engine_->SetSortotBuffer(buffer);
  }
  void SetOrgSortout(const std::uint8_t* sort_out) override { engine_->SetOrgSortout(sort_out); }
  void SetForceSDR_SectorIndex(std::uint8_t stage) override { engine_->SetForceSDR_SectorIndex(stage); }
  _stDll_Status_K641 fnDgInitScan() override {
    const _stDll_Status_K641 status = engine_->fnDgInitScan();
    if (status.xResult == 1 && !remp_ && buffer_ != nullptr) {
      std::lock_guard<std::mutex> lock(port_.mu);
      port_.mp_bitmap.assign(buffer_ + kSortOutBitmap, buffer_ + kSortOutBitmap + kBitmapBytes);
    }
    return status;
  }
  void DoSetConfigParam(_stConfig_Info_K641* config) override { engine_->DoSetConfigParam(config); }
  _stDll_Status_K641 fnDgInitConfigure() override { return engine_->fnDgInitConfigure(); }

 private:
  std::unique_ptr<DgEngine> engine_;
  bool remp_;
  RealEnginePort& port_;
  std::uint8_t* buffer_ = nullptr;
};

// The engine-driven class on a port's own clock with the engine the pool
// makes, recorded.
class RealEngineBoardDevice : private PortClockHolder, public CDGK641A {
 public:
  RealEngineBoardDevice(int port, _stDIDeroSetting* settings, std::shared_ptr<PortClock> clock,
                        RealEnginePort& record)
      : PortClockHolder{std::move(clock)}, CDGK641A(port, settings, *port_clock) {
    SetEngineFactory([real = K641EngineFactory(), &record](const DgEngineArgs& args) -> std::unique_ptr<DgEngine> {
      std::unique_ptr<DgEngine> engine = real(args);
      if (!engine) return nullptr;
      return std::make_unique<RecordingEngine>(std::move(engine), args, record);
    });
  }
};

class RealEngineBoardTest : public ::testing::Test, public EngineBoard {
 protected:
  // Drives of a fixed 16 MB, so their LUNs are checked quickly.
  RealEngineBoardTest() {
    settings_->CapacitySetting.Type = 3;
    settings_->CapacitySetting.Min = 16;
    settings_->CapacitySetting.Max = 16;
  }
  // The drive sizes its user space by the CIS the engine writes.
  sim::DriveConfig BoardDriveConfig() const override {
    sim::DriveConfig config = EngineBoardDriveConfig();
    config.user_sectors = 0;
    if (const auto it = bad_blocks_.find(plugging_); it != bad_blocks_.end())
      config.profile.defects.factory_bad = it->second;
    return config;
  }
  // Each drive also runs the engine's own images and, for its fourth-stage
  // code, the sorting firmware.
  bool PlugDrive(int port) override {
    plugging_ = port;
    if (!EngineBoard::PlugDrive(port)) return false;
    sim::Drive& drive = *drives_.at(port);
    sim::RegisterEngineImages(drive.Behaviours());
    // The bin set's main init code takes the boot data the host uploaded last,
    // as the controller's main code does.
    drive.RegisterInitBehaviour(sim::InitCodeKind::kInitMain,
                                sim::ExecMatch{{}, 0x9000, {}, {'Q', 'V', 'M', 'C', 'O', 'D', 'E', '1'}},
                                sim::behaviour::EchoUploadToBootData());
    ports_[port] = std::make_unique<RealEnginePort>();
    return true;
  }
  // Every port plugged; the drive of each port in `good` has only that many
  // good blocks at the start of each plane, the others factory-bad.
  bool PlugBoardWithBadDrives(int count, std::map<int, std::uint16_t> good) {
    bad_blocks_.clear();
    for (const auto& [port, n] : good)
      for (std::uint8_t plane = 0; plane < 2; ++plane)
        for (std::uint16_t b = n; b < 256; ++b) bad_blocks_[port].push_back({0, plane, b});
    return PlugBoard(count);
  }
  void StartRealEnginePool() {
    pool_ = std::make_unique<CDeviceFactory>(
        settings_.get(), clock_,
        [this](DeviceClass kind, int port, _stDIDeroSetting* s) -> std::unique_ptr<device::CVirtualVXDevice> {
          classes_[port] = kind;
          if (kind != DeviceClass::kEngineDriven) return nullptr;
          return std::make_unique<RealEngineBoardDevice>(port, s, clocks_.at(port), *ports_.at(port));
        });
    pool_->Initialize();
  }
  RealEnginePort& Port(int port) { return *ports_.at(port); }

  int plugging_ = -1;
  std::map<int, std::vector<sim::PhysBlock>> bad_blocks_;
  std::map<int, std::unique_ptr<RealEnginePort>> ports_;  // written on the test thread
};

// The bin set's card-mode table gives the board's flash of 64 pages a block
// six page bits in the row address (boot information byte 93, bits 3-7),
// where the engine's root and extra-code pages are addressed.
TEST(RealEngineBinSet, CardModeTablePlacesThePlaneBitBehindThePageBits) {
  const std::u16string path = platform::ProgramFolder() + u"Bin\\AA01\\58201DE47_0101.bin";
  device::CardModeTable table{};
  bool found = false;
  for (std::uint16_t i = 0; i < 8 && !found; ++i) {
    std::uint32_t size = 0, offset = 0;
    std::uint8_t kind = 0xFF;
    std::u16string tokens;
    unified_bin::BinName name{};
    if (device::GetBinInfoInUnifiedBin(&size, &tokens, path, i, &name, &kind, &offset) != 1 || kind != 0) continue;
    ASSERT_EQ(size, sizeof table);
    ASSERT_EQ(device::ReadBinFile(0, path, offset, {reinterpret_cast<std::uint8_t*>(&table), sizeof table}), 1);
    found = true;
  }
  ASSERT_TRUE(found);
  device::BootInfoSource source;
  source.flash_id = {0x98, 0x3A, 0x98, 0xA3, 0x76, 0x51, 0x08, 0x1C};
  source.ce_bitmap = 0x01;
  std::array<std::uint8_t, device::kBootInfoBytes> boot{};
  ASSERT_EQ(device::ParseCardModeTable(table, source, boot), 1);
  EXPECT_EQ(boot[66], 0x00);  // 64 pages a block
  EXPECT_EQ(boot[67], 0x40);
  EXPECT_EQ(boot[74], 0x02);  // two one-plane zones a CE
  EXPECT_EQ(boot[93], 0x35);  // (0x26 << 3) + (0xBF >> 5): six page bits
}

TEST_F(RealEngineBoardTest, OneBlankDriveIsProduced) {
  platform::DebugCapture capture;
  ASSERT_TRUE(PlugBoard(1));
  StartRealEnginePool();
  RunAll(*this, 1, 1);
  ExpectPassed(*this, 0, 1);
  if (HasFailure()) ADD_FAILURE() << ::testing::PrintToString(window_.Log(0).failures) << "\n" << Lines(capture);
  ExpectCleanLuns(*this, 0);
  EXPECT_EQ(Port(0).remp_flags, (std::vector<int>{0}));
}

}  // namespace
}  // namespace qv::jobs::testing

namespace qv::jobs::testing {
namespace {

class RealEnginePortsTest : public RealEngineBoardTest, public ::testing::WithParamInterface<int> {};

// Blank drives on every port are produced beside two the engine refuses for
// their bad blocks: with four good blocks a plane the sorting library ends its
// ready/busy test with fewer than 16 good blocks (0x8E, "RB Pin doesn't
// work"); with eight the sort passes and the engine's minimum-capacity check
// fails ("DG_NO_ENOUGH_GOOD_BLOCK"). The good blocks end at a bitmap byte, so
// the library retests no good neighbours of the first bad block (each retest
// waits a second of its own time).
TEST_P(RealEnginePortsTest, BlankDrivesAreProducedBesideTwoTheEngineRefuses) {
  const int ports = GetParam();
  constexpr int kRBTestFails = 1;
  constexpr int kCapacityFails = 2;
  ASSERT_TRUE(PlugBoardWithBadDrives(ports, {{kRBTestFails, 4}, {kCapacityFails, 8}}));
  StartRealEnginePool();
  RunAll(*this, ports, 1);
  for (int p = 0; p < ports; ++p)
    if (p != kRBTestFails && p != kCapacityFails) ExpectPassed(*this, p, 1);
  for (const auto& [port, code] : std::map<int, std::intptr_t>{{kRBTestFails, kRBPinFailed},
                                                                {kCapacityFails, kNotEnoughGoodBlocks}}) {
    SCOPED_TRACE(port);
    const PortLog log = window_.Log(port);
    EXPECT_EQ(log.successes, 0);
    EXPECT_EQ(log.failures, (std::vector<std::intptr_t>{code}));
    EXPECT_EQ(pool_->PortStatus(port), (std::pair<int, int>{static_cast<int>(code), 0}));
  }
  ExpectCleanLuns(*this, 0);
  ExpectCleanLuns(*this, ports - 1);
}

INSTANTIATE_TEST_SUITE_P(Boards, RealEnginePortsTest, ::testing::Values(8, 32));

}  // namespace
}  // namespace qv::jobs::testing
