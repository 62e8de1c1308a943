// The engine's own steps on the sort-out table: the sorting input's flash and
// page types, the completion after sorting, the page-table form, the one-pass
// attribute, the quality check before the two-way interleave and the random
// dummy table files.
#include <algorithm>
#include <bit>
#include <filesystem>
#include <fstream>
#include <vector>

#include "dginit_common/services.h"
#include "dginit_k641/dginit_k641.h"
#include "platform/paths.h"
#include "shared/station_file.h"

namespace so = dginit_k641::sort_out;

namespace {

constexpr std::uint8_t kSortOutFileFlag = 0x08;  // record byte 6 bit 3
constexpr std::uint8_t kMaxOnlySlcRun = 8;       // only-SLC blocks in a row on one plane
// Levels up to and including 8 let an only-SLC block join a group; 9 and above keep it out.
constexpr std::uint8_t kMaxOnlySlcEcc = 8;
// Room for 16,384 page bits. DoAdjustSortOutFormat reads the same number of bytes as a list of
// 1,024 two-byte page numbers.
constexpr std::size_t kPageBitmapBytes = 2048;
constexpr std::size_t kSlcPageBitmapBytes = 1024;
constexpr std::size_t kMaxQualityBlocks = 0x4000;
constexpr std::uint8_t kDefaultEccThreshold = 10;
constexpr std::uint64_t kRandomDummySortOutOffset = 0xC000;

// `n` is a number of bytes, while the result counts single bits.
std::uint32_t SetBitsIn(const so::SortOutTable& t, std::size_t at, std::size_t n) {
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < n; ++i) count += static_cast<std::uint32_t>(std::popcount(t.Byte(at + i)));
  return count;
}

// Keeps the first `keep` set bits of the bitmap at `at`; the count of set bits
// seen before is `seen`.
void KeepFirstSetBits(const so::SortOutTable& t, std::size_t at, std::size_t n, std::uint32_t keep,
                      std::uint32_t seen = 0) {
  // Cleared bits still raise `seen`, so everything after the limit goes too. With bits 0, 1, 4, 6
  // and 9 set and keep = 3, bits 6 and 9 are cleared; starting from seen = 1, bit 4 goes as well.
  for (std::uint32_t k = 0; k < n * 8; ++k) {
    if (!t.Bit(at, k)) continue;
    if (seen >= keep) t.SetBit(at, k, false);
    ++seen;
  }
}

}  // namespace

