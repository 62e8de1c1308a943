// The page test on the simulated firmware's flash and the page-set merges on sets
// made by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "binsort/device.h"
#include "binsort/page_lists.h"
#include "binsort/page_sets.h"
#include "binsort/settings_log.h"
#include "sort_rig.h"

namespace {

using binsort::PageSet;
using binsort::PageSetCollector;
using binsort::sThrd;
using binsort_test::Flash;
using binsort_test::LoggedCommand;
using binsort_test::Rig;

void ListBlocks(sThrd& t, const std::vector<std::uint16_t>& blocks) {
  std::memset(t.test_blocks, 0, sizeof t.test_blocks);
  for (std::size_t i = 0; i < blocks.size(); ++i) binsort::S_PutBE16(t.test_blocks + 2 * i, blocks[i]);
  t.test_blocks[511] = static_cast<std::uint8_t>(blocks.size());
}

void Pages(std::uint8_t* list, const std::vector<std::uint16_t>& pages) {
  std::memset(list, 0, binsort::kPageListBytes);
  for (std::size_t i = 0; i < pages.size(); ++i) binsort::S_PutBE16(list + 2 * i, pages[i]);
  binsort::SetListCount(list, static_cast<std::uint16_t>(pages.size()));
}

std::vector<std::uint16_t> Seq(std::uint16_t from, std::uint16_t to) {
  std::vector<std::uint16_t> v;
  for (std::uint16_t p = from; p < to; ++p) v.push_back(p);
  return v;
}

// Thresholds of the page test: a page fails above 10 bits, reads well below 14.
void Thresholds(sThrd& t) {
  t.bEccBase = 10;
  t.bLevelBase = 10;
  t.bLevelInc = 4;
  t.bMaxK = 2;
  t.bMaxKOrg = 2;
  t.bMaxSector = 4;
}

// An ED3 flash of maker 0x2C without a model code (no word-line spreading): SLC pages
// from group A (all 8), native pages from the default list.
void Ed3Micron(Rig& r) {
  sThrd& t = *r.t;
  t.bFlashType = 2;
  t.bPageType = 3;
  t.bVender = 0x2C;
  t.flash_id[0] = 0x2C;
  t.wSlcPages = 8;
  Pages(t.list_a, Seq(0, 8));
  Pages(t.list_default, Seq(0, 8));
  Thresholds(t);
}

std::uint32_t Access(Rig& r, bool slc) {
  const sim::SortFlashCounts c = r.drive->Counters().sort_flash;
  return static_cast<std::uint32_t>(slc ? c.slc_page_programs : c.native_page_programs);
}

struct Ed3Case {
  const char* name;
  std::map<std::pair<std::uint32_t, std::uint16_t>, std::uint8_t> weak;  // both accesses
  std::map<std::uint32_t, std::pair<std::uint8_t, std::uint8_t>> base;    // SLC, native bits
  std::uint32_t slc_count, slc_blocks;
  std::uint16_t slc_good;
  std::uint8_t slc_map;
  std::uint32_t xlc_count, xlc_blocks;
  std::uint8_t xlc_map;
  std::uint8_t ed3slc;
  std::vector<std::string> lines;
};

TEST(PageTest, Ed3SlcAndNativeRunsGiveTheCountsAndTheSlcChoice) {
  // Test blocks 4-7; a page fails above 10 bits. The native run spreads a failing page
  // over its word line (pages 3-5 for page 3).
  const Ed3Case cases[] = {
      // SLC: {4, 7} whole takes {5, 6} (16 < 7 x 4). Native: {7} whole takes {5, 6}
      // (8 < 5 x 3); {4} has no good page.
      {"native worse", {{{5, 3}, 20}, {{6, 3}, 20}}, {{4, {1, 12}}}, 28, 4, 7, 0x08, 15, 3, 0x38, 1,
       {"Merge Page :0", "Test:4(8) Good: 4(7)", "Merge Page :2", "Test:4(8) Good: 3(5)", "byKIndx(0) good : 1E",
        "ED3SLC:0"}},
      // SLC: {6, 7} whole alone; native: all four whole.
      {"SLC worse", {}, {{4, {12, 4}}, {5, {12, 4}}}, 16, 2, 8, 0x00, 32, 4, 0x00, 0,
       {"Merge Page :1", "Test:4(8) Good: 2(8)", "Test:4(8) Good: 4(8)"}},
      // No whole block: the best {4, 5, 6} takes {7} (21 < 6 x 4) in SLC, not natively
      // (15 >= 2 x 4).
      {"no whole block",
       {{{4, 3}, 20}, {{5, 3}, 20}, {{6, 3}, 20}, {{7, 3}, 20}, {{7, 0}, 20}},
       {},
       24, 4, 6, 0x09, 15, 3, 0x38, 1,
       {"Merge Page :ffff", "Merge Page :0 0", "Test:4(8) Good: 4(6)", "Test:4(8) Good: 3(5)"}},
  };
  for (const Ed3Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SortFaults faults;
    faults.weak_pages = c.weak;
    faults.base_errors = c.base;
    Rig r(Flash(1, 1, 16), faults);
    Ed3Micron(r);
    ListBlocks(*r.t, {4, 5, 6, 7});
    r.OpenLog();
    EXPECT_EQ(binsort::S_PageTest(*r.t), 1);
    const sThrd& t = *r.t;
    EXPECT_EQ(t.dwSlcPageCnt, c.slc_count);
    EXPECT_EQ(t.wSlcGoodPage, c.slc_good);
    EXPECT_EQ(t.dwSlcBlkCnt, c.slc_blocks);
    EXPECT_EQ(t.pbySlcTestPageMap[0], c.slc_map);
    EXPECT_EQ(t.dwXlcPageCnt, c.xlc_count);
    EXPECT_EQ(t.dwXlcBlkCnt, c.xlc_blocks);
    EXPECT_EQ(t.xlc_test_page_map[0], c.xlc_map);
    EXPECT_EQ(t.xED3SLC, c.ed3slc);
    EXPECT_EQ(t.bEd3Flag, 0x18);
    // Each run programs the 8 listed pages of the four blocks in its own access.
    EXPECT_EQ(Access(r, true), 32u);
    EXPECT_EQ(Access(r, false), 32u);
    const std::string log = r.Log();
    for (const char* step : {"PSLC", "PXLC"}) EXPECT_NE(log.find(step), std::string::npos) << step;
    for (const std::string& line : c.lines) EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

TEST(PageTest, Ed3EndsEarlyForToshibaAndWithoutGoodSlcPages) {
  {
    Rig r(Flash(1, 1, 16));
    Ed3Micron(r);
    r.t->bVender = 0x98;
    ListBlocks(*r.t, {4, 5});
    EXPECT_EQ(binsort::S_PageTest(*r.t), 1);
    EXPECT_EQ(r.t->dwSlcPageCnt, 16u);
    EXPECT_EQ(r.t->bEd3Flag, 0x14);  // no native run
    EXPECT_EQ(Access(r, false), 0u);
  }
  {
    // Model B27A picks its own 8 test blocks (one CE); every SLC page fails.
    sim::SortFaults faults;
    faults.slc_base = 12;
    Rig r(Flash(1, 1, 512), faults);
    Ed3Micron(r);
    r.t->bMicronModel = 0x20;
    EXPECT_EQ(binsort::S_PageTest(*r.t), 0);
    EXPECT_EQ(r.t->test_blocks[511], 8);
    EXPECT_EQ(r.t->dwSlcPageCnt, 0u);
    EXPECT_EQ(Access(r, false), 0u);
  }
}

TEST(PageTest, MlcStrongPagesAgainstAllPages) {
  // Group A = pages 0-3. Block 5 fails page 2, block 6 pages 5-7 (pages outside A).
  sim::SortFaults faults;
  faults.weak_pages[{5, 2}] = 20;
  for (std::uint16_t p = 5; p < 8; ++p) faults.weak_pages[{6, p}] = 20;
  Rig r(Flash(1, 1, 16), faults);
  sThrd& t = *r.t;
  t.bFlashType = 1;
  t.bPageType = 1;
  Thresholds(t);
  Pages(t.list_a, Seq(0, 4));
  Pages(t.list_default, Seq(0, 8));
  ListBlocks(t, {4, 5, 6, 7});
  EXPECT_EQ(binsort::S_PageTest(t), 1);
  // Strong-page run: pages 4-7 are not listed and count as failed: {4, 6, 7} with 4
  // good pages, {5} with 3; the best takes nothing more (12 >= 3 x 4).
  EXPECT_EQ(t.dwSlcPageCnt, 12u);
  EXPECT_EQ(t.wSlcGoodPage, 4);
  EXPECT_EQ(t.dwSlcBlkCnt, 3u);
  EXPECT_EQ(t.pbySlcTestPageMap[0], 0xF0);
  // All pages: {4, 7} whole takes {5} (16 < 7 x 3) but not {6} (21 >= 4 x 4).
  EXPECT_EQ(t.dwXlcPageCnt, 21u);
  EXPECT_EQ(t.xlc_test_page_map[0], 0x04);
  EXPECT_EQ(t.xED3SLC, 0);
  // Neither ED3 nor MLC: nothing to test.
  Rig slc(Flash(1, 1, 16));
  EXPECT_EQ(binsort::S_PageTest(*slc.t), 1);
  EXPECT_TRUE(slc.host->Commands().empty());
}

TEST(PageTest, ABlockOnAnExcludedPlaneReadsBlankAndHasNoGoodPage) {
  Rig r(Flash(1, 1, 16));
  Ed3Micron(r);
  r.t->bad_plane_mask = 0x02;  // plane 1: odd blocks
  ListBlocks(*r.t, {4, 5});
  binsort::C_MakePageList(*r.t, 12);
  std::vector<std::vector<std::uint8_t>> results(2);
  binsort::S_MeasurePages(*r.t, results, 8);
  EXPECT_EQ(results[0], std::vector<std::uint8_t>(8, 4));  // native base of four bits
  EXPECT_EQ(results[1], std::vector<std::uint8_t>(8, 0xFE));
  EXPECT_EQ(r.t->dwGoodPageCnt, 8u);
  // No one-block program or read of block 5 (mode bit 4, block in bytes 6-7).
  int one_block = 0;
  for (const LoggedCommand& c : r.host->Commands()) {
    if (c.cdb[1] != 0xEE || (c.cdb[2] != 0x32 && c.cdb[2] != 0x33) || !(c.cdb[5] & 0x10)) continue;
    ++one_block;
    EXPECT_EQ(binsort::S_GetBE16(&c.cdb[6]), 4) << int(c.cdb[2]);
  }
  EXPECT_EQ(one_block, 3);  // check read, program, read
  // The control byte of the controller's own retry is back and the list restored.
  EXPECT_EQ(binsort::ListCount(r.t->page_list), 8);

  // With flags 1 bit 4 the controller's sorting ECC is the ECC base during the phases
  // and its own value afterwards.
  Rig e(Flash(1, 1, 16));
  Ed3Micron(e);
  e.t->bFlashOpt1 = 0x10;
  e.drive->WithState([](sim::DriveState& s) { s.memory.SetByte(2, 0x0E00 + 0x33, 30); });
  ListBlocks(*e.t, {4});
  binsort::C_MakePageList(*e.t, 12);
  std::vector<std::vector<std::uint8_t>> one(1);
  binsort::S_MeasurePages(*e.t, one, 8);
  std::vector<int> written;
  for (const LoggedCommand& c : e.host->Commands())
    if (c.cdb[2] == 0x11 && binsort::S_GetBE16(&c.cdb[3]) == 0x0E33) written.push_back(c.data_out.at(0));
  EXPECT_EQ(written, (std::vector<int>{10, 30}));

  // Without test blocks there is no set: a run leaves empty counts instead of a base.
  Rig empty(Flash(1, 1, 16));
  Ed3Micron(empty);
  empty.t->bEd3Flag = 0x14;
  empty.t->dwSlcPageCnt = 99;
  ListBlocks(*empty.t, {});
  EXPECT_EQ(binsort::S_RunPageTest(*empty.t, 12), 1);
  EXPECT_EQ(empty.t->dwSlcPageCnt, 0u);
  EXPECT_EQ(empty.t->dwSlcBlkCnt, 0u);
}

// --- Page sets by hand ---------------------------------------------------------

PageSet Set(std::uint16_t count, std::uint32_t pages, const std::vector<std::uint16_t>& failed,
            const std::vector<std::uint32_t>& blocks) {
  PageSet s;
  s.count = count;
  s.blocks.assign(binsort::kBlockBitmapBytes, 0);
  for (std::uint16_t p : failed) binsort::C_SetBit(s.pages, p);
  s.good = static_cast<std::uint16_t>(pages - failed.size());
  for (std::uint32_t b : blocks) binsort::C_SetBit(s.blocks.data(), b);
  return s;
}

std::vector<std::uint32_t> Blocks(std::uint32_t from, std::uint32_t n, std::uint32_t step = 1) {
  std::vector<std::uint32_t> v;
  for (std::uint32_t i = 0; i < n; ++i) v.push_back(from + i * step);
  return v;
}

TEST(PageSets, CollectingByBitmapAndPickingTheBest) {
  Rig r(Flash(1, 1, 16), {}, false);
  ListBlocks(*r.t, {3, 9, 12, 20});
  std::vector<PageSet> bitmaps(4);
  binsort::C_SetBit(bitmaps[1].pages, 2);
  binsort::C_SetBit(bitmaps[3].pages, 2);
  binsort::C_SetBit(bitmaps[2].pages, 0);
  binsort::C_SetBit(bitmaps[2].pages, 9);  // beyond the 8 pages: not part of the set
  PageSetCollector sets;
  binsort::S_CollectPageSets(*r.t, sets, bitmaps, 8, 4);
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[0].count, 1);
  EXPECT_EQ(sets[0].good, 8);
  EXPECT_EQ(sets[1].count, 2);
  EXPECT_EQ(sets[1].good, 7);
  EXPECT_TRUE(binsort::C_TestBit(sets[1].blocks.data(), 9) && binsort::C_TestBit(sets[1].blocks.data(), 20));
  EXPECT_EQ(sets[2].pages[1], 0);
  EXPECT_EQ(binsort::S_PickBestPageSet(sets, binsort::kNoPageSet, binsort::kNoPageSet), 1);
  EXPECT_EQ(binsort::S_PickBestPageSet(sets, 1, binsort::kNoPageSet), 0);
  sets[0].mark = binsort::kMarkTried;
  EXPECT_EQ(binsort::S_PickBestPageSet(sets, 1, binsort::kNoPageSet), 2);
  sets[2].count = 0;
  EXPECT_EQ(binsort::S_PickBestPageSet(sets, 1, binsort::kNoPageSet), binsort::kNoPageSet);

  // A block is collected in its CE's collector, numbered within the CE, with 32 good pages.
  Rig two(Flash(2, 1, 16), {}, false);  // 32 blocks a CE
  PageSetCollector ce[binsort::kCeCollectors];
  std::uint8_t bitmap[binsort::kPageMapBytes] = {};
  std::memset(bitmap, 0xFF, 4);  // pages 0-31 failed of 64
  binsort::S_CollectPageMap(*two.t, ce, 33, bitmap, 64);
  bitmap[4] = 0x01;  // 31 good pages left
  binsort::S_CollectPageMap(*two.t, ce, 34, bitmap, 64);
  EXPECT_TRUE(ce[0].empty());
  ASSERT_EQ(ce[1].size(), 1u);
  EXPECT_EQ(ce[1][0].good, 32);
  EXPECT_EQ(ce[1][0].blocks[0], 0x02);
  binsort::S_FreeCEPageMaps(ce);
  EXPECT_TRUE(ce[1].empty());
}

struct MergeCase {
  const char* name;
  std::string settings;
  bool even_odd_check;
  std::vector<PageSet> sets;
  std::uint32_t blocks, good;  // dwSlcBlkCnt, dwSlcPageCnt
  std::uint8_t page_map0;      // first byte of the SLC page map
};

// A page count beyond a set's bitmap counts the pages the bitmap holds.
TEST(PageSets, APageCountBeyondTheBitmapCountsWhatItHolds) {
  Rig r(Flash(1, 1, 16), {}, false);
  ListBlocks(*r.t, {3, 9});
  std::vector<PageSet> bitmaps(2);
  binsort::C_SetBit(bitmaps[0].pages, 5);
  binsort::C_SetBit(bitmaps[1].pages, 5);
  PageSetCollector sets;
  binsort::S_CollectPageSets(*r.t, sets, bitmaps, 0xFFFF, 2);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].count, 2);
  EXPECT_EQ(sets[0].good, binsort::kPageMapBytes * 8 - 1);
}

