// The CIS builders, the swap-code writer and the ISP and CIS step of CK641A on
// a simulated drive; what they wrote is read back from the drive's flash.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "isp_cis_fixture.h"
#include "platform/debug_output.h"

namespace qv::device {
namespace {

using testing::IspCisFixture;
using testing::IspProfile;
using testing::kOnePlane;
using testing::kTwoPlane;
using testing::Thrown;

constexpr std::size_t kImageBytes = 5120;  // 10 sectors

class IspWriteTest : public IspCisFixture, public ::testing::WithParamInterface<IspProfile> {};

// Both copies hold the image page by page with the CIS in its last 1,024
// bytes, headers with sequence and block index, and dummy pages after it.
TEST_P(IspWriteTest, BothCopiesHoldTheImageAndDummyPages) {
  const IspProfile p = GetParam();
  configure_ = [](sim::DriveConfig&, std::array<std::uint8_t, kBootDataBytes>& boot) {
    boot[344] = 0;
    boot[345] = 7;  // a third table block: erased, not written
  };
  Plug(p, testing::SwapImage(kImageBytes), 1, kImageBytes / 512);
  Program(7, 0, {0x11, 0x22}, 0x33);
  ASSERT_FALSE(Erased(7, 0));
  device_->Cis()[1000] = 0xC1;
  std::vector<std::uint8_t> expected = testing::SwapImage(kImageBytes);
  std::copy(device_->Cis().begin(), device_->Cis().end(), expected.end() - 1024);

  ASSERT_EQ(device_->WriteISP(), 1);

  const std::uint32_t data = DataBytes();
  const std::uint32_t pages = (kImageBytes + data - 1) / data;
  for (std::uint32_t block : {1u, 2u}) {
    for (std::uint32_t i = 0; i < pages; ++i) {
      const auto r = Read(block, i / p.planes, (i % p.planes) * p.page_sectors);
      ASSERT_TRUE(r.ok);
      EXPECT_EQ(
          std::vector<std::uint8_t>(r.status.begin(), r.status.begin() + 8),
          (std::vector<std::uint8_t>{0xD2, 'S', 'W', 'A', 'P', static_cast<std::uint8_t>(i), 0, 0}))
          << "block " << block << " page " << i;
      std::vector<std::uint8_t> want(data, 0xFF);
      const std::size_t n = std::min<std::size_t>(data, kImageBytes - i * data);
      std::copy_n(expected.begin() + i * data, n, want.begin());
      EXPECT_EQ(r.data, want) << "block " << block << " page " << i;
    }
    // Dummy pages: the rest of the last page's planes, then every later page.
    const std::uint32_t first_free =
        (kImageBytes / 512 + p.page_sectors * p.planes - 1) / (p.page_sectors * p.planes);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> dummies;
    for (std::uint32_t j = pages % p.planes == 0 ? p.planes : pages % p.planes; j < p.planes; ++j)
      dummies.emplace_back(first_free - 1, j);
    for (std::uint32_t j = 0; j < p.planes; ++j)
      for (std::uint32_t k = first_free; k < p.pages_per_block; ++k) dummies.emplace_back(k, j);
    ASSERT_FALSE(dummies.empty());
    for (auto [page, plane] : dummies) {
      const auto r = Read(block, page, plane * p.page_sectors);
      EXPECT_EQ(std::string(r.status.begin(), r.status.begin() + 8), "DUMMY-MP")
          << page << "/" << plane;
      EXPECT_EQ(std::count(r.data.begin(), r.data.end(), 0xA5), static_cast<long>(data));
    }
  }
  EXPECT_TRUE(Erased(7, 0));
}

INSTANTIATE_TEST_SUITE_P(Profiles, IspWriteTest, ::testing::Values(kTwoPlane, kOnePlane),
                         [](const auto& info) { return std::string(info.param.name); });

class IspFaultTest : public IspCisFixture {
 protected:
  void SetUp() override { Plug(kTwoPlane, testing::SwapImage(kImageBytes), 1, 10); }
  std::uint32_t WriteFailure() {
    const CTQDeviceException e = Thrown([&] { device_->WriteISP(); });
    EXPECT_FALSE(e.Rollback());
    return e.ErrorCode();
  }
};

TEST_F(IspFaultTest, EachWriteAndVerifyFailureHasItsCode) {
  struct Case {
    const char* what;
    std::vector<std::tuple<std::uint8_t, std::uint32_t, std::uint32_t>> faults;  // op, block, skip
    std::uint32_t code;
  };
  const Case cases[] = {
      {"erase of a table block", {{0x11, 2, 0}}, 62509},
      {"page write, erase after it works", {{0x19, 2, 0}}, 62510},
      {"page write and the erase after it", {{0x19, 1, 1}, {0x11, 1, 1}}, 62509},
      {"read back", {{0x14, 2, 1}}, 62511},
  };
  for (const Case& c : cases) {
    drive_->ClearFaults();
    for (auto [op, block, skip] : c.faults) Fault(op, block, skip);
    EXPECT_EQ(WriteFailure(), c.code) << c.what;
  }
}

TEST_F(IspFaultTest, AReadBackThatDiffersIsACompareError) {
  recorder_->Answer(0x14, std::vector<std::uint8_t>(PageLength(), 0x00));
  EXPECT_EQ(WriteFailure(), 62512u);
}

TEST_F(IspFaultTest, AWrongSecondCopyIndexStopsBeforeAnythingIsErased) {
  device_->Boot()[294] = 40;  // beyond the 32 table entries
  drive_->ResetCounters();
  EXPECT_EQ(WriteFailure(), 62510u);
  EXPECT_EQ(drive_->Counters().erases, 0u);
  device_->Boot()[294] = 5;  // an empty entry
  EXPECT_EQ(WriteFailure(), 62510u);
  EXPECT_EQ(drive_->Counters().erases, 0u);
}

TEST_F(IspCisFixture, ShortOrMissingImages) {
  Plug(kTwoPlane, testing::SwapImage(0), 1, 1);  // an entry of no 1,024-byte unit
  drive_->ResetCounters();
  EXPECT_EQ(Thrown([&] { device_->WriteISP(); }).ErrorCode(), 63043u);
  EXPECT_EQ(drive_->Counters().erases, 0u);
  device_->SetNames(u"CARDMODE_" + testing::kTokens, u"NOFW");
  EXPECT_EQ(Thrown([&] { device_->WriteISP(); }).ErrorCode(), 63043u);
  device_->SetNames(u"CARDMODE_" + testing::kTokens, u"");
  EXPECT_EQ(device_->WriteISP(), 1);
  EXPECT_EQ(drive_->Counters().vendor_ops[0x19], 0u);
}

TEST_F(IspCisFixture, NoSwapCodeSizeMeansNoDummyPages) {
  Plug(kTwoPlane, testing::SwapImage(kImageBytes), 1, 0);
  ::platform::DebugCapture capture;
  EXPECT_EQ(device_->WriteISP(), 1);
  EXPECT_TRUE(capture.Contains(u"[06][ERROR][WriteISP].Total Swap Code Sector is ZERO!!"));
  EXPECT_EQ(Read(1, 1).status[0], 0xD2);  // the data pages are there
  EXPECT_TRUE(Erased(1, 1, 4));
  EXPECT_TRUE(Erased(1, 2));
  EXPECT_TRUE(Erased(2, 3, 4));
}

TEST_F(IspCisFixture, OptionBlockComesFromTheMatchingCisOptionBin) {
  Plug(kTwoPlane, testing::SwapImage(kImageBytes));
  const auto body = OptionBody(1, 1);
  EXPECT_TRUE(std::equal(body.begin(), body.begin() + 64, device_->Cis().begin()));
  EXPECT_EQ(device_->ExpectedVoltage(), 1);
  const auto before = device_->Cis();
  device_->SetNames(u"CARDMODE_PN2_983A98A37651081C_01_TG", u"FW");  // another part number
  EXPECT_EQ(device_->BuildCISPartNo(), 0);
  device_->SetNames(u"CARDMODE_PN1_983A98A37651081C_02_TG", u"FW");  // no bin for 2 CEs
  EXPECT_EQ(device_->BuildCISPartNo(), 0);
  EXPECT_EQ(device_->Cis(), before);
}

TEST_F(IspCisFixture, CisDataAndStringsFollowSettingsAndBootInformation) {
  Plug(kOnePlane, testing::SwapImage(kImageBytes));
  auto& part = settings_->PartitionSetting;
  part.LEDFrequency = 2;
  part.LEDIdle = 3;
  part.PartitionType = 0;
  part.Lun0ReadOnly = 1;
  settings_->FlashSetting.CacheProgram = 1;
  const std::u16string vendor = u"Acme", product = u"Flash Stick";
  std::copy(vendor.begin(), vendor.end(), settings_->ProductInfo.SCSIVendor);
  std::copy(product.begin(), product.end(), settings_->ProductInfo.SCSIProduct);
  auto& cis = device_->Cis();
  cis[0] = 0x1A;
  EXPECT_EQ(device_->BuildCISData(), 0);
  EXPECT_EQ(device_->BuildCISStrings(), 1);
  EXPECT_EQ(cis[0], 0x01);  // cache bits cleared, one plane: bit 0 set, bit 1 clear
  EXPECT_EQ(cis[9], 2);     // boot byte 254 (3) minus 1, below byte 18
  EXPECT_EQ(std::vector<std::uint8_t>(cis.begin() + 41, cis.begin() + 47),
            (std::vector<std::uint8_t>{3, 1, 70, 2, 31, 100}));
  EXPECT_EQ(cis[33] & 0x0F, 0x0C);
  EXPECT_EQ(std::string(cis.begin() + 72, cis.begin() + 96), "Acme    Flash Stick     ");
  // The calibration tried the middle one of the five candidates at high speed.
  EXPECT_EQ(cis[15], 0x0C);
  EXPECT_EQ(device_->DQSCalibrationResult(), 0);
  EXPECT_EQ(drive_->WithState([](sim::DriveState& s) { return s.memory.Byte(2, 0xC831); }), 0x10);
}

TEST_F(IspCisFixture, CalibrationWithoutUsableCandidatesChangesNothing) {
  configure_ = [](sim::DriveConfig& c, auto&) { c.dqs_candidates.assign(256, 0x33); };
  Plug(kTwoPlane, testing::SwapImage(kImageBytes));
  device_->Cis()[15] = 0x44;
  device_->Cis()[29] = 0x55;
  EXPECT_EQ(device_->BuildCISData(), 2);
  EXPECT_EQ(device_->Cis()[15], 0x44);
  EXPECT_EQ(device_->Cis()[29], 0x55);
  EXPECT_EQ(drive_->WithState([](sim::DriveState& s) { return s.memory.Byte(2, 0xC831); }), 0x10);
}

TEST_F(IspCisFixture, AtSuperSpeedTheFoundDelayServesUsb3) {
  Plug(kTwoPlane, testing::SwapImage(kImageBytes));
  auto record = std::make_unique<UsbDeviceRecord>();
  ASSERT_TRUE(table_.Read(testing::kIspPort, *record));
  record->ConnectionInfo.Speed = 3;
  ASSERT_TRUE(table_.Place(testing::kIspPort, *record));
  device_->SetPreviousDQSDelay(0x31, 0x07);
  std::uint8_t u3 = 0xAA, u2 = 0xBB;
  EXPECT_EQ(device_->CalibrateDQSDelay(&u3, &u2), 0);
  EXPECT_EQ(u3, 0x0C);
  EXPECT_EQ(u2, 0x07);  // the drive's USB 2 value is kept
  const auto features =
      drive_->WithState([](sim::DriveState& s) { return s.set_features; });
  ASSERT_EQ(features.size(), 2u);
  EXPECT_EQ(std::vector<std::uint8_t>(features[0].begin() + 2, features[0].begin() + 10),
            (std::vector<std::uint8_t>{0xEF, 0x01, 0x25, 0, 0, 0, 1, 0x23}));
  EXPECT_EQ(std::vector<std::uint8_t>(features[1].begin() + 2, features[1].begin() + 10),
            (std::vector<std::uint8_t>{0xEF, 0x01, 0, 0, 0, 0, 1, 0}));
  EXPECT_TRUE(Erased(1, 0));  // the test block is left erased

  recorder_->Answer(0x14, std::vector<std::uint8_t>(PageLength(), 0x00));
  u3 = u2 = 0xAA;
  EXPECT_EQ(device_->CalibrateDQSDelay(&u3, &u2), 1);
  EXPECT_EQ(u3, 0xAA);
  EXPECT_EQ(u2, 0xAA);
  EXPECT_EQ(device_->CalibrateDQSDelay(nullptr, nullptr), 2);
  device_->init_main_result = 0;
  EXPECT_EQ(device_->CalibrateDQSDelay(&u3, &u2), 2);
  EXPECT_EQ(drive_->WithState([](sim::DriveState& s) { return s.memory.Byte(2, 0xC831); }), 0x10);
}

// The whole step on two flash layouts; the drive then resets into the swap code
// it finds on flash and reports the identity and INQUIRY data of the CIS.
class IspCisStepTest : public IspCisFixture, public ::testing::WithParamInterface<IspProfile> {};

TEST_P(IspCisStepTest, DriveBootsTheWrittenSwapCodeAndReportsTheWrittenIdentity) {
  Plug(GetParam(), testing::SwapImage(kImageBytes), 2, kImageBytes / 512);
  const std::u16string vendor = u"Acme";
  std::copy(vendor.begin(), vendor.end(), settings_->ProductInfo.SCSIVendor);
  ASSERT_FALSE(drive_->Identity());
  device_->WriteISPAndCIS();
  EXPECT_EQ(device_->progress, (std::vector<std::uint32_t>{12494, 12474}));
  EXPECT_EQ(device_->CISBlockRead(), 1);
  EXPECT_EQ(device_->descriptor_runs, 2);  // the step and the CIS block writer
  const auto written = device_->CISInfo();

  device_->ResetDevice(3, 0);
  ASSERT_EQ(drive_->Mode(), sim::ControllerMode::kSwapCode);
  const auto id = drive_->Identity();
  ASSERT_TRUE(id);
  EXPECT_EQ(id->vid, 0x1234);
  EXPECT_EQ(id->pid, 0x5678);
  EXPECT_EQ(id->manufacturer, u"Maker");
  EXPECT_EQ(id->product, u"Stick");
  EXPECT_EQ(id->serial, u"SN0042");
  EXPECT_EQ(id->max_power, 100);
  EXPECT_EQ(std::string(id->inquiry.begin() + 8, id->inquiry.begin() + 16), "Acme    ");
  EXPECT_EQ(std::string(id->inquiry.begin() + 40, id->inquiry.begin() + 45), "VXNT1");
  // The hub reports the new identity of the device on its port.
  const auto hub = tree_.View(tree_.At(u"0-0-1"));
  ASSERT_TRUE(hub);
  auto opened = tree_.usb().OpenHub(u"\\\\.\\" + hub->hub_name);
  ASSERT_TRUE(opened);
  const auto connection = opened->ConnectionInformation(3);
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->device_descriptor.idVendor, 0x1234);
  EXPECT_EQ(connection->device_descriptor.idProduct, 0x5678);
  const auto serial = opened->DescriptorFromConnection(
      3, static_cast<std::uint16_t>(0x0300 | connection->device_descriptor.iSerialNumber), 0x0409,
      255);
  ASSERT_TRUE(serial);
  EXPECT_EQ(serial->size(), 14u);  // "SN0042"
  ASSERT_EQ(device_->K641A_GetCISBlockData(), 1);
  EXPECT_EQ(device_->CISInfo(), written);
  EXPECT_EQ(std::vector<std::uint8_t>(written.begin() + 624, written.begin() + 627),
            (std::vector<std::uint8_t>{0x21, 0x22, 0x23}));

