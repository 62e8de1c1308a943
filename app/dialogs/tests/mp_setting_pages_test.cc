// The MP setting frame with its built-in pages, acted on as an operator: one
// change on each page, then OK with the station's save and the file read back
// by the station's reader and by one that is not ours, or Cancel, or an OK that
// a page refuses.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <cstring>

#include "dialog_test_util.h"
#include "dialogs/mp_setting_dlg.h"
#include "dialogs/partition_page.h"
#include "page_test_util.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "settings/settings_file.h"
#include "ui/message_pump.h"
#include "ui_test_util.h"

namespace qv::dialogs {
namespace {

namespace fs = std::filesystem;

class MPSettingWithPages : public ::testing::Test {
 protected:
  MPSettingWithPages() : record_(settings::DefaultSettings()) {}
  void Open() {
    dlg_ = std::make_unique<CMPSettingDlg>(&record_, prompts_, resources::UiLanguage::kEnglish);
    dlg_->OnInitDialog();
    dlg_->show();
  }
  void ClickTab(int tab) {
    QTabBar* bar = dlg_->TabControl();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tab).center());
  }
  // The record as the station saves it, read back by configparser.
  std::map<std::string, std::string> Saved(const std::string& name) {
    const fs::path file = dir_ / name;
    dialogs_test::WriteBytes(file, dialogs_test::kBom + dialogs_test::Le("[DIDero]\r\n"));
    EXPECT_TRUE(settings::SaveStationSettings(record_, platform::WindowsPath(file)));
    return dialogs_test::IniValues(file);
  }

  // The file saved as `name` read back by the station's own reader.
  _stDIDeroSetting Loaded(const std::string& name) {
    _stDIDeroSetting loaded = settings::DefaultSettings();
    EXPECT_EQ(settings::LoadStationSettings(loaded, platform::WindowsPath(dir_ / name)), 1) << name;
    return loaded;
  }
  static std::size_t FirstDifference(const _stDIDeroSetting& a, const _stDIDeroSetting& b) {
    const auto* x = reinterpret_cast<const unsigned char*>(&a);
    const auto* y = reinterpret_cast<const unsigned char*>(&b);
    std::size_t i = 0;
    while (i < sizeof a && x[i] == y[i]) ++i;
    return i;
  }
  // As the operator: every tab visited in order, one value changed on each page.
  void VisitEveryTabMakingOneChange() {
    // Flash setting: the read cycle.
    ASSERT_TRUE(dlg_->Page(0)->isVisible());
    dialogs_test::PickItemWithKeys(dialogs_test::Find<QComboBox>(dlg_->Page(0), 6068), 2);
    // Partition: "Public + Public".
    ClickTab(1);
    QWidget* partition = dlg_->Page(1);
    ASSERT_TRUE(partition->isVisible());
    ASSERT_TRUE(ui::testing::SpinUntil(
        [partition] { return dynamic_cast<CPartitionPage*>(partition)->Slider().bReady != 0; }));
    dialogs_test::ClickControl(dialogs_test::Find<QRadioButton>(partition, 6099));
    // Product information: the USB vendor string.
    ClickTab(2);
    ASSERT_TRUE(dlg_->Page(2)->isVisible());
    dialogs_test::TypeOver(dialogs_test::Find<QLineEdit>(dlg_->Page(2), 6021), "Vendor7");
    // Capacity and display: the text of the capacity-first mode.
    ClickTab(3);
    ASSERT_TRUE(dlg_->Page(3)->isVisible());
    dialogs_test::TypeOver(dialogs_test::Find<QLineEdit>(dlg_->Page(3), 6557), "Cap");
    // Other: the automatic-MP delay.
    ClickTab(4);
    ASSERT_TRUE(dlg_->Page(4)->isVisible());
    dialogs_test::TypeOver(dialogs_test::Find<QLineEdit>(dlg_->Page(4), 6153), "7");
    // Remote link: turned on.
    ClickTab(5);
    ASSERT_TRUE(dlg_->Page(5)->isVisible());
    dialogs_test::ClickControl(dialogs_test::Find<QCheckBox>(dlg_->Page(5), 6531));
    ASSERT_EQ(dlg_->TabControl()->currentIndex(), 5);
  }

