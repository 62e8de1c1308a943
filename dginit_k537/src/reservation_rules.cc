// The capacity rules around the reservation: the log-block counts of the host's
// configuration table, the bin level a reserve leaves, the reserved-block
// estimate, capacity against speed with the power-of-two size, the plane mode
// change, and the move of a pick's selection to the next plane group or bitmap.
#include <algorithm>

#include "dginit_common/capacity_rules.h"
#include "dginit_k537/dginit_k537.h"
#include "reservation.h"

namespace {

namespace r = dginit_k537;

constexpr std::int32_t kMaxLogBlocks = 4;
constexpr float kRateOff = 255.0f;
constexpr std::uint8_t kFlagTwoPlane = 0x02;   // m_bSortFlags
constexpr std::uint8_t kFlagSecondTable = 0x08;
constexpr std::uint8_t kFlagSlcLevels = 0x10;
constexpr std::uint8_t kPlaneChangeLocked = 0x08;  // bSpecialFlags2

// Flash kinds (FS card-mode byte 1 bits 0-2) whose plane rule is the FS planes alone.
bool PlaneKind(std::uint32_t kind) { return kind == 1 || kind == 2 || kind == 6 || kind == 7; }

}  // namespace

// Derives both free-queue counts from the current log count, so it must be called again after each
// change of that count. A log count of 4 gives 24 hidden and 12 data blocks with two tables, else
// 12 and 16.
void CDgInitK537::SetReservedSystemBlkCnt() {
  if (m_pHostSetting == nullptr) return;
  _stConfigTbl_K537& c = *m_pHostSetting;
  const std::int32_t log = c.nMaxLogCnt;
  if (IsED3TwoTable()) {
    c.nHiddenFreeQBlkNum = 6 * log;
    c.nDataFreeQBlkNum = 2 * log + 4;
  } else {
    c.nHiddenFreeQBlkNum = 2 * log + 4;
    c.nDataFreeQBlkNum = 4 * log;
  }
}

// Adds the n blocks of the caller to both queue counts; without a host table n comes back
// unchanged.
int CDgInitK537::GetTotalReservedSystemBlkCnt(int n) {
  if (m_pHostSetting == nullptr) return n;
  return m_pHostSetting->nDataFreeQBlkNum + m_pHostSetting->nHiddenFreeQBlkNum + n;
}

// Turns a reserve of n blocks into the bin level of the capacity that remains. Without BootInfo or
// the bitmap table it returns n itself, which is then not a level.
std::uint32_t CDgInitK537::GetCurrentBinLevelSize(std::uint16_t n, const std::uint32_t (&levels)[kK537BinLevels]) {
  if (m_pBootInfo == nullptr || m_pVXBitTbl == nullptr) return n;
  const qv::K537BootInfo b = Boot();
  const std::int64_t mb = dginit_common::ReservedCapacityMB(b.wPagePerBlock(), m_pVXBitTbl->wGoodCnt, n,
                                                            b.bVXSectorPerPage());
  return dginit_common::BinLevelOf(levels, mb, n);
}

// Tries one more log block and keeps it, returning 1, if the bin level does not drop. The queue
// counts must already match the current log count, since the first measurement reads them as they
// stand.
int CDgInitK537::CheckAddMaxLogCnt(std::uint16_t n, const std::uint32_t (&levels)[kK537BinLevels]) {
  if (m_pHostSetting == nullptr || m_pHostSetting->nMaxLogCnt >= kMaxLogBlocks) return 0;
  const auto size = [&] {
    return GetCurrentBinLevelSize(static_cast<std::uint16_t>(GetTotalReservedSystemBlkCnt(n)), levels);
  };
  const std::uint32_t before = size();
  ++m_pHostSetting->nMaxLogCnt;
  // The second measurement reads the queue counts, not the log count, so they are refreshed first.
  // With two tables, going from 3 to 4 raises their sum from 28 to 36.
  SetReservedSystemBlkCnt();
  if (size() >= before) return 1;
  // Undoes the trial in full: the log count first, then the queue counts derived from it.
  --m_pHostSetting->nMaxLogCnt;
  SetReservedSystemBlkCnt();
  return 0;
}

// Returns 0 when the swap-code count is unknown. Otherwise it adds a fixed allowance, so 10
// swap-code blocks give 54 in the plain case.
std::uint8_t CDgInitK537::DoEstimateReservedBlockCount(int flag) {
  if (m_pBootInfo == nullptr) return 0;
  const std::uint8_t isp = DoCalculateISPUseBlkCnt();
  if (isp == 0 || isp == 0xFF) return 0;
  const qv::K537BootInfo b = Boot();
  std::uint32_t extra = 44;
  // A nonzero flag selects the smaller allowance even with the copy-back layout.
  if (IsED3TwoTable()) extra = b.bmInternalCB() != 0 && flag == 0 ? 68 : 52;
  else if (b.bmTwinLog() != 0) extra = 56;
  // Capped at 255 because a larger sum would wrap around in the byte returned.
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(isp + extra, 0xFF));
}

std::uint32_t CDgInitK537::AdjustMaxFlashSizeByPowerOfTwo(std::uint32_t sectors) const {
  const std::uint32_t planes = m_pBootInfo != nullptr ? Boot().FSPlanes() : 1;
  return dginit_common::PowerOfTwoFlashMB(sectors, planes,
                                          (m_bSortFlags & kFlagTwoPlane) != 0 && (m_bSortFlags & kFlagSlcLevels) == 0);
}

