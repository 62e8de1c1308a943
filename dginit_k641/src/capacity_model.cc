// The capacity arithmetic of a drive: blocks and flash size, the bin-level table
// and its lookups, the estimate of the blocks the firmware reserves, the
// minimum-capacity check, the upgrade to the next bin through higher ECC levels
// and the user sector count. Sizes are MB of 2048 sectors; block counts are
// 16-bit; divisions truncate toward zero.
#include <algorithm>
#include <cstdint>

#include "dginit_common/capacity_rules.h"
#include "dginit_common/services.h"
#include "dginit_k641/dginit_k641.h"
#include "dginit_k641/free_queue.h"
#include "platform/debug_output.h"

namespace {

namespace so = dginit_k641::sort_out;

constexpr std::size_t kBinLevels = dginit_common::kBinLevels;
constexpr std::uint32_t kUpgradeFloor = 480;  // bins below it are never upgraded
constexpr std::uint32_t kFixedRootBootCis = 8;  // 4 root, 2 boot, 2 CIS-bad blocks

}  // namespace

// Counts blocks the way GetPhysicalBlkCntPerCE does but subtracts no zone gap, so the result is
// the full address span of a CE. With 4 zones, the pseudo-plane branch gives 1024 blocks for 2
// planes and 2048 for 4.
std::uint16_t CDgInitK641::GetPhysicalBlkCntWithGapPerCE() const {
  if (m_pstBoot == nullptr) return 0;
  const qv::BootInfo b = Boot();
  if (IsPseudoPlane3D()) {
    const std::uint32_t zones = b.bFS_ZonePerCE();
    if (b.FSPlane() == 2) return static_cast<std::uint16_t>(zones * 256);
    if (b.FSPlane() == 4) return static_cast<std::uint16_t>(zones * 512);
    // A pseudo-plane drive with another plane count yields no blocks, matching
    // GetPhysicalBlkCntPerCE, where blocks stays 0 for such counts.
    return 0;
  }
  return static_cast<std::uint16_t>(b.bFS_ZonePerCE_1P() * 256u);
}

std::uint16_t CDgInitK641::GetTotalBlkCnt() const {
  return static_cast<std::uint16_t>(std::uint32_t{GetPhysicalBlkCntPerCE()} * CEGroups());
}

// Multiplies the gap-reduced block count by pages, sectors per plane and ways. 4096 blocks of 256
// pages with 32 sectors on 4 ways make 134217728 sectors, or 65536 MB.
std::uint32_t CDgInitK641::GetFlashSize() const {
  if (m_pstBoot == nullptr) return 0;
  const qv::BootInfo b = Boot();
  // Widening the first factor makes the whole left-to-right product 64-bit; in 32 bits it would
  // wrap at 2 TB worth of sectors.
  const std::uint64_t sectors =
      std::uint64_t{GetTotalBlkCnt()} * b.wPagePerBlock() * b.bFS_SectorPerPlane() * m_bVXExtIntMode;
  return static_cast<std::uint32_t>(sectors / 2048);
}

// Fills m_dwBinLevelTbl, which the bin lookups and DoForceUpgradeSize read, so it has to run
// before them. Capacity type 3 derives the table from m_nFixMin; max_size and m_nFixMax are merely
// logged on that path.
void CDgInitK641::DoScanSetBinLevel(std::uint32_t max_size) {
  if (m_bCapacityType == 3) {
    DbgTcharPrint(u"[DoScanSetBinLevel] CapacityType is Fix...m_nFixMin=%d,m_nFixMax=%d,dwMaxSize=%d\r\n", m_nFixMin,
                  m_nFixMax, max_size);
    dginit_common::FixedBinLevels(m_dwBinLevelTbl, static_cast<std::uint32_t>(m_nFixMin));
    return;
  }
  dginit_common::PowerOfTwoBinLevels(m_dwBinLevelTbl, max_size);
}

using dginit_common::LevelReached;

// Besides returning the level's size, this stores its index in m_bTargetBinLevel; DoGetCurrentBin
// looks up a bin without changing that member.
std::uint32_t CDgInitK641::DoGetTargetBinLevelSize(std::uint32_t size) {
  // The last level has no smaller one to relax to: it stays.
  const bool relaxed = m_pstSortInfo != nullptr && m_pstSortInfo->nRelaxativeChangeOptMode != 0;
  const std::size_t i = dginit_common::TargetBinLevel(m_dwBinLevelTbl, size, relaxed, false);
  m_bTargetBinLevel = static_cast<std::uint8_t>(i);
  return m_dwBinLevelTbl[i];
}

