// A flash sorted as two groups: each plane of a 2-plane flash holds its own page
// pattern and becomes a group with its own BootInfo and page tables. Here both
// groups' geometry is recorded side by side, an unusable plane is marked bad,
// identical patterns fall back to one group, and the group that sits on plane 0
// is chosen and its page tables put first.
#include <algorithm>
#include <cstring>

#include "block_bitmaps.h"
#include "dginit_k641/dginit_k641.h"
#include "dginit_k641/ext_crd_mod.h"
#include "shared/byte_order.h"

namespace {

namespace bm = dginit_k641::bitmaps;
using dginit_k641::ExtCrdMod;
using dginit_k641::kExtCrdModBytes;
using dginit_k641::kExtCrdModGeometryBytes;
using dginit_k641::kExtCrdModGeometryFrom;

constexpr std::uint32_t kZoneBlocks = 256;
constexpr std::size_t kUserEntries = 4096;
constexpr std::size_t kStrongEntries = 1024;
constexpr std::size_t kCisTwoGroupByte = 2;
constexpr std::uint8_t kCisTwoGroupBit = 0x80;
constexpr std::size_t kTwoGroupSection = 0x10B;  // boot data section size of the record
constexpr std::uint8_t kTwoGroupFlag = 0x10;     // bSpecialCaseFlag bit 4

void SetCisTwoGroup(std::uint8_t* cis, bool on) {
  if (cis == nullptr) return;
  cis[kCisTwoGroupByte] =
      static_cast<std::uint8_t>(on ? cis[kCisTwoGroupByte] | kCisTwoGroupBit : cis[kCisTwoGroupByte] & ~kCisTwoGroupBit);
}

// Swaps the two groups' halves of the record: the geometry copies with the
// bytes after them (+4..+19 against +20..+35) and the two ECC modes.
void SwapRecordHalves(std::uint8_t* record) {
  if (record == nullptr) return;
  std::swap_ranges(record + 4, record + 20, record + 20);
  std::swap(record[36], record[37]);
}

}  // namespace

void CDgInitK641::CheckGroupExtCrdMod() {
  if (m_pbExtCrdMod == nullptr || m_pstBoot == nullptr || m_pstBootG1 == nullptr) return;
  ExtCrdMod record{};
  std::memcpy(&record.stGroup0, m_pstBoot + kExtCrdModGeometryFrom, kExtCrdModGeometryBytes);
  std::memcpy(&record.stGroup1, m_pstBootG1 + kExtCrdModGeometryFrom, kExtCrdModGeometryBytes);
  record.bECCMode[0] = Boot().bmECCMode();
  record.bECCMode[1] = BootG1().bmECCMode();
  std::memcpy(m_pbExtCrdMod, &record, kExtCrdModBytes);
}

void CDgInitK641::DoMarkBadGroupBlock() {
  DbgTcharPrint(u"Mark all bad group block as bad block.\n");
  if (m_pstBoot == nullptr) return;
  const qv::BootInfo b = Boot();
  const bool plane0 = (b.bFlashFlags() & 0x40) != 0;
  DbgTcharPrint(plane0 ? u"Bad plane: plane 0.\n" : u"Bad plane: plane 1.\n");
  if (m_pstVxBitTbl == nullptr || b.VXPlane() == 0 || b.FSPlane() < b.VXPlane()) return;
  _stVXBitTbl_K641& t = *m_pstVxBitTbl;
  const std::uint32_t f = b.FSPlane() / b.VXPlane();
  const std::uint32_t bad_plane = plane0 ? 0 : 1;
  const std::uint32_t span = std::uint32_t{b.bVX_ZonePerCEGrp()} * kZoneBlocks;
  const bm::Bits tbl(t.pbTbl, m_nVxTblBytes);
  const bm::Bits slc(t.pbSLCOnlyTbl, m_nVxTblBytes);
  // Only the blocks the table holds: the CE groups' zones, never past its bits.
  const std::uint32_t n = std::min<std::uint32_t>(span * CEGroups(), static_cast<std::uint32_t>(tbl.bits()));
  const bool slc_too = Is3D8LC();
  std::uint32_t marked = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (i % f != bad_plane || tbl.Get(i)) continue;
    tbl.Set(i);
    --t.wGoodVxBlkCnt;
    ++t.wBadVxBlkCnt;
    const std::uint32_t k = i % f + f * (i / span);
    if (k < 16) --t.GoodBlkCntPerPlane[k];
    if (slc_too) {
      if (!slc.Get(i)) --t.wGoodSLCOnlyVxBlkCnt;
      slc.Set(i);
    }
    ++marked;
  }
  b.wBadVXBlkNum(static_cast<std::uint16_t>(b.wBadVXBlkNum() + marked));
}

