// The sort-out layout and the engine's steps on it, on tables set by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/debug_output.h"
#include "sort_out_fixture.h"

namespace {

using dginit_k641::testing::SortOutRig;
namespace so = dginit_k641::sort_out;
using Bytes = std::vector<std::uint8_t>;

Bytes At(CDgInitK641& e, std::size_t at, std::size_t n) {
  return Bytes(e.m_bSortOutBuf + at, e.m_bSortOutBuf + at + n);
}
// Counts bytes, not entries: one byte covers eight blocks in a bitmap and two in a table of ECC
// levels.
void Fill(CDgInitK641& e, std::size_t at, std::size_t n, std::uint8_t v) { std::fill_n(e.m_bSortOutBuf + at, n, v); }

// Writes through the accessors and reads the raw bytes at literal offsets, so a change of the
// layout shows even when reads and writes still agree with each other.
TEST(DgInitSortOutLayoutTest, AccessorsWriteTheBytesByHand) {
  Bytes buffer(so::kTableBytes * 2, 0);
  const so::SortOutTable t(buffer);
  t.SetBe16(so::kPagesPerBlock, 0x0102);
  t.SetBe32(so::kGoodCapacity, 0x01020304);
  // Bits count from the lowest in each byte: bit 9 is bit 1 of the second byte, which makes 0x2001
  // hold 0x02.
  t.SetBit(so::kBlockBitmap, 9, true);
  // An odd index takes the high half of its byte: nibbles 2 and 3 share 0x4001, giving 0xA5. The
  // second write must leave the first half alone.
  t.SetNibble(so::kEccLevels, 3, 0xA);
  t.SetNibble(so::kEccLevels, 2, 0x5);
  t.Group(1).SetByte(so::kOperationA, 7);
  EXPECT_EQ((Bytes(buffer.begin() + 0x800, buffer.begin() + 0x802)), (Bytes{0x01, 0x02}));
  EXPECT_EQ((Bytes(buffer.begin() + 0x8E0, buffer.begin() + 0x8E4)), (Bytes{0x01, 0x02, 0x03, 0x04}));
  EXPECT_EQ(buffer[0x2001], 0x02);
  EXPECT_EQ(buffer[0x4001], 0xA5);
  EXPECT_EQ(buffer[0x8815], 7);
  EXPECT_TRUE(t.Bit(so::kBlockBitmap, 9));
  EXPECT_FALSE(t.Bit(so::kBlockBitmap, 8));
  EXPECT_EQ(t.Nibble(so::kEccLevels, 3), 0xA);
  EXPECT_EQ(t.Be32(so::kGoodCapacity), 0x01020304u);
  // Bitmaps grow in steps of 256 blocks, or 32 bytes, so 257 blocks already take 64. The SLC-mode
  // bitmap follows the block bitmap, hence 0x2000 + 64 = 0x2040 for 300 blocks.
  for (const auto& [blocks, bytes] : std::vector<std::pair<std::uint32_t, std::size_t>>{
           {0, 0}, {1, 32}, {256, 32}, {257, 64}, {300, 64}, {4096, 512}})
    EXPECT_EQ(so::BitmapBytes(blocks), bytes) << blocks;
  EXPECT_EQ(so::SlcBitmapOffset(300), 0x2040u);

  Bytes small(16, 0);
  const so::SortOutTable tiny(small);
  tiny.SetBe32(14, 0xFFFFFFFF);  // only the two bytes inside are written
  EXPECT_EQ(small[14], 0xFF);
  EXPECT_EQ(tiny.Byte(16), 0);
}

TEST(DgInitSortOutTest, BlocksPerCEDiesAndPowerOfTwoSize) {
  SortOutRig rig;
  struct Case {
    std::uint8_t card_mode0, planes, zones, zones_1p, gap;
    std::uint8_t pseudo;
    std::uint16_t blocks;
  };
  // With four 1P zones and a gap of 3, two planes give 4 x 256 - 2 x 3 = 1018. The pseudo-plane
  // flag halves that to 509, while four planes under the flag come back to 1018 and a single plane
  // gives 0.
  const std::vector<Case> cases = {
      {0x10, 2, 1, 2, 0, 0, 512}, {0x10, 2, 2, 4, 3, 0, 1018}, {0x40, 2, 2, 4, 3, 1, 509},
      {0x40, 4, 2, 4, 3, 1, 1018}, {0x40, 1, 2, 4, 3, 1, 0},   {0x40, 2, 2, 4, 3, 0, 1018},
      {0x10, 2, 0, 4, 3, 0, 0},  // no FS zone: no zone-gap entry is read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.card_mode0} << " planes " << int{c.planes} << " zones " << int{c.zones});
    auto e = rig.MakeFor(c.card_mode0, c.planes, c.zones_1p);
    // MakeFor sets one FS zone and clears the gaps, so both are put in after it. The gap belongs
    // to the last zone, at index zones - 1; the guard keeps a count of 0 from indexing before the
    // array.
    rig.Info().bFS_ZonePerCE(c.zones);
    if (c.zones > 0) rig.record->boot->group0[qv::kBootEntryZoneGap][c.zones - 1] = c.gap;
    e->m_bED3PseudoPlane = c.pseudo;
    EXPECT_EQ(e->GetPhysicalBlkCntPerCE(), c.blocks);
  }

  struct SizeCase {
    std::uint32_t sectors;
    std::uint8_t planes, attr;
    std::uint32_t mb;
  };
  // 2048 sectors make one MB. 1000 MB on one plane is cut to 512, while two planes halve it to
  // 500, which stays as it is. Attribute 0x02 skips that halving, 0x12 keeps it (600 becomes 300),
  // and 0 planes divide nothing, so 3000 ends at 2048.
  for (const SizeCase& c : std::vector<SizeCase>{{2048 * 1000, 1, 0, 512}, {2048 * 500, 1, 0, 500},
                                                  {2048 * 1000, 2, 0, 500}, {2048 * 1000, 2, 0x02, 512},
                                                  {2048 * 600, 2, 0x12, 300}, {2048 * 3000, 0, 0, 2048}}) {
    auto e = rig.MakeFor(0x10, c.planes);
    e->m_bSortOutAttr = c.attr;
    EXPECT_EQ(e->AdjustMaxFlashSizeByPowerOfTwo(c.sectors), c.mb) << c.sectors << " " << int{c.planes};
  }
}

TEST(DgInitSortOutTest, ValidDiesAndTheirCEMask) {
  SortOutRig rig;
  rig.folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
  auto e = rig.MakeFor(0x10, 2, 4);  // 1,024 blocks per CE
  rig.Info().bFS_ZonePerCE(2);       // two dies of one zone: span 512
  e->m_bCENum = 2;
  // Starts with 4096 blocks marked bad, then frees 60 in one die and 40 in each of two others. The
  // 60 are enough for a valid die and the 40 are not.
  Fill(*e, so::kBlockBitmap, 0x200, 0xFF);
  for (std::uint32_t k = 0; k < 60; ++k) e->SortOut().SetBit(so::kBlockBitmap, k, false);        // CE 0 die 0
  for (std::uint32_t k = 512; k < 552; ++k) e->SortOut().SetBit(so::kBlockBitmap, k, false);     // CE 0 die 1
  for (std::uint32_t k = 1024; k < 1064; ++k) e->SortOut().SetBit(so::kBlockBitmap, k, false);   // CE 1 die 0
  platform::DebugCapture capture;
  EXPECT_EQ(e->DoCheckValidDieCnt(), 1);
  EXPECT_EQ(e->m_bValidDieNum, 1);
  // A cleared bit stands for a CE with a valid die, so 0xFE names CE 0.
  EXPECT_EQ(e->m_bDieMask, 0xFE);
  EXPECT_TRUE(capture.Contains(u"[3]: [DoCheckValidDieCnt] CE 0 Die 0 : 1P Good block cnt = 0x3C\n"));
  EXPECT_TRUE(capture.Contains(u"[3]: [DoCheckValidDieCnt] Valid CE Tbl = 0xFE, Total Valid Die num = 1\n"));

  // Zones per die of 0 make one die, without a division.
  auto one = rig.MakeFor(0x10, 2, 4);
  rig.Info().bZonePerDie(0);
  EXPECT_EQ(one->DoCheckValidDieCnt(), 1);
  EXPECT_EQ(one->m_bValidDieNum, 1);
}

TEST(DgInitSortOutTest, CompletionCountsCapacitiesAndBlockZero) {
  SortOutRig rig;
  auto e = rig.MakeFor(0x40);  // 3D flash, 512 blocks per CE: SLC-mode bitmap at 0x2040
  // A view, not a copy: the engine works on what is set through t, and t later shows the engine's
  // changes.
  const so::SortOutTable t = e->SortOut();
  t.SetBe16(so::kPagesPerBlock, 256);
  t.SetByte(so::kSectorsPerPage, 16);
  t.SetBe16(so::kSlcPageCount, 128);
  t.SetByte(so::kSortMode, so::kSortMode8LC);
  t.SetByte(so::kEccLevels, 0xFF);
  t.SetByte(so::kSlcEccLevels, 0xFF);
  t.SetBit(so::kBlockBitmap, 5, true);
  t.SetBit(so::kBlockBitmap, 7, true);
  // The call marks block 0 bad in both bitmaps and clears its ECC level in both tables. Hence
  // 0x2000 ends with bits 0, 5 and 7 set, and the level bytes go from 0xFF to 0xF0.
  e->DoAddInfoInSortOut(300, 5);
  EXPECT_EQ(At(*e, 0x2000, 1), Bytes{0xA1});  // block 0 bad, 5 and 7 as sorted
  EXPECT_EQ(At(*e, 0x4000, 1), Bytes{0xF0});
  EXPECT_EQ(At(*e, 0x2040, 1), Bytes{0x01});
  EXPECT_EQ(At(*e, 0x6000, 1), Bytes{0xF0});
  // 297 good blocks of 256 pages of 16 sectors: 594 MB; bitmap of 64 bytes.
  EXPECT_EQ(At(*e, 0x8E0, 4), (Bytes{0x00, 0x00, 0x02, 0x52}));
  // Four big-endian values: 64 bitmap bytes, 300 blocks, 297 good blocks and 299 good in SLC mode.
  EXPECT_EQ(At(*e, 0x8E8, 8), (Bytes{0x00, 0x40, 0x01, 0x2C, 0x01, 0x29, 0x01, 0x2B}));
  // 299 SLC-mode good blocks of 128 pages: 299 MB; only-SLC blocks 5 and 7, each
  // in a two-block group with a good block: 4 MB each way.
  EXPECT_EQ(At(*e, 0x8E4, 4), (Bytes{0x00, 0x00, 0x01, 0x2B}));
  EXPECT_EQ(At(*e, 0x920, 12), (Bytes{0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 0}));
  const qv::BootInfo b = rig.Info();
  EXPECT_EQ(b.wBadVXBlkNum(), 3);
  EXPECT_EQ(b.wBadBlkCE0(), 3);
  EXPECT_EQ(b.wBadBlkCE1(), 3);
  EXPECT_EQ(b.wOnlySLCModeGoodBlkCnt1P(), 2);
  EXPECT_EQ(b.wOnlySLCModeGoodBlkCnt2P(), 2);
  EXPECT_EQ(b.wOnlySLCModeGoodBlkCnt4P(), 0);

  // Without 8LC mode there are no only-SLC counts.
  t.SetByte(so::kSortMode, 0);
  // Preset to 9 so that the 0 below must have been written by the call.
  b.wOnlySLCModeGoodBlkCnt1P(9);
  e->DoAddInfoInSortOut(300, 5);
  EXPECT_EQ(b.wOnlySLCModeGoodBlkCnt1P(), 0);
}

TEST(DgInitSortOutTest, TenthOnlySlcBlockInARowOnOnePlaneIsDiscarded) {
  SortOutRig rig;
  rig.folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
  auto e = rig.MakeFor(0x40);
  const so::SortOutTable t = e->SortOut();
  t.SetByte(so::kSortMode, so::kSortMode8LC);
  Fill(*e, 0x2000, 4, 0xFF);  // blocks 0-31 bad in the block bitmap
  Fill(*e, 0x2040, 4, 0xFF);  // and in the SLC-mode bitmap, but for
  for (std::uint32_t k = 2; k <= 20; k += 2) t.SetBit(0x2040, k, false);  // ten on plane 0
  platform::DebugCapture capture;
  e->DoAddInfoInSortOut(32, 5);
  EXPECT_TRUE(capture.Contains(u"[3]: [DoAddInfoInSortOut] Only SLC good block are too many at plane 0! Discard block 20\n"));
  EXPECT_TRUE(t.Bit(0x2040, 20));
  for (std::uint32_t k = 2; k < 20; k += 2) EXPECT_FALSE(t.Bit(0x2040, k)) << k;
  // The discarded block is still in this count, although its bit is set again in the SLC-mode
  // bitmap.
  EXPECT_EQ(rig.Info().wOnlySLCModeGoodBlkCnt1P(), 10);
  EXPECT_EQ(rig.Info().wOnlySLCModeGoodBlkCnt2P(), 0);  // no group with a second marked block
}

TEST(DgInitSortOutTest, GroupsOfTwoAndFourOnFourPlaneFlash) {
  SortOutRig rig;
  auto e = rig.MakeFor(0x40, 4, 2);  // 512 blocks per CE
  const so::SortOutTable t = e->SortOut();
  t.SetBe16(so::kPagesPerBlock, 256);
  t.SetByte(so::kSectorsPerPage, 16);
  t.SetByte(so::kSortMode, so::kSortMode8LC);
  Fill(*e, 0x2000, 2, 0xFF);
  Fill(*e, 0x2040, 2, 0xFF);
  // Two groups of four, 8-11 and 12-15, each lacking one block in the block bitmap. Freeing 9 and
  // 13 in the SLC-mode bitmap completes both, and retry block 13 then decides which of them
  // counts.
  for (std::uint32_t k : {8u, 10u, 11u, 12u, 14u, 15u}) {  // good in both
    t.SetBit(0x2000, k, false);
    t.SetBit(0x2040, k, false);
  }
  t.SetBit(0x2040, 9, false);   // only SLC
  t.SetBit(0x2040, 13, false);  // only SLC, but needs SLC retry: no four-block group
  t.SetBit(so::kSlcRetryBitmap, 13, true);
  e->DoAddInfoInSortOut(16, 5);
  const qv::BootInfo b = rig.Info();
  EXPECT_EQ(b.wOnlySLCModeGoodBlkCnt1P(), 4);  // each only-SLC block counted in both passes
  EXPECT_EQ(b.wOnlySLCModeGoodBlkCnt2P(), 2);  // (8, 9) and (12, 13)
  EXPECT_EQ(b.wOnlySLCModeGoodBlkCnt4P(), 1);  // 8-11
  // Each count is worth one block of 256 x 16 sectors, 2 MB, so counts of 4, 2 and 1 become 8, 4
  // and 2.
  EXPECT_EQ(At(*e, 0x920, 12), (Bytes{0, 0, 0, 8, 0, 0, 0, 4, 0, 0, 0, 2}));
}

TEST(DgInitSortOutTest, PseudoPlaneDoublesTheGoodCount) {
  SortOutRig rig;
  for (const auto& [page_type, pseudo, good] :
       std::vector<std::tuple<std::uint8_t, std::uint8_t, std::uint16_t>>{{3, 1, 30}, {4, 1, 30}, {5, 1, 15}, {3, 0, 15}}) {
    auto e = rig.MakeFor(0x40);
    e->m_bED3PseudoPlane = pseudo;
    e->SortOut().SetByte(so::kSortMode, so::kSortModeBothPseudoPlanes);
    // Block 0 is lost, so 15 of 16 blocks are good. Page types 3 and 4 under the flag double that
    // to 30; type 5, or no flag, leaves 15.
    e->DoAddInfoInSortOut(16, page_type);
    EXPECT_EQ(e->SortOut().Be16(so::kGoodCount), good) << int{page_type} << " " << int{pseudo};
  }
}

TEST(DgInitSortOutTest, BadColumnIndexPerPlane) {
  SortOutRig rig;
  auto e = rig.MakeFor(0x10, 2);
  const so::SortOutTable t = e->SortOut();
  // A zero opens each plane's list. Plane 0 holds entries 0 to 2 and plane 1 entries 3 and 4, so
  // the starts are 0 and 3 and the lengths 3 and 2, the opening zero included.
  const std::uint16_t entries[] = {0, 0x0101, 0x0202, 0, 0x0303, 0};
  for (std::size_t i = 0; i < 6; ++i) t.SetBe16(so::kBadColumns + 2 * i, entries[i]);
  e->DoAddInfoInSortOut(16, 1);
  EXPECT_EQ(At(*e, 0x840, 4), (Bytes{0x00, 0x00, 0x00, 0x03}));
  EXPECT_EQ(At(*e, 0x850, 4), (Bytes{0x00, 0x03, 0x00, 0x02}));

  // A quick sort with fast-scan bit 3 takes the default index instead.
  auto quick = rig.MakeFor(0x10, 2);
  rig.Info().bFS_SectorPerPlane(32);
  // No bad columns are listed in this fresh table, so the starts 0, 16 and 32 and the lengths of
  // 16 come from the default index. Flag 6 is set along with it.
  quick->m_xQuickSort = 1;
  quick->m_bFastScan = 0x08;
  quick->DoAddInfoInSortOut(16, 1);
  EXPECT_EQ(At(*quick, 0x820, 2), (Bytes{0x00, 0x01}));
  EXPECT_EQ(At(*quick, 0x840, 6), (Bytes{0x00, 0x00, 0x00, 0x10, 0x00, 0x20}));
  EXPECT_EQ(At(*quick, 0x850, 4), (Bytes{0x00, 0x10, 0x00, 0x10}));
  EXPECT_TRUE(quick->SortOut().Flag(so::kExtraFlags, 6));
}

TEST(DgInitSortOutTest, SlcPageCountsOfN18AndB27BFlash) {
  struct Case {
    const char16_t* mp_bin;
    std::uint16_t pages;
    std::uint32_t slc_bits;
    std::uint16_t slc_count, pages_after;
    std::uint32_t page_bits_after;  // of 320 set in the page bitmap
  };
  // A quarter of 256 is 64: 70 SLC pages are cut to 64 and the page bitmap is trimmed to the 256
  // pages of a block, while 60 passes unchanged. B27B goes by thirds: 130 of 384 is cut to 128,
  // and 100 instead shortens the block to 3 x 100 = 300 pages. There the bitmap keeps its 320
  // bits.
  const std::vector<Case> cases = {
      {u"MP_58201DE1E.bin", 256, 70, 64, 256, 256},   // N18: more than a quarter: cut
      {u"MP_58201DE1E.bin", 256, 60, 60, 256, 320},
      {u"MP_58201DE1H.bin", 258, 10, 64, 258, 258},   // N28: not a multiple of 4
      {u"MP_58201DF1G.bin", 384, 130, 128, 384, 320},  // B27B: more than a third
      {u"MP_58201DF1G.bin", 300, 100, 100, 300, 320},  // B27B: 3 x 100
      {u"MP_58201DF1G.bin", 384, 100, 100, 300, 320},
      {u"MP_58201DF1G.bin", 384, 128, 128, 384, 320},
  };
  SortOutRig rig;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << platform::ToUtf8(c.mp_bin) << " " << c.pages << " " << c.slc_bits);
    auto e = rig.MakeFor(0x10, 2, 2, c.mp_bin);
    const so::SortOutTable t = e->SortOut();
    t.SetByte(so::kSortMode, so::kSortMode8LC);
    t.SetBe16(so::kPagesPerBlock, c.pages);
    for (std::uint32_t k = 0; k < c.slc_bits; ++k) t.SetBit(so::kSlcPageTable, k, true);
    Fill(*e, so::kPageTable, 40, 0xFF);
    e->DoAddInfoInSortOut(16, 1);
    EXPECT_EQ(t.Be16(so::kSlcPageCount), c.slc_count);
    EXPECT_EQ(t.Be16(so::kPagesPerBlock), c.pages_after);
    std::uint32_t bits = 0;
    // Counts the whole 2048-byte area, so a stray bit beyond the block's pages would show as well.
    for (std::uint32_t k = 0; k < 2048 * 8; ++k) bits += t.Bit(so::kPageTable, k);
    EXPECT_EQ(bits, c.page_bits_after);
  }
}

