// Flash commands in native (VX), FS and physical (5-cycle) addressing: erases, page
// reads (data then status sector) and page writes (header sector then data); in
// the raw mode of the FS and 5-cycle commands only the data sectors travel.
#include <vector>

#include "command.h"

namespace sim::detail {

namespace {

constexpr std::uint8_t kRawMode = 0x60;  // FS and 5-cycle pages without header or status sector

std::uint32_t NativeBlockOf(const Command& cmd) { return cmd.b(3) * 256u + cmd.b(4); }

void SetReadStatus(CommandEnv& env, std::uint8_t failed_planes) {
  env.state.memory.SetByte(2, mem::kReadStatus, failed_planes);
}

// Sends data then the status sector.
ScsiReply SendPage(CommandEnv& env, const Command& cmd, std::vector<std::uint8_t>& bytes,
                   const PageReadOutcome& out) {
  bytes.insert(bytes.end(), out.status.begin(), out.status.end());
  SetReadStatus(env, out.failed_planes);
  return SendIn(env, cmd, bytes);
}

// The page of an FS-mode command: CE and plane from the mode byte, block and page.
PhysPage FsPageOf(const Command& cmd) {
  return PhysPage{PhysBlock{static_cast<std::uint8_t>(cmd.b(2) & 0x07),
                            static_cast<std::uint8_t>((cmd.b(2) >> 3) & 0x03),
                            static_cast<std::uint16_t>(NativeBlockOf(cmd))},
                  cmd.be16(5)};
}

// The FS page's bytes from `sector` on; `into_spare` lets them run on past the
// data area into the spare area, as a raw read sends the page as the flash holds it.
std::optional<PageSpan> FsSpan(const Nand& nand, const Command& cmd, std::uint32_t sector, std::uint32_t bytes,
                               bool into_spare = false) {
  const PhysPage page = FsPageOf(cmd);
  const std::uint32_t offset = sector * 512;
  const FlashProfile& p = nand.profile();
  const std::uint32_t limit = p.PageBytes() + (into_spare ? p.spare_bytes : 0);
  if (!nand.Contains(page) || offset > limit || bytes > limit - offset) return std::nullopt;
  return PageSpan{page, offset, bytes, 0};
}

// Sector count, first sector and whether the FS transfer is raw.
struct FsForm {
  std::uint32_t sectors;
  std::uint32_t first_sector;
  bool raw;
};

FsForm FsFormOf(const Command& cmd) {
  // The station's 10-byte form carries the first sector in byte 7; the engine's
  // 9-byte form carries option bits there and starts at sector 0.
  return FsForm{cmd.b(8), cmd.length() == 10 ? cmd.b(7) : 0u, (cmd.b(2) & 0xE0) == kRawMode};
}

std::optional<PageSpan> PhysicalSpan(const DriveState& s, const Command& cmd, std::uint32_t bytes,
                                     bool allow_spare) {
  return PhysicalRowSpan(s.config.profile, CurrentMap(s), cmd.b(2) & 0x07, cmd, bytes, allow_spare);
}

}  // namespace

std::optional<PageSpan> PhysicalRowSpan(const FlashProfile& p, const FlashMap& map, std::uint8_t ce,
                                        const Command& cmd, std::uint32_t bytes, bool allow_spare) {
  const std::uint32_t row = (std::uint32_t{cmd.b(4)} << 16) | (std::uint32_t{cmd.b(5)} << 8) | cmd.b(6);
  const std::optional<PhysPage> page = map.RowPage(ce, row);
  const std::uint32_t column = (std::uint32_t{cmd.b(9)} << 8) | cmd.b(10);
  const std::uint32_t limit = p.PageBytes() + (allow_spare ? p.spare_bytes : 0);
  if (!page || column > limit || bytes > limit - column) return std::nullopt;
  return PageSpan{*page, column, bytes, 0};
}

ScsiReply ReadSpansToHost(CommandEnv& env, const Command& cmd, const std::vector<PageSpan>& spans,
                          std::uint32_t data_bytes, int physical_first_frame, bool raw) {
  std::vector<std::uint8_t> bytes(data_bytes);
  const PageReadOutcome out = ReadSpans(env.state.nand, spans, bytes, physical_first_frame);
  if (out.result != NandResult::kOk) return FlashFailure(out.result, sense::kUnrecoveredRead);
  if (!raw) return SendPage(env, cmd, bytes, out);
  SetReadStatus(env, out.failed_planes);
  return SendIn(env, cmd, bytes);
}

ScsiReply WriteSpansFromHost(CommandEnv& env, const Command& cmd, const std::vector<PageSpan>& spans,
                             std::uint32_t data_bytes, bool with_header) {
  const std::uint32_t header_bytes = with_header ? kSectorBytes : 0;
  const auto bytes = TakeOut(env, cmd, header_bytes + data_bytes);
  if (!bytes) return Check(sense::kInvalidField);
  const std::span<const std::uint8_t> header = bytes->first(header_bytes);
  const NandResult r = ProgramSpans(env.state.nand, spans, header, bytes->subspan(header_bytes));
  if (r != NandResult::kOk) return FlashFailure(r, sense::kWriteError);
  return Good(header_bytes + data_bytes);
}

ScsiReply HandleEraseVxBlock(CommandEnv& env, const Command& cmd) {
  const NandResult r = EraseNativeBlock(env.state, NativeBlockOf(cmd));
  return r == NandResult::kOk ? Good() : FlashFailure(r, sense::kEraseFailure);
}

ScsiReply HandleEraseFsBlock(CommandEnv& env, const Command& cmd) {
  const PhysBlock block{static_cast<std::uint8_t>(cmd.b(2) & 0x07), static_cast<std::uint8_t>((cmd.b(2) >> 3) & 0x03),
                        static_cast<std::uint16_t>(NativeBlockOf(cmd))};
  const NandResult r = env.state.nand.Erase(block);
  return r == NandResult::kOk ? Good() : FlashFailure(r, sense::kEraseFailure);
}

namespace {

// The native page of a 0x14 or 0x19 command: bytes 5-6 through the option byte 7.
std::optional<std::uint32_t> NativePageOf(const CommandEnv& env, const Command& cmd) {
  return NativePageFor(env.state, cmd.be16(5), cmd.b(7));
}

}  // namespace

ScsiReply HandleReadVxPage(CommandEnv& env, const Command& cmd) {
  const std::uint32_t n = cmd.b(8);
  const std::optional<std::uint32_t> page = NativePageOf(env, cmd);
  if (n == 0 || !page) return Check(sense::kInvalidField);
  const auto spans = CurrentMap(env.state).NativeSectors(NativeBlockOf(cmd), *page, cmd.b(9), n - 1);
  if (!spans) return Check(sense::kInvalidField);
  return ReadSpansToHost(env, cmd, *spans, (n - 1) * 512, -1);
}

ScsiReply HandleWriteVxPage(CommandEnv& env, const Command& cmd) {
  const std::uint32_t n = cmd.b(8);
  const std::optional<std::uint32_t> page = NativePageOf(env, cmd);
  if (n < 2 || !page) return Check(sense::kInvalidField);
  const auto spans = CurrentMap(env.state).NativeSectors(NativeBlockOf(cmd), *page, cmd.b(9), n - 1);
  if (!spans) return Check(sense::kInvalidField);
  return WriteSpansFromHost(env, cmd, *spans, (n - 1) * 512, true);
}

// Bit 7 of the station's mode byte reads the page through the ECC level that
// byte names. A page written without the controller's frame (no stored header:
// the table pages of an older controller, which spread their own code over the
// data area and the spare) has nothing that level decodes, so the controller
// sends it as the flash holds it: data area, then spare, every sector asked,
// no status sector.
bool ReadsAsFlashHoldsIt(const Nand& nand, const Command& cmd) {
  if (cmd.length() != 10 || (cmd.b(2) & 0x80) == 0) return false;
  return nand.IsUnframed(FsPageOf(cmd));
}

ScsiReply ReadFsPageAsStored(CommandEnv& env, const Command& cmd, const FsForm& form) {
  const FlashProfile& p = env.state.config.profile;
  const std::uint32_t offset = form.first_sector * 512;
  const std::uint32_t bytes = form.sectors * 512;
  const std::uint32_t limit = p.PageBytes() + p.spare_bytes;
  if (offset > limit || bytes > limit - offset) return Check(sense::kInvalidField);
  const PhysPage page = FsPageOf(cmd);
  std::vector<std::uint8_t> data(bytes);
  const PageSpan span{page, offset, bytes, 0};
  const PageReadOutcome out = ReadSpans(env.state.nand, std::span(&span, 1), data);
  if (out.result != NandResult::kOk) return FlashFailure(out.result, sense::kUnrecoveredRead);
  SetReadStatus(env, out.failed_planes);
  return SendIn(env, cmd, data);
}

ScsiReply HandleReadFsPage(CommandEnv& env, const Command& cmd) {
  const FsForm form = FsFormOf(cmd);
  if (form.sectors == 0) return Check(sense::kInvalidField);
  if (!form.raw && ReadsAsFlashHoldsIt(env.state.nand, cmd)) return ReadFsPageAsStored(env, cmd, form);
  const std::uint32_t data_sectors = form.raw ? form.sectors : form.sectors - 1;
  const auto span = FsSpan(env.state.nand, cmd, form.first_sector, data_sectors * 512, form.raw);
  if (!span) return Check(sense::kInvalidField);
  return ReadSpansToHost(env, cmd, {*span}, data_sectors * 512, -1, form.raw);
}

ScsiReply HandleWriteFsPage(CommandEnv& env, const Command& cmd) {
  const FsForm form = FsFormOf(cmd);
  const std::uint32_t data_sectors = form.raw ? form.sectors : (form.sectors == 0 ? 0 : form.sectors - 1);
  if (data_sectors == 0) return Check(sense::kInvalidField);
  const auto span = FsSpan(env.state.nand, cmd, 0, data_sectors * 512);
  if (!span) return Check(sense::kInvalidField);
  return WriteSpansFromHost(env, cmd, {*span}, data_sectors * 512, !form.raw);
}

// With the raw mode bits a 5-cycle transfer carries exactly the sectors asked
// for: no header sector on a write, no status sector on a read.
bool IsRawPhysical(const Command& cmd) { return (cmd.b(2) & 0xE0) == kRawMode; }

ScsiReply HandleReadPhysical(CommandEnv& env, const Command& cmd) {
  const bool raw = IsRawPhysical(cmd);
  const std::uint32_t n = cmd.b(8);
  if (n < (raw ? 1u : 2u)) return Check(sense::kInvalidField);
  const std::uint32_t data_bytes = (raw ? n : n - 1) * 512;
  const auto span = PhysicalSpan(env.state, cmd, data_bytes, true);
  if (!span) return Check(sense::kInvalidField);
  return ReadSpansToHost(env, cmd, {*span}, data_bytes, static_cast<int>(span->offset / 1024), raw);
}

ScsiReply HandleWritePhysical(CommandEnv& env, const Command& cmd) {
  const bool raw = IsRawPhysical(cmd);
  const std::uint32_t n = cmd.b(8);
  if (n < (raw ? 1u : 2u)) return Check(sense::kInvalidField);
  const std::uint32_t data_bytes = (raw ? n : n - 1) * 512;
  const auto span = PhysicalSpan(env.state, cmd, data_bytes, false);
  if (!span) return Check(sense::kInvalidField);
  return WriteSpansFromHost(env, cmd, {*span}, data_bytes, !raw);
}

}  // namespace sim::detail
