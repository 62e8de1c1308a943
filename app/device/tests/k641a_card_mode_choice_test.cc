// The card-mode choice of CK641A on a simulated drive: each mode's good blocks
// come from the bitmap stored on the drive, the capacity target from the
// card-mode table in the container, the codes from the firmware bin.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "card_mode_table_fixture.h"
#include "device/device_exception.h"
#include "device/k641a.h"
#include "device_stand_ins.h"
#include "settings/didero_setting.h"
#include "sim_port_fixture.h"

namespace qv::device {
namespace {

constexpr int kPort = 6;
constexpr std::uint8_t kRetryType = 7;

// Stands in for the card-mode lookup of each mode: the mode's table names one
// zone per CE for card mode 4 and two for card mode 1, and boot blocks that
// the choice puts back.
class ChoiceDevice : public testing::StandInDevice {
 public:
  using StandInDevice::StandInDevice;
  int CheckFlashID(int mode) override {
    checked.push_back(mode);
    m_BootData[33] = 0x02;
    m_BootData[73] = mode == 1 ? 2 : 1;
    std::fill(m_BootData.begin() + 304, m_BootData.begin() + 336, 0x00);
    return 1;
  }
  std::vector<int> checked;
};

class CardModeChoiceOnDrive : public testing::SimPortFixture {
 protected:
  CardModeChoiceOnDrive() : settings_(std::make_unique<_stDIDeroSetting>()) {
    container_.NameIn(*settings_);
  }

  // The sample card-mode table of the simulated flash (16,285,696 sectors with
  // one CE, 7,952 MiB) and a firmware bin with the codes of `types`.
  void WriteContainer(std::vector<std::uint8_t> types) {
    tools::Built card = tools::BuildNamedBin(u"CARDMODE_PN_983A98A37651081C_01_TG",
                                             testing::SampleTable().Body());
    std::vector<tools::CodeEntrySpec> entries;
    for (std::uint8_t t : types)
      entries.push_back({"C" + std::to_string(t), t, std::vector<std::uint8_t>(1024, t)});
    tools::Built code = tools::BuildCodeBin("FW", entries);
    container_.Write({{u"CARDMODE_PN", card.bytes}, {u"FWBIN", code.bytes}});
  }
  // One CE in card mode 4 with the init main running; 64 pages of 8 sectors a
  // block (512 sectors). Block 3 is marked bad in the bitmap stored in block 5.
  void Plug(const char16_t* percentage, bool store_bitmap = true) {
    std::u16string(percentage).copy(settings_->FlashSetting.ChangeTypePercentage, 9);
    auto config = Config(1);
    auto boot = testing::ValidBootData(4, 2, 9);
    boot[34] = 0x10;
    boot[35] = 0x00;
    boot[39] = (1 << 5) | (2 << 2);
    boot[52] = 0x00, boot[53] = 0x40, boot[57] = 8;
    boot[73] = 2;
    std::fill(boot.begin() + 304, boot.begin() + 336, 0xFF);
    boot[304] = 0x00, boot[305] = 0x0A, boot[320] = 0x00, boot[321] = 0x0B;
    boot[272] = 0x00, boot[273] = 0x05, boot[274] = 0x00, boot[275] = 0x06;
    boot[288] = 2;
    config.boot_data = boot;
    ASSERT_TRUE(PlugDrive(kPort, config));
    testing::RunInitMain(*drive_);
    device_ = std::make_unique<ChoiceDevice>(kPort, settings_.get(), clock_);
    device_->OpenDevice();
    device_->SetCisReserve(2, 6);
    device_->SetTable(u"FWBIN", kRetryType, 2, 1);
    if (store_bitmap) {
      ASSERT_TRUE(testing::StoreBitmapPage(*drive_, 5, testing::BitmapWith(6, 0x01)));
    }
  }
  void Candidates(std::uint8_t (&list)[15], std::initializer_list<std::uint8_t> modes) {
    std::fill(std::begin(list), std::end(list), 255);
    std::copy(modes.begin(), modes.end(), list);
  }
  std::optional<std::uint32_t> ThrownBySpeed() {
    try {
      device_->SelectCardModeForSpeed(device_->Boot().data(), nullptr);
    } catch (const CTQDeviceException& e) {
      EXPECT_FALSE(e.Rollback());
      return e.ErrorCode();
    }
    return std::nullopt;
  }

