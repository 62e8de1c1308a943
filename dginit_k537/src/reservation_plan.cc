// The counts of a reservation: the system blocks (swap code, zone information,
// CIS), the log blocks, the hidden and data free-queue blocks by the flash's
// copy-back and table modes, their growth towards the bin level, the two-group
// split and the link-table blocks, written into BootInfo and the host's table.
#include <algorithm>
#include <cstring>

#include "dginit_common/buffers.h"
#include "dginit_common/capacity_rules.h"
#include "dginit_k537/dginit_k537.h"
#include "reservation.h"
#include "shared/k537_sort_out.h"

namespace {

namespace r = dginit_k537;

constexpr int kAllocationAttempts = 3;
constexpr std::int32_t kMaxHidden = 54;
constexpr std::int32_t kMaxData = 56;
constexpr std::int32_t kShortGroupBlocks = 31;
constexpr std::uint8_t kScanOptionKeepHidden = 0x02;  // m_bScanOption
constexpr std::uint8_t kPunchToBin3 = 0x04;           // bSpecialFlags2
constexpr std::size_t kHighLevelOptionByte = 12;      // CIS option byte: bit 7 levels above 8
constexpr std::uint8_t kHighLevelBit = 0x80;
constexpr std::uint16_t kHighLevel = 8;

// Rounds a quotient up, so Ceil(5, 4) is 2. The divisor must not be 0; PlanReservation checks its
// zone and page counts before calling.
std::uint32_t Ceil(std::uint32_t a, std::uint32_t b) { return (a + b - 1) / b; }

// Tries up to three times before giving up, and a false ends the reservation before any count is
// decided.
bool Allocate(std::vector<std::uint8_t>& v, std::size_t bytes) {
  for (int attempt = 0; attempt < kAllocationAttempts; ++attempt)
    if (dginit_common::AllocateZeroed(v, bytes)) return true;
  return false;
}

// The extra blocks a residual count leaves beyond 4, shared out `numerator` /
// 5 to the hidden blocks and the rest to the data blocks.
void Grow(r::ReservationPlan& p, std::uint16_t residual, std::int32_t numerator) {
  // A residual of 14 with numerator 2 leaves 10 extra blocks, 4 for hidden and 6 for data. Hidden
  // 8 and data 12 thus become 12 and 18. A residual of 4 or less adds nothing.
  const std::int32_t s = residual > 4 ? residual - 4 : 0;
  const std::int32_t to_hidden = numerator * s / 5;
  // The cap also lowers a count that is already above it: a hidden count of 64 comes out as 54.
  const std::int32_t hidden = std::min(p.hidden + to_hidden, kMaxHidden);
  const std::int32_t data = std::min(p.data + s - to_hidden, kMaxData);
  // The total follows the change that remained after the caps, not the blocks offered, so it stays
  // in step with both counts.
  p.total += hidden - p.hidden + data - p.data;
  p.hidden = hidden;
  p.data = data;
}

}  // namespace

// Replaces the hidden count the caller has set and leaves the data count alone. For two or four
// CEs it also fills the pairs that PickReservedList later walks through, so the count must divide
// over them.
void CDgInitK537::PlanMlcCopyBack(r::ReservationPlan& p) {
  const qv::K537BootInfo b = Boot();
  if (b.VXPlanes() > 1) {
    p.hidden = static_cast<std::int32_t>(22 * p.ces);
    return;
  }
  if (p.ces == 2 || p.ces == 4) {
    // A pair must hold its share, a margin, the system blocks and one more. With two CEs and 5
    // system blocks that is 22 + 4 + 5 + 1 = 32 good blocks.
    const std::uint32_t share = p.ces == 4 ? 13 : 22, margin = p.ces == 4 ? 2 : 4;
    if (p.ces == 4) m_pHostSetting->nMaxLogCnt = 3;
    for (std::uint32_t ce = 0; ce < p.ces; ++ce)
      for (std::uint32_t g = 0; g < p.groups; ++g) {
        const auto c = static_cast<std::uint8_t>(ce), k = static_cast<std::uint8_t>(g);
        if (DoGetGoodBlkCntPerCePlane(c, k) >= share + margin + p.system + 1) {
          p.pairs.emplace_back(c, k);
        } else if (!(ce == p.ces - 1 && g == p.groups - 1 && p.pairs.empty())) {
          DoMarkBadForSomePlane(c, k);
        }
      }
    // Two CEs with two groups each, all good enough, give 22 * 4 = 88. Without a pair the count
    // falls back to 22.
    p.hidden = p.pairs.empty() ? 22 : static_cast<std::int32_t>(share * p.pairs.size());
    return;
  }
  const _stVXBitTbl_K537& t = *m_pVXBitTbl;
  // Both groups can give 22 blocks each, which matches the change of group halfway through the
  // hidden part of the list.
  if (t.wGroupGoodCnt[0] >= kShortGroupBlocks && t.wGroupGoodCnt[1] >= kShortGroupBlocks) {
    p.hidden = 44;
    return;
  }
  p.hidden = 22;
  p.short_of_blocks = true;
  // Marks group 1 when group 0 has enough blocks, else group 0, even if both are short. Picks then
  // stay in one group, and short_of_blocks keeps the list from changing over halfway.
  DoMarkBadForSomePlane(0, t.wGroupGoodCnt[0] >= kShortGroupBlocks ? 1 : 0);
}

