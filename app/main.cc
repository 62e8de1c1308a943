#include "window/registered_messages.h"
#include "window/single_instance.h"

namespace {

// The process-wide objects, in the order they come into being. The mutex comes
// first: a second start of the station ends at once, without a window or a
// message.
const app::SingleInstanceMutex g_single_instance_mutex(app::kSingleInstanceMutexName);
// The application module registers the device group (and uses none of it).
const app::DeviceMessageIds g_application_messages = app::RegisterDeviceMessages();

}  // namespace

int main() {
  if (g_single_instance_mutex.LastError() == app::kErrorAlreadyExists) return 0;
  // The station's start follows here.
  return 0;
}
