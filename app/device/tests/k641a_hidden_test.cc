// The hidden block reservation and the capacity block count of CK641A on a
// simulated drive: the block status comes from the bitmap stored on the drive,
// the swap code size from a container under the program folder.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "device/k641a.h"
#include "device_stand_ins.h"
#include "settings/didero_setting.h"
#include "sim_port_fixture.h"

namespace qv::device {
namespace {

constexpr int kPort = 4;

class HiddenDevice : public testing::StandInDevice {
 public:
  using StandInDevice::StandInDevice;
  void Prepare(std::uint8_t system_reserve, std::uint8_t default_hidden) {
    SetCisReserve(system_reserve, default_hidden);
    SetTable(u"FWBIN", 0, 2, 1);  // two groups of 256 blocks a CE
  }
  void SetHiddenCount(std::uint16_t count) { m_wHiddenBlockCount = count; }
};

class K641AHiddenTest : public testing::SimPortFixture {
 protected:
  K641AHiddenTest() : settings_(std::make_unique<_stDIDeroSetting>()) {
    container_.NameIn(*settings_);
  }

  // A firmware bin with a 10,240-byte swap code for card mode 4 (entry type 3).
  void WriteContainer(std::uint8_t swap_type = 3) {
    tools::Built code = tools::BuildCodeBin(
        "FW", {{"SWAP", swap_type, std::vector<std::uint8_t>(10240, 0x5A)}});
    ASSERT_TRUE(code.ok()) << code.error;
    container_.Write({{u"FWBIN", code.bytes}});
  }

  // One CE in card mode 4: 512 blocks, of which block 3 is marked bad in the
  // bitmap stored in block 5. Boot blocks (00 0A) and (00 0B), block 5 after
  // halving; bitmap blocks 5 and 6 in list 1, block 0 twice in list 2.
  void Plug() {
    auto config = Config(1);
    auto boot = testing::ValidBootData(4, 2, 9);
    boot[34] = 0x10;
    boot[35] = 0x00;
    boot[39] = (1 << 5) | (2 << 2);
    boot[52] = 0x00;
    boot[53] = 0x04;
    boot[57] = 8;
    boot[73] = 2;
    boot[86] = 9;
    boot[252] = 1;
    boot[304] = 0x00, boot[305] = 0x0A, boot[320] = 0x00, boot[321] = 0x0B;
    boot[272] = 0x00, boot[273] = 0x05, boot[274] = 0x00, boot[275] = 0x06;
    boot[288] = 2;
    config.boot_data = boot;
    ASSERT_TRUE(PlugDrive(kPort, config));
    testing::RunSwapCode(*drive_);
    device_ = std::make_unique<HiddenDevice>(kPort, settings_.get(), clock_);
    device_->OpenDevice();
    ASSERT_TRUE(testing::StoreBitmapPage(*drive_, 5, testing::BitmapWith(6, 0x01)));
  }
  std::vector<unsigned> Queue(std::size_t entries) const {
    std::vector<unsigned> out;
    const auto& q = device_->HiddenFreeQueue();
    for (std::size_t e = 0; e < entries; ++e) out.push_back(q[2 * e] * 256u + q[2 * e + 1]);
    return out;
  }

