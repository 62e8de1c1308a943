/*
 * Drives CPartitionPage with mouse, keyboard and scripted prompts, then compares its controls and
 * the settings it collects. In most tests block_ is edited first, Open() fills and shows a page
 * from it, the helpers act on controls by id, and Collected() or ExpectRefusal() calls CollectPage
 * on a copy of the record's partition settings. Answers to choosers and messages must be queued
 * before the action that raises them, since the prompt is answered from the script. The last test
 * runs the page inside CMPSettingDlg and follows the values through OK into the saved ini file.
 */
#include "dialogs/partition_page.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <cmath>

#include "dialog_test_util.h"
#include "page_test_util.h"
#include "prompt_test_util.h"
#include "dialogs/mp_setting_dlg.h"
#include "platform/debug_output.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "settings/settings_file.h"
#include "ui/message_pump.h"
#include "ui/qt_text.h"
#include "ui_test_util.h"

namespace qv::dialogs {
namespace {

namespace fs = std::filesystem;

// The form in which the page shows and stores paths, so expected values are converted the same
// way.
std::u16string Win(const fs::path& p) { return platform::WindowsPath(p); }

template <std::size_t N>
void Put(char16_t (&field)[N], std::u16string_view text) {
  platform::CopyToField(field, N, text);
}

// Keeps input and output apart: block_ fills the page, while record_ supplies the block that
// collecting writes into. A value found in the output therefore came through the page, unless
// record_ already held it. The members are destroyed in reverse order, so the page goes before the
// prompts and the message loop.
class PartitionPageTest : public ::testing::Test {
 protected:
  PartitionPageTest() : record_(settings::DefaultSettings()) {
    // Shares every type accepts unless a test moves them.
    record_.PartitionSetting.Lun0SizeRatio = 30;
    // The three shares add up to 100, which places the thumbs at 30 and 30 + 40 = 70 when type 6
    // is filled.
    record_.PartitionSetting.Lun1SizeRatio = 40;
    record_.PartitionSetting.Lun2SizeRatio = 30;
    // Copied after the shares are set, so both blocks start equal; tests change only this copy.
    block_ = record_.PartitionSetting;
    fs::create_directories(dir_ / "src" / "sub");
    platform_test::WriteBytes(dir_ / "src" / "sub" / "file.txt", "data");
    platform_test::WriteBytes(dir_ / "disc.iso", "ISO9660");
  }
  // Runs after each test: a prompt nobody announced is a failure, and so is a queued answer that
  // was never used. A test that expects silence thus needs no check of its own.
  ~PartitionPageTest() override {
    for (const std::u16string& p : prompts_.Unexpected()) ADD_FAILURE() << platform::ToUtf8(p);
    EXPECT_EQ(prompts_.Pending(), 0u);
  }
  // The page as the frame makes it: created, filled once, shown, its slider ready.
  void Open(int update_information = 0) {
    // Each call builds a new page and destroys the previous one with its host, so control pointers
    // taken before a second Open() are no longer valid. Tests that loop over types rely on this
    // fresh start.
    page_ = pages_.Create(prompts_);
    page_->FillPage(block_, update_information);
    pages_.Show();
    // The slider becomes ready only while events run, and its thumbs are placed from the stored
    // ratios at that point. Dragging or reading them earlier would work on positions not yet set.
    ASSERT_TRUE(ui::testing::SpinUntil([this] { return page_->Slider().bReady != 0; }));
    Drain();
  }
  static void Drain() {
    // An event being handled can post another one, so a single round might stop before the page
    // has settled.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  template <typename T = QWidget>
  T* C(int id) {
    return dialogs_test::Find<T>(page_, id);
  }
  void Click(int id) { dialogs_test::ClickControl(C<QAbstractButton>(id)); }
  void Type(int id, const QString& text) { dialogs_test::TypeOver(C<QLineEdit>(id), text); }
  void Pick(int id, int index) { dialogs_test::PickItemWithKeys(C<QComboBox>(id), index); }
  QString Caption(int id) { return C<QLabel>(id)->text(); }
  // Drags a thumb by `dv` values with the mouse.
  void DragBy(bool low, int dv) {
    SliderBoth& s = page_->Slider();
    SliderBothBtn& thumb = low ? s.LowThumb() : s.HighThumb();
    // The slider's 100 values span its width less 28 pixels. The distance is rounded up, away from
    // zero, so that the thumb reaches the wanted value: at a width of 378 the scale is 3.5, and 5
    // values need 17.5 pixels, hence 18.
    const double scale = (s.width() - 28) / 100.0;
    const int dx = static_cast<int>(std::ceil(std::abs(dv) * scale)) * (dv < 0 ? -1 : 1);
    const QPoint grip(5, 9);
    QTest::mousePress(&thumb, Qt::LeftButton, {}, grip);
    QTest::mouseMove(&thumb, grip + QPoint(dx, 0));
    Drain();
    // Positions are relative to the thumb, which has moved along with the mouse by now, so the
    // pointer is over the same grip point again.
    QTest::mouseRelease(&thumb, Qt::LeftButton, {}, grip);
    Drain();
  }
  // Moves first the thumb that would otherwise be in the way, because low may not pass high. From
  // 10 and 20 to 30 and 70, low's target lies beyond 20, so high goes first. From 50 and 50 to 0
  // and 0, low goes first and makes room for high. The closing asserts demand exact arrival, so
  // this is no use on a locked slider.
  void DragTo(int low, int high) {
    SliderBoth& s = page_->Slider();
    if (low > s.nHigh) {
      DragBy(false, high - s.nHigh);
      DragBy(true, low - s.nLow);
    } else {
      DragBy(true, low - s.nLow);
      DragBy(false, high - s.nHigh);
    }
    ASSERT_EQ(s.nLow, low);
    ASSERT_EQ(s.nHigh, high);
  }
  std::vector<std::u16string> Messages() { return dialogs_test::MessageTexts(prompts_); }
  // A collect that must refuse with `text`, leaving the block untouched.
  void ExpectRefusal(const std::u16string& text) {
    prompts_.ExpectMessage();
    _stPartitionSetting out = record_.PartitionSetting;
    // The message list grows through the whole test, so the count is taken before collecting;
    // exactly one more entry afterwards proves that one refusal showed one message.
    const std::size_t before = Messages().size();
    EXPECT_EQ(page_->CollectPage(out), -1);
    EXPECT_EQ(std::memcmp(&out, &record_.PartitionSetting, sizeof out), 0);
    std::vector<std::u16string> shown = Messages();
    ASSERT_EQ(shown.size(), before + 1);
    EXPECT_EQ(shown.back(), text);
  }
  // Starts from the record's block each time, so repeated calls don't build on each other's
  // results and each reflects the page as it is now.
  _stPartitionSetting Collected() {
    _stPartitionSetting out = record_.PartitionSetting;
    EXPECT_EQ(page_->CollectPage(out), 0);
    return out;
  }
  // Gives one digit per LUN control in the order of kLunControlIds, with a space after the seventh
  // and the fourteenth. The groups of 7, 7 and 5 digits belong to LUN 0, 1 and 2.
  std::string Enables() {
    std::string s;
    for (int i = 0; i < kLunControlCount; ++i) {
      if (i == 7 || i == 14) s += ' ';
      s += C(kLunControlIds[i])->isEnabled() ? '1' : '0';
    }
    return s;
  }
  // The answer is queued first because the chooser opens inside the click. With `refused`, the
  // message that turns the folder down is announced as well.
  void ChooseFolder(int button, const fs::path& folder, bool refused = false) {
    prompts_.Expect({ui::PromptKind::kFolder, ui::kResultOk, folder.u16string(), 0});
    if (refused) prompts_.ExpectMessage();
    Click(button);
  }
  void ChooseFile(int button, const fs::path& file) {
    prompts_.Expect({ui::PromptKind::kOpenFile, ui::kResultOk, file.u16string(), 0});
    Click(button);
  }

  platform_test::TempDir dir_;
  _stDIDeroSetting record_;
  _stPartitionSetting block_;
  platform::MessageLoop loop_;
  ui::MessagePump pump_{loop_};
  ui::ScriptedPrompts prompts_;
  dialogs_test::PageHost<CPartitionPage> pages_;
  // Owned by the host inside pages_; set by Open() and null before it.
  CPartitionPage* page_ = nullptr;
};

// The lock changes the digits in types 0 and 2 only, where the sixth one of each public LUN goes
// off: 1111111 becomes 1111101, and 0000011 becomes 0000001 with formatting turned off.
TEST_F(PartitionPageTest, FormatOptionsOverAllThirtyTwoRows) {
  // lock, "Do NOT FS Format", type: LUN 0, LUN 1, LUN 2 as the table lists them.
  const char* rows[2][2][8] = {
      {{"1111111 0000000 00000", "0011000 0000000 00000", "1111111 1111111 00000",
        "1111101 1111100 00000", "0011000 1111101 00000", "0011000 1111100 00000",
        "1111101 1111101 11111", "0011000 1111101 11111"},
       {"0000011 0000000 00000", "0000000 0000000 00000", "0000011 0000011 00000",
        "0000001 0000000 00000", "0000000 0000001 00000", "0000000 0000000 00000",
        "0000001 0000001 00000", "0000000 0000001 00000"}},
      {{"1111101 0000000 00000", "0011000 0000000 00000", "1111101 1111101 00000",
        "1111101 1111100 00000", "0011000 1111101 00000", "0011000 1111100 00000",
        "1111101 1111101 11111", "0011000 1111101 11111"},
       {"0000001 0000000 00000", "0000000 0000000 00000", "0000001 0000001 00000",
        "0000001 0000000 00000", "0000000 0000001 00000", "0000000 0000000 00000",
        "0000001 0000001 00000", "0000000 0000001 00000"}}};
  for (int lock = 0; lock < 2; ++lock) {
    for (int type = 0; type < 8; ++type) {
      block_.PartitionType = type;
      block_.DisableFSFormat = 0;
      Open(lock);
      EXPECT_EQ(Enables(), rows[lock][0][type]) << "lock " << lock << " type " << type;
      Click(6389);
      EXPECT_EQ(Enables(), rows[lock][1][type]) << "lock " << lock << " type " << type << " on";
      EXPECT_FALSE(C(3133)->isEnabled());
      EXPECT_FALSE(C(3134)->isEnabled());
      EXPECT_FALSE(C(3133)->isVisible());
      // The second click must restore the first row exactly, which shows that enabling is worked
      // out from the current state and leaves no trace of the earlier click.
      Click(6389);
      EXPECT_EQ(Enables(), rows[lock][0][type]) << "lock " << lock << " type " << type << " off";
    }
  }
  // The box checked from the file gives its row at once.
  block_.PartitionType = 2;
  block_.DisableFSFormat = 1;
  Open(0);
  EXPECT_TRUE(C<QCheckBox>(6389)->isChecked());
  EXPECT_EQ(Enables(), rows[0][1][2]);
}

// The cases run on one page, each starting from what the previous type left behind; type 0 comes
// last so that it is reached by a change too. Enabling after a type change differs from enabling
// after a fill: types 1, 4, 5 and 7 give LUN 0 the digits 0111000 here, but 0011000 in the table
// of the test above.
TEST_F(PartitionPageTest, TypeChangeSetsCaptionsThumbsRatiosAndEnabling) {
  struct Case {
    int type;
    int low, high;
    bool low_on, high_on;
    const char16_t* captions[3];
    const char* enables;
    bool security, invisible;
  } cases[] = {
      {1, 100, 100, false, false, {u"Lun0 = 100%", u"Lun1 = 0%", u"Lun2 = 0%"},
       "0111000 0000000 00000", false, false},
      {2, 50, 100, true, false, {u"Lun0 = 50%", u"Lun1 = 50%", u"Lun2 = 0%"},
       "1111111 1111111 00000", false, false},
      {3, 50, 100, true, false, {u"Lun0 = 50%", u"Lun1 = 50%", u"Lun2 = 0%"},
       "1111101 1111100 00000", true, true},
      {4, 0, 100, true, false, {u"Lun0 = ISO file+0%", u"Lun1 = 100%", u"Lun2 = 0%"},
       "0111000 1111101 00000", false, false},
      {5, 0, 100, true, false, {u"Lun0 = ISO file+0%", u"Lun1 = 100%", u"Lun2 = 0%"},
       "0111000 1111100 00000", true, false},
      {6, 30, 70, true, true, {u"Lun0 = 30%", u"Lun1 = 40%", u"Lun2 = 30%"},
       "1111101 1111101 11111", true, true},
      {7, 0, 50, true, true, {u"Lun0 = ISO file+0%", u"Lun1 = 50%", u"Lun2 = 50%"},
       "0111000 1111101 11111", true, true},
      {0, 100, 100, false, false, {u"Lun0 = 100%", u"Lun1 = 0%", u"Lun2 = 0%"},
       "1111111 0000000 00000", false, false},
  };
  block_.DisableFSFormat = 1;  // a type change does not look at it
  block_.SecurityMode = 1;
  Open();
  EXPECT_EQ(Caption(3152), "Attach File Path");
  for (const Case& c : cases) {
    // The eight type radios have consecutive ids, so type 0 is 6097 and type 7 is 6104.
    Click(6097 + c.type);
    SCOPED_TRACE(c.type);
    EXPECT_EQ(page_->Type(), c.type);
    EXPECT_EQ(page_->Slider().nLow, c.low);
    EXPECT_EQ(page_->Slider().nHigh, c.high);
    EXPECT_EQ(page_->Slider().LowThumb().isEnabled(), c.low_on);
    EXPECT_EQ(page_->Slider().HighThumb().isEnabled(), c.high_on);
    // The captions follow from the thumbs: LUN 0 gets low, LUN 1 high less low, LUN 2 the rest up
    // to 100. Type 6 at 30 and 70 gives 30, 40 and 30.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ui::FromQ(Caption(6142 + i)), c.captions[i]);
    EXPECT_EQ(Enables(), c.enables);
    EXPECT_EQ(Caption(3152), IsCdRomType(c.type) ? "CD Image File Name" : "Attach File Path");
    for (int id : {1320, 6093, 6537, 6534}) EXPECT_EQ(C(id)->isEnabled(), c.security) << id;
    EXPECT_EQ(C(6133)->isEnabled(), c.invisible);
    // SecurityMode was 1 in the filled block, so the first case already shows that a type without
    // this option unchecks the box as well as disabling it. Type 5 keeps the password boxes but
    // not this one.
    if (!c.invisible) {
      EXPECT_FALSE(C<QCheckBox>(6133)->isChecked());
    }
  }
}

TEST_F(PartitionPageTest, ATypeChangeOrAThumbMoveKeepsWhatTheOperatorPickedAndTyped) {
  block_.PartitionType = 2;
  Open();
  Pick(3127, 3);
  Pick(6138, 2);
  Type(3116, "KEEP");
  Click(6097 + 6);  // its rules leave LUN 1's file system alone
  DragBy(true, 5);
  EXPECT_EQ(C<QComboBox>(3127)->currentIndex(), 3);
  EXPECT_EQ(C<QComboBox>(6138)->currentIndex(), 2);
  _stPartitionSetting out = Collected();
  EXPECT_EQ(out.Lun1FileSystem, 3);
  EXPECT_EQ(out.LEDIdle, 2);
  EXPECT_EQ(platform::FieldText(out.Lun1Label), u"KEEP");
  // Type 6 puts the low thumb at 30, and the drag of 5 makes 35.
  EXPECT_EQ(out.Lun0SizeRatio, 35);
}

// The fill uses shares of 10, 10 and 80, which differ from the 30, 40 and 30 that type 6 sets on a
// click. Thumbs at 10 and 10 + 10 = 20 therefore can only come from the stored ratios.
TEST_F(PartitionPageTest, ThumbsDraggedWithTheMouseGiveTheRatiosAndCaptions) {
  block_.PartitionType = 6;
  block_.Lun0SizeRatio = 10;
  block_.Lun1SizeRatio = 10;
  block_.Lun2SizeRatio = 80;
  Open();
  // Ready placed the thumbs from the stored ratios.
  EXPECT_EQ(page_->Slider().nLow, 10);
  EXPECT_EQ(page_->Slider().nHigh, 20);
  DragTo(30, 70);
  EXPECT_EQ(Caption(6142), "Lun0 = 30%");
  EXPECT_EQ(Caption(6143), "Lun1 = 40%");
  EXPECT_EQ(Caption(6144), "Lun2 = 30%");
  _stPartitionSetting out = Collected();
  EXPECT_EQ(out.PartitionType, 6);
  EXPECT_EQ(out.Lun0SizeRatio, 30);
  EXPECT_EQ(out.Lun1SizeRatio, 40);
  EXPECT_EQ(out.Lun2SizeRatio, 30);
  ui::testing::SavePicture(pages_.Host(), "partition_page_type6");

  Click(6097 + 4);
  // The high thumb is disabled in type 4 and already stands at 100, so only the low one moves: LUN
  // 1 gets 100 - 20 = 80.
  DragTo(20, 100);
  EXPECT_EQ(Caption(6142), "Lun0 = ISO file+20%");
  EXPECT_EQ(Caption(6143), "Lun1 = 80%");
  ui::testing::SavePicture(pages_.Host(), "partition_page_type4");
  Click(6097 + 1);
  EXPECT_EQ(Caption(6142), "Lun0 = 100%");
}

// A share is zero when its two borders meet. In types 2 to 5, low at 100 leaves nothing for LUN 1;
// in type 6, thumbs at 50 and 50 do the same although LUN 0 and LUN 2 have 50 each. At 0 and 0
// both LUN 0 and LUN 1 are empty, and the message names LUN 0, so that one is checked first.
TEST_F(PartitionPageTest, ZeroSharesAreRefused) {
  for (int type : {2, 3, 4, 5}) {
    block_.PartitionType = type;
    Open();
    DragTo(100, 100);
    ExpectRefusal(u"Lun1 can't be zero");
  }
  block_.PartitionType = 6;
  Open();
  DragTo(50, 50);
  ExpectRefusal(u"Lun1 can't be zero");
  DragTo(0, 0);
  ExpectRefusal(u"Lun0 can't be zero");
}

// One edit box serves two sources: a folder for a public LUN 0 and an image file for a CD-ROM one.
// The page remembers both, shows the one that suits the type, and stores both whichever type is
// chosen.
TEST_F(PartitionPageTest, SwitchingPublicAndCdRomKeepsBothLunZeroSources) {
  Open();
  ChooseFolder(3122, dir_ / "src");
  EXPECT_EQ(ui::FromQ(C<QLineEdit>(3120)->text()), Win(dir_ / "src"));
  Click(6097 + 1);
  EXPECT_EQ(C<QLineEdit>(3120)->text(), "");
  ChooseFile(3122, dir_ / "disc.iso");
  const std::vector<ui::Prompt> shown = prompts_.Shown();
  EXPECT_EQ(shown.back().caption, u"*.iso;;*.nrg;;*.*");
  EXPECT_EQ(ui::FromQ(C<QLineEdit>(3120)->text()), Win(dir_ / "disc.iso"));
  Click(6097 + 0);
  EXPECT_EQ(ui::FromQ(C<QLineEdit>(3120)->text()), Win(dir_ / "src"));
  _stPartitionSetting out = Collected();
  EXPECT_EQ(platform::FieldText(out.Lun0FilePath), Win(dir_ / "src"));
  EXPECT_EQ(platform::FieldText(out.Lun0CDROMPath), Win(dir_ / "disc.iso"));
  // The clear button empties the source of the shown kind only.
  Click(3158);
  out = Collected();
  EXPECT_EQ(platform::FieldText(out.Lun0FilePath), u"");
  EXPECT_EQ(platform::FieldText(out.Lun0CDROMPath), Win(dir_ / "disc.iso"));
}

// The size is entered in units of 1048576 bytes, so a hidden area of 1 takes a file of exactly
// that length and refuses one a single byte longer. The files get their length from resize_file,
// since only the size matters.
TEST_F(PartitionPageTest, HiddenAreaSizeAndFileChecks) {
  const fs::path exact = dir_ / "exact.bin";
  const fs::path over = dir_ / "over.bin";
  platform_test::WriteBytes(exact, "");
  fs::resize_file(exact, 1048576);
  platform_test::WriteBytes(over, "");
  fs::resize_file(over, 1048577);
  Open();
  EXPECT_FALSE(C(6115)->isEnabled());
  Click(6114);
  for (int id : {6115, 6141, 6116, 6161}) EXPECT_TRUE(C(id)->isEnabled()) << id;
  Type(6115, "0");
  ExpectRefusal(u"Can't key in zero");
  Type(6115, "1");
  ChooseFile(6116, exact);
  EXPECT_EQ(prompts_.Shown().back().caption, u"*.*");
  _stPartitionSetting out = Collected();
  EXPECT_EQ(out.EnableHiddenArea, 1);
  EXPECT_EQ(out.HiddenAreaSize, 1);
  EXPECT_EQ(platform::FieldText(out.HiddenFilePath), Win(exact));
  ChooseFile(6116, over);
  ExpectRefusal(u"Attach file size is greater than the hidden area size!\nPlease check the file!");
  // The box still holds the path, so collecting has to look at the file again and finds that it is
  // gone. The check made with the earlier collect doesn't count.
  fs::remove(over);
  ExpectRefusal(u"Open file failed.");
  Click(6161);
  EXPECT_EQ(C<QLineEdit>(6141)->text(), "");
  EXPECT_EQ(platform::FieldText(Collected().HiddenFilePath), u"");
  // The box takes four digits as typed.
  Type(6115, "12a345");
  EXPECT_EQ(C<QLineEdit>(6115)->text(), "1234");
  // Off: nothing of it is checked, and its controls are disabled.
  Type(6115, "0");
  // The zero typed just before would be refused with the box checked; once it is unchecked, the
  // same text no longer stops the collect.
  Click(6114);
  EXPECT_FALSE(C(6115)->isEnabled());
  EXPECT_EQ(Collected().EnableHiddenArea, 0);
}

// The four-digit limit applies to typing. A QLineEdit with a plain maximum length would also cut
// text set by the program, and 20000 would come back as 2000.
TEST_F(PartitionPageTest, ALongerHiddenSizeFromTheFileIsKeptWhole) {
  block_.EnableHiddenArea = 1;
  block_.HiddenAreaSize = 20000;
  Open();
  EXPECT_EQ(C<QLineEdit>(6115)->text(), "20000");
  EXPECT_EQ(Collected().HiddenAreaSize, 20000);
}

// No path and a file of zero bytes get the same message. The file accepted at the end holds just
// seven characters, so the check looks at the length and not at whether it is a real image.
TEST_F(PartitionPageTest, CdImageOfZeroBytesIsRefused) {
  platform_test::WriteBytes(dir_ / "empty.iso", "");
  block_.PartitionType = 1;
  Open();
  ExpectRefusal(u"Please choose CD image file.");
  ChooseFile(3122, dir_ / "empty.iso");
  ExpectRefusal(u"Please choose CD image file.");
  ChooseFile(3122, dir_ / "disc.iso");
  EXPECT_EQ(platform::FieldText(Collected().Lun0CDROMPath), Win(dir_ / "disc.iso"));
}

// A folder counts only if a file lies somewhere below it: src passes through its sub-folder, while
// hollow has nothing but folders. In loop a link leads back to the top, so a search that followed
// links without end would hang here.
TEST_F(PartitionPageTest, FolderChooserTakesOnlyFoldersWithFiles) {
  fs::create_directories(dir_ / "hollow" / "a" / "b");
  fs::create_directories(dir_ / "loop" / "sub");
  fs::create_directory_symlink(dir_ / "loop", dir_ / "loop" / "sub" / "back");
  block_.PartitionType = 6;
  Open();
  ChooseFolder(3126, dir_ / "src");  // its file lies in a sub-folder
  EXPECT_EQ(ui::FromQ(C<QLineEdit>(3121)->text()), Win(dir_ / "src"));
  ChooseFolder(3131, dir_ / "hollow", true);
  EXPECT_EQ(Messages(), (std::vector<std::u16string>{u"No File!"}));
  EXPECT_EQ(C<QLineEdit>(3130)->text(), "");
  ChooseFolder(3131, dir_ / "loop", true);  // the link loop ends
  EXPECT_EQ(Messages().size(), 2u);
  EXPECT_EQ(C<QLineEdit>(3130)->text(), "");
  // A cancelled chooser changes nothing, nor does a folder whose path would be
  // cut by its 260-character field.
  prompts_.Expect({ui::PromptKind::kFolder, ui::kResultCancel, {}, 0});
  Click(3126);
  // The two names alone make 300 characters, more than the field takes, and are split over two
  // levels because file systems commonly limit a single name to 255.
  const fs::path deep = dir_ / std::string(200, 'a') / std::string(100, 'b');
  fs::create_directories(deep);
  platform_test::WriteBytes(deep / "f.txt", "x");
  // No message is announced for this folder, so the page must drop it silently; a message would
  // fail the test when the fixture is destroyed.
  ChooseFolder(3126, deep);
  EXPECT_EQ(ui::FromQ(C<QLineEdit>(3121)->text()), Win(dir_ / "src"));
  _stPartitionSetting out = Collected();
  EXPECT_EQ(platform::FieldText(out.Lun1FilePath), Win(dir_ / "src"));
  EXPECT_EQ(platform::FieldText(out.Lun2FilePath), u"");
  Click(3159);
  EXPECT_EQ(platform::FieldText(Collected().Lun1FilePath), u"");
}

// Checking LUN 0's HDD box in type 2 checks LUN 1's as well, and both read-only boxes are cleared
// and disabled. Both start checked, so the clearing can be seen. Unchecking it releases them
// again.
TEST_F(PartitionPageTest, HddTypeOfLunZeroInPublicPlusPublicCouplesLunOne) {
  block_.PartitionType = 2;
  block_.Lun0ReadOnly = 1;
  block_.Lun1ReadOnly = 1;
  Open();
  Click(3124);
  EXPECT_TRUE(C<QCheckBox>(3128)->isChecked());
  EXPECT_FALSE(C<QCheckBox>(3125)->isChecked());
  EXPECT_FALSE(C<QCheckBox>(3129)->isChecked());
  EXPECT_FALSE(C(3125)->isEnabled());
  EXPECT_FALSE(C(3129)->isEnabled());
  _stPartitionSetting out = Collected();
  EXPECT_EQ(out.Lun0HDDType, 1);
  EXPECT_EQ(out.Lun1HDDType, 1);
  EXPECT_EQ(out.Lun0ReadOnly, 0);
  EXPECT_EQ(out.Lun1ReadOnly, 0);
  Click(3124);
  EXPECT_FALSE(C<QCheckBox>(3128)->isChecked());
  EXPECT_TRUE(C(3125)->isEnabled());
  EXPECT_TRUE(C(3129)->isEnabled());
  // In another type the other LUN does not follow.
  Click(6097 + 6);
  // The box is disabled in type 6, so this click has no effect and LUN 1 has nothing to follow.
  Click(3124);
  EXPECT_FALSE(C<QCheckBox>(3128)->isChecked());
  EXPECT_EQ(Collected().Lun0HDDType, 0);  // type 6 cleared it: its HDD box is disabled
}

TEST_F(PartitionPageTest, LedFrequencyAndOtherBoxesAreStored) {
  block_.EnableLEDFrequency = 1;
  block_.LEDFrequency = 3;
  Open();
  EXPECT_TRUE(C(6112)->isEnabled());
  EXPECT_EQ(C<QComboBox>(6112)->currentText(), "1/2Hz");
  // Turning the frequency option off moves the list from item 3 back to the default item 1 before
  // disabling it, and that default is what gets stored.
  Click(6113);
  EXPECT_EQ(C<QComboBox>(6112)->currentIndex(), 1);
  EXPECT_EQ(C<QComboBox>(6112)->currentText(), "2Hz(Default)");
  EXPECT_FALSE(C(6112)->isEnabled());
  Pick(6138, 3);
  Click(6386);
  Click(6108);
  Click(6110);
  Pick(3123, 4);
  // Of the 36 characters typed, the 26 letters and the first five digits are kept.
  Type(3115, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
  _stPartitionSetting out = Collected();
  EXPECT_EQ(out.EnableLEDFrequency, 0);
  EXPECT_EQ(out.LEDFrequency, 1);
  EXPECT_EQ(out.LEDIdle, 3);
  EXPECT_EQ(out.EnableHWWriteProtect, 1);
  EXPECT_EQ(out.Bootable, 1);
  EXPECT_EQ(out.WriteMBR, 1);
  EXPECT_EQ(out.Lun0FileSystem, 4);
  EXPECT_EQ(platform::FieldText(out.Lun0Label), u"ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");  // 31
  EXPECT_EQ(C<QComboBox>(3123)->itemText(0), "FAT Auto");
  EXPECT_EQ(C<QComboBox>(3123)->itemText(4), "NTFS");
  EXPECT_EQ(C<QComboBox>(3123)->count(), 5);
}

// The password is demanded only once the box is checked, so the first collect is refused and the
// same page passes after a password is typed.
TEST_F(PartitionPageTest, SecurityItemsAndPassword) {
  block_.PartitionType = 3;
  Open();
  Click(6133);
  ExpectRefusal(u"Please enter password.");
  EXPECT_EQ(C<QLineEdit>(1320)->echoMode(), QLineEdit::Password);
  Type(1320, "secret");
  Type(6093, "hint");
  Type(6537, "user");
  Type(6534, "5");
  _stPartitionSetting out = Collected();
  EXPECT_EQ(out.SecurityMode, 1);
  EXPECT_EQ(platform::FieldText(out.Password), u"secret");
  EXPECT_EQ(platform::FieldText(out.PwdHint), u"hint");
  EXPECT_EQ(platform::FieldText(out.Username), u"user");
  EXPECT_EQ(platform::FieldText(out.PwdRetryTimes), u"5");
  // Without a security LUN the letter box is cleared; the password stays.
  Click(6097 + 0);
  out = Collected();
  EXPECT_EQ(out.SecurityMode, 0);
  EXPECT_EQ(platform::FieldText(out.Password), u"secret");
}

TEST_F(PartitionPageTest, UpdateInformationLocksTypeSecurityAndSlider) {
  block_.PartitionType = 6;
  block_.Lun0SizeRatio = 30;
  block_.Lun1SizeRatio = 40;
  block_.Lun2SizeRatio = 30;
  Open(1);
  for (int id = 6097; id <= 6104; ++id) EXPECT_FALSE(C(id)->isEnabled()) << id;
  for (int id : {6133, 1320, 6093, 6537, 6534, 6108, 6109, 6110, 6243}) {
    EXPECT_FALSE(C(id)->isEnabled()) << id;
  }
  // A disabled radio ignores the click, so the type remains 6.
  Click(6097 + 0);
  EXPECT_EQ(page_->Type(), 6);
  // DragBy is used because it doesn't insist on arrival; the locked thumb must still be at 30
  // afterwards.
  DragBy(true, 10);
  EXPECT_EQ(page_->Slider().nLow, 30);
  // Labels, folders, file systems, read-only, hidden area, LEDs stay editable.
  for (int id : {3115, 3116, 3117, 3122, 3126, 3131, 3123, 3127, 3132, 3125, 3129, 6114, 6138,
                 6113, 6386, 6389}) {
    EXPECT_TRUE(C(id)->isEnabled()) << id;
  }
  Type(3116, "DATA");
  Click(3129);
  ChooseFolder(3131, dir_ / "src");
  _stPartitionSetting out = Collected();
  EXPECT_EQ(platform::FieldText(out.Lun1Label), u"DATA");
  EXPECT_EQ(out.Lun1ReadOnly, 1);
  EXPECT_EQ(platform::FieldText(out.Lun2FilePath), Win(dir_ / "src"));
  EXPECT_EQ(out.Lun0SizeRatio, 30);
}

// Types run from 0 to 7, so 9 matches no radio. The LUN controls then look as they do for type 0,
// but the page doesn't pass that off as a choice: collecting is refused until a radio is clicked.
TEST_F(PartitionPageTest, ATypeOutsideTheTableChecksNoRadioAndIsRefusedUntilOneIsChosen) {
  block_.PartitionType = 9;
  Open();
  for (int id = 6097; id <= 6104; ++id) EXPECT_FALSE(C<QRadioButton>(id)->isChecked()) << id;
  EXPECT_EQ(Enables(), "1111111 0000000 00000");
  EXPECT_FALSE(page_->Slider().LowThumb().isEnabled());
  ExpectRefusal(u"Input Value Error, Please Check Again!");
  Click(6097 + 2);
  EXPECT_TRUE(C<QRadioButton>(6099)->isChecked());
  EXPECT_EQ(Collected().PartitionType, 2);
}

TEST_F(PartitionPageTest, PicturesOfThePublicPage) {
  Open();
  ui::testing::SavePicture(pages_.Host(), "partition_page_type0");
  // QRect's bottom() is the last row inside the rectangle, so 1 leads to the row below it and 10
  // is the gap left between caption and slider.
  EXPECT_EQ(C(6243)->geometry().top(), C(6142)->geometry().bottom() + 1 + 10);
  EXPECT_EQ(C(6243)->geometry().left(), C(6142)->geometry().left());
  EXPECT_EQ(C(6243)->geometry().right(), C(6144)->geometry().right());
  EXPECT_EQ(C(6243)->height(), 27);
}

// The page in the frame: OK, then the station's save holds what was edited.
TEST(PartitionPageInFrame, OkAndSaveWriteTheEditedValuesAndNoTraceHoldsThePassword) {
  platform_test::TempDir dir;
  platform::MessageLoop loop;
  ui::MessagePump pump(loop);
  ui::ScriptedPrompts prompts;
  _stDIDeroSetting record = settings::DefaultSettings();
  // Capturing starts before the dialog exists, so whatever is traced while the password is typed,
  // collected and saved falls within it.
  platform::DebugCapture trace;
  auto dlg = std::make_unique<CMPSettingDlg>(&record, prompts, resources::UiLanguage::kEnglish);
  dlg->OnInitDialog();
  dlg->show();
  QTabBar* bar = dlg->TabControl();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
  auto* page = dynamic_cast<CPartitionPage*>(dlg->Page(1));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(ui::testing::SpinUntil([page] { return page->Slider().bReady != 0; }));
  // The type comes first: the next box is enabled in type 3, but would be disabled in type 0 and
  // ignore the click.
  dialogs_test::ClickControl(ui::Control<QRadioButton>(page, 6097 + 3));
  dialogs_test::ClickControl(ui::Control<QCheckBox>(page, 6133));
  QLineEdit* pwd = ui::Control<QLineEdit>(page, 1320);
  pwd->setFocus();
  QTest::keyClicks(pwd, "Hush-4711");
  QLineEdit* label = ui::Control<QLineEdit>(page, 3116);
  label->setFocus();
  QTest::keyClicks(label, "VAULT");
  // Without formatting the label box is disabled; the typed label stays.
  dialogs_test::ClickControl(ui::Control<QCheckBox>(page, 6389));
  EXPECT_FALSE(label->isEnabled());
  // OK must be pressed before saving, because the values reach the record through the pointer
  // given to the dialog.
  QTest::mouseClick(ui::Control<QPushButton>(dlg.get(), 2002), Qt::LeftButton);
  ASSERT_EQ(dlg->result(), ui::kIdOk);
  const fs::path file = dir / "DIDero.ini";
  // The station's file exists and is UTF-16, as the build writes it.
  dialogs_test::WriteBytes(file, dialogs_test::kBom + dialogs_test::Le("[DIDero]\r\n"));
  ASSERT_TRUE(settings::SaveStationSettings(record, Win(file)));
  auto ini = dialogs_test::IniValues(file);
  EXPECT_EQ(ini["Partition.PartitionType"], "3");
  EXPECT_EQ(ini["Partition.SecurityMode"], "1");
  EXPECT_EQ(ini["Partition.Password"], "Hush-4711");
  // Choosing type 3 put the thumbs at 50 and 100, so both shares are 50 without a drag.
  EXPECT_EQ(ini["Partition.Lun0SizeRatio"], "50");
  EXPECT_EQ(ini["Partition.Lun1SizeRatio"], "50");
  EXPECT_EQ(ini["Partition.Lun1Label"], "VAULT");
  // The file stores the opposite of the checkbox: "Do NOT FS Format" is checked, so enabling is 0.
  EXPECT_EQ(ini["DIDero.EnableFSFormat"], "0");
  // The password is meant to be in the ini file, as checked above, but no traced line may contain
  // it.
  for (const std::u16string& line : trace.Lines()) {
    EXPECT_EQ(line.find(u"Hush-4711"), std::u16string::npos) << platform::ToUtf8(line);
  }
  EXPECT_TRUE(prompts.Unexpected().empty());
}

}  // namespace
}  // namespace qv::dialogs