  testing::ProgramContainer container_{"choice_test"};
  std::unique_ptr<_stDIDeroSetting> settings_;
  std::unique_ptr<ChoiceDevice> device_;
};

// Mode 1: G 511, R = 2 boot blocks + 6 + 2 + 7 = 17: (511 - 17) x 512 = 252,928
// sectors. Mode 4: G 255, R = 1 + 6 + 2 + 7 = 16: 239 x 512 = 122,368.
// Target at 1%: 7,952 x 1 = 7,952 -> 79 x 2,048 = 161,792.

TEST_F(CardModeChoiceOnDrive, SpeedTakesTheFastestModeThatFits) {
  WriteContainer({0, 3, 6, kRetryType});
  Candidates(settings_->DIDeroOption.UpSpeedVXTypeIdx, {4, 7});
  Plug(u"1");
  std::vector<std::uint8_t> entry(device_->Boot().data() + 304, device_->Boot().data() + 336);
  EXPECT_EQ(device_->SelectCardModeForSpeed(device_->Boot().data(), nullptr), 4);
  // Mode 7 wants four planes where mode 1's table has two: not evaluated.
  EXPECT_EQ(device_->checked, (std::vector<int>{1, 4}));
  EXPECT_EQ(std::vector<std::uint8_t>(device_->Boot().data() + 304, device_->Boot().data() + 336), entry);
}

TEST_F(CardModeChoiceOnDrive, SpeedKeepsModeOneBelowTheTarget) {
  WriteContainer({0, 3, kRetryType});
  Candidates(settings_->DIDeroOption.UpSpeedVXTypeIdx, {4});
  Plug(u"2");  // 7,952 x 2 -> 159 x 2,048 = 325,632 above 252,928
  EXPECT_EQ(device_->SelectCardModeForSpeed(device_->Boot().data(), nullptr), 255);
  EXPECT_EQ(device_->checked, (std::vector<int>{1}));
}

TEST_F(CardModeChoiceOnDrive, CapacityLeavesAModeThatFallsShort) {
  WriteContainer({0, 3, kRetryType});
  Candidates(settings_->DIDeroOption.UpCapacityVXTypeIdx, {4, 1});
  Plug(u"1");
  EXPECT_EQ(device_->SelectCardModeForCapacity(device_->Boot().data(), 4, nullptr), 1);
  EXPECT_EQ(device_->checked, (std::vector<int>{4, 1}));
  // At 0.5%: 39 x 2,048 = 79,872, which mode 4 already gives.
  std::u16string(u"0.5").copy(settings_->FlashSetting.ChangeTypePercentage, 9);
  EXPECT_EQ(device_->SelectCardModeForCapacity(device_->Boot().data(), 4, nullptr), 255);
}

TEST_F(CardModeChoiceOnDrive, BinGradingComparesBins) {
  struct Case {
    std::vector<int> bins_mb;
    std::uint8_t expected;
  };
  const Case cases[] = {
      {{55}, 4},      // 112,640 sectors: held by mode 1 and by mode 4
      {{100, 55}, 1},  // mode 1 holds the 204,800 bin, mode 4 none that large
  };
  for (const Case& c : cases) {
    WriteContainer({0, 3, kRetryType});
    settings_->CapacitySetting.Type = 2;
    std::fill(std::begin(settings_->CapacitySetting.BinCapacity),
              std::end(settings_->CapacitySetting.BinCapacity), 0);
    std::copy(c.bins_mb.begin(), c.bins_mb.end(), settings_->CapacitySetting.BinCapacity);
    Candidates(settings_->DIDeroOption.UpSpeedVXTypeIdx, {4});
    Plug(u"1");
    EXPECT_EQ(device_->SelectCardModeForSpeed(device_->Boot().data(), nullptr), c.expected);
    tree_.Unplug(node_);
  }
}

TEST_F(CardModeChoiceOnDrive, BaselineFailures) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> types;
    bool bitmap;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"no stored bitmap", {0, kRetryType}, false, 63053},
      {"no swap code for mode 1", {3, kRetryType}, true, 63043},
      {"no read-retry code", {0, 3}, true, 61113},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteContainer(c.types);
    Plug(u"1", c.bitmap);
    EXPECT_EQ(ThrownBySpeed(), c.code);
    tree_.Unplug(node_);
  }
}

}  // namespace
}  // namespace qv::device
