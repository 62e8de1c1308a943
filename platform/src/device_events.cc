/*
 * Keeps a table of windows that asked for volume or device-interface events and sends
 * kWmDeviceChange to those a broadcast concerns. It also holds the process-wide event source.
 */
#include "platform/device_events.h"

#include <atomic>
#include <vector>

#include "platform/window.h"

namespace platform {
namespace {

std::atomic<DeviceEvents*> g_source{nullptr};

}  // namespace

DeviceEvents::Registration DeviceBroadcastTable::RegisterDeviceInterfaces(Hwnd window,
                                                                        const Guid& class_guid) {
  std::lock_guard<std::mutex> lock(mu_);
  registrations_[++next_] = Entry{window, false, class_guid};
  return next_;
}

DeviceEvents::Registration DeviceBroadcastTable::RegisterVolumes(Hwnd window) {
  std::lock_guard<std::mutex> lock(mu_);
  registrations_[++next_] = Entry{window, true, {}};
  return next_;
}

bool DeviceBroadcastTable::Unregister(Registration registration) {
  std::lock_guard<std::mutex> lock(mu_);
  return registrations_.erase(registration) != 0;
}

void DeviceBroadcastTable::Send(WParam event, const DeviceBroadcast& broadcast) {
  // Windows are collected under the lock and messaged after it is released, so a receiver can
  // register or unregister. One unregistered in between still gets this message, and a window with
  // two matching registrations gets it twice.
  std::vector<Hwnd> windows;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [r, e] : registrations_) {
      // Volume events go to volume registrations, and other events to interface registrations with
      // the same class GUID.
      const bool wants = broadcast.type == DeviceBroadcastType::kVolume
                             ? e.volumes
                             : !e.volumes && e.class_guid == broadcast.class_guid;
      if (wants) windows.push_back(e.window);
    }
  }
  DeviceBroadcast copy = broadcast;  // valid during each send
  for (Hwnd w : windows)
    SendMessage(w, kWmDeviceChange, event, reinterpret_cast<LParam>(&copy));
}

DeviceEvents* DeviceEventSource() { return g_source.load(); }
void SetDeviceEventSource(DeviceEvents* source) { g_source.store(source); }

}  // namespace platform
