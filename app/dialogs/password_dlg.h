// The password dialog (dialog 136): the gate in front of the setting dialogs.
// It checks the password of the current action, lets the operator change it
// and choose whether it is remembered, and writes every change into the record
// and at once into the settings file at its path. Results: 1 OK, 2 Cancel.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <string>

#include "dialogs/password_rules.h"
#include "resources/string_table.h"
#include "settings/didero_setting.h"
#include "ui/controls.h"
#include "ui/prompts.h"

namespace qv::dialogs {

class CPasswordDlg : public ui::Dialog {
 public:
  // `password`: the caller's clear-text copy; opening replaces it with the
  // record's. `program_name` is the caption of the mismatch message.
  CPasswordDlg(_stDIDeroSetting* setting, std::u16string_view password, std::u16string_view path,
               ui::Prompts& prompts, resources::UiLanguage language,
               std::u16string_view program_name = u"qv520didero", QWidget* parent = nullptr);

  int DoModal();
  bool OnInitDialog();
  void OnOK() override;
  void OnBnClickedChangePassword();

  PasswordMode Mode() const { return mode_; }

 private:
  std::u16string Text(int id) const;

  _stDIDeroSetting* setting_;
  PasswordMode mode_;
  std::u16string password_;  // clear text: kept in memory only
  std::u16string path_;
  ui::Prompts& prompts_;
  resources::UiLanguage language_;
  std::u16string program_name_;
  bool initialised_ = false;

  QLineEdit* password_edit_ = nullptr;  // 1320
  QLabel* password_label_ = nullptr;    // 1321
  QCheckBox* change_ = nullptr;         // 1322
  QLabel* new_label_ = nullptr;         // 1323
  QLabel* check_label_ = nullptr;       // 1324
  QLineEdit* new_edit_ = nullptr;       // 1325
  QLineEdit* check_edit_ = nullptr;     // 1326
  QCheckBox* remember_ = nullptr;       // 1327
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace qv::dialogs
