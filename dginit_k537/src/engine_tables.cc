// The small queries over BootInfo, the boot buffer's page tables and the sort-out
// table that the engine's steps share: blocks per CE, page-index conversions, the
// current bin, block counts by ECC level, the ways of the VX type, the size of the
// random-dummy table and the page tables taken from the sort-out. No command is sent.
#include <algorithm>

#include "dginit_common/block_bitmaps.h"
#include "dginit_common/page_tables.h"
#include "dginit_common/services.h"
#include "dginit_k537/dginit_k537.h"
#include "shared/boot_info.h"
#include "shared/k537_sort_out.h"
#include "shared/sort_out_table.h"

namespace {

namespace so = k537_sort_out;

constexpr std::size_t kUserEntries = 1024;    // entry 3: 2,048 bytes
constexpr std::size_t kStrongEntries = 512;   // entry 4: 1,024 bytes of its area
constexpr std::size_t kUserTableBytes = 2 * kUserEntries;
constexpr std::size_t kStrongTableBytes = 2 * kStrongEntries;
constexpr std::uint32_t kBitmapPages = 1024;  // pages a page bitmap of the sort-out covers
constexpr std::size_t kLevelTableBytes = 0x2000;  // each of the two level tables of m_pECCLevelTbl
constexpr std::size_t kSecondLevelTable = 0x2000;

// An entry's area, when the host gave one, as the boot buffer contract sizes it.
std::span<std::uint8_t> Area(const std::array<std::uint8_t*, kK537BootBufferEntries>& entries, std::size_t e) {
  if (entries[e] == nullptr) return {};
  return {entries[e], qv::kBootBufferEntryBytes[e]};
}

// Pages of the bitmap at `region` of `table` appended to `list` (which was
// filled with 0xFF or not), up to `limit` entries and the list's room.
void BitmapToList(const qv::SortOutTable& table, std::size_t region, std::uint16_t limit,
                  std::span<std::uint8_t> list) {
  std::size_t n = 0;
  const std::size_t room = std::min<std::size_t>(limit, list.size() / 2);
  for (std::uint32_t p = 0; p < kBitmapPages && n < room; ++p) {
    if (!table.Bit(region, p)) continue;
    list[2 * n] = static_cast<std::uint8_t>(p >> 8);
    list[2 * n + 1] = static_cast<std::uint8_t>(p);
    ++n;
  }
}

}  // namespace

std::uint16_t CDgInitK537::GetPhysicalBlkCntPerCE() const {
  if (m_pBootInfo == nullptr) return 0;
  const qv::K537BootInfo b = Boot();
  // Without zones there is no gap entry to read: no blocks.
  const std::uint32_t zones = b.bFS_ZonePerCE();
  if (zones == 0) return 0;
  const std::uint8_t* gaps = m_ppBootBuf[qv::kBootEntryZoneGap];
  const std::uint32_t gap = gaps != nullptr ? gaps[zones - 1] : 0;  // a byte per zone: 256 of them
  const std::uint32_t planes = b.FSPlanes();
  std::uint32_t blocks = 0;
  if (IsED3() && m_bED3PseudoPlane != 0) {
    // The gap is drive data: it takes the blocks there are at most.
    blocks = zones * 256 - std::min(gap, zones * 256);
    if (planes != 2) blocks *= 2;
  } else {
    const std::uint32_t total = b.bFS_ZonePerCE_1P() * 256u;
    blocks = total - std::min(gap * planes, total);
  }
  return static_cast<std::uint16_t>(blocks);
}

std::uint16_t CDgInitK537::DoGetPhysicalBlkCntWithGapPerCE() const {
  if (m_pBootInfo == nullptr) return 0;
  const qv::K537BootInfo b = Boot();
  const std::uint32_t zones = IsED3() && m_bED3PseudoPlane != 0 ? b.bFS_ZonePerCE() : b.bFS_ZonePerCE_1P();
  return static_cast<std::uint16_t>(zones * 256);
}

// The page lookups are the rules both engines share (dginit_common/page_tables.h)
// over the group-0 tables; wPagePerBlock and wSLCPagePerBlock are the counts.
std::uint16_t CDgInitK537::DoCalculateDummyPageIndex(std::uint16_t index) const {
  if (m_pBootInfo == nullptr) return 0;
  const dginit_common::PageTables t{m_ppBootBuf[qv::kBootEntryUserPage], kUserEntries,
                                    m_ppBootBuf[qv::kBootEntryStrongPage], kStrongEntries};
  return dginit_common::DummyPageIndex(t, Boot().wPagePerBlock(), Boot().wSLCPagePerBlock(), index);
}

std::uint16_t CDgInitK537::DoSwitchToStrongPageIndex(std::uint16_t page) const {
  if (m_pBootInfo == nullptr) return 0;
  const dginit_common::PageTables t{m_ppBootBuf[qv::kBootEntryUserPage], kUserEntries,
                                    m_ppBootBuf[qv::kBootEntryStrongPage], kStrongEntries};
  return dginit_common::StrongPageIndex(t, Boot().wPagePerBlock(), page);
}

