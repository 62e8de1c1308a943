// The plane count of N28 flash from the sort's bad blocks: for 4, 2 and 1 planes
// the plane groups that are wholly good are counted, some blocks and groups go
// to the SLC area, each count becomes a capacity, and the plane count whose
// capacity reaches the best bin wins (more planes at equal bins).
#include <algorithm>

#include "dginit_k641/dginit_k641.h"
#include "dginit_k641/sort_out_table.h"

namespace {

namespace so = dginit_k641::sort_out;

// CheckCapacity_GA tries levels 0 to 19, and a lower level is the better bin.
constexpr std::size_t kBinLevels = 20;
constexpr std::uint16_t kMaxTlcSets = 250;
constexpr std::uint8_t kN28SpecialId[5] = {0x2C, 0xA3, 0x60, 0x32, 0xC6};

// Reserves for each plane count, indexed by m_wGaMode: 0 is one plane, 1 is two and 2 is four.
// kN28 therefore asks for 25 SLC blocks with one plane and 10 with four.
struct GaParameters {
  std::uint8_t slc_blocks[3];
  std::uint8_t slc_sets[3];
  std::uint8_t kept_sets[3];
};
constexpr GaParameters kN28Special = {{8, 8, 8}, {15, 15, 15}, {0, 0, 0}};
constexpr GaParameters kN28 = {{25, 21, 10}, {16, 16, 20}, {10, 10, 10}};
constexpr GaParameters kV4 = {{25, 22, 18}, {21, 21, 21}, {16, 16, 16}};
constexpr GaParameters kOther = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};

void SortUnique(std::vector<std::uint32_t>& list) {
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

// The binary search gives right answers only on a sorted list, so callers run SortUnique or
// MergeBlock first.
bool Holds(const std::vector<std::uint32_t>& sorted, std::uint32_t block) {
  return std::binary_search(sorted.begin(), sorted.end(), block);
}

}  // namespace

// Appends each block whose bit is set, so block 13 is bit 5 of byte 1. Entries already in the list
// stay, which lets CheckCapacity_GA merge two bitmaps into one list by calling twice.
void CDgInitK641::SortoutData_OBBT(const std::uint8_t* bitmap, int row, std::uint32_t blocks, GaBlockRows& lists) {
  if (bitmap == nullptr || row < 0 || static_cast<std::size_t>(row) >= lists.size()) return;
  GaBlockList& list = lists[static_cast<std::size_t>(row)][0];
  for (std::uint32_t b = 0; b < blocks; ++b)
    if (((bitmap[b / 8] >> (b % 8)) & 1) != 0) list.push_back(b);
  SortUnique(list);
}

// Works on copies, so neither argument is reordered.
CDgInitK641::GaBlockList CDgInitK641::MergeBlock(const GaBlockList& a, const GaBlockList& b) {
  GaBlockList x = a, y = b, out;
  SortUnique(x);
  SortUnique(y);
  std::set_union(x.begin(), x.end(), y.begin(), y.end(), std::back_inserter(out));
  return out;
}

// Returns 1 when a block of the range is in either list. The lists are sorted in place for the
// search, hence the non-const references.
int CDgInitK641::IsUseBadBlock(std::uint32_t first, std::uint32_t size, GaBlockList& bad, GaBlockList& slc) {
  SortUnique(bad);
  SortUnique(slc);
  for (std::uint32_t b = first; b < first + size; ++b)
    if (Holds(bad, b) || Holds(slc, b)) return 1;
  return 0;
}

// Chooses the blocks for the SLC area, cheapest first, and may end with fewer than wanted. The
// list must be empty on entry, which CheckCapacity_GA takes care of for each plane count.
int CDgInitK641::GetSLCBlock() {
  m_bGaGroupCnt = 1;
  const std::uint32_t n = m_dwGaBlockCnt;
  const std::size_t want = m_bGaSLCBlkNum[std::min<std::uint16_t>(m_wGaMode, 2)];
  GaBlockList& bad = m_GaBadList[0][0];
  GaBlockList& slc = m_GaSLCList[0][0];
  SortUnique(bad);
  // First the good blocks whose plane partner is bad: they are lost to every
  // multi-plane group anyway.
  for (std::uint32_t b = 0; b < n && slc.size() < want; ++b) {
    // Even and odd neighbours form a pair: the partner of 6 is 7 and that of 7 is 6.
    const std::uint32_t partner = (b % 2 == 0) ? b + 1 : b - 1;
    if (!Holds(bad, b) && Holds(bad, partner)) slc.push_back(b);
  }
  if (slc.size() < want) {
    // Then free blocks from the start of the one CE group handled.
    const GaBlockList taken = MergeBlock(bad, slc);
    const std::uint32_t free = n > taken.size() ? n - static_cast<std::uint32_t>(taken.size()) : 0;
    // A sorted snapshot of the first choice, needed because slc grows out of order while the loop
    // runs. Blocks added here cannot repeat, as b only rises.
    GaBlockList chosen = slc;
    SortUnique(chosen);
    for (std::uint32_t b = 0; b < free && slc.size() < want; ++b)
      if (!Holds(bad, b) && !Holds(chosen, b)) slc.push_back(b);
  }
  SortUnique(slc);
  // GetBlockSetByPlane reads this kept copy, so it must be stored before the groups are counted.
  m_GaSLCListKept[0][0] = slc;
  return 1;
}

