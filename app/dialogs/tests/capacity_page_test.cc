/*
 * Drives the capacity page, its bin grade dialog and the page inside the settings frame through
 * real widgets found by control id, and checks what lands in the settings record. A test writes
 * the record's capacity section, opens a page filled from it, types and clicks, then collects: 0
 * means written back, -1 means refused. Message boxes and colour choosers are answered by scripted
 * prompts, queued before the click that raises them. The bin grade dialog is modal, so what a test
 * does in it is queued on a timer before the click that runs it.
 */
#include "dialogs/capacity_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QtTest/QTest>
#include <cstring>

#include "dialog_test_util.h"
#include "frame_fixture.h"
#include "operator_actions.h"
#include "platform/text.h"
#include "settings/settings_file.h"
#include "ui/message_pump.h"
#include "ui/qt_text.h"
#include "ui_test_util.h"

namespace qv::dialogs {
namespace {

using dialogs_test::TypeOver;

using dialogs_test::IniValues;

// Tests compare the whole string, including the part before the bar, so a change on either side of
// it shows up.
const std::u16string kValueError = u"QV520DIDero|Input Value Error, Please Check Again!";
const std::u16string kBinError = u"QV520DIDero|Bin Value Input Error, Please Check Again!";
const std::u16string kBinMinimum = u"QV520DIDero|Bin Capacity MUST Larger than 5 MB";
const std::u16string kInteger = u"QV520DIDero|Please enter an integer.";
const std::u16string kReserveRange = u"QV520DIDero|Please enter an integer between 0 and 60.";

// Acts on the bin grade dialog once it runs modally. A dialog the action leaves
// open is a failure and is closed, so that the test goes on.
void OnBinGrade(std::function<void(CCapacityBin*)> act) {
  // The timer fires only once an event loop runs, and that is the dialog's own modal loop, nested
  // inside the click that opens it. This call therefore has to come before that click; made after
  // it, the click would wait with nobody to end the dialog.
  QTimer::singleShot(0, [act] {
    auto* dlg = dynamic_cast<CCapacityBin*>(QApplication::activeModalWidget());
    // ASSERT returns from this lambda only, not from the test, so later checks still run when no
    // bin grade dialog was found.
    ASSERT_NE(dlg, nullptr);
    act(dlg);
    if (dlg->isVisible()) {
      ADD_FAILURE() << "bin grade dialog left open";
      // Ending the modal loop lets the click that opened the dialog return.
      dlg->done(ui::kIdCancel);
    }
  });
}

QLineEdit* EditIn(QWidget* root, int id) { return ui::Control<QLineEdit>(root, id); }
void ClickIn(QWidget* root, int id) { dialogs_test::ClickControl(dialogs_test::ControlOf(root, id)); }

// The colour of a swatch's middle pixel as the screen shows it.
ui::ColorRef PixelOf(QWidget* swatch) {
  // The middle is taken from the image's own size, not the widget's, because a grab on a scaled
  // display has more pixels than the widget has units.
  const QImage image = swatch->grab().toImage();
  const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
  return ui::Rgb(c.red(), c.green(), c.blue());
}

// Shared setup: a record with default settings, a scripted prompt source and one page at a time.
// The member order matters: messages_ is built from prompts_, and page_, which is given prompts_,
// is declared after it and so destroyed before it.
class CapacityPage : public ::testing::Test {
 protected:
  CapacityPage() : record_(settings::DefaultSettings()), pump_(loop_) {}
  // May be called again within a test. The new page is filled from the record as it stands,
  // including whatever an earlier Collect wrote, and replaces the previous page.
  void Open(resources::UiLanguage language = resources::UiLanguage::kEnglish) {
    page_ = std::make_unique<CCapacity>(prompts_, language);
    page_->FillPage(C());
    page_->show();
  }
  QWidget* W(int id) { return dialogs_test::ControlOf(page_.get(), id); }
  QLineEdit* Edit(int id) { return qobject_cast<QLineEdit*>(W(id)); }
  QRadioButton* Radio(int id) { return qobject_cast<QRadioButton*>(W(id)); }
  void Click(int id) { dialogs_test::ClickControl(W(id)); }
  int Collect() { return page_->CollectPage(C()); }
  // The message boxes shown since the last call.
  std::vector<std::u16string> Messages() { return messages_(); }
  _stCapacitySetting& C() { return record_.CapacitySetting; }
  // The order is extra reserve, min, max, bad block, the same as in the expected arrays.
  std::array<bool, 4> Enables() {
    return {W(6007)->isEnabled(), W(6014)->isEnabled(), W(6015)->isEnabled(), W(6010)->isEnabled()};
  }

