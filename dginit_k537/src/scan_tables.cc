// The sort-out as the tables the rest of the engine allocates from: the stored
// bad-block and ECC-level copies, the plane-bad row arrays, the native-mode (VX)
// bitmaps with their counts, the per-level ECC bitmaps, the page counts of the
// boot areas, and the marking of the blocks the system uses.
//
// The VX bitmap numbers the blocks CE after CE, each CE owning bVX_ZonePerCEGrp x
// 256 bits; inside a CE row after row, inside a row plane group after plane group.
// The walk over the rows, the filler and the padding are the rules both engines
// share (dginit_common/block_tables.h).
#include <algorithm>
#include <array>
#include <cstring>

#include "dginit_common/block_bitmaps.h"
#include "dginit_common/block_tables.h"
#include "dginit_k537/dginit_k537.h"
#include "shared/boot_info.h"
#include "shared/k537_sort_out.h"
#include "shared/sort_out_table.h"

namespace {

namespace so = k537_sort_out;
namespace bt = dginit_common::block_tables;
using dginit_common::bitmaps::Bits;
using dginit_common::bitmaps::FsRows;

constexpr std::size_t kBadBlockAreaBytes = 0x2000;  // sort-out 0x2000-0x3FFF
constexpr std::size_t kLevelTableBytes = 0x2000;    // each level table of m_pECCLevelTbl
// A row word has one nibble per plane and one bit per CE in each nibble, which leaves room for
// four CEs.
constexpr std::uint32_t kMaxCes = 4;                 // the CEs a row word holds
constexpr std::uint32_t kFirstRegionBits = 1024;
constexpr std::uint32_t kSamsungForcedBits = 64;
constexpr std::uint8_t kSamsungMaker = 0xEC;
constexpr std::uint32_t kWorseRate = 30;  // percent of the first region's blocks
constexpr std::uint8_t kHalfPlaneOption = 0x02;  // m_bScanOption
constexpr std::size_t kBootTypes = 8;      // boot block pairs of each copy at 304 and 320
constexpr std::size_t kExtraBootTypes = 4;  // at 272 and 280

// m_bSortFlags bits.
constexpr std::uint8_t kFlagOddPlane = 0x01;  // the good pseudo plane is the odd one
constexpr std::uint8_t kFlagTwoPlane = 0x02;
constexpr std::uint8_t kFlagSecondTable = 0x08;
constexpr std::uint8_t kFlagSlcLevels = 0x10;

// Rounds up, so Ceil(9, 8) is 2. The divisor must not be zero; callers check values that come from
// the drive first.
std::uint32_t Ceil(std::uint32_t a, std::uint32_t b) { return (a + b - 1) / b; }

// The row-array layout a marking follows: 1, 2 or 4 planes (any other count
// marks as four).
std::uint32_t RowPlanes(std::uint32_t fs) { return fs == 1 || fs == 2 ? fs : 4; }

// The plane bits of CE c in row r of a row array, at CE position 0.
struct RowBits {
  FsRows rows;
  // Shifting by the CE number brings its bit to the bottom of each nibble, and the mask drops the
  // other CEs. Word 0x0200 for CE 1 gives 0x0100, which is plane 2.
  std::uint32_t operator()(std::uint32_t c, std::uint32_t r) const { return (rows.Word(r, 0) >> c) & 0x1111u; }
};

FsRows RowsOf(std::span<std::uint8_t> bytes) { return FsRows(bytes.data(), bytes.size(), false); }

Bits BitsOf(std::span<std::uint8_t> bytes) { return Bits(bytes.data(), bytes.size()); }

}  // namespace

// --- Copies and the plane-bad row arrays ------------------------------------------------

void CDgInitK537::DoScanStoreBBTable(std::uint8_t* sort_out) {
  // A missing source or destination is skipped quietly here and in the level copy, while the build
  // methods below report theirs through FailTables.
  if (sort_out != nullptr && m_pBBTable != nullptr)
    std::copy_n(sort_out + so::kBlockBitmap, kK537BBTableBytes, m_pBBTable);
}

void CDgInitK537::DoScanStoreECCLevelTable(std::uint8_t* sort_out) {
  if (sort_out != nullptr && m_pECCLevelTbl != nullptr)
    std::copy_n(sort_out + so::kEccLevels, kK537EccLevelTableBytes, m_pECCLevelTbl);
}

