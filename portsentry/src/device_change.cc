#include "device_change.h"

#include "platform/device_events.h"
#include "platform/text.h"

namespace portsentry {
namespace {

std::u16string Field(const char16_t* field) {
  return std::u16string(platform::FieldText(field, kPathChars));
}

bool IsBehind(std::u16string_view path, std::u16string_view hub_path) {
  return path.size() > hub_path.size() + 1 && path.substr(0, hub_path.size()) == hub_path &&
         path[hub_path.size()] == u'-';
}

// Clears slot `slot` (local and shared) and tells the host which device left.
// The texts are copies: they must outlive the slot for the send.
void RemoveSlot(DeviceTables& tables, int slot, const std::u16string& instance_id,
                const std::u16string& driver_key, const SendToHost& send) {
  tables.ClearSlot(slot);
  send(kUsbDeviceRemoveMsg, reinterpret_cast<platform::WParam>(instance_id.c_str()),
       reinterpret_cast<platform::LParam>(driver_key.c_str()));
}

}  // namespace

void HandleInterfaceRemoval(DeviceTables& tables, std::u16string_view instance_id,
                            const SendToHost& send) {
  int device = tables.FindLocal(instance_id);
  if (device < 0) return;
  const std::u16string device_path = Field(tables.local(device).TopologyPath);
  if (SharedDeviceTable* shared = tables.shared()) {
    for (int k = 0; k < kDeviceTableSlots; ++k) {
      const UsbDeviceRecord& s = shared->Slot[k];
      if (IsFreeSlot(s) || !IsBehind(Field(s.TopologyPath), device_path)) continue;
      // The message names the device behind the hub, as the host placed it from
      // this shared slot, so that the host clears that device's port.
      RemoveSlot(tables, k, Field(s.InstanceID), Field(s.DriverKeyName), send);
    }
  }
  RemoveSlot(tables, device, std::u16string(instance_id), Field(tables.local(device).DriverKeyName),
             send);
}

}  // namespace portsentry
