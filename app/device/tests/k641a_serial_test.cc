// Serial numbers of CK641A by scheme, and their uniqueness across threads,
// repeated chips on one port and a Refresh of the settings.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "device/k641a.h"
#include "platform/fake_clock.h"
#include "platform/paths.h"
#include "jobs/packed_text.h"
#include "platform/text.h"
#include "settings/didero_setting.h"
#include "settings/serial_state.h"
#include "settings/settings_file.h"
#include "shared/dev_info.h"
#include "test_util.h"

namespace qv::device {
namespace {

// Exercises serial-number generation through a device subclass that answers the hardware questions
// itself: which code the drive runs, the serial stored in the drive, and the date, fixed at 31
// December 2015. The fixture owns one settings block and lends it to each device, so prefixes and
// counters live there and outlast a single device. A test sets the scheme in ProductInfo,
// generates, then compares the text and the counters left behind.
class SerialDevice : public CK641A {
 public:
  SerialDevice(int port, _stDIDeroSetting* settings, platform::Clock& clock)
      : CK641A(port, settings, clock) {}
  int IsRunningSwapCode() override { return swap_code; }
  // Fills only the serial field, in packed form, and returns 1 for a successful read; the rest of
  // info stays as the caller left it.
  int GetDevInfo(_stDevInfo* info, int) override {
    jobs::WritePackedText(info->szSerialNumber, 260, stored_serial);
    return 1;
  }
  jobs::LocalDate LocalToday() const override { return {2015, 12, 31}; }

  // Starts at the ROM-code answer, so the scheme that takes the drive's serial must set it to 1
  // first.
  int swap_code = 0;
  std::u16string stored_serial = u"STORED123";
};

class K641ASerialTest : public ::testing::Test {
 protected:
  K641ASerialTest() : settings_(std::make_unique<_stDIDeroSetting>(settings::DefaultSettings())) {
    clock_.SetAutoAdvance(true);
  }
  _stProductInfo& Product() { return settings_->ProductInfo; }
  // Each call builds a new device, so whatever carries over to the next call went through
  // settings_.
  std::u16string Generate() {
    SerialDevice device(0, settings_.get(), clock_);
    return device.GenerateSerialNumber();
  }

