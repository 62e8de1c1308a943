// The native-mode block bitmap record, the per-level ECC bitmaps and the
// operations that later steps mark native blocks bad with.
//
// Native block n of CE group g is g x zones-per-group x 256 + its index in the
// group; inside a group the native blocks follow the FS rows, f = FS planes /
// native planes of them per row. Numbers past a group's rows up to its last zone
// are filler and always bad.
#include <algorithm>
#include <functional>
#include <new>

#include "block_bitmaps.h"
#include "dginit_common/block_tables.h"
#include "dginit_k641/dginit_k641.h"

namespace so = dginit_k641::sort_out;
namespace bm = dginit_k641::bitmaps;

namespace {

constexpr std::size_t kSectorBytes = 512;
constexpr std::size_t kLevels = 16;
constexpr std::size_t kLevelHalf = 0x4000;  // each level set of the host's ECC-level table
// The walk, filler, padding and plane-group rules both engines share.
namespace bt = dginit_common::block_tables;
using bt::FillGroupEnd;
using bt::kZoneBlocks;

// A zero size still gets one byte, so a null result means that the allocation failed and nothing
// else. The caller owns the array.
std::uint8_t* NewTable(std::size_t bytes, std::uint8_t fill) {
  auto* p = new (std::nothrow) std::uint8_t[bytes == 0 ? 1 : bytes];
  if (p != nullptr) std::fill_n(p, bytes == 0 ? 1 : bytes, fill);
  return p;
}

}  // namespace

// One pass of the FS rows into a native bitmap.
struct CDgInitK641::VxPass {
  bm::Bits out;  // row blocks found bad and filler are set here
  // May be left empty; WalkVxRows tests it before calling. It gets the native block number,
  // whether it is bad, the CE group, and its place k within the row.
  std::function<void(std::uint32_t n, bool bad, std::uint32_t g, std::uint32_t k)> each;
  std::uint32_t end = 0;   // index at the end of the last group's rows
  std::uint32_t next = 0;  // index after the last group's filler
};

// Rows per CE group, native blocks per row and native planes; false (and the
// step failed) for a geometry the walk cannot divide by.
bool CDgInitK641::VxGeometry(std::uint32_t& rows, std::uint32_t& f, std::uint32_t& vx_plane) const {
  if (m_pstBoot == nullptr) return false;
  const qv::BootInfo b = Boot();
  const std::uint32_t planes = b.FSPlane();
  vx_plane = b.VXPlane();
  const std::uint32_t zones = b.bFS_ZonePerCE();
  // Since f is planes / vx_plane, more native planes than FS planes would give f = 0. By this
  // point vx_plane is already written while rows and f are not, so the outputs are usable only
  // after a true return.
  if ((planes != 1 && planes != 2 && planes != 4) || (vx_plane != 1 && vx_plane != 2 && vx_plane != 4) ||
      vx_plane > planes || zones == 0)
    return false;
  const std::uint8_t* gaps = m_ppBootBufG0[qv::kBootEntryZoneGap];
  // The gap is read from the last zone's entry and clamped to the whole CE, so the unsigned
  // subtraction cannot wrap. With 4 zones of 256 blocks and a gap of 24, rows = 1024 - 24 = 1000.
  const std::uint32_t gap = gaps != nullptr ? gaps[zones - 1] : 0;
  rows = zones * kZoneBlocks - std::min(gap, zones * kZoneBlocks);
  f = planes / vx_plane;
  return true;
}

// A native block is bad when its planes are bad on any CE of its group: in an
// interleaved mode the CEs g, g + groups, ... form group g.
void CDgInitK641::WalkVxRows(const std::uint8_t* fs, std::uint32_t fs_bytes, VxPass& pass) const {
  // If the geometry is refused, the pass keeps end and next at 0 and its bitmap is untouched.
  std::uint32_t rows = 0, f = 0, vx = 0;
  if (!VxGeometry(rows, f, vx)) return;
  const std::uint32_t groups = CEGroups();
  const std::uint32_t ways = m_bVXExtIntMode;
  const std::uint32_t zones = Boot().bVX_ZonePerCEGrp();
  // The cast serves the FsRows constructor; the walk itself just reads words through it.
  const bm::FsRows table(const_cast<std::uint8_t*>(fs), fs_bytes, m_bCENum > 4);
  const bt::VxWalkEnd e = bt::WalkVxRows(
      pass.out, bt::VxRows{groups, rows, f, vx, zones},
      [&](std::uint32_t g, std::uint32_t r) {
        std::uint32_t bad_bits = 0;  // the group's bits of each CE, moved to CE position 0
        for (std::uint32_t w = 0; w < ways; ++w) {
          const std::uint32_t ce = g + w * groups;
          // A word holds four CEs, with one bit per CE in each of its four nibbles. Shifting by ce
          // % 4 and masking with 0x1111 leaves that CE's bits at position 0, and the OR makes one
          // bad CE enough. With 2 groups and 2 ways, group 1 merges CEs 1 and 3; CE 5 would be bit
          // 1 of word 1.
          bad_bits |= (table.Word(r, ce / 4) >> (ce % 4)) & 0x1111u;
        }
        return bad_bits;
      },
      [&](std::uint32_t n, bool bad, std::uint32_t g, std::uint32_t k) {
        if (pass.each) pass.each(n, bad, g, k);
      });
  pass.end = e.end;
  pass.next = e.next;
}

