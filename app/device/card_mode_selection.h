// Choosing the card mode that gives the drive more speed or more capacity, and
// the block count a capacity setting needs. Pure functions: the device object
// (device/k641a.h) evaluates each mode on the drive and hands the results in.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "device/hidden_blocks.h"

namespace qv::device {

inline constexpr std::uint8_t kNoCardMode = 255;
inline constexpr std::size_t kCardModeCandidates = 15;

// --- Capacity block count -----------------------------------------------------------

struct CapacityBlocksInput {
  std::uint8_t type = 0;          // `Type` of section Capacity
  std::uint8_t extra_reserve = 0; // `ExtraReserve`
  std::int32_t max_mb = 0;        // `Max`
  std::int32_t hidden_mb = 0;     // `HiddenAreaSize`, 0 when the hidden area is off
  bool fat_reserve = false;       // one FAT LUN on a drive without boot-block bitmaps
};
// The blocks that the capacity setting asks for, in 64-bit arithmetic, each MiB
// turned into sectors once; clamped to 0..INT32_MAX. None when the type leaves
// the count as it is or `block_sectors` is 0.
std::optional<std::int32_t> TargetCapacityBlocks(const CapacityBlocksInput& in,
                                                 std::uint32_t block_sectors);

// --- Capacity target of a card-mode change ------------------------------------------

// `ChangeTypePercentage` read as "%f" does: leading white space, a decimal
// number; 0 when the text holds none.
float ParsePercentage(std::u16string_view text);
// Sectors the drive must still give: (whole MiB of `full_sectors` x percent,
// truncated, / 100) x 2,048.
std::uint64_t ChangeTypeTarget(std::uint64_t full_sectors, float percent);

// --- Evaluating and choosing a mode ----------------------------------------------

// What one mode gives, as the device measured it.
struct ModeFit {
  enum class Kind {
    kMeasured,       // the numbers below hold
    kNoSwapCode,     // the firmware bin has no swap code for the mode
    kNoRetryCode,    // ... or no read-retry code
    kNoBlockStatus,  // the block status of the mode could not be computed
    kNoCapacity,     // no target or block size (capacity or block sectors missing)
  };
  Kind kind = Kind::kMeasured;
  std::int32_t good = 0;           // G
  std::uint64_t reserve = 0;       // R = P + D + S + hidden area blocks + 7
  std::uint32_t block_sectors = 0;
  std::uint64_t target = 0;        // T
  std::uint8_t fs_plane = 0;       // boot byte 33 bits 0-2 of the mode's trial copy

  bool Fits() const {
    return kind == Kind::kMeasured && good >= 0 && reserve <= static_cast<std::uint64_t>(good);
  }
  // (G - R, 16-bit) x block sectors.
  std::uint64_t Available() const {
    const auto left = static_cast<std::uint16_t>(static_cast<std::uint64_t>(good) - reserve);
    return std::uint64_t{left} * block_sectors;
  }
};

struct ModeChoice {
  bool for_speed = true;   // speed: baseline 1, list from the last position
  int baseline = 1;        // the current mode for capacity
  std::span<const std::uint8_t> candidates;  // 15 positions; fewer are taken as empty
  int ce_count = 0;        // CEs with the first flash ID
  std::vector<std::uint64_t> bin_sectors;  // empty without bin grading
  // Whether the firmware bin of the current table holds both codes of a mode.
  std::function<bool(int)> has_codes;
  std::function<ModeFit(int)> evaluate;
};

// The chosen mode, or 255 when the baseline does not allow a change. Throws
// CTQDeviceException (no rollback) with 63043, 61113 or 63053 for a baseline
// without swap code, without read-retry code or without block status, and 63053
// for a candidate without block status.
std::uint8_t ChooseCardMode(const ModeChoice& choice);

}  // namespace qv::device
