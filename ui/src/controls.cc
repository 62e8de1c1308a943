/*
 * Implements control lookup by id, two self-painted widgets, the dialog base and the desktop size
 * query. The widgets' setters store a value and call update(), so the drawing happens later in
 * paintEvent from the stored state. In Dialog, Escape, Enter and the close box are routed to the
 * virtual OnOK and OnCancel or to a default button, and the dialog ends when done() is called. The
 * desktop override is one variable shared by the whole process.
 */
#include "ui/controls.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVariant>

#include "ui/qt_text.h"

namespace qv::ui {

// Both places must be set together: FindControl searches by object name, while ControlId reads the
// property.
void SetControlId(QWidget* control, int id) {
  control->setObjectName(QString::number(id));
  control->setProperty("ctrlId", id);
}

int ControlId(const QWidget* control) {
  QVariant v = control->property("ctrlId");
  return v.isValid() ? v.toInt() : -1;
}

// Searches the children of root at every depth but not root itself, and gives null when no widget
// has the id.
QWidget* FindControl(QWidget* root, int id) {
  if (root == nullptr) return nullptr;
  return root->findChild<QWidget*>(QString::number(id));
}

QColor ToQColor(ColorRef c) { return QColor(RedOf(c), GreenOf(c), BlueOf(c)); }

CButtonST::CButtonST(QWidget* parent) : QAbstractButton(parent) {}

void CButtonST::SetColors(ColorRef face, ColorRef text) {
  face_ = face;
  text_ = text;
  update();
}

void CButtonST::SetIcon(const QPixmap& icon) {
  icon_ = icon;
  update();
}

QSize CButtonST::sizeHint() const {
  QSize text = fontMetrics().size(Qt::TextSingleLine, this->text());
  return QSize(text.width() + 16, text.height() + 10);
}

// Paints from back to front: face, frame, focus frame, text, then the icon, which may therefore
// cover the text.
void CButtonST::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QRect r = rect();
  QColor face = ToQColor(face_);
  if (isDown()) face = face.darker(115);
  p.fillRect(r, face);
  p.setPen(isEnabled() ? QColor(80, 80, 80) : QColor(160, 160, 160));
  // An outline drawn by drawRect reaches one pixel beyond the rectangle's width and height, hence
  // the -1 that keeps the right and bottom edges inside the widget.
  p.drawRect(r.adjusted(0, 0, -1, -1));
  if (hasFocus()) p.drawRect(r.adjusted(2, 2, -3, -3));
  p.setFont(font());
  p.setPen(isEnabled() ? ToQColor(text_) : QColor(128, 128, 128));
  p.drawText(r, Qt::AlignCenter, text());
  if (!icon_.isNull()) {
    // Fits the icon into the face less 4 pixels each way, enlarging small ones too: a 32x32 icon
    // on a 104x44 face is drawn at 40x40.
    QSize s = icon_.size().scaled(r.size() - QSize(4, 4), Qt::KeepAspectRatio);
    QRect target(QPoint(0, 0), s);
    target.moveCenter(r.center());
    if (!isEnabled()) p.setOpacity(0.5);
    p.drawPixmap(target, icon_);
  }
}

CLabel::CLabel(QWidget* parent) : QWidget(parent) {}

void CLabel::SetText(std::u16string_view text) {
  text_ = std::u16string(text);
  update();
}
void CLabel::SetTextColor(ColorRef c) {
  text_color_ = c;
  update();
}
void CLabel::SetBkColor(ColorRef c) {
  bk_color_ = c;
  update();
}
void CLabel::SetCenterImage(bool centred) {
  center_image_ = centred;
  update();
}
void CLabel::SetLabelFont(const QFont& font) {
  setFont(font);
  update();
}

