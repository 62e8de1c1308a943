/*
 * Keeps the main window's handle in one atomic, so threads can read it without a lock.
 */
#include "window/host_window.h"

#include <atomic>

namespace qv::window {
namespace {

std::atomic<platform::Hwnd> g_main_window{0};

}  // namespace

platform::Hwnd GetMainWindow() { return g_main_window.load(); }

void SetMainWindow(platform::Hwnd hwnd) { g_main_window.store(hwnd); }

}  // namespace qv::window
