// The XLC block scan on the simulated firmware's native flash: thresholds and INI
// limits, the four block classes, split reads, the test form's sampling, the read-phase
// limit, command failures, the end-of-scan retry set-up and the per-die SLC block table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "binsort/aux_cmds.h"
#include "binsort/device.h"
#include "binsort/erase_steps.h"
#include "binsort/levels.h"
#include "binsort/page_lists.h"
#include "binsort/word_lines.h"
#include "binsort/xlc_scan.h"
#include "sort_rig.h"

namespace {

using binsort::sThrd;
using binsort_test::LoggedCommand;
using binsort_test::Rig;
namespace rig_fs = std::filesystem;

constexpr std::uint16_t kPages = 96;  // 32 word lines of 3 pages

sim::FlashProfile Tlc(std::uint16_t per_plane) {
  sim::FlashProfile p = binsort_test::Flash(1, 1, per_plane);
  p.pages_per_block = kPages;
  return p;
}

void Pages(std::uint8_t* list, std::uint16_t n) { binsort_test::IdentityPages(list, n); }

// A TLC flash read natively, ECC index 3 (40 bits), word line = page / 3, the
// firmware's own retry switched on for the read phase. `settings` go to [Other].
void NativeTlc(Rig& r, const std::string& settings = "XLCECC=30\r\n") {
  sThrd& t = *r.t;
  binsort_test::NativeTlcContext(t, 0xAD, kPages / 3);
  binsort::C_EraseAllBlocks(t, false);
  r.host->ClearLog();
  r.extra_settings = settings;
  r.OpenLog();
}

// The blocks each list read of the read phase asked for (one per read).
std::vector<std::uint16_t> ReadBlocks(const Rig& r) {
  std::vector<std::uint16_t> out;
  std::vector<std::uint8_t> list;
  for (const LoggedCommand& c : r.host->Commands()) {
    if (c.cdb[1] == 0xEE && c.cdb[2] == 0x11 && binsort::S_GetBE16(&c.cdb[3]) == r.t->addr.block_list &&
        c.data_out.size() >= binsort::kTestBlockListBytes)
      list = c.data_out;
    if (c.cdb[1] == 0xEE && c.cdb[2] == 0x33 && !list.empty() && list[511] == 1)
      out.push_back(binsort::S_GetBE16(list.data()));
  }
  return out;
}

std::size_t Programs(const Rig& r) {
  std::size_t n = 0;
  for (std::uint8_t op : {0x32, 0x34})
    for (const LoggedCommand& c : r.Ops(op))
      if (!(c.cdb[5] & 0x10)) n += c.data_out.empty() ? 0 : c.data_out.at(511);
  return n;
}

bool Has(const std::string& log, const std::string& line) { return log.find(line) != std::string::npos; }

TEST(XlcScan, XlcEccOverridesBothThresholdsWithinItsClamp) {
  // eccBits 40: at most 37, at least 20. Block 2 carries 25 bits on every page.
  struct Case {
    const char* value;
    const char* line;
    bool block2_bad;
  } cases[] = {{"10", "byXLCECC:20", true}, {"60", "byXLCECC:37", false}, {"30", "byXLCECC:30", false}};
  for (const Case& c : cases) {
    sim::SortFaults f;
    f.base_errors = {{2, {1, 25}}};
    Rig r(Tlc(4), f);
    NativeTlc(r, std::string("XLCECC=") + c.value + "\r\n");
    binsort::C_ScanBB_XLC(*r.t, r.t->known_bad, 1, 0, binsort::kXlcFullScan);
    EXPECT_TRUE(Has(r.Log(), c.line)) << c.value;
    EXPECT_EQ(binsort::C_TestBit(r.t->known_bad, 2), c.block2_bad) << c.value;
  }
}

TEST(XlcScan, PlantedBlocksGiveTheFourClasses) {
  // 1 good; 2 needs a retry item on page 7 (page 8 shares its word line); 3 has page 10 uncorrectable, and so page 11
  // of its word line; 4 needs an item on page 4 and has page 40 uncorrectable. With the
  // firmware's own retry off (0x5B left 0) nothing is retried. No merge, so the levels
  // stay as graded.
  struct Case {
    bool own_retry;
    std::vector<const char*> lines;
    std::vector<std::uint32_t> bad;
  } cases[] = {
      {true,
       {"XLC Good blk:1 Max ECC:04", "XLC Good RR blk:2 Max ECC:05(1e)",
        "XLC Bad RR blk:3 Max ECC:cc(4) bad page count:2", "XLC Bad RR blk:4 Max ECC:cc(8) bad page count:2"},
       {3, 4}},
      {false,
       {"XLC Good blk:1 Max ECC:04", "XLC Bad blk:2 Max ECC:cc(4) bad page count:2",
        "XLC Bad blk:3 Max ECC:cc(4) bad page count:2", "XLC Bad blk:4 Max ECC:cc(4) bad page count:4"},
       {2, 3, 4}},
  };
  for (const Case& c : cases) {
    sim::SortFaults f;
    f.retry_items = 2;
    f.retry_pages = {{{2, 7}, {60, {60, 5}}}, {{4, 4}, {60, {8}}}};
    f.uncorrectable_pages = {{3, 10}, {4, 40}};
    Rig r(Tlc(4), f);
    NativeTlc(r);
    r.t->bToggle5B = c.own_retry ? 1 : 0;
    if (!c.own_retry) binsort::D_WriteControlByte(*r.t, binsort::kCtl5B, 0);
    binsort::C_ScanBB_XLC(*r.t, r.t->known_bad, 1, binsort::xlcflag::kPlain, binsort::kXlcFullScan);
    const std::string log = r.Log();
    for (const char* line : c.lines) EXPECT_TRUE(Has(log, line)) << line << "\n" << log;
    EXPECT_EQ(r.BadBlocks(r.t->known_bad), c.bad);
    const std::uint8_t t2_level = binsort::C_EccToLevel(*r.t, 30);
    EXPECT_LT(binsort::C_Nibble(r.t->xlc_levels, 1), t2_level);
    if (c.own_retry) {
      EXPECT_GE(binsort::C_Nibble(r.t->xlc_levels, 2), t2_level) << "a retried block ends at the level of T2";
      EXPECT_GE(binsort::C_Nibble(r.t->xlc_levels, 3), t2_level);
    }
  }
}

// Every page of block 1 reads T2 - 1 bits, of block 2 exactly T2 (30, from XLCECC),
// of block 3 T2 + 1. A page at T2 is still corrected: blocks 1 and 2 are good at the
// level of their worst page, block 3 is bad at level 0.
TEST(XlcScan, PagesAtTheReadThresholdAreGoodAndAboveItBad) {
  struct Case {
    std::uint16_t block;
    std::uint8_t bits;
    bool good;
  } cases[] = {{1, 29, true}, {2, 30, true}, {3, 31, false}};
  sim::SortFaults f;
  for (const Case& c : cases) f.base_errors[c.block] = {1, c.bits};
  Rig r(Tlc(4), f);
  NativeTlc(r);
  binsort::C_ScanBB_XLC(*r.t, r.t->known_bad, 1, binsort::xlcflag::kPlain, binsort::kXlcFullScan);
  const std::string log = r.Log();
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.bits});
    EXPECT_EQ(binsort::C_TestBit(r.t->known_bad, c.block), !c.good);
    const std::uint8_t level = binsort::C_Nibble(r.t->xlc_levels, c.block);
    if (c.good) {
      EXPECT_EQ(level, binsort::C_EccToLevel(*r.t, c.bits));
      EXPECT_GT(level, 0);
      EXPECT_TRUE(Has(log, binsort::S_Format("XLC Good blk:%x Max ECC:%02x", c.block, c.bits))) << log;
    } else {
      EXPECT_EQ(level, 0);
    }
  }
}

