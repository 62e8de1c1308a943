// The FS bitmap that the boot block stores, the host's bad-block copy, run-time
// bad blocks of an earlier production, the ECC-level adjustments of the
// bad-block table and the boot-layout fields of BootInfo.
#include <algorithm>
#include <cstring>
#include <new>

#include "block_bitmaps.h"
#include "dginit_common/block_tables.h"
#include "dginit_k641/dginit_k641.h"

namespace so = dginit_k641::sort_out;
namespace bm = dginit_k641::bitmaps;

namespace {

constexpr std::size_t kSectorBytes = 512;
// The tables behind these byte sizes hold 16-bit entries, so 0x4000 bytes are 0x2000 user page
// entries and 4096 bytes are 2048 strong page entries.
constexpr std::size_t kUserPageTblBytes = 0x4000;
constexpr std::size_t kStrongPageTblBytes = 4096;
// The CIS bad-block information.
constexpr std::size_t kCisTotal = 768;
// The counts are big-endian 16-bit values read through Be16, so neighbouring offsets lie two bytes
// apart.
constexpr std::size_t kCisDataCount = 770;
constexpr std::size_t kCisHiddenCount = 772;
constexpr std::size_t kCisDataList = 1024;
constexpr std::size_t kCisHiddenList = 2048;
// With 128 entries of 8 bytes a list takes 1024 bytes, so the data list at 1024 ends exactly where
// the hidden list at 2048 begins.
constexpr std::size_t kCisEntryBytes = 8;
constexpr std::uint16_t kCisListEntries = 128;  // entries each list area holds

// A null pointer becomes an empty span, so the view never claims bytes that do not exist.
so::SortOutTable Table(std::uint8_t* p) { return so::SortOutTable(std::span<std::uint8_t>(p, p ? kSortOutBytes : 0)); }
// The cast only lets const callers share the one view type. DoCalculateGoodBlockByBBTabl and
// DoCalculateBlockCntByECCLevel come this way and must keep to reading bits.
so::SortOutTable Table(const std::uint8_t* p) { return Table(const_cast<std::uint8_t*>(p)); }

// The high byte comes first: 0x01, 0x2C gives 300.
std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// Rounds a quotient up, for example 1000 blocks at 256 per sector give 4. b must not be zero,
// which is why the callers check their page and block sizes first.
std::uint32_t Ceil(std::uint32_t a, std::uint32_t b) { return (a + b - 1) / b; }

// The FS row marking and the area blocks both engines share.
using dginit_common::block_tables::BlocksFor;
using dginit_common::block_tables::FsMarker;

}  // namespace

// Allocates zeroed tables sized from the physical block count and the FS plane count. The other
// bitmap methods take their byte size from wTblSectorNum, so this has to run before them. It needs
// the boot record because the plane count comes from there.
void CDgInitK641::DoInitializeBitMapTbl() {
  m_stStatus.xResult = 1;
  if (m_pstBoot == nullptr) return FailTables();
  if (m_pstBitTbl != nullptr) {  // a second call replaces the tables
    delete[] m_pstBitTbl->pbTbl;
    delete[] m_pstBitTbl->pbSLCTbl;
    delete m_pstBitTbl;
    // Cleared at once, so an early return below cannot leave a pointer to freed memory for the
    // next call to delete again.
    m_pstBitTbl = nullptr;
  }
  if (m_pstExtendedPageTbl != nullptr) {
    delete[] m_pstExtendedPageTbl->wUserPageTbl;
    delete[] m_pstExtendedPageTbl->wStrongPageTbl;
    delete m_pstExtendedPageTbl;
    m_pstExtendedPageTbl = nullptr;
  }
  const std::uint32_t n = PhysicalBlocks();
  std::uint16_t sectors = 1;
  // More planes put more blocks into one FS row, so a sector covers more of them: 4096 blocks need
  // 16 sectors with one plane, 8 with two and 4 with four. Another plane count calls FailTables
  // and goes on with the one-sector default.
  switch (Boot().FSPlane()) {
    case 1: sectors = static_cast<std::uint16_t>(Ceil(n, 256)); break;
    case 2: sectors = static_cast<std::uint16_t>(Ceil(n, 512)); break;
    case 4: sectors = static_cast<std::uint16_t>(Ceil(n, 1024)); break;
    default: FailTables(); break;
  }
  const std::size_t bytes = std::size_t{sectors} * kSectorBytes;
  // The nothrow form returns null instead of throwing, so each result has to be tested. Both
  // structures stay owned by their members, and a later call frees whatever this one managed to
  // allocate.
  m_pstBitTbl = new (std::nothrow) _stBitTbl_K641{};
  m_pstExtendedPageTbl = new (std::nothrow) _stExtendedPageTbl_K641{};
  if (m_pstBitTbl == nullptr || m_pstExtendedPageTbl == nullptr) return FailTables();
  m_pstBitTbl->wTblSectorNum = sectors;
  m_pstBitTbl->pbTbl = new (std::nothrow) std::uint8_t[bytes]();
  // Other flash gets no second table here. DoScanBuildRandomDummyModeHiddenBlkBitmap allocates one
  // later if it needs it.
  if (Is3DClass()) m_pstBitTbl->pbSLCTbl = new (std::nothrow) std::uint8_t[bytes]();
  m_pstExtendedPageTbl->wUserPageTbl = new (std::nothrow) std::uint16_t[kUserPageTblBytes / 2]();
  m_pstExtendedPageTbl->wStrongPageTbl = new (std::nothrow) std::uint16_t[kStrongPageTblBytes / 2]();
  if (m_pstBitTbl->pbTbl == nullptr || (Is3DClass() && m_pstBitTbl->pbSLCTbl == nullptr) ||
      m_pstExtendedPageTbl->wUserPageTbl == nullptr || m_pstExtendedPageTbl->wStrongPageTbl == nullptr)
    FailTables();
}

