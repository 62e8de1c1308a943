/*
 * Drives CFinishedProductSetting as an operator would, through its control ids, and judges it by
 * the settings file it leaves. A test has File() write that file, constructs the dialog on its
 * path, calls OnInitDialog before show, clicks or types, and reads the file again. OK stores the
 * answers under [Other]; cancelling must leave the bytes alone. AskFinishedProduct is run last,
 * first as a modal window and then with a line callback instead.
 */
#include "dialogs/finished_product_dlg.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>

#include "dialog_test_util.h"
#include "ui/qt_text.h"
#include "ui_test_util.h"

namespace qv::dialogs {
namespace {

using dialogs_test::IniValues;
using dialogs_test::kBom;
using dialogs_test::Le;
using dialogs_test::ReadBytes;
using dialogs_test::WriteBytes;

class FinishedProductDialog : public ::testing::Test {
 protected:
  // `other` lands under [Other], the last section, so it is a run of key=value lines, each ending
  // in \r\n. A second call replaces the file at the same path, so a path returned earlier still
  // serves.
  std::u16string File(const std::string& other) {
    WriteBytes(file_, kBom + Le("[DIDero]\r\nActionItem=0\r\n[Other]\r\n" + other));
    return platform::WindowsPath(file_);
  }
  platform_test::TempDir dir_;
  // Initialised from dir_, so it has to stay declared after it.
  std::filesystem::path file_ = dir_ / "DIDero.ini";
};

TEST_F(FinishedProductDialog, TextsOfEachLanguageWithTheFixedOkText) {
  struct Case {
    resources::UiLanguage language;
    const char* picture;
    std::u16string title, pcba, sorting, check;
  } cases[] = {
      {resources::UiLanguage::kEnglish, "finished_product_english", u"PCBA/SortingBoard Test Setting",
       u"PCBA Test", u"SortingBoard Test", u"Don't Show Next Time"},
      {resources::UiLanguage::kTraditionalChinese, "finished_product_traditional",
       u"\u534A\u6210\u54C1/\u6E2C\u8A66\u67B6\u8A2D\u5B9A", u"\u534A\u6210\u54C1",
       u"\u6E2C\u8A66\u67B6", u"\u4E0B\u6B21\u4E0D\u518D\u986F\u793A"},
      {resources::UiLanguage::kSimplifiedChinese, "finished_product_simplified",
       u"\u534A\u6210\u54C1/\u6D4B\u8BD5\u67B6\u8BBE\u5B9A", u"\u534A\u6210\u54C1",
       u"\u6D4B\u8BD5\u67B6", u"\u4E0B\u6B21\u4E0D\u518D\u663E\u793A"},
  };
  std::u16string path = File("");
  for (const Case& c : cases) {
    CFinishedProductSetting dlg(path, c.language);
    dlg.OnInitDialog();
    dlg.show();
    EXPECT_EQ(ui::FromQ(dlg.windowTitle()), c.title);
    EXPECT_EQ(ui::FromQ(ui::Control<QGroupBox>(&dlg, 6287)->title()), c.title);
    EXPECT_EQ(ui::FromQ(ui::Control<QRadioButton>(&dlg, 6288)->text()), c.pcba);
    EXPECT_EQ(ui::FromQ(ui::Control<QRadioButton>(&dlg, 6289)->text()), c.sorting);
    EXPECT_EQ(ui::FromQ(ui::Control<QCheckBox>(&dlg, 6290)->text()), c.check);
    EXPECT_EQ(ui::FromQ(ui::Control<QPushButton>(&dlg, ui::kIdOk)->text()), u"\u78BA\u5B9A");
    // A child of a window not yet shown is not visible either, so this check means something only
    // after show().
    EXPECT_FALSE(ui::Control<QPushButton>(&dlg, ui::kIdCancel)->isVisible());
    ui::testing::SavePicture(&dlg, c.picture);
  }
}

// A stored 2 selects the sorting board, since it is not 1, and OK stores that choice as 0. The
// tick box goes from 0 to 1 by the click.
TEST_F(FinishedProductDialog, SortingBoardShownForTwoAndWrittenBackAsZero) {
  std::u16string path = File("FinishedProduct=2\r\nDoNotShowNextTime=0\r\n");
  CFinishedProductSetting dlg(path, resources::UiLanguage::kEnglish);
  dlg.OnInitDialog();
  dlg.show();
  EXPECT_FALSE(ui::Control<QRadioButton>(&dlg, 6288)->isChecked());
  EXPECT_TRUE(ui::Control<QRadioButton>(&dlg, 6289)->isChecked());
  EXPECT_FALSE(ui::Control<QCheckBox>(&dlg, 6290)->isChecked());
  QTest::mouseClick(ui::Control<QCheckBox>(&dlg, 6290), Qt::LeftButton);
  QTest::keyClick(&dlg, Qt::Key_Return);
  EXPECT_EQ(dlg.result(), ui::kIdOk);
  auto ini = IniValues(file_);
  EXPECT_EQ(ini["Other.FinishedProduct"], "0");
  EXPECT_EQ(ini["Other.DoNotShowNextTime"], "1");
  // The write touches its own two keys; a key in another section survives.
  EXPECT_EQ(ini["DIDero.ActionItem"], "0");
}

TEST_F(FinishedProductDialog, OperatorPicksPcbaByMouse) {
  std::u16string path = File("FinishedProduct=0\r\n");
  CFinishedProductSetting dlg(path, resources::UiLanguage::kEnglish);
  dlg.OnInitDialog();
  dlg.show();
  auto* pcba = ui::Control<QRadioButton>(&dlg, 6288);
  // The point is given because a radio button reacts only over its circle and label, and the
  // centre of a wide one can miss both.
  QTest::mouseClick(pcba, Qt::LeftButton, {}, QPoint(8, pcba->height() / 2));  // on its circle
  QTest::mouseClick(ui::Control<QPushButton>(&dlg, ui::kIdOk), Qt::LeftButton);
  auto ini = IniValues(file_);
  EXPECT_EQ(ini["Other.FinishedProduct"], "1");
  // This key was absent from the file: it reads as unticked, and OK adds it as 0.
  EXPECT_EQ(ini["Other.DoNotShowNextTime"], "0");
}

TEST_F(FinishedProductDialog, EscapeAndTheCloseBoxLeaveTheFileByteForByte) {
  std::u16string path = File("FinishedProduct=2\r\n");
  // Raw bytes rather than parsed values, so that a rewrite with equal values in another layout
  // would show too.
  const std::string before = ReadBytes(file_);
  for (int how = 0; how < 2; ++how) {
    CFinishedProductSetting dlg(path, resources::UiLanguage::kEnglish);
    dlg.OnInitDialog();
    dlg.show();
    // Leaves a change pending, so a save on cancel would alter the file.
    QTest::mouseClick(ui::Control<QCheckBox>(&dlg, 6290), Qt::LeftButton);
    if (how == 0) {
      ui::testing::KeyClick(&dlg, Qt::Key_Escape);
    } else {
      dlg.close();
    }
    EXPECT_EQ(dlg.result(), ui::kIdCancel);
    EXPECT_EQ(ReadBytes(file_), before);
  }
}

TEST_F(FinishedProductDialog, AMissingFileStaysMissing) {
  const std::u16string path = platform::WindowsPath(file_);
  CFinishedProductSetting dlg(path, resources::UiLanguage::kEnglish);
  dlg.OnInitDialog();
  dlg.show();
  EXPECT_TRUE(ui::Control<QRadioButton>(&dlg, 6288)->isChecked());
  QTest::mouseClick(ui::Control<QPushButton>(&dlg, ui::kIdOk), Qt::LeftButton);
  EXPECT_EQ(dlg.result(), ui::kIdOk);
  EXPECT_FALSE(std::filesystem::exists(file_));
}

TEST_F(FinishedProductDialog, ModalRunAndTheConsoleForm) {
  std::u16string path = File("FinishedProduct=2\r\nDoNotShowNextTime=1\r\n");
  // Queued before the modal call because that call blocks: the lambda runs inside its event loop
  // and ends it with Return.
  QTimer::singleShot(0, [] {
    QWidget* modal = QApplication::activeModalWidget();
    ASSERT_NE(modal, nullptr);
    ui::testing::KeyClick(modal, Qt::Key_Return);
  });
  AskFinishedProduct(nullptr, path, resources::UiLanguage::kEnglish);
  auto ini = IniValues(file_);
  EXPECT_EQ(ini["Other.FinishedProduct"], "0");
  // Without a display: printed and answered as it stands.
  File("FinishedProduct=7\r\n");
  std::string printed;
  // The 7 is not 1, so the sorting board line carries the [x] and 0 is written back. The callback
  // adds no separator, so the newlines searched for below come from the printed text.
  AskFinishedProduct(nullptr, path, resources::UiLanguage::kEnglish,
                     [&](const std::string& line) { printed += line; });
  EXPECT_NE(printed.find("[question] PCBA/SortingBoard Test Setting\n"), std::string::npos);
  EXPECT_NE(printed.find("[question] [x] SortingBoard Test\n"), std::string::npos);
  EXPECT_NE(printed.find("[question] [ ] Don't Show Next Time\n"), std::string::npos);
  ini = IniValues(file_);
  EXPECT_EQ(ini["Other.FinishedProduct"], "0");
  EXPECT_EQ(ini["Other.DoNotShowNextTime"], "0");
}

}  // namespace
}  // namespace qv::dialogs
