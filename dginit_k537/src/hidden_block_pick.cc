// One pick of a system or reserved block: the walk over the native positions of
// a range, level by level, through the bitmaps the selector names, verifying the
// candidates, and the marking of the block taken.
#include <algorithm>

#include "dginit_common/block_bitmaps.h"
#include "dginit_k537/dginit_k537.h"
#include "reservation.h"

namespace {

namespace r = dginit_k537;
using dginit_common::bitmaps::Bits;

constexpr std::uint32_t kTopLevel = 15;
constexpr std::uint32_t kVerifyLimit = 20;       // verifies of HTestNone in one pick
constexpr std::uint32_t kPositionsPerProgress = 100;
constexpr float kProgress = 0.8f;
constexpr std::uint32_t kSinglePassLimit = 4;    // H-test failures of one pick
constexpr std::uint32_t kOtherLimit = 99999;
constexpr std::size_t kAltEraseOptionByte = 13;  // CIS option byte: bit 4 the alternate erase
constexpr std::uint8_t kAltEraseBit = 0x10;
constexpr std::uint8_t kFlagSecondTable = 0x08;  // m_bSortFlags / BootInfo bSortFlags
constexpr std::uint8_t kFlagSlcLevels = 0x10;
constexpr std::uint32_t kAltZonePages = 384;

Bits BitsOf(std::span<std::uint8_t> bytes) { return Bits(bytes.data(), bytes.size()); }

}  // namespace