TEST(PageSets, MergeChoosesBlockOrPageMode) {
  // 64 pages a block; block mode = 10 whole blocks (out 640).
  const auto whole = [] { return Set(10, 64, {}, Blocks(0, 10)); };
  std::vector<MergeCase> cases;
  cases.push_back({"few page-mode pages: block mode", "", false, {whole(), Set(2, 64, Seq(0, 24), {20, 21})}, 10, 64, 0});
  cases.push_back({"the even/odd check keeps page mode", "", true, {whole(), Set(2, 64, Seq(0, 24), {20, 21})}, 12, 40,
                   0xFF});
  cases.push_back(
      {"out 0: page mode, grown by a set that adds", "", false,
       {Set(5, 64, Seq(0, 4), Blocks(0, 5)), Set(1, 64, Seq(0, 5), {9}), Set(1, 64, Seq(0, 40), {11})}, 6, 59, 0x1F});
  cases.push_back({"no page-mode set: block mode", "", true, {whole()}, 10, 64, 0});
  // u = 150 of out 640: MGP 20 gives v 128 (page mode), 0 means 30 (v 192: block mode).
  cases.push_back({"MGP 20", "", false, {whole(), Set(3, 64, Seq(0, 14), {30, 31, 32})}, 13, 50, 0xFF});
  cases.push_back({"MGP 0 is 30", "MGP=0\r\n", false, {whole(), Set(3, 64, Seq(0, 14), {30, 31, 32})}, 10, 64, 0});
  cases.push_back({"MGP 23", "MGP=23\r\n", false, {whole(), Set(3, 64, Seq(0, 14), {30, 31, 32})}, 13, 50, 0xFF});
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(Flash(1, 1, 512), {}, false);
    r.t->bFlashType = 0;
    r.t->xEvenOddCheck = c.even_odd_check ? 1 : 0;
    r.Settings(c.settings);
    PageSetCollector sets = c.sets;
    binsort::S_MergePageMaps(*r.t, sets, 64);
    EXPECT_EQ(r.t->dwSlcBlkCnt, c.blocks);
    EXPECT_EQ(r.t->dwSlcPageCnt, c.good);
    EXPECT_EQ(r.t->dwSlcPagePerBlk, 64u);
    EXPECT_EQ(r.t->slc_page_map[0], c.page_map0);
    // Blocks 0-9 of the whole set are used in every choice.
    EXPECT_EQ(c.blocks == 6 ? 0xE0 : 0x00, r.t->pbySLCBlkBMP[0]);
    EXPECT_EQ(r.t->pbySLCBlkBMP[100], 0xFF);
  }
}

