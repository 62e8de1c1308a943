// The two-thumb range slider: a horizontal track over nMin..nMax with a low and
// a high thumb that split it into three parts. Each thumb is a child window
// that paints itself as a pointed polygon and turns a drag into a posted call on
// the slider; the slider tells its parent about moves, the end of a drag and
// becoming ready only through posted calls, so order is kept and no handler is
// re-entered. The slider starts working at its first paint.
#pragma once

#include <QRect>
#include <QWidget>
#include <functional>

namespace qv::dialogs {

class SliderBoth;

class SliderBothBtn : public QWidget {
 public:
  SliderBothBtn() = default;

  unsigned char bLowThumb = 0;
  unsigned char bDragging = 0;
  unsigned char bHorizontal = 1;
  int nAnchor = 0;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  SliderBoth* Slider() const;
};

class SliderBoth : public QWidget {
 public:
  // What the parent hears, each called from a posted call on the UI thread:
  // a thumb moved (the candidate pair before clamping), a drag ended with a
  // changed pair (the control id), the slider became ready.
  struct Notices {
    std::function<void(int low, int high)> moved;
    std::function<void(int ctrl_id)> command;
    std::function<void()> ready;
  };

  SliderBoth() = default;

  // Creates the slider as a visible child 6243 of `parent` at `rect` with its
  // height forced to 27 pixels, then the low and the high thumb.
  bool CreateSlider(QWidget* parent, QRect rect, Notices notices);
  static bool CreateThumb(bool horizontal, SliderBothBtn& thumb, SliderBoth& slider, bool is_low);
  // The one way positions change.
  void SetPositions(int low, int high, bool move_low, bool move_high);

  SliderBothBtn& LowThumb() { return *btnLow; }
  SliderBothBtn& HighThumb() { return *btnHigh; }

  int nMin = 0;
  int nMax = 100;
  int nStep = 5;
  int nLow = 0;
  int nHigh = 100;
  int nNotifiedLow = 0;
  int nNotifiedHigh = 100;
  int nTrackBottom = 0;
  int nCtrlID = 0;
  unsigned char bHorizontal = 0;
  unsigned char bReady = 0;

  // From the thumbs: a drag of `dx` pixels, and its end (both posted).
  void PostThumbDrag(int dx, bool is_low);
  void PostThumbDragEnd(bool is_low);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void OnThumbDrag(int dx, bool is_low);
  void OnThumbDragEnd();
  void OnReady();
  void PlaceThumb(SliderBothBtn& thumb, int value, bool is_low);

  SliderBothBtn* btnLow = nullptr;
  SliderBothBtn* btnHigh = nullptr;
  Notices notices_;
};

}  // namespace qv::dialogs
