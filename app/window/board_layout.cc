#include "window/board_layout.h"

namespace qv::window {
namespace {

constexpr int kPortButton = 1000, kPortMain = 1100, kPortSub = 1200;

struct Sizes {
  int origin_x, origin_y;
  int port_w, port_gap;
  int button_h, main_h, sub_h;
  int frame_gap;
  int frames_per_column;
  int side_w;
  int command_h, command_pitch;
  int caption_w, caption_pitch;  // the action label, the group and its six captions
};

// Frames of four port columns each, `frames_per_column` frames a column, and
// the column of labels, combos, check boxes and command buttons beside them.
BoardGeometry Arrange(const Sizes& s, int frames) {
  BoardGeometry g;
  const int frame_w = 8 + 4 * (s.port_w + s.port_gap);
  const int frame_h = 18 + s.button_h + 2 + s.main_h + 2 + s.sub_h + 6;
  int right = 0, bottom = 0;
  for (int f = 0; f < frames; ++f) {
    const int fx = s.origin_x + (f / s.frames_per_column) * (frame_w + s.frame_gap);
    const int fy = s.origin_y + (f % s.frames_per_column) * (frame_h + s.frame_gap);
    g.controls[kFrameFirst + f] = {{fx, fy, frame_w, frame_h}, true};
    for (int c = 0; c < 4; ++c) {
      const int p = f * 4 + c;
      const int x = fx + 6 + c * (s.port_w + s.port_gap);
      int y = fy + 18;
      g.controls[kPortButton + p] = {{x, y, s.port_w, s.button_h}, true};
      y += s.button_h + 2;
      g.controls[kPortMain + p] = {{x, y, s.port_w, s.main_h}, true};
      y += s.main_h + 2;
      g.controls[kPortSub + p] = {{x, y, s.port_w, s.sub_h}, true};
    }
    right = std::max(right, fx + frame_w);
    bottom = std::max(bottom, fy + frame_h);
  }
  const int x = right + 12, w = s.side_w;
  int y = s.origin_y;
  auto put = [&](int id, int h, int gap = 4) {
    g.controls[id] = {{x, y, w, h}, true};
    y += h + gap;
  };
  const int cw = s.caption_w, pitch = s.caption_pitch;
  g.controls[1305] = {{x, y, cw, 24}, true};  // action label
  y += 24 + 4;
  const int group_top = y;
  y += 18;
  for (int k = 0; k < 6; ++k) g.controls[1312 + k] = {{x + 6, y + k * pitch, cw - 12, pitch - 4}, true};
  g.controls[1311] = {{x, group_top, cw, 18 + 6 * pitch + 6}, true};
  y = group_top + 18 + 6 * pitch + 6 + 6;
  put(1308, 24);  // action item
  put(1329, 24);  // location mode
  put(1309, 22);  // automatic MP
  put(1310, 22);  // reserve result
  put(1319, 22);  // erase firmware after MP
  put(1318, 22);
  put(1328, 22, 8);  // MP clock
  for (int id : {1301, 1303, 1300, 1302}) put(id, s.command_h, s.command_pitch - s.command_h);
  g.width = x + std::max(w, cw) + 8;
  g.height = std::max(bottom, y) + 8;
  return g;
}

}  // namespace

BoardGeometry TemplateLayout() {
  // Captions of two lines (the 32-port board's form) and their longest value.
  return Arrange({8, 8, 80, 4, 26, 80, 22, 6, 4, 160, 40, 46, 340, 36}, kFrameCount);
}

void ApplySixteenPortOffsets(BoardGeometry& g, int sign) {
  g.width += sign * 30;
  g.height += sign * 20;
  for (auto& [id, placed] : g.controls) {
    const bool upper = (id >= 1016 && id < 1032) || (id >= 1116 && id < 1132) ||
                       (id >= 1216 && id < 1232) || (id >= kFrameFirst + 4 && id < kFrameFirst + 8);
    if (upper) {
      placed.visible = sign < 0;
      continue;
    }
    // The shown controls keep their places in the larger window's middle.
    placed.rect.x += sign * 15;
    placed.rect.y += sign * 10;
  }
}

BoardGeometry CompactLayout() {
  BoardGeometry g = Arrange({6, 4, 76, 2, 26, 190, 22, 6, 2, 128, 34, 38, 128, 24}, 4);
  for (int f = 4; f < kFrameCount; ++f) g.controls[kFrameFirst + f] = {{0, 0, 0, 0}, false};
  for (int p = 16; p < 32; ++p)
    for (int base : {kPortButton, kPortMain, kPortSub}) g.controls[base + p] = {{0, 0, 0, 0}, false};
  g.width = 800;
  g.height = 572;
  return g;
}

}  // namespace qv::window
