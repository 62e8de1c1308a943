// The sorting firmware's read retry. Its variables sit in its variable area
// (`var_base` + offset): 0x5B its own retry, on while nonzero; 0x6A the item count (the
// fault profile's, placed at the start); 0x120 the 64-byte item order (the identity at
// the start, then as the host writes it); 0x162 after each list read bit i set when
// entry i (of the first 8) had a page that needed an item.
//
// A read uses the item forced by op 0x78 mode 2 (byte 0 of its data sector; 0xFF reads
// normally). Without one a page reads normally; when that is uncorrectable and its own
// retry is on, the firmware tries the items in the order at 0x120 (as many as the count
// at 0x6A, at most 64) and answers with the first that decodes, 0xCC when none does.
//
// Op 0x24 reads one page with a retry status: CDB 6-7 block, 10-11 page, 15 the data
// sectors n; the reply holds n sectors of the page's data and then a status record
// whose byte 25 bit 0 and byte 29 bits 0x11 mark an uncorrectable read and whose byte
// 31 holds the corrected bits of the worst frame.
#pragma once

#include <cstdint>

#include "sim/sort_flash.h"

namespace sim {

struct SortingReadRetryState {
  std::uint8_t forced_item = kNormalReading;  // the item op 0x78 mode 2 selected last
  std::uint32_t selections = 0;               // op 0x78 mode 2 received
};

namespace sortop {
inline constexpr std::uint8_t kReadPageRetry = 0x24;
inline constexpr std::uint8_t kSelectItemMode = 2;  // op 0x78, CDB 3
inline constexpr std::uint16_t kOwnRetry = 0x5B;
inline constexpr std::uint16_t kRetryItemCount = 0x6A;
inline constexpr std::uint16_t kRetryItemOrder = 0x120;
inline constexpr std::uint16_t kRandRetryStatus = 0x162;
inline constexpr std::size_t kRetryStatusUncorrectable = 25;  // bit 0
inline constexpr std::size_t kRetryStatusEccFlags = 29;       // bits 0x11
inline constexpr std::size_t kRetryStatusCorrected = 31;
}  // namespace sortop

}  // namespace sim
