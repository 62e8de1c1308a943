// Whole sorting runs of the larger TLC and ED3 flash kinds (the scenarios of
// sim/sort_scenarios.h), each ending with a sort-out checked against the faults planted
// in its flash; the TLC sequence of a Micron B16 drive in the command log; the re-sort
// of the flagged Samsung part in a whole run; and flash that reads badly, sorted with
// the default settings, through the core and through the library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "binsort/device.h"
#include "binsort/settings_log.h"
#include "sim/sort_scenarios.h"
#include "sim/word_lines.h"
#include "sort_call.h"

namespace {

using binsort_test::LoggedCommand;
using binsort_test::SortCall;
using Bytes = std::vector<std::uint8_t>;
using Blocks = std::vector<std::uint32_t>;

// The settings of the runs that check every table: the bad-column table is left out
// (SBC=1): it reads every page of its test blocks raw and has runs of its own; FT mode
// is on for the parts that have a read parameter; the log has the steps, the details
// and the dumps, unscrambled.
constexpr const char* kCheckedSettings = "LogAtt=135\r\nSBC=1\r\nHynixFT=1\r\n";

// A run of a scenario's drive as the flash initialisation engine hands it over: the
// card mode's flash and page types, the boot information's SLC page count and ED3 model
// byte, and the three page-pair tables (lower, middle and top page of every word line
// of the flash's layout). `settings`: the lines of [Other]; empty: no settings file,
// every setting at its default.
struct ScenarioRun {
  explicit ScenarioRun(const std::string& name, const std::string& settings = kCheckedSettings)
      : s(*sim::FindSortScenario(name)), r(s.flash, s.faults) {
    r.in.bFlashType = s.boot.flash_type;
    r.in.bPageType = s.boot.page_type;
    binsort::S_PutBE16(r.so.data() + sortout::kSlcPages, s.boot.slc_pages);
    r.so[sortout::kEd3Model] = s.boot.ed3_model;
    const sim::WordLineModel layout(s.flash);
    for (std::size_t w = 0; w < layout.WordLines(); ++w) {
      const std::vector<std::uint16_t> pages = layout.PagesOf(w);
      for (std::size_t k = 0; k < pages.size() && k < 3; ++k)
        r.so[0x400 * k + pages[k] / 8] |= static_cast<std::uint8_t>(1u << (pages[k] % 8));
    }
    if (!settings.empty()) r.Settings(settings);
  }
  std::string Share() const { return platform_test::ReadBytes(r.dir / "log" / "Port01" / "Mergeall.bin"); }

  sim::SortScenario s;
  SortCall r;
};

Bytes At(const Bytes& b, std::size_t off, std::size_t n) { return Bytes(b.begin() + off, b.begin() + off + n); }
Bytes At(const std::string& b, std::size_t off, std::size_t n) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(off), b.begin() + static_cast<std::ptrdiff_t>(off + n));
}
Blocks Bits(const Bytes& bitmap) {
  Blocks out;
  for (std::uint32_t b = 0; b < 8 * bitmap.size(); ++b)
    if (bitmap[b / 8] & (1u << (b % 8))) out.push_back(b);
  return out;
}
Blocks Union(std::initializer_list<std::set<std::uint32_t>> sets) {
  std::set<std::uint32_t> all;
  for (const auto& s : sets) all.insert(s.begin(), s.end());
  return {all.begin(), all.end()};
}

// What a sort of each scenario must leave, worked out from its faults (sim/sort_scenarios.cc):
// the blocks of the truth in the bitmaps, written out as bytes, and the levels: 0 for a
// bad block, 1 for a clean one; a block read with a retry item is graded by its worst page
// with the item (16 bits on the top page of B16 block 12: level 6); a block the SLC cache
// absorbed is graded at half the scan threshold in SLC mode (level 3). The TLC sequence
// keeps the lowest-numbered level-1 blocks as SLC working blocks (three slots on B16 and
// the Hynix part, one on N18; the Toshiba part's model byte 0 builds no table), which the
// native result then holds bad.
struct Expect {
  const char* name;
  std::set<std::uint32_t> table;
  Bytes xlc_bitmap, slc_bitmap;  // 0x2000 and 0x2020, four bytes each
  Bytes xlc_levels, slc_levels;  // 0x4000 and 0x6000, 16 bytes each
  std::uint16_t pages, slc_pages, xlc_good, slc_good;
  std::uint8_t list_form;        // 0x88F: 0 = 0xF00 holds the row list, 1 = a page bitmap
  std::uint8_t info_1b, info_1d, info_1e;
  Bytes status_fail, rb_long, slc_retry, xlc_retry;  // four bytes each
  // 0x8EE, 0x8EF: the best and the first value of the read parameter, 0 when the part
  // has none; the share section holds them at +0x82 and +0x81 (0xFF and 0 when it has
  // none: the parameter was never read and no best was found).
  std::uint8_t ft_best, ft_org;
  std::uint8_t share_flags;      // +0x20 of the CE's share section
};