void CDgInitK641::FreeVxTables() {
  // The flag affects tracing alone; the tables are released either way.
  const bool retry = m_xForce2Plane == 1;
  const auto trace = [&](const char16_t* line) {
    if (retry) DbgTcharPrint(line);
  };
  trace(u"[DoInitializeVXBitMapAndEccLevelTbl] MP Retey Free VxBitTbl\n");
  if (m_pstVxBitTbl != nullptr) {
    ReleaseVxRecord(m_pstVxBitTbl, u"DoInitializeVXBitMapAndEccLevelTbl", retry);
    trace(u"[DoInitializeVXBitMapAndEccLevelTbl] m_pstVxBitTbl Done.\n");
  }
  trace(u"[DoInitializeVXBitMapAndEccLevelTbl] MP Retey Free VxEccLevelTbl.\n");
  ReleaseEccLevelTables();
  trace(u"[DoInitializeVXBitMapAndEccLevelTbl] MP Retey Free all Done.\n");
}

// Sets up the tables that the scan and level builders fill. The two kinds start from opposite
// values: zero in a bad-block bitmap means good, while 0xFF in a level bitmap means that no block
// has that level yet, because membership is a cleared bit.
void CDgInitK641::DoInitializeVXBitMapAndEccLevelTbl() {
  if (m_pstBoot == nullptr) return FailTables();
  const qv::BootInfo b = Boot();
  const std::uint32_t groups = CEGroups();
  // A chunk is 256 bytes, or 2048 bits, which covers 8 zones of 256 blocks. For 3 groups of 4
  // zones, (12 + 7) / 8 = 2 chunks, so 4096 bits hold the 3072 blocks.
  const std::uint32_t chunks = (std::uint32_t{b.bVX_ZonePerCEGrp()} * groups + 7) / 8;
  b.bVXBitmapChunkNum(static_cast<std::uint8_t>(chunks));
  FreeVxTables();  // traced on the forced 2-plane retry; a plain second call frees silently
  m_nVxTblBytes = std::size_t{chunks} * 256;
  // Every native block has a bit in the level bitmaps, whatever the flash size.
  m_nVxEccTblBytes = std::max<std::size_t>(std::size_t{groups} * chunks, chunks) * 256;
  m_pstVxBitTbl = new (std::nothrow) _stVXBitTbl_K641{};
  if (m_pstVxBitTbl == nullptr) return FailTables();
  _stVXBitTbl_K641& t = *m_pstVxBitTbl;
  bool ok = (t.pbTbl = NewTable(m_nVxTblBytes, 0)) != nullptr;
  // The allocation stands left of && ok on purpose: it runs even after an earlier failure, so each
  // pointer is assigned. With ok first, the short circuit would skip it.
  ok = (t.pbSLCRetryTbl = NewTable(m_nVxTblBytes, 0)) != nullptr && ok;
  if (Is3D8LC()) {
    ok = (t.pbAllGoodTbl = NewTable(m_nVxTblBytes, 0)) != nullptr && ok;
    ok = (t.pbSLCOnlyTbl = NewTable(m_nVxTblBytes, 0)) != nullptr && ok;
    ok = (t.pb8LCOnlyTbl = NewTable(m_nVxTblBytes, 0)) != nullptr && ok;
  } else if (IsRandomDummy()) {
    ok = (t.pbSLCOnlyTbl = NewTable(m_nVxTblBytes, 0)) != nullptr && ok;
  }
  const std::size_t sets = IsTwoGroup() ? 2 : 1;
  for (std::size_t s = 0; s < sets; ++s)
    for (auto& level : m_stVxEccLevelTbl[s]) {
      ok = (level.pbLevel = NewTable(m_nVxEccTblBytes, 0xFF)) != nullptr && ok;
      ok = (level.pbSLCLevel = NewTable(m_nVxEccTblBytes, 0xFF)) != nullptr && ok;
    }
  if (!ok) FailTables();
}

