// Sorting tables made by other sorting tools in place of the engine's own sorting
// run: the table kind a sort-out file names, the sort-out of an imported table,
// and a ZOT table stored on the drive, read, its bad-column table rebuilt and
// turned into the sort-out.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "block_bitmaps.h"
#include "dginit_k641/dginit_k641.h"
#include "dginit_k641/sort_out_table.h"
#include "shared/byte_order.h"

namespace {

namespace so = dginit_k641::sort_out;
namespace bm = dginit_k641::bitmaps;

// Carries a sorting table made elsewhere into the engine's own sort-out buffer.
// DoHandleLoadSortOutFileToMP records the table kind in m_enSortingTableExist and unpacks three
// table locations into the shared entries; DoHandleLoadShareTblToMP later picks the source of the
// sort-out by that kind. For a ZOT table, DoGetZOTSortingTable reads pages through those entries,
// DoChangeBCTBySortingTbl edits the caller's buffer in place, and
// DoReconstructSortOutDataBySortingTbl copies the result out. That order matters, because the last
// step relies on the plane indexes and counts the rebuild writes.
constexpr std::size_t kShareEntries = 3;
constexpr std::size_t kShareEntryBytes = 8;
constexpr std::size_t kLocationBytes = 5;  // sort-out form: zone, plane, block, page high, page low

// The ZOT table as read from the drive.
constexpr std::size_t kZotPages = 19;
// 19 pages of 4,096 bytes make 0x13000 bytes, which is the least a caller's table buffer must
// hold.
constexpr std::size_t kZotPageBytes = 4096;
constexpr std::uint8_t kZotReadSectors = 15;   // 14 data sectors and the status sector
// 14 data sectors of 512 bytes end at 7,168, so this is the first byte of the status sector.
constexpr std::size_t kZotMarkerAt = 7168;     // status byte 0: stored header byte 0
constexpr std::size_t kZotKindAt = 7173;       // status byte 5: stored header byte 5
constexpr std::uint8_t kZotMarker = 0xEF;
constexpr std::uint8_t kZotReadMode = 0xA0;
constexpr std::uint8_t kEccMode7 = 0x17;
constexpr std::uint8_t k3DPageOption = 0x20;
constexpr std::uint16_t kXdataBadColumn = 0xC8A8;
constexpr std::uint8_t kXdataBadColumnBit = 0x20;

// Offsets from here on are into the assembled table, so each falls in page offset / 0x1000: 0x2000
// starts page 2, 0xA000 page 10 and 0x12000 page 18, the same pages where ZotPageKind changes its
// answer.
constexpr std::size_t kZotEccLevels = 0x2000;
constexpr std::size_t kZot8LCEccLevels = 0xA000;
constexpr std::size_t kEccLevelBytes = 0x2000;
constexpr std::size_t kZotBadColumns = 0x12000;
constexpr std::size_t kZotBadColumnEntries = 1024;  // 0x800 bytes up to the header
constexpr std::size_t kZotEccMode = 0x12814;
constexpr std::size_t kZotHeader81B = 0x1281B;      // 5 bytes
constexpr std::size_t kZotMaxEccFlags = 0x1281C;
constexpr std::size_t kZotPlaneMap = 0x12820;       // 16 bytes
constexpr std::size_t kZotFirst = 0x12840;          // 8 x BE16
constexpr std::size_t kZotCount = 0x12850;          // 8 x BE16
constexpr std::size_t kZotHeader880 = 0x12880;      // 16 bytes
// 0x12F80 plus 128 bytes ends exactly at 0x13000, the end of the table. 128 bytes give 1,024 bits,
// one for each possible bad-column entry.
constexpr std::size_t kZotBadColumnBits = 0x12F80;  // 128 bytes
constexpr std::size_t kBadColumnBitBytes = 128;
constexpr std::size_t kPlaneMapBytes = 16;
constexpr std::size_t kZotPlanes = 8;
constexpr std::size_t kSlotEntries = 1024;  // 2,048 bytes
constexpr std::size_t kUserPageBytes = 2048;
constexpr std::size_t kPageListEntries = 1024;  // sort-out 0x0000 and 0x0F00: 0x800 bytes each

// Page kind of ZOT page d.
std::uint8_t ZotPageKind(std::size_t d, bool obp_3d) {
  if (d < 2) return 0xC0;
  if (d < 10) return 0xC1;
  if (d < 18) return obp_3d ? 0xC2 : 0xC1;
  return 0xC3;
}

}  // namespace

