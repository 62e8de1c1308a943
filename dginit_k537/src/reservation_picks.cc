// The reservation's picks: the system blocks into BootInfo's table, then the
// reserved list (link, hidden and data free-queue blocks) into BootBuffer entry
// 2, each with the selection moves of the flash's copy-back layout, the H-test
// of the hidden blocks and the re-picks of a retry run.
#include <algorithm>

#include "dginit_common/block_bitmaps.h"
#include "dginit_k537/dginit_k537.h"
#include "reservation.h"
#include "shared/boot_info.h"

namespace {

namespace r = dginit_k537;

constexpr std::uint32_t kPicksPerProgress = 100;
constexpr float kProgress = 0.8f;
constexpr std::size_t kPatternStep = 16;
constexpr std::uint8_t kFlagSlcLevels = 0x10;  // m_bSortFlags
constexpr std::uint8_t kScanOptionKeepHidden = 0x02;

// Which blocks a run picks again: all on a first run, else what the failed step wrote.
enum class Part { kZoneInfo, kCis, kSwapCode };
// An unlisted step answers false for all three parts, so the recorded system table stays as it is.
// A first run, with retry 0, picks all of them.
bool Repicks(int retry, Part part) {
  switch (retry) {
    case 0: return true;
    case STEP_WRITE_ZONEINFO_BLOCK: return part == Part::kZoneInfo;
    case 37:
    case 38: return part == Part::kSwapCode;
    case 39:
    case 40: return part == Part::kCis;
    default: return false;
  }
}
bool RepicksLinks(int retry) { return retry >= STEP_WRITE_LINK_BLOCK && retry <= STEP_WRITE_LINK_BLOCK + 3; }

std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

// Fills the zone information, CIS and swap-code entries in that order with one forward-moving
// cursor. It must run before PickReservedList on every path, retries included, because it also
// settles p.any_group and records the blocks from which the list's H-test takes its partner.
bool CDgInitK537::PickSystemBlocks(r::ReservationPlan& p, int retry) {
  const qv::K537BootInfo b = Boot();
  const _stVXBitTbl_K537& t = *m_pVXBitTbl;
  const std::uint8_t best = t.bBestGroup;
  std::uint8_t sel = static_cast<std::uint8_t>((best & r::kSelectorGroup) | r::kSelectorVerify);
  const bool level_exception = b.FSFlashMode() == 5 && (m_bSortFlags & kFlagSlcLevels) != 0 && p.two_table;
  if (!level_exception) sel |= r::kSelectorLevel;
  if (p.two_table || IsRandomDummy()) sel |= r::kSelectorThird;
  std::uint32_t smallest = 0xFFFF;
  // The bound of 4 matches the two group bits of the selector.
  for (std::uint32_t g = 0; g < p.groups && g < 4; ++g) smallest = std::min<std::uint32_t>(smallest, t.wGroupGoodCnt[g]);
  // A group counts as unbalanced at 60% of the best one or less: with 1000 good blocks in the best
  // group the bound is 1000 * 6 / 10 = 600, so 600 is unbalanced and 601 is not.
  const bool unbalanced = smallest <= t.wGroupGoodCnt[best & 3] * 6u / 10u;
  p.any_group = (b.bSpecialCase() & 0x03) == 0 && !p.copy_back_option &&
                !(p.groups > 1 && (m_bRegroupMode == 1 || unbalanced));
  if (p.any_group) sel |= r::kSelectorAnyGroup;
  // Two-group mode pins the picks to the current group. Only the selector changes here;
  // p.any_group keeps its value, and the list's own move step clears the bit again.
  if (IsTwoGroup())
    sel = static_cast<std::uint8_t>((sel & ~(r::kSelectorGroup | r::kSelectorAnyGroup)) | (b.bCurGroup() & 3));
  // The CE's positions rounded up to a multiple of 2048: a region of 2304 is 9 zones, (9 + 7) / 8
  // = 2, so the mark is 4096.
  const std::uint32_t move_at = (p.region / 256 + 7) / 8 * 2048;

  _stVxBlock_K537 cursor{};
  for (std::uint32_t k = 0; k < p.system; ++k) {
    // With one zone information block, k = 0 is that block, 1 and 2 are the CIS pair and 3 onwards
    // is swap code.
    const Part part = k < p.zi ? Part::kZoneInfo : k < p.zi + 2 ? Part::kCis : Part::kSwapCode;
    if (!Repicks(retry, part)) continue;
    for (;;) {
      // The loop stays on entry k until a block is found, the host stops the run or no selection
      // is left.
      int failed = 0;
      if (DoAssignHiddenBlock_UsingVxBitmapTbl(&cursor, p.pattern.data() + p.pattern_start, p.read.data(), &sel, 0, 0,
                                               r::kNoPartner, HTestNone, &failed) != 0)
        break;
      if (m_pConfigInfo != nullptr && m_pConfigInfo->nStop != 0) return false;
      // A zero means the round of groups and bitmaps is used up, which fails the whole
      // reservation.
      if (DoChangeSelectedVXBitTbl(&sel, best) == 0) return false;
      // The old position belongs to the selection just left, so the search of the new one starts
      // from a cleared cursor.
      cursor = {};
      if ((sel & r::kSelectorAnyGroup) == 0) sel |= r::kSelectorVerify;
    }
    // The start moves 16 bytes per picked block. The slack of 1040 allows the starts 0, 16 and so
    // on up to 1040, and the next one, 1056, would run a page past the buffer, so it becomes 0.
    p.pattern_start = r::NextPatternStart(p.pattern_start, kPatternStep, p.pattern.size() - r::kPatternSlack,
                                          p.pattern.size());
    const std::uint16_t at = cursor.wIndex;
    if (part == Part::kZoneInfo) b.wZoneInfoBlk(k, at);
    else if (part == Part::kCis) b.wCISBlk(k - p.zi, at);
    else b.wSwapCodeBlk(k - p.zi - 2, at);
    // A pick exactly on the mark moves to the next selection. The result is not needed: a refused
    // move leaves the selector unchanged, and the search then restarts in the same selection.
    if (at == move_at) {
      DoChangeSelectedVXBitTbl(&sel, best);
      cursor = {};
    } else {
      // The next search begins just behind the block taken.
      cursor.wIndex = static_cast<std::uint16_t>(at + 1);
    }
  }
  b.bSysBlk291(0);
  return true;
}

// Writes the list in the order link, hidden, data, with boundaries at L and L + H. A retry of a
// link step rewrites just the first p.link entries; a retry of another step returns true with the
// list untouched.
bool CDgInitK537::PickReservedList(r::ReservationPlan& p, int retry) {
  if (retry != 0 && !RepicksLinks(retry)) return true;
  std::uint8_t* list = m_ppBootBuf[qv::kBootEntryFreeQueue];
  const qv::K537BootInfo b = Boot();
  const _stVXBitTbl_K537& t = *m_pVXBitTbl;
  const std::uint32_t count = retry != 0 ? p.link : b.bReservedListCnt();
  const std::uint8_t best = t.bBestGroup;
  // The list-pick bit matters beyond the pick itself: with the any-group bit it changes where
  // DoChangeSelectedVXBitTbl ends a round.
  std::uint8_t sel = static_cast<std::uint8_t>((best & r::kSelectorGroup) | r::kSelectorListPick | r::kSelectorVerify);
  const bool level_exception = b.FSFlashMode() == 5 && (m_bSortFlags & kFlagSlcLevels) != 0 && p.two_table;
  if (!level_exception) sel |= r::kSelectorLevel;
  if (p.two_table || IsRandomDummy()) sel |= r::kSelectorThird;
  if (p.any_group) sel |= r::kSelectorAnyGroup;

  const bool htest = (m_pSortInfo != nullptr && (m_pSortInfo->nHiddenBlkTest == 1 || m_pSortInfo->nHiddenBlkTest == 2) &&
                      IsED3() && m_bReMP == 0) ||
                     CheckNeedToDoHTestOnHiddenBlocksForReMP() != 0;
  eDgInitK537_HiddenHTestType_t type = HTestNone;
  std::uint16_t partner = r::kNoPartner;
  if (htest) {
    type = b.bProgramCnt() == 1 ? HTestSinglePass : HTestRetry;
    // A high byte of 0xFF marks an unset zone information entry; the first CIS block then serves
    // as partner.
    partner = (b.wZoneInfoBlk(0) >> 8) != 0xFF ? b.wZoneInfoBlk(0) : b.wCISBlk(0);
  }

  const std::uint32_t L = p.link, H = static_cast<std::uint32_t>(p.hidden);
  const std::uint32_t D = static_cast<std::uint32_t>(p.data + p.data_other);
  const std::uint32_t fs = b.FSPlanes(), vx = b.VXPlanes();
  const std::uint32_t r_groups = p.groups;
  const bool mlc = b.bmMLCInternalCB() != 0;
  const bool layout = b.bmInternalCB() != 0;
  const std::uint32_t move_at = (p.region / 256 + 7) / 8 * 2048;
  // The group at which a round of selection moves ends. The rotation below advances it, so that a
  // later round is measured from the rotated group.
  std::uint8_t start_group = best;
  std::uint8_t ce = 0;
  int link_or_data = 0;
  _stVxBlock_K537 cursor{};
  const auto set_group = [&](std::uint32_t g) {
    sel = static_cast<std::uint8_t>((sel & ~r::kSelectorGroup) | (g & r::kSelectorGroup));
  };
  // Pair k of `c` in turn, over the link and hidden part and again over the data part.
  const auto turn_of = [&](std::uint32_t i, std::uint32_t c, std::uint32_t& k) {
    // With L = 4, H = 44, D = 12 and c = 2, pair 0 takes over at entries 4 and 48 and pair 1 at 26
    // and 54. On a match k holds the pair's index.
    for (k = 0; k < c; ++k)
      if (i == L + k * (H / c) || i == L + H + k * (D / c)) return true;
    return false;
  };
  // Adjusts the selector, CE and cursor for entry i before its pick. The branches exclude each
  // other, and entries between two turning points keep the selection they have.
  const auto move = [&](std::uint32_t i) {
    std::uint32_t k = 0;
    if (mlc && vx == 1 && p.ces == 1) {
      // Splits the hidden blocks evenly over the FS planes: with L = 4, H = 44 and two planes the
      // move comes at entry 26, after 22 hidden blocks. A plan short of blocks stays where it is.
      if (!p.short_of_blocks && fs != 0 && i == L + H / fs) {
        DoChangeSelectedVXBitTbl(&sel, start_group);
        cursor = {};
      }
    } else if (mlc && vx == 1 && p.pairs.size() > 1) {
      if (turn_of(i, static_cast<std::uint32_t>(p.pairs.size()), k)) {
        set_group(p.pairs[k].second);
        ce = p.pairs[k].first;
        cursor = {};
        // Positions run through the CEs in sequence, so CE 1 with a region of 1024 starts at 1024.
        cursor.wIndex = static_cast<std::uint16_t>(ce * p.region);
      }
    } else if (mlc && vx > 1) {
      // With several VX planes the turns go by CE alone, and the plane group stays as selected.
      if (turn_of(i, p.ces, k)) {
        ce = static_cast<std::uint8_t>(k);
        cursor = {};
        cursor.wIndex = static_cast<std::uint16_t>(ce * p.region);
      }
    } else if (layout && (m_bScanOption & kScanOptionKeepHidden) == 0 && p.ces == 1) {
      if (p.short_of_blocks) {
        sel |= r::kSelectorAnyGroup;
      } else if (i > 0 && r_groups > 1) {
        // An interval of 0 rotates nothing.
        const std::uint32_t g = p.ce_groups * r_groups;
        // Spreads the entries over all groups by interval. For L = 4, H = 44, D = 12 and g = 2, lh
        // is 46 / 2 = 23 and d is 6, so the group rotates at entries 23 and 46, then at 48 and 54.
        const std::uint32_t lh = (L + H >= 2 ? L + H - 2 : 0) / g, d = D / g;
        const bool rotate = i < L + H ? lh != 0 && i % lh == 0 : d != 0 && (i - L - H) % d == 0;
        if (rotate) {
          start_group = static_cast<std::uint8_t>(((sel & r::kSelectorGroup) + 1u) % r_groups);
          set_group(start_group);
          cursor = {};
        }
      }
    } else if (layout && p.ces > 1 && !p.pairs.empty()) {
      if (turn_of(i, static_cast<std::uint32_t>(p.pairs.size()), k)) {
        set_group(p.pairs[k].second);
        ce = p.pairs[k].first;
        cursor = {};
        std::uint32_t at = ce * p.region;
        // The last pair starts one CE group further in: with a region of 2048 and two CE groups,
        // 1024 is added.
        if (k + 1 == p.pairs.size() && p.ce_groups > 1) at += p.region / p.ce_groups;
        cursor.wIndex = static_cast<std::uint16_t>(at);
      }
    }
    // Comes last so that it overrides the group and any-group bits set above. Entries up to the
    // end of p.data use the current group, and the data_other entries behind them use the other
    // one.
    if (IsTwoGroup()) {
      const std::uint32_t current = b.bCurGroup() & 1;
      const bool own = i < L + H + static_cast<std::uint32_t>(p.data);
      sel = static_cast<std::uint8_t>((sel & ~(r::kSelectorGroup | r::kSelectorAnyGroup)) | (own ? current : 1 - current));
    }
  };

  // The index advances only after a block is stored, so a failed attempt repeats the same entry.
  for (std::uint32_t i = 0; i < count;) {
    // Data blocks start a fresh search in the main bitmap, with the level check on and verify off.
    // The link_or_data test keeps this from running again when the first data entry is repeated.
    if (i == L + H && link_or_data == 0) {
      sel = static_cast<std::uint8_t>((sel & ~(r::kSelectorVerify | r::kSelectorThird)) | r::kSelectorLevel);
      cursor = {};
      link_or_data = 1;
    }
    move(i);
    int failed = 0;
    if (DoAssignHiddenBlock_UsingVxBitmapTbl(&cursor, p.pattern.data() + p.pattern_start, p.read.data(), &sel,
                                             link_or_data, ce, partner, type, &failed) == 0) {
      if (m_pConfigInfo != nullptr && m_pConfigInfo->nStop != 0) return false;
      // A failed single-pass H-test repeats the entry under the retry type without moving the
      // selection. As the type has then changed, this happens at most once in a run.
      if (failed != 0 && type == HTestSinglePass && m_pSortInfo != nullptr && m_pSortInfo->bPlaneModeDecision < 2) {
        type = HTestRetry;  // and so for the later picks
        cursor = {};
        continue;
      }
      if (DoChangeSelectedVXBitTbl(&sel, start_group) == 0) return false;
      cursor = {};
      if ((sel & r::kSelectorAnyGroup) == 0) sel |= r::kSelectorVerify;
      continue;
    }
    p.pattern_start = r::NextPatternStart(p.pattern_start, kPatternStep, p.pattern.size() - r::kPatternSlack,
                                          p.pattern.size());
    const std::uint16_t at = cursor.wIndex;
    // High byte first, the order in which Be16 reads the pair back on a retry.
    list[2 * i] = static_cast<std::uint8_t>(at >> 8);
    list[2 * i + 1] = static_cast<std::uint8_t>(at);
    ++i;
    // The plan caps the list at 128 pairs, so this is reached once at most, at 100 entries.
    // Setting nStop records the stop for later checks.
    if (i % kPicksPerProgress == 0 && ProgressStopped(kProgress)) {
      if (m_pConfigInfo != nullptr) m_pConfigInfo->nStop = 1;
      return false;
    }
    if (at == move_at) {
      DoChangeSelectedVXBitTbl(&sel, start_group);
      cursor = {};
    } else {
      cursor.wIndex = static_cast<std::uint16_t>(at + 1);
    }
  }
  return true;
}

// Passes the blocks that this retry will not pick again to MarkVxBlock. It has to run before the
// picks, which search the same bitmaps.
void CDgInitK537::KeepRecordedBlocks(const r::ReservationPlan& p, int retry) {
  const qv::K537BootInfo b = Boot();
  const auto keep = [&](std::uint16_t block) {
    // Entries from 0xFF00 up count as empty; a low byte of 0xFF alone does not.
    if ((block >> 8) != 0xFF) MarkVxBlock(block);
  };
  for (std::uint32_t k = 0; k < p.zi; ++k)
    if (!Repicks(retry, Part::kZoneInfo)) keep(b.wZoneInfoBlk(k));
  for (std::uint32_t k = 0; k < 2; ++k)
    if (!Repicks(retry, Part::kCis)) keep(b.wCISBlk(k));
  for (std::uint32_t k = 0; k < p.isp; ++k)
    if (!Repicks(retry, Part::kSwapCode)) keep(b.wSwapCodeBlk(k));
  const std::uint8_t* list = m_ppBootBuf[qv::kBootEntryFreeQueue];
  // A link retry replaces the first p.link entries, so just the hidden and data entries behind
  // them are kept; another retry keeps the whole list.
  for (std::uint32_t i = RepicksLinks(retry) ? p.link : 0; i < b.bReservedListCnt(); ++i) keep(Be16(list + 2 * i));
}

// Returns 1 when the tables are complete and 0 on any failure or stop. The plan is worked out anew
// on a retry too, because the counts, selection flags and pattern buffers live only for one call.
int CDgInitK537::DoReservedHiddenBlock_UsingVxBitmapTbl(int retry) {
  if (m_pBootInfo == nullptr || m_pVXBitTbl == nullptr || m_ppBootBuf[qv::kBootEntryFreeQueue] == nullptr)
    return 0;
  r::ReservationPlan plan;
  if (!PlanReservation(plan)) return 0;
  if (retry != 0) KeepRecordedBlocks(plan, retry);
  if (!PickSystemBlocks(plan, retry)) return 0;
  return PickReservedList(plan, retry) ? 1 : 0;
}