// Turns the bad-block bitmap of a sort-out into the FS bitmap of the boot block and stores the
// page count and the bad counts in the boot record. It rebuilds the table from zero, so
// DoUpdateBitmap must add the run-time bad blocks afterwards.
void CDgInitK641::DoScanBuildBitmap(std::uint8_t* sort_out) {
  if (m_pstBoot == nullptr || m_pstBitTbl == nullptr || m_pstBitTbl->pbTbl == nullptr) return FailTables();
  const qv::BootInfo b = Boot();
  const std::uint32_t planes = b.FSPlane();
  // A zero sector count would divide by zero in the page calculation below, and only 1, 2 and 4
  // planes have a row layout.
  if (b.bSectorPerPage() == 0 || (planes != 1 && planes != 2 && planes != 4)) return FailTables();
  _stBitTbl_K641& fs = *m_pstBitTbl;
  const std::size_t bytes = std::size_t{fs.wTblSectorNum} * kSectorBytes;
  // A plane nibble has four bits, so more than four CEs do not fit in one half of a row.
  const bool wide = m_bCENum > 4;
  auto pages = static_cast<std::uint8_t>(Ceil(fs.wTblSectorNum, b.bSectorPerPage()));
  if (Is3D8LC()) {
    // An 8LC table has a second bitmap of the same size, so 40 sectors at 32 per page make 2 pages
    // and the stored count is 4.
    pages = static_cast<std::uint8_t>(pages * 2);
    if (fs.pbSLCTbl != nullptr) std::fill_n(fs.pbSLCTbl, bytes, 0);
  }
  // DoScanUpdateBootParam reads this count back when it lays out the areas, so the bitmap has to
  // be built before that call.
  b.bBitmapPageNum(pages);
  std::fill_n(fs.pbTbl, bytes, 0);

  const std::uint32_t per_ce = GetPhysicalBlkCntPerCE();
  const bool slc_attr = (b.bSortOutAttr() & 0x08) != 0;
  if (Is3DClass() && (m_bSortOutAttr & 0x01) != 0) {  // one good pseudo plane
    for (std::uint32_t i = 0; i < per_ce; ++i) {
      // With two planes the mark goes into every second byte: block 5 sets bit 0 of byte 10,
      // otherwise of byte 5. The bound drops blocks that lie past the table.
      const std::size_t at = planes == 2 ? 2 * i : i;
      if (at < bytes) fs.pbTbl[at] |= 0x01;
    }
    // The copy is taken before the sort's bad blocks are marked, so the SLC table receives the
    // pseudo-plane marks but none of the normal-mode bad blocks.
    if (slc_attr && fs.pbSLCTbl != nullptr) std::copy_n(fs.pbTbl, bytes, fs.pbSLCTbl);
  }
  if (Is3DClass() && (m_bSortOutAttr & 0x10) != 0 && slc_attr && fs.pbSLCTbl != nullptr)
    std::copy_n(fs.pbTbl, bytes, fs.pbSLCTbl);

  const so::SortOutTable t = Table(sort_out);
  const std::uint32_t n = PhysicalBlocks();
  // The second bitmap of a sort-out follows the first directly, so this byte length is also its
  // offset from kBlockBitmap.
  const auto bp = static_cast<std::uint32_t>(so::BitmapBytes(n));
  // Every CE's blocks, c x blocks-per-CE + j, read inside the bad-block area.
  FsMarker normal{t, so::kBlockBitmap, 0x2000 * 8, m_bCENum, per_ce, planes, IsPseudoPlane3D()};
  normal.Run(bm::FsRows(fs.pbTbl, bytes, wide));
  // The counts are filled by Run, so they are read after it. Only the normal bitmap's counts are
  // stored; those of the SLC marker below are not.
  b.wBadBlkCE0(normal.bad[0]);
  b.wBadBlkCE1(normal.bad[1]);
  if (Is3D8LC()) {
    b.bScanClear()[0] = 0;
    b.bScanClear()[1] = 0;
    // The second bitmap runs to the end of the bad-block area.
    FsMarker slc{t, so::kBlockBitmap + bp, 0x2000 * 8 - bp * 8, m_bCENum, per_ce, planes, IsPseudoPlane3D()};
    slc.Run(bm::FsRows(fs.pbSLCTbl, bytes, wide));
  }
}

