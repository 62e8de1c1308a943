// The main window's own device table: one UsbDeviceRecord per board port,
// indexed by the port, reachable from every thread through one process-wide
// pointer.
//
// The UI thread places a device on a port (a copy of its shared slot) and
// clears the entry on removal; workers and the command layer read entries from
// their own threads. Every write replaces a whole entry and every read copies
// under that entry's lock, so a reader sees an entry either before or after a
// change, never half of one; the last writer wins. Each entry has a lock of its
// own: the command layer reads its port's paths for every command, and the
// ports do not queue on each other for that.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "shared/device_table.h"

namespace qv::window {

class UIDeviceTable {
 public:
  UIDeviceTable();  // 64 zeroed entries
  UIDeviceTable(const UIDeviceTable&) = delete;
  UIDeviceTable& operator=(const UIDeviceTable&) = delete;

  // Copies `record` into entry `port` and sets its UIPortIndex to `port`.
  // False (nothing written) for a port outside 0..63.
  bool Place(int port, const UsbDeviceRecord& record);
  // Zeroes entry `port`. False for a port outside 0..63.
  bool Clear(int port);
  // Copies entry `port` into `out`. False (out untouched) for a bad port.
  bool Read(int port, UsbDeviceRecord& out) const;
  // Copies the entry's InstanceID and DeviceHandle (kPathChars units each), the
  // two fields the command layer needs, without copying the whole entry.
  bool ReadPaths(int port, char16_t* instance_id, char16_t* device_handle) const;
  // Copies one path field of the entry (kPathChars units), such as DeviceHandle
  // or TopologyPath. False (out untouched) for a bad port.
  using PathField = char16_t (UsbDeviceRecord::*)[kPathChars];
  bool ReadPath(int port, PathField field, char16_t* out) const;

 private:
  mutable std::array<std::mutex, kDeviceTableSlots> mu_;  // one per entry
  std::unique_ptr<UsbDeviceRecord[]> entries_;            // entry i guarded by mu_[i]
};

// The process-wide table; null until the main window has allocated it at start
// and again after it freed it at exit. Any thread. The window stops every
// worker before it clears the pointer and frees the table.
UIDeviceTable* GetUIDeviceTable();
void SetUIDeviceTable(UIDeviceTable* table);

}  // namespace qv::window