// Tests the flag bits from high to low, so a file with several set takes the highest: 0x05 gives
// kind 3, not 1.
void CDgInitK641::DoHandleLoadSortOutFileToMP() {
  const std::uint8_t imported = m_bSortOutBuf[so::kImportedTable];
  int kind = 0;
  if ((imported & 0x04) != 0) {
    kind = 3;
    DbgTcharPrint(u"[DoHandleLoadSortOutFileToMP] PX4418 sorting table exist in sort out file! \n");
  } else if ((imported & 0x02) != 0) {
    kind = 2;
    DbgTcharPrint(u"[DoHandleLoadSortOutFileToMP] QV410 sorting table exist in sort out file! \n");
  } else if ((imported & 0x01) != 0) {
    kind = 1;
    DbgTcharPrint(u"[DoHandleLoadSortOutFileToMP] ZOT sorting table exist in sort out file! \n");
  }
  // With no flag set, the kind from an earlier load stays in place, and the test further down then
  // still refreshes the system block information.
  if (kind != 0) {
    m_enSortingTableExist = kind;
    if (m_pstSortInfo != nullptr)
      for (std::size_t k = 0; k < kShareEntries; ++k) {
        const std::uint8_t* from = m_bSortOutBuf + so::kShareTableLocations + kLocationBytes * k;
        std::uint8_t* to = m_pstSortInfo->bShareTblEntries + kShareEntryBytes * k;
        // Reorders a 5-byte location into an 8-byte entry: 01 02 33 01 40 becomes 00 01 33 40 01
        // in bytes 0 to 4, with 02 in byte 6. Bytes 5 and 7 keep what they held.
        to[0] = 0;
        to[1] = from[0];  // zone
        to[2] = from[2];  // block
        to[3] = from[4];  // page, low byte first
        to[4] = from[3];
        to[6] = from[1];  // plane
      }
  }
  if (m_enSortingTableExist == 0) return;
  DoSetDefaultSystemBlkInfo();
  DoGetSystemBlkInfo(0);
}

// Returns 2 only when the conversion for kind 2 fails; no table, or no sort info to copy from,
// returns 0 just as success does. Kinds 1 and 3 take a ready sort-out from the shared area,
// overwriting the whole buffer.
int CDgInitK641::DoHandleLoadShareTblToMP() {
  switch (m_enSortingTableExist) {
    case 1:
    case 3:
      if (m_pstSortInfo == nullptr) return 0;
      std::memcpy(m_bSortOutBuf, m_pstSortInfo->bSortOutArea1, kSortOutBytes);
      break;
    case 2:
      // A table the conversion refuses leaves no sort-out to go on with.
      if (DoBuildSortOutByORCASortingTbl() == 0) return 2;
      break;
    default:
      return 0;
  }
  DoSetDefaultSystemBlkInfo();
  DoGetSystemBlkInfo(0);
  return 0;
}