// Records the first block of each plane group that has no bad and no SLC block. With 4 planes and
// 10 blocks, groups 0 and 4 are tested and the rest from 8 on is dropped.
int CDgInitK641::GetBlockSetByPlane() {
  GaBlockList bad = MergeBlock(m_GaBadList[0][0], m_GaBadList8LC[0][0]);
  GaBlockList& slc = m_GaSLCListKept[0][0];
  GaBlockList& sets = m_GaGoodSetList[0][0];
  const std::uint32_t p = std::max<std::uint16_t>(m_wGaPlane, 1);
  // A group is whole only when all its planes exist: a last, partial one is none.
  for (std::uint32_t c = 0; c + p <= m_dwGaBlockCnt; c += p)
    if (IsUseBadBlock(c, p, bad, slc) == 0) sets.push_back(c);
  return 1;
}

int CDgInitK641::GetGoodBlockSet() {
  GetBlockSetByPlane();
  if (m_wGaWay == 1) m_GaGoodSetKept[0][0] = m_GaGoodSetList[0][0];
  return 1;
}

// Reserves the first s good sets for SLC. It returns 0 without reserving when that would leave no
// set for data.
int CDgInitK641::FillSLCSetBlk() {
  m_wGaGoodSetCnt = static_cast<std::uint16_t>(m_GaGoodSetKept[0][0].size());
  const std::uint8_t s = m_bGaSLCSetNum[std::min<std::uint16_t>(m_wGaMode, 2)];
  if (m_wGaGoodSetCnt == 0 || m_wGaGoodSetCnt <= s) return 0;
  m_bGaSLCSetCnt = s;
  // With s = 16 the last SLC set is 15 and FillTLCSetBlk starts at 16. With s = 0 this wraps to
  // 0xFFFFFFFF, and the + 1 there brings it back to 0.
  m_dwGaLastSLCIdx = static_cast<std::uint32_t>(s) - 1;
  return 1;
}

int CDgInitK641::FillTLCSetBlk() {
  m_wGaTLCSetCnt = 0;
  m_wGaGoodSetCnt = static_cast<std::uint16_t>(m_GaGoodSetKept[0][0].size());
  if (m_wGaGoodSetCnt == 0) return 0;
  // The count stops at 250: with 300 good sets and the last SLC set at 15, 284 remain but 250 are
  // counted.
  for (std::uint32_t i = m_dwGaLastSLCIdx + 1; i < m_wGaGoodSetCnt && m_wGaTLCSetCnt < kMaxTlcSets; ++i)
    ++m_wGaTLCSetCnt;
  return 1;
}

int CDgInitK641::FillSLCBlk() const {
  return m_GaSLCList[0][0].size() == m_bGaSLCBlkNum[std::min<std::uint16_t>(m_wGaMode, 2)] ? 1 : 0;
}

int CDgInitK641::GetGoodBlkSetSize() {
  m_wGaGoodSetCnt = static_cast<std::uint16_t>(m_GaGoodSetKept[0][0].size());
  return 1;
}

