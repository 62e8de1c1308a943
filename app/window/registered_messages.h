// Registration of the station's window messages in the main program's modules.
//
// Each module that names a message keeps its own number for it, filled once
// during static initialisation and only read afterwards:
//   const app::DeviceMessageIds kDeviceMessages = app::RegisterDeviceMessages();
// The system gives one number per name, so every module's copy is the same.
#pragma once

#include <array>
#include <cstdint>

#include "shared/window_messages.h"

namespace app {

// Numbers of the device group, indexed by DeviceMessage.
using DeviceMessageIds = std::array<std::uint32_t, kDeviceMessageCount>;

// Registers the device group in its order.
DeviceMessageIds RegisterDeviceMessages();

}  // namespace app
