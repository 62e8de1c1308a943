// The notifier's device layer: its table of up to 26 USB devices, fed by the
// device-interface and volume notifications of its window and by one full
// refresh on a thread of its own at start.
//
// HandleDeviceChange runs on the window's thread and identifies an arriving
// device there (RefreshTreeThread is a plain call). The full refresh runs on
// the layer's own thread; the layer's owner ends it: the destructor (or
// StopRefresh) tells it to stop and joins it.
//
// One lock guards the table, the drive-volume table and SelectedSlot. The
// identification (INQUIRY, flash-ID read, walk, volume sizes) runs outside it,
// and no message is sent while it is held. The refresh puts a device into a
// free slot only, skips a device already listed and identifies only the slots
// it listed, so that an arrival handled while it runs is neither lost nor
// overwritten.
//
// Senders of the update message find the window by class; the platform finds
// only this process's windows, so a second copy of the program is never sent
// to.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "devnotifier/notifier_record.h"
#include "devnotifier/secure_lun.h"
#include "platform/device_nodes.h"
#include "platform/messages.h"
#include "platform/thread.h"
#include "portsentry/common/device_services.h"

namespace devnotifier {

inline constexpr char16_t kNotifierWindowClass[] = u"ZARureruriDodeCLASS";
inline constexpr char16_t kUpdateUiDeviceInfoMsgName[] =
    u"UWM_UPDATE_UI_DEVICE_INFO_MSG-{409F72F8_D52D_4466_8DC9_6240031D9515}";

// What the button's action did.
struct LogInOutOutcome {
  bool shown = false;           // a drive was selected
  bool locking = false;         // its secure LUN was unlocked: the lock was sent
  bool command_failed = false;  // the unlock or lock failed (or could not be sent)
  bool status_failed = false;   // the security status could not be read afterwards
  bool nothing_sent = false;    // no key words: no command was sent
  std::uint8_t login_result = 0;
  std::uint8_t slot = kNoSlot;
};

class NotifierDevices {
 public:
  // `services` are used by every flow; the full refresh uses them with a clock
  // whose waits end when the layer stops.
  explicit NotifierDevices(portsentry::DeviceServices services);
  // Stops the refresh. A derived class that overrides SelectSecureDrive stops
  // it in its own destructor.
  virtual ~NotifierDevices();
  NotifierDevices(const NotifierDevices&) = delete;
  NotifierDevices& operator=(const NotifierDevices&) = delete;

  // kWmDeviceChange of the window (window's thread): device-interface arrival
  // and removal and volume arrival; every other event is ignored. Always TRUE.
  platform::LResult HandleDeviceChange(platform::WParam event, platform::LParam data);

  // Identifies the slot that holds `instance_id` (an arrival's flow).
  void RefreshTreeThread(std::u16string_view instance_id);

  // The full refresh, here: 0 when the disk interfaces cannot be listed (the
  // table as it was), else 1.
  int RefreshAllTreeThread();
  // The same on the layer's thread; false when it runs already or cannot start.
  bool StartRefreshAllTree();
  // Tells the refresh to stop and waits for it.
  void StopRefresh();
  // True once a started refresh has ended (false while it runs or before it
  // was started).
  bool RefreshFinished();

  // Every slot back to its start values (its device closed), the drive-volume
  // table cleared, no slot selected.
  void ClearTables();
  // Closes the device of every slot; the rest of each record stays.
  void CloseAllDevices();

  // The registered update message.
  std::uint32_t update_message() const { return update_message_; }

  // Runs `f(const NotifierTables&)` under the lock.
  template <class F>
  auto Inspect(F&& f) const {
    std::lock_guard<std::mutex> lock(mu_);
    return f(static_cast<const NotifierTables&>(*tables_));
  }
  std::uint8_t SelectedSlot() const;
  void SetSelectedSlot(std::uint8_t slot);

  // The button's action on the selected drive (window's thread): locks an
  // unlocked secure LUN, else unlocks it with `password` enciphered under
  // `keys` (null: no key file, nothing is sent and the unlock fails), then
  // reads the security status back into the slot. The password and login
  // blocks are cleared before it returns. The window is not told: the caller
  // shows the outcome, then sends the update.
  LogInOutOutcome LogInOut(std::u16string_view password, const CipherKeyWords* keys);

  // Sends the update message with `slot` to the notifier's window, if there is
  // one: a send with a time-out, repeated until it is handled, the window is
  // gone or the layer is told to stop, so that no send holds up the join of
  // the refresh. Never with the lock held.
  void SendUpdate(std::uint8_t slot);

 protected:
  enum class SelectAfter { kRemoval, kRefresh };
  // Picks the first maker drive with a secure LUN while no drive is selected,
  // reads its security status into its slot and tells the window; with no such
  // drive, tells the window 255 after a removal and nothing after a refresh.
  // Called at the end of a removal, an identification and the full refresh.
  // The drives' commands run under the lock, so that a removal or the refresh
  // cannot close a device under them.
  virtual void SelectSecureDrive(SelectAfter after);

 private:
  void DeviceArrival(std::u16string_view instance_id);
  void VolumeArrival(std::uint32_t unit_mask);
  void DeviceRemoval(std::u16string_view instance_id);
  // The refresh's steps.
  std::vector<std::u16string> ListDevices(const portsentry::DeviceServices& s,
                                          const std::vector<platform::DeviceInterface>& interfaces);
  void AssignVolumes(const portsentry::DeviceServices& s);
  void IdentifyListed(const portsentry::DeviceServices& s, const std::u16string& instance_id);
  // `own_thread`: on the layer's thread, which ends early when told to stop.
  int RefreshAll(const portsentry::DeviceServices& s, bool own_thread);
  // The security status of a slot's drive into its record. mu_ held.
  bool ReadStatusInto(NotifierDeviceRecord& record);

  // The slot holding `instance_id`, or -1. mu_ held.
  int FindSlot(std::u16string_view instance_id) const;

  const portsentry::DeviceServices services_;
  const std::uint32_t update_message_;
  mutable std::mutex mu_;
  std::unique_ptr<NotifierTables> tables_;  // guarded by mu_
  std::atomic<bool> stopping_{false};
  std::mutex thread_mu_;
  std::unique_ptr<platform::Thread> refresh_;  // guarded by thread_mu_
};

}  // namespace devnotifier