// Builds plane-bad row array 0 from the sort-out's bad-block bits and, with two tables, array 1
// from the SLC bits that follow them. DoScanBuildVXBitmap reads both arrays, so this has to run
// before it.
void CDgInitK537::DoScanBuildBitmap(std::uint8_t* sort_out) {
  const std::span<std::uint8_t> main = PlaneBadRows(0);
  // The sector count is tested before anything is written, because it is the divisor of the page
  // count below.
  if (m_pBootInfo == nullptr || main.empty() || Boot().bSectorPerPage() == 0) return FailTables();
  const qv::K537BootInfo b = Boot();
  const bool two_table = IsED3TwoTable();
  const std::span<std::uint8_t> second = two_table ? SecondRows(true) : std::span<std::uint8_t>{};
  if (two_table && second.empty()) return FailTables();
  const std::uint32_t pages = Ceil(m_pPlaneBadTbl->wSectors, b.bSectorPerPage());
  // Two tables need twice the pages: 9 sectors at 4 per page make 3 pages, or 6 with the second
  // array.
  b.bBitmapPageCnt(static_cast<std::uint8_t>(two_table ? 2 * pages : pages));
  std::fill(main.begin(), main.end(), 0);

  // ED3 flash sorted on one plane of each pair: the other plane is never used.
  const std::uint32_t per_ce = GetPhysicalBlkCntPerCE();
  const std::uint32_t fs = b.FSPlanes();
  const bool one_plane = IsED3() && (m_bSortFlags & (kFlagTwoPlane | kFlagSlcLevels)) == 0;
  if (one_plane) {
    // The flag names the good plane, so the bit marked belongs to the other one: 0x01 when the odd
    // plane is good, 0x10 when the even one is.
    const std::uint8_t unused = (m_bSortFlags & kFlagOddPlane) != 0 ? 0x01 : 0x10;
    for (std::uint32_t i = 0; i < per_ce; ++i) {
      // With two planes only every second byte is touched: step 3 marks byte 6, but byte 3 in the
      // other layouts.
      const std::size_t at = fs == 2 ? 2 * i : i;
      if (at < main.size()) main[at] = static_cast<std::uint8_t>(main[at] | unused);
    }
  }
  // The unused planes are carried over before the main array gets its bad blocks; copied later,
  // main-table defects would end up in the second array too.
  if (two_table && (one_plane || (m_bSortFlags & kFlagSlcLevels) != 0))
    std::copy_n(main.begin(), std::min(main.size(), second.size()), second.begin());

  // A null sort-out becomes an empty span instead of a pointer with a false length.
  const qv::SortOutTable t(std::span<std::uint8_t>(sort_out, sort_out != nullptr ? kK537SortOutBytes : 0));
  const std::uint32_t ces = std::min<std::uint32_t>(CeCount(), kMaxCes);
  bt::FsMarker marks{t, so::kBlockBitmap, kBadBlockAreaBytes * 8, ces, per_ce, RowPlanes(fs), IsPseudoPlane()};
  marks.assign_first = true;
  marks.Run(RowsOf(main));
  b.wBadBlkCE0(marks.bad[0]);
  b.wBadBlkCE1(marks.bad[1]);
  // The second group's record mirrors the same two counts, so both records agree on them.
  if (IsTwoGroup() && m_pBootInfoG1 != nullptr) {
    const qv::K537BootInfo g1(std::span<std::uint8_t, qv::kK537BootInfoBytes>(m_pBootInfoG1, qv::kK537BootInfoBytes));
    g1.wBadBlkCE0(marks.bad[0]);
    g1.wBadBlkCE1(marks.bad[1]);
  }
  if (!two_table) return;
  b.wSLCBootBlkCnt(0);
  // The SLC bits start where the main bits of all CEs end. CeCount() is used uncapped, since the
  // offset depends on the CEs stored, not on those a row word can hold.
  const std::size_t at = qv::SortOutBitmapBytes(std::uint32_t{CeCount()} * per_ce);
  // A main bitmap that fills the area leaves 0 bits instead of wrapping around. An offset of 0x800
  // leaves 0x1800 bytes, or 49152 bits.
  const auto bits = static_cast<std::uint32_t>(at < kBadBlockAreaBytes ? (kBadBlockAreaBytes - at) * 8 : 0);
  bt::FsMarker slc{t, so::kBlockBitmap + at, bits, ces, per_ce, RowPlanes(fs), IsPseudoPlane()};
  slc.assign_first = true;
  slc.Run(RowsOf(second));
}

// Fills the second row array for the random dummy mode, from the same sort-out offset as the SLC
// pass above. It reads the member m_SortOut rather than an argument and marks without the
// pseudo-plane rule.
void CDgInitK537::DoScanBuildRandomDummyModeHiddenBlkBitmap() {
  if (m_pBootInfo == nullptr) return FailTables();
  const std::span<std::uint8_t> second = SecondRows(false);
  if (second.empty()) return FailTables();
  Boot().wSLCBootBlkCnt(0);
  const std::uint32_t per_ce = GetPhysicalBlkCntPerCE();
  const std::size_t at = qv::SortOutBitmapBytes(std::uint32_t{CeCount()} * per_ce);
  const auto bits = static_cast<std::uint32_t>(at < kBadBlockAreaBytes ? (kBadBlockAreaBytes - at) * 8 : 0);
  const qv::SortOutTable t(std::span<std::uint8_t>(m_SortOut, sizeof m_SortOut));
  const std::uint32_t ces = std::min<std::uint32_t>(CeCount(), kMaxCes);
  bt::FsMarker hidden{t, so::kBlockBitmap + at, bits, ces, per_ce, RowPlanes(Boot().FSPlanes()), false};
  hidden.assign_first = true;
  hidden.Run(RowsOf(second));
}

// --- The native-mode bitmaps ---------------------------------------------------------------