// Returns 0 when the types are settled and 3 when this flash is not supported. For flash types 0
// to 2 only *page_type is written, so the caller must have put a valid value in *flash_type
// beforehand.
int CDgInitK641::DoSetFlashAndPageType(std::uint8_t* flash_type, std::uint8_t* page_type) {
  if (m_pstBoot == nullptr || flash_type == nullptr || page_type == nullptr) return 3;
  const qv::BootInfo b = Boot();
  const std::uint8_t mode = b.bFS_Card_Mode()[0];
  const std::uint8_t type = b.Flash_Type();
  // Refused before either output is touched, so the caller's values survive a return of 3. The
  // default case below keeps to this too.
  if (mode >= 0x90 || type == 7) return 3;
  switch (type) {
    case 0:
      *page_type = 0;
      DbgTcharPrint(u"[DoBinSorting] Flash Type: SLC(PageType=SLC(0))\n");
      break;
    case 1:
      *page_type = 1;
      DbgTcharPrint(u"[DoBinSorting] Flash Type: MLC(PageType=MLC(1))\n");
      break;
    case 2:
      *page_type = 2;
      DbgTcharPrint(u"[DoBinSorting] Flash Type: TLC(PageType=TLC(2))\n");
      break;
    case 3: {
      *flash_type = 1;
      // A missing page table record counts as two zero counts and ends as SLC. The second count
      // decides first: any value there means TLC, and only when it is 0 does a non-zero first
      // count mean MLC.
      const std::uint16_t first = m_pstPageTblRecord != nullptr ? m_pstPageTblRecord->wCount0 : 0;
      const std::uint16_t second = m_pstPageTblRecord != nullptr ? m_pstPageTblRecord->wCount1 : 0;
      if (second != 0) {
        *page_type = 2;
        DbgTcharPrint(u"[DoBinSorting] Flash Type: EF_NAND(PageType=TLC(2))\n");
      } else if (first != 0) {
        *page_type = 1;
        DbgTcharPrint(u"[DoBinSorting] Flash Type: EF_NAND(PageType=MLC(1))\n");
      } else {
        *page_type = 0;
        DbgTcharPrint(u"[DoBinSorting] Flash Type: EF_NAND(PageType=SLC(0))\n");
      }
      break;
    }
    case 4:
      *flash_type = 2;
      // Without pseudo planes the plane count does not matter. With them, 2 planes give page type
      // 3 and every other count gives 4.
      if (!m_bED3PseudoPlane) {
        *page_type = 5;
        DbgTcharPrint(u"[DoBinSorting] Flash Type: ED3 Without Pseudo Plane(PageType=5)\n");
      } else if (b.FSPlane() == 2) {
        *page_type = 3;
        DbgTcharPrint(u"[DoBinSorting] Flash Type: ED3 With Pseudo 2 Plane(PageType=3)\n");
      } else {
        *page_type = 4;
        DbgTcharPrint(u"[DoBinSorting] Flash Type: ED3 With Pseudo 4 Plane(PageType=4)\n");
      }
      break;
    case 5:
      *flash_type = 2;
      *page_type = 5;
      DbgTcharPrint(u"[DoBinSorting] Flash Type: OBP(PageType=5)\n");
      break;
    case 6:
      *flash_type = 2;
      *page_type = 1;
      DbgTcharPrint(u"[DoBinSorting] Flash Type: ED3 MLC Like(PageType=1)\n");
      break;
    case 8:
      *flash_type = 3;
      *page_type = 1;
      DbgTcharPrint(u"[DoBinSorting] Flash Type: 3D-NAND(PageType=MLC(1))\n");
      break;
    default:
      return 3;
  }
  return 0;
}