// A merge without a set writes the dumps and leaves no result of its mode: the counts
// an earlier merge (or the page test) left become 0, so their bitmap is not taken for
// this merge's; the other mode's result stays.
TEST(PageSets, NoSetLeavesNoResultOfItsModeAndWritesTheDumps) {
  for (const bool slc : {true, false}) {
    SCOPED_TRACE(slc ? "SLC" : "XLC");
    Rig r(Flash(1, 1, 512), {}, false);
    r.OpenLog();
    r.t->dwSlcBlkCnt = 77;
    r.t->dwSlcPageCnt = 60;
    r.t->dwXlcBlkCnt = 55;
    r.t->dwXlcPageCnt = 180;
    r.t->pbySLCBlkBMP[0] = 0x5A;
    r.t->xlc_blk_bmp[0] = 0xA5;
    PageSetCollector none;
    binsort::S_MergePageMaps(*r.t, none, 64, slc);
    EXPECT_EQ(r.t->dwSlcBlkCnt, slc ? 0u : 77u);
    EXPECT_EQ(r.t->dwSlcPageCnt, slc ? 0u : 60u);
    EXPECT_EQ(r.t->dwXlcBlkCnt, slc ? 55u : 0u);
    EXPECT_EQ(r.t->dwXlcPageCnt, slc ? 180u : 0u);
    EXPECT_EQ(binsort::S_SlcResultExists(*r.t), !slc);
    EXPECT_EQ(r.t->pbySLCBlkBMP[0], 0x5A);
    EXPECT_EQ(r.t->xlc_blk_bmp[0], 0xA5);
    const std::string dump =
        platform_test::ReadBytes(r.dir / "log" / "Port01" / (slc ? "SLCBlkMap.bin" : "XLCBlkMap.bin"));
    ASSERT_EQ(dump.size(), 128u);
    EXPECT_EQ(static_cast<std::uint8_t>(dump[0]), slc ? 0x5A : 0xA5);
    EXPECT_TRUE(std::filesystem::exists(r.dir / "log" / "Port01" / (slc ? "SLCPageMap.bin" : "XLCPageMap.bin")));
  }
}

