// The reservation's internal vocabulary: the selector bits of a pick, the counts
// one reservation plans, and the rotation of the verify pattern.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace dginit_k537 {

// Bits of the selector byte a pick runs with.
inline constexpr std::uint8_t kSelectorGroup = 0x03;    // the plane group to pick from
inline constexpr std::uint8_t kSelectorThird = 0x04;    // the third bitmap instead of the main one
inline constexpr std::uint8_t kSelectorListPick = 0x08; // a reserved-list pick (CE range, second table)
inline constexpr std::uint8_t kSelectorAnyGroup = 0x10;
inline constexpr std::uint8_t kSelectorVerify = 0x20;
inline constexpr std::uint8_t kSelectorLevel = 0x40;    // free in the level-k bitmap too

inline constexpr std::uint16_t kNoPartner = 0xFFFF;
inline constexpr std::size_t kReservedListPairs = 128;  // BootBuffer entry 2: 256 bytes
inline constexpr std::size_t kZoneInfoPairs = 4;        // BootInfo 296-303
inline constexpr std::size_t kSwapCodePairs = 32;       // BootInfo 340-403
inline constexpr std::size_t kPatternSlack = 1040;      // the pattern buffer beyond one page

// What one reservation decides before it picks.
struct ReservationPlan {
  bool two_table = false;   // ED3 with a second (SLC) table
  std::uint32_t ces = 1;
  std::uint32_t groups = 1;       // plane groups per CE: FS planes / VX planes
  std::uint32_t region = 0;       // VX positions of one CE: bVX_ZonePerCEGrp x 256
  std::uint32_t ce_step = 0;      // one CE group's positions, 0 when a CE is one group
  std::uint32_t ce_groups = 1;    // g: ceil(bFS_ZonePerCE / byte 75)
  std::uint32_t isp = 0, zi = 0, system = 0;
  std::int32_t hidden = 0, data = 0, total = 0;
  std::int32_t data_other = 0;    // two-group mode: the other group's data share
  std::uint32_t link = 0;
  bool short_of_blocks = false;
  bool copy_back_option = false;  // the copy-back layout set by the sort-out's option
  bool any_group = false;         // picks take any plane group
  // (CE, plane group) pairs the copy-back layouts spread the list over.
  std::vector<std::pair<std::uint8_t, std::uint8_t>> pairs;
  std::vector<std::uint8_t> read;     // a read buffer of one page part and the slack
  std::vector<std::uint8_t> pattern;  // the verify pattern, its start rotating
  std::size_t pattern_start = 0;
};

// The next start of the verify pattern: `step` bytes on, back to 0 before a
// page of `length` bytes would pass the buffer's end.
constexpr std::size_t NextPatternStart(std::size_t start, std::size_t step, std::size_t length, std::size_t buffer) {
  const std::size_t next = start + step;
  return length > buffer || next > buffer - length ? 0 : next;
}

}  // namespace dginit_k537
