// The K537 controller's own command forms, over the same NAND, framing and
// counters as the QV520's:
//
// - memory 0x00 / 0x01: [2] memory kind 1 or 2 (working memory) or 6 (the bank
//   code, from kK537BankCodeStart), [3-4] address, [5-6] length (1..64);
// - DMA 0x27: [2-3] address, [8] memory kind, [9-10] length, that many bytes out;
//   DMA 0x26: [2-3] address, [8] sectors of memory kind 2 in;
// - device control 0x02: every one recorded; [4] = 4 with address 0 returns to the ROM;
// - flash ID 0x10: [3] 0x90, [4] 0, [8] sectors; [2] 6 answers every CE's entry,
//   0 that of CE 0 only;
// - FS pages 0x16 / 0x1B: [2] plane << 2 | CE, [3-4] block, [5-6] page, [8] sectors;
//   VX pages 0x14 / 0x19: [2] CE group, [3-4] VX block, [5-6] page, [8] sectors,
//   [9] the extra mode byte: the first data sector in the VX page (a plane offset);
//   both written as a header sector then data, read as data then a status sector;
// - physical pages 0x15 / 0x1A on CE 0: [4-6] the row cycles, [9-10] the column,
//   [8] sectors; byte 2 bits 4-7 pick the framing: 0x9 header then data (read as
//   data then status), 0x3 raw (the sectors asked, nothing more);
// - erases 0x11 (a VX block) and 0x13 ([2] plane << 2 | CE and option bits, [3-4] block);
// - code runs 0x03 of 13 bytes and of 15 (the cache program test; both through the
//   behaviour registry); set-feature writes 0x39 and E0 EE 12 recorded; E0 EE
//   with bytes 2-15 zero starts the code placed by DMA;
// - device control 0x02 mode 3: to 0xC003 / 0xC006 bank-main mode on / off (the
//   bank code, tagged, must be at 0x8000 of kind 6); 15 bytes to 0xC803 the
//   copy-back (the code piece, tagged, at 0xC800 of kind 1): the pages of the
//   source VX blocks [7-8], [9-10], [11-12] go one source after the other, each
//   with the strong page count of the boot data (bytes 54-55; a third of the
//   block at most), onto target block [13-14];
// - the firmware status, 32 bytes of kind 2 at 0x2E1, after every page read:
//   bytes 15 and 19 bit 0 when a plane failed to decode (status byte 29 bits 4-7),
//   byte 19 = 0x02 for a VX block configured to fail its read-back.
//
// VX blocks are numbered as the controller's native-mode bitmap counts them: each
// CE a region of boot byte 59 x 256 blocks, in it row after row, in a row plane
// group after plane group. A VX block joins V planes of its row (VX type at boot
// byte 0: 1 one plane, 4 two, 7 four); its plane group k holds planes k x V ..
// k x V + V - 1. The CE group byte counts whole CE regions on top of the block
// number. The boot data is the one the controller works with: the last upload
// while an init code runs, else the one it started with.
#include <algorithm>
#include <vector>

#include "command.h"
#include "sim/engine_images.h"

