// The system debug output.
//
// One process-wide sink for trace lines: the station's own debug lines and the
// Utility library's debug-message output both end here. Lines go to stderr, or
// to the file named by $QV_DEBUG_OUTPUT ("-" or unset: stderr; "off": dropped).
// While a DebugCapture is alive, lines go to it instead (tests assert on them).
// Thread-safe; a line is written whole.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Sends one text to the debug output, as given (callers include their own "\n").
void OutputDebugText(std::u16string_view text);

// Collects every text sent while it lives. Captures nest: the newest one collects.
class DebugCapture {
 public:
  DebugCapture();
  ~DebugCapture();
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;

  std::vector<std::u16string> Lines() const;
  // True when some captured text contains `part`.
  bool Contains(std::u16string_view part) const;
  std::size_t Count(std::u16string_view part) const;

  void Add(std::u16string_view text);

 private:
  mutable std::mutex mu_;
  std::vector<std::u16string> lines_;
  DebugCapture* previous_;
};

}  // namespace platform
