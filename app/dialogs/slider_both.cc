/*
 * Draws a slider with a low and a high thumb and turns mouse drags into a pair of values. A thumb
 * measures how far the pointer is from its grab point and posts that to the slider, which converts
 * it to a value step, passes the pair through ClampSliderPositions, moves the thumb and posts
 * notices to its parent widget. CreateSlider comes first; painting then posts OnReady, which sets
 * the pair to nMin and nMax, and drags move the thumbs only after that.
 */
#include "dialogs/slider_both.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>

#include "dialogs/slider_both_rules.h"
#include "ui/controls.h"

namespace qv::dialogs {

namespace {

constexpr int kSliderId = 6243;
constexpr int kSliderHeight = 27;
constexpr int kThumbWidth = 10;
constexpr int kThumbHeight = 18;

// Runs `call` later on the UI thread, after what is queued already; dropped
// when `context` is gone by then.
template <typename F>
void Post(QObject* context, F call) {
  QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
}

void Pixels(QPainter& p, int x, int y, int w, int h, const QColor& c) { p.fillRect(x, y, w, h, c); }

}  // namespace

// ---- thumb ----

SliderBoth* SliderBothBtn::Slider() const { return dynamic_cast<SliderBoth*>(parentWidget()); }

void SliderBothBtn::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, false);
  const int r = width() - 1;   // 9
  const int b = height() - 1;  // 17
  // Using the width makes the slope 45 degrees: the low thumb's runs from (0, 9) up to (9, 0).
  const int m = r;             // where the slope meets the straight side (9)
  const QColor fill(192, 192, 192), white(255, 255, 255), light(223, 223, 223),
      black(0, 0, 0), dark(128, 128, 128);
  QPolygon shape;
  if (bLowThumb) {
    shape << QPoint(0, b) << QPoint(0, m) << QPoint(r, 0) << QPoint(r, b);
  } else {
    shape << QPoint(0, b) << QPoint(0, 0) << QPoint(r, m) << QPoint(r, b);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawPolygon(shape);
  p.setBrush(Qt::NoBrush);
  auto line = [&p](const QColor& c, int x1, int y1, int x2, int y2) {
    p.setPen(QPen(c, 0));
    p.drawLine(x1, y1, x2, y2);
  };
  // Outer outline, then the inner one a pixel further in: light edges on the
  // left (and the low thumb's slope), dark ones on the right, the bottom and the
  // high thumb's slope.
  if (bLowThumb) {
    // Drawing order settles shared corners: pixel (0, b) is white first and ends black from the
    // bottom edge.
    line(white, 0, b, 0, m);
    line(white, 0, m, r, 0);
    line(black, r, 0, r, b);
    line(black, 0, b, r, b);
    line(light, 1, b - 1, 1, m);
    line(light, 1, m, r - 1, 1);
    line(dark, r - 1, 1, r - 1, b - 1);
    line(dark, 1, b - 1, r - 1, b - 1);
  } else {
    line(white, 0, b, 0, 0);
    line(black, 0, 0, r, m);
    line(black, r, m, r, b);
    line(black, 0, b, r, b);
    line(light, 1, b - 1, 1, 1);
    line(dark, 1, 1, r - 1, m);
    line(dark, r - 1, m, r - 1, b - 1);
    line(dark, 1, b - 1, r - 1, b - 1);
  }
  // Three grip lines.
  for (int x : {2, 4, 6}) Pixels(p, x, 9, 1, 7, dark);
}

void SliderBothBtn::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Qt's implicit grab sends every move to this thumb until the release.
  nAnchor = bHorizontal ? event->position().toPoint().x() : event->position().toPoint().y();
  bDragging = 1;
}

void SliderBothBtn::mouseMoveEvent(QMouseEvent* event) {
  if (!bDragging) return;
  SliderBoth* slider = Slider();
  const int at = bHorizontal ? event->position().toPoint().x() : event->position().toPoint().y();
  if (slider != nullptr) slider->PostThumbDrag(at - nAnchor, bLowThumb != 0);
}

void SliderBothBtn::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !bDragging) return;
  SliderBoth* slider = Slider();
  // Queued behind the drags already posted, so the slider compares its values after the last of
  // them has been applied.
  if (slider != nullptr) slider->PostThumbDragEnd(bLowThumb != 0);
  bDragging = 0;
  repaint();
}

// ---- slider ----

bool SliderBoth::CreateSlider(QWidget* parent, QRect rect, Notices notices) {
  nCtrlID = kSliderId;
  bHorizontal = 1;
  // Matches the track's lower edge in paintEvent. PlaceThumb puts the thumbs' top at 19 - 10 - 1 =
  // 8, so their 18 rows end at 25, inside the height of 27.
  nTrackBottom = 19;
  notices_ = std::move(notices);
  // setParent hides a widget, hence the show() at the end; CreateThumb does the same for each
  // thumb.
  setParent(parent);
  ui::SetControlId(this, kSliderId);
  // The height of rect is ignored in favour of the fixed one.
  setGeometry(rect.left(), rect.top(), rect.width(), kSliderHeight);
  setAutoFillBackground(false);
  // Created without a parent; CreateThumb hands both to the slider, which then owns them.
  btnLow = new SliderBothBtn;
  btnHigh = new SliderBothBtn;
  const bool made = CreateThumb(true, *btnLow, *this, true) && CreateThumb(true, *btnHigh, *this, false);
  show();
  return made;
}

