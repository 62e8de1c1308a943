// Windows-style object names ("Global\X", "Local\X", "X") as POSIX name parts
// (internal to the platform).
#pragma once

#include <string>
#include <string_view>

namespace platform::internal {

// "global-<X>" or "local-<uid>-<X>", with "ns-<N>-" before it when the
// environment variable QV_OBJECT_NAMESPACE holds N; N and X escaped so that it holds printable ASCII
// only and no '/', '\' or '%'; empty for an empty X. A result longer than
// `max_bytes` keeps its start and ends in "~" and a hash of the whole name, so
// that every name still maps to one valid name of its own.
std::string PosixObjectName(std::u16string_view name, std::size_t max_bytes);

}  // namespace platform::internal
