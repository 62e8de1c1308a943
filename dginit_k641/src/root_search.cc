// Root locations: the record of a candidate row address and the ROM code
// version that decides which candidate list the ROM walks.
#include <algorithm>

#include "block_bitmaps.h"
#include "dginit_k641/dginit_k641.h"

namespace bm = dginit_k641::bitmaps;

namespace {

constexpr std::uint8_t kBeyondFlash = 0xAB;
constexpr std::size_t kLevelHalf = 0x4000;  // the second level set starts here
constexpr std::size_t kUserEntries = 4096;
constexpr std::size_t kStrongEntries = 1024;
constexpr std::uint16_t kRomCodeVersionAddress = 0x8FF0;

std::uint16_t Be16At(const std::uint8_t* p, std::size_t i) {
  return static_cast<std::uint16_t>(p[2 * i] << 8 | p[2 * i + 1]);
}

}  // namespace

_RootBlkStatus_K641 CDgInitK641::ChangeBlockType(std::uint32_t row) {
  _RootBlkStatus_K641 r{};
  r.xMarked = 0, r.xListed = 0, r.bQuality = 0, r.bEccLevel = 0;
  r.dwRow = row;
  if (m_pstBoot == nullptr) return r;
  const qv::BootInfo b = Boot();
  const std::uint32_t page_bits = std::min<std::uint32_t>(bPageBitNumber, 16);
  const auto e = static_cast<std::uint16_t>(row >> page_bits);
  const auto page = static_cast<std::uint16_t>(row & ((1u << page_bits) - 1));
  r.wPage = page;
  const std::uint32_t fs_planes = b.FSPlane();
  std::uint32_t plane = 0, g = e, limit = GetPhysicalBlkCntPerCE();
  if (fs_planes == 2) {
    plane = e & 1, g = e / 2, limit /= 2;
  } else if (fs_planes == 4) {
    plane = e & 3, g = e / 4, limit /= 4;
  }
  r.bBlockHigh = static_cast<std::uint8_t>(g / 256);
  r.bBlockLow = static_cast<std::uint8_t>(g % 256);
  r.bPlane = static_cast<std::uint8_t>(plane);
  r.bColumn[0] = r.bColumn[1] = 0;
  if (g >= limit) {
    r.xMarked = 1;
    r.xListed = 0;
    r.bEccLevel = kBeyondFlash;
    return r;
  }
  const std::uint8_t* levels = m_pbEccLevelTbl;
  const auto level = [&](std::uint32_t x, bool second) {
    return levels == nullptr ? std::uint8_t{0} : bm::Nibble(levels + (second ? kLevelHalf : 0), kLevelHalf, x);
  };
  const std::uint8_t* slc = m_pstBitTbl != nullptr ? m_pstBitTbl->pbSLCTbl : nullptr;
  const std::size_t slc_bytes = m_pstBitTbl != nullptr ? std::size_t{m_pstBitTbl->wTblSectorNum} * 512 : 0;
  const auto slc_byte = [&](std::size_t at) -> std::uint8_t { return slc != nullptr && at < slc_bytes ? slc[at] : 0; };
  const bool bit3 = (m_bSortOutAttr & 0x08) != 0, bit4 = (m_bSortOutAttr & 0x10) != 0;
  if (Is3DClass() && bit3 && !bit4) {
    r.bEccLevel = level(g, (slc_byte(2 * g + plane) & 0x11) != 0x11);
  } else if (Is3DClass() && bit3) {
    const std::uint8_t mask = e % 2 == 1 ? 0x10 : 0x01;
    r.bEccLevel = level(e, (slc_byte(2 * g + plane / 2) & mask) == 0);
  } else if (Is3DClass() && !bit4) {
    r.bEccLevel = level(g, false);
  } else {
    r.bEccLevel = level(e, false);
  }
  const std::uint32_t vx_planes = b.VXPlane();
  if (m_pstVxBitTbl != nullptr && vx_planes != 0) {
    const bm::Bits tbl(m_pstVxBitTbl->pbTbl, m_nVxTblBytes);
    r.xMarked = tbl.Get((plane + fs_planes * g) / vx_planes) ? 1 : 0;
  }
  if (b.bmHiddenPageMode() != 0) {
    const std::uint8_t* t = m_ppBootBufG0[qv::kBootEntryStrongPage];
    for (std::size_t i = 0; t != nullptr && i < std::min<std::size_t>(b.wStrongPageNum(), kStrongEntries); ++i) {
      const std::uint16_t entry = Be16At(t, i);
      if ((entry & 0x3FF) == page && (entry & 0x400) == 0) r.xListed = 1;
    }
  } else {
    const std::uint8_t* t = m_ppBootBufG0[qv::kBootEntryUserPage];
    for (std::size_t i = 0; t != nullptr && i < std::min<std::size_t>(b.wUserPageNum(), kUserEntries); ++i)
      if (Be16At(t, i) == page) r.xListed = 1;
  }
  return r;
}

std::uint8_t CDgInitK641::GetRomCodeVersion() {
  std::uint8_t version = 0;
  if (ReadMemory(kRomCodeVersionAddress, 0, &version, 1) == 0) return 0;
  return version;
}
