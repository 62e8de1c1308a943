// Whole jobs of the worker pool with the station's own device class on blank
// simulated drives (only the file-system format stood in), seen through the
// messages the main window receives: MP and then Update Information on 1, 8
// and 32 ports, a drive failing beside passing ones, a stop and an unplug.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "device/mp_status_code.h"
#include "platform/text.h"
#include "real_board.h"
#include "sim/drive_state.h"
#include "hang_limit.h"

namespace qv::jobs::testing {
namespace {

constexpr std::int32_t kMPSuccess = 12465;
constexpr std::int32_t kIspCisWriting = 12494;
constexpr std::int32_t kIspCisWritten = 12474;
constexpr std::intptr_t kUserStops = 62514;
constexpr std::intptr_t kRunSwapCodeError = 61108;
constexpr std::intptr_t kCisWriteFail = 63001;
constexpr std::uint8_t kPageWrite = 0x19;

class RealBoardTest : public ::testing::Test, public RealBoard {
 protected:
  void SetUp() override { ASSERT_TRUE(error().empty()) << error(); }
  void Plug(int count) { ASSERT_TRUE(PlugBoard(count)); }
  void StartAll(int count) {
    for (int p = 0; p < count; ++p) ASSERT_EQ(pool_->AddWorkItem(static_cast<std::uint8_t>(p)), 1);
  }

