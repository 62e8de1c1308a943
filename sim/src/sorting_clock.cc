// The sorting firmware's clock: op 0x78 mode 1 takes the four bytes the host left at
// control byte 0x40 (0, then the two clock bytes, the second one twice).
#include "command.h"
#include "sim/drive_state.h"

namespace sim::detail {

ScsiReply SortingClockMode(CommandEnv& env, const Command&) {
  SortingFirmwareState& fw = env.state.sorting;
  const std::uint16_t at = static_cast<std::uint16_t>(fw.options.var_base + 0x40);
  std::array<std::uint8_t, 4> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = env.state.memory.Byte(2, static_cast<std::uint16_t>(at + i));
  fw.clock = bytes;
  ++fw.clock_sets;
  return Good();
}

}  // namespace sim::detail
