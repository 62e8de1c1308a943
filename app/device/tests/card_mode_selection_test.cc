// The card-mode choice with hand-made measurements of each mode, the capacity
// target and the capacity block count.
#include "device/card_mode_selection.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "device/device_exception.h"

namespace qv::device {
namespace {

using Kind = ModeFit::Kind;

// Leaves kind at its default, which the choice takes as a usable measurement. With 512 sectors a
// block, the room is (good - reserve) x 512. The default of four planes keeps the plane rule from
// barring a candidate unless a test passes less.
ModeFit Measured(std::int32_t good, std::uint64_t reserve, std::uint64_t target,
                 std::uint8_t fs_plane = 4) {
  ModeFit fit;
  fit.good = good;
  fit.reserve = reserve;
  fit.block_sectors = 512;
  fit.target = target;
  fit.fs_plane = fs_plane;
  return fit;
}
// Sets only the kind, so the expected outcome must follow from it and not from the counts.
ModeFit Failed(Kind kind) {
  ModeFit fit;
  fit.kind = kind;
  return fit;
}

// A choice over hand-made measurements; records which modes were evaluated.
struct Chooser {
  // Positions after the modes given to the constructor hold 255 and must be passed over.
  std::array<std::uint8_t, kCardModeCandidates> list{};
  std::map<int, ModeFit> fits;
  std::vector<int> without_codes;
  std::vector<std::uint64_t> bins;
  std::vector<int> evaluated;
  int ces = 4;