// Answers 1 when the capacity of the usable blocks still reaches the size limit at the set rate.
// Flash with a single FS plane, several VX planes or the rate switched off gets 0.
int CDgInitK537::IsCapToSpeed() {
  if (m_pBootInfo == nullptr) return 0;
  // A zero estimate ends the check only together with the load error; on its own it does not.
  if (DoEstimateReservedBlockCount(0) == 0 && m_stStatus.bErrorCode == DG_LOAD_BIN_FILE_ERROR) return 0;
  const qv::K537BootInfo b = Boot();
  const std::uint32_t fs = b.FSPlanes();
  if (PlaneKind(b.FSFlashMode())) {
    if (fs == 1) return 0;
  } else if (!IsED3() || m_bED3PseudoPlane != 0 || fs <= 1) {
    return 0;
  }
  const std::int64_t per_ce = GetPhysicalBlkCntPerCE();
  const std::int64_t ces = CeCount();
  // The bad blocks of the second CE count only when there is more than one CE.
  const std::int64_t usable =
      ces <= 1 ? per_ce - b.wBadBlkCE0() : ces * per_ce - b.wBadBlkCE0() - b.wBadBlkCE1();
  if (b.VXPlanes() != 1 || m_fCapRate == kRateOff) return 0;
  const std::int64_t blocks = ces <= 1 ? per_ce : ces * per_ce;
  // The limit is built from all physical blocks, bad ones included, while the size compared with
  // it below uses the usable blocks.
  const auto sectors = static_cast<std::uint32_t>(std::int64_t{b.wFlashPagePerBlock()} * b.bFlashSectorPerPage() * blocks);
  const std::uint32_t limit = dginit_common::RateSizeMB(AdjustMaxFlashSizeByPowerOfTwo(sectors), m_fCapRate);
  // Dividing sectors by 2048 gives megabytes: 256 pages of 16 sectors over 2000 blocks make 4000.
  // A negative block count is taken as 0.
  const std::int64_t size = std::int64_t{b.wPagePerBlock()} * b.bVXSectorPerPage() * std::max<std::int64_t>(usable, 0) / 2048;
  return size >= limit ? 1 : 0;
}

int CDgInitK537::DoChangePlaneMode(std::uint32_t target) {
  if (m_pBootInfo == nullptr) return 0;
  const qv::K537BootInfo b = Boot();
  if (b.bmDummyWritePage() != 0 || b.bProgramCnt() > 1) return 0;
  if ((b.bSpecialFlags2() & kPlaneChangeLocked) != 0 && m_bSkipDgFlag == 0) return 0;
  const std::uint32_t fs = b.FSPlanes(), vx = b.VXPlanes();
  if (PlaneKind(b.FSFlashMode())) {
    if (fs <= 1 || vx != 1) return 0;
  } else if (!IsED3() || m_bED3PseudoPlane != 0 || fs <= 1 || ((m_bSortFlags & kFlagSecondTable) != 0 && vx != 1)) {
    return 0;
  }
  // Runs after the plain conditions have passed, and the mode byte is changed only if it agrees.
  if (DoScanCheckChangePlaneMode(target) == 0) return 0;
  std::uint8_t& mode = b.bVX_Card_Mode()[1];
  // Clears bits 2 and 4 and sets bit 3, so 0x15 becomes 0x09. The reference points into BootInfo,
  // so the new mode counts at once.
  mode = static_cast<std::uint8_t>((mode & ~0x14) | 0x08);
  return 1;
}

// Steps a pick to its next selection, where start is the group that closes the round. It returns 0
// when no selection is left, and the caller's selector is then unchanged because it works on a
// copy.
int CDgInitK537::DoChangeSelectedVXBitTbl(std::uint8_t* selector, std::uint8_t start) {
  if (selector == nullptr || m_pBootInfo == nullptr) return 0;
  const std::uint32_t vx = Boot().VXPlanes();
  const std::uint32_t groups = vx == 0 ? 0 : Boot().FSPlanes() / vx;
  if (groups == 0) return 0;
  std::uint8_t s = *selector;
  const std::uint32_t g = s & r::kSelectorGroup;
  const std::uint32_t next = (g + 1) % groups;
  const bool third = (s & r::kSelectorThird) != 0;
  std::uint32_t group = next;
  // The last selection of a round: the third bitmap gives one more round, else none is left.
  const auto wrap = [&](std::uint32_t to) {
    if (!third) return false;
    s = static_cast<std::uint8_t>(s & ~r::kSelectorThird);
    group = to;
    return true;
  };
  // List picks end the round when the next group would be start. With two groups and start 0,
  // group 1 on the third bitmap leads to group 0 on the main one.
  if ((s & r::kSelectorAnyGroup) != 0 && (s & r::kSelectorListPick) != 0) {
    if (next == start && !wrap(start)) return 0;
  } else if ((s & r::kSelectorAnyGroup) != 0) {
    // Other any-group picks end on start itself. From group 0 with the third bitmap and start 0,
    // the steps are group 1, then group 0, both on the main bitmap, then 0 is returned.
    if (g == start && !wrap(next)) return 0;
  } else if (next == start) {
    if (!wrap(g)) return 0;
  } else if (third) {
    // Within a fixed group the main bitmap follows the third before the group changes.
    s = static_cast<std::uint8_t>(s & ~r::kSelectorThird);
    group = g;
  } else if (IsED3() && (m_bSortFlags & kFlagSecondTable) != 0) {
    // The group moves on and begins with its third bitmap again. For two groups and start 0 the
    // order is group 0 third, group 0 main, group 1 third, group 1 main, end.
    s = static_cast<std::uint8_t>(s | r::kSelectorThird);
  }
  *selector = static_cast<std::uint8_t>((s & ~r::kSelectorGroup) | (group & r::kSelectorGroup));
  return 1;
}
