// The MP setting frame with its built-in pages, acted on as an operator: one
// change on each page, then OK with the station's save and the file read back
// by the station's reader and by one that is not ours, or Cancel, or an OK that
// a page refuses.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <cstddef>
#include <cstring>

#include "dialog_test_util.h"
#include "prompt_test_util.h"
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
      // The file's 9600 and 7 are no list positions: those lists show none and store -1.
      {"RemoteIO.BaudRate", "-1"},
      {"RemoteIO.DataBit", "255"},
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
  expected.RemoteIOSetting.BaudRate = -1;
  expected.RemoteIOSetting.DataBit = 255;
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

// As the main window does after the frame: the station's file saved on OK and
// after an import, left alone on Cancel.
void SaveAfter(int result, const _stDIDeroSetting& record, const fs::path& station) {
  if (result == ui::kIdOk || result == ui::kIdImported)
    EXPECT_TRUE(settings::SaveStationSettings(record, platform::WindowsPath(station)));
}

// Every box a page's data exchange refuses: emptied or over its range while the
// engineer types, no message; OK then shows the framework's prompt, the frame
// stays open on that page and the page's block is not written.
TEST_F(MPSettingWithPages, OkStopsAtARefusedBoxOfEveryPageAndKeepsThatPage) {
  const struct {
    int tab;
    std::vector<int> clicks;  // what makes the box usable
    int box;
    QString typed;
    std::u16string message;
  } rows[] = {
      {1, {6114}, 6115, "", u"Please enter an integer."},
      {3, {6002}, 6007, "61", u"Please enter an integer between 0 and 60."},
      {3, {6002}, 6007, "", u"Please enter an integer."},
      {3, {6004}, 6014, "", u"Please enter an integer."},
      {3, {6004}, 6015, "", u"Please enter an integer."},
      {3, {6005}, 6010, "", u"Please enter an integer."},
      {4, {}, 6153, "", u"Please enter an integer."},
      {4, {6036}, 6039, "", u"Please enter an integer."},
      {4, {}, 6538, QString(86, 'c'), u"Please enter no more than 85 characters."},
      {5, {6531}, 6517, "", u"Please enter an integer."},
  };
  dialogs_test::NewMessages recent(prompts_);
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.tab) + "/" + std::to_string(r.box));
    record_ = settings::DefaultSettings();
    const auto untouched = std::make_unique<_stDIDeroSetting>(record_);
    Open();
    ClickTab(r.tab);
    QWidget* page = dlg_->Page(r.tab);
    if (r.tab == 1) {
      ASSERT_TRUE(ui::testing::SpinUntil(
          [page] { return dynamic_cast<CPartitionPage*>(page)->Slider().bReady != 0; }));
    }
    for (int id : r.clicks) dialogs_test::ClickControl(dialogs_test::Find(page, id));
    dialogs_test::TypeOver(dialogs_test::Find<QLineEdit>(page, r.box), r.typed);
    EXPECT_TRUE(recent().empty());
    prompts_.ExpectMessage();
    QTest::mouseClick(ui::Control<QPushButton>(dlg_.get(), 2002), Qt::LeftButton);
    EXPECT_TRUE(dlg_->isVisible());
    EXPECT_EQ(dlg_->TabControl()->currentIndex(), r.tab);
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(recent(), std::vector<std::u16string>{u"QV520DIDero|" + r.message});
    const std::size_t block[] = {offsetof(_stDIDeroSetting, FlashSetting), offsetof(_stDIDeroSetting, PartitionSetting),
                                 offsetof(_stDIDeroSetting, ProductInfo), offsetof(_stDIDeroSetting, CapacitySetting),
                                 offsetof(_stDIDeroSetting, OtherSetting), offsetof(_stDIDeroSetting, RemoteIOSetting),
                                 offsetof(_stDIDeroSetting, QCSetting)};
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&record_) + block[r.tab],
                          reinterpret_cast<const char*>(untouched.get()) + block[r.tab],
                          block[r.tab + 1] - block[r.tab]), 0);
    EXPECT_TRUE(prompts_.Unexpected().empty());
    QTest::mouseClick(ui::Control<QPushButton>(dlg_.get(), 2001), Qt::LeftButton);
  }
}

