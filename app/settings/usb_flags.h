// The system's USB flags that make it ignore the hardware serial number of the
// station's drives, so that a drive is known by its port and not by its serial.
#pragma once

#include <string_view>

namespace platform {
class Registry;
}

namespace settings {

// Key of the flags under HKEY_LOCAL_MACHINE.
inline constexpr char16_t kUsbFlagsKey[] = u"SYSTEM\\CurrentControlSet\\Control\\UsbFlags";

// Writes the one-byte binary value 01 named "IgnoreHWSerNum" + VID + PID into the
// key (created volatile when missing): with `builtInPairs` nonzero for the two
// built-in pairs 6E2B/537A and 6E2B/641A, with 0 for the product's `VID` and `PID`
// texts as section ProductInfo of `station_file` holds them (each cut to 9
// characters, used unchanged). 1 when at least one value was written, else 0;
// failures are silent. Runs on the caller's thread.
int SetUsbFlagsIgnoreHWSerNum(platform::Registry& registry, std::u16string_view station_file,
                              int builtInPairs);

}  // namespace settings