// Folds the FS bitmaps into the native ones and counts the results.
// DoInitializeVXBitMapAndEccLevelTbl has to run first, since the tables written here are allocated
// there.
void CDgInitK641::DoScanBuildVXBitmap() {
  std::uint32_t rows = 0, f = 0, vx = 0;
  if (!VxGeometry(rows, f, vx) || m_pstVxBitTbl == nullptr || m_pstBitTbl == nullptr) return FailTables();
  const qv::BootInfo b = Boot();
  _stVXBitTbl_K641& t = *m_pstVxBitTbl;
  const auto fs_bytes = static_cast<std::uint32_t>(m_pstBitTbl->wTblSectorNum * kSectorBytes);
  const bm::Bits tbl(t.pbTbl, m_nVxTblBytes);
  std::uint32_t good = 0, bad = 0;
  std::uint32_t per_plane[16] = {};
  VxPass normal{tbl, [&](std::uint32_t, bool is_bad, std::uint32_t g, std::uint32_t k) {
                  if (is_bad) {
                    ++bad;
                  } else {
                    ++good;
                    // The plane counters run through the groups: with f = 2, place 1 of group 1 is
                    // counter 3. Combinations past the 16 counters are left out of them but still
                    // count in good.
                    if (k + f * g < 16) ++per_plane[k + f * g];
                  }
                }};
  WalkVxRows(m_pstBitTbl->pbTbl, fs_bytes, normal);
  t.wVxBlockCnt = static_cast<std::uint16_t>(normal.end);
  t.wGoodVxBlkCnt = static_cast<std::uint16_t>(good);
  // Blocks missing from an FS zone are not bad blocks.
  bad = bt::LessZoneGaps(bad, m_ppBootBufG0[qv::kBootEntryZoneGap], b.bFS_ZonePerCE(), f, CEGroups());
  t.wBadVxBlkCnt = static_cast<std::uint16_t>(bad);
  b.wBadVXBlkNum(t.wBadVxBlkCnt);
  // Padding starts after the last group's filler and bypasses the callback, so it does not disturb
  // the counts taken above.
  bt::PadNativeBitmap(tbl, normal.next);
  for (std::size_t i = 0; i < 16; ++i) t.GoodBlkCntPerPlane[i] = static_cast<std::uint16_t>(per_plane[i]);
  t.bMaxGoodPlaneIdx = static_cast<std::uint8_t>(bt::BestPlaneGroup(per_plane));

  if (Is3D8LC()) {
    const bm::Bits slc(t.pbSLCOnlyTbl, m_nVxTblBytes);
    std::uint32_t slc_only = 0, all_good = 0;
    // The pass uses pbSLCOnlyTbl as scratch space for the blocks bad in SLC mode. Its callback
    // looks up the normal result in tbl, so the normal walk must be finished by now: good in SLC
    // but bad in normal mode is SLC-only, good in both is all-good.
    VxPass pass{slc, [&](std::uint32_t n, bool is_bad, std::uint32_t, std::uint32_t) {
                  if (is_bad) return;
                  if (tbl.Get(n)) ++slc_only;
                  else ++all_good;
                }};
    WalkVxRows(m_pstBitTbl->pbSLCTbl, fs_bytes, pass);
    t.wSLCOnlyVxBlockCnt = static_cast<std::uint16_t>(pass.end);
    t.wGoodSLCOnlyVxBlkCnt = static_cast<std::uint16_t>(slc_only);
    t.wAllGoodVxBlkCnt = static_cast<std::uint16_t>(all_good);
    const std::size_t used = std::min<std::size_t>(pass.next / 8, m_nVxTblBytes);
    // In the class tables a cleared bit marks a member. With S for SLC bad and T for normal bad,
    // S=0 T=0 clears only the all-good bit, S=0 T=1 only the SLC-only bit, S=1 T=0 only the
    // 8LC-only bit, and S=1 T=1 none.
    for (std::size_t i = 0; i < used; ++i) {
      // This must precede the next statement, which overwrites the SLC bad bits in place. The
      // 8LC-only line can then recover them from the all-good byte.
      t.pbAllGoodTbl[i] = static_cast<std::uint8_t>(t.pbSLCOnlyTbl[i] | t.pbTbl[i]);
      t.pbSLCOnlyTbl[i] = static_cast<std::uint8_t>(t.pbSLCOnlyTbl[i] | ~t.pbTbl[i]);
      t.pb8LCOnlyTbl[i] = static_cast<std::uint8_t>(t.pbTbl[i] | ~t.pbAllGoodTbl[i]);
    }
    // No block lies past the groups' ends: no class has a member there.
    for (std::size_t i = used; i < m_nVxTblBytes; ++i) {
      t.pbAllGoodTbl[i] = 0xFF;
      t.pbSLCOnlyTbl[i] = 0xFF;
      t.pb8LCOnlyTbl[i] = 0xFF;
    }
    const bm::Bits eight(t.pb8LCOnlyTbl, m_nVxTblBytes);
    // Counted from the finished bitmap, because the callback above returns early for blocks that
    // are bad in SLC mode and so cannot see this class.
    std::uint32_t eight_only = 0;
    for (std::uint32_t n = 0; n < pass.next; ++n)
      if (!eight.Get(n)) ++eight_only;
    t.wGood8LCOnlyVxBlkCnt = static_cast<std::uint16_t>(eight_only);
  } else if (IsRandomDummy()) {
    const bm::Bits slc(t.pbSLCOnlyTbl, m_nVxTblBytes);
    std::uint32_t slc_good = 0;
    // Unlike the 8LC case, the table stays a plain SLC bad-block bitmap here, so a block good in
    // both modes counts in slc_good too.
    VxPass pass{slc, [&](std::uint32_t, bool is_bad, std::uint32_t, std::uint32_t) { slc_good += is_bad ? 0 : 1; }};
    WalkVxRows(m_pstBitTbl->pbSLCTbl, fs_bytes, pass);
    t.wSLCOnlyVxBlockCnt = static_cast<std::uint16_t>(pass.end);
    t.wGoodSLCOnlyVxBlkCnt = static_cast<std::uint16_t>(slc_good);
    bt::PadNativeBitmap(slc, pass.next);
  }
}

