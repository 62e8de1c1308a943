// Whole jobs of the worker pool on the engine path with the real flash
// initialisation engine (linked from the program folder) and the real sorting
// library it loads, on blank simulated drives of the station's board: MP on
// 1, 8 and 32 ports, a drive the engine refuses beside passing ones, ReMP and
// Update Information of the produced drives, a stop and an unplug during a job.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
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

}  // namespace
}  // namespace qv::jobs::testing
