// The write and read-back tests both engines run on real blocks: a pass over a
// block's pages and whether a repeat-program count holds, the test of a boot
// block candidate, and the recording of boot blocks primary copy first. Each
// engine gives its commands, page lists, status tests and offsets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace dginit_common {

// One read-back of a page: equal to what was written, failed for good, or failed
// in a way that one more read after a pause may mend.
enum class PageCheck { kGood, kBad, kRetry };

// Writes every page of `pages`, then reads each back; a kRetry answer gets one
// more read after `pause`. The pages that read back good.
std::uint32_t CountGoodPages(std::span<const std::uint16_t> pages, const std::function<void(std::uint16_t)>& write,
                             const std::function<PageCheck(std::uint16_t)>& read, const std::function<void()>& pause);

// The good pages of one tested block written once and written with repeats.
struct RepeatProgramResult {
  std::uint32_t once = 0;
  std::uint32_t repeated = 0;
};
// The repeat-program count holds when some block was tested and each tested
// block kept at least 90 % of its pages with repeats.
bool RepeatProgramHolds(std::span<const RepeatProgramResult> results);

// The test of one boot block candidate: `tested` pages written and read back,
// each right after its write (the first failure stops the writing when
// `stop_at_first_failure`) unless verification is `deferred`; then all of them in
// order (stopping at the first failure when so asked). A deferred failure writes
// the `rest` pages and reads the tested pages again without the second read; that
// decides. The block is erased at the end either way.
struct BootTestPlan {
  std::span<const std::uint16_t> tested;
  std::span<const std::uint16_t> rest;
  bool deferred = false;
  bool stop_at_first_failure = false;
};
struct BootTestOps {
  std::function<void(std::uint16_t)> write;
  std::function<PageCheck(std::uint16_t)> read;
  std::function<void()> pause;
  std::function<void()> erase;
  std::function<void()> before_rest;  // optional: a deferred failure is about to write the rest
};
bool TestBootBlock(const BootTestPlan& plan, const BootTestOps& ops);
// A read with one more read after the pause for a kRetry answer when `retry`.
bool ReadBackPage(const BootTestOps& ops, std::uint16_t page, bool retry);

// The two planes a block of pseudo-plane flash is erased in: planes 0 and 1, or
// with four FS planes the pair `plane` lies in.
inline std::array<std::uint8_t, 2> PseudoPlaneHalves(std::uint32_t fs_planes, std::uint8_t plane) {
  const auto first = static_cast<std::uint8_t>(fs_planes == 4 ? plane & 0x02 : 0);
  return {first, static_cast<std::uint8_t>(first + 1)};
}

// The boot block lists of both copies: `required` positions a copy, the first 8
// in the low list (copy x 8 + position), the rest in the high list (copy x 4 +
// position - 8); copy 0 (primary) fills first.
class BootChainRecorder {
 public:
  BootChainRecorder(std::uint32_t required, std::function<void(std::size_t, std::uint16_t)> low,
                    std::function<void(std::size_t, std::uint16_t)> high)
      : required_(required), low_(std::move(low)), high_(std::move(high)) {}
  void Record(std::uint16_t block);
  std::uint32_t copy() const { return copy_; }
  std::uint32_t position() const { return position_; }

 private:
  std::uint32_t required_;
  std::function<void(std::size_t, std::uint16_t)> low_, high_;
  std::uint32_t position_ = 0, copy_ = 0;
};
inline constexpr std::size_t kBootChainLowBlocks = 8;
inline constexpr std::size_t kBootChainBlocks = 12;

}  // namespace dginit_common
