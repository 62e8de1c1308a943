// Work buffers of one call: a failed allocation is a result the caller reports,
// never an exception that reaches the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dginit_common {

// `v` holds `bytes` zero bytes; false when the memory cannot be had.
inline bool AllocateZeroed(std::vector<std::uint8_t>& v, std::size_t bytes) {
  try {
    v.assign(bytes, 0);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace dginit_common
