// The decoding of a group-0 sort-out into the geometry the controller firmware
// runs with: BootInfo page counts, sectors, ECC mode and plane mode, the user and
// strong page tables of the host's boot buffer, the bad-column area and the plane
// bits of the CIS image. The sort-out is the source of truth; a second decoding
// of the same sort-out derives the same fields again.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "dginit_common/page_rules.h"
#include "dginit_k641/dginit_k641.h"
#include "dginit_k641/sort_out_table.h"

namespace {

namespace so = dginit_k641::sort_out;

// Entries are 16 bits wide, so the byte loops further down run to twice these counts: 8192 bytes
// for the user table and 2048 for the strong table.
constexpr std::size_t kUserEntries = 4096;
constexpr std::size_t kStrongEntries = 1024;
// 8192 and 2048 entries, the same figures at which the bit scans that fill the extended tables
// stop. The write index rises by at most one per scanned bit, so it cannot pass the end of either
// table.
constexpr std::size_t kExtUserEntries = 0x4000 / 2;
constexpr std::size_t kExtStrongEntries = 4096 / 2;
// Bit 10 sits just above the ten bits of a page number. A reader that wants the page has to mask
// with 0x03FF: 0x0403 is page 3 with the flag set.
constexpr std::uint16_t kUnusableWordLine = 0x0400;
// The boot buffer's bad-column area: entries, then their type bits.
constexpr std::size_t kBadColumnAreaBytes = qv::kBootBufferEntryBytes[qv::kBootEntryBadColumn];
constexpr std::uint32_t kPageModeThreshold = 96;

// Sort-out bytes of this decoding.
constexpr std::size_t kDummyPageBitmap = 0x0DE0;
constexpr std::size_t kBadColumnStarts = 0x0842;  // 7 x 16-bit

using dginit_common::PageList;

// The page each of the 88 word lines of the group-1 8LC table begins with.
constexpr std::array<std::uint16_t, 88> Group1WordLines() {
  std::array<std::uint16_t, 88> pages{};
  constexpr std::uint16_t kHead[8] = {0, 0, 0, 1, 1, 2, 3, 3};
  // The first eight entries are irregular; from there the page follows the index at a distance of
  // four, so entry 8 is 4 and entry 87 is 83.
  for (std::uint16_t n = 0; n < 88; ++n) pages[n] = n < 8 ? kHead[n] : static_cast<std::uint16_t>(n - 4);
  return pages;
}
constexpr std::array<std::uint16_t, 88> kGroup1WordLines = Group1WordLines();

// Plane factor of the native type byte.
std::uint32_t PlaneFactor(std::uint8_t card_mode) {
  // The types that DoDecideVXType picks in mode 1 (1, 4, 7) have factor 1 and those of mode 2 (2,
  // 5, 8) have factor 2. The 0 for an unknown type is a signal: ScalePageCounts then finds a zero
  // product and refuses the geometry.
  switch (card_mode) {
    case 2: case 5: case 8: return 2;
    case 3: case 6: case 9: return 4;
    case 1: case 4: case 7: case 13: case 14: case 15: return 1;
    default: return 0;
  }
}

// Integer division of zones by planes can give 0, as 2 zones over 4 planes does; the stored zone
// count must still be at least one.
std::uint8_t AtLeastOne(std::uint32_t v) { return static_cast<std::uint8_t>(std::max<std::uint32_t>(v, 1)); }

void SetBit(std::uint8_t& b, unsigned bit, bool on) {
  b = static_cast<std::uint8_t>(on ? b | (1u << bit) : b & ~(1u << bit));
}

// Multiplies a group's page counts by the plane factor of its native type; false
// when one of them would be 0 or leave 16 bits.
bool ScalePageCounts(const qv::BootInfo& b, std::uint32_t factor) {
  const std::uint8_t vx = b.bVX_Card_Mode()[0];
  // Bit 3 of the card mode byte selects which count the plane page number follows: strong pages
  // when it is set (the SLC setting 0x0F), user pages when it is clear (the 8LC setting). The
  // callers therefore have to settle that byte before scaling.
  const std::uint32_t plane_pages = factor * ((vx & 0x08) != 0 ? b.wStrongPageNum() : b.wUserPageNum());
  const std::uint32_t user_pages = factor * b.wUserPageNum();
  const std::uint32_t strong_pages = factor * b.wStrongPageNum();
  // The three products are computed and tested in 32 bits before the first one is stored, so a
  // refusal leaves the counts as they were. With factor 4, 16384 pages give 65536 and fail; with
  // factor 2, 258 pages give 516 and pass.
  for (const std::uint32_t v : {plane_pages, user_pages, strong_pages})
    if (v == 0 || v > 0xFFFF) return false;
  // The counts are scaled in place, so a decoding may run this once after it has stored fresh
  // counts; a second run would multiply them again.
  b.wVX_PlanePageNum(static_cast<std::uint16_t>(plane_pages));
  b.wUserPageNum(static_cast<std::uint16_t>(user_pages));
  b.wStrongPageNum(static_cast<std::uint16_t>(strong_pages));
  return true;
}

}  // namespace

// Chooses the native type from the planes that VXPlane holds at the moment of the call, so a plane
// change has to be written first. In mode 2 with two planes the type becomes 5, for which
// PlaneFactor gives 2. With another plane count or mode the old type stays.
void CDgInitK641::DoDecideVXType() {
  if (m_pstBoot == nullptr) return;
  const qv::BootInfo b = Boot();
  int column = -1;
  switch (b.VXPlane()) {
    case 1: column = 0; break;
    case 2: column = 1; break;
    case 4: column = 2; break;
    default: break;
  }
  if (column < 0 || (m_bVXExtIntMode != 1 && m_bVXExtIntMode != 2)) return;
  static constexpr std::uint8_t kType[2][3] = {{1, 4, 7}, {2, 5, 8}};
  b.bCardMode(kType[m_bVXExtIntMode - 1][column]);
}

// Writes m_stStatus on failure and leaves it alone otherwise, so the caller must set it to success
// beforehand and test xResult afterwards. The checks do not stop at the first failure: a later one
// overwrites the code of an earlier one.
void CDgInitK641::DoCheckFWLimitation(std::uint8_t group) {
  std::uint8_t* info = group == 1 ? m_pstBootG1 : m_pstBoot;
  const so::SortOutTable t = SortOut().Group(group == 1 ? 1 : 0);
  if (t.Be16(so::kPagesPerBlock) < 16) {
    DbgTcharPrint(u"[DoCheckFWLimitation] Good page number is less than %d\n", 16);
    m_stStatus = {0, STEP_SORT_CHECK, DG_NOT_ENOUGH_PAGE_PER_BLOCK};
  }
  // The 16-page minimum above needs the sort-out alone; the checks below compare with the BootInfo
  // of group 0 or 1 and need that buffer.
  if (group > 1 || info == nullptr) return;
  const qv::BootInfo b = BootOf(info);
  // The count comes from the sorting library: a block never holds more pages
  // than the flash gives it, and the capacity built on the count must fit
  // what the good blocks hold.
  if (t.Be16(so::kPagesPerBlock) > b.wPagePerBlock()) {
    DbgTcharPrint(u"[DoCheckFWLimitation] Good page number %d is more than the %d pages of a block\n",
                  t.Be16(so::kPagesPerBlock), b.wPagePerBlock());
    m_stStatus = {0, STEP_SORT_CHECK, DG_NOT_ENOUGH_PAGE_PER_BLOCK};
  }
  // bSectorPerPage already has to hold the value from the sort-out here, which is why both
  // decodings store it before they call this method.
  if (b.bSectorPerPage() < b.bFS_SectorPerPlane()) {
    DbgTcharPrint(u"[DoCheckFWLimitation] Do not support sector mode, currently\n");
    m_stStatus = {0, STEP_SORT_CHECK, DG_NOT_SUPPORT_VX_TYPE};
  }
  if (b.bSectorPerPage() < 8) {
    DbgTcharPrint(u"[DoCheckFWLimitation] Good sector number is less than %d\n", 8);
    m_stStatus = {0, STEP_SORT_CHECK, DG_PLANE_SIZE_LESS_2K};
  }
}

