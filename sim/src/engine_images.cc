/*
 * Registers simulated outcomes for the init code images a host runs on the drive, picked by
 * opcode, address, mode and the tag the code starts with. A behaviour may refuse code of the wrong
 * length, then compare the retry code spliced into it with the section in the drive's boot data,
 * and then change the boot data or simply succeed. A splice mismatch does not fail the command: it
 * goes to a log shared by the behaviours of one register call, which returns that log for the
 * caller to read.
 */
#include "sim/engine_images.h"

#include <algorithm>
#include <numeric>

#include "sim/drive_state.h"
#include "sim/vendor_command.h"

namespace sim {
namespace {

constexpr std::size_t kSector = 512;
constexpr std::size_t kSectionSizes = 258;  // boot info, zone gap, user page, strong page, bad column, retry code
// The five size bytes before this one, 258 to 262, add up to the sector at which the retry code
// starts.
constexpr std::size_t kRetryCodeSize = 263;
constexpr std::uint16_t kRunAddress = 0x9000;
constexpr std::size_t kMainCodeBytes = 32 * kSector;
constexpr std::size_t kEntryCodeBytes = 6 * kSector;

std::vector<std::uint8_t> Prefix(const ImageTag& tag) { return {tag.begin(), tag.end()}; }

// The code must come whole: a controller runs what it was given from its start.
InitBehaviour Sized(std::size_t bytes, InitBehaviour then) {
  // A longer image is refused as well as a shorter one. `then` does not run on a refusal, so such
  // an image leaves neither a log entry nor a change of state.
  return [bytes, then = std::move(then)](InitContext& ctx) {
    if (ctx.request.code.size() != bytes) return ExecOutcome::Fail(sense::kInvalidField);
    return then(ctx);
  };
}

// The host's last boot-data upload becomes the boot data; before any upload the
// boot data stays.
InitBehaviour TakeUpload() {
  return [](InitContext& ctx) {
    // EchoUploadToBootData fills the boot data with 0xFF before it copies, so running it with an
    // empty upload would wipe what is there.
    if (ctx.state.upload.empty()) return ExecOutcome::Ok();
    return behaviour::EchoUploadToBootData()(ctx);
  };
}

}  // namespace

void SpliceLog::Checked(std::string image) {
  std::lock_guard<std::mutex> lock(mu_);
  checked_.push_back(std::move(image));
}

void SpliceLog::Mismatch(std::string text) {
  std::lock_guard<std::mutex> lock(mu_);
  mismatches_.push_back(std::move(text));
}

// Returns a copy taken under the lock, so the caller can walk it while behaviours go on adding
// entries.
std::vector<std::string> SpliceLog::CheckedImages() const {
  std::lock_guard<std::mutex> lock(mu_);
  return checked_;
}

std::vector<std::string> SpliceLog::Mismatches() const {
  std::lock_guard<std::mutex> lock(mu_);
  return mismatches_;
}

// Gives the byte range of the retry code inside the boot data. Earlier sizes of 4, 0, 1, 1 and 0
// sectors put it at 6 * 512 = 3072. Boot data too short for the size byte, or for the section
// itself, gives a default place.
SectionPlace RetryCodePlace(std::span<const std::uint8_t> boot) {
  if (boot.size() <= kRetryCodeSize) return {};
  // The std::size_t start value makes the sum a std::size_t; summing in the element type would
  // wrap past 255 sectors.
  const std::size_t before =
      std::accumulate(boot.begin() + kSectionSizes, boot.begin() + kRetryCodeSize, std::size_t{0});
  const std::uint8_t sectors = boot[kRetryCodeSize];
  // A size byte of 0xFF stands for no section and gives length 0.
  SectionPlace place{before * kSector, sectors == 0xFF ? 0 : std::min<std::size_t>(sectors * kSector, kSpliceMaxBytes)};
  if (place.offset + place.length > boot.size()) return {};
  return place;
}

namespace behaviour {

// Wraps `then` with a comparison of the code from kSpliceOffset on against the retry code in the
// boot data. The comparison comes first because `then` may replace the boot data, as TakeUpload
// does. The outcome is that of `then`, whatever the log received.
InitBehaviour CheckSplice(std::shared_ptr<SpliceLog> log, std::string image, InitBehaviour then,
                          SectionPlacer placer) {
  return [log = std::move(log), image = std::move(image), then = std::move(then), placer](InitContext& ctx) {
    const SectionPlace place = placer(ctx.state.boot_data);
    const std::span<const std::uint8_t> code = ctx.request.code;
    log->Checked(image);
    // This also keeps the comparison below inside the code. With a length of 0 the code need only
    // reach kSpliceOffset, and nothing is compared.
    if (code.size() < kSpliceOffset + place.length) {
      log->Mismatch(image + ": " + std::to_string(code.size()) + " bytes hold no retry code");
    } else {
      const auto want = ctx.state.boot_data.begin() + static_cast<std::ptrdiff_t>(place.offset);
      const auto got = code.begin() + kSpliceOffset;
      // Only the first difference is reported, counted from the start of the code: a wrong third
      // byte of the section is byte kSpliceOffset + 2.
      const auto diff = std::mismatch(got, got + static_cast<std::ptrdiff_t>(place.length), want);
      if (diff.first != got + static_cast<std::ptrdiff_t>(place.length))
        log->Mismatch(image + ": byte " + std::to_string(kSpliceOffset + (diff.first - got)) +
                      " differs from the retry code");
    }
    return then(ctx);
  };
}

}  // namespace behaviour

// Finds the retry code where some parts have a fixed size. Sizes of 4, 1, 1 and 2 before it give
// 2048 + 512 + 3072 + 1024 = 6656: the two middle bytes are flags, so their value does not scale
// the part.
SectionPlace K537RetryCodePlace(std::span<const std::uint8_t> boot) {
  constexpr std::size_t kParts = 258;
  constexpr std::size_t kRetryCodePart = 4;
  // Each part's bytes: a sector count, or a flag with its fixed size.
  constexpr std::size_t kFlagBytes[] = {0, 512, 3072, 0, 0, 512, 0};
  if (boot.size() < kParts + std::size(kFlagBytes)) return {};
  std::size_t at = 0;
  for (std::size_t part = 0; part < kRetryCodePart; ++part) {
    const std::uint8_t size = boot[kParts + part];
    // Both values mean that the part takes no room, so a flag part adds its fixed size only when
    // its byte is something else.
    if (size == 0 || size == 0xFF) continue;
    at += kFlagBytes[part] != 0 ? kFlagBytes[part] : size * kSector;
  }
  const std::uint8_t sectors = boot[kParts + kRetryCodePart];
  SectionPlace place{at,
                     sectors == 0 || sectors == 0xFF ? 0 : std::min<std::size_t>(sectors * kSector, kSpliceMaxBytes)};
  if (place.offset + place.length > boot.size()) return {};
  return place;
}

// The two images at kRunAddress are told apart by their tags, and the compare code also by its
// mode. The USB init code has no exact length to meet, so a short one is logged as a mismatch and
// still succeeds.
std::shared_ptr<SpliceLog> RegisterK537EngineImages(BehaviourRegistry& registry, K537ImageOptions options) {
  constexpr std::uint16_t kUsbInitAddress = 0x8000;
  constexpr std::size_t kSearchCodeBytes = 10 * kSector;
  constexpr std::size_t kCompareBytes = 16 * kSector;
  constexpr std::uint8_t kCacheTestMode = 6;
  auto log = std::make_shared<SpliceLog>();
  registry.Register(InitCodeKind::kInitMain, ExecMatch{op::kExecInitCode, kUsbInitAddress, {}, Prefix(kK537UsbInitTag)},
                    behaviour::CheckSplice(log, "USB init code", behaviour::Succeed(), K537RetryCodePlace));
  registry.Register(InitCodeKind::kInitEntry, ExecMatch{op::kExecInitCode, kRunAddress, {}, Prefix(kK537SearchCodeTag)},
                    Sized(kSearchCodeBytes, behaviour::Succeed()));
  // The lambda below takes its own copy, so the pairs last as long as the registered behaviour.
  auto pairs = std::move(options.failing_cache_pairs);
  // A code run, not the QV520's compare command.
  registry.Register(InitCodeKind::kOther,
                    ExecMatch{op::kExecInitCode, kRunAddress, kCacheTestMode, Prefix(kK537CompareCodeTag)},
                    Sized(kCompareBytes, [pairs](InitContext& ctx) {
                      // The order counts: a listed pair {1, 2} fails a run with p2 = 1 and p7 = 2,
                      // but not the reverse.
                      const std::array<std::uint8_t, 2> pair{ctx.request.p2, ctx.request.p7};
                      if (std::find(pairs.begin(), pairs.end(), pair) != pairs.end()) return ExecOutcome::Fail();
                      return ExecOutcome::Ok();
                    }));
  return log;
}

std::shared_ptr<SpliceLog> RegisterEngineImages(BehaviourRegistry& registry) {
  // The behaviours hold the log too, so it stays valid for them if the caller drops the returned
  // pointer.
  auto log = std::make_shared<SpliceLog>();
  // The length check is outermost and the upload is taken last, so main code of a wrong length
  // leaves the boot data as it was.
  registry.Register(InitCodeKind::kInitMain,
                    ExecMatch{op::kExecInitCode, kRunAddress, {}, Prefix(kEngineMainCodeTag)},
                    Sized(kMainCodeBytes, behaviour::CheckSplice(log, "main init code", TakeUpload())));
  registry.Register(InitCodeKind::kInitEntry,
                    ExecMatch{op::kExecInitCode, kRunAddress, {}, Prefix(kEngineEntryCodeTag)},
                    Sized(kEntryCodeBytes, behaviour::Succeed()));
  registry.Register(InitCodeKind::kFourthStage, ExecMatch{op::kInitDg, {}, {}, Prefix(kEngineFourthStageTag)},
                    behaviour::CheckSplice(log, "fourth-stage code", behaviour::SortingFirmware()));
  return log;
}

}  // namespace sim