TEST(XlcScan, SplitReadRejectsAChunkWithFewerThanHalfItsPagesGood) {
  // Chunks of 32 pages; the first chunk of block 1 has 16 or 17 failing pages.
  for (int failing : {16, 17}) {
    sim::SortFaults f;
    for (int p = 0; p < failing; ++p) f.uncorrectable_pages.insert({1, static_cast<std::uint16_t>(p)});
    Rig r(Tlc(4), f);
    NativeTlc(r);
    r.t->bInit4Variant = 1;
    r.t->bMicronModel = 16;
    r.t->bVender = 0xAD;
    binsort::C_ScanBB_XLC(*r.t, r.t->known_bad, 1, 0, binsort::kXlcFullScan);
    const std::string log = r.Log();
    EXPECT_TRUE(Has(log, "Split read"));
    const auto reads = ReadBlocks(r);
    const auto of1 = std::count(reads.begin(), reads.end(), 1);
    if (failing == 16) {
      EXPECT_EQ(of1, 3) << "all three chunks are read";
      // Pages 16 and 17 share the word line of page 15.
      EXPECT_TRUE(Has(log, "blk:1 Max ECC:cc(4) bad page count:18")) << log;
    } else {
      EXPECT_EQ(of1, 1) << "the block ends at its first chunk";
      EXPECT_TRUE(Has(log, "blk:1 Max ECC:cc(ee) bad page count:96")) << log;
    }
    EXPECT_EQ(std::count(reads.begin(), reads.end(), 2), 3);
  }
}

