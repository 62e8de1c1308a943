// The detection library's state and lifecycle: the notification window, the
// shared device table and the notification registrations.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "detector.h"
#include "device_services.h"
#include "device_tables.h"
#include "notify_window.h"
#include "platform/clock.h"
#include "platform/device_events.h"
#include "platform/shm.h"
#include "portsentry/common/popup_closer.h"
#include "shared/window_messages.h"

namespace portsentry {

inline constexpr std::size_t kMaxMappingNameChars = 259;
inline constexpr int kWindowChecks = 65535;
inline constexpr platform::Millis kSendTimeout{1000};

struct SentryEnv {
  platform::Clock* clock = &platform::SystemClock();
  // Null: the process's source (platform::DeviceEventSource) at each start.
  platform::DeviceEvents* events = nullptr;
  // Empty: a window of class "PortSentry".
  NotifyWindowThread::CreateWindowFn create_window;
  // Empty: the process's backends at each use, on `clock`.
  Detector::ServicesFn services;
};

class Sentry {
 public:
  explicit Sentry(SentryEnv env);
  // Closes the window and releases the mapping. Registrations are left to the
  // source, which may already be gone when the process ends.
  ~Sentry();
  Sentry(const Sentry&) = delete;
  Sentry& operator=(const Sentry&) = delete;

  // StartUSBDeviceChangeNotification and StopUSBDeviceChangeNotification.
  int Start(std::u16string_view mapping_name);
  int Stop();
  // RefreshAllUSBDevice.
  int Refresh(int reenumerate, int get_descriptors, int notify);

  bool started() const;
  platform::Hwnd window() const { return window_thread_.window(); }
  // True while the window thread of a start has not ended (also one given up on).
  bool window_thread_running() const { return window_thread_.Running(); }
  DeviceTables& tables() { return tables_; }
  DeviceServices services() const { return services_(); }
  PopupCloser& popups() { return popups_; }
  std::uint32_t message_id(DeviceMessage m) const { return message_ids_[m]; }

 private:
  bool CreateSharedMemory(const std::u16string& mapping_name, bool* waited_for_window);
  void ReleaseMapping();
  void UnregisterNotifications();
  platform::LResult NotifyWindowProc(platform::Hwnd hwnd, std::uint32_t message,
                                     platform::WParam wparam, platform::LParam lparam);
  // Sends a device message to the header's window, when a table is mapped and
  // the window is set; waits at most kSendTimeout; the result is not used.
  void SendToHost(DeviceMessage message, platform::WParam wparam, platform::LParam lparam);

  const SentryEnv env_;
  std::array<std::uint32_t, kDeviceMessageCount> message_ids_{};
  DeviceTables tables_;
  const Detector::ServicesFn services_;
  Detector detector_;

  mutable std::mutex mu_;  // Start and Stop
  bool started_ = false;
  std::u16string mapping_name_ = u"SentryMapObj";
  std::unique_ptr<platform::SharedMemory> mapping_;
  platform::DeviceEvents* events_ = nullptr;  // source of the registrations below
  platform::DeviceEvents::Registration device_registration_ = 0;
  platform::DeviceEvents::Registration volume_registration_ = 0;
  NotifyWindowThread window_thread_;
  PopupCloser popups_{*env_.clock};
};

}  // namespace portsentry
