#include "platform/sim_desktop.h"

namespace platform {

Hwnd SimDesktop::ShowPopup(std::u16string title, std::vector<int> buttons) {
  Hwnd popup;
  {
    std::lock_guard<std::mutex> lock(mu_);
    popup = ++next_window_;
    popups_[popup].title = std::move(title);
  }
  for (int id : buttons) AddButton(popup, id);
  return popup;
}

bool SimDesktop::AddButton(Hwnd popup, int id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = popups_.find(popup);
  if (it == popups_.end()) return false;
  const Hwnd control = ++next_window_;
  it->second.buttons[id] = control;
  controls_[control] = {popup, id};
  return true;
}

LResult SimDesktop::Activate(Hwnd window) {
  std::vector<ActivationHook> chain;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = hooks_.rbegin(); it != hooks_.rend(); ++it) chain.push_back(it->second);
  }
  return RunChain(window, chain, 0);
}

LResult SimDesktop::RunChain(Hwnd window, const std::vector<ActivationHook>& chain,
                             std::size_t at) {
  if (at == chain.size()) return 0;
  return chain[at](window, [&] { return RunChain(window, chain, at + 1); });
}

std::vector<std::pair<Hwnd, int>> SimDesktop::Clicks() const {
  std::lock_guard<std::mutex> lock(mu_);
  return clicks_;
}

std::size_t SimDesktop::HookCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return hooks_.size();
}

Desktop::HookHandle SimDesktop::InstallActivationHook(ActivationHook hook) {
  if (!hook) return 0;
  std::lock_guard<std::mutex> lock(mu_);
  hooks_.emplace_back(++next_hook_, std::move(hook));
  return next_hook_;
}

bool SimDesktop::RemoveActivationHook(HookHandle hook) {
  std::lock_guard<std::mutex> lock(mu_);
  return std::erase_if(hooks_, [hook](const auto& h) { return h.first == hook; }) != 0;
}

std::optional<std::u16string> SimDesktop::WindowTitle(Hwnd window) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = popups_.find(window);
  if (it == popups_.end()) return std::nullopt;
  return it->second.title;
}

Hwnd SimDesktop::DialogItem(Hwnd dialog, int id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = popups_.find(dialog);
  if (it == popups_.end()) return 0;
  auto b = it->second.buttons.find(id);
  return b == it->second.buttons.end() ? 0 : b->second;
}

bool SimDesktop::Click(Hwnd button) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = controls_.find(button);
  if (it == controls_.end()) return false;
  clicks_.push_back(it->second);
  return true;
}

Hwnd SimDesktop::ShowWindow(std::u16string title, bool ignores_close) {
  std::lock_guard<std::mutex> lock(mu_);
  Hwnd h = next_window_++;
  windows_[h] = {std::move(title), ignores_close};
  return h;
}

bool SimDesktop::WindowOpen(Hwnd window) const {
  std::lock_guard<std::mutex> lock(mu_);
  return windows_.count(window) > 0;
}

std::vector<Hwnd> SimDesktop::Closes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return closes_;
}

std::vector<Hwnd> SimDesktop::FindTopLevelWindows(std::u16string_view title) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Hwnd> found;
  for (const auto& [h, w] : windows_)
    if (w.first == title) found.push_back(h);
  return found;
}

bool SimDesktop::PostCloseWindow(Hwnd window) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return false;
  closes_.push_back(window);
  if (!it->second.second) windows_.erase(it);
  return true;
}

}  // namespace platform
