// The device object's wrappers on a simulated drive.
#include "device/device_io.h"

#include <algorithm>
#include <array>
#include <numeric>

#include "device/vendor_commands.h"
#include "platform/debug_output.h"
#include "sim_port_fixture.h"

namespace qv::device {
namespace {

// Each test gets a fresh drive, and io_ must name the same port the drive was plugged into.
class DeviceIoTest : public testing::SimPortFixture {
 protected:
  void SetUp() override {
    // A fixed user space: the LBA commands' wrappers, not the firmware's tables.
    sim::DriveConfig config = Config();
    config.user_sectors = 64;
    ASSERT_TRUE(PlugDrive(3, config));
    io_.clock = &clock_;
    io_.port = 3;
  }
  DeviceIo io_;
};

// 130 bytes split into 64 + 64 + 2, hence three commands each way. The pattern has no repeated
// value, so a swapped or misplaced piece breaks the comparison.
TEST_F(DeviceIoTest, MemoryAbove64BytesMovesIn64BytePieces) {
  std::array<std::uint8_t, 130> pattern;
  std::iota(pattern.begin(), pattern.end(), 1);
  drive_->WithState([&](sim::DriveState& s) { s.memory.Write(2, 0x1000, pattern); });
  std::array<std::uint8_t, 130> got{};
  ASSERT_EQ(ReadMemory(got, 130, io_, 0x1000, kMemorySpaceWorking), 1);
  EXPECT_EQ(got, pattern);
  EXPECT_EQ(VendorOps(kOpReadMemory), 3u);

  std::array<std::uint8_t, 130> other;
  std::iota(other.begin(), other.end(), 100);
  // No memory space is passed here; the check below expects the bytes in space 2, the one the read
  // used.
  ASSERT_EQ(WriteMemory(other, 130, io_, 0x2000), 1);
  EXPECT_EQ(VendorOps(kOpWriteMemory), 3u);
  const auto stored =
      drive_->WithState([](sim::DriveState& s) { return s.memory.Bytes(2, 0x2000, 130); });
  EXPECT_TRUE(std::equal(other.begin(), other.end(), stored.begin()));
}

TEST_F(DeviceIoTest, Exactly64BytesIsOneCommandAndAFailedPieceEndsTheTransfer) {
  std::array<std::uint8_t, 130> got{};
  ASSERT_EQ(ReadMemory(got, 64, io_, 0x1000, kMemorySpaceWorking), 1);
  EXPECT_EQ(VendorOps(kOpReadMemory), 1u);
  sim::FaultRule rule;
  rule.op = kOpReadMemory;
  // Lets one matching read through and fails the next, so piece 1 fails and the 2-byte piece 2 is
  // never sent.
  rule.skip = 1;
  drive_->AddFault(rule);
  EXPECT_EQ(ReadMemory(got, 130, io_, 0x1000, kMemorySpaceWorking), 0);
  EXPECT_EQ(VendorOps(kOpReadMemory), 3u);  // 1 before, then pieces 0 and 1
}

// The operation count accumulates: one erase while the flag is clear although the repeat is 5,
// then five more, giving 6.
TEST_F(DeviceIoTest, FSBlockErasesRepeatOnlyAfterTheCISWasRead) {
  io_.fs_erase_repeat = 5;
  _FS_MODE_ADDRESS_K641 address{};
  EraseFSBlock(io_, address, 0);
  EXPECT_EQ(VendorOps(kOpEraseFSBlock), 1u);
  io_.cis_block_read = true;
  EraseFSBlock(io_, address, 0);
  EXPECT_EQ(VendorOps(kOpEraseFSBlock), 6u);
}

TEST_F(DeviceIoTest, EraseLBAWritesAZeroSectorAndTracesItsReadBack) {
  drive_->WithState([](sim::DriveState& s) { s.mode = sim::ControllerMode::kSwapCode; });
  std::array<std::uint8_t, 512> ones;
  // Nonzero content first, so that the zeros found later must come from the erase.
  ones.fill(0x11);
  ASSERT_TRUE(drive_->WriteUserSectors(0, ones));
  platform::DebugCapture capture;
  ASSERT_EQ(EraseLBA(io_), 1);
  std::array<std::uint8_t, 512> back{};
  // The buffer starts as zeros, so the count below means something only if this read succeeded.
  ASSERT_TRUE(drive_->ReadUserSectors(0, back));
  EXPECT_EQ(std::count(back.begin(), back.end(), 0), 512);
  EXPECT_EQ(capture.Count(u"UstorReadAbsoluteLBA :\n"), 1u);
  // The dump prints 16 bytes a line, and 512 / 16 = 32 identical lines.
  EXPECT_EQ(capture.Count(u"00, 00, 00, 00, 00, 00, 00, 00, 00, 00, 00, 00, 00, 00, 00, 00, \n"),
            32u);
}

// The failed write must return 0 before the read-back that EraseLBA does after a good write.
TEST_F(DeviceIoTest, AFailedLBAWriteIsTracedAndNothingIsRead) {
  sim::FaultRule rule;
  rule.op = kOpWriteLBA;
  drive_->AddFault(rule);
  platform::DebugCapture capture;
  EXPECT_EQ(EraseLBA(io_), 0);
  EXPECT_TRUE(capture.Contains(u"UstorWriteLBA FAIL(LBA(0))\n"));
  EXPECT_EQ(VendorOps(kOpReadAbsoluteLBA), 0u);
}

// Bit 1 is set in both values, so only bit 0 can change the result: clear means the page read was
// good.
TEST_F(DeviceIoTest, ReadStatusBit0DecidesThePageReadCheck) {
  drive_->WithState([](sim::DriveState& s) { s.memory.SetByte(2, kReadStatusAddress, 0x02); });
  EXPECT_EQ(IsPageReadStatusOK(io_), 1);
  drive_->WithState([](sim::DriveState& s) { s.memory.SetByte(2, kReadStatusAddress, 0x03); });
  EXPECT_EQ(IsPageReadStatusOK(io_), 0);
}

// The caller's flags land in CDB byte 7. With boot35_bit6 set, 0x08 is added to them: 0x01 | 0x08
// = 0x09.
TEST_F(DeviceIoTest, NativePageCommandsGetFlag08FromBootByte35) {
  _VX_MODE_ADDRESS_K641 address{};
  EraseVXBlock(io_, address, 0x01);
  io_.boot35_bit6 = true;
  EraseVXBlock(io_, address, 0x01);
  const auto cdbs = recorder_->Cdbs();
  ASSERT_EQ(cdbs.size(), 2u);
  EXPECT_EQ(cdbs[0][7], 0x01);
  EXPECT_EQ(cdbs[1][7], 0x09);
}

TEST_F(DeviceIoTest, SwitchModeSendsEFForMode0AndF1ForMode2) {
  SwitchMode(io_, 0);
  SwitchMode(io_, 2);
  const auto cdbs = recorder_->Cdbs();
  // Each call must send exactly one command, and the size is checked before the list is indexed.
  ASSERT_EQ(cdbs.size(), 2u);
  EXPECT_EQ(cdbs[0][1], 0xEF);
  EXPECT_EQ(cdbs[1][1], 0xF1);
}

}  // namespace
}  // namespace qv::device