const Expect kExpect[] = {
    {"Micron B16", {0, 1, 2},
     {0x6F, 0x02, 0x00, 0x00}, {0x48, 0x02, 0x00, 0x00},
     {0x00, 0x00, 0x01, 0x10, 0x01, 0x11, 0x16, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11},
     {0x11, 0x01, 0x11, 0x30, 0x01, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11},
     2304, 768, 25, 29, 0, 0x04, 0x10, 0x34,
     {0x08, 0x40, 0x00, 0x00}, {0x00, 0x02, 0x00, 0x00}, {0x40, 0x00, 0x00, 0x00}, {0x60, 0x10, 0x00, 0x00},
     0, 0, 0x1D},
    {"Micron N18", {0},
     {0x11, 0x29, 0x00, 0x00}, {0x10, 0x28, 0x00, 0x00},
     {0x10, 0x11, 0x10, 0x11, 0x10, 0x01, 0x01, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11},
     {0x11, 0x11, 0x10, 0x11, 0x11, 0x01, 0x01, 0x11, 0x11, 0x11, 0x13, 0x11, 0x11, 0x11, 0x11, 0x11},
     3072, 768, 27, 29, 0, 0x00, 0x10, 0x34,
     {0x10, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}, {0x00, 0x20, 0x00, 0x00}, {0x00, 0x21, 0x00, 0x00},
     0, 0, 0x1D},
    {"Toshiba 768-page", {},
     {0x44, 0x08, 0x02, 0x00}, {0x04, 0x08, 0x02, 0x00},
     {0x11, 0x10, 0x11, 0x10, 0x11, 0x01, 0x11, 0x11, 0x01, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11},
     {0x11, 0x10, 0x11, 0x11, 0x11, 0x01, 0x11, 0x11, 0x01, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11},
     768, 256, 28, 29, 1, 0x04, 0x00, 0x24,
     {0x04, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x02, 0x00}, {0x00, 0x08, 0x00, 0x00}, {0x40, 0x08, 0x00, 0x00},
     0xA5, 0x90, 0x15},
    {"Hynix", {0, 2, 3},
     {0x0F, 0x00, 0x04, 0x02}, {0x02, 0x00, 0x04, 0x00},
     {0x00, 0x00, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x10, 0x11, 0x11, 0x01, 0x11, 0x11, 0x11},
     {0x01, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x10, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11},
     1152, 384, 26, 30, 1, 0x00, 0x00, 0x04,
     {0x02, 0x00, 0x00, 0x20}, {0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x04, 0x00}, {0x00, 0x00, 0x04, 0x02},
     0x64, 0x50, 0x05},
};

class SortScenarioOut : public testing::TestWithParam<Expect> {};

