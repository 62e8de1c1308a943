// Arrival, removal and refresh: the device-change notifications and the host's
// refresh requests turned into filled, cleared and announced slots.
//
// A USB device that arrives claims a slot, is placed in the tree and is then
// identified on a thread of its own, which numbers its board port and announces
// it (UWM_USB_DEVICE_ARRIVAL_MSG). A volume that gets a letter joins its
// device's slot (UWM_USB_VOLUME_ARRIVAL_MSG). A removal clears the device's
// slot and those behind it. A refresh rebuilds the table, on the caller's
// thread or on a thread of its own that announces what it finds. The detector
// owns its threads: Stop() makes them end and joins them.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "device_change.h"
#include "device_services.h"
#include "device_tables.h"
#include "platform/thread.h"

namespace portsentry {

inline constexpr int kInquiryAttempts = 61;
inline constexpr platform::Millis kInquiryAttemptWait{500};

struct RefreshRequest {
  int reenumerate = 0;
  int get_descriptors = 0;
  int notify = 0;
};

class Detector {
 public:
  using ServicesFn = std::function<DeviceServices()>;
  Detector(ServicesFn services, DeviceTables& tables, SendToHost send);
  ~Detector();
  Detector(const Detector&) = delete;
  Detector& operator=(const Detector&) = delete;

  // Notification-window thread.
  void DeviceArrival(std::u16string_view instance_id);
  void VolumeArrival(std::uint32_t unit_mask);
  void DeviceRemoval(std::u16string_view instance_id);

  // RefreshAllUSBDevice: with notify, on a thread of its own (1 when it
  // started); otherwise here, its result. Any thread.
  int RefreshAll(RefreshRequest request);

  // Ends and joins every thread; later requests start none until Resume().
  void Stop();
  void Resume();

 private:
  void BeginDeviceArrival(const std::u16string& instance_id);
  void RefreshTreeThread(const std::u16string& instance_id);
  void PublishIdentified(const std::u16string& instance_id, const struct Identity& identity);
  // `own_thread`: on the detector's thread, whose waits end when it stops.
  int RefreshAllTree(const RefreshRequest& request, bool own_thread);
  void RefreshSlot(const DeviceServices& s, const RefreshRequest& request, int slot,
                   const std::u16string& instance_id, const std::u16string& driver_key);
  bool StartThread(std::function<void()> body);
  bool OnlyMakersDrives() const;  // mu held

  const ServicesFn services_;
  DeviceTables& tables_;
  const SendToHost send_;
  std::atomic<bool> stopping_{false};
  std::mutex threads_mu_;
  std::vector<std::unique_ptr<platform::Thread>> threads_;  // guarded by threads_mu_
  RefreshRequest last_request_;                             // guarded by threads_mu_
};

// Handles a kWmDeviceChange (wparam `event`, lparam the DeviceBroadcast's
// address): arrivals of USB device interfaces and volumes, removals of device
// interfaces. Always answers 1.
platform::LResult HandleDeviceChange(Detector& detector, platform::WParam event,
                                     platform::LParam data);

}  // namespace portsentry
