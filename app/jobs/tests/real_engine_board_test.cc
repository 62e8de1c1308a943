// Whole jobs of the worker pool on the engine path with the real flash
// initialisation engine (linked from the program folder) and the real sorting
// library it loads, on blank simulated drives of the station's board: MP on
// 1, 8 and 32 ports, a drive the engine refuses beside passing ones, ReMP and
// Update Information of the produced drives, a stop and an unplug during a job,
// and the capacity of each capacity type.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/card_mode_table.h"
#include "device/unified_bin.h"
#include "engine_board_checks.h"
#include "jobs/dg_engine_k641.h"
#include "platform/debug_output.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "real_engine_board.h"

namespace qv::jobs::testing {
namespace {

constexpr std::intptr_t kRBPinFailed = 62555;          // "RB Pin doesn't work"
constexpr std::intptr_t kNotEnoughGoodBlocks = 62535;  // "DG_NO_ENOUGH_GOOD_BLOCK"
constexpr std::intptr_t kUserStop = 62514;
constexpr std::intptr_t kDeviceRemoved = 62561;

std::string Lines(const platform::DebugCapture& capture) {
  std::string out;
  for (const std::u16string& line : capture.Lines()) out += platform::ToUtf8(line) + "\n";
  return out;
}

class RealEngineBoardTest : public ::testing::Test, public RealEngineBoard {};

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

// Under ThreadSanitizer a drive's job takes some ten seconds of CPU: 8 ports
// there, which still run side by side.
#if defined(__SANITIZE_THREAD__)
INSTANTIATE_TEST_SUITE_P(Boards, RealEnginePortsTest, ::testing::Values(8));
#else
INSTANTIATE_TEST_SUITE_P(Boards, RealEnginePortsTest, ::testing::Values(8, 32));
#endif


// The drives the real engine produced are chosen again by their boot
// information: a ReMP whose engine finds the sort-out stored on the flash the
// engine wrote, then an Update Information that runs no engine and writes the
// CIS again.
TEST_F(RealEngineBoardTest, ProducedDrivesPassReMPAndUpdateInformation) {
  constexpr int kPorts = 2;
  ASSERT_TRUE(PlugBoard(kPorts));
  StartRealEnginePool();
  RunAll(*this, kPorts, 1);
  for (int p = 0; p < kPorts; ++p) ExpectPassed(*this, p, 1);

  RunAll(*this, kPorts, 2);
  for (int p = 0; p < kPorts; ++p) {
    SCOPED_TRACE(p);
    ExpectPassed(*this, p, 2);
    std::lock_guard<std::mutex> lock(Port(p).mu);
    EXPECT_EQ(Port(p).remp_flags, (std::vector<int>{0, 1}));
    // The stored image's stamp and the block bitmap the MP's sort left.
    EXPECT_EQ(Port(p).remp_sort_out_head, (std::vector<std::uint8_t>{'V', 'U', 'D', 'A', 0}));
    ASSERT_EQ(Port(p).mp_bitmap.size(), kBitmapBytes);
    EXPECT_EQ(Port(p).remp_bitmap, Port(p).mp_bitmap);
  }
  ExpectCleanLuns(*this, 0);

  RunUpdateInformation(*this, kPorts, 3);
  for (int p = 0; p < kPorts; ++p) {
    SCOPED_TRACE(p);
    ExpectPassed(*this, p, 3);
    std::lock_guard<std::mutex> lock(Port(p).mu);
    EXPECT_EQ(Port(p).remp_flags.size(), 2u) << "Update Information runs no engine";
  }
  ExpectCleanLuns(*this, 1);
}


// A stop and an unplug as the engine's Init-1 starts end those ports' jobs
// with "User stops" and "Device Removed"; the port beside them is produced.
// (A failed Init-2 ends with the engine's own error, also for a stop or an
// unplug: error 2 gives "DG_USER_STOP".)
TEST_F(RealEngineBoardTest, AStopAndAnUnplugDuringTheEngineEndTheirPortsJobs) {
  constexpr int kPorts = 3;
  constexpr int kStopped = 1;
  constexpr int kUnplugged = 2;
  ASSERT_TRUE(PlugBoard(kPorts));
  Port(kStopped).before = [this](bool init2) {
    if (!init2) pool_->StopPort(kStopped);
  };
  Port(kUnplugged).before = [this](bool init2) {
    if (!init2) Unplug(kUnplugged);
  };
  StartRealEnginePool();
  RunAll(*this, kPorts, 1);
  ExpectPassed(*this, 0, 1);
  for (const auto& [port, code] : std::map<int, std::intptr_t>{{kStopped, kUserStop}, {kUnplugged, kDeviceRemoved}}) {
    SCOPED_TRACE(port);
    const PortLog log = window_.Log(port);
    EXPECT_EQ(log.successes, 0);
    EXPECT_EQ(log.failures, (std::vector<std::intptr_t>{code}));
    ASSERT_FALSE(log.shown.empty());
    EXPECT_EQ(log.shown.back(), code);
  }
  EXPECT_EQ(pool_->PortStatus(kStopped), (std::pair<int, int>{static_cast<int>(kUserStop), 0}));
  EXPECT_FALSE(pool_->HasDevice(kUnplugged));
  ExpectCleanLuns(*this, 0);
}

// A drive that stops answering in the middle of the engine's Init-2 ends its
// job soon after: the pass-through spends its 33 attempts once, its waits on
// the port's clock, and every later command of the job fails at once, so the
// engine and the station reach their failure within a minute of the port's
// time and a few seconds of real time.
TEST_F(RealEngineBoardTest, ADriveThatStopsAnsweringInInit2EndsItsJobSoon) {
  constexpr int kPorts = 1;
  constexpr int kDying = 0;
  constexpr int kInit2CommandsAnswered = 40;
  dying_ports_ = {kDying};
  ASSERT_TRUE(PlugBoard(kPorts));
  const std::shared_ptr<DyingDrive> dying = dying_.at(kDying);
  std::chrono::steady_clock::time_point died_wall{};
  Port(kDying).before = [&](bool init2) {
    if (!init2) return;
    dying->DieAfter(kInit2CommandsAnswered);
    died_wall = std::chrono::steady_clock::now();
  };
  StartRealEnginePool();
  RunAll(*this, kPorts, 1);
  const auto wall = std::chrono::steady_clock::now() - died_wall;
  ASSERT_TRUE(dying->Dead()) << "Init-2 ended before the drive died";
  const PortLog log = window_.Log(kDying);
  EXPECT_EQ(log.successes, 0);
  EXPECT_EQ(log.failures.size(), 1u);
  const platform::Millis since_death = clocks_.at(kDying)->Now() - dying->DiedAt();
  EXPECT_LE(since_death, platform::Millis(60'000));
  // Only the pass-through's attempts of one command of the engine and few of
  // the station's own reach the dead drive, 100 ms of the port's time apart.
  const std::vector<platform::Millis> requests = dying->RequestsAfterDeath();
  ASSERT_GE(requests.size(), 33u);
  // (Before, every one of the engine's 254 remaining commands did.)
  EXPECT_LE(requests.size(), 33u * 12) << "commands keep reaching the dead drive";
  for (std::size_t i = 1; i < 33; ++i) EXPECT_EQ(requests[i] - requests[i - 1], platform::Millis(100)) << i;
  // No wait of the job runs on the real clock (before, some 800 s went by).
  EXPECT_LT(wall, std::chrono::seconds(10));
}

// Capacity by [Capacity] Type, worked out by hand for the board's flash (1 CE,
// 2 planes x 256 blocks x 64 pages x 16 sectors) on a flawless drive and on one
// with 16 factory-bad blocks. The engine's boot information gives S = 16
// sectors a page and P = 64 pages a user block, so a user block is R = 1,024
// sectors, and its total is S x P x Z for the Z user blocks its reservation
// leaves (481 on the flawless drive when the power-of-two bins let it reach
// 240 MB, else 469; 453 with the bad blocks). Two LUNs at 50 %: LUN0 is half
// the data rounded up to R, LUN1 the rest. The block counts are the engine's
// two zones of 250 blocks and the bad ones it built: block 0 (the boot block)
// and the factory-bad ones. MP, ReMP and Update Information leave the same
// capacity, and the drive serves the total.
struct WantedCapacity {
  std::uint32_t total, lun0, lun1, user_blocks;
};
struct CapacityRow {
  int type;
  std::intptr_t failure;  // 0: both drives pass
  WantedCapacity flawless, bad;
};

void PrintTo(const CapacityRow& row, std::ostream* os) { *os << "Type " << row.type; }

class RealEngineCapacityTest : public RealEngineBoardTest, public ::testing::WithParamInterface<CapacityRow> {};

TEST_P(RealEngineCapacityTest, TheCapacityAddsUpAndStaysThroughReMPAndUpdateInformation) {
  const CapacityRow& row = GetParam();
  auto& capacity = settings_->CapacitySetting;
  capacity.Type = row.type;
  capacity.ShowBadBlockNumber_MPed = 1;
  // Bin grading: of 480, 200 and 120 MB only the 200 MB level is enabled.
  const int bins[] = {480, 200, 120};
  std::copy(std::begin(bins), std::end(bins), capacity.BinCapacity);
  capacity.BinFixCapacity = 0x02;
  // The bad blocks end their planes, where no good neighbour is retested.
  factory_bad_[1] = "0:0:248-255,0:1:248-255";
  ASSERT_TRUE(PlugBoard(2));
  StartRealEnginePool();
  const std::map<int, std::string> bad_blocks{{0, "1/500"}, {1, "17/500"}};
  const auto check = [&](const char* job) {
    for (int p = 0; p < 2; ++p) {
      SCOPED_TRACE(std::string(job) + " port " + std::to_string(p));
      const WantedCapacity want = p == 0 ? row.flawless : row.bad;
      const DriveCapacity got = ReadCapacity(*this, p);
      EXPECT_EQ(got.total, want.total);
      EXPECT_EQ(got.lun0, want.lun0);
      EXPECT_EQ(got.lun1, want.lun1);
      EXPECT_EQ(got.lun1_offset, want.lun0);
      EXPECT_EQ(got.total, got.lun0 + got.lun1);
      EXPECT_EQ(got.served, want.total);
      EXPECT_EQ(got.user_blocks, want.user_blocks);
      const PortLog log = window_.Log(p);
      ASSERT_FALSE(log.texts.empty());
      const std::string text = platform::ToUtf8(log.texts.back());
      EXPECT_NE(text.find("Bad Block: " + bad_blocks.at(p)), std::string::npos) << text;
    }
  };
  RunAll(*this, 2, 1);
  if (row.failure != 0) {
    for (int p = 0; p < 2; ++p) {
      SCOPED_TRACE(p);
      const PortLog log = window_.Log(p);
      EXPECT_EQ(log.failures, (std::vector<std::intptr_t>{row.failure}));
      ASSERT_FALSE(log.texts.empty());
      const std::string text = platform::ToUtf8(log.texts.back());
      EXPECT_NE(text.find("Bad Blocks: " + bad_blocks.at(p)), std::string::npos) << text;
    }
    return;
  }
  for (int p = 0; p < 2; ++p) ExpectPassed(*this, p, 1);
  check("MP");
  RunAll(*this, 2, 2);
  for (int p = 0; p < 2; ++p) ExpectPassed(*this, p, 2);
  check("ReMP");
  RunUpdateInformation(*this, 2, 3);
  check("Update Information");
}

const CapacityRow kCapacityRows[] = {
    // The power-of-two bins: all the data, m = 1,024 Z. Flawless: m = 492,544,
    // half 246,272 rounds up to 246,784. Bad: m = 463,872, half 231,936 rounds
    // up to 232,448.
    CapacityRow{0, 0, {492544, 246784, 245760, 481}, {463872, 232448, 231424, 453}},
    // The station's capacity classes want at least 965 MB, 1,930 user blocks:
    // "Current Good_LBA_Blk do not meet the min requirement" after the engine.
    CapacityRow{1, 62552, {}, {}},
    // Bin grading: 234 and 226 MB both reach the enabled 200 MB level, so
    // m = 200 x 2,048 = 409,600 on both, and the total with it.
    CapacityRow{2, 0, {409600, 204800, 204800, 469}, {409600, 204800, 204800, 453}},
    // A fixed 16 MB: m = min(m, 16 x 2,048) = 32,768, and the total with it.
    CapacityRow{3, 0, {32768, 16384, 16384, 469}, {32768, 16384, 16384, 453}},
};

// Under ThreadSanitizer one row: the arithmetic is the same there, and each
// drive's job takes some ten seconds of CPU.
#if defined(__SANITIZE_THREAD__)
INSTANTIATE_TEST_SUITE_P(Types, RealEngineCapacityTest, ::testing::Values(kCapacityRows[0]),
#else
INSTANTIATE_TEST_SUITE_P(Types, RealEngineCapacityTest, ::testing::ValuesIn(kCapacityRows),
#endif
                         [](const ::testing::TestParamInfo<CapacityRow>& info) {
                           return "Type" + std::to_string(info.param.type);
                         });

}  // namespace
}  // namespace qv::jobs::testing
