// What the sorting firmware keeps of the bad-column information it is sent: the data
// image at 0x4000 and the slot-to-group maps (variable area + 0x80, and 0x622) stay in
// its memory as written; the header
// of op 0x78 mode 0 (one sector, two on K641) is kept here, and its byte 1, the ECC
// index, sets the firmware's correction strength from then on.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

struct SortingBadColumnState {
  std::vector<std::uint8_t> header;  // the last op-0x78 mode-0 data as sent; empty before the first
  std::uint32_t headers = 0;         // how many were sent
};

namespace sortop {
inline constexpr std::uint8_t kBadColumnInfo = 0x78;  // CDB 3 = mode; mode 0 carries the header
}  // namespace sortop

// Correction bits of the firmware's ECC index (0 for an index it does not have).
std::uint8_t SortingEccBits(std::uint8_t ecc_index);

}  // namespace sim