void CDgInitK641::CheckCapacity_GA() {
  if (m_pstBoot == nullptr) return;
  const qv::BootInfo b = Boot();
  const so::SortOutTable t = SortOut();
  const std::uint32_t n = GetTotalBlkCnt();
  m_dwGaBlockCnt = n;
  const std::uint32_t page_sectors = b.bSectorPerPage();  // page bytes / 512

  const GaParameters* p = &kOther;
  const auto id = b.FlashID();
  if (DoCheckN28Flash() != 0)
    p = std::equal(std::begin(kN28SpecialId), std::end(kN28SpecialId), id.begin()) ? &kN28Special : &kN28;
  else if (DoCheckV4Flash() != 0)
    p = &kV4;
  std::copy(std::begin(p->slc_blocks), std::end(p->slc_blocks), m_bGaSLCBlkNum);
  std::copy(std::begin(p->slc_sets), std::end(p->slc_sets), m_bGaSLCSetNum);
  std::copy(std::begin(p->kept_sets), std::end(p->kept_sets), m_bGaKeptSetNum);
  // A plane count that yields no sets is skipped in the loop below and keeps this zero capacity.
  std::fill(std::begin(m_dwGaCapacity), std::end(m_dwGaCapacity), 0);
  m_wGaWay = 1;
  m_wGaMode = 2;

  // The bad lists from the sort's bitmaps; a new check starts from none.
  for (GaBlockRows* rows : {&m_GaBadList8LC, &m_GaBadList})
    for (auto& row : *rows)
      for (GaBlockList& list : row) list.clear();
  const bool eight_lc = (t.Byte(so::kSortMode) & so::kSortMode8LC) != 0;
  const std::uint8_t* sort_out = m_bSortOutBuf;
  // In 8LC mode GetSLCBlock sees only the second bitmap's bad blocks, while GetBlockSetByPlane
  // merges both lists. A block bad only in the first bitmap can thus still serve as SLC.
  if (eight_lc) {
    const std::size_t second = so::SlcBitmapOffset(n);
    SortoutData_OBBT(sort_out + so::kBlockBitmap, 0, n, m_GaBadList8LC);
    SortoutData_OBBT(sort_out + second, 0, n, m_GaBadList);
    SortoutData_OBBT(sort_out + so::kProgramEraseFailBitmap, 0, n, m_GaBadList8LC);
  } else {
    SortoutData_OBBT(sort_out + so::kBlockBitmap, 0, n, m_GaBadList);
  }
  std::fill(std::begin(m_bGaWorkCounters), std::end(m_bGaWorkCounters), 0);

  const bool sorted_pages = (t.Byte(so::kSortMode) & 0x04) != 0;
  std::size_t entry = 0;
  // Plane count, mode and entry move together: 4, 2, 1 planes go with modes 2, 1, 0 and entries 0,
  // 1, 2. The continue below still runs this step, so they stay aligned.
  for (m_wGaPlane = 4; m_wGaPlane >= 1; m_wGaPlane = static_cast<std::uint16_t>(m_wGaPlane / 2), --m_wGaMode, ++entry) {
    // Each plane count picks its own SLC blocks and counts its own groups.
    for (GaBlockRows* rows : {&m_GaSLCList, &m_GaSLCListKept, &m_GaGoodSetList, &m_GaGoodSetKept})
      for (auto& row : *rows)
        for (GaBlockList& list : row) list.clear();
    GetSLCBlock();
    GetGoodBlockSet();
    m_bGaSLCSetCnt = 0;
    if (eight_lc) FillSLCSetBlk();
    FillTLCSetBlk();
    if (m_bGaSLCSetCnt == 0 && m_wGaTLCSetCnt == 0) continue;
    const std::int64_t left = std::int64_t{m_wGaGoodSetCnt} - m_bGaSLCSetCnt;
    const std::uint16_t block_pages = static_cast<std::uint16_t>(b.wPagePerBlock() * m_bVXExtIntMode);
    // Sectors in one plane group: 256 pages of 32 sectors on 4 planes are 32768.
    const std::uint64_t per_set_first = std::uint64_t{block_pages} * page_sectors * m_wGaPlane;
    const std::uint64_t per_set =
        sorted_pages ? std::uint64_t{t.Be16(so::kPagesPerBlock)} * page_sectors * m_wGaPlane : per_set_first;
    // The division takes the planes out again, so the SLC part is three blocks' worth of sectors
    // for any plane count.
    const std::uint64_t slc_part = eight_lc ? 3 * per_set_first / m_wGaPlane * m_wGaWay : 0;
    const std::uint8_t kept = m_bGaKeptSetNum[m_wGaMode];
    // The kept sets are held back from the data capacity; 300 good sets less 20 for SLC and 10
    // kept leave 270. When fewer remain than are kept, the part is 0 instead of a wrapped unsigned
    // value.
    const std::uint64_t data_part =
        left >= kept ? static_cast<std::uint64_t>(left - kept) * m_wGaWay * per_set : 0;
    m_dwGaCapacity[entry] = static_cast<std::uint32_t>(std::min<std::uint64_t>(slc_part + data_part, 0xFFFFFFFFu));
  }
  // The loop leaves both members past their last valid value, so they are set back to the
  // one-plane case.
  m_wGaPlane = 1;
  m_wGaMode = 0;

  // The best bin first; at equal bins the entry with more planes.
  const bool relaxed = m_pstSortInfo != nullptr && m_pstSortInfo->nRelaxativeChangeOptMode != 0;
  // One plane is the fallback when no capacity reaches any of the levels.
  std::size_t chosen = 2;
  bool found = false;
  for (std::size_t j = 0; j < kBinLevels && !found; ++j) {
    for (std::size_t e = 0; e < 3; ++e) {
      // Shifting 512-byte sectors right by 11 gives MiB.
      const std::uint8_t level = DoGetCurrentBin(m_dwGaCapacity[e] >> 11);
      // Set for each entry tested, so after the break it belongs to the chosen one. Relaxed mode
      // aims one level lower in quality, except at the last level.
      m_bTargetBinLevel = relaxed && level + 1u < kBinLevels ? static_cast<std::uint8_t>(level + 1) : level;
      if (level == j) {
        chosen = e;
        found = true;
        break;
      }
    }
  }
  static constexpr std::uint8_t kPlanes[3] = {4, 2, 1};
  const std::uint8_t planes = kPlanes[chosen];
  if (planes > 1 && m_pstSortInfo != nullptr) m_pstSortInfo->bPlaneRequest = 2;
  b.VXPlane(planes);
  b.bVX_Plane(planes);
  DoDecideVXType();
  m_stStatus = DoScanCheckParam(m_dwGaCapacity[chosen], 0);
}
