// Hidden block reservation: how many good blocks go to the controller's hidden
// free queue, which blocks those are, and the system blocks taken out of the
// user area beside them, written into the working boot information. Pure
// functions over the buffers; the device object (device/k641a.h) gathers the
// inputs from the drive, the settings and the container.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "device/block_lists.h"
#include "device/card_mode_table.h"

namespace qv::device {

inline constexpr std::size_t kHiddenFreeQueueEntries = 384;
inline constexpr std::size_t kHiddenQueueBytes = 2 * kHiddenFreeQueueEntries;
// Where the controller keeps its copy in the boot work area (after the zone gap index).
inline constexpr std::size_t kHiddenQueueAreaOffset = 1280;
inline constexpr std::uint32_t kSectorsPerMB = 2048;

using BootInfoSpan = std::span<std::uint8_t, kBootInfoBytes>;
using ConstBootInfoSpan = std::span<const std::uint8_t, kBootInfoBytes>;

// Pages per block: the big-endian word at 54 when `bit` of boot byte 38 is
// set, else the one at 52 (bit 3 for block sizes, bit 0 for the swap code).
std::uint16_t PagesPerBlockOf(ConstBootInfoSpan boot, int bit);
// Sectors per block: pages per block (bit 3 form) x boot byte 57; 0 when
// either is 0.
std::uint32_t BlockSectorsOf(ConstBootInfoSpan boot);
// Blocks of `mb` MiB at `block_sectors` (not 0) sectors per block, rounded up.
std::uint64_t BlocksOfMB(std::uint64_t mb, std::uint32_t block_sectors);

// Distinct blocks among the 16 boot block entries at 304-335 (both bytes not
// 0xFF) after dividing each address by the plane count of `card_mode`; 0 for a
// card mode outside 1..15.
int CountDistinctBootBlocks(ConstBootInfoSpan boot, int card_mode);

// What the reservation needs besides the boot information and the status map.
struct HiddenReserveInput {
  std::int32_t good = 0;             // good blocks of the status map
  std::uint8_t system_reserve = 0;   // S: CIS information byte 52
  std::uint8_t default_hidden = 0;   // D: CIS information byte 53
  int card_mode = 1;
  bool bin_grading = false;          // `Type` of section Capacity is 2
  std::span<const std::int32_t> bins_mb;  // leading positive bin capacities
  std::uint32_t hidden_area_mb = 0;  // 0 when the hidden area is off
  std::optional<std::uint32_t> swap_code_bytes;  // none: the card mode has no swap code
  std::uint32_t zone_span_a = 0;     // card-mode table offset 1,740
  std::uint32_t zone_span_b = 0;     // card-mode table offset 1,744
  int ces_with_first_id = 0;
  int valid_ce_nibbles = 0;
  bool self_test = false;            // `CheckSelfTestDevice` of section DIDero is 1
  int port = 0;                      // numbers the trace lines
};

// What the reservation writes besides the boot information.
struct HiddenReserveOutput {
  std::span<std::uint8_t, kBlockListEntries> status_map;  // 0 free; taken blocks get 1
  std::span<std::uint8_t, kHiddenQueueBytes> queue;       // filled with 0xFF, then the entries
  std::uint16_t& hidden_count;  // kept when 1..254 and it fits beside the reserve
};

// Reserves the hidden and system blocks; 1 on success, 0 on failure. What was
// written before a failure stays written. Never divides by zero, never writes
// past the queue, and stops when no group range has a free block left.
int ReserveHiddenBlocks(const HiddenReserveInput& in, BootInfoSpan boot,
                        const HiddenReserveOutput& out);

}  // namespace qv::device
