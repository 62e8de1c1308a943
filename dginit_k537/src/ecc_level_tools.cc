// The tools over the ECC-level table and the bad-block bitmaps: the sort-out's
// bitmap rebuilt and reduced by ECC level (the rebuilds both engines share), the
// level threshold and the two punches that take blocks of a poor level out of
// the SLC-only and the main bitmap, the residual blocks towards a bin level, and
// a ReMP drive's run-time bad blocks in the plane-bad row arrays.
#include <algorithm>
#include <cstdint>

#include "dginit_common/block_bitmaps.h"
#include "dginit_common/block_tables.h"
#include "dginit_k537/dginit_k537.h"
#include "shared/k537_sort_out.h"

namespace {

namespace so = k537_sort_out;
namespace bt = dginit_common::block_tables;
using dginit_common::bitmaps::Bits;
using dginit_common::bitmaps::FsRows;
using dginit_common::bitmaps::Nibble;

constexpr std::size_t kLevelTableBytes = 0x2000;  // each level table of m_pECCLevelTbl
constexpr int kTopLevel = 15;
constexpr std::int64_t kMaxResidual = 0xC000;
constexpr std::size_t kBinLevels = kK537BinLevels;

// m_bSortFlags bits.
constexpr std::uint8_t kFlagOddPlane = 0x01;
constexpr std::uint8_t kFlagTwoPlane = 0x02;

// The stored run-time bad block pages of a ReMP drive (3,072 bytes).
constexpr std::size_t kRunTimeMark = 1536;  // nonzero when the pages hold lists
constexpr std::size_t kDataCount = 1540;
constexpr std::size_t kHiddenCount = 1544;
constexpr std::size_t kDataList = 1024;     // up to 1,535: 64 entries
constexpr std::size_t kHiddenList = 2048;   // up to 3,071: 128 entries
constexpr std::size_t kEntryBytes = 8;      // zone at byte 1, block at byte 2
constexpr std::uint16_t kDataEntries = 64;
constexpr std::uint16_t kHiddenEntries = 128;

// Group 1's geometry in BootBuffer entry 8.
constexpr std::size_t kG1PagesPerBlock = 24;  // big-endian
constexpr std::size_t kG1SectorsPerPage = 29;

std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

Bits BitsOf(std::span<std::uint8_t> bytes) { return Bits(bytes.data(), bytes.size()); }

// The word and bits of a run-time bad row `l` of CE `ce` in a row array.
struct RowMark {
  std::size_t word;
  std::uint16_t bits;
};

RowMark RunTimeMark(std::uint32_t l, std::uint32_t ce, std::uint32_t fs, std::uint32_t vx, bool pseudo) {
  const auto c = static_cast<std::uint16_t>(1u << ce);
  const auto both = static_cast<std::uint16_t>(c * 0x11);
  const auto one = static_cast<std::uint16_t>(l % 2 == 0 ? c : c << 4);  // even row: plane 0
  switch (fs) {
    case 1: return {l, c};
    case 2: return vx == 2 || pseudo ? RowMark{l, both} : RowMark{l / 2, one};
    case 4:
      if (vx == 4) return {l, static_cast<std::uint16_t>(both * 0x101)};
      if (vx == 2) return {l / 2, static_cast<std::uint16_t>(both << (8 * (l % 2)))};
      break;
    default: break;
  }
  const std::uint32_t byte = l / 2;  // one bit in byte l / 2
  return {byte / 2, static_cast<std::uint16_t>(one << (8 * (byte % 2)))};
}

}  // namespace

// --- The bad-block bitmap by ECC level ------------------------------------------------------

dginit_common::block_tables::BadBlockBitmap CDgInitK537::BadBlockBitmapOf(std::uint8_t* sort_out) const {
  const std::uint8_t* levels = m_pECCLevelTbl;
  bt::BadBlockBitmap b;
  b.sort_out = std::span<std::uint8_t>(sort_out, sort_out != nullptr ? kK537SortOutBytes : 0);
  b.region = so::kBlockBitmap;
  b.blocks = std::uint32_t{GetPhysicalBlkCntPerCE()} * CeCount();
  b.first = {levels, kLevelTableBytes};
  b.two_part = IsED3TwoTable();
  b.second = {levels != nullptr ? levels + kLevelTableBytes : nullptr, kLevelTableBytes};
  if (m_pBBTable != nullptr) b.pristine = std::span<const std::uint8_t>(m_pBBTable, kK537BBTableBytes);
  return b;
}

