// The sorting firmware's bad-column information operation (op 0x78).
#include "sim/sorting_bad_columns.h"

#include "command.h"
#include "sim/drive_state.h"

namespace sim {

// The table is not in rising order: index 3 gives 40 and index 8 gives 36. An index past its end
// gives 0.
std::uint8_t SortingEccBits(std::uint8_t ecc_index) {
  // The firmware's correction strengths by ECC index.
  constexpr std::uint8_t kBits[] = {16, 24, 28, 40, 48, 56, 64, 70, 36, 72};
  return ecc_index < sizeof kBits ? kBits[ecc_index] : 0;
}

namespace detail {

ScsiReply BadColumnInfo(CommandEnv& env, const Command& cmd) {
  constexpr std::size_t kSector = 512;
  const std::uint8_t sectors = cmd.b(4);
  // The clock mode must be tested first, since the check below refuses every mode but 0.
  if (cmd.b(3) == 1 && cmd.data.empty()) return SortingClockMode(env, cmd);
  if (cmd.b(3) != 0 || cmd.direction != DataDirection::kOut || (sectors != 1 && sectors != 2))
    return Check(sense::kInvalidField);
  const auto bytes = TakeOut(env, cmd, sectors * kSector);
  if (!bytes) return Check(sense::kInvalidField);
  SortingFirmwareState& fw = env.state.sorting;
  fw.bad_columns.header.assign(bytes->begin(), bytes->end());
  ++fw.bad_columns.headers;
  // Byte 1 of the header is an index and not a bit count; an unknown index sets the strength to 0.
  fw.correction_strength = SortingEccBits((*bytes)[1]);
  NoteBadColumnHeader(env, *bytes);
  return Good(static_cast<std::uint32_t>(bytes->size()));
}

}  // namespace detail

}  // namespace sim
