// The choice of the two boot chains on a simulated drive (levels, the planes
// each copy may use, the locations it must leave alone, the test of each block
// and its erase, the switch of CE group) and their marking in the native bitmap.
#include <gtest/gtest.h>

#include <functional>

#include "block_table_fixture.h"
#include "platform/debug_output.h"

namespace {

using dginit_k641::testing::ReadFault;
using dginit_k641::testing::Geometry;
using dginit_k641::testing::TableRig;

constexpr std::uint16_t kEmpty = 0xFFFF;

// A drive of 2 FS planes whose first CE group has 256 native blocks of one
// plane each (native block n = FS block n / 2, plane n mod 2), every block of
// ECC level 1. Copies need 2 blocks: 2 boot pages, 10 + 8 + 80 table pages of 64.
struct ReserveRig : TableRig {
  explicit ReserveRig(std::uint8_t vx_planes = 1) {
    folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
    engine = MakeFor({.fs_planes = 2, .vx_planes = vx_planes, .zones_1p = 2, .vx_zones = 1});
    const qv::BootInfo b = Info();
    b.bSectorPerPage(32);
    b.bHalfSectorPerPage(16);
    b.bFirstStrongPageNum(2);
    b.wFirstStrongPage(0, 0);
    b.wFirstStrongPage(1, 1);
    b.TotalECCSectorNum(32);  // B = 2
    b.bBitmapPageNum(10);
    b.bBBTblPageNum(8);
    b.wEccLvlTblPageNum(80);
    b.wRandomDummyPageNum(0);
    b.wUserPageNum(64);
    b.wStrongPageNum(32);
    b.bBadColumnSectPerCE(0);
    b.bmECCMode(3);
    for (std::size_t i = 0; i < 16; ++i) b.wChainBlk(i, kEmpty);
    for (std::size_t i = 0; i < 8; ++i) b.wChainBlkHigh(i, kEmpty);
    record->info->bCisOption64 = 0;
    RegisterTestCode();
    std::vector<std::uint8_t> code(512, 0);
    std::copy(kTestCode.begin(), kTestCode.end(), code.begin());
    engine->DoExcuteInitCode(code.data(), 0x9000, 1);
    engine->DoInitializeVXBitMapAndEccLevelTbl();
    if (engine->m_pstVxBitTbl == nullptr) {
      ADD_FAILURE() << "no native bitmap";
      return;
    }
    SetAllLevel(1);
  }
  void SetAllLevel(std::size_t k) {
    std::fill_n(engine->m_stVxEccLevelTbl[0][k].pbLevel, engine->m_nVxEccTblBytes, 0x00);
  }
  void MarkBad(std::uint32_t n) { engine->m_pstVxBitTbl->pbTbl[n / 8] |= static_cast<std::uint8_t>(1u << (n % 8)); }
  std::vector<std::uint16_t> Chain() {
    const qv::BootInfo b = Info();
    return {b.wChainBlk(0), b.wChainBlk(1), b.wChainBlk(8), b.wChainBlk(9)};
  }
  sim::PhysPage FsPage(std::uint16_t fs_block, std::uint8_t plane, std::uint16_t page) {
    return sim::PhysPage{sim::PhysBlock{0, plane, fs_block}, page};
  }
  std::uint32_t Erases(std::uint16_t fs_block, std::uint8_t plane) {
    return drive->WithState([&](sim::DriveState& s) { return s.nand.EraseCount(sim::PhysBlock{0, plane, fs_block}); });
  }
  bool Programmed(std::uint16_t fs_block, std::uint8_t plane) {
    return drive->WithState([&](sim::DriveState& s) { return s.nand.IsProgrammed(FsPage(fs_block, plane, 0)); });
  }
  std::unique_ptr<CDgInitK641> engine;
};

TEST(DgInitBootReservationTest, ChainsByPlaneAndSkipRules) {
  struct Case {
    const char* name;
    std::function<void(ReserveRig&)> setup;
    std::vector<std::uint16_t> chain;  // copy 0 blocks 0-1, copy 1 blocks 0-1
  };
  const std::vector<Case> cases = {
      // Native 0 and 1 are FS block 0 of zone 0; copy 1 keeps to copy 0's plane 0.
      {"every block good", [](ReserveRig&) {}, {2, 3, 4, 6}},
      {"copy 0 starts on plane 1", [](ReserveRig& r) { r.MarkBad(2); }, {3, 4, 5, 7}},
      // FS block 1 plane 0 is native 2; FS block 1 plane 1 (native 3) stays usable.
      {"a root location on plane 0",
       [](ReserveRig& r) {
         r.engine->m_stRootBlk[0].bBlockHigh = 0;
         r.engine->m_stRootBlk[0].bBlockLow = 1;
         r.engine->m_stRootBlk[0].bPlane = 0;
       },
       {3, 4, 5, 7}},
      {"plane 0 with too many bad columns", [](ReserveRig& r) { r.engine->m_wBCTLengthPerPlane[0] = 225; },
       {3, 5, 7, 9}},
      {"224 bad columns still pass", [](ReserveRig& r) { r.engine->m_wBCTLengthPerPlane[0] = 224; }, {2, 3, 4, 6}},
      // Level 1 holds no block: level 2 is searched.
      {"the next level",
       [](ReserveRig& r) {
         std::fill_n(r.engine->m_stVxEccLevelTbl[0][1].pbLevel, r.engine->m_nVxEccTblBytes, 0xFF);
         r.engine->m_stVxEccLevelTbl[0][1].pbLevel[1] = 0xBF;  // only native 14 at level 1
         r.SetAllLevel(2);
       },
       {14, 2, 4, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReserveRig rig;
    c.setup(rig);
    platform::DebugCapture capture;
    EXPECT_EQ(rig.engine->DoReserveBootBlock_ByVxBitMap(), 1);
    EXPECT_EQ(rig.Chain(), c.chain);
    EXPECT_TRUE(capture.Contains(u"[3]: [DoReserveBootBlock_ByVxBitMap] Start...bRequiredBlk=2\n"));
    // Block 0 of zone 0 is never touched, on either plane.
    EXPECT_EQ(rig.Erases(0, 0), 0u);
    EXPECT_EQ(rig.Erases(0, 1), 0u);
    // Every chosen block was tested and left erased.
    for (const std::uint16_t e : c.chain) {
      EXPECT_EQ(rig.Erases(e / 2, e % 2), 1u) << e;
      EXPECT_FALSE(rig.Programmed(e / 2, e % 2)) << e;
    }
    // The third block of a copy is not needed: entries 2 stay empty.
    EXPECT_EQ(rig.Info().wChainBlk(2), kEmpty);
    EXPECT_EQ(rig.Info().wChainBlk(10), kEmpty);
  }
}

TEST(DgInitBootReservationTest, ChainEntriesInBootInfoBytes) {
  ReserveRig rig;
  ASSERT_EQ(rig.engine->DoReserveBootBlock_ByVxBitMap(), 1);
  const std::uint8_t* p = rig.Info().bytes().data();
  // 304-307 copy 0 blocks 0-1, 320-323 copy 1 blocks 0-1, big-endian.
  EXPECT_EQ(std::vector<std::uint8_t>(p + 304, p + 310),
            (std::vector<std::uint8_t>{0x00, 0x02, 0x00, 0x03, 0xFF, 0xFF}));
  EXPECT_EQ(std::vector<std::uint8_t>(p + 320, p + 326),
            (std::vector<std::uint8_t>{0x00, 0x04, 0x00, 0x06, 0xFF, 0xFF}));
}

TEST(DgInitBootReservationTest, TwoNativePlanesRecordThePlaneInTheEntry) {
  // P_VX = 2: native n is FS block n, its planes 0 and 1; e = 2n + m.
  ReserveRig rig(2);
  rig.engine->m_stRootBlk[0].bBlockHigh = 0;
  rig.engine->m_stRootBlk[0].bBlockLow = 1;
  rig.engine->m_stRootBlk[0].bPlane = 0;
  ASSERT_EQ(rig.engine->DoReserveBootBlock_ByVxBitMap(), 1);
  // Native 1 plane 0 is the root: plane 1 takes it (e = 3); copy 1 keeps to plane 1.
  EXPECT_EQ(rig.Chain(), (std::vector<std::uint16_t>{3, 4, 7, 9}));
}

TEST(DgInitBootReservationTest, TooManyRequiredBlocks) {
  ReserveRig rig;
  rig.Info().wEccLvlTblPageNum(748);  // 2 + 10 + 8 + 748 = 768 pages: 12 blocks
  EXPECT_EQ(rig.engine->DoReserveBootBlock_ByVxBitMap(), 1);
  ReserveRig over;
  over.Info().wEccLvlTblPageNum(749);  // 13 blocks
  platform::DebugCapture capture;
  const auto commands = over.host->CommandCalls();
  EXPECT_EQ(over.engine->DoReserveBootBlock_ByVxBitMap(), 0);
  EXPECT_TRUE(capture.Contains(u"[3]: [DoReserveBootBlock_ByVxBitMap] Too much required block(13)!\n"));
  EXPECT_FALSE(capture.Contains(u"Start..."));
  EXPECT_EQ(over.host->CommandCalls(), commands);
}

// The rig's copy of 2 boot pages and 10 + 8 table pages plus `ecc` ECC level
// table pages; with more than 20 strong pages the stored sort-out follows, 6 +
// 12 pages of 32 sectors. The chain takes the blocks those positions fill.
TEST(DgInitBootReservationTest, TheChainTakesTheBlocksTheStoredSortOutFills) {
  struct Case {
    const char* name;
    std::uint16_t strong;
    std::uint16_t ecc;
    std::uint8_t ext_int;
    std::uint32_t blocks;
  };
  for (const Case& c : {Case{"60 + 18 positions of 64", 32, 40, 1, 2}, Case{"no sort-out, 60 of 64", 20, 40, 1, 1},
                        Case{"40 + 18 of 64", 32, 20, 1, 1}, Case{"40 + 18 of 32 with ext-int 2", 32, 20, 2, 2}}) {
    SCOPED_TRACE(c.name);
    ReserveRig rig;
    rig.Info().wStrongPageNum(c.strong);
    rig.Info().wEccLvlTblPageNum(c.ecc);
    rig.engine->m_bVXExtIntMode = c.ext_int;
    platform::DebugCapture capture;
    ASSERT_EQ(rig.engine->DoReserveBootBlock_ByVxBitMap(), 1);
    const std::u16string start = u"[3]: [DoReserveBootBlock_ByVxBitMap] Start...bRequiredBlk=" +
                                 std::u16string(1, static_cast<char16_t>(u'0' + c.blocks)) + u"\n";
    EXPECT_TRUE(capture.Contains(start));
    for (const std::size_t copy : {0u, 8u}) {
      EXPECT_NE(rig.Info().wChainBlk(copy + c.blocks - 1), kEmpty);
      EXPECT_EQ(rig.Info().wChainBlk(copy + c.blocks), kEmpty);
    }
  }
}

// Page sizes that do not fit one transfer with the status sector end the
// reservation before any flash command.
TEST(DgInitBootReservationTest, PageSizesBeyondOneTransferReserveNothing) {
  struct Case {
    const char* name;
    std::uint8_t sectors, half_kb;
  };
  for (const Case c : {Case{"sectors per page", 0xFF, 16}, Case{"half-KB units", 32, 128}}) {
    SCOPED_TRACE(c.name);
    ReserveRig rig;
    rig.Info().bSectorPerPage(c.sectors);
    rig.Info().bHalfSectorPerPage(c.half_kb);
    platform::DebugCapture capture;
    const auto commands = rig.host->CommandCalls();
    EXPECT_EQ(rig.engine->DoReserveBootBlock_ByVxBitMap(), 0);
    EXPECT_TRUE(capture.Contains(u"[3]: [DoReserveBootBlock_ByVxBitMap] Page size out of range!\n"));
    EXPECT_EQ(rig.host->CommandCalls(), commands);
    EXPECT_EQ(rig.Chain(), (std::vector<std::uint16_t>{kEmpty, kEmpty, kEmpty, kEmpty}));
  }
}

TEST(DgInitBootReservationTest, AnUndecodableReadTwiceRefusesTheBlock) {
  ReserveRig rig;
  // FS block 1 plane 0 (native 2): page 1 reads uncorrectable until it is erased.
  rig.drive->WithState([&](sim::DriveState& s) { s.nand.SetBitErrors(rig.FsPage(1, 0, 1), {200}); });
  const auto before = rig.clock.Now();
  platform::DebugCapture capture;
  ASSERT_EQ(rig.engine->DoReserveBootBlock_ByVxBitMap(), 1);
  EXPECT_EQ(rig.Chain(), (std::vector<std::uint16_t>{3, 4, 5, 7}));
  EXPECT_TRUE(capture.Contains(u"[3]: Fail!\n"));
  // Both reads of the page (at once and in the second pass) were read again after 1 s.
  EXPECT_EQ(rig.clock.Now() - before, platform::Millis(2000));
  EXPECT_EQ(rig.Erases(1, 0), 1u);
  EXPECT_FALSE(rig.Programmed(1, 0));
}

TEST(DgInitBootReservationTest, WriteFirstModeWritesDummyPagesBeforeItsLastRead) {
  ReserveRig rig;
  rig.record->info->bCisOption64 = 0x01;
  // A copy of the 2 boot pages only (one block each), 4 boot pages per block:
  // T = 2, the dummy pages at indexes 2 and 3.
  const qv::BootInfo b = rig.Info();
  b.bFirstStrongPageNum(4);
  b.bBitmapPageNum(0), b.bBBTblPageNum(0), b.wEccLvlTblPageNum(0);
  std::uint8_t* user = rig.record->boot->group0[qv::kBootEntryUserPage];
  for (std::size_t i = 0; i < 8; ++i) user[2 * i] = 0, user[2 * i + 1] = static_cast<std::uint8_t>(10 + i);
  // The first two reads of FS block 1 (both passes of page 0) come back damaged.
  rig.drive->AddFault(ReadFault(0x16, 1, 2, sim::FaultAction::kCorruptData));
  const auto reads = rig.drive->Counters().vendor_ops[0x16];
  const auto writes = rig.drive->Counters().vendor_ops[0x1B];
  platform::DebugCapture capture;
  ASSERT_EQ(rig.engine->DoReserveBootBlock_ByVxBitMap(), 1);
  EXPECT_TRUE(capture.Contains(
      u"[3]: [DoReserveBootBlock_ByVxBitMap] Verify fail and start to write dummy pages and verify again!\n"));
  // Native 2 passes on its third read pass; no read at once after each write.
  EXPECT_EQ(rig.Chain(), (std::vector<std::uint16_t>{2, kEmpty, 4, kEmpty}));
  // 2 blocks x 2 pages written and read once, native 2 two more reads and the
  // dummy pages 12 and 13.
  EXPECT_EQ(rig.drive->Counters().vendor_ops[0x16] - reads, 2u * 2 + 2);
  EXPECT_EQ(rig.drive->Counters().vendor_ops[0x1B] - writes, 2u * 2 + 2);
}

TEST(DgInitBootReservationTest, TheSecondGroupAfterMoreThan25FailedTests) {
  ReserveRig rig;
  const qv::BootInfo b = rig.Info();
  b.bmTwoGroup(1);
  b.bGroupOrder(0);
  b.bFirstStrongPageNum(1);
  // Each test of a group-0 block reads twice; the first 26 tests fail.
  rig.drive->AddFault(ReadFault(0x16, std::nullopt, 52));
  platform::DebugCapture capture;
  ASSERT_EQ(rig.engine->DoReserveBootBlock_ByVxBitMap(), 1);
  // Group 1 (odd native blocks, FS plane 1) from level 1 again: native 1 is FS block 0.
  EXPECT_EQ(rig.Chain(), (std::vector<std::uint16_t>{3, 5, 7, 9}));
  for (std::uint16_t n = 2; n <= 52; n += 2) EXPECT_EQ(rig.Erases(n / 2, 0), 1u) << n;
  EXPECT_EQ(rig.Erases(27, 0), 0u);  // native 54 was never tested
}

TEST(DgInitBootReservationTest, NoBlockAtAnyLevel) {
  ReserveRig rig;
  std::fill_n(rig.engine->m_pstVxBitTbl->pbTbl, rig.engine->m_nVxTblBytes, 0xFF);
  rig.engine->m_pstVxBitTbl->pbTbl[0] = 0xF3;  // natives 2 and 3 only: copy 0, nothing for copy 1
  platform::DebugCapture capture;
  EXPECT_EQ(rig.engine->DoReserveBootBlock_ByVxBitMap(), 0);
  EXPECT_TRUE(capture.Contains(u"[3]: [DoReserveBootBlock_ByVxBitMap] No Boot Block Found!!\n"));
  // What was found stays.
  EXPECT_EQ(rig.Chain(), (std::vector<std::uint16_t>{2, 3, kEmpty, kEmpty}));
}

// --- Marking ---------------------------------------------------------------------

struct MarkRig : ReserveRig {
  MarkRig() {
    _stVXBitTbl_K641& t = *engine->m_pstVxBitTbl;
    t.wGoodVxBlkCnt = 100;
    t.wBadVxBlkCnt = 0;
    for (auto& c : t.GoodBlkCntPerPlane) c = 50;
  }
  bool Marked(std::uint32_t n) { return ((engine->m_pstVxBitTbl->pbTbl[n / 8] >> (n % 8)) & 1) != 0; }
  void Root(std::size_t r, std::uint16_t fs_block, std::uint8_t plane) {
    engine->m_stRootBlk[r].bBlockHigh = static_cast<std::uint8_t>(fs_block >> 8);
    engine->m_stRootBlk[r].bBlockLow = static_cast<std::uint8_t>(fs_block);
    engine->m_stRootBlk[r].bPlane = plane;
  }
};

TEST(DgInitBootReservationTest, MarkingChainsAndRoots) {
  MarkRig rig;
  const qv::BootInfo b = rig.Info();
  b.wChainBlk(0, 2), b.wChainBlk(1, 3), b.wChainBlk(2, kEmpty), b.wChainBlk(3, 7);
  b.wChainBlk(8, 4), b.wChainBlk(9, 5), b.wChainBlk(10, 6);  // 6 is skipped with copy 0's empty entry
  b.wChainBlkHigh(0, 10), b.wChainBlkHigh(4, 11);            // block 8 of both copies
  b.wChainBlkHigh(1, 12), b.wChainBlkHigh(5, kEmpty);        // block 9: copy 1 empty ends the list
  b.wChainBlkHigh(2, 13), b.wChainBlkHigh(6, 14);
  rig.Root(0, 16, 1);  // native 33
  rig.Root(1, 17, 0);  // native 34, already bad
  rig.MarkBad(34);
  rig.Root(3, 20, 0);  // after the empty slot 2: not marked
  b.bRootBadMask(0);
  platform::DebugCapture capture;
  rig.engine->DoMarkRootBootBlkBadInVXBitmap();
  for (const std::uint32_t n : {2u, 3u, 4u, 5u, 7u, 10u, 11u, 33u, 34u}) EXPECT_TRUE(rig.Marked(n)) << n;
  for (const std::uint32_t n : {6u, 12u, 13u, 14u, 40u}) EXPECT_FALSE(rig.Marked(n)) << n;
  EXPECT_EQ(b.bRootBadMask(), 0x02);
  const _stVXBitTbl_K641& t = *rig.engine->m_pstVxBitTbl;
  EXPECT_EQ(t.wGoodVxBlkCnt, 100 - 8);  // native 34 was bad already
  EXPECT_EQ(t.wBadVxBlkCnt, 8);
  EXPECT_EQ(t.GoodBlkCntPerPlane[0], 50 - 3);  // 2, 4, 10
  EXPECT_EQ(t.GoodBlkCntPerPlane[1], 50 - 5);  // 3, 5, 7, 11, 33
  EXPECT_EQ(t.GoodBlkCntPerPlane[2], 50);
  EXPECT_TRUE(capture.Contains(u"[3]: [DoMarkRootBootBlkBadInVXBitmap] GoodVxBlkCnt before mark bad  = 100 !!\n"));
  EXPECT_TRUE(capture.Contains(
      u"[3]: [DoMarkRootBootBlkBadInVXBitmap] Root block #1(zone=0,block=17,plane=0) is original bad block\r\n"));
  EXPECT_FALSE(capture.Contains(u"Root block #0"));
  EXPECT_TRUE(capture.Contains(u"[3]: [DoMarkRootBootBlkBadInVXBitmap]VX...wGoodVxBlkCnt=92,"));
  EXPECT_TRUE(capture.Contains(u"[3]: [DoMarkRootBootBlkBadInVXBitmap]VX GoodBlkCntPerPlane[1]=45 \n"));
  EXPECT_TRUE(capture.Contains(u"[3]: [DoMarkRootBootBlkBadInVXBitmap]VX GoodBlkCntPerPlane[15]=50 \n"));
}

TEST(DgInitBootReservationTest, MarkingCountsABlockOfTheSecondCEGroupInItsGroupsEntry) {
  MarkRig rig;
  rig.engine->m_bCENum = 2;  // two CE groups of 256 native blocks
  rig.engine->DoInitializeVXBitMapAndEccLevelTbl();
  _stVXBitTbl_K641& t = *rig.engine->m_pstVxBitTbl;
  t.wGoodVxBlkCnt = 100;
  for (auto& c : t.GoodBlkCntPerPlane) c = 50;
  rig.Info().wChainBlk(0, 301);  // group 1, sub-block 1: entry 1 + 2 x 1
  rig.engine->DoMarkRootBootBlkBadInVXBitmap();
  EXPECT_TRUE(rig.Marked(301));
  EXPECT_EQ(t.GoodBlkCntPerPlane[3], 49);
  EXPECT_EQ(t.GoodBlkCntPerPlane[1], 50);
}

TEST(DgInitBootReservationTest, MarkingInRandomDummyModeAlsoMarksTheSLCTable) {
  MarkRig rig;
  rig.Info().bmRandomDummy(1);
  rig.engine->DoInitializeVXBitMapAndEccLevelTbl();
  _stVXBitTbl_K641& t = *rig.engine->m_pstVxBitTbl;
  ASSERT_NE(t.pbSLCOnlyTbl, nullptr);
  t.wGoodVxBlkCnt = 10;
  t.wGoodSLCOnlyVxBlkCnt = 10;
  t.pbSLCOnlyTbl[0] = 0x08;  // native 3 already bad in SLC mode
  rig.Info().wChainBlk(0, 2), rig.Info().wChainBlk(1, 3);
  rig.engine->DoMarkRootBootBlkBadInVXBitmap();
  EXPECT_EQ(t.pbSLCOnlyTbl[0], 0x0C);
  EXPECT_EQ(t.wGoodSLCOnlyVxBlkCnt, 9);
  EXPECT_EQ(t.wGoodVxBlkCnt, 8);
}

}  // namespace