int CDgInitK537::DoRebuildBBTable(std::uint8_t* sort_out, std::uint8_t level) {
  return bt::RebuildBBTable(BadBlockBitmapOf(sort_out), level);
}

int CDgInitK537::DoReduceBBTable(std::uint8_t* sort_out, std::uint8_t level) {
  return bt::ReduceBBTable(BadBlockBitmapOf(sort_out), level);
}

int CDgInitK537::DoRebuildBBTableByBlock(std::uint8_t* sort_out, std::uint8_t level, std::uint16_t count) {
  return bt::RebuildBBTableByBlock(BadBlockBitmapOf(sort_out), level, count);
}

// --- Thresholds and punches --------------------------------------------------------------

int CDgInitK537::DoCheckECCLevelThreshold(std::uint16_t block, std::uint8_t level, int second) {
  if (m_pECCLevelTbl == nullptr || m_pBootInfo == nullptr) return 0;
  const std::uint8_t* levels = m_pECCLevelTbl + (second != 0 ? kLevelTableBytes : 0);
  const std::uint32_t vx = Boot().VXPlanes();
  const auto nibble = [&](std::uint32_t k) { return Nibble(levels, kLevelTableBytes, k); };
  // A VX block of a pair of physical blocks: the larger level when both have one.
  const auto pair = [&] {
    const std::uint8_t low = nibble(2u * block), high = nibble(2u * block + 1);
    return low != 0 && high != 0 ? std::max(low, high) : std::uint8_t{0};
  };
  std::uint8_t found = 0;
  if (IsPseudoPlane() && (m_bSortFlags & kFlagTwoPlane) == 0) {
    // One pseudo plane of each physical block: VX block 2b (+ 1 on the odd plane).
    const bool odd = (m_bSortFlags & kFlagOddPlane) != 0;
    found = nibble(odd ? (block == 0 ? 0u : (block - 1u) / 2) : block / 2u);
  } else if (vx == (IsPseudoPlane() ? 4u : 2u)) {
    found = pair();
  } else {
    found = nibble(block);
  }
  return found >= level || found == 0 ? 1 : 0;
}

void CDgInitK537::DoPunchSLCOnlyTblByECCThreshold() {
  VxShape s;
  if (m_pSortInfo == nullptr || m_pVXBitTbl == nullptr || !VxGeometry(s)) return;
  const std::uint8_t threshold = m_pSortInfo->bOption98626;
  if (threshold >= kTopLevel) return;
  const Bits slc = BitsOf(VXBitTblBuffer(2));
  const std::uint32_t end = (s.zones + 7) / 8 * bt::kPadBits;
  std::uint16_t count = m_pVXBitTbl->wSLCCnt;
  for (std::uint32_t p = 0; p < end; ++p) {
    if (slc.Get(p) || DoCheckECCLevelThreshold(static_cast<std::uint16_t>(p), static_cast<std::uint8_t>(threshold + 1), 1) == 0) continue;
    slc.Set(p);
    --count;
  }
  m_pVXBitTbl->wSLCCnt = count;
}

int CDgInitK537::DoPunchVxBitMapByECCLevelTbl(std::uint16_t count) {
  if (m_pVXBitTbl == nullptr) return 0;
  _stVXBitTbl_K537& t = *m_pVXBitTbl;
  if (count > t.wGoodCnt) return 0;
  if (count == 0) return 1;
  VxShape s;
  if (!VxGeometry(s)) return 0;
  const Bits main = BitsOf(VXBitTblBuffer(0));
  const std::uint32_t end = (s.zones + 7) / 8 * bt::kPadBits;
  // From the poorest level down, the free blocks from the last position back.
  for (int level = kTopLevel; level >= 0; --level)
    for (std::uint32_t p = end; p-- > 0;) {
      const auto position = static_cast<std::uint16_t>(p);
      if (main.Get(p) || DoCheckECCLevelThreshold(position, static_cast<std::uint8_t>(level), 0) == 0) continue;
      main.Set(p);
      t.wGoodCnt = static_cast<std::uint16_t>(t.wGoodCnt - 1);
      t.wBadCnt = static_cast<std::uint16_t>(t.wBadCnt + 1);
      const std::size_t group = p % s.n;
      t.wGroupGoodCnt[group] = static_cast<std::uint16_t>(t.wGroupGoodCnt[group] - 1);
      if (--count == 0) return 1;
    }
  return 0;
}

