// The SLC-cache block scan on the simulated firmware's flash: the levels and bad blocks
// it grades, its page mode, the sync check, the read-back pass, the cache test and the
// rescan request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "binsort/device.h"
#include "binsort/erase_steps.h"
#include "binsort/levels.h"
#include "binsort/page_lists.h"
#include "binsort/page_sets.h"
#include "binsort/pretests.h"
#include "binsort/slc_scan.h"
#include "sort_rig.h"

namespace {

using binsort::sThrd;
using binsort_test::LoggedCommand;
using binsort_test::Rig;

// CEs x 2 planes of `per_plane` blocks, 64 pages, 2 frames a page.
sim::FlashProfile Flash64(std::uint8_t ces, std::uint16_t per_plane) {
  sim::FlashProfile p = binsort_test::Flash(ces, 1, per_plane);
  p.pages_per_block = 64;
  return p;
}

void Pages(std::uint8_t* list, std::uint16_t n) { binsort_test::IdentityPages(list, n); }

// A Normal SLC flash of ECC index 3 (40 bits) and allowed level 6: thresholds
// 5 7 10 12 15 17 20 22 25 27 30 32 35 36 37 38 (levels 0-15), maxEcc 23, readEcc 20.
void NormalSlc(Rig& r) {
  sThrd& t = *r.t;
  t.bFlashType = 0;
  t.bPageType = 0;
  t.bVxEccIdx = 3;
  t.bAllowEccLvl = 6;
  t.opt.bScanEcc = 1;
  t.bMaxK = 2;
  t.bMaxSector = 4;
  binsort::C_BuildThresholds(t);
  std::memset(t.slc_levels, 0x11, sizeof t.slc_levels);
  Pages(t.list_section, 64);
  binsort::C_EraseAllBlocks(t, false);
  r.host->ClearLog();
}

std::vector<std::uint32_t> Set(const Rig& r, const std::uint8_t* bitmap) { return r.BadBlocks(bitmap); }

std::vector<int> Levels(const sThrd& t, std::uint32_t n) {
  std::vector<int> v;
  for (std::uint32_t b = 0; b < n; ++b) v.push_back(binsort::C_Nibble(t.slc_levels, b));
  return v;
}

// The blocks of every list program, in order.
std::vector<std::uint16_t> ProgrammedBlocks(const Rig& r) {
  std::vector<std::uint16_t> out;
  for (const LoggedCommand& c : r.Ops(0x32))
    if (!(c.cdb[5] & 0x10))
      for (int i = 0; i < c.data_out.at(511); ++i) out.push_back(binsort::S_GetBE16(&c.data_out[2 * i]));
  return out;
}

TEST(SlcScan, ThresholdsOfTheFixture) {
  Rig r(Flash64(1, 16));
  NormalSlc(r);
  EXPECT_EQ(std::vector<int>(r.t->thr, r.t->thr + 16),
            (std::vector<int>{5, 7, 10, 12, 15, 17, 20, 22, 25, 27, 30, 32, 35, 36, 37, 38}));
  const auto [max_ecc, read_ecc] = binsort::C_GetScanThresholds(*r.t);
  EXPECT_EQ(max_ecc, 23);
  EXPECT_EQ(read_ecc, 20);
}

TEST(SlcScan, BlockModeLevelsBadBlocksAndTheReadBack) {
  // Native bits per block: 1 everywhere, 10 on 4, 20 on 5, 22 on 6 (passes maxEcc 23,
  // fails readEcc 20); page 3 of 7 uncorrectable; 8 factory bad.
  sim::SortFaults faults;
  faults.native_base = 1;
  faults.base_errors = {{4, {0, 10}}, {5, {0, 20}}, {6, {0, 22}}};
  faults.uncorrectable_pages = {{7, 3}};
  faults.factory_bad = {8};
  Rig r(Flash64(1, 16), faults);
  NormalSlc(r);
  r.t->bSortScanType = 1;  // block mode
  binsort::C_SetBit(r.t->slc_retry_map, 3);
  binsort::C_SetBit(r.t->slc_retry_map, 7);
  r.OpenLog();
  binsort::C_ScanBB_SMTLC(*r.t, r.t->known_bad, 1, 0);
  std::vector<int> levels(32, 1);
  levels[4] = 2;  // 10 <= thr[2]
  levels[5] = 6;  // 20 <= thr[6]
  levels[6] = levels[7] = levels[8] = 0;
  EXPECT_EQ(Levels(*r.t, 32), levels);
  EXPECT_EQ(Set(r, r.t->known_bad), (std::vector<std::uint32_t>{6, 7, 8}));
  EXPECT_EQ(Set(r, r.t->pbySLCBlkBMP), (std::vector<std::uint32_t>{6, 7, 8}));
  EXPECT_EQ(r.t->dwSlcBlkCnt, 29u);
  // The combined order: programs and reads in mode 0x2C, one result per block.
  const auto programs = r.Ops(0x32);
  ASSERT_FALSE(programs.empty());
  EXPECT_EQ(programs[0].cdb[5], 0x0C);  // bit 5 is cleared on this controller
  EXPECT_EQ(ProgrammedBlocks(r).size(), 32u);
  const std::string log = r.Log();
  for (const char* line : {"xSP_ChangeablePage:0", "C_ScanBB_SMTLC wBlkLoop:20", "BK:3 RR ECC:01", "BK:7 ECC1:cc",
                           "BK:4 ECC:0a", "BK:6 ECC:16", "SLC MergeDAPage : 2", "RBK:32", "RBK:6 ECC:16",
                           "SLC MergeDAPage RBLK 30", "SLC MergeDAPage RBLK : 3", "Normal SLC Empty:0"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST(SlcScan, AnMlcFlashGetsTheSlcResultBitmap) {
  // Without SLC access the merge would choose the native maps; the SLC scan's own are
  // the SLC ones.
  sim::SortFaults faults;
  faults.native_base = 1;
  faults.uncorrectable_pages = {{9, 0}};
  Rig r(Flash64(1, 16), faults);
  NormalSlc(r);
  r.t->bFlashType = 1;
  r.t->bPageType = 1;
  r.t->bSortScanType = 1;
  binsort::C_ScanBB_SMTLC(*r.t, r.t->known_bad, 1, binsort::scanflag::kNoPostChecks);
  EXPECT_EQ(Set(r, r.t->pbySLCBlkBMP), (std::vector<std::uint32_t>{9}));
  EXPECT_EQ(r.t->dwSlcBlkCnt, 31u);
  EXPECT_EQ(r.t->dwSlcPagePerBlk, 64u);
  EXPECT_EQ(r.t->dwXlcBlkCnt, 0u);
}

TEST(SlcScan, PageModeKeepsTheWorstGoodPageAndHandsOverTheBadPages) {
  // Block 4 fails pages 3 and 9; block 5 reads 19 bits on page 7 and fails page 9;
  // every page of block 6 is uncorrectable.
  sim::SortFaults faults;
  faults.native_base = 1;
  faults.weak_pages = {{{4, 3}, 30}, {{4, 9}, 30}, {{5, 7}, 18}, {{5, 9}, 40}};
  for (std::uint16_t p = 0; p < 64; ++p) faults.uncorrectable_pages.insert({6, p});
  Rig r(Flash64(1, 16), faults);
  NormalSlc(r);
  r.t->xEvenOddCheck = 1;  // page mode wins the merge
  r.OpenLog();
  binsort::C_ScanBB_SMTLC(*r.t, r.t->known_bad, 1, 0);
  EXPECT_EQ(binsort::C_Nibble(r.t->slc_levels, 4), 1);
  EXPECT_EQ(binsort::C_Nibble(r.t->slc_levels, 5), 6);  // 19 <= thr[6]
  EXPECT_EQ(binsort::C_Nibble(r.t->slc_levels, 6), 0);
  EXPECT_EQ(Set(r, r.t->known_bad), (std::vector<std::uint32_t>{6}));
  // The page-mode set of the merge: every block but 6, without pages 3 and 9.
  EXPECT_EQ(Set(r, r.t->pbySLCBlkBMP), (std::vector<std::uint32_t>{6}));
  EXPECT_EQ(r.t->slc_page_map[0], 0x08);
  EXPECT_EQ(r.t->slc_page_map[1], 0x02);
  EXPECT_EQ(r.t->dwSlcPageCnt, 62u);
  EXPECT_EQ(r.t->dwSlcBlkCnt, 31u);
  // Page results: the page bitmap went to the controller, reads ask for every page.
  int page_reads = 0;
  for (const LoggedCommand& c : r.Ops(0x33)) page_reads += c.cdb[10] == 8 && c.cdb[11] == 4;  // 64 >> 3, 64 >> 4
  EXPECT_EQ(page_reads, 32 + 31);  // every block, then the read-back of all but the unreadable 6
  const std::string log = r.Log();
  for (const char* line : {"xSP_ChangeablePage:1", "BK:4 ECC:cc(01) Bad Page:2", "BK:5 ECC:cc(13) Bad Page:1",
                           "BK:6 ECC:cc(ee) Bad Page:64", "RBK:5 ECC:13 MaxECC:cc Bad:1"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST(SlcScan, AListedPage0x1800IsPage0x17FF) {
  // 6,144 pages a block, forced page mode on the alternate list {0, 1, 0x1800}; page
  // 6143 of block 4 is uncorrectable.
  sim::FlashProfile flash = Flash64(1, 16);
  flash.pages_per_block = 6144;
  sim::SortFaults faults;
  faults.native_base = 1;
  faults.uncorrectable_pages = {{4, 6143}};
  Rig r(flash, faults);
  NormalSlc(r);
  sThrd& t = *r.t;
  const std::uint16_t listed[3] = {0, 1, 0x1800};
  for (std::uint8_t* list : {t.list_section, t.list_alternate}) {
    std::memset(list, 0, binsort::kPageListBytes);
    for (int i = 0; i < 3; ++i) binsort::S_PutBE16(list + 2 * i, listed[i]);
    binsort::SetListCount(list, 3);
  }
  t.xForcedPageMode = 1;
  t.bFlashOpt2 = 0x20;
  t.xEvenOddCheck = 1;  // page mode wins the merge
  r.OpenLog();
  binsort::C_ScanBB_SMTLC(t, t.known_bad, 1, binsort::scanflag::kNoPostChecks);
  EXPECT_EQ(t.slc_page_map[767], 0x80);
  EXPECT_EQ(t.dwSlcPageCnt, 6143u);
  EXPECT_NE(r.Log().find("BK:4 ECC:cc(01) Bad Page:1"), std::string::npos);
}

TEST(SlcScan, SyncBadAndIneligibleGroupsSendNoProgram) {
  // Two planes a group: 10/11 known bad, 5 keeps data on its first page.
  sim::SortFaults faults;
  faults.native_base = 1;
  faults.first_page_not_blank = {5};
  Rig r(Flash64(1, 16), faults);
  NormalSlc(r);
  r.t->opt.xChkScanUse2Plane = 1;
  binsort::C_SetBit(r.t->known_bad, 10);
  binsort::C_SetBit(r.t->known_bad, 11);
  r.OpenLog();
  binsort::C_ScanBB_SMTLC(*r.t, r.t->known_bad, 1, 0);
  const std::vector<std::uint16_t> programmed = ProgrammedBlocks(r);
  const std::set<std::uint16_t> seen(programmed.begin(), programmed.end());
  EXPECT_EQ(seen.count(5), 0u);
  EXPECT_EQ(seen.count(10), 0u);
  EXPECT_EQ(seen.count(11), 0u);
  EXPECT_EQ(programmed.size(), 29u);
  EXPECT_TRUE(binsort::C_TestBit(r.t->sync_fail, 5));
  EXPECT_EQ(binsort::C_Nibble(r.t->slc_levels, 5), 0);
  EXPECT_TRUE(binsort::C_TestBit(r.t->known_bad, 5));
  // Two-pass order in groups of two: program mode 0x26 (0x06 here), then a page read.
  const auto programs = r.Ops(0x32);
  ASSERT_FALSE(programs.empty());
  EXPECT_EQ(programs[0].cdb[5], 0x06);
  EXPECT_EQ(programs[0].data_out.at(510), 0x01);
  // Block 4's group lost block 5: programmed alone, without the multi-plane flag.
  for (const LoggedCommand& c : programs) {
    if (binsort::S_GetBE16(&c.data_out[0]) == 4) {
      EXPECT_EQ(c.data_out.at(510), 0x00);
    }
  }
  EXPECT_NE(r.Log().find("BK:5 Sync bad"), std::string::npos);
  // 15 groups with blocks reach the controller; the group of 10/11 reports progress only.
  EXPECT_EQ(programs.size(), 15u);
}

TEST(SlcScan, FlagsChooseTheProgramCommandTheOrderAndThePostChecks) {
  struct Case {
    const char* name;
    std::uint8_t flags;
    bool two_plane;
    std::uint8_t op;           // the list program
    std::uint8_t mode;         // its mode byte (bit 5 cleared)
    std::size_t reads_a_group; // list reads per group: the sync check and the data read
    bool post_checks;
  };
  const Case cases[] = {
      {"combined", 0x00, false, 0x32, 0x0A, 2, true},
      {"repeated program", 0x01, false, 0x34, 0x0A, 2, true},
      {"program only", 0x04, false, 0x32, 0x0E, 1, true},
      {"two-pass, wide", 0x10, false, 0x32, 0x06, 2, true},
      {"two planes: two-pass", 0x00, true, 0x32, 0x06, 2, true},
      {"two planes, 0x80: combined", 0x80, true, 0x32, 0x0A, 2, true},
      {"no post checks", 0x40, false, 0x32, 0x0A, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SortFaults faults;
    faults.native_base = 1;
    Rig r(Flash64(1, 16), faults);
    NormalSlc(r);
    r.t->opt.bErsCnt = 3;
    r.t->opt.xChkScanUse2Plane = c.two_plane ? 1 : 0;
    binsort::C_ScanBB_SMTLC(*r.t, r.t->known_bad, 1, c.flags);
    const auto programs = r.Ops(c.op);
    const std::size_t groups = c.two_plane ? 16 : 32;
    ASSERT_EQ(programs.size(), groups);
    EXPECT_EQ(programs[0].cdb[5], c.mode);
    if (c.op == 0x34) {
      EXPECT_EQ(programs[0].cdb[10], 3);
    }
    EXPECT_EQ(r.Ops(c.op == 0x32 ? 0x34 : 0x32).size(), 0u);
    // Sync reads (bytes 10 and 11 = 2) a group; data reads (64 >> 3, 64 >> 4) a group
    // unless program-only, and one a block in the read-back.
    std::size_t sync_reads = 0, data_reads = 0;
    for (const LoggedCommand& l : r.Ops(0x33)) {
      sync_reads += l.cdb[10] == 2 && l.cdb[11] == 2;
      data_reads += l.cdb[10] == 8 && l.cdb[11] == 4;
    }
    EXPECT_EQ(sync_reads, groups);
    EXPECT_EQ(data_reads, groups * (c.reads_a_group - 1) + 32);
    EXPECT_EQ(!r.Ops(0x21).empty(), c.post_checks);  // the disturb check erases block by block
  }
}

TEST(SlcScan, ProgramStatusFailuresAndTheToggleOfControlByte5B) {
  sim::SortFaults faults;
  faults.native_base = 1;
  faults.program_status_fail = {7};
  Rig r(Flash64(1, 16), faults);
  NormalSlc(r);
  r.t->opt.xGetProgStatusFail = 1;
  r.t->bToggle5B = 1;
  r.t->bFlashOpt1 = 0x10;
  binsort::C_ScanBB_SMTLC(*r.t, r.t->known_bad, 1, binsort::scanflag::kNoPostChecks);
  EXPECT_EQ(Set(r, r.t->status_fail), (std::vector<std::uint32_t>{7}));
  std::vector<int> flags, toggle;
  for (const LoggedCommand& c : r.Ops(0x11)) {
    const std::uint16_t at = binsort::S_GetBE16(&c.cdb[3]);
    if (at == 0x0E00 + binsort::kCtlStatusFailFlags) flags.push_back(c.data_out.at(0));
    if (at == 0x0E00 + 0x5B) toggle.push_back(c.data_out.at(0));
  }
  EXPECT_EQ(flags, std::vector<int>{2});
  EXPECT_EQ(toggle, (std::vector<int>{0, 1}));  // off for the first pass, on for the read-back
  EXPECT_EQ(r.t->bFlashOpt1, 0x10);
}

TEST(SlcScan, SreLimitsTheScanThreshold) {
  struct Case {
    const char* sre;
    bool logged;
    bool block4_bad;  // 15 bits
  };
  for (const Case& c : {Case{"SRE=5\r\n", true, true}, Case{"SRE=200\r\n", false, false}}) {
    SCOPED_TRACE(c.sre);
    sim::SortFaults faults;
    faults.native_base = 1;
    faults.base_errors = {{4, {0, 15}}};
    Rig r(Flash64(1, 16), faults);
    NormalSlc(r);
    r.t->bSortScanType = 1;
    r.extra_settings = c.sre;
    r.OpenLog();
    binsort::C_ScanBB_SMTLC(*r.t, r.t->known_bad, 1, binsort::scanflag::kNoPostChecks);
    EXPECT_EQ(binsort::C_TestBit(r.t->known_bad, 4), c.block4_bad);
    const std::string log = r.Log();
    EXPECT_EQ(log.find("SRE:11") != std::string::npos, c.logged);
    EXPECT_EQ(log.find("SRE:200"), std::string::npos);
  }
}

TEST(SlcScan, TheCacheTestCountsBlankBlocksAndSetsTheSlcMaxEcc) {
  struct Case {
    std::uint8_t slc_base;
    bool above_half;  // bySLCMaxECC ends at maxEcc instead of maxEcc / 2
  };
  for (const Case& c : {Case{1, false}, Case{15, true}}) {
    SCOPED_TRACE(c.slc_base);
    sim::SortFaults faults;
    faults.slc_base = c.slc_base;
    faults.slc_cache_blocks = {9, 12};
    Rig r(Flash64(1, 16), faults);
    sThrd& t = *r.t;
    NormalSlc(r);
    t.bFlashType = 2;
    t.bPageType = 3;
    t.bEd3Flag = 0x04;
    t.bEd3Mode = 0x04;
    t.wSlcPages = 64;
    t.bSortScanType = 1;
    binsort::C_BuildThresholds(t);
    const std::uint8_t max_ecc = binsort::C_GetScanThresholds(t).first;
    ASSERT_LT(c.slc_base, max_ecc);
    ASSERT_EQ(c.slc_base > max_ecc / 2, c.above_half);
    t.xCacheTest = 1;
    t.real_slc_cache.assign((t.wMaxBlock + 7) / 8, 0);
    r.OpenLog();
    binsort::C_ScanBB_SMTLC(t, t.known_bad, 1, 0);
    EXPECT_EQ(t.dwRealSlcCache, 2u);
    EXPECT_EQ(t.dwSlcCacheResult, 2u);
    EXPECT_EQ(r.BadBlocks(t.real_slc_cache.data()), (std::vector<std::uint32_t>{9, 12}));
    EXPECT_EQ(t.bySLCMaxECC, c.above_half ? max_ecc : max_ecc / 2);
    // Every list program carried the cache-test flag; no read-back pass follows.
    for (const LoggedCommand& p : r.Ops(0x32)) EXPECT_EQ(p.data_out.at(510) & 0x04, 0x04);
    binsort::C_CountRealSLCCache(t);
    EXPECT_EQ(t.dwRealSlcCache, 2u);
    const std::string log = r.Log();
    EXPECT_NE(log.find("SLC Cache:2"), std::string::npos);
    EXPECT_NE(log.find("Real SLC Cache:2"), std::string::npos);
    EXPECT_EQ(log.find("RBK:"), std::string::npos);

    // Outside the test a cached block's result is raised to bySLCMaxECC; a blank one
    // counts as a normal empty SLC block and leaves the bitmap.
    t.xCacheTest = 0;
    EXPECT_EQ(binsort::C_SlcCacheAccount(t, max_ecc, 9, 2), t.bySLCMaxECC);
    EXPECT_EQ(binsort::C_SlcCacheAccount(t, max_ecc, 12, 0xFE), 0xFE);
    EXPECT_EQ(t.dwNormalSlcEmpty, 1u);
    EXPECT_FALSE(binsort::C_TestBit(t.real_slc_cache.data(), 12));
    EXPECT_EQ(binsort::C_SlcCacheAccount(t, max_ecc, 3, 2), 2);
  }
}

TEST(SlcScan, TooFewSlcBlocksAskForOneRescanOnTheStoredPages) {
  sim::SortFaults faults;
  faults.native_base = 1;
  Rig r(Flash64(1, 16), faults);
  NormalSlc(r);
  r.t->wTestBlkCnt = 0xFFFF;
  r.extra_settings = "SMINBLK=40\r\n";
  r.t->xSlcPageMapStored = 1;
  r.t->wSlcGoodPage = 60;
  r.t->pbySlcTestPageMap[7] = 0xF0;  // pages 60-63 left out
  r.OpenLog();
  binsort::C_ScanBB_SMTLC(*r.t, r.t->known_bad, 1, 0);
  EXPECT_EQ(r.t->xReScan, 1);
  EXPECT_EQ(r.Ops(0x33).size(), 64u);  // a sync read and a page read a block, no read-back
  binsort::C_EraseAllBlocks(*r.t, false);  // as the caller does before the rescan
  r.host->ClearLog();
  binsort::C_ScanBB_SMTLC(*r.t, r.t->known_bad, 1, 0);
  const auto programs = r.Ops(0x32);
  ASSERT_FALSE(programs.empty());
  EXPECT_EQ(binsort::S_GetBE16(&programs[0].data_out.at(512 + 0x7FE)), 60);  // pages 0-59
  const std::string log = r.Log();
  EXPECT_NE(log.find("CheckSLCIsOK:32 40"), std::string::npos);
  EXPECT_NE(log.find("rescan SLC 60"), std::string::npos);
  EXPECT_EQ(log.find("rescan SLC 60"), log.rfind("rescan SLC 60"));  // once
  EXPECT_NE(log.find("RBK:32"), std::string::npos);
}

TEST(SlcScan, CheckSlcIsOkAsksForATwentiethOfTheBlocks) {
  struct Case {
    std::uint16_t test_blocks;
    std::uint8_t scan_type;
    std::uint32_t found;
    int ok;
  };
  const Case cases[] = {{0xFFFF, 0, 99, 0}, {0xFFFF, 0, 100, 1}, {0, 0, 0, 1}, {100, 0, 0, 1}, {0xFFFF, 0x40, 0, 1}};
  for (const Case& c : cases) {
    Rig r(Flash64(1, 1000), {}, false);  // 2,000 blocks
    r.OpenLog();
    r.t->wTestBlkCnt = c.test_blocks;
    r.t->bSortScanType = c.scan_type;
    r.t->dwSlcBlkCnt = c.found;
    EXPECT_EQ(binsort::CheckSLCIsOK(*r.t), c.ok) << c.found;
    if (c.test_blocks == 0xFFFF && c.scan_type == 0) {
      EXPECT_NE(r.Log().find("CheckSLCIsOK:" + std::to_string(c.found) + " 100"), std::string::npos);
    }
  }
}

TEST(SlcScan, AfterTheReadyBusyEraseTheResultHoldsThePlantedBadBlocks) {
  // 512 blocks: factory bad, ready/busy bad, an uncorrectable page, a first page that
  // keeps data (sync), a block that never erases, an erase of block 0 that destroys
  // block 3; levels from planted bit counts.
  sim::SortFaults faults;
  faults.native_base = 1;
  faults.factory_bad = {20};
  faults.ready_busy = {{30, 2}};
  faults.uncorrectable_pages = {{40, 5}};
  faults.first_page_not_blank = {50};
  faults.no_erase = {80};
  faults.disturb = {{0, {3}}};
  faults.base_errors = {{100, {0, 8}}, {101, {0, 12}}, {102, {0, 17}}, {103, {0, 21}}};
  Rig r(Flash64(1, 256), faults);
  sThrd& t = *r.t;
  NormalSlc(r);
  binsort::S_EraseAndTestRB(t, 0, true, false);
  ASSERT_TRUE(binsort::S_BuildInitialBadMap(t));
  std::memset(t.slc_levels, 0x11, sizeof t.slc_levels);
  binsort::C_ScanBB_SMTLC(t, t.known_bad, 1, 0);
  // 103 reads 21 bits: it passes maxEcc 23 and fails readEcc 20 in the read-back. The
  // disturbed block 3 retires every odd block.
  std::vector<std::uint32_t> planted = {20, 30, 40, 50, 80};
  for (std::uint32_t b = 1; b < 512; b += 2) planted.push_back(b);
  std::sort(planted.begin(), planted.end());
  EXPECT_EQ(Set(r, t.pbySLCBlkBMP), planted);
  // Levels of the scan: the blocks its merges left out are cleared; the erase checks
  // after them grade in the native table of a flash without SLC access.
  std::vector<int> levels(512, 1);
  for (std::uint32_t b : {20, 30, 40, 50, 80, 103}) levels[b] = 0;
  levels[100] = 2;  // 8 <= thr[2] = 10
  levels[101] = 3;  // 12 <= thr[3] = 12
  levels[102] = 5;  // 17 <= thr[5] = 17
  EXPECT_EQ(Levels(t, 512), levels);
}

}  // namespace