  platform_test::TempDir dir_;
  _stDIDeroSetting record_;
  platform::MessageLoop loop_;
  ui::MessagePump pump_{loop_};
  ui::ScriptedPrompts prompts_;
  std::unique_ptr<CMPSettingDlg> dlg_;
};

TEST_F(MPSettingWithPages, OneChangeOnEachRealPageReachesTheFileAndNothingElseMoves) {
  const auto before = Saved("before.ini");
  ASSERT_GT(before.size(), 100u);
  Open();
  VisitEveryTabMakingOneChange();
  QTest::mouseClick(ui::Control<QPushButton>(dlg_.get(), 2002), Qt::LeftButton);
  ASSERT_EQ(dlg_->result(), ui::kIdOk);
  EXPECT_TRUE(prompts_.Shown().empty());
  EXPECT_TRUE(prompts_.Unexpected().empty());

  auto after = Saved("after.ini");
  const std::map<std::string, std::string> changed = {
      {"FlashSetting.FlashReadCycleTime", "2"},
      {"Partition.PartitionType", "2"},
      {"Partition.Lun0SizeRatio", "50"},
      {"Partition.Lun1SizeRatio", "50"},
      // With "R/W Freq." off the page shows and stores "2Hz(Default)".
      {"Partition.LEDFrequency", "1"},
      {"ProductInfo.USBVendor", "Vendor7"},
      // The 14-digit RUK form writes its reserved zeros into the box.
      {"ProductInfo.ReservedIncRUK", "000"},
      {"Capacity.CapacityFirstString", "Cap"},
      {"Other.AutoMPDelayTime", "7"},
      {"RemoteIO.EnableAutoHandler", "1"},
  };
  for (const auto& [key, value] : changed) {
    EXPECT_NE(before.at(key), value) << key;
    EXPECT_EQ(after[key], value) << key;
  }
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [key, value] : before) {
    if (changed.count(key) == 0) {
      EXPECT_EQ(after[key], value) << key;
    }
  }

  // The station's own reader: the file before, with the changes made by hand,
  // is the file after, byte for byte over the setting blocks.
  _stDIDeroSetting expected = Loaded("before.ini");
  expected.FlashSetting.FlashReadCycleTime = 2;
  expected.PartitionSetting.PartitionType = 2;
  expected.PartitionSetting.Lun0SizeRatio = 50;
  expected.PartitionSetting.Lun1SizeRatio = 50;
  expected.PartitionSetting.LEDFrequency = 1;
  platform::CopyToField(expected.ProductInfo.USBVendor, std::size(expected.ProductInfo.USBVendor),
                        u"Vendor7");
  platform::CopyToField(expected.ProductInfo.ReservedIncRUK,
                        std::size(expected.ProductInfo.ReservedIncRUK), u"000");
  platform::CopyToField(expected.CapacitySetting.CapacityFirstString,
                        std::size(expected.CapacitySetting.CapacityFirstString), u"Cap");
  expected.OtherSetting.AutoMPDelayTime = 7;
  expected.RemoteIOSetting.EnableAutoHandler = 1;
  const _stDIDeroSetting reloaded = Loaded("after.ini");
  EXPECT_EQ(std::memcmp(&expected, &reloaded, kSettingBlocksSize), 0)
      << "first difference at byte " << FirstDifference(expected, reloaded);
}