// An XLC flash of maker 0xEC: 64 word lines of 3 pages (word line w = pages 3w..3w+2).
void SamsungXlc(sThrd& t) {
  t.bFlashType = 2;
  t.bEd3Flag = 0x08;
  t.bVender = 0xEC;
  t.wSlcPages = 64;
  t.wMaxPage = 192;
}

TEST(PageSets, AnEvenOddSkewedXlcSetIsForcedToBlockMode) {
  for (bool skewed : {true, false}) {
    SCOPED_TRACE(skewed);
    Rig r(Flash(1, 1, 1024), {}, false);  // 2,048 blocks
    SamsungXlc(*r.t);
    r.OpenLog();
    // 300 whole blocks and 400 without word line 1: page mode (u 25,200 > out 19,200).
    PageSetCollector sets = {Set(300, 64, {}, Blocks(0, 300, 2)),
                             Set(400, 64, {1}, skewed ? Blocks(600, 400, 2) : Blocks(601, 400, 2))};
    binsort::S_MergePageMaps(*r.t, sets, 64);
    if (skewed) {
      EXPECT_EQ(r.t->dwXlcBlkCnt, 3840u);  // v = 19,200 x 20 %
      EXPECT_EQ(r.t->dwXlcPageCnt, 192u);
      EXPECT_EQ(r.t->xlc_page_map[0], 0);
    } else {
      EXPECT_EQ(r.t->dwXlcBlkCnt, 700u);
      EXPECT_EQ(r.t->dwXlcPageCnt, 189u);
      EXPECT_EQ(r.t->xlc_page_map[0], 0x38);  // pages 3-5 of word line 1
    }
    EXPECT_EQ(r.t->dwXlcPagePerBlk, 192u);
    EXPECT_EQ(r.t->xlc_blk_bmp[0], 0xAA);  // even blocks 0-6 used
    const std::string log = r.Log();
    EXPECT_NE(log.find("Merge Start"), std::string::npos);
    EXPECT_NE(log.find(skewed ? "Blk status:700 0" : "Blk status:300 400"), std::string::npos);
    EXPECT_EQ(log.find("Force block mode") != std::string::npos, skewed);
  }
}

