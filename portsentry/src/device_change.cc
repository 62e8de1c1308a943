#include "device_change.h"

#include <vector>

#include "platform/device_events.h"
#include "platform/text.h"

namespace portsentry {
namespace {

constexpr std::size_t kMaxNamePart = 511;

bool IsLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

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

std::u16string UpperAscii(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return s;
}

std::u16string DeviceNameToInstanceID(std::u16string_view name) {
  std::vector<std::u16string_view> parts;
  while (parts.size() < 3) {
    std::size_t hash = name.find(u'#');
    parts.push_back(name.substr(0, std::min(hash, kMaxNamePart)));
    if (hash == std::u16string_view::npos) break;
    name.remove_prefix(hash + 1);
  }
  if (parts.size() < 3) return std::u16string();
  std::u16string id;
  for (char16_t c : parts[0])
    if (IsLetter(c)) id.push_back(c);
  if (id.empty()) return id;
  return id + u"\\" + std::u16string(parts[1]) + u"\\" + std::u16string(parts[2]);
}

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
