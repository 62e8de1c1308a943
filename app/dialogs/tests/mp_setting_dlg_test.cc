#include "dialogs/mp_setting_dlg.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTimer>
#include <QtTest/QTest>
#include <thread>

#include "dialog_test_util.h"
#include "prompt_test_util.h"
#include "platform/text.h"
#include "settings/serial_state.h"
#include "settings/settings_file.h"
#include "ui/message_pump.h"
#include "ui/qt_text.h"
#include "ui_test_util.h"

namespace qv::dialogs {
namespace {

using dialogs_test::IniValues;
using dialogs_test::kBom;
using dialogs_test::Le;
using dialogs_test::ReadBytes;
using dialogs_test::WriteBytes;

// What the test pages were asked to do, in order ("fill 1 update", "collect 3").
struct PageLog {
  std::vector<std::string> calls;
  std::array<int, 6> collect_result{0, 0, 0, 0, 0, 0};
  ui::Prompts* prompts = nullptr;
  bool bin_grade_ran = false;
  bool frame_visible_at_bin_grade = false;
  QWidget* frame = nullptr;
};

// A page collects by flipping the first byte of its block; a refusing page shows
// its own message and writes nothing.
template <typename Block>
int Collect(PageLog& log, int tab, Block& block) {
  log.calls.push_back("collect " + std::to_string(tab));
  if (log.collect_result[tab] < 0) {
    log.prompts->MessageBox(nullptr, u"page refused", u"QV520DIDero", ui::Buttons::kOk);
    return -1;
  }
  reinterpret_cast<unsigned char*>(&block)[0] ^= 0xFF;
  return 0;
}

// Each page has an edit of its own, for the keys.
template <typename Base>
class WithEdit : public Base {
 public:
  WithEdit() {
    edit = new QLineEdit(this);
    edit->setGeometry(10, 10, 120, 22);
    this->resize(300, 200);
  }
  QLineEdit* edit;
};

#define QV_TEST_PAGE(Name, Base, Block, Tab)                                   \
  class Name : public WithEdit<Base> {                                         \
   public:                                                                     \
    explicit Name(PageLog& log) : log_(log) {}                                 \
    void FillPage(Block) override { log_.calls.push_back("fill " #Tab); }      \
    int CollectPage(Block& b) override { return Collect(log_, Tab, b); }       \
    PageLog& log_;
QV_TEST_PAGE(FlashPage, CChipSettingPage, _stFlashSetting, 0)
  FlashLeaveValues LeaveValues() const override { return leave; }
  bool UpdateData(bool) override {
    log_.calls.push_back("exchange 0");
    return true;
  }
  FlashLeaveValues leave;
};
class PartitionPage : public WithEdit<CPartition> {
 public:
  explicit PartitionPage(PageLog& log) : log_(log) {}
  void FillPage(_stPartitionSetting, int update) override {
    log_.calls.push_back(update ? "fill 1 update" : "fill 1");
  }
  int CollectPage(_stPartitionSetting& b) override { return Collect(log_, 1, b); }
  PageLog& log_;
};
QV_TEST_PAGE(ProductPage, CProductInfo, _stProductInfo, 2)
};
QV_TEST_PAGE(CapacityPage, CCapacityPage, _stCapacitySetting, 3)
  CapacityLeaveValues LeaveValues() const override { return leave; }
  void RunBinGradeTable() override {
    log_.bin_grade_ran = true;
    log_.frame_visible_at_bin_grade = log_.frame->isVisible();
  }
  CapacityLeaveValues leave;
};
QV_TEST_PAGE(OtherPage, COtherSettingPage, _stOtherSetting, 4)
  OtherLeaveValues LeaveValues() const override { return leave; }
  OtherLeaveValues leave;
};
QV_TEST_PAGE(RemotePage, CRemoteIO, _stRemoteIOSetting, 5)
};
#undef QV_TEST_PAGE

