// ProbeHook's load and unload, and its four exports over the one state of the
// library in this process.
#include <exception>
#include <memory>

#include "h2test_hook.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/desktop.h"
#include "platform/format.h"
#include "platform/shm.h"
#include "portsentry/common/popup_closer.h"
#include "probehook/h2test_share.h"
#include "probehook/probehook.h"

namespace {

// Loaded with the library, gone with it: the shared record's view, the two
// hooks (removed before the view goes) and the load and unload traces.
class Library {
 public:
  Library() {
    platform::SharedMemoryFailure failure = platform::SharedMemoryFailure::kNone;
    view_ = platform::SharedMemory::OpenOrCreate(probehook::kH2TestMappingName,
                                                 sizeof(probehook::H2TestShare), &failure);
    if (!view_) {
      platform::OutputDebugText(failure == platform::SharedMemoryFailure::kMap
                                    ? u"[ProbeHook].MapViewOfFile FAIL !!\n"
                                    : u"[ProbeHook].CreateFileMapping FAIL !!\n");
    }
    try {
      probehook::FolderDialogTitles();  // the code-page titles are converted now
    } catch (const std::exception&) {
    }
    platform::OutputDebugText(u"[ProbeHook].DLL_PROCESS_ATTACH\n");
  }
  ~Library() {
    tool_hook_.Uninstall();
    popups_.Uninstall();
    view_.reset();
    platform::OutputDebugText(u"[ProbeHook].DLL_PROCESS_DETACH\n");
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  probehook::H2TestShare* record() const {
    return view_ ? static_cast<probehook::H2TestShare*>(view_->data()) : nullptr;
  }
  probehook::H2TestHook& tool_hook() { return tool_hook_; }
  portsentry::PopupCloser& popups() { return popups_; }

 private:
  std::unique_ptr<platform::SharedMemory> view_;
  probehook::H2TestHook tool_hook_{platform::SystemClock()};
  portsentry::PopupCloser popups_{platform::SystemClock()};
};

Library g_library;

// Runs an export's body; nothing is thrown across the C boundary.
template <typename Fn>
int Guarded(const char16_t* what, Fn fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    platform::OutputDebugText(platform::Format(u"[ProbeHook].%s: %s\n", what, e.what()));
  } catch (...) {
    platform::OutputDebugText(platform::Format(u"[ProbeHook].%s: unexpected exception\n", what));
  }
  return 0;
}

}  // namespace

extern "C" int InstallHook_InputDiskNameProc(void) {
  return Guarded(u"InstallHook_InputDiskNameProc", [] {
    return g_library.tool_hook().Install(platform::DesktopBackend(), g_library.record());
  });
}

extern "C" int UnInstallHook_InputDiskNameProc(void) {
  return Guarded(u"UnInstallHook_InputDiskNameProc",
                 [] { return g_library.tool_hook().Uninstall(); });
}

extern "C" int InstallHook_CloseH2TestWProc(void) {
  return Guarded(u"InstallHook_CloseH2TestWProc",
                 [] { return g_library.popups().Install(platform::DesktopBackend()); });
}

extern "C" int UnInstallHook_CloseH2TestWProc(void) {
  return Guarded(u"UnInstallHook_CloseH2TestWProc", [] { return g_library.popups().Uninstall(); });
}
