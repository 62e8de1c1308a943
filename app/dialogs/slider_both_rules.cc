#include "dialogs/slider_both_rules.h"

#include <algorithm>
#include <cmath>

namespace qv::dialogs {

double SliderScale(int width, int min, int max) {
  if (max <= min) return 0.0;
  return static_cast<double>(width - 2 * kSliderMargin) / static_cast<double>(max - min);
}

int SliderValueX(double scale, int v, int min) {
  return static_cast<int>(std::trunc(scale * static_cast<double>(v - min))) + kSliderMargin;
}

int SliderDragDelta(int dx, double scale) {
  if (!(scale > 0.0)) return 0;
  // A tiny scale turns a long drag into a huge value step; clamping keeps the
  // conversion to int defined and changes nothing, as the positions are clamped.
  double dv = std::trunc(static_cast<double>(dx) / scale);
  return static_cast<int>(std::clamp(dv, -1.0e9, 1.0e9));
}

int SliderTickX(int i, int count, int width) {
  if (count <= 0) return kSliderMargin;
  const double span = static_cast<double>(i) * static_cast<double>(width - 2 * kSliderMargin);
  return static_cast<int>(std::trunc(kSliderMargin + span / count));
}

SliderPair ClampSliderPositions(int min, int max, SliderPair request, bool move_low,
                                bool move_high) {
  SliderPair p{std::max(request.low, min), std::min(request.high, max)};
  if (move_low && p.low > p.high) p.low = p.high;
  if (move_high && p.high < p.low) p.high = p.low;
  return p;
}

}  // namespace qv::dialogs