// Starts from 12 data and 24 hidden blocks per CE, lets the copy-back layout replace them, and
// then works out how much of the reservation the SLC-only blocks can carry.
void CDgInitK537::PlanTwoTable(r::ReservationPlan& p) {
  const qv::K537BootInfo b = Boot();
  p.data = static_cast<std::int32_t>(12 * p.ces);
  p.hidden = static_cast<std::int32_t>(24 * p.ces);
  const bool copy_back_layout = b.bmInternalCB() != 0;
  if (b.FSPlanes() == 1 && copy_back_layout) {
    // SetReservedSystemBlkCnt derives both queue counts from this value, so it is set first. Three
    // gives 18 hidden and 10 data blocks; if CheckAddMaxLogCnt keeps a fourth, they become 24 and
    // 12.
    m_pHostSetting->nMaxLogCnt = 3;
    SetReservedSystemBlkCnt();
    // The record's levels are unaligned: copied before they are looked up.
    std::uint32_t levels[kK537BinLevels];
    std::memcpy(levels, m_bCapacityType == 2 ? m_pSortInfo->dwBinLevel : m_pSortInfo->dwDefaultBinLevel, sizeof levels);
    CheckAddMaxLogCnt(static_cast<std::uint16_t>(p.system), levels);
    p.hidden = m_pHostSetting->nHiddenFreeQBlkNum;
    p.data = m_pHostSetting->nDataFreeQBlkNum;
  }
  if (copy_back_layout) {
    // The sort-out's option fills no pairs. It sets copy_back_option, which keeps the picks from
    // taking any plane group.
    if ((m_SortOut[k537_sort_out::kCopyBackFlags] & 0x01) != 0 && m_bReMP == 0) {
      p.short_of_blocks = true;
      p.copy_back_option = true;
    } else if (b.FSPlanes() > 1 && (m_bScanOption & kScanOptionKeepHidden) == 0) {
      // A pair is listed only if it alone could hold the full hidden count and the system blocks.
      // Weaker pairs are left out here but not marked bad.
      p.hidden = p.ces < 2 ? 40 : 64;
      for (std::uint32_t ce = 0; ce < p.ces; ++ce)
        for (std::uint32_t g = 0; g < p.groups; ++g)
          if (DoGetGoodBlkCntPerCePlane(static_cast<std::uint8_t>(ce), static_cast<std::uint8_t>(g)) >=
              static_cast<std::uint32_t>(p.hidden) + p.system)
            p.pairs.emplace_back(static_cast<std::uint8_t>(ce), static_cast<std::uint8_t>(g));
    }
  }
  DoPunchSLCOnlyTblByECCThreshold();
  // Hidden blocks come from the SLC-only blocks beyond the system's first.
  const std::int32_t pass2 = m_pVXBitTbl->wSLCCnt;
  const std::int32_t system = static_cast<std::int32_t>(p.system);
  const std::int32_t margin = pass2 - system;
  // The total counts what the SLC-only blocks do not cover. Take 20 system, 24 hidden and 12 data
  // blocks: 50 SLC-only blocks leave a margin of 30, so hidden grows to 30 and the total is 12; 30
  // of them give 12 + 24 - 10 = 26; 15 give 12 + 24 + 20 - 15 = 41.
  if (pass2 > system && margin >= p.hidden) {
    p.hidden = std::min(margin, kMaxHidden);
    p.total = p.data;
  } else if (pass2 > system) {
    p.total = p.data + p.hidden - margin;
  } else {
    p.total = p.data + p.hidden + system - pass2;
  }
  // Here 3 of 5 extra blocks go to hidden, against 2 of 5 with a single table. A hidden count at
  // its cap skips the growth, and so the data count does not grow either.
  if (p.hidden != kMaxHidden && m_bCapacityType == 2)
    Grow(p, DoCalculateResidualBlkCnt(static_cast<std::uint16_t>(std::max(p.total, 0)), 0, 1), 3);
}

