/*
 * Keeps the process-wide table from handle to window record, shared by the threads under one
 * mutex. Lookups return copies, so callers run handlers and reach queues without holding that
 * mutex. A record holds shared pointers to both, which stay alive in the copy after the window is
 * removed.
 */
#include "window_registry.h"

#include <map>
#include <mutex>

#include "platform/text.h"

namespace platform::internal {
namespace {

struct Registry {
  std::mutex mu;
  std::map<Hwnd, WindowRecord> windows;  // ordered: FindWindow returns the oldest match
  Hwnd next = 0x00010010;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: usable during exit
  return *registry;
}

}  // namespace

Hwnd AddWindow(WindowRecord record) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  // The search skips 0, which means no window, and handles still in use if the counter comes round
  // again. Counting on from the last one keeps a destroyed window's handle from being reused soon.
  Hwnd hwnd = r.next;
  while (hwnd == 0 || r.windows.count(hwnd) != 0) ++hwnd;
  r.next = hwnd + 1;
  record.hwnd = hwnd;
  r.windows.emplace(hwnd, std::move(record));
  return hwnd;
}

bool RemoveWindow(Hwnd hwnd) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  return r.windows.erase(hwnd) != 0;
}

std::optional<WindowRecord> LookupWindow(Hwnd hwnd) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.windows.find(hwnd);
  if (it == r.windows.end()) return std::nullopt;
  return it->second;
}

bool SetWindowRecordExStyle(Hwnd hwnd, std::uint32_t ex_style) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.windows.find(hwnd);
  if (it == r.windows.end()) return false;
  it->second.ex_style = ex_style;
  return true;
}

Hwnd FindWindowRecord(std::u16string_view class_name, std::u16string_view title) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  for (const auto& [hwnd, w] : r.windows) {
    if (!EqualsNoCase(w.class_name, class_name)) continue;
    // An empty title matches windows of the class whatever their title.
    if (!title.empty() && !EqualsNoCase(w.title, title)) continue;
    return hwnd;
  }
  return 0;
}

// Compares the pointer only, without using the queue behind it.
void RemoveWindowsOf(const ThreadQueue* queue) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  std::erase_if(r.windows, [&](const auto& entry) { return entry.second.queue.get() == queue; });
}

}  // namespace platform::internal
