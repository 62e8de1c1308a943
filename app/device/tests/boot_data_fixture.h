// Boot data that passes the station's checks, for tests.
#pragma once

#include <cstdint>
#include <vector>

namespace qv::device::testing {

// Card mode, planes and page sectors as given; two sections of 2 and 1 sectors,
// CE 0 and 1 in the CE table, mode flag 0x08 for native page commands.
inline std::vector<std::uint8_t> ValidBootData(std::uint8_t card_mode, std::uint8_t planes,
                                               std::uint8_t page_sectors) {
  std::vector<std::uint8_t> boot(23552, 0x00);
  boot[0] = card_mode;
  boot[24] = 0x10;
  boot[25] = 0xFF;
  boot[26] = 0xFF;
  boot[27] = 0xFF;
  boot[33] = planes;
  boot[35] = 0x40;
  boot[58] = static_cast<std::uint8_t>(page_sectors - 1);
  boot[59] = 4;
  boot[256] = 8;
  boot[258] = 2;
  boot[259] = 1;
  boot[260] = 2;
  boot[261] = 1;
  return boot;
}

}  // namespace qv::device::testing
