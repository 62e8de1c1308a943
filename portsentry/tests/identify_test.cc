/*
 * Checks how a drive is recognised and read: the maker's line in its inquiry data, the one-shot
 * device record, vendor reads, retries and the list of its volumes. The fixture plugs a drive into
 * a simulated tree, and a scripted target answers its SCSI commands with fixed data. Tests call
 * Plug first, then look the drive up by the instance ID, interface path or letter the tree gave
 * it, passing the tree's interfaces and a fake clock through Services.
 */
#include "identify.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/fake_clock.h"
#include "platform/text.h"
#include "sim/scripted_target.h"
#include "sim/usb_tree.h"

namespace portsentry {
namespace {

// Suits fields of kPathChars characters, as that bound is assumed here and not passed in.
std::u16string Text(const char16_t* field) {
  return std::u16string(platform::FieldText(field, kPathChars));
}

// All five bytes count, and so does their case: "VXNTZ" matches, while "VXNT2" and "vxnt1" do not.
TEST(DeviceLine, BytesFortyToFortyFourNameTheMakersLines) {
  struct {
    const char* line;
    int vx;
  } cases[] = {{"VXNT1", 1}, {"VXNTZ", 1}, {"VXNT2", 0}, {"DOLVF", 1},
               {"MAHUF", 1}, {"DOLV1", 0}, {"vxnt1", 0}, {"\0\0\0\0\0", 0}};
  for (const auto& c : cases) {
    std::uint8_t q[kInquiryBytes] = {};
    std::memcpy(q + 40, c.line, 5);
    EXPECT_EQ(DeviceLineCheck(q), c.vx) << c.line;
  }
  // The line takes bytes 40 to 44, so 44 bytes of data end one short of it and must give 0 without
  // a read past the end.
  std::uint8_t short_data[44] = {};
  EXPECT_EQ(DeviceLineCheck(short_data), 0);
}

class IdentifyTest : public ::testing::Test {
 protected:
  IdentifyTest() {
    // Retry waits then take no real time and can be measured with Now().
    clock_.SetAutoAdvance(true);
    tree_.AddHostController(4);
    target_->SetHandler([this](const sim::ScriptedTarget::Command& c, std::span<std::uint8_t> d) {
      sim::ScsiReply r;
      // The line written below ends at index 44, so a shorter buffer is left alone.
      if (c.cdb[0] == 0x12 && d.size() >= 45) {
        // Fills bytes 8 to 31: eight of vendor and sixteen of product, both padded with blanks.
        std::memcpy(d.data() + 8, "QV      FLASH DISK      ", 24);
        std::memcpy(d.data() + 40, "VXNT1", 5);
      } else if (c.cdb[0] == 0xE0) {
        std::memset(d.data(), 0x5A, d.size());
      }
      return r;
    });
  }
  DeviceServices Services() {
    return DeviceServices{&clock_, &tree_.scsi(), &tree_.volumes(), &tree_.nodes(), &tree_.usb()};
  }
  // Uses a fixed port, so a test can plug one drive. Waiting for the tree to go idle lets the
  // arrival settle before the test queries it.
  sim::UsbTree::NodeId Plug(std::vector<sim::VolumeSpec> volumes = {}) {
    sim::DeviceSpec d;
    d.serial = u"IDENT";
    d.product = u"USB DISK";
    d.target = target_;
    d.luns[0].volumes = std::move(volumes);
    const auto node = tree_.PlugDevice(u"0-0-1", d);
    EXPECT_TRUE(tree_.WaitIdle());
    return node;
  }

