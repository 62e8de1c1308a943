// The desktop's windows as a hook library sees them: a hook that is called
// whenever a window is about to be activated (in whatever program shows it),
// titles, parents, the controls of a dialog, their text and enabled state,
// clicks sent and posted, and WM_CLOSE.
//
// Hooks form a chain, the newest first; a hook passes the activation on by
// calling `next` and returns what it returned, or ends the chain by returning a
// result of its own (0: the activation goes ahead). A hook runs on the thread
// that activates the window and must keep no state that it shares unlocked.
//
// A posted message (PostClick, PostCloseWindow) runs after the activation that
// posted it has returned, as the window's message loop takes it; posted outside
// an activation it runs at once. A sent click runs before Click returns.
// All members are thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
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
  // The title of any window (a control's title is its text); empty optional
  // when the window is not there.
  virtual std::optional<std::u16string> WindowTitle(Hwnd window) = 0;
  // The window's parent (a control's is its dialog); 0 for a top-level window
  // or one that is not there.
  virtual Hwnd Parent(Hwnd window) = 0;
  // The control of a dialog with this id, or 0.
  virtual Hwnd DialogItem(Hwnd dialog, int id) = 0;
  // Sets a window's text (WM_SETTEXT); false when it is not there.
  virtual bool SetText(Hwnd window, std::u16string_view text) = 0;
  // Enables or disables a window; false when it is not there.
  virtual bool Enable(Hwnd window, bool enable) = 0;
  // False also for a window that is not there.
  virtual bool IsEnabled(Hwnd window) = 0;
  // Presses a button (BM_CLICK sent); false when the control is not there. A
  // disabled button ignores the click.
  virtual bool Click(Hwnd button) = 0;
  // Posts BM_CLICK to a button; false when the control is not there.
  virtual bool PostClick(Hwnd button) = 0;
  // The top-level windows whose title is exactly `title`.
  virtual std::vector<Hwnd> FindTopLevelWindows(std::u16string_view title) = 0;
  // Posts WM_CLOSE to a window; false when it is not there.
  virtual bool PostCloseWindow(Hwnd window) = 0;
};

// One hook that a library keeps in a desktop's chain: installing it again
// removes the one installed before, so the chain never holds it twice. It is
// removed when the object goes. Thread-safe.
class SingleHook {
 public:
  SingleHook() = default;
  ~SingleHook() { Remove(); }
  SingleHook(const SingleHook&) = delete;
  SingleHook& operator=(const SingleHook&) = delete;

  // Removes the hook installed before, then installs `hook` on `desktop`: 1
  // when installed, 0 otherwise (a null desktop or hook leaves none).
  int Install(Desktop* desktop, ActivationHook hook);
  // 1 when a hook was removed, 0 when there was none or removal failed.
  int Remove();

 private:
  std::mutex mu_;
  Desktop* desktop_ = nullptr;      // guarded by mu_
  Desktop::HookHandle handle_ = 0;  // guarded by mu_
};

// The process's desktop, installed by the program's start (or a test); null
// until then. It must outlive its use. Any thread.
Desktop* DesktopBackend();
void SetDesktopBackend(Desktop* desktop);

}  // namespace platform
