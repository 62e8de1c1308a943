// Whole jobs of the worker pool on a simulated board, seen through the
// messages the main window receives.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "pool_board_fixture.h"
#include "hang_limit.h"

namespace qv::jobs::testing {
namespace {

const std::vector<std::string> kStationMPSteps = {
    "CheckBeforeMP", "DoInitEntry", "WriteISPAndCIS", "DoOpenShortTestSwap",
    "CopyTest",      "DoFileSystemFormat"};

std::vector<std::string> StepsWithoutSerial(const std::vector<std::string>& steps) {
  std::vector<std::string> out;
  for (const auto& s : steps)
    if (s.rfind("serial=", 0) != 0) out.push_back(s);
  return out;
}

std::vector<std::string> SerialsOf(const std::vector<std::string>& steps) {
  std::vector<std::string> out;
  for (const auto& s : steps)
    if (s.rfind("serial=", 0) == 0) out.push_back(s.substr(7));
  return out;
}

class PoolBoardTest : public PoolBoardFixture {
 protected:
  void StartAll(int count) {
    for (int p = 0; p < count; ++p) ASSERT_EQ(pool_->AddWorkItem(static_cast<std::uint8_t>(p)), 1);
  }
  void ExpectPassed(int port) {
    const PortLog log = window_.Log(port);
    EXPECT_EQ(log.successes, 1) << port;
    EXPECT_TRUE(log.failures.empty()) << port;
    ASSERT_FALSE(log.shown.empty());
    EXPECT_EQ(log.shown.back(), 12465) << port;
    EXPECT_EQ(StepsWithoutSerial(steps_.Of(port)), kStationMPSteps) << port;
  }
};

TEST_F(PoolBoardTest, EightDrivesPassTogetherWithTheirProgressInOrder) {
  PlugBoard(8);
  StartPool();
  StartAll(8);
  ASSERT_TRUE(window_.WaitEnded(Ports(8)));
  ASSERT_TRUE(WaitIdle());
  std::set<std::string> serials;
  for (int p = 0; p < 8; ++p) {
    ExpectPassed(p);
    EXPECT_EQ(window_.Log(p).shown,
              (std::vector<std::int32_t>{12494, 12474, 12489, 12483, 12484, 12465}));
    for (const auto& s : SerialsOf(steps_.Of(p))) serials.insert(s);
    EXPECT_FALSE(pool_->HasDevice(p)) << "the finished work item is removed";
    EXPECT_EQ(classes_[p], DeviceClass::kStation);
    // The job left its port tag in the controller.
    std::array<std::uint8_t, 32> tag{};
    drives_[p]->WithState([&](sim::DriveState& s) { return s.memory.Read(2, 0x7E0, tag); });
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tag.data()), 9),
              platform::ToUtf8(platform::Format(u"520_%02d_I_", p)));
  }
  EXPECT_EQ(serials.size(), 8u) << "every drive has its own serial";
}

TEST_F(PoolBoardTest, ThirtyTwoPortsInOneRun) {
  PlugBoard(32);
  StartPool();
  StartAll(32);
  ASSERT_TRUE(window_.WaitEnded(Ports(32)));
  ASSERT_TRUE(WaitIdle());
  std::set<std::string> serials;
  for (int p = 0; p < 32; ++p) {
    ExpectPassed(p);
    for (const auto& s : SerialsOf(steps_.Of(p))) serials.insert(s);
  }
  EXPECT_EQ(serials.size(), 32u);
}