class MPSettingFrame : public ::testing::Test {
 protected:
  MPSettingFrame() : record_(settings::DefaultSettings()), pump_(loop_) {
    log_.prompts = &prompts_;
    original_ = record_;
  }
  void Open(int action_item = 0, int capacity_type = 0) {
    record_.DIDeroOption.ActionItem = action_item;
    record_.CapacitySetting.Type = static_cast<BYTE>(capacity_type);
    original_ = record_;
    flash_ = new FlashPage(log_);
    capacity_ = new CapacityPage(log_);
    other_ = new OtherPage(log_);
    dlg_ = std::make_unique<CMPSettingDlg>(
        &record_, prompts_, resources::UiLanguage::kEnglish, nullptr,
        MPSettingPages{flash_, new PartitionPage(log_), new ProductPage(log_), capacity_, other_,
                       new RemotePage(log_)});
    log_.frame = dlg_.get();
    dlg_->OnInitDialog();
    dlg_->show();
  }
  QPushButton* Button(int id) { return ui::Control<QPushButton>(dlg_.get(), id); }
  void ClickTab(int tab) {
    QTabBar* bar = dlg_->TabControl();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tab).center());
  }
  int Selected() { return dlg_->TabControl()->currentIndex(); }
  int VisiblePage() {
    int shown = -1;
    for (int i = 0; i < 6; ++i) {
      if (dlg_->Page(i)->isVisible()) {
        EXPECT_EQ(shown, -1) << "two pages shown";
        shown = i;
      }
    }
    return shown;
  }
  bool BlocksAsOpened() {
    return std::memcmp(&record_, &original_, kSettingBlocksSize) == 0;
  }
  std::vector<std::u16string> Messages() { return dialogs_test::MessageTexts(prompts_); }

  platform_test::TempDir dir_;
  _stDIDeroSetting record_;
  _stDIDeroSetting original_;
  platform::MessageLoop loop_;
  ui::MessagePump pump_;
  ui::ScriptedPrompts prompts_;
  PageLog log_;
  FlashPage* flash_ = nullptr;
  CapacityPage* capacity_ = nullptr;
  OtherPage* other_ = nullptr;
  std::unique_ptr<CMPSettingDlg> dlg_;
};

TEST_F(MPSettingFrame, OpensOnTheFlashTabFillsEachPageOnceAndOkCollectsInTabOrder) {
  Open();
  EXPECT_EQ(ui::FromQ(dlg_->windowTitle()), u"Setup");
  EXPECT_EQ(ui::FromQ(dlg_->TabControl()->tabText(5)), u"Auto Handler Setting");
  EXPECT_EQ(Selected(), 0);
  EXPECT_EQ(VisiblePage(), 0);
  EXPECT_EQ(dlg_->Page(0)->parentWidget(), dlg_->TabArea());
  EXPECT_EQ(dlg_->Page(0)->pos(), QPoint(2, 20));
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"fill 0", "fill 1", "fill 2", "fill 3", "fill 4",
                                                  "fill 5"}));
  EXPECT_FALSE(log_.bin_grade_ran);
  ui::testing::SavePicture(dlg_.get(), "mp_setting_frame");
  log_.calls.clear();
  QTest::mouseClick(Button(2002), Qt::LeftButton);
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"collect 0", "collect 1", "collect 2",
                                                  "collect 3", "collect 4", "collect 5"}));
  EXPECT_FALSE(dlg_->isVisible());
  EXPECT_EQ(dlg_->result(), ui::kIdOk);
  EXPECT_FALSE(BlocksAsOpened());
}

TEST_F(MPSettingFrame, OkStopsAtTheFirstRefusalAndCancelRestoresTheNineBlocks) {
  log_.collect_result[1] = -1;
  prompts_.ExpectMessage();
  Open();
  log_.calls.clear();
  QTest::mouseClick(Button(2002), Qt::LeftButton);
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"collect 0", "collect 1"}));
  EXPECT_TRUE(dlg_->isVisible());
  EXPECT_EQ(Messages(), (std::vector<std::u16string>{u"page refused"}));
  // The flash block is already written, the partition block is not.
  EXPECT_NE(std::memcmp(&record_.FlashSetting, &original_.FlashSetting, sizeof record_.FlashSetting), 0);
  EXPECT_EQ(std::memcmp(&record_.PartitionSetting, &original_.PartitionSetting,
                        sizeof record_.PartitionSetting), 0);
  QTest::mouseClick(Button(2001), Qt::LeftButton);
  EXPECT_EQ(dlg_->result(), ui::kIdCancel);
  EXPECT_TRUE(BlocksAsOpened());
}

