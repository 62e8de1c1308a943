// The arithmetic of the two-thumb range slider, without a toolkit: how values
// map to pixels, how a drag in pixels becomes a change of value, where the ticks
// go and how a pair of positions is clamped.
#pragma once

namespace qv::dialogs {

// Margin between the client edge and the first or last value, in pixels.
inline constexpr int kSliderMargin = 14;

// Pixels per value for a client width: (width - 28) / (max - min). Zero or less
// when the track has no room (width 28 or less) or the range is empty.
double SliderScale(int width, int min, int max);

// x of value `v`: trunc(scale x (v - min)) + 14.
int SliderValueX(double scale, int v, int min);

// The change of value a drag of `dx` pixels asks for: trunc(dx / scale). A scale
// of zero or less moves nothing (0), rather than dividing by it.
int SliderDragDelta(int dx, double scale);

// x of tick `i` of `count` over a client of `width`: 14 + i x (width - 28) /
// count as a floating-point number, truncated.
int SliderTickX(int i, int count, int width);

struct SliderPair {
  int low = 0;
  int high = 100;
};

// The positions a request leaves: low no lower than min, high no higher than
// max; a moved low thumb stops at the high one and a moved high thumb at the low
// one. Only the moved members of the result are meant to be applied.
SliderPair ClampSliderPositions(int min, int max, SliderPair request, bool move_low,
                                bool move_high);

}  // namespace qv::dialogs
