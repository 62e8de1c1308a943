// A device-event source for tests: records registrations, fails on request and
// delivers notifications the way the system does (a send to each window).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device_events.h"
#include "platform/window.h"

namespace portsentry::testing {

class FakeDeviceEvents : public platform::DeviceEvents {
 public:
  struct Entry {
    platform::Hwnd window;
    bool volumes;
    platform::Guid class_guid;
  };

  Registration RegisterDeviceInterfaces(platform::Hwnd window, const platform::Guid& g) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Registrations count up from 1, which leaves 0 free to mean failure. Volume registrations are
    // not affected by this switch.
    if (fail_interfaces_) return 0;
    entries_[++next_] = Entry{window, false, g};
    return next_;
  }
  Registration RegisterVolumes(platform::Hwnd window) override {
    std::lock_guard<std::mutex> lock(mu_);
    entries_[++next_] = Entry{window, true, {}};
    return next_;
  }
  bool Unregister(Registration r) override {
    std::lock_guard<std::mutex> lock(mu_);
    // A registration that was already removed, or was never made, gives false.
    return entries_.erase(r) != 0;
  }

  void FailInterfaces(bool fail) {
    std::lock_guard<std::mutex> lock(mu_);
    fail_interfaces_ = fail;
  }
  // Returns a copy in registration order. SendInterfaceRemoval loops over such a copy with the
  // lock released, so a window that registers or unregisters while handling the message neither
  // deadlocks nor disturbs the loop.
  std::vector<Entry> Active() const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Entry> out;
    for (const auto& [r, e] : entries_) out.push_back(e);
    return out;
  }
  // A device interface left: sent to every window registered for interfaces.
  void SendInterfaceRemoval(const std::u16string& name) {
    // Lives on this stack frame and is passed by address, so a receiver may use it only during the
    // send.
    platform::DeviceBroadcast b;
    b.type = platform::DeviceBroadcastType::kDeviceInterface;
    b.class_guid = platform::kGuidDevInterfaceUsbDevice;
    b.name = name;
    for (const Entry& e : Active()) {
      if (e.volumes) continue;
      platform::SendMessage(e.window, platform::kWmDeviceChange, platform::kDbtDeviceRemoveComplete,
                            reinterpret_cast<platform::LParam>(&b));
    }
  }

 private:
  // Guards the members below; mutable so that the const Active can lock it.
  mutable std::mutex mu_;
  std::map<Registration, Entry> entries_;
  Registration next_ = 0;
  bool fail_interfaces_ = false;
};

}  // namespace portsentry::testing