// Returns 1 with the cursor on the block taken, or 0 with the cursor untouched when the range is
// exhausted, progress is stopped or too many H-tests fail. The selector is both input and output:
// the walk may toggle its third-bitmap bit or clear its verify bit, and the caller sees the
// result.
int CDgInitK537::DoAssignHiddenBlock_UsingVxBitmapTbl(_stVxBlock_K537* cursor, std::uint8_t* pattern,
                                                      std::uint8_t* read, std::uint8_t* selector, int link_or_data,
                                                      std::uint8_t ce, std::uint16_t partner,
                                                      eDgInitK537_HiddenHTestType_t type, int* htest_failed) {
  VxShape s;
  // s.n divides every position further down, so a zero group count has to leave here.
  if (cursor == nullptr || selector == nullptr || m_pVXBitTbl == nullptr || !VxGeometry(s) || s.n == 0) return 0;
  const qv::K537BootInfo b = Boot();
  _stVXBitTbl_K537& t = *m_pVXBitTbl;
  const bool two_table = IsED3TwoTable();
  const bool random_dummy = IsRandomDummy();
  const std::uint32_t span = s.zones * 256;
  const bool ce_case = (b.bSpecialCase() & 0x03) != 0 && (*selector & r::kSelectorListPick) != 0;
  // With a span of 1024 positions and ce 1, the range ends at 2048 and later passes restart at
  // 1024 if there are several CEs; outside this case it is 0 to 1024.
  const std::uint32_t end = ce_case ? (ce + 1u) * span : span;
  const std::uint32_t restart = ce_case && s.ces > 1 ? ce * span : 0;
  std::uint32_t from = cursor->wIndex;
  // A pick resuming inside the range keeps the level the last one reached; one at the start of the
  // range begins again at level 1.
  std::uint32_t level = from == 0 || (ce_case && from % span == 0) ? 1 : std::clamp<std::uint32_t>(cursor->bEccLevel, 1, kTopLevel);

  const Bits main = BitsOf(VXBitTblBuffer(0)), second = BitsOf(VXBitTblBuffer(1)), third = BitsOf(VXBitTblBuffer(2));
  // A local copy, because the verify limit can end verifying for this pick while the selector bit
  // stays set.
  bool verify = (*selector & r::kSelectorVerify) != 0;
  // The bitmap and level table the selector names; selector bit 2 may toggle in the walk.
  const auto search = [&](bool& second_levels) {
    const std::uint8_t sel = *selector;
    second_levels = false;
    if (random_dummy) return third;
    second_levels = true;
    if ((sel & r::kSelectorThird) != 0) return third;
    if (two_table && (verify || (sel & r::kSelectorListPick) != 0)) return second;
    second_levels = false;
    return main;
  };
  const bool deferred_possible = m_bDeferVerify != 0 && m_bDisableDeferVerify == 0 && !IsED3();
  // List picks start with this off and turn it on only once their first 20 verifies are used up.
  bool write_all_first = deferred_possible && (*selector & r::kSelectorListPick) == 0;
  const bool alternate = b.FSFlashMode() == 5 && (m_bSortFlags & kFlagSlcLevels) != 0 && two_table &&
                         link_or_data == 0 && b.wPagePerBlock() != kAltZonePages;
  const std::uint32_t limit =
      type == HTestSinglePass && m_pSortInfo != nullptr && m_pSortInfo->bPlaneModeDecision <= 1 ? kSinglePassLimit
                                                                                               : kOtherLimit;
  std::uint32_t verifies = 0, htest_failures = 0, walked = 0;
  const auto verify_block = [&](std::uint32_t p) {
    int failed = 0;
    int good = DoVerifySystemBlock(static_cast<std::uint16_t>(p), pattern, read, write_all_first ? 1 : 0,
                                   (*selector & r::kSelectorListPick) != 0 ? 1 : 0, partner, type, &failed);
    // A plain failure, not one of the H-test, earns a second try with the alternate erase. The
    // mode is set in both the member and the CIS option byte before the retry; it stays on if the
    // block then passes and is withdrawn from both if not.
    if (good == 0 && failed == 0 && two_table && m_bAltEraseRetry != 0 && m_bAltErase == 0) {
      m_bAltErase = 1;
      if (m_pCISOption != nullptr) m_pCISOption[kAltEraseOptionByte] |= kAltEraseBit;
      good = DoVerifySystemBlock(static_cast<std::uint16_t>(p), pattern, read, write_all_first ? 1 : 0, 1, partner,
                                 type, &failed);
      if (good == 0) {
        m_bAltErase = 0;
        if (m_pCISOption != nullptr)
          m_pCISOption[kAltEraseOptionByte] = static_cast<std::uint8_t>(m_pCISOption[kAltEraseOptionByte] & ~kAltEraseBit);
      }
    }
    // Other H-test types leave this at 0, so the verify limit never applies to them. A retried
    // block counts once.
    if (type == HTestNone) ++verifies;
    if (failed != 0) ++htest_failures;
    return good != 0;
  };

  // Each turn walks the range at one level. Only the first starts at the cursor; later ones start
  // at restart, except after the switch to write_all_first, which resumes at the current position.
  for (;;) {
    bool second_levels = false;
    Bits bitmap = search(second_levels);
    Bits levels = BitsOf(VXEccLevelBuffer(level, second_levels));
    bool restarted = false;
    std::uint32_t p = from;
    for (; p < end; ++p) {
      // walked runs on across levels and includes skipped positions, so a long stretch without
      // candidates still polls for a stop.
      if (++walked % kPositionsPerProgress == 0 && ProgressStopped(kProgress)) {
        if (m_pConfigInfo != nullptr) m_pConfigInfo->nStop = 1;
        return 0;
      }
      // p > from keeps the starting position from toggling: a walk from 256 first switches at 512.
      if (alternate && p > from && p % 256 == 0) {
        // Zone by zone the pick takes the other bitmap.
        *selector = static_cast<std::uint8_t>(*selector ^ r::kSelectorThird);
        bitmap = search(second_levels);
        levels = BitsOf(VXEccLevelBuffer(level, second_levels));
      }
      const std::uint8_t sel = *selector;
      // With s.n 4 and group 2, positions 2, 6, 10 and so on qualify.
      if ((sel & r::kSelectorAnyGroup) == 0 && p % s.n != (sel & r::kSelectorGroup)) continue;
      // A set bit rules the position out, in the bitmap for good and in the level table for this
      // level only.
      if (bitmap.Get(p) || ((sel & r::kSelectorLevel) != 0 && levels.Get(p))) continue;
      if (verify && verifies >= kVerifyLimit) {
        // A list pick gets a second round of 20 verifies with write_all_first set, restarting at p
        // because p itself is still unverified. When that round is spent too, or for other picks
        // at once, p is taken without a verify.
        if ((sel & r::kSelectorListPick) != 0 && deferred_possible && !write_all_first) {
          write_all_first = true;
          verifies = 0;
          from = p;
          level = 1;
          restarted = true;
          break;
        }
        verify = false;
      }
      if (verify && !verify_block(p)) {
        // With a limit of 4, the fourth H-test failure ends the pick and is reported through
        // htest_failed.
        if (htest_failures >= limit) {
          if (htest_failed != nullptr) *htest_failed = 1;
          return 0;
        }
        continue;
      }
      break;
    }
    if (restarted) continue;
    if (p < end) {
      // Taken: the counts follow the bitmaps the block leaves.
      const std::uint8_t sel = *selector;
      if ((sel & r::kSelectorThird) != 0) t.wSLCCnt = static_cast<std::uint16_t>(t.wSLCCnt - 1);
      const bool other_bitmap = (sel & r::kSelectorThird) != 0 || (two_table && (verify || (sel & r::kSelectorListPick) != 0));
      // A block found through another bitmap may already be set in main and so already be counted
      // bad. This test and the one on second must run before the Set calls below, which would hide
      // the old state.
      if (!other_bitmap || !main.Get(p)) {
        t.wGoodCnt = static_cast<std::uint16_t>(t.wGoodCnt - 1);
        t.wGroupGoodCnt[p % s.n] = static_cast<std::uint16_t>(t.wGroupGoodCnt[p % s.n] - 1);
        t.wBadCnt = static_cast<std::uint16_t>(t.wBadCnt + 1);
      }
      if (two_table && !second.Get(p)) t.wCombinedCnt = static_cast<std::uint16_t>(t.wCombinedCnt - 1);
      main.Set(p);
      if (IsED3() && (b.bSortFlags() & kFlagSecondTable) != 0) {
        second.Set(p);
        third.Set(p);
      }
      if (random_dummy) third.Set(p);
      // Position 0x0234 is stored as high 0x02 and low 0x34; wIndex and the level let the next
      // pick resume here.
      cursor->bBlockHigh = static_cast<std::uint8_t>(p >> 8);
      cursor->bBlockLow = static_cast<std::uint8_t>(p);
      cursor->bEccLevel = static_cast<std::uint8_t>(level);
      cursor->wIndex = static_cast<std::uint16_t>(p);
      return 1;
    }
    // None in the range: the next level; without the level check every level finds the same.
    from = restart;
    if (level < kTopLevel && (*selector & r::kSelectorLevel) != 0) {
      ++level;
      continue;
    }
    // Last resort once the levels are used up: walk again from level 1 without verifying. As
    // verify is now false, this branch cannot be entered twice and the loop ends.
    if ((*selector & r::kSelectorThird) == 0 && type == HTestNone && verify && verifies < kVerifyLimit) {
      verify = false;
      *selector = static_cast<std::uint8_t>(*selector & ~r::kSelectorVerify);
      level = 1;
      continue;
    }
    return 0;
  }
}
