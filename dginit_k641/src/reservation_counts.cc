// How many blocks the firmware reserves for itself: the log-block count that
// costs no bin level, the free-queue counts, the residual blocks beyond the
// reached bin, the copy-back choice by residual and the free-queue targets of
// each plane slot.
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "dginit_common/capacity_rules.h"
#include "dginit_k641/dginit_k641.h"
#include "dginit_k641/free_queue.h"

namespace {

// Works out how many blocks are held back for system use and the free queues, and what that costs
// in capacity. SetReservedFreeQBlkCnt stores the queue counts in the config table and
// GetTotalReservedSystemBlkCnt reads them back, so the first has to run again after MaxLogCnt
// changes. The residual methods turn good-block counts into MB, look up a bin level and return the
// blocks left beyond it. DoDecideED3Copyback spends such a residual on marking blocks bad.
// DoDecideFreeQCntPerPlane spreads the queue totals over plane slots, which the rotation in
// reservation_picking.cc reads.
constexpr std::uint32_t kMaxHidden = 180;
constexpr std::uint32_t kMaxData = 120;
constexpr std::uint32_t kMaxLevel = 15;
// A residual above this is returned as 0, not clipped to the limit.
constexpr std::uint32_t kMaxResidual = 0xC000;
constexpr std::size_t kSlots = 16;

}  // namespace

// A slot is one plane position of one CE group. Two CE groups with FSPlane 4 and VXPlane 2 give 2
// * (4 / 2) = 4 slots. The cap of 16 keeps loops over the slots inside the per-plane arrays, and 0
// makes such loops do nothing.
std::uint32_t CDgInitK641::PlaneSlots() const {
  if (m_pstBoot == nullptr) return 0;
  const std::uint32_t vx = Boot().VXPlane();
  const std::uint32_t per_way = vx == 0 ? 0 : Boot().FSPlane() / vx;
  return std::min<std::uint32_t>(CEGroups() * per_way, kSlots);
}

// Returns the first entry the size reaches, which is the largest fitting one only while the table
// runs from large to small. An entry of 0 matches whatever the size is, so callers also test the
// entry they get for 0 before using it.
int CDgInitK641::BinLevelOf(std::uint32_t size) const {
  for (int i = 0; i < 20; ++i)
    if (size >= m_dwBinLevelTbl[i]) return i;
  return -1;
}

// The result depends on the MaxLogCnt in the config table at the time of the call. Without a
// bitmap table the queues are sized for 0 good blocks.
void CDgInitK641::SetReservedFreeQBlkCnt() {
  if (m_pstConfigTbl == nullptr) return;
  const std::uint32_t good = m_pstVxBitTbl != nullptr ? m_pstVxBitTbl->wGoodVxBlkCnt : 0;
  const dginit_k641::FreeQueueCounts q =
      dginit_k641::SizeFreeQueues(FreeQueueFlashOf(), m_pstConfigTbl->MaxLogCnt, good, m_bValidDieNum);
  m_pstConfigTbl->nHiddenFreeQBlkNum = q.hidden;
  m_pstConfigTbl->nDataFreeQBlkNum = q.data;
}

std::uint16_t CDgInitK641::GetTotalReservedSystemBlkCnt(std::uint16_t system_blocks) {
  if (m_pstConfigTbl == nullptr) return 0;
  // On 3D 8LC flash the SLC-only blocks can hold system and hidden blocks, so they lower the
  // reserve, but they do not offset data queue blocks. System 10, hidden 60, data 40 and 50
  // SLC-only blocks give 40 + 20 = 60; with 100 SLC-only blocks the difference is negative and
  // only the 40 remain.
  const std::int64_t slc_only = Is3D8LC() && m_pstVxBitTbl != nullptr ? m_pstVxBitTbl->wGoodSLCOnlyVxBlkCnt : 0;
  const std::int64_t beyond = std::int64_t{system_blocks} + m_pstConfigTbl->nHiddenFreeQBlkNum - slc_only;
  return static_cast<std::uint16_t>(m_pstConfigTbl->nDataFreeQBlkNum + std::max<std::int64_t>(beyond, 0));
}

