/*
 * Ties the library's parts into one start and stop. Start launches the window thread, maps the
 * shared table, waits for the window and registers it for device events. Those events reach
 * NotifyWindowProc on the window thread and go on to the detector, which reports through
 * SendToHost to the window named in the shared header. Teardown runs the other way, with the
 * mapping released last, because handlers and detector threads write to it.
 */
#include "sentry.h"

#include <cstring>

#include "device_change.h"
#include "platform/debug_output.h"
#include "platform/format.h"
#include "platform/window.h"

namespace portsentry {
namespace {

NotifyWindowThread::CreateWindowFn WindowFactory(const SentryEnv& env) {
  if (env.create_window) return env.create_window;
  return [](platform::WindowProc proc) {
    return platform::CreateWindow(u"PortSentry", u"", std::move(proc));
  };
}

// The default captures the clock pointer and not env, so the function stays valid after env is
// gone. It builds the services anew at each call.
Detector::ServicesFn ServicesOf(const SentryEnv& env) {
  if (env.services) return env.services;
  platform::Clock* clock = env.clock;
  return [clock] {
    DeviceServices s = DeviceServices::Process();
    s.clock = clock;
    return s;
  };
}

}  // namespace

// env.clock must not be null, as it is dereferenced here. The members are built in the order of
// their declaration, so services_ and tables_ exist before detector_ takes them.
Sentry::Sentry(SentryEnv env)
    : env_(std::move(env)),
      services_(ServicesOf(env_)),
      detector_(
          services_, tables_,
          [this](DeviceMessage m, platform::WParam w, platform::LParam l) { SendToHost(m, w, l); }),
      window_thread_(*env_.clock, WindowFactory(env_)) {
  // Registering the same name gives the same id in every process of the session, so the host can
  // recognise these messages by registering the names itself.
  for (std::size_t i = 0; i < kDeviceMessageCount; ++i)
    message_ids_[i] = platform::RegisterWindowMessage(kDeviceMessageNames[i]);
}

Sentry::~Sentry() {
  std::lock_guard<std::mutex> lock(mu_);
  window_thread_.Close();
  detector_.Stop();
  ReleaseMapping();
}

bool Sentry::started() const {
  std::lock_guard<std::mutex> lock(mu_);
  return started_;
}

int Sentry::Start(std::u16string_view mapping_name) {
  std::lock_guard<std::mutex> lock(mu_);
  // A second start fails and leaves the running one as it is.
  if (started_) return 0;
  // Lifts the stop that an earlier Stop put on the detector, before the new window can deliver
  // events to it.
  detector_.Resume();
  if (mapping_name.empty() || mapping_name.size() > kMaxMappingNameChars) {
    platform::OutputDebugText(u"[StartUSBDeviceChangeNotification].Bad mapping name\n");
    return 0;
  }
  // Also fails while the thread of an earlier, given-up start is still creating its window.
  if (!window_thread_.Start([this](platform::Hwnd h, std::uint32_t m, platform::WParam w,
                                   platform::LParam l) { return NotifyWindowProc(h, m, w, l); })) {
    platform::OutputDebugText(
        u"[StartUSBDeviceChangeNotification].Cannot start the window thread\n");
    return 0;
  }
  mapping_name_ = mapping_name;
  bool waited_for_window = false;
  if (CreateSharedMemory(mapping_name_, &waited_for_window)) {
    started_ = true;
    return 1;
  }
  // Nothing is left behind by a failed start. A failure before the wait for the
  // window gives the window its usual time first, so that it is closed and its
  // thread joined here; one that never came up is closed when it does.
  if (!waited_for_window) window_thread_.WaitForWindow(kWindowChecks);
  window_thread_.Close();
  return 0;
}

bool Sentry::CreateSharedMemory(const std::u16string& mapping_name, bool* waited_for_window) {
  // Begins from nothing: no view, no registrations and empty local tables, whatever an earlier
  // start left.
  ReleaseMapping();
  UnregisterNotifications();
  {
    std::lock_guard<std::mutex> tables_lock(tables_.mu());
    tables_.ClearLocal();
    tables_.ClearVolumes();
  }
  platform::OutputDebugText(
      platform::Format(u"[CreateSharedMemory]. Mapping Object Name(%s)\n", mapping_name));
  mapping_ = platform::SharedMemory::OpenOrCreate(mapping_name, kSharedDeviceTableBytes);
  if (!mapping_) return false;
  // An existing mapping may hold old records. Zeroing it also clears hNotifyWnd, so a host must
  // write its window there after Start, or SendToHost drops every message.
  if (!mapping_->created()) std::memset(mapping_->data(), 0, mapping_->size());
  auto* table = static_cast<SharedDeviceTable*>(mapping_->data());
  for (UsbDeviceRecord& slot : table->Slot) ResetSlotPlacement(slot);
  // Set only after the slots are reset, since the detector and SendToHost can use the table from
  // here on.
  tables_.set_shared(table);

  // 65535 checks with 1 ms of sleep after each give the window a little over 65 seconds.
  platform::Hwnd hwnd = window_thread_.WaitForWindow(kWindowChecks);
  *waited_for_window = true;
  if (hwnd == 0) {
    platform::OutputDebugText(u"[CreateSharedMemory].Notification window did not come up\n");
    ReleaseMapping();
    return false;
  }
  events_ = env_.events ? env_.events : platform::DeviceEventSource();
  if (events_ != nullptr)
    device_registration_ =
        events_->RegisterDeviceInterfaces(hwnd, platform::kGuidDevInterfaceUsbDevice);
  // Covers a missing event source as well, since the id then stays 0; events_ is therefore not
  // null below.
  if (device_registration_ == 0) {
    platform::OutputDebugText(u"[CreateSharedMemory].Register device notification fail\n");
    ReleaseMapping();
    return false;
  }
  volume_registration_ = events_->RegisterVolumes(hwnd);  // a failure here is not reported
  return true;
}

int Sentry::Stop() {
  std::lock_guard<std::mutex> lock(mu_);
  // Notifications first and the window thread joined before the view goes, so
  // that no handler writes to a table that is no longer mapped.
  UnregisterNotifications();
  window_thread_.Close();
  detector_.Stop();  // identification and refresh threads end before the view goes
  ReleaseMapping();
  {
    std::lock_guard<std::mutex> tables_lock(tables_.mu());
    tables_.ClearLocal();
    tables_.ClearVolumes();
  }
  started_ = false;
  return 1;
}

int Sentry::Refresh(int reenumerate, int get_descriptors, int notify) {
  return detector_.RefreshAll(RefreshRequest{reenumerate, get_descriptors, notify});
}

// The pointer is withdrawn before the view is unmapped, so that tables_ never hands out an address
// in a released view.
void Sentry::ReleaseMapping() {
  tables_.set_shared(nullptr);
  mapping_.reset();
}

void Sentry::UnregisterNotifications() {
  if (events_ != nullptr) {
    if (device_registration_ != 0) events_->Unregister(device_registration_);
    if (volume_registration_ != 0) events_->Unregister(volume_registration_);
  }
  // The ids mean something only to the source that gave them, so all three are dropped together; a
  // second call then does nothing.
  device_registration_ = 0;
  volume_registration_ = 0;
  events_ = nullptr;
}

platform::LResult Sentry::NotifyWindowProc(platform::Hwnd hwnd, std::uint32_t message,
                                           platform::WParam wparam, platform::LParam lparam) {
  switch (message) {
    case platform::kWmDestroy:
      // Ends loop.Run() in the window thread; without it the join in Close would never return.
      platform::PostQuitMessage(0);
      return 0;
    case platform::kWmDeviceChange:
      return HandleDeviceChange(detector_, wparam, lparam);
    default:
      return platform::DefWindowProc(hwnd, message, wparam, lparam);
  }
}

void Sentry::SendToHost(DeviceMessage message, platform::WParam wparam, platform::LParam lparam) {
  SharedDeviceTable* table = tables_.shared();
  if (table == nullptr || table->Header.hNotifyWnd == 0) return;
  platform::SendMessageTimeout(table->Header.hNotifyWnd, message_ids_[message], wparam, lparam,
                               kSendTimeout, nullptr, *env_.clock);
}

}  // namespace portsentry