// Fills the table page by page and returns 1 only if all 19 pages were found. After a 0 the buffer
// may hold the pages read so far and must not be used.
int CDgInitK641::DoGetZOTSortingTable(std::uint8_t* table) {
  if (table == nullptr || m_pstBoot == nullptr || m_pstSortInfo == nullptr) return 0;
  const qv::BootInfo b = Boot();
  const bool is3d = Is3DClass();
  const std::uint8_t option = is3d ? k3DPageOption : 0;
  m_stStatus.xResult = 0;

  // A boot page's data and the status sector, and never less than the read sends.
  const std::size_t bytes = std::max<std::size_t>(1024u * b.bHalfSectorPerPage() + 512, kZotReadSectors * 512u);
  std::vector<std::uint8_t> read;
  try {
    read.resize(bytes);
  } catch (...) {
    DbgTcharPrint(u"STEP_READ_SORTOUT_BLOCK - Load memory pbRead FAIL!!!\n");
    return 0;
  }
  if (is3d) {
    std::uint8_t v = 0;
    if (ReadMemory(kXdataBadColumn, 2, &v, 1) == 0) return 0;
    // Read, change and write back, so the other bits of this controller byte survive.
    v = static_cast<std::uint8_t>(v & ~kXdataBadColumnBit);
    if (WriteMemory(kXdataBadColumn, 2, &v, 1) == 0) return 0;
  }

  const bool obp_3d = DoCheckED3_OBP_3DType() != 0;
  const std::uint8_t* strong = m_ppBootBufG0[qv::kBootEntryStrongPage];
  // The strong page table is needed only where page numbers are looked up; the OBP 3D type uses
  // the index directly.
  if (!obp_3d && strong == nullptr) return 0;
  for (std::size_t d = 0; d < kZotPages; ++d) {
    const std::uint8_t kind = ZotPageKind(d, obp_3d);
    bool taken = false;
    // Each page is looked for in the three locations in turn, so one table may be pieced together
    // from several copies.
    for (std::size_t k = 0; k < kShareEntries && !taken; ++k) {
      const std::uint8_t* e = m_pstSortInfo->bShareTblEntries + kShareEntryBytes * k;
      _FS_MODE_ADDRESS_K641 a{};
      a.bZone = e[1];
      a.bBlock = e[2];
      a.bPlane = e[6];
      // The page list holds big-endian 16-bit numbers, so entry d sits at byte 2 * d.
      a.wPage = obp_3d ? static_cast<std::uint16_t>(d) : qv::Be16(strong + 2 * d);
      a.bOption = kEccMode7;
      // Clearing before each try keeps the marker and kind of an earlier read from passing for
      // this one.
      std::fill(read.begin(), read.end(), 0);
      if (ReadFSPageData(&a, kZotReadMode, option, read.data(), kZotReadSectors) == 0) continue;
      if (read[kZotMarkerAt] != kZotMarker || read[kZotKindAt] != kind) continue;
      // Only the first 4,096 of the 7,168 data bytes belong to the table.
      std::memcpy(table + kZotPageBytes * d, read.data(), kZotPageBytes);
      taken = true;
    }
    if (!taken) return 0;
  }
  return 1;
}

