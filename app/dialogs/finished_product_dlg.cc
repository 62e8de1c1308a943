/*
 * Asks the finished-product question in a dialog or, given a print function, as text lines
 * answered with the stored values. Both ways take their texts and answers from the same rule
 * functions and write the answers back on OK. In the dialog, DoModal fills the controls through
 * OnInitDialog before showing them, and OnOK saves and closes.
 */
#include "dialogs/finished_product_dlg.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "platform/text.h"
#include "ui/qt_text.h"

namespace qv::dialogs {

CFinishedProductSetting::CFinishedProductSetting(std::u16string_view settings_path,
                                                 resources::UiLanguage language, QWidget* parent)
    : ui::Dialog(parent), path_(settings_path), language_(language) {
  group_ = new QGroupBox(this);
  ui::SetControlId(group_, 6287);
  // Both radio buttons share the group box as parent, which makes Qt treat them as mutually
  // exclusive. OnOK relies on this and reads only the first.
  pcba_ = new QRadioButton(group_);
  ui::SetControlId(pcba_, 6288);
  sorting_ = new QRadioButton(group_);
  ui::SetControlId(sorting_, 6289);
  do_not_show_ = new QCheckBox(this);
  ui::SetControlId(do_not_show_, 6290);
  ok_ = new QPushButton(this);
  ok_->setDefault(true);
  ok_->setText(QString::fromUtf8("確定"));  // the resource's text in every language
  ui::SetControlId(ok_, ui::kIdOk);
  cancel_ = new QPushButton(this);
  ui::SetControlId(cancel_, ui::kIdCancel);
  cancel_->hide();
  auto* radios = new QVBoxLayout(group_);
  radios->addWidget(pcba_);
  radios->addWidget(sorting_);
  auto* root = new QVBoxLayout(this);
  root->addWidget(group_);
  root->addWidget(do_not_show_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  root->addLayout(buttons);
  connect(ok_, &QAbstractButton::clicked, this, [this] { OnOK(); });
}

int CFinishedProductSetting::DoModal() {
  // The controls are filled once per object, so another DoModal on it shows them as they were left
  // instead of reading the file again.
  if (!initialised_) OnInitDialog();
  return exec();
}

bool CFinishedProductSetting::OnInitDialog() {
  initialised_ = true;
  FinishedProductTexts texts = FinishedProductTextsFor(language_);
  setWindowTitle(ui::ToQ(texts[0]));
  group_->setTitle(ui::ToQ(texts[0]));
  pcba_->setText(ui::ToQ(texts[1]));
  sorting_->setText(ui::ToQ(texts[2]));
  do_not_show_->setText(ui::ToQ(texts[3]));
  FinishedProductAnswers a = ReadFinishedProductAnswers(path_);
  pcba_->setChecked(a.pcba);
  sorting_->setChecked(!a.pcba);
  do_not_show_->setChecked(a.do_not_show);
  return true;
}

void CFinishedProductSetting::OnOK() {
  // Written before done ends the modal loop, so the attempt to save is over when DoModal returns.
  WriteFinishedProductAnswers({pcba_->isChecked(), do_not_show_->isChecked()}, path_);
  done(ui::kIdOk);
}

// The stored do_not_show only sets the mark or check box; it does not stop this function from
// asking.
void AskFinishedProduct(QWidget* parent, std::u16string_view settings_path,
                        resources::UiLanguage language,
                        const std::function<void(const std::string&)>& print) {
  if (!print) {
    CFinishedProductSetting dlg(settings_path, language, parent);
    dlg.DoModal();
    return;
  }
  FinishedProductTexts texts = FinishedProductTextsFor(language);
  FinishedProductAnswers a = ReadFinishedProductAnswers(settings_path);
  auto mark = [](bool on) { return std::string(on ? "[x] " : "[ ] "); };
  print("[question] " + platform::ToUtf8(texts[0]) + "\n");
  print("[question] " + mark(a.pcba) + platform::ToUtf8(texts[1]) + "\n");
  print("[question] " + mark(!a.pcba) + platform::ToUtf8(texts[2]) + "\n");
  print("[question] " + mark(a.do_not_show) + platform::ToUtf8(texts[3]) + "\n");
  print("[question] answered OK\n");
  // Writing back unchanged answers still normalises the file: an absent key gets its default, and
  // a FinishedProduct of 2, read as sorting board, becomes 0.
  WriteFinishedProductAnswers(a, settings_path);
}

}  // namespace qv::dialogs
