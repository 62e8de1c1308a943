// Erase-all, the erase-disturb check and the erase verify against the simulated
// sorting firmware's flash with planted faults.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "binsort/device.h"
#include "binsort/erase_steps.h"
#include "binsort/levels.h"
#include "binsort/page_lists.h"
#include "binsort_sim_host.h"
#include "platform/fake_clock.h"

namespace {

using binsort::sThrd;
using binsort_test::LoggedCommand;
using binsort_test::SimHost;

// One CE, one die, two planes of `per_plane` blocks, 8 pages, 40 bits per frame.
sim::FlashProfile Flash(std::uint16_t per_plane) {
  sim::FlashProfile p = binsort_test::SortingProfile();
  p.blocks_per_plane = per_plane;
  p.pages_per_block = 8;
  return p;
}

struct Fixture {
  explicit Fixture(std::uint16_t per_plane, const sim::SortFaults& faults = {}, bool with_drive = true)
      : Fixture(Flash(per_plane), faults, with_drive) {}
  // A context over the whole flash: one die per CE, the section's list pages 0-5.
  Fixture(const sim::FlashProfile& flash, const sim::SortFaults& faults, bool with_drive = true) {
    if (with_drive) drive = binsort_test::StartSortingDrive(flash, faults);
    host = std::make_unique<SimHost>(drive.get(), 0);
    host->answer = [](SptiCommand&) { return 1; };
    clock.SetAutoAdvance(true);
    binsort::RunEnv env;
    env.clock = &clock;
    t = binsort::NewContext(env, SimHost::ProgressCallback, SimHost::CommandCallback);
    t->handle = host->user();
    t->bVxChip = 6;
    t->bVxEccIdx = 3;  // 40 bits
    t->bMaxCE = 1;
    t->bDiesPerCE = 1;
    t->wMaxBlock = static_cast<std::uint16_t>(flash.planes * flash.blocks_per_plane);
    t->wMaxBlockPerCE = t->wMaxBlock;
    t->wBlkPerDie = t->wMaxBlock;
    t->wValidBlkPerDie = t->wMaxBlock;
    t->wMaxPage = flash.pages_per_block;
    t->opt.bErsCnt = 1;
    binsort::S_SetControllerAddressMap(*t, false);
    for (std::uint16_t p = 0; p < 6; ++p) binsort::S_PutBE16(t->list_section + 2 * p, p);
    binsort::SetListCount(t->list_section, 6);
    std::memset(t->xlc_levels, 0x11, sizeof t->xlc_levels);  // every block level 1
  }
  // Programs pages 0-7 of blocks first..last on the flash itself.
  void Program(std::uint32_t first, std::uint32_t last) {
    drive->WithState([&](sim::DriveState& s) {
      sim::SortFlash& f = sim::SortFlashOf(s);
      sim::SortFlashCounts c;
      for (std::uint32_t b = first; b <= last; ++b)
        for (std::uint16_t p = 0; p < 8; ++p) f.Program(b, p, sim::SortAccess::kNative, 0x5A, 1, c);
    });
  }
  std::vector<LoggedCommand> Ops(std::uint8_t op) const {
    std::vector<LoggedCommand> out;
    for (const LoggedCommand& c : host->Commands())
      if (c.cdb[1] == 0xEE && c.cdb[2] == op) out.push_back(c);
    return out;
  }
  std::uint8_t Memory(std::uint16_t a) {
    return drive->WithState([&](sim::DriveState& s) { return s.memory.Byte(2, a); });
  }