bool CDgInitK537::VxGeometry(VxShape& s) const {
  // On a false return the shape may be partly filled or not filled at all, so callers must not use
  // it.
  if (m_pBootInfo == nullptr) return false;
  const qv::K537BootInfo b = Boot();
  s.fs = b.FSPlanes();
  s.vx = b.VXPlanes();
  const auto valid = [](std::uint32_t planes) { return planes == 1 || planes == 2 || planes == 4; };
  // A row word holds four CEs: more cannot be told apart.
  if (!valid(s.fs) || !valid(s.vx) || s.vx > s.fs || CeCount() > kMaxCes) return false;
  const std::uint32_t zones = b.bFS_ZonePerCE();
  const std::uint8_t* gaps = m_ppBootBuf[qv::kBootEntryZoneGap];
  // The gap table is indexed by zone count less one. Without a table or without zones the gap
  // counts as 0.
  const std::uint32_t gap = gaps != nullptr && zones > 0 ? gaps[zones - 1] : 0;
  // The gap is limited to the block total, so an oversized entry gives 0 rows and not a wrapped
  // unsigned number.
  s.rows = zones * bt::kZoneBlocks - std::min(gap, zones * bt::kZoneBlocks);
  // The number of plane groups: 4 flash planes joined in pairs make 2. The checks above make the
  // division exact and the result at least 1, which the later `% s.n` relies on.
  s.n = s.fs / s.vx;
  s.zones = b.bVX_ZonePerCEGrp();
  s.ces = CeCount();
  return true;
}

