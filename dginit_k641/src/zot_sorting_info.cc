// The bin condition the in-house tool variant reads back from sort-out 0x09D0:
// which bin the sorted blocks reach in two-plane, one-plane or SLC mode, the
// interface and cache choice that goes with it, and the retirement of blocks a
// one-plane bin does not need.
#include <algorithm>
#include <cstdint>

#include "dginit_k641/dginit_k641.h"
#include "dginit_k641/sort_out_table.h"
#include "shared/byte_order.h"

namespace {

namespace so = dginit_k641::sort_out;

// Blocks the sort-out's 4-bit level tables hold (0x2000 bytes each).
constexpr std::uint32_t kLevelTableBlocks = 2 * 0x2000;
constexpr std::uint32_t kSectorsPerMB = 2048;
constexpr std::int64_t kSlcAverageLimit = 300;    // an average level of 3.00
constexpr std::uint8_t kNoBin = 14;
constexpr std::uint8_t kHighestRetiredLevel = 8;

// x / d, and false when d is 0.
bool Quotient(std::int64_t x, std::int64_t d, std::int64_t& q) {
  if (d == 0) return false;
  q = x / d;
  return true;
}

}  // namespace

void CDgInitK641::DoBuildZOTSortingInfo() {
  std::uint8_t* info = m_bZOTSortingInfo;
  std::fill_n(info, kZotSortingInfoBytes, 0);
  if (m_pstBoot == nullptr) return;
  const qv::BootInfo b = Boot();
  const so::SortOutTable t = SortOut();

  const std::int64_t block_mb = std::int64_t{b.wPagePerBlock()} * b.bFS_SectorPerPlane() / kSectorsPerMB;
  const std::uint8_t* gaps = m_ppBootBufG0[qv::kBootEntryZoneGap];
  const std::int64_t last_gap = gaps != nullptr && b.bZonePerDie() != 0 ? gaps[b.bZonePerDie() - 1] : 0;
  const std::int64_t blocks = (std::int64_t{b.bFS_ZonePerCE()} * 256 - last_gap) * (b.bFS_Card_Mode()[1] & 7);
  // Blocks past the level tables have no level to read.
  const auto a = static_cast<std::uint32_t>(std::clamp<std::int64_t>(blocks, 0, kLevelTableBlocks));
  const std::uint8_t mode = t.Byte(so::kSortMode);
  b.bSortOutAttr(mode);
  const bool eight_lc = (mode & so::kSortMode8LC) != 0;
  const std::size_t slc_bitmap = so::SlcBitmapOffset(a);

  // 100 x the mean of the non-zero levels; 0 when none is.
  const auto average = [&](std::size_t region) -> std::int64_t {
    std::int64_t sum = 0, n = 0;
    for (std::uint32_t i = 0; i < a; ++i)
      if (const std::uint8_t v = t.Nibble(region, i); v != 0) sum += v, ++n;
    return n == 0 ? 0 : 100 * sum / n;
  };
  const std::int64_t slc_avg = average(eight_lc ? so::kSlcEccLevels : so::kEccLevels);
  const std::int64_t lc_avg = eight_lc ? average(so::kEccLevels) : 0;
  const int quality = slc_avg > kSlcAverageLimit ? 0 : 1;

  std::int64_t two_plane = 0, one_plane = 0, slc = 0;
  if (eight_lc) {
    for (std::uint32_t i = 0; 2 * i + 1 < a; ++i)
      if (!t.Bit(so::kBlockBitmap, 2 * i) && !t.Bit(so::kBlockBitmap, 2 * i + 1)) ++two_plane;
    two_plane *= 2;
    one_plane = CalculateGoodBlockNum(m_bSortOutBuf + so::kBlockBitmap, a, 0);
    slc = CalculateGoodBlockNum(m_bSortOutBuf + slc_bitmap, a, 0);
  } else {
    slc = CalculateGoodBlockNum(m_bSortOutBuf + so::kBlockBitmap, a, 0);
  }

  std::uint16_t hidden = 0;
  const std::int64_t r = DoEstimateReservedBlockCount(&hidden);
  const std::int64_t h = hidden;
  const std::int64_t s1 = b.wOnlySLCModeGoodBlkCnt1P(), s2 = b.wOnlySLCModeGoodBlkCnt2P();
  const std::int64_t bin[3] = {m_dwBinLevelTbl[0], m_dwBinLevelTbl[1], m_dwBinLevelTbl[2]};
  // Blocks of a bin: a block size of 0 MB (or an SLC block below 1 MB) fits no bin.
  std::int64_t q1 = 0, q2 = 0, q3 = 0, q3slc = 0;
  bool divisible = Quotient(bin[0], block_mb, q1);
  divisible = Quotient(bin[1], block_mb, q2) && divisible;
  divisible = Quotient(bin[2], block_mb, q3) && divisible;
  divisible = Quotient(bin[2], block_mb / 3, q3slc) && divisible;
  const std::int64_t need1 = q1 + 2 * r - 2 * std::min(s2, h);
  const std::int64_t need2 = q2 + r - std::min(s1, h);
  const std::int64_t need3 = q3 + r - std::min(s1, h);
  const std::int64_t need3slc = r + q3slc;

  DbgTcharPrint(u"[DoBuildZOTSortingInfo] Bin1NeedBlockNum = %d\n", need1);
  DbgTcharPrint(u"[DoBuildZOTSortingInfo] Bin2NeedBlockNum = %d\n", need2);
  DbgTcharPrint(u"[DoBuildZOTSortingInfo] Bin3NeedBlockNum = %d\n", need3);
  DbgTcharPrint(u"[DoBuildZOTSortingInfo] Bin3SLCmodeNeedBlockNum = %d\n", need3slc);
  DbgTcharPrint(u"[DoBuildZOTSortingInfo] 2PlaneBlockNum = %d\n", two_plane);
  DbgTcharPrint(u"[DoBuildZOTSortingInfo] 1PlaneBlockNum = %d\n", one_plane);
  DbgTcharPrint(u"[DoBuildZOTSortingInfo] SLCBlockNum = %d\n", slc);
  DbgTcharPrint(u"[DoBuildZOTSortingInfo] 8LC ECC Level Average = %d\n", lc_avg);
  DbgTcharPrint(u"[DoBuildZOTSortingInfo] SLC ECC Level Average = %d\n", slc_avg);

  info[20] = 2;
  const auto choose = [info](std::uint8_t vx_type, std::uint8_t to_slc, std::uint8_t level, std::uint8_t clock,
                             std::uint8_t ddr, std::int64_t size, std::uint8_t cache) {
    info[0] = vx_type;
    info[1] = to_slc;
    info[2] = level;
    info[3] = clock;
    info[4] = ddr;
    qv::PutBe16(info + 5, static_cast<std::uint16_t>(size));
    info[21] = cache;
  };
  if (!divisible) {
    info[2] = kNoBin;
  } else if (two_plane >= need1 && quality == 1) {
    choose(4, 0, 1, 3, 1, bin[0], 1);
  } else if (one_plane >= need2 && quality == 1) {
    choose(1, 0, 2, 3, 1, bin[1], 1);
    // Blocks beyond what the first bin takes are retired, worst levels first.
    const std::int64_t excess = one_plane >= q1 ? one_plane - q1 : 0;
    std::int64_t retired = 0;
    for (std::uint8_t level = kHighestRetiredLevel; level >= 1 && retired < excess; --level)
      for (std::uint32_t i = 0; i < a && retired < excess; ++i) {
        if (t.Nibble(so::kEccLevels, i) != level) continue;
        DbgTcharPrint(u"[DoZOTBuildSortingInfo] bECCIndex=0x%02X, bIndex=0x%02X)\r\n", level, i);
        t.SetBit(so::kBlockBitmap, i, true);
        t.SetBit(slc_bitmap, i, true);
        ++retired;
      }
  } else if (slc >= need3slc && quality == 1) {
    choose(1, 1, 3, 2, 1, bin[2], 0);
  } else if (one_plane < need3 || quality == 0) {
    info[2] = kNoBin;
  } else {
    choose(1, 0, 2, 2, 1, bin[2], 0);
  }
  std::copy_n(info, kZotSortingInfoBytes, m_bSortOutBuf + so::kBinCondition);
}