// Raises MaxLogCnt step by step while the bin level stays at the one reached with the starting
// count. Returns 0 when no search is made and 1 otherwise, even if the count ends where it began.
// The queue counts are refreshed in both cases once the tables exist.
int CDgInitK641::CheckAddMaxLogCnt(std::uint16_t system_blocks) {
  if (m_pstConfigTbl == nullptr || m_pstBoot == nullptr) return 0;
  _stConfigTbl_K641& c = *m_pstConfigTbl;
  SetReservedFreeQBlkCnt();
  if (c.MaxLogCnt >= 6 || (Boot().bFS_Card_Mode()[0] & 0x07) == 1) return 0;
  DbgTcharPrint(u"[CheckAddMaxLogCnt] (wSystemBlkNum, nHiddenFreeQBlkNum, nDataFreeQBlkNum) = (%d, %d, %d) !!\n",
                system_blocks, std::uint32_t{c.nHiddenFreeQBlkNum}, std::uint32_t{c.nDataFreeQBlkNum});
  std::uint16_t reserved = GetTotalReservedSystemBlkCnt(system_blocks);
  // The yardstick is taken once, before the first raise, so small losses cannot add up over
  // several steps.
  const std::uint32_t base = GetCurrentBinLevelSize(reserved);
  DbgTcharPrint(u"[CheckAddMaxLogCnt] (MaxNumLog, wReserveBlkCnt, BinSize) = (%d, %d, %d MB) !!\n",
                std::uint32_t{c.MaxLogCnt}, reserved, base);
  const std::uint32_t limit = DoCheckN28Flash() ? 2 : 6;
  // The queue counts were already sized for the rejected log count, so they are computed again
  // after stepping back. If 4 passes and 5 drops the bin, the table ends with 4 and the queues
  // that belong to 4.
  const auto take_back = [&] {
    c.MaxLogCnt = c.MaxLogCnt - 1;
    SetReservedFreeQBlkCnt();
    return 1;
  };
  while (c.MaxLogCnt < limit) {
    c.MaxLogCnt = c.MaxLogCnt + 1;
    SetReservedFreeQBlkCnt();
    // The queue limits are tested before the bin size, so a count with too large a queue is
    // dropped even where it would cost no level.
    if (c.nHiddenFreeQBlkNum > kMaxHidden || c.nDataFreeQBlkNum > kMaxData) return take_back();
    reserved = GetTotalReservedSystemBlkCnt(system_blocks);
    const std::uint32_t bin = GetCurrentBinLevelSize(reserved);
    DbgTcharPrint(u"[CheckAddMaxLogCnt] (MaxNumLog, wReserveBlkCnt, BinSize) = (%d, %d, %d MB) !!\n",
                  std::uint32_t{c.MaxLogCnt}, reserved, bin);
    if (bin < base) return take_back();
  }
  return 1;
}

// The capacity the residual counts are taken of, and the KB of a block.
struct ResidualSize {
  // Signed, because a reserve larger than the good blocks gives a negative capacity that callers
  // have to recognise before the level lookup.
  std::int64_t mb = 0;
  std::uint32_t block_kb = 0;
};

