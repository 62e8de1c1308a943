// The SLC working-block table (choice, proof, controller image, known-bad marks) and
// the even/odd page check of the TLC sequence.
#include "binsort/slc_table.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "binsort/device.h"
#include "binsort/erase_steps.h"
#include "binsort/levels.h"
#include "binsort/page_lists.h"
#include "binsort/page_sets.h"
#include "binsort/read_retry.h"
#include "binsort/settings_log.h"
#include "binsort/xlc_scan.h"
#include "pass_common.h"

namespace binsort {

namespace {

using pass::Hi;
using pass::Lo;
using pass::ModeBits;
using pass::SetEd3Access;

constexpr std::uint8_t kSlcAccess = 0x04;  // bED3flag bit 2
constexpr std::uint8_t kTlcList = 0x08;    // bED3flag bit 3
constexpr std::uint8_t kMaxLevel = 14;

bool ToshibaGroup(const sThrd& t) { return t.bVender == 0x98 || t.bVender == 0x45; }
// Counts the dies of the whole drive: 2 CEs of 2 dies make 4 and are many, 3 CEs of 1 die are not.
bool ManyDies(const sThrd& t) { return t.bMaxCE * t.bDiesPerCE > 3; }

std::uint8_t TablePlanes(const sThrd& t) { return S_SlcTablePlanes(t); }
// The cap keeps slot numbers inside wSlcBlk. A bInterBlkCnt of 0 gives no slots, and the builder
// then takes no plane as filled.
std::uint8_t TableSlots(const sThrd& t) { return std::min(t.bInterBlkCnt, kSlcTableSlots); }
// die_disable is indexed with eight flags per CE, so a ninth die would read the first flag of the
// next CE.
std::uint8_t TableDies(const sThrd& t) { return std::min<std::uint8_t>(t.bDiesPerCE, 8); }
bool DieEnabled(const sThrd& t, std::uint8_t ce, std::uint8_t die) { return t.die_disable[ce * 8 + die] == 0; }

// The die's blocks: wValidBlkPerDie from its first, the last die to the end of its CE.
void DieRange(const sThrd& t, std::uint8_t ce, std::uint8_t die, std::uint32_t& first, std::uint32_t& end) {
  // Dies start wBlkPerDie apart, whatever their valid count. With 4096 blocks per CE, 2048 per die
  // and 2000 valid, CE 1 gives blocks 4096 to 6095 for die 0 and 6144 to 8191 for die 1.
  first = std::uint32_t{t.wBlkPerDie} * die + std::uint32_t{t.wMaxBlockPerCE} * ce;
  end = die + 1 >= t.bDiesPerCE ? std::uint32_t{t.wMaxBlockPerCE} * (ce + 1u) : first + t.wValidBlkPerDie;
  end = std::min<std::uint32_t>(end, t.wMaxBlock);
}

// Fills the slots of one plane by level, then block number; returns how many it took.
std::uint8_t ChoosePlane(sThrd& t, std::uint8_t ce, std::uint8_t die, std::uint8_t plane, std::uint8_t planes) {
  const std::uint8_t slots = TableSlots(t);
  std::uint32_t first = 0, end = 0;
  DieRange(t, ce, die, first, end);
  std::uint8_t taken = 0;
  // Going up by level puts the lowest level in slot 0, which the builder's weak test relies on.
  // With 2 slots and blocks 8, 12 and 20 at levels 3, 1 and 3, the slots get 12, then 8. Nibbles 0
  // and 15 lie outside the loop, so such blocks are never chosen.
  for (std::uint8_t level = 1; level <= kMaxLevel && taken < slots; ++level) {
    for (std::uint32_t b = first; b < end && taken < slots; ++b) {
      // The mask gives the plane when planes is a power of two: with 4 planes, block 13 is in
      // plane 1. A set bit in pbySLCBlkBMP rules the block out.
      if ((b & (planes - 1u)) != plane || C_TestBit(t.pbySLCBlkBMP, b) || C_Nibble(t.slc_levels, b) != level) continue;
      t.wSlcBlk[ce][die][plane][taken] = static_cast<std::uint16_t>(b);
      S_Log(t, S_Format("sThrd->wSlcBlk[%d][%d][%d][%d] = %x lvl:%d", ce, die, plane, taken, b, level), kLogDetails);
      ++taken;
    }
  }
  return taken;
}

// Erases, programs and reads every chosen block in SLC mode with pattern 0.
void ProveBlocks(sThrd& t, std::uint16_t missing) {
  // No result is judged here: S_CheckSlcTable, called next by the builder, decides whether the
  // table holds. The run's own pattern is put back at the end.
  const std::uint8_t kept_pattern = t.bPattern;
  t.bPattern = 0;
  const std::uint8_t planes = TablePlanes(t);
  for (std::uint8_t ce = 0; ce < t.bMaxCE; ++ce) {
    for (std::uint8_t die = 0; die < TableDies(t); ++die) {
      if (!DieEnabled(t, ce, die)) continue;
      for (std::uint8_t p = 0; p < planes; ++p) {
        // missing has four plane bits per CE, so CE 1 plane 2 is bit 6. Such a plane may have some
        // slots filled, but they are left unproven.
        if ((missing >> (p + 4 * ce)) & 1) continue;
        for (std::uint8_t s = 0; s < TableSlots(t); ++s) {
          const std::uint16_t b = t.wSlcBlk[ce][die][p][s];
          if (b == 0xFFFF) continue;
          // Flash pages can only be programmed after an erase, so the order within a block is
          // fixed.
          D_EraseRange(t, Hi(b), Lo(b), 1, 0, t.opt.bErsCnt);
          D_ProgramPages(t, Hi(b), Lo(b), 1, 0, t.wSlcPages, t.bCeSelector, t.bMaxSector,
                         static_cast<std::uint8_t>(ModeBits(t) | 0x28));
          D_ReadPages(t, Hi(b), Lo(b), 1, 0, t.wSlcPages, t.bCeSelector, 0,
                      static_cast<std::uint8_t>(ModeBits(t) | 0x2A));
        }
      }
    }
  }
  t.bPattern = kept_pattern;
}

// Sets both table flags together and returns 0, so that a failing builder path can end with one
// return.
int NoTable(sThrd& t) {
  t.xSlcBlkTableValid = 0;
  t.xNoSlcTable = 1;
  return 0;
}

}  // namespace

// Halves the planes for flash type 2 unless the page type is 5: 4 planes become 2, and 1 becomes
// 0, which the clamp lifts back to 1. The upper bound of 4 matches the four plane bits per CE in
// the missing mask.
std::uint8_t S_SlcTablePlanes(const sThrd& t) {
  const bool pairs = t.bFlashType == 2 && t.bPageType != 5;
  const std::uint8_t p = pairs ? static_cast<std::uint8_t>(t.bMaxPlane / 2) : t.bMaxPlane;
  return std::clamp<std::uint8_t>(p, 1, 4);
}

// Chooses blocks by level, erases the flash, proves the chosen blocks and has the table checked. A
// plane reported in missing does not fail the build by itself; it is passed over in the proof and
// left to C_MarkSlcBlkTable.
int C_BuildSlcBlkTable(sThrd& t, std::uint16_t& missing, std::uint8_t* saved_section) {
  missing = 0;
  const std::uint8_t model = t.bEd3Model;
  if (!(model == 2 || model == 3 || model == 4 || model == 5 || model == 7 || t.bSamsung256 == 1)) return NoTable(t);
  // The table holds four CE slots: a drive with more CEs gets none rather than a table
  // that leaves its other CEs out.
  if (t.bMaxCE > kSlcTableCes) {
    S_Log(t, S_Format("SLC block table: %d CEs, no table", t.bMaxCE), kLogSteps);
    return NoTable(t);
  }
  // 0xFFFF marks an empty slot. Without this reset, slots a plane cannot fill would keep old block
  // numbers, and the proof would erase those blocks.
  for (auto& ce : t.wSlcBlk)
    for (auto& die : ce)
      for (auto& plane : die)
        for (std::uint16_t& slot : plane) slot = 0xFFFF;
  // The access flag and mode change several times below, so each way out from here on has to call
  // restore.
  const std::uint8_t kept_flag = t.bEd3Flag, kept_mode = t.bEd3Mode;
  const auto restore = [&] {
    t.bEd3Flag = kept_flag;
    t.bEd3Mode = kept_mode;
  };
  SetEd3Access(t, static_cast<std::uint8_t>((t.bEd3Flag | kSlcAccess) & ~kTlcList));
  const std::uint8_t planes = TablePlanes(t);
  const std::uint8_t slots = TableSlots(t);

  std::uint16_t weak = 0;
  for (std::uint8_t ce = 0; ce < t.bMaxCE; ++ce) {
    for (std::uint8_t die = 0; die < TableDies(t); ++die) {
      if (!DieEnabled(t, ce, die)) continue;
      for (std::uint8_t p = 0; p < planes; ++p) {
        const std::uint8_t taken = ChoosePlane(t, ce, die, p, planes);
        const std::uint16_t bit = static_cast<std::uint16_t>(1u << (p + 4 * ce));
        const std::uint16_t first = t.wSlcBlk[ce][die][p][0];
        // Only a plane with all its slots filled is served. Slot 0 holds its lowest level, so if
        // that one is above kWeakSlcLevel, the other slots are too.
        if (first != 0xFFFF && taken == slots && slots > 0) {
          if (C_Nibble(t.slc_levels, first) > kWeakSlcLevel) weak |= bit;
        } else if (t.bDiesPerCE == 1) {
          // The mask has no room for a die number, so an unfilled plane is recorded only when a CE
          // has a single die.
          missing |= bit;
        }
      }
    }
  }
  // One weak plane is enough to give up the table, and this is decided before the full erase.
  // saved_section may be null.
  if (weak != 0) {
    S_Log(t, S_Format("SLC block table: weak planes %x", weak), kLogSteps);
    if (saved_section && (t.bFlashOpt1 & 0x10) && t.bFlashType == 2 && t.xRetryItem == 0 && t.bScanBlkMode == 0)
      std::memset(saved_section, 0, kSavedSectionBytes);
    restore();
    return NoTable(t);
  }

  SetEd3Access(t, static_cast<std::uint8_t>((t.bEd3Flag | kTlcList) & ~kSlcAccess));
  bool stopped = false;
  if (t.opt.xWorkAroundErase) {
    stopped = C_EraseAllBlocks(t, true);
  } else {
    // Three rounds for the Toshiba group with fewer than four dies, otherwise one. A kUERCNT other
    // than 0 and 255 replaces either number, and a stop ends the rounds early.
    int n = ToshibaGroup(t) && !ManyDies(t) ? 3 : 1;
    const int uer = S_GetSetting(t, Setting::kUERCNT);
    if (uer != 255 && uer != 0) n = uer;
    for (int i = 0; i < n && !stopped; ++i) stopped = C_EraseAllBlocks(t, false);
  }
  if (stopped) {
    restore();
    return NoTable(t);
  }

  // The erase ran in list access; the proof needs SLC access again, and must come after the erase,
  // which would wipe the programmed pattern.
  SetEd3Access(t, static_cast<std::uint8_t>((t.bEd3Flag | kSlcAccess) & ~kTlcList));
  ProveBlocks(t, missing);

  // A table the controller refuses is not an error of the run: the scan goes on
  // without table blocks and the status byte stays as it was.
  const bool proven = S_CheckSlcTable(t) == 1 && !IsSortStopped(t);
  if (!proven) {
    S_Log(t, "SLC block table check failed", kLogSteps);
    restore();
    return NoTable(t);
  }
  t.xSlcBlkTableValid = 1;
  // The load's own result replaces the 1 set just before it, and C_CheckEvenOddPage tests that
  // final value.
  t.xSlcBlkTableValid = static_cast<std::uint8_t>(C_LoadDieSlcBlkTable(t, 0, 0));
  t.xNoSlcTable = 0;
  restore();
  return 1;
}

void C_MarkSlcBlkTable(sThrd& t, std::uint16_t missing) {
  const std::uint8_t planes = TablePlanes(t);
  const std::uint8_t ces = std::min(t.bMaxCE, kSlcTableCes);
  for (std::uint8_t ce = 0; ce < ces; ++ce) {
    for (std::uint8_t die = 0; die < TableDies(t); ++die) {
      if (!DieEnabled(t, ce, die)) continue;
      for (std::uint8_t p = 0; p < planes; ++p) {
        for (std::uint8_t s = 0; s < TableSlots(t); ++s) {
          const std::uint16_t b = t.wSlcBlk[ce][die][p][s];
          if (b != 0xFFFF && b < t.wMaxBlock) C_SetBit(t.known_bad, b);
        }
        // A missing plane loses its blocks throughout the CE. With 2 planes and 4096 blocks per
        // CE, bit 5 is CE 1 plane 1 and marks the odd blocks 4097 to 8191.
        if (!((missing >> (p + 4 * ce)) & 1)) continue;
        const std::uint32_t first = std::uint32_t{t.wMaxBlockPerCE} * ce;
        const std::uint32_t end = std::min<std::uint32_t>(first + t.wMaxBlockPerCE, t.wMaxBlock);
        for (std::uint32_t b = first; b < end; ++b)
          if ((b & (planes - 1u)) == p) C_SetBit(t.known_bad, b);
      }
    }
  }
}

std::uint16_t S_EvenOddTestCount(std::uint16_t max_block) {
  // About a fiftieth of the blocks, made even so that both halves have equal shares, then held
  // within 30 to 100: 4096 gives 81, then 80; 1000 gives 20, then 30.
  const std::uint16_t h = static_cast<std::uint16_t>((max_block / 50) & ~1u);
  return std::clamp<std::uint16_t>(h, 30, 100);
}

std::uint64_t S_EvenOddCompare(std::uint32_t gp, std::uint32_t gb, std::uint16_t max_page) {
  const std::uint64_t p = std::uint64_t{gp} * gb;
  // A scan that keeps the full page count earns a fifth more: 768 pages by 50 blocks is 38400 and
  // counts as 46080.
  return gp == max_page ? p * 12 / 10 : p;
}

std::uint8_t S_PickHalfMode(std::uint64_t even_product, std::uint64_t odd_product, std::uint64_t p1, double ratio) {
  // A tie goes to the even half. With products 30000 and 28000, p1 40000 and ratio 1.5, 45000
  // beats 40000 and the result is 1; at ratio 1.3 it is 39000 and the result is 0.
  const bool even_best = even_product >= odd_product;
  const std::uint64_t best = even_best ? even_product : odd_product;
  if (static_cast<double>(best) * ratio > static_cast<double>(p1)) return even_best ? 1 : 2;
  return 0;
}

namespace {

// One test scan of the check: GP and GB of its merge (0 when it kept no block set).
struct EvenOddCheck {
  EvenOddCheck(sThrd& run, std::uint8_t selector) : t(run), ce(selector) {}
  sThrd& t;
  std::uint8_t ce;
  std::uint16_t h = 0;
  float base = 0, span = 0;
  std::vector<std::uint8_t> known_bad;
  std::uint32_t gp = 0, gb = 0;

