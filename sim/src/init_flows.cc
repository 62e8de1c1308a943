#include "sim/init_flows.h"

#include <algorithm>
#include <optional>

#include "sim/drive_state.h"
#include "sim/flash_layout.h"
#include "sim/system_area.h"

namespace sim {
namespace {

constexpr std::uint16_t kInitOneAddress = 0xA000;
constexpr std::uint8_t kCmd04 = 0x04;
constexpr std::uint8_t kExecInitCode = 0x03;
constexpr std::size_t kTotalECCSectors = 256;
constexpr std::size_t kBootList1 = 304, kBootList2 = 320, kBitmapList1 = 272, kBitmapList2 = 280;
constexpr std::size_t kBootPairs = 252, kBitmapPairs = 288;
constexpr std::size_t kCisBlock1 = 336;
constexpr std::size_t kHiddenQueue = 1280, kHiddenQueueBytes = 768;
constexpr std::uint8_t kInitTwoBuffer = 0x20;  // boot byte 42 bit 5
constexpr std::size_t kScanBitmapBytes = 131072;

constexpr std::size_t kGoodLbaBlocks = 98;  // 16-bit, high byte first
constexpr std::size_t kSwapTable = 340, kSwapTableEntries = 32;

// The native layout of the uploaded card mode on this flash; none when the
// flash cannot be driven in that card mode (too few CEs or planes).
std::optional<FlashMap> MapOfUpload(const DriveState& s) {
  const std::optional<NativeLayout> layout = LayoutForCardMode(s.upload[0], s.config.profile);
  if (!layout) return std::nullopt;
  return FlashMap(s.config.profile, *layout);
}

bool GoodNativeBlock(const DriveState& s, const FlashMap& map, std::uint32_t block) {
  const std::vector<PhysBlock> parts = map.NativeBlockParts(block);
  return !parts.empty() && std::none_of(parts.begin(), parts.end(),
                                        [&](const PhysBlock& b) { return s.nand.IsBad(b); });
}

std::optional<std::uint32_t> Entry(const std::vector<std::uint8_t>& boot, std::size_t at) {
  if (boot[at] == 0xFF || boot[at + 1] == 0xFF) return std::nullopt;
  return std::uint32_t{boot[at]} * 256 + boot[at + 1];
}

// List `list` of `entries` two-byte entries names `block` alone.
void PutList(std::vector<std::uint8_t>& boot, std::size_t list, std::size_t entries,
             std::uint32_t block) {
  std::fill(boot.begin() + list, boot.begin() + list + 2 * entries, 0xFF);
  boot[list] = static_cast<std::uint8_t>(block >> 8);
  boot[list + 1] = static_cast<std::uint8_t>(block);
}

// The whole boot buffer of `TotalECCSectorNum` x 1,024 bytes came with the upload.
bool UploadComplete(const DriveState& s) {
  if (s.upload.size() < 1024) return false;
  const std::size_t bytes = std::size_t{s.upload[kTotalECCSectors]} * 1024;
  return bytes != 0 && s.upload.size() >= bytes;
}

// The block bitmap of the scan: one 16-bit word per FS block address, bit CE +
// 4 x plane set for a block that is bad or that the flash does not have.
std::vector<std::uint8_t> ScanBitmap(const DriveState& s) {
  const FlashProfile& p = s.config.profile;
  std::vector<std::uint8_t> bitmap(kScanBitmapBytes, 0xFF);
  for (std::uint32_t a = 0; a < p.blocks_per_plane && 2 * a + 1 < bitmap.size(); ++a) {
    std::uint16_t word = 0xFFFF;
    for (std::uint8_t ce = 0; ce < p.ce_count && ce < 4; ++ce)
      for (std::uint8_t plane = 0; plane < p.planes && plane < 4; ++plane)
        if (!s.nand.IsBad(PhysBlock{ce, plane, static_cast<std::uint16_t>(a)}))
          word = static_cast<std::uint16_t>(word & ~(1u << (ce + 4 * plane)));
    bitmap[2 * a] = static_cast<std::uint8_t>(word);
    bitmap[2 * a + 1] = static_cast<std::uint8_t>(word >> 8);
  }
  return bitmap;
}

// Init code I keeps the scan in both bitmap blocks: chunk i of the bitmap
// (chunk size by boot byte 34 bits 4-6) at page (byte 39 bits 5-7) x i, as far
// as the block has pages.
void StoreScanBitmap(DriveState& s, std::uint32_t block1, std::uint32_t block2) {
  static constexpr std::uint32_t kChunkBytes[8] = {2048, 4096, 8192, 0, 16384, 0, 0, 0};
  const std::uint32_t chunk = kChunkBytes[(s.boot_data[34] >> 4) & 0x07];
  const std::uint32_t step = s.boot_data[39] >> 5;
  if (chunk == 0 || kScanBitmapBytes % chunk != 0) return;
  const std::vector<std::uint8_t> bitmap = ScanBitmap(s);
  const std::uint32_t pages = CurrentMap(s).NativePagesPerBlock();
  for (std::uint32_t block : {block1, block2}) {
    if (EraseNativeBlock(s, block) != NandResult::kOk) continue;
    for (std::uint32_t i = 0; i < kScanBitmapBytes / chunk && step * i < pages; ++i) {
      WriteBitmapBlockPage(s, static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block),
                           step * i, std::span(bitmap).subspan(std::size_t{i} * chunk, chunk));
      if (step == 0) break;
    }
  }
}

// Boot block entries name a block in planes: each byte of the native block's
// address (zone, block) times VXPlane (boot byte 39 bits 2-4), as the host
// divides them again.
std::uint8_t VxPlanes(const std::vector<std::uint8_t>& boot) {
  const std::uint8_t d = (boot[39] >> 2) & 0x07;
  return d == 0 ? 1 : d;
}

std::optional<std::uint32_t> BootEntryBlock(const std::vector<std::uint8_t>& boot, std::size_t at) {
  if (boot[at] == 0xFF || boot[at + 1] == 0xFF) return std::nullopt;
  const std::uint8_t d = VxPlanes(boot);
  return static_cast<std::uint32_t>(boot[at] / d) * 256 + boot[at + 1] / d;
}

void PutBootList(std::vector<std::uint8_t>& boot, std::size_t list, std::uint32_t block) {
  const std::uint32_t d = VxPlanes(boot);
  std::fill(boot.begin() + list, boot.begin() + list + 16, 0xFF);
  boot[list] = static_cast<std::uint8_t>((block >> 8) * d);
  boot[list + 1] = static_cast<std::uint8_t>((block & 0xFF) * d);
}

// The good LBA blocks the controller counts: the native blocks of the card
// mode with no bad part, less those the boot information reserves for the
// system (boot, bitmap and CIS blocks, the swap-code table and the hidden free
// queue). Kept in bytes 98-99 (at most 0xFFFF).
void PutGoodLbaBlocks(const DriveState& s, const FlashMap& map, std::vector<std::uint8_t>& boot) {
  std::vector<bool> reserved(map.NativeBlocks(), false);
  auto take = [&](std::optional<std::uint32_t> block) {
    if (block && *block < reserved.size()) reserved[*block] = true;
  };
  take(BootEntryBlock(boot, kBootList1));
  take(BootEntryBlock(boot, kBootList2));
  for (std::size_t at = kBitmapList1; at < kBitmapList2 + 8; at += 2) take(Entry(boot, at));
  take(Entry(boot, kCisBlock1));
  take(Entry(boot, kCisBlock1 + 2));
  for (std::size_t i = 0; i < kSwapTableEntries; ++i) take(Entry(boot, kSwapTable + 2 * i));
  for (std::size_t at = kHiddenQueue; at < kHiddenQueue + kHiddenQueueBytes; at += 2)
    take(Entry(boot, at));
  std::uint32_t good = 0;
  for (std::uint32_t b = 0; b < map.NativeBlocks(); ++b)
    if (!reserved[b] && GoodNativeBlock(s, map, b)) ++good;
  good = std::min<std::uint32_t>(good, 0xFFFF);
  boot[kGoodLbaBlocks] = static_cast<std::uint8_t>(good >> 8);
  boot[kGoodLbaBlocks + 1] = static_cast<std::uint8_t>(good);
}

ExecOutcome RunInitOne(InitContext& ctx, InitFlowLog& log) {
  DriveState& s = ctx.state;
  if (!UploadComplete(s)) return ExecOutcome::Fail(sense::kInvalidParameterList);
  log.Add(false, {ctx.request.mode, s.upload, {ctx.request.code.begin(), ctx.request.code.end()}});
  const std::optional<FlashMap> fitted = MapOfUpload(s);
  if (!fitted) return ExecOutcome::Fail(sense::kInvalidParameterList);
  const FlashMap& map = *fitted;
  std::vector<std::uint8_t> boot = s.upload;
  boot.resize(kBootDataBytes, 0xFF);
  const auto kept1 = BootEntryBlock(boot, kBootList1), kept2 = BootEntryBlock(boot, kBootList2);
  const bool keep = kept1 && kept2 && GoodNativeBlock(s, map, *kept1) && GoodNativeBlock(s, map, *kept2);
  std::vector<std::uint32_t> good;
  for (std::uint32_t b = 0; b < map.NativeBlocks() && good.size() < 4; ++b) {
    if (keep && (b == *kept1 || b == *kept2)) continue;
    if (GoodNativeBlock(s, map, b)) good.push_back(b);
  }
  const std::size_t needed = keep ? 2 : 4;
  if (good.size() < needed) return ExecOutcome::Fail();
  std::size_t next = 0;
  PutBootList(boot, kBootList1, keep ? *kept1 : good[next++]);
  PutBootList(boot, kBootList2, keep ? *kept2 : good[next++]);
  PutList(boot, kBitmapList1, 4, good[next++]);
  PutList(boot, kBitmapList2, 4, good[next]);
  boot[kBootPairs] = 1;
  boot[kBitmapPairs] = 1;
  PutGoodLbaBlocks(s, map, boot);
  s.boot_data = std::move(boot);
  s.boot_data_from_host = false;  // kept in the drive's own boot area
  StoreScanBitmap(s, good[next - 1], good[next]);
  return ExecOutcome::Ok();
}

// The flash initialisation writes the bad-block information of CIS block 1
// once: into a blank block, list A naming the native blocks with a bad part.
NandResult WriteFirstBadBlockInfo(DriveState& s) {
  const auto cis = Entry(s.boot_data, kCisBlock1);
  if (!cis || !NativeBlockErased(s, *cis)) return NandResult::kOk;
  const FlashMap map = CurrentMap(s);
  BadBlockInfo info;
  for (std::uint32_t b = 0; b < map.NativeBlocks(); ++b)
    if (!GoodNativeBlock(s, map, b)) info.list_a.push_back(static_cast<std::uint16_t>(b));
  return WriteBadBlockInfo(s, info);
}

ExecOutcome RunInitTwo(InitContext& ctx, InitFlowLog& log) {
  DriveState& s = ctx.state;
  if (!UploadComplete(s) || s.upload.size() < kHiddenQueue + kHiddenQueueBytes ||
      (s.upload[42] & kInitTwoBuffer) == 0)
    return ExecOutcome::Fail(sense::kInvalidParameterList);
  const std::optional<FlashMap> fitted = MapOfUpload(s);
  if (!fitted) return ExecOutcome::Fail(sense::kInvalidParameterList);
  const FlashMap& map = *fitted;
  for (std::size_t at = kHiddenQueue; at < kHiddenQueue + kHiddenQueueBytes; at += 2) {
    const auto block = Entry(s.upload, at);
    if (block && *block >= map.NativeBlocks()) return ExecOutcome::Fail(sense::kInvalidParameterList);
  }
  log.Add(true, {ctx.request.mode, s.upload, {ctx.request.code.begin(), ctx.request.code.end()}});
  // The boot information the host prepared, with what the controller counts
  // itself from its flash.
  std::vector<std::uint8_t> boot = s.upload;
  boot.resize(kBootDataBytes, 0xFF);
  PutGoodLbaBlocks(s, map, boot);
  s.boot_data = std::move(boot);
  s.boot_data_from_host = false;
  if (WriteFirstBadBlockInfo(s) != NandResult::kOk) return ExecOutcome::Fail();
  return ExecOutcome::Ok();
}

}  // namespace

void InitFlowLog::Add(bool init_two, InitFlowRun run) {
  std::lock_guard<std::mutex> lock(mu_);
  (init_two ? init_two_ : init_one_).push_back(std::move(run));
}

std::vector<InitFlowRun> InitFlowLog::InitOne() const {
  std::lock_guard<std::mutex> lock(mu_);
  return init_one_;
}

std::vector<InitFlowRun> InitFlowLog::InitTwo() const {
  std::lock_guard<std::mutex> lock(mu_);
  return init_two_;
}

std::shared_ptr<InitFlowLog> RegisterInitFlows(BehaviourRegistry& registry, const InitFlowImages& images) {
  auto log = std::make_shared<InitFlowLog>();
  registry.Register(InitCodeKind::kInitI, ExecMatch{kExecInitCode, kInitOneAddress, {}, images.init_one_prefix},
                    [log](InitContext& ctx) { return RunInitOne(ctx, *log); });
  registry.Register(InitCodeKind::kInitII, ExecMatch{kCmd04, {}, {}, images.init_two_prefix},
                    [log](InitContext& ctx) { return RunInitTwo(ctx, *log); });
  return log;
}

}  // namespace sim