void CDgInitK641::DoScanBuildVxSLCRetryTbl() {
  if (m_pstBoot == nullptr || m_pstVxBitTbl == nullptr) return;
  const std::uint32_t vx = Boot().VXPlane();
  // A step of zero would keep the loop over s from ending.
  if (vx == 0) return FailTables();
  const bm::Bits out(m_pstVxBitTbl->pbSLCRetryTbl, m_nVxTblBytes);
  const so::SortOutTable t = SortOut();
  const std::uint32_t per_ce = GetPhysicalBlkCntPerCE();
  const std::uint32_t zones = Boot().bVX_ZonePerCEGrp();
  std::uint32_t n = 0;
  for (std::uint32_t g = 0; g < CEGroups(); ++g) {
    // One native block covers vx consecutive physical blocks, and a single retry bit among them
    // marks it. With vx = 2, s = 6 of group 0 tests physical blocks 6 and 7 for native block 3.
    // The 0x1000 * 8 limit keeps p within the 32768 bits of the retry bitmap.
    for (std::uint32_t s = 0; s < per_ce; s += vx, ++n)
      for (std::uint32_t p = g * per_ce + s; p < g * per_ce + s + vx; ++p)
        if (p < 0x1000 * 8 && t.Bit(so::kSlcRetryBitmap, p)) out.Set(n);
    // Moves n on to the next group's first number, since a group's blocks may end before its last
    // zone does.
    n = FillGroupEnd(out, n, g, zones);
  }
}

void CDgInitK641::DoScanStoreECCLevelTable(const std::uint8_t* sort_out) {
  if (m_pbEccLevelTbl == nullptr || sort_out == nullptr) return;
  // Cleared first because the SLC copy fills just 0x2000 bytes of its 0x4000 half; the remainder
  // then reads as level 0.
  std::fill_n(m_pbEccLevelTbl, kEccLevelTableBytes, 0);
  std::copy_n(sort_out + so::kEccLevels, 0x4000, m_pbEccLevelTbl);
  std::copy_n(sort_out + so::kSlcEccLevels, 0x2000, m_pbEccLevelTbl + 0x4000);
  // The upper blocks of a large 3D flash have no room of their own: level 12.
  if (Is3DClass() && PhysicalBlocks() > 16384) {
    // At two levels per byte, the first 0x2000 bytes of a half serve 16384 blocks, which is where
    // the block limit above comes from. The byte 0xCC sets both of its nibbles to 12.
    std::fill_n(m_pbEccLevelTbl + 0x2000, 0x2000, 0xCC);
    std::fill_n(m_pbEccLevelTbl + 0x6000, 0x2000, 0xCC);
  }
}