TEST(DgInitSortOutTest, FlashAndPageTypeOfTheSortingInput) {
  struct Case {
    std::uint8_t card_mode0;
    std::uint8_t pseudo;
    std::uint16_t count0, count1;
    int result;
    std::uint8_t flash_type, page_type;
    std::u16string trace;
  };
  // The high nibble of the card-mode byte picks the flash type. For 0x30 the two page-table counts
  // settle the page type: both set give TLC, the first alone MLC, neither SLC. For 0x40 on two
  // planes the pseudo-plane flag decides between 3 and 5.
  const std::vector<Case> cases = {
      {0x00, 0, 0, 0, 0, 0xEE, 0, u"SLC(PageType=SLC(0))"},
      {0x10, 0, 0, 0, 0, 0xEE, 1, u"MLC(PageType=MLC(1))"},
      {0x20, 0, 0, 0, 0, 0xEE, 2, u"TLC(PageType=TLC(2))"},
      {0x30, 0, 1, 1, 0, 1, 2, u"EF_NAND(PageType=TLC(2))"},
      {0x30, 0, 1, 0, 0, 1, 1, u"EF_NAND(PageType=MLC(1))"},
      {0x30, 0, 0, 0, 0, 1, 0, u"EF_NAND(PageType=SLC(0))"},
      {0x40, 1, 0, 0, 0, 2, 3, u"ED3 With Pseudo 2 Plane(PageType=3)"},
      {0x40, 0, 0, 0, 0, 2, 5, u"ED3 Without Pseudo Plane(PageType=5)"},
      {0x50, 0, 0, 0, 0, 2, 5, u"OBP(PageType=5)"},
      {0x60, 0, 0, 0, 0, 2, 1, u"ED3 MLC Like(PageType=1)"},
      {0x80, 0, 0, 0, 0, 3, 1, u"3D-NAND(PageType=MLC(1))"},
      {0x70, 0, 0, 0, 3, 0xEE, 0xEE, u""},
      {0x90, 0, 0, 0, 3, 0xEE, 0xEE, u""},
  };
  SortOutRig rig;
  rig.folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.card_mode0});
    auto e = rig.MakeFor(c.card_mode0);
    e->m_bED3PseudoPlane = c.pseudo;
    rig.record->page_tables.wCount0 = c.count0;
    rig.record->page_tables.wCount1 = c.count1;
    // 0xEE marks an output that was not written: SLC, MLC and TLC leave the flash type alone, and
    // nibbles 7 and 9 return 3 with both untouched.
    std::uint8_t flash_type = 0xEE, page_type = 0xEE;
    platform::DebugCapture capture;
    EXPECT_EQ(e->DoSetFlashAndPageType(&flash_type, &page_type), c.result);
    EXPECT_EQ(flash_type, c.flash_type);
    EXPECT_EQ(page_type, c.page_type);
    if (c.trace.empty())
      EXPECT_TRUE(capture.Lines().empty());
    else
      EXPECT_TRUE(capture.Contains(u"[3]: [DoBinSorting] Flash Type: " + c.trace + u"\n"));
  }
  auto four = rig.MakeFor(0x40, 4);
  four->m_bED3PseudoPlane = 1;
  std::uint8_t flash_type = 0, page_type = 0;
  EXPECT_EQ(four->DoSetFlashAndPageType(&flash_type, &page_type), 0);
  EXPECT_EQ(page_type, 4);
}