  platform::FakeClock clock_;
  std::unique_ptr<_stDIDeroSetting> settings_;
};

TEST_F(K641ASerialTest, IncreaseTakesStartPlusCountAndAdvancesTheCount) {
  Product().SNType = 2;
  Product().SNStart = 5;
  Product().SNCount = 0;
  Product().SNDigit = 0;
  Product().AddPrefixYYMMDD = 0;
  platform::CopyToField(Product().SNPrefix, std::size(Product().SNPrefix), u"AB");
  // 5 + 0 gives 5, padded to six digits behind AB for eight characters in total. The count moves
  // on afterwards, so the next number is 5 + 1 = 6.
  EXPECT_EQ(Generate(), u"AB000005");
  EXPECT_EQ(Product().SNCount, 1u);
  Product().AddPrefixYYMMDD = 1;
  Product().SNDigit = 1;
  // The length now comes from this field: 6 date characters + 2 of prefix + 6 digits = 14.
  Product().SNUserDefine = 14;
  EXPECT_EQ(Generate(), u"151231AB000006");
}

TEST_F(K641ASerialTest, RukSerialIsAssembledFromItsParts) {
  Product().SNType = 4;
  Product().Serial18DigitalRUK = 0;
  platform::CopyToField(Product().ModelIncRUK, 2, u"M");
  platform::CopyToField(Product().OptionIncRUK, 2, u"O");
  platform::CopyToField(Product().IdentificationIncRUK, 2, u"I");
  settings::SetSerialCounters(*settings_, {0, u"7", u"FFFE"});
  // This scheme advances its counter before using it, so a stored FFFE is issued as FFFF. The 7 is
  // padded to 007, and 5C31 matches 2015, month 12 as hex C, day 31.
  EXPECT_EQ(Generate(), u"MOI0075C31FFFF");
  EXPECT_EQ(Generate(), u"MOI0075C310000");  // the counter passed FFFF
  EXPECT_EQ(settings::GetSerialCounters(*settings_).SerialIncRUK, u"0000");
}

TEST_F(K641ASerialTest, FixedDisplayAndEmptySchemes) {
  Product().SNDigit = 0;
  Product().SNZeroStuffing = 1;
  platform::CopyToField(Product().SN, std::size(Product().SN), u"ABCDEFGHIJK");
  Product().SNType = 1;
  // Eleven characters are cut to eight; the two of XY below are filled up with zeros behind them.
  EXPECT_EQ(Generate(), u"ABCDEFGH");
  platform::CopyToField(Product().SN, std::size(Product().SN), u"XY");
  EXPECT_EQ(Generate(), u"XY000000");
  Product().SNType = 0;
  const std::u16string random = Generate();
  EXPECT_EQ(random.size(), 8u);
  EXPECT_EQ(random.find_first_not_of(u"0123456789"), std::u16string::npos);
  Product().SNType = 5;
  platform::CopyToField(Product().DisplayFullSerialRUK, 19, u"FULL-SERIAL");
  // Comes back whole at eleven characters although SNDigit is still 0, so the cut to eight does
  // not apply here.
  EXPECT_EQ(Generate(), u"FULL-SERIAL");
  Product().SNType = 6;
  EXPECT_EQ(Generate(), u"");
}

TEST_F(K641ASerialTest, DriveSerialOnlyWhenWrittenByThisJobAndRunningSwapCode) {
  Product().SNType = 3;
  // One device serves the whole test because the written flag and the device string live in the
  // object.
  SerialDevice device(0, settings_.get(), clock_);
  device.SetDeviceString(u"KEPT");
  device.swap_code = 1;
  EXPECT_EQ(device.GenerateSerialNumber(), u"KEPT");  // not written yet
  device.SetISPAndCISWritten(1);
  device.swap_code = 0;
  EXPECT_EQ(device.GenerateSerialNumber(), u"KEPT");  // runs ROM code
  device.swap_code = 1;
  EXPECT_EQ(device.GenerateSerialNumber(), u"STORED123");
  EXPECT_EQ(device.GetDeviceString(), u"STORED123");
}

TEST_F(K641ASerialTest, OpenShortAndQCRunsTakeNoNumber) {
  // Non-zero starting values make both an unwanted advance and an unwanted reset visible.
  settings::SetSerialCounters(*settings_, {7, u"000", u"0010"});
  for (int action : {2, 3}) {
    settings_->DIDeroOption.ActionItem = action;
    for (int type : {2, 4}) {
      Product().SNType = static_cast<BYTE>(type);
      SerialDevice device(0, settings_.get(), clock_);
      EXPECT_EQ(device.GenerateSerialNumber(), u"");
    }
  }
  const settings::SerialCounters after = settings::GetSerialCounters(*settings_);
  EXPECT_EQ(after.SNCount, 7u);
  EXPECT_EQ(after.SerialIncRUK, u"0010");
}

TEST_F(K641ASerialTest, OneDeviceGetsANewNumberForEachChip) {
  // Automatic MP asks the same device object again for every chip fitted.
  Product().SNType = 2;
  Product().SNDigit = 0;
  // Kept across both calls, unlike in Generate, so a serial cached in the object would show up as
  // an equal pair.
  SerialDevice device(3, settings_.get(), clock_);
  const std::u16string first = device.GenerateSerialNumber();
  const std::u16string second = device.GenerateSerialNumber();
  EXPECT_NE(first, second);
}

// Many ports take numbers at once, the settings are refreshed, and they take
// more: every drive has its own number and the counters go on from where they
// were.
TEST_F(K641ASerialTest, NoTwoDrivesShareANumberAcrossThreadsAndRefresh) {
  platform_test::TempDir dir;
  const std::u16string file = platform::WindowsPath(dir / "DIDero.ini");
  for (int type : {2, 4}) {
    Product().SNType = static_cast<BYTE>(type);
    Product().SNDigit = 1;
    Product().SNUserDefine = 14;
    Product().AddPrefixYYMMDD = 0;
    platform::CopyToField(Product().SNPrefix, std::size(Product().SNPrefix), u"");
    Product().Serial18DigitalRUK = 1;
    settings::SetSerialCounters(*settings_, {0, u"00", u"0000000"});
    // The file is saved while the counters are 0. If the refresh took them from it, phase 1 would
    // repeat the 8 * 40 = 320 numbers of phase 0.
    ASSERT_TRUE(settings::SaveStationSettings(*settings_, file));
    constexpr int kThreads = 8, kEach = 40;
    // Sized before the threads start, with one list for each phase and thread, so the threads
    // append without a lock.
    std::vector<std::vector<std::u16string>> got(2 * kThreads);
    auto run_phase = [&](int phase) {
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          for (int i = 0; i < kEach; ++i) {
            SerialDevice device(t, settings_.get(), clock_);
            got[phase * kThreads + t].push_back(device.GenerateSerialNumber());
          }
        });
      }
      // Joining here means the refresh between the phases runs while no thread is generating.
      for (std::thread& th : threads) th.join();
    };
    run_phase(0);
    ASSERT_EQ(settings::RefreshStationSettings(*settings_, file), 1);
    run_phase(1);
    std::set<std::u16string> unique;
    for (const auto& list : got) unique.insert(list.begin(), list.end());
    // A set drops duplicates, so fewer than 2 * 8 * 40 = 640 entries means that two drives got the
    // same serial.
    EXPECT_EQ(unique.size(), 2u * kThreads * kEach) << "scheme " << type;
    if (type == 2) {
      EXPECT_EQ(Product().SNCount, 2u * kThreads * kEach);
    }
  }
}

}  // namespace
}  // namespace qv::device