// Completes the sort-out table after sorting and copies the block counts to the boot info. The
// order matters: block 0 is marked before anything is counted, the bad-column index is built
// before quick sort replaces parts of it, and the page counts are corrected last.
void CDgInitK641::DoAddInfoInSortOut(std::uint16_t blocks, std::uint8_t page_type) {
  if (m_pstBoot == nullptr) return;
  DoCheckValidDieCnt();
  const qv::BootInfo b = Boot();
  const so::SortOutTable t = SortOut();
  const bool mode_8lc = t.Flag(so::kSortMode, 3);
  // The place of the SLC bitmap follows from the physical block count of all CE groups, not from
  // `blocks`.
  const std::uint32_t slc_bitmap =
      static_cast<std::uint32_t>(so::SlcBitmapOffset(std::uint32_t{GetPhysicalBlkCntPerCE()} * CEGroups()));
  // Block 0 is never usable.
  t.SetBit(so::kBlockBitmap, 0, true);
  // Level 0 stands for no level: DoPreCheckFlashQualityBySortOut leaves such blocks out of its
  // average.
  t.SetNibble(so::kEccLevels, 0, 0);
  if (Is3DClass() && mode_8lc) {
    t.SetBit(slc_bitmap, 0, true);
    t.SetNibble(so::kSlcEccLevels, 0, 0);
  }
  std::uint32_t good = 0;
  // A clear bit in the block bitmap is a good block, a set bit a bad one.
  for (std::uint32_t k = 0; k < blocks; ++k)
    if (!t.Bit(so::kBlockBitmap, k)) ++good;
  if ((page_type == 3 || page_type == 4) && m_bED3PseudoPlane && t.Flag(so::kSortMode, 1)) good *= 2;
  const auto bad = static_cast<std::uint16_t>(blocks - good);
  b.wBadVXBlkNum(bad);
  b.wBadBlkCE0(bad);
  b.wBadBlkCE1(bad);
  if (m_xQuickSort) t.SetFlag(so::kExtraFlags, 6, true);
  // The product is in sectors, and the shift by 11 turns it into units of 2,048 sectors. For
  // example, 1000 blocks of 256 pages with 32 sectors are 8,192,000 sectors, stored as 4000.
  t.SetBe32(so::kGoodCapacity, (good * t.Be16(so::kPagesPerBlock) * t.Byte(so::kSectorsPerPage)) >> 11);
  t.SetBe16(so::kBitmapSize, static_cast<std::uint16_t>(so::BitmapBytes(blocks)));
  t.SetBe16(so::kBlockCount, blocks);
  t.SetBe16(so::kGoodCount, static_cast<std::uint16_t>(good));
  if (mode_8lc) {
    CountOnlySlcBlocks(blocks, page_type, slc_bitmap);
  } else {
    // Without the 8LC flag there is nothing to count, and zeroing the fields keeps values of an
    // earlier run from staying in the boot info.
    b.wOnlySLCModeGoodBlkCnt1P(0);
    b.wOnlySLCModeGoodBlkCnt2P(0);
    b.wOnlySLCModeGoodBlkCnt4P(0);
  }
  DbgTcharPrint(u"[DoAddInfoInSortOut] wOnlySLCModeGoodBlkCnt1P = 0x%02X\n", b.wOnlySLCModeGoodBlkCnt1P());
  DbgTcharPrint(u"[DoAddInfoInSortOut] wOnlySLCModeGoodBlkCnt2P = 0x%02X\n", b.wOnlySLCModeGoodBlkCnt2P());
  DbgTcharPrint(u"[DoAddInfoInSortOut] wOnlySLCModeGoodBlkCnt4P = 0x%02X\n", b.wOnlySLCModeGoodBlkCnt4P());
  BuildBadColumnIndex();
  // For quick sort with this scan bit the index just built gives way to evenly spaced lists of
  // half a plane's sectors. With 32 sectors per plane each count is 16, and planes 1 and 2 start
  // at 16 and 32. Plane 0 keeps the start it already has.
  if (m_xQuickSort && (m_bFastScan & 0x08) != 0) {
    // The loop also writes the start of plane k + 1, so the limit of 7 planes keeps that write
    // within the eight starts that BuildBadColumnIndex uses.
    const std::uint8_t planes = std::min<std::uint8_t>(b.FSPlane(), 7);
    const std::uint16_t half = b.bFS_SectorPerPlane() / 2;
    for (std::uint8_t k = 0; k < planes; ++k) {
      t.SetByte(so::kPlaneMap + k, k);
      t.SetBe16(so::kBadColumnCount + 2u * k, half);
      t.SetBe16(so::kBadColumnFirst + 2u * (k + 1), static_cast<std::uint16_t>((k + 1) * half));
    }
  }
  CorrectPageCounts();
}

