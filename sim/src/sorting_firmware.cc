// The sorting firmware's operations (E0 EE with an operation in byte 2).
#include "sim/sorting_firmware.h"

#include <algorithm>

#include "command.h"
#include "shared/sort_records.h"

namespace sim {

namespace detail {

namespace {

constexpr std::uint8_t kMemorySpace = 2;  // the space of the vendor memory commands E0 00/01
constexpr std::size_t kSector = 512;
constexpr std::uint16_t kSlcTableCheck = 380;

// The running flag alone is not enough: a change of the controller mode or of the running code
// also ends the sorting operations, though neither touches the flag.
bool FirmwareRuns(const DriveState& s) {
  return s.sorting.running && s.mode == ControllerMode::kInitCode &&
         s.running_code == InitCodeKind::kFourthStage;
}

// A memory chunk: 1 or 2 data sectors, at most 512 bytes of them used.
std::optional<std::uint16_t> ChunkLength(const Command& cmd) {
  const std::uint16_t n = cmd.be16(5);
  const std::size_t data = cmd.data.size();
  if (cmd.b(7) != 2 || n == 0 || n > kSector) return std::nullopt;
  // The data phase is whole sectors while n counts the bytes used, so a one-byte write still
  // carries 512.
  if (data != kSector && data != 2 * kSector) return std::nullopt;
  return n;
}

ScsiReply ReadMemory(CommandEnv& env, const Command& cmd) {
  const std::optional<std::uint16_t> n = ChunkLength(cmd);
  if (cmd.direction != DataDirection::kIn || !n) return Check(sense::kInvalidField);
  // Asked only after the command has passed its checks, because each matching call advances the
  // failure counters and a refused command must not use one up.
  if (SortFlashOf(env.state).MemoryReadFails(cmd.be16(3), *n)) return Check(sense::kInternalFailure);
  const std::vector<std::uint8_t> bytes = env.state.memory.Bytes(kMemorySpace, cmd.be16(3), *n);
  return SendIn(env, cmd, bytes);
}

ScsiReply WriteMemory(CommandEnv& env, const Command& cmd) {
  const std::optional<std::uint16_t> n = ChunkLength(cmd);
  if (cmd.direction != DataDirection::kOut || !n) return Check(sense::kInvalidField);
  const auto bytes = TakeOut(env, cmd, *n);
  if (!bytes) return Check(sense::kInvalidField);
  // A write of 1 to control byte 380 asks for the SLC block table check.
  const std::uint16_t check_byte = static_cast<std::uint16_t>(env.state.sorting.options.var_base + kSlcTableCheck);
  // Only a write of exactly this one byte counts as the request; a longer write that happens to
  // cover it is stored like any other.
  if (cmd.be16(3) == check_byte && *n == 1 && (*bytes)[0] == 1 && SortFlashOf(env.state).faults().slc_table_check_fails)
    return Check(sense::kInvalidParameterList);
  // Stored after the table check, so a refused request leaves the control byte as it was.
  env.state.memory.Write(kMemorySpace, cmd.be16(3), *bytes);
  return Good(*n);
}

// Clearing the flag makes HandleSortingOp refuse each later operation. The options and the memory
// contents stay.
ScsiReply Exit(CommandEnv& env, const Command& cmd) {
  if (!cmd.data.empty()) return Check(sense::kInvalidField);
  env.state.sorting.running = false;
  return Good();
}

// Records bytes 3 to 8 of the command in order of arrival and does nothing else with them.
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
  // Values sit on odd offsets, each followed by its type: the command at 3, the feature at 5, the
  // parameters at 7, 9, 11 and 13. The types are not looked at.
  if (s[5] != 0x10 || (s[3] != 0xEF && s[3] != 0xEE)) return Check(sense::kInvalidParameterList);
  SortingFirmwareState& fw = env.state.sorting;
  if (s[3] == 0xEF) {
    // A mask of 0x05 sets CE 0 and CE 2 and leaves the others' parameters alone.
    for (int ce = 0; ce < 8; ++ce)
      if (mask & (1u << ce)) fw.feature10[ce] = {s[7], s[9], s[11], s[13]};
    return Good(kSector);
  }
  // Finds the lowest CE in the mask: 0x0C gives CE 2. The bound of 7 keeps the index inside eight
  // CEs, so an empty mask ends at CE 7.
  int ce = 0;
  while (ce < 7 && !(mask & (1u << ce))) ++ce;
  env.state.memory.Write(kMemorySpace, sortop::kFeatureOut, fw.feature10[ce]);
  return Good(kSector);
}

// The four bytes of the n-th handshake answer.
std::array<std::uint8_t, 4> TokenOf(std::uint32_t n) {
  // The token depends on n alone, so a run can be repeated exactly. Each step can be undone, so
  // two different n never give the same token.
  std::uint32_t x = n * 0x9E3779B9u ^ 0x5BD1E995u;
  x ^= x >> 15;
  x *= 0x2C1B3C6Du;
  x ^= x >> 12;
  return {static_cast<std::uint8_t>(x >> 24), static_cast<std::uint8_t>(x >> 16), static_cast<std::uint8_t>(x >> 8),
          static_cast<std::uint8_t>(x)};
}

constexpr std::size_t kHandshakeSectors = 6;  // mode 1
constexpr std::size_t kAnswerSectors = 2;     // modes 2 and 3

ScsiReply HandshakeStart(CommandEnv& env, const Command& cmd) {
  const auto block = TakeOut(env, cmd, kHandshakeSectors * kSector);
  if (cmd.direction != DataDirection::kOut || cmd.b(4) != kHandshakeSectors || !block)
    return Check(sense::kInvalidField);
  // Here byte 0 is the strength in bits itself, unlike the bad-column header, which carries an
  // index.
  env.state.sorting.correction_strength = (*block)[0];
  return Good(static_cast<std::uint32_t>(block->size()));
}

// The answer is zero but for the check value at 69 and 70, high byte first, and the token at 257
// to 260. A check value of 0x1234 is sent as 0x12, 0x34.
ScsiReply HandshakeAnswer(CommandEnv& env, const Command& cmd) {
  if (cmd.direction != DataDirection::kIn || cmd.b(4) != kAnswerSectors) return Check(sense::kInvalidField);
  SortingFirmwareState& fw = env.state.sorting;
  std::vector<std::uint8_t> answer(kAnswerSectors * kSector, 0);
  const std::uint16_t check = fw.options.check_value.value_or(kInit4CheckValue);
  answer[69] = static_cast<std::uint8_t>(check >> 8);
  answer[70] = static_cast<std::uint8_t>(check);
  // Counted up first, so the first answer uses n = 1. The new token replaces the old one, and only
  // the latest answer can be finished.
  fw.token = TokenOf(++fw.handshakes);
  std::copy(fw.token->begin(), fw.token->end(), answer.begin() + 257);
  return SendIn(env, cmd, answer);
}

// The host must send the token back at bytes 154 to 157. A wrong token, or none handed out yet,
// still gets a good reply; the host learns of it only from the ready byte, which is then 0.
ScsiReply HandshakeFinish(CommandEnv& env, const Command& cmd) {
  const auto block = TakeOut(env, cmd, kAnswerSectors * kSector);
  if (cmd.direction != DataDirection::kOut || cmd.b(4) != kAnswerSectors || !block)
    return Check(sense::kInvalidField);
  SortingFirmwareState& fw = env.state.sorting;
  const bool carried = fw.token && std::equal(fw.token->begin(), fw.token->end(), block->begin() + 154);
  const std::uint8_t ready = carried && fw.options.ready_on_handshake ? 1 : 0;
  env.state.memory.SetByte(kMemorySpace, static_cast<std::uint16_t>(fw.options.var_base + sortop::kReady), ready);
  return Good(static_cast<std::uint32_t>(block->size()));
}

ScsiReply Control(CommandEnv& env, const Command& cmd) {
  switch (cmd.b(3)) {
    case 1: return HandshakeStart(env, cmd);
    case 2: return HandshakeAnswer(env, cmd);
    case 3: return HandshakeFinish(env, cmd);
    case 6: return RunScript(env, cmd);
    default: return Check(sense::kInvalidField);
  }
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
    {sortop::kBadColumnInfo, BadColumnInfo},
};

}  // namespace

// Bytes 2 to 15 all zero mean the plain command; a single nonzero byte among them makes it a
// sorting operation.
bool IsSortingOperation(const Command& cmd) {
  for (std::size_t i = 2; i < 16; ++i)
    if (cmd.b(i) != 0) return true;
  return false;
}

ScsiReply HandleSortingOp(CommandEnv& env, const Command& cmd) {
  if (!FirmwareRuns(env.state)) return Check(sense::kInvalidField);
  // The retry lookup sees the whole command, not just the operation byte, and goes first so that
  // it can claim a command before the table does. Each later lookup is tried only if the ones
  // before it found no handler.
  if (const Handler retry = SortingRetryHandler(cmd)) return retry(env, cmd);
  for (const SortOp& e : kSortOps)
    if (e.op == cmd.b(2)) return e.handler(env, cmd);
  if (const Handler flash = SortingFlashHandler(cmd.b(2))) return flash(env, cmd);
  if (const Handler raw = SortingRawPageHandler(cmd.b(2))) return raw(env, cmd);
  if (const Handler nand = SortingRawNandHandler(cmd.b(2))) return nand(env, cmd);
  return Check(sense::kInvalidField);
}

// Address and length must both match the whole retry table; other writes are not refused here.
bool RefusesSortingDmaWrite(DriveState& state, std::uint16_t address, std::size_t bytes) {
  return FirmwareRuns(state) && address == sortop::kRetryTableAddress && bytes == sortop::kRetryTableBytes &&
         SortFlashOf(state).faults().slc_table_check_fails;
}

// Keeps a copy only of a complete table. A write of another size or address leaves the last copy
// in place.
void NoteSortingDmaWrite(DriveState& state, std::uint16_t address, std::span<const std::uint8_t> bytes) {
  if (!FirmwareRuns(state) || address != sortop::kRetryTableAddress || bytes.size() != sortop::kRetryTableBytes) return;
  state.sorting.retry_table.assign(bytes.begin(), bytes.end());
}

// Reads the options from the state, so they must be stored there before the call.
void PlaceSortingRegisters(DriveState& s) {
  const SortingFirmwareOptions& o = s.sorting.options;
  const FlashProfile& p = s.config.profile;
  const std::uint32_t per_ce = std::uint32_t{p.planes} * p.blocks_per_plane;
  s.memory.SetByte(kMemorySpace, static_cast<std::uint16_t>(o.var_base + 1), p.ce_count);
  // The block count goes high byte first: 1000 blocks are stored as 0x03, 0xE8.
  s.memory.SetByte(kMemorySpace, static_cast<std::uint16_t>(o.var_base + 4), static_cast<std::uint8_t>(per_ce >> 8));
  s.memory.SetByte(kMemorySpace, static_cast<std::uint16_t>(o.var_base + 5), static_cast<std::uint8_t>(per_ce));
  // The kind takes the high four bits, so kind 5 is stored as 0x50.
  s.memory.SetByte(kMemorySpace, sortop::kFmcBlock + 36, static_cast<std::uint8_t>(o.fmc_kind << 4));
  s.memory.SetByte(kMemorySpace, sortop::kFmcBlock + 39, o.fmc_byte39);
  s.memory.SetByte(kMemorySpace, sortop::kFmcBlock + 0xA2, o.fmc_bc_data[0]);
  s.memory.SetByte(kMemorySpace, sortop::kFmcBlock + 0xA3, o.fmc_bc_data[1]);
  s.memory.SetByte(kMemorySpace, sortop::kFmcBlock + 0xA8, o.fmc_byte_a8);
  // The option can make this count differ from the one at var_base + 1, which comes from the
  // profile.
  s.memory.SetByte(kMemorySpace, sortop::kCeCount, o.ce_byte.value_or(p.ce_count));
  if (!o.apb.empty()) s.memory.Write(kMemorySpace, sortop::kApbBlock, o.apb);
  PlaceReadRetryRegisters(s);
}

// Does nothing once the firmware has exited, so the byte in memory is left to whatever runs then.
void SetSortingErrorFlag(DriveState& state) {
  if (!state.sorting.running) return;
  state.memory.SetByte(kMemorySpace, static_cast<std::uint16_t>(state.sorting.options.var_base + sortop::kErrorFlag),
                       1);
}

}  // namespace detail

namespace behaviour {

InitBehaviour SortingFirmware(SortingFirmwareOptions options) {
  // The options are captured by copy, because the returned function may run long after the
  // caller's are gone.
  return [options](InitContext& ctx) {
    DriveState& s = ctx.state;
    s.sorting.running = true;
    // Must come before PlaceSortingRegisters, which takes the options and their var_base from the
    // state.
    s.sorting.options = options;
    s.memory.SetByte(2, options.var_base, 1);
    s.memory.SetByte(2, static_cast<std::uint16_t>(options.var_base + sortop::kReady), options.ready);
    s.memory.SetByte(2, static_cast<std::uint16_t>(options.var_base + sortop::kErrorFlag), 0);
    detail::PlaceSortingRegisters(s);
    return ExecOutcome::Ok(true);
  };
}

}  // namespace behaviour

}  // namespace sim
