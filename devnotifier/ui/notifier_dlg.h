// The notifier's one window on Qt Widgets: the secure drive's password hint,
// its tries left, the password edit and the unlock/lock button.
//
// Beside the Qt window lives a platform window of class "ZARureruriDodeCLASS"
// on the UI thread (pumped with the rest of the UI thread's loop): it receives
// the device notifications, which go to the device layer, and the update
// message, which shows the slot it names. Its end: Escape, the close box and
// the hidden button 2 close every slot's device first; Enter (the hidden
// default button 1) does not. The registrations go and the full refresh is
// stopped and joined when the window ends.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <optional>
#include <string>

#include "devnotifier/notifier_devices.h"
#include "devnotifier/notifier_texts.h"
#include "devnotifier/notifier_view.h"
#include "platform/device_events.h"
#include "ui/controls.h"
#include "ui/prompts.h"

namespace devnotifier {

namespace idc {
inline constexpr int kExit = 1;        // hidden default button
inline constexpr int kShowStatus = 2;  // hidden
inline constexpr int kGroup = 1000;
inline constexpr int kEnterPassword = 1001;
inline constexpr int kHintLabel = 1002;
inline constexpr int kRetryLabel = 1003;
inline constexpr int kPassword = 1004;
inline constexpr int kHint = 1005;
inline constexpr int kRetries = 1006;
inline constexpr int kLogInOut = 1007;
}  // namespace idc

// The template's size in dialog units.
inline constexpr int kNotifierWidthDlu = 334;
inline constexpr int kNotifierHeightDlu = 82;

class CNotifierDlg : public qv::ui::Dialog {
 public:
  struct Options {
    platform::DeviceEvents* events = nullptr;  // null: no notifications
    qv::ui::Prompts* prompts = nullptr;        // the button's messages
    qv::UiLanguage language = qv::UiLanguage::kEnglish;
    std::optional<CipherKeyWords> keys;        // unset: no key file
    std::u16string program_name = u"devnotifier";  // message caption, trace prefix
  };
  CNotifierDlg(NotifierDevices& devices, Options options, QWidget* parent = nullptr);
  ~CNotifierDlg() override;

  // The window's start: language, texts, the empty state, the platform window
  // and its registrations, the full refresh. True.
  bool OnInitDialog();
  // Runs OnInitDialog, then the window until it ends; the result.
  int DoModal();

  // The update message: shows the slot (26 or more: none). 1.
  platform::LResult OnUpdateUiDeviceInfo(platform::WParam slot);
  void OnLogInOut();
  void OnOK() override;      // ends; the devices stay open
  void OnCancel() override;  // closes every slot's device, then ends

  platform::Hwnd notify_window() const { return hwnd_; }
  const NotifierTexts& texts() const { return texts_; }

 private:
  void BuildControls();
  void Apply(const NotifierView& view);
  // Unregisters, removes the platform window and stops the refresh; once.
  void Shutdown();

  NotifierDevices& devices_;
  Options options_;
  NotifierTexts texts_;
  platform::Hwnd hwnd_ = 0;
  platform::DeviceEvents::Registration usb_registration_ = 0;
  platform::DeviceEvents::Registration volume_registration_ = 0;
  bool shut_down_ = false;

  QPushButton* exit_ = nullptr;
  QPushButton* show_status_ = nullptr;
  QGroupBox* group_ = nullptr;
  QLabel* enter_password_ = nullptr;
  QLabel* hint_label_ = nullptr;
  QLabel* retry_label_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLabel* hint_ = nullptr;
  QLabel* retries_ = nullptr;
  QPushButton* log_in_out_ = nullptr;
};

// The window's icon (resource 128): a padlock.
QIcon NotifierIcon();

}  // namespace devnotifier
