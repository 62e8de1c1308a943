// The main window's operator controls: the action item, the check boxes that
// write their key at once, "Switch Port Num", the Setting button with its
// password and setting dialogs, the keys (F1's help picture, Ctrl+Alt+D's
// dumps, Enter swallowed), and what the window shows of the settings: the six
// captions, the title and the remote link.
#include <QApplication>
#include <QKeyEvent>
#include <span>

#include "platform/format.h"
#include "platform/text.h"
#include "settings/serial_state.h"
#include "shared/scrambler.h"
#include "ui/qt_text.h"
#include "window/diagnostics.h"
#include "window/main_dialog.h"
#include "window/port_tag.h"
#include "window/ui_device_table.h"

namespace qv::window {
namespace {

constexpr ui::ColorRef kActionTextColor = 0xFF0000;  // blue
constexpr ui::ColorRef kActionBkColor = 0xFFFFFF;
constexpr ui::ColorRef kActionGradient = 0xD3D3D3;

}  // namespace

void CVXMPDlg::OnActionItemChange() {
  const int s = action_combo_->currentIndex();
  board_.ResetCounters();
  action_label_->SetBkColor(kActionBkColor);
  action_label_->SetGradientColor(kActionGradient);
  if (s >= 1 && s <= 3) {
    settings_.DIDeroOption.ActionItem = s;
    action_label_->SetText(Text(15 + s));  // "Update Information", "Open/Short Test", "QC Mode"
    action_label_->SetFontName("MS Sans Serif");
    action_label_->SetFontSize(small_screen_ ? 30 : 60);
    action_label_->SetTextColor(kActionTextColor);
    action_label_->SetFontBold(true);
    action_label_->SetBorder(true);
    action_label_->SetCenterImage(true);
    action_label_->show();
    setting_group_->hide();
    for (ui::CLabel* l : setting_labels_) l->hide();
  } else {
    settings_.DIDeroOption.ActionItem = 0;
    setting_group_->show();
    action_label_->SetText(u"");
    action_label_->show();
    for (ui::CLabel* l : setting_labels_) {
      l->SetTextColor(0);
      l->SetTransparent(true);
      l->SetFontName("Consolas");
      l->SetFontSize(10);
      l->SetFontBold(true);
      l->show();
    }
  }
  board_.SetActionItem(settings_.DIDeroOption.ActionItem);
  PlaceActionLabel();
  services_.WriteSettingKey(settings_, u"DIDero", u"ActionItem", settings_path_);
}

void CVXMPDlg::CheckBoxKey(QCheckBox* box, int& field, const char16_t* key) {
  field = box->isChecked() ? 1 : 0;
  services_.WriteSettingKey(settings_, u"DIDero", key, settings_path_);
}

void CVXMPDlg::OnDoAutoMPCheck() { CheckBoxKey(auto_mp_, settings_.DIDeroOption.DoAutoMP, u"DoAutoMP"); }
void CVXMPDlg::OnManualRefreshCheck() {
  CheckBoxKey(reserve_, settings_.DIDeroOption.ManualRefresh, u"ManualRefresh");
}
void CVXMPDlg::OnEraseFWCodeCheck() {
  CheckBoxKey(erase_fw_, settings_.DIDeroOption.bEraseFWCodeAfterMP, u"bEraseFWCodeAfterMP");
}

void CVXMPDlg::OnSwitchPortNumCheck() {
  if (!check_1318_->isChecked()) return;
  // The shared table's header keeps the port count it got at start-up.
  settings_.DIDeroOption.VendorIndex = static_cast<BYTE>(SwitchedVendorIndex(settings_.DIDeroOption.VendorIndex));
  check_1318_->setChecked(false);
  services_.WriteVendorIndexKey(settings_, settings_path_);
  LayoutBoard(0);
  // The ports the new board adds are set up as start-up sets up the board's
  // ports; the texts take the new board's font and caption form.
  const int before = n_;
  n_ = GetBoardPortCount(settings_.DIDeroOption.VendorIndex);
  board_.SetBoardPorts(n_);
  for (int p = before; p < n_; ++p) {
    SetUpPort(p);
    board_.ClearTexts(p);
  }
  ChoosePortTextFont(settings_.DIDeroOption.bShowAllUSBStorageDev == 1);
  ShowSettingCaptions();
  RepaintPorts();
  NoteBoardState();
}

void CVXMPDlg::LoadCurrentPassword(int action_item) {
  const std::u16string stored =
      services_.ReadProfileString(u"PASSWORD", action_item == 3 ? u"QC_PWD" : u"PWD", u"", settings_path_);
  std::uint8_t bytes[kMaxHexTokens] = {};
  std::size_t count = 0;
  ParseHexTokens(stored, bytes, count);
  current_password_.fill(0);
  // The last unit stays the terminator.
  if (count > 0)
    DecodePassword(std::span<std::uint8_t>(bytes, count),
                   std::span<char16_t>(current_password_.data(), current_password_.size() - 1));
  std::fill(std::begin(bytes), std::end(bytes), 0);
}

void CVXMPDlg::OnBnClickedButtonSetting() {
  if (locating_) {
    AbortLocation();
    return;
  }
  const int selection = action_combo_->currentIndex();
  LoadCurrentPassword(selection);
  const std::u16string_view password(current_password_.data(),
                                     std::char_traits<char16_t>::length(current_password_.data()));
  if (services_.PasswordDialog(this, &settings_, password, settings_path_, text_language_) != ui::kIdOk) return;
  if (selection == 3) {
    const int r = services_.QCSettingDialog(this, &settings_, text_language_);
    if (r != ui::kIdOk && r != ui::kIdImported) return;
    services_.SaveQCSettingIni(settings_);
    ApplySettingToUI();
    return;
  }
  const int r = services_.MPSettingDialog(this, &settings_, text_language_);
  if (r != ui::kIdOk && r != ui::kIdImported) return;
  services_.SaveMPSettingIni(settings_);
  ApplySettingToUI();
  activateWindow();
  refresh_->click();
}

bool CVXMPDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr || widget->window() != this) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  const Qt::KeyboardModifiers mods = key->modifiers();
  if (key->key() == Qt::Key_D && (mods & Qt::ControlModifier) && (mods & Qt::AltModifier)) {
    DumpSharedMemoryDeviceInfo();
    DumpUIDeviceInfo();
    return true;
  }
  // Enter presses no button of the main window.
  if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) return true;
  if (key->key() == Qt::Key_F1) {
    WinHelp();
    return true;
  }
  return false;
}

