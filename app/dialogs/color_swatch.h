// A colour swatch of the setting pages: a self-painting field whose background
// is its colour (a colour reference 0x00BBGGRR); a click calls its handler.
#pragma once

#include <QWidget>
#include <functional>

#include "ui/colorref.h"

namespace qv::dialogs {

class CColorSwatch : public QWidget {
 public:
  explicit CColorSwatch(QWidget* parent = nullptr);
  void SetColor(ui::ColorRef c);
  ui::ColorRef Color() const { return color_; }
  void OnClicked(std::function<void()> handler) { clicked_ = std::move(handler); }
  QSize sizeHint() const override { return {24, 16}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  ui::ColorRef color_ = 0;
  bool pressed_ = false;
  std::function<void()> clicked_;
};

}  // namespace qv::dialogs