TEST(XlcScan, Fu3LimitStopsReadingOnceEnoughBlocksFailed) {
  // 8 blocks; blocks 0..3 fail. Limit = 8 / max(div, 2).
  struct Case {
    const char* div;
    std::size_t reads;
  } cases[] = {{"0", 4}, {"1", 4}, {"2", 4}, {"4", 2}};
  for (const Case& c : cases) {
    sim::SortFaults f;
    for (std::uint32_t b = 0; b < 4; ++b) f.uncorrectable_pages.insert({b, 50});
    Rig r(Tlc(4), f);
    NativeTlc(r, std::string("XLCECC=30\r\nFU3Mode=1\r\nFU3ModeDiv=") + c.div + "\r\n");
    binsort::C_ScanBB_XLC(*r.t, r.t->known_bad, 1, binsort::xlcflag::kPlain, binsort::kXlcFullScan);
    EXPECT_EQ(ReadBlocks(r).size(), c.reads) << c.div;
    EXPECT_EQ(r.BadBlocks(r.t->known_bad), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7})) << c.div;
    EXPECT_EQ(Programs(r), 8u);
  }
}

TEST(XlcScan, TestFormSamplesAtMost128BlocksSpacedByTheUnclampedCount) {
  {
    Rig r(Tlc(160), {});
    NativeTlc(r);
    binsort::C_ScanBB_XLC(*r.t, r.t->known_bad, 1, binsort::xlcflag::kRepeatProgram, 300);
    EXPECT_TRUE(Has(r.Log(), "byRRTestBlk:128"));
    EXPECT_EQ(Programs(r), 128u);
    EXPECT_EQ(ReadBlocks(r).size(), 128u);
  }
  {
    // 320 blocks, count 4: step (320 / 4) rounded to even = 80, so every 81st block.
    Rig r(Tlc(160), {});
    NativeTlc(r);
    binsort::C_ScanBB_XLC(*r.t, r.t->known_bad, 1, binsort::xlcflag::kRepeatProgram, 4);
    EXPECT_EQ(ReadBlocks(r), (std::vector<std::uint16_t>{0, 81, 162, 243}));
    EXPECT_EQ(r.Ops(0x34).size(), 4u);
  }
}

