// Instance IDs of notifications, and what a removal does to the tables.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "device_tables.h"
#include "portsentry/common/instance_id.h"
#include "platform/messages.h"
#include "shared/window_messages.h"

namespace portsentry {

// Sends one of the device messages to the host window (see Sentry::SendToHost).
using SendToHost = std::function<void(DeviceMessage, platform::WParam, platform::LParam)>;

// A device left: clears the occupied slots of the devices behind it (topology
// path = its path + "-" + more), in slot order, then its own slot, and sends one
// UWM_USB_DEVICE_REMOVE_MSG per cleared slot naming that slot's device: wparam =
// its instance ID, lparam = its driver key, both valid during the send only.
void HandleInterfaceRemoval(DeviceTables& tables, std::u16string_view instance_id,
                            const SendToHost& send);

}  // namespace portsentry
