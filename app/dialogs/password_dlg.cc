/*
 * Asks for the current password, with an optional change to a new one, and saves the result. The
 * constructor builds and connects the controls, and DoModal fills them once through OnInitDialog
 * before the event loop starts. On OK the entries are compared with password_, and only an
 * accepted set goes on to be written to the settings and the file at path_. A refusal or failed
 * save leaves the dialog open for another try.
 */
#include "dialogs/password_dlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/qt_text.h"

namespace qv::dialogs {

namespace {
// Caps typing in all three fields, but does not make an entry storable: OnOK still handles
// kNotStorable from the save.
constexpr int kMaxEntryChars = 16;
}

// setting must not be null, since the initialiser list already reads it, and must outlive the
// dialog, which uses it again in OnInitDialog and OnOK. mode_ is fixed here, so a later change of
// ActionItem is not followed.
CPasswordDlg::CPasswordDlg(_stDIDeroSetting* setting, std::u16string_view password,
                           std::u16string_view path, ui::Prompts& prompts,
                           resources::UiLanguage language, std::u16string_view program_name,
                           QWidget* parent)
    : ui::Dialog(parent),
      setting_(setting),
      mode_(PasswordModeFor(setting->DIDeroOption.ActionItem)),
      password_(password),
      path_(path),
      prompts_(prompts),
      language_(language),
      program_name_(program_name) {
  auto edit = [this](int id) {
    auto* e = new QLineEdit(this);
    e->setEchoMode(QLineEdit::Password);
    ui::SetControlId(e, id);
    return e;
  };
  auto label = [this](int id) {
    auto* l = new QLabel(this);
    ui::SetControlId(l, id);
    return l;
  };
  password_edit_ = edit(1320);
  password_label_ = label(1321);
  change_ = new QCheckBox(this);
  ui::SetControlId(change_, 1322);
  new_label_ = label(1323);
  check_label_ = label(1324);
  new_edit_ = edit(1325);
  check_edit_ = edit(1326);
  remember_ = new QCheckBox(this);
  ui::SetControlId(remember_, 1327);
  ok_ = new QPushButton(this);
  ok_->setDefault(true);
  ui::SetControlId(ok_, ui::kIdOk);
  cancel_ = new QPushButton(this);
  ui::SetControlId(cancel_, ui::kIdCancel);

  auto* root = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  grid->addWidget(password_label_, 0, 0);
  grid->addWidget(password_edit_, 0, 1);
  grid->addWidget(change_, 1, 0, 1, 2);
  grid->addWidget(new_label_, 2, 0);
  grid->addWidget(new_edit_, 2, 1);
  grid->addWidget(check_label_, 3, 0);
  grid->addWidget(check_edit_, 3, 1);
  grid->addWidget(remember_, 4, 0, 1, 2);
  root->addLayout(grid);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  root->addLayout(buttons);
  // The hidden rows keep their place, as the template's controls do.
  for (QWidget* w : {static_cast<QWidget*>(new_label_), static_cast<QWidget*>(check_label_),
                     static_cast<QWidget*>(new_edit_), static_cast<QWidget*>(check_edit_)}) {
    // sizePolicy() returns a copy, so the flag takes effect only once the policy is set back.
    QSizePolicy p = w->sizePolicy();
    p.setRetainSizeWhenHidden(true);
    w->setSizePolicy(p);
  }

  // clicked comes from user action and not from setChecked, so code that ticks the box must call
  // the handler itself to show the new-password rows.
  connect(change_, &QAbstractButton::clicked, this, [this] { OnBnClickedChangePassword(); });
  connect(ok_, &QAbstractButton::clicked, this, [this] { OnOK(); });
  connect(cancel_, &QAbstractButton::clicked, this, [this] { OnCancel(); });
}

std::u16string CPasswordDlg::Text(int id) const {
  return std::u16string(resources::LoadStringText(static_cast<std::uint32_t>(id), language_));
}

int CPasswordDlg::DoModal() {
  // A second call skips the setup, so typed text and ticked boxes survive between runs.
  if (!initialised_) OnInitDialog();
  return exec();
}

bool CPasswordDlg::OnInitDialog() {
  initialised_ = true;
  // 1. Texts.
  setWindowTitle(ui::ToQ(Text(50011)));
  password_label_->setText(ui::ToQ(Text(50011)));
  change_->setText(ui::ToQ(Text(50007)));
  new_label_->setText(ui::ToQ(Text(50008)));
  check_label_->setText(ui::ToQ(Text(50009)));
  remember_->setText(ui::ToQ(Text(50010)));
  ok_->setText(ui::ToQ(Text(50005)));
  cancel_->setText(ui::ToQ(Text(50006)));
  // 2. Lengths.
  for (QLineEdit* e : {password_edit_, new_edit_, check_edit_}) e->setMaxLength(kMaxEntryChars);
  for (QWidget* w : {static_cast<QWidget*>(new_label_), static_cast<QWidget*>(check_label_),
                     static_cast<QWidget*>(new_edit_), static_cast<QWidget*>(check_edit_)}) {
    w->setVisible(false);
    w->setEnabled(false);
  }
  // 3. The stored password replaces the given one.
  password_ = StoredClearPassword(*setting_, mode_);
  // 4. Remember.
  remember_->setChecked(false);
  // A remembered password is filled in so that OK can be pressed without typing. This has to
  // follow the assignment to password_ above, or the constructor's value would be shown instead of
  // the stored one.
  if (RememberFlag(*setting_, mode_)) {
    password_edit_->setText(ui::ToQ(password_));
    remember_->setChecked(true);
  }
  // 5. Focus.
  password_edit_->setFocus();
  return true;
}

// Unticking hides the new-password fields without clearing them, so OnOK passes the box's state
// along with their text.
void CPasswordDlg::OnBnClickedChangePassword() {
  const bool on = change_->isChecked();
  for (QWidget* w : {static_cast<QWidget*>(new_label_), static_cast<QWidget*>(check_label_),
                     static_cast<QWidget*>(new_edit_), static_cast<QWidget*>(check_edit_)}) {
    w->setVisible(on);
    w->setEnabled(on);
  }
}

void CPasswordDlg::OnOK() {
  const std::u16string entered = ui::FromQ(password_edit_->text());
  const std::u16string fresh = ui::FromQ(new_edit_->text());
  const std::u16string check = ui::FromQ(check_edit_->text());
  const bool change = change_->isChecked();
  switch (CheckPasswordOk(entered, password_, change, fresh, check)) {
    case PasswordOk::kWrong:
      // A wrong password gives no message: the emptied field is the only sign, and the
      // new-password entries stay.
      password_edit_->clear();
      return;
    case PasswordOk::kMismatch:
      prompts_.MessageBox(this, u"Password doesn't match !", program_name_, ui::Buttons::kOk);
      // Both new entries go, because it is unknown which was mistyped; the current password stays.
      new_edit_->clear();
      check_edit_->clear();
      return;
    case PasswordOk::kSave:
      break;
  }
  // Reached only after kSave. The dialog closes on kSaved alone, with kIdOk as DoModal's result;
  // the other outcomes show a message and keep the entries for correction or a retry.
  switch (SavePasswordSettings(*setting_, mode_, change, fresh, remember_->isChecked(), path_)) {
    case PasswordSave::kSaved:
      done(ui::kIdOk);
      return;
    case PasswordSave::kNotStorable:
      prompts_.MessageBox(this,
                          u"This password cannot be stored as typed: it is too long or holds accented "
                          u"letters.",
                          program_name_, ui::Buttons::kOk);
      return;
    case PasswordSave::kFileFailed:
      prompts_.MessageBox(this, u"The new password could not be written to the settings file.",
                          program_name_, ui::Buttons::kOk);
      return;
  }
}

}  // namespace qv::dialogs
