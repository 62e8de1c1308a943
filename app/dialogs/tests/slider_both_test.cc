#include "dialogs/slider_both.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QtTest/QTest>

#include "ui_test_util.h"

namespace qv::dialogs {
namespace {

// A parent that records what the slider tells it, in order.
class SliderHost : public ::testing::Test {
 protected:
  void Make(int width) {
    parent_ = std::make_unique<QWidget>();
    parent_->resize(width + 40, 60);
    slider_ = new SliderBoth;
    slider_->CreateSlider(parent_.get(), QRect(10, 10, width, 99),
                          {[this](int low, int high) {
                             heard_.push_back("moved " + std::to_string(low) + " " +
                                              std::to_string(high));
                           },
                           [this](int id) { heard_.push_back("command " + std::to_string(id)); },
                           [this] { heard_.push_back("ready"); }});
  }
  void ShowAndDrain() {
    parent_->show();
    ASSERT_TRUE(ui::testing::SpinUntil([this] { return slider_->bReady != 0; }));
    Drain();
  }
  static void Drain() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  // The operator presses a thumb, moves by `dx` pixels in steps, draining the
  // queue after each move, and releases.
  void Drag(SliderBothBtn& thumb, std::initializer_list<int> steps) {
    const QPoint grip(5, 9);
    QTest::mousePress(&thumb, Qt::LeftButton, {}, grip);
    for (int dx : steps) {
      // The thumb moved under the mouse: each step is measured from its new place.
      QTest::mouseMove(&thumb, grip + QPoint(dx, 0));
      Drain();
    }
    QTest::mouseRelease(&thumb, Qt::LeftButton, {}, grip);
    Drain();
  }
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(heard_);
    return out;
  }