TEST(XlcScan, TestFormMarksALoneBlockOfATwoPlaneGroupWithoutProgrammingIt) {
  Rig r(Tlc(4), {});
  NativeTlc(r);
  r.t->opt.xChkScanUse2Plane = 1;
  binsort::C_SetBit(r.t->known_bad, 1);  // group (0, 1) keeps block 0 alone
  binsort::C_ScanBB_XLC(*r.t, r.t->known_bad, 1, binsort::xlcflag::kRepeatProgram, 2);
  EXPECT_EQ(r.BadBlocks(r.t->known_bad), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(binsort::C_Nibble(r.t->xlc_levels, 0), 0);
  const auto reads = ReadBlocks(r);
  EXPECT_EQ(std::count(reads.begin(), reads.end(), 0), 0);
  EXPECT_EQ(reads, (std::vector<std::uint16_t>{2, 3}));
}

TEST(XlcScan, AFailingCommandEndsTheScanWithBit7) {
  for (std::uint8_t failing_op : {0x32, 0x33}) {
    Rig r(Tlc(4), {}, false);
    r.t->bFlashType = 2;
    r.t->bEd3Mode = 0x08;
    r.t->bVender = 0xAD;
    r.t->bFlashGenCode = 1;
    r.t->wSlcPages = r.t->wSlcGoodPage = 32;
    Pages(r.t->list_section, kPages);
    Pages(r.t->list_default, kPages);
    r.host->answer = [failing_op](SptiCommand& c) { return c.Cdb[1] == 0xEE && c.Cdb[2] == failing_op ? 0 : 1; };
    binsort::C_ScanBB_XLC(*r.t, r.t->known_bad, 1, 0, binsort::kXlcFullScan);
    EXPECT_TRUE(r.t->st.status & 0x80) << int{failing_op};
    EXPECT_EQ(r.Ops(failing_op).size(), 1u) << "nothing more is sent after the failure";
    EXPECT_TRUE(r.Ops(0x31).empty());
  }
}

TEST(XlcScan, EndOfScanRetrySetUpByModel) {
  // With the SLC block table valid: 0x17C cleared, or a retry set loaded.
  // Each set of the retry file is filled with its own number; the set sent (E0 27 D0)
  // shows which one was loaded.
  struct Case {
    std::uint8_t micron, gen, samsung256;
    bool clears_17c;
    std::uint8_t retry_set;
  } cases[] = {{1, 0, 0, false, 4},   {16, 0, 0, true, 0}, {0, 1, 0, true, 0}, {0, 0, 0, false, 2},
               {2, 0, 0, true, 0},    {128, 0, 0, true, 0}, {0, 0, 1, true, 0}, {160, 0, 0, false, 2}};
  std::string file;
  for (int set = 0; set < 6; ++set) file += std::string(binsort::kRetrySetBytes, static_cast<char>(0x40 + set));
  for (const Case& c : cases) {
    Rig r(Tlc(4), {});
    NativeTlc(r);
    r.t->bMicronModel = c.micron;
    r.t->bFlashGenCode = c.gen;
    r.t->bSamsung256 = c.samsung256;
    r.t->xSlcBlkTableValid = 1;
    r.t->bMaxPlane = 2;
    r.t->bInterBlkCnt = 1;
    std::strcpy(r.t->retry_file, "retry.bin");
    platform_test::WriteBytes(r.dir / "retry.bin", file);
    binsort::C_ScanBB_XLC(*r.t, r.t->known_bad, 1, 0, binsort::kXlcFullScan);
    std::vector<std::uint8_t> sent;
    for (const LoggedCommand& k : r.host->Commands())
      if (k.cdb[1] == 0x27 && k.cdb[2] == 0xD0 && !k.data_out.empty()) sent.push_back(k.data_out[0]);
    EXPECT_EQ(sent, c.retry_set ? std::vector<std::uint8_t>{static_cast<std::uint8_t>(0x40 + c.retry_set)}
                                : std::vector<std::uint8_t>{})
        << int{c.micron} << " " << int{c.gen} << " " << int{c.samsung256};
    bool cleared = false;
    for (const LoggedCommand& c2 : r.Ops(0x11))
      if (binsort::S_GetBE16(&c2.cdb[3]) == r.t->addr.var_base + binsort::kCtlRetrySetUp && !c2.data_out.empty() &&
          c2.data_out[0] == 0)
        cleared = true;
    EXPECT_EQ(cleared, c.clears_17c) << int{c.micron} << " " << int{c.gen};
    EXPECT_EQ(r.t->bRetrySet, c.retry_set) << int{c.micron} << " " << int{c.gen};
  }
}

TEST(XlcScan, LoadDieSlcBlkTableWritesTheImageAndDisablesEmptyPlanes) {
  Rig r(Tlc(4), {});
  sThrd& t = *r.t;
  t.bMaxPlane = 2;
  t.bInterBlkCnt = 2;
  EXPECT_EQ(binsort::C_LoadDieSlcBlkTable(t, 0, 0), 1) << "table not valid";
  EXPECT_TRUE(r.Ops(0x11).empty());
  t.xSlcBlkTableValid = 1;
  t.plane_disable[3] = 0x0F;
  t.wSlcBlk[0][0][0][0] = 0x0102;
  t.wSlcBlk[0][0][0][1] = 0x0006;
  t.wSlcBlk[0][0][1][0] = 0x0007;
  t.wSlcBlk[0][0][1][1] = 0xFFFF;
  EXPECT_EQ(binsort::C_LoadDieSlcBlkTable(t, 0, 0), 0);
  EXPECT_EQ(t.plane_disable[0], 0x02);
  EXPECT_EQ(t.plane_disable[3], 0x00);
  const auto writes = r.Ops(0x11);
  ASSERT_EQ(writes.size(), 1u);
  std::vector<std::uint8_t> image(96, 0xFF);
  // [CE 0][plane 0][slots 0, 1] then [plane 1][slot 0]; 0x0102 is block 2 of its CE (8 a CE).
  const std::uint8_t filled[] = {0x00, 0x02, 0x00, 0x06, 0xFF, 0xFF, 0x00, 0x07};
  std::copy(std::begin(filled), std::end(filled), image.begin());
  ASSERT_GE(writes[0].data_out.size(), 96u);
  EXPECT_EQ(std::vector<std::uint8_t>(writes[0].data_out.begin(), writes[0].data_out.begin() + 96), image);
  t.die_disable[0] = 1;
  EXPECT_EQ(binsort::C_LoadDieSlcBlkTable(t, 0, 0), 1) << "disabled die";
}

}  // namespace

