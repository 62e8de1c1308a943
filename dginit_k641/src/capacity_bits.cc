// Blocks per CE, the power-of-two flash size, the valid dies and the CIS
// copy-back bits that the sort-out and special-byte steps use.
#include <algorithm>

#include "dginit_common/capacity_rules.h"
#include "dginit_k641/dginit_k641.h"

namespace so = dginit_k641::sort_out;

namespace {

constexpr std::uint32_t kValidDieBlocks = 50;  // a die with more good blocks counts

void SetBits(std::uint8_t& byte, std::uint8_t mask, bool on) {
  byte = static_cast<std::uint8_t>(on ? byte | mask : byte & ~mask);
}

}  // namespace

bool CDgInitK641::Is3DClass() const {
  if (m_pstBoot == nullptr) return false;
  const std::uint8_t t = Boot().Flash_Type();
  return t == 4 || t == 5 || t == 8 || DoCheckHynixMLC_3DNAND();
}

// FS zones per CE of 0 name no zone-gap entry: no blocks, instead of a read
// before the zone-gap table.
std::uint16_t CDgInitK641::GetPhysicalBlkCntPerCE() const {
  if (m_pstBoot == nullptr) return 0;
  const qv::BootInfo b = Boot();
  const std::uint32_t zones = b.bFS_ZonePerCE();
  if (zones == 0) return 0;
  const std::uint8_t* gaps = m_ppBootBufG0[qv::kBootEntryZoneGap];
  const std::uint32_t gap = gaps != nullptr ? gaps[zones - 1] : 0;
  const std::uint32_t planes = b.FSPlane();
  std::uint32_t blocks = 0;
  if (Is3DClass() && m_bED3PseudoPlane) {
    if (planes == 2) blocks = zones * 256 - gap;
    else if (planes == 4) blocks = 2 * (zones * 256 - gap);
  } else {
    // The gap is drive data: it takes the blocks there are at most.
    const std::uint32_t total = b.bFS_ZonePerCE_1P() * 256u;
    blocks = total - std::min(gap * planes, total);
  }
  return static_cast<std::uint16_t>(blocks);
}

std::uint32_t CDgInitK641::AdjustMaxFlashSizeByPowerOfTwo(std::uint32_t sectors) const {
  // A plane count of 0 is drive data: taken as one plane rather than divided by.
  const std::uint32_t planes = m_pstBoot != nullptr ? Boot().FSPlane() : 1;
  return dginit_common::PowerOfTwoFlashMB(sectors, planes, (m_bSortOutAttr & 0x02) != 0 && (m_bSortOutAttr & 0x10) == 0);
}

int CDgInitK641::DoCheckValidDieCnt() {
  if (m_pstBoot == nullptr) return 1;
  const qv::BootInfo b = Boot();
  const std::uint32_t zones = b.bFS_ZonePerCE();
  const std::uint32_t per_die = b.bZonePerDie();
  // Zones per die of 0 (drive data) make one die rather than a division by zero.
  const std::uint32_t dies = per_die == 0 ? 1 : (zones + per_die - 1) / per_die;
  const std::uint32_t groups = CEGroups();
  if (dies <= 1 && groups <= 1) {
    m_bValidDieNum = 1;
    m_bDieMask = 0xFE;
    return 1;
  }
  const std::uint32_t per_ce = GetPhysicalBlkCntPerCE();
  const std::uint32_t span = b.FSPlane() * per_die * 256;
  const std::uint32_t length = per_ce > (dies - 1) * span ? per_ce - (dies - 1) * span : 0;
  const so::SortOutTable table = SortOut();
  m_bValidDieNum = 0;
  for (std::uint32_t ce = 0; ce < groups; ++ce) {
    std::uint32_t ce_good = 0;
    for (std::uint32_t die = 0; die < dies; ++die) {
      std::uint32_t good = 0;
      const std::uint32_t first = ce * per_ce + die * span;
      for (std::uint32_t k = first; k < first + length; ++k)
        if (!table.Bit(so::kBlockBitmap, k)) ++good;
      ce_good += good;
      if (good > kValidDieBlocks) {
        ++m_bValidDieNum;
        DbgTcharPrint(u"[DoCheckValidDieCnt] CE %d Die %d : 1P Good block cnt = 0x%02X\n", ce, die, good);
      }
    }
    if (ce_good > kValidDieBlocks && ce < 8) m_bDieMask = static_cast<std::uint8_t>(m_bDieMask & ~(1u << ce));
  }
  DbgTcharPrint(u"[DoCheckValidDieCnt] Valid CE Tbl = 0x%02X, Total Valid Die num = %d\n", m_bDieMask, m_bValidDieNum);
  return 1;
}

void CDgInitK641::TurnOnOffCISInternalCB(int on) {
  if (m_pbCISImage == nullptr) return;
  SetBits(m_pbCISImage[13], 0x06, on != 0);
}

void CDgInitK641::TurnOnOffCISExternalCB(int on) {
  if (m_pbCISImage != nullptr) {
    SetBits(m_pbCISImage[3], 0x08, on != 0);
    SetBits(m_pbCISImage[12], 0x04, on != 0);
  }
  if (on == 1) m_bBinLevelMask &= ~0x03u;
}