// --- Residual blocks towards a bin -------------------------------------------------------

namespace {

// The MB the good blocks less the reserves hold (negative when a reserve is
// larger than the good blocks it is taken from) and the KB of one block.
struct Residual {
  std::int64_t mb = 0;
  std::uint32_t block_kb = 0;
};

// `dummy_pages`: dummy write page mode counts the SLC pages of a block.
// `summed`: two-group mode adds both groups' terms; else `single` is the size.
Residual ResidualOf(const CDgInitK537& e, std::uint16_t reserved, std::uint16_t reserved_g1, bool dummy_pages,
                    bool summed, std::int64_t single) {
  const qv::ConstK537BootInfo b(std::span<const std::uint8_t, qv::kK537BootInfoBytes>(e.m_pBootInfo, qv::kK537BootInfoBytes));
  const _stVXBitTbl_K537& t = *e.m_pVXBitTbl;
  const std::int64_t pages = dummy_pages && b.bmDummyWritePage() != 0 ? b.wSLCPagePerBlock() : b.wPagePerBlock();
  const std::int64_t sectors = b.bVXSectorPerPage();
  Residual r;
  r.block_kb = static_cast<std::uint32_t>(pages * (sectors / 2));
  if (b.bmTwoGroup() == 0 || e.m_pBootBufEntry8 == nullptr) {
    r.mb = pages * (std::int64_t{t.wGoodCnt} - reserved) * sectors / 2048;
    return r;
  }
  const std::int64_t pages1 = Be16(e.m_pBootBufEntry8 + kG1PagesPerBlock);
  const std::int64_t sectors1 = e.m_pBootBufEntry8[kG1SectorsPerPage];
  r.block_kb += static_cast<std::uint32_t>(pages1 * (sectors1 / 2));
  if (!summed) {
    r.mb = single;
    return r;
  }
  const std::size_t current = b.bCurGroup() & 1;
  const std::int64_t own = std::int64_t{t.wGroupGoodCnt[current]} - reserved;
  const std::int64_t other = std::int64_t{t.wGroupGoodCnt[1 - current]} - reserved_g1;
  r.mb = own < 0 || other < 0 ? -1 : pages * own * sectors / 2048 + pages1 * other * sectors1 / 2048;
  return r;
}

// The first bin level not above `mb`, or -1.
int BinOf(const std::uint32_t (&levels)[kBinLevels], std::int64_t mb) {
  for (std::size_t i = 0; i < kBinLevels; ++i)
    if (levels[i] <= mb) return static_cast<int>(i);
  return -1;
}

}  // namespace

std::uint16_t CDgInitK537::DoCalculateResidualBlkCnt(std::uint16_t reserved, std::uint16_t reserved_g1,
                                                     std::uint8_t mode) {
  if (m_pBootInfo == nullptr || m_pVXBitTbl == nullptr) return 0;
  const Residual d = ResidualOf(*this, reserved, reserved_g1, true, Boot().FSPlanes() != 1, mode);
  // A reserve above the good blocks leaves nothing: no bin, no residual.
  if (d.mb < 0) return 0;
  const int bin = BinOf(m_dwBinLevel, d.mb);
  m_bCurBinIdx = static_cast<std::uint8_t>(bin >= 0 ? bin : mode);
  const std::int64_t level = bin >= 0 ? m_dwBinLevel[bin] : reserved_g1;
  if (level == 0 || d.block_kb == 0) return 0;
  std::int64_t result = 0;
  if (mode == 0) {
    result = (d.mb - level) * 1024 / d.block_kb;
  } else if (mode == 1 || mode == 2) {
    // The blocks of levels 1, 2, ... until they hold the bin, the reserve and one more.
    const std::int64_t need = level * 1024 / d.block_kb;
    const std::int64_t target = need + reserved + 1;
    std::int64_t sum = 0;
    for (int l = 1; l <= kTopLevel && m_pVXECCLevelTbl != nullptr; ++l) {
      sum = std::min<std::int64_t>(sum + m_pVXECCLevelTbl[l].wXLCCnt, m_pVXBitTbl->wGoodCnt);
      if (sum < target) continue;
      result = mode == 1 ? sum - target : l;
      break;
    }
  }
  return result <= 0 || result > kMaxResidual ? 0 : static_cast<std::uint16_t>(result);
}

