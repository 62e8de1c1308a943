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

}  // namespace platform
