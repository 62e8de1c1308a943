// The library's C exports over its one process-wide state.
#include <cstring>
#include <exception>
#include <mutex>
#include <memory>
#include <string>

#include "device_services.h"
#include "drive_letters.h"
#include "identify.h"
#include "platform/debug_output.h"
#include "platform/desktop.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/system_error.h"
#include "platform/text.h"
#include "portsentry/portsentry.h"
#include "sentry.h"
#include "shared/device_table.h"
#include "shared/spti_command.h"
#include "spti.h"

namespace {

// Base name of the host program without its ".exe", for traces; empty when the
// executable's name cannot be read.
std::u16string HostName() {
  std::u16string path = platform::ProgramPath();
  std::size_t slash = path.find_last_of(u"\\/");
  std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
  // The length test keeps a name that is nothing but the suffix: "Host.exe" becomes "Host", while
  // ".exe" (4 characters, not more) stays, since an empty name would disable the library.
  if (name.size() > 4 &&
      platform::EqualsNoCase(std::u16string_view(name).substr(name.size() - 4), u".exe"))
    name.resize(name.size() - 4);
  return name;
}

// Loaded with the library, gone with it. Without a host name the library does
// not work, as a failed load would leave it.
class Library {
 public:
  Library() : host_name_(HostName()) {
    // sentry_ stays null here, and Guarded turns that into the export's failure result.
    if (host_name_.empty()) return;
    sentry_ = std::make_unique<portsentry::Sentry>(portsentry::SentryEnv{});
    platform::OutputDebugText(platform::Format(u"[%s_DllMain].DLL_PROCESS_ATTACH\n", host_name_));
  }
  ~Library() {
    if (!sentry_) return;
    // Destroyed by hand so that the detach line is traced after the Sentry has gone, while
    // host_name_ still exists.
    sentry_.reset();
    platform::OutputDebugText(platform::Format(u"[%s_DllMain].DLL_PROCESS_DETACH\n", host_name_));
  }
  portsentry::Sentry* sentry() const { return sentry_.get(); }

 private:
  // Declared before sentry_, so it is built first and destroyed last.
  std::u16string host_name_;
  std::unique_ptr<portsentry::Sentry> sentry_;
};

// Its constructor runs in the static initialisation at library load and its destructor at unload,
// so no export creates the state on demand.
Library g_library;

// Runs an export's body: nothing is thrown across the C boundary, and a library
// that failed its load does nothing (`failed` is the export's failure result).
template <typename Fn>
int Guarded(const char16_t* what, Fn fn, int failed = 0) {
  try {
    // An exception from fn skips this return and reaches the one after the handlers, so a throw
    // and a failed load give the caller the same value.
    return g_library.sentry() ? fn(*g_library.sentry()) : failed;
  } catch (const std::exception& e) {
    platform::OutputDebugText(platform::Format(u"[%s].%s\n", what, e.what()));
  } catch (...) {
    platform::OutputDebugText(platform::Format(u"[%s].Unexpected exception\n", what));
  }
  return failed;
}

}  // namespace

extern "C" int StartUSBDeviceChangeNotification(const char16_t* mapping_name) {
  if (mapping_name == nullptr) return 0;
  return Guarded(u"StartUSBDeviceChangeNotification",
                 [&](portsentry::Sentry& s) { return s.Start(mapping_name); });
}

extern "C" int StopUSBDeviceChangeNotification(void) {
  return Guarded(u"StopUSBDeviceChangeNotification",
                 [](portsentry::Sentry& s) { return s.Stop(); });
}

extern "C" int CopySharedDeviceSlots(UsbDeviceRecord* out) {
  if (out == nullptr) return 0;
  return Guarded(u"CopySharedDeviceSlots", [&](portsentry::Sentry& s) {
    // Held across the copy, since the detector writes shared slots under the same mutex; the
    // caller does not get a record half written by it.
    std::lock_guard<std::mutex> lock(s.tables().mu());
    SharedDeviceTable* shared = s.tables().shared();
    if (shared == nullptr) return 0;
    // Copies the whole Slot array, so out needs room for that many records and not just for one.
    std::memcpy(out, shared->Slot, sizeof shared->Slot);
    return 1;
  });
}

