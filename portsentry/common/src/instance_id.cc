/*
 * Cuts a device-interface name at its '#' signs and joins the first three parts with backslashes.
 */
#include "portsentry/common/instance_id.h"

#include <algorithm>
#include <vector>

namespace portsentry {
namespace {

constexpr std::size_t kMaxNamePart = 511;

bool IsLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

}  // namespace

std::u16string DeviceNameToInstanceID(std::u16string_view name) {
  std::vector<std::u16string_view> parts;
  while (parts.size() < 3) {
    std::size_t hash = name.find(u'#');
    // Without a '#', npos exceeds the limit too, so the last part is also cut to 511 characters.
    parts.push_back(name.substr(0, std::min(hash, kMaxNamePart)));
    if (hash == std::u16string_view::npos) break;
    name.remove_prefix(hash + 1);
  }
  if (parts.size() < 3) return std::u16string();
  std::u16string id;
  // Keeping letters only turns "\\?\USB" into "USB".
  for (char16_t c : parts[0])
    if (IsLetter(c)) id.push_back(c);
  if (id.empty()) return id;
  return id + u"\\" + std::u16string(parts[1]) + u"\\" + std::u16string(parts[2]);
}

}  // namespace portsentry