TEST(PageSets, EachCeSectionGetsItsOwnMaps) {
  Rig r(Flash(2, 1, 256), {}, false);  // 512 blocks a CE
  std::vector<std::uint8_t> share(binsort::kShareSections * binsort::kShareSectionBytes, 0);
  r.t->share = share.data();
  for (std::size_t ce = 0; ce < 2; ++ce)
    std::memset(share.data() + ce * binsort::kShareSectionBytes + binsort::share::kSlcBlocks, 0xFF, 0x2000);
  r.t->bFlashType = 0;
  PageSetCollector ce[binsort::kCeCollectors];
  std::uint8_t fail1[binsort::kPageMapBytes] = {0x02}, whole[binsort::kPageMapBytes] = {},
                fail23[binsort::kPageMapBytes] = {0x0C};
  binsort::S_CollectPageMap(*r.t, ce, 3, fail1, 64);
  binsort::S_CollectPageMap(*r.t, ce, 4, fail1, 64);
  binsort::S_CollectPageMap(*r.t, ce, 512 + 7, whole, 64);
  binsort::S_CollectPageMap(*r.t, ce, 512 + 8, fail23, 64);
  binsort::S_MergeCEPageMaps(*r.t, ce, 64);
  const std::uint8_t* s0 = share.data();
  const std::uint8_t* s1 = share.data() + binsort::kShareSectionBytes;
  // CE 0: only the page-mode set; the CE's block area was never counted (AND).
  EXPECT_EQ(binsort::S_GetBE16(s0 + 0x14), 2);
  EXPECT_EQ(binsort::S_GetBE16(s0 + 0x16), 63);
  EXPECT_EQ(s0[0xA100], 0x02);
  EXPECT_EQ(s0[0x100], 0xE7);
  // CE 1: its block-mode set.
  EXPECT_EQ(binsort::S_GetBE16(s1 + 0x14), 1);
  EXPECT_EQ(binsort::S_GetBE16(s1 + 0x16), 64);
  EXPECT_EQ(s1[0xA100], 0);
  EXPECT_EQ(s1[0x100], 0x7F);
  EXPECT_EQ(s1[0x101], 0xFF);
  // Merged again with counts already there: ORed into the areas.
  binsort::S_FreeCEPageMaps(ce);
  binsort::S_CollectPageMap(*r.t, ce, 5, whole, 64);
  binsort::S_MergeCEPageMaps(*r.t, ce, 64);
  EXPECT_EQ(s0[0x100], 0xFF);
  EXPECT_EQ(binsort::S_GetBE16(s0 + 0x14), 1);

  // XLC: the block-mode and page-mode sets both go to their own areas.
  Rig x(Flash(1, 1, 256), {}, false);
  std::vector<std::uint8_t> xshare(binsort::kShareSectionBytes, 0);
  x.t->share = xshare.data();
  SamsungXlc(*x.t);
  PageSetCollector xce[binsort::kCeCollectors];
  std::uint8_t wl2[binsort::kPageMapBytes] = {0x04};
  binsort::S_CollectPageMap(*x.t, xce, 0, whole, 64);
  binsort::S_CollectPageMap(*x.t, xce, 9, wl2, 64);
  binsort::S_CollectPageMap(*x.t, xce, 10, wl2, 64);
  binsort::S_MergeCEPageMaps(*x.t, xce, 64);
  EXPECT_EQ(binsort::S_GetBE16(&xshare[0x1C]), 1);
  EXPECT_EQ(xshare[0xA400], 0xFE);
  EXPECT_EQ(binsort::S_GetBE16(&xshare[0x1A]), 2);
  EXPECT_EQ(binsort::S_GetBE16(&xshare[0x1E]), 189);
  EXPECT_EQ(xshare[0xC400 + 1], 0xF9);  // blocks 9 and 10 used
  EXPECT_EQ(xshare[0x16400], 0xC0);     // pages 6-8 of word line 2 not used
  EXPECT_EQ(xshare[0x16401], 0x01);
}

