// The MP setting frame with its built-in pages, acted on as an operator: one
// change on each real page, OK, the station's save, and the file read by a
// reader that is not ours.
#include <gtest/gtest.h>

#include <QtTest/QTest>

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
  // Partition: "Public + Public".
  ClickTab(1);
  QWidget* partition = dlg_->Page(1);
  ASSERT_TRUE(ui::testing::SpinUntil(
      [partition] { return dynamic_cast<CPartitionPage*>(partition)->Slider().bReady != 0; }));
  dialogs_test::Press(dialogs_test::Find<QRadioButton>(partition, 6099));
  // Product information: the USB vendor string.
  ClickTab(2);
  dialogs_test::TypeOver(dialogs_test::Find<QLineEdit>(dlg_->Page(2), 6021), "Vendor7");
  // Remote link: turned on.
  ClickTab(5);
  dialogs_test::Press(dialogs_test::Find<QCheckBox>(dlg_->Page(5), 6531));
  QTest::mouseClick(ui::Control<QPushButton>(dlg_.get(), 2002), Qt::LeftButton);
  ASSERT_EQ(dlg_->result(), ui::kIdOk);
  EXPECT_TRUE(prompts_.Unexpected().empty());

  auto after = Saved("after.ini");
  const std::map<std::string, std::string> changed = {
      {"Partition.PartitionType", "2"},
      {"Partition.Lun0SizeRatio", "50"},
      {"Partition.Lun1SizeRatio", "50"},
      // With "R/W Freq." off the page shows and stores "2Hz(Default)".
      {"Partition.LEDFrequency", "1"},
      {"ProductInfo.USBVendor", "Vendor7"},
      // The 14-digit RUK form writes its reserved zeros into the box.
      {"ProductInfo.ReservedIncRUK", "000"},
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
