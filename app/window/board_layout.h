// Where the main window's controls go: the 32-port arrangement, the 16-port
// offsets applied to it (and taken back) and the compact layout for small
// screens. Tables of rectangles, free of any toolkit; the window applies them.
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

// The arrangement of all 32 ports.
BoardGeometry TemplateLayout();
// The 16-port offsets: sign +1 from the 32-port arrangement (window 30 wider,
// 20 taller, ports 17-32 and frames 1038-1041 hidden, the rest moved), -1 takes
// them back (ports 17-32 shown again).
void ApplySixteenPortOffsets(BoardGeometry& g, int sign);
// The small screen's layout: 800 x 572, 16 ports.
BoardGeometry CompactLayout();

}  // namespace qv::window
