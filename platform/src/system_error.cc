/*
 * Keeps one error code per thread, starting at kErrorSuccess, so threads never overwrite each
 * other's.
 */
#include "platform/system_error.h"

namespace platform {
namespace {

thread_local std::uint32_t t_last_error = kErrorSuccess;

}  // namespace

std::uint32_t GetLastError() { return t_last_error; }
void SetLastError(std::uint32_t error) { t_last_error = error; }

}  // namespace platform