namespace {

// 64 word lines of 3 pages, Toshiba: every block fails page 10 (word line 3).
struct WideningCase {
  const char* settings;
  std::uint16_t first_wl, last_wl;  // the failing word lines after the widening
};

TEST(XlcScan, ToshibaWideningOfTheFailingWordLinesReachesThePageMap) {
  const WideningCase cases[] = {
      {"ALSLOP=0\r\nALSLST=1\r\n", 3, 3},  // no widening
      {"ALSLOP=1\r\nALSLST=0\r\n", 0, 3},  // its group of four
      {"ALSLOP=1\r\nALSLST=1\r\n", 0, 7},  // bitmap byte 0x0F made 0xFF
  };
  for (const WideningCase& c : cases) {
    sim::SortFaults f;
    for (std::uint32_t b = 0; b < 8; ++b) f.uncorrectable_pages.insert({b, 10});
    sim::FlashProfile p = Tlc(4);
    p.pages_per_block = 192;
    Rig r(p, f);
    r.t->wMaxPage = 192;
    NativeTlc(r, std::string("XLCECC=30\r\n") + c.settings);
    r.t->bVender = 0x98;
    r.t->wSlcPages = r.t->wSlcGoodPage = 64;
    Pages(r.t->list_section, 192);
    Pages(r.t->list_default, 192);
    binsort::C_ScanBB_XLC(*r.t, r.t->known_bad, 1, 0, binsort::kXlcFullScan);
    std::vector<std::uint16_t> want;
    for (std::uint16_t w = c.first_wl; w <= c.last_wl; ++w) {
      std::uint16_t pages[4];
      const int n = binsort::S_WLPages(*r.t, w, pages);
      want.insert(want.end(), pages, pages + n);
    }
    std::sort(want.begin(), want.end());
    std::vector<std::uint16_t> got;
    for (std::uint16_t q = 0; q < 192; ++q)
      if (binsort::C_TestBit(r.t->xlc_page_map, q)) got.push_back(q);
    EXPECT_EQ(got, want) << c.settings;
    EXPECT_EQ(r.BadBlocks(r.t->xlc_blk_bmp), std::vector<std::uint32_t>{}) << c.settings;
  }
}

TEST(XlcScan, OnlyThePagesOfTheWordLinesTheSlcMergeKeptAreReadAndGraded) {
  // The SLC merge dropped word line 5 (pages 15-17): page 16 of block 1 is never read;
  // page 20 of block 2 (word line 6) fails. FU3 counts only blocks over the threshold.
  sim::SortFaults f;
  f.uncorrectable_pages = {{1, 16}, {2, 20}};
  Rig r(Tlc(4), f);
  NativeTlc(r, "XLCECC=30\r\nFU3Mode=1\r\n");
  r.t->wSlcGoodPage = 31;
  binsort::C_SetBit(r.t->slc_page_map, 5);
  binsort::C_ScanBB_XLC(*r.t, r.t->known_bad, 1, binsort::xlcflag::kPlain, binsort::kXlcFullScan);
  const std::string log = r.Log();
  EXPECT_EQ(binsort::ListCount(r.t->page_list), kPages - 3);
  EXPECT_TRUE(Has(log, "XLC Good blk:1 Max ECC:04")) << log;
  EXPECT_TRUE(Has(log, "blk:2 Max ECC:cc(4) bad page count:1")) << log;
  EXPECT_EQ(r.BadBlocks(r.t->known_bad), std::vector<std::uint32_t>{2});
  for (const LoggedCommand& c : r.Ops(0x33)) EXPECT_NE(c.cdb[4], 0) << "every read returns results";
  EXPECT_EQ(ReadBlocks(r).size(), 8u);
}

TEST(XlcScan, XlcEccOpDumpsEachBlocksResultsAndFlags2Bit10ErasesEachReadBlock) {
  sim::SortFaults f;
  f.uncorrectable_pages = {{3, 5}};
  Rig r(Tlc(4), f);
  NativeTlc(r, "XLCECC=30\r\nXLCECCOP=1\r\n");
  r.t->bFlashOpt2 = 0x10;
  binsort::C_ScanBB_XLC(*r.t, r.t->known_bad, 1, binsort::xlcflag::kPlain, binsort::kXlcFullScan);
  r.Log();
  const std::string dump = platform_test::ReadBytes(r.dir / "log" / "Port01" / "XLC_BLK_0003.bin");
  ASSERT_EQ(dump.size(), kPages);
  EXPECT_EQ(static_cast<std::uint8_t>(dump[5]), 0xCC);
  EXPECT_EQ(static_cast<std::uint8_t>(dump[4]), 0x04);
  EXPECT_TRUE(rig_fs::exists(r.dir / "log" / "Port01" / "XLC_BLK_0007.bin"));
  EXPECT_EQ(r.Ops(0x31).size(), 8u) << "one erase after each block read";
}

TEST(XlcScan, AStopDuringTheProgramPhaseEndsTheScanWithoutReads) {
  // Every command reports progress before it is sent: the stop is asked at the first
  // report after the third block's program.
  Rig r(Tlc(4), {});
  NativeTlc(r);
  std::size_t sent_at_stop = 0;
  r.host->on_progress = [&](std::size_t, std::uint8_t* status) {
    if (sent_at_stop == 0 && r.Ops(0x32).size() == 3) {
      *status = 0x84;
      sent_at_stop = r.host->Commands().size();
    }
  };
  binsort::C_ScanBB_XLC(*r.t, r.t->known_bad, 1, 0, binsort::kXlcFullScan);
  EXPECT_LT(Programs(r), 8u);
  EXPECT_TRUE(r.Ops(0x31).empty());
  EXPECT_TRUE(ReadBlocks(r).empty());
  EXPECT_TRUE(r.BadBlocks(r.t->known_bad).empty());
  std::vector<std::uint16_t> programmed;
  for (const LoggedCommand& c : r.Ops(0x32)) programmed.push_back(binsort::S_GetBE16(c.data_out.data()));
  EXPECT_EQ(programmed, (std::vector<std::uint16_t>{0, 1, 2}));
  ASSERT_GT(sent_at_stop, 0u);
  EXPECT_EQ(r.host->Commands().size(), sent_at_stop) << "nothing is sent after the stop";
  for (std::uint16_t b = 0; b < 8; ++b) EXPECT_EQ(binsort::C_Nibble(r.t->xlc_levels, b), 1) << b;
}

TEST(XlcScan, ProgramModeAndOperationFollowTheGroupingAndFlags) {
  // Controller 6 clears bit 5 of the mode: 0x26 is sent as 0x06, 0x2E as 0x0E.
  struct Case {
    bool two_plane;
    std::uint8_t gen, flags, op, mode;
    std::size_t lists;
  } cases[] = {
      {true, 0, 0, 0x32, 0x06, 4},
      {true, 1, 0, 0x32, 0x0E, 4},
      {false, 0, 0, 0x32, 0x0E, 8},
      {true, 0, binsort::xlcflag::kPlain, 0x32, 0x0E, 8},
      {false, 0, binsort::xlcflag::kRepeatProgram, 0x34, 0x0E, 8},
  };
  for (const Case& c : cases) {
    Rig r(Tlc(4), {});
    NativeTlc(r);
    r.t->opt.xChkScanUse2Plane = c.two_plane;
    r.t->bFlashGenCode = c.gen;
    binsort::C_ScanBB_XLC(*r.t, r.t->known_bad, 1, c.flags, binsort::kXlcFullScan);
    const auto programs = r.Ops(c.op);
    ASSERT_EQ(programs.size(), c.lists) << int{c.op} << " " << c.two_plane;
    for (const LoggedCommand& p : programs) EXPECT_EQ(p.cdb[5], c.mode) << int{c.op} << " " << c.two_plane;
    EXPECT_EQ(programs[0].data_out.at(511), c.lists == 4 ? 2 : 1);
    EXPECT_EQ(programs[0].data_out.at(510), c.lists == 4 ? 1 : 0) << "the two-plane bit of the list";
    EXPECT_TRUE(r.BadBlocks(r.t->known_bad).empty());
  }
}

TEST(XlcScan, QuickProgramsOfToshibaFlashAreLoggedAgainstTheBudget) {
  // BaseTT below 200 counts as 200; one block a group.
  for (const auto& [setting, budget] : {std::pair{"", "(250)"}, std::pair{"BaseTT=100\r\n", "(200)"}}) {
    Rig r(Tlc(4), {});
    NativeTlc(r, std::string("XLCECC=30\r\n") + setting);
    r.t->bVender = 0x98;
    binsort::C_ScanBB_XLC(*r.t, r.t->known_bad, 1, binsort::xlcflag::kPlain, binsort::kXlcFullScan);
    const std::string log = r.Log();
    EXPECT_TRUE(Has(log, "Times:") && Has(log, budget)) << setting << log;
  }
}

}  // namespace