static ResidualSize ResidualSizeOf(const CDgInitK641& e, std::uint16_t reserved, std::uint32_t group1_reserved,
                                   std::uint8_t mode) {
  const qv::BootInfo b = e.Boot();
  const std::int64_t good = e.m_pstVxBitTbl != nullptr ? e.m_pstVxBitTbl->wGoodVxBlkCnt : 0;
  const std::uint32_t sectors = b.bVX_SectorPerPage();
  ResidualSize r;
  if (b.bmTwoGroup() == 0 || e.m_pbExtCrdMod == nullptr) {
    // With dummy write pages only the strong pages of a block count as capacity.
    const std::uint32_t pages = b.bmDummyWritePage() != 0 ? b.wStrongPageNum() : b.wUserPageNum();
    // Sectors are 512 bytes, so 2048 of them make a MB. With 256 pages of 32 sectors, 1000 good
    // and 40 reserved blocks this is 256 * 960 * 32 / 2048 = 3840 MB, and a block has 256 * 16 =
    // 4096 KB.
    r.mb = std::int64_t{pages} * (good - reserved) * sectors / 2048;
    r.block_kb = pages * (sectors / 2);
    return r;
  }
  const std::uint8_t* g1 = e.m_pbExtCrdMod;
  // The page count of the second group is stored high byte first.
  const std::uint32_t pages1 = (std::uint32_t{g1[24]} << 8) | g1[25];
  const std::uint32_t sectors1 = g1[29];
  // With two groups a block is counted as one block of each group together, so the KB of both are
  // added.
  r.block_kb = b.wUserPageNum() * (sectors / 2) + pages1 * (sectors1 / 2);
  if (b.FSPlane() != 2) {
    r.mb = mode;  // no capacity for such a layout
    return r;
  }
  // The group order tells which plane entry belongs to the group described by the boot info; the
  // other entry goes with the pages and sectors of the second group. Each group gives up its own
  // reserve.
  const std::uint32_t named = b.bGroupOrder() % 2;
  const std::int64_t per0 = e.m_pstVxBitTbl != nullptr ? e.m_pstVxBitTbl->GoodBlkCntPerPlane[named] : 0;
  const std::int64_t per1 = e.m_pstVxBitTbl != nullptr ? e.m_pstVxBitTbl->GoodBlkCntPerPlane[1 - named] : 0;
  r.mb = std::int64_t{pages1} * (per1 - group1_reserved) * sectors1 / 2048 +
         std::int64_t{b.wUserPageNum()} * (per0 - reserved) * sectors / 2048;
  return r;
}

// Mode 0 takes the residual straight from the capacity. The other modes add up blocks by ECC
// level: mode 2 returns the first level at which the bin can be filled, the rest return the blocks
// left over after the last level. Without a reached level the answer is 0.
std::uint16_t CDgInitK641::DoCalculateResidualBlkCnt(std::uint16_t reserved, std::uint8_t group1_reserved,
                                                     std::uint8_t mode) {
  if (m_pstBoot == nullptr) return 0;
  const qv::BootInfo b = Boot();
  const ResidualSize d = ResidualSizeOf(*this, reserved, group1_reserved, mode);
  // A reserve above the good blocks leaves a negative size: no level, no residual.
  const int level = d.mb < 0 ? -1 : BinLevelOf(static_cast<std::uint32_t>(d.mb));
  if (level < 0 || m_dwBinLevelTbl[level] == 0 || d.block_kb == 0) return 0;
  const std::uint64_t bin = m_dwBinLevelTbl[level];
  std::uint64_t residual = 0;
  if (mode == 0) {
    // BinLevelOf only returns an entry that does not exceed the size, so this unsigned difference
    // cannot wrap. For 3840 MB, a bin of 3800 MB and blocks of 4096 KB it gives 40 * 1024 / 4096 =
    // 10.
    residual = (static_cast<std::uint64_t>(d.mb) - bin) * 1024 / d.block_kb;
  } else {
    // Rounded up, since a partly used block is still needed whole: 3800 MB in blocks of 4096 KB
    // takes 950. With 40 reserved blocks of 256 pages and 32 sectors the need becomes 990 blocks,
    // or 3960 MB.
    const std::uint64_t bin_blocks = (bin * 1024 + d.block_kb - 1) / d.block_kb;
    const std::uint64_t user = b.wUserPageNum(), sectors = b.bVX_SectorPerPage();
    const std::uint64_t need = user * (reserved + bin_blocks) * sectors / 2048;
    const std::uint64_t good = m_pstVxBitTbl != nullptr ? m_pstVxBitTbl->wGoodVxBlkCnt : 0;
    const std::uint64_t per_block = user * sectors / 2;
    std::uint64_t counted = 0;
    for (std::uint32_t j = 1; j <= kMaxLevel; ++j) {
      // The sum runs from level 1 upwards and is held at the good-block count. Level counts of 600
      // and 400 with 1000 good blocks give 2400 MB and then 4000 MB, so a need of 3960 MB is first
      // met at level 2.
      counted = std::min(counted + m_stVxEccLevelTbl[0][j].wLevelCnt, good);
      const std::uint64_t max = user * counted * sectors / 2048;
      DbgTcharPrint(u"[DoCalculateResidualBlkCnt] dwMaxSize = %d(MB), dwNeedSize = %d(MB)\n", max, need);
      if (max < need) continue;
      if (mode == 2) {
        residual = j;
        break;
      }
      // Overwritten on each further level that meets the need, so the value after the loop covers
      // the levels up to 15. For 4000 MB against 3960 MB and 4096 KB blocks it is 10.
      residual = per_block == 0 ? 0 : (max - need) * 1024 / per_block;
    }
    DbgTcharPrint(u"[DoCalculateResidualBlkCnt] Last bin mode, Current Bin Block Cnt = %d, Reserved block count = %d , "
                  u"Residual Block Cnt = %d\n",
                  bin_blocks, reserved, residual);
  }
  return residual > kMaxResidual ? 0 : static_cast<std::uint16_t>(residual);
}