// Marks the blocks of the sort-out's second bitmap in the SLC table. Unlike DoScanBuildBitmap it
// reads the member sort-out, works by CE groups and does not clear a table that already exists.
void CDgInitK641::DoScanBuildRandomDummyModeHiddenBlkBitmap() {
  if (m_pstBoot == nullptr || m_pstBitTbl == nullptr) return FailTables();
  const qv::BootInfo b = Boot();
  const std::uint32_t planes = b.FSPlane();
  if (planes != 1 && planes != 2 && planes != 4) return FailTables();
  const std::size_t bytes = std::size_t{m_pstBitTbl->wTblSectorNum} * kSectorBytes;
  if (m_pstBitTbl->pbSLCTbl == nullptr) {
    // The new table belongs to m_pstBitTbl, and DoInitializeBitMapTbl deletes it with the others.
    m_pstBitTbl->pbSLCTbl = new (std::nothrow) std::uint8_t[bytes]();
    if (m_pstBitTbl->pbSLCTbl == nullptr) return FailTables();
  }
  b.bScanClear()[0] = 0;
  b.bScanClear()[1] = 0;
  const std::uint32_t n = PhysicalBlocks();
  const auto bp = static_cast<std::uint32_t>(so::BitmapBytes(n));
  const so::SortOutTable t = SortOut();
  FsMarker hidden{t, so::kBlockBitmap + bp, 0x2000 * 8 - bp * 8, CEGroups(), GetPhysicalBlkCntPerCE(), planes,
                  IsPseudoPlane3D()};
  hidden.Run(bm::FsRows(m_pstBitTbl->pbSLCTbl, bytes, m_bCENum > 4));
}

