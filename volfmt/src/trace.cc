/*
 * Cuts a message to at most 259 units and sends it to debug output.
 */
#include "trace.h"

#include "platform/debug_output.h"

namespace volfmt {

void TraceText(std::u16string_view text) {
  if (text.size() > kTraceBufferUnits - 1) text = text.substr(0, kTraceBufferUnits - 1);
  platform::OutputDebugText(text);
}

}  // namespace volfmt