// Counts the blocks by which the capacity exceeds the midpoint between the target level and the
// entry before it. Nothing is returned unless a level with a lower index than the target is in
// play.
std::uint16_t CDgInitK641::DoCalculateResidualBlkCntToBin3(std::uint16_t reserved, std::uint16_t group1_reserved) {
  if (m_pstBoot == nullptr) return 0;
  const ResidualSize d = ResidualSizeOf(*this, reserved, group1_reserved, 0);
  int level = d.mb < 0 ? -1 : BinLevelOf(static_cast<std::uint32_t>(d.mb));
  if (level < 0) level = reserved;
  const int target = m_bTargetBinLevel;
  // The target indexes the level table: one past it has no level to aim at.
  if (level >= target || target == 0 || target >= static_cast<int>(std::size(m_dwBinLevelTbl)) ||
      m_dwBinLevelTbl[level] == 0 || d.block_kb == 0)
    return 0;
  // With 1000 MB at the target and 2000 MB before it the midpoint is 1500 MB. A size of 2100 MB
  // and blocks of 4096 KB then give 600 * 1024 / 4096 = 150. The arithmetic is signed, so a size
  // below the midpoint ends as 0.
  const std::int64_t middle = (std::int64_t{m_dwBinLevelTbl[target]} + m_dwBinLevelTbl[target - 1]) / 2;
  const std::int64_t blocks = (d.mb - middle) * 1024 / d.block_kb;
  return blocks <= 0 ? 0 : static_cast<std::uint16_t>(blocks);
}

// Spends the residual on marking blocks bad, first with selector 1 against the SLC-only count,
// then with selector 0 against the 8LC-only count, and returns what is left. If a table is missing
// the residual comes back unchanged.
std::uint16_t CDgInitK641::DoDecideED3Copyback(std::uint16_t system_blocks, std::uint16_t residual) {
  if (m_pstVxBitTbl == nullptr || m_pstConfigTbl == nullptr || m_pstBoot == nullptr) return residual;
  _stVXBitTbl_K641& t = *m_pstVxBitTbl;
  std::uint32_t n = residual;
  // The demand for system and hidden blocks is compared with the SLC-only supply. Both are copied
  // before the first marking call, so the arithmetic below works on the counts from before it.
  const std::uint32_t c = std::uint32_t{system_blocks} + m_pstConfigTbl->nHiddenFreeQBlkNum;
  const std::uint32_t s = t.wGoodSLCOnlyVxBlkCnt;
  if (c > s) {
    if (n > s) {
      DoMarkBadVxBitTblByECCThreshold(static_cast<std::uint16_t>(s), 1);
      n -= s;
    } else {
      DoMarkBadVxBitTblByECCThreshold(static_cast<std::uint16_t>(n), 1);
      n = 0;
    }
  } else if (n > c) {
    DoMarkBadVxBitTblByECCThreshold(static_cast<std::uint16_t>(s), 1);
    n -= c;
  } else {
    // The supply covers the demand here, so its surplus is given up on top of the residual. Demand
    // 80, supply 100 and residual 30 mark 50 and leave 0. A residual of 90 takes the branch above
    // instead: 100 are marked and 10 remain.
    DoMarkBadVxBitTblByECCThreshold(static_cast<std::uint16_t>(s - c + n), 1);
    n = 0;
  }
  const std::uint32_t e = t.wGood8LCOnlyVxBlkCnt;
  if (n > e) {
    DoMarkBadVxBitTblByECCThreshold(static_cast<std::uint16_t>(e), 0);
    n -= e;
  } else {
    DoMarkBadVxBitTblByECCThreshold(static_cast<std::uint16_t>(n), 0);
    n = 0;
  }
  const std::uint32_t vx = std::max<std::uint32_t>(Boot().VXPlane(), 1);
  // The scan is bounded by the bitmap size as well as the block count, so the byte index stays
  // inside the tables.
  const std::uint32_t blocks = std::min<std::uint32_t>(PhysicalBlocks() / vx, static_cast<std::uint32_t>(m_nVxTblBytes * 8));
  bool retry_found = false;
  if (t.pbSLCOnlyTbl != nullptr && t.pbSLCRetryTbl != nullptr) {
    for (std::uint32_t k = 0; k < blocks; ++k) {
      // The two tables read the opposite way round: a clear bit marks a usable SLC-only block, a
      // set bit marks a block that needs a retry.
      const bool slc_only = ((t.pbSLCOnlyTbl[k / 8] >> (k % 8)) & 1) == 0;
      const bool retry = ((t.pbSLCRetryTbl[k / 8] >> (k % 8)) & 1) != 0;
      if (!slc_only || !retry) continue;
      DbgTcharPrint(u"[DoDecideED3Copyback] Find SLCOnly block (0x%02X) need retry during sorting ! Force external "
                    u"copyback",
                    k);
      retry_found = true;
    }
  }
  if (retry_found) {
    // One SLC-only block needing a retry is enough to give up internal copy-back. While bit 0x04
    // of CIS byte 13 stays clear, the picker in reservation_picking.cc also stops skipping the
    // retry blocks.
    Boot().bmInternalCB(0);
    if (std::uint8_t* cis = CIS(); cis != nullptr) {
      cis[3] = static_cast<std::uint8_t>(cis[3] | 0x08);
      cis[12] = static_cast<std::uint8_t>(cis[12] | 0x04);
      cis[13] = static_cast<std::uint8_t>(cis[13] & ~0x06);
    }
    m_bBinLevelMask &= ~0x03u;
  }
  return static_cast<std::uint16_t>(n);
}

