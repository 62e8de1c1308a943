// Board port mapping: which numbered port of the board a drive is shown on.
//
// A pure function of the device record, the table header's board settings and
// the shared slots: sorting boards (hub serials "01".."08", "ZT01".."ZT08"),
// the customer 2x4 hubs, demo boards (a 4-port hub with four hubs on its ports)
// and general hubs (hubs ordered by topology path, ports counted on). Demo
// boards and general hubs also renumber the shared slots behind the same hubs.
//
// Paths are compared by their components, so that hub ports of two digits
// neither collide nor shift an index, and every index stays on the board: an
// index that would fall off the board (or past the 32-port tables) is
// kNoUIPort.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "portsentry/common/port_indexes.h"
#include "shared/device_table.h"

namespace portsentry {

inline constexpr int kMaxBoardPorts = 32;

// HubPortIndex and DevicePortIndex from the record's TopologyPath: the port of
// the device on its hub and the port of that hub on its parent, both 0-based
// (the last two components; 0 where the path has none).
void DerivePortIndexes(UsbDeviceRecord& record);

// Sets the record's ConnectType and UIPortIndex; may set those of `shared`
// slots. `header` null (and `shared` empty) when no table is mapped.
void BoardPortMapper(UsbDeviceRecord& record, const SharedDeviceTableHeader* header,
                     std::span<UsbDeviceRecord> shared);

// The general hubs' sort key of a path: every '-' read as '0', padded on the
// right with '0' to `width` characters, read as a decimal number that stops
// at 4,294,967,295.
std::uint32_t HubSortKey(std::u16string_view path, std::size_t width);

}  // namespace portsentry