// Fills the user page table of a group from its half of the sort-out, which holds either a
// finished page list or a bitmap with one bit per page. A bitmap with bits 0, 1 and 5 set becomes
// the list 0, 1, 5. On B27 flash the extended table is filled as well, even when the group has no
// user table.
void CDgInitK641::DoTransformSortOut2UserPageTbl(int group) {
  const so::SortOutTable t = SortOut().Group(group);
  const std::uint16_t count = t.Be16(so::kPagesPerBlock);
  if ((DoCheckB27AFlash() || DoCheckB27BFlash()) && m_pstExtendedPageTbl != nullptr) {
    const PageList ext(reinterpret_cast<std::uint8_t*>(m_pstExtendedPageTbl->wUserPageTbl), kExtUserEntries);
    const std::uint16_t wanted = SortOut().Be16(so::kPagesPerBlock);
    std::size_t n = 0;
    for (std::uint32_t i = 0; i < 8192 && n < wanted; ++i)
      if (SortOut().Bit(so::kPageTable, i)) ext.Set(n++, static_cast<std::uint16_t>(i));
  }
  const auto& entries = group == 1 ? m_ppBootBufG1 : m_ppBootBufG0;
  const PageList user(entries[qv::kBootEntryUserPage], kUserEntries);
  if (user.data() == nullptr) return;
  // Both flags have to be clear for the list form; one of them set means a bitmap. The list is
  // copied byte for byte and is not cut at the page count.
  if (!t.Flag(so::kExtraFlags, 4) && !t.Flag(so::kPageListForm, 0)) {
    // The sort-out half holds the page list itself.
    for (std::size_t i = 0; i < 2 * kUserEntries; ++i) user.data()[i] = t.Byte(so::kPageTable + i);
    return;
  }
  // Entries behind the last good page stay 0, which is also a valid page number, so the length of
  // the list has to be taken from the page count and not from the table.
  user.Fill(0);
  std::size_t n = 0;
  // The scan ends at page 4096 or as soon as the expected number of pages is found, so surplus
  // bits in the bitmap are ignored.
  for (std::uint32_t i = 0; i < kUserEntries && n < count; ++i)
    if (t.Bit(so::kPageTable, i)) user.Set(n++, static_cast<std::uint16_t>(i));
}

// Fills the strong page table of a group from the SLC part of its sort-out half. Page numbers land
// in the table for the 3D class alone; for other flash the strong pages are derived later, by
// BuildStrongPageTblByCommonPages or the dummy-write tables.
void CDgInitK641::DoTransformSortOut2StrongPageTbl(int group) {
  const so::SortOutTable t = SortOut().Group(group);
  const std::uint16_t slc = t.Be16(so::kSlcPageCount);
  const bool is3d = Is3DClass();
  if ((DoCheckB27AFlash() || DoCheckB27BFlash()) && m_pstExtendedPageTbl != nullptr) {
    const PageList ext(reinterpret_cast<std::uint8_t*>(m_pstExtendedPageTbl->wStrongPageTbl), kExtStrongEntries);
    std::size_t n = 0;
    for (std::uint32_t i = 0; i < 2048 && n < slc; ++i)
      if (t.Bit(so::kSlcPageTable, i)) ext.Set(n++, static_cast<std::uint16_t>(i));
  }
  const auto& entries = group == 1 ? m_ppBootBufG1 : m_ppBootBufG0;
  const PageList strong(entries[qv::kBootEntryStrongPage], kStrongEntries);
  if (strong.data() == nullptr) return;
  // Here the list form depends on a single flag, unlike the user table, which also looks at the
  // extra flags. For flash outside the 3D class the list form leaves the table as it was.
  if (!t.Flag(so::kPageListForm, 0)) {
    if (is3d)
      for (std::size_t i = 0; i < 2 * kStrongEntries; ++i) strong.data()[i] = t.Byte(so::kSlcPageTable + i);
    return;
  }
  // Without SLC pages the table keeps its former contents; it is cleared when there is something
  // to decode.
  if (slc == 0) return;
  strong.Fill(0);
  if (!is3d) return;
  std::size_t n = 0;
  for (std::uint32_t i = 0; i < kStrongEntries && n < slc; ++i)
    if (t.Bit(so::kSlcPageTable, i)) strong.Set(n++, static_cast<std::uint16_t>(i));
}

// Builds both page tables for dummy-write flash and then the counts that go with them. The buffer
// passed in must span the whole sort-out area, both halves, because the group's half is selected
// inside it.
void CDgInitK641::DoSetDummyWriteMode(std::uint8_t* sort_out, int group) {
  DbgTcharPrint(u"[DoSetDummyWriteMode] Dummy Write Page Mode.\n");
  std::uint8_t* info = group == 1 ? m_pstBootG1 : m_pstBoot;
  if (info == nullptr || sort_out == nullptr) return;
  const qv::BootInfo b = BootOf(info);
  const so::SortOutTable t =
      so::SortOutTable(std::span<std::uint8_t>(sort_out, kSortOutAreaBytes)).Group(group);
  const auto& entries = group == 1 ? m_ppBootBufG1 : m_ppBootBufG0;
  const PageList user(entries[qv::kBootEntryUserPage], kUserEntries);
  const PageList strong(entries[qv::kBootEntryStrongPage], kStrongEntries);

  DbgTcharPrint(u"[DoSetDummyWriteMode] Build Dummy Write Page Tbl as User Tbl.\n");
  const std::size_t bitmap = (group == 1 ? qv::kSortOutGroup1 : 0) + kDummyPageBitmap;
  dginit_common::DummyWriteTables tables;
  // The span runs from the group's bitmap to the end of the whole area, so its length shrinks by
  // the offset and reads through it stay bounded by the buffer.
  tables.bitmap = std::span<const std::uint8_t>(sort_out + bitmap, kSortOutAreaBytes - bitmap);
  tables.pages = b.wPagePerBlock();
  tables.user = user;
  tables.strong = strong;
  tables.copy_bytes = 2 * kStrongEntries;
  const bool random = b.bmRandomDummy() != 0;
  // The decoding of the user table is handed over as a callback, so the helper decides whether and
  // when the table is read from the sort-out again.
  const std::uint16_t dummy = dginit_common::BuildDummyWriteTables(
      tables, random, [&] { DoTransformSortOut2UserPageTbl(group); }, b.bVX_Card_Mode()[0]);
  // BootInfo gets at most eight first strong pages. The count comes from the SLC pages in random
  // mode and from the good pages otherwise: 258 good pages give 8, and 5 SLC pages give 5.
  const std::uint16_t first = std::min<std::uint16_t>(t.Be16(random ? so::kSlcPageCount : so::kPagesPerBlock), 8);
  // In random mode the dummy pages have a count of their own and the user and strong counts come
  // straight from the sort-out. Otherwise the user table includes the dummy writes, so its length
  // is the helper's result and the good pages become the strong count.
  if (random) {
    b.wDummyPageNum(dummy);
    b.wUserPageNum(t.Be16(so::kPagesPerBlock));
    b.wStrongPageNum(t.Be16(so::kSlcPageCount));
  } else {
    b.wUserPageNum(dummy);
    b.wStrongPageNum(t.Be16(so::kPagesPerBlock));
  }
  b.bFirstStrongPageNum(static_cast<std::uint8_t>(first));
  for (std::size_t i = 0; i < first; ++i) b.wFirstStrongPage(i, strong.Get(i));
  DbgTcharPrint(u"[DoSetDummyWriteMode] Build Dummy Write Page Tbl Done.\n");
}