TEST_F(MPSettingWithPages, CancelAfterEditsAndAnExportOfEveryPageRestoresTheRecordByteForByte) {
  const auto untouched = std::make_unique<_stDIDeroSetting>(record_);
  Open();
  VisitEveryTabMakingOneChange();
  // Export collects every page into the record, as OK does, and the frame stays open.
  prompts_.Expect({ui::PromptKind::kSaveFile, ui::kResultOk, platform::WindowsPath(dir_ / "out.ini"), 0});
  QTest::mouseClick(ui::Control<QPushButton>(dlg_.get(), 2004), Qt::LeftButton);
  ASSERT_TRUE(dlg_->isVisible());
  EXPECT_EQ(record_.FlashSetting.FlashReadCycleTime, 2);
  EXPECT_EQ(record_.PartitionSetting.PartitionType, 2);
  EXPECT_EQ(platform::FieldText(record_.ProductInfo.USBVendor), u"Vendor7");
  EXPECT_EQ(platform::FieldText(record_.CapacitySetting.CapacityFirstString), u"Cap");
  EXPECT_EQ(record_.OtherSetting.AutoMPDelayTime, 7);
  EXPECT_EQ(record_.RemoteIOSetting.EnableAutoHandler, 1);
  QTest::mouseClick(ui::Control<QPushButton>(dlg_.get(), 2001), Qt::LeftButton);
  ASSERT_EQ(dlg_->result(), ui::kIdCancel);
  EXPECT_EQ(std::memcmp(&record_, untouched.get(), sizeof record_), 0)
      << "first difference at byte " << FirstDifference(record_, *untouched);
  EXPECT_TRUE(prompts_.Unexpected().empty());
}

TEST_F(MPSettingWithPages, ARefusingPageStopsOkWithItsBlockAndTheLaterOnesUnwritten) {
  const auto untouched = std::make_unique<_stDIDeroSetting>(record_);
  Open();
  VisitEveryTabMakingOneChange();
  // "Increase" with no prefix: the product page refuses at collect.
  ClickTab(2);
  dialogs_test::ClickControl(dialogs_test::Find<QRadioButton>(dlg_->Page(2), 6044));
  prompts_.ExpectMessage();
  QTest::mouseClick(ui::Control<QPushButton>(dlg_.get(), 2002), Qt::LeftButton);
  EXPECT_TRUE(dlg_->isVisible());
  EXPECT_EQ(prompts_.Shown().size(), 1u);
  EXPECT_TRUE(prompts_.Unexpected().empty());
  // The pages before it have written theirs; it and the later ones nothing.
  EXPECT_EQ(record_.FlashSetting.FlashReadCycleTime, 2);
  EXPECT_EQ(record_.PartitionSetting.PartitionType, 2);
  auto same = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  EXPECT_TRUE(same(record_.ProductInfo, untouched->ProductInfo));
  EXPECT_TRUE(same(record_.CapacitySetting, untouched->CapacitySetting));
  EXPECT_TRUE(same(record_.OtherSetting, untouched->OtherSetting));
  EXPECT_TRUE(same(record_.RemoteIOSetting, untouched->RemoteIOSetting));
  // The frame ends only with Cancel, which takes back what the refused OK wrote.
  QTest::mouseClick(ui::Control<QPushButton>(dlg_.get(), 2001), Qt::LeftButton);
  ASSERT_EQ(dlg_->result(), ui::kIdCancel);
  EXPECT_EQ(std::memcmp(&record_, untouched.get(), sizeof record_), 0)
      << "first difference at byte " << FirstDifference(record_, *untouched);
}

TEST_F(MPSettingWithPages, UpdateInformationReachesOnlyThePartitionAndProductTabs) {
  record_.DIDeroOption.ActionItem = 1;
  Open();
  EXPECT_EQ(dlg_->TabControl()->currentIndex(), 2);
  EXPECT_TRUE(dlg_->Page(2)->isVisible());
  for (int tab : {0, 3, 4, 5}) {
    ClickTab(tab);
    EXPECT_EQ(dlg_->TabControl()->currentIndex(), 2) << tab;
    EXPECT_TRUE(dlg_->Page(2)->isVisible()) << tab;
  }
  ClickTab(1);
  EXPECT_TRUE(dlg_->Page(1)->isVisible());
  ClickTab(4);
  EXPECT_EQ(dlg_->TabControl()->currentIndex(), 1);
  // The partition page is locked there: its type radios cannot be used.
  EXPECT_FALSE(dialogs_test::Find(dlg_->Page(1), 6097)->isEnabled());
  ui::testing::SavePicture(dlg_.get(), "mp_setting_update_information_partition");
}

}  // namespace
}  // namespace qv::dialogs
