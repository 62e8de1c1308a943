#include "sim/init_flows.h"

#include <algorithm>
#include <optional>

#include "sim/drive_state.h"
#include "sim/flash_layout.h"

namespace sim {
namespace {

constexpr std::uint16_t kInitOneAddress = 0xA000;
constexpr std::uint8_t kCmd04 = 0x04;
constexpr std::uint8_t kExecInitCode = 0x03;
constexpr std::size_t kTotalECCSectors = 256;
constexpr std::size_t kBootList1 = 304, kBootList2 = 320, kBitmapList1 = 272, kBitmapList2 = 280;
constexpr std::size_t kBootPairs = 252, kBitmapPairs = 288;
constexpr std::size_t kHiddenQueue = 1280, kHiddenQueueBytes = 768;
constexpr std::uint8_t kInitTwoBuffer = 0x20;  // boot byte 42 bit 5

FlashMap MapOfUpload(const DriveState& s) {
  const std::optional<NativeLayout> layout = LayoutForCardMode(s.upload[0], s.config.profile);
  return FlashMap(s.config.profile, layout.value_or(NativeLayout{}));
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

ExecOutcome RunInitOne(InitContext& ctx, InitFlowLog& log) {
  DriveState& s = ctx.state;
  if (!UploadComplete(s)) return ExecOutcome::Fail(sense::kInvalidParameterList);
  log.Add(false, {ctx.request.mode, s.upload, {ctx.request.code.begin(), ctx.request.code.end()}});
  std::vector<std::uint8_t> boot = s.upload;
  boot.resize(kBootDataBytes, 0xFF);
  const FlashMap map = MapOfUpload(s);
  const auto kept1 = Entry(boot, kBootList1), kept2 = Entry(boot, kBootList2);
  const bool keep = kept1 && kept2 && GoodNativeBlock(s, map, *kept1) && GoodNativeBlock(s, map, *kept2);
  std::vector<std::uint32_t> good;
  for (std::uint32_t b = 0; b < map.NativeBlocks() && good.size() < 4; ++b) {
    if (keep && (b == *kept1 || b == *kept2)) continue;
    if (GoodNativeBlock(s, map, b)) good.push_back(b);
  }
  const std::size_t needed = keep ? 2 : 4;
  if (good.size() < needed) return ExecOutcome::Fail();
  std::size_t next = 0;
  PutList(boot, kBootList1, 8, keep ? *kept1 : good[next++]);
  PutList(boot, kBootList2, 8, keep ? *kept2 : good[next++]);
  PutList(boot, kBitmapList1, 4, good[next++]);
  PutList(boot, kBitmapList2, 4, good[next]);
  boot[kBootPairs] = 1;
  boot[kBitmapPairs] = 1;
  s.boot_data = std::move(boot);
  return ExecOutcome::Ok();
}

ExecOutcome RunInitTwo(InitContext& ctx, InitFlowLog& log) {
  DriveState& s = ctx.state;
  if (!UploadComplete(s) || s.upload.size() < kHiddenQueue + kHiddenQueueBytes ||
      (s.upload[42] & kInitTwoBuffer) == 0)
    return ExecOutcome::Fail(sense::kInvalidParameterList);
  const FlashMap map = MapOfUpload(s);
  for (std::size_t at = kHiddenQueue; at < kHiddenQueue + kHiddenQueueBytes; at += 2) {
    const auto block = Entry(s.upload, at);
    if (block && *block >= map.NativeBlocks()) return ExecOutcome::Fail(sense::kInvalidParameterList);
  }
  log.Add(true, {ctx.request.mode, s.upload, {ctx.request.code.begin(), ctx.request.code.end()}});
  s.boot_data = s.upload;
  s.boot_data.resize(kBootDataBytes, 0xFF);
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