_stDll_Status_K641 CDgInitK641::DoScanCheckParam(std::uint32_t, int) {
  // Success is set first because DoCheckFWLimitation reports failures and nothing else.
  m_stStatus = {1, STEP_SORT_CHECK, 0};
  if (m_pstBoot == nullptr) {
    m_stStatus = {0, STEP_SORT_CHECK, DG_LOAD_MEMORY_ERROR};
    return m_stStatus;
  }
  // A view on the host's boot buffer: though b is const, its setters write into that buffer, and p
  // addresses the same bytes for fields reached by offset. A failure further down does not roll
  // back what was already written.
  const qv::BootInfo b = Boot();
  std::uint8_t* p = b.bytes().data();
  const so::SortOutTable t = SortOut();
  const std::uint16_t pages = t.Be16(so::kPagesPerBlock);
  const std::uint16_t slc = t.Be16(so::kSlcPageCount);
  const bool is3d = Is3DClass();
  const bool b27 = DoCheckB27AFlash() || DoCheckB27BFlash();
  const std::uint8_t host_flags = m_pstSortInfo != nullptr ? m_pstSortInfo->bFlags : 0;
  std::uint8_t* cis = CIS();
  const auto cis_bit = [cis](std::size_t at, unsigned bit, bool on) {
    if (cis != nullptr) SetBit(cis[at], bit, on);
  };
  const PageList user(m_ppBootBufG0[qv::kBootEntryUserPage], kUserEntries);
  const PageList strong(m_ppBootBufG0[qv::kBootEntryStrongPage], kStrongEntries);
  // A reference into BootInfo, so each later change of vx is stored at once and is what
  // ScalePageCounts reads when it tests bit 3.
  std::uint8_t& vx = b.bVX_Card_Mode()[0];

  // 2-3: ECC mode, sectors and the scan marks.
  const std::uint8_t ecc = t.Byte(so::kEccMode) & 0x0F;
  const std::uint8_t f_type = b.Flash_Type();
  const bool type_458 = f_type == 4 || f_type == 5 || f_type == 8 || DoCheckHynixMLC_3DNAND();
  // The old ECC mode must be compared before the new one is stored below. The second condition is
  // met by more than 16384 blocks in all: 4096 blocks per CE in 8 CE groups make 32768. The flag
  // is raised here and not cleared.
  if (b.bmECCMode() != ecc || (type_458 && std::uint32_t{GetPhysicalBlkCntPerCE()} * CEGroups() > 0x4000))
    Enable_Sector_Index = 1;
  b.bmECCMode(ecc);
  p[499] = p[500] = m_bAllowEcc;
  b.bSectorPerPage(t.Byte(so::kSectorsPerPage));
  b.bmFSScanMark(1);
  b.bmEnbadColumn(1);
  b.bmOptScanMark(1);

  // 4-5: the page tables.
  DoTransformSortOut2UserPageTbl(0);
  DoTransformSortOut2StrongPageTbl(0);
  // B27 flash gets another layout in the same two buffers: bitmaps with lookup lists instead of
  // plain page lists. The lists that the two calls above wrote there are wiped, while the extended
  // tables they filled serve as the source of page numbers.
  if (b27 && m_pstExtendedPageTbl != nullptr && user.data() != nullptr && strong.data() != nullptr) {
    const std::uint8_t* ext_user = reinterpret_cast<const std::uint8_t*>(m_pstExtendedPageTbl->wUserPageTbl);
    std::uint8_t* ext_strong = reinterpret_cast<std::uint8_t*>(m_pstExtendedPageTbl->wStrongPageTbl);
    std::uint8_t* u = user.data();
    std::uint8_t* s = strong.data();
    std::fill(u, u + 2 * kUserEntries, 0);
    std::fill(s, s + 2 * kStrongEntries, 0);
    // The lookup lists written afterwards cut into this copy. In 8LC mode they start at 0x300,
    // which leaves 768 bytes of the bitmap, pages 0 to 6143. The ranks are counted from the
    // sort-out itself, so the overlap does not disturb them.
    for (std::size_t i = 0; i < 0x800; ++i) u[i] = t.Byte(so::kPageTable + i);
    // The SLC bitmap follows 8 extended entries: its last 16 bytes find no room.
    std::memcpy(s, ext_strong, 16);
    for (std::size_t i = 0; i < 2 * kStrongEntries - 16; ++i) s[16 + i] = t.Byte(so::kSlcPageTable + i);
    // Rank tables of a page bitmap: for every set bit whose rank is a multiple of
    // `step` the bitmap byte of the page at rank / step (words of `width` bytes),
    // and for every page the running count at entry page / 8.
    const auto ranks = [&](std::size_t bitmap, std::uint32_t n, std::uint32_t step, std::size_t width,
                           std::uint8_t* list, std::size_t list_bytes, std::uint8_t* counts,
                           std::size_t count_bytes) {
      std::fill(list, list + list_bytes, 0);
      std::fill(counts, counts + count_bytes, 0);
      std::uint32_t rank = 0;
      for (std::uint32_t page = 0; page < n; ++page) {
        if (t.Bit(bitmap, page)) {
          // With step 3 and all pages good, ranks 0, 3, 6 and 9 fill entries 0 to 3. Rank 9 is
          // page 9, which lies in bitmap byte 1, so entry 3 holds 1 while the entries before it
          // hold 0.
          if (rank % step == 0) {
            const std::size_t at = (rank / step) * width;
            const std::uint32_t index = page / 8;
            // The lists have a fixed room inside the boot buffer; a rank whose entry would lie
            // behind it is dropped and not written over the count table that follows.
            if (width == 2 && at + 2 <= list_bytes) {
              list[at] = static_cast<std::uint8_t>(index >> 8);
              list[at + 1] = static_cast<std::uint8_t>(index);
            } else if (width == 1 && at < list_bytes) {
              list[at] = static_cast<std::uint8_t>(index);
            }
          }
          ++rank;
        }
        // The eight pages of a bitmap byte write the same entry, and the last one wins, so the
        // entry holds the good pages up to the end of that byte: with all pages good, 8 in entry 0
        // and 16 in entry 1.
        const std::size_t at = std::size_t{page / 8} * 2;
        if (at + 2 <= count_bytes) {
          counts[at] = static_cast<std::uint8_t>(rank >> 8);
          counts[at + 1] = static_cast<std::uint8_t>(rank);
        }
      }
    };
    const std::uint32_t ppb = b.wPagePerBlock();
    if (In8LCMode()) {
      // List and counts lie back to back: 0x300 plus 3584 bytes is 0x1100. The 1536 count bytes
      // are 768 entries of eight pages, which cover the same 6144 pages as the bitmap left in
      // front of them.
      ranks(so::kPageTable, std::min<std::uint32_t>(ppb, 8192), 3, 2, u + 0x300, 3584, u + 0x1100, 1536);
      ranks(so::kSlcPageTable, std::min<std::uint32_t>(ppb / 3, 8192), 2, 1, s + 0x100, 1024, s + 0x500, 512);
    } else {
      // Outside 8LC mode the strong pages are the user pages, so the extended strong table takes
      // the first 1024 entries of the extended user table.
      std::memcpy(ext_strong, ext_user, 2048);
      // The first eight page numbers stand in front of the bitmap, which therefore starts at byte
      // 16, the same arrangement as in the strong buffer above.
      std::memcpy(u, ext_user, 16);
      for (std::size_t i = 0; i < 0x800; ++i) u[16 + i] = t.Byte(so::kPageTable + i);
      ranks(so::kPageTable, std::min<std::uint32_t>(ppb / 3, 8192), 2, 1, u + 0x100, 1024, u + 0x500, 512);
    }
  }

  // 6: what the firmware cannot run with.
  DoCheckFWLimitation(0);
  // The code set by the check is passed on unchanged; the plane mode and the counts have not been
  // touched yet.
  if (m_stStatus.xResult != 1) return m_stStatus;

  // 7-8.
  if (pages > 15) {
    b.bmPageModeOver15(0);
    bool decision = false;
    // The decision is made for 3D flash whose good sectors do not fill a plane, and then follows
    // the inverse of flag 2 of the sort mode.
    if (is3d && b.bSectorPerPage() != b.bFS_SectorPerPlane()) decision = !t.Flag(so::kSortMode, 2);
    b.bmPlaneDecision(decision);
  }
  // BootInfo receives the attribute as the sort-out has it. The host flags applied below change
  // the member alone, and it is the member that DoUpdateMultiPlaneParam and DoScanCheckParamGroup1
  // use to choose the planes.
  m_bSortOutAttr = t.Byte(so::kSortMode);
  b.bSortOutAttr(m_bSortOutAttr);

  const std::uint32_t fs_planes = b.FSPlane();
  // +57 and +60 from the native planes.
  const auto sectors = [&] { b.bVX_SectorPerPage(static_cast<std::uint8_t>(b.bSectorPerPage() * b.bVX_Plane())); };
  const auto zones = [&] {
    const std::uint32_t vxp = b.VXPlane();
    // The division is done first and in whole numbers: 4 flash planes run as 2 double the zones of
    // a die, and more native planes than flash planes give 0. The test for 0 planes guards the
    // division.
    b.bVX_ZonePerCE(static_cast<std::uint8_t>(vxp == 0 ? 0 : b.bZonePerDie() * (fs_planes / vxp)));
  };
  const auto settle = [&] {
    sectors();
    zones();
  };
  const auto cis_planes = [&](bool multi) {
    cis_bit(0, 0, !multi);
    cis_bit(0, 1, multi);
  };
  // The native fields of the planes VXPlane already holds.
  const auto keep_planes = [&] {
    const std::uint32_t vxp = b.VXPlane();
    // The plane count comes first because settle multiplies the sectors by it; the type follows
    // from VXPlane.
    b.bVX_Plane(static_cast<std::uint8_t>(vxp));
    b.bVX_ZonePerCEGrp(AtLeastOne(vxp == 0 ? 0 : b.bFS_ZonePerCE_1P() / vxp));
    settle();
    DoDecideVXType();
    cis_planes(vxp != 1);
  };
  const auto first_strong = [&](std::size_t n, const PageList& from, bool clear_flags) {
    n = std::min<std::size_t>(n, 8);
    b.bFirstStrongPageNum(static_cast<std::uint8_t>(n));
    // The mask strips the unusable flag and anything above it, leaving the bare page number for
    // the firmware.
    for (std::size_t i = 0; i < n; ++i)
      b.wFirstStrongPage(i, clear_flags ? static_cast<std::uint16_t>(from.Get(i) & 0x03FF) : from.Get(i));
  };

  if (is3d) {
    // 9: the plane mode.
    if ((m_bSortOutAttr & 0x02) != 0) {
      // The host can turn the pseudo-plane mode off. An attribute of 0x03 becomes 0x01 with host
      // flag 0x01 and 0x00 with flag 0x02; given both, flag 0x02 decides. With bit 1 gone, the
      // choice below falls to bit 4 or to one plane.
      if ((host_flags & 0x01) != 0) m_bSortOutAttr = static_cast<std::uint8_t>((m_bSortOutAttr & ~0x02) | 0x01);
      if ((host_flags & 0x02) != 0) m_bSortOutAttr = static_cast<std::uint8_t>(m_bSortOutAttr & ~0x03);
    }
    if ((m_bSortOutAttr & 0x02) != 0) {
      DbgTcharPrint(u"[DoScanCheckParam] ED3_OBP_3D with pseudo plane\n");
      if (b.VXPlane() != 2) {
        DbgTcharPrint(u"[DoScanCheckParam] ED3_OBP_3D with pseudo plane : Change to 2 plane mode\n");
        b.VXPlane(2);
        b.bVX_Plane(2);
        b.bVX_ZonePerCEGrp(AtLeastOne(b.bFS_ZonePerCE_1P() / 2u));
        DoDecideVXType();
      }
      // Four planes need both the host's request and a flash with four planes. The zones are
      // computed from bFS_ZonePerCE_1P again and not from the halved value above: 8 zones give 2
      // here, not 1.
      if (m_pstSortInfo != nullptr && m_pstSortInfo->bPlaneRequest == 2 && fs_planes == 4) {
        DbgTcharPrint(u"[DoScanCheckParam] ED3_OBP_3D with pseudo plane : Change to 4 plane mode\n");
        b.VXPlane(4);
        b.bVX_Plane(4);
        b.bVX_ZonePerCEGrp(AtLeastOne(b.bFS_ZonePerCE_1P() / 4u));
        DoDecideVXType();
      }
      settle();
      cis_planes(true);
    } else if ((m_bSortOutAttr & 0x10) != 0) {
      DbgTcharPrint(u"[DoScanCheckParam] ED3_OBP_3D without pseudo plane: Change to %d plane mode.\n", b.VXPlane());
      keep_planes();
    } else {
      if (b.VXPlane() != 1) {
        DbgTcharPrint(u"[DoScanCheckParam] ED3_OBP_3D with pseudo plane : force to change to 1 plane mode. \n");
        b.VXPlane(1);
        b.bVX_Plane(1);
        // Against the one-plane figure of the flash, this mode doubles the zones where the
        // two-plane mode halves them: 4 becomes 8 here and 2 there.
        b.bVX_ZonePerCEGrp(static_cast<std::uint8_t>(b.bFS_ZonePerCE_1P() * 2));
        zones();
        DoDecideVXType();
      }
      // Outside the condition, because the sectors per page were read from the sort-out above and
      // may have changed even when the flash already ran with one plane.
      sectors();
      cis_planes(false);
    }

    // 10: the page tables.
    if (In8LCMode()) {
      if (p[147] == 0xDA) p[148] = 0xDF;
      b.wUserPageNum(pages);
      // The SLC pages are written three times each into the user table and
      // flagged in the strong table: a count the tables cannot hold is refused
      // like one the host's strong table cannot hold.
      if ((m_wOrgStrongPageNum < slc && m_bVXExtIntMode != 2) || slc > kStrongEntries) {
        DbgTcharPrint(u"[DoScanCheckParam] ED3_OBP_3D : 8LC mode SLC page number uncorrect\n");
        m_stStatus = {0, STEP_SORT_CHECK, DG_ED3_SLC_PAGE_NUM_UNCORRECT};
        return m_stStatus;
      }
      b.wStrongPageNum(slc);
      const std::size_t first = slc > 7 ? 8 : slc;
      if (b27 && m_pstExtendedPageTbl != nullptr) {
        b.bFirstStrongPageNum(static_cast<std::uint8_t>(first));
        // On B27 flash the strong buffer holds a bitmap behind its first entries by now, so the
        // page numbers are taken from the extended table. All eight entries are copied, whatever
        // bFirstStrongPageNum says.
        std::memcpy(p + qv::boot_info_offset::wFirstStrongPage, m_pstExtendedPageTbl->wStrongPageTbl, 16);
      } else {
        first_strong(first, strong, true);
      }
      // This flag marks word lines that the plain threefold scheme below does not describe, so
      // they are worked out per flash model. B27 needs nothing here, as its tables were built
      // above.
      if (t.Flag(so::kExtraFlags, 4)) {
        if (DoCheckB95Flash())
          DoCalculateB95_WL();
        else if (DoCheckB05AFlash())
          DoCalculateB05A_WL();
        else if (!b27)
          DoHandleAsymmetricWL();
      } else {
        if (b.ED3_TYPE() == 3 || b.ED3_TYPE() == 4 || f_type == 6) {
          DoTransformSortOut2UserPageTbl(0);
        } else {
          user.Fill(0);
          // Strong pages 0 and 2 become the user entries 0, 0, 0, 2, 2, 2. This has to come before
          // the flagging below, or the flag bit would be copied into the user table.
          for (std::size_t i = 0; i < slc; ++i)
            for (std::size_t r = 0; r < 3; ++r) user.Set(3 * i + r, strong.Get(i));
        }
        const std::size_t org = std::min<std::size_t>(m_wOrgStrongPageNum, kStrongEntries);
        std::size_t j = 0;
        // Flags each word line i that is missing from the ascending strong list, with j as cursor
        // on the next good page. For a list 0, 1, 3 and 5 word lines, i = 2 lies below page 3 and
        // is flagged; i = 3 meets it and moves j on; i = 4 finds the zero fill behind the list and
        // is flagged too.
        for (std::size_t i = 0; i < org; ++i) {
          // The cursor often points at an entry that this loop has just flagged, so the flag must
          // be masked off before the comparison.
          std::uint32_t limit = strong.Get(j) & 0x03FFu;
          // A 0 behind the first entry is the fill at the end of the list and not page 0. Raising
          // the limit to the full count flags the remaining word lines.
          if (limit == 0 && j > 0) limit = m_wOrgStrongPageNum;
          if (i < limit)
            strong.Set(i, static_cast<std::uint16_t>(strong.Get(i) | kUnusableWordLine));
          else
            ++j;
        }
      }
      // Sets the low four bits to 7. With bit 3 clear, ScalePageCounts derives the plane page
      // number from the user pages.
      vx = static_cast<std::uint8_t>(((vx | 0x03) & ~0x08) | 0x04);
      DbgTcharPrint(u"[DoScanCheckParam] ED3_OBP_3D : Build 8LC mode user/strong tbl done\n");
      cis_bit(3, 1, false);
    } else {
      p[148] = 0;
      b.wUserPageNum(pages);
      b.wStrongPageNum(pages);
      // In SLC mode a good page is user page and strong page at once, so the strong table repeats
      // the user table, cut at 1024 entries, and marks the rest with 0xFFFF.
      for (std::size_t i = 0; i < kStrongEntries; ++i) strong.Set(i, i < pages ? user.Get(i) : 0xFFFF);
      first_strong(pages, strong, false);
      vx = static_cast<std::uint8_t>(vx | 0x0F);
      cis_bit(3, 1, true);
      DbgTcharPrint(u"[DoScanCheckParam] ED3_OBP_3D : Build SLC strong page table done.\n");
    }
    // The host can ask for the SLC setting even after the 8LC branch. Tables and counts stay as
    // that branch built them, but bit 3 now makes the plane page number follow the strong count.
    if ((host_flags & 0x04) != 0) {
      p[148] = 0;
      vx = static_cast<std::uint8_t>(vx | 0x0F);
      cis_bit(3, 1, true);
    }
  } else {
    // 11.
    DbgTcharPrint(u"[DoScanCheckParam] Non ED3_OBP_3D : Update VX parameters\n");
    keep_planes();
    // Either of these two special-case bits selects the dummy-write tables, which bring their own
    // page counts, instead of the search for common pages.
    if ((b.bSpecialCaseFlag() & 0x60) != 0) {
      DoSetDummyWriteMode(m_bSortOutBuf, 0);
    } else {
      DbgTcharPrint(u"[DoScanCheckParam] Non ED3_OBP_3D : Build strong page tbl.\n");
      if (BuildStrongPageTblByCommonPages(0, pages, IsTwoGroup() ? 2048 : kStrongEntries * 4, kPageModeThreshold))
        DbgTcharPrint(u"[DoScanCheckParam] Non ED3_OBP_3D : Block mode and build strong page table done.\n");
      else
        DbgTcharPrint(u"[DoScanCheckParam] Non ED3_OBP_3D : Page mode and build strong page table done.\n");
    }
  }

  // 12: MLC internal copy-back runs on the SLC pages.
  if (b.bmMLCInternalCB() != 0) {
    DbgTcharPrint(u"[DoScanCheckParam] Special case - MLC IntCopyBack is enabled.\n");
    // Replaces whatever strong count the branches above stored. It has to stand before the
    // scaling, since the count from the sort-out is not yet multiplied by the plane factor.
    b.wStrongPageNum(slc);
    first_strong(slc, strong, false);
    vx = static_cast<std::uint8_t>(((vx | 0x03) & ~0x08) | 0x04);
  }

  // 13: page counts of the native type. A count the 16-bit fields cannot hold,
  // or none at all (a type without a plane factor), is a geometry the firmware
  // cannot run: later steps divide by these counts.
  if (!ScalePageCounts(b, PlaneFactor(b.bCardMode()))) {
    m_stStatus = {0, STEP_SORT_CHECK, DG_NOT_SUPPORT_VX_TYPE};
    return m_stStatus;
  }

  // 14-15.
  SetFrameAndBadColumnParams(0);

  // 16.
  if (IsTwoGroup() && m_pstBootG1 != nullptr) {
    const qv::BootInfo g1 = BootG1();
    g1.bSpecialCaseFlag(b.bSpecialCaseFlag());
    g1.bFlashFlags(b.bFlashFlags());
  }
  m_stStatus = {1, STEP_SORT_CHECK, 0};
  return m_stStatus;
}

