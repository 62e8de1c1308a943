// Device notifications: arrival and removal of USB device interfaces and volumes.
//
// A window registers for a kind of notification; the source then sends it
// kWmDeviceChange on the window's thread with wparam = kDbtDeviceArrival or
// kDbtDeviceRemoveComplete and lparam = the address of a DeviceBroadcast that is
// valid only during the send. Interface names have the form
// "\\?\USB#VID_xxxx&PID_xxxx#<serial>#{<class GUID>}"; a volume comes with its
// unit mask (bit 0 = A:).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/guid.h"
#include "platform/messages.h"

namespace platform {

// The device-interface class of USB devices {A5DCBF10-6530-11D2-901F-00C04FB951ED}.
inline constexpr Guid kGuidDevInterfaceUsbDevice{
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

inline constexpr WParam kDbtDeviceArrival = 0x8000;
inline constexpr WParam kDbtDeviceRemoveComplete = 0x8004;

enum class DeviceBroadcastType : std::uint32_t { kVolume = 2, kDeviceInterface = 5 };

struct DeviceBroadcast {
  DeviceBroadcastType type = DeviceBroadcastType::kDeviceInterface;
  Guid class_guid;                 // kDeviceInterface
  std::u16string name;             // kDeviceInterface: the interface name
  std::uint32_t unit_mask = 0;     // kVolume: one bit per drive letter
  std::uint16_t volume_flags = 0;  // kVolume: 1 = media, 2 = network
};

class DeviceEvents {
 public:
  using Registration = std::uint32_t;  // 0 = none

  virtual ~DeviceEvents() = default;

  // Starts sending notifications for interfaces of `class_guid` to `window`.
  // Returns the registration, or 0 on failure. Any thread.
  virtual Registration RegisterDeviceInterfaces(Hwnd window, const Guid& class_guid) = 0;
  // Starts sending volume arrivals and removals to `window`; 0 on failure.
  virtual Registration RegisterVolumes(Hwnd window) = 0;
  // Stops a registration; after it returns no further notification of it is
  // sent. False for an unknown registration.
  virtual bool Unregister(Registration registration) = 0;
};

// The windows registered with a source and the sends to them: what every
// source shares. Thread-safe.
class DeviceBroadcastTable {
 public:
  using Registration = DeviceEvents::Registration;

  Registration RegisterDeviceInterfaces(Hwnd window, const Guid& class_guid);
  Registration RegisterVolumes(Hwnd window);
  bool Unregister(Registration registration);
  // Sends a notification to each window registered for it now, waiting for each
  // window's handler. A send that has begun when its registration ends is still
  // delivered. Not while holding a lock a handler may need.
  void Send(WParam event, const DeviceBroadcast& broadcast);

 private:
  struct Entry {
    Hwnd window;
    bool volumes;
    Guid class_guid;
  };
  std::mutex mu_;
  std::map<Registration, Entry> registrations_;  // guarded by mu_
  Registration next_ = 0;                        // guarded by mu_
};

// The process's notification source, installed by the program's start (or a
// test); null until then. The source must outlive its use. Any thread.
DeviceEvents* DeviceEventSource();
void SetDeviceEventSource(DeviceEvents* source);

}  // namespace platform