std::uint16_t CDgInitK537::DoCalculateResidualBlkCntToBin3(std::uint16_t reserved, std::uint16_t reserved_g1) {
  if (m_pBootInfo == nullptr || m_pVXBitTbl == nullptr) return 0;
  const Residual d = ResidualOf(*this, reserved, reserved_g1, false, Boot().FSPlanes() == 2, reserved);
  if (d.mb < 0) return 0;
  const int bin = BinOf(m_dwBinLevel, d.mb);
  const int i = bin >= 0 ? bin : reserved & 0xFF;
  const int target = m_bTargetBinIdx;
  // The target names a level and the one above it: past the 20 levels there are none.
  if (target == 0 || target >= static_cast<int>(kBinLevels) || i >= target || m_dwBinLevel[i] == 0 ||
      d.block_kb == 0)
    return 0;
  const std::int64_t middle = (std::int64_t{m_dwBinLevel[target]} + m_dwBinLevel[target - 1]) / 2;
  const std::int64_t blocks = (d.mb - middle) * 1024 / d.block_kb;
  return blocks <= 0 || blocks > 0xFFFF ? 0 : static_cast<std::uint16_t>(blocks);
}

// --- Run-time bad blocks of a ReMP drive ---------------------------------------------------

void CDgInitK537::DoUpdateBitmap(std::uint8_t* set) {
  if (set == nullptr || m_pBootInfo == nullptr || Be16(set + kRunTimeMark) == 0) return;
  const qv::K537BootInfo b = Boot();
  const std::uint32_t zones = b.bVX_ZonePerCEGrp();
  const std::uint32_t fs = b.FSPlanes(), vx = b.VXPlanes();
  const bool pseudo = IsPseudoPlane();
  const bool two_table = IsED3TwoTable();
  const std::span<std::uint8_t> main = PlaneBadRows(0);
  const std::span<std::uint8_t> second = two_table ? PlaneBadRows(1) : main;
  // False at an entry past the last CE's zones: the update ends there.
  const auto apply = [&](std::span<std::uint8_t> rows, std::size_t list, std::uint16_t count, std::uint16_t room) {
    const FsRows words(rows.data(), rows.size(), false);
    for (std::uint16_t i = 0; i < std::min(count, room); ++i) {
      const std::uint8_t* entry = set + list + kEntryBytes * i;
      std::uint32_t zone = entry[1];
      if (zone >= std::uint32_t{CeCount()} * zones) return false;
      const std::uint32_t ce = zone < zones ? 0 : 1;
      if (ce == 1) zone -= zones;
      const RowMark m = RunTimeMark(zone * 256 + entry[2], ce, fs, vx, pseudo);
      words.Or(m.word, 0, m.bits);
    }
    return true;
  };
  if (apply(main, kDataList, Be16(set + kDataCount), kDataEntries))
    apply(second, kHiddenList, Be16(set + kHiddenCount), kHiddenEntries);
  // The second table's marks are bad in the first as well, also when the lists ended early.
  if (two_table)
    for (std::size_t i = 0; i < std::min(main.size(), second.size()); ++i)
      main[i] = static_cast<std::uint8_t>(main[i] | second[i]);
}

void CDgInitK537::DoUpdateRandomDummyModeHiddenBlkBitmap(std::uint8_t* set) {
  if (set == nullptr || m_pBootInfo == nullptr || Be16(set + kRunTimeMark) == 0) return;
  const qv::K537BootInfo b = Boot();
  const std::uint32_t zones = b.bVX_ZonePerCEGrp();
  const std::span<std::uint8_t> second = PlaneBadRows(1);
  const FsRows words(second.data(), second.size(), false);
  const auto apply = [&](std::size_t list, std::uint16_t count, std::uint16_t room) {
    for (std::uint16_t i = 0; i < std::min(count, room); ++i) {
      const std::uint8_t* entry = set + list + kEntryBytes * i;
      if (entry[1] >= zones) return false;
      const RowMark m = RunTimeMark(entry[1] * 256u + entry[2], 0, b.FSPlanes(), b.VXPlanes(), IsPseudoPlane());
      words.Or(m.word, 0, m.bits);
    }
    return true;
  };
  if (apply(kDataList, Be16(set + kDataCount), kDataEntries))
    apply(kHiddenList, Be16(set + kHiddenCount), kHiddenEntries);
}