  // A later update on the running drive starts from the drive's CIS and appends
  // its copies after the ones there.
  device_->Cis()[20] = 0x99;  // an option byte the drive holds otherwise
  settings_->PartitionSetting.LEDIdle = 1;
  device_->UpdateSystemArea();
  for (std::uint32_t page : {0u, 1u}) EXPECT_EQ(Read(3, page).data[41], written[41]);
  for (std::uint32_t page : {2u, 3u}) EXPECT_EQ(Read(3, page).status[0], 0x97);
  ASSERT_EQ(device_->K641A_GetCISBlockData(), 1);
  EXPECT_EQ(device_->CISInfo()[41], 1);
  EXPECT_EQ(device_->CISInfo()[20], written[20]);
}

INSTANTIATE_TEST_SUITE_P(Profiles, IspCisStepTest, ::testing::Values(kTwoPlane, kOnePlane),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IspCisFixture, StepFailuresAndStop) {
  Plug(kTwoPlane, testing::SwapImage(kImageBytes), 1, 10);
  device_->SetMPType(1);
  drive_->ResetCounters();
  device_->WriteISPAndCIS();
  EXPECT_TRUE(device_->progress.empty());
  EXPECT_EQ(drive_->Counters().commands, 0u);

  device_->SetMPType(0);
  const std::u16string long_password = u"a password of 24 letters";  // the field holds 16 bytes
  std::copy(long_password.begin(), long_password.end(), settings_->PartitionSetting.Password);
  Program(2, 0, {0xD2, 'S', 'W', 'A', 'P'}, 0x77);  // the swap code already on the drive
  const CTQDeviceException pia = Thrown([&] { device_->WriteISPAndCIS(); });
  EXPECT_EQ(pia.ErrorCode(), 62519u);
  EXPECT_TRUE(pia.Rollback());
  EXPECT_FALSE(Erased(2, 0));  // nothing of the swap code area was touched
  EXPECT_EQ(Read(2, 0).data[0], 0x77);

  settings_->PartitionSetting.Password[0] = 0;
  device_->Stop();
  const CTQDeviceException stop = Thrown([&] { device_->WriteISPAndCIS(); });
  EXPECT_EQ(stop.ErrorCode(), 62514u);
  EXPECT_TRUE(stop.Rollback());
  EXPECT_EQ(device_->progress.back(), 12474u);
  EXPECT_FALSE(Erased(3, 0));  // the CIS was written before the stop was seen
}

}  // namespace
}  // namespace qv::device