// Splits the hidden count and the rest of the total over the plane slots in proportion to their
// good blocks. Both arrays are cleared first, since the top-up counts what they already hold.
void CDgInitK641::DoDecideFreeQCntPerPlane(std::uint16_t total, std::uint16_t hidden) {
  std::fill(std::begin(m_wHiddenFreeQPerPlane), std::end(m_wHiddenFreeQPerPlane), 0);
  std::fill(std::begin(m_wDataFreeQPerPlane), std::end(m_wDataFreeQPerPlane), 0);
  const std::uint32_t slots = PlaneSlots();
  const std::uint32_t base = DoCheckN18Flash() || DoCheckN28Flash() ? 32 : 6;
  const std::uint32_t good = m_pstVxBitTbl != nullptr ? m_pstVxBitTbl->wGoodVxBlkCnt : 0;
  const std::uint16_t* per = m_pstVxBitTbl != nullptr ? m_pstVxBitTbl->GoodBlkCntPerPlane : nullptr;
  const std::uint32_t start = m_pstVxBitTbl != nullptr ? m_pstVxBitTbl->bMaxGoodPlaneIdx : 0;
  // Adds what is still missing to `want`, one block a slot from the best plane on.
  const auto fill_up = [&](std::uint16_t* targets, std::uint32_t want) {
    std::uint32_t have = 0;
    for (std::uint32_t k = 0; k < slots; ++k) have += targets[k];
    // Goes round from the best plane until the sum is met, which makes up for the fractions cut
    // off before. It only adds, so targets already above the wanted sum stay as they are.
    for (std::uint32_t i = 0; have < want && slots > 0; ++i, ++have) ++targets[(start + i) % slots];
  };
  for (std::uint32_t k = 0; k < slots; ++k) m_wHiddenFreeQPerPlane[k] = static_cast<std::uint16_t>(base);
  // More slots than the hidden count covers leave no share to spread.
  const std::uint32_t share = hidden > base * slots ? hidden - base * slots : 0;
  // Base 6 on 4 slots with 88 hidden blocks leaves a share of 64; with 1024 good blocks the weight
  // is 0.0625. Planes of 300, 260, 260 and 204 good blocks get 18, 16, 16 and 12 on top of 6,
  // together 86, and the top-up adds the missing 2.
  const float weight_hidden = good == 0 ? 0.0f : static_cast<float>(share) / static_cast<float>(good);
  for (std::uint32_t k = 0; k < slots && per != nullptr; ++k)
    m_wHiddenFreeQPerPlane[k] =
        static_cast<std::uint16_t>(m_wHiddenFreeQPerPlane[k] + static_cast<std::uint32_t>(weight_hidden * per[k]));
  fill_up(m_wHiddenFreeQPerPlane, hidden);
  // Data blocks have no base per slot, so a plane without good blocks gets a share of 0 and is
  // filled only by the top-up.
  const std::uint32_t data = total > hidden ? total - hidden : 0;
  const float weight_data = good == 0 ? 0.0f : static_cast<float>(data) / static_cast<float>(good);
  for (std::uint32_t k = 0; k < slots && per != nullptr; ++k)
    m_wDataFreeQPerPlane[k] = static_cast<std::uint16_t>(weight_data * per[k]);
  fill_up(m_wDataFreeQPerPlane, data);
  DbgTcharPrint(u"[DoDecideFreeQCntPerPlane] WeightHF = %f, WeightDF = %f, TotalFreeQCnt = %d, TotalHiddenFreeQCnt = "
                u"%d, TotalDataFreeQCnt = %d\r\n",
                weight_hidden, weight_data, total, hidden, data);
  for (std::size_t k = 0; k < kSlots; ++k)
    DbgTcharPrint(u"[DoDecideFreeQCntPerPlane] HiddenFreeQ[%d] = %d\r\n", k, m_wHiddenFreeQPerPlane[k]);
  for (std::size_t k = 0; k < kSlots; ++k)
    DbgTcharPrint(u"[DoDecideFreeQCntPerPlane] DataFreeQ[%d] = %d\r\n", k, m_wDataFreeQPerPlane[k]);
}