// Works on copies of the first two planes' entries and checks the new layout before storing it, so
// every return of 0 leaves the table untouched.
int CDgInitK641::DoChangeBCTBySortingTbl(std::uint8_t* table) {
  if (table == nullptr || m_pstBoot == nullptr) return 0;
  const qv::BootInfo b = Boot();
  const auto refuse = [this](const char16_t* why) {
    DbgTcharPrint(u"[DoChangeBCTBySortingTbl] %s\n", why);
    return 0;
  };
  const std::uint8_t* map = table + kZotPlaneMap;
  // The map holds zero-based plane numbers, so its largest value plus one is the plane count.
  const std::uint32_t planes = 1u + *std::max_element(map, map + kPlaneMapBytes);
  std::array<std::uint32_t, kZotPlanes> first{}, len{};
  for (std::size_t j = 0; j < kZotPlanes; ++j) first[j] = qv::Be16(table + kZotFirst + 2 * j);
  for (std::size_t j = 0; j + 1 < kZotPlanes; ++j) {
    // A zero start for the next plane means there is no end mark here, so plane j keeps length 0.
    if (first[j + 1] == 0) continue;
    // A plane must start where the last one ended and keep within the area.
    if (first[j + 1] < first[j] || first[j + 1] > kZotBadColumnEntries)
      return refuse(u"Bad column index leaves the table.");
    // The next plane's start doubles as this one's end: starts 0, 40, 90, 0 give lengths 40, 50
    // and 0. Plane 7 has no successor and stays at 0.
    len[j] = first[j + 1] - first[j];
  }

  // One slot per plane: the plane's entries but its last, zero after them; an
  // empty plane's slot all 0xFF. Planes 0 and 1 get the boot area's maximum ECC.
  std::vector<std::uint8_t> slots(kZotPlanes * 2 * kSlotEntries, 0);
  std::array<std::array<std::uint8_t, kBadColumnBitBytes>, 2> slot_bits{};
  const auto slot = [&](std::size_t j) { return slots.data() + j * 2 * kSlotEntries; };
  for (std::size_t j = 0; j < kZotPlanes; ++j) {
    if (len[j] == 0) std::fill_n(slot(j), 2 * kSlotEntries, 0xFF);
    else std::memcpy(slot(j), table + kZotBadColumns + 2 * first[j], 2 * (len[j] - 1));
  }
  // Planes from 2 up keep their length, but their slot lacks the last entry, so that entry goes
  // back as zero.
  std::array<std::uint32_t, kZotPlanes> new_len = len;
  for (std::size_t j = 0; j < 2; ++j) {
    if (len[j] == 0) continue;  // no plane: no entries to rebuild
    std::uint16_t out = 0;
    if (BootBadColumnUseMaxEcc(slot(j), slot_bits[j].data(), b.bmECCMode(), table[kZotMaxEccFlags], &out) == 0)
      return refuse(u"Sector indexes out of order.");
    new_len[j] = out;
  }

  // The new layout, checked whole before anything is written. A plane whose
  // slot the rewrite left as it was keeps its entries and index; the running
  // total passes over it.
  struct Placed {
    bool rewrite = false;
    std::uint32_t start = 0;
  };
  std::array<Placed, kZotPlanes> placed{};
  std::array<std::uint32_t, kZotPlanes> new_first = first;
  std::uint32_t total = 0;
  for (std::size_t j = 0; j + 1 < kZotPlanes; ++j) {
    if (new_len[j] == 0) {
      if (len[j] == 0) continue;
      if (total != (j == 0 ? 0 : new_first[j])) return refuse(u"Rebuilt plane runs into a kept plane.");
      total = first[j + 1];
      continue;
    }
    placed[j].rewrite = true;
    // Starts follow the rebuilt lengths: if plane 0 grows from 40 to 44 entries and plane 1 has
    // 50, plane 1 starts at 44 and the next index becomes 94.
    placed[j].start = j == 0 ? 0 : new_first[j];
    if (placed[j].start + new_len[j] > kZotBadColumnEntries) return refuse(u"Bad column entries leave the table.");
    total += new_len[j];
    if (total > kZotBadColumnEntries) return refuse(u"Bad column entries leave the table.");
    new_first[j + 1] = total;
  }

  std::uint8_t* entries = table + kZotBadColumns;
  const bm::Bits bits(table + kZotBadColumnBits, kBadColumnBitBytes);
  for (std::size_t j = 0; j + 1 < kZotPlanes; ++j) {
    if (!placed[j].rewrite) continue;
    std::memcpy(entries + 2 * placed[j].start, slot(j), 2 * new_len[j]);
    qv::PutBe16(table + kZotCount + 2 * j, static_cast<std::uint16_t>(new_len[j]));
    qv::PutBe16(table + kZotFirst + 2 * (j + 1), static_cast<std::uint16_t>(new_first[j + 1]));
    if (j < 2) {
      const bm::Bits rebuilt(slot_bits[j].data(), kBadColumnBitBytes);
      // Bits in the slot count from the plane's own first entry, so they are shifted by its start.
      // The layout check keeps the index below 1,024.
      for (std::uint32_t e = 0; e < new_len[j]; ++e)
        if (rebuilt.Get(e)) bits.Set(placed[j].start + e);
    }
  }
  // Indexes past the last plane go to zero, including the one that marked its end. From here its
  // length is known only from the count, and a second run would take that plane as empty.
  for (std::size_t j = planes; j < kZotPlanes; ++j) qv::PutBe16(table + kZotFirst + 2 * j, 0);
  return 1;
}