  void RestoreProgress() {
    t.progress_base = base;
    t.progress_span = span;
  }
  // The copy must have been filled first, which is why the exit for a missing table restores
  // progress only.
  void RestoreKnownBad() { std::memcpy(t.known_bad, known_bad.data(), kBlockBitmapBytes); }
  void RestoreAll() {
    RestoreKnownBad();
    RestoreProgress();
  }
  // False on a stop.
  bool Scan() {
    // Cleared so that a scan that keeps nothing reads as 0 and not as the scan before it.
    t.dwXlcPageCnt = t.dwXlcBlkCnt = 0;
    C_ScanBB_XLC(t, t.known_bad, ce, xlcflag::kRepeatProgram, h);
    gp = t.dwXlcPageCnt;
    gb = t.dwXlcBlkCnt;
    return !IsSortStopped(t);
  }
  int XlcMode() {
    std::uint32_t even = 0, odd = 0;
    // Reads the bitmap the latest scan left, so it has to be called before another scan runs.
    return S_EvenOddBlkStatus(t, t.xlc_blk_bmp, h, even, odd);
  }
};

}  // namespace

void C_CheckEvenOddPage(sThrd& t, std::uint8_t ce) {
  if (!ToshibaGroup(t) || ManyDies(t)) return;
  EvenOddCheck c{t, ce};
  c.base = t.progress_base;
  c.span = t.progress_span;
  const int check_eo = S_GetSetting(t, Setting::kCHECKEO);
  const int check_eop = S_GetSetting(t, Setting::kCHECKEOP);

  std::uint32_t even = 0, odd = 0;
  const int slc_mode = S_EvenOddBlkStatus(t, t.pbySLCBlkBMP, t.wMaxBlock, even, odd);
  S_Log(t, S_Format("slc mode : %d", slc_mode), kLogSteps);
  if (slc_mode != 0) t.bScanBlkMode = static_cast<std::uint8_t>(slc_mode);
  if (!t.xSlcBlkTableValid) {
    c.RestoreProgress();
    return;
  }

  const double ratio = check_eop * 0.02;
  c.h = S_EvenOddTestCount(t.wMaxBlock);
  // With h 80, 768 pages and kCHECKEOP 75 this is 46080. The max keeps a negative setting from
  // turning into a huge unsigned number.
  const std::uint64_t expected = std::uint64_t{c.h} * t.wMaxPage * static_cast<std::uint32_t>(std::max(check_eop, 0)) / 100;
  c.known_bad.assign(t.known_bad, t.known_bad + kBlockBitmapBytes);

  if (!c.Scan()) return;
  int xlc_mode = c.XlcMode();
  std::uint64_t p1 = std::uint64_t{c.gp} * c.gb;
  const std::uint64_t c1 = S_EvenOddCompare(c.gp, c.gb, t.wMaxPage);
  S_Log(t, S_Format("GP1 : %d GB1:%d", c.gp, c.gb), kLogSteps);

  // Retry items are only looked at when the first scan lost pages or blocks. The flag is lowered
  // before the stop test, so a stop cannot leave it set.
  if (!(c.gp == t.wMaxPage && c.gb == c.h)) {
    c.RestoreKnownBad();
    t.xEvenOddCheck = 1;
    const bool go_on = c.Scan();
    t.xEvenOddCheck = 0;
    if (!go_on) return;
    if (c.gp != t.wMaxPage) {
      c.RestoreProgress();
      // The order in use now is the default the check falls back to.
      std::uint8_t order[kMaxRetryItems] = {};
      D_ReadCtrlMem(t, static_cast<std::uint16_t>(t.addr.var_base + kCtlRetryItemOrder), order, sizeof order);
      const std::uint8_t count = D_ReadControlByte(t, kCtlRetryItemCount);
      S_RankRRItems(t, static_cast<std::uint16_t>(c.gb), t.xlc_page_map, t.xlc_blk_bmp, 0);
      c.RestoreKnownBad();
      if (!c.Scan()) return;
      xlc_mode = c.XlcMode();
      S_Log(t, S_Format("xlc mode : %d", xlc_mode), kLogSteps);
      S_Log(t, S_Format("GP2:%d GB2:%d", c.gp, c.gb), kLogSteps);
      const std::uint64_t c2 = S_EvenOddCompare(c.gp, c.gb, t.wMaxPage);
      // The new order must win by more than a tenth: if c1 is 40000, c2 has to exceed 44000.
      // Otherwise the order read before the ranking is written back.
      if (static_cast<double>(c1) * 1.1 >= static_cast<double>(c2)) {
        S_Log(t, "Use default RR", kLogSteps);
        S_WriteRRItems(t, order, std::min(count, kMaxRetryItems));
      } else {
        p1 = std::uint64_t{c.gp} * c.gb;
      }
    }
  }

  c.RestoreProgress();
  if (check_eo == 0) {
    c.RestoreKnownBad();
    return;
  }
  if (p1 > expected || slc_mode != 0) {
    c.RestoreAll();
    return;
  }
  std::uint64_t product[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    // A nonzero xlc_mode limits the test to that half; the other product stays 0.
    if (xlc_mode != 0 && xlc_mode != i + 1) continue;
    t.bScanBlkMode = static_cast<std::uint8_t>(i + 1);
    c.RestoreAll();
    if (!c.Scan()) return;
    product[i] = std::uint64_t{c.gp} * c.gb;
  }
  t.bScanBlkMode = S_PickHalfMode(product[0], product[1], p1, ratio);
  c.RestoreAll();
}

}  // namespace binsort