TEST_P(SortScenarioOut, EndsWithASortOutMatchingItsPlantedFaults) {
  const Expect& e = GetParam();
  ScenarioRun run(e.name);
  const sim::SortScenarioTruth& truth = run.s.truth;
  SortCall& r = run.r;
  ASSERT_EQ(r.Sort(), 1);
  EXPECT_EQ(r.FinalStatus() & 0xBF, sortstatus::kDone);
  const Bytes& so = r.so;

  // The bad-block bitmap: the native result, then the SLC result 32 bytes on (one zone).
  EXPECT_EQ(r.BadBlocks(0x2000), Union({truth.bad_everywhere, truth.bad_native, e.table}));
  EXPECT_EQ(r.BadBlocks(0x2020), Union({truth.bad_everywhere}));
  EXPECT_EQ(At(so, 0x2000, 4), e.xlc_bitmap);
  EXPECT_EQ(At(so, 0x2020, 4), e.slc_bitmap);
  EXPECT_EQ(At(so, 0x2004, 28), Bytes(28, 0xFF)) << "the bytes behind the 32 blocks are bad";
  // Level tables, two blocks a byte, the even block in the low nibble.
  EXPECT_EQ(At(so, 0x4000, 16), e.xlc_levels);
  EXPECT_EQ(At(so, 0x6000, 16), e.slc_levels);
  for (std::uint32_t b : truth.slc_cache) EXPECT_EQ((so[0x6000 + b / 2] >> (4 * (b % 2))) & 0x0F, 3) << b;
  for (std::uint32_t b : truth.good_with_retry) EXPECT_GT((so[0x4000 + b / 2] >> (4 * (b % 2))) & 0x0F, 1) << b;
  // Page tables: every native page and every SLC page of the block in use.
  EXPECT_EQ(binsort::S_GetBE16(&so[0x800]), e.pages);
  EXPECT_EQ(binsort::S_GetBE16(&so[0x812]), e.slc_pages);
  EXPECT_EQ(At(so, 0x000, e.pages / 8), Bytes(e.pages / 8, 0xFF));
  EXPECT_EQ(binsort::S_GetBE16(&so[0x90C]), e.xlc_good);
  EXPECT_EQ(binsort::S_GetBE16(&so[0x90E]), e.slc_good);
  EXPECT_EQ(so[0x88F], e.list_form);
  if (e.list_form == 0) {
    // The row list 0, 1, .. of the SLC pages.
    EXPECT_EQ(At(so, 0xF00, 6), (Bytes{0x00, 0x00, 0x00, 0x01, 0x00, 0x02}));
    EXPECT_EQ(binsort::S_GetBE16(&so[0xF00 + 2 * (e.slc_pages - 1)]), e.slc_pages - 1);
  } else {
    EXPECT_EQ(At(so, 0xF00, e.slc_pages / 8), Bytes(e.slc_pages / 8, 0xFF));
  }
  // Section information: the TLC sequence ran (0x81C bit 0); RB long, the known ED3
  // model and the cache test's bits.
  EXPECT_EQ(so[0x810], 4) << "the sectors of a page as scanned";
  EXPECT_EQ(so[0x81B], e.info_1b);
  EXPECT_EQ(so[0x81C], 0x01);
  EXPECT_EQ(so[0x81D], e.info_1d);
  EXPECT_EQ(so[0x81E], e.info_1e);
  EXPECT_EQ(At(so, 0x880, 14), (Bytes{'V', 'X', '_', 'K', '6', '4', '1', 'A', run.s.flash.flash_id[0],
                                     run.s.flash.flash_id[1], run.s.flash.flash_id[2], run.s.flash.flash_id[3],
                                     run.s.flash.flash_id[4], run.s.flash.flash_id[5]}));

  // The summary.
  EXPECT_EQ(so[0x814], 3);
  EXPECT_EQ(At(so, 0x8A0, 64), Bytes(64, 0));
  EXPECT_EQ(At(so, 0x8E0, 8), (Bytes{'M', 'C', 'E', 'D', 'I', 'E', 1, 0}));
  EXPECT_EQ(binsort::S_GetBE16(&so[0x8EA]), e.pages);
  EXPECT_EQ(binsort::S_GetBE16(&so[0x8EC]), e.slc_pages);
  EXPECT_EQ(so[0x8EE], e.ft_best);
  EXPECT_EQ(so[0x8EF], e.ft_org);
  if (truth.best_read_param) {
    EXPECT_EQ(so[0x8EE], *truth.best_read_param);
  }
  EXPECT_EQ(At(so, 0x90A, 2), (Bytes{0x00, 0x20}));
  EXPECT_EQ(so[0x91F], 4);
  EXPECT_EQ(At(so, 0x934, 6), (Bytes{0, 1, 2, 3, 0, 0}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&so[0x9F2])), binsort::S_GetVersionText());

  // Status-fail (the erase failures; a factory-bad block fails too), RB-long and SLC
  // retry bitmaps.
  EXPECT_EQ(Bits(At(so, 0x8000, 4)), Union({truth.status_fail, run.s.faults.factory_bad}));
  EXPECT_EQ(At(so, 0x8000, 4), e.status_fail);
  EXPECT_EQ(Bits(At(so, 0xA000, 4)), Union({truth.rb_long}));
  EXPECT_EQ(At(so, 0xA000, 4), e.rb_long);
  EXPECT_EQ(Bits(At(so, 0xB000, 4)), Union({truth.retry_slc}));
  EXPECT_EQ(At(so, 0xB000, 4), e.slc_retry);

  // The CE's share section, from the private image dumped as Mergeall.bin.
  const std::string share = run.Share();
  ASSERT_EQ(share.size(), 0x100042u);
  const std::uint16_t pages = e.pages, slc = e.slc_pages;
  const Bytes header = {'A', 'S', 'S', 'T', 0x00, 0x02, 0x00, 0x00, static_cast<std::uint8_t>(pages >> 8),
                        static_cast<std::uint8_t>(pages), static_cast<std::uint8_t>(slc >> 8),
                        static_cast<std::uint8_t>(slc), 0x00, 0x20, 0x00, 0x20, 0x00, 0x02, 0x01, 0x00};
  EXPECT_EQ(At(share, 0, 20), header);
  EXPECT_EQ(At(share, 0x14, 4), (Bytes{0x00, static_cast<std::uint8_t>(e.slc_good), static_cast<std::uint8_t>(slc >> 8),
                                       static_cast<std::uint8_t>(slc)}))
      << "the SLC merge: good blocks and pages";
  EXPECT_EQ(At(share, 0x18, 2), (Bytes{3, 6}));
  EXPECT_EQ(static_cast<std::uint8_t>(share[0x20]), e.share_flags);
  EXPECT_EQ(At(share, 0x40, 5), (Bytes{4, 0, 1, 2, 3}));
  if (truth.best_read_param) {
    EXPECT_EQ(At(share, 0x81, 3), (Bytes{e.ft_org, e.ft_best, 2}));
  } else {
    EXPECT_EQ(At(share, 0x81, 3), (Bytes{0xFF, 0x00, 2}));
  }
  EXPECT_EQ(At(share, 0x100, 4), e.slc_bitmap) << "the SLC blocks of the CE";
  EXPECT_EQ(At(share, 0x2100, 16), e.slc_levels);
  EXPECT_EQ(At(share, 0xA400, 4), e.xlc_bitmap) << "the native blocks of the CE";
  EXPECT_EQ(At(share, 0xE400, 16), e.xlc_levels);
  EXPECT_EQ(At(share, 0x19000, 4), e.status_fail);
  EXPECT_EQ(At(share, 0x1B000, 4), e.slc_retry);
  EXPECT_EQ(Bits(At(share, 0x1D000, 4)), Union({truth.retry_native}));
  EXPECT_EQ(At(share, 0x1D000, 4), e.xlc_retry);
  EXPECT_EQ(At(share, 0x20000, 16), Bytes(16, 0xFF)) << "one CE: section 1 is untouched";
  EXPECT_EQ(At(share, 0x100001, 64), Bytes(64, 0));
  EXPECT_EQ(share[0x100041], 1);
}

