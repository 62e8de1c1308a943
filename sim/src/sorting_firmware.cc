// The sorting firmware's operations (E0 EE with an operation in byte 2).
#include "sim/sorting_firmware.h"

#include <algorithm>

#include "command.h"

namespace sim {

namespace detail {

namespace {

constexpr std::uint8_t kMemorySpace = 2;  // the space of the vendor memory commands E0 00/01
constexpr std::size_t kSector = 512;

bool FirmwareRuns(const DriveState& s) {
  return s.sorting.running && s.mode == ControllerMode::kInitCode &&
         s.running_code == InitCodeKind::kFourthStage;
}

// A memory chunk: 1 or 2 data sectors, at most 512 bytes of them used.
std::optional<std::uint16_t> ChunkLength(const Command& cmd) {
  const std::uint16_t n = cmd.be16(5);
  const std::size_t data = cmd.data.size();
  if (cmd.b(7) != 2 || n == 0 || n > kSector) return std::nullopt;
  if (data != kSector && data != 2 * kSector) return std::nullopt;
  return n;
}

ScsiReply ReadMemory(CommandEnv& env, const Command& cmd) {
  const std::optional<std::uint16_t> n = ChunkLength(cmd);
  if (cmd.direction != DataDirection::kIn || !n) return Check(sense::kInvalidField);
  const std::vector<std::uint8_t> bytes = env.state.memory.Bytes(kMemorySpace, cmd.be16(3), *n);
  return SendIn(env, cmd, bytes);
}

ScsiReply WriteMemory(CommandEnv& env, const Command& cmd) {
  const std::optional<std::uint16_t> n = ChunkLength(cmd);
  if (cmd.direction != DataDirection::kOut || !n) return Check(sense::kInvalidField);
  const auto bytes = TakeOut(env, cmd, *n);
  if (!bytes) return Check(sense::kInvalidField);
  env.state.memory.Write(kMemorySpace, cmd.be16(3), *bytes);
  return Good(*n);
}

ScsiReply Exit(CommandEnv& env, const Command& cmd) {
  if (!cmd.data.empty()) return Check(sense::kInvalidField);
  env.state.sorting.running = false;
  return Good();
}

ScsiReply NandCommand(CommandEnv& env, const Command& cmd) {
  if (!cmd.data.empty()) return Check(sense::kInvalidField);
  std::array<std::uint8_t, 6> bytes{};
  for (std::size_t i = 0; i < 6; ++i) bytes[i] = cmd.b(3 + i);
  env.state.sorting.nand_commands.push_back(bytes);
  return Good();
}

// A command script: byte 0 the CE mask, from byte 3 (command, type) pairs. SET
// FEATURES (EF) of feature 0x10 keeps its four parameters per CE; GET FEATURES (EE)
// leaves the first CE's four bytes at 0x2000.
ScsiReply RunScript(CommandEnv& env, const Command& cmd) {
  const auto script = TakeOut(env, cmd, kSector);
  if (cmd.direction != DataDirection::kOut || !script) return Check(sense::kInvalidField);
  const std::span<const std::uint8_t> s = *script;
  const std::uint8_t mask = s[0];
  if (s[5] != 0x10 || (s[3] != 0xEF && s[3] != 0xEE)) return Check(sense::kInvalidParameterList);
  SortingFirmwareState& fw = env.state.sorting;
  if (s[3] == 0xEF) {
    for (int ce = 0; ce < 8; ++ce)
      if (mask & (1u << ce)) fw.feature10[ce] = {s[7], s[9], s[11], s[13]};
    return Good(kSector);
  }
  int ce = 0;
  while (ce < 7 && !(mask & (1u << ce))) ++ce;
  env.state.memory.Write(kMemorySpace, sortop::kFeatureOut, fw.feature10[ce]);
  return Good(kSector);
}

ScsiReply Control(CommandEnv& env, const Command& cmd) {
  if (cmd.b(3) == 6) return RunScript(env, cmd);
  return Check(sense::kInvalidField);
}

struct SortOp {
  std::uint8_t op;
  Handler handler;
};

constexpr SortOp kSortOps[] = {
    {sortop::kReadMemory, ReadMemory},
    {sortop::kWriteMemory, WriteMemory},
    {sortop::kControl, Control},
    {sortop::kExit, Exit},
    {sortop::kNandCommand, NandCommand},
};

}  // namespace

bool IsSortingOperation(const Command& cmd) {
  for (std::size_t i = 2; i < 16; ++i)
    if (cmd.b(i) != 0) return true;
  return false;
}

ScsiReply HandleSortingOp(CommandEnv& env, const Command& cmd) {
  if (!FirmwareRuns(env.state)) return Check(sense::kInvalidField);
  for (const SortOp& e : kSortOps)
    if (e.op == cmd.b(2)) return e.handler(env, cmd);
  return Check(sense::kInvalidField);
}

void NoteSortingDmaWrite(DriveState& state, std::uint16_t address, std::span<const std::uint8_t> bytes) {
  if (!FirmwareRuns(state) || address != sortop::kRetryTableAddress || bytes.size() != sortop::kRetryTableBytes) return;
  state.sorting.retry_table.assign(bytes.begin(), bytes.end());
}

void SetSortingErrorFlag(DriveState& state) {
  if (!state.sorting.running) return;
  state.memory.SetByte(kMemorySpace, static_cast<std::uint16_t>(state.sorting.options.var_base + sortop::kErrorFlag),
                       1);
}

}  // namespace detail

namespace behaviour {

InitBehaviour SortingFirmware(SortingFirmwareOptions options) {
  return [options](InitContext& ctx) {
    DriveState& s = ctx.state;
    s.sorting.running = true;
    s.sorting.options = options;
    s.memory.SetByte(2, options.var_base, 1);
    s.memory.SetByte(2, static_cast<std::uint16_t>(options.var_base + sortop::kReady), options.ready);
    s.memory.SetByte(2, static_cast<std::uint16_t>(options.var_base + sortop::kErrorFlag), 0);
    return ExecOutcome::Ok(true);
  };
}

}  // namespace behaviour

}  // namespace sim