// The only-SLC blocks (good in the SLC-mode bitmap, bad in the block bitmap), in
// groups of 2 and, on four-plane flash, of 4 consecutive blocks.
void CDgInitK641::CountOnlySlcBlocks(std::uint16_t blocks, std::uint8_t page_type, std::uint32_t slc_bitmap) {
  // Walks the blocks once for each group size and stores the counts in the table as well as in the
  // boot info. It also changes the SLC bitmap, because only-SLC blocks beyond the run limit are
  // discarded on the way.
  const qv::BootInfo b = Boot();
  const so::SortOutTable t = SortOut();
  const std::uint32_t planes = std::max<std::uint32_t>(b.FSPlane(), 1);
  std::uint32_t slc_good = 0, only_slc = 0, group2 = 0, group4 = 0;
  std::uint32_t run = 0;
  int last_plane = -1;
  std::vector<std::uint32_t> sizes = {2};
  if (b.FSPlane() == 4) sizes.push_back(4);
  for (const std::uint32_t g : sizes) {
    slc_good = 0;
    bool all_marked = true, any_only = false;
    for (std::uint32_t k = 0; k < blocks; ++k) {
      // Groups start at multiples of g, so they are fixed pairs or quads: blocks 4 and 5 form a
      // pair, 5 and 6 do not.
      if (k % g == 0) {
        all_marked = true;
        any_only = false;
      }
      bool marked = false, only_mark = false;
      if (!t.Bit(slc_bitmap, k)) {
        ++slc_good;
        if (t.Bit(so::kBlockBitmap, k)) {
          ++only_slc;
          const int plane = static_cast<int>(k % planes);
          // Only an only-SLC block on another plane ends a run; ordinary blocks in between do not.
          // The first block of a run leaves the counter at 0 and the next eight raise it to 8, so
          // the tenth is the first to be discarded.
          if (plane != last_plane) {
            run = 0;
            last_plane = plane;
            marked = only_mark = true;
          } else if (++run > kMaxOnlySlcRun) {
            DbgTcharPrint(u"[DoAddInfoInSortOut] Only SLC good block are too many at plane %d! Discard block %d\n",
                          plane, k);
            // Now the block is bad in both bitmaps. It spoils the group it lies in, and the pass
            // for groups of 4 no longer sees it as good in SLC mode.
            t.SetBit(slc_bitmap, k, true);
          } else {
            marked = only_mark = true;
          }
          // A high ECC level bars the block from any group, while an entry in the retry bitmap
          // bars it from groups of 4 only.
          if (marked && (t.Nibble(so::kSlcEccLevels, k) > kMaxOnlySlcEcc || (g == 4 && t.Bit(so::kSlcRetryBitmap, k))))
            marked = only_mark = false;
        } else {
          marked = true;
        }
      }
      all_marked = all_marked && marked;
      any_only = any_only || only_mark;
      // A group counts when each of its blocks is usable in SLC mode and at least one of them is
      // only-SLC. An ordinary good block 4 with an accepted only-SLC block 5 is a pair; two
      // ordinary good blocks are not. An incomplete group at the end never reaches this test
      // successfully.
      if (k % g == g - 1 && all_marked && any_only) ++(g == 2 ? group2 : group4);
    }
  }
  // The same condition under which DoAddInfoInSortOut doubles its good count, so the figures of
  // both methods stay on one scale. The two tests have to change together.
  if ((page_type == 3 || page_type == 4) && m_bED3PseudoPlane && t.Flag(so::kSortMode, 1)) {
    slc_good *= 2;
    only_slc *= 2;
    group2 *= 2;
    group4 *= 2;
  }
  const std::uint32_t sectors = t.Byte(so::kSectorsPerPage);
  const std::uint32_t c = sectors * t.Be16(so::kPagesPerBlock);
  t.SetBe16(so::kSlcGoodCount, static_cast<std::uint16_t>(slc_good));
  t.SetBe32(so::kSlcGoodCapacity, (slc_good * t.Be16(so::kSlcPageCount) * sectors) >> 11);
  t.SetBe32(so::kOnlySlcCapacity, (only_slc * c) >> 11);
  t.SetBe32(so::kOnlySlcCapacity2P, (group2 * c) >> 11);
  t.SetBe32(so::kOnlySlcCapacity4P, (group4 * c) >> 11);
  b.wOnlySLCModeGoodBlkCnt1P(static_cast<std::uint16_t>(only_slc));
  b.wOnlySLCModeGoodBlkCnt2P(static_cast<std::uint16_t>(group2));
  b.wOnlySLCModeGoodBlkCnt4P(static_cast<std::uint16_t>(group4));
}

// Each plane's list of bad-column entries begins with a zero entry and runs to
// the next one: its first index and its length, zero entry included.
void CDgInitK641::BuildBadColumnIndex() {
  // With two planes and the entries 0, 5, 9, 0, 7, 0, plane 0 gets first index 0 and length 3, and
  // plane 1 gets first index 3 and length 2. Entries before the first zero belong to no plane.
  const so::SortOutTable t = SortOut();
  const std::uint32_t planes = std::min<std::uint32_t>(Boot().FSPlane(), 8);
  std::uint32_t count = 0, opened = 0;
  for (std::uint32_t i = 0; i < so::kBadColumnEntries; ++i) {
    ++count;
    if (t.Be16(so::kBadColumns + 2 * i) != 0) continue;
    // A zero closes the list before it as well as opening the next, so the length is stored before
    // the test for the last plane. Leaving the loop first would lose that plane's length. `count`
    // includes the closing zero in place of the opening one, which gives the same number.
    if (opened > 0) t.SetBe16(so::kBadColumnCount + 2 * (opened - 1), static_cast<std::uint16_t>(count));
    if (opened == planes) break;
    t.SetBe16(so::kBadColumnFirst + 2 * opened, static_cast<std::uint16_t>(i));
    ++opened;
    count = 0;
  }
}

