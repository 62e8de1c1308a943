// The owner-drawn controls paint the colours they are given (COLORREF order),
// ids are object names, and dialogs end with the system's results.
#include "ui/controls.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>

#include "ui_test_util.h"

namespace qv::ui {
namespace {

// In 0xFFFFE0 the low byte 0xE0 is 224, the red. In 0x808000 the low byte is 0, so red is 0 while
// green and blue are each 0x80, or 128.
TEST(ColorRef, LowByteIsRed) {
  EXPECT_EQ(Rgb(224, 255, 255), 0xFFFFE0u);
  EXPECT_EQ(Rgb(255, 255, 0), 0x00FFFFu);
  EXPECT_EQ(RedOf(0x808000), 0);
  EXPECT_EQ(GreenOf(0x808000), 128);
  EXPECT_EQ(BlueOf(0x808000), 128);
}

TEST(CLabel, PaintsItsBackgroundAndText) {
  CLabel label;
  label.resize(60, 40);
  // The channels differ on purpose: with red and blue swapped the pixel would read (255, 255, 224)
  // and fail the check.
  label.SetBkColor(0xFFFFE0);
  QImage idle = label.grab().toImage();
  EXPECT_EQ(idle.pixelColor(2, 2), QColor(224, 255, 255));
  label.SetBkColor(0x00FFFF);
  label.SetTextColor(0x0000FF);  // red
  // Solid block glyphs leave pixels in the pure text colour, where thin letters might yield only
  // blends from antialiasing and the exact match below would find nothing.
  label.SetText(u"\u2588\u2588\u2588");
  label.SetCenterImage(true);
  QImage marked = label.grab().toImage();
  EXPECT_EQ(marked.pixelColor(2, 2), QColor(255, 255, 0));
  bool red = false;
  for (int y = 0; y < marked.height() && !red; ++y)
    for (int x = 0; x < marked.width() && !red; ++x)
      red = marked.pixelColor(x, y) == QColor(255, 0, 0);
  EXPECT_TRUE(red);
  testing::SavePicture(&label, "clabel_marked");
}

// The lambda returns the first row holding a pure black pixel, or -1 when no text was painted, so
// the two modes can be compared by where the glyph starts.
TEST(CLabel, CentredOrTopText) {
  // A block glyph shows where the text is: in the top rows or around the middle.
  auto first_text_row = [](bool centred) {
    CLabel label;
    label.resize(60, 80);
    label.SetBkColor(0xFFFFFF);
    label.SetTextColor(0x000000);
    label.SetText(u"\u2588");
    label.SetCenterImage(centred);
    QImage img = label.grab().toImage();
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (img.pixelColor(x, y) == QColor(0, 0, 0)) return y;
    return -1;
  };
  int top = first_text_row(false);
  int centred = first_text_row(true);
  // Stops the test on -1, which would otherwise pass the upper bound below.
  ASSERT_GE(top, 0);
  EXPECT_LT(top, 10);
  // A centred line of height h starts near (80 - h) / 2, so a 16-pixel line starts about row 32;
  // the bound leaves room for fonts up to nearly 40 pixels high.
  EXPECT_GT(centred, 20);
}

TEST(CLabel, GradientBorderAndTransparency) {
  QWidget parent;
  parent.resize(100, 100);
  parent.setAutoFillBackground(true);
  QPalette pal = parent.palette();
  // Solid blue occurs in neither the label's background nor its gradient, so finding it later can
  // only mean the parent shows through.
  pal.setColor(QPalette::Window, QColor(0, 0, 255));
  parent.setPalette(pal);
  CLabel label(&parent);
  label.setGeometry(0, 0, 80, 80);
  label.SetBkColor(0xFFFFFF);
  EXPECT_EQ(label.GradientColor(), CLabel::kNoGradient);
  label.SetGradientColor(0xD3D3D3);
  QImage g = label.grab().toImage();
  // Top near white, bottom near the second colour, a darker step between.
  EXPECT_GT(g.pixelColor(40, 2).red(), 245);
  // The second colour has 0xD3, or 211, in each channel. An even blend from 255 over 80 rows gives
  // about 254 at row 2 and 212 at row 77, which sets these bounds.
  EXPECT_LT(g.pixelColor(40, 77).red(), 218);
  EXPECT_GT(g.pixelColor(40, 77).red(), 205);
  EXPECT_GT(g.pixelColor(40, 20).red(), g.pixelColor(40, 60).red());
  EXPECT_NE(g.pixelColor(0, 40), QColor(128, 128, 128));  // no border yet
  label.SetBorder(true);
  QImage b = label.grab().toImage();
  EXPECT_EQ(b.pixelColor(0, 40), QColor(128, 128, 128));
  // Column 79 is the last of the 80-pixel label, so the border is checked on both sides.
  EXPECT_EQ(b.pixelColor(79, 40), QColor(128, 128, 128));
  label.SetBorder(false);
  label.SetTransparent(true);
  // The parent is grabbed because that paints it and its children together; a grab of the label
  // alone would leave out what lies beneath.
  QImage t = parent.grab(QRect(0, 0, 80, 80)).toImage();
  EXPECT_EQ(t.pixelColor(40, 40), QColor(0, 0, 255));  // the parent shows through
  label.SetTransparent(false);
  label.SetGradientColor(CLabel::kNoGradient);
  QImage flat = label.grab().toImage();
  EXPECT_EQ(flat.pixelColor(40, 77), QColor(255, 255, 255));
}

// Each setter must change its own attribute and keep the others, hence the re-reading after every
// change. QFont's family() reports the requested name, so the font need not be installed.
TEST(CLabel, FontFaceSizeAndBoldOneAtATime) {
  CLabel label;
  label.SetFontName("Consolas");
  label.SetFontSize(10);
  label.SetFontBold(true);
  EXPECT_EQ(label.font().family(), "Consolas");
  EXPECT_EQ(label.font().pointSize(), 10);
  EXPECT_TRUE(label.font().bold());
  label.SetFontSize(60);
  EXPECT_EQ(label.font().family(), "Consolas");
  EXPECT_TRUE(label.font().bold());
  label.SetFontBold(false);
  EXPECT_EQ(label.font().pointSize(), 60);
  EXPECT_FALSE(label.font().bold());
}

TEST(CLabel, DoubleClickCallsTheHandler) {
  CLabel label;
  label.resize(40, 20);
  int clicks = 0;
  label.OnDoubleClick([&] { ++clicks; });
  // The helper sends a single double-click event with no press or release before it, so the count
  // comes from that event alone.
  testing::DoubleClick(&label);
  EXPECT_EQ(clicks, 1);
}

TEST(CButtonST, PaintsItsFaceAndIcon) {
  CButtonST button;
  button.resize(50, 30);
  button.SetColors(0xFFFFE0, 0);
  QImage face = button.grab().toImage();
  EXPECT_EQ(face.pixelColor(3, 3), QColor(224, 255, 255));
  QPixmap icon(8, 8);
  icon.fill(QColor(0, 0, 255));
  button.SetIcon(icon);
  EXPECT_TRUE(button.HasIcon());
  QImage with_icon = button.grab().toImage();
  // An 8x8 icon centred on the 50x30 face covers columns 21 to 28 and rows 11 to 18, so this point
  // lies inside it.
  EXPECT_EQ(with_icon.pixelColor(25, 15), QColor(0, 0, 255));
}

TEST(Controls, IdsAreObjectNames) {
  QWidget root;
  auto* b = new CButtonST(&root);
  SetControlId(b, 1301);
  EXPECT_EQ(b->objectName(), "1301");
  EXPECT_EQ(ControlId(b), 1301);
  EXPECT_EQ(Control<CButtonST>(&root, 1301), b);
  EXPECT_EQ(FindControl(&root, 1302), nullptr);
  // The root was never given an id, which reads as -1, while a failed lookup gives null.
  EXPECT_EQ(ControlId(&root), -1);
}

// How a dialog ends for each operator action.
TEST(Dialog, EndsWithTheSystemResults) {
  struct Case {
    const char* what;
    std::function<void(Dialog&)> act;
    int result;
  };
  std::vector<Case> cases = {
      {"Escape", [](Dialog& d) { testing::KeyClick(&d, Qt::Key_Escape); }, kIdCancel},
      {"close box", [](Dialog& d) { d.close(); }, kIdCancel},
      {"Enter without default", [](Dialog& d) { testing::KeyClick(&d, Qt::Key_Return); }, kIdOk},
      {"Enter presses the default",
       [](Dialog& d) {
         auto* b = new QPushButton("Import", &d);
         b->setDefault(true);
         QObject::connect(b, &QPushButton::clicked, &d, [&d] { d.done(kIdImported); });
         // The dialog is already visible by now, so a new child stays hidden until shown, and
         // QDialog lets Enter press only a visible default button.
         b->show();
         testing::KeyClick(&d, Qt::Key_Return);
       },
       kIdImported},
  };
  for (const Case& c : cases) {
    Dialog d;
    // Queued before exec() because that call blocks; the zero timer fires once the dialog's own
    // loop runs.
    QTimer::singleShot(0, &d, [&] { c.act(d); });
    // Ends a dialog that ignored the action with -1, so the case does not hang the run. The timer
    // is tied to the dialog and goes with it.
    QTimer::singleShot(5000, &d, [&] { d.done(-1); });
    EXPECT_EQ(d.exec(), c.result) << c.what;
  }
}

TEST(Desktop, SizeCanBeSet) {
  SetDesktopSizeOverride(QSize(800, 600));
  EXPECT_EQ(DesktopSize(), QSize(800, 600));
  // An invalid size lifts the override, which lives outside this test and would otherwise reach
  // later ones.
  SetDesktopSizeOverride(QSize());
  EXPECT_TRUE(DesktopSize().isValid());
}

}  // namespace
}  // namespace qv::ui