  // The copy has no bounds check: pass at most kCardModeCandidates modes.
  Chooser(std::initializer_list<std::uint8_t> modes) {
    list.fill(255);
    std::copy(modes.begin(), modes.end(), list.begin());
  }
  // Runs the real choice with callbacks into this object. The evaluated list grows over calls and
  // is not cleared, so each test case starts with a fresh Chooser.
  std::uint8_t Choose(bool for_speed, int baseline = 1) {
    ModeChoice c;
    c.for_speed = for_speed;
    c.baseline = baseline;
    c.candidates = list;
    c.ce_count = ces;
    c.bin_sectors = bins;
    c.has_codes = [this](int m) {
      return std::find(without_codes.begin(), without_codes.end(), m) == without_codes.end();
    };
    // Records the mode before the lookup. A mode without a measurement makes at() throw
    // std::out_of_range, so a test fails if the choice evaluates a mode it should have left alone.
    c.evaluate = [this](int m) {
      evaluated.push_back(m);
      return fits.at(m);
    };
    return ChooseCardMode(c);
  }
};

// Gives nullopt if nothing is thrown, which then fails the comparison with a code. Each device
// exception must also report that no rollback is wanted.
std::optional<std::uint32_t> ThrownCode(Chooser& chooser, bool for_speed, int baseline = 1) {
  try {
    chooser.Choose(for_speed, baseline);
  } catch (const CTQDeviceException& e) {
    EXPECT_FALSE(e.Rollback());
    return e.ErrorCode();
  }
  return std::nullopt;
}

// Mode 1 at 512 sectors a block: 1,000 good blocks, 100 reserved: 460,800
// sectors available.
constexpr std::uint64_t kBaseAvailable = 900 * 512;

// The baseline is measured first. Its 460,800 sectors exceed the target of 400,000, so the search
// starts at 7, the last mode listed. That one fits and ends the search, so 2 is not measured.
TEST(CardModeChoice, SpeedTriesTheListFromTheLastPosition) {
  Chooser c({4, 2, 7});
  c.fits[1] = Measured(1000, 100, 400000);
  c.fits[7] = Measured(1000, 100, 400000);
  c.fits[2] = Measured(1000, 100, 400000);
  EXPECT_EQ(c.Choose(true), 7);
  EXPECT_EQ(c.evaluated, (std::vector<int>{1, 7}));
}

// Baseline 5 has 460,800 sectors, below 500,000, so a search starts. Mode 4 has 1,000 x 512 =
// 512,000 and is taken at once; 2 and 7 have no measurement and would throw if tried.
TEST(CardModeChoice, CapacityTriesTheListFromTheFirstPosition) {
  Chooser c({4, 2, 7});
  c.fits[5] = Measured(1000, 100, 500000);  // the current mode falls short
  c.fits[4] = Measured(1100, 100, 500000);
  EXPECT_EQ(c.Choose(false, 5), 4);
  EXPECT_EQ(c.evaluated, (std::vector<int>{5, 4}));
}

// A result of 255 means no search was made. Speed needs room strictly above the target, capacity a
// strict shortfall, so an exact match gives 255 for both.
TEST(CardModeChoice, TheBaselineDecidesWhetherToLook) {
  struct Case {
    const char* what;
    bool for_speed;
    ModeFit base;
    std::uint8_t expected;
  };
  const Case cases[] = {
      {"speed: exactly the target", true, Measured(1000, 100, kBaseAvailable), 255},
      {"speed: below the target", true, Measured(1000, 100, kBaseAvailable + 1), 255},
      {"speed: the reserve exceeds the good blocks", true, Measured(99, 100, 1), 255},
      {"speed: no capacity", true, Failed(Kind::kNoCapacity), 255},
      {"speed: room above the target", true, Measured(1000, 100, kBaseAvailable - 1), 1},
      {"capacity: reaches the target", false, Measured(1000, 100, kBaseAvailable), 255},
      {"capacity: falls short", false, Measured(1000, 100, kBaseAvailable + 1), 6},
      {"capacity: no capacity", false, Failed(Kind::kNoCapacity), 255},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Chooser c({});  // an empty list gives the baseline back
    // Speed cases run with baseline 1 and capacity cases with baseline 6, so both get the same
    // measurement.
    c.fits[1] = k.base;
    c.fits[6] = k.base;
    EXPECT_EQ(c.Choose(k.for_speed, k.for_speed ? 1 : 6), k.expected);
  }
}

// The throw must come before any candidate is tried: mode 4 is listed but has no measurement. A
// baseline without capacity is not among these cases, as it gives 255 instead.
TEST(CardModeChoice, BaselineFailuresThrowTheirCodes) {
  const std::pair<Kind, std::uint32_t> cases[] = {
      {Kind::kNoSwapCode, 63043}, {Kind::kNoRetryCode, 61113}, {Kind::kNoBlockStatus, 63053}};
  for (auto [kind, code] : cases) {
    Chooser c({4});
    c.fits[1] = Failed(kind);
    EXPECT_EQ(ThrownCode(c, true), code);
  }
}

TEST(CardModeChoice, CandidatesThatCannotRunAreSkippedUnevaluated) {
  Chooser c({4, 7, 2, 13, 16, 0, 1});
  c.ces = 1;
  c.without_codes = {13};
  c.fits[1] = Measured(1000, 100, 400000, 2);
  c.fits[4] = Measured(1000, 100, 400000);
  // 1 is the baseline; 0 and 16 are no modes; 13 has no codes; 2 needs two CEs;
  // 7 needs four planes where the baseline's trial copy has two.
  EXPECT_EQ(c.Choose(true), 4);
  // Skipping has to be decided before evaluate is called. Mode 4 stands first in the list, so it
  // is reached only after all the others have been passed over.
  EXPECT_EQ(c.evaluated, (std::vector<int>{1, 4}));
}

// The same failure weighs differently here than on the baseline: a missing swap code only moves
// the search on to the next candidate, while no capacity ends it and keeps the baseline.
TEST(CardModeChoice, CandidateOutcomes) {
  struct Case {
    const char* what;
    ModeFit second;  // the candidate tried first (list position 1)
    std::uint8_t expected;
    std::vector<int> evaluated;
  };
  const Case cases[] = {
      {"too small: the next one is tried", Measured(100, 101, 1), 4, {1, 7, 4}},
      {"missing code after the table change", Failed(Kind::kNoSwapCode), 4, {1, 7, 4}},
      {"no capacity: stop with the baseline", Failed(Kind::kNoCapacity), 1, {1, 7}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Chooser c({4, 7});
    c.fits[1] = Measured(1000, 100, 400000);
    c.fits[7] = k.second;
    c.fits[4] = Measured(1000, 100, 400000);
    EXPECT_EQ(c.Choose(true), k.expected);
    EXPECT_EQ(c.evaluated, k.evaluated);
  }
  // A missing block status throws for a candidate just as it does for the baseline, even though
  // mode 4 could still be tried.
  Chooser c({4, 7});
  c.fits[1] = Measured(1000, 100, 400000);
  c.fits[7] = Failed(Kind::kNoBlockStatus);
  EXPECT_EQ(ThrownCode(c, true), 63053u);
}

// With 700 good blocks the candidate has 307,200 sectors, less than its own target of 400,000, and
// is still chosen: with bins given, the bin reached decides. When the only candidate falls to a
// lower bin, the baseline is returned.
TEST(CardModeChoice, BinGradingWantsABinAtLeastAsLargeAsTheBaselines) {
  // The baseline's 460,800 sectors hold the 300,000-sector bin first.
  struct Case {
    std::int32_t candidate_good;
    std::uint8_t expected;
  };
  const Case cases[] = {
      {900, 4},  // 800 x 512 = 409,600: holds the 300,000 bin
      {700, 4},  // 600 x 512 = 307,200: still holds it
      {600, 1},  // 500 x 512 = 256,000: only the 100,000 bin, below the best
  };
  for (const Case& k : cases) {
    Chooser c({4});
    c.bins = {500000, 300000, 100000};
    c.fits[1] = Measured(1000, 100, 400000);
    c.fits[4] = Measured(k.candidate_good, 100, 400000);
    EXPECT_EQ(c.Choose(true), k.expected) << k.candidate_good;
  }
}

// The block difference is cut to 16 bits before it is multiplied: 69,900 becomes 4,364, giving
// 2,234,368 sectors.
TEST(CardModeChoice, AvailableSectorsAreSixteenBitBlocksTimesTheBlockSize) {
  EXPECT_EQ(Measured(1000, 100, 0).Available(), kBaseAvailable);
  EXPECT_EQ(Measured(70000, 100, 0).Available(), std::uint64_t{(69900 - 65536) * 512});
  // A reserve equal to the good blocks still fits, though no sectors are left over.
  EXPECT_TRUE(Measured(100, 100, 0).Fits());
  EXPECT_FALSE(Measured(99, 100, 0).Fits());
  // The reserve is unsigned, so a plain comparison would turn -1 into a huge count and let it fit.
  EXPECT_FALSE(Measured(-1, 0, 0).Fits());
}

TEST(ChangeTypeTarget, WholeMiBTimesThePercentage) {
  constexpr std::uint64_t kFull = 7864320;  // 3,840 MiB
  EXPECT_EQ(ChangeTypeTarget(kFull, 90.0f), 3456u * 2048);
  // 3,840 x 92.5 = 355,200; / 100 = 3,552.
  EXPECT_EQ(ChangeTypeTarget(kFull, 92.5f), 3552u * 2048);
  // 3,840 x 0.99 = 3,801.6, truncated to 3,801; / 100 = 38.
  EXPECT_EQ(ChangeTypeTarget(kFull + 2047, 0.99f), 38u * 2048);
  // Zero, negative and NaN percentages all give no target. NaN has to be caught before the
  // conversion, since turning it into an integer is undefined in C++.
  EXPECT_EQ(ChangeTypeTarget(kFull, 0.0f), 0u);
  EXPECT_EQ(ChangeTypeTarget(kFull, -5.0f), 0u);
  EXPECT_EQ(ChangeTypeTarget(kFull, std::numeric_limits<float>::quiet_NaN()), 0u);
  // The product is far beyond 64 bits, so the conversion needs a limit. The test asks only that
  // the target does not collapse to zero.
  EXPECT_GT(ChangeTypeTarget(std::numeric_limits<std::uint64_t>::max(), 1e30f), 0u);
}

// Leading blanks, a plus sign and an exponent are accepted, and reading stops at the percent sign.
// Text without a number gives 0, which ChangeTypeTarget turns into a target of 0.
TEST(ChangeTypeTarget, PercentageTextAsScanfReadsIt) {
  EXPECT_FLOAT_EQ(ParsePercentage(u"90"), 90.0f);
  EXPECT_FLOAT_EQ(ParsePercentage(u"  +92.5%"), 92.5f);
  EXPECT_FLOAT_EQ(ParsePercentage(u"7e1"), 70.0f);
  EXPECT_FLOAT_EQ(ParsePercentage(u"abc"), 0.0f);
  EXPECT_FLOAT_EQ(ParsePercentage(u""), 0.0f);
}

// Type 1 starts from 965 MiB: at 2,048 sectors a block that is 965 blocks, less 2 reserved, 963.
// Type 3 takes its maximum: 1,000 x 2,048 / 3,000 = 682.7, which gives 683. Results are held
// between 0 and the largest 32-bit signed value, and nullopt tells the caller to keep its count.
TEST(CapacityBlocks, BySettingType) {
  struct Case {
    const char* what;
    CapacityBlocksInput in;
    std::uint32_t block_sectors;
    std::optional<std::int32_t> expected;
  };
  const Case cases[] = {
      {"type 1", {.type = 1, .extra_reserve = 2}, 2048, 963},
      {"type 3", {.type = 3, .max_mb = 1000}, 3000, 683},
      {"type 4, small blocks", {.type = 4, .fat_reserve = true}, 1024, 5},
      {"type 4, large blocks", {.type = 4, .fat_reserve = true}, 8192, 0},
      {"type 4 without the reserve", {.type = 4}, 1024, 0},
      {"type 2 keeps the count", {.type = 2}, 2048, std::nullopt},
      {"no block size keeps the count", {.type = 1}, 0, std::nullopt},
      // The hidden area counts in MiB like the rest: 100 + 965 MiB at 1 MiB a block.
      {"type 1 with a hidden area", {.type = 1, .extra_reserve = 2, .hidden_mb = 100}, 2048, 1063},
      {"type 4 with a hidden area", {.type = 4, .hidden_mb = 6}, 4096, 4},
      // 3,000,965 MiB is beyond 32 bits in sectors.
      {"large hidden area", {.type = 1, .hidden_mb = 3000000}, 2048, 3000965},
      {"type 3, large", {.type = 3, .max_mb = 2000000000, .hidden_mb = 2000000000}, 1,
       std::numeric_limits<std::int32_t>::max()},
      {"reserve above the count", {.type = 1, .extra_reserve = 255}, 65535 * 255, 0},
      {"negative maximum", {.type = 3, .max_mb = -5}, 2048, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TargetCapacityBlocks(c.in, c.block_sectors), c.expected);
  }
}

}  // namespace
}  // namespace qv::device