// Adds the bad blocks that an earlier production recorded at run time to the FS bitmap and to
// m_bSortOutOrg. Each entry index counts units of the earlier plane mode, so it is converted to
// the present mode first. Bits are only ever set, so applying the same entry twice does no harm to
// the bitmaps.
void CDgInitK641::DoUpdateBitmap(const std::uint8_t* cis) {
  if (cis == nullptr || m_pstBoot == nullptr || m_pstBitTbl == nullptr) return;
  const std::uint16_t total = Be16(cis + kCisTotal);
  if (total == 0) return;
  DbgTcharPrint(u"[DoUpdateBitmap] Total bad block count = %d\n", total);
  const qv::BootInfo b = Boot();
  const std::uint32_t vx = b.VXPlane();
  const std::uint32_t pre = m_bPreVXPlaneMode;
  const std::uint32_t planes = b.FSPlane();
  const std::uint32_t zones = b.bVX_ZonePerCEGrp();
  // Each of these values is a divisor below or selects the row layout, so a zero or an unknown
  // plane count must stop here.
  if (vx == 0 || pre == 0 || zones == 0 || (planes != 1 && planes != 2 && planes != 4)) return FailTables();
  const bool finer = vx < pre;
  // The ratio between the earlier and the present plane mode. Going from 4 planes to 2 gives d =
  // 2, and index 5 becomes unit 10.
  const std::uint32_t d = finer ? pre / vx : vx / pre;
  if (d == 0) return FailTables();
  const std::size_t bytes = std::size_t{m_pstBitTbl->wTblSectorNum} * kSectorBytes;
  const bool wide = m_bCENum > 4;
  const bool pseudo = IsPseudoPlane3D();
  // The marks also go into this sort-out, so its bitmap agrees with the FS bitmap about these
  // blocks.
  const so::SortOutTable org(std::span<std::uint8_t>(m_bSortOutOrg, sizeof m_bSortOutOrg));
  const auto bp = static_cast<std::uint32_t>(so::BitmapBytes(PhysicalBlocks()));
  const std::uint32_t groups = CEGroups();

  // Returns false at an entry past the last zone: the update ends there.
  const auto apply = [&](const std::uint8_t* entry, bool hidden) {
    // Bytes 1 and 2 hold the index with the high byte first: 0x01, 0x05 is 261.
    const std::uint32_t index = entry[1] * 256u + entry[2];
    const std::uint32_t g = finer ? index * d : index / d;
    // A zone is 256 units, and zones are numbered through all CE groups. With 4 zones per group,
    // unit 1100 lies in zone 4, which is group 1, and l becomes 1100 - 1024 = 76 within that
    // group.
    const std::uint32_t zone = g / 256;
    if (zone >= zones * groups) return false;
    const std::uint32_t group = zone / zones;
    const std::uint32_t l = g - group * zones * 256;
    // Back from units to physical blocks: unit 10 with 2 planes starts at block 20, and an earlier
    // 4-plane entry covers blocks 20 to 23.
    const std::uint32_t q = g * vx;
    DbgTcharPrint(u"[DoUpdateBitmap] Run time bad is PhyBlk = %d\n", q);
    for (std::uint32_t i = q; i < q + pre; ++i) {
      org.SetBit(so::kBlockBitmap, i, true);
      // Outside 8LC mode a 3D block that went bad is lost to SLC use too, so its second bitmap bit
      // is set and its SLC level becomes 0.
      if (Is3DClass() && !In8LCMode()) {
        org.SetBit(so::kBlockBitmap + bp, i, true);
        org.SetNibble(so::kSlcEccLevels, i, 0);
      }
    }
    // On 8LC flash the hidden entries are collected in the SLC table first; the loop at the end of
    // the method merges them into the normal table.
    std::uint8_t* target = hidden && Is3D8LC() ? m_pstBitTbl->pbSLCTbl : m_pstBitTbl->pbTbl;
    const bm::FsRows rows(target, bytes, wide);
    // Group g of each four owns bit g mod 4 of each plane nibble.
    const auto c = static_cast<std::uint16_t>(1u << (group % 4));
    // Groups 0 to 3 use the first half and groups 4 to 7 the second, so group 5 sets bit 1 in half
    // 1.
    const std::size_t half = group / 4;
    // The same group bit in two neighbouring plane nibbles: c = 2 gives 0x22.
    const auto both = static_cast<std::uint16_t>(c | (c << 4));
    if (planes == 1) {
      rows.Or(l, half, c);
    } else if (planes == 2) {
      // When an entry covers both planes, both nibbles of row l are marked. Otherwise l counts
      // single planes, two to a row: l = 7 marks the high nibble of row 3.
      if (pre == 2 || pseudo) rows.Or(l, half, both);
      else rows.Or(l / 2, half, l % 2 == 0 ? c : static_cast<std::uint16_t>(c << 4));
    } else if (pre == 4) {
      // An entry from 4-plane mode spoils the whole row, so all four nibbles are marked: group 0
      // gives 0x1111.
      rows.Or(l, half, static_cast<std::uint16_t>(both | (both << 8)));
    } else if (pre == 2 || pseudo) {  // byte l: set its bits, never clear others
      rows.Or(l / 2, half, static_cast<std::uint16_t>(both << (8 * (l % 2))));
    } else {
      // Here l counts single planes, four to a row. For l = 7 and group 0, the byte is 3 and the
      // bits are 0x10, which lands in row 1 as 0x1000.
      const std::uint32_t byte = l / 2;
      const auto bits = static_cast<std::uint16_t>(l % 2 == 0 ? c : c << 4);
      rows.Or(byte / 2, half, static_cast<std::uint16_t>(bits << (8 * (byte % 2))));
    }
    return true;
  };
  const auto walk = [&](std::size_t list, std::uint16_t count, bool hidden) {
    // A stored count above 128 is cut, so the walk stays inside its list area.
    count = std::min(count, kCisListEntries);
    for (std::uint16_t i = 0; i < count; ++i)
      if (!apply(cis + list + kCisEntryBytes * i, hidden)) return false;
    return true;
  };
  const std::uint16_t data = Be16(cis + kCisDataCount);
  DbgTcharPrint(u"[DoUpdateBitmap] Run time data bad block count = %d\n", data);
  // An entry past the last zone ends the whole update, so the hidden list is read only when the
  // data list went through completely.
  if (walk(kCisDataList, data, false)) {
    const std::uint16_t hidden = Be16(cis + kCisHiddenCount);
    DbgTcharPrint(u"[DoUpdateBitmap] Run time hidden bad block count = %d\n", hidden);
    walk(kCisHiddenList, hidden, true);
  }
  // The hidden marks of an 8LC table are bad in normal mode as well, also when
  // the lists ended early.
  if (Is3D8LC() && m_pstBitTbl->pbSLCTbl != nullptr)
    for (std::size_t i = 0; i < bytes; ++i) m_pstBitTbl->pbTbl[i] |= m_pstBitTbl->pbSLCTbl[i];
}

