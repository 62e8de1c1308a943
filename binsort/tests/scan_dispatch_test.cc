// The CE section records and the dispatcher on the simulated firmware: unsupported
// scan types, the section mask, the SLC-erase swap, the SLC-only choice and the TLC
// sequence with its cache test, SLC block table and XLC scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "binsort/device.h"
#include "binsort/erase_steps.h"
#include "binsort/levels.h"
#include "binsort/page_lists.h"
#include "binsort/scan_dispatch.h"
#include "binsort/scan_select.h"
#include "binsort/slc_table.h"
#include "binsort/sort_main.h"
#include "binsort/xlc_scan.h"
#include "sort_rig.h"

namespace {

using binsort::sThrd;
using binsort_test::LoggedCommand;
using binsort_test::Rig;

// Matches a plain substring, so a hit inside a longer log line counts too.
bool Has(const std::string& log, const std::string& line) { return log.find(line) != std::string::npos; }
std::size_t Count(const std::string& log, const std::string& line) {
  std::size_t n = 0;
  // The search resumes one character after each hit, so overlapping hits would be counted
  // separately; when nothing is found the loop ends with n at 0.
  for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
  return n;
}

// A sorting run's context with its sort-out buffer: 64-page blocks, ECC index 3.
struct SortRun {
  // The context receives a raw pointer into the sort_out vector. The vector must therefore keep
  // its size while the run lives, and a copied SortRun would have a context that still points at
  // the original's buffer.
  explicit SortRun(const sim::FlashProfile& flash, const sim::SortFaults& faults = {}) : r(flash, faults) {
    sThrd& t = *r.t;
    sort_out.assign(sortout::kMinBytes, 0);
    t.sort_out = sort_out.data();
    t.bMaxZone = 1;
    t.bVxEccIdx = 3;
    t.bAllowEccLvl = 6;
    t.opt.bScanEcc = 1;
    t.bMaxK = 2;
    binsort::C_BuildThresholds(t);
    binsort_test::IdentityPages(t.list_default, t.wMaxPage);
    // Bits 3 to 5 of 0x10 give type 2, which carries no Q page set. The tests on this rig thus
    // scan the full page list unless they set another type.
    t.bSortScanType = 0x10;  // SCAN_TYPE2
  }
  // Recovers the scanned blocks from the logged commands instead of from the context. Opcodes 0x32
  // and 0x34 carry a 512-byte block list: big-endian 16-bit block numbers from byte 0 and the
  // entry count in byte 511. The set removes duplicates and sorts, so callers may take front() as
  // the lowest programmed block and back() as the highest; both need a non-empty result first.
  std::vector<std::uint16_t> ProgrammedBlocks() const {
    std::set<std::uint16_t> out;
    for (std::uint8_t op : {0x32, 0x34})
      for (const LoggedCommand& c : r.Ops(op))
        if (!(c.cdb[5] & 0x10) && c.data_out.size() >= 512)
          for (int i = 0; i < c.data_out.at(511); ++i) out.insert(binsort::S_GetBE16(&c.data_out[2 * i]));
    return {out.begin(), out.end()};
  }
  Rig r;
  std::vector<std::uint8_t> sort_out;
};

// Gives one die per CE and two planes. Flash64(1, 4) is thus blocks 0-7, and Flash64(2, 4) is
// blocks 0-15 with eight to each CE.
sim::FlashProfile Flash64(std::uint8_t ces, std::uint16_t per_plane) {
  sim::FlashProfile p = binsort_test::Flash(ces, 1, per_plane);
  p.pages_per_block = 64;
  return p;
}

TEST(ScanDispatch, AnUnsupportedScanTypeEndsWithStatus89WithoutAScan) {
  SortRun run(Flash64(1, 4));
  sThrd& t = *run.r.t;
  run.r.OpenLog();
  // The type is taken from bits 3 to 5, and 0x05 has none of them set, so it matches no scan type
  // even though its low bits are in use.
  t.bSortScanType = 0x05;
  binsort::S_PreparePages(t);
  // Drops the commands logged up to here, so that the check for programmed blocks sees the
  // dispatcher's commands alone.
  run.r.host->ClearLog();
  binsort::S_ScanDispatch(t);
  EXPECT_EQ(t.st.status, binsort::kStatusScanUnsupported);
  EXPECT_TRUE(run.ProgrammedBlocks().empty());
  const std::string log = run.r.Log();
  EXPECT_TRUE(Has(log, "Scan Blocks")) << log;
  EXPECT_TRUE(Has(log, "Scan unsupport")) << log;
}

TEST(ScanDispatch, ASectionMaskOf3OnTwoCesScansOnlyCe0AndGivesTheGivenBadBitmapBack) {
  // 2 CEs of 2 planes x 4 blocks: CE 1 holds blocks 8-15. Block 2 is given bad.
  SortRun run(Flash64(2, 4));
  sThrd& t = *run.r.t;
  std::uint8_t* given = t.sort_out + sortout::kGivenBadBitmap;
  binsort::C_SetBit(given, 2);
  t.bSectionCount = 1;
  // Each CE has four mask bits, one per plane slot: 0x0003 is planes 0 and 1 of CE 0, and CE 1
  // would be 0x0030.
  t.wSectionMask[0] = 0x0003;
  binsort::S_PreparePages(t);
  run.r.host->ClearLog();
  binsort::S_ScanDispatch(t);
  // Bit 7 of the status marks a stop, so a clear bit means that the dispatcher ran through.
  EXPECT_EQ(t.st.status & 0x80, 0);
  // The selector has one bit per CE, derived from the mask: bits 0-3 of the mask lead to bit 0
  // here.
  EXPECT_EQ(t.bCeSelector, 1);
  const std::vector<std::uint16_t> programmed = run.ProgrammedBlocks();
  ASSERT_FALSE(programmed.empty());
  EXPECT_LT(programmed.back(), 8) << "CE 1 takes no part";
  // Block 2 was marked before the run and must still be marked; blocks 8-15, which the mask kept
  // out, must not remain in the caller's bitmap as bad blocks.
  EXPECT_EQ(run.r.BadBlocks(given), std::vector<std::uint32_t>{2});
  EXPECT_TRUE(binsort::C_TestBit(t.known_bad, 2));
  // The working record went back into the section's slot.
  const auto* first = reinterpret_cast<const binsort::CeSectionRecord*>(t.section_records.data());
  EXPECT_EQ(binsort::S_GetBE16(first->section_mask), 0x0003);
  EXPECT_EQ(binsort::S_GetBE16(first->page_count), 64);
}

TEST(ScanDispatch, EverySectionIsScannedWithItsOwnMaskAndAnEraseBetween) {
  // Section 0 takes CE 0 (blocks 0-7), section 1 CE 1 (blocks 8-15).
  SortRun run(Flash64(2, 4));
  sThrd& t = *run.r.t;
  t.bSectionCount = 2;
  t.wSectionMask[0] = 0x0003;
  t.wSectionMask[1] = 0x0030;
  binsort::S_PreparePages(t);
  // The second section's records as the first's, with its own mask.
  std::memcpy(t.section_records.data() + 2 * binsort::kCeSectionRecordBytes, t.section_records.data(),
              2 * binsort::kCeSectionRecordBytes);
  // A section owns two consecutive records, so section 1 starts at record 2. The copy above
  // therefore needs room for four records in the buffer.
  auto* second = reinterpret_cast<binsort::CeSectionRecord*>(t.section_records.data() +
                                                             2 * binsort::kCeSectionRecordBytes);
  // Without this the copied record would still carry 0x0003, the mask of CE 0, although
  // wSectionMask[1] names CE 1.
  binsort::S_PutBE16(second->section_mask, 0x0030);
  run.r.host->ClearLog();
  binsort::S_ScanDispatch(t);
  EXPECT_EQ(t.st.status & 0x80, 0);
  const std::vector<std::uint16_t> programmed = run.ProgrammedBlocks();
  ASSERT_FALSE(programmed.empty());
  // The list is sorted, so its two ends are enough: the lowest block shows that CE 0 was scanned
  // and the highest that CE 1 was.
  EXPECT_LT(programmed.front(), 8);
  EXPECT_GE(programmed.back(), 8);
  EXPECT_EQ(t.bCeSelector, 2) << "the last section names CE 1";
  // An erase-all is one 8-block erase per CE: each section's SLC-only scan starts with
  // one, and one more runs between the sections.
  std::size_t chunks = 0;
  // Bytes 8 and 9 of the erase command hold the block count. Only erases of exactly 8 blocks, one
  // whole CE here, are added up, so smaller erases do not disturb the total. Two scan starts and
  // one erase in between make 3 rounds over 2 CEs, hence 6.
  for (const LoggedCommand& e : run.r.Ops(0x21)) chunks += binsort::S_GetBE16(&e.cdb[8]) == 8;
  EXPECT_EQ(chunks, 3u * 2u);
  // No block was given bad here, so a bit left over from either section's mask would show up as a
  // false bad block.
  EXPECT_TRUE(run.r.BadBlocks(t.sort_out + sortout::kGivenBadBitmap).empty());
}

// Runs the same preparation with the swap off and on. Off, the first record holds the 64 native
// pages with ED3 mode 24 and the second the 16 SLC pages with mode 20. On, the SLC list and mode
// 20 move to the first record and the second has neither pages nor sectors.
TEST(SectionRecords, PreparedRecordsAndTheSlcEraseSwap) {
  for (bool slc_erase : {false, true}) {
    SCOPED_TRACE(slc_erase);
    SortRun run(Flash64(1, 4));
    sThrd& t = *run.r.t;
    t.bFlashType = 2;
    t.bPageType = 1;
    t.wSlcPages = 16;
    // Must be set before S_PreparePages, which decides there which list goes into which record.
    t.xSlcErase = slc_erase;
    binsort::S_PreparePages(t);
    ASSERT_EQ(t.section_records.size(), 2 * binsort::kCeSectionRecordBytes);
    const auto* rec = reinterpret_cast<const binsort::CeSectionRecord*>(t.section_records.data());
    const binsort::CeSectionRecord& first = rec[0];
    const binsort::CeSectionRecord& second = rec[1];
    EXPECT_EQ(binsort::S_GetBE16(first.section_mask), 0xFFFF);
    EXPECT_EQ(first.sectors, 4);
    EXPECT_EQ(first.program_repeat, 1);
    EXPECT_EQ(binsort::S_GetBE16(first.sector_mask), 0x0003);
    if (!slc_erase) {
      EXPECT_EQ(binsort::S_GetBE16(first.page_count), 64);
      EXPECT_EQ(binsort::ListCount(first.page_list), 64);
      EXPECT_EQ(first.ed3_mode, 24);
      EXPECT_EQ(binsort::S_GetBE16(first.slc_pages), 16);
      // Entry 15 is the last of the 16 SLC pages; entries are two bytes wide, hence the offset 2 *
      // 15.
      EXPECT_EQ(binsort::S_GetBE16(first.presorted + 2 * 15), 15);
      EXPECT_EQ(binsort::S_GetBE16(second.page_count), 16);
      EXPECT_EQ(second.ed3_mode, 20);
    } else {
      // The first record holds the SLC list; the second is empty.
      EXPECT_EQ(binsort::S_GetBE16(first.page_count), 16);
      EXPECT_EQ(binsort::ListCount(first.page_list), 16);
      EXPECT_EQ(first.ed3_mode, 20);
      EXPECT_EQ(binsort::S_GetBE16(second.page_count), 0);
      EXPECT_EQ(second.sectors, 0);
    }
  }
}

// Fills the active record by hand, without S_PreparePages, so that each value checked after
// S_ApplySection can be traced to one field of the record.
TEST(SectionRecords, ApplyingARecordSetsItsListFlagsModeAndProgramRepeat) {
  SortRun run(Flash64(2, 4));
  sThrd& t = *run.r.t;
  t.bFlashType = 2;
  binsort::CeSectionRecord& rec = binsort::ActiveRecord(t);
  binsort_test::IdentityPages(rec.page_list, 10);
  binsort::S_PutBE16(rec.page_count, 10);
  rec.sectors = 4;
  rec.option = binsort::sectionopt::kTwoPlane | binsort::sectionopt::kPreSorted | binsort::sectionopt::kPageMode;
  rec.ed3_mode = 24;
  rec.program_repeat = 0;
  // This count decides how many pre-sorted entries are taken over: 3, so pages 7, 8 and 9, with
  // page 9 at byte offset 4.
  binsort::S_PutBE16(rec.slc_pages, 3);
  binsort::S_PutBE16(rec.presorted, 7);
  binsort::S_PutBE16(rec.presorted + 2, 8);
  binsort::S_PutBE16(rec.presorted + 4, 9);
  binsort::S_PutBE16(rec.section_mask, 0x0030);
  // The mode word is stored high byte first, so these bytes must come out as 0x12345678 whatever
  // the byte order of the host.
  const std::uint8_t word[4] = {0x12, 0x34, 0x56, 0x78};
  std::memcpy(rec.mode_word, word, 4);
  binsort::S_ApplySection(t);
  EXPECT_EQ(binsort::ListCount(t.list_section), 10);
  EXPECT_EQ(binsort::ListCount(t.page_list), 10);
  EXPECT_EQ(binsort::ListCount(t.list_presorted), 3);
  EXPECT_EQ(binsort::S_GetBE16(t.list_presorted + 4), 9);
  EXPECT_EQ(t.bTwoPlaneNow, 1);
  EXPECT_EQ(t.bPreSortedList, 1);
  EXPECT_EQ(t.xForcedPageMode, 1);
  // 24 is 0x18, bits 3 and 4. Adding bit 2 gives 0x1C, or 28, in both the mode and the flag.
  EXPECT_EQ(t.bEd3Mode, 24 | 4) << "bit 3 brings bit 2";
  EXPECT_EQ(t.bEd3Flag, 24 | 4) << "the flag form too";
  EXPECT_EQ(t.dwModeWord, 0x12345678u);
  EXPECT_EQ(t.bCeSelector, 0x02) << "the mask names CE 1 only";
  // The record holds 0 here. The control byte is read back from the drive, which shows that the
  // raised value was really sent and not just kept in the context.
  EXPECT_EQ(binsort::D_ReadControlByte(t, binsort::kCtlProgramRepeat), 1) << "raised to 1";
}

// A 0x3000-byte page list written out byte by byte: big-endian entries, the count in
// bytes 0x2FFE-0x2FFF.
std::vector<std::uint8_t> ListBytes(std::initializer_list<std::uint8_t> entries, std::uint8_t count) {
  std::vector<std::uint8_t> out(binsort::kPageListBytes, 0);
  std::copy(entries.begin(), entries.end(), out.begin());
  // Only the low count byte is written and the high one stays 0, so this helper builds lists of at
  // most 255 entries.
  out[0x2FFF] = count;
  return out;
}
// Copies the full list area, so comparisons also cover the zeros behind the last entry and the
// stored count, not just the listed pages.
std::vector<std::uint8_t> Bytes(const std::uint8_t* p) { return {p, p + binsort::kPageListBytes}; }

// The bitmaps number pages from the low bit of each byte: bit 1 of byte 0x20 is page 0x20 * 8 + 1
// = 257, which appears in the list as 0x01, 0x01. Option bit 5 replaces the section's list with
// the pages found this way, bit 4 puts them in the alternate list, and the two bits act
// independently. Without a sort-out buffer, list A takes the place of the bitmap.
TEST(SectionRecords, PairTableOptionBitsRebuildTheSectionOrAlternateList) {
  // Pair table bitmap: byte 0 = 0x05 (pages 0, 2), byte 1 = 0x81 (8, 15), byte 0x20 =
  // 0x02 (257); list A (used without a sort-out buffer) = 3, 0x0102.
  const std::vector<std::uint8_t> from_table =
      ListBytes({0x00, 0x00, 0x00, 0x02, 0x00, 0x08, 0x00, 0x0F, 0x01, 0x01}, 5);
  const std::vector<std::uint8_t> from_list_a = ListBytes({0x00, 0x03, 0x01, 0x02}, 2);
  const std::vector<std::uint8_t> own = ListBytes({0x00, 0x04, 0x00, 0x05, 0x00, 0x06}, 3);
  const std::vector<std::uint8_t> empty = ListBytes({}, 0);
  struct Case {
    const char* name;
    std::uint8_t option;
    bool sort_out;
    const std::vector<std::uint8_t>* section;    // working, section and record list
    const std::vector<std::uint8_t>* alternate;
  } cases[] = {
      {"no bits", 0x00, true, &own, &empty},
      {"bit 5", 0x20, true, &from_table, &empty},
      {"bit 4", 0x10, true, &own, &from_table},
      {"bits 4 and 5", 0x30, true, &from_table, &from_table},
      {"bit 5 without sort-out", 0x20, false, &from_list_a, &empty},
      {"bit 4 without sort-out", 0x10, false, &own, &from_list_a},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SortRun run(Flash64(1, 4));
    sThrd& t = *run.r.t;
    run.sort_out[sortout::kPagePair0 + 0x00] = 0x05;
    run.sort_out[sortout::kPagePair0 + 0x01] = 0x81;
    run.sort_out[sortout::kPagePair0 + 0x20] = 0x02;
    // Fills the first byte of the neighbouring table with ones, so reading the wrong table would
    // bring in pages 0-7 and fail the comparison.
    run.sort_out[sortout::kPagePair1] = 0xFF;  // the other tables are not the pair table
    // Takes the pointer away from the context only; the vector keeps its bytes, so a result built
    // from the bitmap would show that the null pointer was ignored.
    if (!c.sort_out) t.sort_out = nullptr;
    std::copy(from_list_a.begin(), from_list_a.end(), t.list_a);
    binsort::CeSectionRecord& rec = binsort::ActiveRecord(t);
    std::copy(own.begin(), own.end(), rec.page_list);
    rec.page_count[1] = 3;
    rec.sectors = 4;
    rec.option = c.option;
    binsort::S_ApplySection(t);
    // The working list, the section list and the record's list must stay byte for byte equal,
    // because later steps may read any of the three.
    EXPECT_EQ(Bytes(t.page_list), *c.section);
    EXPECT_EQ(Bytes(t.list_section), *c.section);
    EXPECT_EQ(Bytes(rec.page_list), *c.section);
    EXPECT_EQ(rec.page_count[0], 0);
    // The record started with a count of 3. After bit 5 it must be 5 from the bitmap, or 2 from
    // list A.
    EXPECT_EQ(rec.page_count[1], c.section->at(0x2FFF)) << "the record's count follows its list";
    EXPECT_EQ(Bytes(t.list_alternate), *c.alternate);
    EXPECT_EQ(t.xPairTableList, (c.option & 0x20) ? 1 : 0);
    EXPECT_EQ(t.xForcedPageMode, (c.option & 0x10) ? 1 : 0);
  }
}

TEST(ScanSelection, SlcOnlyRunsTheSlcScanOnAnEd3Flash) {
  for (const char* settings : {"SLCOnly=1\r\n", ""}) {
    SCOPED_TRACE(settings);
    SortRun run(Flash64(1, 4));
    sThrd& t = *run.r.t;
    t.bFlashType = 2;
    t.bPageType = 1;
    t.bEd3Flag = 0x08;
    t.wSlcPages = 64;
    t.bVender = 0xEC;
    run.r.extra_settings = settings;
    run.r.OpenLog();
    binsort::S_PreparePages(t);
    binsort::S_ScanDispatch(t);
    const std::string log = run.r.Log();
    // The empty string is the run without the setting; this flag then flips each expectation
    // below.
    const bool only = settings[0] != '\0';
    // The two log texts exclude each other: with SLCOnly=1 the SLC-only scan reports itself and
    // the TLC sequence never prints its test count; without the setting it is the other way round.
    EXPECT_EQ(Has(log, "C_ScanBB_OnlySLC"), only) << log;
    EXPECT_EQ(Has(log, "byTestCnt:"), !only) << log;
    EXPECT_EQ(t.xTlcScanRan, only ? 0 : 1) << "only the TLC sequence marks the section";
  }
}

// The TLC sequence on a TLC flash of 16 blocks of 96 pages (32 word lines), ED3 model 2
// with three SLC blocks a plane, the table check through control byte 380.
struct TlcRun : SortRun {
  explicit TlcRun(const sim::SortFaults& faults = {}, std::uint8_t vendor = 0x98, const std::string& settings = "",
                  std::uint8_t dies = 1)
      : SortRun(Tlc(dies), faults) {
    sThrd& t = *r.t;
    binsort_test::NativeTlcContext(t, vendor, 32);
    t.bPageType = 1;
    t.bEd3Model = 2;
    t.bInterBlkCnt = 1;
    t.bMaxZone = 1;
    // The caller's settings are appended to the common ones, so each must be a complete line with
    // its own line end.
    r.extra_settings = "XLCECC=30\r\nALSLOP=0\r\nSMINBLK=1\r\n" + settings;
    r.OpenLog();
    binsort::S_PreparePages(t);
    r.host->ClearLog();
  }
  // Static because the base class initializer calls it before any TlcRun member exists. Two planes
  // of 8 blocks make 16 blocks per die, and 96 pages are three for each of the 32 word lines.
  static sim::FlashProfile Tlc(std::uint8_t dies) {
    sim::FlashProfile p = binsort_test::Flash(1, dies, 8);
    p.pages_per_block = 96;
    return p;
  }
};

// The cache test needs vendor byte 0x98, no SkipTestCache setting and fewer than the four dies of
// the third case. Each other row changes one of these against the first, so a failure names the
// condition that broke.
TEST(TlcSequence, TheCacheTestRunsTwiceOnlyWhenAsked) {
  struct Case {
    const char* name;
    std::uint8_t vendor;
    const char* settings;
    std::uint8_t dies;
    bool cache_test;
  } cases[] = {
      {"Toshiba", 0x98, "", 1, true},
      {"SkipTestCache", 0x98, "SkipTestCache=1\r\n", 1, false},
      {"four dies", 0x98, "", 4, false},
      {"other maker", 0xEC, "", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlcRun run({}, c.vendor, c.settings, c.dies);
    binsort::S_ScanDispatch(*run.r.t);
    const std::string log = run.r.Log();
    EXPECT_EQ(Has(log, "cache test ON"), c.cache_test) << log;
    // The count in the log is the number of passes planned. Even when it says 2, the second pass
    // is dropped if the first finds no caching block, which is why only one exit is expected
    // below.
    EXPECT_TRUE(Has(log, c.cache_test ? "byTestCnt:2" : "byTestCnt:1")) << log;
    // No block of this flash reads blank after the cache test's program: one pass.
    EXPECT_EQ(Count(log, "C_ScanBB_SMTLC exit"), 1u) << log;
    // The sequence ran; the cache test, when it ran, gave a result; nothing was counted.
    EXPECT_EQ(run.r.t->xTlcScanRan, 1);
    // A result of 1 says that the test was carried out, not that it found something;
    // xRealSlcCounted tells that apart.
    EXPECT_EQ(run.r.t->xCacheTestResult, c.cache_test ? 1 : 0);
    EXPECT_EQ(run.r.t->xRealSlcCounted, 0);
  }
}

TEST(TlcSequence, ABlockTheSlcCacheAbsorbsBringsTheSecondTestPass) {
  sim::SortFaults f;
  // Block 3 is made to behave as an SLC cache, which is the one difference in the flash from the
  // first case of the previous test.
  f.slc_cache_blocks = {3};
  TlcRun run(f, 0x98);
  // 0x11 is still type 2 in bits 3 to 5; only bit 0 is new. It is set after the constructor has
  // prepared the pages and before the dispatcher reads it.
  run.r.t->bSortScanType = 0x11;  // graded per block, where the cache test counts
  binsort::S_ScanDispatch(*run.r.t);
  const std::string log = run.r.Log();
  // Two exits prove that the second pass really ran; the count of 1 below is block 3 alone.
  EXPECT_EQ(Count(log, "C_ScanBB_SMTLC exit"), 2u) << log;
  EXPECT_TRUE(Has(log, "Real SLC Cache:1")) << log;
  EXPECT_TRUE(Has(log, "M_Scan_8")) << log;
  EXPECT_EQ(run.r.t->xRealSlcCounted, 1);
  EXPECT_EQ(run.r.t->xCacheTestResult, 1);
}

TEST(TlcSequence, SlcPassTableThenXlcScanAndTheResultsSideBySide) {
  // Block 5 fails natively only, block 6 in SLC mode as well.
  sim::SortFaults f;
  // Each pair is a block and a page. Page 3 lies within the 32 word lines, while page 40 lies
  // beyond them, which fits block 5 failing in the native scan but not in the SLC pass.
  f.uncorrectable_pages = {{5, 40}, {6, 3}};
  f.base_errors = {{6, {60, 60}}};
  // Vendor 0xEC brings no cache test, so there is a single SLC pass and its exit line marks one
  // definite point in the log.
  TlcRun run(f, 0xEC);
  sThrd& t = *run.r.t;
  binsort::S_ScanDispatch(*run.r.t);
  const std::string log = run.r.Log();
  // SLC pass, the table (at 0xC0, proven through 380), then the XLC scan.
  const std::size_t slc = log.find("C_ScanBB_SMTLC exit"), table = log.find("sThrd->wSlcBlk[0][0][0][0]"),
                    xlc = log.find("M_Scan_8");
  // These must stop the test: npos is the largest value, so a missing later line would otherwise
  // pass the "less than" checks that follow.
  ASSERT_NE(slc, std::string::npos) << log;
  ASSERT_NE(table, std::string::npos) << log;
  ASSERT_NE(xlc, std::string::npos) << log;
  EXPECT_LT(slc, table);
  EXPECT_LT(table, xlc);
  // The command log in the same order: SLC list programs, the table block's range
  // program, the proof (1 to control byte 380), the image at 0xC0, native list programs.
  const std::vector<LoggedCommand> cmds = run.r.host->Commands();
  // Returns the index of the first matching command, or the length of the log when there is none.
  const auto first = [&](auto pred) {
    for (std::size_t i = 0; i < cmds.size(); ++i)
      if (pred(cmds[i])) return i;
    return cmds.size();
  };
  const auto op = [](const LoggedCommand& c, std::uint8_t code) { return c.cdb[1] == 0xEE && c.cdb[2] == code; };
  // A control write has opcode 0x11 and its target address in bytes 3 and 4, high byte first;
  // offsets count from var_base.
  const auto write_to = [&](const LoggedCommand& c, std::uint16_t offset) {
    return op(c, 0x11) && binsort::S_GetBE16(&c.cdb[3]) == t.addr.var_base + offset;
  };
  // Bit 0x04 of cdb[3] tells an SLC list program from a native one, which uses the same opcode
  // 0x32.
  const std::size_t slc_program = first([&](const LoggedCommand& c) { return op(c, 0x32) && (c.cdb[3] & 0x04); });
  const std::size_t table_program = first([&](const LoggedCommand& c) { return op(c, 0x22); });
  // The address is tested before the data byte, so at(0) is reached only for writes to this
  // control byte.
  const std::size_t proof = first([&](const LoggedCommand& c) { return write_to(c, 380) && c.data_out.at(0) == 1; });
  const std::size_t image = first([&](const LoggedCommand& c) { return write_to(c, binsort::kCtlSlcBlkTable); });
  const std::size_t native_program =
      first([&](const LoggedCommand& c) { return op(c, 0x32) && !(c.cdb[3] & 0x04) && !(c.cdb[5] & 0x10); });
  // A missing command would have the index cmds.size(). This bounds the last position, and the
  // strict order below then also proves that the four earlier commands exist.
  ASSERT_LT(native_program, cmds.size());
  EXPECT_LT(slc_program, table_program);
  EXPECT_LT(table_program, proof);
  EXPECT_LT(proof, image);
  EXPECT_LT(image, native_program);
  // Two planes of an ED3 flash counted as one pair: one table block.
  EXPECT_EQ(t.xSlcBlkTableValid, 1);
  // The sequence picks the table block itself, so the test reads it back instead of fixing a
  // number. The next entry holds 0xFFFF, which means no block.
  const std::uint16_t b0 = t.wSlcBlk[0][0][0][0];
  EXPECT_EQ(t.wSlcBlk[0][0][1][0], 0xFFFF);
  // Known-bad area: the XLC result (the table block, 5 and 6), then the SLC result (6).
  const std::vector<std::uint32_t> bad = run.r.BadBlocks(t.known_bad);
  std::vector<std::uint32_t> want_xlc = {5, 6, b0};
  // The table block may lie below 5, while BadBlocks lists in ascending order. If the table had
  // been put on block 5 or 6, the duplicate here would make the comparison fail.
  std::sort(want_xlc.begin(), want_xlc.end());
  EXPECT_EQ(bad, want_xlc);
  std::vector<std::uint32_t> slc_bad;
  for (std::uint32_t b = 0; b < 16; ++b)
    if (binsort::C_TestBit(t.known_bad + 32, b)) slc_bad.push_back(b);
  EXPECT_EQ(slc_bad, std::vector<std::uint32_t>{6});
}

TEST(TlcSequence, AFailedTableCheckStillLeadsToTheXlcScanAndAResult) {
  sim::SortFaults f;
  f.slc_table_check_fails = true;
  f.uncorrectable_pages = {{5, 40}};
  TlcRun run(f, 0xEC);
  sThrd& t = *run.r.t;
  // Starts from a clean status, so bit 7 below reflects this dispatch and nothing earlier.
  t.st.status = 0;
  binsort::S_ScanDispatch(t);
  const std::string log = run.r.Log();
  EXPECT_TRUE(Has(log, "SLC block table check failed")) << log;
  EXPECT_TRUE(Has(log, "M_Scan_8")) << log;
  EXPECT_EQ(t.xNoSlcTable, 1);
  EXPECT_EQ(t.st.status & 0x80, 0);
  // Block 5 alone: with no table in use, no table block is set aside as bad.
  EXPECT_EQ(run.r.BadBlocks(t.known_bad), std::vector<std::uint32_t>{5});
}

TEST(ScanDispatch, AQ1ScanOfA192PageFlashKeepsPages0To95AsTheSectionsList) {
  sim::FlashProfile p = binsort_test::Flash(1, 1, 4);
  p.pages_per_block = 192;
  SortRun run(p);
  sThrd& t = *run.r.t;
  // 0x28 selects Q set 5, whose range for 192 pages is 0 up to but not including 96.
  t.bSortScanType = 0x28;
  binsort::S_PreparePages(t);
  binsort::S_ScanDispatch(t);
  EXPECT_EQ(t.st.status & 0x80, 0);
  EXPECT_EQ(t.xRestrictedList, 1);
  // The dispatcher, not the preparation, restricts the list, so finding 96 pages in the stored
  // record shows that the shortened list was written back to the section's slot.
  const auto* first = reinterpret_cast<const binsort::CeSectionRecord*>(t.section_records.data());
  ASSERT_EQ(binsort::S_GetBE16(first->page_count), 96);
  EXPECT_EQ(binsort::S_GetBE16(first->page_list + 2 * 95), 95);
  // The section's list, which the SLC scan takes its pages from.
  EXPECT_EQ(binsort::ListCount(t.list_section), 96);
  EXPECT_EQ(binsort::S_GetBE16(t.list_section + 2 * 95), 95);
}

// Bit 0 of the part number resets the SLC area and bit 1 the XLC area. The memory is filled with
// 0x5A beforehand, a value the reset never writes, so each byte left alone can be recognised.
TEST(ShareSections, ScanAreasResetByPartForTheDrivesCes) {
  struct Case {
    std::uint8_t parts;
    bool slc, xlc;
  } cases[] = {{1, true, false}, {2, false, true}, {3, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.parts});
    Rig r(binsort_test::Flash(2, 1, 4), {}, false);
    std::vector<std::uint8_t> share(binsort::kShareSections * binsort::kShareSectionBytes, 0x5A);
    r.t->share = share.data();
    binsort::S_ResetShareScanAreas(*r.t, c.parts);
    // The third section belongs to no CE of this drive and must keep its fill, which catches a
    // reset that runs over all sections.
    for (std::size_t s = 0; s < 3; ++s) {
      const std::uint8_t* sec = share.data() + s * binsort::kShareSectionBytes;
      const bool used = s < 2;  // two CEs: sections 0 and 1
      // The cast to int makes a failed check print a number instead of a character.
      const auto at = [&](std::size_t off) { return int{sec[off]}; };
      // SLC: blocks 0x100.., levels 0x2100.., pages 0xA100..0xA400; XLC: 0xA400..,
      // 0xC400.., levels 0xE400.., 0x16400..0x17000. The rest of the header and the bitmaps keep
      // their bytes.
      EXPECT_EQ(at(0x100), used && c.slc ? 0xFF : 0x5A);
      EXPECT_EQ(at(0x20FF), used && c.slc ? 0xFF : 0x5A);
      EXPECT_EQ(at(0x2100), used && c.slc ? 0x11 : 0x5A);
      EXPECT_EQ(at(0xA0FF), used && c.slc ? 0x11 : 0x5A);
      EXPECT_EQ(at(0xA3FF), used && c.slc ? 0xFF : 0x5A);
      EXPECT_EQ(at(0xA400), used && c.xlc ? 0xFF : 0x5A);
      EXPECT_EQ(at(0xE3FF), used && c.xlc ? 0xFF : 0x5A);
      EXPECT_EQ(at(0xE400), used && c.xlc ? 0x11 : 0x5A);
      EXPECT_EQ(at(0x163FF), used && c.xlc ? 0x11 : 0x5A);
      EXPECT_EQ(at(0x16FFF), used && c.xlc ? 0xFF : 0x5A);
      EXPECT_EQ(at(0xFF), 0x5A);
      EXPECT_EQ(at(0x17000), 0x5A);
      // The merge counts of each part: SLC +0x14..+0x17, XLC +0x1A..+0x1F.
      for (std::size_t off = 0x14; off < 0x18; ++off) EXPECT_EQ(at(off), used && c.slc ? 0 : 0x5A) << off;
      for (std::size_t off = 0x1A; off < 0x20; ++off) EXPECT_EQ(at(off), used && c.xlc ? 0 : 0x5A) << off;
      // Bytes 0x18 and 0x19 sit between the two groups of merge counts, so one clearing run from
      // 0x14 to 0x1F would be caught here.
      EXPECT_EQ(at(0x18), 0x5A);
      EXPECT_EQ(at(0x20), 0x5A);
    }
  }
  Rig none(binsort_test::Flash(1, 1, 4), {}, false);
  binsort::S_ResetShareScanAreas(*none.t, 3);  // no shared memory: nothing to touch
  EXPECT_EQ(none.t->share, nullptr);
}

TEST(ShareSections, HeaderFieldsAndBitmapsOnlyWithPartBit2) {
  // 4 asks for the header and bitmaps alone, 3 for both scan areas without them, and 7 for
  // everything.
  for (std::uint8_t mask : {4, 3, 7}) {
    SCOPED_TRACE(int{mask});
    Rig r(binsort_test::Flash(2, 1, 4), {}, false);
    sThrd& t = *r.t;
    t.bMaxCE = 2;
    t.wMaxPage = 0x0180;
    t.wSlcPages = 0x0080;
    t.wMaxBlockPerCE = 0x0412;
    t.wValidBlkPerDie = 0x03F0;
    t.bPageType = 1;
    t.bDiesPerCE = 2;
    std::vector<std::uint8_t> share(binsort::kShareSections * binsort::kShareSectionBytes, 0x5A);
    t.share = share.data();
    binsort::S_InitShareSections(t, mask);
    // "ASST", size 0x00020000, pages 0x0180, SLC pages 0x0080, 0x0412 blocks per CE,
    // 0x03F0 valid per die, 0, page type 1, 2 dies, 0, SLC merge counts 0 0 0 0, the ECC
    // index and level bytes left alone, XLC merge counts 0 x 6.
    const std::vector<std::uint8_t> header = {'A',  'S',  'S',  'T',  0x00, 0x02, 0x00, 0x00, 0x01, 0x80, 0x00,
                                              0x80, 0x04, 0x12, 0x03, 0xF0, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00,
                                              0x00, 0x00, 0x5A, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    const bool bit2 = mask & 4;
    for (std::size_t s = 0; s < 3; ++s) {
      SCOPED_TRACE(s);
      const std::uint8_t* sec = share.data() + s * binsort::kShareSectionBytes;
      const bool used = bit2 && s < 2;
      const std::vector<std::uint8_t> got(sec, sec + header.size());
      // Without bit 2 only the merge counts of the parts reset go to 0.
      std::vector<std::uint8_t> untouched(header.size(), 0x5A);
      // With mask 3 the scan area reset still clears its own merge counts, so the header is not
      // wholly untouched: ten of its 32 bytes become 0.
      if (s < 2 && (mask & 1)) std::fill(untouched.begin() + 0x14, untouched.begin() + 0x18, 0);
      if (s < 2 && (mask & 2)) std::fill(untouched.begin() + 0x1A, untouched.begin() + 0x20, 0);
      EXPECT_EQ(got, used ? header : untouched);
      EXPECT_EQ(int{sec[0x20]}, 0x5A) << "the result flags are not the header's";
      // The first and last bytes of the bitmap area, 0x17000 to 0x1EFFF, with some offsets in
      // between.
      for (std::size_t off : {0x17000u, 0x18FFFu, 0x19000u, 0x1B000u, 0x1D000u, 0x1EFFFu})
        EXPECT_EQ(int{sec[off]}, used ? 0x00 : 0x5A) << std::hex << off;
      EXPECT_EQ(int{sec[0x1F000]}, 0x5A) << "the sort-out copies follow the bitmaps";
      EXPECT_EQ(int{sec[0x100]}, (mask & 1) && s < 2 ? 0xFF : 0x5A) << "the SLC area by bit 0";
    }
  }
}

// Setting 0 leaves the clock alone. With setting 3, cell mode 0 writes a four-byte clock row,
// while modes 1 and 2 write 19 bytes of the stored timing block. Both go to control byte 0x40.
TEST(ScanClock, RestoredFromTheTimingBlockOrTheSortClockRow) {
  struct Case {
    std::uint8_t setting, cell_mode;
    std::size_t written;  // bytes to control byte 0x40; 0: no command at all
  } cases[] = {{0, 0, 0}, {3, 0, 4}, {3, 1, 19}, {3, 2, 19}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.cell_mode});
    Rig r(binsort_test::Flash(1, 1, 4));
    r.t->opt.bSortClkSetting = c.setting;
    r.t->bCellMode = c.cell_mode;
    // Rising values make both the start and the length of the copy visible: byte 0 must be 0x30
    // and byte 18 must be 0x42.
    for (std::size_t i = 0; i < sizeof r.t->timing; ++i) r.t->timing[i] = static_cast<std::uint8_t>(0x30 + i);
    binsort::S_RestoreScanClock(*r.t);
    if (c.written == 0) {
      EXPECT_TRUE(r.host->Commands().empty());
      // With nothing sent there is no memory to compare and no 0x78 command to count, so the
      // remaining checks are skipped.
      continue;
    }
    const std::vector<std::uint8_t> bytes = r.drive->WithState(
        [&](sim::DriveState& s) { return s.memory.Bytes(2, r.t->addr.var_base + 0x40, c.written); });
    if (c.written == 19) {
      EXPECT_EQ(bytes[0], 0x30);
      EXPECT_EQ(bytes[18], 0x30 + 18);
    } else {
      EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0, 2, 160, 160}));
    }
    EXPECT_EQ(r.Ops(0x78).size(), 1u) << "mode 1 takes it";
  }
}

}  // namespace
