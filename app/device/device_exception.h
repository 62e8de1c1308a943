// The failure of a job step.
//
// A step that fails throws a CTQDeviceException by value, with the rollback flag
// first and the failure code second; the code is an id of the program's string
// table (resources/string_table.h), so it selects the failure text in each UI
// language. The port's worker catches it by reference, reports the code on the
// port and runs the device's rollback when the flag is set. Nothing of this
// subsystem catches it.
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>

namespace qv::device {

class CTQDeviceException : public std::exception {
 public:
  CTQDeviceException(bool rollback, std::uint32_t error_code) noexcept
      : m_dwErrorCode(error_code), m_bRollback(rollback ? 1 : 0) {}
  // Only a bool is a rollback flag: (code, flag) in the wrong order does not build.
  template <typename T>
  requires(!std::same_as<T, bool>) CTQDeviceException(T, std::uint32_t)
  = delete;

  std::uint32_t ErrorCode() const noexcept { return m_dwErrorCode; }
  bool Rollback() const noexcept { return m_bRollback != 0; }

 private:
  std::uint32_t m_dwErrorCode;  // string-table id
  std::int32_t m_bRollback;     // nonzero: the worker calls DoRollback after reporting
};

// The failure of a step that finds the stop flag or the port's abort flag set.
inline constexpr std::uint32_t kUserStopsCode = 62514;

}  // namespace qv::device