TEST_F(MPSettingFrame, CancelKeepsTheSerialCountersThatAJobAdvancedMeanwhile) {
  record_.ProductInfo.SNStart = 1000;
  Open();
  QTest::mouseClick(Button(2002), Qt::LeftButton);  // the record holds collected values
  dlg_ = nullptr;
  log_.calls.clear();
  Open();
  QTest::mouseClick(Button(2004), Qt::LeftButton);  // no path: nothing happens
  settings::SerialCounters before = settings::GetSerialCounters(record_);
  // A job started from the remote link runs while the dialog is open.
  std::thread job([this] {
    for (int i = 0; i < 3; ++i) settings::TakeNextIncreaseNumber(record_);
  });
  job.join();
  ui::testing::KeyClick(dlg_.get(), Qt::Key_Escape);
  EXPECT_EQ(dlg_->result(), ui::kIdCancel);
  EXPECT_EQ(settings::GetSerialCounters(record_).SNCount, before.SNCount + 3);
  // The next number is a new one.
  EXPECT_EQ(settings::TakeNextIncreaseNumber(record_), 1000 + before.SNCount + 3);
}

TEST_F(MPSettingFrame, UpdateInformationReachesOnlyPartitionAndProductTabs) {
  Open(1);
  EXPECT_EQ(Selected(), 2);
  EXPECT_EQ(VisiblePage(), 2);
  EXPECT_NE(std::find(log_.calls.begin(), log_.calls.end(), "fill 1 update"), log_.calls.end());
  for (int tab : {0, 3, 4, 5}) {
    ClickTab(tab);
    EXPECT_EQ(Selected(), 2) << tab;
    EXPECT_EQ(VisiblePage(), 2) << tab;
  }
  ClickTab(1);
  EXPECT_EQ(Selected(), 1);
  EXPECT_EQ(VisiblePage(), 1);
  for (int tab : {0, 3, 4, 5}) {
    ClickTab(tab);
    EXPECT_EQ(Selected(), 1) << tab;
    EXPECT_EQ(VisiblePage(), 1) << tab;
  }
  ClickTab(2);
  EXPECT_EQ(VisiblePage(), 2);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(MPSettingFrame, LeaveChecksKeepTheLeftTabByMouseArrowKeysAndCtrlTab) {
  const std::u16string kValueError = u"Input Value Error, Please Check Again!";
  const std::u16string kFlashId = u"Please Input Correct Flash ID";
  for (int i = 0; i < 3; ++i) prompts_.ExpectMessage();
  Open();
  // Flash page: optimisation on without a percentage.
  flash_->leave = {1, u""};
  ClickTab(1);
  EXPECT_EQ(Selected(), 0);
  EXPECT_EQ(VisiblePage(), 0);
  EXPECT_NE(std::find(log_.calls.begin(), log_.calls.end(), "exchange 0"), log_.calls.end());
  flash_->leave = {1, u"5"};
  ClickTab(3);
  EXPECT_EQ(VisiblePage(), 3);
  // Capacity page: extra reserve past 60, by the arrow key on the tab strip.
  capacity_->leave = {1, 61, 0, 0};
  dlg_->TabControl()->setFocus();
  QTest::keyClick(dlg_->TabControl(), Qt::Key_Right);
  EXPECT_EQ(Selected(), 3);
  EXPECT_EQ(VisiblePage(), 3);
  capacity_->leave = {1, 60, 0, 0};
  QTest::keyClick(dlg_->TabControl(), Qt::Key_Right);
  EXPECT_EQ(Selected(), 4);
  // Other page: five flash-ID bytes, by Ctrl+Tab.
  other_->leave.SpecifyFlashID = true;
  other_->leave.FlashID = {u"98", u"DE", u"94", u"93", u"76", u""};
  QTest::keyClick(dlg_.get(), Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(Selected(), 4);
  EXPECT_EQ(VisiblePage(), 4);
  other_->leave.FlashID[5] = u"51";
  QTest::keyClick(dlg_.get(), Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(Selected(), 5);
  EXPECT_EQ(VisiblePage(), 5);
  EXPECT_EQ(Messages(), (std::vector<std::u16string>{kValueError, kValueError, kFlashId}));
  EXPECT_TRUE(prompts_.Unexpected().empty());
}

TEST_F(MPSettingFrame, EnterInAPageIsOkAfterTheKeyReturnsAndEscapeThereIsNothing) {
  Open();
  auto* edit = static_cast<WithEdit<CChipSettingPage>*>(flash_)->edit;
  edit->setFocus();
  log_.calls.clear();
  QTest::keyClick(edit, Qt::Key_Escape);
  QCoreApplication::processEvents();
  EXPECT_TRUE(dlg_->isVisible());
  EXPECT_TRUE(log_.calls.empty());
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_TRUE(log_.calls.empty());  // posted: not yet run
  EXPECT_TRUE(dlg_->isVisible());
  ASSERT_TRUE(ui::testing::SpinUntil([&] { return !dlg_->isVisible(); }));
  EXPECT_EQ(log_.calls.size(), 6u);
  EXPECT_EQ(dlg_->result(), ui::kIdOk);
}

TEST_F(MPSettingFrame, EnterFollowedAtOnceByEscapeCollectsNothingAfterTheCancel) {
  Open();
  auto* edit = static_cast<WithEdit<CChipSettingPage>*>(flash_)->edit;
  edit->setFocus();
  log_.calls.clear();
  QTest::keyClick(edit, Qt::Key_Return);
  ui::testing::KeyClick(dlg_.get(), Qt::Key_Escape);  // before the posted OK is handled
  EXPECT_EQ(dlg_->result(), ui::kIdCancel);
  pump_.PumpNow();
  QCoreApplication::processEvents();
  EXPECT_TRUE(log_.calls.empty());
  EXPECT_TRUE(BlocksAsOpened());
  EXPECT_EQ(dlg_->result(), ui::kIdCancel);
}

TEST_F(MPSettingFrame, EscapeOnTheFrameCancelsAndEnterOnTheTabStripRunsOk) {
  Open();
  QTest::mouseClick(Button(2002), Qt::LeftButton);
  dlg_ = nullptr;
  log_.calls.clear();
  Open();
  ui::testing::KeyClick(dlg_.get(), Qt::Key_Escape);
  EXPECT_EQ(dlg_->result(), ui::kIdCancel);
  EXPECT_TRUE(BlocksAsOpened());
  dlg_ = nullptr;
  Open();
  log_.calls.clear();
  dlg_->TabControl()->setFocus();
  QTest::keyClick(dlg_->TabControl(), Qt::Key_Return);
  QCoreApplication::processEvents();
  EXPECT_EQ(log_.calls.size(), 6u);
  EXPECT_EQ(dlg_->result(), ui::kIdOk);
}

TEST_F(MPSettingFrame, BinGradeTableRunsBeforeTheFrameShowsOnlyForTypeTwo) {
  for (int type : {0, 1, 2, 3}) {
    log_ = PageLog{};
    log_.prompts = &prompts_;
    dlg_ = nullptr;
    Open(0, type);
    EXPECT_EQ(log_.bin_grade_ran, type == 2) << type;
    EXPECT_FALSE(log_.frame_visible_at_bin_grade);
  }
}

TEST_F(MPSettingFrame, ModalRunEndsByEscapeOnTheActiveModalWidget) {
  record_.DIDeroOption.ActionItem = 0;
  CMPSettingDlg dlg(&record_, prompts_, resources::UiLanguage::kEnglish);
  QTimer::singleShot(0, [] {
    QWidget* modal = QApplication::activeModalWidget();
    ASSERT_NE(modal, nullptr);
    ui::testing::KeyClick(modal, Qt::Key_Escape);
  });
  EXPECT_EQ(dlg.DoModal(), ui::kIdCancel);
}

TEST_F(MPSettingFrame, ImportReloadsTheRecordStoresThePathAndEnds100) {
  std::filesystem::path file = dir_ / "Line 2.ini";
  WriteBytes(file, kBom + Le("[DIDero]\r\nActionItem=1\r\n[ProductInfo]\r\nVID=0x1D6B\r\n"
                             "[QCSetting]\r\nCheck_VID=1\r\n"));
  const std::u16string path = platform::WindowsPath(file);
  prompts_.Expect({ui::PromptKind::kOpenFile, ui::kResultOk, path, 0});
  prompts_.ExpectMessage();
  Open();
  QTest::mouseClick(Button(2003), Qt::LeftButton);
  EXPECT_EQ(dlg_->result(), ui::kIdImported);
  EXPECT_EQ(record_.DIDeroOption.ActionItem, 1);
  EXPECT_EQ(record_.ProductInfo.VID, 0x1D6B);
  EXPECT_EQ(record_.QCSetting.Check_VID, 1);
  EXPECT_EQ(std::u16string(record_.DIDeroOption.ImportIniFilePath), path);
  EXPECT_EQ(Messages(), (std::vector<std::u16string>{u"Import Setting Successful."}));
  ASSERT_FALSE(prompts_.Shown().empty());
  EXPECT_EQ(prompts_.Shown()[0].caption, u"*.ini");
}

TEST_F(MPSettingFrame, ImportOfAFileTheReaderCannotUseChangesNothing) {
  const std::u16string path = platform::WindowsPath(dir_ / "gone.ini");
  prompts_.Expect({ui::PromptKind::kOpenFile, ui::kResultOk, path, 0});
  prompts_.ExpectMessage();
  prompts_.Expect({ui::PromptKind::kOpenFile, ui::kResultCancel, {}, 0});
  Open();
  QTest::mouseClick(Button(2003), Qt::LeftButton);
  EXPECT_TRUE(dlg_->isVisible());
  EXPECT_TRUE(BlocksAsOpened());
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_NE(Messages()[0], u"Import Setting Successful.");
  QTest::mouseClick(Button(2003), Qt::LeftButton);  // cancelled chooser: nothing
  EXPECT_TRUE(dlg_->isVisible());
  EXPECT_TRUE(prompts_.Unexpected().empty());
}

TEST_F(MPSettingFrame, ExportCollectsThenReplacesTheFileWithNineSectionsAndStaysOpen) {
  std::filesystem::path file = dir_ / "out.ini";
  WriteBytes(file, "old contents that must go");
  prompts_.Expect({ui::PromptKind::kSaveFile, ui::kResultOk, platform::WindowsPath(dir_ / "out"), 0});
  Open();
  log_.calls.clear();
  QTest::mouseClick(Button(2004), Qt::LeftButton);
  EXPECT_TRUE(dlg_->isVisible());
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(log_.calls.size(), 6u);
  const std::string bytes = ReadBytes(file);
  const std::string head("\xFF\xFE\x5B\x00\x44\x00\x49\x00\x44\x00\x65\x00\x72\x00\x6F\x00\x5D\x00", 18);
  EXPECT_EQ(bytes.substr(0, 18), head);
  auto ini = IniValues(file);
  std::set<std::string> sections;
  for (const auto& [key, value] : ini) sections.insert(key.substr(0, key.find('.')));
  EXPECT_EQ(sections, (std::set<std::string>{"DIDero", "PASSWORD", "FlashSetting", "Partition",
                                             "ProductInfo", "Capacity", "Other", "RemoteIO",
                                             "QCSetting"}));
  // Cancel still restores what the dialog opened with.
  QTest::mouseClick(Button(2001), Qt::LeftButton);
  EXPECT_TRUE(BlocksAsOpened());
}

TEST_F(MPSettingFrame, ExportStopsAtARefusingPageAndReportsAFileItCannotWrite) {
  std::filesystem::path file = dir_ / "keep.ini";
  WriteBytes(file, "old file");
  log_.collect_result[4] = -1;
  prompts_.Expect({ui::PromptKind::kSaveFile, ui::kResultOk, platform::WindowsPath(file), 0});
  prompts_.ExpectMessage();  // the page's own
  Open();
  QTest::mouseClick(Button(2004), Qt::LeftButton);
  EXPECT_EQ(ReadBytes(file), "old file");
  // A folder where the file should be: the export fails and says so.
  log_.collect_result[4] = 0;
  std::filesystem::create_directory(dir_ / "taken.ini");
  prompts_.Expect({ui::PromptKind::kSaveFile, ui::kResultOk, platform::WindowsPath(dir_ / "taken.ini"), 0});
  prompts_.ExpectMessage();
  QTest::mouseClick(Button(2004), Qt::LeftButton);
  std::vector<std::u16string> shown = Messages();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], u"page refused");
  EXPECT_NE(shown[1].find(u"Export"), std::u16string::npos);
  EXPECT_TRUE(dlg_->isVisible());
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "taken.ini"));
  EXPECT_TRUE(prompts_.Unexpected().empty());
}

}  // namespace
}  // namespace qv::dialogs