namespace {

// A small flash laid out as Micron B16: 16 blocks of 2,304 pages on 792 word lines.
struct B16Rig {
  explicit B16Rig(const sim::SortFaults& f) : r(Profile(), f) {
    r.t->wMaxPage = 2304;
    NativeTlc(r);
    sThrd& t = *r.t;
    t.bVender = 0x2C;
    t.bFlashGenCode = 0;
    t.bMicronModel = 8;
    t.wSlcPages = t.wSlcGoodPage = 768;
    Pages(t.list_section, 2304);
    Pages(t.list_default, 2304);
  }
  static sim::FlashProfile Profile() {
    sim::FlashProfile p = Tlc(8);
    p.pages_per_block = 2304;
    p.model = {0x08, 0, false, 0, 768};
    return p;
  }
  Rig r;
};

std::vector<std::uint16_t> MarkedPages(const std::uint8_t* map, std::uint16_t pages) {
  std::vector<std::uint16_t> out;
  for (std::uint16_t q = 0; q < pages; ++q)
    if (binsort::C_TestBit(map, q)) out.push_back(q);
  return out;
}

TEST(XlcScan, PlantedWordLinesOfAB16FlashBecomeTheResultMaps) {
  // Word lines 100 and 401 fail on most blocks, 650 on block 6 as well; block 5's weak
  // word line 500 puts its top page (4 + 32 bits) over the read threshold 30, so it
  // fails whole. Block 3 loses word lines 200..599, block 14 is factory bad: the two bad
  // blocks. Block 9 reads word line 60 only with retry item 1, block 12 has a weak word
  // line below the threshold.
  sim::SortFaults f;
  f.retry_items = 2;
  for (std::uint32_t b : {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 13, 15})
    for (std::uint16_t w : {100, 401}) f.failing_word_lines.insert({b, w});
  f.failing_word_lines.insert({6, 650});
  for (std::uint16_t w = 200; w < 600; ++w) f.failing_word_lines.insert({3, w});
  f.weak_word_lines = {{{5, 500}, 16}, {{12, 300}, 8}};
  f.retry_word_lines[{9, 60}] = sim::SortRetryPage{60, {60, 5}};
  f.factory_bad = {14};
  B16Rig b(f);
  Rig& r = b.r;
  binsort::C_ScanBB_XLC(*r.t, r.t->known_bad, 1, 0, binsort::kXlcFullScan);
  const std::string log = r.Log();
  EXPECT_EQ(r.BadBlocks(r.t->xlc_result_map), (std::vector<std::uint32_t>{3, 14}));
  // The pages of word lines 100, 401, 500 and 650 by the B16 layout.
  const std::vector<std::uint16_t> want = {218, 288, 289, 1121, 1191, 1192, 1418, 1488, 1489, 1868, 1938, 1939};
  EXPECT_EQ(MarkedPages(r.t->xlc_page_map, 2304), want);
  EXPECT_EQ(r.t->dwXlcPageCnt, 2304u - 12u);
  EXPECT_EQ(r.t->dwXlcBlkCnt, 14u);
  // Word line 60 = pages 98, 168, 169 read 5, 7 and 10 bits with the item.
  EXPECT_TRUE(Has(log, "XLC Good RR blk:9 Max ECC:0a(1e)")) << log;
  EXPECT_TRUE(Has(log, "XLC Good blk:c Max ECC:14")) << log;
  // Block 5: six pages of word lines 100 and 401 and the top page of 500 (its lower and
  // upper pages, 20 and 28 bits, were graded before it).
  // Its failing pages were tried with every item: a bad block with retry.
  EXPECT_TRUE(Has(log, "XLC Bad RR blk:5 Max ECC:cc(1c) bad page count:7")) << log;
}

TEST(XlcScan, TheProgramTimeOfEachBlockDecidesTheQuickProgramRecord) {
  // Toshiba, one block a group, budget 250 ms: the flash's own program time is measured.
  struct Case {
    std::uint16_t ms;
    const char* line;  // empty: no record
  } cases[] = {{100, "Times:100(250)"}, {249, "Times:249(250)"}, {250, ""}, {400, ""}};
  for (const Case& c : cases) {
    sim::SortFaults f;
    f.program_ms = c.ms;
    Rig r(Tlc(4), f);
    NativeTlc(r);
    r.t->bVender = 0x98;
    binsort::C_ScanBB_XLC(*r.t, r.t->known_bad, 1, binsort::xlcflag::kPlain, binsort::kXlcFullScan);
    const std::string log = r.Log();
    if (*c.line) {
      EXPECT_TRUE(Has(log, c.line)) << c.ms << log;
    } else {
      EXPECT_FALSE(Has(log, "Times:")) << c.ms << log;
    }
    EXPECT_EQ(r.t->opt.bErsCnt, 1);
  }
}

TEST(XlcScan, EndOfTheFullScanErasesEveryBlockFirstWhenAskedThenVerifies) {
  // 8 blocks. The erase-all is one range erase of blocks 0..7 between the last read of
  // the scan and the verify's first list erase; skipped post checks leave out both.
  struct Case {
    std::uint8_t erase_all, skip;
    bool whole_erase, verify;
  } cases[] = {{1, 0, true, true}, {0, 0, false, true}, {1, 1, false, false}};
  for (const Case& c : cases) {
    Rig r(Tlc(4), {});
    NativeTlc(r);
    r.t->xEraseAllBeforeVerify = c.erase_all;
    r.t->xSkipPostChecks = c.skip;
    binsort::C_ScanBB_XLC(*r.t, r.t->known_bad, 1, 0, binsort::kXlcFullScan);
    const auto cmds = r.host->Commands();
    std::ptrdiff_t last_read = -1, whole = -1, verify = -1;
    for (std::size_t i = 0; i < cmds.size(); ++i) {
      const LoggedCommand& k = cmds[i];
      if (k.cdb[1] != 0xEE) continue;
      if (k.cdb[2] == 0x33 && verify < 0) last_read = static_cast<std::ptrdiff_t>(i);
      if (k.cdb[2] == 0x21 && binsort::S_GetBE16(&k.cdb[6]) == 0 && binsort::S_GetBE16(&k.cdb[8]) == 8)
        whole = static_cast<std::ptrdiff_t>(i);
      if (k.cdb[2] == 0x31 && verify < 0) verify = static_cast<std::ptrdiff_t>(i);
    }
    SCOPED_TRACE(int{c.erase_all} * 10 + c.skip);
    EXPECT_EQ(whole >= 0, c.whole_erase);
    EXPECT_EQ(verify >= 0, c.verify);
    if (c.whole_erase) {
      EXPECT_GT(whole, last_read);
      EXPECT_LT(whole, verify);
    }
    EXPECT_TRUE(r.BadBlocks(r.t->known_bad).empty());
    EXPECT_FLOAT_EQ(r.t->progress_span, 0.1f) << "no SLC block table";
  }
}

}  // namespace