  _stDIDeroSetting record_;
  platform::MessageLoop loop_;
  ui::MessagePump pump_;
  ui::ScriptedPrompts prompts_;
  std::unique_ptr<CCapacity> page_;
  dialogs_test::NewMessages messages_{prompts_};
};

TEST_F(CapacityPage, FillShowsTheRecordWithTheReserveClampedAndCollectGivesItBack) {
  C().Type = 1;
  // One above the limit of 60, so the edit has to show 60 while the record still holds 61 until
  // the collect.
  C().ExtraReserve = 61;
  C().Min = 100;
  C().Max = 900;
  C().BadBlock = 7;
  platform::CopyToField(C().SectorModeString, 260, u"Sec");
  C().ShowMPTime_MPed = 0;
  C().ShowSortMode_Detech = 0;
  C().SubStatusTextColor_MPed = 2;
  C().MainStatusTextColor_Detech = 9;  // beyond the list
  Open();
  EXPECT_TRUE(Radio(6002)->isChecked());
  EXPECT_EQ(Edit(6007)->text(), "60");
  EXPECT_EQ(Edit(6014)->text(), "100");
  EXPECT_EQ(Edit(6010)->text(), "7");
  EXPECT_EQ(Edit(6548)->text(), "Sec");
  // Type 1 leaves only the extra reserve edit enabled; the other edits still show their values.
  EXPECT_EQ(Enables(), (std::array<bool, 4>{true, false, false, false}));
  EXPECT_FALSE(ui::Control<QCheckBox>(page_.get(), 6576)->isChecked());
  EXPECT_FALSE(ui::Control<QCheckBox>(page_.get(), 6559)->isChecked());
  EXPECT_TRUE(ui::Control<QCheckBox>(page_.get(), 6577)->isChecked());
  EXPECT_EQ(ui::Control<QComboBox>(page_.get(), 6570)->currentIndex(), 2);
  // An index of 9 selects nothing in the list. The collect further down must then leave the stored
  // 9 alone and not write -1 over it.
  EXPECT_EQ(ui::Control<QComboBox>(page_.get(), 6563)->currentIndex(), -1);
  EXPECT_EQ(Edit(6010)->maxLength(), 2);
  EXPECT_EQ(Edit(6014)->maxLength(), 6);
  // The number edits take digits only.
  Edit(6007)->clear();
  // The filter drops the x and the minus sign key by key and lets the 5 through.
  QTest::keyClicks(Edit(6007), "x5-");
  EXPECT_EQ(Edit(6007)->text(), "5");
  ui::testing::SavePicture(page_.get(), "capacity_page");
  // This box started unchecked from a stored 0, so one click must come back from the collect as 1,
  // while the untouched box 6559 keeps its 0.
  Click(6576);
  ASSERT_EQ(Collect(), 0);
  EXPECT_EQ(C().Type, 1);
  EXPECT_EQ(C().ExtraReserve, 5);
  // Max survives the collect although its edit is disabled for this type.
  EXPECT_EQ(C().Max, 900);
  EXPECT_EQ(C().ShowMPTime_MPed, 1);
  EXPECT_EQ(C().ShowSortMode_Detech, 0);
  EXPECT_EQ(C().MainStatusTextColor_Detech, 9);
  EXPECT_EQ(C().SubStatusTextColor_MPed, 2);
  EXPECT_EQ(platform::FieldText(C().SectorModeString), u"Sec");
  EXPECT_TRUE(Messages().empty());
}

TEST_F(CapacityPage, FixCapacityChecksMinAgainstMaxAndTheIntegerPromptComesFirst) {
  C().Type = 3;
  struct Row {
    const char *min, *max;
    int result;
    std::vector<std::u16string> messages;
  };
  // Equal values are allowed: 100 and 100 pass, while 101 over 100 is refused with one message.
  const Row rows[] = {
      {"100", "100", 0, {}},
      {"101", "100", -1, {kValueError}},
      {"0", "5", 0, {}},
  };
  for (const Row& r : rows) {
    Open();
    for (std::size_t i = 0; i < r.messages.size(); ++i) prompts_.ExpectMessage();
    TypeOver(Edit(6014), r.min);
    TypeOver(Edit(6015), r.max);
    // Taken after typing and just before the collect. Comparing the whole block afterwards shows
    // that a refused collect wrote no field at all, not only that Min and Max stayed.
    const _stCapacitySetting before = C();
    EXPECT_EQ(Collect(), r.result) << r.min;
    EXPECT_EQ(Messages(), r.messages) << r.min;
    if (r.result < 0) {
      EXPECT_EQ(std::memcmp(&C(), &before, sizeof before), 0);
    } else {
      EXPECT_EQ(C().Min, std::atoi(r.min));
      EXPECT_EQ(C().Max, std::atoi(r.max));
    }
  }
  // Text that is not a number draws the framework's prompt, and the collect
  // stops there with nothing written.
  Open();
  prompts_.ExpectMessage();
  TypeOver(Edit(6014), "100");
  TypeOver(Edit(6015), "100");
  // The page takes in a valid pair first, so the refusal below can come only from the text set
  // after this.
  page_->UpdateData(true);
  // QLineEdit applies its validator to keystrokes but not to setText, which is how letters get
  // into a digits-only edit here.
  Edit(6014)->setText("abc");  // pasted past the digit filter
  const _stCapacitySetting before = C();
  EXPECT_EQ(Collect(), -1);
  // Exactly one message: the integer prompt ends the collect before the check of min against max
  // could add its own.
  EXPECT_EQ(Messages(), (std::vector<std::u16string>{kInteger}));
  EXPECT_EQ(std::memcmp(&C(), &before, sizeof before), 0);
}

TEST_F(CapacityPage, EachRadioSetsItsEditsAndBinRunsTheTableLeavingThemAsTheyWere) {
  C().Type = 3;
  Open();
  struct Row {
    int radio;
    std::array<bool, 4> enables;  // 6007, 6014, 6015, 6010
  };
  // The rows depend on their order. The bin radio 6003 changes no edit, so its expected state is
  // that of the row before: after 6002 only the reserve edit is enabled, after 6005 only the bad
  // block edit.
  const Row rows[] = {
      {6001, {false, false, false, false}}, {6002, {true, false, false, false}},
      {6003, {true, false, false, false}},  {6004, {false, true, true, false}},
      {6005, {false, false, false, true}},  {6003, {false, false, false, true}},
  };
  int bin_runs = 0;
  for (const Row& r : rows) {
    // The dialog runs inside the click on 6003, so its action is queued first. Button 6239 is
    // Cancel.
    if (r.radio == 6003) {
      OnBinGrade([&bin_runs](CCapacityBin* dlg) {
        ++bin_runs;
        ClickIn(dlg, 6239);
      });
    }
    Click(r.radio);
    EXPECT_TRUE(Radio(r.radio)->isChecked()) << r.radio;
    EXPECT_EQ(Enables(), r.enables) << r.radio;
    // The radio ids 6001 to 6005 stand for types 0 to 4, so 6004 gives 3.
    EXPECT_EQ(page_->GetCapacityType(), r.radio - 6001);
  }
  EXPECT_EQ(bin_runs, 2);
  ASSERT_EQ(Collect(), 0);
  // The last row clicked 6003, which is 6003 - 6001 = 2. Cancelling the bin grade dialog does not
  // take the radio back.
  EXPECT_EQ(C().Type, 2);
  // A type above 4 checks no radio and changes no edit.
  C().Type = 7;
  Open();
  for (int id = 6001; id <= 6005; ++id) EXPECT_FALSE(Radio(id)->isChecked()) << id;
  // With no matching type the four edits stay as a new page has them, all enabled.
  EXPECT_EQ(Enables(), (std::array<bool, 4>{true, true, true, true}));
}

TEST_F(CapacityPage, AScriptedColourForSectorChangesOnlyThatColourAndSwatch) {
  C().BlockModeColor = 0x0000FF;
  C().PageModeColor = 0x00FF00;
  C().SectorModeColor = 0x00FF00;
  C().SpeedFirstColor = 0xFF0000;
  C().CapacityFirstColor = 0x808080;
  Open();
  const int swatches[5] = {6549, 6550, 6551, 6552, 6553};
  std::array<ui::ColorRef, 5> before{};
  // The colours are read from the painted swatches before any choice, so the four that must not
  // change can be compared with themselves.
  for (int i = 0; i < 5; ++i) before[i] = PixelOf(W(swatches[i]));
  EXPECT_EQ(before[0], 0x0000FFu);  // red: its low byte
  EXPECT_EQ(before[3], 0xFF0000u);
  prompts_.Expect({ui::PromptKind::kColour, ui::kResultOk, {}, ui::Rgb(0x12, 0x34, 0x56)});
  Click(6551);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(PixelOf(W(swatches[i])), i == 2 ? ui::Rgb(0x12, 0x34, 0x56) : before[i]) << i;
  }
  // A chooser cancelled keeps the colour.
  prompts_.Expect({ui::PromptKind::kColour, ui::kResultCancel, {}, 0});
  Click(6549);
  // Taken after both choosers but before the collect, so it still holds the old sector colour.
  // Changing that one field in a copy gives the exact block the collect has to produce.
  const _stCapacitySetting untouched = C();
  ASSERT_EQ(Collect(), 0);
  // Red is the low byte: 0x12 + (0x34 << 8) + (0x56 << 16) = 0x563412.
  EXPECT_EQ(C().SectorModeColor, 0x563412);
  EXPECT_EQ(C().BlockModeColor, 0x0000FF);
  EXPECT_EQ(C().PageModeColor, 0x00FF00);
  EXPECT_EQ(C().SpeedFirstColor, 0xFF0000);
  EXPECT_EQ(C().CapacityFirstColor, 0x808080);
  _stCapacitySetting expected = untouched;
  expected.SectorModeColor = 0x563412;
  EXPECT_EQ(std::memcmp(&C(), &expected, sizeof expected), 0);
  // Both scripted answers were used up, so the cancelled chooser did open; without this the
  // unchanged colour would prove little.
  EXPECT_EQ(prompts_.Pending(), 0u);
}

TEST_F(CapacityPage, ColourSourcesKeepTheirOrderInEveryLanguage) {
  struct Row {
    resources::UiLanguage language;
    std::array<const char16_t*, 3> items;
  };
  const Row rows[] = {
      {resources::UiLanguage::kEnglish, {u"BIN Level(Default)", u"Sort Mode", u"Optimize Mode"}},
      {resources::UiLanguage::kTraditionalChinese, {u"BIN 等級(預設)", u"排序模式", u"最佳化模式"}},
      {resources::UiLanguage::kSimplifiedChinese, {u"BIN 等级(默认)", u"排序模式", u"优化模式"}},
  };
  for (const Row& r : rows) {
    Open(r.language);
    // The record stores the index of the chosen item, not its text. If one language listed the
    // items in another order, the same record would mean another colour source there.
    for (int id : {6563, 6565, 6568, 6570}) {
      auto* list = ui::Control<QComboBox>(page_.get(), id);
      ASSERT_EQ(list->count(), 3) << id;
      for (int i = 0; i < 3; ++i) EXPECT_EQ(ui::FromQ(list->itemText(i)), r.items[i]) << id;
    }
    // Index 1 is the sort-mode colour whatever the language.
    EXPECT_TRUE(dialogs_test::PickItem(ui::Control<QComboBox>(page_.get(), 6565), 1));
    ASSERT_EQ(Collect(), 0);
    EXPECT_EQ(C().SubStatusTextColor_Detech, 1);
  }
}

TEST_F(CapacityPage, FixFlagsRoundTripInTwentyBitsThroughTheTable) {
  struct Row {
    std::uint32_t stored, collected;
  };
  // There is one bit per bin, and 20 bits set make 0xFFFFF. In the second row bits 20 to 30 are
  // set as well and must be gone after a fill and a collect.
  for (Row r : {Row{0xFFFFF, 0xFFFFF}, Row{0x7FFFFFFF, 0xFFFFF}}) {
    C().BinFixCapacity = static_cast<int>(r.stored);
    Open();
    // Bit 19 belongs to the last bin, so this catches a loop that stops one short.
    EXPECT_EQ(page_->BinGrade().Table.fix[19], 1);
    ASSERT_EQ(Collect(), 0);
    EXPECT_EQ(static_cast<std::uint32_t>(C().BinFixCapacity), r.collected);
  }
}

// The bin grade dialog, run from the page's "Bin" radio.
class BinGrade : public CapacityPage {
 protected:
  // Gives the table two bins in use, 4000 and 2000, with a distinct colour for bin 1 and one SGAP
  // flag, so a reset or a restore has something visible to change.
  void SetUp() override {
    C().Type = 2;
    C().BinCapacity[0] = 4000;
    C().BinCapacity[1] = 2000;
    platform::CopyToField(C().BinName[0], 260, u"A");
    platform::CopyToField(C().BinName[1], 260, u"B");
    // The defaults have every bin fixed. Clearing them all means that a click on a Fix box in
    // these tests sets it.
    C().BinFixCapacity = 0;
    for (int k = 0; k < kBinCount; ++k) C().BinColor[k] = 0x00FF00;
    C().BinColor[1] = 0x0000FF;
    C().SelectBinSGAP[1][2] = 1;
    for (int& c : C().BinColorSGAP) c = 0x00FF00;
    // Built from the record and not read from the page, so comparisons with it do not depend on
    // how the page filled its own table.
    opening_ = BinTableOf(C());
    Open();
  }
  // Runs the dialog with `act` and returns the page's table afterwards.
  const BinTable& Run(std::function<void(CCapacityBin*)> act) {
    OnBinGrade(std::move(act));
    Click(6003);
    return page_->BinGrade().Table;
  }
  BinTable opening_;
};

// Types into consecutive edits from 6162, so bin 2 is 6164. Bins past the end of the list keep the
// text the dialog opened with.
void Capacities(CCapacityBin* dlg, std::initializer_list<const char*> values) {
  int k = 0;
  for (const char* v : values) TypeOver(EditIn(dlg, 6162 + k++), v);
}

TEST_F(BinGrade, OkChecksTheOrderAndStaysOpenOnAWrongOne) {
  struct Row {
    std::initializer_list<const char*> capacities;
    bool ends;
  };
  // Capacities must fall strictly while bins are in use. Two equal values break that, and so does
  // a bin in use after an empty one, as in 4000, 0, 1000.
  const Row rows[] = {
      {{"4000", "2000", "1000", "0"}, true},
      {{"4000", "4000"}, false},
      {{"4000", "0", "1000"}, false},
  };
  for (const Row& r : rows) {
    if (!r.ends) prompts_.ExpectMessage();
    bool open_after_ok = false;
    const BinTable& t = Run([&](CCapacityBin* dlg) {
      Capacities(dlg, r.capacities);
      ClickIn(dlg, 6240);
      open_after_ok = dlg->isVisible();
      // A refused OK leaves the dialog open, so the action has to cancel it; otherwise the helper
      // would report a failure.
      if (open_after_ok) ClickIn(dlg, 6239);
    });
    EXPECT_EQ(open_after_ok, !r.ends) << *r.capacities.begin();
    EXPECT_EQ(Messages(), r.ends ? std::vector<std::u16string>{} : std::vector<std::u16string>{kBinError});
    if (r.ends) {
      EXPECT_EQ(t.capacity[2], 1000);
    } else {
      EXPECT_EQ(t, page_->BinGrade().Table);
    }
  }
  ASSERT_EQ(Collect(), 0);
  // The 1000 comes from the first row. Both refused runs ended in Cancel, which brought back the
  // table they had opened with.
  EXPECT_EQ(C().BinCapacity[2], 1000);
  EXPECT_EQ(C().BinCapacity[3], 0);
}

// The first OK meets a fixed bin of 3, shows the minimum message, puts 5 into the edit and stays
// open. The second OK then sees 4000, 2000, 5, 0 and passes.
TEST_F(BinGrade, AFixedSmallBinIsRaisedToFiveAndAFixedEmptyBinPasses) {
  prompts_.ExpectMessage();
  std::string shown;
  const BinTable& t = Run([&](CCapacityBin* dlg) {
    Capacities(dlg, {"4000", "2000", "3"});
    ClickIn(dlg, 6184);  // Fix of bin 2
    ClickIn(dlg, 6185);  // Fix of bin 3, capacity 0
    ClickIn(dlg, 6240);
    // Copied out here, while the dialog and its edits still exist.
    shown = EditIn(dlg, 6164)->text().toStdString();
    ASSERT_TRUE(dlg->isVisible());
    ClickIn(dlg, 6240);  // with 5 shown it passes
  });
  EXPECT_EQ(shown, "5");
  EXPECT_EQ(Messages(), (std::vector<std::u16string>{kBinMinimum}));
  EXPECT_EQ(t.capacity[2], 5);
  EXPECT_EQ(t.fix[2], 1);
  EXPECT_EQ(t.fix[3], 1);
  EXPECT_EQ(t.capacity[3], 0);
  ASSERT_EQ(Collect(), 0);
  // Bits 2 and 3, for the two bins whose Fix boxes were clicked.
  EXPECT_EQ(C().BinFixCapacity, 0b1100);
}

TEST_F(BinGrade, ResetThenOkEmptiesTheTableAndResetThenCancelOrEscapeKeepsIt) {
  // Cancel, Escape and the close box each bring back the opening table.
  for (int way = 0; way < 3; ++way) {
    // Reset empties what the dialog shows at once, but the way out decides: leaving without OK has
    // to undo it.
    const BinTable& t = Run([way](CCapacityBin* dlg) {
      ClickIn(dlg, 6241);
      EXPECT_EQ(EditIn(dlg, 6202)->text(), "");
      EXPECT_EQ(EditIn(dlg, 6162)->text(), "0");
      if (way == 0) ClickIn(dlg, 6239);
      if (way == 1) QTest::keyClick(EditIn(dlg, 6162), Qt::Key_Escape);
      if (way == 2) dlg->close();
    });
    EXPECT_EQ(t, opening_) << way;
  }
  const BinTable& t = Run([](CCapacityBin* dlg) {
    ClickIn(dlg, 6241);
    ClickIn(dlg, 6240);
  });
  EXPECT_EQ(t, EmptyBinTable());
  ASSERT_EQ(Collect(), 0);
  EXPECT_EQ(platform::FieldText(C().BinName[0]), u"");
  EXPECT_EQ(C().BinCapacity[0], 0);
  // Bin 1 was red before the reset; green is the colour of an empty table.
  EXPECT_EQ(C().BinColor[1], 0x00FF00);
  EXPECT_EQ(C().SelectBinSGAP[1][2], 0);
}

TEST_F(BinGrade, ResetSgapClearsOnlyTheFlagsAndTheirColours) {
  // Gives G a colour other than the green from the setup, so that the reset has something to put
  // back.
  prompts_.Expect({ui::PromptKind::kColour, ui::kResultOk, {}, 0x0000FF});
  const BinTable& t = Run([](CCapacityBin* dlg) {
    ClickIn(dlg, 6381);  // colour of G
    EXPECT_EQ(PixelOf(ui::FindControl(dlg, 6381)), 0x0000FFu);
    ClickIn(dlg, 6300);  // S of bin 0
    // Typed before the SGAP reset and expected to survive it, like the bin colours and capacities.
    TypeOver(EditIn(dlg, 6202), "Q");
    ClickIn(dlg, 6242);
    EXPECT_FALSE(ui::Control<QCheckBox>(dlg, 6300)->isChecked());
    EXPECT_EQ(PixelOf(ui::FindControl(dlg, 6381)), 0x00FF00u);
    ClickIn(dlg, 6240);
  });
  // The flag at index 2 was set in the record during setup; the one on bin 0 was set by the click.
  // Both have to go.
  EXPECT_EQ(t.sgap[1], (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(t.sgap[0], (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(t.sgap_colour[1], kGreen);
  EXPECT_EQ(t.name[0], u"Q");
  EXPECT_EQ(t.colour[1], 0x0000FFu);
  EXPECT_EQ(t.capacity[1], 2000);
}

TEST_F(BinGrade, AColourChosenThenCancelledIsTheOldOneAndEnterRunsTheChecks) {
  // The answers are used in order: the first run takes 0x123456 and is cancelled, the second takes
  // 0x654321 and is kept.
  prompts_.Expect({ui::PromptKind::kColour, ui::kResultOk, {}, 0x123456});
  prompts_.Expect({ui::PromptKind::kColour, ui::kResultOk, {}, 0x654321});
  const BinTable& t = Run([](CCapacityBin* dlg) {
    ClickIn(dlg, 6248);  // bin 0
    EXPECT_EQ(PixelOf(ui::FindControl(dlg, 6248)), 0x123456u);
    ui::testing::SavePicture(dlg, "capacity_bin_grade");
    ClickIn(dlg, 6239);
  });
  EXPECT_EQ(t.colour[0], 0x00FF00u);
  // Enter: OK with its checks, so a wrong order keeps the dialog open.
  prompts_.ExpectMessage();
  bool open_after_enter = false;
  Run([&open_after_enter](CCapacityBin* dlg) {
    ClickIn(dlg, 6249);  // bin 1
    // Equal to bin 0's 4000, so Enter has to be refused; the 100 typed next restores a falling
    // order and lets the dialog end.
    TypeOver(EditIn(dlg, 6163), "4000");
    QTest::keyClick(EditIn(dlg, 6163), Qt::Key_Return);
    open_after_enter = dlg->isVisible();
    TypeOver(EditIn(dlg, 6163), "100");
    QTest::keyClick(EditIn(dlg, 6163), Qt::Key_Return);
  });
  EXPECT_TRUE(open_after_enter);
  EXPECT_EQ(Messages(), (std::vector<std::u16string>{kBinError}));
  EXPECT_EQ(page_->BinGrade().Table.colour[1], 0x654321u);
  EXPECT_EQ(page_->BinGrade().Table.capacity[1], 100);
}

TEST_F(BinGrade, ANameWithACommaIsRefused) {
  prompts_.ExpectMessage();
  const BinTable& t = Run([](CCapacityBin* dlg) {
    EXPECT_EQ(EditIn(dlg, 6203)->maxLength(), 2);
    // Two characters fit the edit's limit, so only the check on OK can stop the comma. Names are
    // saved as one comma-separated list, where it would split the name in two.
    TypeOver(EditIn(dlg, 6203), "A,");
    ClickIn(dlg, 6240);
    ASSERT_TRUE(dlg->isVisible());
    TypeOver(EditIn(dlg, 6203), "A2");
    ClickIn(dlg, 6240);
  });
  EXPECT_EQ(Messages(), (std::vector<std::u16string>{kBinError}));
  EXPECT_EQ(t.name[1], u"A2");
}

// The frame with the capacity page and the stand-ins of the other pages.
class CapacityInFrame : public CapacityPage {
 protected:
  void OpenFrame() {
    // Set before the frame opens, because opening it can already run the bin grade dialog, whose
    // action uses this pointer.
    page = new CCapacity(prompts_, resources::UiLanguage::kEnglish);
    frame = dialogs_test::OpenFrameWith(record_, prompts_, {.capacity = page});
  }
  void ClickTab(int tab) { dialogs_test::ClickFrameTab(*frame, tab); }
  void Ok() { dialogs_test::ClickFrameOk(*frame); }
  QLineEdit* PageEdit(int id) { return EditIn(page, id); }
  CCapacity* page = nullptr;
  std::unique_ptr<CMPSettingDlg> frame;
};

TEST_F(CapacityInFrame, LeavingTheTabAndOkRefuseWhatThePageRefuses) {
  C().Type = 3;
  OpenFrame();
  ClickTab(3);
  ASSERT_TRUE(page->isVisible());
  TypeOver(PageEdit(6014), "101");
  TypeOver(PageEdit(6015), "100");
  // Two messages are expected, one for trying to leave the tab and one for OK. Each attempt runs
  // the page's check anew.
  prompts_.ExpectMessage();
  prompts_.ExpectMessage();
  ClickTab(4);
  EXPECT_EQ(frame->TabControl()->currentIndex(), 3);
  EXPECT_TRUE(page->isVisible());
  Ok();
  EXPECT_TRUE(frame->isVisible());
  EXPECT_EQ(Messages(), (std::vector<std::u16string>{kValueError, kValueError}));
  // Type 1 with 61 typed: the framework's range prompt keeps the tab by itself.
  prompts_.ExpectMessage();
  ClickIn(page, 6002);
  TypeOver(PageEdit(6007), "61");
  ClickTab(4);
  EXPECT_EQ(frame->TabControl()->currentIndex(), 3);
  // Only the range prompt appears; the page's own value error must not follow it.
  EXPECT_EQ(Messages(), (std::vector<std::u16string>{kReserveRange}));
  TypeOver(PageEdit(6007), "60");
  ClickTab(4);
  EXPECT_EQ(frame->TabControl()->currentIndex(), 4);
  EXPECT_TRUE(prompts_.Unexpected().empty());
}

// In the frame every check box shows its whole text inside the tab's area, in
// each language.
TEST_F(CapacityInFrame, EveryShowBoxFitsItsTextInTheFrame) {
  for (auto language : {resources::UiLanguage::kEnglish, resources::UiLanguage::kTraditionalChinese,
                        resources::UiLanguage::kSimplifiedChinese}) {
    page = new CCapacity(prompts_, language);
    MPSettingPages pages = MakeStandInPages(prompts_, language);
    delete pages.capacity;
    pages.capacity = page;
    frame = std::make_unique<CMPSettingDlg>(&record_, prompts_, language, nullptr, pages);
    frame->OnInitDialog();
    frame->show();
    ClickTab(3);
    ASSERT_TRUE(page->isVisible());
    if (language == resources::UiLanguage::kEnglish) ui::testing::SavePicture(frame.get(), "capacity_page_in_frame");
    const QRect area = frame->TabArea()->rect();
    for (QCheckBox* box : page->findChildren<QCheckBox*>()) {
      if (box->window() != frame.get()) continue;  // the bin table's boxes
      const std::string text = box->text().toStdString();
      EXPECT_GE(box->width(), box->sizeHint().width()) << text;
      // The box is mapped into the tab area's coordinates first, since its own position is
      // relative to its parent and could not be compared with the area.
      const QRect at(box->mapTo(frame->TabArea(), QPoint(0, 0)), box->size());
      EXPECT_TRUE(area.contains(at)) << text;
    }
  }
}

TEST_F(CapacityInFrame, BinTypeBringsTheTableBeforeTheFrameShowsAndOkSavesTheSection) {
  C().Type = 2;
  // Starts as true, so the false expected below can come only from the action having run while the
  // frame was hidden.
  bool frame_visible = true;
  // Queued before the frame opens: with type 2 stored, the dialog comes up during the opening,
  // without a click.
  OnBinGrade([&](CCapacityBin* dlg) {
    // The frame is still being opened: the page's window is the frame.
    ASSERT_NE(page, nullptr);
    EXPECT_NE(page->window(), page);
    frame_visible = page->window()->isVisible();
    Capacities(dlg, {"8000", "4000"});
    TypeOver(EditIn(dlg, 6202), "G1");
    ClickIn(dlg, 6182);  // fixed by default: now cleared
    ClickIn(dlg, 6240);
  });
  OpenFrame();
  EXPECT_FALSE(frame_visible);
  ClickTab(3);
  TypeOver(PageEdit(6557), "Cap");
  Ok();
  EXPECT_EQ(frame->result(), ui::kIdOk);
  platform_test::TempDir dir;
  const std::u16string station = platform::WindowsPath(dir / "DIDero.ini");
  dialogs_test::WriteBytes(dir / "DIDero.ini", dialogs_test::kBom);
  ASSERT_TRUE(settings::SaveStationSettings(record_, station));
  auto ini = IniValues(dir / "DIDero.ini");
  EXPECT_EQ(ini.count("!error"), 0u) << ini["!error"];
  EXPECT_EQ(ini["Capacity.Type"], "2");
  EXPECT_EQ(ini["Capacity.BinName"].substr(0, 4), "G1,,");
  EXPECT_EQ(ini["Capacity.BinCapacity"].substr(0, 12), "8000, 4000, ");
  // All 20 bits make 1048575; clearing bit 0 for the first bin leaves 1048574.
  EXPECT_EQ(ini["Capacity.BinFixCapacity"], "1048574");  // every bin fixed but the one cleared
  EXPECT_EQ(ini["Capacity.CapacityFirstString"], "Cap");
  EXPECT_TRUE(prompts_.Unexpected().empty());
}

}  // namespace
}  // namespace qv::dialogs
