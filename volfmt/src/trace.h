// The formatter's one message routine: every line goes to the debug output, cut to
// the 260-unit buffer the callers' tools expect; nothing reaches the caller.
#pragma once

#include <string>
#include <string_view>

#include "platform/format.h"

namespace volfmt {

inline constexpr std::size_t kTraceBufferUnits = 260;

void TraceText(std::u16string_view text);

template <typename... Args>
void Trace(std::u16string_view format, const Args&... args) {
  TraceText(platform::Format(format, args...));
}

}  // namespace volfmt
