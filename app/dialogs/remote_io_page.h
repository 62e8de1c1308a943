// The remote handler link page (tab 5, template 6247): whether the link to a
// remote test handler is used, over the LAN or a serial port, with the serial
// lists and the handler's address and port. A changed flag tells the main
// window to reopen the link.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <array>
#include <string>

#include "dialogs/mp_setting_pages.h"
#include "dialogs/remote_io_rules.h"

namespace qv::dialogs {

class CRemoteIOPage : public CRemoteIO {
 public:
  CRemoteIOPage();

  void OnCreatePage(ui::Prompts& prompts, resources::UiLanguage language) override;
  void FillPage(_stRemoteIOSetting block) override;
  int CollectPage(_stRemoteIOSetting& block) override;
  bool UpdateData(bool save) override;

  int Changed() const { return changed_; }

  void OnEnableClicked();
  void OnListPicked();

 private:
  void EnableLinkControls(bool on);

  ui::Prompts* prompts_ = nullptr;
  resources::UiLanguage language_ = resources::UiLanguage::kEnglish;
  int enable_ = 0;
  std::u16string address_;
  int port_ = 0;
  int changed_ = 0;
  // The stored list values the page was filled with (kept when a list cannot show one).
  std::array<int, kSerialListCount> filled_{};

  QCheckBox* enable_box_ = nullptr;  // 6531
  QRadioButton* lan_ = nullptr;      // 6514
  QRadioButton* rs232_ = nullptr;    // 6515
  QLineEdit* address_edit_ = nullptr;  // 6516
  QLineEdit* port_edit_ = nullptr;     // 6517
  std::array<QComboBox*, kSerialListCount> lists_{};  // 6520..6524
};

}  // namespace qv::dialogs