// The SLC page count of N18, N28 and B27B flash from the SLC page bitmap, and
// the page bitmap cut to match.
void CDgInitK641::CorrectPageCounts() {
  // Sets the SLC page count from the page bitmap and, for 8LC mode, brings it into the fixed ratio
  // to the block's pages: a quarter at most on N18 and N28, a third on B27B.
  const so::SortOutTable t = SortOut();
  const bool mode_8lc = t.Flag(so::kSortMode, 3);
  const std::uint16_t pages = t.Be16(so::kPagesPerBlock);
  std::uint32_t counted = 0;
  if (DoCheckN18Flash() || DoCheckN28Flash()) {
    counted = SetBitsIn(t, so::kSlcPageTable, kSlcPageBitmapBytes);
    t.SetBe16(so::kSlcPageCount, static_cast<std::uint16_t>(counted));
    // With 1024 pages and 260 SLC pages the count drops to 256 and the page bitmap is held to 1024
    // set bits. With 250 SLC pages nothing is cut, since that is below a quarter.
    if ((pages % 4 != 0 || pages / 4u < counted) && mode_8lc) {
      t.SetBe16(so::kSlcPageCount, static_cast<std::uint16_t>(pages / 4));
      KeepFirstSetBits(t, so::kPageTable, kPageBitmapBytes, pages);
    }
  }
  if (!DoCheckB27BFlash()) return;
  const std::uint32_t before = counted;
  const std::uint32_t u = counted + SetBitsIn(t, so::kSlcPageTable, kSlcPageBitmapBytes);
  t.SetBe16(so::kSlcPageCount, static_cast<std::uint16_t>(u));
  const std::uint32_t r = pages / 3u;
  // An exact third needs no correction: 768 pages with 256 SLC pages stay as they are. Without 8LC
  // mode the counted value stands whatever the ratio is.
  if ((pages % 3 == 0 && u == r) || !mode_8lc) return;
  // The smaller side wins. With 768 pages and 260 SLC pages the SLC count falls to 256 and the
  // page bitmap is cut; with 250 SLC pages the block shrinks to 750 pages instead.
  if (r < u) {
    t.SetBe16(so::kSlcPageCount, static_cast<std::uint16_t>(r));
    KeepFirstSetBits(t, so::kPageTable, kPageBitmapBytes, pages, before);
  } else {
    t.SetBe16(so::kSlcPageCount, static_cast<std::uint16_t>(u));
    t.SetBe16(so::kPagesPerBlock, static_cast<std::uint16_t>(3 * u));
  }
}

// Turns the list of SLC page numbers into a bitmap, in the same place of the table. Returns 0 only
// when a listed page lies beyond the strong pages; 1 also covers the cases where nothing had to be
// converted.
int CDgInitK641::DoAdjustSortOutFormat() {
  if (m_pstBoot == nullptr || m_pstSortInfo == nullptr) return 1;
  const qv::BootInfo b = Boot();
  const so::SortOutTable t = SortOut();
  const std::uint8_t type = b.Flash_Type();
  const bool imported = m_enSortingTableExist != 0;
  const bool from_host = (m_pstSortInfo->bFlags & kSortOutFileFlag) != 0;
  // For these flash types the flag is set without a conversion, and the test further down then
  // returns at once.
  if (!imported && !from_host && (type == 0 || type == 1 || type == 6)) t.SetFlag(so::kPageListForm, 0, true);
  if ((b.bFS_Card_Mode()[0] & 0x07) == 1) {
    t.SetFlag(so::kSpecialCase, 0, false);
    if (type == 1 || type == 6) t.SetFlag(so::kSpecialCase, 3, true);
  }
  if (imported || from_host || DoCheckB05AFlash() || DoCheckB16AFlash() || !DoCheckED3_OBP_3DType() ||
      t.Flag(so::kPageListForm, 0))
    return 1;
  // The bitmap will overwrite the very bytes that hold the list, so it is built aside until the
  // whole list has been read.
  std::vector<std::uint8_t> bitmap(kPageBitmapBytes, 0);
  const std::uint32_t strong = b.wStrongPageNum();
  // The list area has room for 1,024 two-byte entries, so a larger count in the table cannot lead
  // the loop past it.
  const std::uint32_t listed = std::min<std::uint32_t>(t.Be16(so::kSlcPageCount), kPageBitmapBytes / 2);
  int whole = 1;
  for (std::uint32_t j = 0; j < listed; ++j) {
    const std::uint16_t page = t.Be16(so::kSlcPageTable + 2 * j);
    // 0xFFFF is an unused entry. It is skipped and does not end the list, so later pages still
    // count.
    if (page == 0xFFFF) continue;
    if (page < strong && page < kPageBitmapBytes * 8) {
      // Lowest bit first: page 11 sets bit 3 of byte 1.
      bitmap[page / 8] |= 1u << (page % 8);
    } else if (whole == 1) {
      // The strong page tables, and with them the boot pages, would lack it.
      DbgTcharPrint(u"[DoAdjustSortOutFormat] SLC page %d is beyond the %d strong pages of a block\n", page,
                    strong);
      whole = 0;
    }
  }
  for (std::size_t i = 0; i < bitmap.size(); ++i) t.SetByte(so::kSlcPageTable + i, bitmap[i]);
  // Set after the conversion, this flag makes a second call return early. Otherwise the bitmap
  // would be read as a list of page numbers.
  t.SetFlag(so::kPageListForm, 0, true);
  return whole;
}