TEST_F(PoolBoardTest, AFailingDriveBesidePassingOnesShowsItsCodeAndKeepsItsSerial) {
  PlugBoard(4);
  sim::FaultRule rule;
  rule.op = kVendorReadLba;
  rule.times = 0;
  // The failing drive is the last one added: a drive added after its failure
  // would rightly take the kept serial, and how soon it fails is up to the
  // scheduler.
  drives_[3]->AddFault(rule);
  StartPool();
  StartAll(4);
  ASSERT_TRUE(window_.WaitEnded(Ports(4)));
  ASSERT_TRUE(WaitIdle());
  for (int p : {0, 1, 2}) ExpectPassed(p);
  const PortLog failed = window_.Log(3);
  EXPECT_EQ(failed.successes, 0);
  EXPECT_EQ(failed.failures, (std::vector<std::intptr_t>{kStandInReadFail}));
  EXPECT_EQ(failed.shown.back(), static_cast<std::int32_t>(kStandInReadFail));
  EXPECT_EQ(pool_->PortStatus(3), (std::pair<int, int>{kStandInReadFail, 0}));
  EXPECT_EQ(steps_.Count(3, "DoRollback"), 0u) << "the failure asked for no rollback";
  EXPECT_EQ(steps_.Count(3, "CopyTest"), 0u);

  // SNType 2 keeps the failed drive's serial for the next drive added.
  const std::string kept = SerialsOf(steps_.Of(3)).at(0);
  for (int p : {0, 1, 2}) EXPECT_NE(SerialsOf(steps_.Of(p)).at(0), kept);
  drives_[3]->ClearFaults();
  ASSERT_EQ(pool_->AddWorkItem(3), 1);
  ASSERT_TRUE(window_.WaitEnded({3}, platform::testing::kHangLimit, 2));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(SerialsOf(steps_.Of(3)), (std::vector<std::string>{kept, kept}));
}

TEST_F(PoolBoardTest, StopDuringAJobEndsItWithUserStopsAndRollback) {
  PlugBoard(3);
  StartPool();
  window_.OnRecord([this](int port, std::int32_t code) {
    if (port == 1 && code == 12494) pool_->StopPort(1);  // operator stops while ISP is written
  });
  StartAll(3);
  ASSERT_TRUE(window_.WaitEnded(Ports(3)));
  ASSERT_TRUE(WaitIdle());
  ExpectPassed(0);
  ExpectPassed(2);
  EXPECT_EQ(window_.Log(1).failures, (std::vector<std::intptr_t>{62514}));
  EXPECT_EQ(window_.Log(1).successes, 0);
  EXPECT_EQ(steps_.Count(1, "DoRollback"), 1u);
  EXPECT_EQ(steps_.Count(1, "CopyTest"), 0u);
}

TEST_F(PoolBoardTest, UnplugDuringAJobEndsItWithTheReconnectFailure) {
  PlugBoard(2);
  StartPool();
  window_.OnRecord([this](int port, std::int32_t code) {
    if (port == 1 && code == 12474) Unplug(1);  // pulled right after the firmware write
  });
  StartAll(2);
  ASSERT_TRUE(window_.WaitEnded(Ports(2)));
  ASSERT_TRUE(WaitIdle());
  ExpectPassed(0);
  EXPECT_EQ(window_.Log(1).failures, (std::vector<std::intptr_t>{61108}));
  EXPECT_EQ(steps_.Count(1, "DoRollback"), 1u);
  EXPECT_FALSE(pool_->HasDevice(1));
}

TEST_F(PoolBoardTest, AddWorkItemRefusesABusyPortAndADriveWithoutTheMakerTag) {
  PlugBoard(2);
  auto record = std::make_unique<UsbDeviceRecord>();
  ASSERT_TRUE(table_.Read(1, *record));
  record->InquiryData[44] = 'Z';
  ASSERT_TRUE(table_.Place(1, *record));
  StartPool();
  std::atomic<int> second_add{-1};
  window_.OnRecord([&](int port, std::int32_t code) {
    if (port == 0 && code == 12494) second_add = pool_->AddWorkItem(0);
  });
  EXPECT_EQ(pool_->AddWorkItem(1), 0);
  EXPECT_FALSE(pool_->HasDevice(1));
  ASSERT_EQ(pool_->AddWorkItem(0), 1);
  ASSERT_TRUE(window_.WaitEnded({0}));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(second_add.load(), 0);
  ExpectPassed(0);
}