  platform::FakeClock clock_;
  sim::UsbTree tree_;
  std::shared_ptr<sim::ScriptedTarget> target_ = std::make_shared<sim::ScriptedTarget>();
};

TEST_F(IdentifyTest, OneShotIdentificationFillsTheRecordAndLeavesItOnFailure) {
  const auto node = Plug();
  DeviceTables tables;
  auto info = std::make_unique<DeviceInfoRecord>();
  // The pattern makes untouched bytes visible, both in fields the call does not list and in the
  // whole record after a failure.
  std::memset(info.get(), 0xEE, sizeof *info);
  ASSERT_EQ(GetUSBDeviceInfoByDeviceInstanceID(Services(), tree_.View(node)->instance_id, tables,
                                               info.get()),
            1);
  EXPECT_EQ(Text(info->InstanceID), tree_.View(node)->instance_id);
  EXPECT_EQ(Text(info->DriverKeyName), tree_.View(node)->driver_key);
  EXPECT_EQ(Text(info->DeviceHandle), tree_.View(node)->luns[0].interface_path);
  EXPECT_EQ(info->VXDev, 1);
  EXPECT_EQ(info->VendorBlock[0], 0x5A);
  // The blank padding of the sixteen-character product field is kept.
  EXPECT_EQ(Text(info->SCSIProductString), u"FLASH DISK      ");
  EXPECT_EQ(Text(info->USBProductString), u"USB DISK");
  EXPECT_EQ(Text(info->TopologyPath), u"0-0-1");
  EXPECT_EQ(info->ConnectType, GENERAL_HUB);
  EXPECT_EQ(info->UIPortIndex, 1);
  EXPECT_EQ(info->Reserved2203[0], 0xEE);  // bytes not listed stay

  std::memset(info.get(), 0xEE, sizeof *info);
  EXPECT_EQ(GetUSBDeviceInfoByDeviceInstanceID(Services(), u"USB\\VID_0000&PID_0000\\NONE", tables,
                                               info.get()),
            0);
  EXPECT_EQ(info->VXDev, static_cast<std::int32_t>(0xEEEEEEEE));
}

TEST_F(IdentifyTest, VendorReadUnitsByPathAndByLetter) {
  sim::VolumeSpec v;
  v.letter = u'G';
  const auto node = Plug({v});
  // One byte more than a 512-byte sector, which makes the two ways of counting sectors differ.
  std::uint8_t block[513] = {};
  ASSERT_EQ(ReadFlashIDDataByDevicePath(Services(), tree_.View(node)->luns[0].interface_path, block,
                                        kVendorReadTimeout),
            1);
  ASSERT_EQ(GetFlashIDDataByDriveLetter(Services(), u'G', block), 1);
  // An empty path is refused before a vendor command goes out: the log below holds two, from the
  // two successful reads.
  EXPECT_EQ(ReadFlashIDDataByDevicePath(Services(), u"", block, kVendorReadTimeout), 0);
  std::vector<std::uint8_t> counts;
  // Byte 8 of the vendor command carries the sector count; other logged commands are skipped.
  for (const auto& c : target_->Commands())
    if (c.cdb[0] == 0xE0) counts.push_back(c.cdb[8]);
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[0], 2);  // 513 bytes rounded up
  EXPECT_EQ(counts[1], 1);  // by letter: 513 / 512
}

TEST_F(IdentifyTest, GenFailuresAreRetriedOnTheInterface) {
  const auto node = Plug();
  // The first three requests fail, so the fourth attempt succeeds after three waits.
  tree_.InjectFault(sim::Fault{sim::Query::kScsiRequest, u"", 0, 3, platform::kErrorGenFailure});
  Inquiry q;
  ASSERT_EQ(InquireByInstanceId(Services(), tree_.View(node)->instance_id, &q), 1);
  EXPECT_EQ(q.vx_dev, 1);
  EXPECT_EQ(clock_.Now(), 3 * kInquiryRetryWait);
  EXPECT_EQ(InquireByInstanceId(Services(), u"USB\\NOT\\THERE", &q), 0);
}

TEST_F(IdentifyTest, VolumesOfADeviceSkipALetterWithoutAPath) {
  sim::VolumeSpec a, b;
  a.letter = u'E';
  a.label = u"ONE";
  a.total_clusters = 10;
  b.letter = u'F';
  b.label = u"TWO";
  const auto node = Plug({a, b});
  // E: fails its volume-name query each time. F: must then move up into entries[0] without leaving
  // a gap, and entries[1] keeps its zero.
  tree_.InjectFault(sim::Fault{sim::Query::kVolumeName, u"E", 0, sim::kEveryTime});
  VolumeEntry entries[3] = {};
  ASSERT_EQ(GetVolumeInfoByDeviceInstanceID(Services(), tree_.View(node)->instance_id, entries), 1);
  EXPECT_EQ(entries[0].DriveLetter, u'F');
  EXPECT_EQ(Text(entries[0].VolumeLabel), u"TWO");
  EXPECT_EQ(entries[1].DriveLetter, 0);
  EXPECT_EQ(GetVolumeInfoByDeviceInstanceID(Services(), u"USB\\NOT\\THERE", entries), 0);
}

}  // namespace
}  // namespace portsentry