// Sorts native blocks into the level bitmaps by the worst level among the host entries they cover.
// Counts are added to the existing values and bits are only cleared, so the tables must come fresh
// from DoInitializeVXBitMapAndEccLevelTbl.
void CDgInitK641::DoBuildVxECCLevelTable() {
  if (m_pstBoot == nullptr || m_pbEccLevelTbl == nullptr) return;
  const qv::BootInfo b = Boot();
  const std::uint32_t vx = b.VXPlane();
  const std::uint32_t planes = b.FSPlane();
  if (vx == 0) return FailTables();
  const std::uint8_t* gaps = m_ppBootBufG0[qv::kBootEntryZoneGap];
  const std::uint32_t fs_zones = b.bFS_ZonePerCE();
  const std::uint32_t last_gap = gaps != nullptr && fs_zones > 0 ? gaps[fs_zones - 1] : 0;
  // per_native is the number of host entries behind one native block, per_group the entries a
  // group has, and base the distance between groups in block numbering, which includes the gap.
  std::uint32_t per_native = vx, per_group = 0, base = 0;
  bool odd_feed = false, second_set = false;
  const bool pseudo = IsPseudoPlane3D();
  if (pseudo) {
    const bool both_good = (m_bSortOutAttr & 0x02) != 0;
    const bool one_good = (m_bSortOutAttr & 0x01) != 0;
    if (both_good) per_native = vx == 4 ? 2 : 1;
    else if (one_good && vx == 1) per_native = 1, odd_feed = true;
    else per_native = 2;
    second_set = In8LCMode();
    const std::uint32_t scale = planes == 2 ? 1 : 2;
    per_group = (fs_zones * kZoneBlocks - std::min(last_gap, fs_zones * kZoneBlocks)) * scale;
    base = fs_zones * kZoneBlocks * scale;
  } else {
    second_set = (m_bSortOutAttr & 0x10) != 0;
    const std::uint32_t zones_1p = b.bFS_ZonePerCE_1P();
    // The gap is multiplied by the planes because this count is in single-plane blocks. With 8
    // such zones, 2 planes and a gap of 24, per_group = 2048 - 48 = 2000 while base stays 2048.
    per_group = zones_1p * kZoneBlocks - std::min(last_gap * planes, zones_1p * kZoneBlocks);
    base = zones_1p * kZoneBlocks;
  }
  const bool odd_twice = !pseudo && vx == 1 && IsTwoGroup();
  const std::uint8_t* first = m_pbEccLevelTbl;
  const std::uint8_t* second = m_pbEccLevelTbl + kLevelHalf;
  auto& levels = m_stVxEccLevelTbl[0];
  for (std::uint32_t g = 0; g < CEGroups(); ++g)
    for (std::uint32_t q = 0; q * per_native < per_group; ++q) {
      std::uint8_t l1 = 0, l2 = 0;
      std::uint32_t count = 0;
      for (std::uint32_t j = q * per_native; j < (q + 1) * per_native && j < per_group; ++j) {
        // The host table is packed without gaps, so p advances by per_group, whereas the native
        // number below advances by base. For per_group 2000, base 2048, per_native 2, g = 1 and q
        // = 3, entries 2006 and 2007 feed w = 2054, native block 1027.
        const std::uint32_t p = g * per_group + j;
        l1 = std::max(l1, bm::Nibble(first, kLevelHalf, p));
        l2 = std::max(l2, bm::Nibble(second, kLevelHalf, p));
        count += odd_twice && j % 2 == 1 ? 2 : 1;
      }
      const std::uint32_t w = g * base + q * per_native;
      // With odd_feed a host entry belongs to the odd block of a pair: w = 5 gives block 11.
      // DoCheckECCLevelThreshold reverses this with (11 - 1) / 2 = 5.
      const std::uint32_t native = odd_feed ? 2 * w + 1 : w / per_native;
      bm::Bits(levels[l1].pbLevel, m_nVxEccTblBytes).Clear(native);
      levels[l1].wLevelCnt = static_cast<std::uint16_t>(levels[l1].wLevelCnt + (odd_twice ? count : 1));
      if (second_set) {
        bm::Bits(levels[l2].pbSLCLevel, m_nVxEccTblBytes).Clear(native);
        ++levels[l2].wSLCLevelCnt;
      }
    }
}

