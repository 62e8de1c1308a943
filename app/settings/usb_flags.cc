/*
 * Collects VID and PID texts, either from the built-in table or from the station file, and then
 * writes one registry value for each pair.
 */
#include "settings/usb_flags.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/format.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "shared/maker_ids.h"

namespace settings {

int SetUsbFlagsIgnoreHWSerNum(platform::Registry& registry, std::u16string_view station_file,
                              int builtInPairs) {
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
  if (builtInPairs != 0) {
    // Gives four upper-case hex digits, so 0x537A becomes "537A".
    for (const auto& pair : qv::kBuiltInMakerPairs)
      pairs.emplace_back(platform::Format(u"%04X", pair.vid), platform::Format(u"%04X", pair.pid));
  } else {
    platform::ProfileFile file(station_file);
    // The size 10 counts the terminator, which leaves nine characters. The defaults apply when a
    // key is missing.
    pairs = {{file.GetString(u"ProductInfo", u"VID", u"6E2B", 10),
              file.GetString(u"ProductInfo", u"PID", u"537A", 10)}};
  }
  static constexpr std::uint8_t kOn[] = {0x01};
  int result = 0;
  for (const auto& [vid, pid] : pairs) {
    // A refused write does not end the loop, so the remaining pairs are still tried.
    if (registry.SetValue(platform::RegistryHive::kLocalMachine, kUsbFlagsKey,
                          u"IgnoreHWSerNum" + vid + pid, platform::RegistryValueType::kBinary, kOn,
                          /*volatile_key=*/true))
      result = 1;
  }
  return result;
}

}  // namespace settings
