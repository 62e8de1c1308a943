/*
 * Registers each device message name with the system and returns the numbers in name-table order.
 */
#include "window/registered_messages.h"

#include "platform/messages.h"

namespace app {

DeviceMessageIds RegisterDeviceMessages() {
  DeviceMessageIds ids{};
  for (std::size_t i = 0; i < kDeviceMessageCount; ++i)
    ids[i] = platform::RegisterWindowMessage(kDeviceMessageNames[i]);
  return ids;
}

}  // namespace app
