/*
 * Judges pages and boot blocks through callbacks that write, read, pause and erase, so the pass
 * rules stay apart from the hardware. BootChainRecorder separately spreads block numbers over a
 * low and a high table.
 */
#include "dginit_common/flash_tests.h"

#include <algorithm>

namespace dginit_common {

std::uint32_t CountGoodPages(std::span<const std::uint16_t> pages, const std::function<void(std::uint16_t)>& write,
                             const std::function<PageCheck(std::uint16_t)>& read, const std::function<void()>& pause) {
  // All pages are written before the first is read, so later writes can still disturb earlier
  // pages and be noticed.
  for (const std::uint16_t p : pages) write(p);
  std::uint32_t good = 0;
  for (const std::uint16_t p : pages) {
    PageCheck c = read(p);
    if (c == PageCheck::kRetry) {
      pause();
      c = read(p);
    }
    if (c == PageCheck::kGood) ++good;
  }
  return good;
}

bool RepeatProgramHolds(std::span<const RepeatProgramResult> results) {
  return !results.empty() && std::all_of(results.begin(), results.end(), [](const RepeatProgramResult& r) {
    // A repeated count of 180 passes against 200 at first; 179 does not.
    return r.repeated >= r.once * 90 / 100;
  });
}

bool ReadBackPage(const BootTestOps& ops, std::uint16_t page, bool retry) {
  const PageCheck c = ops.read(page);
  if (c == PageCheck::kGood) return true;
  if (!retry || c != PageCheck::kRetry) return false;
  ops.pause();
  return ops.read(page) == PageCheck::kGood;
}

bool TestBootBlock(const BootTestPlan& plan, const BootTestOps& ops) {
  const auto read_all = [&](bool retry) {
    bool ok = true;
    for (const std::uint16_t p : plan.tested) {
      // The read stands left of `&& ok` so that pages after a failure are still read.
      ok = ReadBackPage(ops, p, retry) && ok;
      if (!ok && plan.stop_at_first_failure) break;
    }
    return ok;
  };
  bool ok = true;
  for (const std::uint16_t p : plan.tested) {
    ops.write(p);
    if (plan.deferred) continue;
    ok = ReadBackPage(ops, p, true) && ok;
    if (!ok && plan.stop_at_first_failure) break;
  }
  if (ok || !plan.stop_at_first_failure) ok = read_all(true) && ok;
  // A deferred test gets a second verdict: the remaining pages are written, then the tested ones
  // are read again without retry, and that result replaces the first.
  if (!ok && plan.deferred) {
    if (ops.before_rest) ops.before_rest();
    for (const std::uint16_t p : plan.rest) ops.write(p);
    ok = read_all(false);
  }
  ops.erase();
  return ok;
}

void BootChainRecorder::Record(std::uint16_t block) {
  if (required_ == 0) return;
  if (position_ < kBootChainLowBlocks)
    low_(copy_ * kBootChainLowBlocks + position_, block);
  else
    high_(copy_ * (kBootChainBlocks - kBootChainLowBlocks) + position_ - kBootChainLowBlocks, block);
  // After `required_` blocks the position returns to 0 and the next copy begins, at its own offset
  // in both tables.
  position_ = (position_ + 1) % required_;
  if (position_ == 0) ++copy_;
}

}  // namespace dginit_common