void CDgInitK641::DoMarkBadVXBitmapByFsAddr(_FS_MODE_ADDRESS_K641 a) {
  // Zone and block both 0xFF stand for no address, so nothing is marked.
  if (a.bZone == 0xFF && a.bBlock == 0xFF) return;
  std::uint32_t rows = 0, f = 0, vx = 0;
  if (m_pstVxBitTbl == nullptr || !VxGeometry(rows, f, vx) || CEGroups() == 0) return;
  _stVXBitTbl_K641& t = *m_pstVxBitTbl;
  // CEs that are a multiple of the group count apart share a group, matching the interleave in
  // WalkVxRows.
  const std::uint32_t g = a.bCE % CEGroups();
  // For 4 FS planes and 2 native planes, plane 2 of zone 1, block 3 gives (2 + 259 * 4) / 2 = 519,
  // which is place 519 % 2 = 1 in its row.
  const std::uint32_t index = (a.bPlane + (a.bZone * 256u + a.bBlock) * Boot().FSPlane()) / vx;
  const std::uint32_t n = g * Boot().bVX_ZonePerCEGrp() * kZoneBlocks + index;
  const bm::Bits tbl(t.pbTbl, m_nVxTblBytes);
  // The counters move only on the change from good to bad, so marking the same block twice does
  // not count it twice.
  if (!tbl.Get(n)) {
    --t.wGoodVxBlkCnt;
    ++t.wBadVxBlkCnt;
    const std::uint32_t k = index % f + f * g;
    if (k < 16) --t.GoodBlkCntPerPlane[k];
    DbgTcharPrint(u"[DoMarkBadVXBitmapByFsAddr] Check block value failed after Erase all cmd!!\n");
    OutputFSAddress(&a);
  }
  tbl.Set(n);
  // Runs even if the block was already bad in normal mode, because it may still be a member of the
  // SLC-only class.
  MarkVxClassTables(n);
}

// The caller must have checked m_pstVxBitTbl; it is dereferenced here without a test.
void CDgInitK641::MarkVxClassTables(std::uint32_t n) {
  _stVXBitTbl_K641& t = *m_pstVxBitTbl;
  const bm::Bits slc(t.pbSLCOnlyTbl, m_nVxTblBytes);
  if (Is3D8LC())
    bt::MarkCounted(n, {{slc, &t.wGoodSLCOnlyVxBlkCnt}, {bm::Bits(t.pbAllGoodTbl, m_nVxTblBytes), &t.wAllGoodVxBlkCnt}});
  else if (IsRandomDummy())
    bt::MarkCounted(n, {{slc, &t.wGoodSLCOnlyVxBlkCnt}});
}

void CDgInitK641::DoMarkBadForSomePlane(std::uint8_t group, std::uint8_t k) {
  std::uint32_t rows = 0, f = 0, vx = 0;
  if (m_pstVxBitTbl == nullptr || !VxGeometry(rows, f, vx)) return;
  _stVXBitTbl_K641& t = *m_pstVxBitTbl;
  const bm::Bits tbl(t.pbTbl, m_nVxTblBytes);
  const std::uint32_t span = Boot().bVX_ZonePerCEGrp() * kZoneBlocks;
  // The range spans the group's whole zones, filler included. The returned number of marked blocks
  // corrects the totals and the plane counter, which keeps them in step with the bitmap.
  const std::uint32_t marked = bt::MarkPlaneGroup(tbl, group * span, (group + 1u) * span, f, k);
  t.wGoodVxBlkCnt = static_cast<std::uint16_t>(t.wGoodVxBlkCnt - marked);
  t.wBadVxBlkCnt = static_cast<std::uint16_t>(t.wBadVxBlkCnt + marked);
  if (k + f * group < 16)
    t.GoodBlkCntPerPlane[k + f * group] = static_cast<std::uint16_t>(t.GoodBlkCntPerPlane[k + f * group] - marked);
}

std::uint16_t CDgInitK641::DoGetGoodBlkCntPerCePlane(std::uint8_t group, std::uint8_t k) {
  std::uint32_t rows = 0, f = 0, vx = 0;
  if (m_pstVxBitTbl == nullptr || !VxGeometry(rows, f, vx)) return 0;
  // Counts from the current bitmap rather than returning the stored GoodBlkCntPerPlane value.
  const bm::Bits tbl(m_pstVxBitTbl->pbTbl, m_nVxTblBytes);
  const std::uint32_t span = Boot().bVX_ZonePerCEGrp() * kZoneBlocks;
  return static_cast<std::uint16_t>(bt::CountPlaneGroup(tbl, group * span, (group + 1u) * span, f, k));
}

