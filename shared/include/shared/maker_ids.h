// The maker's USB VID:PID pairs: the two built into the station and the
// product's own pair from its settings file. The station writes the system's
// USB flags for them, and only units with one of them pass the maker-unit check.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/linux/sysfs_tree.h"

namespace qv {

inline constexpr std::array<platform::linuxdev::UsbIdPair, 2> kBuiltInMakerPairs = {{
    {0x6E2B, 0x537A},
    {0x6E2B, 0x641A},
}};

// The product's pair from section ProductInfo of `settings_file` (keys VID and
// PID, hexadecimal; 6E2B and 537A when missing). Nothing when either text is not
// a 16-bit hexadecimal number.
std::optional<platform::linuxdev::UsbIdPair> ProductMakerPair(std::u16string_view settings_file);

// The built-in pairs and the product's pair, without repeats.
std::vector<platform::linuxdev::UsbIdPair> MakerPairs(std::u16string_view settings_file);

// A source that reads `settings_file` anew at each ask, so a changed product
// pair counts from the next check on.
platform::linuxdev::MakerIdSource StationMakerIdSource(std::u16string settings_file);

}  // namespace qv