// Brings the one-pass attribute in line with the table and the boot info. m_enMPInitialState
// selects the source and whether the boot info is updated; a state outside 0 to 3 changes nothing.
void CDgInitK641::DoSetOnePassSortInfo() {
  if (m_pstBoot == nullptr) return;
  const qv::BootInfo b = Boot();
  const so::SortOutTable t = SortOut();
  // The plane count less one goes into bits 3 and 4: 1 plane gives 0x00, 2 planes 0x08 and 4
  // planes 0x18.
  const auto planes = static_cast<std::uint8_t>(((b.VXPlane() - 1) & 0x03) << 3);
  const auto refresh = [&](std::uint8_t v) {
    // Clears the plane bits and both mismatch bits first, so old findings do not stay. Bit 7
    // reports a different sector count; bit 6 a different page count, and it is set only when the
    // sectors agree, so the two never appear together.
    v = static_cast<std::uint8_t>((v & ~0xD8) | planes);
    if (t.Byte(so::kSectorsPerPage) != b.bFS_SectorPerPlane())
      v |= 0x80;
    else if (t.Be16(so::kPagesPerBlock) != b.wPagePerBlock())
      v |= 0x40;
    return v;
  };
  if (m_enMPInitialState == 0) {
    // State 0 starts from the member's own value, with bits 1 and 5 cleared and bit 2 set. States
    // 1 and 2 start from what the boot info already holds.
    m_stOnePassAttr = refresh(static_cast<std::uint8_t>((m_stOnePassAttr & ~0x22) | 0x04));
    b.bOnePassAttribute(m_stOnePassAttr);
    b.bmOnePassSortInfo(1);
  } else if (m_enMPInitialState == 1 || m_enMPInitialState == 2) {
    m_stOnePassAttr = refresh(b.bOnePassAttribute());
    b.bOnePassAttribute(m_stOnePassAttr);
  } else if (m_enMPInitialState == 3) {
    // Here only the member changes, and only in its plane bits. The boot info keeps its attribute,
    // mismatch bits included.
    m_stOnePassAttr = static_cast<std::uint8_t>((b.bOnePassAttribute() & ~0x18) | planes);
  }
  DbgTcharPrint(u"[DoSetOnePassSortInfo] bOnePassAttribute=0x%02X\n", b.bOnePassAttribute());
}