int CDgInitK641::DoCheckECCLevelThreshold(std::uint32_t n, std::uint8_t threshold, int slc) {
  if (m_pbEccLevelTbl == nullptr || m_pstBoot == nullptr) return 0;
  const std::uint8_t* levels = m_pbEccLevelTbl + (slc != 0 ? kLevelHalf : 0);
  const bool pseudo = IsPseudoPlane3D();
  std::uint8_t level = 0;
  if (pseudo && (m_bSortOutAttr & 0x02) == 0) {
    // Finds the host entry that fed block n. The test for 0 keeps the unsigned n - 1 from
    // wrapping; otherwise n = 7 gives entry 3 in both forms.
    const std::uint32_t c = (m_bSortOutAttr & 0x01) != 0 ? (n == 0 ? 0 : (n - 1) / 2) : n / 2;
    level = bm::Nibble(levels, kLevelHalf, c);
  } else if (Boot().VXPlane() == (pseudo ? 4u : 2u)) {
    const std::uint8_t low = bm::Nibble(levels, kLevelHalf, 2 * n);
    const std::uint8_t high = bm::Nibble(levels, kLevelHalf, 2 * n + 1);
    // A zero in either half means that this pair has no usable level, so it does not exceed the
    // threshold.
    if (low == 0 || high == 0) return 0;
    level = std::max(low, high);
  } else {
    level = bm::Nibble(levels, kLevelHalf, n);
  }
  // The comparison is strict: threshold 11 reports levels 12 and up.
  if (level <= threshold) return 0;
  if (slc != 0)
    DbgTcharPrint(u"[DoCheckECCLevelThreshold] Mark bad SLCOnly VxBlk = 0x%02X, ECC Level = 0x%02X\n", n, level);
  else
    DbgTcharPrint(u"[DoCheckECCLevelThreshold] Mark bad 8LCOnly VxBlk = 0x%02X, ECC Level = 0x%02X\n", n, level);
  return 1;
}

// Takes count blocks out of the SLC-only or 8LC-only class, highest ECC level first, and returns 1
// only if the full number was found.
int CDgInitK641::DoMarkBadVxBitTblByECCThreshold(std::uint16_t count, int slc) {
  if (m_pstVxBitTbl == nullptr) return 0;
  _stVXBitTbl_K641& t = *m_pstVxBitTbl;
  std::uint16_t& total = slc != 0 ? t.wGoodSLCOnlyVxBlkCnt : t.wGood8LCOnlyVxBlkCnt;
  if (slc != 0)
    DbgTcharPrint(u"[DoMarkBadVxBitTblByECCThreshold] Total SLCOnly blk cnt = 0x%02X, Punch blk cnt = 0x%02X\n",
                  total, count);
  else
    DbgTcharPrint(u"[DoMarkBadVxBitTblByECCThreshold] Total 8LCOnly blk cnt = 0x%02X, Punch blk cnt = 0x%02X\n",
                  total, count);
  const bm::Bits cls(slc != 0 ? t.pbSLCOnlyTbl : t.pb8LCOnlyTbl, m_nVxTblBytes);
  // A request larger than the class is refused before a single bit changes.
  if (count == 0 || count > total || !cls.present()) return 0;
  const bm::Bits tbl(t.pbTbl, m_nVxTblBytes);
  // Lowering the threshold step by step gives the worst-first order: 14 takes level 15, 13 adds
  // level 14, and so on. Level 0 does not pass even at threshold 0, so count can stay above zero;
  // blocks taken until then remain marked.
  for (int threshold = 15; threshold >= 0 && count > 0; --threshold)
    for (std::uint32_t n = 0; n < cls.bits() && count > 0; ++n) {
      if (cls.Get(n) || !DoCheckECCLevelThreshold(n, static_cast<std::uint8_t>(threshold), slc)) continue;
      if (slc != 0) {
        --t.wGoodSLCOnlyVxBlkCnt;
      } else {  // no longer good in normal mode, and no longer a member
        --t.wGoodVxBlkCnt;
        --t.wGood8LCOnlyVxBlkCnt;
        tbl.Set(n);
      }
      // Ends the membership, so the block is skipped at the lower thresholds that it would also
      // exceed.
      cls.Set(n);
      --count;
    }
  if (count == 0) return 1;
  DbgTcharPrint(u"[DoBuildLbaLinkTbl_ByVxBitmap] wPunchSLCOnlyBlkCnt is not zero(%d).\n", count);
  return 0;
}

