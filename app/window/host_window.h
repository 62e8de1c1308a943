// The application's main window as the worker threads see it: the window that
// gets the jobs' progress and count messages. Set by the main window when it
// has been created and cleared before it is destroyed; 0 until then (the
// messages then go nowhere). Any thread.
#pragma once

#include "platform/messages.h"

namespace qv::window {

platform::Hwnd GetMainWindow();
void SetMainWindow(platform::Hwnd hwnd);

}  // namespace qv::window
