// The sorting firmware's flash: block numbering, the fault profile file and the
// answers of its erase, program and read operations, written out by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "sim/sort_fault_file.h"
#include "sim/timing_model.h"
#include "test_util.h"

namespace {

using namespace sim_test;
using sim::DataDirection;

// Tiny flash, two dies: die 0 holds blocks 0-7, die 1 blocks 8-15; block = die x 8 +
// physical x 2 + plane.
sim::FlashProfile TwoDieProfile() {
  sim::FlashProfile p = TinyProfile();
  p.dies_per_ce = 2;
  return p;
}

constexpr const char* kFaultFile =
    "; one fault of each kind\r\n"
    "[Faults]\r\n"
    "FactoryBad=0.0.1.0\r\n"             // block 1
    "ReadyBusy=0.0.0.1:3\r\n"            // block 2: long
    "HighDie=0.1\r\n"                    // blocks 8..15
    "BaseErrors=0.0.1.1:5/20\r\n"        // block 3
    "WeakPage=0.0.0.2@2:38\r\n"          // block 4, page 2
    "Uncorrectable=0.0.1.2@1\r\n"        // block 5, page 1
    "NoErase=0.0.0.3\r\n"                // block 6
    "FirstPageNotBlank=0.0.1.3\r\n"      // block 7
    "Disturb=0.1.0.0>0.1.0.2/0.1.1.3\r\n";  // erasing 8 hits 12 and 15

sim::SortFaults Faults() {
  std::string error;
  const auto f = sim::ParseSortFaults(kFaultFile, TwoDieProfile(), &error);
  EXPECT_TRUE(f) << error;
  return f.value_or(sim::SortFaults{});
}

Bytes StartCdb() {
  Bytes c(16, 0);
  c[0] = 0xE0;
  c[1] = 0xEE;
  return c;
}

Bytes Op(std::uint8_t op, std::uint8_t cell = 0) {
  Bytes c = StartCdb();
  c[2] = op;
  c[3] = cell;
  return c;
}

void Put16(Bytes& c, std::size_t at, std::uint16_t v) {
  c[at] = static_cast<std::uint8_t>(v >> 8);
  c[at + 1] = static_cast<std::uint8_t>(v);
}

Bytes Range(std::uint8_t op, std::uint16_t first, std::uint16_t count, std::uint16_t page, std::uint16_t pages,
            std::uint8_t mode, std::uint8_t p15 = 0, std::uint8_t cell = 0) {
  Bytes c = Op(op, cell);
  c[5] = mode;
  Put16(c, 6, first);
  Put16(c, 8, count);
  Put16(c, 10, page);
  Put16(c, 12, pages);
  c[15] = p15;
  return c;
}

Bytes EraseRangeCdb(std::uint16_t first, std::uint16_t count, std::uint8_t repeat = 1) {
  Bytes c = Op(0x21);
  Put16(c, 6, first);
  Put16(c, 8, count);
  c[10] = repeat;
  return c;
}

Bytes ListBytes(const std::vector<std::uint16_t>& blocks) {
  Bytes l(512, 0);
  for (std::size_t i = 0; i < blocks.size(); ++i) Put16(l, 2 * i, blocks[i]);
  l[511] = static_cast<std::uint8_t>(blocks.size());
  return l;
}

// List, 0x800-byte page table, one pattern sector.
Bytes ProgramListData(const std::vector<std::uint16_t>& blocks, const std::vector<std::uint16_t>& pages) {
  Bytes d = ListBytes(blocks);
  Bytes table(0x800, 0);
  for (std::uint16_t p : pages) table[p / 8] |= static_cast<std::uint8_t>(1u << (p % 8));
  Put16(table, 0x7FE, static_cast<std::uint16_t>(pages.size()));
  d.insert(d.end(), table.begin(), table.end());
  Bytes pattern(512, 0x5A);
  pattern[0] = 0x33;
  pattern[1] = 0x55;
  pattern[2] = 0xAA;
  d.insert(d.end(), pattern.begin(), pattern.end());
  return d;
}

Bytes ProgramListCdb(std::uint8_t op, std::uint8_t repeat = 0) {
  Bytes c = Op(op);
  c[4] = 6;  // five sectors of list and table, one of pattern
  c[5] = 0x2E;
  c[10] = repeat;
  c[15] = 1;
  return c;
}

Bytes ReadListCdb(std::uint8_t mode) {
  Bytes c = Op(0x33);
  c[4] = 1;
  c[5] = mode;
  c[10] = 64;
  c[11] = 16;
  c[15] = 2;
  return c;
}

Bytes MemoryCdb(std::uint16_t address, std::uint16_t length) {
  Bytes c = Op(0x10);
  Put16(c, 3, address);
  Put16(c, 5, length);
  c[7] = 2;
  return c;
}

struct FaultDrive : TestDrive {
  FaultDrive() : TestDrive([] {
    sim::DriveConfig c;
    c.profile = TwoDieProfile();
    c.sort_faults = Faults();
    return c;
  }()) {
    drive->RegisterInitBehaviour(sim::InitCodeKind::kFourthStage, {std::uint8_t{0xEE}, std::nullopt, std::nullopt, {}},
                                 sim::behaviour::SortingFirmware({}));
    EXPECT_TRUE(Good(Exec(*drive, StartCdb())));
  }
  Bytes Memory(std::uint16_t address, std::uint16_t n) {
    const Result r = In(*drive, MemoryCdb(address, n), 512);
    EXPECT_TRUE(Good(r));
    return Bytes(r.data.begin(), r.data.begin() + n);
  }
  Bytes Read(const Bytes& cdb, std::size_t n) {
    const Result r = In(*drive, cdb, 512);
    EXPECT_TRUE(Good(r));
    return Bytes(r.data.begin(), r.data.begin() + n);
  }
  void ProgramList(const std::vector<std::uint16_t>& blocks, const std::vector<std::uint16_t>& pages,
                   std::uint8_t op = 0x32, std::uint8_t repeat = 0) {
    ASSERT_TRUE(Good(Out(*drive, ProgramListCdb(op, repeat), ProgramListData(blocks, pages))));
  }
};

TEST(SortFlash, BlockNumbersRunByCeDiePlaneAndPhysicalBlock) {
  sim::FlashProfile p = TwoDieProfile();
  p.ce_count = 2;
  std::uint32_t b = 0;
  ASSERT_TRUE(sim::SortBlockNumber(p, {1, 1, 1, 3}, b));
  EXPECT_EQ(b, 16u + 8u + 3u * 2u + 1u);
  EXPECT_EQ(sim::SortAddressOf(p, b), (sim::SortBlockAddress{1, 1, 1, 3}));
  EXPECT_FALSE(sim::SortBlockNumber(p, {0, 0, 0, 4}, b));  // a die has 4 physical blocks per plane
  EXPECT_FALSE(sim::SortBlockNumber(p, {0, 2, 0, 0}, b));
  EXPECT_FALSE(sim::SortBlockNumber(p, {2, 0, 0, 0}, b));
}

TEST(SortFlash, FaultFileGivesTheBlocksItNames) {
  const sim::SortFaults f = Faults();
  EXPECT_EQ(f.factory_bad, (std::set<std::uint32_t>{1}));
  EXPECT_EQ(f.ready_busy, (std::map<std::uint32_t, std::uint8_t>{{2, 3}}));
  EXPECT_EQ(f.high_dies.size(), 1u);
  EXPECT_TRUE(f.high_dies.count({0, 1}));
  EXPECT_EQ(f.base_errors.at(3), (std::pair<std::uint8_t, std::uint8_t>{5, 20}));
  EXPECT_EQ(f.weak_pages.at({4, 2}), 38);
  EXPECT_TRUE(f.uncorrectable_pages.count({5, 1}));
  EXPECT_EQ(f.no_erase, (std::set<std::uint32_t>{6}));
  EXPECT_EQ(f.first_page_not_blank, (std::set<std::uint32_t>{7}));
  EXPECT_EQ(f.disturb.at(8), (std::vector<std::uint32_t>{12, 15}));
  EXPECT_EQ(f.slc_base, 1);
  EXPECT_EQ(f.native_base, 4);
}

TEST(SortFlash, FaultFileGivesTheStatusAndPassFaults) {
  constexpr const char* kFile =
      "[Faults]\r\n"
      "SlcReadyBusy=0.0.0.1:0 0.0.1.1:3\r\n"  // blocks 2 and 3
      "EraseStatusFail=0.0.0.2\r\n"          // block 4
      "ProgramStatusFail=0.1.1.0\r\n"        // block 9
      "MultiProgram=0.0.1.2@1:30/20/8\r\n"   // block 5, page 1
      "TwoPlaneFail=0.1.0.1\r\n"             // block 10
      "SectorIndex=0.0.1.3@2\r\n";           // block 7, page 2
  std::string error;
  const auto f = sim::ParseSortFaults(kFile, TwoDieProfile(), &error);
  ASSERT_TRUE(f) << error;
  EXPECT_EQ(f->slc_ready_busy, (std::map<std::uint32_t, std::uint8_t>{{2, 0}, {3, 3}}));
  EXPECT_EQ(f->erase_status_fail, (std::set<std::uint32_t>{4}));
  EXPECT_EQ(f->program_status_fail, (std::set<std::uint32_t>{9}));
  EXPECT_EQ(f->multi_program_pages.at({5, 1}), (std::vector<std::uint8_t>{30, 20, 8}));
  EXPECT_EQ(f->two_plane_fail, (std::set<std::uint32_t>{10}));
  EXPECT_TRUE(f->sector_index_pages.count({7, 2}));
  for (const char* bad : {"[Faults]\r\nSlcReadyBusy=0.0.0.1:4\r\n", "[Faults]\r\nMultiProgram=0.0.0.1@1\r\n",
                          "[Faults]\r\nTwoPlaneFail=0.2.0.0\r\n", "[Faults]\r\nSectorIndex=0.0.0.0@9\r\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(sim::ParseSortFaults(bad, TwoDieProfile(), &error));
  }
}

TEST(SortFlash, FaultFileIsReadFromItsFileInAnyEncoding) {
  // UTF-16LE with its mark, as the settings files are written.
  std::string bytes = "\xFF\xFE";
  for (char c : std::string("[Faults]\r\nNoErase=0.1.1.3, 0.0.0.0\r\n")) {
    bytes.push_back(c);
    bytes.push_back('\0');
  }
  const std::string path = ::testing::TempDir() + "sort_faults_utf16.ini";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  std::string error;
  const auto faults = sim::LoadSortFaults(std::u16string(path.begin(), path.end()), TwoDieProfile(), &error);
  std::remove(path.c_str());
  ASSERT_TRUE(faults) << error;
  EXPECT_EQ(faults->no_erase, (std::set<std::uint32_t>{0, 15}));
  EXPECT_FALSE(sim::LoadSortFaults(u"/nonexistent/faults.ini", TwoDieProfile(), &error));
}

TEST(SortFlash, FaultFileRefusesWhatIsNotOnTheFlash) {
  for (const char* text : {"[Faults]\nFactoryBad=0.0.0.4\n", "[Faults]\nFactoryBad=1.0.0.0\n",
                           "[Faults]\nReadyBusy=0.0.0.0:4\n", "[Faults]\nWeakPage=0.0.0.0@4:1\n",
                           "[Faults]\nHighDie=0.2\n", "[Faults]\nDisturb=0.0.0.0>\n", "[Faults]\nNoErase=0.0.x.0\n"}) {
    std::string error;
    EXPECT_FALSE(sim::ParseSortFaults(text, TwoDieProfile(), &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

// One read of a given page fails per entry: the range read (0x23) of block 4 page 1
// at once, the second list read (0x33) that reads block 6 page 0, the retry read
// (0x24) of block 2 page 3, the memory read that covers 0x0E10. Reads of other pages
// and later reads pass, and the firmware stays: running, ready, error flag clear.
TEST(SortFlash, FailedReadsFailOneReadEachWithTheFirmwarePresent) {
  constexpr const char* kFile =
      "[Faults]\r\n"
      "FailedRead=0x23:0.0.0.2@1 0x33:0.0.0.3@0+1, 0x24:0.0.0.1@3 0x10:0x0E10\r\n";
  std::string error;
  const auto f = sim::ParseSortFaults(kFile, TwoDieProfile(), &error);
  ASSERT_TRUE(f) << error;
  ASSERT_EQ(f->failed_reads.size(), 4u);
  EXPECT_EQ(f->failed_reads[1].op, 0x33);
  EXPECT_EQ(f->failed_reads[1].block, 6u);
  EXPECT_EQ(f->failed_reads[1].page, 0);
  EXPECT_EQ(f->failed_reads[1].skip, 1u);
  EXPECT_EQ(f->failed_reads[3].address, 0x0E10);

  TestDrive d([&] {
    sim::DriveConfig c;
    c.profile = TwoDieProfile();
    c.sort_faults = *f;
    return c;
  }());
  d->RegisterInitBehaviour(sim::InitCodeKind::kFourthStage, {std::uint8_t{0xEE}, std::nullopt, std::nullopt, {}},
                           sim::behaviour::SortingFirmware({}));
  ASSERT_TRUE(Good(Exec(*d, StartCdb())));
  ASSERT_TRUE(Good(Out(*d, EraseRangeCdb(0, 8), {})));
  // 0x23: page 0 of blocks 4-5 reads, pages 0-1 fail once, then read.
  EXPECT_TRUE(Good(In(*d, Range(0x23, 4, 2, 0, 1, 0x2A), 512)));
  const Result failed = In(*d, Range(0x23, 4, 2, 0, 2, 0x2A), 512);
  EXPECT_FALSE(Good(failed));
  EXPECT_EQ(SenseOf(failed.reply), sim::sense::kInternalFailure);
  EXPECT_TRUE(Good(In(*d, Range(0x23, 4, 2, 0, 2, 0x2A), 512)));
  // 0x33: the first list read of block 6 passes, the second fails, the third passes.
  ASSERT_TRUE(Good(Out(*d, ProgramListCdb(0x32), ProgramListData({6, 7}, {0}))));
  EXPECT_TRUE(Good(In(*d, ReadListCdb(0x2C), 512)));
  EXPECT_FALSE(Good(In(*d, ReadListCdb(0x2C), 512)));
  EXPECT_TRUE(Good(In(*d, ReadListCdb(0x2C), 512)));
  // 0x24: page 2 of block 2 reads; page 3 fails once.
  auto retry_read = [&](std::uint16_t page) {
    Bytes c = Op(0x24);
    c[4] = 2;
    Put16(c, 6, 2);
    Put16(c, 10, page);
    c[15] = 1;
    return Good(In(*d, c, 1024));
  };
  EXPECT_TRUE(retry_read(2));
  EXPECT_FALSE(retry_read(3));
  EXPECT_TRUE(retry_read(3));
  // 0x10: a chunk at 0x0E00 of 16 bytes passes, one of 32 covers 0x0E10 and fails.
  EXPECT_TRUE(Good(In(*d, MemoryCdb(0x0E00, 16), 512)));
  EXPECT_FALSE(Good(In(*d, MemoryCdb(0x0E00, 32), 512)));
  const Result vars = In(*d, MemoryCdb(0x0E00, 32), 512);
  ASSERT_TRUE(Good(vars));
  EXPECT_EQ(vars.data[0], 1);
  EXPECT_EQ(vars.data[13], 0);
  EXPECT_EQ(vars.data[26], 1);
  d->WithState([](sim::DriveState& s) { EXPECT_TRUE(s.sorting.running); });

  for (const char* bad : {"[Faults]\r\nFailedRead=0x21:0.0.0.0@0\r\n", "[Faults]\r\nFailedRead=0x23:0.0.0.0@4\r\n",
                          "[Faults]\r\nFailedRead=23:0.0.0.0@0\r\n", "[Faults]\r\nFailedRead=0x10:3584\r\n",
                          "[Faults]\r\nFailedRead=0x33:0.0.0.0@0+x\r\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(sim::ParseSortFaults(bad, TwoDieProfile(), &error));
  }
}

TEST(SortFlash, EraseRangeLeavesOneReadyBusyCodePerBlock) {
  FaultDrive d;
  ASSERT_TRUE(Good(Out(*d, EraseRangeCdb(0, 16), {})));
  // 0 good, 1 high, 2 bad, 3 long.
  EXPECT_EQ(d.Memory(0x2000, 16), (Bytes{0, 2, 3, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}));
  // A range past the flash, a count of 0 or data with the erase are refused.
  EXPECT_FALSE(Good(Out(*d, EraseRangeCdb(15, 2), {})));
  EXPECT_FALSE(Good(Out(*d, EraseRangeCdb(0, 0), {})));
  EXPECT_FALSE(Good(Out(*d, EraseRangeCdb(0, 1), Bytes(512, 0))));
}

TEST(SortFlash, ListProgramStatusAndListReadsInEveryModeKeepListOrder) {
  FaultDrive d;
  ASSERT_TRUE(Good(Out(*d, EraseRangeCdb(0, 8), {})));
  d.ProgramList({5, 1, 4, 3}, {0, 1, 2});
  EXPECT_EQ(d.Memory(0x2000, 4), (Bytes{0x00, 0xFF, 0x00, 0x00}));
  // The list and the table stay at 0x0800 and 0x1800 for the read.
  EXPECT_EQ(d.Memory(0x0800, 8), (Bytes{0, 5, 0, 1, 0, 4, 0, 3}));
  EXPECT_EQ(d.Memory(0x1800, 1), Bytes{0x07});
  // Per block and page: native base 4, block 3 has 20, page 2 of block 4 is 4 + 38
  // above the strength of 40, page 1 of block 5 uncorrectable, block 1 factory bad.
  EXPECT_EQ(d.Read(ReadListCdb(0x2A), 12),
            (Bytes{4, 0xCC, 4, 0xFF, 0xFF, 0xFF, 4, 4, 0xCC, 20, 20, 20}));
  EXPECT_EQ(d.Read(ReadListCdb(0x2C), 4), (Bytes{0xCC, 0xFF, 0xCC, 20}));
  // Per frame: two frames per page.
  EXPECT_EQ(d.Read(ReadListCdb(0x29), 12), (Bytes{4, 4, 0xCC, 0xCC, 4, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  // Only the listed pages are read: page 3 was never programmed and is not listed.
  d.ProgramList({3}, {3});
  EXPECT_EQ(d.Read(ReadListCdb(0x2A), 1), Bytes{20});
}

Bytes OneBlockCdb(std::uint8_t op, std::uint16_t block, std::uint8_t mode, std::uint8_t p15, std::uint8_t sectors) {
  Bytes c = Op(op);
  c[4] = sectors;
  c[5] = static_cast<std::uint8_t>(mode | 0x10);
  Put16(c, 6, block);
  c[8] = 64;
  c[9] = 16;
  c[15] = p15;
  return c;
}

TEST(SortFlash, OneBlockFormsProgramAndReadTheStoredTablesPages) {
  FaultDrive d;
  ASSERT_TRUE(Good(Out(*d, EraseRangeCdb(0, 8), {})));
  // A list program of no block leaves the table (pages 0 and 2) and its pattern.
  d.ProgramList({}, {0, 2});
  ASSERT_TRUE(Good(Out(*d, OneBlockCdb(0x32, 4, 0x28, 4, 0), {})));
  ASSERT_TRUE(Good(Out(*d, OneBlockCdb(0x32, 3, 0x28, 4, 0), {})));
  EXPECT_EQ(d.Memory(0x2000, 1), Bytes{0x00});
  const auto counts = d->WithState([](sim::DriveState& s) {
    const sim::SortFlash& f = sim::SortFlashOf(s);
    return std::vector<int>{f.ProgramCount(4, 0), f.ProgramCount(4, 1), f.ProgramCount(4, 2), static_cast<int>(f.Pattern(4)),
                            f.ProgramCount(5, 0)};
  });
  EXPECT_EQ(counts, (std::vector<int>{1, 0, 1, 0x5A, 0}));
  // Per frame (two a page), per page, per block; block 4 page 2 is 4 + 38 bits.
  EXPECT_EQ(d.Read(OneBlockCdb(0x33, 3, 0x29, 4, 1), 4), (Bytes{20, 20, 20, 20}));
  EXPECT_EQ(d.Read(OneBlockCdb(0x33, 4, 0x2A, 4, 1), 2), (Bytes{4, 0xCC}));
  EXPECT_EQ(d.Read(OneBlockCdb(0x33, 3, 0x2C, 4, 1), 1), Bytes{20});
  // A factory-bad block fails its program; more frames than a page has and a block
  // beyond the flash are refused.
  ASSERT_TRUE(Good(Out(*d, OneBlockCdb(0x32, 1, 0x28, 4, 0), {})));
  EXPECT_EQ(d.Memory(0x2000, 1), Bytes{0xFF});
  EXPECT_FALSE(Good(In(*d, OneBlockCdb(0x33, 3, 0x29, 6, 1), 512)));
  EXPECT_FALSE(Good(In(*d, OneBlockCdb(0x33, 16, 0x29, 4, 1), 512)));
}

TEST(SortFlash, CacheBlocksReadBlankOnlyWhileTheCacheTestRuns) {
  std::string error;
  auto faults = sim::ParseSortFaults("[Faults]\r\nSlcCache=0.0.1.2\r\n", TwoDieProfile(), &error);  // block 5
  ASSERT_TRUE(faults) << error;
  EXPECT_EQ(faults->slc_cache_blocks, (std::set<std::uint32_t>{5}));
  FaultDrive d;
  d->WithState([&](sim::DriveState& s) { sim::SortFlashOf(s) = sim::SortFlash(TwoDieProfile(), *faults); });
  ASSERT_TRUE(Good(Out(*d, EraseRangeCdb(0, 8), {})));
  Bytes data = ProgramListData({4, 5}, {0, 1});
  data[510] = 0x04;  // the cache test runs
  ASSERT_TRUE(Good(Out(*d, ProgramListCdb(0x32), data)));
  EXPECT_EQ(d.Read(ReadListCdb(0x2C), 2), (Bytes{4, 0xFE}));
  data[510] = 0;
  ASSERT_TRUE(Good(Out(*d, ProgramListCdb(0x32), data)));
  EXPECT_EQ(d.Read(ReadListCdb(0x2C), 2), (Bytes{8, 4}));  // block 4 programmed twice
}

TEST(SortFlash, RangeReadsSeeBlankNonErasingFirstPageAndSlcAccess) {
  FaultDrive d;
  ASSERT_TRUE(Good(Out(*d, EraseRangeCdb(0, 8), {})));
  // Blocks 6 and 7, pages 0-1: 6 never erases; 7 keeps data on its first page.
  EXPECT_EQ(d.Read(Range(0x23, 6, 2, 0, 2, 0x2A), 4), (Bytes{0xCC, 0xCC, 4, 0xFE}));
  EXPECT_EQ(d.Read(Range(0x23, 0, 1, 0, 2, 0x2C), 1), Bytes{0xFE});
  // SLC access (cell byte bit 2): block 3 has 5 bits, page 2 of block 4 1 + 38.
  Bytes pattern(512, 0x11);
  Bytes program = Range(0x22, 3, 2, 0, 3, 0x28, 1, 0x04);
  program[4] = 1;
  ASSERT_TRUE(Good(Out(*d, program, pattern)));
  EXPECT_EQ(d.Read(Range(0x23, 3, 2, 0, 3, 0x2A, 4, 0x04), 6), (Bytes{5, 5, 5, 1, 1, 39}));
  // Per frame, p15 / 2 frames a page; per block; one byte for the whole read.
  EXPECT_EQ(d.Read(Range(0x23, 4, 1, 1, 2, 0x29, 4, 0x04), 4), (Bytes{1, 1, 39, 39}));
  EXPECT_EQ(d.Read(Range(0x23, 3, 2, 0, 3, 0x2C, 4, 0x04), 2), (Bytes{5, 39}));
  EXPECT_EQ(d.Read(Range(0x23, 3, 2, 0, 3, 0x28, 4, 0x04), 2), (Bytes{39, 0xEE}));
  const auto counts = d->Counters().sort_flash;
  EXPECT_EQ(counts.slc_page_programs, 6u);
  EXPECT_EQ(counts.slc_page_reads, 6u + 2u + 6u + 6u);
  EXPECT_EQ(counts.native_page_reads, 6u);
  EXPECT_EQ(counts.native_erases, 8u);
}

TEST(SortFlash, EraseDisturbAndReprogramsChangeWhatOtherPagesRead) {
  FaultDrive d;
  ASSERT_TRUE(Good(Out(*d, EraseRangeCdb(8, 8), {})));
  d.ProgramList({12, 13, 15}, {0});
  ASSERT_TRUE(Good(Out(*d, EraseRangeCdb(8, 1), {})));
  EXPECT_EQ(d.Read(ReadListCdb(0x2C), 3), (Bytes{0xCC, 4, 0xCC}));
  // An erase brings a disturbed block back; three programs at once add 2 x 4 bits.
  ASSERT_TRUE(Good(Out(*d, EraseRangeCdb(12, 1), {})));
  d.ProgramList({12}, {0}, 0x34, 3);
  EXPECT_EQ(d.Read(ReadListCdb(0x2C), 1), Bytes{12});
  d->WithState([](sim::DriveState& s) {
    EXPECT_EQ(s.sort_flash->ProgramCount(12, 0), 3);
    EXPECT_EQ(s.sort_flash->EraseCount(12), 2u);
    EXPECT_EQ(s.sort_flash->Pattern(12), 0x5A);
    EXPECT_EQ(s.nand.StoredPages(), 0u);
  });
}

TEST(SortFlash, TheHandshakeStrengthDecidesWhatIsUncorrectable) {
  FaultDrive d;
  d->WithState([](sim::DriveState& s) { s.sorting.correction_strength = 16; });
  ASSERT_TRUE(Good(Out(*d, EraseRangeCdb(0, 8), {})));
  d.ProgramList({3, 0}, {0});
  EXPECT_EQ(d.Read(ReadListCdb(0x2C), 2), (Bytes{0xCC, 4}));
}

TEST(SortFlash, DeviceTimeCountsNativeAndSlcWorkAtTheirOwnTimes) {
  sim::DriveCounters c;
  c.sort_flash.slc_page_reads = 10;
  c.sort_flash.native_page_reads = 10;
  c.sort_flash.slc_page_programs = 2;
  c.sort_flash.native_page_programs = 3;
  c.sort_flash.native_erases = 4;
  sim::TimingModel m;
  const sim::DeviceTime t = sim::EstimateDeviceTime(c, m);
  EXPECT_EQ(t.flash, m.page_read * 10 + m.native_page_read * 10 + m.page_program * 2 + m.native_page_program * 3 +
                         m.block_erase * 4);
}

TEST(SortFlash, SlcCodesStatusFailuresSeveralProgramsAndFailedPrograms) {
  sim::SortFaults f;
  f.ready_busy = {{2, 2}};
  f.slc_ready_busy = {{2, 0}, {3, 3}};
  f.erase_status_fail = {4};
  f.program_status_fail = {5};
  f.factory_bad = {6};
  f.native_base = 4;
  f.multi_program_pages[{1, 0}] = {30, 20, 8};
  ASSERT_EQ(sim::ValidateSortFaults(TinyProfile(), f), "");
  sim::SortFlash flash(TinyProfile(), f);
  sim::SortFlashCounts c;
  EXPECT_EQ(flash.Erase(2, 1, sim::SortAccess::kNative, c), 2);
  EXPECT_EQ(flash.Erase(2, 1, sim::SortAccess::kSlc, c), 0);
  EXPECT_EQ(flash.Erase(3, 1, sim::SortAccess::kNative, c), 0);
  EXPECT_EQ(flash.Erase(3, 1, sim::SortAccess::kSlc, c), 3);
  // Status failures by kind; a factory-bad block fails both.
  EXPECT_TRUE(flash.StatusFails(4, false));
  EXPECT_FALSE(flash.StatusFails(4, true));
  EXPECT_TRUE(flash.StatusFails(5, true));
  EXPECT_FALSE(flash.StatusFails(5, false));
  EXPECT_TRUE(flash.StatusFails(6, false) && flash.StatusFails(6, true));
  // Each further program lowers the listed page's errors, then they stay.
  std::vector<int> seen;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(flash.Program(1, 0, sim::SortAccess::kNative, 0xAA, 1, c));
    seen.push_back(flash.Read(1, 0, 40, sim::SortAccess::kNative, c));
  }
  EXPECT_EQ(seen, (std::vector<int>{30, 20, 8, 8}));
  // A failed program reads uncorrectable until the next erase.
  ASSERT_TRUE(flash.Program(0, 0, sim::SortAccess::kNative, 0xAA, 1, c));
  flash.FailProgram(0);
  EXPECT_EQ(flash.Read(0, 0, 40, sim::SortAccess::kNative, c), sim::sortresult::kUncorrectable);
  flash.Erase(0, 1, sim::SortAccess::kNative, c);
  EXPECT_EQ(flash.Read(0, 0, 40, sim::SortAccess::kNative, c), sim::sortresult::kBlank);
}

TEST(SortFlash, NewFaultKindsOutsideTheFlashAreRefused) {
  const auto bad = [](auto set) {
    sim::SortFaults f;
    set(f);
    return !sim::ValidateSortFaults(TinyProfile(), f).empty();
  };
  EXPECT_TRUE(bad([](sim::SortFaults& f) { f.slc_ready_busy = {{16, 0}}; }));
  EXPECT_TRUE(bad([](sim::SortFaults& f) { f.slc_ready_busy = {{1, 4}}; }));
  EXPECT_TRUE(bad([](sim::SortFaults& f) { f.erase_status_fail = {16}; }));
  EXPECT_TRUE(bad([](sim::SortFaults& f) { f.two_plane_fail = {16}; }));
  EXPECT_TRUE(bad([](sim::SortFaults& f) { f.multi_program_pages[{1, 4}] = {1}; }));
  EXPECT_TRUE(bad([](sim::SortFaults& f) { f.multi_program_pages[{1, 0}] = {}; }));
  EXPECT_TRUE(bad([](sim::SortFaults& f) { f.sector_index_pages = {{1, 4}}; }));
  EXPECT_FALSE(bad([](sim::SortFaults& f) { f.sector_index_pages = {{15, 3}}; }));
}

}  // namespace

namespace {

TEST(SortFlash, ParityFaultsHitOneBlockParityInNativeAccessOnly) {
  // Odd blocks read 10 bits more natively; in them the even pages read uncorrectable.
  sim::SortFaults f;
  f.native_base = 4;
  f.slc_base = 1;
  f.native_parity.block_parity = 2;
  f.native_parity.bits = 10;
  f.native_parity.page_parity = 1;
  sim::SortFlash flash(TinyProfile(), f);
  sim::SortFlashCounts c;
  struct Case {
    std::uint32_t block;
    std::uint16_t page;
    sim::SortAccess access;
    std::uint8_t result;
  } cases[] = {
      {2, 0, sim::SortAccess::kNative, 4},  {2, 1, sim::SortAccess::kNative, 4},
      {3, 1, sim::SortAccess::kNative, 14}, {3, 0, sim::SortAccess::kNative, sim::sortresult::kUncorrectable},
      {3, 0, sim::SortAccess::kSlc, 1},     {3, 1, sim::SortAccess::kSlc, 1},
  };
  for (const Case& k : cases) {
    flash.Erase(k.block, 1, k.access, c);
    ASSERT_TRUE(flash.Program(k.block, k.page, k.access, 0xAA, 1, c));
    EXPECT_EQ(flash.Read(k.block, k.page, 40, k.access, c), k.result) << k.block << " " << k.page;
  }
  // Blank pages stay blank.
  flash.Erase(3, 1, sim::SortAccess::kNative, c);
  EXPECT_EQ(flash.Read(3, 0, 40, sim::SortAccess::kNative, c), sim::sortresult::kBlank);
}

}  // namespace

// The sorting firmware works on the drive's one flash: the blocks its profile
// makes factory-bad (block b of plane p, two planes of 8 blocks a CE: sort
// block 2b + p) are bad to it beside those of its own fault list.
TEST(SortFlash, TheProfilesFactoryBadBlocksAreBadToTheSortingFirmware) {
  sim::DriveConfig c;
  c.profile = TinyProfile();
  c.profile.ce_count = 2;
  c.profile.defects.factory_bad = {{0, 1, 5}, {1, 0, 2}};
  c.sort_faults.factory_bad = {3};
  TestDrive d(std::move(c));
  const auto bad = d->WithState([](sim::DriveState& s) { return sim::SortFlashOf(s).faults().factory_bad; });
  EXPECT_EQ(bad, (std::set<std::uint32_t>{3, 11, 20}));
  sim::SortFlashCounts counts;
  const std::uint8_t code = d->WithState(
      [&](sim::DriveState& s) { return sim::SortFlashOf(s).Erase(11, 1, sim::SortAccess::kNative, counts); });
  EXPECT_EQ(code, sim::readybusy::kBad);
}