// Either of the two mode settings answers 1 before the boot info is looked at. Otherwise both
// geometry pairs have to match: sectors per page with sectors per plane, and user pages with pages
// per block.
int CDgInitK641::DoCheckReduceHiddenBlkTest(std::uint16_t) {
  if ((m_bFastScan & 0x02) != 0 || m_bVXExtIntMode == 2) return 1;
  if (m_pstBoot == nullptr) return 0;
  const qv::BootInfo b = Boot();
  return b.bSectorPerPage() == b.bFS_SectorPerPlane() && b.wUserPageNum() == b.wPagePerBlock() ? 1 : 0;
}

int CDgInitK641::DoCheckFixPlaneModeForSystemAndFreeQBlk() {
  std::uint32_t with_good = 0;
  for (std::uint32_t k = 0; k < PlaneSlots() && m_pstVxBitTbl != nullptr; ++k)
    if (m_pstVxBitTbl->GoodBlkCntPerPlane[k] != 0) ++with_good;
  static_cast<void>(with_good);  // the fixed plane mode is never taken
  return 0;
}

// The estimate of one group: system and free-queue blocks with the link-table
// blocks of what is left; the group's BootInfo +85 gets the latter.
static std::uint16_t HiddenDataFreeQOf(CDgInitK641& e, std::uint8_t* info, std::uint16_t blocks) {
  if (info == nullptr) return 0;
  // The BootInfo is a view on the raw bytes of the group, so setting a field through it changes
  // the caller's buffer.
  const qv::BootInfo b(std::span<std::uint8_t, qv::kBootInfoBytes>(info, qv::kBootInfoBytes));
  const _stVXBitTbl_K641* t = e.m_pstVxBitTbl;
  dginit_common::HiddenFreeQInput in;
  in.special = b.bSpecialCaseFlag();
  in.vx_planes = b.VXPlane();
  in.good = t != nullptr ? t->wGoodVxBlkCnt : 0;
  if (t != nullptr) {
    in.plane_group_good[0] = t->GoodBlkCntPerPlane[0];
    in.plane_group_good[1] = t->GoodBlkCntPerPlane[1];
  }
  in.link_pages = b.bLinkPagePerBlk();
  in.wide_queue_needs_copy_back = false;
  const dginit_common::HiddenFreeQ q = dginit_common::HiddenDataFreeQ(in, blocks);
  // Asking for the estimate therefore also updates the group's link-table count, the field that
  // the two-group branch of DoDecideNextFreeQBlkStatus reads from the boot info.
  b.bLinkTblBlkNum(q.link_blocks);
  return q.blocks;
}