// A word-line count beyond what a set's bitmap holds (a large SLC page count of the
// input): the page-mode map is built from the rows the bitmap has, nothing past the
// word-line list is written.
TEST(PageSets, PageModeMapOfMoreRowsThanTheBitmapHolds) {
  Rig x(Flash(1, 1, 256), {}, false);
  std::vector<std::uint8_t> xshare(binsort::kShareSectionBytes, 0);
  x.t->share = xshare.data();
  SamsungXlc(*x.t);
  x.t->wSlcPages = 0xFFFF;
  PageSetCollector xce[binsort::kCeCollectors];
  std::uint8_t whole[binsort::kPageMapBytes] = {}, wl2[binsort::kPageMapBytes] = {0x04};
  binsort::S_CollectPageMap(*x.t, xce, 0, whole, 64);
  binsort::S_CollectPageMap(*x.t, xce, 9, wl2, 64);
  binsort::S_CollectPageMap(*x.t, xce, 10, wl2, 64);
  binsort::S_MergeCEPageMaps(*x.t, xce, 64);
  // Word lines 0-6142 but 2, three pages each, within the 6144 pages a map holds.
  EXPECT_EQ(binsort::S_GetBE16(&xshare[0x1E]), 6144 - 3);
  EXPECT_EQ(xshare[0x16400], 0xC0);  // pages 6-8 of word line 2 not used
  EXPECT_EQ(xshare[0x16401], 0x01);
}