  testing::ProgramContainer container_{"hidden_test"};
  std::unique_ptr<_stDIDeroSetting> settings_;
  std::unique_ptr<HiddenDevice> device_;
};

TEST_F(K641AHiddenTest, ReservesFromTheStoredBitmap) {
  WriteContainer();
  Plug();
  device_->Prepare(2, 6);
  ASSERT_EQ(device_->ReserveHiddenBlocks(), 1);
  EXPECT_EQ(device_->HiddenBlockCount(), 6);
  const auto& boot = device_->BootData();
  // Taken: boot block 5, bitmap blocks 0 and 6, then the reserved blocks 1,
  // 2, 4, 7 and 8 (3 is bad).
  const std::vector<std::uint8_t> reserved = {0x00, 0x01};
  EXPECT_EQ(std::vector<std::uint8_t>(boot.begin() + 296, boot.begin() + 298), reserved);
  const std::vector<std::uint8_t> pairs = {0x00, 0x02, 0x00, 0x04, 0x00, 0x07, 0x00, 0x08};
  EXPECT_EQ(std::vector<std::uint8_t>(boot.begin() + 336, boot.begin() + 344), pairs);
  // 10,240 bytes: 20 sectors, 3 pages of 4,096 bytes, 2 per plane, one block
  // of 4 pages; 2 CE nibbles x 4 zones / 8; 9 pages make 3 blocks.
  EXPECT_EQ(boot[404], 0x00);
  EXPECT_EQ(boot[405], 20);
  EXPECT_EQ(boot[295], 3);
  EXPECT_EQ(boot[294], 1);
  EXPECT_EQ(boot[76], 8);
  EXPECT_EQ(boot[293], 1);
  EXPECT_EQ(boot[85], 3);
  // Target 8 in the groups [0,256) and [256,512).
  EXPECT_EQ(Queue(8), (std::vector<unsigned>{12, 257, 9, 258, 10, 259, 11, 256}));
  EXPECT_EQ(device_->HiddenFreeQueue()[16], 0xFF);
}

TEST_F(K641AHiddenTest, BinGradingReadsTheBinListOfTheSettings) {
  WriteContainer();
  settings_->CapacitySetting.Type = 2;
  settings_->CapacitySetting.BinCapacity[0] = 1;
  Plug();
  device_->Prepare(2, 6);
  // The list is read again when the reservation runs.
  settings_->CapacitySetting.BinCapacity[0] = 8;
  settings_->CapacitySetting.BinCapacity[1] = 7;
  ASSERT_EQ(device_->ReserveHiddenBlocks(), 1);
  // 32 sectors a block; G 511; P 2 (blocks 10 and 11 fold into 5, the unset
  // entries of 0x00 into 0). 8 MiB: L 512, too many. 7 MiB: L 448, and
  // 511 - 2 - 2 - 448 - 0 - 7 = 52.
  EXPECT_EQ(device_->HiddenBlockCount(), 52);
  const auto& q = device_->HiddenFreeQueue();
  EXPECT_NE(q[2 * 53 + 1], 0xFF);
  EXPECT_EQ(q[2 * 54], 0xFF);  // target 54, met by passes of two
}

TEST_F(K641AHiddenTest, FailsWithoutTheSwapCodeOrTheLists) {
  WriteContainer(/*swap_type=*/5);  // card mode 6's, not 4's
  Plug();
  device_->Prepare(2, 6);
  EXPECT_EQ(device_->ReserveHiddenBlocks(), 0);
  WriteContainer();
  device_->Boot()[280] = 0xFF;
  const auto commands = drive_->Counters().commands;
  EXPECT_EQ(device_->ReserveHiddenBlocks(), 0);
  EXPECT_EQ(drive_->Counters().commands, commands);  // refused before reading the bitmap
}

TEST_F(K641AHiddenTest, AKeptHiddenCountStays) {
  WriteContainer();
  Plug();
  device_->Prepare(2, 6);
  device_->SetHiddenCount(3);
  ASSERT_EQ(device_->ReserveHiddenBlocks(), 1);
  EXPECT_EQ(device_->HiddenBlockCount(), 3);
  EXPECT_EQ(Queue(6), (std::vector<unsigned>{12, 257, 9, 258, 10, 259}));
  EXPECT_EQ(device_->HiddenFreeQueue()[12], 0xFF);
}

TEST_F(K641AHiddenTest, TheBootDataBringsTheControllersQueue) {
  Plug();
  std::vector<std::uint8_t> queue(kHiddenQueueBytes);
  for (std::size_t i = 0; i < queue.size(); ++i) queue[i] = static_cast<std::uint8_t>(i * 7 + 1);
  drive_->WithState([&](sim::DriveState& s) {
    std::copy(queue.begin(), queue.end(), s.boot_data.begin() + 1280);
  });
  ASSERT_EQ(device_->GetDevBootData(), 1);
  EXPECT_TRUE(std::equal(queue.begin(), queue.end(), device_->HiddenFreeQueue().begin()));
}

TEST_F(K641AHiddenTest, CapacityBlocksOfTheSettings) {
  Plug();
  auto& boot = device_->Boot();
  boot[52] = 0x01, boot[53] = 0x00;  // 256 pages of 8 sectors: 2,048 sectors a block
  auto& capacity = settings_->CapacitySetting;
  auto& part = settings_->PartitionSetting;
  capacity.Type = 1;
  capacity.ExtraReserve = 2;
  part.EnableHiddenArea = 1;
  part.HiddenAreaSize = 3000000;  // in sectors beyond 32 bits
  device_->GetTargetCapacityBlocks();
  EXPECT_EQ(device_->CapacityBlocks(), 3000963);
  capacity.Type = 4;
  part.EnableHiddenArea = 0;
  part.PartitionType = 0;
  part.Lun0FileSystem = 2;
  boot[52] = 0x00, boot[53] = 0x80;  // 1,024 sectors a block
  device_->GetTargetCapacityBlocks();
  EXPECT_EQ(device_->CapacityBlocks(), 5);
  capacity.Type = 3;
  capacity.Max = 1000;
  boot[53] = 0x00;  // no block size: the count stays
  device_->GetTargetCapacityBlocks();
  EXPECT_EQ(device_->CapacityBlocks(), 5);
  capacity.Type = 2;  // the count stays
  boot[53] = 0x80;
  device_->GetTargetCapacityBlocks();
  EXPECT_EQ(device_->CapacityBlocks(), 5);
  capacity.Type = 4;
  boot[35] |= 0x40;  // boot-block bitmaps: no FAT reserve, 0 blocks
  device_->GetTargetCapacityBlocks();
  EXPECT_EQ(device_->CapacityBlocks(), 0);
}

}  // namespace
}  // namespace qv::device