std::uint16_t CDgInitK641::DoCalculateHiddenDataFreeQ(std::uint16_t blocks) {
  return HiddenDataFreeQOf(*this, m_pstBoot, blocks);
}

std::uint16_t CDgInitK641::DoCalculateHiddenDataFreeQG1(std::uint16_t blocks) {
  return HiddenDataFreeQOf(*this, m_pstBootG1, blocks);
}

// Pages and sectors come from the info of the group asked for, while the good-block count and the
// level table are shared by both groups. A group without info has a residual of 0.
static std::uint16_t GroupResidualOf(const CDgInitK641& e, std::uint8_t* info, std::uint16_t reserved) {
  if (info == nullptr) return 0;
  const qv::BootInfo b(std::span<std::uint8_t, qv::kBootInfoBytes>(info, qv::kBootInfoBytes));
  const std::int32_t good = e.m_pstVxBitTbl != nullptr ? e.m_pstVxBitTbl->wGoodVxBlkCnt : 0;
  return dginit_common::GroupResidualBlocks(b.wUserPageNum(), good, reserved, b.bVX_SectorPerPage(),
                                            e.m_dwBinLevelTbl);
}

std::uint16_t CDgInitK641::DoCalculateGroupResidualBlk(std::uint16_t reserved) {
  return GroupResidualOf(*this, m_pstBoot, reserved);
}

std::uint16_t CDgInitK641::DoCalculateGroupResidualBlkG1(std::uint16_t reserved) {
  return GroupResidualOf(*this, m_pstBootG1, reserved);
}

// Replaces the queue counts in the config table on V3 and V4 flash; on other flash they are only
// logged. It has to run after SetReservedFreeQBlkCnt, which would otherwise overwrite the result.
void CDgInitK641::DoCustomizeFreeQCntForHynix(std::uint16_t extra_blocks) {
  if (m_pstBoot == nullptr) return;
  const qv::BootInfo b = Boot();
  std::uint32_t good_planes = 0, extra = 0;
  const std::uint32_t fs = b.FSPlane();
  if (b.VXPlane() == 1 && fs != 0 && m_pstVxBitTbl != nullptr) {
    const std::uint32_t per_plane = GetPhysicalBlkCntPerCE() / fs;
    for (std::uint32_t k = 0; k < CEGroups() * fs && k < kSlots; ++k) {
      const std::uint32_t count = m_pstVxBitTbl->GoodBlkCntPerPlane[k];
      // A plane is good when more than half of its blocks are: with 1024 blocks per plane, 513
      // good ones pass and 512 do not.
      if (count > per_plane / 2) ++good_planes;
      else if (per_plane != 0) extra += 18 * (count / per_plane);
    }
  }
  DbgTcharPrint(u"[DoCustomizeFreeQCntForHynix] Good plane cnt = %d, Extra block cnt = %d\r\n", good_planes, extra);
  if ((DoCheckV3Flash() || DoCheckV4Flash()) && m_pstConfigTbl != nullptr) {
    // With two or more planes per virtual block the counts are fixed at 48 hidden and 32 data,
    // whatever extra_blocks says. Otherwise four good planes, no extra and 5 extra_blocks give 4 *
    // 18 + 5 = 77 hidden and 2 * 77 / 3 = 51 data blocks.
    const std::uint32_t hidden = b.VXPlane() >= 2 ? 48 : extra + good_planes * 18 + extra_blocks;
    m_pstConfigTbl->nHiddenFreeQBlkNum = hidden;
    m_pstConfigTbl->nDataFreeQBlkNum = 2 * hidden / 3;
  }
  if (m_pstConfigTbl != nullptr)
    DbgTcharPrint(u"[DoCustomizeFreeQCntForHynix] Desired HFQ cnt = %d, Desired DFQ cnt = %d\n",
                  std::uint32_t{m_pstConfigTbl->nHiddenFreeQBlkNum}, std::uint32_t{m_pstConfigTbl->nDataFreeQBlkNum});
}
