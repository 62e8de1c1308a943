/*
 * Holds the process-wide Desktop pointer, and lets a SingleHook keep at most one activation hook
 * installed at a time.
 */
#include "platform/desktop.h"

#include <atomic>

namespace platform {
namespace {

std::atomic<Desktop*> g_desktop{nullptr};

}  // namespace

int SingleHook::Install(Desktop* desktop, ActivationHook hook) {
  std::lock_guard<std::mutex> lock(mu_);
  // The old hook goes first, even if the new one is then refused. The desktop is not owned and
  // must still exist here.
  if (desktop_ != nullptr && handle_ != 0) desktop_->RemoveActivationHook(handle_);
  desktop_ = nullptr;
  handle_ = 0;
  if (desktop == nullptr || !hook) return 0;
  handle_ = desktop->InstallActivationHook(std::move(hook));
  if (handle_ != 0) desktop_ = desktop;
  return handle_ != 0 ? 1 : 0;
}

int SingleHook::Remove() {
  std::lock_guard<std::mutex> lock(mu_);
  const bool removed =
      desktop_ != nullptr && handle_ != 0 && desktop_->RemoveActivationHook(handle_);
  desktop_ = nullptr;
  handle_ = 0;
  return removed ? 1 : 0;
}

Desktop* DesktopBackend() { return g_desktop.load(); }
void SetDesktopBackend(Desktop* desktop) { g_desktop.store(desktop); }

}  // namespace platform