std::uint8_t CDgInitK641::DoGetCurrentBin(std::uint32_t size) const {
  return dginit_common::CurrentBin(m_dwBinLevelTbl, size);
}

// A reserve above the good blocks leaves a negative size: it reaches no bin,
// rather than the biggest one through an unsigned comparison.
std::uint32_t CDgInitK641::GetCurrentBinLevelSize(std::uint16_t reserved) {
  // The count is held signed so that subtracting the reserve can go below zero. Without a bit
  // table there are no good blocks.
  const std::int32_t good = m_pstVxBitTbl != nullptr ? m_pstVxBitTbl->wGoodVxBlkCnt : 0;
  std::int64_t max_size = 0;
  if (m_pstBoot != nullptr) {
    const qv::BootInfo b = Boot();
    max_size = dginit_common::ReservedCapacityMB(b.wUserPageNum(), good, reserved, b.bVX_SectorPerPage());
  }
  const std::uint32_t bin = dginit_common::BinLevelOf(m_dwBinLevelTbl, max_size, 0);
  DbgTcharPrint(u"[GetCurrentBinLevelSize] (wGoodVxBlkCnt,  wReservedBlkCnt, MaxSize, BinSize) = (%d, %d, %d MB, %d MB) !!\n",
                good, reserved, static_cast<std::int32_t>(max_size), bin);
  return bin;
}

// Gathers the flash-family flags and geometry that SizeFreeQueues takes as input. Without boot
// info the plane count and link factor keep the defaults of FreeQueueFlash.
dginit_k641::FreeQueueFlash CDgInitK641::FreeQueueFlashOf() const {
  dginit_k641::FreeQueueFlash f;
  f.three_d_8lc = Is3D8LC();
  f.b27 = DoCheckB27AFlash() || DoCheckB27BFlash();
  f.n18_n28 = DoCheckN18Flash() || DoCheckN28Flash();
  f.v3_v4 = DoCheckV3Flash() || DoCheckV4Flash();
  if (m_pstBoot != nullptr) {
    f.vx_plane = Boot().VXPlane();
    f.link_factor = Boot().bLinkPagePerBlk();
  }
  return f;
}