// The strong pages of a non-3D group that its user pages hold too, cut at
// `cut`: with a whole block of user pages the strong table (block mode, 1),
// else page mode (0) with the common pages as strong table from `threshold` on.
int CDgInitK641::BuildStrongPageTblByCommonPages(int group, std::uint16_t pages, std::size_t cut,
                                                 std::size_t threshold) {
  // Without a BootInfo the result is 0, the same value as for page mode.
  std::uint8_t* info = group == 1 ? m_pstBootG1 : m_pstBoot;
  if (info == nullptr) return 0;
  const qv::BootInfo b = BootOf(info);
  const auto& entries = group == 1 ? m_ppBootBufG1 : m_ppBootBufG0;
  const PageList user(entries[qv::kBootEntryUserPage], kUserEntries);
  const PageList strong(entries[qv::kBootEntryStrongPage], kStrongEntries);
  b.wUserPageNum(pages);
  dginit_common::CommonPageRule rule;
  rule.pages = pages;
  rule.flash_pages = b.wPagePerBlock();
  // The strong count still stored in BootInfo is an input of the rule, so it has to be read before
  // the result overwrites it below.
  rule.strong_count = b.wStrongPageNum();
  rule.cut = cut;
  rule.threshold = threshold;
  rule.pad = 0xFFFF;
  rule.copy_bytes = 2 * kStrongEntries;
  const dginit_common::CommonPageResult r =
      dginit_common::BuildStrongPageTblByCommonPages(user, strong, rule, b.bVX_Card_Mode()[0]);
  b.wStrongPageNum(r.strong_count);
  b.bFirstStrongPageNum(static_cast<std::uint8_t>(r.first_count));
  for (std::size_t i = 0; i < r.first_count; ++i) b.wFirstStrongPage(i, r.first[i]);
  return r.block_mode ? 1 : 0;
}

