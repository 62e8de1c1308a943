// The process's windows by handle (internal to the platform).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/window.h"

namespace platform::internal {

struct WindowRecord {
  Hwnd hwnd = 0;
  std::u16string class_name;
  std::u16string title;
  std::shared_ptr<WindowProc> proc;
  std::shared_ptr<ThreadQueue> queue;
  std::uint32_t ex_style = 0;
};

// Adds a window and returns its new handle (never 0, not reused while alive).
Hwnd AddWindow(WindowRecord record);
bool RemoveWindow(Hwnd hwnd);
std::optional<WindowRecord> LookupWindow(Hwnd hwnd);
bool SetWindowRecordExStyle(Hwnd hwnd, std::uint32_t ex_style);
Hwnd FindWindowRecord(std::u16string_view class_name, std::u16string_view title);
void RemoveWindowsOf(const ThreadQueue* queue);

// The queue of the calling thread's MessageLoop, or null.
ThreadQueue* CurrentQueue();

}  // namespace platform::internal