int CDgInitK537::DoCheckStrongPageTable(std::uint16_t index) const {
  if (m_pBootInfo == nullptr) return 0;
  const dginit_common::PageTables t{m_ppBootBuf[qv::kBootEntryUserPage], kUserEntries,
                                    m_ppBootBuf[qv::kBootEntryStrongPage], kStrongEntries};
  return dginit_common::IsStrongUserPage(t, Boot().wSLCPagePerBlock(), index);
}

std::uint8_t CDgInitK537::DoGetCurrentBin(std::uint32_t capacity_mb) const {
  return dginit_common::CurrentBin(m_dwBinLevel, capacity_mb);
}

std::uint16_t CDgInitK537::DoCalculateBlockCntByECCLevel(const std::uint8_t*, std::uint8_t level, int second,
                                                         std::uint8_t mode, std::uint8_t range,
                                                         std::uint8_t plane) const {
  if (m_pBootInfo == nullptr || m_pECCLevelTbl == nullptr) return 0;
  const std::uint32_t per_ce = GetPhysicalBlkCntPerCE();
  // Blocks past a level table are not in it: the walk ends at its end.
  const std::uint32_t n = std::min<std::uint32_t>(per_ce * CeCount(), 2 * kLevelTableBytes);
  const std::uint8_t fs_planes = Boot().FSPlanes();
  std::uint32_t planes = fs_planes == 4 ? 4 : fs_planes == 2 ? 2 : 1;
  if (IsED3() && m_bED3PseudoPlane != 0) planes = fs_planes == 2 ? 1 : 2;
  const std::uint8_t* levels = m_pECCLevelTbl + (second != 0 ? kSecondLevelTable : 0);
  const dginit_common::bitmaps::Bits bad(m_pBBTable, kK537BBTableBytes);
  std::uint32_t count = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (dginit_common::bitmaps::Nibble(levels, kLevelTableBytes, i) != level) continue;
    switch (mode) {
      case 0: ++count; break;
      case 1: count += bad.Get(i) ? 0 : 1; break;
      case 2: count += bad.Get(i) ? 1 : 0; break;
      case 3:
        if (!bad.Get(i) && range * per_ce < i && i < (range + 1u) * per_ce && i % planes == plane) ++count;
        break;
      default: break;
    }
  }
  return static_cast<std::uint16_t>(count);
}

std::uint8_t CDgInitK537::GetVXTypeWay() const {
  if (m_bVXType == 0 || m_bVXType >= 18) return 0;
  switch ((m_bVXType - 1) % 3) {
    case 0: return 1;
    case 1: return 2;
    default: return 4;
  }
}

std::uint32_t CDgInitK537::GetRandomDummyTblSize() const {
  return dginit_common::RandomDummyTblSize(GetPhysicalBlkCntPerCE(), CeCount());
}

namespace {

// List form: the group-0 table takes the sort-out's list. Bitmap form: group
// `group`'s table (filled with 0xFF first when `fill`) lists the bitmap's pages up
// to group 0's count.
void TransformPageTable(const qv::SortOutTable& table, std::uint8_t group, std::span<std::uint8_t> group0,
                        std::span<std::uint8_t> own, std::size_t region, std::size_t count_at, std::size_t table_bytes,
                        bool fill) {
  if (!table.Flag(so::kPageListForm, 0)) {
    if (!group0.empty()) std::copy_n(table.bytes().subspan(region).begin(), so::kPageTableBytes, group0.begin());
    return;
  }
  if (own.empty()) return;
  own = own.first(table_bytes);
  if (fill) std::fill(own.begin(), own.end(), 0xFF);
  BitmapToList(table.Group(group), region, table.Be16(count_at), own);
}

}  // namespace

void CDgInitK537::DoTransformSortOut2UserPageTbl(std::uint8_t group) {
  if (group > 1) return;
  const qv::SortOutTable table(std::span<std::uint8_t>(m_SortOut, sizeof m_SortOut));
  const std::size_t e = qv::kBootEntryUserPage;
  TransformPageTable(table, group, Area(m_ppBootBuf, e), Area(group == 1 ? m_ppBootBufG1 : m_ppBootBuf, e),
                     so::kUserPageTable, so::kUserPageCnt, kUserTableBytes, true);
}

void CDgInitK537::DoTransformSortOut2StrongPageTbl(std::uint8_t group) {
  if (group > 1) return;
  const qv::SortOutTable table(std::span<std::uint8_t>(m_SortOut, sizeof m_SortOut));
  const std::size_t e = qv::kBootEntryStrongPage;
  TransformPageTable(table, group, Area(m_ppBootBuf, e), Area(group == 1 ? m_ppBootBufG1 : m_ppBootBuf, e),
                     so::kStrongPageTable, so::kStrongPageCnt, kStrongTableBytes,
                     table.Group(group).Be16(so::kStrongPageCnt) != 0);
}