// The ECC frame, the fixed parameters, the bad-column area and the plane map of
// a group, from its half of the sort-out.
void CDgInitK641::SetFrameAndBadColumnParams(int group) {
  // Has to run after ScalePageCounts, because the frame below is chosen by comparing page counts
  // that already include the plane factor.
  std::uint8_t* info = group == 1 ? m_pstBootG1 : m_pstBoot;
  if (info == nullptr) return;
  const qv::BootInfo b = BootOf(info);
  std::uint8_t* p = info;
  const so::SortOutTable t = SortOut().Group(group == 1 ? 1 : 0);
  const bool is3d = Is3DClass();
  const auto& entries = group == 1 ? m_ppBootBufG1 : m_ppBootBufG0;
  // The ECC frame.
  b.bRBFailFlag(t.Byte(so::kRBFailFlash));
  // These defaults hold unless the host asks for an extra page and neither the frame exception nor
  // mode 2 rules it out.
  p[490] = 1;
  p[87] = 1;
  p[86] = 16;
  if (m_pstSortInfo != nullptr && m_pstSortInfo->nExtraPage != 0 && b.bmEccFrameException() == 0 &&
      m_bVXExtIntMode != 2) {
    // Good sectors that do not fill a plane, or a user count that differs from the block, raise
    // the factor to 3. As the count is scaled, 258 good pages with factor 2 are compared as 516.
    if (b.bSectorPerPage() != b.bFS_SectorPerPlane() || b.wUserPageNum() != b.wPagePerBlock()) p[87] = 3;
    const std::uint32_t reference =
        (is3d && m_bED3PseudoPlane != 0) || b.bmHiddenPageMode() != 0 ? b.wStrongPageNum() : b.wUserPageNum();
    // The limit is 32 pages with factor 1 and 96 with factor 3, so 80 reference pages give 16 in
    // the first case and 8 in the second.
    p[86] = reference < std::uint32_t{p[490]} * p[87] * 32 ? 8 : 16;
  }

  // 15: fixed parameters, the bad-column area and the plane map.
  const std::uint8_t spp = b.bSectorPerPage();
  // Up to 16 sectors the half is reduced by one: 16 gives 7, while 18 gives 9 and 32 gives 16.
  b.bHalfSectorPerPage(static_cast<std::uint8_t>(spp / 2 - (spp <= 16 ? 1 : 0)));
  b.bmOptScanMark(1);
  b.bmFSScanMark(1);
  p[262] = 5;
  p[232] = 0x40;
  p[233] = 0x00;
  if (std::uint8_t* area = entries[qv::kBootEntryBadColumn])
    for (std::size_t i = 0; i < kBadColumnAreaBytes; ++i) area[i] = t.Byte(so::kBadColumns + i);
  for (std::size_t i = 0; i < qv::BootInfo::wBadColumnSectStartCount; ++i)
    b.wBadColumnSectStart(i, t.Be16(kBadColumnStarts + 2 * i));
  for (std::size_t i = 0; i < 16; ++i) b.SortOutCopy820()[i] = t.Byte(so::kPlaneMap + i);
  // Moves the low half of the byte up and drops the old high half: 0x35 becomes 0x50.
  p[449] = static_cast<std::uint8_t>(p[449] << 4);
  // The sense is reversed: the flag in the sort-out switches the extended bad columns off.
  b.bmExtBadColumn(t.Flag(so::kSpecialCase, 7) ? 0 : 1);

}

