// The simulated QV520 drive on the simulated tree: commands through the tree's
// SCSI transport, a reset that re-enumerates the drive on its port, and a pulled
// cable that powers it off and on.
#include <gtest/gtest.h>

#include "sim/controller_memory.h"
#include "sim/drive.h"
#include "sim/drive_state.h"
#include "tree_test_util.h"

namespace sim {
namespace {

FlashProfile SmallFlash() {
  FlashProfile p;
  p.name = "small";
  p.flash_id = {0x98, 0x3A, 0x98, 0xA3, 0x76, 0x51, 0x08, 0x1C};
  p.planes = 2;
  p.blocks_per_plane = 8;
  p.pages_per_block = 4;
  p.page_sectors = 4;
  p.spare_bytes = 64;
  p.ecc_limit_bits = 40;
  p.unhealthy_bits = 30;
  return p;
}

class DriveOnTreeTest : public ::testing::Test {
 protected:
  DriveOnTreeTest() {
    tree_.AddHostController(4);
    hub_ = tree_.PlugHub(u"0-0-1", HubSpec{});
    DriveConfig config;
    config.profile = SmallFlash();
    drive_ = Drive::Create(config);
    DeviceSpec d = testing::Drive(u"07A1B2C3");
    d.target = drive_;
    node_ = tree_.PlugDevice(u"0-0-1-2", d);
    path_ = tree_.View(node_)->luns[0].interface_path;
  }

  platform::ScsiResult Send(std::span<const std::uint8_t> cdb, platform::ScsiDirection direction,
                            std::span<std::uint8_t> data) {
    std::uint32_t error = 0;
    auto device = tree_.scsi().Open(path_, &error);
    if (!device) {
      platform::ScsiResult failed;
      failed.error = error;
      return failed;
    }
    platform::ScsiRequest r;
    r.direction = direction;
    r.cdb = cdb;
    r.data = data;
    r.timeout_seconds = 20;
    return device->Execute(r);
  }

  UsbTree tree_;
  UsbTree::NodeId hub_ = 0, node_ = 0;
  std::shared_ptr<Drive> drive_;
  std::u16string path_;
};

const std::uint8_t kInquiry[6] = {0x12, 0, 0, 0, 48, 0};
const std::uint8_t kReadId[10] = {0xE0, 0x10, 0x06, 0x90, 0x00, 0x0E, 0x00, 0x00, 0x01, 0x00};
const std::uint8_t kReset[10] = {0xE0, 0x02, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00};

TEST_F(DriveOnTreeTest, TheDriveAnswersThroughItsInterfacePath) {
  ASSERT_NE(drive_, nullptr);
  std::uint8_t inquiry[48] = {};
  EXPECT_EQ(Send(kInquiry, platform::ScsiDirection::kIn, inquiry).outcome,
            platform::ScsiOutcome::kGood);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry) + 40, 4), "VXNT");
  std::uint8_t id[512] = {};
  EXPECT_EQ(Send(kReadId, platform::ScsiDirection::kIn, id).outcome, platform::ScsiOutcome::kGood);
  EXPECT_EQ(id[0], 0x98);
}

TEST_F(DriveOnTreeTest, AResetReenumeratesTheDriveOnItsPort) {
  ASSERT_TRUE(tree_.WaitIdle());
  testing::Recorder recorder(tree_.events(), false, false);
  const NodeView before = *tree_.View(node_);
  EXPECT_EQ(Send(kReset, platform::ScsiDirection::kNone, {}).outcome,
            platform::ScsiOutcome::kGood);
  ASSERT_TRUE(tree_.WaitIdle());
  EXPECT_EQ(tree_.View(node_)->counters.reenumerations, 1);
  EXPECT_EQ(tree_.At(u"0-0-1-2"), node_);
  EXPECT_EQ(recorder.TakeText(), (std::vector<std::u16string>{u"-" + before.interface_path,
                                                              u"+" + before.interface_path}));
  std::uint8_t id[512] = {};
  EXPECT_EQ(Send(kReadId, platform::ScsiDirection::kIn, id).outcome, platform::ScsiOutcome::kGood);
}

TEST_F(DriveOnTreeTest, ASuperSpeedDriveComesBackAtHighSpeedAfterTheSwitch) {
  DriveConfig config;
  config.profile = SmallFlash();
  std::shared_ptr<Drive> fast = Drive::Create(config);
  DeviceSpec d = testing::Drive(u"07A1B2C4");
  d.target = fast;
  d.speed = 3;
  const UsbTree::NodeId node = tree_.PlugDevice(u"0-0-2", d);  // a USB 3 root port
  ASSERT_NE(node, 0u);
  ASSERT_TRUE(tree_.WaitIdle());
  EXPECT_EQ(tree_.View(node)->speed, 3);
  path_ = tree_.View(node)->luns[0].interface_path;
  const std::uint8_t to_high_speed[10] = {0xE0, 0x02, 0x00, 0x00, 0x09, 0x20, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(Send(to_high_speed, platform::ScsiDirection::kNone, {}).outcome, platform::ScsiOutcome::kGood);
  ASSERT_TRUE(tree_.WaitIdle());
  EXPECT_EQ(tree_.View(node)->counters.reenumerations, 1);
  EXPECT_EQ(tree_.View(node)->speed, 2);
  EXPECT_EQ(tree_.At(u"0-0-2"), node);  // on its port
}

TEST_F(DriveOnTreeTest, APulledHubCableTakesThePowerAndGivesItBack) {
  ASSERT_TRUE(tree_.SetConnected(hub_, false));
  std::uint8_t id[512] = {};
  EXPECT_EQ(Send(kReadId, platform::ScsiDirection::kIn, id).error, platform::kErrorFileNotFound);
  ASSERT_TRUE(tree_.SetConnected(hub_, true));
  EXPECT_TRUE(drive_->Present());
  EXPECT_EQ(Send(kReadId, platform::ScsiDirection::kIn, id).outcome, platform::ScsiOutcome::kGood);
  EXPECT_EQ(id[0], 0x98);
}

TEST_F(DriveOnTreeTest, PowerLossClearsWorkingMemoryAndThePortTag) {
  const std::vector<std::uint8_t> tag = {'5', '2', '0', '_', '0', '3', '_', 'I', '_', '1'};
  drive_->WithState([&](DriveState& st) { return st.memory.Write(2, mem::kPortTag, tag); });
  // A reset re-enumerates the drive without taking its power: the tag stays.
  ASSERT_TRUE(tree_.Reenumerate(node_));
  ASSERT_TRUE(tree_.WaitIdle());
  EXPECT_EQ(drive_->WithState([](DriveState& st) { return st.memory.Bytes(2, mem::kPortTag, 10); }), tag);
  // A pulled hub cable does.
  ASSERT_TRUE(tree_.SetConnected(hub_, false));
  ASSERT_TRUE(tree_.SetConnected(hub_, true));
  EXPECT_NE(drive_->WithState([](DriveState& st) { return st.memory.Bytes(2, mem::kPortTag, 10); }), tag);
}

}  // namespace
}  // namespace sim
