// Two rules of the one-pass bin decision that the DDR and cache test uses: the
// flash quality by the sort-out's ECC levels, and the bin-level drop by the
// measured merge time.

#include "dginit_k641/dginit_k641.h"

namespace so = dginit_k641::sort_out;

namespace {

constexpr std::uint8_t kDefaultEccThreshold = 10;
constexpr double kDefaultSwitchSpeed = 15.0;

// Factor of the measured performance and the G and S thresholds of a family; no
// factor for a family the drop does not judge.
struct Performance {
  double h2 = 0;
  double g = 13.5;
  double s = 15.0;
};

}  // namespace

int CDgInitK641::IsFlashGoodQuality() {
  if (m_pstSortInfo == nullptr || m_pstBoot == nullptr) return 0;
  std::uint8_t& threshold = m_pstSortInfo->bCisOption66;
  DbgTcharPrint(u"[IsFlashGoodQuality] EccThreshold : 0x%02X\n", threshold);
  if (threshold == 0 || threshold == 0xFF) threshold = kDefaultEccThreshold;
  const std::uint32_t planes = Boot().FSPlane();
  // Without a plane there is nothing the quality could be judged by.
  if (planes == 0) return 0;
  const std::uint32_t n = PhysicalBlocks();
  const so::SortOutTable t = SortOut();
  for (std::uint32_t p = 0; p < planes; ++p) {
    std::uint32_t sum = 0, count = 0;
    for (std::uint32_t k = p; k < n; k += planes)
      if (const std::uint8_t level = t.Nibble(so::kEccLevels, k); level != 0) {
        sum += level;
        ++count;
      }
    const std::uint32_t average = count == 0 ? 0 : sum / count;
    DbgTcharPrint(u"[IsFlashGoodQuality] Plane %d: dwAveECCLvl = 0x%02X\n", p, average);
    if (average >= threshold) return 0;
  }
  return 1;
}

void CDgInitK641::DropBinLevelByIntCBRbTime(double seconds, int factor) {
  if (m_pstBoot == nullptr) return;
  double ssm = Switch_Speed_Mode;
  if (ssm != 14 && ssm != 16 && ssm != 18 && ssm != 20 && ssm != 22) ssm = kDefaultSwitchSpeed;
  const qv::BootInfo b = Boot();
  const double mb_per_block = static_cast<double>(std::uint32_t{b.wUserPageNum()} * b.bVX_SectorPerPage() / 2048);
  // No measured time gives no performance to judge.
  if (!(seconds > 0)) return;
  const double raw = mb_per_block / seconds;
  const bool u3 = m_bUsbPhyKind == 4;
  const bool two_planes = b.VXPlane() == 2;
  Performance perf;
  if (DoCheckB16AFlash()) {
    perf.h2 = raw * (two_planes ? (u3 ? 0.65 : 0.7) : (u3 ? 0.56 : 0.58));
  } else if (DoCheckBICS3Flash()) {
    perf.h2 = raw * (u3 ? 0.75 : 0.8) * (factor != 0 ? 1.05 : 1.0);
    perf.g = ssm;
    perf.s = ssm + 1.5;
  } else if (DoCheckBICS4Flash()) {
    if (u3) {
      perf.h2 = raw * 0.82 * (factor != 0 ? 1.134 : 0.842);
    } else {
      perf.h2 = raw * 0.85 * 0.936;
      if (perf.h2 < 23.5) perf.h2 *= factor != 0 ? 1.21 : 0.94;
    }
    perf.g = ssm;
    perf.s = ssm + 1.5;
  } else if (DoCheckL06BFlash()) {
    perf.h2 = raw * (u3 ? 1.8 : 2.1);
  } else if (DoCheckV4Flash()) {
    perf.h2 = raw * (two_planes ? (u3 ? 0.64 : 0.66) : (u3 ? 0.86 : 0.88));
  } else if (DoCheckB05AFlash()) {
    perf.h2 = raw * 0.93;
  } else if (DoCheckB27AFlash()) {
    perf.h2 = two_planes ? raw * (u3 ? 0.68 : 0.7) : 0;
  } else {
    return;
  }
  if (m_bOPSBinRule == 4) perf.g = 12.0;
  if (perf.h2 < perf.g) {
    DbgTcharPrint(u"[DropBinLevelByIntCBRbTime] RB long flash, performance is less than GS bin, drop to A Bin\n");
    m_bBinLevelMask &= ~0x03u;
    m_bIntCBRbLongFlash = 1;
  } else if (perf.h2 < perf.s) {
    DbgTcharPrint(u"[DropBinLevelByIntCBRbTime] RB long flash, performance is less than S bin, drop to G Bin\n");
    m_bBinLevelMask &= ~0x01u;
  }
  DbgTcharPrint(u"[DropBinLevelByIntCBRbTime] Ave MergeTime = %f sec, H2Performance = %f Mb/s\n", seconds, perf.h2);
}
