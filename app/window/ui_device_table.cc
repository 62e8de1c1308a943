/*
 * Keeps device records by port and hands out copies, never references into the table. Each call
 * checks the port before it indexes the entry's mutex, then changes or copies the entry under that
 * lock. The window publishes its table through SetUIDeviceTable, and other threads find it with
 * GetUIDeviceTable.
 */
#include "window/ui_device_table.h"

#include <atomic>
#include <cstring>

namespace qv::window {
namespace {

bool ValidPort(int port) { return port >= 0 && port < kDeviceTableSlots; }

// The one process-wide pointer of the main window's table.
std::atomic<UIDeviceTable*> g_ui_device_table{nullptr};

}  // namespace

UIDeviceTable::UIDeviceTable() : entries_(new UsbDeviceRecord[kDeviceTableSlots]) {
  std::memset(entries_.get(), 0, sizeof(UsbDeviceRecord) * kDeviceTableSlots);
}

bool UIDeviceTable::Place(int port, const UsbDeviceRecord& record) {
  if (!ValidPort(port)) return false;
  std::lock_guard<std::mutex> lock(mu_[port]);
  entries_[port] = record;
  // Overrides whatever index the source record carried, so an entry's index matches its place.
  entries_[port].UIPortIndex = static_cast<std::uint8_t>(port);
  return true;
}

bool UIDeviceTable::Clear(int port) {
  if (!ValidPort(port)) return false;
  std::lock_guard<std::mutex> lock(mu_[port]);
  std::memset(&entries_[port], 0, sizeof(UsbDeviceRecord));
  return true;
}

bool UIDeviceTable::Read(int port, UsbDeviceRecord& out) const {
  if (!ValidPort(port)) return false;
  std::lock_guard<std::mutex> lock(mu_[port]);
  out = entries_[port];
  return true;
}

bool UIDeviceTable::ReadPaths(int port, char16_t* instance_id, char16_t* device_handle) const {
  if (!ValidPort(port)) return false;
  std::lock_guard<std::mutex> lock(mu_[port]);
  // Either buffer may be null, which skips that field.
  if (instance_id)
    std::memcpy(instance_id, entries_[port].InstanceID, sizeof(char16_t) * kPathChars);
  if (device_handle)
    std::memcpy(device_handle, entries_[port].DeviceHandle, sizeof(char16_t) * kPathChars);
  return true;
}

bool UIDeviceTable::ReadPath(int port, PathField field, char16_t* out) const {
  if (!ValidPort(port)) return false;
  std::lock_guard<std::mutex> lock(mu_[port]);
  // Copies the full array, not just up to a terminator, so `out` needs room for kPathChars units.
  std::memcpy(out, entries_[port].*field, sizeof(char16_t) * kPathChars);
  return true;
}

UIDeviceTable* GetUIDeviceTable() { return g_ui_device_table.load(std::memory_order_acquire); }

void SetUIDeviceTable(UIDeviceTable* table) {
  // The release store pairs with the acquire load, so a thread that sees the pointer also sees the
  // constructed table.
  g_ui_device_table.store(table, std::memory_order_release);
}

}  // namespace qv::window
