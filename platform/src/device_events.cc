#include "platform/device_events.h"

#include <atomic>

namespace platform {
namespace {

std::atomic<DeviceEvents*> g_source{nullptr};

}  // namespace

DeviceEvents* DeviceEventSource() { return g_source.load(); }
void SetDeviceEventSource(DeviceEvents* source) { g_source.store(source); }

}  // namespace platform
