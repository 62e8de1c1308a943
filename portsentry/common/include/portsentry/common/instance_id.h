// Instance IDs of device-interface notifications.
#pragma once

#include <string>
#include <string_view>

#include "platform/device_naming.h"

namespace portsentry {

// The device instance ID behind a device-interface name:
// "\\?\USB#VID_13FE&PID_6300#0001#{a5dcbf10-...}" -> "USB\VID_13FE&PID_6300\0001".
// The first part keeps only its letters. Empty when it has none or the name has
// fewer than three parts. The caller upper-cases the result.
std::u16string DeviceNameToInstanceID(std::u16string_view name);

// Upper-cases ASCII letters, as the configuration manager reports IDs.
using platform::naming::UpperAscii;

}  // namespace portsentry