TEST_F(MPSettingWithPages, AnEmptiedDelayStopsOkOnTheOtherPageWithTheFileUnchangedAndKeepsTheComment) {
  const fs::path station = dir_ / "DIDero.ini";
  dialogs_test::WriteBytes(station, dialogs_test::kBom + dialogs_test::Le("[DIDero]\r\n"));
  ASSERT_TRUE(settings::SaveStationSettings(record_, platform::WindowsPath(station)));
  const std::string before = dialogs_test::ReadBytes(station);
  Open();
  ClickTab(4);
  QWidget* other = dlg_->Page(4);
  auto* delay = dialogs_test::Find<QLineEdit>(other, 6153);
  auto* comment = dialogs_test::Find<QLineEdit>(other, 6538);
  dialogs_test::TypeOver(delay, "");
  dialogs_test::TypeOver(comment, "Line 7");
  dialogs_test::ClickControl(dialogs_test::Find(other, 6036));  // a click takes the boxes quietly
  EXPECT_TRUE(prompts_.Shown().empty());
  // Leaving the page and OK each refuse the box.
  prompts_.ExpectMessage();
  ClickTab(0);
  EXPECT_EQ(dlg_->TabControl()->currentIndex(), 4);
  prompts_.ExpectMessage();
  QTest::mouseClick(ui::Control<QPushButton>(dlg_.get(), 2002), Qt::LeftButton);
  ASSERT_TRUE(dlg_->isVisible());
  EXPECT_TRUE(other->isVisible());
  ui::testing::SavePicture(dlg_.get(), "mp_setting_refused_delay");
  EXPECT_EQ(dialogs_test::MessageTexts(prompts_),
            (std::vector<std::u16string>{u"Please enter an integer.", u"Please enter an integer."}));
  EXPECT_EQ(comment->text(), "Line 7");
  EXPECT_EQ(platform::FieldText(record_.OtherSetting.IniComment), u"");
  // Cancel: the main window saves nothing.
  QTest::mouseClick(ui::Control<QPushButton>(dlg_.get(), 2001), Qt::LeftButton);
  SaveAfter(dlg_->result(), record_, station);
  EXPECT_EQ(dialogs_test::ReadBytes(station), before);
  // Typed again and OK: the delay and the comment typed after it both arrive.
  Open();
  ClickTab(4);
  dialogs_test::TypeOver(dialogs_test::Find<QLineEdit>(dlg_->Page(4), 6153), "");
  dialogs_test::TypeOver(dialogs_test::Find<QLineEdit>(dlg_->Page(4), 6538), "Line 7");
  dialogs_test::TypeOver(dialogs_test::Find<QLineEdit>(dlg_->Page(4), 6153), "9");
  QTest::mouseClick(ui::Control<QPushButton>(dlg_.get(), 2002), Qt::LeftButton);
  ASSERT_EQ(dlg_->result(), ui::kIdOk);
  SaveAfter(dlg_->result(), record_, station);
  _stDIDeroSetting saved = settings::DefaultSettings();
  ASSERT_EQ(settings::LoadStationSettings(saved, platform::WindowsPath(station)), 1);
  EXPECT_EQ(saved.OtherSetting.AutoMPDelayTime, 9);
  EXPECT_EQ(platform::FieldText(saved.OtherSetting.IniComment), u"Line 7");
  EXPECT_TRUE(prompts_.Unexpected().empty());
}

// A page that refuses at OK while another page is in view comes into view.
TEST_F(MPSettingWithPages, ARefusalOnAPageNotInViewBringsThatPage) {
  platform::CopyToField(record_.OtherSetting.FlashName, 64, u"NOT_IN_THE_LIST_01_TG");
  record_.OtherSetting.FlashType = 0;
  Open();
  ASSERT_EQ(dlg_->TabControl()->currentIndex(), 0);
  prompts_.ExpectMessage();
  QTest::mouseClick(ui::Control<QPushButton>(dlg_.get(), 2002), Qt::LeftButton);
  EXPECT_TRUE(dlg_->isVisible());
  EXPECT_EQ(dlg_->TabControl()->currentIndex(), 4);
  EXPECT_TRUE(dlg_->Page(4)->isVisible());
  EXPECT_FALSE(dlg_->Page(0)->isVisible());
  EXPECT_EQ(dialogs_test::MessageTexts(prompts_), std::vector<std::u16string>{u"Please select Flash Model."});
}

// The hidden area's size is checked when the page is left, not while it is typed.
TEST_F(MPSettingWithPages, EmptyingTheSizeBoxShowsNothingUntilThePageIsLeft) {
  Open();
  ClickTab(1);
  QWidget* partition = dlg_->Page(1);
  ASSERT_TRUE(ui::testing::SpinUntil(
      [partition] { return dynamic_cast<CPartitionPage*>(partition)->Slider().bReady != 0; }));
  dialogs_test::ClickControl(dialogs_test::Find(partition, 6114));
  auto* size = dialogs_test::Find<QLineEdit>(partition, 6115);
  size->setFocus();
  QTest::keyClick(size, Qt::Key_End);
  while (!size->text().isEmpty()) QTest::keyClick(size, Qt::Key_Backspace);
  dialogs_test::ClickControl(dialogs_test::Find(partition, 6110));  // a click takes the boxes
  QTest::keyClicks(size, "0");
  QTest::keyClick(size, Qt::Key_Backspace);
  EXPECT_TRUE(prompts_.Shown().empty());
  prompts_.ExpectMessage();
  ClickTab(2);
  EXPECT_EQ(dlg_->TabControl()->currentIndex(), 1);
  EXPECT_EQ(dialogs_test::MessageTexts(prompts_), std::vector<std::u16string>{u"Please enter an integer."});
  QTest::keyClicks(size, "8");
  ClickTab(2);
  EXPECT_EQ(dlg_->TabControl()->currentIndex(), 2);
  EXPECT_TRUE(prompts_.Unexpected().empty());
}

