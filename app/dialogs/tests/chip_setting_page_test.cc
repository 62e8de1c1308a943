/*
 * Drives the flash settings page through its real controls and checks what it shows, what it
 * refuses and what it writes back. A test usually sets fields of record_.FlashSetting, calls
 * Open() to build and fill a page, acts on controls by number, then calls Collect() and reads the
 * same block again. Prompts go to a scripted object, so a test announces an expected message
 * before the step that raises it and reads the texts afterwards. Later tests run the modal
 * Advanced dialog through a queued callback, and the last two put the page in the whole settings
 * frame and follow the values into the station file and back.
 */
#include "dialogs/chip_setting_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QtTest/QTest>
#include <cstring>

#include "card_mode_table_fixture.h"
#include "device/k641a.h"
#include "dialog_test_util.h"
#include "dialogs/mp_setting_dlg.h"
#include "flash_type_fixture.h"
#include "frame_fixture.h"
#include "operator_actions.h"
#include "platform/fake_clock.h"
#include "platform/text.h"
#include "settings/settings_file.h"
#include "ui/message_pump.h"
#include "ui/qt_text.h"
#include "ui_test_util.h"

namespace qv::dialogs {
namespace {

using dialogs_test::Container;
using dialogs_test::ContainerFolder;
using dialogs_test::IniValues;
using dialogs_test::NamedBin;
using dialogs_test::WriteStationFile;

// Messages() gives each prompt as one string with a bar after the first part, so these constants
// hold both parts and a comparison fails if either one differs.
const std::u16string kFlashModel = u"QV520DIDero|Please select Flash Model.";
const std::u16string kValueError = u"QV520DIDero|Input Value Error, Please Check Again!";

// Member order matters here: station_ is built from dir_ and pump_ from loop_, so those come
// first. page_ stands last and is therefore destroyed first, while the prompts object it was given
// still exists.
class FlashSettingPage : public ::testing::Test {
 protected:
  FlashSettingPage() : record_(settings::DefaultSettings()), pump_(loop_) {
    // Three card-mode entries and one CISOPTION entry go into the container, so the list test can
    // tell whether the page filters by kind: the flash list must end up with 3 items, not 4.
    const std::string bins =
        folder_.Write("mp.bin", Container({NamedBin(u"CARDMODE_ABC_98DE9493766000_02_TG"),
                                           NamedBin(u"CISOPTION_ABC_98DE9493766000_02_TG"),
                                           NamedBin(u"CARDMODE_XYZ_2C64444BA900_01_XY"),
                                           NamedBin(u"CARDMODE_P2_45DE98_04_SD")}));
    WriteStationFile(station_, bins, "");
  }
  // A page on its own, filled from the record's block.
  void Open() {
    // Each call replaces the page but leaves record_ alone, so a second Open() shows what the last
    // Collect() stored. Pointers to controls and the reference from Advanced() die with the old
    // page.
    page_ = std::make_unique<CChipSetting>(prompts_, resources::UiLanguage::kEnglish,
                                           platform::WindowsPath(station_));
    page_->FillPage(record_.FlashSetting);
    page_->show();
  }
  QWidget* W(int id) { return dialogs_test::ControlOf(page_.get(), id); }
  // The casts give null when the control is of another class, and the helpers below use the result
  // without a test. A wrong number therefore crashes the test instead of failing an expectation.
  QComboBox* List(int id) { return qobject_cast<QComboBox*>(W(id)); }
  QCheckBox* Box(int id) { return qobject_cast<QCheckBox*>(W(id)); }
  QRadioButton* Radio(int id) { return qobject_cast<QRadioButton*>(W(id)); }
  QLineEdit* Edit(int id) { return qobject_cast<QLineEdit*>(W(id)); }
  bool Enabled(int id) { return W(id)->isEnabled(); }
  std::string Shown(int id) { return List(id)->currentText().toStdString(); }
  void Click(int id) { dialogs_test::ClickControl(W(id)); }
  void Pick(int id, int position) { EXPECT_TRUE(dialogs_test::PickItem(List(id), position)) << id; }
  // CollectPage into the record's block; its result.
  int Collect() { return page_->CollectPage(record_.FlashSetting); }
  std::vector<std::u16string> Messages() { return dialogs_test::MessagesShown(prompts_); }
  _stFlashSetting& F() { return record_.FlashSetting; }
  // The forced flash ABC, 98DE94937660, 2 CEs, interface "TG".
  void ForceAbc() {
    // Call this before Open(), because the page reads these fields only when it is filled. The ID
    // has 12 digits while the container entry has 14, 98DE9493766000; dropping trailing zeros down
    // to 12 digits makes the two equal.
    F().ForceFlash = 1;
    platform::CopyToField(F().ForceFlashName, 64, u"ABC");
    platform::CopyToField(F().FlashID, 13, u"98DE94937660");
    F().CENum = 2;
    F().FlashInterface = 1;
  }

