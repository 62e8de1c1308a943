/*
 * Simulates a desktop in memory: windows and their controls share one map and one handle counter,
 * while clicks, close requests, text changes and enable changes go into a log that Clicks, Closes
 * and Log read back. Activate runs the installed hooks as a nested chain, newest first. Clicks and
 * closes that a thread posts during its own Activate wait until the chain has returned; at other
 * times they run at once. mu_ guards the map, the log and the hooks, and is released before hooks
 * and click actions run, because these may call back into the object.
 */
#include "platform/sim_desktop.h"

namespace platform {

// Lives on the stack of one running Activate. outer links to the enclosing Activate of the same
// thread, which may belong to another desktop, so Post has to compare owner.
struct SimDesktop::PostQueue {
  SimDesktop* owner;
  PostQueue* outer;
  std::vector<Posted> items;
};

// Per thread: a post from another thread finds no queue of this thread's Activate and runs at
// once.
thread_local SimDesktop::PostQueue* SimDesktop::posts_ = nullptr;

Hwnd SimDesktop::AddWindow(std::u16string title, Hwnd parent, bool ignores_close) {
  std::lock_guard<std::mutex> lock(mu_);
  // An unknown parent makes the window top-level instead of failing the call.
  if (parent != 0 && windows_.count(parent) == 0) parent = 0;
  const Hwnd h = ++next_window_;
  Window& w = windows_[h];
  w.title = std::move(title);
  w.parent = parent;
  w.ignores_close = ignores_close;
  return h;
}

Hwnd SimDesktop::AddControl(Hwnd window, int id, std::u16string text, bool enabled) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = windows_.find(window);
  // An id is unique within its window: adding it a second time returns 0 and leaves the first
  // control in place.
  if (it == windows_.end() || it->second.controls.count(id) > 0) return 0;
  const Hwnd h = ++next_window_;
  it->second.controls[id] = h;
  Window& c = windows_[h];
  c.title = std::move(text);
  c.parent = window;
  c.id = id;
  c.control = true;
  c.enabled = enabled;
  return h;
}

bool SimDesktop::SetParent(Hwnd window, Hwnd parent) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = windows_.find(window);
  // A control cannot be moved, because its parent's controls map refers to it by id and would keep
  // a stale entry.
  if (it == windows_.end() || it->second.control || window == parent) return false;
  if (parent != 0 && windows_.count(parent) == 0) return false;
  it->second.parent = parent;
  return true;
}

bool SimDesktop::OnClick(Hwnd button, std::function<void()> action) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = windows_.find(button);
  if (it == windows_.end()) return false;
  it->second.on_click = std::move(action);
  return true;
}

bool SimDesktop::DestroyWindow(Hwnd window) {
  std::lock_guard<std::mutex> lock(mu_);
  if (windows_.count(window) == 0) return false;
  EraseLocked(window);
  return true;
}

// The caller holds mu_. Removes the window with its controls and child windows, at whatever depth.
// A handle that is already gone is ignored, which the recursion relies on.
void SimDesktop::EraseLocked(Hwnd window) {
  auto it = windows_.find(window);
  if (it == windows_.end()) return;
  // Frees the id in the parent, so that DialogItem stops finding it and AddControl can use it
  // again.
  if (it->second.control) {
    auto parent = windows_.find(it->second.parent);
    if (parent != windows_.end()) parent->second.controls.erase(it->second.id);
  }
  // Erased before its children are visited, so the recursion also ends when windows are each
  // other's parents: the second visit finds nothing.
  windows_.erase(it);
  // Handles are collected first because the recursive calls erase from windows_ while the loop
  // would still be iterating over it.
  std::vector<Hwnd> children;
  for (const auto& [h, w] : windows_)
    if (w.parent == window) children.push_back(h);
  for (Hwnd child : children) EraseLocked(child);
}

Hwnd SimDesktop::ShowPopup(std::u16string title, std::vector<int> buttons) {
  const Hwnd popup = AddWindow(std::move(title));
  for (int id : buttons) AddControl(popup, id);
  return popup;
}

bool SimDesktop::WindowOpen(Hwnd window) const {
  std::lock_guard<std::mutex> lock(mu_);
  return windows_.count(window) > 0;
}

LResult SimDesktop::Activate(Hwnd window) {
  std::vector<ActivationHook> chain;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Works on a copy, so a hook installed or removed during the chain changes the next
    // activation, not this one.
    for (auto it = hooks_.rbegin(); it != hooks_.rend(); ++it) chain.push_back(it->second);
  }
  PostQueue queue{this, posts_, {}};
  struct Scope {
    PostQueue& queue;
    explicit Scope(PostQueue& q) : queue(q) { posts_ = &q; }
    // Runs on an exception from a hook too, so posts_ is not left pointing at a dead stack object.
    ~Scope() { posts_ = queue.outer; }
  };
  LResult result;
  {
    Scope scope(queue);
    result = RunChain(window, chain, 0);
  }
  // The scope has ended, so a post made by one of these actions goes to an enclosing Activate of
  // this desktop or runs at once. It cannot grow queue.items during the loop.
  for (const Posted& posted : queue.items) Run(posted);
  return result;
}

