/*
 * Puts a report into a modal, read-only text window sized in dialog units. The constructor copies
 * the text and builds the controls; DoModal moves the text into the edit control and only then
 * enters the event loop, so a caller needs just these two calls.
 */
#include "window/dev_info_dlg.h"

#include <QFontMetrics>
#include <QVBoxLayout>

#include "ui/qt_text.h"

namespace qv::window {
namespace {

// Dialog units of the window's font: 4 per average character width across,
// 8 per character height down.
QSize DialogUnitsToPixels(const QFont& font, int w, int h) {
  // Multiplying before dividing keeps the fraction to the end: 316 units at an average width of 7
  // pixels give 2212 / 4 = 553 pixels.
  QFontMetrics m(font);
  return QSize(w * m.averageCharWidth() / 4, h * m.height() / 8);
}

}  // namespace

CDevInfoDlg::CDevInfoDlg(const char16_t* text, QWidget* parent) : ui::Dialog(parent) {
  if (text != nullptr) report_ = text;
  setWindowTitle("Device Info");
  auto* layout = new QVBoxLayout(this);
  edit_ = new QPlainTextEdit(this);
  edit_->setReadOnly(true);
  edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
  edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  edit_->setFrameShape(QFrame::StyledPanel);
  ui::SetControlId(edit_, idc::kDevInfoText);
  layout->addWidget(edit_);
  ok_ = new QPushButton("OK", this);
  cancel_ = new QPushButton("Cancel", this);
  ui::SetControlId(ok_, ui::kIdOk);
  ui::SetControlId(cancel_, ui::kIdCancel);
  ok_->setDefault(true);
  ok_->hide();
  cancel_->hide();
  QObject::connect(ok_, &QPushButton::clicked, this, [this] { OnOK(); });
  QObject::connect(cancel_, &QPushButton::clicked, this, [this] { OnCancel(); });
  resize(DialogUnitsToPixels(font(), kDevInfoWidthDlu, kDevInfoHeightDlu));
}

void CDevInfoDlg::DoDataExchange() {
  // The control shows line ends as breaks; "\r\n" is one break.
  std::u16string shown;
  shown.reserve(report_.size());
  for (std::size_t i = 0; i < report_.size(); ++i) {
    // Only a '\r' directly before a '\n' is dropped, so "a\r\nb" becomes "a\nb"; a lone '\r', even
    // as the last character, stays.
    if (report_[i] == u'\r' && i + 1 < report_.size() && report_[i + 1] == u'\n') continue;
    shown.push_back(report_[i]);
  }
  edit_->setPlainText(ui::ToQ(shown));
}

int CDevInfoDlg::DoModal() {
  DoDataExchange();
  return exec();
}

}  // namespace qv::window
