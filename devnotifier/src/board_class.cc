/*
 * Fills a device record from the result of a hub walk and works out what kind of board the device
 * is plugged into. FillSlotFromWalk copies the texts, port indexes, inquiry data, flash ID and hub
 * chain, then calls ClassifyBoard, which reads those fields back. A known hub serial number
 * decides first, the shape of the hub chain second, and a general hub is what remains. No lock is
 * taken here, so a caller that shares the record must hold its own.
 */
#include "devnotifier/board_class.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/text.h"
#include "portsentry/common/port_indexes.h"

namespace devnotifier {
namespace {

using Components = std::vector<int>;

Components PathOf(const char16_t* field) { return portsentry::PathComponents(FieldText(field)); }

// Drops the last n components, or all of them when there are fewer: {1,4,2} less 2 is {1}.
Components Less(Components path, std::size_t n) {
  path.resize(path.size() >= n ? path.size() - n : 0);
  return path;
}

// The size test comes first because std::equal would otherwise read past the end of a shorter
// path.
bool BeginsWith(const Components& path, const Components& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// The count is capped at the array's size, so a larger stored number cannot lead past HubChain.
std::span<const NotifierHubChainEntry> Chain(const NotifierDeviceRecord& r) {
  return {r.HubChain, std::min<std::size_t>(r.TotalNumberOfHub, kNotifierHubChain)};
}

// On a match the preset index is replaced: board 2, port 3 gives 2 * 4 + 3 = 11. Without one the
// record stays untouched.
bool SortingBoard(NotifierDeviceRecord& r) {
  const std::u16string_view serial = FieldText(r.HubSerial);
  for (const HubSerialEntry& e : kHubSerialTable) {
    if (serial != e.serial) continue;
    r.ConnectType = static_cast<std::int32_t>(NotifierConnectType::SORTING_BOARD);
    r.UIPortIndex = static_cast<std::uint8_t>(e.board * 4 + r.DevicePortIndex);
    return true;
  }
  return false;
}

// A 4-port hub (H, the device's hub) on a 4-port hub (G), with no hub under G
// deeper than H's level.
bool DemoBoard(const NotifierDeviceRecord& r) {
  // For a device at {1,4,2}, h is {1,4} and g is {1}. A further hub at {1,3} is allowed, being on
  // h's level, but one at {1,3,1} rules the demo board out.
  const Components p = PathOf(r.TopologyPath);
  if (p.size() < 3) return false;  // no hub above the device's hub
  const Components g = Less(p, 2);
  const Components h = Less(p, 1);
  bool upper = false;
  int own = 0;
  for (const NotifierHubChainEntry& e : Chain(r)) {
    const Components path = PathOf(e.TopologyPath);
    if (path.empty()) continue;
    upper = upper || (path == g && e.NumberOfPorts == 4);
    if (path == h && e.NumberOfPorts == 4) ++own;
  }
  if (!upper || own != 1) return false;
  for (const NotifierHubChainEntry& e : Chain(r)) {
    const Components path = PathOf(e.TopologyPath);
    if (!path.empty() && BeginsWith(path, g) && path.size() > h.size()) return false;
  }
  return true;
}

}  // namespace

// Hub port 1 and device port 2 give UI index 6, which a demo board keeps.
void ClassifyBoard(NotifierDeviceRecord& r) {
  r.ConnectType = static_cast<std::int32_t>(NotifierConnectType::GENERAL_HUB);
  r.UIPortIndex = static_cast<std::uint8_t>(r.HubPortIndex * 4 + r.DevicePortIndex);
  if (SortingBoard(r)) return;
  if (DemoBoard(r)) r.ConnectType = static_cast<std::int32_t>(NotifierConnectType::DEMO_BOARD);
}

void FillSlotFromWalk(NotifierDeviceRecord& r, const portsentry::TopologySearch& s,
                      portsentry::Inquiry& inquiry, std::span<const std::uint8_t> flash_id) {
  platform::CopyToField(r.TopologyPath, kTextChars, s.topology_path);
  platform::CopyToField(r.HubName, kTextChars, s.hub_name);
  platform::CopyToField(r.HubSerial, kTextChars, s.hub_serial);
  platform::CopyToField(r.ParentHubName, kTextChars, s.parent_hub_name);
  const portsentry::PortIndexes ports = portsentry::PortIndexesOf(s.topology_path);
  r.HubPortIndex = ports.hub_port;
  r.DevicePortIndex = ports.device_port;
  r.VXDev = inquiry.vx_dev;
  r.DeviceHandle = std::move(inquiry.device);
  r.DevInst = static_cast<std::int32_t>(s.devinst);
  std::memcpy(r.InquiryData, inquiry.data, kNotifierDataBytes);
  // Cleared first, so a short or empty flash ID leaves zeros and not the bytes of an earlier
  // device.
  std::memset(r.FlashID, 0, kNotifierDataBytes);
  std::memcpy(r.FlashID, flash_id.data(), std::min(flash_id.size(), kNotifierDataBytes));
  std::size_t n = 0;
  for (; n < s.hub_chain.size() && n < kNotifierHubChain; ++n) {
    const HubChainEntry& from = s.hub_chain[n];
    if (from.HubName[0] == 0) break;
    NotifierHubChainEntry& to = r.HubChain[n];
    std::memcpy(to.HubName, from.HubName, sizeof to.HubName);
    std::memcpy(to.TopologyPath, from.TopologyPath, sizeof to.TopologyPath);
    to.NumberOfPorts = from.NumberOfPorts;
  }
  // Entries past the copied ones are emptied, or a longer chain from an earlier walk would linger.
  for (std::size_t k = n; k < kNotifierHubChain; ++k) r.HubChain[k] = NotifierHubChainEntry{};
  r.TotalNumberOfHub = static_cast<std::uint8_t>(n);
  r.CurrentWorkingSpeed = s.connection_info.Speed;
  ClassifyBoard(r);
}

}  // namespace devnotifier