// Adds the hidden run-time bad blocks to the SLC table with the index conversion of
// DoUpdateBitmap, but leaves the sort-out alone. The table must already exist, since without it
// the method returns and nothing is marked.
void CDgInitK641::DoUpdateRandomDummyModeHiddenBlkBitmap(const std::uint8_t* cis) {
  if (cis == nullptr || m_pstBoot == nullptr || m_pstBitTbl == nullptr || m_pstBitTbl->pbSLCTbl == nullptr) return;
  if (Be16(cis + kCisTotal) == 0) return;
  const qv::BootInfo b = Boot();
  const std::uint32_t vx = b.VXPlane();
  const std::uint32_t pre = m_bPreVXPlaneMode;
  const std::uint32_t planes = b.FSPlane();
  const std::uint32_t zones = b.bVX_ZonePerCEGrp();
  if (vx == 0 || pre == 0 || (planes != 1 && planes != 2 && planes != 4)) return FailTables();
  const bool finer = vx < pre;
  const std::uint32_t d = finer ? pre / vx : vx / pre;
  if (d == 0) return FailTables();
  const bm::FsRows rows(m_pstBitTbl->pbSLCTbl, std::size_t{m_pstBitTbl->wTblSectorNum} * kSectorBytes, m_bCENum > 4);
  const bool pseudo = IsPseudoPlane3D();
  // Only the hidden list: run-time data bad blocks are not hidden blocks.
  const std::uint16_t count = std::min(Be16(cis + kCisHiddenCount), kCisListEntries);
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = cis + kCisHiddenList + kCisEntryBytes * i;
    const std::uint32_t index = entry[1] * 256u + entry[2];
    const std::uint32_t l = finer ? index * d : index / d;
    // The limit is the zones of a single CE group, because just the first group is marked here:
    // with 4 zones, l = 1024 ends the update. A zone count of zero ends it at the first entry.
    if (l / 256 >= zones) return;
    // Group 0 owns bit 0 of each nibble, so the masks are constants. The row and shift rules below
    // are those of DoUpdateBitmap.
    constexpr std::uint16_t c = 0x01, both = 0x11;
    if (planes == 1) rows.Or(l, 0, c);
    else if (planes == 2) {
      if (pre == 2 || pseudo) rows.Or(l, 0, both);
      else rows.Or(l / 2, 0, l % 2 == 0 ? c : static_cast<std::uint16_t>(c << 4));
    } else if (pre == 4) {
      rows.Or(l, 0, 0x1111);
    } else if (pre == 2 || pseudo) {
      rows.Or(l / 2, 0, static_cast<std::uint16_t>(both << (8 * (l % 2))));
    } else {
      const std::uint32_t byte = l / 2;
      const auto bits = static_cast<std::uint16_t>(l % 2 == 0 ? c : c << 4);
      rows.Or(byte / 2, 0, static_cast<std::uint16_t>(bits << (8 * (byte % 2))));
    }
  }
}

// Keeps the host's copy of the bad-block area. BadBlockBitmapOf hands it to the rebuilds as the
// pristine state, so it should be taken before they change the sort-out.
void CDgInitK641::DoScanStoreBBTable(const std::uint8_t* sort_out) {
  if (sort_out == nullptr || m_pbHostBitmap == nullptr) return;
  std::memcpy(m_pbHostBitmap, sort_out + so::kBlockBitmap, kHostBitmapBytes);
}

