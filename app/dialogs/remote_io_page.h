// The remote handler link page (tab 5, template 6247): whether the link to a
// remote test handler is used, over the LAN or a serial port, with the serial
// lists and the handler's address and port. A changed flag (set by a pick in a
// serial list) tells the main window to reopen the link; the window compares the
// address and port itself.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <array>
#include <string>

#include "dialogs/mp_setting_pages.h"
#include "dialogs/remote_io_rules.h"
#include "ui/data_exchange.h"

namespace qv::dialogs {

class CRemoteIOPage : public CRemoteIO {
 public:
  CRemoteIOPage();

  void OnCreatePage(ui::Prompts& prompts, resources::UiLanguage language) override;
  void FillPage(_stRemoteIOSetting block) override;
  int CollectPage(_stRemoteIOSetting& block) override;
  bool UpdateData(bool save) override;
  // The tab-leave check: the controls taken (with the framework's prompts) and
  // the address and port a LAN link needs; false after a message.
  bool CheckLeave() override;

  int Changed() const { return changed_; }

  void OnEnableClicked();
  void OnListPicked();

 private:
  void EnableLinkControls(bool on);
  bool Exchange(bool save, ui::DataExchange::Refusal refusal);
  // A click or keystroke takes the controls without prompting.
  void TakeControls() { Exchange(true, ui::DataExchange::Refusal::kKeepValue); }
  bool LinkAcceptable();

  ui::Prompts* prompts_ = nullptr;
  resources::UiLanguage language_ = resources::UiLanguage::kEnglish;
  int enable_ = 0;
  std::u16string address_;
  int port_ = 0;
  int changed_ = 0;

  QCheckBox* enable_box_ = nullptr;  // 6531
  QRadioButton* lan_ = nullptr;      // 6514
  QRadioButton* rs232_ = nullptr;    // 6515
  QLineEdit* address_edit_ = nullptr;  // 6516
  QLineEdit* port_edit_ = nullptr;     // 6517
  std::array<QComboBox*, kSerialListCount> lists_{};  // 6520..6524
};

}  // namespace qv::dialogs
