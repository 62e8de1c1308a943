/*
 * Splits a topology path into numbers and takes the last two as port indexes.
 */
#include "portsentry/common/port_indexes.h"

#include <algorithm>

namespace portsentry {

std::vector<int> PathComponents(std::u16string_view path) {
  std::vector<int> parts;
  // -1 means no digit yet, which is how "", "1-" and "1--2" are rejected.
  int value = -1;
  for (char16_t c : path) {
    if (c == u'-') {
      if (value < 0) return {};
      parts.push_back(value);
      value = -1;
    } else if (c >= u'0' && c <= u'9') {
      // The cap at 1,048,576 keeps the next multiplication by 10 within int.
      value = std::min((value < 0 ? 0 : value) * 10 + (c - u'0'), 1 << 20);
    } else {
      return {};
    }
  }
  if (value < 0) return {};
  parts.push_back(value);
  return parts;
}

PortIndexes PortIndexesOf(std::u16string_view path) {
  const std::vector<int> parts = PathComponents(path);
  const std::size_t n = parts.size();
  PortIndexes p;
  // "1-0-3-11" gives device port 11 and hub port 3; "300" gives 255 and 0.
  p.device_port = static_cast<std::uint8_t>(n >= 1 ? std::min(parts[n - 1], 255) : 0);
  p.hub_port = static_cast<std::uint8_t>(n >= 2 ? std::min(parts[n - 2], 255) : 0);
  return p;
}

}  // namespace portsentry
