// The window toolkit of the station's dialogs on Qt Widgets: control ids as
// object names, the owner-drawn button and label, a dialog base that ends with
// the system's results, and the desktop size the layouts ask for.
#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QFont>
#include <QPixmap>
#include <QSize>
#include <QWidget>
#include <functional>
#include <string>
#include <string_view>

#include "ui/colorref.h"

namespace qv::ui {

// Dialog results (QDialog::done): OK, Cancel (also Escape and the close box),
// and the station's own "after import".
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdImported = 100;

// A control's id is its object name (the decimal id) and its "ctrlId" property.
void SetControlId(QWidget* control, int id);
int ControlId(const QWidget* control);  // -1 without one
QWidget* FindControl(QWidget* root, int id);
template <typename T>
T* Control(QWidget* root, int id) {
  return dynamic_cast<T*>(FindControl(root, id));
}

QColor ToQColor(ColorRef c);

// The owner-drawn button: background and text colours, a font, and an icon
// drawn over the text (alignment 3: centred over the whole face).
class CButtonST : public QAbstractButton {
 public:
  explicit CButtonST(QWidget* parent = nullptr);
  void SetColors(ColorRef face, ColorRef text);
  void SetIcon(const QPixmap& icon);  // a null pixmap removes it
  bool HasIcon() const { return !icon_.isNull(); }
  ColorRef Face() const { return face_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ColorRef face_ = Rgb(240, 240, 240);
  ColorRef text_ = 0;
  QPixmap icon_;
};

// The self-painting static: text, text and background colours, font, and the
// vertical layout of the text (SS_CENTERIMAGE: centred; else at the top). The
// text is centred horizontally and wrapped. A double click calls the handler
// (STN_DBLCLK). The background may run from the background colour at the top
// to a second colour at the bottom, or be transparent (the parent shows
// through); a border may frame it; face, size and weight of the font may be set
// one at a time.
class CLabel : public QWidget {
 public:
  explicit CLabel(QWidget* parent = nullptr);
  void SetText(std::u16string_view text);
  std::u16string Text() const { return text_; }
  void SetTextColor(ColorRef c);
  void SetBkColor(ColorRef c);
  ColorRef TextColor() const { return text_color_; }
  ColorRef BkColor() const { return bk_color_; }
  void SetCenterImage(bool centred);
  bool CenterImage() const { return center_image_; }
  void SetLabelFont(const QFont& font);
  // The gradient's second colour; kNoGradient paints the background flat.
  static constexpr ColorRef kNoGradient = 0xFFFFFFFFu;
  void SetGradientColor(ColorRef c);
  ColorRef GradientColor() const { return gradient_; }
  void SetTransparent(bool on);
  bool Transparent() const { return transparent_; }
  void SetBorder(bool on);
  bool Border() const { return border_; }
  void SetFontName(const QString& face);
  void SetFontSize(int points);
  void SetFontBold(bool bold);
  void OnDoubleClick(std::function<void()> handler) { double_click_ = std::move(handler); }
  // True when `text`, laid out as the label paints it (its font, wrapped at
  // word boundaries inside its border), shows whole: no word runs past the
  // sides and no line past the bottom.
  bool FitsText(std::u16string_view text) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QRect TextArea() const;
  int TextFlags() const;

  std::u16string text_;
  ColorRef text_color_ = 0;
  ColorRef bk_color_ = Rgb(240, 240, 240);
  bool center_image_ = false;
  ColorRef gradient_ = kNoGradient;
  bool transparent_ = false;
  bool border_ = false;
  std::function<void()> double_click_;
};

// A dialog that ends as the system's do: Escape and the close box give
// OnCancel (done(kIdCancel) unless overridden), Enter presses the default button.
class Dialog : public QDialog {
 public:
  explicit Dialog(QWidget* parent = nullptr);
  // The framework's ends, overridable as the Parts' handlers.
  virtual void OnOK() { done(kIdOk); }
  virtual void OnCancel() { done(kIdCancel); }
  void done(int result) override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  bool ending_ = false;
};

// The desktop's size in pixels: the primary screen's, unless a test or the
// program set another.
QSize DesktopSize();
void SetDesktopSizeOverride(QSize size);  // an invalid size clears it

}  // namespace qv::ui
