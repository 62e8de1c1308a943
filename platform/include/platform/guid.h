// Class GUIDs of device interfaces and their text form.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::uint8_t data4[8] = {};
  friend bool operator==(const Guid&, const Guid&) = default;
};

// "{a5dcbf10-6530-11d2-901f-00c04fb951ed}": braces, lower-case hex digits, as the
// system writes a class GUID into an interface path.
std::u16string GuidText(const Guid& guid);

}  // namespace platform