// Builds a separate record whose zero-filled bitmaps make every block read as good. It writes the
// same chunk count to the boot data as DoInitializeVXBitMapAndEccLevelTbl, by the same formula.
void CDgInitK641::DoCreateAllGoodVxBitmapForInitSearchRoot() {
  if (m_pstBoot == nullptr) return;
  const std::uint32_t chunks = (std::uint32_t{Boot().bVX_ZonePerCEGrp()} * CEGroups() + 7) / 8;
  Boot().bVXBitmapChunkNum(static_cast<std::uint8_t>(chunks));
  ReleaseVxRecord(m_pstAllGoodVxBitTbl, u"", false);
  m_nAllGoodVxTblBytes = std::size_t{chunks} * 256;
  m_pstAllGoodVxBitTbl = new (std::nothrow) _stVXBitTbl_K641{};
  if (m_pstAllGoodVxBitTbl == nullptr) return FailTables();
  bool ok = (m_pstAllGoodVxBitTbl->pbTbl = NewTable(m_nAllGoodVxTblBytes, 0)) != nullptr;
  if (Is3D8LC() || IsRandomDummy()) {
    ok = (m_pstAllGoodVxBitTbl->pbSLCOnlyTbl = NewTable(m_nAllGoodVxTblBytes, 0)) != nullptr && ok;
    ok = (m_pstAllGoodVxBitTbl->pbAllGoodTbl = NewTable(m_nAllGoodVxTblBytes, 0)) != nullptr && ok;
  }
  if (!ok) FailTables();
}

// Returns 1 with the lowest-numbered block from first on that is good, lies in the wanted plane
// and has a level from 1 to the given limit. The level found is reported but does not affect the
// order; out is left unwritten when 0 is returned.
int CDgInitK641::DoSearchGoodBlkUsingVxBitmapTbl(_stVxBlock_K641* out, std::uint16_t first, std::uint8_t level,
                                                 int exclude_retry, std::uint8_t plane) {
  if (out == nullptr || m_pstBoot == nullptr || m_pstVxBitTbl == nullptr) return 0;
  const qv::BootInfo b = Boot();
  const std::uint32_t planes = b.FSPlane();
  const std::uint32_t vx = b.VXPlane();
  if (planes == 0 || vx == 0 || vx > planes) return 0;  // device data the search cannot divide by
  // In this case both the bitmap and the level tables switch: all-good blocks are judged by their
  // SLC levels.
  const bool all_good = Is3D8LC() && exclude_retry != 0;
  level = std::min<std::uint8_t>(level, 15);
  const auto end = static_cast<std::uint16_t>(b.bVX_ZonePerCEGrp() * CEGroups() * kZoneBlocks);
  if (first >= end) return 0;
  const bm::Bits main(all_good ? m_pstVxBitTbl->pbAllGoodTbl : m_pstVxBitTbl->pbTbl, m_nVxTblBytes);
  const bm::Bits retry(m_pstVxBitTbl->pbSLCRetryTbl, m_nVxTblBytes);
  const bool two_group = IsTwoGroup();
  const std::uint32_t f = planes / vx;
  // The first pass skips blocks in the retry table if exclude_retry is set; the second accepts
  // them, so they serve as a last resort.
  for (int pass = 1; pass <= 2; ++pass)
    for (std::uint32_t n = first; n < end; ++n) {
      // With f = 2, block 13 is in plane group (13 % 8) % 2 = 1 and is considered only if
      // bGroupOrder is 1.
      if (two_group && (n % 8) % f != b.bGroupOrder()) continue;
      std::uint8_t found = 0;
      // Starting at 1 leaves out level 0, so a limit of 0 finds nothing.
      for (std::uint8_t k = 1; k <= level && found == 0; ++k) {
        const _stVxEccLevelTbl_K641& entry = m_stVxEccLevelTbl[0][k];
        if (!bm::Bits(all_good ? entry.pbSLCLevel : entry.pbLevel, m_nVxEccTblBytes).Get(n)) found = k;
      }
      if (found == 0) continue;
      if (pass == 1 && exclude_retry != 0 && retry.Get(n)) continue;
      if (n % planes != plane % planes || main.Get(n)) continue;
      out->bZone = static_cast<std::uint8_t>(n / 256);
      out->bBlock = static_cast<std::uint8_t>(n % 256);
      out->bEccLevel = found;
      out->wBlock = static_cast<std::uint16_t>(n);
      return 1;
    }
  return 0;
}