TEST_F(PoolBoardTest, ExitDuringJobsStopsAndJoinsEveryWorker) {
  PlugBoard(4);
  StartPool();
  platform::Event running{platform::Event::Mode::kManualReset};
  on_step_ = [&](int port, const std::string& step) {
    if (port != 0 || step != "DoInitEntry") return;
    running.Set();
    // Port 0's job is held inside its init step until the exit has stopped it.
    platform::testing::WaitUntil([] { return IsPortAborted(0); });
  };
  StartAll(4);
  ASSERT_TRUE(running.Wait(platform::testing::kHangLimit, platform::SystemClock()));
  pool_->Uninitialize();
  for (int p = 0; p < 4; ++p) {
    EXPECT_FALSE(pool_->HasDevice(p));
    EXPECT_FALSE(pool_->IsBusy(p));
  }
  // Every job that started has ended before Uninitialize returned (passed or
  // stopped); one still queued at exit does not start.
  for (int p = 0; p < 4; ++p) {
    const PortLog log = window_.Log(p);
    const int endings = log.successes + static_cast<int>(log.failures.size());
    EXPECT_EQ(endings, steps_.Of(p).empty() ? 0 : 1) << p;
  }
  EXPECT_EQ(window_.Log(0).failures, (std::vector<std::intptr_t>{62514}));
  EXPECT_EQ(steps_.Count(0, "DoRollback"), 1u);
  on_step_ = nullptr;
  // The pool starts again afterwards.
  pool_->Initialize();
  const std::size_t before = window_.Log(0).successes + window_.Log(0).failures.size();
  ASSERT_EQ(pool_->AddWorkItem(0), 1);
  ASSERT_TRUE(window_.WaitEnded({0}, platform::testing::kHangLimit, before + 1));
}

// Sets CE 0's flash ID that the drive reports (both ID pages).
void SetChip(sim::Drive& drive, std::array<std::uint8_t, 8> id) {
  drive.WithState([&](sim::DriveState& s) {
    std::copy(id.begin(), id.end(), s.id_page.begin());
    std::copy(id.begin(), id.end(), s.second_id_page.begin());
    return 0;
  });
}

bool WaitFor(const std::function<bool()>& ready) { return platform::testing::WaitUntil(ready); }

TEST_F(PoolBoardTest, AutomaticMPRunsEachNewChipOnceWithANewSerial) {
  settings_->DIDeroOption.DoAutoMP = 1;
  PlugBoard(1);
  StartPool();
  StartAll(1);
  ASSERT_TRUE(window_.WaitEnded({0}));
  EXPECT_TRUE(pool_->IsBusy(0)) << "the port stays busy while it waits for the next chip";
  EXPECT_EQ(pool_->AddWorkItem(0), 0);

  // The chip is taken out: the socket stays empty for a minute of polls.
  SetChip(*drives_[0], {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  const auto taken_out = fake_.Now();
  ASSERT_TRUE(WaitFor([&] { return fake_.Now() - taken_out > std::chrono::seconds(60); }));
  EXPECT_EQ(window_.Log(0).failures, (std::vector<std::intptr_t>{61128}))
      << "an empty socket is reported once, not every second";

  // A new chip of a known maker (here one that boots the swap code): the same
  // port runs again with a new serial.
  drives_[0]->PowerCycle();
  SetChip(*drives_[0], {0x98, 0x3A, 0x98, 0xA3, 0x76, 0x51, 0x08, 0x1C});
  ASSERT_TRUE(window_.WaitEnded({0}, platform::testing::kHangLimit, 3));
  EXPECT_EQ(window_.Log(0).successes, 2);
  const auto serials = SerialsOf(steps_.Of(0));
  ASSERT_EQ(serials.size(), 2u);
  EXPECT_NE(serials[0], serials[1]);

  // Unplugging the drive ends the wait and removes the work item.
  Unplug(0);
  ASSERT_TRUE(WaitIdle());
  EXPECT_FALSE(pool_->HasDevice(0));
}

TEST_F(PoolBoardTest, StopEndsTheNextChipWait) {
  settings_->DIDeroOption.DoAutoMP = 1;
  PlugBoard(1);
  StartPool();
  StartAll(1);
  ASSERT_TRUE(window_.WaitEnded({0}));
  ASSERT_TRUE(WaitFor([&] { return fake_.Now() > std::chrono::seconds(5); }));
  pool_->StopPort(0);
  ASSERT_TRUE(WaitIdle());
  EXPECT_FALSE(pool_->HasDevice(0));
  EXPECT_EQ(window_.Log(0).successes, 1);
}

}  // namespace
}  // namespace qv::jobs::testing
