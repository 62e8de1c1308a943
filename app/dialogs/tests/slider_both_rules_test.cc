/*
 * Checks the arithmetic of a two-thumb slider with plain numbers, no widget needed. The scale is
 * pixels per value step; it turns a value into an x position and a mouse movement back into a
 * value change. Ticks are placed from the width alone, and clamping settles a requested pair of
 * positions. The cases are tables of inputs and expected results, and the tests share no state.
 */
#include "dialogs/slider_both_rules.h"

#include <gtest/gtest.h>

#include <climits>

namespace qv::dialogs {
namespace {

TEST(SliderBothRules, ScaleAndValuePositions) {
  // The expected scale is (width - 28) / (max - min): (228 - 28) / 100 = 2.0. A width below 28
  // makes it negative, as 20 gives -0.08.
  EXPECT_DOUBLE_EQ(SliderScale(228, 0, 100), 2.0);
  EXPECT_DOUBLE_EQ(SliderScale(178, 0, 100), 1.5);
  EXPECT_DOUBLE_EQ(SliderScale(28, 0, 100), 0.0);
  EXPECT_LT(SliderScale(20, 0, 100), 0.0);
  EXPECT_DOUBLE_EQ(SliderScale(228, 5, 5), 0.0);  // an empty range
  struct Case {
    double scale;
    int v, min, x;
  } cases[] = {
      {2.0, 30, 0, 74}, {2.0, 70, 0, 154}, {2.0, 0, 0, 14}, {2.0, 100, 0, 214},
      {1.5, 3, 0, 18},   // 4.5 truncated
      {1.5, 13, 10, 18},  // counted from min
      {0.3, 5, 0, 15},   // 1.5 truncated
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SliderValueX(c.scale, c.v, c.min), c.x) << c.scale << " " << c.v;
  }
}

// A scale of zero or less must yield 0, whatever the movement. With 1e-12 the quotient is far
// outside int, so the result is held at plus or minus 1000000000.
TEST(SliderBothRules, DragDeltaTruncatesTowardZeroAndNeverDividesByANonPositiveScale) {
  struct Case {
    int dx;
    double scale;
    int dv;
  } cases[] = {
      {20, 2.0, 10}, {5, 2.0, 2},    {1, 2.0, 0},      {-1, 2.0, 0},  {-3, 2.0, -1},
      {3, 1.5, 2},   {0, 2.0, 0},    {40, 0.0, 0},     {-40, 0.0, 0}, {10, -0.08, 0},
      {INT_MAX, 1e-12, 1000000000},  {INT_MIN, 1e-12, -1000000000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SliderDragDelta(c.dx, c.scale), c.dv) << c.dx << " / " << c.scale;
  }
}

TEST(SliderBothRules, TickPositions) {
  struct Case {
    int i, count, width, x;
  } cases[] = {
      {0, 20, 228, 14}, {1, 20, 228, 24}, {10, 20, 228, 114}, {20, 20, 228, 214},
      {1, 20, 100, 17},  // 14 + 3.6
      {5, 20, 100, 32},  // 14 + 18 exactly, not a sum that falls short of it
      {20, 20, 100, 86},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SliderTickX(c.i, c.count, c.width), c.x) << c.i << " of " << c.count << " at " << c.width;
  }
}

TEST(SliderBothRules, ClampingKeepsTheMovedThumbOnItsSideOfTheOther) {
  struct Case {
    SliderPair request;
    bool move_low, move_high;
    SliderPair result;
  } cases[] = {
      {{30, 70}, true, true, {30, 70}},
      {{-5, 70}, true, false, {0, 70}},     // below min
      {{30, 140}, false, true, {30, 100}},  // above max
      {{130, 70}, true, false, {70, 70}},   // low pushed past high stops at it
      {{30, -30}, false, true, {30, 30}},   // high pushed past low stops at it
      {{80, 40}, true, true, {40, 40}},     // both moved: low yields first
      {{80, 40}, false, true, {80, 80}},    // only high moved: it follows low
  };
  for (const Case& c : cases) {
    SliderPair p = ClampSliderPositions(0, 100, c.request, c.move_low, c.move_high);
    // Only a moved side is compared, so the table's value for an unmoved thumb is not checked.
    if (c.move_low) {
      EXPECT_EQ(p.low, c.result.low) << c.request.low << "," << c.request.high;
    }
    if (c.move_high) {
      EXPECT_EQ(p.high, c.result.high) << c.request.low << "," << c.request.high;
    }
  }
}

}  // namespace
}  // namespace qv::dialogs
