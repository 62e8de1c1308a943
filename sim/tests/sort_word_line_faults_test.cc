// The sorting firmware's flash couples its native errors along its word lines: a weak
// word line weakens every page of it (the higher pages more), a failing one fails them
// all, a read-retry one needs an item on each of them; SLC programs are not touched.
// Pages of each family written out by hand from its layout.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <vector>

#include "sim/sort_fault_file.h"
#include "test_util.h"

namespace {

using namespace sim_test;
using Pages = std::vector<std::uint16_t>;

sim::FlashProfile Family(std::uint8_t maker, std::uint16_t pages, sim::FlashModelKey key) {
  sim::FlashProfile p = TinyProfile();
  p.flash_id[0] = maker;
  p.pages_per_block = pages;
  p.planes = 1;
  p.blocks_per_plane = 3;
  p.model = key;
  return p;
}

struct FamilyCase {
  const char* name;
  sim::FlashProfile profile;
  std::uint16_t wl;
  Pages pages;  // its pages, ascending: lower, upper, top (, fourth)
};

std::vector<FamilyCase> Families() {
  return {
      {"B16", Family(0x2C, 2304, {0x08, 0, false, 0, 768}), 100, {218, 288, 289}},
      {"N18", Family(0x2C, 3072, {0x10, 0, false, 0, 768}), 100, {329, 330, 331, 424}},
      {"B27A", Family(0x2C, 5184, {0x20, 0, false, 0, 1728}), 100, {176, 282, 283}},
      {"B37R", Family(0x2C, 1536, {0xA0, 0, false, 0, 512}), 100, {292, 293, 294}},
      {"Toshiba 576", Family(0x98, 576, {0, 0, false, 0, 192}), 50, {150, 151, 152}},
      {"SanDisk 768", Family(0x45, 768, {0, 0, false, 0, 256}), 50, {150, 151, 152}},
      {"Toshiba 1152", Family(0x98, 1152, {0, 0, false, 0, 384}), 300, {900, 901, 902}},
      {"Hynix 256", Family(0xAD, 768, {0, 0, false, 0, 256}), 10, {30, 31, 32}},
      {"Samsung 256", Family(0xEC, 768, {0, 0, true, 0, 256}), 10, {26, 27, 28}},
  };
}

// The block erased, every page programmed once with `access`, then read.
std::vector<std::uint8_t> ProgramAndRead(sim::SortFlash& flash, std::uint32_t block, sim::SortAccess access,
                                         std::uint8_t item = sim::kNormalReading, std::uint8_t strength = 60) {
  sim::SortFlashCounts counts;
  std::vector<std::uint8_t> out;
  flash.Erase(block, 1, access, counts);
  for (std::uint16_t p = 0; p < flash.PagesPerBlock(); ++p) EXPECT_TRUE(flash.Program(block, p, access, 0x5A, 1, counts));
  for (std::uint16_t p = 0; p < flash.PagesPerBlock(); ++p)
    out.push_back(flash.ReadItem(block, p, item, strength, access, counts));
  return out;
}

Pages PagesReading(const std::vector<std::uint8_t>& results, std::uint8_t value) {
  Pages out;
  for (std::size_t p = 0; p < results.size(); ++p)
    if (results[p] == value) out.push_back(static_cast<std::uint16_t>(p));
  return out;
}

TEST(SortWordLineFaults, AFailingWordLineFailsExactlyItsPagesInEveryFamily) {
  for (const FamilyCase& c : Families()) {
    SCOPED_TRACE(c.name);
    sim::SortFaults f;
    f.failing_word_lines = {{1, c.wl}};
    ASSERT_EQ(sim::ValidateSortFaults(c.profile, f), "");
    sim::SortFlash flash(c.profile, f);
    EXPECT_EQ(PagesReading(ProgramAndRead(flash, 1, sim::SortAccess::kNative), 0xCC), c.pages);
    EXPECT_TRUE(PagesReading(ProgramAndRead(flash, 0, sim::SortAccess::kNative), 0xCC).empty()) << "other blocks";
    EXPECT_TRUE(PagesReading(ProgramAndRead(flash, 1, sim::SortAccess::kSlc), 0xCC).empty()) << "SLC access";
  }
}

TEST(SortWordLineFaults, AWeakWordLineWeakensItsHigherPagesMore) {
  // Native base 4; 16 more bits on the lower page, 24 on the upper, 32 on the top, 40 on
  // a fourth page.
  for (const FamilyCase& c : Families()) {
    SCOPED_TRACE(c.name);
    sim::SortFaults f;
    f.weak_word_lines[{2, c.wl}] = 16;
    sim::SortFlash flash(c.profile, f);
    const std::vector<std::uint8_t> r = ProgramAndRead(flash, 2, sim::SortAccess::kNative);
    const std::uint8_t want[] = {20, 28, 36, 44};
    for (std::size_t k = 0; k < c.pages.size(); ++k) EXPECT_EQ(r[c.pages[k]], want[k]) << c.pages[k];
    const std::set<std::uint16_t> weak(c.pages.begin(), c.pages.end());
    for (std::uint16_t p = 0; p < r.size(); ++p) ASSERT_TRUE(weak.count(p) || r[p] == 4) << p;
    const std::vector<std::uint8_t> slc = ProgramAndRead(flash, 2, sim::SortAccess::kSlc);
    EXPECT_EQ(slc[c.pages.back()], 1) << "SLC access keeps its own level";
  }
}

TEST(SortWordLineFaults, AReadRetryWordLineDecodesOnlyWithItsItem) {
  // Counts 30 normally, 45 with item 0, 6 with item 1, weighted x1, x1.5, x2 up the word line:
  // strength 40 fails the top page normally and every page with item 0.
  const FamilyCase c = Families()[0];
  sim::SortFaults f;
  f.retry_word_lines[{1, c.wl}] = sim::SortRetryPage{30, {45, 6}};
  sim::SortFlash flash(c.profile, f);
  const std::vector<std::uint8_t> normal = ProgramAndRead(flash, 1, sim::SortAccess::kNative, sim::kNormalReading, 40);
  EXPECT_EQ(normal[c.pages[0]], 30);
  EXPECT_EQ(normal[c.pages[1]], 0xCC);  // 45
  EXPECT_EQ(normal[c.pages[2]], 0xCC);  // 60
  const std::vector<std::uint8_t> item0 = ProgramAndRead(flash, 1, sim::SortAccess::kNative, 0, 40);
  EXPECT_EQ(PagesReading(item0, 0xCC), c.pages);
  const std::vector<std::uint8_t> item1 = ProgramAndRead(flash, 1, sim::SortAccess::kNative, 1, 40);
  EXPECT_EQ(item1[c.pages[0]], 6);
  EXPECT_EQ(item1[c.pages[1]], 9);
  EXPECT_EQ(item1[c.pages[2]], 12);
  EXPECT_EQ(item1[c.pages[2] + 3], 4) << "a page of another word line reads its base";
  EXPECT_TRUE(flash.HasRetryCounts(1, c.pages[1]));
  EXPECT_FALSE(flash.HasRetryCounts(1, static_cast<std::uint16_t>(c.pages[2] + 3)));
  EXPECT_FALSE(flash.HasRetryCounts(0, c.pages[1]));
}

TEST(SortWordLineFaults, FaultFileNamesWordLinesAndRefusesThoseTheFlashLacks) {
  // Toshiba 576 pages: 192 word lines; block 2 = CE 0, die 0, plane 0, block 2.
  const sim::FlashProfile p = Family(0x98, 576, {0, 0, false, 0, 192});
  std::string error;
  const auto f = sim::ParseSortFaults(
      "[Faults]\r\nWeakWordLine=0.0.0.2@7:16\r\nFailingWordLine=0.0.0.1@191 0.0.0.2@0\r\n"
      "RetryWordLine=0.0.0.0@3:60/50/6\r\nProgramTime=300\r\n",
      p, &error);
  ASSERT_TRUE(f) << error;
  EXPECT_EQ(f->weak_word_lines, (std::map<std::pair<std::uint32_t, std::uint16_t>, std::uint8_t>{{{2, 7}, 16}}));
  EXPECT_EQ(f->failing_word_lines, (std::set<std::pair<std::uint32_t, std::uint16_t>>{{1, 191}, {2, 0}}));
  ASSERT_EQ(f->retry_word_lines.size(), 1u);
  EXPECT_EQ(f->retry_word_lines.at({0, 3}).no_retry, 60);
  EXPECT_EQ(f->retry_word_lines.at({0, 3}).items, (std::vector<std::uint8_t>{50, 6}));
  EXPECT_EQ(f->program_ms, 300);
  for (const char* bad : {"[Faults]\r\nFailingWordLine=0.0.0.1@192\r\n", "[Faults]\r\nWeakWordLine=0.0.0.1@192:3\r\n",
                          "[Faults]\r\nRetryWordLine=0.0.0.1@192:60/6\r\n", "[Faults]\r\nFailingWordLine=0.0.0.3@1\r\n"}) {
    EXPECT_FALSE(sim::ParseSortFaults(bad, p, &error)) << bad;
  }
  // A flash without a word-line layout has no word lines to fail.
  EXPECT_FALSE(sim::ParseSortFaults("[Faults]\r\nFailingWordLine=0.0.0.1@0\r\n", Family(0x2C, 576, {}), &error));
}

// A tiny drive whose sorting firmware runs; `spent` adds up the time it hands over.
struct TimedDrive {
  explicit TimedDrive(const sim::SortFaults& f) : d([&] {
    sim::DriveConfig c;
    c.profile = TinyProfile();
    c.sort_faults = f;
    return c;
  }()) {
    sim::SortingFirmwareOptions o;
    o.spend = [this](std::chrono::milliseconds ms) { spent += ms; };
    d->RegisterInitBehaviour(sim::InitCodeKind::kFourthStage, {std::uint8_t{0xEE}, std::nullopt, std::nullopt, {}},
                             sim::behaviour::SortingFirmware(o));
    EXPECT_TRUE(Good(Exec(*d, Cdb(0))));
  }
  static Bytes Cdb(std::uint8_t op, std::uint8_t cell = 0) {
    Bytes c(16, 0);
    c[0] = 0xE0;
    c[1] = 0xEE;
    c[2] = op;
    c[3] = cell;
    return c;
  }
  // One block from `first`, pages 0..3, one sector.
  static Bytes RangeCdb(std::uint8_t op, std::uint8_t cell, std::uint8_t mode, std::uint8_t first) {
    Bytes c = Cdb(op, cell);
    c[4] = 1;
    c[5] = mode;
    c[7] = first;
    c[9] = 1;
    c[13] = 4;
    return c;
  }
  // The pages programmed by range with a cell-mode byte, then read per page.
  Bytes ProgramAndReadRange(std::uint8_t first, std::uint8_t cell) {
    EXPECT_TRUE(Good(Out(*d, RangeCdb(0x22, cell, 0x28, first), Bytes(512, 0x11))));
    const Result r = In(*d, RangeCdb(0x23, cell, 0x2A, first), 512);
    EXPECT_TRUE(Good(r));
    return Bytes(r.data.begin(), r.data.begin() + 4);
  }
  // A list program of `blocks` on pages 0..3: list, page table, one pattern sector.
  void ProgramList(std::uint8_t op, const std::vector<std::uint8_t>& blocks, std::uint8_t repeat) {
    Bytes data(512 + 0x800 + 512, 0x5A);
    std::fill(data.begin(), data.begin() + 512 + 0x800, std::uint8_t{0});
    for (std::size_t i = 0; i < blocks.size(); ++i) data[2 * i + 1] = blocks[i];
    data[511] = static_cast<std::uint8_t>(blocks.size());
    data[512] = 0x0F;
    data[512 + 0x7FF] = 4;
    Bytes c = Cdb(op);
    c[4] = 6;
    c[5] = 0x2E;
    c[10] = repeat;
    c[15] = 1;
    EXPECT_TRUE(Good(Out(*d, c, data)));
  }
  TestDrive d;
  std::chrono::milliseconds spent{0};
};

TEST(SortWordLineFaults, TheCellModeByteChoosesSlcOrNativeAccess) {
  // SLC 1 bit a frame, native 4: bit 2 is SLC access; 0x08 (after a full-block program)
  // and 0x10 (ED3_1P) are native.
  struct Case {
    std::uint8_t cell, bits;
  } cases[] = {{0x00, 4}, {0x08, 4}, {0x10, 4}, {0x04, 1}, {0x14, 1}};
  TimedDrive t({});
  std::uint8_t block = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(t.ProgramAndReadRange(block++, c.cell), Bytes(4, c.bits)) << int{c.cell};
  }
}

TEST(SortWordLineFaults, ListProgramsSpendTheProgramTimeOfEachBlockAndProgram) {
  sim::SortFaults f;
  f.program_ms = 100;
  TimedDrive t(f);
  t.ProgramList(0x32, {0, 1, 2}, 0);
  EXPECT_EQ(t.spent, std::chrono::milliseconds(300));
  t.ProgramList(0x34, {3, 4}, 2);
  EXPECT_EQ(t.spent, std::chrono::milliseconds(700));
  t.ProgramAndReadRange(5, 0);
  EXPECT_EQ(t.spent, std::chrono::milliseconds(700)) << "range programs and reads take no time";
  TimedDrive none({});
  none.ProgramList(0x32, {0, 1}, 0);
  EXPECT_EQ(none.spent, std::chrono::milliseconds(0));
}

}  // namespace
