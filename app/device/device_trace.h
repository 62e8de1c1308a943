// Trace lines of the device layer through the Utility library's debug-message
// output, with the layer's tag and level.
#pragma once

#include <string_view>

#include "utility/utility.h"

namespace qv::device {

inline constexpr std::u16string_view kDeviceTraceTag = u"QV520DIDero_201012D";

template <typename... Args>
void TraceDeviceMessage(std::u16string_view format, const Args&... args) {
  utility::OutputDbgEncMsg(kDeviceTraceTag, 1, format, args...);
}

}  // namespace qv::device
