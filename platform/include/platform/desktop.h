// The desktop's top-level windows as a pop-up closer sees them: a hook that is
// called whenever a window is about to be activated (in whatever program shows
// it), window titles, the controls of a dialog and button clicks.
//
// Hooks form a chain, the newest first; a hook passes the activation on by
// calling `next` and returns what it returned, or ends the chain by returning a
// result of its own (0: the activation goes ahead). A hook runs on the thread
// that activates the window and must keep no state that it shares unlocked.
// All members are thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/messages.h"

namespace platform {

// Dialog control ids of the standard buttons.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

using NextHook = std::function<LResult()>;
using ActivationHook = std::function<LResult(Hwnd window, const NextHook& next)>;

class Desktop {
 public:
  using HookHandle = std::uint32_t;  // 0 = none

  virtual ~Desktop() = default;
  // Puts `hook` at the front of the chain; 0 when it cannot be installed.
  virtual HookHandle InstallActivationHook(ActivationHook hook) = 0;
  // Takes a hook out of the chain; false for an unknown handle. A call of the
  // hook that has begun may still finish.
  virtual bool RemoveActivationHook(HookHandle hook) = 0;
  // The window's title; empty optional when the window is not there.
  virtual std::optional<std::u16string> WindowTitle(Hwnd window) = 0;
  // The control of a dialog with this id, or 0.
  virtual Hwnd DialogItem(Hwnd dialog, int id) = 0;
  // Presses a button (BM_CLICK); false when the control is not there.
  virtual bool Click(Hwnd button) = 0;
  // The top-level windows whose title is exactly `title`.
  virtual std::vector<Hwnd> FindTopLevelWindows(std::u16string_view title) {
    (void)title;
    return {};
  }
  // Posts WM_CLOSE to a top-level window; false when it is not there.
  virtual bool PostCloseWindow(Hwnd window) {
    (void)window;
    return false;
  }
};

// The process's desktop, installed by the program's start (or a test); null
// until then. It must outlive its use. Any thread.
Desktop* DesktopBackend();
void SetDesktopBackend(Desktop* desktop);

}  // namespace platform