// Returns 1 when the flash is good enough and 0 at the first test it fails. The mode and page
// tests come before the block count, and the average ECC level is looked at last.
int CDgInitK641::DoPreCheckFlashQualityBySortOut() {
  if (m_pstBoot == nullptr || m_pstSortInfo == nullptr) return 0;
  DbgTcharPrint(u"[DoPreCheckFlashQualityBySortOut] Start...\n");
  const qv::BootInfo b = Boot();
  const so::SortOutTable t = SortOut();
  const std::uint32_t n = std::uint32_t{GetPhysicalBlkCntPerCE()} * CEGroups();
  // Refuses a count above 16,384 blocks before any bitmap or level is read with it.
  if (n > kMaxQualityBlocks) return 0;
  if (!t.Flag(so::kExtraFlags, 3)) {
    DbgTcharPrint(u"[DoPreCheckFlashQualityBySortOut] Flash 2 plane mode is defective!\n");
    return 0;
  }
  if (Is3DClass() && !t.Flag(so::kSortMode, 3)) {
    DbgTcharPrint(u"[DoPreCheckFlashQualityBySortOut] Flash is not with 8LC mode!\n");
    return 0;
  }
  const std::uint16_t pages = b.wPagePerBlock();
  if (t.Be16(so::kPagesPerBlock) != pages) {
    DbgTcharPrint(u"[DoPreCheckFlashQualityBySortOut] Flash is not block mode!(Real count = %d, FS count = %d)\n",
                  t.Be16(so::kPagesPerBlock), pages);
    return 0;
  }
  std::uint32_t good = 0;
  for (std::uint32_t k = 0; k < n; ++k)
    if (!t.Bit(so::kBlockBitmap, k)) ++good;
  DbgTcharPrint(u"[DoPreCheckFlashQualityBySortOut] Sorting good block count = %d, Max block count = %d)\n", good, n);
  const std::uint32_t block_sectors = std::uint32_t{b.bCapSectorPerPage()} * pages;
  // Both factors are drive data: a zero block size is not good enough, never a division.
  if (block_sectors == 0) return 0;
  const std::uint32_t size = AdjustMaxFlashSizeByPowerOfTwo(block_sectors * n);
  // The size counts units of 2,048 sectors, and the product is formed in 64 bits because it can
  // exceed 32. A size of 4096 with 8192 sectors per block makes 1024 blocks.
  const std::uint32_t capacity_blocks = static_cast<std::uint32_t>(std::uint64_t{size} * 2048 / block_sectors);
  // m_fCapRate is a percentage. At 95, 1024 blocks give 972.8, so 973 good blocks pass and 972 do
  // not. The trace cuts the fraction and shows 972 as the limit.
  const double threshold = m_fCapRate * capacity_blocks / 100.0;
  if (good < threshold) {
    DbgTcharPrint(u"[DoPreCheckFlashQualityBySortOut] Good block count is not enough!(%d < %d)\n", good,
                  static_cast<int>(threshold));
    return 0;
  }
  // 0 and 0xFF count as not set. The default is written back to the sort info, so later readers of
  // this option see 10 as well.
  if (m_pstSortInfo->bCisOption66 == 0 || m_pstSortInfo->bCisOption66 == 0xFF)
    m_pstSortInfo->bCisOption66 = kDefaultEccThreshold;
  if (n == 0) return 0;
  std::uint32_t sum = 0, counted = 0;
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint8_t level = t.Nibble(so::kEccLevels, k);
    // A block without a level says nothing about quality, and counting it would pull the average
    // down.
    if (level == 0) continue;
    sum += level;
    ++counted;
  }
  // No block has a level, so there is no average to judge, and the division below would be by
  // zero.
  if (counted == 0) return 0;
  // The division rounds down: levels 10 and 11 average to 10, which still passes a threshold of
  // 10.
  const std::uint32_t average = sum / counted;
  const std::uint8_t threshold_ecc = m_pstSortInfo->bCisOption66;
  DbgTcharPrint(u"[DoPreCheckFlashQualityBySortOut] EccThreshold = 0x%02X, dwAveECCLvl = 0x%02X\n", threshold_ecc,
                average);
  if (threshold_ecc >= average) return 1;
  DbgTcharPrint(u"[DoPreCheckFlashQualityBySortOut] Flash average block ecc level is too high\n");
  return 0;
}

std::uint32_t CDgInitK641::GetRandomDummyTblSize() const {
  return dginit_common::RandomDummyTblSize(GetPhysicalBlkCntPerCE(), m_bCENum);
}