// Merges the row arrays into bitmaps with one bit per VX block, where a set bit means bad. Pass 1
// always runs and settles the main bitmap, its counts and the plane-group choice. The second array
// is then read by pass 2 or pass 3, depending on the mode, and pass 2 compares against the
// finished main bitmap.
void CDgInitK537::DoScanBuildVXBitmap() {
  VxShape s;
  const std::span<std::uint8_t> main_rows = PlaneBadRows(0);
  if (!VxGeometry(s) || m_pVXBitTbl == nullptr || main_rows.empty()) return FailTables();
  const qv::K537BootInfo b = Boot();
  _stVXBitTbl_K537& t = *m_pVXBitTbl;
  // Zones of all CEs are rounded up to units of eight: 2 CEs of 9 zones give 18, so 3 units and 3
  // * 256 + 128 = 896 bytes.
  const std::uint32_t units = Ceil(s.ces * s.zones, 8);
  b.bVXBitmapUnitCnt(static_cast<std::uint8_t>(units));
  const std::uint32_t bytes = units * 256 + 128;
  const bool two_table = IsED3TwoTable();
  // Two-table mode takes precedence, so at most one of the two flags is true and only one of the
  // later passes runs.
  const bool hidden = !two_table && IsRandomDummy();
  const std::span<std::uint8_t> second_rows = two_table || hidden ? PlaneBadRows(1) : std::span<std::uint8_t>{};
  if ((two_table || hidden) && second_rows.empty()) return FailTables();
  // A rebuild releases the bitmaps of the last build; a mode's own are made anew.
  if (!two_table) t.hCombinedBitmap = FreeEngineBuffer(t.hCombinedBitmap);
  if (!two_table && !hidden) t.hSLCBitmap = FreeEngineBuffer(t.hSLCBitmap);
  // Buffer 0 is the main bitmap, 1 the combined one and 2 the SLC or hidden one. Buffer 1 is
  // needed only with two tables.
  if (AttachVXBitTblBuffer(0, bytes, 0) == nullptr || (two_table && AttachVXBitTblBuffer(1, bytes, 0) == nullptr) ||
      ((two_table || hidden) && AttachVXBitTblBuffer(2, bytes, 0) == nullptr))
    return FailTables();
  const std::span<std::uint8_t> main_bytes = VXBitTblBuffer(0);
  const Bits main = BitsOf(main_bytes);

  // Pass 1: the main bitmap with the counts of each plane group and of the first region.
  const std::uint32_t first_region = IsPseudoPlane() ? b.bFS_ZonePerCE() * bt::kZoneBlocks : kFirstRegionBits;
  const bool samsung = b.bFlashID()[0] == kSamsungMaker && (m_bSortFlags & (kFlagSecondTable | kFlagSlcLevels)) ==
                                                                (kFlagSecondTable | kFlagSlcLevels);
  std::uint32_t good = 0, bad = 0;
  std::array<std::uint32_t, 4> group_good{}, first_total{}, first_bad{};
  const bt::VxRows shape{s.ces, s.rows, s.n, s.vx, s.zones};
  const bt::VxWalkEnd e = bt::WalkVxRows(main, shape, RowBits{RowsOf(main_rows)},
                                         [&](std::uint32_t n, bool is_bad, std::uint32_t, std::uint32_t k) {
                                           // For this maker, with both flags set, good blocks
                                           // among the first 64 are turned bad. They count as bad,
                                           // but stay out of first_bad so that they do not distort
                                           // the comparison of the groups.
                                           const bool forced = !is_bad && samsung && n < kSamsungForcedBits;
                                           if (forced) main.Set(n);
                                           if (n < first_region) ++first_total[k];
                                           if (is_bad || forced) {
                                             ++bad;
                                             if (is_bad && n < first_region) ++first_bad[k];
                                           } else {
                                             ++good;
                                             ++group_good[k];
                                           }
                                         });
  t.wMainEnd = static_cast<std::uint16_t>(e.end);
  t.wGoodCnt = static_cast<std::uint16_t>(good);
  // Zone gaps are taken out of the bad count before it is stored, so the table and the host
  // records all get the corrected figure.
  bad = bt::LessZoneGaps(bad, m_ppBootBuf[qv::kBootEntryZoneGap], b.bFS_ZonePerCE(), s.n, s.ces);
  t.wBadCnt = static_cast<std::uint16_t>(bad);
  // Padding comes after the walk has counted, so the padded bits appear in neither the good nor
  // the bad count.
  bt::PadNativeBitmap(main, e.next);
  b.wBadBlockCnt(t.wBadCnt);
  if (IsTwoGroup() && m_pBootInfoG1 != nullptr)
    qv::K537BootInfo(std::span<std::uint8_t, qv::kK537BootInfoBytes>(m_pBootInfoG1, qv::kK537BootInfoBytes))
        .wBadBlockCnt(t.wBadCnt);
  // All four entries are written; groups the geometry lacks get 0 rather than a count from an
  // earlier build.
  for (std::size_t k = 0; k < group_good.size(); ++k) t.wGroupGoodCnt[k] = static_cast<std::uint16_t>(group_good[k]);
  t.bBestGroup = static_cast<std::uint8_t>(bt::BestPlaneGroup(group_good));

  // The plane group worst in the first region, and whether it is far worse than another.
  const auto rate = [&](std::size_t k) { return first_total[k] == 0 ? 0u : 100 * first_bad[k] / first_total[k]; };
  // The helper returns the group with the largest number, so feeding it bad counts finds the worst
  // one. The span stops at s.n so that groups that do not exist cannot take part.
  const std::size_t worst = bt::BestPlaneGroup(std::span<const std::uint32_t>(first_bad.data(), s.n));
  m_bWorstPlaneGroup = static_cast<std::uint8_t>(worst);
  m_bOnePlaneWorse = 0;
  if (s.n > 1) {
    // The other group: the neighbour of two, the best (first of equals) of four.
    std::size_t other = (worst + 1) & 1;
    if (s.n == 4) {
      other = 0;
      for (std::size_t k = 1; k < 4; ++k)
        if (first_bad[k] < first_bad[other]) other = k;
    }
    const std::uint32_t w = rate(worst), o = rate(other);
    // The worst group must reach 30 percent, the other stay below it, and the gap be at least
    // twofold. Rates of 40 and 20 set the flag; 40 and 25 do not, since 2 * 25 is 50.
    m_bOnePlaneWorse = w >= kWorseRate && o < kWorseRate && w >= 2 * o ? 1 : 0;
    if (m_bRegroupMode == 2) {
      // Regroup mode 2 gives up the worst group on CE 0. The call lowers the counts stored above,
      // so the best group has to be chosen again from the new figures.
      DoMarkBadForSomePlane(0, static_cast<std::uint8_t>(worst));
      std::array<std::uint32_t, 4> after{};
      for (std::size_t k = 0; k < after.size(); ++k) after[k] = t.wGroupGoodCnt[k];
      t.bBestGroup = static_cast<std::uint8_t>(bt::BestPlaneGroup(after));
    }
  }

  if (two_table) {
    // Pass 2: blocks good in SLC mode; good there but bad here only in SLC mode.
    const std::span<std::uint8_t> slc_bytes = VXBitTblBuffer(2), both_bytes = VXBitTblBuffer(1);
    const Bits slc = BitsOf(slc_bytes);
    std::uint32_t slc_only = 0, both_good = 0;
    const bt::VxWalkEnd e2 = bt::WalkVxRows(slc, shape, RowBits{RowsOf(second_rows)},
                                            [&](std::uint32_t n, bool is_bad, std::uint32_t, std::uint32_t k) {
                                              if (is_bad) return;
                                              // A block good in both tables goes to the combined
                                              // count, and one good only in SLC mode to the SLC
                                              // count. If the worst group was found far worse, its
                                              // SLC-only blocks are marked bad instead and counted
                                              // nowhere.
                                              if (!main.Get(n)) ++both_good;
                                              else if (m_bOnePlaneWorse != 0 && k == worst) slc.Set(n);
                                              else ++slc_only;
                                            });
    t.wSecondEnd = static_cast<std::uint16_t>(e2.end);
    t.wSLCCnt = static_cast<std::uint16_t>(slc_only);
    t.wCombinedCnt = static_cast<std::uint16_t>(both_good);
    // Only whole bytes covered by the walk and present in both buffers are combined.
    const std::size_t real = std::min<std::size_t>(e2.next / 8, std::min(slc_bytes.size(), both_bytes.size()));
    for (std::size_t i = 0; i < real; ++i) {
      // Both source bytes are read before either is replaced, because slc_bytes is an input as
      // well as an output.
      const std::uint8_t m = main_bytes[i], l = slc_bytes[i];
      both_bytes[i] = static_cast<std::uint8_t>(l | m);
      // A bit ends up clear only where main is bad and SLC is good. With low nibbles m = 0011 and
      // l = 0101 the result is 1101, so only bit 1 is usable in SLC mode, while the combined
      // nibble is 0111.
      slc_bytes[i] = static_cast<std::uint8_t>(~(m ^ l) | ~m);
    }
    bt::PadNativeBitmap(slc, e2.next);
    bt::PadNativeBitmap(BitsOf(both_bytes), e2.next);
  } else if (hidden) {
    // Pass 3: the hidden blocks of the random dummy mode from the second array alone.
    const Bits slc = BitsOf(VXBitTblBuffer(2));
    std::uint32_t slc_good = 0;
    const bt::VxWalkEnd e3 = bt::WalkVxRows(
        slc, shape, RowBits{RowsOf(second_rows)},
        [&](std::uint32_t, bool is_bad, std::uint32_t, std::uint32_t) { slc_good += is_bad ? 0 : 1; });
    t.wSecondEnd = static_cast<std::uint16_t>(e3.end);
    t.wSLCCnt = static_cast<std::uint16_t>(slc_good);
    bt::PadNativeBitmap(slc, e3.next);
  }

  // Half-plane check: one plane group bad throughout.
  if (e.end >= 8) {
    // True when all even or all odd bits of the byte are set. 0x57 passes through its even bits;
    // 0x7E has a gap in both halves and fails.
    const auto half = [](std::uint8_t v) { return (v & 0x55) == 0x55 || (v & 0xAA) == 0xAA; };
    // Leftover bits are not looked at: an end of 20 checks two bytes.
    const std::size_t whole = std::min<std::size_t>(e.end / 8, main_bytes.size());
    if (std::all_of(main_bytes.begin(), main_bytes.begin() + static_cast<std::ptrdiff_t>(whole), half))
      m_bScanOption = static_cast<std::uint8_t>(m_bScanOption | kHalfPlaneOption);
  }
}

