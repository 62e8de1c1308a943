// Where the main window's controls go: the normal arrangement of a board of 8,
// 16 or 32 ports and the compact layout for small screens. Tables of
// rectangles, free of any toolkit; the window applies them.
//
// Each arrangement gives its port columns the room the board has: the longest
// unbroken piece of a port text (a flash ID line, a flash name with its
// interface) fits the column's width, the port texts' lines fit their heights.
// The 16- and 8-port boards fit a 1,024 x 768 screen, the 32-port board a
// 1,280 x 1,024 screen (eight ID lines side by side do not fit a narrower one),
// the compact layout 800 x 572.
#pragma once

#include <algorithm>
#include <map>

namespace qv::window {

inline constexpr int kFrameFirst = 1034;  // group boxes 1034-1041, four ports each
inline constexpr int kFrameCount = 8;

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
  bool Intersects(const Rect& o) const {
    return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h;
  }
  bool Contains(const Rect& o) const {
    return o.x >= x && o.y >= y && o.x + o.w <= x + w && o.y + o.h <= y + h;
  }
};

struct Placed {
  Rect rect;
  bool visible = true;
  bool operator==(const Placed&) const = default;
};

struct BoardGeometry {
  int width = 0, height = 0;
  std::map<int, Placed> controls;  // control id -> rectangle and visibility
  bool operator==(const BoardGeometry&) const = default;
};

// The normal arrangement of a board of `ports` ports (32; 16; 8 or any other
// count: 8): its ports and frames shown, the others hidden.
BoardGeometry BoardLayout(int ports);
// The small screen's layout: 800 x 572, 16 ports.
BoardGeometry CompactLayout();

}  // namespace qv::window