// The callable given to a hook runs the rest of the chain, so a hook that does not call it keeps
// the older hooks from running, and the newest hook's result is the final one. It captures by
// reference and must not be kept after the hook returns. With two hooks, at = 2 ends the chain
// with 0.
LResult SimDesktop::RunChain(Hwnd window, const std::vector<ActivationHook>& chain,
                             std::size_t at) {
  if (at == chain.size()) return 0;
  return chain[at](window, [&] { return RunChain(window, chain, at + 1); });
}

// Called without mu_, since the action may run right here. The innermost queue of this desktop
// takes the post.
void SimDesktop::Post(const Posted& posted) {
  for (PostQueue* q = posts_; q != nullptr; q = q->outer) {
    if (q->owner == this) {
      q->items.push_back(posted);
      return;
    }
  }
  Run(posted);
}

// The caller holds mu_ and has found the window, as at() throws otherwise. A control is logged as
// its parent and id, so the entry still identifies it after the handle is gone.
void SimDesktop::Note(Action action, Hwnd window, std::u16string text) {
  const Window& w = windows_.at(window);
  if (w.control)
    log_.push_back({action, w.parent, w.id, std::move(text)});
  else
    log_.push_back({action, window, 0, std::move(text)});
}

// Holds direct Click calls, including those on disabled buttons; PostClick is logged under its own
// action.
std::vector<std::pair<Hwnd, int>> SimDesktop::Clicks() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::pair<Hwnd, int>> clicks;
  for (const Event& e : log_)
    if (e.action == Action::kClick) clicks.emplace_back(e.window, e.id);
  return clicks;
}

std::vector<Hwnd> SimDesktop::Closes() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Hwnd> closes;
  for (const Event& e : log_)
    if (e.action == Action::kClose) closes.push_back(e.window);
  return closes;
}

std::vector<SimDesktop::Event> SimDesktop::Log() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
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
  auto it = windows_.find(window);
  if (it == windows_.end()) return std::nullopt;
  return it->second.title;
}

Hwnd SimDesktop::Parent(Hwnd window) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = windows_.find(window);
  return it == windows_.end() ? 0 : it->second.parent;
}

Hwnd SimDesktop::DialogItem(Hwnd dialog, int id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = windows_.find(dialog);
  if (it == windows_.end()) return 0;
  auto c = it->second.controls.find(id);
  return c == it->second.controls.end() ? 0 : c->second;
}

bool SimDesktop::SetText(Hwnd window, std::u16string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return false;
  it->second.title = std::u16string(text);
  Note(Action::kSetText, window, std::u16string(text));
  return true;
}

bool SimDesktop::Enable(Hwnd window, bool enable) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return false;
  it->second.enabled = enable;
  Note(enable ? Action::kEnable : Action::kDisable, window);
  return true;
}

bool SimDesktop::IsEnabled(Hwnd window) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = windows_.find(window);
  return it != windows_.end() && it->second.enabled;
}

bool SimDesktop::Click(Hwnd button) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (windows_.count(button) == 0) return false;
    Note(Action::kClick, button);
  }
  // Runs on the calling thread before Click returns, even inside Activate. The result is true for
  // a disabled button too, though its action does not run.
  RunClick(button);
  return true;
}

bool SimDesktop::PostClick(Hwnd button) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (windows_.count(button) == 0) return false;
    Note(Action::kPostClick, button);
  }
  Post({false, button});
  return true;
}

// Looks the button up again because it may have been destroyed or disabled since the click was
// posted. The action is copied out, so it can destroy its own button while running.
void SimDesktop::RunClick(Hwnd button) {
  std::function<void()> action;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = windows_.find(button);
    if (it == windows_.end() || !it->second.enabled) return;
    action = it->second.on_click;
  }
  if (action) action();
}

std::vector<Hwnd> SimDesktop::FindTopLevelWindows(std::u16string_view title) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Hwnd> found;
  for (const auto& [h, w] : windows_)
    if (w.parent == 0 && !w.control && w.title == title) found.push_back(h);
  return found;
}

bool SimDesktop::PostCloseWindow(Hwnd window) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (windows_.count(window) == 0) return false;
    Note(Action::kClose, window);
  }
  // The request is logged and reported as true even when the window ignores closing; RunClose
  // decides that later.
  Post({true, window});
  return true;
}

void SimDesktop::RunClose(Hwnd window) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = windows_.find(window);
  if (it == windows_.end() || it->second.ignores_close) return;
  EraseLocked(window);
}

}  // namespace platform