extern "C" int IssueScsiCmdBySpti(const char16_t* device_path, SptiCommand* command,
                                  unsigned char* sense, unsigned short timeout_seconds) {
  if (device_path == nullptr || command == nullptr) {
    // Callers that read the system error get a reason for this 0; the checks come before Guarded
    // because its body dereferences command.
    platform::SetLastError(platform::kErrorInvalidParameter);
    return 0;
  }
  // The body ignores the Sentry, but going through Guarded still refuses the call when the library
  // failed to load.
  return Guarded(u"IssueScsiCmdBySpti", [&](portsentry::Sentry&) {
    return portsentry::IssueScsiCmdBySpti(portsentry::DeviceServices::Process(), device_path,
                                          *command, sense, timeout_seconds);
  });
}

extern "C" int GetDriverLetterByDeviceInstanceID(const char16_t* instance_id, char16_t* letters) {
  // Tested here because the pointer becomes a string view, which must not be made from null;
  // letters is tested by the callee.
  if (instance_id == nullptr) return 0;
  return Guarded(u"GetDriverLetterByDeviceInstanceID", [&](portsentry::Sentry&) {
    // At most three characters are written and no terminator: a caller that wants text passes four
    // zeroed ones.
    return portsentry::GetDriverLetterByDeviceInstanceID(portsentry::DeviceServices::Process(),
                                                         instance_id, letters);
  });
}

extern "C" int GetDevInstIDByDrvLetter(char16_t letter, char16_t* instance_id) {
  return Guarded(u"GetDevInstIDByDrvLetter", [&](portsentry::Sentry&) {
    return portsentry::GetDevInstIDByDrvLetter(portsentry::DeviceServices::Process(), letter,
                                               instance_id);
  });
}

extern "C" int EjectUSBDevice(const char16_t* device_path) {
  if (device_path == nullptr) return -1;
  // The last argument makes a failed load or an exception return -1 as well: 0 already means that
  // the device was opened but the eject did not succeed.
  return Guarded(
      u"EjectUSBDevice",
      [&](portsentry::Sentry&) {
        return portsentry::EjectUSBDevice(portsentry::DeviceServices::Process(), device_path);
      },
      -1);
}

extern "C" int RefreshAllUSBDevice(int reenumerate, int get_descriptors, int notify) {
  return Guarded(u"RefreshAllUSBDevice", [&](portsentry::Sentry& s) {
    return s.Refresh(reenumerate, get_descriptors, notify);
  });
}

extern "C" int GetVolumeInfoByDeviceInstanceID(const char16_t* instance_id, VolumeEntry* entries) {
  if (instance_id == nullptr) return 0;
  return Guarded(u"GetVolumeInfoByDeviceInstanceID", [&](portsentry::Sentry& s) {
    return portsentry::GetVolumeInfoByDeviceInstanceID(s.services(), instance_id, entries);
  });
}

extern "C" int GetUSBDeviceInfoByDeviceInstanceID(const char16_t* instance_id,
                                                  DeviceInfoRecord* info) {
  if (instance_id == nullptr) return 0;
  return Guarded(u"GetUSBDeviceInfoByDeviceInstanceID", [&](portsentry::Sentry& s) {
    return portsentry::GetUSBDeviceInfoByDeviceInstanceID(s.services(), instance_id, s.tables(),
                                                          info);
  });
}

// This export and the uninstalling one below act on the popups() of the same process-wide Sentry,
// so the pair needs no handle passed between them.
extern "C" int InstallHook_CloseDeviceChangeNotificationWindowProc(void) {
  return Guarded(u"InstallHook_CloseDeviceChangeNotificationWindowProc", [](portsentry::Sentry& s) {
    return s.popups().Install(platform::DesktopBackend());
  });
}

extern "C" int UnInstallHook_CloseDeviceChangeNotificationWindowProc(void) {
  return Guarded(u"UnInstallHook_CloseDeviceChangeNotificationWindowProc",
                 [](portsentry::Sentry& s) { return s.popups().Uninstall(); });
}