// Moves blocks with a program or erase failure into the bad-block bitmap. It only adds marks, and
// the fail bitmap itself is left as it was.
void CDgInitK641::DoDislodgeProgramEraseFailBlock() {
  const so::SortOutTable t = SortOut();
  const std::uint32_t n = PhysicalBlocks();
  const auto bp = static_cast<std::uint32_t>(so::BitmapBytes(n));
  // Bit 3 of the sort mode decides whether the failed blocks are marked in the second bitmap too.
  const bool second = t.Flag(so::kSortMode, 3);
  // The fail bitmap is read for at most 0x1000 bytes, which is 32768 blocks.
  for (std::uint32_t p = 0; p < n && p < 0x1000 * 8; ++p) {
    if (!t.Bit(so::kRBFailBitmap, p)) continue;
    t.SetBit(so::kBlockBitmap, p, true);
    if (second) t.SetBit(so::kBlockBitmap + bp, p, true);
  }
}

// Looks at blocks that are bad in the first bitmap but still good in the second, so usable for SLC
// only. Those that needed a retry or have a high ECC level are marked bad in the second bitmap as
// well.
int CDgInitK641::Do4PModeMarkBadSLCOnlyNeedRetry() {
  const so::SortOutTable t = SortOut();
  const std::uint32_t n = PhysicalBlocks();
  const auto bp = static_cast<std::uint32_t>(so::BitmapBytes(n));
  for (std::uint32_t p = 0; p < n; ++p) {
    if (t.Bit(so::kBlockBitmap + bp, p) || !t.Bit(so::kBlockBitmap, p)) continue;
    const std::uint8_t level = t.Nibble(so::kSlcEccLevels, p);
    // A block stays when its retry bit is clear and its level is 8 or less; level 9 is marked even
    // without a retry. From block 32768 on the retry bitmap is not consulted and the level decides
    // alone.
    if (!(p < 0x1000 * 8 && t.Bit(so::kSlcRetryBitmap, p)) && level <= 8) continue;
    t.SetBit(so::kBlockBitmap + bp, p, true);
    DbgTcharPrint(u"[Do4PModeMarkBadSLCOnlyNeedRetry] Mark bad SLC only BlkIdx = 0x%02X bSLCECCLevel = 0x%02X\n", p,
                  level);
  }
  return 1;
}

// --- ECC-level adjustments of a sort-out's bad-block bitmap --------------------------

// The rebuilds both engines share: the first part follows the first level set;
// an 8LC table's second part follows the second set.
dginit_common::block_tables::BadBlockBitmap CDgInitK641::BadBlockBitmapOf(std::uint8_t* sort_out,
                                                                          std::size_t second_set,
                                                                          std::size_t second_bytes) const {
  const std::uint8_t* levels = m_pbEccLevelTbl;
  dginit_common::block_tables::BadBlockBitmap b;
  b.sort_out = std::span<std::uint8_t>(sort_out, sort_out != nullptr ? kSortOutBytes : 0);
  b.region = so::kBlockBitmap;
  b.blocks = PhysicalBlocks();
  b.first = {levels, 0x4000};
  b.two_part = Is3D8LC();
  // The offset is added only to a real table, since arithmetic on a null pointer is undefined.
  b.second = {levels != nullptr ? levels + second_set : nullptr, second_bytes};
  // Without a host copy the pristine span keeps its default.
  if (m_pbHostBitmap != nullptr) b.pristine = std::span<const std::uint8_t>(m_pbHostBitmap, kHostBitmapBytes);
  return b;
}

int CDgInitK641::DoRebuildBBTable(std::uint8_t* sort_out, std::uint8_t level) {
  return dginit_common::block_tables::RebuildBBTable(BadBlockBitmapOf(sort_out, 0x2000, 0x2000), level);
}

int CDgInitK641::DoRebuildBBTableByBlock(std::uint8_t* sort_out, std::uint8_t level, std::uint16_t count) {
  return dginit_common::block_tables::RebuildBBTableByBlock(BadBlockBitmapOf(sort_out, 0x2000, 0x2000), level,
                                                            count);
}

// Unlike in the two rebuilds, the second level set starts 0x4000 bytes into the table, directly
// behind the 0x4000 bytes of the first set.
int CDgInitK641::DoReduceBBTable(std::uint8_t* sort_out, std::uint8_t level) {
  return dginit_common::block_tables::ReduceBBTable(BadBlockBitmapOf(sort_out, 0x4000, 0x4000), level);
}

