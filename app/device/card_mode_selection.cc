// Card-mode choice by speed or capacity, and the capacity block count.
#include "device/card_mode_selection.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "device/device_exception.h"
#include "device/flash_geometry.h"

namespace qv::device {
namespace {

constexpr std::uint32_t kSwapCodeNotFound = 63043;  // "Swap Code NOT Found"
constexpr std::uint32_t kRetryCodeFailed = 61113;   // "Load Retry code Failed"
constexpr std::uint32_t kBitmapFailed = 63053;      // "Read / Parse BitMap Fail"
constexpr std::int64_t kDefaultCapacityMB = 965;

std::int32_t ClampCount(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::int32_t>::max()));
}

// The first bin capacity at most `available`, or `fallback`.
std::uint64_t FirstBinWithin(const std::vector<std::uint64_t>& bins, std::uint64_t available,
                             std::uint64_t fallback) {
  // Takes the first match in list order, so the result is the largest fitting bin only if the list
  // is sorted downwards.
  for (std::uint64_t bin : bins)
    if (bin <= available) return bin;
  return fallback;
}

// Some bin must lie between `best` and what the mode offers: with best 1,000 and 1,500 available,
// a bin of 1,200 accepts the mode, while 900 and 1,600 do not.
bool CandidateAccepted(const ModeChoice& choice, const ModeFit& fit, std::uint64_t best) {
  if (choice.bin_sectors.empty()) return true;
  const std::uint64_t available = fit.Available();
  return std::any_of(choice.bin_sectors.begin(), choice.bin_sectors.end(),
                     [&](std::uint64_t bin) { return bin <= available && bin >= best; });
}

// Whether `mode` could run on the drive as the last evaluation left it.
bool Runnable(const ModeChoice& choice, int mode, std::uint8_t fs_plane) {
  // The baseline is left out because it was already measured and is the result when no candidate
  // is accepted.
  if (mode < 1 || mode > 15 || mode == choice.baseline) return false;
  return choice.ce_count >= GetCEWayCount(mode) && fs_plane >= GetPlaneCount(mode) &&
         choice.has_codes(mode);
}

}  // namespace

std::optional<std::int32_t> TargetCapacityBlocks(const CapacityBlocksInput& in,
                                                 std::uint32_t block_sectors) {
  if (block_sectors == 0) return std::nullopt;
  const std::int64_t e = block_sectors;
  const std::int64_t hidden = std::max(in.hidden_mb, 0);
  auto sectors = [](std::int64_t mb) { return std::max<std::int64_t>(mb, 0) * kSectorsPerMB; };
  // Adding e - 1 rounds up: 965 MiB in blocks of 4,096 sectors is 482.5, so 483 blocks.
  auto ceil_blocks = [&](std::int64_t mb) { return (sectors(mb) + e - 1) / e; };
  switch (in.type) {
    case 1:
      return ClampCount(ceil_blocks(hidden + kDefaultCapacityMB) - in.extra_reserve);
    case 3:
      return ClampCount(ceil_blocks(hidden + in.max_mb));
    case 4: {
      // Rounds down and then adds one, so 2 MiB in blocks of 4,096 sectors gives 2, while less
      // than one whole block gives 0.
      const std::int64_t q = sectors(hidden + (in.fat_reserve ? 2 : 0)) / e;
      return ClampCount(q != 0 ? q + 1 : 0);
    }
    default:
      return std::nullopt;
  }
}

float ParsePercentage(std::u16string_view text) {
  std::string ascii;
  for (char16_t c : text) {
    if (c == 0 || c >= 0x80) break;
    ascii.push_back(static_cast<char>(c));
  }
  const auto start = ascii.find_first_not_of(" \t\n\v\f\r");
  if (start == std::string::npos) return 0.0f;
  const char* first = ascii.data() + start;
  // std::from_chars takes no leading plus sign, so it is skipped by hand. Text after the number is
  // ignored: "12.5%" reads as 12.5.
  if (*first == '+') ++first;
  float value = 0.0f;
  const auto [end, error] = std::from_chars(first, ascii.data() + ascii.size(), value);
  return error == std::errc() ? value : 0.0f;
}

std::uint64_t ChangeTypeTarget(std::uint64_t full_sectors, float percent) {
  // The integer division drops a partial MiB first: 1,000,000 sectors are 488 MiB, and 50 percent
  // gives 244 MiB, or 499,712 sectors.
  const float scaled = static_cast<float>(full_sectors / kSectorsPerMB) * percent;
  if (!(scaled > 0.0f)) return 0;  // also NaN
  constexpr float kLimit = 1.8e19f;
  // Converting a float beyond the 64-bit range is undefined behaviour, so large values are capped
  // before the cast; the min below keeps the multiplication from overflowing.
  const auto t = scaled >= kLimit ? std::uint64_t{18000000000000000000u}
                                  : static_cast<std::uint64_t>(scaled);
  return std::min(t / 100, std::numeric_limits<std::uint64_t>::max() / kSectorsPerMB) *
         kSectorsPerMB;
}

// Measures the baseline, returns 255 if it rules out a change, then walks the candidates and
// returns the first accepted one. If none is accepted the result is the baseline itself, not 255.
std::uint8_t ChooseCardMode(const ModeChoice& choice) {
  const ModeFit base = choice.evaluate(choice.baseline);
  switch (base.kind) {
    case ModeFit::Kind::kNoSwapCode: throw CTQDeviceException(false, kSwapCodeNotFound);
    case ModeFit::Kind::kNoRetryCode: throw CTQDeviceException(false, kRetryCodeFailed);
    case ModeFit::Kind::kNoBlockStatus: throw CTQDeviceException(false, kBitmapFailed);
    case ModeFit::Kind::kNoCapacity: return kNoCardMode;
    case ModeFit::Kind::kMeasured: break;
  }
  // This must come before Available(), whose 16-bit subtraction would wrap to a large count if the
  // reserve exceeded the good blocks.
  if (!base.Fits()) return kNoCardMode;
  const std::uint64_t available = base.Available();
  // Speed needs room above the target; capacity is wanted only below it.
  if (choice.for_speed ? base.target >= available : available >= base.target) return kNoCardMode;
  const std::uint64_t best = FirstBinWithin(choice.bin_sectors, available, base.target);
  std::uint8_t fs_plane = base.fs_plane;
  for (std::size_t n = 0; n < kCardModeCandidates; ++n) {
    // Speed walks from position 14 down to 0, capacity from 0 up; with 10 candidates, positions 10
    // to 14 are skipped.
    const std::size_t position = choice.for_speed ? kCardModeCandidates - 1 - n : n;
    if (position >= choice.candidates.size()) continue;
    const int mode = choice.candidates[position];
    if (!Runnable(choice, mode, fs_plane)) continue;
    const ModeFit fit = choice.evaluate(mode);
    if (fit.kind == ModeFit::Kind::kNoBlockStatus) throw CTQDeviceException(false, kBitmapFailed);
    if (fit.kind == ModeFit::Kind::kNoCapacity) break;
    // Missing swap or retry code only skips a candidate, whereas for the baseline it throws.
    if (fit.kind != ModeFit::Kind::kMeasured) continue;
    // Updated even if this mode is then turned down, so the plane check of the next candidate
    // depends on the order of evaluation.
    fs_plane = fit.fs_plane;
    if (fit.Fits() && CandidateAccepted(choice, fit, best)) return static_cast<std::uint8_t>(mode);
  }
  return static_cast<std::uint8_t>(choice.baseline);
}

}  // namespace qv::device
