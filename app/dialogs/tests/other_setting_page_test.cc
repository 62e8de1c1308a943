/*
 * Drives the page for the other settings as an operator would, first alone and then inside the
 * whole settings dialog. The first fixture fills the page from a record's OtherSetting block, and
 * the tests click and type, then collect the page back into that block. A refused collect must
 * show its message and leave the block untouched. Message boxes are scripted, so an expected one
 * has to be announced before the action that opens it. The second fixture adds the checks made on
 * leaving a tab and on OK, and follows the values into the station's settings file.
 */
#include "dialogs/other_setting_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QtTest/QTest>
#include <cstring>

#include "dialog_test_util.h"
#include "dialogs/capacity_page.h"
#include "frame_fixture.h"
#include "flash_type_fixture.h"
#include "operator_actions.h"
#include "platform/text.h"
#include "settings/settings_file.h"
#include "settings/settings_lists.h"
#include "ui/message_pump.h"
#include "ui/qt_text.h"
#include "ui_test_util.h"

namespace qv::dialogs {
namespace {

using dialogs_test::TypeOver;

using dialogs_test::Container;
using dialogs_test::ContainerFolder;
using dialogs_test::IniValues;
using dialogs_test::NamedBin;
using dialogs_test::WriteStationFile;

const std::u16string kValueError = u"QV520DIDero|Input Value Error, Please Check Again!";
const std::u16string kFlashId = u"QV520DIDero|Please Input Correct Flash ID";
const std::u16string kFlashModel = u"QV520DIDero|Please select Flash Model.";

// Drags the slider's handle `dx` pixels with the mouse, as the operator does.
void DragHandle(QSlider* slider, int dx) {
  // The option is filled by hand because QSlider's own initStyleOption is protected, and initFrom
  // copies only the general widget state. Without range and position the style could not tell
  // where the handle is, and the press might land on the groove instead.
  QStyleOptionSlider option;
  option.initFrom(slider);
  option.orientation = slider->orientation();
  option.minimum = slider->minimum();
  option.maximum = slider->maximum();
  option.sliderPosition = slider->sliderPosition();
  option.sliderValue = slider->value();
  option.tickPosition = slider->tickPosition();
  option.tickInterval = slider->tickInterval();
  const QRect handle =
      slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
  const QPoint from = handle.center();
  QTest::mousePress(slider, Qt::LeftButton, {}, from);
  for (int step = 1; step <= 4; ++step) {
    // Multiplying before dividing keeps the rounding below one pixel, and the fourth step lands
    // exactly on dx: 10 pixels give offsets 2, 5, 7 and 10.
    const QPointF at = from + QPoint(dx * step / 4, 0);
    QMouseEvent move(QEvent::MouseMove, at, slider->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(slider, &move);
  }
  QTest::mouseRelease(slider, Qt::LeftButton, {}, from + QPoint(dx, 0));
}

class OtherSettingPage : public ::testing::Test {
 protected:
  OtherSettingPage() : record_(settings::DefaultSettings()), pump_(loop_) {
    // The container supplies the entries of the flash list. The page shows the names without their
    // CARDMODE_ prefix, so the ABC entry is item 0 and the XYZ entry item 1.
    const std::string bins =
        folder_.Write("mp.bin", Container({NamedBin(u"CARDMODE_ABC_98DE9493766000_02_TG"),
                                           NamedBin(u"CARDMODE_XYZ_2C64444BA900_01_XY")}));
    WriteStationFile(station_, bins, "");
  }
  // Each call builds a fresh page from the block as it stands, so calling it again after a collect
  // shows how stored values come back to the screen.
  void Open() {
    page_ = std::make_unique<COtherSetting>(prompts_, resources::UiLanguage::kEnglish,
                                            platform::WindowsPath(station_));
    page_->FillPage(O());
    page_->show();
  }
  QWidget* W(int id) { return dialogs_test::ControlOf(page_.get(), id); }
  QLineEdit* Edit(int id) { return qobject_cast<QLineEdit*>(W(id)); }
  bool Checked(int id) { return qobject_cast<QAbstractButton*>(W(id))->isChecked(); }
  void Click(int id) { dialogs_test::ClickControl(W(id)); }
  // Returns 0 when the page was accepted and written to the block, -1 when it was refused.
  int Collect() { return page_->CollectPage(O()); }
  // The message boxes shown since the last call.
  std::vector<std::u16string> Messages() { return messages_(); }
  _stOtherSetting& O() { return record_.OtherSetting; }
  void TypeFlashId(std::initializer_list<const char*> bytes) {
    int i = 0;
    for (const char* b : bytes) TypeOver(Edit(6506 + i++), b);
  }
  // Collect refused with `message`, the block as it was.
  void ExpectRefused(const std::u16string& message) {
    prompts_.ExpectMessage();
    // The copy is taken before collecting, so a page that stored some fields and then refused a
    // later one would fail the comparison.
    const _stOtherSetting before = O();
    EXPECT_EQ(Collect(), -1);
    EXPECT_EQ(std::memcmp(&O(), &before, sizeof before), 0);
    // Messages() also returns boxes left unread by earlier steps, so exactly one new box may have
    // appeared.
    EXPECT_EQ(Messages(), (std::vector<std::u16string>{message}));
  }

  platform_test::TempDir dir_;
  // Initialised from dir_, which therefore has to be declared before it.
  std::filesystem::path station_ = dir_ / "DIDero.ini";
  ContainerFolder folder_;
  _stDIDeroSetting record_;
  platform::MessageLoop loop_;
  ui::MessagePump pump_;
  ui::ScriptedPrompts prompts_;
  // Declared after prompts_ and the message loop, so the page is destroyed before them.
  std::unique_ptr<COtherSetting> page_;
  dialogs_test::NewMessages messages_{prompts_};
};

TEST_F(OtherSettingPage, FlashIdEditsTakeTwelveCharactersInUpperCase) {
  O().FlashType = 1;
  // Only four characters are stored. An ID that is not 12 long is not shown in part: all six edits
  // stay empty.
  platform::CopyToField(O().FlashID, 13, u"98DE");
  Open();
  EXPECT_TRUE(Checked(6503));
  EXPECT_FALSE(W(6505)->isEnabled());
  for (int id = 6506; id <= 6511; ++id) {
    EXPECT_EQ(Edit(id)->text(), "") << id;
    EXPECT_TRUE(W(id)->isEnabled()) << id;
    EXPECT_EQ(Edit(id)->maxLength(), 2) << id;
  }
  // The edits count, not the stored "98DE": nothing is typed, so there are 0 of 12 characters.
  ExpectRefused(kFlashId);
  TypeFlashId({"98", "de", "94", "93", "76", "60"});
  EXPECT_EQ(Edit(6507)->text(), "DE");
  ASSERT_EQ(Collect(), 0);
  EXPECT_EQ(O().FlashType, 1);
  EXPECT_EQ(platform::FieldText(O().FlashID), u"98DE94937660");
  // One edit now holds a single character, which makes 11 in all.
  TypeOver(Edit(6508), "9");
  ExpectRefused(kFlashId);
  // Any characters are taken; only their number counts.
  TypeFlashId({"zz", "98", "DE", "94", "93", "7g"});
  ASSERT_EQ(Collect(), 0);
  EXPECT_EQ(platform::FieldText(O().FlashID), u"ZZ98DE94937G");
  // A stored ID of 12 characters is shown two by two.
  Open();
  EXPECT_EQ(Edit(6506)->text(), "ZZ");
  EXPECT_EQ(Edit(6511)->text(), "7G");
}

TEST_F(OtherSettingPage, FlashTypeModeNeedsAnEntryOfTheList) {
  struct Row {
    const char16_t* stored;
    int shown;  // -1 nothing selected
  };
  // An empty stored name selects the first entry, a listed name its own entry, and a name missing
  // from the list selects nothing rather than falling back to the first.
  for (Row r : {Row{u"", 0}, Row{u"XYZ_2C64444BA900_01_XY", 1}, Row{u"GONE_1234_01_SD", -1}}) {
    O().FlashType = 0;
    platform::CopyToField(O().FlashName, 64, r.stored);
    Open();
    auto* list = ui::Control<QComboBox>(page_.get(), 6505);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->currentIndex(), r.shown) << platform::ToUtf8(r.stored);
    EXPECT_TRUE(list->isEnabled());
    EXPECT_FALSE(W(6506)->isEnabled());
    if (r.shown < 0) {
      ExpectRefused(kFlashModel);
    } else {
      ASSERT_EQ(Collect(), 0);
      // For the empty stored name this means that collecting fills in the first entry's name.
      EXPECT_EQ(ui::ToQ(platform::FieldText(O().FlashName)), list->itemText(r.shown));
    }
  }
  // "Default": no filter; the list and the edits off, the name kept.
  Click(6504);
  EXPECT_FALSE(W(6505)->isEnabled());
  EXPECT_FALSE(W(6511)->isEnabled());
  ASSERT_EQ(Collect(), 0);
  EXPECT_EQ(O().FlashType, 2);
  // The last row's name survived both the refused collect and this accepted one, because mode 2
  // does not write the name.
  EXPECT_EQ(platform::FieldText(O().FlashName), u"GONE_1234_01_SD");
  // The list is disabled in the default mode and PickItem refuses a disabled list, so the mode has
  // to be changed first.
  Click(6502);
  EXPECT_TRUE(dialogs_test::PickItem(ui::Control<QComboBox>(page_.get(), 6505), 0));
  ASSERT_EQ(Collect(), 0);
  EXPECT_EQ(O().FlashType, 0);
  EXPECT_EQ(platform::FieldText(O().FlashName), u"ABC_98DE9493766000_02_TG");
}

TEST_F(OtherSettingPage, PartOfOneCycleShowsItsTrackbarAndADragMovesTheText) {
  O().BurnInType = 2;
  // Nine cycles do not fit a part of one cycle; the collect below stores 1 instead.
  O().BurnInCycle = 9;
  O().BurnInPercent = 30;
  Open();
  auto* slider = ui::Control<QSlider>(page_.get(), 6040);
  auto* text = ui::Control<QLabel>(page_.get(), 6041);
  EXPECT_TRUE(Checked(6036));
  EXPECT_TRUE(Checked(6038));
  EXPECT_FALSE(Checked(6037));
  EXPECT_EQ(slider->value(), 30);
  EXPECT_EQ(text->text(), "30");
  EXPECT_EQ(slider->minimum(), 0);
  EXPECT_EQ(slider->maximum(), 100);
  EXPECT_EQ(slider->tickInterval(), 10);
  ASSERT_EQ(Collect(), 0);
  EXPECT_EQ(O().BurnInType, 2);
  EXPECT_EQ(O().BurnInCycle, 1);
  EXPECT_EQ(O().BurnInPercent, 30);
  DragHandle(slider, slider->width() / 4);
  // How far a quarter of the width moves the value depends on the style's handle and groove, so
  // only the direction is checked. The keys that follow give exact values: Home goes to 0, Page Up
  // adds 10.
  EXPECT_GT(slider->value(), 30);
  EXPECT_EQ(text->text(), QString::number(slider->value()));
  QTest::keyClick(slider, Qt::Key_Home);
  EXPECT_EQ(text->text(), "0");
  QTest::keyClick(slider, Qt::Key_PageUp);
  EXPECT_EQ(text->text(), "10");
  ui::testing::SavePicture(page_.get(), "other_setting_page");
  ASSERT_EQ(Collect(), 0);
  EXPECT_EQ(O().BurnInPercent, 10);
}

TEST_F(OtherSettingPage, NeedBurnInEnablesTheCycleControlsAndZeroCyclesAreRefused) {
  O().BurnInType = 0;
  O().BurnInCycle = 0;
  // With burn-in off the percentage is kept as stored, although the trackbar is disabled.
  O().BurnInPercent = 55;
  Open();
  const int burn_in_controls[] = {6037, 6038, 6039, 6040};
  for (int id : burn_in_controls) EXPECT_FALSE(W(id)->isEnabled()) << id;
  ASSERT_EQ(Collect(), 0);
  EXPECT_EQ(O().BurnInType, 0);
  EXPECT_EQ(O().BurnInPercent, 55);
  Click(6036);
  for (int id : burn_in_controls) EXPECT_TRUE(W(id)->isEnabled()) << id;
  EXPECT_TRUE(Checked(6037));
  // Ticking the box selects "more than one cycle" while the count is still 0, so collecting is
  // refused until a count is typed.
  ExpectRefused(kValueError);
  TypeOver(Edit(6039), "3");
  ASSERT_EQ(Collect(), 0);
  EXPECT_EQ(O().BurnInType, 1);
  EXPECT_EQ(O().BurnInCycle, 3);
  // Whole cycles have no percentage, so the stored 55 is replaced by 0.
  EXPECT_EQ(O().BurnInPercent, 0);
  Click(6036);
  for (int id : burn_in_controls) EXPECT_FALSE(W(id)->isEnabled()) << id;
}

TEST_F(OtherSettingPage, RadiosOfTheProductAndTheOnePassRuleAndTheBoxes) {
  // 7 matches none of the six radio buttons. None is checked, and collecting without a choice
  // keeps the 7 instead of forcing a valid rule.
  O().OPSBinRule = 7;
  O().FinishedProduct = 0;
  O().SRE = 33;
  O().DoNotShowNextTime = 1;
  Open();
  // The position in this array is the stored rule value: 6295 stands for 0, and 6385 and 6387 for
  // 4 and 5. The IDs are not consecutive, so the value cannot be computed from them.
  const int ops[] = {6295, 6296, 6297, 6298, 6385, 6387};
  for (int id : ops) EXPECT_FALSE(Checked(id)) << id;
  EXPECT_TRUE(Checked(6293));
  EXPECT_FALSE(Checked(6292));
  ASSERT_EQ(Collect(), 0);
  EXPECT_EQ(O().OPSBinRule, 7);
  EXPECT_EQ(O().FinishedProduct, 0);
  for (int i = 0; i < 6; ++i) {
    Click(ops[i]);
    ASSERT_EQ(Collect(), 0);
    EXPECT_EQ(O().OPSBinRule, i);
  }
  O().OPSBinRule = 4;
  Open();
  EXPECT_TRUE(Checked(6385));
  Click(6292);
  // Each click toggles its box, so the 1s expected below also rely on the four boxes being off in
  // the default settings.
  for (int id : {6245, 6299, 6578, 6388}) Click(id);
  TypeOver(Edit(6153), "12");
  ASSERT_EQ(Collect(), 0);
  EXPECT_EQ(O().FinishedProduct, 1);
  EXPECT_EQ(O().SpeedTest, 1);
  EXPECT_EQ(O().GCToACBin, 1);
  EXPECT_EQ(O().Show4PlaneInfo, 1);
  EXPECT_EQ(O().HubCyclerWhenExit, 1);
  EXPECT_EQ(O().AutoMPDelayTime, 12);
  // Collecting writes into the existing block, so these two values set at the start must come
  // through unchanged.
  EXPECT_EQ(O().SRE, 33);
  EXPECT_EQ(O().DoNotShowNextTime, 1);
  // Digits only, two at most.
  Edit(6153)->clear();
  // The letters are dropped, 4 and 5 are taken, and the 6 would be a third digit.
  QTest::keyClicks(Edit(6153), "a4b56");
  EXPECT_EQ(Edit(6153)->text(), "45");
}

// The comment takes 128 characters, or as many of them as the settings file
// holds: the framework's length prompt names that number.
TEST_F(OtherSettingPage, TheCommentMustFitTheSettingsFileAsTyped) {
  Open();
  auto* comment = Edit(6538);
  struct Row {
    QString text;
    std::vector<std::u16string> messages;
  };
  const std::u16string kFileHolds85 = u"QV520DIDero|Please enter no more than 85 characters.";
  // The limits agree with a room of 85 UTF-8 bytes. The character U+6E2C takes three, so 28 of
  // them need 84 and fit, while 29 would need 87. The text of 129 is over 128 as well, yet the
  // prompt still names 85.
  const Row rows[] = {
      {QString(85, 'c'), {}},
      {QString(28, QChar(0x6e2c)), {}},
      {QString(86, 'c'), {kFileHolds85}},
      {QString(30, QChar(0x6e2c)), {u"QV520DIDero|Please enter no more than 28 characters."}},
      {QString(129, 'c'), {kFileHolds85}},
  };
  for (const Row& r : rows) {
    comment->setText(r.text);
    // Queues one answer for each box the row expects; a row without messages must open none.
    for (std::size_t i = 0; i < r.messages.size(); ++i) prompts_.ExpectMessage();
    const _stOtherSetting before = O();
    EXPECT_EQ(Collect(), r.messages.empty() ? 0 : -1) << r.text.size();
    EXPECT_EQ(Messages(), r.messages) << r.text.size();
    if (r.messages.empty()) {
      EXPECT_EQ(ui::ToQ(platform::FieldText(O().IniComment)), r.text);
    } else {
      EXPECT_EQ(std::memcmp(&O(), &before, sizeof before), 0);
    }
  }
  EXPECT_TRUE(prompts_.Unexpected().empty());
}

// The frame with the capacity and other pages and the stand-ins of the rest.
class OtherInFrame : public OtherSettingPage {
 protected:
  // The pages are created with new and handed to the frame; the fixture keeps plain pointers to
  // reach their controls and never deletes them.
  void OpenFrame() {
    page = new COtherSetting(prompts_, resources::UiLanguage::kEnglish,
                             platform::WindowsPath(station_));
    capacity = new CCapacity(prompts_, resources::UiLanguage::kEnglish);
    frame = dialogs_test::OpenFrameWith(record_, prompts_, {.capacity = capacity, .other = page});
  }
  void ClickTab(int tab) { dialogs_test::ClickFrameTab(*frame, tab); }
  void Ok() { dialogs_test::ClickFrameOk(*frame); }
  QWidget* In(QWidget* root, int id) { return dialogs_test::ControlOf(root, id); }
  // Leaving the page and OK each show `message`; the page stays in view.
  void ExpectLeaveAndOkRefused(const std::u16string& message) {
    // Two answers are queued because the check runs twice, once for the tab click and once for OK.
    prompts_.ExpectMessage();
    prompts_.ExpectMessage();
    ClickTab(5);
    EXPECT_EQ(frame->TabControl()->currentIndex(), 4);
    EXPECT_TRUE(page->isVisible());
    Ok();
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(Messages(), (std::vector<std::u16string>{message, message}));
  }
  COtherSetting* page = nullptr;
  CCapacity* capacity = nullptr;
  // As a member of the derived fixture, the frame is destroyed before the base's record and
  // prompts it was opened with.
  std::unique_ptr<CMPSettingDlg> frame;
};

TEST_F(OtherInFrame, LeavingTheTabAndOkRefuseAShortFlashIdAndZeroCycles) {
  O().FlashType = 1;
  platform::CopyToField(O().FlashID, 13, u"98DE");
  OpenFrame();
  ClickTab(4);
  ASSERT_TRUE(page->isVisible());
  ExpectLeaveAndOkRefused(kFlashId);
  // The default mode takes the short flash ID out of the check. Otherwise its message would come
  // first and the cycle rule would not be reached.
  dialogs_test::ClickControl(In(page, 6504));
  dialogs_test::ClickControl(In(page, 6036));  // "More than 1 cycle", 0 cycles
  ExpectLeaveAndOkRefused(kValueError);
  // With two cycles and no flash filter both rules are met, so the same tab click now goes
  // through.
  TypeOver(qobject_cast<QLineEdit*>(In(page, 6039)), "2");
  ClickTab(5);
  EXPECT_EQ(frame->TabControl()->currentIndex(), 5);
  EXPECT_TRUE(prompts_.Unexpected().empty());
}

TEST_F(OtherInFrame, OkThenSaveWritesBothSectionsAndTheCommentReadsBackAsTyped) {
  OpenFrame();
  ClickTab(3);
  dialogs_test::ClickControl(In(capacity, 6005));
  TypeOver(qobject_cast<QLineEdit*>(In(capacity, 6010)), "12");
  TypeOver(qobject_cast<QLineEdit*>(In(capacity, 6546)), "Blk");
  // The colour prompt is answered by script, so the answer must be queued before the click that
  // opens it. 0x0000FF is the 255 expected in the file.
  prompts_.Expect({ui::PromptKind::kColour, ui::kResultOk, {}, 0x0000FF});
  dialogs_test::ClickControl(In(capacity, 6552));
  ClickTab(4);
  ASSERT_TRUE(page->isVisible());
  dialogs_test::ClickControl(In(page, 6503));
  int i = 0;
  for (const char* b : {"98", "de", "94", "93", "76", "60"}) {
    TypeOver(qobject_cast<QLineEdit*>(In(page, 6506 + i++)), b);
  }
  dialogs_test::ClickControl(In(page, 6036));
  // Choosing part of one cycle is what gives burn-in type 2 and cycle 1 in the file, with no count
  // typed.
  dialogs_test::ClickControl(In(page, 6038));
  // Chinese comes through the input method, as an operator types it.
  auto* comment = qobject_cast<QLineEdit*>(In(page, 6538));
  TypeOver(comment, "Line 7, ");
  // Key clicks cannot produce these characters here, so a commit event inserts them at the cursor,
  // after the text typed so far.
  QInputMethodEvent compose;
  compose.setCommitString(QString::fromUtf8("測試"));
  QCoreApplication::sendEvent(comment, &compose);
  // A percent sign, semicolon and brackets can carry meaning in an INI file, so they test whether
  // the comment survives being written and read.
  QTest::keyClicks(comment, " % ; [x]");
  const QString typed = QString::fromUtf8("Line 7, 測試 % ; [x]");
  ASSERT_EQ(comment->text(), typed);
  Ok();
  ASSERT_EQ(frame->result(), ui::kIdOk);
  // OK only brings the pages into the record; the file changes with this separate save, so the
  // order matters.
  ASSERT_TRUE(settings::SaveStationSettings(record_, platform::WindowsPath(station_)));
  auto ini = IniValues(station_);
  EXPECT_EQ(ini["Capacity.Type"], "4");
  EXPECT_EQ(ini["Capacity.BadBlock"], "12");
  EXPECT_EQ(ini["Capacity.BlockModeString"], "Blk");
  EXPECT_EQ(ini["Capacity.SpeedFirstColor"], "255");
  EXPECT_EQ(ini["Other.FlashType"], "1");
  EXPECT_EQ(ini["Other.FlashID"], "98DE94937660");
  EXPECT_EQ(ini["Other.BurnInType"], "2");
  EXPECT_EQ(ini["Other.BurnInCycle"], "1");
  // The comment is stored in an encoded form and has to be decoded before it can be compared with
  // the typed text.
  EXPECT_EQ(ui::ToQ(settings::DecodeIniComment(platform::FromUtf8(ini["Other.IniComment"]))), typed);
  EXPECT_EQ(Messages(), std::vector<std::u16string>{});
  EXPECT_TRUE(prompts_.Unexpected().empty());
}

}  // namespace
}  // namespace qv::dialogs