void CLabel::SetGradientColor(ColorRef c) {
  gradient_ = c;
  update();
}
void CLabel::SetTransparent(bool on) {
  transparent_ = on;
  update();
}
void CLabel::SetBorder(bool on) {
  border_ = on;
  update();
}
void CLabel::SetFontName(const QString& face) {
  QFont f = font();
  f.setFamily(face);
  setFont(f);
  update();
}
void CLabel::SetFontSize(int points) {
  QFont f = font();
  f.setPointSize(points);
  setFont(f);
  update();
}
void CLabel::SetFontBold(bool bold) {
  QFont f = font();
  f.setBold(bold);
  setFont(f);
  update();
}

void CLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!transparent_) {
    // kNoGradient has its top byte set, which Rgb() never does, so it cannot collide with a colour
    // made by Rgb(); white stays usable as a second colour.
    if (gradient_ == kNoGradient) {
      p.fillRect(rect(), ToQColor(bk_color_));
    } else {
      QLinearGradient g(rect().topLeft(), rect().bottomLeft());
      g.setColorAt(0, ToQColor(bk_color_));
      g.setColorAt(1, ToQColor(gradient_));
      p.fillRect(rect(), g);
    }
  }
  if (border_) {
    p.setPen(QColor(128, 128, 128));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
  p.setFont(font());
  p.setPen(ToQColor(text_color_));
  p.drawText(TextArea(), TextFlags(), ToQ(text_));
}

// Leaves one pixel on each side for the border, even when none is drawn, so switching the border
// does not move or rewrap the text.
QRect CLabel::TextArea() const { return rect().adjusted(1, 1, -1, -1); }

int CLabel::TextFlags() const {
  return Qt::AlignHCenter | Qt::TextWordWrap | (center_image_ ? Qt::AlignVCenter : Qt::AlignTop);
}

// Measures with the same font, area and flags as paintEvent; a change to one must be made in the
// other, or the answer no longer matches what is painted.
bool CLabel::FitsText(std::u16string_view text) const {
  const QRect area = TextArea();
  const QRect need = QFontMetrics(font()).boundingRect(area, TextFlags(), ToQ(text));
  return need.width() <= area.width() && need.height() <= area.height();
}

void CLabel::mouseDoubleClickEvent(QMouseEvent* event) {
  if (double_click_) double_click_();
  QWidget::mouseDoubleClickEvent(event);
}

Dialog::Dialog(QWidget* parent) : QDialog(parent) {}

// Handles Escape and Enter before QDialog sees them, so that overrides of OnCancel and OnOK run.
// Enter clicks the first default button that is enabled and visible; with none, it calls OnOK
// directly.
void Dialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    OnCancel();
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    for (QPushButton* b : findChildren<QPushButton*>()) {
      if (b->isDefault() && b->isEnabled() && b->isVisible()) {
        event->accept();
        b->click();
        return;
      }
    }
    event->accept();
    OnOK();
    return;
  }
  QDialog::keyPressEvent(event);
}

// The flag lets closeEvent tell a close that arrives while the dialog is ending from one the
// operator asked for; without it such a close could lead to OnCancel and a second done().
void Dialog::done(int result) {
  ending_ = true;
  QDialog::done(result);
  ending_ = false;
}

void Dialog::closeEvent(QCloseEvent* event) {
  // The close box is the system's Cancel; the dialog ends only through done().
  if (ending_) {
    QDialog::closeEvent(event);
    return;
  }
  // Ignoring the event keeps the window open, so an OnCancel override that does not call done()
  // can refuse the close. A hidden dialog is not cancelled again.
  event->ignore();
  if (isVisible()) OnCancel();
}

namespace {
// A default QSize is -1 by -1 and so invalid, which means no override at the start. A size of 0 by
// 0 is valid and would count as one.
QSize g_desktop_override;
}

QSize DesktopSize() {
  if (g_desktop_override.isValid()) return g_desktop_override;
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->geometry().size() : QSize(1920, 1080);
}

void SetDesktopSizeOverride(QSize size) { g_desktop_override = size; }

}  // namespace qv::ui
