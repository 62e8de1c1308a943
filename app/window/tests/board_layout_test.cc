// The board's arrangements: which controls each shows, every shown control
// inside the window and apart from the others, each window within the screen
// it is made for.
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

struct Case {
  const char* name;
  BoardGeometry geometry;
  int ports;
  int max_width, max_height;  // the screen the arrangement is made for, less a title bar
};

TEST(BoardLayout, EachArrangementShowsItsPortsTidilyWithinItsScreen) {
  const Case cases[] = {
      {"32 ports", BoardLayout(32), 32, 1280, 1024 - 28},
      {"16 ports", BoardLayout(16), 16, 1024, 768 - 28},
      {"8 ports", BoardLayout(8), 8, 1024, 768 - 28},
      {"another count", BoardLayout(12), 8, 1024, 768 - 28},
      {"compact", CompactLayout(), 16, 800, 572},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BoardGeometry& g = c.geometry;
    EXPECT_EQ(VisiblePorts(g), c.ports);
    for (int f = 0; f < kFrameCount; ++f) EXPECT_EQ(g.controls.at(kFrameFirst + f).visible, f < c.ports / 4) << f;
    EXPECT_LE(g.width, c.max_width);
    EXPECT_LE(g.height, c.max_height);
    ExpectTidy(g);
    // Every port column of one arrangement is as wide as the others.
    for (int p = 1; p < c.ports; ++p) EXPECT_EQ(g.controls.at(1100 + p).rect.w, g.controls.at(1100).rect.w) << p;
  }
  EXPECT_EQ(CompactLayout().width, 800);
  EXPECT_EQ(CompactLayout().height, 572);
}

}  // namespace
}  // namespace qv::window
