// "Device Info" as the operator meets it: the report in a read-only text that
// scrolls, no visible buttons, and Escape, Enter or the close box end it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTimer>

#include "ui/controls.h"
#include "ui_test_util.h"
#include "window/dev_info_dlg.h"

namespace qv::window {
namespace {

std::u16string LongReport() {
  std::u16string t;
  for (int i = 0; i < 80; ++i) t += u"Line " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) + u"\r\n";
  return t;
}

TEST(DevInfoDlg, ShowsTheReportReadOnlyAndScrolls) {
  const std::u16string report = LongReport();
  CDevInfoDlg dlg(report.c_str());
  dlg.DoDataExchange();
  dlg.show();
  ASSERT_TRUE(ui::testing::SpinUntil([&] { return dlg.isVisible(); }));
  EXPECT_EQ(dlg.windowTitle(), "Device Info");
  auto* edit = ui::Control<QPlainTextEdit>(&dlg, idc::kDevInfoText);
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(edit->isReadOnly());
  EXPECT_EQ(edit->toPlainText().count('\n'), 80);
  EXPECT_FALSE(edit->toPlainText().contains('\r'));
  EXPECT_GT(edit->verticalScrollBar()->maximum(), 0);  // longer than the control
  // Typing changes nothing.
  ui::testing::KeyClick(edit, Qt::Key_X);
  EXPECT_EQ(edit->toPlainText().count('\n'), 80);
  EXPECT_EQ(dlg.report(), report);
  for (int id : {ui::kIdOk, ui::kIdCancel}) {
    QWidget* b = ui::FindControl(&dlg, id);
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->isVisible());
  }
#if !defined(__SANITIZE_THREAD__)
  // Qt draws the picture partly on pooled threads that ThreadSanitizer cannot follow.
  ui::testing::SavePicture(&dlg, "device_info");
#endif
  dlg.close();
}

TEST(DevInfoDlg, NullTextIsEmpty) {
  CDevInfoDlg dlg(nullptr);
  dlg.DoDataExchange();
  EXPECT_TRUE(dlg.report().empty());
  EXPECT_TRUE(dlg.text_control()->toPlainText().isEmpty());
}

TEST(DevInfoDlg, EscapeEnterAndCloseBoxEndIt) {
  struct Case {
    const char* name;
    std::function<void(CDevInfoDlg&)> act;
    int result;
  };
  const Case cases[] = {
      {"Escape", [](CDevInfoDlg& d) { ui::testing::KeyClick(&d, Qt::Key_Escape); }, ui::kIdCancel},
      {"Enter", [](CDevInfoDlg& d) { ui::testing::KeyClick(&d, Qt::Key_Return); }, ui::kIdOk},
      {"close box", [](CDevInfoDlg& d) { d.close(); }, ui::kIdCancel},
  };
  for (const Case& c : cases) {
    CDevInfoDlg dlg(u"x\r\ny");
    QTimer::singleShot(0, &dlg, [&] { c.act(dlg); });
    EXPECT_EQ(dlg.DoModal(), c.result) << c.name;
  }
}

}  // namespace
}  // namespace qv::window
