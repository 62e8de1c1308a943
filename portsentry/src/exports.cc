// The library's C exports over its one process-wide state.
#include <exception>
#include <memory>
#include <string>

#include "platform/debug_output.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "portsentry/portsentry.h"
#include "sentry.h"

namespace {

// Base name of the host program without its ".exe", for traces; empty when the
// executable's name cannot be read.
std::u16string HostName() {
  std::u16string path = platform::ProgramPath();
  std::size_t slash = path.find_last_of(u"\\/");
  std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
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
    if (host_name_.empty()) return;
    sentry_ = std::make_unique<portsentry::Sentry>(portsentry::SentryEnv{});
    platform::OutputDebugText(platform::Format(u"[%s_DllMain].DLL_PROCESS_ATTACH\n", host_name_));
  }
  ~Library() {
    if (!sentry_) return;
    sentry_.reset();
    platform::OutputDebugText(platform::Format(u"[%s_DllMain].DLL_PROCESS_DETACH\n", host_name_));
  }
  portsentry::Sentry* sentry() const { return sentry_.get(); }

 private:
  std::u16string host_name_;
  std::unique_ptr<portsentry::Sentry> sentry_;
};

Library g_library;

template <typename Fn>
int Guarded(const char16_t* what, Fn fn) {
  try {
    return g_library.sentry() ? fn(*g_library.sentry()) : 0;
  } catch (const std::exception& e) {
    platform::OutputDebugText(platform::Format(u"[%s].%s\n", what, e.what()));
  } catch (...) {
    platform::OutputDebugText(platform::Format(u"[%s].Unexpected exception\n", what));
  }
  return 0;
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
