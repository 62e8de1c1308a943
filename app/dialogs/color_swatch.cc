/*
 * Fills its whole area with one stored colour and calls the handler when a left press is followed
 * by a left release inside it.
 */
#include "dialogs/color_swatch.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/controls.h"

namespace qv::dialogs {

CColorSwatch::CColorSwatch(QWidget* parent) : QWidget(parent) {}

void CColorSwatch::SetColor(ui::ColorRef c) {
  color_ = c;
  update();
}

void CColorSwatch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ui::ToQColor(color_));
}

void CColorSwatch::mousePressEvent(QMouseEvent* event) {
  // Pressing another button in between clears the flag, so the left release no longer counts.
  pressed_ = event->button() == Qt::LeftButton;
  event->accept();
}

void CColorSwatch::mouseReleaseEvent(QMouseEvent* event) {
  // A click: pressed and released over the swatch.
  const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  event->accept();
  if (click && clicked_) clicked_();
}

}  // namespace qv::dialogs