bool SliderBoth::CreateThumb(bool horizontal, SliderBothBtn& thumb, SliderBoth& slider, bool is_low) {
  thumb.bLowThumb = is_low ? 1 : 0;
  thumb.bHorizontal = horizontal ? 1 : 0;
  thumb.setParent(&slider);
  if (horizontal) {
    thumb.setGeometry(0, 0, kThumbWidth, kThumbHeight);
  } else {
    thumb.setGeometry(0, 0, kThumbHeight, kThumbWidth);
  }
  thumb.show();
  return true;
}

void SliderBoth::PlaceThumb(SliderBothBtn& thumb, int value, bool is_low) {
  // Worked out anew from the current width, so the same value lands correctly after a resize.
  const double scale = SliderScale(width(), nMin, nMax);
  const int x = SliderValueX(scale, value, nMin);
  const int w = btnLow->width();
  // The low thumb's right column and the high thumb's left column mark the value. With x = 50 and
  // w = 10 they cover 41..50 and 50..59, so equal values overlap by one pixel column.
  const int left = is_low ? x + 1 - w : x;
  thumb.move(left, nTrackBottom - w - 1);
  thumb.update();
}

void SliderBoth::SetPositions(int low, int high, bool move_low, bool move_high) {
  // Both ends go in, but only those flagged are stored and moved; the other keeps its value.
  const SliderPair p = ClampSliderPositions(nMin, nMax, {low, high}, move_low, move_high);
  if (move_low) {
    nLow = p.low;
    if (btnLow != nullptr) PlaceThumb(*btnLow, nLow, true);
  }
  if (move_high) {
    nHigh = p.high;
    if (btnHigh != nullptr) PlaceThumb(*btnHigh, nHigh, false);
  }
}

void SliderBoth::PostThumbDrag(int dx, bool is_low) {
  // Runs after the thumb's mouse handler has returned, and is dropped if the slider is gone by
  // then.
  Post(this, [this, dx, is_low] { OnThumbDrag(dx, is_low); });
}

void SliderBoth::PostThumbDragEnd(bool) {
  Post(this, [this] { OnThumbDragEnd(); });
}

void SliderBoth::OnThumbDrag(int dx, bool is_low) {
  // Converts pixels to value units at the scale PlaceThumb uses.
  const int dv = SliderDragDelta(dx, SliderScale(width(), nMin, nMax));
  int low = nLow;
  int high = nHigh;
  if (is_low) {
    low = nLow + dv;
  } else {
    high = nHigh + dv;
  }
  if (bReady) SetPositions(low, high, is_low, !is_low);
  if (parentWidget() != nullptr && notices_.moved) {
    // Carries the pair as requested by the drag; the pair after clamping is in nLow and nHigh. The
    // callback is copied, so the queued call does not need the slider to exist.
    Post(parentWidget(), [moved = notices_.moved, low, high] { moved(low, high); });
  }
}

void SliderBoth::OnThumbDragEnd() {
  // A plain click, or a drag that returns to the last notified pair, sends no command.
  if (nLow == nNotifiedLow && nHigh == nNotifiedHigh) return;
  nNotifiedLow = nLow;
  nNotifiedHigh = nHigh;
  if (parentWidget() != nullptr && notices_.command) {
    Post(parentWidget(), [command = notices_.command, id = nCtrlID] { command(id); });
  }
}

void SliderBoth::OnReady() {
  bReady = 1;
  // Replaces positions set earlier with the full range, so a caller's own values last only when
  // set after this, for instance from the ready notice.
  SetPositions(nMin, nMax, true, true);
  if (parentWidget() != nullptr && notices_.ready) {
    Post(parentWidget(), [ready = notices_.ready] { ready(); });
  }
  repaint();
}

void SliderBoth::resizeEvent(QResizeEvent*) {
  // The values stay; only their pixel positions are recomputed for the new width.
  if (btnLow != nullptr && btnHigh != nullptr && bReady) SetPositions(nLow, nHigh, true, true);
}

void SliderBoth::paintEvent(QPaintEvent*) {
  // Posted, so the thumbs are not moved in the middle of a paint.
  if (!bReady) Post(this, [this] { OnReady(); });
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, false);
  const int w = width();
  p.fillRect(rect(), palette().color(QPalette::Button));
  // Ticks: long ones at the ends and the middle.
  const int count = nStep > 0 ? (nMax - nMin) / nStep : 0;
  const QColor pen(0, 0, 0);  // the default pen
  for (int i = 0; i <= count; ++i) {
    const int x = SliderTickX(i, count, w);
    // With count 10, ticks 0, 5 and 10 are long. Below 2, count / 2 would be 0 and the remainder
    // undefined.
    const bool long_tick = count >= 2 ? i % (count / 2) == 0 : true;
    Pixels(p, x, 5, 1, long_tick ? 7 : 4, pen);
  }
  // The sunken track from (9, 16) to (w - 9, 19).
  const int l = 9, t = 16, r = w - 9, b = 19;
  // A width of 18 or less leaves no room for a track.
  if (r > l) {
    Pixels(p, l, t, r - l, 1, Qt::black);
    Pixels(p, l, t, 1, b - t, Qt::black);
    // The extra pixel here and on the right edge fills the corner at (r, b).
    Pixels(p, l, b, r - l + 1, 1, Qt::white);
    Pixels(p, r, t, 1, b - t + 1, Qt::white);
  }
}

}  // namespace qv::dialogs
