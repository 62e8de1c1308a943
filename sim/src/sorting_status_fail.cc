// The sorting firmware's status-fail bitmap: with control byte 364 bit 0 (erase) or
// bit 1 (program) set, an erase or program of a range or list leaves at 0xA00 one bit
// per block of it, bit i of byte i / 8 = the i-th block, set when its operation failed
// (all clear when none did).
#include <vector>

#include "command.h"
#include "sim/sort_flash.h"

namespace sim::detail {

namespace {
constexpr std::uint8_t kSpace = 2;
constexpr std::uint16_t kStatusFailMap = 0x0A00;
constexpr std::uint16_t kStatusFailControl = 364;
}  // namespace

void NoteSortingStatusFails(CommandEnv& env, const std::vector<std::uint32_t>& blocks, bool program) {
  DriveState& s = env.state;
  const std::uint8_t enabled = s.memory.Byte(kSpace, static_cast<std::uint16_t>(s.sorting.options.var_base +
                                                                                kStatusFailControl));
  if (!(enabled & (program ? 0x02 : 0x01))) return;
  const SortFlash& flash = SortFlashOf(s);
  std::vector<std::uint8_t> bits((blocks.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < blocks.size(); ++i)
    if (flash.StatusFails(blocks[i], program))
      bits[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
  s.memory.Write(kSpace, kStatusFailMap, bits);
}

}  // namespace sim::detail