int CDgInitK641::DoCompareTwoGroupPattern() {
  if (m_pstBoot == nullptr) return 0;
  const std::size_t pages = std::min<std::size_t>(Boot().wUserPageNum(), kUserEntries);
  if (pages == 0) return 1;
  const std::uint8_t* a = m_ppBootBufG0[qv::kBootEntryUserPage];
  const std::uint8_t* c = m_ppBootBufG1[qv::kBootEntryUserPage];
  if (a == nullptr || c == nullptr) return 0;
  return std::memcmp(a, c, 2 * pages) == 0 ? 1 : 0;
}

void CDgInitK641::DoSettleTwoGroupPattern() {
  if (m_pstBoot == nullptr || m_pstBootG1 == nullptr) return;
  const qv::BootInfo b = Boot();
  const qv::BootInfo g1 = BootG1();
  if (b.bSectorPerPage() == g1.bSectorPerPage() && b.wUserPageNum() == g1.wUserPageNum() &&
      DoCompareTwoGroupPattern() != 0) {
    b.bmTwoGroup(0);
    SetCisTwoGroup(CIS(), false);
    g1.bSpecialCaseFlag(b.bSpecialCaseFlag());
    DbgTcharPrint(u"Two Group have the same patterns.\n");
    DbgTcharPrint(u"Change back to 1-Group.\n");
    return;
  }
  SetCisTwoGroup(CIS(), true);
}

std::uint16_t CDgInitK641::GroupLevelBlkCnt(int group, std::size_t level) const {
  if (level >= 16) return 0;
  const _stVxEccLevelTbl_K641& l = m_stVxEccLevelTbl[0][level];
  if (group == 0) return l.wLevelCnt;
  if (m_pstBoot == nullptr || l.pbLevel == nullptr || Boot().VXPlane() == 0) return 0;
  const std::uint32_t f = Boot().FSPlane() / Boot().VXPlane();
  if (f < 2) return 0;
  // Group 1 sits on plane 1 until the order is decided: its native blocks are
  // those of sub-block 1 in the level's bitmap (a clear bit is a member).
  const bm::Bits bits(l.pbLevel, m_nVxEccTblBytes);
  const std::uint32_t span = std::uint32_t{Boot().bVX_ZonePerCEGrp()} * kZoneBlocks;
  const std::uint32_t n = std::min<std::uint32_t>(span * CEGroups(), static_cast<std::uint32_t>(bits.bits()));
  std::uint32_t count = 0;
  for (std::uint32_t i = 1; i < n; i += f)
    if (!bits.Get(i)) ++count;
  return static_cast<std::uint16_t>(count);
}

