/*
 * Allocates and clears the local records and the volume table, and finds a record by instance ID;
 * none of these methods locks mu(), so callers on several threads hold it themselves.
 */
#include "device_tables.h"

#include <cstring>

#include "platform/text.h"

namespace portsentry {

DeviceTables::DeviceTables()
    : local_(std::make_unique<UsbDeviceRecord[]>(kDeviceTableSlots)),
      volumes_(std::make_unique<DriveVolumeEntry[]>(kDeviceTableSlots)) {
  ClearLocal();
}

void DeviceTables::ClearLocal() {
  for (int i = 0; i < kDeviceTableSlots; ++i) ClearDeviceRecord(local_[i]);
}

void DeviceTables::ClearVolumes() {
  std::memset(volumes_.get(), 0, sizeof(DriveVolumeEntry) * kDeviceTableSlots);
}

void DeviceTables::ClearSlot(int slot) {
  ClearDeviceRecord(local_[slot]);
  if (SharedDeviceTable* t = shared()) ClearDeviceRecord(t->Slot[slot]);
}

int DeviceTables::FindLocal(std::u16string_view instance_id) const {
  // A zeroed slot has an empty ID too, so an empty search text would match it.
  if (instance_id.empty()) return -1;
  for (int i = 0; i < kDeviceTableSlots; ++i) {
    if (platform::FieldText(local_[i].InstanceID, kPathChars) == instance_id) return i;
  }
  return -1;
}

}  // namespace portsentry
