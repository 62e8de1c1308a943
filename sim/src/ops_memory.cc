// Controller memory commands: 0x00 / 0x01 (at most 64 bytes each, the host splits
// longer transfers) and the DMA forms 0x26 / 0x27 (whole sectors, in the DMA area,
// apart from the registers of space 2 at the same addresses).
#include <algorithm>
#include <vector>

#include "command.h"

namespace sim::detail {

namespace {

constexpr std::uint16_t kMaxMemoryPiece = 64;

struct MemoryRequest {
  std::uint8_t space;
  std::uint16_t address;
  std::uint16_t count;
};

std::optional<MemoryRequest> DecodeMemory(const Command& cmd) {
  MemoryRequest r{cmd.b(2), cmd.be16(3), cmd.be16(5)};
  // Counts 1 to 64 pass. Both the read and the write handler rely on this check for the space
  // number and the count, so neither tests them again, apart from the write's own refusal of space
  // 0.
  if (r.space >= kMemorySpaces || r.count == 0 || r.count > kMaxMemoryPiece) return std::nullopt;
  return r;
}

std::optional<std::uint32_t> DmaBytes(const Command& cmd) {
  const std::uint32_t bytes = cmd.b(8) * 512u;
  // The transfer may end exactly at 0x10000 but not beyond: one sector at 0xFE00 passes, one at
  // 0xFF00 would end at 0x10100 and is refused. The handlers index dma_area on the strength of
  // this, so the area must span 0x10000 bytes.
  if (bytes == 0 || cmd.be16(2) + bytes > 0x10000) return std::nullopt;
  return bytes;
}

}  // namespace

ScsiReply HandleReadMemory(CommandEnv& env, const Command& cmd) {
  const std::optional<MemoryRequest> r = DecodeMemory(cmd);
  if (!r) return Check(sense::kInvalidField);
  const std::vector<std::uint8_t> bytes = env.state.memory.Bytes(r->space, r->address, r->count);
  return SendIn(env, cmd, bytes);
}

ScsiReply HandleWriteMemory(CommandEnv& env, const Command& cmd) {
  const std::optional<MemoryRequest> r = DecodeMemory(cmd);
  // Space 0 is the ROM.
  if (!r || r->space == 0) return Check(sense::kInvalidField);
  const auto bytes = TakeOut(env, cmd, r->count);
  if (!bytes) return Check(sense::kInvalidField);
  env.state.memory.Write(r->space, r->address, *bytes);
  return Good(r->count);
}

ScsiReply HandleReadMemoryDma(CommandEnv& env, const Command& cmd) {
  const std::optional<std::uint32_t> n = DmaBytes(cmd);
  if (!n) return Check(sense::kInvalidField);
  const auto from = env.state.dma_area.begin() + cmd.be16(2);
  return SendIn(env, cmd, std::vector<std::uint8_t>(from, from + *n));
}

ScsiReply HandleWriteMemoryDma(CommandEnv& env, const Command& cmd) {
  const std::optional<std::uint32_t> n = DmaBytes(cmd);
  if (!n) return Check(sense::kInvalidField);
  const auto bytes = TakeOut(env, cmd, *n);
  if (!bytes) return Check(sense::kInvalidField);
  // The refusal has to come before the copy, so that a rejected write leaves the DMA area as it
  // was.
  if (RefusesSortingDmaWrite(env.state, cmd.be16(2), bytes->size())) return Check(sense::kInvalidParameterList);
  std::copy(bytes->begin(), bytes->end(), env.state.dma_area.begin() + cmd.be16(2));
  // Called after the copy, so it runs only for writes that were accepted and are already in the
  // DMA area.
  NoteSortingDmaWrite(env.state, cmd.be16(2), *bytes);
  return Good(*n);
}

}  // namespace sim::detail
