// The board's arrangements: which controls each shows, the 16-port offsets
// taken back exactly, and the compact window's bounds.
#include <gtest/gtest.h>

#include "window/board_layout.h"

namespace qv::window {
namespace {

int VisiblePorts(const BoardGeometry& g) {
  int n = 0;
  for (int p = 0; p < 32; ++p) {
    bool b = g.controls.at(1000 + p).visible, m = g.controls.at(1100 + p).visible,
         s = g.controls.at(1200 + p).visible;
    EXPECT_EQ(b, m) << p;
    EXPECT_EQ(b, s) << p;
    if (b) {
      EXPECT_EQ(n, p) << "ports shown are the first ones";
      ++n;
    }
  }
  return n;
}

// Every shown control inside the window, no two overlapping but a frame (or
// the setting group) and what it holds.
void ExpectTidy(const BoardGeometry& g) {
  const Rect window{0, 0, g.width, g.height};
  auto holder = [](int id) { return (id >= kFrameFirst && id < kFrameFirst + kFrameCount) || id == 1311; };
  for (const auto& [id, a] : g.controls) {
    if (!a.visible) continue;
    EXPECT_TRUE(window.Contains(a.rect)) << id;
    for (const auto& [other, b] : g.controls) {
      if (other <= id || !b.visible) continue;
      if (holder(id) || holder(other)) {
        int h = holder(id) ? id : other;
        const Rect& in = holder(id) ? b.rect : a.rect;
        const Rect& outer = g.controls.at(h).rect;
        EXPECT_TRUE(!outer.Intersects(in) || outer.Contains(in)) << id << " " << other;
        continue;
      }
      EXPECT_FALSE(a.rect.Intersects(b.rect)) << id << " over " << other;
    }
  }
  // Each port column in its frame.
  for (int p = 0; p < 32; ++p) {
    const Placed& f = g.controls.at(kFrameFirst + p / 4);
    if (!g.controls.at(1000 + p).visible) continue;
    EXPECT_TRUE(f.visible);
    for (int base : {1000, 1100, 1200}) EXPECT_TRUE(f.rect.Contains(g.controls.at(base + p).rect)) << p;
  }
}

TEST(BoardLayout, ThirtyTwoAndSixteenPortsShowExactlyTheirControls) {
  BoardGeometry g = TemplateLayout();
  EXPECT_EQ(VisiblePorts(g), 32);
  ExpectTidy(g);
  BoardGeometry s = g;
  ApplySixteenPortOffsets(s, 1);
  EXPECT_EQ(VisiblePorts(s), 16);
  EXPECT_EQ(s.width, g.width + 30);
  EXPECT_EQ(s.height, g.height + 20);
  for (int f = 4; f < 8; ++f) EXPECT_FALSE(s.controls.at(kFrameFirst + f).visible);
  EXPECT_NE(s.controls.at(1301).rect, g.controls.at(1301).rect);
  ExpectTidy(s);
}

TEST(BoardLayout, OffsetsTakenBackGiveEveryRectangleBack) {
  const BoardGeometry g = TemplateLayout();
  BoardGeometry t = g;
  ApplySixteenPortOffsets(t, 1);
  ApplySixteenPortOffsets(t, -1);
  EXPECT_EQ(t, g);
  ApplySixteenPortOffsets(t, 1);
  BoardGeometry again = t;
  ApplySixteenPortOffsets(again, -1);
  ApplySixteenPortOffsets(again, 1);
  EXPECT_EQ(again, t);
}

TEST(BoardLayout, CompactWindowHoldsSixteenPortsInsideItsBounds) {
  BoardGeometry g = CompactLayout();
  EXPECT_EQ(g.width, 800);
  EXPECT_EQ(g.height, 572);
  EXPECT_EQ(VisiblePorts(g), 16);
  for (int f = 4; f < 8; ++f) EXPECT_FALSE(g.controls.at(kFrameFirst + f).visible);
  ExpectTidy(g);
}

}  // namespace
}  // namespace qv::window
