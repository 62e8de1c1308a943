// Ports read from a topology path ("1-0-3-11": controller 1, its root hub,
// port 4 of the root hub, port 12 of the hub there).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace portsentry {

// The numeric components of a topology path ("1-0-3-11" -> 1,0,3,11); empty
// for an empty or malformed path.
std::vector<int> PathComponents(std::u16string_view path);

// The port of a device on its hub and the port of that hub on its parent, both
// 0-based: the last two components, whatever their digits (0 where the path has
// none), each at most 255.
struct PortIndexes {
  std::uint8_t hub_port = 0;
  std::uint8_t device_port = 0;
};
PortIndexes PortIndexesOf(std::u16string_view path);

}  // namespace portsentry
