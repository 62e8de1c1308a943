// The modal window that shows a port's device information report (or QC
// compare report): caption "Device Info", a read-only multi-line text with a
// vertical scroll bar and a border, OK and Cancel present but hidden, so that
// Escape, Enter and the close box end it.
#pragma once

#include <QPlainTextEdit>
#include <QPushButton>
#include <string>

#include "ui/controls.h"

namespace qv::window {

namespace idc {
inline constexpr int kDevInfoText = 1304;
}  // namespace idc

inline constexpr int kDevInfoWidthDlu = 316;
inline constexpr int kDevInfoHeightDlu = 185;

class CDevInfoDlg : public ui::Dialog {
 public:
  // `text`: the whole report with "\r\n" line ends; null gives an empty text.
  explicit CDevInfoDlg(const char16_t* text, QWidget* parent = nullptr);

  // Fills the text control from the member; nothing is written back.
  void DoDataExchange();
  // Shows the window until the operator closes it; the result.
  int DoModal();

  const std::u16string& report() const { return report_; }
  QPlainTextEdit* text_control() const { return edit_; }

 private:
  std::u16string report_;
  QPlainTextEdit* edit_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace qv::window
