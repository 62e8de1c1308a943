// A simulated desktop for tests: one table of windows (top level or child, with
// title, parent, controls by id, text and enabled state), activations that run
// the hook chain, the programs behind buttons as actions the test gives, and a
// log of what was done to the windows.
//
// Handles come from one counter and are never reused. Parents and controls can
// be added after a window shows (a dialog still building itself). Actions and
// hooks run outside the desktop's lock, so they may use the desktop again
// (a click that opens a dialog, which activates).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/desktop.h"

namespace platform {

class SimDesktop : public Desktop {
 public:
  enum class Action { kSetText, kEnable, kDisable, kClick, kPostClick, kClose };
  // One thing done to a window. For a control: its dialog and its id; for any
  // other window: the window and 0. Posted messages are logged when posted.
  struct Event {
    Action action;
    Hwnd window;
    int id;
    std::u16string text;  // kSetText only
    bool operator==(const Event&) const = default;
  };

  // A window with this title and parent (0, or one that is not there: top
  // level); one that ignores WM_CLOSE stays open when closed.
  Hwnd AddWindow(std::u16string title, Hwnd parent = 0, bool ignores_close = false);
  // A control of `window`; 0 when the window is not there or has one of this id.
  Hwnd AddControl(Hwnd window, int id, std::u16string text = {}, bool enabled = true);
  // Gives a window its parent later; false when either is not there.
  bool SetParent(Hwnd window, Hwnd parent);
  // What the program behind a button does when the button is clicked, sent or
  // posted, while it is enabled; runs on the thread that clicks (or, for a
  // posted click, that runs the posted message). False when it is not there.
  bool OnClick(Hwnd button, std::function<void()> action);
  // The program closes a window: it goes with its controls and child windows.
  bool DestroyWindow(Hwnd window);

  // A top-level pop-up with the given title and button ids.
  Hwnd ShowPopup(std::u16string title, std::vector<int> buttons);
  // A button that appears on a pop-up later.
  bool AddButton(Hwnd popup, int id) { return AddControl(popup, id) != 0; }
  // A top-level window with this title and no controls.
  Hwnd ShowWindow(std::u16string title, bool ignores_close = false) {
    return AddWindow(std::move(title), 0, ignores_close);
  }
  bool WindowOpen(Hwnd window) const;

  // Runs the hook chain for the window about to be activated, then the
  // messages posted meanwhile; the chain's result (0 when no hook ends it: the
  // activation goes ahead).
  LResult Activate(Hwnd window);
  // Every sent click so far: {dialog, button id}.
  std::vector<std::pair<Hwnd, int>> Clicks() const;
  // Every WM_CLOSE posted so far, in order.
  std::vector<Hwnd> Closes() const;
  std::vector<Event> Log() const;
  std::size_t HookCount() const;

  HookHandle InstallActivationHook(ActivationHook hook) override;
  bool RemoveActivationHook(HookHandle hook) override;
  std::optional<std::u16string> WindowTitle(Hwnd window) override;
  Hwnd Parent(Hwnd window) override;
  Hwnd DialogItem(Hwnd dialog, int id) override;
  bool SetText(Hwnd window, std::u16string_view text) override;
  bool Enable(Hwnd window, bool enable) override;
  bool IsEnabled(Hwnd window) override;
  bool Click(Hwnd button) override;
  bool PostClick(Hwnd button) override;
  std::vector<Hwnd> FindTopLevelWindows(std::u16string_view title) override;
  bool PostCloseWindow(Hwnd window) override;

 private:
  struct Window {
    std::u16string title;
    Hwnd parent = 0;
    int id = 0;            // control id
    bool control = false;  // a control of `parent`
    bool enabled = true;
    bool ignores_close = false;
    std::map<int, Hwnd> controls;  // id -> control
    std::function<void()> on_click;
  };
  struct Posted {
    bool close;  // WM_CLOSE, else BM_CLICK
    Hwnd window;
  };
  struct PostQueue;

  LResult RunChain(Hwnd window, const std::vector<ActivationHook>& chain, std::size_t at);
  void Note(Action action, Hwnd window, std::u16string text = {});  // caller holds mu_
  void RunClick(Hwnd button);
  void RunClose(Hwnd window);
  void Run(const Posted& posted) {
    posted.close ? RunClose(posted.window) : RunClick(posted.window);
  }
  void Post(const Posted& posted);
  void EraseLocked(Hwnd window);

  // The messages posted during the activations running on this thread,
  // innermost first (a click that opens a dialog activates within an activation).
  static thread_local PostQueue* posts_;

  mutable std::mutex mu_;
  std::map<Hwnd, Window> windows_;                            // guarded by mu_
  std::vector<std::pair<HookHandle, ActivationHook>> hooks_;  // guarded by mu_, newest last
  std::vector<Event> log_;                                    // guarded by mu_
  Hwnd next_window_ = 0x5000;                                 // guarded by mu_
  HookHandle next_hook_ = 0;                                  // guarded by mu_
};

}  // namespace platform
