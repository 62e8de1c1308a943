// Port-indexed commands through the main window's table to a simulated drive.
#include "device/port_commands.h"

#include <array>

#include "device/vendor_commands.h"
#include "sim_port_fixture.h"

namespace qv::device {
namespace {

using testing::SimPortFixture;

// Sends commands by port number or by path to one simulated drive on port 3 and checks the result,
// the commands that reached the drive and the time spent waiting. A result of 0 means failure. The
// simulated clock stands at 0 when a test starts, so its reading is the total of the retry waits,
// in milliseconds.
class PortCommandsTest : public SimPortFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(PlugDrive(3, Config())); }
  int ReadModel(int port, std::array<std::uint8_t, 1>& model) {
    return UstorReadMemory(clock_, kModelByteAddress, 1, port, kMemorySpaceModel, model, 20);
  }
};

TEST_F(PortCommandsTest, ACommandReachesTheDriveOfItsPort) {
  std::array<std::uint8_t, 1> model{};
  EXPECT_NE(ReadModel(3, model), 0);
  EXPECT_EQ(model[0], 16);
  std::array<std::uint8_t, 512> id{};
  EXPECT_NE(UstorGetFlashID(clock_, id, 3, false, 20), 0);
  EXPECT_EQ(id[0], 0x98);
}

TEST_F(PortCommandsTest, PortsWithoutADeviceSendNothing) {
  std::array<std::uint8_t, 1> model{};
  // The first index past the table; the next line tries the one before its start.
  EXPECT_EQ(ReadModel(kCommandPorts, model), 0);
  EXPECT_EQ(ReadModel(-1, model), 0);
  EXPECT_EQ(ReadModel(4, model), 0);  // empty entry while port 3 holds a drive
  window::SetUIDeviceTable(nullptr);
  EXPECT_EQ(ReadModel(3, model), 0);
  EXPECT_EQ(drive_->Counters().commands, 0u);
  // A port without a device is refused at once, with no retry wait.
  EXPECT_EQ(clock_.Now().count(), 0);
}

TEST_F(PortCommandsTest, AShortBufferIsRefusedWithoutSending) {
  // One byte short of the 512-byte ID page.
  std::array<std::uint8_t, 511> id{};
  EXPECT_EQ(UstorGetFlashID(clock_, id, 3, false, 20), 0);
  EXPECT_EQ(drive_->Counters().commands, 0u);
}

TEST_F(PortCommandsTest, AnUnopenablePathIsTriedEverySecondUntilItComesBack) {
  // The path fails to open five times, so the sixth attempt succeeds after five waits of one
  // second.
  tree_.InjectFault(sim::Fault{sim::Query::kOpenDevicePath, path_, 0, 5});
  std::array<std::uint8_t, 1> model{};
  EXPECT_NE(ReadModel(3, model), 0);
  EXPECT_EQ(clock_.Now().count(), 5000);
  EXPECT_EQ(VendorOps(kOpReadMemory), 1u);
}

TEST_F(PortCommandsTest, APathThatStaysUnopenableGivesUpAfter300Attempts) {
  tree_.InjectFault(sim::Fault{sim::Query::kOpenDevicePath, path_, 0, sim::kEveryTime});
  std::array<std::uint8_t, 1> model{};
  EXPECT_EQ(ReadModel(3, model), 0);
  // A wait follows each of the 300 attempts, the last one included.
  EXPECT_EQ(clock_.Now().count(), 300 * 1000);
  EXPECT_EQ(drive_->Counters().commands, 0u);
}

TEST_F(PortCommandsTest, AThreadsAttemptLimitTriesOnceWithoutWaiting) {
  tree_.InjectFault(sim::Fault{sim::Query::kOpenDevicePath, path_, 0, sim::kEveryTime});
  std::array<std::uint8_t, 1> model{};
  {
    ScopedOpenAttempts once(1);
    EXPECT_EQ(ReadModel(3, model), 0);
    EXPECT_EQ(clock_.Now().count(), 0);
  }
  // Once the scope ends the thread has its 300 attempts again.
  EXPECT_EQ(ReadModel(3, model), 0);
  // The limited call took no time, so all 300 seconds belong to the second call.
  EXPECT_EQ(clock_.Now().count(), 300 * 1000);
}

TEST_F(PortCommandsTest, AnyOtherFailureEndsAfterOneAttempt) {
  sim::FaultRule rule;
  rule.op = kOpReadMemory;
  // Zero makes the fault permanent, so a retry would show up as a second operation.
  rule.times = 0;
  drive_->AddFault(rule);
  std::array<std::uint8_t, 1> model{};
  EXPECT_EQ(ReadModel(3, model), 0);
  EXPECT_EQ(VendorOps(kOpReadMemory), 1u);
  EXPECT_EQ(clock_.Now().count(), 0);
}

TEST_F(PortCommandsTest, SwitchToHighSpeedMakesOneAttempt) {
  tree_.InjectFault(sim::Fault{sim::Query::kOpenDevicePath, path_, 0, sim::kEveryTime});
  EXPECT_EQ(UstorSwitchToHighSpeed(3, 0), 0);
  EXPECT_EQ(clock_.Now().count(), 0);
}

TEST_F(PortCommandsTest, PathFormsNeedAPathAndConsultNoTable) {
  EXPECT_EQ(UstorTestUnitReady(nullptr), 0);
  EXPECT_EQ(UstorTestUnitReady(u""), 0);
  // With no table at all, success below proves that the path alone is enough.
  window::SetUIDeviceTable(nullptr);
  EXPECT_NE(UstorTestUnitReady(path_.c_str()), 0);
  const std::array<std::uint8_t, 4> tag{'5', '2', '0', '_'};
  EXPECT_NE(UstorWriteMemoryByPath(path_.c_str(), 4, kPortTagAddress, tag), 0);
  std::array<std::uint8_t, 4> back{};
  EXPECT_NE(UstorReadMemoryByPath(path_.c_str(), 4, kPortTagAddress, back), 0);
  EXPECT_EQ(back, tag);
}

TEST_F(PortCommandsTest, ANativePageReadHandsOnlyTheAskedBytes) {
  drive_->WithState([](sim::DriveState& s) { s.mode = sim::ControllerMode::kSwapCode; });
  // Longer than the 1,024 bytes asked for and filled with a marker, so that an overrun becomes
  // visible.
  std::array<std::uint8_t, 1100> page;
  page.fill(0xAB);
  _VX_MODE_ADDRESS_K641 address{};
  UstorReadVXPageData(clock_, address, 3, 0, page, 1024, 20);
  EXPECT_EQ(VendorOps(kOpReadVXPageData), 1u);
  EXPECT_EQ(page[1024], 0xAB);                // nothing written past the asked length
  EXPECT_EQ(recorder_->Cdbs().back()[8], 3);  // 1,024 bytes read as 3 sectors
  std::array<std::uint8_t, 100> small{};
  EXPECT_EQ(UstorReadVXPageData(clock_, address, 3, 0, small, 1024, 20), 0);
  // Still one: the buffer of 100 bytes was refused before anything was sent.
  EXPECT_EQ(VendorOps(kOpReadVXPageData), 1u);
}

}  // namespace
}  // namespace qv::device
