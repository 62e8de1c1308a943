// The simulated QV520 drive on the simulated tree: commands through the tree's
// SCSI transport, a reset that re-enumerates the drive on its port, and a pulled
// cable that powers it off and on.
#include <gtest/gtest.h>

#include <string>

#include "platform/system_error.h"
#include "sim/controller_memory.h"
#include "sim/drive.h"
#include "sim/drive_state.h"
#include "sim/stored_tables.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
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
    config.user_sectors = 3 * 2048;  // the units' sectors beside the flash: no tables needed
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

// --- The units of the booted CIS --------------------------------------------------

// The drive produced: its swap code runs with a CIS that declares LUN 0 a
// removable public disk of 2,048 sectors, LUN 1 a fixed disk of 2,048 after it
// (attribute `second`) and LUN 2 a CD-ROM of 2,048 when `cdrom`; the secure
// LUN's password "pw" unless `open`. LUN 0 holds a FAT volume labelled "LUNZERO".
void Produce(Drive& drive, std::uint8_t second, bool cdrom, bool open) {
  std::array<std::uint8_t, kCisBytes> cis{};
  cis[32] = cdrom ? 2 : 1;
  cis[33] = 0x08;
  cis[34] = second;
  cis[35] = 0x0A;
  for (int lun = 0; lun < 3; ++lun) {
    cis[516 + 4 * lun + 2] = 0x08;       // 2,048 sectors
    cis[536 + 4 * lun + 2] = static_cast<std::uint8_t>(0x08 * lun);  // one after the other
  }
  cis[512 + 2] = 0x18;
  cis[556] = 5;
  cis[557] = open ? 0x03 : 0x02;
  cis[560] = 'p';
  cis[561] = 'w';
  drive.WithState([&](DriveState& s) {
    s.boot_data[336] = 0;
    s.boot_data[337] = 3;
    s.boot_data[338] = s.boot_data[339] = 0xFF;
    s.mode = ControllerMode::kSwapCode;
    s.flash_ready = true;
    s.lba.Resize(3 * 2048);
    return StoreCisPage(s, cis) == NandResult::kOk;
  });
  volfmt_test::TempDir folder;
  const std::string image = (folder.path() / "fat.img").string();
  const auto made = volfmt_test::RunTool({"mkfs.fat", "-C", "-n", "LUNZERO", image, "1024"});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const std::string bytes = volfmt_test::ReadFile(image);
  ASSERT_TRUE(drive.WriteLunSectors(0, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
}

// The drive, produced with the units of `Produce`, as it comes back on the tree.
void ComeBackProduced(UsbTree& tree, UsbTree::NodeId node, Drive& drive, std::uint8_t second, bool cdrom,
                      bool open, NodeView& view) {
  ASSERT_TRUE(tree.WaitIdle());
  ASSERT_NO_FATAL_FAILURE(Produce(drive, second, cdrom, open));
  ASSERT_TRUE(tree.Reenumerate(node));
  ASSERT_TRUE(tree.WaitIdle());
  view = *tree.View(node);
}

TEST_F(DriveOnTreeTest, AProducedDriveComesBackWithTheUnitsOfItsCis) {
  NodeView view;
  ASSERT_NO_FATAL_FAILURE(ComeBackProduced(tree_, node_, *drive_, 0x09, true, true, view));
  ASSERT_EQ(view.luns.size(), 3u);
  platform::Volumes& volumes = tree_.volumes();
  // Each disk unit has a volume with a letter, read from its sectors; the
  // CD-ROM unit has none.
  ASSERT_EQ(view.luns[0].volumes.size(), 1u);
  ASSERT_EQ(view.luns[1].volumes.size(), 1u);
  EXPECT_TRUE(view.luns[2].volumes.empty());
  const char16_t first = view.luns[0].volumes[0].letter, second = view.luns[1].volumes[0].letter;
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  EXPECT_NE(view.luns[2].interface_path.find(u"CDROM"), std::u16string::npos);
  const auto info = volumes.GetVolumeInformation(first);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->label, u"LUNZERO");
  EXPECT_EQ(volumes.GetDriveType(first), platform::DriveType::kRemovable);
  EXPECT_EQ(volumes.GetDriveType(second), platform::DriveType::kFixed);  // bit 0: a fixed disk
  EXPECT_FALSE(volumes.GetVolumeInformation(second));  // a blank unit
  EXPECT_EQ(platform::GetLastError(), platform::kErrorUnrecognizedVolume);
  // Back in its ROM the drive has the units it was plugged with.
  drive_->WithState([](DriveState& s) { s.mode = ControllerMode::kRom; });
  ASSERT_TRUE(tree_.Reenumerate(node_));
  ASSERT_TRUE(tree_.WaitIdle());
  ASSERT_EQ(tree_.View(node_)->luns.size(), 1u);
  EXPECT_EQ(tree_.View(node_)->luns[0].interface_path, view.luns[0].interface_path);
}

TEST_F(DriveOnTreeTest, ALockedSecureUnitKeepsItsLetterWithoutAMedium) {
  NodeView view;
  ASSERT_NO_FATAL_FAILURE(ComeBackProduced(tree_, node_, *drive_, 0x48, false, false, view));
  ASSERT_EQ(view.luns.size(), 2u);
  ASSERT_EQ(view.luns[1].volumes.size(), 1u);
  const char16_t secure = view.luns[1].volumes[0].letter;
  ASSERT_NE(secure, 0);
  platform::Volumes& volumes = tree_.volumes();
  EXPECT_FALSE(volumes.GetVolumeInformation(secure));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorNotReady);
  std::uint32_t error = 0;
  EXPECT_EQ(drive_->LunDevice(1, &error), nullptr);
  EXPECT_EQ(error, platform::kErrorNotReady);
  EXPECT_TRUE(volumes.GetVolumeInformation(view.luns[0].volumes[0].letter));  // the public unit serves
}

}  // namespace
}  // namespace sim