// Adds up ISP blocks, the fixed 8, the hidden queue and the data queue. Zero means no estimate,
// and both callers here stop on it. With 6 ISP, 10 hidden and 20 data blocks it returns 44 and
// sets hidden_out to 20.
std::uint8_t CDgInitK641::DoEstimateReservedBlockCount(std::uint16_t* hidden_out) {
  if (hidden_out != nullptr) *hidden_out = 0;
  // Without a way count the blocks per way are unknown: no estimate.
  if (m_pstBoot == nullptr || m_bVXExtIntMode == 0) return 0;
  const std::uint32_t ways = m_bVXExtIntMode;
  const std::uint32_t blocks = GetTotalBlkCnt();
  // Later lines override earlier ones: 3 by default, 4 for either B27 type, 6 for B27A with two or
  // more CEs, and last a non-zero LogNum setting.
  std::uint32_t log_blocks = 3;
  if (DoCheckB27AFlash() || DoCheckB27BFlash()) log_blocks = 4;
  if (DoCheckB27AFlash() && m_bCENum >= 2) log_blocks = 6;
  const std::uint8_t log_setting = static_cast<std::uint8_t>(GetIniFileInt(u"DIDero", u"LogNum", 0));
  if (log_setting != 0) log_blocks = log_setting;

  const int isp = DoCalculateISPUseBlkCnt();
  // Both 0 and 0xFF count as no usable ISP figure. hidden_out was cleared on entry, so the caller
  // then sees 0 there too.
  if (isp == 0 || isp == 0xFF) return 0;

  // The bitmap length is rounded up to whole bytes before it is multiplied by the ways: 1001
  // blocks on 2 ways give 126 * 2 = 252 bytes.
  const std::size_t bytes = (blocks + 7) / 8 * ways;
  // The good (clear) bits of the first `bytes` bytes, at most the bitmap's own.
  const std::uint32_t good =
      m_enMPInitialState == 3
          ? CalculateGoodBlockNum(m_pbHostBitmap, static_cast<std::uint32_t>(std::min(bytes, kHostBitmapBytes) * 8), 0)
          : CalculateGoodBlockNum(m_bSortOutBuf + so::kBlockBitmap,
                                  static_cast<std::uint32_t>(std::min(bytes, so::kEccLevels - so::kBlockBitmap) * 8), 0);
  const dginit_k641::FreeQueueCounts queues = dginit_k641::SizeFreeQueues(FreeQueueFlashOf(), log_blocks, good / ways,
                                                                          m_bValidDieNum);
  std::uint32_t hidden = queues.hidden;
  const std::uint8_t hidden_setting = static_cast<std::uint8_t>(GetIniFileInt(u"DIDero", u"HiddenQ", 0));
  if (hidden_setting != 0) hidden = hidden_setting;

  // Multi-die counts pass 255: the estimate holds at 255 instead of wrapping
  // to a small count.
  const std::uint32_t total = static_cast<std::uint32_t>(isp) + kFixedRootBootCis + hidden + queues.data;
  const auto result = static_cast<std::uint8_t>(std::min<std::uint32_t>(total, 0xFF));
  // This count leaves out the data queue and is not held at 255, so it can exceed the returned
  // estimate. DoCheckMinCapacityLimitation therefore bounds it by the estimate again.
  if (hidden_out != nullptr) *hidden_out = static_cast<std::uint16_t>(isp + hidden + 4);
  DbgTcharPrint(u"[DoEstimateReservedBlockCount] Sorting 1P good block count = %d!\n", good);
  DbgTcharPrint(u"[DoEstimateReservedBlockCount] Rsv Blk Cnt of (Root, Boot, LinkTbl, ZoneInfo, CISBad, ISP) = "
                u"(%d, %d, %d, %d, %d, %d)\n",
                4, 2, queues.link_blocks, 0, 2, isp);
  DbgTcharPrint(u"[DoEstimateReservedBlockCount] Rsv Blk Cnt of HiddenFreeQ and DataFreeQ = (%d, %d)!\n", hidden,
                queues.data);
  return result;
}

// The size of one block is cut to whole MB before the multiplication. At 32 sectors and 200 pages
// a block counts as 3 MB, so 10 blocks give 30, not 31.
std::uint16_t CDgInitK641::DoEstimateReservedSize(std::uint8_t blocks) const {
  if (m_pstBoot == nullptr) return 0;
  const qv::BootInfo b = Boot();
  return static_cast<std::uint16_t>(blocks * ((std::uint32_t{b.bVX_SectorPerPage()} * b.wUserPageNum()) >> 11));
}

// Compares the sorted 8LC size with the space the reserve takes from it and reports through
// m_stStatus, which it writes on failure alone. Without an estimate it returns with the status
// untouched.
void CDgInitK641::DoCheckMinCapacityLimitation() {
  DbgTcharPrint(u"[DoCheckMinCapacityLimitation] Check if match minimun capacity requirement...\n");
  if (m_pstBoot == nullptr) return;
  const std::uint16_t slc_only = Boot().wOnlySLCModeGoodBlkCnt1P();
  std::uint16_t hidden = 0;
  const std::uint8_t estimate = DoEstimateReservedBlockCount(&hidden);
  if (estimate == 0) return;
  const so::SortOutTable t = SortOut();
  // Reserved blocks that fit on SLC-only blocks cost no 8LC capacity (never
  // more of them than the estimate holds).
  const std::uint32_t on_slc = std::min<std::uint32_t>({hidden, slc_only, estimate});
  // With hidden 20, 12 SLC-only blocks and an estimate of 44, 32 blocks are charged; at 256 pages
  // of 32 sectors that is 128 MB. Multiplying before dividing keeps the fractions of a MB per
  // block.
  const auto reserved_size = static_cast<std::uint16_t>(
      std::uint32_t{t.Be16(so::kPagesPerBlock)} * (estimate - on_slc) * t.Byte(so::kSectorsPerPage) / 2048);
  const std::uint32_t size_8lc = t.Be32(so::k8LCSize);
  platform::OutputDebugText(u"################################################\r\n");
  platform::OutputDebugText(platform::Format(
      u"dw8LCSize(%X), wEstReservedSize(%X), bEstReservedBlkCnt(%X), wOnlySLCModeGoodBlkCnt1P(%X)\r\n", size_8lc,
      reserved_size, estimate, slc_only));
  platform::OutputDebugText(u"################################################\r\n");
  // The size must be strictly larger, as an equal one would leave nothing beyond the reserve. A
  // reserved size of 0 takes the failure path as well.
  if (!(size_8lc > reserved_size && reserved_size != 0)) {
    DbgTcharPrint(u"[DoCheckMinCapacityLimitation] No enough good block !\n");
    m_stStatus = {0, STEP_SORT_CHECK, DG_NO_ENOUGH_GOOD_BLOCK};
  }
}