// Derives the bad-block bitmaps from an ECC table by starting with every block bad and clearing
// those whose level nibble is exactly 1. A null table returns 0 and leaves the bitmap unchanged.
int CDgInitK641::DoGetBBTableFromECCTable(const std::uint8_t* table) {
  if (table == nullptr) return 0;
  const so::SortOutTable t = SortOut();
  for (std::size_t i = 0; i < 0x2000; ++i) t.SetByte(so::kBlockBitmap + i, 0xFF);
  const std::uint32_t n = PhysicalBlocks();
  // An offset in bits, so one base address serves both bitmaps.
  const std::uint32_t second = static_cast<std::uint32_t>(so::BitmapBytes(n)) * 8;
  // Each set holds 0x2000 bytes, block i at byte i / 2.
  const std::uint8_t* first_set = table + 0x2000;
  const std::uint8_t* second_set = table + 0xA000;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (Is3DClass()) {
      // The order is crossed for 3D flash: the set at 0xA000 decides the first bitmap and the set
      // at 0x2000 the second. Other flash takes its only bitmap from the set at 0x2000.
      if (bm::Nibble(second_set, 0x2000, i) == 1) t.SetBit(so::kBlockBitmap, i, false);
      if (bm::Nibble(first_set, 0x2000, i) == 1) t.SetBit(so::kBlockBitmap, second + i, false);
    } else if (bm::Nibble(first_set, 0x2000, i) == 1) {
      t.SetBit(so::kBlockBitmap, i, false);
    }
  }
  return 1;
}

// Counts the clear bits of the first or the second bitmap. Asking for the second returns 0 unless
// the flash is 8LC, because only then is it counted as a bitmap of its own.
std::uint16_t CDgInitK641::DoCalculateGoodBlockByBBTabl(const std::uint8_t* sort_out, int pseudo, int second) {
  if (second != 0 && !Is3D8LC()) return 0;
  const so::SortOutTable t = Table(sort_out);
  const std::uint32_t n = PhysicalBlocks();
  const std::size_t base = so::kBlockBitmap + (second != 0 ? so::BitmapBytes(n) : 0);
  std::uint32_t good = 0;
  // The walk covers whole bytes, so 1001 blocks test 1008 bits.
  for (std::uint32_t k = 0; k < (n + 7) / 8 * 8; ++k)
    if (!t.Bit(base, k)) ++good;
  // With this attribute one bitmap bit stands for two pseudo-plane blocks, so 900 good bits are
  // reported as 1800.
  if (Is3DClass() && pseudo != 0 && (m_bSortOutAttr & 0x02) != 0) good *= 2;
  return static_cast<std::uint16_t>(good);
}

// Counts the blocks of one ECC level, with mode as a further filter: all, good, bad, one plane, or
// one CE. An unknown mode counts nothing.
std::uint16_t CDgInitK641::DoCalculateBlockCntByECCLevel(const std::uint8_t* sort_out, std::uint8_t level, int second,
                                                         int mode) {
  if (m_pstBoot == nullptr) return 0;
  const so::SortOutTable t = Table(sort_out);
  const std::uint32_t n = PhysicalBlocks();
  const std::uint32_t per_ce = GetPhysicalBlkCntPerCE();
  const std::uint8_t* levels = m_pbEccLevelTbl == nullptr ? nullptr : m_pbEccLevelTbl + (second != 0 ? 0x4000 : 0);
  const std::uint32_t planes = Boot().FSPlane();
  std::uint32_t f = planes == 4 ? 4 : planes == 2 ? 2 : 1;
  // f is the number of planes the block numbers cycle through; pseudo-plane flash replaces the
  // value chosen above.
  if (IsPseudoPlane3D()) f = planes == 2 ? 1 : 2;
  std::uint32_t count = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (bm::Nibble(levels, 0x4000, i) != level) continue;
    const bool good = !t.Bit(so::kBlockBitmap, i);
    bool take = false;
    switch (mode) {
      case 0: take = true; break;
      case 1: take = good; break;
      case 2: take = !good; break;
      // Modes 3 to 6 pick plane 0 to 3: with f = 4, mode 5 counts the good blocks 2, 6, 10 and so
      // on. A plane number of f or more matches no block.
      case 3: case 4: case 5: case 6: take = good && i % f == static_cast<std::uint32_t>(mode - 3); break;
      case 7: take = good && i < per_ce; break;
      // Modes 8 to 10 mean CE 1 to 3 and count good and bad blocks alike, whereas mode 7 takes
      // only the good blocks of CE 0. With 1000 blocks per CE, mode 8 covers 1000 to 1999.
      case 8: case 9: case 10: {
        const std::uint32_t ce = static_cast<std::uint32_t>(mode - 7);
        take = i >= ce * per_ce && i < (ce + 1) * per_ce;
        break;
      }
      default: break;
    }
    if (take) ++count;
  }
  return static_cast<std::uint16_t>(count);
}

