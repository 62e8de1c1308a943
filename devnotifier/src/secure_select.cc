// The secure drive the window shows, the button's unlock and lock, and the
// update message to the window.
#include <cstring>

#include "devnotifier/notifier_devices.h"
#include "platform/text.h"
#include "platform/window.h"

namespace devnotifier {
namespace {

// Upper limit of one send attempt; SendUpdate looks at stopping_ again between attempts.
constexpr platform::Millis kSendSlice{250};

}  // namespace

// Both callers hold mu_ while the record changes. If the read fails, the record keeps its earlier
// status.
bool NotifierDevices::ReadStatusInto(NotifierDeviceRecord& record) {
  std::uint8_t status[kSecurityStatusBytes] = {};
  if (!ReadSecurityStatus(record.DeviceHandle.get(), status)) return false;
  StoreSecurityStatus(record, status, platform::kAnsiCodePage);
  return true;
}

// Picks the first slot with VXDev equal to 1 whose LUN info shows a secure LUN and whose status
// can be read; a failure at any step just moves on to the next slot. The update is sent after mu_
// is released, so a slow window does not hold up the table.
void NotifierDevices::SelectSecureDrive(SelectAfter after) {
  int selected = -1;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (tables_->SelectedSlot != kNoSlot) return;  // one drive at a time
    for (int i = 0; i < kNotifierSlots && selected < 0; ++i) {
      NotifierDeviceRecord& r = tables_->NotifierDeviceTable[i];
      if (r.InstanceID[0] == 0 || r.VXDev != 1) continue;
      auto info = std::make_unique<std::array<std::uint8_t, kLunInfoSectorBytes>>();
      if (!ReadLunInfo(r.DeviceHandle.get(), info->data(), 1)) continue;
      if (SecureLunOf(*info) < 0) continue;
      if (!ReadStatusInto(r)) continue;
      selected = i;
      tables_->SelectedSlot = static_cast<std::uint8_t>(i);
    }
  }
  if (selected >= 0)
    SendUpdate(static_cast<std::uint8_t>(selected));
  else if (after == SelectAfter::kRemoval)
    SendUpdate(kNoSlot);
}

LogInOutOutcome NotifierDevices::LogInOut(std::u16string_view password, const CipherKeyWords* keys) {
  LogInOutOutcome o;
  std::lock_guard<std::mutex> lock(mu_);
  o.slot = tables_->SelectedSlot;
  if (o.slot >= kNotifierSlots) return o;
  o.shown = true;
  NotifierDeviceRecord& r = tables_->NotifierDeviceTable[o.slot];
  // The stored LockState decides the direction, not the caller: an unlocked drive is locked and
  // the password is ignored.
  o.locking = (r.LockState & kUnlockedBit) != 0;
  if (o.locking) {
    o.command_failed = !SecurityLogout(r.DeviceHandle.get());
  } else if (keys == nullptr) {
    o.command_failed = true;  // without the key words nothing can be sent
    o.nothing_sent = true;
    return o;
  } else {
    std::uint8_t block[kPasswordBlockBytes];
    auto login = std::make_unique<std::array<std::uint8_t, kLoginBlockBytes>>();
    login->fill(0);
    FillPasswordBlock(password, platform::kAnsiCodePage, block);
    EncipherPasswordBlock(block, r.KeyByte, *keys,
                          std::span<std::uint8_t, kPasswordBlockBytes>(login->data(), kPasswordBlockBytes));
    o.command_failed = !SecurityLogin(r.DeviceHandle.get(), login->data());
    WipeBytes(block);
    WipeBytes(*login);
  }
  // Read again even after a failed command, since a refused password changes the retry count. If
  // this read fails, login_result below is the earlier value.
  o.status_failed = !ReadStatusInto(r);
  o.login_result = r.LoginResult;
  return o;
}

// Repeats a send that timed out until the window takes it, the window is gone, or a stop is
// requested. Without a window nothing is sent.
void NotifierDevices::SendUpdate(std::uint8_t slot) {
  const platform::Hwnd window = platform::FindWindow(kNotifierWindowClass);
  while (window != 0 && !stopping_.load()) {
    if (platform::SendMessageTimeout(window, update_message_, slot, 0, kSendSlice)) return;
    if (!platform::IsWindow(window)) return;
  }
}

}  // namespace devnotifier
