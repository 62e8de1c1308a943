// Boot data of a one-CE drive in card mode 4 (two planes, 9-sector pages) whose
// block bitmap lists name native blocks 5 and 6, for the tests that store a
// bitmap on a simulated drive.
#pragma once

#include <cstdint>
#include <vector>

#include "boot_data_fixture.h"

namespace qv::device::testing {

inline std::vector<std::uint8_t> BitmapBootData(std::uint8_t boot34 = 0x10) {
  auto boot = ValidBootData(4, 2, 9);
  boot[34] = boot34;
  boot[35] = 0x00;                // bitmap blocks, no native mode flag
  boot[39] = (1 << 5) | (2 << 2);  // CE groups of 1, planes in groups of 2
  boot[73] = 2;
  boot[272] = 0;
  boot[273] = 5;
  boot[274] = 0;
  boot[275] = 6;
  boot[288] = 2;
  return boot;
}

}  // namespace qv::device::testing