// Sorts every VX block into one bitmap per ECC level, rating it by its worst physical block. The
// source is the copy made by DoScanStoreECCLevelTable, which therefore has to run first.
void CDgInitK537::DoBuildVxECCLevelTable() {
  VxShape s;
  if (!VxGeometry(s) || m_pVXECCLevelTbl == nullptr || m_pECCLevelTbl == nullptr) return FailTables();
  const qv::K537BootInfo b = Boot();
  const std::uint32_t bytes = Ceil(s.zones, 8) * s.ces * 256;
  for (std::size_t level = 0; level < kK537EccLevels; ++level) {
    // The buffers are requested with 0xFF because membership is shown by a cleared bit: the main
    // loop clears a block's bit in the bitmap of its own level.
    if (!AttachVXEccLevelBuffers(level, bytes, 0xFF)) return FailTables();
    m_pVXECCLevelTbl[level].wXLCCnt = 0;
    m_pVXECCLevelTbl[level].wSLCCnt = 0;
  }
  const bool two_group = IsTwoGroup() && m_pVXECCLevelTblG1 != nullptr;
  if (two_group)
    for (std::size_t level = 0; level < kK537EccLevels; ++level) {
      m_pVXECCLevelTblG1[level].wXLCCnt = 0;
      m_pVXECCLevelTblG1[level].wSLCCnt = 0;
    }

  // Physical blocks per VX block, where a CE's blocks start, the SLC levels' use.
  const bool pseudo = IsPseudoPlane();
  std::uint32_t per_vx = s.vx;
  std::uint32_t ce_base = b.bFS_ZonePerCE_1P() * bt::kZoneBlocks;
  bool spread = false;  // physical block w feeds VX bit 2w + the odd-plane flag
  bool use_slc = (m_bSortFlags & kFlagSlcLevels) != 0;
  if (pseudo) {
    ce_base = b.bFS_ZonePerCE() * bt::kZoneBlocks * (s.fs == 2 ? 1 : 2);
    // In pseudo-plane mode another sort flag decides whether the SLC levels count, so the value
    // set above is replaced.
    use_slc = (m_bSortFlags & kFlagSecondTable) != 0;
    if ((m_bSortFlags & kFlagTwoPlane) != 0) {
      // The source has one entry per pseudo block here, so a four-plane VX block takes two entries
      // and smaller ones take one.
      per_vx = s.vx == 4 ? 2 : 1;
    } else if (s.vx == 1) {
      per_vx = 1;
      spread = true;
    } else {
      per_vx = 2;
    }
  }
  const std::uint32_t odd = (m_bSortFlags & kFlagOddPlane) != 0 ? 1 : 0;
  // In this layout odd physical blocks are also counted for group 1, on top of their place in the
  // main counts.
  const bool odd_twice = !pseudo && s.vx == 1 && two_group;
  const std::uint8_t* xlc = m_pECCLevelTbl;
  // The SLC levels follow the first table directly. At four bits a block, each 0x2000-byte table
  // holds 16384 blocks.
  const std::uint8_t* slc = m_pECCLevelTbl + kLevelTableBytes;
  std::array<Bits, kK537EccLevels> xlc_bits, slc_bits;
  for (std::size_t level = 0; level < kK537EccLevels; ++level) {
    xlc_bits[level] = BitsOf(VXEccLevelBuffer(level, false));
    slc_bits[level] = BitsOf(VXEccLevelBuffer(level, true));
  }
  std::array<std::uint32_t, kK537EccLevels> xlc_count{}, slc_count{}, g1_count{};
  const std::uint32_t per_ce = GetPhysicalBlkCntPerCE();
  for (std::uint32_t k = 0; k < s.ces; ++k)
    for (std::uint32_t first = 0; first < per_ce; first += per_vx) {
      std::uint8_t l1 = 0, l2 = 0;
      // Stops the last VX block of a CE from reading levels of the next CE when per_ce is not a
      // multiple of per_vx.
      const std::uint32_t last = std::min(first + per_vx, per_ce);
      for (std::uint32_t j = first; j < last; ++j) {
        const std::uint32_t p = k * per_ce + j;
        // The highest level wins: joined blocks of levels 2 and 7 make a level 7 block.
        l1 = std::max(l1, dginit_common::bitmaps::Nibble(xlc, kLevelTableBytes, p));
        l2 = std::max(l2, dginit_common::bitmaps::Nibble(slc, kLevelTableBytes, p));
        if (odd_twice && j % 2 == 1) ++g1_count[use_slc ? l2 : l1];
      }
      // Level entries are packed by per_ce, but bits start at the CE's zone base. The two
      // numberings drift apart from the second CE on when a CE has fewer blocks than its zones.
      const std::uint32_t w = k * ce_base + first;
      // With spread, block 5 goes to bit 11 when the odd plane is the good one, otherwise to bit
      // 10. Without it, block 12 at four per VX block goes to bit 3.
      const std::uint32_t bit = spread ? 2 * w + odd : w / per_vx;
      xlc_bits[l1].Clear(bit);
      ++xlc_count[l1];
      if (use_slc) {
        slc_bits[l2].Clear(bit);
        ++slc_count[l2];
      }
    }
  for (std::size_t level = 0; level < kK537EccLevels; ++level) {
    m_pVXECCLevelTbl[level].wXLCCnt = static_cast<std::uint16_t>(xlc_count[level]);
    m_pVXECCLevelTbl[level].wSLCCnt = static_cast<std::uint16_t>(slc_count[level]);
    // Only the first count is filled for group 1; its SLC count keeps the 0 set at the start.
    if (two_group) m_pVXECCLevelTblG1[level].wXLCCnt = static_cast<std::uint16_t>(g1_count[level]);
  }
}

