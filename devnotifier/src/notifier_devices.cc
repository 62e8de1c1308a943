// The window's flows: device-interface arrival and removal, volume arrival, and
// the identification of one arrived device.
#include "devnotifier/notifier_devices.h"

#include <cstring>

#include "devnotifier/board_class.h"
#include "devnotifier/notifier_identify.h"
#include "platform/debug_output.h"
#include "platform/device_events.h"
#include "platform/format.h"
#include "platform/text.h"
#include "platform/window.h"
#include "portsentry/common/instance_id.h"

namespace devnotifier {
namespace {

// Either match is enough, so a volume already recorded under another letter still counts as
// listed.
bool ListsVolume(const NotifierDeviceRecord& r, char16_t letter, std::u16string_view path) {
  for (int t = 0; t < kNotifierVolumes; ++t)
    if (r.tchDriveLetter[t] == letter || FieldText(r.VolumeName[t]) == path) return true;
  return false;
}

int FreeVolumeEntry(const NotifierDeviceRecord& r) {
  for (int t = 0; t < kNotifierVolumes; ++t)
    if (r.tchDriveLetter[t] == 0) return t;
  return -1;
}

void ClearDriveVolumes(NotifierTables& t) { t.DriveVolumeTable.fill(NotifierDriveVolume{}); }

}  // namespace

NotifierDevices::NotifierDevices(portsentry::DeviceServices services)
    : services_(services),
      update_message_(platform::RegisterWindowMessage(kUpdateUiDeviceInfoMsgName)),
      tables_(std::make_unique<NotifierTables>()) {}

// Runs while mu_ and tables_ still exist, as members are destroyed only after this body.
NotifierDevices::~NotifierDevices() { StopRefresh(); }

std::uint8_t NotifierDevices::SelectedSlot() const {
  std::lock_guard<std::mutex> lock(mu_);
  return tables_->SelectedSlot;
}

void NotifierDevices::SetSelectedSlot(std::uint8_t slot) {
  std::lock_guard<std::mutex> lock(mu_);
  tables_->SelectedSlot = slot;
}

// Takes no lock: callers already hold mu_, which is not recursive. The empty ID is refused because
// it would match the first free slot, whose InstanceID is empty.
int NotifierDevices::FindSlot(std::u16string_view instance_id) const {
  if (instance_id.empty()) return -1;
  for (int i = 0; i < kNotifierSlots; ++i)
    if (FieldText(tables_->NotifierDeviceTable[i].InstanceID) == instance_id) return i;
  return -1;
}

// Arrival and removal turn the device name into an upper-case instance ID in the same way, since
// FindSlot compares exactly. The result is 1 in every case, also for events that are ignored or
// carry no data.
platform::LResult NotifierDevices::HandleDeviceChange(platform::WParam event, platform::LParam data) {
  const auto* b = reinterpret_cast<const platform::DeviceBroadcast*>(data);
  if (b == nullptr) return 1;
  const bool interface = b->type == platform::DeviceBroadcastType::kDeviceInterface;
  if (event == platform::kDbtDeviceArrival && interface)
    DeviceArrival(portsentry::UpperAscii(portsentry::DeviceNameToInstanceID(b->name)));
  else if (event == platform::kDbtDeviceArrival && b->type == platform::DeviceBroadcastType::kVolume)
    VolumeArrival(b->unit_mask);
  else if (event == platform::kDbtDeviceRemoveComplete && interface)
    DeviceRemoval(portsentry::UpperAscii(portsentry::DeviceNameToInstanceID(b->name)));
  return 1;
}

// Reserves a slot by writing the ID under the lock, so a second arrival of the same device returns
// at once. The lock is released before the identification, which takes mu_ itself.
void NotifierDevices::DeviceArrival(std::u16string_view instance_id) {
  if (instance_id.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (FindSlot(instance_id) >= 0) return;
    int free = -1;
    for (int i = 0; i < kNotifierSlots && free < 0; ++i)
      if (tables_->NotifierDeviceTable[i].InstanceID[0] == 0) free = i;
    if (free < 0) return;  // all 26 slots in use
    platform::CopyToField(tables_->NotifierDeviceTable[free].InstanceID, kTextChars, instance_id);
  }
  RefreshTreeThread(instance_id);
}

// Works in alternating steps: the letter's path and owner are looked up without the lock, the
// volume is entered in its owner's record under it, the drive is queried without it, and the
// results are stored under it again. Slow device access thus never holds up other users of the
// tables.
void NotifierDevices::VolumeArrival(std::uint32_t unit_mask) {
  const portsentry::DeviceServices& s = services_;
  const char16_t letter = portsentry::UnitMaskToDriveLetter(unit_mask);
  if (letter == 0) return;
  const std::u16string path = portsentry::GetVolumeNameByDriveLetter(s, letter, true);
  if (path.empty()) return;
  char16_t owner_field[kTextChars] = {};
  if (!portsentry::GetDevInstIDByDrvLetter(s, letter, owner_field)) return;
  const std::u16string owner(FieldText(owner_field));
  int t = -1;
  bool identify = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const NotifierDeviceRecord& r : tables_->NotifierDeviceTable)
      if (ListsVolume(r, letter, path)) return;
    NotifierDriveVolume* entry = nullptr;
    for (NotifierDriveVolume& e : tables_->DriveVolumeTable)
      if (entry == nullptr && e.Letter == 0) entry = &e;
    if (entry == nullptr) return;
    entry->Letter = letter;
    platform::CopyToField(entry->VolumePath, kTextChars, path);
    const int slot = FindSlot(owner);
    // t stays -1 when the owner has no slot or its volume entries are all taken; the arrival then
    // ends below.
    if (slot >= 0 && (t = FreeVolumeEntry(tables_->NotifierDeviceTable[slot])) >= 0) {
      NotifierDeviceRecord& r = tables_->NotifierDeviceTable[slot];
      platform::CopyToField(r.VolumeName[t], kTextChars, path);
      r.tchDriveLetter[t] = letter;
      // No open device means the interface arrival has not filled this record so far.
      identify = !r.DeviceHandle;
    }
    if (t < 0) {
      ClearDriveVolumes(*tables_);
      return;
    }
  }
  // A drive not yet identified through its interface is identified by its letter.
  portsentry::Inquiry inquiry;
  std::uint8_t flash_id[kNotifierDataBytes] = {};
  if (identify) {
    if (!devnotifier::GetInquiryDataByDriveLetter(s, letter, &inquiry))
      platform::OutputDebugText(platform::Format(
          u"[DevNotifier].Device Instance ID(%s), GetInquiryDataByDevInstID FAIL !!\n", owner));
    if (inquiry.vx_dev != 0 && inquiry.device &&
        !devnotifier::GetFlashIDDataByDriveLetter(s, letter, flash_id))
      platform::OutputDebugText(platform::Format(
          u"[DevNotifier].Device Instance ID(%s), GetFlashIDDataByDriveLetter FAIL !!\n", owner));
  }
  // Preset to zero because GetVolumeSizeMB leaves both values alone when the letter has no root
  // directory.
  std::int32_t total = 0, free = 0;
  devnotifier::GetVolumeSizeMB(s, letter, &total, &free);
  std::lock_guard<std::mutex> lock(mu_);
  // The slot is looked up anew because a removal may have emptied it while the lock was free. The
  // letter check confirms that entry t still belongs to this volume.
  const int slot = FindSlot(owner);
  if (slot >= 0 && tables_->NotifierDeviceTable[slot].tchDriveLetter[t] == letter) {
    NotifierDeviceRecord& r = tables_->NotifierDeviceTable[slot];
    // RefreshTreeThread may have stored its own device in the meantime. That one stays, and the
    // device opened here is closed when inquiry goes out of scope, after the lock is released.
    if (identify && !r.DeviceHandle) {
      std::memcpy(r.InquiryData, inquiry.data, kNotifierDataBytes);
      r.VXDev = inquiry.vx_dev;
      r.DeviceHandle = std::move(inquiry.device);
      if (r.VXDev != 0 && r.DeviceHandle) std::memcpy(r.FlashID, flash_id, kNotifierDataBytes);
    }
    r.TotalMB[t] = total;
    r.FreeMB[t] = free;
  }
  ClearDriveVolumes(*tables_);
}