// Tries to lift a drive that falls just short of the next bin by accepting blocks from higher ECC
// levels. It first plans how many blocks are needed and touches the tables once the gap is known
// to close. Returns 1 after an upgrade and 0 otherwise.
int CDgInitK641::DoForceUpgradeSize(std::uint8_t* sort_out, std::uint32_t size, std::uint8_t allowed_ecc) {
  DoCheckMinCapacityLimitation();
  // The check above does not reset the status on success, so a zero xResult from an earlier step
  // also ends the attempt.
  if (m_stStatus.xResult == 0 || m_pstBoot == nullptr || sort_out == nullptr) return 0;
  const qv::BootInfo b = Boot();
  const std::uint8_t estimate = DoEstimateReservedBlockCount(nullptr);
  if (estimate == 0) return 0;
  const std::uint32_t block_mb = (std::uint32_t{b.wUserPageNum()} * b.bVX_SectorPerPage() / 2) / 1024;
  // A block under 1 MB truncates to 0, which would later be a divisor.
  if (block_mb == 0) return 0;
  const auto reserved_mb = static_cast<std::uint16_t>(estimate * block_mb);
  // Keeps the unsigned subtraction below from wrapping.
  if (reserved_mb > size) return 0;
  const std::uint32_t avail = size - reserved_mb;
  const std::size_t i = LevelReached(m_dwBinLevelTbl, avail);
  // kBinLevels means no level was reached, and level 0 has no bigger neighbour at i - 1.
  if (i == kBinLevels || i == 0 || m_dwBinLevelTbl[i] < kUpgradeFloor) return 0;
  const std::uint32_t next = m_dwBinLevelTbl[i - 1];
  const std::uint32_t shortfall = next - avail;
  // The gap may be at most 2 percent of the next bin. For 1024 MB the limit is 20: 1010 MB
  // available goes on, 1000 MB does not.
  if (shortfall > next / 50) return 0;

  // Only options 1 and 2 name a last ECC level; any other takes no upgrade.
  std::uint8_t last = 0;
  const std::uint8_t option = m_pstSortInfo != nullptr ? m_pstSortInfo->bExtraBlock : 0;
  if (option == 1) last = DoSetOptAllowECC(allowed_ecc);
  else if (option == 2) last = 15;
  else return 0;
  std::uint32_t level = m_bAllowEcc;
  if (level >= last) return 0;

  // taken counts blocks from levels used whole; blocks counts those needed from the last level.
  std::uint32_t taken = 0;
  std::uint32_t blocks = 0;
  bool reached = false;
  while (level < last && !reached) {
    ++level;
    const std::uint32_t c = DoCalculateBlockCntByECCLevel(sort_out, static_cast<std::uint8_t>(level), 0, 2);
    // With a 14 MB gap and 4 MB blocks, a level of 2 blocks gives 8 MB and is taken whole. If the
    // next holds 5, 6 MB are missing and 2 of its blocks suffice.
    if ((taken + c) * block_mb >= shortfall) {
      // The fewest blocks of this level that close the gap.
      const std::uint32_t missing = shortfall - taken * block_mb;
      blocks = (missing + block_mb - 1) / block_mb;
      reached = true;
    } else {
      taken += c;
    }
  }
  if (!reached) return 0;

  // The levels up to level - 1 go in whole first, then the counted blocks of the last level. If
  // the first level tried was enough, level - 1 is still m_bAllowEcc.
  DoRebuildBBTable(sort_out, static_cast<std::uint8_t>(level - 1));
  DoRebuildBBTableByBlock(sort_out, static_cast<std::uint8_t>(level), static_cast<std::uint16_t>(blocks));
  b.bUpgradeEccLevel(static_cast<std::uint8_t>(level));
  b.wUpgradeBlkNum(static_cast<std::uint16_t>(blocks));
  b.bmTablesUpgraded(1);
  // The stored sizes come from a fresh count of good blocks, so this must follow the rebuilds.
  DoStoreSorted8LCSize(sort_out);
  const so::SortOutTable t(std::span<std::uint8_t>(sort_out, kSortOutBytes));
  const std::uint32_t sectors = t.Byte(so::kSectorsPerPage);
  if (DoCheckED3_OBP_3DType() && In8LCMode())
    t.SetBe32(so::kSlcSize, DoCalculateGoodBlockByBBTabl(m_bSortOutBuf, m_bED3PseudoPlane, 1) *
                                std::uint32_t{t.Be16(so::kSlcPageCount)} * sectors / 2048);
  return 1;
}