std::string ScenarioName(const testing::TestParamInfo<Expect>& info) {
  std::string name;
  for (const char* c = info.param.name; *c; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  return name;
}
INSTANTIATE_TEST_SUITE_P(Scenarios, SortScenarioOut, testing::ValuesIn(kExpect), ScenarioName);

bool Op(const LoggedCommand& c, std::uint8_t code) { return c.cdb[1] == 0xEE && c.cdb[2] == code; }

// The TLC sequence of a Micron B16 drive in the command log, in its order: the cache
// test's first pass (list programs that carry the cache-test flag), its second pass
// (block 7 read blank, so the plain SLC pass follows), the SLC working blocks programmed
// in SLC mode, the table's proof (1 to control byte 380), the table at control byte
// 0xC0, then the native scan. The sort-out holds the native result followed by the SLC
// one, each equal to the planted faults.
TEST(SortScenarioRun, MicronB16CommandLogShowsTheTlcSequenceInOrder) {
  ScenarioRun run("Micron B16");
  SortCall& r = run.r;
  ASSERT_EQ(r.Sort(), 1);
  const std::vector<LoggedCommand> cmds = r.host->Commands();
  const std::uint16_t var_base = 0x0E00;
  const auto find = [&](std::size_t from, auto pred) {
    for (std::size_t i = from; i < cmds.size(); ++i)
      if (pred(cmds[i])) return i;
    return cmds.size();
  };
  const auto cache_flagged = [](const LoggedCommand& c) {
    return Op(c, 0x32) && c.data_out.size() >= 512 && (c.data_out[510] & 0x04);
  };
  const auto slc_list_program = [](const LoggedCommand& c) {
    return Op(c, 0x32) && (c.cdb[3] & 0x04) && c.data_out.size() >= 512 && !(c.data_out[510] & 0x04);
  };
  const auto write_of = [&](std::uint16_t offset, int value) {
    return [=](const LoggedCommand& c) {
      return Op(c, 0x11) && binsort::S_GetBE16(&c.cdb[3]) == var_base + offset && !c.data_out.empty() &&
             (value < 0 || c.data_out[0] == value);
    };
  };
  const std::size_t first_pass = find(0, cache_flagged);
  ASSERT_LT(first_pass, cmds.size()) << "the cache test's first pass";
  std::size_t last_flagged = first_pass;
  for (std::size_t i = first_pass; i < cmds.size(); ++i)
    if (cache_flagged(cmds[i])) last_flagged = i;
  const std::size_t second_pass = find(last_flagged, slc_list_program);
  const std::size_t table_program = find(second_pass, [](const LoggedCommand& c) { return Op(c, 0x22); });
  const std::size_t proof = find(table_program, write_of(380, 1));
  const std::size_t table = find(proof, write_of(0xC0, -1));
  const std::size_t native = find(table, [](const LoggedCommand& c) {
    return Op(c, 0x32) && !(c.cdb[3] & 0x04) && !(c.cdb[5] & 0x10);
  });
  EXPECT_LT(second_pass, table_program);
  EXPECT_LT(table_program, proof);
  EXPECT_LT(proof, table);
  ASSERT_LT(native, cmds.size()) << "the native scan";
  // The table of CE 0 die 0: blocks 0, 1 and 2 in plane 0's three slots, none else.
  const Bytes image = cmds[table].data_out;
  ASSERT_GE(image.size(), 96u);
  EXPECT_EQ(At(image, 0, 8), (Bytes{0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0xFF, 0xFF}));
  EXPECT_EQ(std::count(image.begin() + 6, image.begin() + 96, 0xFF), 90);
  // No cache-flagged program after the first pass, no table write before its proof.
  EXPECT_EQ(find(second_pass, cache_flagged), cmds.size());
  EXPECT_EQ(find(0, write_of(0xC0, -1)), table);
  // The results side by side: native (table blocks, 3, 5, 6, 9), then SLC (3, 6, 9).
  EXPECT_EQ(r.BadBlocks(0x2000), (Blocks{0, 1, 2, 3, 5, 6, 9}));
  EXPECT_EQ(r.BadBlocks(0x2020), (Blocks{3, 6, 9}));
  const std::string setup = platform_test::ReadBytes(r.dir / "log" / "Port01" / "SInit.txt");
  EXPECT_NE(setup.find("Micron B16"), std::string::npos) << setup;
}

// EC D7 94 7E 64 C4 may be sorted twice: scanned through the Q2 page set (16 of its 64
// pages) it has few good pages, so the run resets the bad-column data (2,176 bytes of
// 0xFF to 0x4000) and runs the pass once more, with xDummyOff set, and no third time.
TEST(SortScenarioRun, FlaggedSamsungFlashWithFewPagesRunsExactlyTwoPasses) {
  sim::FlashProfile flash = binsort_test::SortingProfile();
  flash.flash_id = {0xEC, 0xD7, 0x94, 0x7E, 0x64, 0xC4, 0x00, 0x00};
  flash.pages_per_block = 64;
  sim::SortFaults faults;
  faults.factory_bad = {3};
  faults.ready_busy = {{20, 2}};
  SortCall r(flash, faults);
  r.in.bType = 0x31;  // sort type 1, scan type 6 (Q2)
  r.Settings("LogAtt=129\r\n");
  ASSERT_EQ(r.Sort(), 1);
  const std::string log = r.Log();
  const auto count = [&](const std::string& line) {
    std::size_t n = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("SCAN_TYPE_Q2"), 2u) << log;
  EXPECT_EQ(count("ReSort1"), 2u) << log;
  // One reset of the bad-column data between the passes: 2,176 bytes of 0xFF in
  // 512-byte pieces from 0x4000 (the bad-column table of each pass writes its own data
  // there too).
  std::size_t ff_bytes = 0;
  for (const LoggedCommand& c : r.host->Commands()) {
    const std::uint16_t at = binsort::S_GetBE16(&c.cdb[3]);
    if (!Op(c, 0x11) || at < 0x4000 || at >= 0x4880) continue;
    const std::size_t n = std::min<std::size_t>(512, 0x4880 - at);
    if (c.data_out.size() >= n && std::all_of(c.data_out.begin(), c.data_out.begin() + static_cast<std::ptrdiff_t>(n),
                                              [](std::uint8_t b) { return b == 0xFF; }))
      ff_bytes += n;
  }
  EXPECT_EQ(ff_bytes, 2176u);
  // The sort-out of the second pass: blocks 3 and 20 bad, 30 good blocks of 16 pages.
  EXPECT_EQ(r.BadBlocks(), (Blocks{3, 20}));
  EXPECT_EQ(r.so[0x90D], 30);
}

// ------------------------------------------------------------------------------
// Flash that reads badly, sorted with every setting at its default. The sort-out is
// read as the flash initialisation engine reads it, decoded here from its bytes.

// Mode byte 0x811: 0 for a Normal flash (SLC mode), 24 for the native table, 20 or
// bit 2 for an SLC table. 0x800 the pages of a block in use, 0x90C the good blocks of
// the chosen mode, 0x90E the good SLC blocks of a native table (16-bit, high byte
// first). 0x2000 the bad-block bitmap (bit set = bad, bit b % 8 of byte b / 8); a
// native table holds the SLC result behind it, 32 bytes a zone of 256 blocks on.
// 0x4000 the levels of the chosen mode, two blocks a byte, the even block in the low
// nibble. 0xA000 the blocks whose erase answered "long".
struct SortOutView {
  bool native = false;
  std::uint16_t pages = 0, good = 0, slc_good = 0;
  Blocks bad, slc_bad, rb_long;
  std::vector<std::uint8_t> levels;
};

SortOutView Decode(const Bytes& so, std::uint32_t blocks) {
  const auto be16 = [&](std::size_t at) { return static_cast<std::uint16_t>(so.at(at) << 8 | so.at(at + 1)); };
  const auto set_bits = [&](std::size_t at) {
    Blocks out;
    for (std::uint32_t b = 0; b < blocks; ++b)
      if (so.at(at + b / 8) >> (b % 8) & 1) out.push_back(b);
    return out;
  };
  SortOutView v;
  const std::uint8_t mode = so.at(0x811);
  v.native = mode != 0 && !(mode & 0x04);
  v.pages = be16(0x800);
  v.good = be16(0x90C);
  v.slc_good = be16(0x90E);
  v.bad = set_bits(0x2000);
  if (v.native) v.slc_bad = set_bits(0x2000 + 32 * ((blocks + 255) / 256));
  v.rb_long = set_bits(0xA000);
  for (std::uint32_t b = 0; b < blocks; ++b) v.levels.push_back(so.at(0x4000 + b / 2) >> (4 * (b % 2)) & 0x0F);
  return v;
}

Blocks AllBlocks(std::uint32_t n) {
  Blocks all(n);
  for (std::uint32_t b = 0; b < n; ++b) all[b] = b;
  return all;
}

// A flash no block of which can be read holds no good block: the run either ends
// sorted with every block bad in each result the sort-out holds, or fails with 0x8E
// (too few good blocks).
void ExpectNothingGood(std::uint8_t result, std::uint8_t final_status, const Bytes& so, std::uint32_t blocks,
                       const std::set<std::uint32_t>& rb_long) {
  if (result == 0) {
    EXPECT_EQ(final_status & 0xBF, 0x8E);
    return;
  }
  EXPECT_EQ(result, 1);
  EXPECT_EQ(final_status & 0xBF, 0x01);
  const SortOutView v = Decode(so, blocks);
  EXPECT_EQ(v.good, 0);
  EXPECT_EQ(v.bad, AllBlocks(blocks));
  if (v.native) {
    EXPECT_EQ(v.slc_good, 0);
    EXPECT_EQ(v.slc_bad, AllBlocks(blocks));
  }
  EXPECT_EQ(v.rb_long, Union({rb_long}));
}

// Every frame at 45 bits; and the Toshiba part without FT mode, whose read parameter
// stays at its power-on value so that its SLC pages read above the strength and no SLC
// result comes to be (its factory-bad and RB-long blocks are bad anyway).
TEST(SortBadFlash, AnUnreadableFlashHasNoGoodBlock) {
  for (const char* name : {"Normal uncorrectable", "Toshiba 768-page"}) {
    SCOPED_TRACE(name);
    ScenarioRun run(name, "");
    const std::uint8_t result = run.r.Sort();
    ExpectNothingGood(result, run.r.FinalStatus(), run.r.so, run.r.in.wMaxBlock, run.s.truth.rb_long);
  }
}

// The same through the library as the engine loads it, by both names (the flash has
// no erase failure: no step of the run waits on the library's clock).
TEST(SortBadFlash, AnUnreadableFlashHasNoGoodBlockThroughTheLibraryByBothNames) {
  for (const char16_t* name : {u"BinSort_K537.dll", u"BinSort_K537_B.dll"}) {
    SCOPED_TRACE(platform::SharedLibraryFileName(name));
    std::unique_ptr<platform::SharedLibrary> lib = platform::SharedLibrary::Load(name);
    ASSERT_NE(lib, nullptr);
    ScenarioRun run("Normal uncorrectable", "");
    const std::uint8_t result = run.r.SortThroughLibrary(*lib, 4, "sort_bad_flash_retry.bin");
    const auto& progress = run.r.library_host->Progress();
    ASSERT_FALSE(progress.empty());
    ExpectNothingGood(result, progress.back().status, run.r.so, run.r.in.wMaxBlock, run.s.truth.rb_long);
  }
}

// Native pages at 23, 24 and 25 bits against the default scan threshold of 24, graded
// page by page (sort type 2; with type 1 the firmware grades whole blocks): the block
// at 23 is good at the level of its worst page, the block at 24 good at the level of 24
// (on a 40-bit flash with allowed level 6 both are level 6, the last allowed one), the
// block at 25 bad; every other block reads 4 bits (level 1). The SLC result holds every
// block good.
TEST(SortBadFlash, PagesAtTheScanThresholdAreGoodAtTheirLevel) {
  ScenarioRun run("Toshiba 192-page", "");
  run.r.in.bType = 0x0A;  // sort type 2, scan type 1
  ASSERT_EQ(run.r.Sort(), 1);
  const SortOutView v = Decode(run.r.so, run.r.in.wMaxBlock);
  EXPECT_TRUE(v.native);
  EXPECT_EQ(v.pages, 192);
  EXPECT_EQ(v.bad, Union({run.s.truth.bad_everywhere, run.s.truth.bad_native}));
  EXPECT_EQ(v.bad, (Blocks{7}));
  EXPECT_EQ(v.good, 31);
  EXPECT_EQ(v.slc_bad, Blocks{});
  EXPECT_EQ(v.slc_good, 32);
  std::vector<std::uint8_t> levels(32, 1);
  levels[5] = 6;
  levels[6] = 6;
  levels[7] = 0;
  EXPECT_EQ(v.levels, levels);
}

// A list read of block 12 that fails once is no proof of its data: the block is bad,
// the others good.
TEST(SortBadFlash, ABlockWhoseReadFailedIsBad) {
  ScenarioRun run("Normal failed read", "");
  ASSERT_EQ(run.r.Sort(), 1);
  const SortOutView v = Decode(run.r.so, run.r.in.wMaxBlock);
  EXPECT_FALSE(v.native);
  EXPECT_EQ(v.pages, 64);
  EXPECT_EQ(v.bad, Union({run.s.truth.bad_everywhere}));
  EXPECT_EQ(v.good, 31);
  EXPECT_EQ(v.levels[12], 0);
}

}  // namespace