// Computes how many pages and blocks each boot area takes and stores them in the record of the
// chosen group. The areas follow one another, so each block count depends on the pages used before
// it.
void CDgInitK641::DoScanUpdateBootParam(int group) {
  std::uint8_t* record = group == 1 ? m_pstBootG1 : m_pstBoot;
  if (record == nullptr) return FailTables();
  const qv::BootInfo b = BootOf(record);
  b.bBootSectionNum(13);
  const auto sections = b.SectionSize();
  std::uint8_t sum = 0;
  // InitBoot, ZoneGap .. RemapTbl (+258..+266), then +268 and +269; +267 is the
  // two-group flag.
  for (const std::size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11}) {
    const std::uint8_t s = sections[i];
    // Sizes 0 and 0xFF mean the section takes no room, so they are left out of the sum.
    if (s != 0 && s != 0xFF) sum = static_cast<std::uint8_t>(sum + s);
  }
  if (IsTwoGroup()) {
    sections[9] = 1;
    sum = static_cast<std::uint8_t>(sum + 1);
  } else {
    sections[9] = 0;
  }
  // Two sections share one ECC sector, and an odd last one takes a sector of its own: a sum of 13
  // gives 7.
  const std::uint32_t total = Ceil(sum, 2);
  b.TotalECCSectorNum(static_cast<std::uint8_t>(total));
  const std::uint32_t per_block =
      IsPseudoPlane3D() || (b.bVX_Card_Mode()[0] & 0x01) != 0 ? b.wStrongPageNum() : b.wUserPageNum();
  // All four are divisors below, so a zero has to stop the layout here.
  if (b.bHalfSectorPerPage() == 0 || b.bFirstStrongPageNum() == 0 || per_block == 0 || b.bSectorPerPage() == 0)
    return FailTables();
  // The boot data size in pages: 7 ECC sectors at 2 per page need 4 pages, and with 3 strong pages
  // per block that makes 2 blocks.
  const std::uint32_t u = Ceil(total, b.bHalfSectorPerPage());
  b.bBootDataBlkNum(static_cast<std::uint8_t>(Ceil(u, b.bFirstStrongPageNum())));

  // A running page position. Every BlocksFor call gets the position before its own area is added,
  // so the order of these steps is the order of the layout.
  std::uint32_t used = u;
  const std::uint32_t bitmap = b.bBitmapPageNum();
  b.bBitmapBlkNum(BlocksFor(bitmap, used, per_block));
  used += bitmap;
  // 16 sectors are 0x2000 bytes, the size of the bad-block area that DoScanBuildBitmap reads.
  const std::uint32_t bb = Ceil(16, b.bSectorPerPage());
  b.bBBTblPageNum(static_cast<std::uint8_t>(bb));
  b.bBBTblBlkNum(BlocksFor(bb, used, per_block));
  used += bb;
  // 32 sectors are 0x4000 bytes, twice the bad-block area.
  const std::uint32_t ecc = Ceil(32, b.bSectorPerPage());
  b.wEccLvlTblPageNum(static_cast<std::uint16_t>(ecc));
  b.bEccLvlTblBlkNum(BlocksFor(ecc, used, per_block));
  used += ecc;
  if (IsRandomDummy()) {
    // Each block takes 64 bytes: 1000 blocks on each of 4 CEs make 500 sectors, or 16 pages of 32
    // sectors.
    const std::uint32_t s = std::uint32_t{GetPhysicalBlkCntPerCE()} * m_bCENum * 64 / 512;
    const std::uint32_t pages = Ceil(s, b.bSectorPerPage());
    b.wRandomDummyPageNum(static_cast<std::uint16_t>(pages));
    b.bRandomDummyBlkNum(BlocksFor(pages, used, per_block));
  } else {
    // Written as zero so that values from an earlier layout do not remain in the record.
    b.wRandomDummyPageNum(0);
    b.bRandomDummyBlkNum(0);
  }
}