  platform_test::TempDir dir_;
  std::filesystem::path station_ = dir_ / "DIDero.ini";
  ContainerFolder folder_;
  _stDIDeroSetting record_;
  platform::MessageLoop loop_;
  ui::MessagePump pump_;
  ui::ScriptedPrompts prompts_;
  std::unique_ptr<CChipSetting> page_;
};

TEST_F(FlashSettingPage, SetUpListsCaptionsAndAlwaysDisabledControls) {
  Open();
  EXPECT_EQ(List(6058)->count(), 3);  // card-mode entries only
  // Items appear without their CARDMODE_ prefix, in container order.
  EXPECT_EQ(List(6058)->itemText(1), "XYZ_2C64444BA900_01_XY");
  EXPECT_EQ(List(6058)->currentIndex(), 0);  // not forced: the first entry
  EXPECT_EQ(List(6066)->count(), 1);
  EXPECT_EQ(List(6067)->count(), 1);
  EXPECT_EQ(List(6068)->count(), 7);
  EXPECT_EQ(List(6069)->itemText(6), "20ns");
  EXPECT_EQ(List(6070)->itemText(3), "Speed + SLC Optimize");
  EXPECT_EQ(List(6075)->itemText(1), "Force Half Cap Check");
  // "(Default)" takes item 0, so item n shows the number n - 1: item 16 shows "15". The record
  // stores the item index, not the number shown.
  ASSERT_EQ(List(6077)->count(), 17);
  EXPECT_EQ(List(6077)->itemText(0), "(Default)");
  EXPECT_EQ(List(6077)->itemText(16), "15");
  EXPECT_EQ(List(6076)->count(), 7);  // high level
  EXPECT_EQ(List(6090)->itemText(1), "Enable");
  EXPECT_FALSE(W(6072)->isVisible());
  EXPECT_EQ(Edit(6072)->maxLength(), 5);
  EXPECT_EQ(Edit(6119)->maxLength(), 5);
  for (int off : {6118, 6119, 6120, 6085, 6090, 1032, 1033}) EXPECT_FALSE(Enabled(off)) << off;
  EXPECT_EQ(qobject_cast<QLabel*>(W(6501))->text(), "Flash Type");
  EXPECT_EQ(Box(6059)->text(), "Manual Selection");
  EXPECT_EQ(Box(6117)->text(), "Quick Sort");
  EXPECT_EQ(qobject_cast<QPushButton*>(W(6078))->text(), "Advanced");
}

TEST_F(FlashSettingPage, ForcedFlashSelectsItsNormalisedEntryAndCollectsItsFields) {
  ForceAbc();
  Open();
  EXPECT_EQ(Shown(6058), "ABC_98DE9493766000_02_TG");
  EXPECT_TRUE(Box(6059)->isChecked());
  // With a forced flash the count list has "(Default)" plus more choices; without one it has a
  // single item, as the set-up test shows.
  ASSERT_EQ(List(6066)->count(), 4);
  EXPECT_EQ(List(6066)->itemText(3), "4");
  ASSERT_EQ(Collect(), 0);
  EXPECT_EQ(std::u16string(platform::FieldText(F().ForceFlashName)), u"ABC");
  EXPECT_EQ(std::u16string(platform::FieldText(F().FlashID)), u"98DE94937660");
  EXPECT_EQ(F().CENum, 2);
  EXPECT_EQ(F().FlashInterface, 1);
  // An interface the list does not know: 4, which the next fill matches to nothing.
  Pick(6058, 1);
  // "XY" is none of the known interface texts, so the collect succeeds but stores code 4 for it.
  ASSERT_EQ(Collect(), 0);
  EXPECT_EQ(std::u16string(platform::FieldText(F().ForceFlashName)), u"XYZ");
  EXPECT_EQ(std::u16string(platform::FieldText(F().FlashID)), u"2C64444BA900");
  EXPECT_EQ(F().CENum, 1);
  EXPECT_EQ(F().FlashInterface, 4);
  prompts_.ExpectMessage();
  Open();
  // Code 4 gives no interface text, so the search is for "XYZ_2C64444BA900_01_" and no entry ends
  // that way. The list is left without a selection instead of falling back to the first entry.
  EXPECT_EQ(List(6058)->currentIndex(), -1);
  // A copy taken before the refused collect, compared byte for byte, shows that a failure writes
  // no field at all, not even those read before the bad one.
  const _stFlashSetting before = F();
  EXPECT_EQ(Collect(), -1);
  EXPECT_EQ(std::memcmp(&F(), &before, sizeof before), 0);
  EXPECT_EQ(Messages(), (std::vector<std::u16string>{kFlashModel}));
}

TEST_F(FlashSettingPage, ManualSelectionClearedKeepsTheForcedFieldsAndNeedsAnEntry) {
  ForceAbc();
  Open();
  // Another entry is chosen on purpose: if the collect wrote the forced fields with the box
  // cleared, the name would become P2 and the CE count 4, instead of staying ABC and 2.
  Pick(6058, 2);
  Click(6059);  // cleared
  EXPECT_FALSE(Box(6059)->isChecked());
  EXPECT_EQ(List(6066)->count(), 1);
  ASSERT_EQ(Collect(), 0);
  EXPECT_EQ(F().ForceFlash, 0);
  EXPECT_EQ(std::u16string(platform::FieldText(F().ForceFlashName)), u"ABC");
  EXPECT_EQ(F().CENum, 2);
  EXPECT_EQ(F().FlashInterface, 1);
  Click(6059);  // set again: the flash counts come back
  EXPECT_TRUE(Box(6059)->isChecked());
  EXPECT_EQ(List(6066)->count(), 4);
  EXPECT_EQ(List(6066)->currentIndex(), 0);
  // No containers: an empty list unchecks the box with the message.
  WriteStationFile(station_, "", "");
  // The record must not force a flash here, so that the box opens cleared and the click below is
  // an attempt to set it.
  F().ForceFlash = 0;
  prompts_.ExpectMessage();
  Open();
  EXPECT_EQ(List(6058)->count(), 0);
  Click(6059);
  EXPECT_FALSE(Box(6059)->isChecked());
  EXPECT_EQ(List(6066)->count(), 1);
  EXPECT_EQ(Messages(), (std::vector<std::u16string>{kFlashModel}));
  EXPECT_TRUE(prompts_.Unexpected().empty());
}

TEST_F(FlashSettingPage, OptimizeChoicesSetTheChangeBoxAndTheSlcPercentage) {
  // A value other than "0" is needed to tell keeping from resetting: choice 3 leaves this "7"
  // alone, while choices 0 and 1 overwrite it with "0".
  platform::CopyToField(F().ChangeSLCModePercentage, 10, u"7");
  Open();
  Pick(6070, 3);  // "Speed + SLC Optimize"
  EXPECT_TRUE(Box(6071)->isChecked());
  EXPECT_FALSE(Enabled(6071));
  EXPECT_EQ(Box(6071)->text(), "Change to Speed Optimize, when Cap >");
  EXPECT_FALSE(Enabled(6076));  // high level: scan level fixed at its first item
  EXPECT_EQ(List(6076)->currentIndex(), 0);
  prompts_.ExpectMessage();
  const _stFlashSetting before = F();
  EXPECT_EQ(Collect(), -1);  // no percentage
  EXPECT_EQ(std::memcmp(&F(), &before, sizeof before), 0);
  EXPECT_EQ(Messages(), (std::vector<std::u16string>{kValueError}));
  QTest::keyClicks(Edit(6072), "5");
  ASSERT_EQ(Collect(), 0);
  EXPECT_EQ(F().OptimizeType, 3);
  EXPECT_EQ(F().ChangeOptimize, 1);
  EXPECT_EQ(std::u16string(platform::FieldText(F().ChangeTypePercentage)), u"5");
  EXPECT_EQ(std::u16string(platform::FieldText(F().ChangeSLCModePercentage)), u"7");
  struct Row {
    int pick;
    const char* caption;
  };
  for (Row r : {Row{0, "Change to Cap Optimize, when Cap <"},
                Row{1, "Change to Speed Optimize, when Cap >"}}) {
    // The previous pass has set the field to "0", so it gets its "7" back; otherwise the second
    // row would pass without the reset happening.
    platform::CopyToField(F().ChangeSLCModePercentage, 10, u"7");
    Pick(6070, r.pick);
    EXPECT_EQ(Box(6071)->text(), r.caption);
    ASSERT_EQ(Collect(), 0);
    EXPECT_EQ(F().OptimizeType, r.pick);
    EXPECT_EQ(std::u16string(platform::FieldText(F().ChangeSLCModePercentage)), u"0") << r.pick;
  }
}

TEST_F(FlashSettingPage, ScanModesQuickSortAndLlfSetOptimize) {
  Open();
  // High level at opening.
  EXPECT_TRUE(Radio(6073)->isChecked());
  for (int off : {6075, 6077, 6117, 6078}) EXPECT_FALSE(Enabled(off)) << off;
  Click(6074);  // "Low Level Format"
  EXPECT_TRUE(Radio(6074)->isChecked());
  // Choosing low level sets its own defaults: ECC item 13, which reads "12", scan level item 1 and
  // check item 2. The collect below stores these indexes.
  EXPECT_EQ(List(6077)->currentIndex(), 13);
  EXPECT_EQ(Shown(6077), "12");
  EXPECT_EQ(Shown(6076), "Full Scan2");
  EXPECT_EQ(List(6075)->currentIndex(), 2);
  for (int on : {6075, 6077, 6078, 6117}) EXPECT_TRUE(Enabled(on)) << on;
  ui::testing::SavePicture(page_.get(), "flash_page_low_level");
  ASSERT_EQ(Collect(), 0);
  EXPECT_EQ(F().ScanMode, 1);
  EXPECT_EQ(F().ECC, 13);
  EXPECT_EQ(F().ScanLevel, 1);
  EXPECT_EQ(F().LLFCheck, 2);
  // Quick Sort clicked while set, after other choices: back to the low-level defaults.
  Click(6117);
  // Items 3 and 5 differ from the low-level defaults 1 and 13, so the return to the defaults can
  // be seen.
  Pick(6076, 3);
  Pick(6077, 5);
  Click(6117);
  EXPECT_FALSE(Box(6117)->isChecked());
  EXPECT_TRUE(Radio(6074)->isChecked());
  EXPECT_EQ(List(6076)->currentIndex(), 1);
  EXPECT_EQ(List(6077)->currentIndex(), 13);
  Click(6117);
  ASSERT_EQ(Collect(), 0);
  // Quick Sort is stored as 16 when set and as 0 when cleared, not as 1 and 0.
  EXPECT_EQ(F().FastScan, 16);
  Click(6073);  // "High Level Format"
  EXPECT_EQ(Shown(6077), "(Default)");
  EXPECT_EQ(Shown(6076), "NewMP Or ReMP");
  for (int off : {6077, 6075, 6117, 6078}) EXPECT_FALSE(Enabled(off)) << off;
  ui::testing::SavePicture(page_.get(), "flash_page_high_level");
  // Scan Level under high level: only the first item leaves ECC on.
  Pick(6076, 2);
  EXPECT_FALSE(Enabled(6077));
  // Returning to high level left ECC off. Picking a scan level decides it anew: item 2 keeps it
  // off and item 0 turns it on.
  Pick(6076, 0);
  EXPECT_TRUE(Enabled(6077));
  // Low level is selected first so that the jump to high level caused by the next pick is visible.
  Click(6074);
  Pick(6070, 2);  // "LLF Set Optimize"
  EXPECT_TRUE(Radio(6073)->isChecked());
  for (int off : {6073, 6074, 6075, 6076, 6077, 6117}) EXPECT_FALSE(Enabled(off)) << off;
  // Advanced stays usable here although the page shows high level; a plain click on High Level
  // Format disables it.
  EXPECT_TRUE(Enabled(6078));
  EXPECT_FALSE(Box(6117)->isChecked());
  EXPECT_EQ(List(6077)->currentIndex(), 0);
  ASSERT_EQ(Collect(), 0);
  EXPECT_EQ(F().ScanMode, 0);
  EXPECT_EQ(F().OptimizeType, 2);
  EXPECT_EQ(F().FastScan, 0);
}

TEST_F(FlashSettingPage, FillWithLlfSetOptimizeAndLowLevelFromTheRecord) {
  struct Row {
    int optimize, scan_mode, scan_level, ecc;
    bool high_checked;
    int shown_level, shown_ecc;
    bool advanced, ecc_on;
  };
  // Each row stores a scan level and an ECC index other than 0, so a reset shows. In the first row
  // the stored low level, level 3 and ECC 9 come up as high level with both lists at item 0.
  const Row rows[] = {
      {2, 1, 3, 9, true, 0, 0, true, false},   // LLF Set Optimize forces high level
      {0, 1, 3, 9, false, 3, 9, true, true},   // low level keeps the stored choices
      {1, 0, 4, 9, true, 4, 9, false, false},  // high level: ECC off, its value still shown
  };
  for (const Row& r : rows) {
    F().OptimizeType = static_cast<BYTE>(r.optimize);
    F().ScanMode = r.scan_mode;
    F().ScanLevel = static_cast<BYTE>(r.scan_level);
    F().ECC = static_cast<BYTE>(r.ecc);
    Open();
    EXPECT_EQ(Radio(6073)->isChecked(), r.high_checked) << r.optimize;
    EXPECT_EQ(List(6076)->currentIndex(), r.shown_level) << r.optimize;
    EXPECT_EQ(List(6077)->currentIndex(), r.shown_ecc) << r.optimize;
    EXPECT_EQ(Enabled(6078), r.advanced) << r.optimize;
    EXPECT_EQ(Enabled(6077), r.ecc_on) << r.optimize;
  }
}

TEST_F(FlashSettingPage, MixedNumbersOnOffListsAndIndexesBeyondTheirLists) {
  struct Row {
    int stored;
    const char* shown;
    int collected;
  };
  // The valid range is 1 to 18. 0 and 19 lie just outside it and come up as "1", and the collect
  // then writes that 1 over the stored value; 7 and 18 pass through unchanged.
  for (Row r : {Row{0, "1", 1}, Row{19, "1", 1}, Row{7, "7", 7}, Row{18, "18", 18}}) {
    F().MixedFuncAtBinNum = static_cast<BYTE>(r.stored);
    F().MixedFuncVXType = static_cast<BYTE>(r.stored);
    Open();
    EXPECT_EQ(Edit(1032)->text().toStdString(), r.shown) << r.stored;
    EXPECT_EQ(Edit(1033)->text().toStdString(), r.shown) << r.stored;
    ASSERT_EQ(Collect(), 0);
    EXPECT_EQ(F().MixedFuncAtBinNum, r.collected) << r.stored;
    EXPECT_EQ(F().MixedFuncVXType, r.collected) << r.stored;
  }
  // The edit is disabled, so typed keys would not reach it and the text is set directly. 257 is
  // judged by its low 8 bits, 257 - 256 = 1, which is in range: the text stays and the byte stored
  // is 1.
  Edit(1032)->setText("257");
  EXPECT_EQ(Edit(1032)->text(), "257");
  ASSERT_EQ(Collect(), 0);
  EXPECT_EQ(F().MixedFuncAtBinNum, 1);

  // An on/off list treats only 1 as on. The 5 shows as "Disable" and is collected as 0, unlike the
  // plain index lists below, which keep a value they cannot show.
  F().PartialSorting = 5;
  F().EnableMixedFunction = 1;
  F().FlashChannel = 1;
  // The ECC list has items 0 to 16, so 17 is the first index past its end.
  F().ECC = 17;
  F().FlashNum = 2;  // beyond "(Default)" alone
  F().FlashReadCycleTime = 3;
  F().ScanMode = 1;
  F().InitITimeout = 321;
  platform::CopyToField(F().FlashTypeName, 64, u"detected");
  Open();
  EXPECT_EQ(Shown(6085), "Disable");
  EXPECT_EQ(Shown(6090), "Enable");
  // With no item selected, the collect keeps the value already in the record, so opening the page
  // and pressing OK does not lose a 17 that the list cannot show.
  for (int id : {6067, 6077, 6066}) EXPECT_EQ(List(id)->currentIndex(), -1) << id;
  EXPECT_EQ(Shown(6068), "41ns");
  ASSERT_EQ(Collect(), 0);
  EXPECT_EQ(F().PartialSorting, 0);
  EXPECT_EQ(F().EnableMixedFunction, 1);
  EXPECT_EQ(F().FlashChannel, 1);
  EXPECT_EQ(F().ECC, 17);
  EXPECT_EQ(F().FlashNum, 2);
  EXPECT_EQ(F().FlashReadCycleTime, 3);
  // The timeout and the detected flash name must come through the fill and the collect untouched.
  EXPECT_EQ(F().InitITimeout, 321);
  EXPECT_EQ(std::u16string(platform::FieldText(F().FlashTypeName)), u"detected");
}

// Acts on the Advanced dialog once it runs modally.
void OnAdvanced(std::function<void(CAdvanced*)> act) {
  // Queue this before the click that opens the dialog: the click does not return until the dialog
  // closes, and the zero timer fires inside the dialog's own event loop. The action is captured by
  // value because this function has returned by then.
  QTimer::singleShot(0, [act] {
    auto* dlg = dynamic_cast<CAdvanced*>(QApplication::activeModalWidget());
    ASSERT_NE(dlg, nullptr);
    act(dlg);
  });
}

void PickIn(QWidget* dlg, int id, int position) {
  // Pick() reaches only controls of page_; this one looks the list up in the given dialog. A
  // failed pick is reported with the control number and the run goes on, so the dialog still gets
  // its closing click.
  EXPECT_TRUE(dialogs_test::PickItem(ui::Control<QComboBox>(dlg, id), position)) << id;
}

TEST_F(FlashSettingPage, AdvancedKeepsItsValuesBetweenRunsAndReachesTheRecord) {
  // The Advanced button is disabled under plain high level, so the page is opened at low level.
  F().ScanMode = 1;
  F().Pattern = 1;
  F().CacheProgram = 2;
  F().LLFScanTimes = 3;
  Open();
  // First run: every list changed, 300 scans, both boxes, OK.
  OnAdvanced([](CAdvanced* dlg) {
    EXPECT_EQ(ui::FromQ(dlg->windowTitle()), u"Advanced");
    EXPECT_EQ(ui::Control<QComboBox>(dlg, 6089)->currentIndex(), 1);
    EXPECT_EQ(ui::Control<QComboBox>(dlg, 6095)->currentIndex(), 2);
    EXPECT_EQ(ui::Control<QLineEdit>(dlg, 6092)->text(), "3");
    ui::testing::SavePicture(dlg, "flash_page_advanced");
    PickIn(dlg, 6089, 3);
    PickIn(dlg, 6094, 2);
    PickIn(dlg, 6095, 1);
    PickIn(dlg, 6096, 2);
    PickIn(dlg, 6533, 1);
    auto* times = ui::Control<QLineEdit>(dlg, 6092);
    // Selecting the old "3" makes the typed digits replace it instead of adding to it.
    times->selectAll();
    QTest::keyClicks(times, "300");
    // The point lies at the left end, on the box itself. The middle of a wide check box can fall
    // beyond its text, where Qt ignores the click.
    QTest::mouseClick(ui::Control<QCheckBox>(dlg, 6091), Qt::LeftButton, {}, QPoint(7, 8));
    QTest::mouseClick(ui::Control<QCheckBox>(dlg, 6540), Qt::LeftButton, {}, QPoint(7, 8));
    QTest::mouseClick(ui::Control<QPushButton>(dlg, 6237), Qt::LeftButton);
  });
  Click(6078);
  // The page keeps one Advanced object for all runs, so this reference also shows the state after
  // the second run. The values reach the record only with Collect().
  CAdvanced& a = page_->Advanced();
  EXPECT_EQ(a.Pattern, 3);
  EXPECT_EQ(a.ScanBlockMode, 2);
  EXPECT_EQ(a.CacheProgram, 1);
  EXPECT_EQ(a.MultiPlane, 2);
  EXPECT_EQ(a.SortingCapacityType, 1);
  EXPECT_EQ(a.LLFScanTimes, 300);
  EXPECT_EQ(a.LLFRevise, 1);
  EXPECT_EQ(a.CompareOptimization, 1);
  // Second run shows what OK stored; every list changed again, then Cancel.
  OnAdvanced([](CAdvanced* dlg) {
    EXPECT_EQ(ui::Control<QComboBox>(dlg, 6089)->currentIndex(), 3);
    EXPECT_EQ(ui::Control<QComboBox>(dlg, 6533)->currentIndex(), 1);
    EXPECT_EQ(ui::Control<QLineEdit>(dlg, 6092)->text(), "300");
    EXPECT_TRUE(ui::Control<QCheckBox>(dlg, 6540)->isChecked());
    for (int id : {6089, 6094, 6095, 6096, 6533}) PickIn(dlg, id, 0);
    QTest::mouseClick(ui::Control<QPushButton>(dlg, 6238), Qt::LeftButton);
  });
  Click(6078);
  EXPECT_EQ(a.Pattern, 3);
  EXPECT_EQ(a.MultiPlane, 2);
  EXPECT_EQ(a.LLFScanTimes, 300);
  ASSERT_EQ(Collect(), 0);
  EXPECT_EQ(F().Pattern, 3);
  EXPECT_EQ(F().ScanBlockMode, 2);
  EXPECT_EQ(F().CacheProgram, 1);
  EXPECT_EQ(F().MultiPlane, 2);
  EXPECT_EQ(F().SortingCapacityType, 1);
  // The Advanced object holds the full 300, but the record field is a byte: 300 - 256 = 44.
  EXPECT_EQ(F().LLFScanTimes, 44);  // 300 in 8 bits
  EXPECT_EQ(F().LLFRevise, 1);
  EXPECT_EQ(F().CompareOptimization, 1);
}

TEST_F(FlashSettingPage, AdvancedRefusesANonIntegerAndEnterStoresAllEight) {
  F().ScanMode = 1;
  Open();
  prompts_.ExpectMessage();
  bool still_open = false;
  // Capturing the local by reference works because the click on Advanced returns only after this
  // action has run.
  OnAdvanced([&still_open](CAdvanced* dlg) {
    PickIn(dlg, 6094, 1);
    auto* times = ui::Control<QLineEdit>(dlg, 6092);
    times->selectAll();
    QTest::keyClicks(times, "abc");
    QTest::mouseClick(ui::Control<QPushButton>(dlg, 6237), Qt::LeftButton);
    // Read between the refused OK and the Escape, the only moment that shows whether the refusal
    // left the dialog open.
    still_open = dlg->isVisible();
    // Then Escape: the values as before the run.
    ui::testing::KeyClick(dlg, Qt::Key_Escape);
  });
  Click(6078);
  EXPECT_TRUE(still_open);
  EXPECT_EQ(Messages(), (std::vector<std::u16string>{u"QV520DIDero|Please enter an integer."}));
  CAdvanced& a = page_->Advanced();
  // Item 1 was picked before the refused OK, so a 0 here shows that nothing is stored when one
  // field fails.
  EXPECT_EQ(a.ScanBlockMode, 0);
  EXPECT_EQ(a.LLFScanTimes, 0);
  OnAdvanced([](CAdvanced* dlg) {
    PickIn(dlg, 6089, 2);
    PickIn(dlg, 6096, 1);
    auto* times = ui::Control<QLineEdit>(dlg, 6092);
    times->selectAll();
    QTest::keyClicks(times, "12");
    QTest::mouseClick(ui::Control<QCheckBox>(dlg, 6091), Qt::LeftButton, {}, QPoint(7, 8));
    // Return in the edit acts as OK, without a click on the button.
    QTest::keyClick(times, Qt::Key_Return);
  });
  Click(6078);
  EXPECT_EQ(a.Pattern, 2);
  EXPECT_EQ(a.MultiPlane, 1);
  EXPECT_EQ(a.LLFScanTimes, 12);
  EXPECT_EQ(a.LLFRevise, 1);
  EXPECT_TRUE(prompts_.Unexpected().empty());
}

TEST_F(FlashSettingPage, InTheFrameTheLeaveCheckAndOkReadThePageAndTheFileGetsItsValues) {
  const std::u16string station = platform::WindowsPath(station_);
  auto* page = new CChipSetting(prompts_, resources::UiLanguage::kEnglish, station);
  MPSettingPages pages = MakeStandInPages(prompts_, resources::UiLanguage::kEnglish);
  delete pages.flash;
  pages.flash = page;
  CMPSettingDlg frame(&record_, prompts_, resources::UiLanguage::kEnglish, nullptr, pages);
  frame.OnInitDialog();
  frame.show();
  auto in_page = [&](int id) { return ui::FindControl(page, id); };
  auto* optimize = qobject_cast<QComboBox*>(in_page(6070));
  // End jumps to the last item, which needs a percentage. Leaving that empty makes the page refuse
  // to be collected, and this blocks both ways out below.
  QTest::keyClick(optimize, Qt::Key_End);  // "Speed + SLC Optimize"
  // Two prompts are announced, one for the refused tab change and one for the refused OK.
  prompts_.ExpectMessage();
  prompts_.ExpectMessage();
  QTabBar* bar = frame.TabControl();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
  EXPECT_EQ(bar->currentIndex(), 0);
  EXPECT_TRUE(page->isVisible());
  QTest::mouseClick(ui::FindControl(&frame, 2002), Qt::LeftButton);
  EXPECT_TRUE(frame.isVisible());
  EXPECT_EQ(Messages(), (std::vector<std::u16string>{kValueError, kValueError}));
  QTest::keyClicks(qobject_cast<QLineEdit*>(in_page(6072)), "5");
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
  EXPECT_EQ(bar->currentIndex(), 1);
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
  QTest::mouseClick(in_page(6074), Qt::LeftButton, {}, QPoint(7, in_page(6074)->height() / 2));
  QTest::mouseClick(ui::FindControl(&frame, 2002), Qt::LeftButton);
  EXPECT_EQ(frame.result(), ui::kIdOk);
  ASSERT_TRUE(settings::SaveStationSettings(record_, station));
  auto ini = IniValues(station_);
  EXPECT_EQ(ini["FlashSetting.OptimizeType"], "3");
  EXPECT_EQ(ini["FlashSetting.ChangeOptimize"], "1");
  EXPECT_EQ(ini["FlashSetting.ChangeTypePercentage"], "5");
  EXPECT_EQ(ini["FlashSetting.ScanMode"], "1");
  // The file holds the list index, 13, for the item that reads "12".
  EXPECT_EQ(ini["FlashSetting.ECC"], "13");
  EXPECT_EQ(ini["FlashSetting.ScanLevel"], "1");
  EXPECT_EQ(ini["FlashSetting.LLFCheck"], "2");
  EXPECT_EQ(ini["FlashSetting.MixedFuncAtBinNum"], "1");
  // Two prompts had already been counted above, so the same number here means that the later
  // clicks and the save raised none.
  EXPECT_EQ(Messages().size(), 2u);
  EXPECT_TRUE(prompts_.Unexpected().empty());
}

// The station's own container names its entries by the whole 16-digit flash ID,
// of which the page keeps 12: Manual Selection, OK and the station's save, then
// the frame opened again on the file and OK, find the same entry, and a drive
// finds its card mode by the stored flash.
TEST_F(FlashSettingPage, ManualSelectionSurvivesAReopenAndTheDrivesFindTheirCardMode) {
  const std::u16string kEntry = u"PN64_983A98A37651081C_02_TG";
  // These bins carry a real card-mode table as their body, because the drive at the end loads the
  // table as well as finding the name.
  auto bin = [](const std::u16string& name) {
    tools::Built built = tools::BuildNamedBin(name, device::testing::SampleTable().Body());
    EXPECT_TRUE(built.ok()) << built.error;
    return tools::ContainerBin{name, built.bytes};
  };
  // All three entries share the 16-digit ID. The wanted one differs from the first only in its CE
  // count and from the last only in its name, so a search by ID alone would select the wrong
  // entry.
  const std::string bins = folder_.Write(
      "station.bin", Container({bin(u"CARDMODE_PN64_983A98A37651081C_01_TG"), bin(u"CARDMODE_" + kEntry),
                                bin(u"CARDMODE_PN32_983A98A37651081C_02_TG")}));
  WriteStationFile(station_, bins, "");
  const std::u16string station = platform::WindowsPath(station_);
  ASSERT_EQ(settings::LoadStationSettings(record_, station), 1);
  // Round 0 makes the choice by hand; round 1 touches neither the list nor the box and must find
  // both set from the loaded file.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto* page = new CChipSetting(prompts_, resources::UiLanguage::kEnglish, station);
    std::unique_ptr<CMPSettingDlg> frame = dialogs_test::OpenFrameWith(record_, prompts_, {.flash = page});
    auto* list = qobject_cast<QComboBox*>(ui::FindControl(page, 6058));
    auto* manual = qobject_cast<QCheckBox*>(ui::FindControl(page, 6059));
    if (round == 0) {
      ASSERT_TRUE(dialogs_test::PickItem(list, 1));
      dialogs_test::ClickControl(manual);
      ui::testing::SavePicture(frame.get(), "flash_page_manual_selection");
    }
    // In round 1 the stored ID is 983A98A37651, the first 12 of 16 digits. No entry equals the
    // target as a whole, so it is found by those 12 digits together with name, CE count and
    // interface.
    EXPECT_EQ(ui::FromQ(list->currentText()), kEntry);
    EXPECT_TRUE(manual->isChecked());
    dialogs_test::ClickFrameTab(*frame, 4);  // OK from another tab
    dialogs_test::ClickFrameOk(*frame);
    EXPECT_EQ(frame->result(), ui::kIdOk);
    EXPECT_TRUE(Messages().empty());
    // The main window saves the record; the next start loads it.
    ASSERT_TRUE(settings::SaveStationSettings(record_, station));
    // Going back to the defaults first ensures that the forced flash seen afterwards comes from
    // the file and not from memory.
    record_ = settings::DefaultSettings();
    ASSERT_EQ(settings::LoadStationSettings(record_, station), 1);
  }
  EXPECT_EQ(F().ForceFlash, 1);
  EXPECT_EQ(platform::FieldText(F().ForceFlashName), u"PN64");
  EXPECT_EQ(platform::FieldText(F().FlashID), u"983A98A37651");
  EXPECT_EQ(F().CENum, 2);
  EXPECT_EQ(F().FlashInterface, 1);
  platform::FakeClock clock;
  device::CK641A drive(3, &record_, clock);
  // The drive too has only the 12 stored digits to go by, yet it must arrive at the full 16-digit
  // entry, the same one the page selected.
  ASSERT_EQ(drive.GetCardModePartNoText(5), 1);
  EXPECT_EQ(drive.CardModeText(), kEntry);
  EXPECT_EQ(drive.GetCardModeTableBySetting(nullptr), 1);
  EXPECT_TRUE(prompts_.Unexpected().empty());
}

}  // namespace
}  // namespace qv::dialogs