// --- The boot areas ------------------------------------------------------------------------

void CDgInitK537::DoScanUpdateBootParam(std::uint8_t group) {
  // A group number other than 0 or 1 ends as a null record and is reported like a missing one.
  std::uint8_t* record = group == 0 ? m_pBootInfo : group == 1 ? m_pBootInfoG1 : nullptr;
  if (record == nullptr) return FailTables();
  const qv::K537BootInfo b(std::span<std::uint8_t, qv::kK537BootInfoBytes>(record, qv::kK537BootInfoBytes));
  // Pseudo-plane ED3 and the card-mode bit both select the smaller SLC page count; it decides how
  // many blocks each area below needs.
  const std::uint32_t per_block =
      (b.IsED3() && m_bED3PseudoPlane != 0) || (b.bVX_Card_Mode()[0] & 0x01) != 0 ? b.wSLCPagePerBlock()
                                                                                 : b.wPagePerBlock();
  const std::uint32_t sectors = b.bSectorPerPage();
  // Nothing is written from drive data that gives nothing to divide by.
  if (b.bBootPageKB() == 0 || b.bStrongPageCnt() == 0 || sectors == 0 || per_block == 0) return FailTables();
  std::uint32_t boot_sectors = 0;
  for (std::size_t i = 0; i < 6; ++i) {
    const std::uint8_t n = b.BootDataParts()[i];
    // Parts of 0 and 0xFF are taken as unused; adding 0xFF would inflate the boot size by 255
    // sectors.
    if (n != 0 && n != 0xFF) boot_sectors += n;
  }
  const bool two_group = IsTwoGroup();
  b.bSeedTblSectCnt(two_group ? 1 : 0);
  if (two_group) ++boot_sectors;
  // Two sectors make a KB and odd counts round up: 9 sectors give 5 KB, which needs 2 pages of 4
  // KB.
  b.bBootDataKB(static_cast<std::uint8_t>(Ceil(boot_sectors, 2)));
  const std::uint32_t boot_pages = Ceil(b.bBootDataKB(), b.bBootPageKB());
  // Boot data is divided by the strong pages of a block, not by per_block as the areas that follow
  // are.
  b.bBootBlkCnt(static_cast<std::uint8_t>(Ceil(boot_pages, b.bStrongPageCnt())));

  std::uint32_t used = boot_pages;
  // Each area starts at the page where the previous one ended, so the order of these calls is the
  // layout on flash. Moving or adding one shifts the block counts of those after it.
  const auto place = [&](std::uint32_t pages) {
    const std::uint8_t blocks = bt::BlocksFor(pages, used, per_block);
    used += pages;
    return blocks;
  };
  b.bBitmapBlkCnt(place(b.bBitmapPageCnt()));
  // The bad-block table takes 16 sectors and the ECC table below 32: at 8 sectors per page, 2 and
  // 4 pages.
  const std::uint32_t bb_pages = Ceil(16, sectors);
  b.bBBTablePageCnt(static_cast<std::uint8_t>(bb_pages));
  b.bBBTableBlkCnt(place(bb_pages));
  const std::uint32_t ecc_pages = Ceil(32, sectors);
  b.wECCTablePageCnt(static_cast<std::uint16_t>(ecc_pages));
  b.bECCTableBlkCnt(place(ecc_pages));
  if (IsRandomDummy()) {
    const std::uint32_t dummy_pages = Ceil(GetRandomDummyTblSize() / 512, sectors);
    b.wRandomDummyTblPageCnt(static_cast<std::uint16_t>(dummy_pages));
    b.bRandomDummyBlkCnt(place(dummy_pages));
  } else {
    // Zeroed explicitly, so that counts from an earlier run in random dummy mode do not stay in
    // the record.
    b.wRandomDummyTblPageCnt(0);
    b.bRandomDummyBlkCnt(0);
  }
}

