// The single-instance mutex of the main program.
//
// Created first of all process-wide objects, without taking ownership; it keeps
// the result of its creation as the system's last-error value, which the
// application's start reads: kErrorAlreadyExists means another instance runs,
// and the start returns at once. Released when the object goes or the process
// ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/shm.h"

namespace app {

inline constexpr char16_t kSingleInstanceMutexName[] =
    u"Global\\{D457DC77-C454-463d-B73D-1D7DA1D2D013}";

inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorAccessDenied = 5;  // the object could not be had
inline constexpr std::uint32_t kErrorAlreadyExists = 183;

class SingleInstanceMutex {
 public:
  explicit SingleInstanceMutex(std::u16string_view name);
  ~SingleInstanceMutex();
  SingleInstanceMutex(const SingleInstanceMutex&) = delete;
  SingleInstanceMutex& operator=(const SingleInstanceMutex&) = delete;

  // The last-error value right after the creation.
  std::uint32_t LastError() const { return last_error_; }

 private:
  std::unique_ptr<platform::SingleInstanceLock> handle_;  // null once closed
  std::uint32_t last_error_;
};

}  // namespace app