  platform::FakeClock clock;
  std::unique_ptr<sim::Drive> drive;
  std::unique_ptr<SimHost> host;
  std::unique_ptr<sThrd> t;
};

std::uint16_t Be(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

std::vector<bool> OddBlocks(std::uint32_t n) {
  std::vector<bool> v(n);
  for (std::uint32_t b = 0; b < n; ++b) v[b] = b & 1;
  return v;
}

std::vector<bool> Bits(const std::uint8_t* bitmap, std::uint32_t n) {
  std::vector<bool> v(n);
  for (std::uint32_t b = 0; b < n; ++b) v[b] = binsort::C_TestBit(bitmap, b);
  return v;
}

std::vector<bool> BadLevels(const sThrd& t, std::uint32_t n) {
  std::vector<bool> v(n);
  for (std::uint32_t b = 0; b < n; ++b) v[b] = binsort::C_GetLevel(t, static_cast<std::uint16_t>(b)) == 0;
  return v;
}

TEST(EraseAll, ADieOf2000BlocksTakesTwoCommandsWithTheWorkAroundCount) {
  Fixture f(1000);
  f.t->opt.bErsCnt = 1;
  f.t->opt.bWorkAroundEraseCnt = 3;
  f.t->st.status = sortstatus::kDone;
  EXPECT_FALSE(binsort::C_EraseAllBlocks(*f.t, true));
  std::vector<std::vector<std::uint8_t>> seen;
  for (const LoggedCommand& c : f.host->Commands()) {
    if (c.cdb[2] == 0x11) seen.push_back({0x11, c.cdb[3], c.cdb[4], c.data_out.at(0)});
    if (c.cdb[2] == 0x21) seen.push_back({0x21, c.cdb[6], c.cdb[7], c.cdb[8], c.cdb[9], c.cdb[10]});
  }
  // 0x68 = 1, 1,024 blocks from 0, 976 from 1,024 (0x03D0), 0x68 = 0.
  EXPECT_EQ(seen, (std::vector<std::vector<std::uint8_t>>{{0x11, 0x0E, 0x68, 1},
                                                          {0x21, 0x00, 0x00, 0x04, 0x00, 3},
                                                          {0x21, 0x04, 0x00, 0x03, 0xD0, 3},
                                                          {0x11, 0x0E, 0x68, 0}}));
  // Status 2 while erasing; after each chunk the absolute fraction of the drive.
  std::vector<float> fractions;
  bool erasing = false;
  for (const auto& p : f.host->Progress()) {
    erasing = erasing || (p.status & ~sortstatus::kStaleBit) == sortstatus::kErasing;
    if (fractions.empty() || fractions.back() != p.fraction) fractions.push_back(p.fraction);
  }
  EXPECT_TRUE(erasing);
  EXPECT_EQ(fractions, (std::vector<float>{0.0f, 1024.0f / 2000, 1.0f}));
  EXPECT_EQ(f.t->st.status, sortstatus::kDone);
  EXPECT_EQ(f.t->opt.bErsCnt, 1);
  f.drive->WithState([](sim::DriveState& s) {
    EXPECT_EQ(s.sort_flash->EraseCount(0), 3u);
    EXPECT_EQ(s.sort_flash->EraseCount(1999), 3u);
  });
}

TEST(EraseAll, DiesTestBlockLimitAndDisabledDies) {
  struct Case {
    const char* name;
    std::uint16_t test_blocks;
    std::uint8_t disabled;  // die-disable byte of CE 1, die 0
    std::vector<std::pair<std::uint16_t, std::uint16_t>> ranges;  // start, count
  } cases[] = {
      {"all", 0, 0, {{0, 300}, {400, 300}, {800, 300}, {1200, 300}}},
      {"test-block limit", 100, 0, {{0, 100}, {400, 100}, {800, 100}, {1200, 100}}},
      {"limit above the valid blocks", 500, 0, {{0, 300}, {400, 300}, {800, 300}, {1200, 300}}},
      {"disabled die", 0, 1, {{0, 300}, {400, 300}, {1200, 300}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(800, {}, false);
    f.t->bMaxCE = 2;
    f.t->bDiesPerCE = 2;
    f.t->wMaxBlockPerCE = 800;
    f.t->wBlkPerDie = 400;
    f.t->wValidBlkPerDie = 300;
    f.t->wMaxBlock = 1600;
    f.t->wTestBlkCnt = c.test_blocks;
    f.t->die_disable[8] = c.disabled;
    binsort::C_EraseAllBlocks(*f.t, false);
    std::vector<std::pair<std::uint16_t, std::uint16_t>> got;
    for (const LoggedCommand& e : f.Ops(0x21)) {
      got.emplace_back(Be(&e.cdb[6]), Be(&e.cdb[8]));
      EXPECT_EQ(e.cdb[10], 1);
      EXPECT_EQ(e.length, 0u);
    }
    EXPECT_EQ(got, c.ranges);
    EXPECT_TRUE(f.Ops(0x11).empty());  // no work-around, no control byte
  }
}

TEST(EraseAll, AStopEndsAtOnceWithStatusAndCountAsDuringTheErase) {
  Fixture f(1000);
  f.t->opt.bErsCnt = 1;
  f.t->opt.bWorkAroundEraseCnt = 4;
  f.t->st.status = sortstatus::kDone;
  f.host->WriteStatusAt(3, sortstatus::kStop);  // the report after the first chunk
  EXPECT_TRUE(binsort::C_EraseAllBlocks(*f.t, true));
  EXPECT_EQ(f.Ops(0x21).size(), 1u);
  EXPECT_EQ(f.t->st.status, sortstatus::kStop);
  EXPECT_EQ(f.t->opt.bErsCnt, 4);
  EXPECT_EQ(f.Memory(0x0E00 + 0x68), 1);
}

// Erasing block 1 destroys block 9 (low bits 1), erasing block 5 block 13 (low bits 5).
sim::SortFaults OddDisturb() {
  sim::SortFaults faults;
  faults.disturb[1] = {9};
  faults.disturb[5] = {13};
  return faults;
}

TEST(EraseDisturb, LowBitsOneAndFiveRetireEveryOddBlock) {
  Fixture f(64, OddDisturb());
  f.Program(0, 127);
  std::uint8_t bitmap[binsort::kBlockBitmapBytes] = {};
  EXPECT_EQ(binsort::C_CheckEraseDisturb(*f.t, bitmap), 0xAA);
  EXPECT_EQ(Bits(bitmap, 128), OddBlocks(128));
  EXPECT_EQ(BadLevels(*f.t, 128), OddBlocks(128));
  // Victims of the pattern passes, lowest first: 0..7, 0x18, 0x29, .., 0x7E; 0x8F is off the drive.
  std::vector<std::uint16_t> victims;
  for (const LoggedCommand& e : f.Ops(0x21)) victims.push_back(Be(&e.cdb[6]));
  EXPECT_EQ(victims, (std::vector<std::uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 0x18, 0x29, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E}));
  // Windows of 256 blocks, shorter at the end: from 0x7E only the two blocks left.
  for (const LoggedCommand& r : f.Ops(0x23)) {
    const std::uint16_t first = Be(&r.cdb[6]), count = Be(&r.cdb[8]);
    EXPECT_EQ(count, std::min(256, 128 - first)) << first;
    EXPECT_EQ(r.cdb[5], 0x0A);  // page mode; controller 6 clears bit 5
    EXPECT_LT(Be(&r.cdb[10]), 6);  // the first six listed pages
  }
}

TEST(EraseDisturb, OnlyDataThatWasGoodBeforeCounts) {
  // Blank blocks (nothing to destroy) and a controller other than K641 find nothing.
  Fixture blank(64, OddDisturb());
  std::uint8_t bitmap[binsort::kBlockBitmapBytes] = {};
  EXPECT_EQ(binsort::C_CheckEraseDisturb(*blank.t, bitmap), 0);
  Fixture k537(64, OddDisturb());
  k537.Program(0, 127);
  k537.t->bVxChip = 5;
  EXPECT_EQ(binsort::C_CheckEraseDisturb(*k537.t, bitmap), 0);
  for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(bitmap[i], 0) << i;
  // DFS mode: nothing is sent.
  Fixture dfs(64, OddDisturb());
  dfs.t->bSortScanType = 0x40;
  EXPECT_EQ(binsort::C_CheckEraseDisturb(*dfs.t, bitmap), 0);
  EXPECT_TRUE(dfs.host->Commands().empty());
}

TEST(EraseDisturb, APairPassFindsAPartnerThatLosesItsData) {
  sim::SortFaults faults;
  faults.disturb[100] = {101};
  Fixture f(64, faults);
  f.Program(100, 101);
  std::uint8_t bitmap[binsort::kBlockBitmapBytes] = {};
  EXPECT_EQ(binsort::C_CheckEraseDisturb(*f.t, bitmap), 1);
  EXPECT_EQ(Bits(bitmap, 128), OddBlocks(128));
  EXPECT_EQ(BadLevels(*f.t, 128), OddBlocks(128));
  EXPECT_EQ(Be(&f.Ops(0x21).back().cdb[6]), 100);  // the even block of the pair in pass 0
}

// The read of the pair after block 100's erase fails (the 28th read of block 101's
// first page: 13 pattern-pass windows read it twice, the pair pass once before the
// erase). A failed read is no proof that the partner kept its data: the pair counts
// as disturbed.
TEST(EraseDisturb, AFailedReadAfterTheEraseStillFindsThePartner) {
  sim::SortFaults faults;
  faults.disturb[100] = {101};
  faults.failed_reads.push_back({0x23, 101, 0, 0, 27});
  Fixture f(64, faults);
  f.Program(100, 101);
  std::uint8_t bitmap[binsort::kBlockBitmapBytes] = {};
  EXPECT_EQ(binsort::C_CheckEraseDisturb(*f.t, bitmap), 1);
  EXPECT_EQ(Bits(bitmap, 128), OddBlocks(128));
  EXPECT_EQ(Be(&f.Ops(0x21).back().cdb[6]), 100);
}

TEST(EraseDisturb, FiftyOneBlankPairsEndAPairPassWithoutATest) {
  // The first pair with data lies behind 52 blank pairs: no pass reaches it.
  sim::SortFaults faults;
  faults.disturb[124] = {125};
  Fixture f(64, faults);
  f.Program(124, 125);
  std::uint8_t bitmap[binsort::kBlockBitmapBytes] = {};
  EXPECT_EQ(binsort::C_CheckEraseDisturb(*f.t, bitmap), 0);
  EXPECT_EQ(f.Ops(0x21).size(), 15u);  // the pattern passes' victims only
  std::size_t pair_reads = 0;
  for (const LoggedCommand& r : f.Ops(0x23))
    if (Be(&r.cdb[8]) == 2 && Be(&r.cdb[6]) != 0x7E) ++pair_reads;
  EXPECT_EQ(pair_reads, 8u * 51u);
}

TEST(VerifyErase, ANonErasingBlockIsBadWithLevelZero) {
  sim::SortFaults faults;
  faults.no_erase = {200};
  Fixture f(128, faults);
  f.Program(0, 255);
  f.drive->WithState([](sim::DriveState& s) { s.memory.SetByte(2, 0x0E00 + 0x5B, 1); });
  std::uint8_t bitmap[binsort::kBlockBitmapBytes] = {};
  binsort::C_SetBit(bitmap, 3);  // already bad: not tested
  std::memset(f.t->test_blocks, 0x5C, sizeof f.t->test_blocks);
  binsort::C_VerifyErase(*f.t, bitmap);
  std::vector<bool> want(256);
  want[3] = want[200] = true;
  EXPECT_EQ(Bits(bitmap, 256), want);
  EXPECT_EQ(binsort::C_GetLevel(*f.t, 200), 0);
  EXPECT_EQ(binsort::C_GetLevel(*f.t, 201), 1);
  // Two groups of 128 block numbers: 127 and 128 blocks, erased and read with six pages each.
  const auto erases = f.Ops(0x31), reads = f.Ops(0x33);
  ASSERT_EQ(erases.size(), 2u);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(erases[0].data_out[511], 127);
  EXPECT_EQ(Be(&erases[0].data_out[6]), 4);  // block 3 is left out
  EXPECT_EQ(erases[1].data_out[511], 128);
  EXPECT_EQ(Be(&erases[1].data_out[0]), 128);
  for (const LoggedCommand& r : reads) {
    EXPECT_EQ(r.cdb[5], 0x0A);  // page mode; controller 6 clears bit 5
    EXPECT_EQ(r.cdb[10], 64);
    EXPECT_EQ(r.cdb[11], 16);
    EXPECT_EQ(r.cdb[15], 2);
  }
  EXPECT_EQ(reads[0].cdb[4], 2);  // 762 result bytes
  // The page table the controller got: pages 0-5, count 6; 0x5B cleared for the time.
  EXPECT_EQ(f.Memory(0x1800), 0x3F);
  EXPECT_EQ(f.Memory(0x1FFF), 6);
  EXPECT_EQ(f.Memory(0x0E00 + 0x5B), 1);
  std::vector<std::uint8_t> writes;
  for (const LoggedCommand& w : f.Ops(0x11))
    if (Be(&w.cdb[3]) == 0x0E5B) writes.push_back(w.data_out[0]);
  EXPECT_EQ(writes, (std::vector<std::uint8_t>{0, 1}));
  for (std::uint8_t b : f.t->test_blocks) ASSERT_EQ(b, 0x5C);  // the list buffer is back
}

TEST(VerifyErase, OneTimeScanReadsTheFirstAndLastListedPage) {
  Fixture f(64);
  f.t->opt.xOneTimeScan = 1;
  std::uint8_t bitmap[binsort::kBlockBitmapBytes] = {};
  binsort::C_VerifyErase(*f.t, bitmap);
  EXPECT_EQ(f.Memory(0x1800), 0x21);  // pages 0 and 5
  EXPECT_EQ(f.Memory(0x1FFF), 2);
  for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(bitmap[i], 0);  // all blank
  EXPECT_EQ(f.Ops(0x33).at(0).cdb[4], 2);
}

TEST(VerifyErase, SkipsInDfsModeWithOptionBitOrSkipByte) {
  for (int which = 0; which < 3; ++which) {
    Fixture f(64, {}, false);
    if (which == 0) f.t->bSortScanType = 0x40;
    if (which == 1) f.t->bFlashOpt1 = 0x02;
    if (which == 2) f.t->bVerifySkip = 1;
    std::uint8_t bitmap[binsort::kBlockBitmapBytes] = {};
    binsort::C_VerifyErase(*f.t, bitmap);
    EXPECT_TRUE(f.host->Commands().empty()) << which;
  }
}


TEST(SortFlashMemory, AWholeFlashOf4096By256PagesSortedKeepsNoPageData) {
  sim::FlashProfile big = binsort_test::SortingProfile();
  big.blocks_per_plane = 2048;
  big.pages_per_block = 256;
  big.page_sectors = 32;
  big.ecc_limit_bits = 72;
  sim::SortFaults faults;
  faults.no_erase = {4000};
  Fixture f(big, faults);
  sThrd* t = f.t.get();
  t->bVxEccIdx = 9;
  for (std::uint16_t p = 0; p < 256; ++p) binsort::S_PutBE16(t->list_section + 2 * p, p);
  binsort::SetListCount(t->list_section, 256);
  std::memcpy(t->page_list, t->list_section, binsort::kPageListBytes);

  ASSERT_FALSE(binsort::C_EraseAllBlocks(*t, false));
  // Program every page of every block, 128 blocks a command, and read each group back.
  std::uint32_t worst = 0;
  for (std::uint32_t group = 0; group < 4096; group += 128) {
    for (std::uint32_t i = 0; i < 128; ++i) binsort::S_PutBE16(t->test_blocks + 2 * i, group + i);
    t->test_blocks[511] = 128;
    binsort::D_ProgramBlockList(*t, 0, 1, 0x2C);
    binsort::D_ReadBlockList(*t, 0, 2, 0x2C, 128, 64, 16);
    for (std::uint32_t i = 0; i < 128; ++i) worst = std::max<std::uint32_t>(worst, t->data[i]);
  }
  EXPECT_EQ(worst, 0xCC);  // the non-erasing block; every other block reads its base bits
  std::uint8_t bitmap[binsort::kBlockBitmapBytes] = {};
  binsort::C_VerifyErase(*t, bitmap);
  EXPECT_EQ(binsort::C_CountClearBits(bitmap, 4096), 4095u);
  EXPECT_TRUE(binsort::C_TestBit(bitmap, 4000));
  f.drive->WithState([](sim::DriveState& s) {
    EXPECT_EQ(s.nand.StoredPages(), 0u);
    EXPECT_LT(s.sort_flash->StateBytes(), 2u * 1024 * 1024);
    EXPECT_EQ(s.sort_flash->EraseCount(17), 2u);
  });
  const sim::DriveCounters c = f.drive->Counters();
  EXPECT_EQ(c.sort_flash.native_page_programs, 4096u * 256u);
  EXPECT_EQ(c.sort_flash.native_erases, 2u * 4096u);
}

}  // namespace
