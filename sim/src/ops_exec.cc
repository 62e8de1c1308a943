// Code runs: 0x03 (execute init code; on the QV520 with CDB byte 2 = 0xA0 and 15
// bytes the cache compare command), 0x04 (init code II), 0x09 (start the loaded init main) and 0xEE
// (start the code placed at 0xC000 by DMA). What a run does comes from the behaviour
// registry.
#include <vector>

#include "command.h"

namespace sim::detail {

namespace {

constexpr std::uint8_t kCompareMarker = 0xA0;
constexpr std::uint16_t kInitMainAddress = 0x9000;
constexpr std::size_t kDmaCodeBytes = 16384;

ScsiReply RunCode(CommandEnv& env, const ExecRequest& request, std::uint32_t transferred) {
  const std::optional<BehaviourRegistry::Found> found = env.behaviours.Find(request);
  if (!found) {
    EnterRom(env.state);
    return Check(sense::kInvalidParameterList);
  }
  ++env.counters.init_runs;
  InitContext ctx{request, env.state};
  const ExecOutcome out = found->behaviour(ctx);
  if (!out.ok) {
    EnterRom(env.state);
    return out.transport_failure ? NotCompleted() : Check(out.sense);
  }
  env.state.mode = ControllerMode::kInitCode;
  env.state.running_code = found->kind;
  env.state.running_image.assign(request.code.begin(), request.code.end());
  env.state.flash_ready = out.flash_ready;
  UpdateIdPagesForMode(env.state);
  return Good(transferred);
}

// The sectors of code sent with a command (CDB byte 8; 0 is refused: the host sends 1).
std::optional<std::span<const std::uint8_t>> CodeOf(CommandEnv& env, const Command& cmd) {
  if (cmd.b(8) == 0) return std::nullopt;
  return TakeOut(env, cmd, cmd.b(8) * std::size_t{512});
}

ScsiReply RunCompare(CommandEnv& env, const Command& cmd) {
  if (!env.state.flash_ready) return Check(sense::kCommandSequence);
  const auto code = CodeOf(env, cmd);
  if (!code) return Check(sense::kInvalidField);
  ExecRequest request;
  request.op = op::kExecInitCode;
  request.compare = true;
  request.mode = cmd.b(5);
  request.p2 = cmd.b(6);
  request.p7 = cmd.b(7);
  request.code = *code;
  request.cdb = cmd.cdb;
  if (const auto found = env.behaviours.Find(request)) {
    ++env.counters.init_runs;
    InitContext ctx{request, env.state};
    const ExecOutcome out = found->behaviour(ctx);
    if (!out.ok) return out.transport_failure ? NotCompleted() : Check(out.sense);
    return Good(static_cast<std::uint32_t>(code->size()));
  }
  // Without a registered behaviour the controller merges the SLC blocks.
  const ScsiReply merged = MergeSlcBlocks(env, cmd);
  if (merged.status != 0) return merged;
  return Good(static_cast<std::uint32_t>(code->size()));
}

}  // namespace

ScsiReply HandleExecInitCode(CommandEnv& env, const Command& cmd) {
  // The K537 controller's 15-byte form is a code run too (its cache program test).
  const bool k537 = env.state.config.generation == ControllerGeneration::kK537;
  if (cmd.length() == 15 && !k537)
    return cmd.b(2) == kCompareMarker ? RunCompare(env, cmd) : Check(sense::kInvalidField);
  const auto code = CodeOf(env, cmd);
  if (!code) return Check(sense::kInvalidField);
  ExecRequest request;
  request.op = op::kExecInitCode;
  request.address = cmd.be16(2);
  request.mode = cmd.b(5);
  request.p2 = cmd.b(6);
  request.p7 = cmd.b(7);
  request.param_a = cmd.be16(9);
  request.param_b = cmd.be16(11);
  request.code = *code;
  request.cdb = cmd.cdb;
  ClobberPortTag(env.state);
  return RunCode(env, request, static_cast<std::uint32_t>(code->size()));
}

ScsiReply HandleCmd04(CommandEnv& env, const Command& cmd) {
  if (cmd.b(2) != kCompareMarker) return Check(sense::kInvalidField);
  const auto code = CodeOf(env, cmd);
  if (!code) return Check(sense::kInvalidField);
  ExecRequest request;
  request.op = op::kCmd04;
  request.address = 0xA000;
  request.code = *code;
  request.cdb = cmd.cdb;
  ClobberPortTag(env.state);
  return RunCode(env, request, static_cast<std::uint32_t>(code->size()));
}

ScsiReply HandleStartInitMain(CommandEnv& env, const Command& cmd) {
  DriveState& s = env.state;
  if (s.mode != ControllerMode::kInitCode || s.running_code != InitCodeKind::kInitMain)
    return Check(sense::kCommandSequence);
  ExecRequest request;
  request.op = op::kCmd16Byte;
  request.address = kInitMainAddress;
  const std::vector<std::uint8_t> image = s.running_image;
  request.code = image;
  request.cdb = cmd.cdb;
  if (const auto found = env.behaviours.Find(request)) {
    ++env.counters.init_runs;
    InitContext ctx{request, s};
    const ExecOutcome out = found->behaviour(ctx);
    if (!out.ok) return out.transport_failure ? NotCompleted() : Check(out.sense);
  }
  s.busy_until = env.now + s.config.init_main_start;
  return Good();
}

ScsiReply HandleInitDg(CommandEnv& env, const Command& cmd) {
  // Only E0 EE with bytes 2-15 all zero starts the code; the rest are operations of
  // the sorting firmware when it runs.
  if (IsSortingOperation(cmd)) return HandleSortingOp(env, cmd);
  env.state.sorting.running = false;
  const auto from = env.state.dma_area.begin() + mem::kDmaCode;
  const std::vector<std::uint8_t> code(from, from + kDmaCodeBytes);
  ExecRequest request;
  request.op = op::kInitDg;
  request.address = mem::kDmaCode;
  request.code = code;
  request.cdb = cmd.cdb;
  return RunCode(env, request, 0);
}

}  // namespace sim::detail