int CDgInitK641::DecideGroupOrder() {
  DbgTcharPrint(u"[DecideGroupOrder] Decide group order\n");
  if (m_pstBoot == nullptr || m_pstBootG1 == nullptr || m_pbExtCrdMod == nullptr || m_pstVxBitTbl == nullptr)
    return 0;
  const qv::BootInfo b0 = Boot();
  const qv::BootInfo b1 = BootG1();
  const std::int64_t a = CEGroups();
  const std::int64_t c = m_pstVxBitTbl->GoodBlkCntPerPlane[0];
  const std::int64_t d = m_pstVxBitTbl->GoodBlkCntPerPlane[1];
  const std::uint8_t* record = m_pbExtCrdMod;

  // The blocks a group's system area takes: tables, swap code, the bitmap pages
  // beyond the first and the hidden free queue.
  const auto need = [&](const qv::BootInfo& b, std::int64_t isp, std::uint32_t zones, std::uint32_t pages) {
    const std::int64_t t = (zones * a + 7) / 8;
    const std::int64_t p = std::max<std::uint32_t>(pages, 1);
    return std::int64_t{b.bBBTblBlkNum()} + b.bEccLvlTblBlkNum() + b.bBitmapBlkNum() + b.bBootDataBlkNum() + isp +
           (t + p - 1) / p - 1;
  };
  const bool hidden0 = (b0.bVX_Card_Mode()[0] & 0x01) != 0;
  const bool hidden1 = (b1.bVX_Card_Mode()[0] & 0x01) != 0;
  std::int64_t u = need(b0, DoCalculateISPUseBlkCnt(), b0.bVX_ZonePerCEGrp(),
                        hidden0 ? b0.wStrongPageNum() : b0.wUserPageNum());
  u += DoCalculateHiddenDataFreeQ(static_cast<std::uint16_t>(std::max<std::int64_t>(u, 0)));
  std::int64_t j_need =
      need(b1, DoCalculateISPUseBlkCntG1(), record[dginit_k641::kExtCrdModG1Zones],
           qv::Be16(record + (hidden1 ? dginit_k641::kExtCrdModG1StrongPages : dginit_k641::kExtCrdModG1UserPages)));
  j_need += DoCalculateHiddenDataFreeQG1(static_cast<std::uint16_t>(std::max<std::int64_t>(j_need, 0)));

  bool two_group = true;
  const auto set_order = [&](std::uint8_t order) {
    b0.bGroupOrder(order);
    b1.bGroupOrder(order);
    if (order == 1) SwapRecordHalves(m_pbExtCrdMod);
  };
  if (u >= c) {
    if (j_need >= d) return 0;
    set_order(1);
    if (c < u) two_group = false;
  } else if (j_need >= d) {
    set_order(0);
    if (d < j_need) two_group = false;
  } else {
    std::size_t i = 1;
    while (u > 0 && i < 16) {
      u += std::int64_t{GroupLevelBlkCnt(1, i)} - GroupLevelBlkCnt(0, i);
      ++i;
    }
    std::size_t j = 1;
    while (j_need > 0 && j <= 15) {
      j_need -= GroupLevelBlkCnt(1, j);
      ++j;
    }
    bool plane0 = false;  // group 0 stays on plane 0
    if (i < j) {
      plane0 = true;
    } else if (i == j) {
      if (d < c) {
        plane0 = true;
      } else if (c == d) {
        const std::uint16_t pages0 =
            qv::Be16(record + (hidden0 ? dginit_k641::kExtCrdModG0StrongPages : dginit_k641::kExtCrdModG0UserPages));
        const std::uint16_t pages1 =
            qv::Be16(record + (hidden0 ? dginit_k641::kExtCrdModG1StrongPages : dginit_k641::kExtCrdModG1UserPages));
        plane0 = pages0 >= pages1;
      }
    }
    set_order(plane0 ? 0 : 1);
  }
  if (!two_group) {
    b0.bSpecialCaseFlag(static_cast<std::uint8_t>(b0.bSpecialCaseFlag() & ~kTwoGroupFlag));
    b1.bSpecialCaseFlag(static_cast<std::uint8_t>(b1.bSpecialCaseFlag() & ~kTwoGroupFlag));
    DbgTcharPrint(u"Change back to 1-Group mode. \n");
    SetCisTwoGroup(CIS(), false);
    m_pstBoot[kTwoGroupSection] = 0;
    m_pstBootG1[kTwoGroupSection] = 0;
  } else {
    SetCisTwoGroup(CIS(), true);
  }
  if (m_pstSortInfo != nullptr && m_pstSortInfo->nLoadSingleT != 0 && b0.Flash_Type() != 4) b0.bmTwinLog(1);
  DoMergeUserPageTable();
  return 1;
}

void CDgInitK641::DoMergeUserPageTable() {
  if (m_pstBoot == nullptr || m_pstBootG1 == nullptr) return;
  std::uint8_t* user0 = m_ppBootBufG0[qv::kBootEntryUserPage];
  std::uint8_t* user1 = m_ppBootBufG1[qv::kBootEntryUserPage];
  std::uint8_t* strong0 = m_ppBootBufG0[qv::kBootEntryStrongPage];
  std::uint8_t* strong1 = m_ppBootBufG1[qv::kBootEntryStrongPage];
  constexpr std::size_t kUserHalf = kUserEntries;       // bytes of 2,048 entries
  constexpr std::size_t kStrongHalf = kStrongEntries;   // bytes of 512 entries
  if (Boot().bGroupOrder() == 0) {
    if (user0 != nullptr && user1 != nullptr) std::memcpy(user0 + kUserHalf, user1, kUserHalf);
    if (strong0 != nullptr && strong1 != nullptr) std::memcpy(strong0 + kStrongHalf, strong1, kStrongHalf);
    return;
  }
  // Group 1 takes plane 0: its BootInfo becomes group 0's, except the production
  // state that only group 0 carries (boot string, CE mask and tables, the retry
  // stage and the MP count and history).
  struct Kept {
    std::size_t at, bytes;
  };
  static constexpr Kept kKept[] = {{0x010, 1}, {0x011, 6}, {0x018, 8}, {0x067, 1}, {0x3F8, 6}};
  std::uint8_t saved[qv::kBootInfoBytes];
  std::memcpy(saved, m_pstBoot, sizeof saved);
  std::memcpy(m_pstBoot, m_pstBootG1, qv::kBootInfoBytes);
  for (const Kept& k : kKept) std::memcpy(m_pstBoot + k.at, saved + k.at, k.bytes);
  if (user0 != nullptr && user1 != nullptr) {
    std::memmove(user0 + kUserHalf, user0, kUserHalf);
    std::memcpy(user0, user1, kUserHalf);
  }
  if (strong0 != nullptr && strong1 != nullptr) {
    std::memmove(strong0 + kStrongHalf, strong0, kStrongHalf);
    std::memcpy(strong0, strong1, kStrongHalf);
  }
}
