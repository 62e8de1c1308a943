// A simulated desktop for tests: pop-up windows with a title and buttons that
// show up at once or later, activations that run the hook chain, and the
// clicks the hooks made.
#pragma once

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/desktop.h"

namespace platform {

class SimDesktop : public Desktop {
 public:
  // A pop-up with the given title and button ids; its handle.
  Hwnd ShowPopup(std::u16string title, std::vector<int> buttons);
  // A button that appears on a pop-up later (a dialog still building itself).
  bool AddButton(Hwnd popup, int id);
  // Runs the hook chain for the window about to be activated; its result (0
  // when no hook ends the chain: the activation goes ahead).
  LResult Activate(Hwnd window);
  // Every click so far: {pop-up, button id}.
  std::vector<std::pair<Hwnd, int>> Clicks() const;
  std::size_t HookCount() const;
  // A top-level window with this title; one that ignores WM_CLOSE stays.
  Hwnd ShowWindow(std::u16string title, bool ignores_close = false);
  bool WindowOpen(Hwnd window) const;
  // Every WM_CLOSE posted so far, in order.
  std::vector<Hwnd> Closes() const;

  HookHandle InstallActivationHook(ActivationHook hook) override;
  bool RemoveActivationHook(HookHandle hook) override;
  std::optional<std::u16string> WindowTitle(Hwnd window) override;
  Hwnd DialogItem(Hwnd dialog, int id) override;
  bool Click(Hwnd button) override;
  std::vector<Hwnd> FindTopLevelWindows(std::u16string_view title) override;
  bool PostCloseWindow(Hwnd window) override;

 private:
  struct Popup {
    std::u16string title;
    std::map<int, Hwnd> buttons;  // id -> control
  };
  LResult RunChain(Hwnd window, const std::vector<ActivationHook>& chain, std::size_t at);

  mutable std::mutex mu_;
  std::map<Hwnd, Popup> popups_;                   // guarded by mu_
  std::map<Hwnd, std::pair<Hwnd, int>> controls_;  // guarded by mu_: control -> popup, id
  std::vector<std::pair<HookHandle, ActivationHook>> hooks_;  // guarded by mu_, newest last
  std::vector<std::pair<Hwnd, int>> clicks_;                  // guarded by mu_
  std::map<Hwnd, std::pair<std::u16string, bool>> windows_;   // guarded by mu_: title, ignores close
  std::vector<Hwnd> closes_;                                  // guarded by mu_
  Hwnd next_window_ = 0x5000;                                 // guarded by mu_
  HookHandle next_hook_ = 0;                                  // guarded by mu_
};

}  // namespace platform
