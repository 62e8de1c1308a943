// The library's device tables: its own 64 records, the drive-volume scratch table
// and the view of the shared device table while one is mapped.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>

#include "shared/device_table.h"

namespace portsentry {

struct DriveVolumeEntry {
  char16_t Letter;
  char16_t VolumePath[kPathChars];  // volume GUID path without trailing backslash
};

class DeviceTables {
 public:
  DeviceTables();

  UsbDeviceRecord& local(int slot) { return local_[slot]; }
  const UsbDeviceRecord& local(int slot) const { return local_[slot]; }
  DriveVolumeEntry& volume(int index) { return volumes_[index]; }

  // Guards the local slots, the volume table and the shared slots: every thread
  // that reads or writes a slot holds it (also while it sends the host a
  // message about the slot, so that the host reads a slot no one is writing).
  std::mutex& mu() const { return mu_; }

  // The mapped shared table, or null.
  SharedDeviceTable* shared() const { return shared_.load(); }
  void set_shared(SharedDeviceTable* table) { shared_.store(table); }

  // Every local slot cleared (no board port, no connect type); the volume table zero.
  void ClearLocal();
  void ClearVolumes();
  // Clears local slot `slot` and, while mapped, the shared slot of the same index.
  void ClearSlot(int slot);
  // The first local slot holding `instance_id` (exact comparison), or -1.
  int FindLocal(std::u16string_view instance_id) const;

 private:
  std::unique_ptr<UsbDeviceRecord[]> local_;
  std::unique_ptr<DriveVolumeEntry[]> volumes_;
  std::atomic<SharedDeviceTable*> shared_{nullptr};
  mutable std::mutex mu_;
};

}  // namespace portsentry