// The open device is moved out of the record under the lock and closed after it, so a slow close
// does not block the tables. If no slot is selected afterwards a new drive is chosen; otherwise
// the selected slot gets an update, even when the removed ID was unknown.
void NotifierDevices::DeviceRemoval(std::u16string_view instance_id) {
  if (instance_id.empty()) return;
  std::unique_ptr<platform::ScsiDevice> closing;
  std::uint8_t selected = kNoSlot;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const int slot = FindSlot(instance_id);
    if (slot >= 0) {
      NotifierDeviceRecord& r = tables_->NotifierDeviceTable[slot];
      // Traced before the reset, which clears DriverKeyName.
      platform::OutputDebugText(
          platform::Format(u"[REMOVE].DriverKeyName(%s)\n", FieldText(r.DriverKeyName)));
      closing = ResetSlot(r);
      if (tables_->SelectedSlot == slot) tables_->SelectedSlot = kNoSlot;
    }
    selected = tables_->SelectedSlot;
  }
  closing.reset();  // closes the device
  if (selected == kNoSlot)
    SelectSecureDrive(SelectAfter::kRemoval);
  else
    SendUpdate(selected);
}

// Runs on its caller's thread: DeviceArrival calls it directly and waits for it. The tree walk and
// the drive commands work on a separate Identification without the lock.
void NotifierDevices::RefreshTreeThread(std::u16string_view instance_id) {
  if (instance_id.empty()) return;
  const std::u16string id(instance_id);
  std::u16string key;
  if (!devnotifier::GetDriverKeyNameByDevInstID(services_, id, &key)) return;
  auto found = std::make_unique<Identification>();
  if (IdentifyDevice(services_, id, key, u"RefreshTreeThread", found.get())) {
    std::lock_guard<std::mutex> lock(mu_);
    // The device may have been removed during the walk. Its slot is then gone, and the result is
    // dropped together with the device it opened.
    const int slot = FindSlot(id);
    if (slot >= 0) {
      NotifierDeviceRecord& r = tables_->NotifierDeviceTable[slot];
      platform::CopyToField(r.DriverKeyName, kTextChars, key);
      FillSlotFromWalk(r, found->search, found->inquiry, found->flash_id);
    }
  }
  // The locked block above has to end first, because SelectedSlot() takes mu_ too. A drive that is
  // already selected is not replaced by a new arrival.
  if (SelectedSlot() == kNoSlot) SelectSecureDrive(SelectAfter::kRefresh);
}

}  // namespace devnotifier