void CDgInitK641::DoStoreSorted8LCSize(std::uint8_t* sort_out) {
  const so::SortOutTable t(std::span<std::uint8_t>(sort_out, kSortOutBytes));
  const std::uint32_t pages = t.Be16(so::kPagesPerBlock);
  const std::uint32_t sectors = t.Byte(so::kSectorsPerPage);
  t.SetBe32(so::k8LCSize,
            DoCalculateGoodBlockByBBTabl(m_bSortOutBuf, m_bED3PseudoPlane, 0) * pages * sectors / 2048);
}

std::uint8_t CDgInitK641::DoSetOptAllowECC(std::uint8_t e) const { return dginit_common::DoSetOptAllowECC(e); }

// Rounds down to a power of two from 512 up to but not including 32768 MB: 700 becomes 512, while
// 300 and 40000 stay as they are.
std::uint32_t CDgInitK641::AdjustMaxSize(std::uint32_t mb) const {
  return mb < 512 || mb >= 32768 ? mb : std::bit_floor(mb);
}

// Returns the user capacity in sectors, not MB. One group is a plain product of sectors, pages and
// blocks; two groups are summed with their own geometry. Capacity type 4 adds an upper limit from
// the configuration.
std::uint32_t CDgInitK641::DgDecideTotalSizeBySector() const {
  if (m_pstBoot == nullptr) return 0;
  const qv::BootInfo b = Boot();
  const bool slc = m_pstVxCrdMod != nullptr && (m_pstVxCrdMod[0] & 0x08) != 0;
  const std::uint32_t pages = slc ? b.wStrongPageNum() : b.wUserPageNum();
  const std::uint32_t sectors = b.bVX_SectorPerPage();
  const std::uint32_t blocks = b.wUserBlkNum();
  // Without a configuration table the limit equals the user block count, so it caps nothing in the
  // one-group case.
  const std::uint32_t limit = m_pstConfigTbl != nullptr ? std::uint32_t{m_pstConfigTbl->nBlockLimit} : blocks;
  const bool four = m_bCapacityType == 4;
  if (!IsTwoGroup() || m_pbExtCrdMod == nullptr) {
    return sectors * pages * (four ? std::min(blocks, limit) : blocks);
  }
  // The second group's geometry is its card-mode record's.
  const std::uint8_t* g1 = m_pbExtCrdMod;
  // The page count is a big-endian byte pair, at offset 26 in SLC mode and 24 otherwise, mirroring
  // the strong or user page choice made for the first group.
  const std::size_t at = slc ? 26 : 24;
  const std::uint32_t pages1 = (std::uint32_t{g1[at]} << 8) | g1[at + 1];
  const std::uint32_t sectors1 = g1[29];
  const std::uint32_t blocks0 = b.wFirstGroupLinkedBlk();
  // A group-0 count above the drive's (drive data) leaves group 1 no blocks.
  const std::uint32_t blocks1 = blocks > blocks0 ? blocks - blocks0 : 0;
  const std::uint32_t both = sectors1 * pages1 * blocks1 + sectors * pages * blocks0;
  // The limit is a block count, so for two groups it is turned into sectors with the first group's
  // geometry and applied to the sum.
  return four ? std::min(both, sectors * limit * pages) : both;
}

std::uint32_t CDgInitK641::DgDecideTotalSizeBySector_GA() const {
  const std::uint8_t planes = m_pstBoot != nullptr ? Boot().VXPlane() : 1;
  // Entry 0 serves 4 planes and entry 1 serves 2; any other count, or missing boot info, uses
  // entry 2.
  return m_dwGaCapacity[planes == 4 ? 0 : planes == 2 ? 1 : 2];
}