// All checks come before the first write, so a return of 0 leaves the sort-out buffer as it was.
int CDgInitK641::DoReconstructSortOutDataBySortingTbl(const std::uint8_t* table) {
  if (table == nullptr || m_pstBoot == nullptr || m_pstSortInfo == nullptr) return 0;
  const qv::BootInfo b = Boot();
  const auto refuse = [this](const char16_t* why) {
    DbgTcharPrint(u"[DoReconstructSortOutDataBySortingTbl] %s\n", why);
    return 0;
  };
  std::uint32_t entries = 0;
  for (std::size_t j = 0; j < kZotPlanes; ++j) entries += qv::Be16(table + kZotCount + 2 * j);
  // Bounds the copy below to the 0x800 bytes of the bad-column area; counts 44 and 50 copy 94
  // entries, or 188 bytes.
  if (entries > kZotBadColumnEntries) return refuse(u"Bad column counts leave the table.");
  const bool eight_lc = Is3DClass();
  const std::uint32_t user = b.wUserPageNum(), strong = b.wStrongPageNum();
  const std::uint8_t* user_table = m_ppBootBufG0[qv::kBootEntryUserPage];
  const std::uint8_t* strong_table = m_ppBootBufG0[qv::kBootEntryStrongPage];
  if (eight_lc ? (user > kPageListEntries || strong > kPageListEntries || strong_table == nullptr)
               : user_table == nullptr)
    return refuse(u"Page counts leave the page tables.");

  std::uint8_t* s = m_bSortOutBuf;
  std::memcpy(s + so::kPlaneMap, table + kZotPlaneMap, kPlaneMapBytes);
  // 32 bytes take in both the eight starts and the eight counts, which lie back to back in the
  // table.
  std::memcpy(s + so::kBadColumnFirst, table + kZotFirst, 32);
  std::memcpy(s + so::kBadColumns, table + kZotBadColumns, 2 * entries);
  std::memcpy(s + so::kBadColumnBits, table + kZotBadColumnBits, kBadColumnBitBytes);
  std::memcpy(s + so::kImportHeader, table + kZotHeader880, 16);
  s[so::kEccMode] = table[kZotEccMode];
  std::memcpy(s + so::kRBFailFlash, table + kZotHeader81B, 5);

  // The area at 0x2000 changes role with the flash: on the 3D class it holds the SLC levels and
  // the main levels come from 0xA000, otherwise it holds the main levels itself.
  if (eight_lc) {
    std::memcpy(s + so::kEccLevels, table + kZot8LCEccLevels, kEccLevelBytes);
    std::memcpy(s + so::kSlcEccLevels, table + kZotEccLevels, kEccLevelBytes);
  } else {
    std::memcpy(s + so::kEccLevels, table + kZotEccLevels, kEccLevelBytes);
  }

  const so::SortOutTable t = SortOut();
  t.SetBe16(so::kPagesPerBlock, b.wUserPageNum());
  t.SetByte(so::kSectorsPerPage, b.bSectorPerPage());
  if (eight_lc) t.SetBe16(so::kSlcPageCount, b.wStrongPageNum());
  const std::uint8_t fixed[] = {1, 1, 8, 0x42, 0x42, 15};
  // Six consecutive bytes starting at kOperationA, so the order of the array is the layout.
  std::memcpy(s + so::kOperationA, fixed, sizeof fixed);
  t.SetByte(so::kSortMode, eight_lc ? (m_pstSortInfo->bED3PseudoPlane != 0 ? 10 : 24) : 0);

  if (eight_lc) {
    // The 3D class uses every page in order, so its page table is simply 0, 1, 2 and on. The
    // strong table is already big-endian and is copied as it stands.
    for (std::uint32_t i = 0; i < user; ++i) t.SetBe16(so::kPageTable + 2 * i, static_cast<std::uint16_t>(i));
    std::memcpy(s + so::kSlcPageTable, strong_table, 2 * strong);
  } else {
    std::memcpy(s + so::kPageTable, user_table, kUserPageBytes);
  }
  return 1;
}