// Settles the counts step by step and writes them to BootInfo only at the end, once they fit. An
// earlier false leaves those counts alone, but log settings and blocks marked bad on the way are
// not undone.
bool CDgInitK537::PlanReservation(r::ReservationPlan& p) {
  VxShape s;
  if (m_pHostSetting == nullptr || m_pSortInfo == nullptr || !VxGeometry(s) || s.n == 0) return false;
  const qv::K537BootInfo b = Boot();
  _stVXBitTbl_K537& t = *m_pVXBitTbl;
  p.two_table = IsED3TwoTable();
  p.ces = std::max<std::uint32_t>(CeCount(), 1);
  p.groups = s.n;
  p.region = s.zones * 256;
  // Room for one sector more than the page has: 32 sectors give 33 * 512 = 16896 bytes, or 17936
  // with the slack.
  const std::size_t page_bytes = (b.bVXSectorPerPage() + 1u) * std::size_t{512};
  if (!Allocate(p.read, page_bytes + r::kPatternSlack) || !Allocate(p.pattern, page_bytes + r::kPatternSlack))
    return false;
  for (std::uint8_t& v : p.pattern) v = static_cast<std::uint8_t>(m_Random());
  const std::uint32_t fs_zones = b.bFS_ZonePerCE(), group_zones = b.bFS_ZonePerCEGrp();
  const std::uint32_t pages =
      (b.bVX_Card_Mode()[0] & 0x01) != 0 ? b.wSLCPagePerBlock() : b.wPagePerBlock();
  // These values are divisors below or must be present for a usable geometry, so a zero ends the
  // plan here.
  if (fs_zones == 0 || group_zones == 0 || pages == 0 || b.bSectorPerPage() == 0) return false;
  p.ce_groups = Ceil(fs_zones, group_zones);
  if (group_zones < fs_zones) p.ce_step = p.region / p.ce_groups;

  p.isp = DoCalculateISPUseBlkCnt();
  // Both 0 and 0xFF mean that the swap-code count could not be determined.
  if (p.isp == 0 || p.isp == 0xFF) return false;
  // One page per bitmap unit, rounded up to whole blocks: 200 units at 128 pages need 2 blocks.
  p.zi = Ceil(b.bVXBitmapUnitCnt(), pages);
  // The system table holds 4 zone information and 32 swap-code pairs.
  if (p.zi > r::kZoneInfoPairs || p.isp > r::kSwapCodePairs) return false;
  // The 2 are the CIS blocks. PickSystemBlocks splits its index by this same sum.
  p.system = p.isp + p.zi + 2;
  m_pHostSetting->nMaxLogCnt = 4;
  m_pHostSetting->nLogParam = 3;

  const std::uint32_t link_serve = b.bLinkPagePerBlk() * 256u + 2;
  const bool two_group = IsTwoGroup();
  if (!p.two_table) {
    const std::int32_t log = m_pHostSetting->nMaxLogCnt;
    if (b.bmTwinLog() != 0) {
      p.hidden = IsRandomDummy() ? 20 : 8;
      p.data = IsRandomDummy() ? 12 : 20;
    } else if (IsRandomDummy()) {
      p.data = 2 * log;
      // With 4 link pages a block serves 4 * 256 + 2 = 1026 good blocks. For 2000 good blocks and
      // a log count of 4 this gives 2 * 2 + 2 + 16 = 22 hidden blocks.
      p.hidden = static_cast<std::int32_t>(2 * Ceil(t.wGoodCnt, link_serve)) + 2 + 4 * log;
    } else {
      p.hidden = 8;
      p.data = 12;
    }
    // Must come before the total, since it replaces the hidden count.
    if (b.bmMLCInternalCB() != 0) PlanMlcCopyBack(p);
    p.total = p.data + p.hidden + static_cast<std::int32_t>(p.system);
    if ((m_bCapacityType == 2 || m_bCapacityType == 3) && b.bmMLCInternalCB() == 0)
      Grow(p, DoCalculateResidualBlkCnt(static_cast<std::uint16_t>(p.total), two_group ? p.data : 0, 1), 2);
    if (two_group) {
      const std::size_t current = b.bCurGroup() & 1;
      // Data blocks are shared by what each group has left, with hidden and system blocks charged
      // to the current group. If it has 500 good blocks, 8 hidden and 12 system, a is 480; against
      // 480 in the other group, 12 data blocks split 6 and 6.
      const std::int64_t a = std::int64_t{t.wGroupGoodCnt[current]} - p.hidden - p.system;
      const std::int64_t other = t.wGroupGoodCnt[1 - current];
      const std::int32_t all = p.data;
      // A current group that is already overdrawn gets 0 data blocks, and the other group carries
      // them all.
      p.data = a + other > 0 ? static_cast<std::int32_t>(std::max<std::int64_t>(all * a / (a + other), 0)) : 0;
      p.data_other = all - p.data;
    }
  } else {
    PlanTwoTable(p);
  }

  // Every CE's plane group must hold the whole reservation, or the picks are short of blocks.
  const std::uint32_t need = static_cast<std::uint32_t>(std::max(p.data + p.hidden, 0)) + p.system;
  for (std::uint32_t ce = 0; ce < p.ces; ++ce)
    for (std::uint32_t g = 0; g < p.groups; ++g)
      if (DoGetGoodBlkCntPerCePlane(static_cast<std::uint8_t>(ce), static_cast<std::uint8_t>(g)) < need)
        p.short_of_blocks = true;
  const std::uint16_t d2 = two_group ? static_cast<std::uint16_t>(p.data_other) : 0;
  if ((b.bSpecialFlags2() & kPunchToBin3) != 0) {
    const std::uint16_t n = DoCalculateResidualBlkCntToBin3(static_cast<std::uint16_t>(p.total + 2), d2);
    if (n != 0) DoPunchVxBitMapByECCLevelTbl(n);
  }
  bool high_levels = false;
  if (m_bCapacityType == 2) {
    high_levels = DoCalculateResidualBlkCnt(static_cast<std::uint16_t>(std::max(p.total, 0)), d2, 2) > kHighLevel;
  } else if (m_pVXECCLevelTbl != nullptr) {
    // Runs from the highest level down to 9 and stops at the first that still has blocks.
    for (std::uint16_t level = kK537EccLevels - 1; level > kHighLevel && !high_levels; --level)
      high_levels = m_pVXECCLevelTbl[level].wXLCCnt != 0;
  }
  if (high_levels && m_pCISOption != nullptr) m_pCISOption[kHighLevelOptionByte] |= kHighLevelBit;

  // The link-table blocks serve the good blocks the reservation leaves: none left, no drive.
  const std::int64_t left = std::int64_t{t.wGoodCnt} - p.total - (two_group ? p.data_other : 0);
  if (left <= 0 || p.hidden <= 0 || p.hidden > 0xFF) return false;
  p.link = dginit_common::LinkTableBlocks(static_cast<std::uint32_t>(left), b.bLinkPagePerBlk());
  const std::int64_t data = std::int64_t{p.data} + p.data_other;
  const std::int64_t list = p.hidden + data + p.link;
  // Each count must fit the single byte it is stored in, and the whole list must fit its 128
  // pairs, so this check has to precede the narrowing casts below.
  if (data < 0 || data > 0xFF || p.link > 0xFF || list > static_cast<std::int64_t>(r::kReservedListPairs)) return false;
  b.bLinkBlkCnt(static_cast<std::uint8_t>(p.link));
  b.bHiddenFreeQCnt(static_cast<std::uint8_t>(p.hidden));
  b.bDataFreeQCnt(static_cast<std::uint8_t>(data));
  // PickReservedList takes its number of entries on a first run from here, so the sum must cover
  // link, hidden and data blocks alike.
  b.bReservedListCnt(static_cast<std::uint8_t>(list));
  m_pHostSetting->nHiddenFreeQBlkNum = p.hidden;
  m_pHostSetting->nDataFreeQBlkNum = static_cast<std::int32_t>(data);
  return true;
}