// --- Marking the blocks the system uses ----------------------------------------------------

void CDgInitK537::MarkVxBlock(std::uint32_t i) {
  VxShape s;
  if (m_pVXBitTbl == nullptr || !VxGeometry(s)) return;
  _stVXBitTbl_K537& t = *m_pVXBitTbl;
  const Bits main = BitsOf(VXBitTblBuffer(0));
  // Counts move only when the block was still good, so marking the same block twice changes them
  // once.
  if (!main.Get(i)) {
    t.wGoodCnt = static_cast<std::uint16_t>(t.wGoodCnt - 1);
    t.wBadCnt = static_cast<std::uint16_t>(t.wBadCnt + 1);
    // Neighbouring VX blocks belong to successive plane groups, so the remainder gives the group:
    // block 21 of two groups lies in group 1.
    const std::size_t k = i % s.n;
    t.wGroupGoodCnt[k] = static_cast<std::uint16_t>(t.wGroupGoodCnt[k] - 1);
  }
  main.Set(i);
  if (!IsED3TwoTable() && !IsRandomDummy()) return;
  // The count passes through a local because MarkCounted updates it by pointer; it is stored back
  // afterwards.
  std::uint16_t slc = t.wSLCCnt;
  bt::MarkCounted(i, {{BitsOf(VXBitTblBuffer(2)), &slc}});
  t.wSLCCnt = slc;
}

// Takes block 0, the boot blocks and the search's system blocks out of the bitmaps
// DoScanBuildVXBitmap made, so they are not handed out as free. The order matters: the last loop
// reports records that fall on blocks marked by then.
void CDgInitK537::DoMarkBadVXBitmap() {
  VxShape s;
  const Bits main = BitsOf(VXBitTblBuffer(0));
  if (m_pVXBitTbl == nullptr || !main.present() || !VxGeometry(s)) return;
  _stVXBitTbl_K537& t = *m_pVXBitTbl;
  const qv::K537BootInfo b = Boot();
  // VX block 0 is the system's; its counts stay.
  t.bBlk0Good = main.Get(0) ? 0 : 1;
  main.Set(0);
  std::uint16_t slc = t.wSLCCnt, both = t.wCombinedCnt;
  if (IsED3TwoTable())
    bt::MarkCounted(0, {{BitsOf(VXBitTblBuffer(2)), &slc}, {BitsOf(VXBitTblBuffer(1)), &both}});
  else if (IsRandomDummy())
    bt::MarkCounted(0, {{BitsOf(VXBitTblBuffer(2)), &slc}});
  t.wSLCCnt = slc;
  t.wCombinedCnt = both;

  // The boot blocks of both copies, physical numbers; 0xFFFF ends an index.
  for (std::size_t j = 0; j < kBootTypes; ++j)
    for (std::size_t copy = 0; copy < 2; ++copy) {
      // The second copy lies eight entries after the first: type 2 uses entries 2 and 10. The
      // break leaves only the inner loop, so an unused first copy skips its partner and the next
      // type is still read.
      const std::uint16_t v = b.wBootBlk(copy * kBootTypes + j);
      if (v == 0xFFFF) break;
      // Dividing by the planes per VX block turns a physical number into a VX one: 13 / 4 is block
      // 3.
      MarkVxBlock(v / s.vx);
    }
  for (std::size_t j = 0; j < kExtraBootTypes; ++j) {
    const std::uint16_t primary = b.wBootBlkExt(j), backup = b.wBootBlkExt(kExtraBootTypes + j);
    // Unlike above, one missing entry of either copy ends the whole list, and its partner is not
    // marked.
    if (primary == 0xFFFF || backup == 0xFFFF) break;
    MarkVxBlock(primary / s.vx);
    MarkVxBlock(backup / s.vx);
  }

  // The system-block records of the search: one already marked is noted in byte 507.
  for (std::size_t k = 0; k < dginit_k537::kSysBlkRecords; ++k) {
    const _RootBlkStatus_K537& r = m_SysBlkInfo[k];
    const std::uint32_t row = (std::uint32_t{r.bBlockHigh} << 8) | r.bBlockLow;
    if (row == 0xFFFF) break;
    // Row and plane first make a physical number, then a VX block: row 10, plane 3 with 4 flash
    // and 2 VX planes gives 43 / 2 = 21.
    const std::uint32_t n = (s.fs * row + r.bPlane) / s.vx;
    // Bit k tells which record hit a block that was already bad or already in use. Two records on
    // the same VX block also set it for the later one.
    if (main.Get(n))
      b.bSysBlkOnBad(static_cast<std::uint8_t>(b.bSysBlkOnBad() | (1u << k)));
    else
      MarkVxBlock(n);
  }
}

