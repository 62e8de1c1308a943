#include "window/board_layout.h"

namespace qv::window {
namespace {

constexpr int kPortButton = 1000, kPortMain = 1100, kPortSub = 1200;

struct Sizes {
  int margin;             // window edge to the board and to the side column
  int port_w, port_gap;   // a port column and the space between two in a frame
  int button_h, main_h, sub_h;
  int frame_pad, frame_top;  // inside a frame: left, right and bottom; above the buttons
  int frame_gap;
  int frames_per_column;
  int side_w;
  int caption_h;          // one of the six setting captions
  int row_h;              // a combo, a check box, the MP clock
  int command_h;          // the command buttons
  int command_columns;    // 2: two to a row; 1: one under the other
  int action_h;           // the action label above the captions (it takes their place when they hide)
};

// Frames of four port columns each, `frames_per_column` frames a column, and
// the column of labels, combos, check boxes and command buttons beside them.
BoardGeometry Arrange(const Sizes& s, int frames) {
  BoardGeometry g;
  const int frame_w = 2 * s.frame_pad + 4 * s.port_w + 3 * s.port_gap;
  const int frame_h = s.frame_top + s.button_h + 2 + s.main_h + 2 + s.sub_h + s.frame_pad;
  int right = 0, bottom = 0;
  for (int f = 0; f < kFrameCount; ++f) {
    if (f >= frames) {
      g.controls[kFrameFirst + f] = {{0, 0, 0, 0}, false};
      for (int c = 0; c < 4; ++c)
        for (int base : {kPortButton, kPortMain, kPortSub}) g.controls[base + f * 4 + c] = {{0, 0, 0, 0}, false};
      continue;
    }
    const int fx = s.margin + (f / s.frames_per_column) * (frame_w + s.frame_gap);
    const int fy = s.margin + (f % s.frames_per_column) * (frame_h + s.frame_gap);
    g.controls[kFrameFirst + f] = {{fx, fy, frame_w, frame_h}, true};
    for (int c = 0; c < 4; ++c) {
      const int p = f * 4 + c;
      const int x = fx + s.frame_pad + c * (s.port_w + s.port_gap);
      int y = fy + s.frame_top;
      g.controls[kPortButton + p] = {{x, y, s.port_w, s.button_h}, true};
      y += s.button_h + 2;
      g.controls[kPortMain + p] = {{x, y, s.port_w, s.main_h}, true};
      y += s.main_h + 2;
      g.controls[kPortSub + p] = {{x, y, s.port_w, s.sub_h}, true};
    }
    right = std::max(right, fx + frame_w);
    bottom = std::max(bottom, fy + frame_h);
  }
  const int x = right + s.margin, w = s.side_w;
  int y = s.margin;
  auto put = [&](int id, int h, int gap = 3) {
    g.controls[id] = {{x, y, w, h}, true};
    y += h + gap;
  };
  put(1305, s.action_h);  // action label
  const int group_top = y;
  y += 16;
  for (int k = 0; k < 6; ++k) g.controls[1312 + k] = {{x + 4, y + k * s.caption_h, w - 8, s.caption_h}, true};
  g.controls[1311] = {{x, group_top, w, 16 + 6 * s.caption_h + 4}, true};
  y = group_top + 16 + 6 * s.caption_h + 4 + 4;
  put(1308, s.row_h);  // action item
  put(1329, s.row_h);  // location mode
  put(1309, s.row_h, 0);  // automatic MP
  put(1310, s.row_h, 0);  // reserve result
  g.controls[1319] = {{x, y, w, 0}, false};  // erase firmware after MP: hidden from the start
  put(1318, s.row_h, 0);
  put(1328, s.row_h, 4);  // MP clock
  // Start MP and Stop MP, then Refresh and Setting.
  const int columns = s.command_columns, rows = 4 / columns, gap = columns == 1 ? 2 : 4;
  const int button_w = (w - gap * (columns - 1)) / columns;
  const int ids[4] = {1301, 1303, 1300, 1302};
  for (int k = 0; k < 4; ++k)
    g.controls[ids[k]] = {
        {x + (k % columns) * (button_w + gap), y + (k / columns) * (s.command_h + gap), button_w, s.command_h},
        true};
  y += rows * (s.command_h + gap);
  g.width = x + w + s.margin;
  g.height = std::max(bottom, y) + s.margin;
  return g;
}

}  // namespace

BoardGeometry BoardLayout(int ports) {
  if (ports == 32) {
    // Arial 11 port texts in four lines (five for a result); the captions in
    // two lines (three when a value wraps).
    return Arrange({6, 134, 1, 26, 70, 32, 3, 8, 4, 4, 160, 50, 22, 30, 2, 24}, kFrameCount);
  }
  // Verdana 12 port texts: a flash name with its interface, the ID line and
  // the capacity each on a line of their own when a line does not fit.
  return Arrange({6, 184, 4, 26, 76, 32, 5, 8, 6, 4, 186, 36, 22, 30, 2, 24}, ports == 16 ? 4 : 2);
}

BoardGeometry CompactLayout() {
  // Port columns as wide as an ID line in Verdana 12, five lines of a result
  // text; the narrow side column puts the command buttons one under the other.
  BoardGeometry g = Arrange({2, 172, 1, 24, 76, 31, 2, 4, 1, 4, 99, 50, 20, 22, 1, 12}, 4);
  g.width = 800;
  g.height = 572;
  return g;
}

}  // namespace qv::window