namespace sim::detail {

namespace {

constexpr std::uint8_t kBankCodeKind = 6;
constexpr std::uint16_t kMaxMemoryPiece = 64;
constexpr std::uint8_t kReadIdCommand = 0x90;
constexpr std::uint8_t kEveryCe = 6;
constexpr std::size_t kIdEntryBytes = 16;
constexpr std::uint8_t kFramedPhysical = 0x9;
constexpr std::uint8_t kRawPhysical = 0x3;
constexpr std::size_t kVxTypeByte = 0;
constexpr std::size_t kZonesPerCeByte = 59;
constexpr std::size_t kStrongPagesByte = 54;  // 16-bit big-endian
constexpr std::uint8_t kBankMainMode = 3;
constexpr std::uint16_t kBankMainOn = 0xC003;
constexpr std::uint16_t kBankMainOff = 0xC006;
constexpr std::uint16_t kCopyBackEntry = 0xC803;
constexpr std::uint16_t kCodePieceAddress = 0xC800;  // kind 1
constexpr std::uint16_t kFirmwareStatus = 0x02E1;    // kind 2
constexpr std::size_t kFirmwareStatusBytes = 32;
constexpr std::size_t kStatusDecodeByte = 29;
constexpr std::uint8_t kDecodeFailureBits = 0xF0;
constexpr std::uint8_t kInitCodeFeature = 0x12;  // E0 EE byte 2

// Memory kinds 1 and 2 are the working memory, 6 the bank code from kK537BankCodeStart.
bool InMemory(std::uint8_t kind, std::uint32_t address, std::uint32_t bytes) {
  if (bytes == 0 || address + bytes > 0x10000) return false;
  return kind == 1 || kind == 2 || (kind == kBankCodeKind && address >= kK537BankCodeStart);
}

ScsiReply ReadKind(CommandEnv& env, const Command& cmd, std::uint8_t kind, std::uint32_t address,
                   std::uint32_t bytes) {
  if (!InMemory(kind, address, bytes)) return Check(sense::kInvalidField);
  if (kind == kBankCodeKind)
    return SendIn(env, cmd, std::span(env.state.bank_code).subspan(address - kK537BankCodeStart, bytes));
  return SendIn(env, cmd, env.state.memory.Bytes(kind, static_cast<std::uint16_t>(address), bytes));
}

ScsiReply WriteKind(CommandEnv& env, const Command& cmd, std::uint8_t kind, std::uint32_t address,
                    std::uint32_t bytes) {
  if (!InMemory(kind, address, bytes)) return Check(sense::kInvalidField);
  const auto data = TakeOut(env, cmd, bytes);
  if (!data) return Check(sense::kInvalidField);
  if (kind == kBankCodeKind)
    std::copy(data->begin(), data->end(), env.state.bank_code.begin() + (address - kK537BankCodeStart));
  else
    env.state.memory.Write(kind, static_cast<std::uint16_t>(address), *data);
  return Good(bytes);
}

// The geometry of the native-mode blocks the working boot data describes.
struct VxGeometry {
  std::uint32_t planes = 1;   // V: planes of one VX block
  std::uint32_t groups = 1;   // VX blocks per row: FS planes / V
  std::uint32_t region = 0;   // VX block numbers per CE
};

const std::vector<std::uint8_t>& WorkingBoot(const DriveState& s) {
  return s.mode == ControllerMode::kInitCode && !s.upload.empty() ? s.upload : s.boot_data;
}

std::optional<VxGeometry> GeometryOf(const DriveState& s) {
  const std::vector<std::uint8_t>& boot = WorkingBoot(s);
  if (boot.size() <= kZonesPerCeByte) return std::nullopt;
  VxGeometry g;
  switch (boot[kVxTypeByte]) {
    case 1: g.planes = 1; break;
    case 4: g.planes = 2; break;
    case 7: g.planes = 4; break;
    default: return std::nullopt;
  }
  const std::uint32_t fs_planes = s.config.profile.planes;
  if (fs_planes % g.planes != 0) return std::nullopt;
  g.groups = fs_planes / g.planes;
  g.region = std::uint32_t{boot[kZonesPerCeByte]} * 256;
  if (g.region == 0) return std::nullopt;
  return g;
}

// The physical blocks of VX block `block` of CE group `group`, its planes in
// order; empty when the number names no block of the flash.
std::vector<PhysBlock> VxBlockParts(const DriveState& s, std::uint32_t group, std::uint32_t block,
                                    VxGeometry& g) {
  const std::optional<VxGeometry> geometry = GeometryOf(s);
  if (!geometry) return {};
  g = *geometry;
  const std::uint32_t number = group * g.region + block;
  const std::uint32_t ce = number / g.region;
  const std::uint32_t local = number % g.region;
  const std::uint32_t row = local / g.groups;
  const std::uint32_t first_plane = local % g.groups * g.planes;
  const FlashProfile& p = s.config.profile;
  if (ce >= p.ce_count || row >= p.blocks_per_plane) return {};
  std::vector<PhysBlock> parts;
  for (std::uint32_t j = 0; j < g.planes; ++j)
    parts.push_back(PhysBlock{static_cast<std::uint8_t>(ce), static_cast<std::uint8_t>(first_plane + j),
                              static_cast<std::uint16_t>(row)});
  return parts;
}

// Data sectors [first, first + count) of page `page` of a VX block: V planes'
// pages one after another, `first` the plane offset in sectors.
std::optional<std::vector<PageSpan>> VxSectorsAt(const DriveState& s, std::uint32_t group, std::uint32_t block,
                                                  std::uint32_t page, std::uint32_t first, std::uint32_t count) {
  VxGeometry g;
  const std::vector<PhysBlock> parts = VxBlockParts(s, group, block, g);
  const FlashProfile& p = s.config.profile;
  if (parts.empty() || page >= p.pages_per_block || first + count > g.planes * p.page_sectors) return std::nullopt;
  std::vector<PageSpan> spans;
  for (std::uint32_t sector = first; sector < first + count;) {
    const std::uint32_t plane = sector / p.page_sectors;
    const std::uint32_t offset = sector % p.page_sectors;
    const std::uint32_t n = std::min(first + count - sector, std::uint32_t{p.page_sectors} - offset);
    spans.push_back(PageSpan{PhysPage{parts[plane], static_cast<std::uint16_t>(page)}, offset * 512, n * 512,
                             static_cast<std::uint8_t>(plane)});
    sector += n;
  }
  return spans;
}

std::optional<std::vector<PageSpan>> VxSectors(const DriveState& s, const Command& cmd, std::uint32_t count) {
  return VxSectorsAt(s, cmd.b(2), cmd.be16(3), cmd.be16(5), cmd.b(9), count);
}

// The FS page of a 0x13, 0x16 or 0x1B command.
PhysPage FsPageOf(const Command& cmd) {
  return PhysPage{PhysBlock{static_cast<std::uint8_t>(cmd.b(2) & 0x03), static_cast<std::uint8_t>((cmd.b(2) >> 2) & 0x03),
                            cmd.be16(3)},
                  cmd.be16(5)};
}

std::optional<PageSpan> FsSpan(const Nand& nand, const Command& cmd, std::uint32_t data_sectors) {
  const PhysPage page = FsPageOf(cmd);
  if (!nand.Contains(page) || data_sectors > nand.profile().page_sectors) return std::nullopt;
  return PageSpan{page, 0, data_sectors * 512, 0};
}

struct PhysicalForm {
  bool raw = false;
  std::uint32_t data_sectors = 0;
};

std::optional<PhysicalForm> PhysicalFormOf(const Command& cmd) {
  const std::uint8_t framing = cmd.b(2) >> 4;
  const std::uint32_t n = cmd.b(8);
  if (framing == kRawPhysical && n >= 1) return PhysicalForm{true, n};
  if (framing == kFramedPhysical && n >= 2) return PhysicalForm{false, n - 1};
  return std::nullopt;
}

// Physical pages are those of CE 0, rows counted over its planes as the flash counts them.
std::optional<PageSpan> PhysicalSpan(const DriveState& s, const Command& cmd, std::uint32_t bytes, bool allow_spare) {
  return PhysicalRowSpan(s.config.profile, FlashMap(s.config.profile, NativeLayout{}), 0, cmd, bytes, allow_spare);
}

bool HasTag(std::span<const std::uint8_t> area, std::size_t at, const ImageTag& tag) {
  return area.size() >= at + tag.size() &&
         std::equal(tag.begin(), tag.end(), area.begin() + static_cast<std::ptrdiff_t>(at));
}

// The copy-back command: the sources' pages onto the target, plane by plane.
ScsiReply CopyBack(CommandEnv& env, const Command& cmd) {
  DriveState& s = env.state;
  if (!HasTag(s.memory.Bytes(1, kCodePieceAddress, kK537CopyBackCodeTag.size()), 0, kK537CopyBackCodeTag))
    return Check(sense::kInvalidField);
  VxGeometry g;
  const std::vector<PhysBlock> target = VxBlockParts(s, 0, cmd.be16(13), g);
  const FlashProfile& p = s.config.profile;
  const std::vector<std::uint8_t>& boot = WorkingBoot(s);
  std::uint32_t per_source = boot.size() > kStrongPagesByte + 1
                                 ? (std::uint32_t{boot[kStrongPagesByte]} << 8) | boot[kStrongPagesByte + 1]
                                 : 0;
  if (per_source == 0 || per_source > p.pages_per_block / 3u) per_source = p.pages_per_block / 3u;
  if (target.empty()) return Check(sense::kInvalidField);
  std::vector<std::uint8_t> data(std::size_t{p.page_sectors} * 512);
  for (std::uint32_t k = 0; k < 3; ++k) {
    const std::vector<PhysBlock> source = VxBlockParts(s, 0, cmd.be16(7 + 2 * k), g);
    if (source.size() != target.size()) return Check(sense::kInvalidField);
    for (std::uint32_t page = 0; page < per_source; ++page) {
      for (std::size_t plane = 0; plane < source.size(); ++plane) {
        PageReadInfo info;
        const PhysPage from{source[plane], static_cast<std::uint16_t>(page)};
        if (!s.nand.IsProgrammed(from)) continue;
        if (s.nand.Read(from, 0, data, info) != NandResult::kOk) return Check(sense::kInvalidField);
        const PhysPage to{target[plane], static_cast<std::uint16_t>(k * per_source + page)};
        const NandResult r = s.nand.Program(to, 0, data, info.header);
        if (r != NandResult::kOk) return FlashFailure(r, sense::kWriteError);
      }
    }
  }
  return Good();
}

// The firmware status of the page read `cmd` just answered (`number`: its VX block
// over the CE regions, or unset).
void NoteFirmwareStatus(CommandEnv& env, const Command& cmd, const ScsiReply& reply,
                        std::optional<std::uint32_t> number, bool with_status) {
  std::array<std::uint8_t, kFirmwareStatusBytes> status{};
  const std::size_t at = (std::size_t{cmd.b(8)} - 1) * 512 + kStatusDecodeByte;
  if (reply.completed && reply.status == 0 && with_status && at < cmd.data.size() &&
      (cmd.data[at] & kDecodeFailureBits) != 0) {
    status[15] |= 0x01;
    status[19] |= 0x01;
  }
  const auto& failing = env.state.config.k537_failing_blocks;
  if (number && std::find(failing.begin(), failing.end(), *number) != failing.end()) status[19] = 0x02;
  env.state.memory.Write(2, kFirmwareStatus, status);
}

// The VX block a VX page command names, counted over the CE regions.
std::optional<std::uint32_t> VxNumberOf(const DriveState& s, const Command& cmd) {
  const std::optional<VxGeometry> g = GeometryOf(s);
  if (!g) return std::nullopt;
  return cmd.b(2) * g->region + cmd.be16(3);
}

}  // namespace

void BootK537Controller(DriveState& s) {
  s.running_code.reset();
  s.running_image.clear();
  s.ddr = false;
  s.busy_until = {};
  s.mode = ControllerMode::kRom;
  s.flash_ready = false;
  s.bank_main = false;
  UpdateIdPagesForMode(s);
  LoadUserSpace(s);
}

ScsiReply HandleK537ReadMemory(CommandEnv& env, const Command& cmd) {
  const std::uint16_t count = cmd.be16(5);
  if (count > kMaxMemoryPiece) return Check(sense::kInvalidField);
  return ReadKind(env, cmd, cmd.b(2), cmd.be16(3), count);
}

ScsiReply HandleK537WriteMemory(CommandEnv& env, const Command& cmd) {
  const std::uint16_t count = cmd.be16(5);
  if (count > kMaxMemoryPiece) return Check(sense::kInvalidField);
  return WriteKind(env, cmd, cmd.b(2), cmd.be16(3), count);
}

ScsiReply HandleK537ReadMemoryDma(CommandEnv& env, const Command& cmd) {
  return ReadKind(env, cmd, 2, cmd.be16(2), cmd.b(8) * 512u);
}

ScsiReply HandleK537WriteMemoryDma(CommandEnv& env, const Command& cmd) {
  return WriteKind(env, cmd, cmd.b(8), cmd.be16(2), cmd.be16(9));
}

ScsiReply HandleK537DeviceControl(CommandEnv& env, const Command& cmd) {
  DriveState& s = env.state;
  s.jumps.emplace_back(cmd.cdb.begin(), cmd.cdb.end());
  if (cmd.length() == 6 && cmd.b(4) == control::kJumpToRom && cmd.be16(2) == 0) {
    EnterRom(s);
    s.bank_main = false;
  }
  if (cmd.b(4) != kBankMainMode) return Good();
  const std::uint16_t address = cmd.be16(2);
  if (cmd.length() == 6 && (address == kBankMainOn || address == kBankMainOff)) {
    if (!HasTag(s.bank_code, 0, kK537BankCodeTag)) return Check(sense::kInvalidField);
    s.bank_main = address == kBankMainOn;
    return Good();
  }
  if (cmd.length() == 15 && address == kCopyBackEntry) return CopyBack(env, cmd);
  return Good();
}

ScsiReply HandleK537GetFlashId(CommandEnv& env, const Command& cmd) {
  const std::uint8_t which = cmd.b(2);
  if (cmd.b(3) != kReadIdCommand || cmd.b(4) != 0 || cmd.b(8) == 0 || (which != 0 && which != kEveryCe))
    return Check(sense::kInvalidField);
  std::vector<std::uint8_t> reply(cmd.b(8) * 512u, 0x00);
  const auto& page = env.state.id_page;
  const std::size_t n = which == kEveryCe ? page.size() : kIdEntryBytes;
  std::copy_n(page.begin(), std::min(n, reply.size()), reply.begin());
  return SendIn(env, cmd, reply);
}

ScsiReply HandleK537EraseVxBlock(CommandEnv& env, const Command& cmd) {
  VxGeometry g;
  const std::vector<PhysBlock> parts = VxBlockParts(env.state, cmd.b(2), cmd.be16(3), g);
  if (parts.empty()) return Check(sense::kInvalidField);
  NandResult result = NandResult::kOk;
  for (const PhysBlock& b : parts) {
    const NandResult r = env.state.nand.Erase(b);
    if (r != NandResult::kOk) result = r;
  }
  return result == NandResult::kOk ? Good() : FlashFailure(result, sense::kEraseFailure);
}

ScsiReply HandleK537EraseFsBlock(CommandEnv& env, const Command& cmd) {
  const PhysBlock block = FsPageOf(cmd).block;
  const NandResult r = env.state.nand.Erase(block);
  return r == NandResult::kOk ? Good() : FlashFailure(r, sense::kEraseFailure);
}

ScsiReply HandleK537ReadVxPage(CommandEnv& env, const Command& cmd) {
  const std::uint32_t n = cmd.b(8);
  const auto spans = n == 0 ? std::nullopt : VxSectors(env.state, cmd, n - 1);
  if (!spans) return Check(sense::kInvalidField);
  const ScsiReply reply = ReadSpansToHost(env, cmd, *spans, (n - 1) * 512, -1);
  NoteFirmwareStatus(env, cmd, reply, VxNumberOf(env.state, cmd), true);
  return reply;
}

ScsiReply HandleK537WriteVxPage(CommandEnv& env, const Command& cmd) {
  const std::uint32_t n = cmd.b(8);
  const auto spans = n < 2 ? std::nullopt : VxSectors(env.state, cmd, n - 1);
  if (!spans) return Check(sense::kInvalidField);
  return WriteSpansFromHost(env, cmd, *spans, (n - 1) * 512, true);
}

ScsiReply HandleK537ReadFsPage(CommandEnv& env, const Command& cmd) {
  const std::uint32_t n = cmd.b(8);
  const auto span = n == 0 ? std::nullopt : FsSpan(env.state.nand, cmd, n - 1);
  if (!span) return Check(sense::kInvalidField);
  const ScsiReply reply = ReadSpansToHost(env, cmd, {*span}, (n - 1) * 512, -1);
  NoteFirmwareStatus(env, cmd, reply, std::nullopt, true);
  return reply;
}

ScsiReply HandleK537WriteFsPage(CommandEnv& env, const Command& cmd) {
  const std::uint32_t n = cmd.b(8);
  const auto span = n < 2 ? std::nullopt : FsSpan(env.state.nand, cmd, n - 1);
  if (!span) return Check(sense::kInvalidField);
  return WriteSpansFromHost(env, cmd, {*span}, (n - 1) * 512, true);
}

ScsiReply HandleK537ReadPhysical(CommandEnv& env, const Command& cmd) {
  const std::optional<PhysicalForm> form = PhysicalFormOf(cmd);
  if (!form) return Check(sense::kInvalidField);
  const std::uint32_t bytes = form->data_sectors * 512;
  const auto span = PhysicalSpan(env.state, cmd, bytes, true);
  if (!span) return Check(sense::kInvalidField);
  const ScsiReply reply = ReadSpansToHost(env, cmd, {*span}, bytes, static_cast<int>(span->offset / 1024), form->raw);
  NoteFirmwareStatus(env, cmd, reply, std::nullopt, !form->raw);
  return reply;
}

ScsiReply HandleK537InitDg(CommandEnv& env, const Command& cmd) {
  if (cmd.b(2) != kInitCodeFeature) return HandleInitDg(env, cmd);
  env.state.set_features.emplace_back(cmd.cdb.begin(), cmd.cdb.end());
  return Good();
}

ScsiReply HandleK537WritePhysical(CommandEnv& env, const Command& cmd) {
  const std::optional<PhysicalForm> form = PhysicalFormOf(cmd);
  if (!form) return Check(sense::kInvalidField);
  const std::uint32_t bytes = form->data_sectors * 512;
  const auto span = PhysicalSpan(env.state, cmd, bytes, false);
  if (!span) return Check(sense::kInvalidField);
  return WriteSpansFromHost(env, cmd, {*span}, bytes, !form->raw);
}

}  // namespace sim::detail

namespace sim {

NandResult ReadK537VxPage(DriveState& s, std::uint32_t vx_block, std::uint32_t page, std::uint32_t first_sector,
                          std::span<std::uint8_t> data, StatusSector& status) {
  if (data.size() % 512 != 0) return NandResult::kOutOfRange;
  const auto spans =
      detail::VxSectorsAt(s, 0, vx_block, page, first_sector, static_cast<std::uint32_t>(data.size() / 512));
  if (!spans) return NandResult::kOutOfRange;
  PageReadOutcome out = ReadSpans(s.nand, *spans, data);
  status = out.status;
  return out.result;
}

}  // namespace sim