void CVXMPDlg::WinHelp() {
  const std::u16string picture = HelpPicturePath(program_folder_, kBuildTag);
  if (services_.FileExists(picture)) services_.OpenDocument(picture);
}

void CVXMPDlg::DumpSharedMemoryDeviceInfo() {
  if (shared_ == nullptr) return;
  // A snapshot under PortSentry's table lock, taken on a thread of its own:
  // PortSentry may hold that lock while it sends to this window.
  auto copies = std::make_unique<UsbDeviceRecord[]>(kSlots);
  int copied = 0;
  auto copier = platform::Thread::Start([&] { copied = services_.CopySharedSlots(copies.get()); });
  if (!copier) return;
  while (!copier->Join(platform::Millis(5))) loop_.Pump();
  if (copied == 0) return;
  for (int s = 0; s < kSlots; ++s) {
    if (copies[s].InstanceID[0] == 0) continue;
    for (const std::u16string& line : DumpDeviceRecord(copies[s], s, u"DumpSharedMemoryDeviceInfo"))
      services_.Trace(line);
  }
}

void CVXMPDlg::DumpUIDeviceInfo() {
  UIDeviceTable* t = GetUIDeviceTable();
  if (t == nullptr) return;
  auto entry = std::make_unique<UsbDeviceRecord>();
  for (int p = 0; p < n_; ++p) {
    if (!t->Read(p, *entry) || entry->InstanceID[0] == 0) continue;
    for (const std::u16string& line : DumpDeviceRecord(*entry, p, u"DumpUIDeviceInfo")) services_.Trace(line);
  }
}

void CVXMPDlg::ApplySettingToUI() {
  ApplyChangeOptimize(settings_);
  ShowSettingCaptions();
  const std::u16string_view kind =
      resources::LoadStringText(settings_.OtherSetting.FinishedProduct == 1 ? 51098 : 51099, text_language_);
  setWindowTitle(ui::ToQ(BuildWindowTitle(settings_, kind, Text(77))));
  // Serials kept for reuse under the old scheme are given up once.
  if (settings_.ProductInfo.SNSettingChanged != 0) {
    settings::ClearWaitingSerials(settings_);
    settings_.ProductInfo.SNSettingChanged = 0;
  }
  const RemoteLinkPlan plan = PlanRemoteLink(link_open_, link_params_, settings_.RemoteIOSetting);
  if (plan.close) CloseRemoteLink();
  if (plan.open) OpenRemoteLink();
  settings_.RemoteIOSetting.RemoteIOSettingChanged = 0;
}

void CVXMPDlg::ShowSettingCaptions() {
  const std::array<std::u16string, 6> captions = BuildSettingCaptions(settings_, *ui_text_);
  for (int i = 0; i < 6; ++i) setting_labels_[i]->SetText(captions[i]);
}

void CVXMPDlg::CloseRemoteLink() {
  const bool lan = link_params_.lan();
  if (!services_.CloseRemoteIO(lan))
    services_.Prompts().MessageBox(this, lan ? u"uCloseConnection FAIL!!\n" : u"uCloseCom FAIL!!\n", program_name_,
                                   ui::Buttons::kOk);
  link_open_ = false;  // a failed close counts as closed
}

void CVXMPDlg::OpenRemoteLink() {
  link_open_ = services_.OpenRemoteIO(settings_.RemoteIOSetting);
  if (link_open_) link_params_ = LinkParamsOf(settings_.RemoteIOSetting);
  else services_.Prompts().MessageBox(this, u"Please check RemoteIo HW setting", program_name_, ui::Buttons::kOk);
}

}  // namespace qv::window
