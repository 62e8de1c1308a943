// The flash tests of the scan on a small simulated K537 drive: the repeat-program
// count, the strong page test of ten blocks and the boot block reservation with
// its exclusions, its fallbacks and the re-read after a pause.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <chrono>
#include <set>
#include <utility>
#include <vector>

#include "k537_flash_rig.h"
#include "shared/byte_order.h"
#include "sim/fault_injection.h"

namespace dginit_k537::testing {
namespace {

constexpr std::uint8_t kFlashIdOp = 0x10;
constexpr std::uint8_t kEraseVxOp = 0x11;
constexpr std::uint8_t kEraseFsOp = 0x13;
constexpr std::uint8_t kReadVxOp = 0x14;
constexpr std::uint8_t kReadFsOp = 0x16;
constexpr std::uint8_t kWriteFsOp = 0x1B;
sim::FlashProfile WithRepeatLimit(std::uint8_t limit) {
  sim::FlashProfile p = SmallProfile();
  p.defects.repeat_program_limit = limit;
  return p;
}

// --- The repeat-program count ------------------------------------------------------------

TEST(DgInitK537RepeatProgramTest, CountKeptOrSetBackByTheFlashsLimit) {
  struct Case {
    const char* name;
    std::uint8_t count, limit;
    bool all_bad;
    int result;
    std::uint8_t count_after;
    std::size_t writes;  // FS page writes, repeats included
  };
  const Case cases[] = {
      {"a count of 1 touches no block", 1, 0, false, 1, 1, 0},
      {"a limit above the count keeps it", 3, 4, false, 0, 3, 4 * kPages * (1 + 3)},
      {"a limit below the count sets it back", 3, 2, false, 1, 1, 4 * kPages * (1 + 3)},
      {"no good block sets it back", 3, 0, true, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlashRig rig(WithRepeatLimit(c.limit));
    if (c.all_bad) std::fill_n(rig.main, kVxBlocks / 8, 0xFF);
    rig.e->m_bCmdRepeatCnt = c.count;
    const std::size_t before = rig.Sent();
    EXPECT_EQ(rig.e->DoCheckRepeatProgramCnt(), c.result);
    EXPECT_EQ(rig.e->m_bCmdRepeatCnt, c.count_after);
    EXPECT_EQ(rig.CommandsOf(kWriteFsOp, before).size(), c.writes);
    if (c.count == 1) {
      EXPECT_EQ(rig.Sent(), before);
    }
    if (c.writes != 0) {
      // Four good blocks in order, each erased after both passes.
      const std::vector<std::pair<int, int>> erased = rig.FsBlocks(kEraseFsOp);
      ASSERT_EQ(erased.size(), 8u);
      EXPECT_EQ(erased[0], (std::pair<int, int>{0, 0}));
      EXPECT_EQ(erased[7], (std::pair<int, int>{1, 1}));
      EXPECT_EQ(rig.CommandsOf(kFlashIdOp, before).size(), 4u);
      EXPECT_FALSE(rig.Programmed(1, 1));
    }
  }
}

// --- The strong page test ------------------------------------------------------------------

TEST(DgInitK537StrongPageTest, AllPagesOfTenBlocksOrNone) {
  {
    SCOPED_TRACE("every page strong");
    FlashRig rig;
    EXPECT_EQ(rig.e->DoDetectStrongPageTbl(), kPages);
    // Ten blocks erased before and after the test, none left with data.
    EXPECT_EQ(rig.CommandsOf(kEraseVxOp).size(), 20u);
    for (std::uint16_t row = 0; row < 5; ++row) EXPECT_FALSE(rig.Programmed(row, 0) || rig.Programmed(row, 1));
  }
  {
    SCOPED_TRACE("one weak page");
    sim::FlashProfile p = SmallProfile();
    p.defects.weak_pages = {{sim::PhysBlock{0, 1, 2}, {7}}};  // VX block 5
    FlashRig rig(p);
    EXPECT_EQ(rig.e->DoDetectStrongPageTbl(), 0);
  }
  {
    SCOPED_TRACE("a weak page on an eleventh block is not tested");
    sim::FlashProfile p = SmallProfile();
    p.defects.weak_pages = {{sim::PhysBlock{0, 0, 5}, {7}}};  // VX block 10
    FlashRig rig(p);
    EXPECT_EQ(rig.e->DoDetectStrongPageTbl(), kPages);
  }
  {
    SCOPED_TRACE("nine good blocks: nothing touched");
    FlashRig rig;
    std::fill_n(rig.main, kVxBlocks / 8, 0xFF);
    for (std::uint32_t n : {3, 9, 10, 20, 40, 41, 42, 60, 127}) rig.main[n / 8] &= static_cast<std::uint8_t>(~(1u << (n % 8)));
    const std::size_t before = rig.Sent();
    EXPECT_EQ(rig.e->DoDetectStrongPageTbl(), 0);
    EXPECT_EQ(rig.Sent(), before);
  }
}

TEST(DgInitK537StrongPageTest, StopEveryHundredPages) {
  FlashRig rig;
  rig.Boot().wPagePerBlock(128);  // pages past the flash's read as failed
  std::vector<float> fractions;
  rig.host->on_progress = [&fractions](float f) { fractions.push_back(f); };
  EXPECT_EQ(rig.e->DoDetectStrongPageTbl(), 0);
  EXPECT_EQ(fractions.size(), 20u);  // page 100 of both passes of ten blocks
  EXPECT_EQ(fractions[0], 0.1f);

  FlashRig stopped;
  stopped.Boot().wPagePerBlock(128);
  stopped.host->StopAtProgressCall(2);
  EXPECT_EQ(stopped.e->DoDetectStrongPageTbl(), 0xFFFF);
  // Stopped in the read-all pass of the first block: no second block erased.
  EXPECT_EQ(stopped.CommandsOf(kEraseVxOp).size(), 1u);
}

TEST(DgInitK537StrongPageTest, PagesPastTheResultTableOf512AreNotTested) {
  FlashRig rig;
  rig.Boot().wPagePerBlock(600);  // sort-out data; pages past the flash's read as failed
  EXPECT_EQ(rig.e->DoDetectStrongPageTbl(), 0);
  // Each of the ten blocks: 512 pages read before writing, 16 written and read back,
  // 512 read again.
  EXPECT_EQ(rig.CommandsOf(kReadVxOp).size(), 10u * (512 + kPages + 512));
}

// --- The boot block reservation --------------------------------------------------------------

std::vector<std::uint16_t> BootBlocks(const qv::K537BootInfo& b) {
  return {b.wBootBlk(0), b.wBootBlk(1), b.wBootBlk(8), b.wBootBlk(9)};
}

TEST(DgInitK537BootReservationTest, BootBlocksSkipBlockZeroSystemBlocksFixedPositionsAndOtherPlanes) {
  sim::FlashProfile p = SmallProfile();
  p.defects.weak_pages = {{sim::PhysBlock{0, 1, 2}, {0}}};  // physical block 5 fails its test
  FlashRig rig(p);
  NeedTwoBlocks(rig);
  rig.Level(1, false)[0] |= 0x02;  // block 1 is of level 2
  rig.Level(2, false)[0] &= static_cast<std::uint8_t>(~0x02);
  _RootBlkStatus_K537& root = rig.e->m_SysBlkInfo[0];
  root.bErrorCount = 0;
  root.bBlockHigh = 0, root.bBlockLow = 1, root.bPlane = 0;                 // physical block 2
  root.bCycleBlockHigh = 0, root.bCycleBlockLow = 3, root.bCyclePlane = 1;  // its second copy: block 7
  EXPECT_EQ(rig.e->DoReserveBootBlock_ByVxBitMap(0), 1);
  // Blocks 0 (block zero), 1 (level 2), 2 and 7 (system), 4 and 8 (fixed), 5
  // (failed) and the even blocks after block 3 (the other plane) are not taken.
  EXPECT_EQ(BootBlocks(rig.Boot()), (std::vector<std::uint16_t>{3, 9, 11, 13}));
  const std::uint8_t* raw = rig.record->BootInfo();
  EXPECT_EQ((std::vector<std::uint8_t>(raw + 304, raw + 310)), (std::vector<std::uint8_t>{0, 3, 0, 9, 0xFF, 0xFF}));
  EXPECT_EQ((std::vector<std::uint8_t>(raw + 320, raw + 324)), (std::vector<std::uint8_t>{0, 11, 0, 13}));
  EXPECT_EQ(raw[272], 0xFF);
  const std::vector<std::pair<int, int>> written = rig.FsBlocks(kWriteFsOp);
  const std::set<std::pair<int, int>> tested(written.begin(), written.end());
  EXPECT_EQ(tested, (std::set<std::pair<int, int>>{{1, 1}, {2, 1}, {4, 1}, {5, 1}, {6, 1}}));
  EXPECT_EQ(written.size(), 4u * kPages + 1);  // the failed block stops at its first page
  for (const auto& [row, plane] : tested) EXPECT_FALSE(rig.Programmed(static_cast<std::uint16_t>(row), static_cast<std::uint8_t>(plane))) << row;
}

TEST(DgInitK537BootReservationTest, DriveDataThatLeavesNothingToReserve) {
  struct Case {
    const char* name;
    std::uint8_t boot_kb;
    std::uint16_t pages;
    std::uint8_t boot_bytes;  // BootInfo byte 256
  };
  const Case cases[] = {
      {"13 blocks needed", 3, kPages, 255},  // 85 + 11 + 2 + 4 pages, 8 a block
      {"no boot page size", 0, kPages, 30},
      {"no pages a block", 3, 0, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlashRig rig;
    NeedTwoBlocks(rig);
    rig.Boot().bBootPageKB(c.boot_kb);
    rig.Boot().wPagePerBlock(c.pages);
    rig.record->BootInfo()[256] = c.boot_bytes;
    if (c.boot_bytes == 255) rig.Boot().wPagePerBlock(8), rig.record->BootInfo()[289] = 11;
    const std::size_t before = rig.Sent();
    EXPECT_EQ(rig.e->DoReserveBootBlock_ByVxBitMap(0), 0);
    EXPECT_EQ(rig.Sent(), before);
  }
}

TEST(DgInitK537BootReservationTest, AfterTwentyFiveFailedTestsTheSearchRestartsThenTakesBlocksUntested) {
  for (const int retry : {0, 1}) {
    SCOPED_TRACE(::testing::Message() << "retry " << retry);
    FlashRig rig;
    NeedTwoBlocks(rig);
    sim::FaultRule every_read;
    every_read.op = kReadFsOp;
    every_read.times = 0;
    rig.drive->AddFault(every_read);
    EXPECT_EQ(rig.e->DoReserveBootBlock_ByVxBitMap(retry), 1);
    // 26 tests a pass (blocks 1-29 less 4, 8 and 16); then the untested fallback
    // takes the next blocks on: 30, and 34, 36, 38 of its plane (32 is fixed).
    EXPECT_EQ(rig.CommandsOf(kWriteFsOp).size(), retry == 0 ? 52u : 26u);
    EXPECT_EQ(BootBlocks(rig.Boot()), (std::vector<std::uint16_t>{30, 34, 36, 38}));
  }
}

TEST(DgInitK537BootReservationTest, TwoGroupFlashTakesItsOwnPlaneUntilTwentyFiveTestsFail) {
  struct Case {
    const char* name;
    bool own_plane_weak;  // every block of plane 0 fails its test
    std::vector<std::uint16_t> blocks;
  };
  const Case cases[] = {
      {"own plane", false, {2, 6, 10, 12}},
      {"the other plane after 26 failed tests", true, {1, 3, 5, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::FlashProfile p = SmallProfile();
    if (c.own_plane_weak)
      for (std::uint16_t row = 0; row < 64; ++row) p.defects.weak_pages.push_back({sim::PhysBlock{0, 0, row}, {0}});
    FlashRig rig(p);
    NeedTwoBlocks(rig);
    rig.Boot().bmTwoGroup(1);
    rig.Boot().bCurGroup(0);
    EXPECT_EQ(rig.e->DoReserveBootBlock_ByVxBitMap(1), 1);
    EXPECT_EQ(BootBlocks(rig.Boot()), c.blocks);
    const std::vector<std::pair<int, int>> written = rig.FsBlocks(kWriteFsOp);
    const auto on_plane_0 = static_cast<std::size_t>(
        std::count_if(written.begin(), written.end(), [](const std::pair<int, int>& w) { return w.second == 0; }));
    EXPECT_EQ(on_plane_0, c.own_plane_weak ? 26u : written.size());
  }
}

TEST(DgInitK537BootReservationTest, AMismatchIsReadAgainAfterASecond) {
  FlashRig rig;
  NeedTwoBlocks(rig);
  sim::FaultRule one_read;
  one_read.op = kReadFsOp;
  one_read.action = sim::FaultAction::kCorruptData;
  rig.drive->AddFault(one_read);
  const auto start = rig.clock.Now();
  EXPECT_EQ(rig.e->DoReserveBootBlock_ByVxBitMap(1), 1);
  EXPECT_EQ(rig.clock.Now() - start, std::chrono::milliseconds(1000));
  EXPECT_EQ(BootBlocks(rig.Boot()), (std::vector<std::uint16_t>{1, 3, 5, 7}));
  EXPECT_EQ(rig.CommandsOf(kReadFsOp).size(), 4u * 2 * kPages + 1);
}

TEST(DgInitK537BootReservationTest, ED3FlashRetriesAFailedBlockOnceWithTheAlternateErase) {
  struct Case {
    const char* name;
    bool weak;        // block 3 fails every test, else only its first read
    bool alt_before;  // the alternate erase already in force
    std::vector<std::uint16_t> blocks;
    std::uint8_t alt_after, option13;
    std::size_t erases;  // of block 3
  };
  // Blocks 0-2, 4, 8-10, 12, ... are fixed positions on ED3 flash (page bits 8).
  const Case cases[] = {
      {"passes after the retry", false, false, {3, 5, 7, 11}, 1, 0x10, 3},
      {"fails the retry too", true, false, {5, 7, 11, 13}, 0, 0x00, 3},
      {"fails with the alternate erase in force", true, true, {5, 7, 11, 13}, 1, 0x00, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::FlashProfile p = SmallProfile();
    if (c.weak) p.defects.weak_pages = {{sim::PhysBlock{0, 1, 1}, {0}}};
    FlashRig rig(p);
    NeedTwoBlocks(rig);
    rig.Boot().FSFlashMode(4);
    rig.e->m_bAltEraseRetry = 1;
    rig.e->m_bAltErase = c.alt_before ? 1 : 0;
    if (!c.weak) {
      sim::FaultRule first_read;
      first_read.op = kReadFsOp;
      rig.drive->AddFault(first_read);
    }
    EXPECT_EQ(rig.e->DoReserveBootBlock_ByVxBitMap(1), 1);
    EXPECT_EQ(BootBlocks(rig.Boot()), c.blocks);
    EXPECT_EQ(rig.e->m_bAltErase, c.alt_after);
    EXPECT_EQ(rig.record->cis_option[13] & 0x10, c.option13);
    const std::vector<std::pair<int, int>> erased = rig.FsBlocks(kEraseFsOp);
    EXPECT_EQ(static_cast<std::size_t>(std::count(erased.begin(), erased.end(), std::pair<int, int>{1, 1})), c.erases);
  }
}

TEST(DgInitK537BootReservationTest, BlocksOfTheSlcPassAreCounted) {
  for (const std::uint8_t slc_levels : {14, 0}) {
    SCOPED_TRACE(::testing::Message() << "SLC levels " << int{slc_levels});
    FlashRig rig;
    NeedTwoBlocks(rig);
    rig.Boot().FSFlashMode(4);
    rig.e->m_bSortFlags = 0x08;  // an SLC list
    rig.record->info->bOption98626 = slc_levels;
    rig.Boot().wSLCBootBlkCnt(0);
    for (const int which : {1, 2}) {
      std::uint8_t* bits = rig.e->AttachVXBitTblBuffer(which, 32, 0xFF);
      std::fill_n(bits, kVxBlocks / 8, 0x00);
    }
    std::fill_n(rig.Level(1, true).data(), kVxBlocks / 8, 0x00);
    std::fill_n(rig.Level(1, false).data(), kVxBlocks / 8, 0xFF);  // the XLC level 1 has no block
    EXPECT_EQ(rig.e->DoReserveBootBlock_ByVxBitMap(1), 1);
    EXPECT_EQ(BootBlocks(rig.Boot()), (std::vector<std::uint16_t>{3, 5, 7, 11}));
    EXPECT_EQ(rig.Boot().wSLCBootBlkCnt(), slc_levels != 0 ? 4 : 0);
  }
}

}  // namespace
}  // namespace dginit_k537::testing