  std::unique_ptr<QWidget> parent_;
  SliderBoth* slider_ = nullptr;
  std::vector<std::string> heard_;
};

TEST_F(SliderHost, CreatedAsChild6243Of27PixelsWithThumbsOf10By18) {
  Make(228);
  EXPECT_EQ(slider_->parentWidget(), parent_.get());
  EXPECT_EQ(slider_->objectName(), "6243");
  EXPECT_EQ(slider_->nCtrlID, 6243);
  EXPECT_EQ(slider_->geometry(), QRect(10, 10, 228, 27));
  EXPECT_EQ(slider_->LowThumb().size(), QSize(10, 18));
  EXPECT_EQ(slider_->HighThumb().size(), QSize(10, 18));
  EXPECT_EQ(slider_->LowThumb().bLowThumb, 1);
  EXPECT_EQ(slider_->HighThumb().bLowThumb, 0);
  EXPECT_EQ(slider_->LowThumb().pos(), QPoint(0, 0));
  EXPECT_EQ(slider_->bReady, 0);
}

TEST_F(SliderHost, FirstPaintMakesItReadyAndPlacesTheThumbsByValue) {
  Make(228);
  ShowAndDrain();
  EXPECT_EQ(Take(), (std::vector<std::string>{"ready"}));
  EXPECT_EQ(slider_->nLow, 0);
  EXPECT_EQ(slider_->nHigh, 100);
  slider_->SetPositions(30, 70, true, true);
  // Value 30 at x 74: the low thumb's right edge at 75, its left edge at 65.
  EXPECT_EQ(slider_->LowThumb().pos(), QPoint(65, 8));
  EXPECT_EQ(slider_->HighThumb().pos(), QPoint(154, 8));
  // A resize re-applies the positions: scale 1 at 128 pixels.
  slider_->resize(128, 27);
  EXPECT_EQ(slider_->LowThumb().pos(), QPoint(44 + 1 - 10, 8));
  EXPECT_EQ(slider_->HighThumb().pos(), QPoint(84, 8));
  Drain();
  EXPECT_TRUE(Take().empty());  // no second ready
}

TEST_F(SliderHost, OneReadyToTheParentForEachReadyHandled) {
  Make(228);
  // Two paints before the queue runs post two ready messages to the slider.
  slider_->grab();
  slider_->grab();
  Drain();
  EXPECT_EQ(Take(), (std::vector<std::string>{"ready", "ready"}));
  slider_->grab();
  Drain();
  EXPECT_TRUE(Take().empty());
}

TEST_F(SliderHost, BeforeTheFirstPaintADragMovesNothingButTheParentHearsTheCandidates) {
  Make(228);  // never shown, never painted
  Drag(slider_->LowThumb(), {20, 6});
  EXPECT_EQ(slider_->nLow, 0);
  EXPECT_EQ(slider_->LowThumb().pos(), QPoint(0, 0));
  // 20 pixels are 10 values, 6 are 3; the thumb did not move, so each is from 0.
  EXPECT_EQ(Take(), (std::vector<std::string>{"moved 10 100", "moved 3 100"}));
}

TEST_F(SliderHost, DragsStopAtTheOtherThumbAndSubStepMovesStillNotify) {
  Make(228);
  ShowAndDrain();
  slider_->SetPositions(30, 70, true, true);
  Take();
  // Low past high: stops at 70; the parent hears the unclamped candidate.
  Drag(slider_->LowThumb(), {200});
  EXPECT_EQ(slider_->nLow, 70);
  EXPECT_EQ(slider_->nHigh, 70);
  EXPECT_EQ(Take(), (std::vector<std::string>{"moved 130 70", "command 6243"}));
  // And the high one back past the low one.
  slider_->SetPositions(30, 70, true, true);
  Drag(slider_->HighThumb(), {-100});
  EXPECT_EQ(slider_->nHigh, 30);
  EXPECT_EQ(slider_->nLow, 30);
  EXPECT_EQ(slider_->HighThumb().pos(), QPoint(74, 8));
  EXPECT_EQ(Take(), (std::vector<std::string>{"moved 30 20", "command 6243"}));
  // One pixel is half a value step: nothing moves, the parent still hears it,
  // and the release sends no drag-end notice.
  Drag(slider_->HighThumb(), {1});
  EXPECT_EQ(slider_->nHigh, 30);
  EXPECT_EQ(Take(), (std::vector<std::string>{"moved 30 30"}));
}

TEST_F(SliderHost, DragEndNoticeOnlyWhenThePairChangedSinceTheLastOne) {
  Make(228);
  ShowAndDrain();
  Take();
  // Positions (0, 100) are the pair last notified: a release without a change is silent.
  QTest::mousePress(&slider_->LowThumb(), Qt::LeftButton, {}, QPoint(5, 9));
  QTest::mouseRelease(&slider_->LowThumb(), Qt::LeftButton, {}, QPoint(5, 9));
  Drain();
  EXPECT_TRUE(Take().empty());
  Drag(slider_->LowThumb(), {10, 10});
  EXPECT_EQ(slider_->nLow, 10);
  EXPECT_EQ(slider_->LowThumb().pos(), QPoint(34 + 1 - 10, 8));
  EXPECT_EQ(Take(), (std::vector<std::string>{"moved 5 100", "moved 10 100", "command 6243"}));
  EXPECT_EQ(slider_->nNotifiedLow, 10);
  // Dragged away and back again before the release: the pair is as notified.
  Drag(slider_->LowThumb(), {10, -10});
  EXPECT_EQ(Take(), (std::vector<std::string>{"moved 15 100", "moved 10 100"}));
}

TEST_F(SliderHost, ATrackWithoutRoomMovesNothingAndStillNotifies) {
  for (int width : {28, 20}) {
    Make(width);
    ShowAndDrain();
    Take();
    Drag(slider_->LowThumb(), {15, -15});
    Drag(slider_->HighThumb(), {-15});
    EXPECT_EQ(slider_->nLow, 0) << width;
    EXPECT_EQ(slider_->nHigh, 100) << width;
    EXPECT_EQ(Take(), (std::vector<std::string>{"moved 0 100", "moved 0 100", "moved 0 100"}))
        << width;
  }
}

TEST_F(SliderHost, DisabledThumbOrSliderTakesNoMouse) {
  Make(228);
  ShowAndDrain();
  slider_->SetPositions(30, 70, true, true);
  Take();
  slider_->LowThumb().setEnabled(false);
  Drag(slider_->LowThumb(), {20});
  EXPECT_EQ(slider_->nLow, 30);
  EXPECT_TRUE(Take().empty());
  slider_->LowThumb().setEnabled(true);
  slider_->setEnabled(false);
  Drag(slider_->HighThumb(), {-20});
  EXPECT_EQ(slider_->nHigh, 70);
  EXPECT_TRUE(Take().empty());
}

bool Black(const QImage& img, int x, int y) { return img.pixelColor(x, y) == QColor(0, 0, 0); }

TEST_F(SliderHost, PaintedTicksTrackAndThumbs) {
  Make(228);
  ShowAndDrain();
  slider_->SetPositions(30, 70, true, true);
  slider_->LowThumb().hide();  // the slider's own picture, without the thumbs over it
  slider_->HighThumb().hide();
  QImage img = slider_->grab().toImage();
  slider_->LowThumb().show();
  slider_->HighThumb().show();
  ASSERT_EQ(img.width(), 228);
  const QColor face = slider_->palette().color(QPalette::Button);
  EXPECT_EQ(img.pixelColor(2, 2), face);
  EXPECT_EQ(img.pixelColor(120, 24), face);
  // Long ticks at the ends and the middle, y 5 to 11.
  for (int x : {14, 114, 214}) {
    EXPECT_FALSE(Black(img, x, 4)) << x;
    for (int y = 5; y <= 11; ++y) EXPECT_TRUE(Black(img, x, y)) << x << "," << y;
    EXPECT_FALSE(Black(img, x, 12)) << x;
  }
  // A short tick at x 24, y 5 to 8 only; nothing between the ticks.
  for (int y = 5; y <= 8; ++y) EXPECT_TRUE(Black(img, 24, y)) << y;
  EXPECT_FALSE(Black(img, 24, 9));
  EXPECT_FALSE(Black(img, 19, 6));
  EXPECT_TRUE(Black(img, 34, 8));
  // The sunken track (9, 16)-(219, 19): black top and left, white right and bottom.
  EXPECT_TRUE(Black(img, 9, 16));
  EXPECT_TRUE(Black(img, 100, 16));
  EXPECT_TRUE(Black(img, 9, 18));
  EXPECT_EQ(img.pixelColor(100, 19), QColor(255, 255, 255));
  EXPECT_EQ(img.pixelColor(219, 17), QColor(255, 255, 255));
  EXPECT_EQ(img.pixelColor(100, 17), face);
  EXPECT_EQ(img.pixelColor(100, 20), face);
  // Each thumb: the 192 grey fill, three grips of 128 grey at x 2, 4, 6, y 9 to 15.
  for (SliderBothBtn* thumb : {&slider_->LowThumb(), &slider_->HighThumb()}) {
    QImage t = thumb->grab().toImage();
    ASSERT_EQ(t.size(), QSize(10, 18));
    EXPECT_EQ(t.pixelColor(3, 12), QColor(192, 192, 192));
    EXPECT_EQ(t.pixelColor(5, 14), QColor(192, 192, 192));
    for (int x : {2, 4, 6}) {
      for (int y = 9; y <= 15; ++y) EXPECT_EQ(t.pixelColor(x, y), QColor(128, 128, 128)) << x << "," << y;
    }
    EXPECT_EQ(t.pixelColor(0, 12), QColor(255, 255, 255));  // outer left edge
    EXPECT_TRUE(Black(t, 3, 17));                           // outer bottom edge
    EXPECT_TRUE(Black(t, 9, 12));                           // outer right edge
  }
  // The low thumb points up-right at its value, the high one up-left.
  QImage low = slider_->LowThumb().grab().toImage();
  QImage high = slider_->HighThumb().grab().toImage();
  EXPECT_NE(low.pixelColor(1, 2), QColor(192, 192, 192));
  EXPECT_NE(high.pixelColor(8, 2), QColor(192, 192, 192));
  ui::testing::SavePicture(parent_.get(), "slider_both");
}

}  // namespace
}  // namespace qv::dialogs
