// Windows-style object names ("Global\X", "Local\X", "X") as POSIX name parts
// (internal to the platform).
#pragma once

#include <string>
#include <string_view>

namespace platform::internal {

// "global-<X>" or "local-<uid>-<X>", X escaped so that it holds printable ASCII
// only and no '/', '\' or '%'; empty for an empty X.
std::string PosixObjectName(std::u16string_view name);

}  // namespace platform::internal