void CDgInitK537::DoMarkBadVXBitmapByFsAddr(_FS_MODE_ADDRESS_K537 a) {
  VxShape s;
  // An address whose block bytes are both 0xFF means no block and is ignored.
  if ((a.bBlockHigh == 0xFF && a.bBlockLow == 0xFF) || !VxGeometry(s)) return;
  const std::uint32_t row = (std::uint32_t{a.bBlockHigh} << 8) | a.bBlockLow;
  MarkVxBlock((s.fs * row + a.bPlane) / s.vx);
}

// Retires one of the first two plane groups after a failure, group 0 if the record says it failed
// and otherwise group 1, then moves the marked blocks from the good to the bad counts.
void CDgInitK537::DoMarkBadGroupBlock() {
  VxShape s;
  const Bits main = BitsOf(VXBitTblBuffer(0));
  if (m_pVXBitTbl == nullptr || !main.present() || !VxGeometry(s)) return;
  _stVXBitTbl_K537& t = *m_pVXBitTbl;
  const qv::K537BootInfo b = Boot();
  const std::uint32_t failed = b.bmGroup0Failed() != 0 ? 0 : 1;
  const std::uint32_t end = Ceil(s.zones, 8) * bt::kPadBits;
  if (IsED3TwoTable()) {
    std::uint16_t slc = t.wSLCCnt;
    const Bits slc_bits = BitsOf(VXBitTblBuffer(2));
    // This loop must come before MarkPlaneGroup: it picks blocks still good in the main bitmap,
    // and afterwards none of the failed group would be left to find.
    for (std::uint32_t p = 0; p < end; ++p)
      if (p % s.n == failed && !main.Get(p)) bt::MarkCounted(p, {{slc_bits, &slc}});
    t.wSLCCnt = slc;
  }
  const std::uint32_t marked = bt::MarkPlaneGroup(main, 0, end, s.n, failed);
  t.wGoodCnt = static_cast<std::uint16_t>(t.wGoodCnt - marked);
  t.wBadCnt = static_cast<std::uint16_t>(t.wBadCnt + marked);
  t.wGroupGoodCnt[failed] = static_cast<std::uint16_t>(t.wGroupGoodCnt[failed] - marked);
  // The record's count is raised by the newly marked blocks, keeping what it already held.
  b.wBadBlockCnt(static_cast<std::uint16_t>(b.wBadBlockCnt() + marked));
}

// Marks one plane group bad on a single CE and adjusts the table's counts. The host record's bad
// count is not changed here.
void CDgInitK537::DoMarkBadForSomePlane(std::uint8_t ce, std::uint8_t group) {
  VxShape s;
  const Bits main = BitsOf(VXBitTblBuffer(0));
  if (m_pVXBitTbl == nullptr || !VxGeometry(s)) return;
  _stVXBitTbl_K537& t = *m_pVXBitTbl;
  const std::uint32_t region = s.zones * bt::kZoneBlocks;
  // Each CE owns a run of s.zones * kZoneBlocks bits, so with 8 zones of 256 blocks CE 1 covers
  // bits 2048 to 4095.
  const std::uint32_t marked = bt::MarkPlaneGroup(main, ce * region, (ce + 1u) * region, s.n, group);
  t.wGoodCnt = static_cast<std::uint16_t>(t.wGoodCnt - marked);
  t.wBadCnt = static_cast<std::uint16_t>(t.wBadCnt + marked);
  // The check protects the four-entry array; the totals above are adjusted for any group number.
  if (group < 4) t.wGroupGoodCnt[group] = static_cast<std::uint16_t>(t.wGroupGoodCnt[group] - marked);
}

// Counts from the bitmap itself instead of the stored totals, so blocks marked since the build are
// taken into account. A missing table or unusable geometry returns 0, which looks the same as a
// group with no good block.
std::uint16_t CDgInitK537::DoGetGoodBlkCntPerCePlane(std::uint8_t ce, std::uint8_t group) {
  VxShape s;
  if (m_pVXBitTbl == nullptr || !VxGeometry(s)) return 0;
  const std::uint32_t region = s.zones * bt::kZoneBlocks;
  return static_cast<std::uint16_t>(
      bt::CountPlaneGroup(BitsOf(VXBitTblBuffer(0)), ce * region, (ce + 1u) * region, s.n, group));
}
