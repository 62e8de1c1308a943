// The pre-MP checks of CK641A against the settings on simulated drives.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "device/device_exception.h"
#include "device/k641a.h"
#include "settings/didero_setting.h"
#include "sim_port_fixture.h"

namespace qv::device {
namespace {

// Runs CK641A's checks against drives on a simulated port and turns a thrown refusal into plain
// data that a table can compare. Plug puts in a drive and builds a new device object for it; a
// test then alters the drive's ID page or the settings and asks the device to judge. The device
// gets a pointer to the fixture's settings, so changes made after Plug still count.
constexpr int kPort = 6;

class TestK641A : public CK641A {
 public:
  using CK641A::CK641A;
  void SetMPType(int type) { m_nMPType = type; }
};

struct Outcome {
  std::uint32_t code;
  bool rollback;
};

class K641APrecheckTest : public testing::SimPortFixture {
 protected:
  K641APrecheckTest() : settings_(std::make_unique<_stDIDeroSetting>()) {}

  void Plug(std::uint8_t ces, bool boot_data = true) {
    auto config = Config(ces);
    if (boot_data) config.boot_data = testing::ValidBootData(4, 2, 4);
    ASSERT_TRUE(PlugDrive(kPort, config));
    device_ = std::make_unique<TestK641A>(kPort, settings_.get(), clock_);
  }
  // Gives nullopt when the check passes, else the code and rollback flag of its exception. The
  // flash ID is read first so that changes made to the drive's ID page reach the device; an
  // exception from that read is not turned into an outcome.
  std::optional<Outcome> CheckBeforeMP() {
    device_->ReadFlashID();
    try {
      device_->CheckBeforeMP();
    } catch (const CTQDeviceException& e) {
      return Outcome{e.ErrorCode(), e.Rollback()};
    }
    return std::nullopt;
  }

  std::unique_ptr<_stDIDeroSetting> settings_;
  // Declared after settings_, so it is destroyed first and never outlives the settings it points
  // to.
  std::unique_ptr<TestK641A> device_;
};

TEST_F(K641APrecheckTest, CheckBeforeMPAgainstTheSettings) {
  struct Case {
    const char* what;
    std::uint8_t ces;
    bool boot_data;
    bool no_flash;
    std::uint8_t force_rom;
    int mp_type;
    int force_flash;
    std::uint8_t ce_num, flash_num;
    std::uint16_t vid;
    std::optional<Outcome> expected;
  };
  // In the forced rows CENum times FlashNum is the wanted CE count: 2 x 1 matches the 2 CEs
  // plugged, while 4 x 2 = 8 against 4 ends in 61118. MP type 2 gives 62572 without boot data, and
  // also with it once flash is forced.
  const Case cases[] = {
      {"passes", 2, true, false, 0, 0, 0, 0, 0, 0x1234, std::nullopt},
      {"forced CEs found", 2, true, false, 0, 0, 1, 2, 1, 0x1234, std::nullopt},
      {"ROM forced", 2, true, false, 1, 0, 0, 0, 0, 0x1234, Outcome{62609, false}},
      {"no boot data, MP type 2", 2, false, false, 0, 2, 0, 0, 0, 0x1234, Outcome{62572, true}},
      {"no boot data, MP type 0", 2, false, false, 0, 0, 0, 0, 0, 0x1234, std::nullopt},
      {"forced flash, MP type 2", 2, true, false, 0, 2, 1, 2, 1, 0x1234, Outcome{62572, true}},
      {"no flash", 2, true, true, 0, 0, 0, 0, 0, 0x1234, Outcome{61128, true}},
      {"FlashNum 3 with 2 CEs", 2, true, false, 0, 0, 0, 0, 3, 0x1234, Outcome{61118, true}},
      {"forced 2 CEs, 1 found", 1, true, false, 0, 0, 1, 2, 1, 0x1234, Outcome{61118, true}},
      {"forced 8 CEs", 4, true, false, 0, 0, 1, 4, 2, 0x1234, Outcome{61118, true}},
      {"FlashNum out of range", 1, true, false, 0, 0, 0, 0, 200, 0x1234, Outcome{61118, true}},
      {"reserved VID", 2, true, false, 0, 0, 0, 0, 0, 0x3A6C, Outcome{63034, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Plug(c.ces, c.boot_data);
    drive_->WithState([&](sim::DriveState& s) {
      s.id_page[143] = c.force_rom;
      if (c.no_flash) std::fill(s.id_page.begin(), s.id_page.begin() + 64, 0xFF);
    });
    device_->SetMPType(c.mp_type);
    // The settings object lives through the whole loop, so each row sets all four fields again;
    // otherwise the previous row's values would carry over.
    settings_->FlashSetting.ForceFlash = c.force_flash;
    settings_->FlashSetting.CENum = c.ce_num;
    settings_->FlashSetting.FlashNum = c.flash_num;
    settings_->ProductInfo.VID = c.vid;
    const auto got = CheckBeforeMP();
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->code, c.expected->code);
      EXPECT_EQ(got->rollback, c.expected->rollback);
    }
    tree_.Unplug(node_);
  }
}

TEST_F(K641APrecheckTest, FlashFilterOfTheSettingsClearsTheMismatchFlag) {
  Plug(1);
  device_->ReadFlashID();  // 98 3A 98 A3 76 51
  auto& other = settings_->OtherSetting;
  other.FlashType = 0;
  std::u16string name = u"TSB_983A98A37651XXXX";
  std::copy(name.begin(), name.end(), other.FlashName);
  EXPECT_EQ(device_->CheckFlashFilter(), 1);
  // Index 5 is the second digit of the first ID byte: the name now asks for 94 where the drive
  // reports 98.
  other.FlashName[5] = u'4';
  EXPECT_EQ(device_->CheckFlashFilter(), 0);
  EXPECT_EQ(device_->FilterMismatch(), 0);
}

TEST_F(K641APrecheckTest, TechnologyAndCEModeChecksReadTheIdPage) {
  Plug(2);
  drive_->WithState([](sim::DriveState& s) {
    s.id_page[194] = 0x84;  // technology code 4
    s.id_page[138] = 0x00;
  });
  device_->ReadFlashID();
  EXPECT_EQ(device_->IsCEModeUnsupported(), 1);
  // The card-mode table of a new object is 0xFF: ECC index 15, family 15.
  try {
    device_->CheckFlashSupport();
    ADD_FAILURE() << "no exception";
  } catch (const CTQDeviceException& e) {
    EXPECT_EQ(e.ErrorCode(), 63035u);
    EXPECT_FALSE(e.Rollback());
  }
}

TEST_F(K641APrecheckTest, CheckFlashIDRefusesCardModesOutsideTheTableWithoutACommand) {
  Plug(1);
  // Counted after Plug, so that only traffic caused by the two calls below could raise it. 0 and
  // 16 lie just outside the range 1 to 15.
  const auto before = drive_->Counters().commands;
  EXPECT_EQ(device_->CheckFlashID(0), 0);
  EXPECT_EQ(device_->CheckFlashID(16), 0);
  EXPECT_EQ(drive_->Counters().commands, before);
}

}  // namespace
}  // namespace qv::device