// Imports of broken files change neither the record nor, since the frame stays
// open, the station's file; a file with some sections changes only those.
TEST_F(MPSettingWithPages, ImportsOfBrokenFilesChangeNothingAndAPartialOneOnlyItsSections) {
  const fs::path station = dir_ / "DIDero.ini";
  record_.OtherSetting.AutoMPDelayTime = 4;
  record_.RemoteIOSetting.ServerPort = 7100;
  record_.PartitionSetting.PartitionType = 2;
  dialogs_test::WriteBytes(station, dialogs_test::kBom + dialogs_test::Le("[DIDero]\r\n"));
  ASSERT_TRUE(settings::SaveStationSettings(record_, platform::WindowsPath(station)));
  const auto held = std::make_unique<_stDIDeroSetting>(record_);
  // The station's own export, broken the ways files break.
  ASSERT_TRUE(settings::ExportSettings(record_, platform::WindowsPath(dir_ / "export.ini")));
  const std::string exported = dialogs_test::ReadBytes(dir_ / "export.ini");
  auto without = [&](const std::string& section) {
    const std::size_t at = exported.find(dialogs_test::Le("[" + section + "]"));
    return exported.substr(0, at) + exported.substr(exported.find(dialogs_test::Le("\r\n["), at) + 4);
  };
  std::string noise(512, '\0');
  std::uint32_t x = 99;
  for (char& c : noise) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  const std::string cut = exported.substr(0, exported.find(dialogs_test::Le("[Capacity]\r\nTy")) + 28);
  const struct {
    const char* what;
    std::string bytes;
    bool taken;
  } files[] = {
      {"[Partition] removed", without("Partition"), true},
      {"a stray U+FEFF before [DIDero]", dialogs_test::kBom + exported, true},
      {"cut inside [Capacity]", cut, false},
      {"without a byte-order mark", exported.substr(2), false},
      {"random bytes", noise, false},
  };
  dialogs_test::NewMessages recent(prompts_);
  for (const auto& f : files) {
    SCOPED_TRACE(f.what);
    const std::string file_before = dialogs_test::ReadBytes(station);
    dialogs_test::WriteBytes(dir_ / "in.ini", f.bytes);
    prompts_.Expect({ui::PromptKind::kOpenFile, ui::kResultOk, platform::WindowsPath(dir_ / "in.ini"), 0});
    prompts_.ExpectMessage();
    Open();
    QTest::mouseClick(ui::Control<QPushButton>(dlg_.get(), 2003), Qt::LeftButton);
    EXPECT_EQ(recent(), std::vector<std::u16string>{f.taken ? u"QV520DIDero|Import Setting Successful."
                                                            : u"QV520DIDero|Import Setting Fail"});
    if (!f.taken) {
      EXPECT_TRUE(dlg_->isVisible());
      QTest::mouseClick(ui::Control<QPushButton>(dlg_.get(), 2001), Qt::LeftButton);
    }
    SaveAfter(dlg_->result(), record_, station);
    // The sections a broken file still holds are the station's own: nothing moves
    // but the path the import keeps.
    platform::CopyToField(record_.DIDeroOption.ImportIniFilePath, 260, u"");
    EXPECT_EQ(std::memcmp(&record_, held.get(), kSettingBlocksSize), 0);
    if (!f.taken) EXPECT_EQ(dialogs_test::ReadBytes(station), file_before);
  }
  // A file with [Other] and [RemoteIO] alone: those two sections come from it.
  dialogs_test::WriteBytes(dir_ / "in.ini", dialogs_test::kBom + dialogs_test::Le(
      "[Other]\r\nAutoMPDelayTime=9\r\n[RemoteIO]\r\nServerPort=5001\r\n"));
  prompts_.Expect({ui::PromptKind::kOpenFile, ui::kResultOk, platform::WindowsPath(dir_ / "in.ini"), 0});
  prompts_.ExpectMessage();
  const auto was = Saved("was.ini");
  Open();
  QTest::mouseClick(ui::Control<QPushButton>(dlg_.get(), 2003), Qt::LeftButton);
  ASSERT_EQ(dlg_->result(), ui::kIdImported);
  SaveAfter(dlg_->result(), record_, station);
  auto now = dialogs_test::IniValues(station);
  for (const auto& [key, value] : was) {
    if (key == "Other.AutoMPDelayTime") {
      EXPECT_EQ(now[key], "9");
    } else if (key == "RemoteIO.ServerPort") {
      EXPECT_EQ(now[key], "5001");
    } else if (key != "DIDero.ImportIniFilePath") {
      EXPECT_EQ(now[key], value) << key;
    }
  }
  EXPECT_EQ(now["Partition.PartitionType"], "2");
  EXPECT_TRUE(prompts_.Unexpected().empty());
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