TEST(DgInitSortOutTest, SlcPageListBecomesABitmap) {
  SortOutRig rig;
  auto e = rig.MakeFor(0x40);
  rig.Info().wStrongPageNum(8);
  const so::SortOutTable t = e->SortOut();
  t.SetBe16(so::kSlcPageCount, 4);
  // The count of 4 limits the list, 0xFFFF is passed over and the second 3 sets the same bit
  // again. Bits 3 and 7 make 0x88, and the bytes of the old list behind it must be cleared.
  const std::uint16_t list[] = {3, 0xFFFF, 7, 3, 5};  // the fifth lies behind the count
  for (std::size_t i = 0; i < 5; ++i) t.SetBe16(so::kSlcPageTable + 2 * i, list[i]);
  EXPECT_EQ(e->DoAdjustSortOutFormat(), 1);
  EXPECT_EQ(At(*e, 0xF00, 12), (Bytes{0x88, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(t.Flag(so::kPageListForm, 0));

  // A page beyond the block's eight strong pages cannot be kept: the table is
  // refused, and the sorting run ends with the SLC page count error (its
  // result 8).
  for (const std::uint16_t beyond : {std::uint16_t{8}, std::uint16_t{0x7FFF}}) {
    SCOPED_TRACE(beyond);
    auto lost = rig.MakeFor(0x40);
    const so::SortOutTable l = lost->SortOut();
    // Pages run from 0 to 7 here, so 8 is the first that does not fit. The valid first entry shows
    // that one page out of range is enough to refuse the table.
    l.SetBe16(so::kSlcPageCount, 2);
    l.SetBe16(so::kSlcPageTable, 0);
    l.SetBe16(so::kSlcPageTable + 2, beyond);
    EXPECT_EQ(lost->DoAdjustSortOutFormat(), 0);
  }

  // MLC flash: the lists are taken as bitmaps at once; maker 1 moves the copy-back bits.
  auto mlc = rig.MakeFor(0x11);
  mlc->SortOut().SetByte(so::kSpecialCase, 0x01);
  mlc->SortOut().SetBe16(so::kSlcPageTable, 0x1234);
  mlc->DoAdjustSortOutFormat();
  EXPECT_TRUE(mlc->SortOut().Flag(so::kPageListForm, 0));
  EXPECT_EQ(mlc->SortOut().Byte(so::kSpecialCase), 0x08);
  EXPECT_EQ(mlc->SortOut().Be16(so::kSlcPageTable), 0x1234);

  // An imported table keeps its list.
  auto imported = rig.MakeFor(0x40);
  imported->m_enSortingTableExist = 1;
  imported->SortOut().SetBe16(so::kSlcPageCount, 1);
  imported->SortOut().SetBe16(so::kSlcPageTable, 3);
  imported->DoAdjustSortOutFormat();
  EXPECT_EQ(imported->SortOut().Be16(so::kSlcPageTable), 3);
  EXPECT_FALSE(imported->SortOut().Flag(so::kPageListForm, 0));
}

TEST(DgInitSortOutTest, OnePassAttributeByState) {
  SortOutRig rig;
  struct Case {
    int state;
    std::uint8_t kept;          // BootInfo byte 1018 before
    std::uint8_t same_sectors;  // sort-out sectors per page equal BootInfo byte 72
    std::uint8_t member, stored;
  };
  // State 0 works on the member's own 0x22: bits 1 and 5 go, bits 2, 3 and 7 come, which gives
  // 0x8C. The later states build on the BootInfo byte instead. In state 3 the result stays in the
  // member: 0xEF there, while BootInfo keeps 0xFF.
  const std::vector<Case> cases = {
      {0, 0x00, 0, 0x8C, 0x8C},  // bits 1 and 5 cleared, bit 2 set, 2 planes, sectors differ
      {1, 0xFF, 1, 0x6F, 0x6F},  // pages per block differ
      {2, 0x00, 1, 0x48, 0x48},
      {3, 0xFF, 0, 0xEF, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    auto e = rig.MakeFor(0x10);
    const qv::BootInfo b = rig.Info();
    b.VXPlane(2);
    b.bFS_SectorPerPlane(32);
    b.wPagePerBlock(256);
    b.bOnePassAttribute(c.kept);
    b.bmOnePassSortInfo(0);
    e->m_enMPInitialState = c.state;
    e->m_stOnePassAttr = 0x22;
    e->SortOut().SetByte(so::kSectorsPerPage, c.same_sectors ? 32 : 16);
    e->SortOut().SetBe16(so::kPagesPerBlock, 128);
    e->DoSetOnePassSortInfo();
    EXPECT_EQ(e->m_stOnePassAttr, c.member);
    EXPECT_EQ(b.bOnePassAttribute(), c.stored);
    EXPECT_EQ(b.bmOnePassSortInfo(), c.state == 0 ? 1 : 0);
  }
}

class DgInitQualityTest : public ::testing::Test {
 protected:
  // 512 blocks of 256 pages of 16 sectors on two planes: 512 MB, 256 blocks
  // of capacity; a rate of 90 asks for 230.4 good blocks.
  void SetUp() override {
    rig.folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
    rig.record->info->fCapRate = 90.0f;
    // MakeFor zeroes the table, so the flag, page count and ECC levels have to be set after it.
    e = rig.MakeFor(0x10);
    const qv::BootInfo b = rig.Info();
    b.wPagePerBlock(256);
    b.bCapSectorPerPage(16);
    const so::SortOutTable t = e->SortOut();
    t.SetFlag(so::kExtraFlags, 3, true);
    t.SetBe16(so::kPagesPerBlock, 256);
    Fill(*e, so::kEccLevels, 256, 0x55);
  }
  SortOutRig rig;
  std::unique_ptr<CDgInitK641> e;
};

TEST_F(DgInitQualityTest, GoodFlashPassesAndTheEccThresholdDefaults) {
  // 0 and 0xFF count as no threshold, and the default of 10 is written back to the info record; 7
  // is kept.
  for (const auto& [given, used] : std::vector<std::pair<std::uint8_t, std::uint8_t>>{{0, 10}, {0xFF, 10}, {7, 7}}) {
    rig.record->info->bCisOption66 = given;
    platform::DebugCapture capture;
    EXPECT_EQ(e->DoPreCheckFlashQualityBySortOut(), 1);
    EXPECT_EQ(rig.record->info->bCisOption66, used);
    EXPECT_TRUE(capture.Contains(platform::Format(
        u"[3]: [DoPreCheckFlashQualityBySortOut] EccThreshold = 0x%02X, dwAveECCLvl = 0x05\n", used)));
  }
}

TEST_F(DgInitQualityTest, EachRefusal) {
  struct Case {
    const char* what;
    std::function<void()> spoil;
    std::u16string trace;  // empty: none
  };
  // The lambdas reach e through the fixture, so they spoil the engine that SetUp has just made,
  // not the one alive when the list was built. For the block case, 38 bytes mark 304 blocks bad:
  // 512 - 304 = 208, below the 230 that 90 percent of 256 asks for.
  const std::vector<Case> cases = {
      {"two-plane mode", [&] { e->SortOut().SetFlag(so::kExtraFlags, 3, false); }, u"Flash 2 plane mode is defective!"},
      {"3D without 8LC", [&] { rig.Info().bFS_Card_Mode()[0] = 0x40; }, u"Flash is not with 8LC mode!"},
      {"pages per block", [&] { e->SortOut().SetBe16(so::kPagesPerBlock, 128); },
       u"Flash is not block mode!(Real count = 128, FS count = 256)"},
      {"good blocks", [&] { Fill(*e, so::kBlockBitmap, 38, 0xFF); }, u"Good block count is not enough!(208 < 230)"},
      {"ECC level", [&] { Fill(*e, so::kEccLevels, 256, 0xCC); }, u"Flash average block ecc level is too high"},
      {"no ECC level", [&] { Fill(*e, so::kEccLevels, 256, 0x00); }, u""},
      {"sectors per page of 0", [&] { rig.Info().bCapSectorPerPage(0); }, u""},
      {"pages per block of 0", [&] { rig.Info().wPagePerBlock(0); e->SortOut().SetBe16(so::kPagesPerBlock, 0); }, u""},
      {"no FS zone", [&] { rig.Info().bFS_ZonePerCE(0); }, u""},
      {"too many blocks", [&] { rig.Info().bFS_ZonePerCE_1P(0x41); }, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Run again for each case, because a spoiled value would otherwise last into the next. A field
    // that a new case spoils must be one that SetUp or MakeFor sets.
    SetUp();
    c.spoil();
    platform::DebugCapture capture;
    EXPECT_EQ(e->DoPreCheckFlashQualityBySortOut(), 0);
    if (!c.trace.empty()) EXPECT_TRUE(capture.Contains(u"[3]: [DoPreCheckFlashQualityBySortOut] " + c.trace + u"\n"));
  }
}

class DgInitRandomDummyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    e = rig.MakeFor(0x10);  // 512 blocks per CE, one CE: 32,768 bytes
    std::filesystem::create_directories(rig.folder.native() / "FMT");
  }
  // Byte i holds i x 13 cut to 8 bits, so neighbouring bytes differ and a shifted read shows.
  // Truncation lets a second call shorten the file.
  void Write(const std::string& name, std::size_t n) {
    std::ofstream out(rig.folder.native() / name, std::ios::binary | std::ios::trunc);
    for (std::size_t i = 0; i < n; ++i) out.put(static_cast<char>(i * 13));
  }
  SortOutRig rig;
  std::unique_ptr<CDgInitK641> e;
};

TEST_F(DgInitRandomDummyTest, SortOutFileHoldsTheTableBehindTheSortOut) {
  ASSERT_EQ(e->GetRandomDummyTblSize(), 32768u);
  Write("RD_SortData_Out_K641_3.hex", 0xC000 + 32768);
  Bytes table(32768, 0xEE);
  // A second argument of 1 selects the sort-out file and skips its first 0xC000 bytes; 0 selects
  // the page map under FMT. This file outlives the read, which the page map does not.
  ASSERT_EQ(e->DoGetRandomDummyTable(table.data(), 1), 1);
  for (std::size_t i = 0; i < table.size(); ++i) ASSERT_EQ(table[i], static_cast<std::uint8_t>((0xC000 + i) * 13)) << i;
  EXPECT_TRUE(std::filesystem::exists(rig.folder.native() / "RD_SortData_Out_K641_3.hex"));

  // A short file is refused and kept.
  Write("RD_SortData_Out_K641_3.hex", 0xC000 + 100);
  platform::DebugCapture capture;
  rig.folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
  // Logging is read when an engine is made, so the engine from SetUp would stay silent.
  auto logged = rig.MakeFor(0x10);
  EXPECT_EQ(logged->DoGetRandomDummyTable(table.data(), 1), 0);
  EXPECT_TRUE(capture.Contains(u"[3]: [DoGetRandomDummyTable] Read File Size Is Wrong!\n"));
  EXPECT_TRUE(std::filesystem::exists(rig.folder.native() / "RD_SortData_Out_K641_3.hex"));
}

TEST_F(DgInitRandomDummyTest, PageMapIsDeletedOnlyAfterAFullRead) {
  Bytes table(32768, 0);
  // One byte short is already a refusal, and the file must survive it.
  Write("FMT/_PageMap____03.bin", 32767);
  EXPECT_EQ(e->DoGetRandomDummyTable(table.data(), 0), 0);
  EXPECT_TRUE(std::filesystem::exists(rig.folder.native() / "FMT" / "_PageMap____03.bin"));
  Write("FMT/_PageMap____03.bin", 32768);
  EXPECT_EQ(e->DoGetRandomDummyTable(table.data(), 0), 1);
  EXPECT_FALSE(std::filesystem::exists(rig.folder.native() / "FMT" / "_PageMap____03.bin"));
  EXPECT_EQ(e->DoGetRandomDummyTable(table.data(), 0), 0);  // gone now
}

TEST_F(DgInitRandomDummyTest, PortsNameTheirFiles) {
  rig.folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
  Bytes table(32768, 0);
  for (const auto& [port, name] : std::vector<std::pair<std::uint8_t, std::u16string>>{
           {9, u"FMT\\_PageMap____09.bin"}, {10, u"FMT\\_PageMap____10.bin"}}) {
    auto engine = rig.MakeFor(0x10);
    // Set by hand after construction: the call takes the port from this member for both the trace
    // prefix and the file name, with two decimal digits in the latter.
    engine->m_bPort = port;
    platform::DebugCapture capture;
    engine->DoGetRandomDummyTable(table.data(), 0);
    EXPECT_TRUE(capture.Contains(platform::Format(u"[%d]: [DoGetRandomDummyTable] Path=%s \n", port,
                                                  rig.folder.windows() + name)));
  }
  Bytes written(0xC000 + 64, 0x3C);
  // The given size is written whole, under the name that DoGetRandomDummyTable reads when its
  // second argument is 1.
  e->DoRebuildRandomDummySortOut(written.data(), static_cast<std::uint32_t>(written.size()));
  EXPECT_EQ(std::filesystem::file_size(rig.folder.native() / "RD_SortData_Out_K641_3.hex"), written.size());
}

}  // namespace