TEST(PageSets, EvenOddStatusAndWordLineAlignment) {
  Rig r(Flash(1, 1, 8), {}, false);  // 16 blocks
  std::uint8_t bitmap[2] = {0xAA, 0xAA};  // odd blocks set: 8 even clear
  std::uint32_t even = 0, odd = 0;
  EXPECT_EQ(binsort::S_EvenOddBlkStatus(*r.t, bitmap, 16, even, odd), 1);
  EXPECT_EQ(even, 8u);
  EXPECT_EQ(odd, 0u);
  r.t->wTestBlkCnt = 40;  // a quarter is 10: too many for 8 blocks
  EXPECT_EQ(binsort::S_EvenOddBlkStatus(*r.t, bitmap, 16, even, odd), 0);
  std::uint8_t mixed[2] = {0x0F, 0x00};
  EXPECT_EQ(binsort::S_EvenOddBlkStatus(*r.t, mixed, 16, even, odd), 0);
  EXPECT_EQ(even, 6u);
  EXPECT_EQ(odd, 6u);

  struct Case {
    const char* settings;
    std::uint8_t maker;
    std::uint8_t expected[3];
  };
  for (const Case& c : {Case{"", 0x98, {0xFF, 0xFF, 0x00}}, Case{"ALSLST=0\r\n", 0x45, {0xFF, 0x0F, 0x00}},
                        Case{"ALSLOP=0\r\n", 0x98, {0x12, 0x01, 0x00}}, Case{"", 0xEC, {0x12, 0x01, 0x00}}}) {
    SCOPED_TRACE(std::string(c.settings) + std::to_string(c.maker));
    Rig a(Flash(1, 1, 8), {}, false);
    a.Settings(c.settings);
    a.t->bVender = c.maker;
    a.t->wSlcPages = 24;
    std::uint8_t wl[3] = {0x12, 0x01, 0x00};  // groups 0, 1 and 2 touched
    binsort::S_AlignWLBitmap(*a.t, 2, wl);
    // Groups 0-2 made whole (0xFF, 0x0F), then the 0x0F byte filled unless ALSLST is 0.
    EXPECT_EQ(std::vector<std::uint8_t>(wl, wl + 3), std::vector<std::uint8_t>(c.expected, c.expected + 3));
  }
}

