// A flash sorted as two groups: each plane of a 2-plane flash holds its own page
// pattern and becomes a group with its own BootInfo and page tables. Here both
// groups' geometry is recorded side by side, an unusable plane is marked bad,
// identical patterns fall back to one group, and the group that sits on plane 0
// is chosen and its page tables put first.
#include <algorithm>


#include "block_bitmaps.h"
#include "dginit_common/two_groups.h"
#include "dginit_k641/dginit_k641.h"
#include "dginit_k641/ext_crd_mod.h"
#include "shared/byte_order.h"

namespace {

namespace bm = dginit_k641::bitmaps;

constexpr std::uint32_t kZoneBlocks = 256;
constexpr std::size_t kUserEntries = 4096;  // the most pages a user table compares
constexpr std::size_t kCisTwoGroupByte = 2;
constexpr std::uint8_t kCisTwoGroupBit = 0x80;
constexpr std::size_t kTwoGroupSection = 0x10B;  // boot data section size of the record
constexpr std::uint8_t kTwoGroupFlag = 0x10;     // bSpecialCaseFlag bit 4

void SetCisTwoGroup(std::uint8_t* cis, bool on) {
  if (cis == nullptr) return;
  cis[kCisTwoGroupByte] =
      static_cast<std::uint8_t>(on ? cis[kCisTwoGroupByte] | kCisTwoGroupBit : cis[kCisTwoGroupByte] & ~kCisTwoGroupBit);
}

}  // namespace

void CDgInitK641::CheckGroupExtCrdMod() {
  if (m_pbExtCrdMod == nullptr || m_pstBoot == nullptr || m_pstBootG1 == nullptr) return;
  dginit_common::WriteTwoGroupRecord(m_pstBoot, m_pstBootG1, Boot().bmECCMode(), BootG1().bmECCMode(),
                                     m_pbExtCrdMod);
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
  return dginit_common::SamePagePattern(m_ppBootBufG0[qv::kBootEntryUserPage],
                                       m_ppBootBufG1[qv::kBootEntryUserPage], pages);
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
    return dginit_common::SystemAreaBlocks(
        std::int64_t{b.bBBTblBlkNum()} + b.bEccLvlTblBlkNum() + b.bBitmapBlkNum() + b.bBootDataBlkNum(), isp, zones,
        a, pages);
  };
  const bool hidden0 = (b0.bVX_Card_Mode()[0] & 0x01) != 0;
  const bool hidden1 = (b1.bVX_Card_Mode()[0] & 0x01) != 0;
  dginit_common::GroupOrderInput in;
  in.need0 = need(b0, DoCalculateISPUseBlkCnt(), b0.bVX_ZonePerCEGrp(),
                  hidden0 ? b0.wStrongPageNum() : b0.wUserPageNum());
  in.need0 += DoCalculateHiddenDataFreeQ(static_cast<std::uint16_t>(std::max<std::int64_t>(in.need0, 0)));
  in.need1 = need(b1, DoCalculateISPUseBlkCntG1(), record[dginit_k641::kExtCrdModG1Zones],
                  qv::Be16(record + (hidden1 ? dginit_k641::kExtCrdModG1StrongPages : dginit_k641::kExtCrdModG1UserPages)));
  in.need1 += DoCalculateHiddenDataFreeQG1(static_cast<std::uint16_t>(std::max<std::int64_t>(in.need1, 0)));
  in.good0 = c;
  in.good1 = d;
  for (std::size_t level = 1; level < 16; ++level) {
    in.level_all[level] = GroupLevelBlkCnt(0, level);
    in.level_g1[level] = GroupLevelBlkCnt(1, level);
  }
  in.level_cap = 15;  // a walk that does not end by level 15 counts as ending there
  in.pages0 = qv::Be16(record + (hidden0 ? dginit_k641::kExtCrdModG0StrongPages : dginit_k641::kExtCrdModG0UserPages));
  in.pages1 = qv::Be16(record + (hidden0 ? dginit_k641::kExtCrdModG1StrongPages : dginit_k641::kExtCrdModG1UserPages));
  const dginit_common::GroupOrder order = dginit_common::DecideGroupOrder(in);
  if (!order.done) return 0;
  b0.bGroupOrder(order.exchange ? 1 : 0);
  b1.bGroupOrder(order.exchange ? 1 : 0);
  if (order.exchange) dginit_common::SwapTwoGroupRecord(m_pbExtCrdMod);
  const bool two_group = order.two_group;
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
  dginit_common::GroupPageTables tables;
  tables.user0 = m_ppBootBufG0[qv::kBootEntryUserPage];
  tables.user1 = m_ppBootBufG1[qv::kBootEntryUserPage];
  tables.strong0 = m_ppBootBufG0[qv::kBootEntryStrongPage];
  tables.strong1 = m_ppBootBufG1[qv::kBootEntryStrongPage];
  tables.user_half = 2 * 2048;   // bytes of 2,048 entries
  tables.strong_half = 2 * 512;  // bytes of 512 entries
  const bool exchanged = Boot().bGroupOrder() != 0;
  if (exchanged) {
    // Group 1 takes plane 0: its BootInfo becomes group 0's, except the production
    // state that only group 0 carries (boot string, CE mask and tables, the retry
    // stage and the MP count and history).
    static constexpr dginit_common::BootBytes kKept[] = {{0x010, 1}, {0x011, 6}, {0x018, 8}, {0x067, 1}, {0x3F8, 6}};
    dginit_common::TakeGroupBootInfo(m_pstBoot, m_pstBootG1, qv::kBootInfoBytes, kKept);
  }
  dginit_common::MergeGroupPageTables(tables, exchanged);
}