// Brings the plane fields and CIS bits in line with the plane mode chosen earlier. It relies on
// m_bSortOutAttr as DoScanCheckParam left it, host flags included, and so has to run after that
// method.
void CDgInitK641::DoUpdateMultiPlaneParam(std::uint32_t capacity, std::uint32_t) {
  if (m_pstBoot == nullptr) return;
  const qv::BootInfo b = Boot();
  std::uint8_t* cis = CIS();
  const auto cis_planes = [cis](bool multi) {
    if (cis == nullptr) return;
    SetBit(cis[0], 0, !multi);
    SetBit(cis[0], 1, multi);
  };
  DoDecideVXType();
  if (!Is3DClass()) {
    DbgTcharPrint(u"[DoUpdateMultiPlaneParam] Non ED3_OBP_3D : Update parameter for %d Plane.\n", b.VXPlane());
    cis_planes(true);
  } else if ((m_bSortOutAttr & 0x02) != 0) {
    DbgTcharPrint(
        u"[DoUpdateMultiPlaneParam] ED3_OBP_3D with both good pseudo plane: Update parameter for Multi-Plane.\n");
    // The capacity check stands last, so it runs only when the host asked for four planes and the
    // flash has them.
    if (m_pstSortInfo != nullptr && m_pstSortInfo->bPlaneRequest == 2 && b.FSPlane() == 4 &&
        DoScanCheckChangePlaneMode(capacity) != 0) {
      b.VXPlane(4);
      b.bVX_Plane(4);
      b.bVX_ZonePerCEGrp(AtLeastOne(b.bVX_ZonePerCEGrp() / 4u));
    }
    b.bVX_SectorPerPage(static_cast<std::uint8_t>(b.bSectorPerPage() * b.bVX_Plane()));
    cis_planes(true);
  } else if ((m_bSortOutAttr & 0x10) != 0) {
    DbgTcharPrint(u"[DoUpdateMultiPlaneParam] ED3_OBP_3D without pseudo plane: Update parameter for %d Plane.\n",
                  b.VXPlane());
    cis_planes(true);
    // Internal copy-back is given up when this mode runs with more than one plane.
    if (b.bmInternalCB() != 0 && b.VXPlane() != 1) b.bmInternalCB(0);
  } else {
    DbgTcharPrint(u"[DoUpdateMultiPlaneParam] ED3_OBP_3D with only 1 good pseudo plane: Update parameter for %d Plane.\n",
                  b.VXPlane());
    if (b.VXPlane() != 1) {
      DbgTcharPrint(u"[DoUpdateMultiPlaneParam] ED3_OBP_3D with only 1 good pseudo plane: Change to 1 plane mode. \n");
      b.VXPlane(1);
      b.bVX_Plane(1);
    }
    b.bVX_SectorPerPage(static_cast<std::uint8_t>(b.bSectorPerPage() * b.bVX_Plane()));
    cis_planes(false);
  }
}