TEST(DownSlc, TwoKnownHolesWidenAndAnythingElseStays) {
  struct Case {
    const char* name;
    std::uint8_t maker;
    std::uint16_t good;
    std::uint16_t from, to;  // marked pages
    int result;
    std::uint8_t byte14, byte15;
  };
  const Case cases[] = {
      {"240: 116-119 join", 0x98, 240, 120, 135, 1, 0xF0, 0xFF},
      {"244: byte 14 full", 0x45, 244, 120, 131, 1, 0xFF, 0xFF},
      {"one bit short", 0x98, 240, 120, 134, 0, 0x00, 0xFF},
      {"other count", 0x98, 241, 120, 135, 0, 0x00, 0xFF},
      {"other maker", 0xEC, 240, 120, 135, 0, 0x00, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(Flash(1, 1, 8), {}, false);
    r.OpenLog();
    r.t->bVender = c.maker;
    r.t->wMaxPage = 768;
    r.t->wSlcPages = 256;
    r.t->wSlcGoodPage = c.good;
    for (std::uint32_t p = c.from; p <= c.to; ++p) binsort::C_SetBit(r.t->pbySlcTestPageMap, p);
    const std::uint8_t byte16 = r.t->pbySlcTestPageMap[16];
    EXPECT_EQ(binsort::C_DownSLC(*r.t), c.result);
    EXPECT_EQ(r.t->pbySlcTestPageMap[14], c.byte14);
    EXPECT_EQ(r.t->pbySlcTestPageMap[15], c.byte15);
    EXPECT_EQ(r.t->pbySlcTestPageMap[16], byte16);
    EXPECT_EQ(r.t->wSlcGoodPage, c.good);
    EXPECT_EQ(r.Log().find("Down SLC") != std::string::npos, c.result == 1);
  }
}

TEST(SlcTable, ByModelRetrySetSixControlByteOrRetrySetThree) {
  struct Case {
    const char* name;
    std::uint8_t model, gen, samsung256;
    int retry_set;  // -1: control byte 380 instead
  };
  const Case cases[] = {
      {"M1", 1, 0, 0, 6},      {"M2", 2, 0, 0, -1},   {"N28", 0x80, 0, 0, -1}, {"generation", 0, 3, 0, -1},
      {"Samsung 256", 0, 0, 1, -1}, {"M26", 0x81, 0, 0, 3}, {"none", 0, 0, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(Flash(1, 1, 8));
    std::string bytes;
    for (int s = 0; s < 7; ++s) bytes.append(0x4000, static_cast<char>(0x11 * (s + 1)));
    platform_test::WriteBytes(r.dir / "retry.bin", bytes);
    std::strcpy(r.t->retry_file, "retry.bin");
    r.t->bMicronModel = c.model;
    r.t->bFlashGenCode = c.gen;
    r.t->bSamsung256 = c.samsung256;
    EXPECT_EQ(binsort::S_CheckSlcTable(*r.t), 1);
    const auto fw = r.drive->WithState([](sim::DriveState& s) { return s.sorting; });
    const std::uint8_t byte380 =
        r.drive->WithState([&](sim::DriveState& s) { return s.memory.Byte(2, r.t->addr.var_base + 380); });
    if (c.retry_set < 0) {
      EXPECT_TRUE(fw.retry_table.empty());
      EXPECT_EQ(byte380, 1);
    } else {
      ASSERT_FALSE(fw.retry_table.empty());
      EXPECT_EQ(fw.retry_table[0], 0x11 * (c.retry_set + 1));
      EXPECT_EQ(byte380, 0);
    }
  }
  Rig other(Flash(1, 1, 8));
  other.t->bVxChip = 5;
  EXPECT_EQ(binsort::S_CheckSlcTable(*other.t), 1);
  EXPECT_TRUE(other.host->Commands().empty());
}

}  // namespace
