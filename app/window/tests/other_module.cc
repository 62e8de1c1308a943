// A second module of the program, registering the device group on its own.
#include "window/registered_messages.h"

namespace app {
namespace {

const DeviceMessageIds kOtherModuleMessages = RegisterDeviceMessages();

}  // namespace

const DeviceMessageIds& OtherModuleMessages() { return kOtherModuleMessages; }

}  // namespace app