// Gives 0 both without a boot buffer and for a type that has no plane factor, so a caller that
// divides by the result has to test it.
std::uint8_t CDgInitK641::GetVXTypeWay() const {
  return m_pstBoot == nullptr ? 0 : static_cast<std::uint8_t>(PlaneFactor(Boot().bCardMode()));
}

// Group 1 is decoded like group 0 from its half of the sort-out, with its own
// page-table rules; its planes follow group 0's.
_stDll_Status_K641 CDgInitK641::DoScanCheckParamGroup1(std::uint32_t, int) {
  // Group 0 has to be decoded first: its planes, sectors, zones and native type are read from its
  // BootInfo here, and m_bSortOutAttr carries its plane mode over.
  m_stStatus = {1, STEP_SORT_CHECK, 0};
  if (m_pstBoot == nullptr || m_pstBootG1 == nullptr) {
    m_stStatus = {0, STEP_SORT_CHECK, DG_LOAD_MEMORY_ERROR};
    return m_stStatus;
  }
  const qv::BootInfo g0 = Boot();
  const qv::BootInfo b = BootG1();
  std::uint8_t* p = m_pstBootG1;
  const so::SortOutTable t = SortOut().Group(1);
  const so::SortOutTable t0 = SortOut();
  const bool is3d = Is3DClass();
  const std::uint8_t host_flags = m_pstSortInfo != nullptr ? m_pstSortInfo->bFlags : 0;
  std::uint8_t* cis = CIS();
  const auto cis_bit = [cis](std::size_t at, unsigned bit, bool on) {
    if (cis != nullptr) SetBit(cis[at], bit, on);
  };
  const auto cis_planes = [this](bool multi) { TurnOnOffCISMultiPlaneOperation(multi ? 1 : 0); };
  const PageList user(m_ppBootBufG1[qv::kBootEntryUserPage], kUserEntries);
  const PageList strong(m_ppBootBufG1[qv::kBootEntryStrongPage], kStrongEntries);
  std::uint8_t& vx = b.bVX_Card_Mode()[0];
  const auto fail = [&](std::u16string_view trace) {
    DbgTcharPrint(trace);
    m_stStatus = {0, STEP_SORT_CHECK, DG_ED3_SLC_PAGE_NUM_UNCORRECT};
    return m_stStatus;
  };
  const auto first_strong = [&](std::size_t n, bool clear_flags) {
    n = std::min<std::size_t>(n, 8);
    b.bFirstStrongPageNum(static_cast<std::uint8_t>(n));
    for (std::size_t i = 0; i < n; ++i)
      b.wFirstStrongPage(i, clear_flags ? static_cast<std::uint16_t>(strong.Get(i) & 0x03FF) : strong.Get(i));
  };

  // 1: ECC mode, sectors, the page tables and the firmware's limits.
  b.bmECCMode(t.Byte(so::kEccMode) & 0x0F);
  p[499] = p[500] = m_bAllowEcc;
  b.bSectorPerPage(t.Byte(so::kSectorsPerPage));
  const std::uint16_t pages = t.Be16(so::kPagesPerBlock);
  const std::uint16_t slc = t.Be16(so::kSlcPageCount);
  DoTransformSortOut2UserPageTbl(1);
  DoTransformSortOut2StrongPageTbl(1);
  DoCheckFWLimitation(1);
  if (m_stStatus.xResult != 1) return m_stStatus;

  // 2-3.
  if (pages > 15) {
    b.bmPageModeOver15(0);
    bool decision = false;
    // The flash's sectors per plane and the sort-mode flag are those of group 0, while the good
    // sectors are the group's own.
    if (is3d && b.bSectorPerPage() != g0.bFS_SectorPerPlane()) decision = !t0.Flag(so::kSortMode, 2);
    b.bmPlaneDecision(decision);
  }
  b.bSortOutAttr(t.Byte(so::kSortMode));

  const std::uint32_t vx0 = g0.VXPlane();
  // Multiplies group 0's sectors by the planes of this group, so bVX_Plane of group 1 has to be
  // set before the call.
  const auto sectors = [&] { b.bVX_SectorPerPage(static_cast<std::uint8_t>(g0.bSectorPerPage() * b.bVX_Plane())); };
  const auto zones_by = [&](std::uint32_t planes) {
    b.bVX_ZonePerCEGrp(AtLeastOne(planes == 0 ? 0 : g0.bFS_ZonePerCE_1P() / planes));
  };
  const auto multi_plane = [&](bool on) { cis_planes(on); };

  if (!is3d) {
    // 4.
    DbgTcharPrint(u"[DoScanCheckParamGroup1] Non ED3_OBP_3D : Build Strong/User Tbl Start.\n");
    b.bVX_Plane(static_cast<std::uint8_t>(vx0));
    b.bVX_SectorPerPage(static_cast<std::uint8_t>(g0.bSectorPerPage() * g0.bVX_Plane()));
    zones_by(vx0);
    multi_plane(b.VXPlane() > 1);
    if ((g0.bSpecialCaseFlag() & 0x60) != 0) {
      DoSetDummyWriteMode(m_bSortOutBuf, 1);
    } else {
      // The rule is that of group 0 with other limits: common pages are cut at 256 instead of 2048
      // when there are two groups, and page mode starts its strong table at 16 pages instead of
      // 96.
      if (BuildStrongPageTblByCommonPages(1, pages, IsTwoGroup() ? 256 : kStrongEntries * 4, 16))
        DbgTcharPrint(u"[DoScanCheckParamGroup1] xLC:Build Strong Tbl DONE.\n");
      else
        DbgTcharPrint(u"[DoScanCheckParamGroup1] xLC: No Strong Tbl.\n");
    }
  } else {
    // 5: the plane mode.
    DbgTcharPrint(u"[DoScanCheckParamGroup1] ED3:Build Strong/User Tbl Start.\n");
    // If group 0 has already applied the same host flags, bit 1 is gone and this changes nothing.
    if ((m_bSortOutAttr & 0x02) != 0) {
      if ((host_flags & 0x01) != 0) m_bSortOutAttr = static_cast<std::uint8_t>((m_bSortOutAttr & ~0x02) | 0x01);
      if ((host_flags & 0x02) != 0) m_bSortOutAttr = static_cast<std::uint8_t>(m_bSortOutAttr & ~0x03);
    }
    if ((m_bSortOutAttr & 0x02) != 0) {
      if (b.VXPlane() != 2) {
        DbgTcharPrint(u"[DoScanCheckParamGroup1] ED3: Change to 2 plane mode. \n");
        // This type is stored for group 1 but does not drive its page counts; the scaling at the
        // end uses the native type of group 0.
        b.bCardMode(4);
        b.VXPlane(2);
        b.bVX_Plane(2);
        zones_by(2);
      }
      sectors();
      cis_planes(true);
    } else if ((m_bSortOutAttr & 0x10) != 0) {
      DbgTcharPrint(u"[DoScanCheckParamGroup1] ED3: Change to %d plane mode.\n", b.VXPlane());
      b.bCardMode(4);
      b.bVX_Plane(static_cast<std::uint8_t>(b.VXPlane()));
      sectors();
      zones_by(b.VXPlane());
      multi_plane(b.VXPlane() > 1);
    } else {
      if (b.VXPlane() != 1) {
        DbgTcharPrint(u"[DoScanCheckParamGroup1] ED3: Change to 1 plane mode. \n");
        b.bCardMode(1);
        b.VXPlane(1);
        b.bVX_Plane(1);
        b.bVX_ZonePerCEGrp(static_cast<std::uint8_t>(g0.bFS_ZonePerCE_1P() * 2));
      }
      sectors();
      cis_planes(false);
    }

    const std::uint16_t ppb = b.wPagePerBlock();
    const bool type34 = g0.ED3_TYPE() == 3 || g0.ED3_TYPE() == 4;
    const bool type18 = b.Flash_Type() == 1 || b.Flash_Type() == 8;
    // Types 3 and 4 take this path only when all pages of the block are good; with pages missing
    // they go by the built-in word-line table in the next branch.
    if (In8LCMode() && (!type34 || pages == ppb)) {
      // 6.
      b.wUserPageNum(pages);
      // The most word lines a block can have, at two or three pages each and rounded up: 256 pages
      // give 128 or 86.
      const std::uint32_t most = type18 ? (ppb + 1u) / 2 : (ppb + 2u) / 3;
      // The SLC pages go three times into the user table and once into the
      // strong table: a count they cannot hold is refused like one above the most.
      if (slc > most || slc > kStrongEntries || 3u * slc > kUserEntries)
        return fail(u"Checking - ED3:SLC page number uncorrect\n");
      b.wStrongPageNum(slc);
      first_strong(slc, true);
      if (t0.Flag(so::kExtraFlags, 4)) {
        // Bytes 512 to 519 are the entries 256 to 259. Cleared, they carry no unusable flag into
        // the loop below.
        if (strong.data() != nullptr) std::fill(strong.data() + 512, strong.data() + 520, 0);
        if (DoCheckB95Flash()) {
          DoCalculateB95_WL(1);
        } else {
          user.Fill(0xFF);
          std::size_t n = 0;
          for (std::uint32_t i = 0; i < most; ++i) {
            // The index i is the word line itself and the strong entry serves for its flag alone.
            // With entry 1 flagged among the first three, the user table begins 0, 0, 0, 2, 2, 2.
            if ((strong.Get(i) & kUnusableWordLine) != 0) continue;
            // Checked before each group of three, so a word line is written whole or the decoding
            // is refused.
            if (n + 3 > kUserEntries) return fail(u"Checking - ED3:SLC page number uncorrect\n");
            for (int r = 0; r < 3; ++r) user.Set(n++, static_cast<std::uint16_t>(i));
          }
        }
      } else {
        // The excluded types keep the user list that was decoded from the sort-out.
        if (!type34 && !type18) {
          user.Fill(0xFF);
          for (std::size_t i = 0; i < slc; ++i)
            for (std::size_t r = 0; r < 3; ++r) user.Set(3 * i + r, strong.Get(i));
        }
        // When the SLC count reaches the most possible, no word line is missing and there is
        // nothing to flag.
        if (slc < most) dginit_common::FlagWordLinesByCursor(strong, ppb / 3u);
      }
      DbgTcharPrint(u"Checking - ED3:Build 8LC Strong/User Tbl DONE.\n");
    } else if (In8LCMode()) {
      // 7: the word lines of the built-in table among the user pages.
      b.wUserPageNum(pages);
      // No more strong pages than a third of the good pages can be used: 250 good pages limit 88
      // SLC pages to 83.
      const std::uint16_t v = std::min<std::uint16_t>(slc, static_cast<std::uint16_t>(pages / 3));
      if (2u * v >= pages) return fail(u"[DoScanCheckParamGroup1] ED3:SLC page number uncorrect\n");
      b.wStrongPageNum(v);
      first_strong(v, true);
      // Comes after the first strong pages were stored, and compares the first page of each
      // built-in word line with the user pages instead of using the SLC list.
      dginit_common::FlagWordLinesByUserPages(user, pages, strong, kGroup1WordLines);
      DbgTcharPrint(u"[DoScanCheckParamGroup1] ED3:Build 8LC Strong/User Tbl DONE.\n");
    }
    if (In8LCMode()) {
      // 8.
      vx = static_cast<std::uint8_t>(((vx | 0x03) & ~0x08) | 0x04);
      cis_bit(3, 1, false);
    } else {
      // Clearing this in SLC mode also settles step 9 below, which then takes the external
      // copy-back setting.
      b.bmInternalCB(0);
      b.wUserPageNum(pages);
      b.wStrongPageNum(pages);
      b.bFirstStrongPageNum(static_cast<std::uint8_t>(pages > 8 ? 8 : pages));
      for (std::size_t i = 0; i < kStrongEntries; ++i) strong.Set(i, i < pages ? user.Get(i) : 0xFFFF);
      for (std::size_t i = 0; i < b.bFirstStrongPageNum(); ++i) b.wFirstStrongPage(i, strong.Get(i));
      vx = static_cast<std::uint8_t>(vx | 0x0F);
      cis_bit(3, 1, true);
      DbgTcharPrint(u"Checking - ED3:Build SLC User Tbl DONE.\n");
    }
    // 9: internal or external copy-back.
    const bool internal = b.bmInternalCB() != 0;
    // Two CIS bits follow internal copy-back and two others its opposite, so all four have to
    // change together.
    cis_bit(13, 1, internal);
    cis_bit(13, 2, internal);
    cis_bit(3, 3, !internal);
    cis_bit(12, 2, !internal);
    if (!internal) m_bBinLevelMask &= ~0x03u;
    if ((host_flags & 0x04) != 0) {
      p[148] = 0;
      vx = static_cast<std::uint8_t>(vx | 0x0F);
      cis_bit(3, 1, true);
    }
  }

  // 10.
  if (b.bmMLCInternalCB() != 0) {
    DbgTcharPrint(u"[DoScanCheckParamGroup1] Special case - MLC_IntCopyBack flash.\n");
    // As in group 0, the unscaled SLC count replaces the strong count before the scaling below.
    b.wStrongPageNum(slc);
    first_strong(slc, false);
    vx = static_cast<std::uint8_t>(((vx | 0x03) & ~0x08) | 0x04);
  }

  // 11: page counts by group 0's native type, then the frame and the columns.
  if (!ScalePageCounts(b, PlaneFactor(g0.bCardMode()))) {
    m_stStatus = {0, STEP_SORT_CHECK, DG_NOT_SUPPORT_VX_TYPE};
    return m_stStatus;
  }
  // Clears the top two bits of the byte and keeps the lower six.
  b.bOpt_Card_Mode()[0] = static_cast<std::uint8_t>(b.bOpt_Card_Mode()[0] & 0x3F);
  SetFrameAndBadColumnParams(1);
  if (IsTwoGroup()) {
    b.bSpecialCaseFlag(g0.bSpecialCaseFlag());
    b.bFlashFlags(g0.bFlashFlags());
  }
  m_stStatus = {1, STEP_SORT_CHECK, 0};
  return m_stStatus;
}