// Fills `buffer`, which must have room for GetRandomDummyTblSize() bytes, from the sort-out file
// or from the port's page map file. Returns 1 only after the whole table has been read. The page
// map file is used up by that; the sort-out file stays.
int CDgInitK641::DoGetRandomDummyTable(std::uint8_t* buffer, int from_sort_out_file) {
  DbgTcharPrint(u"[DoGetRandomDummyTable] Get random dummy table.\n");
  if (buffer == nullptr) return 0;
  try {
    // The page map name has at least two digits for the port: port 3 reads _PageMap____03.bin,
    // port 12 _PageMap____12.bin.
    const std::u16string name =
        from_sort_out_file != 0 ? platform::Format(u"RD_SortData_Out_K641_%d.hex", m_bPort)
        : m_bPort <= 9          ? platform::Format(u"FMT\\_PageMap____0%d.bin", m_bPort)
                                : platform::Format(u"FMT\\_PageMap____%d.bin", m_bPort);
    const std::u16string path = std::u16string(m_szModuleDir) + name;
    DbgTcharPrint(u"[DoGetRandomDummyTable] Path=%s \n", path);
    qv::StationFile file;
    if (file.Open(path) != qv::StationFile::OpenResult::kOk) {
      DbgTcharPrint(u"[DoGetRandomDummyTable] Open File Failed!\n");
      return 0;
    }
    const std::uint32_t size = GetRandomDummyTblSize();
    const std::uint64_t offset = from_sort_out_file != 0 ? kRandomDummySortOutOffset : 0;
    // This comes before the size test below, where subtracting a larger offset would wrap round to
    // a huge number and let a short file through.
    if (offset > file.size()) {
      DbgTcharPrint(u"[DoGetRandomDummyTable] Read File Failed!\n");
      return 0;
    }
    // Both files must hold the whole table: a short one is refused, never used
    // with stale bytes behind it.
    if (file.size() - offset < size) {
      DbgTcharPrint(u"[DoGetRandomDummyTable] Read File Size Is Wrong!\n");
      return 0;
    }
    if (!file.ReadAt(offset, buffer, size)) {
      DbgTcharPrint(u"[DoGetRandomDummyTable] Read File Failed!\n");
      return 0;
    }
    if (from_sort_out_file == 0) {
      // Assigning an empty StationFile lets go of the open one first, since Windows can refuse to
      // delete a file that is still open.
      file = qv::StationFile();
      std::error_code ec;
      // A failed delete is ignored: the table is already in the buffer, so the call has done its
      // work.
      std::filesystem::remove(platform::NativePath(path), ec);
    }
    DbgTcharPrint(u"[DoGetRandomDummyTable] Get Random Dummy Table Done.\n");
    return 1;
  } catch (...) {
    return 0;
  }
}

// Replaces the file that DoGetRandomDummyTable opens for the sort-out case. That method looks for
// the table at kRandomDummySortOutOffset, so `buffer` has to be the whole image with the table at
// that offset. Failures are at most traced.
void CDgInitK641::DoRebuildRandomDummySortOut(const std::uint8_t* buffer, std::uint32_t length) {
  try {
    const std::u16string path =
        std::u16string(m_szModuleDir) + platform::Format(u"RD_SortData_Out_K641_%d.hex", m_bPort);
    DbgTcharPrint(u"[DoRebuildRandomDummySortOut] Rdn Dummy Tbl Path: %s \n", path);
    std::ofstream out(platform::NativePath(path), std::ios::binary | std::ios::trunc);
    if (!out) {
      DbgTcharPrint(u"[DoRebuildRandomDummySortOut] Open file for write Failed!\n");
      return;
    }
    if (length != 0 && buffer != nullptr) out.write(reinterpret_cast<const char*>(buffer), length);
    // Flushing pushes the data out before the stream is tested, so an error that was still held
    // back in the buffer shows up in the check.
    out.flush();
    // A length of 0 leaves an empty file and counts as done. A null buffer with a length counts as
    // failed, but by then the old file has already been emptied.
    if (!out || (length != 0 && buffer == nullptr)) {
      DbgTcharPrint(u"[DoRebuildRandomDummySortOut] Write RandomDummyTbl File Failed!\n");
      return;
    }
    DbgTcharPrint(u"[DoRebuildRandomDummySortOut] Output RandomDummyTbl File Done\n");
  } catch (...) {
  }
}