  // The port's last record is its final success: time, capacity, bad blocks
  // and the serial the drive now reports. Returns that serial.
  std::u16string ExpectFinished(int port, int endings) {
    const PortLog log = window_.Log(port);
    EXPECT_EQ(log.successes, endings) << port;
    EXPECT_TRUE(log.failures.empty()) << port;
    if (log.shown.empty()) return {};
    EXPECT_EQ(log.shown.back(), kMPSuccess) << port;
    const std::u16string text = log.texts.back();
    const auto id = drives_[port]->Identity();
    EXPECT_TRUE(id.has_value()) << port;
    if (!id) return {};
    EXPECT_EQ(drives_[port]->Mode(), sim::ControllerMode::kSwapCode) << port;
    EXPECT_FALSE(id->serial.empty()) << port;
    // "Time: <elapsed>: <MiB>M\r\nBad Block: <bad>/<all>Serial: <serial> (<planes>P)";
    // the flash's user area is 8 good LBA blocks of 128 sectors: half a MiB.
    const std::string t = platform::ToUtf8(text);
    EXPECT_TRUE(std::regex_search(t, std::regex("^Time: [0-9]{2}:[0-9]{2}:[0-9]{2}: 0M\r\n"))) << t;
    EXPECT_TRUE(std::regex_search(t, std::regex("\r\nBad Block: [0-9]+/[1-9][0-9]*Serial: "))) << t;
    EXPECT_NE(text.find(u": " + id->serial + u" ("), std::u16string::npos) << t;
    return id->serial;
  }
};

// True when `codes` holds `wanted` in that order (others may lie between).
bool InOrder(const std::vector<std::int32_t>& codes, const std::vector<std::int32_t>& wanted) {
  auto at = codes.begin();
  for (std::int32_t w : wanted) {
    at = std::find(at, codes.end(), w);
    if (at == codes.end()) return false;
    ++at;
  }
  return true;
}

class RealBoardPortsTest : public RealBoardTest, public ::testing::WithParamInterface<int> {};

TEST_P(RealBoardPortsTest, MPThenUpdateInformationPassOnEveryPort) {
  const int ports = GetParam();
  Plug(ports);
  StartRealPool();
  StartAll(ports);
  ASSERT_TRUE(window_.WaitEnded(Ports(ports)));
  ASSERT_TRUE(WaitIdle());
  std::set<std::u16string> serials;
  for (int p = 0; p < ports; ++p) {
    serials.insert(ExpectFinished(p, 1));
    // No record of the job was withdrawn on its way to the window.
    EXPECT_TRUE(InOrder(window_.Log(p).shown, {12471, kIspCisWriting, kIspCisWritten, 12489,
                                               kMPSuccess}))
        << p;
    EXPECT_EQ(init_logs_[p]->InitOne().size(), 1u) << p;
    EXPECT_EQ(init_logs_[p]->InitTwo().size(), 1u) << p;
    EXPECT_EQ(classes_[p], DeviceClass::kStation);
  }
  EXPECT_EQ(serials.size(), static_cast<std::size_t>(ports)) << "every drive has its own serial";
  EXPECT_EQ(formats_.load(), ports);

  // Update Information on the produced drives: each gets a new serial in its
  // CIS without another init run.
  settings_->DIDeroOption.ActionItem = 1;
  StartAll(ports);
  ASSERT_TRUE(window_.WaitEnded(Ports(ports), platform::testing::kHangLimit, 2));
  ASSERT_TRUE(WaitIdle());
  for (int p = 0; p < ports; ++p) {
    serials.insert(ExpectFinished(p, 2));
    EXPECT_EQ(init_logs_[p]->InitOne().size(), 1u) << p;
  }
  EXPECT_EQ(serials.size(), 2u * ports);
  EXPECT_EQ(formats_.load(), 2 * ports);
}

INSTANTIATE_TEST_SUITE_P(Boards, RealBoardPortsTest, ::testing::Values(1, 8, 32));

TEST_F(RealBoardTest, ADriveWhoseCisWritesFailShowsItsCodeBesidePassingOnes) {
  Plug(4);
  StartRealPool();
  window_.OnRecord([this](int port, std::int32_t code) {
    if (port != 2 || code != kIspCisWriting) return;
    // Every page write to both CIS blocks of drive 2 fails from now on.
    const auto boot = drives_[2]->WithState([](sim::DriveState& s) { return s.boot_data; });
    for (std::size_t at : {336u, 338u}) {
      sim::FaultRule rule;
      rule.op = kPageWrite;
      rule.address = boot[at] * 256u + boot[at + 1];
      rule.times = 0;
      drives_[2]->AddFault(rule);
    }
  });
  StartAll(4);
  ASSERT_TRUE(window_.WaitEnded(Ports(4)));
  ASSERT_TRUE(WaitIdle());
  for (int p : {0, 1, 3}) ExpectFinished(p, 1);
  const PortLog failed = window_.Log(2);
  EXPECT_EQ(failed.successes, 0);
  EXPECT_EQ(failed.failures, (std::vector<std::intptr_t>{kCisWriteFail}));
  ASSERT_FALSE(failed.shown.empty());
  EXPECT_EQ(failed.shown.back(), kCisWriteFail);
  EXPECT_EQ(pool_->PortStatus(2), (std::pair<int, int>{kCisWriteFail, 0}));
  EXPECT_EQ(formats_.load(), 3) << "the failed drive ends before its format";
}

TEST_F(RealBoardTest, StopDuringAJobEndsItWithUserStops) {
  Plug(3);
  StartRealPool();
  window_.OnRecord([this](int port, std::int32_t code) {
    if (port == 1 && code == kIspCisWriting) pool_->StopPort(1);  // stopped while ISP is written
  });
  StartAll(3);
  ASSERT_TRUE(window_.WaitEnded(Ports(3)));
  ASSERT_TRUE(WaitIdle());
  ExpectFinished(0, 1);
  ExpectFinished(2, 1);
  EXPECT_EQ(window_.Log(1).failures, (std::vector<std::intptr_t>{kUserStops}));
  EXPECT_EQ(window_.Log(1).shown.back(), kUserStops);
  EXPECT_EQ(window_.Log(1).successes, 0);
  EXPECT_EQ(pool_->PortStatus(1), (std::pair<int, int>{static_cast<int>(kUserStops), 0}));
}

TEST_F(RealBoardTest, UnplugDuringAJobEndsItWithTheReconnectFailure) {
  Plug(2);
  StartRealPool();
  window_.OnRecord([this](int port, std::int32_t code) {
    if (port == 1 && code == kIspCisWritten) Unplug(1);  // pulled right after the firmware write
  });
  StartAll(2);
  ASSERT_TRUE(window_.WaitEnded(Ports(2)));
  ASSERT_TRUE(WaitIdle());
  ExpectFinished(0, 1);
  EXPECT_EQ(window_.Log(1).failures, (std::vector<std::intptr_t>{kRunSwapCodeError}));
  EXPECT_EQ(window_.Log(1).successes, 0);
  EXPECT_FALSE(pool_->HasDevice(1));
}

// A second MP job on a drive of the board's flash that the first produced,
// with the capacity range 253 MB to `Max`. The drive's boot data now reads, so
// the job is a re-MP; it keeps the drive only when the controller's good LBA
// blocks (1,016 of 512 sectors) hold the blocks of `Max`, else it ends with
// 62552 after init code II.
struct SecondJobCase {
  std::int32_t max_mb;
  std::intptr_t failure;  // 0: passes
};
void PrintTo(const SecondJobCase& c, std::ostream* os) { *os << "Max " << c.max_mb; }

class SecondJobTest : public ::testing::TestWithParam<SecondJobCase>, public RealBoard {
 protected:
  SecondJobTest() : RealBoard(sim::station::StationBoardFlash()) {}
};

TEST_P(SecondJobTest, ASecondJobOnAProducedDriveIsAReMPThatNeedsTheCapacityMaximum) {
  const SecondJobCase c = GetParam();
  ASSERT_TRUE(error().empty()) << error();
  _stCapacitySetting& capacity = settings_->CapacitySetting;
  capacity.Type = 3;
  capacity.Min = 253;
  capacity.Max = c.max_mb;
  ASSERT_TRUE(PlugBoard(1));
  StartRealPool();
  ASSERT_EQ(pool_->AddWorkItem(0), 1);
  ASSERT_TRUE(window_.WaitEnded(Ports(1)));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(window_.Log(0).successes, 1);
  EXPECT_TRUE(window_.Log(0).failures.empty());
  EXPECT_EQ(init_logs_[0]->InitTwo().size(), 1u);
  const auto good = [this] {
    return drives_[0]->WithState([](sim::DriveState& s) { return s.boot_data[98] * 256 + s.boot_data[99]; });
  };
  EXPECT_EQ(good(), 1016);

  ASSERT_EQ(pool_->AddWorkItem(0), 1);
  ASSERT_TRUE(window_.WaitEnded(Ports(1), platform::testing::kHangLimit, 2));
  ASSERT_TRUE(WaitIdle());
  const PortLog log = window_.Log(0);
  // One more run of each init code; the check of the capacity follows init code II.
  EXPECT_EQ(init_logs_[0]->InitOne().size(), 2u);
  EXPECT_EQ(init_logs_[0]->InitTwo().size(), 2u);
  EXPECT_EQ(good(), 1016);
  if (c.failure == 0) {
    EXPECT_EQ(log.successes, 2);
    EXPECT_TRUE(log.failures.empty());
  } else {
    EXPECT_EQ(log.successes, 1);
    EXPECT_EQ(log.failures, (std::vector<std::intptr_t>{c.failure}));
    EXPECT_EQ(pool_->PortStatus(0), (std::pair<int, int>{static_cast<int>(c.failure), 0}));
  }
  EXPECT_EQ(classes_[0], DeviceClass::kStation);
}

INSTANTIATE_TEST_SUITE_P(CapacityMaximum, SecondJobTest,
                         ::testing::Values(SecondJobCase{254, 0}, SecondJobCase{256, 62552}),
                         [](const auto& info) { return "Max" + std::to_string(info.param.max_mb); });

}  // namespace
}  // namespace qv::jobs::testing
