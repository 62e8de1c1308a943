#include "platform/desktop.h"

#include <atomic>

namespace platform {
namespace {

std::atomic<Desktop*> g_desktop{nullptr};

}  // namespace

Desktop* DesktopBackend() { return g_desktop.load(); }
void SetDesktopBackend(Desktop* desktop) { g_desktop.store(desktop); }

}  // namespace platform
