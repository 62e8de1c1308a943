// CK641A's result record: the port, the device information and the language
// of the device reach the record.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "device/k641a.h"
#include "platform/fake_clock.h"
#include "jobs/packed_text.h"
#include "settings/didero_setting.h"
#include "settings/settings_file.h"
#include "shared/dev_info.h"
#include "shared/show_msg_to_port.h"

namespace qv::device {
namespace {

// A field of a packed record by value (a reference to it could be misaligned).
template <typename T>
T Value(T v) {
  return v;
}

class K641AResultText : public ::testing::Test {
 protected:
  K641AResultText() : settings_(std::make_unique<_stDIDeroSetting>(settings::DefaultSettings())) {
    settings_->DIDeroOption.ActionItem = 0;
    _stCapacitySetting& c = settings_->CapacitySetting;
    c.ShowSerialNumber_MPed = c.ShowBadBlockNumber_MPed = c.ShowMPTime_MPed = 0;
    c.ShowToggle_MPed = c.ShowSortMode_MPed = 0;
  }
  // A cleared record of a drive of 100 MB.
  static std::unique_ptr<_stDevInfo> Info() {
    auto info = std::make_unique<_stDevInfo>();
    std::memset(info.get(), 0, sizeof(_stDevInfo));
    info->qwTotalCapacity = 2048 * 100;
    return info;
  }
  platform::FakeClock clock_;
  std::unique_ptr<_stDIDeroSetting> settings_;
};

TEST_F(K641AResultText, RecordOfTheDevicesPortAndInformation) {
  settings_->CapacitySetting.ShowSerialNumber_MPed = 1;
  CK641A device(5, settings_.get(), clock_);
  auto info = Info();
  info->bPlanesInUse = 1;
  jobs::WritePackedText(info->szSerialNumber, 260, u"ABC");
  _stShowMsgToPort out;
  std::memset(&out, 0xEE, sizeof(out));
  device.SetUiLanguage(resources::UiLanguage::kSimplifiedChinese);
  device.BuildResultText(12465, &out, info.get());
  EXPECT_EQ(Value(out.Port), 5);
  EXPECT_EQ(jobs::ReadPackedText(out.MainText, 260), u"100M\r\n序列号: ABC (1P)");
  device.BuildResultText(12465, nullptr, info.get());  // nothing to fill
}

// The toggle flag of the device information picks the "(Tog)" form.
TEST_F(K641AResultText, ToggleFlagOfTheInformationShows) {
  settings_->CapacitySetting.ShowToggle_MPed = 1;
  CK641A device(2, settings_.get(), clock_);
  struct Case {
    std::int32_t flag;
    const char16_t* start;
  } cases[] = {{0, u"100M(N-Tog)\r\n"}, {1, u"100M(Tog)\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    auto info = Info();
    info->nToggleFlag = c.flag;
    _stShowMsgToPort out;
    std::memset(&out, 0, sizeof(out));
    device.BuildResultText(12465, &out, info.get());
    EXPECT_TRUE(jobs::ReadPackedText(out.MainText, 260).starts_with(c.start));
  }
}

}  // namespace
}  // namespace qv::device
