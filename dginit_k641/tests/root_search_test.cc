// Root locations: the ROM's candidate rows worked out by hand, the record a
// row address gives (block, plane, page, ECC level, marked, listed) and the
// ROM code version read from the controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "block_table_fixture.h"
#include "root_reader.h"
#include "root_rig.h"
#include "sim/controller_memory.h"

namespace {

using dginit_k641::testing::Geometry;
using dginit_k641::testing::QualityMap;
using dginit_k641::testing::ReadFault;
using dginit_k641::testing::TableRig;
using dginit_k641::testing::RootTestRig;
using dginit_k641::testing::SearchRig;
using dginit_k641::testing::SlotRig;
using dginit_k641::testing::kRootRow;
using dginit_k641::testing::kRootBlock;
namespace cdb = dginit_k641::cdb;
namespace rc = dginit_k641::root_candidates;

TEST(DgInitRootCandidatesTest, StandardTableRows) {
  struct Case {
    std::uint32_t c, d, row;
  };
  const Case cases[] = {
      {0, 0, 0x000000}, {0, 1, 0x00F706},   // T1, T2 and T3[0]
      {4, 0, 0x010000}, {8, 19, 0x10FF2F},  // T3[4], T3[8]
      {9, 0, 0x000400}, {9, 3, 0x0007FF},   // 4 << d / 2, minus 1 for odd d, 0xFF below
      {9, 19, 0x00FFFF},                    // 0x800 - 1 taken modulo 256
      {10, 0, 0x01F000}, {13, 19, 0x0ED0F7}, {11, 12, 0x077404},  // T4[d mod 10], T5
  };
  for (const Case& c : cases) EXPECT_EQ(rc::StandardRow(c.c, c.d), c.row) << c.c << "," << c.d;
}

TEST(DgInitRootCandidatesTest, BaListRows) {
  struct Case {
    std::uint32_t l;
    int pass;
    std::uint8_t maker;
    std::uint32_t row;
  };
  const Case cases[] = {
      {0, 0, 0, 0x000000},
      // l = 17: h = 1, e = 1, step 25, f = 282 = 0x11A, g = 0x1F + 1.
      {17, 0, 0, 0x011A00},
      {17, 1, 0, 0x011A20},  // bit 2 of f is clear already
      // l = 18: f = 307 = 0x133, g = 0x3E + 1: pass 0 clears bits 0-1, pass 1 bit 1 unless maker 4.
      {18, 0, 0, 0x013000},
      {18, 1, 2, 0x01313F},
      {18, 1, 4, 0x01333F},
      // l = 100: h = 6, e = 4, f = 4 x 0x301 + 0x2000 + 6 = 0x2C0A, bit 3 cleared; g = 196 mod 192.
      {100, 1, 0, 0x2C0204},
      // l = 113: f = 0x4608, g = 0; bit 11 cleared.
      {113, 0, 0, 0x460000},
      // l = 128: f = 0x608; OR 0x300000, bit 11 cleared.
      {128, 0, 0, 0x360000},
      // l = 144: h = 9, f = 0xC09; pass 1 clears bit 3, g = 9; OR 0xC00000.
      {144, 0, 0, 0xCC0900},
      {144, 1, 0, 0xCC0109},
  };
  for (const Case& c : cases) EXPECT_EQ(rc::BaRow(c.l, c.pass, c.maker), c.row) << c.l << "/" << c.pass;
}

// FS planes 2, one native plane, 512 physical blocks per CE: 256 FS blocks;
// 8 page bits in a row address.
struct RowRig : TableRig {
  explicit RowRig(std::uint8_t flash_type = 0x10, std::uint8_t sort_attr = 0) {
    engine = MakeFor({.fs_planes = 2, .vx_planes = 1, .zones_1p = 2, .vx_zones = 2, .card_mode0 = flash_type});
    engine->bPageBitNumber = 8;
    engine->m_bSortOutAttr = sort_attr;
    engine->DoInitializeVXBitMapAndEccLevelTbl();
    auto* t = new _stBitTbl_K641{};
    t->wTblSectorNum = 1;
    t->pbTbl = new std::uint8_t[512]();
    t->pbSLCTbl = new std::uint8_t[512]();
    engine->m_pstBitTbl = t;
    // Levels: entry 145 (the FS block of row 0x012345) 1 and 2, entry 291 (its
    // plane-inclusive block) 3 and 4, in the first and the second half.
    SetLevel(0, 145, 1), SetLevel(0x4000, 145, 2), SetLevel(0, 291, 3), SetLevel(0x4000, 291, 4);
  }
  void SetLevel(std::size_t half, std::size_t x, std::uint8_t level) {
    std::uint8_t& b = engine->m_pbEccLevelTbl[half + x / 2];
    b = static_cast<std::uint8_t>(x % 2 == 0 ? (b & 0xF0) | level : (b & 0x0F) | (level << 4));
  }
  std::unique_ptr<CDgInitK641> engine;
};

constexpr std::uint32_t kRow = 0x012345;  // block address 0x123 = 291: FS block 145, plane 1, page 0x45

TEST(DgInitRootCandidatesTest, ARecordFromARowAddressByteForByte) {
  RowRig rig;
  rig.engine->m_pstVxBitTbl->pbTbl[291 / 8] |= 1u << (291 % 8);  // native (1 + 2 x 145) / 1
  const qv::BootInfo b = rig.Info();
  b.wUserPageNum(4);
  std::uint8_t* user = rig.record->boot->group0[qv::kBootEntryUserPage];
  user[6] = 0x00, user[7] = 0x45;  // entry 3
  const _RootBlkStatus_K641 r = rig.engine->ChangeBlockType(kRow);
  std::uint8_t bytes[21];
  std::memcpy(bytes, &r, sizeof bytes);
  const std::uint8_t expected[21] = {1, 0, 0, 0,  1,    0,    0, 0, 0,    0,   145,
                                     1, 0x45, 0, 0, 0, 0x45, 0x23, 0x01, 0x00, 3};
  EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 21), std::vector<std::uint8_t>(expected, expected + 21));
  b.wUserPageNum(3);  // entry 3 no longer counts
  EXPECT_EQ(int{rig.engine->ChangeBlockType(kRow).xListed}, 0);
  EXPECT_EQ(int{rig.engine->ChangeBlockType(kRow - 1).xMarked}, 1);  // the same block, page 0x44
  EXPECT_EQ(int{rig.engine->ChangeBlockType(kRow - 0x100).xMarked}, 0);  // plane 0 of FS block 145
}

TEST(DgInitRootCandidatesTest, TheStrongPageTableListsAPageByItsLow10Bits) {
  RowRig rig;
  const qv::BootInfo b = rig.Info();
  b.bmHiddenPageMode(1);
  b.wStrongPageNum(2);
  std::uint8_t* strong = rig.record->boot->group0[qv::kBootEntryStrongPage];
  strong[0] = 0x04, strong[1] = 0x45;  // bit 10 set: not this page
  EXPECT_EQ(int{rig.engine->ChangeBlockType(kRow).xListed}, 0);
  strong[2] = 0x08, strong[3] = 0x45;  // bit 11 only above the low 10 bits
  EXPECT_EQ(int{rig.engine->ChangeBlockType(kRow).xListed}, 1);
}

TEST(DgInitRootCandidatesTest, ABlockBeyondTheFlash) {
  RowRig rig;
  // Block address 512: FS block 256 of a CE with 256.
  const _RootBlkStatus_K641 r = rig.engine->ChangeBlockType(0x020000);
  EXPECT_EQ(int{r.xMarked}, 1);
  EXPECT_EQ(int{r.xListed}, 0);
  EXPECT_EQ(r.bEccLevel, 0xAB);
  EXPECT_EQ(r.FsBlock(), 256);
  EXPECT_EQ(rig.engine->ChangeBlockType(0x01FF00).bEccLevel, 0);  // FS block 255, plane 1: inside
}

TEST(DgInitRootCandidatesTest, TheECCLevelOfTheFourCases) {
  struct Case {
    const char* name;
    std::uint8_t flash_type, sort_attr;
    std::function<void(std::uint8_t* slc)> slc;
    std::uint8_t level;
  };
  const std::vector<Case> cases = {
      {"other flash: entry of the plane-inclusive block", 0x10, 0x08, [](std::uint8_t*) {}, 3},
      {"3D flash, no 8LC: entry of the FS block", 0x40, 0x00, [](std::uint8_t*) {}, 1},
      {"3D flash, 8LC without bit 4, SLC bits 0 and 4 set: first half", 0x40, 0x08,
       [](std::uint8_t* s) { s[2 * 145 + 1] = 0x11; }, 1},
      {"3D flash, 8LC without bit 4, one SLC bit: second half", 0x40, 0x08,
       [](std::uint8_t* s) { s[2 * 145 + 1] = 0x10; }, 2},
      {"3D flash, 8LC with bit 4, odd block's bit set: first half", 0x40, 0x18,
       [](std::uint8_t* s) { s[2 * 145] = 0x10; }, 3},
      {"3D flash, 8LC with bit 4, odd block's bit clear: second half", 0x40, 0x18,
       [](std::uint8_t* s) { s[2 * 145] = 0x01; }, 4},
      {"3D flash, bit 4 without bit 3", 0x40, 0x10, [](std::uint8_t*) {}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RowRig rig(c.flash_type, c.sort_attr);
    c.slc(rig.engine->m_pstBitTbl->pbSLCTbl);
    EXPECT_EQ(rig.engine->ChangeBlockType(kRow).bEccLevel, c.level);
  }
}

TEST(DgInitRootCandidatesTest, TheRomCodeVersion) {
  TableRig rig;
  auto engine = rig.Make();
  rig.drive->WithState([](sim::DriveState& s) { s.memory.SetByte(0, sim::mem::kModel, 0x12); });
  EXPECT_EQ(engine->GetRomCodeVersion(), 0x12);
  // Both reads of the memory command fail (one retry after a pause).
  rig.drive->AddFault(ReadFault(0x00, std::nullopt, 2));
  EXPECT_EQ(engine->GetRomCodeVersion(), 0);
}

}  // namespace

TEST(DgInitRootTestTest, OneLocationByItsFrameAndAttempts) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> worn;  // bit errors of the root page's frames 0, 1, 2, ...
    std::uint32_t failed_reads;      // of the first reads of the location
    int result;
    std::uint8_t value;
    std::uint32_t erases, writes, reads;
  };
  const std::vector<Case> cases = {
      // Filler at pages 0, 1 and 3, the page at 2; erased before and after.
      {"clean", {}, 0, 1, 0, 2, 4, 1},
      // Frame 0 is worse, but the location's frame is 2: status byte 34.
      {"a noisy frame at column 0x800", {30, 0, 17}, 0, 1, 17, 2, 4, 1},
      // The second attempt erases again and writes only the page.
      {"a failing first attempt", {}, 1, 1, 0, 3, 5, 2},
      {"two failing attempts", {}, 2, 0, 70, 3, 5, 2},
      {"the location's frame undecodable", {0, 0, 200}, 0, 0, 70, 3, 5, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RootTestRig rig;
    if (!c.worn.empty()) QualityMap(*rig.drive).Frames(kRootRow, c.worn);
    if (c.failed_reads != 0) rig.drive->AddFault(ReadFault(cdb::kReadPhysical, kRootRow, c.failed_reads));
    const auto writes = rig.Op(cdb::kWritePhysical), reads = rig.Op(cdb::kReadPhysical);
    std::uint16_t block = 0;
    std::uint8_t value = 0;
    EXPECT_EQ(rig.engine->DoBlockTestForRoot(rig.location, &block, 3, 70, &value), c.result);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(block, 11);
    EXPECT_EQ(rig.Erases(), c.erases);
    EXPECT_EQ(rig.Op(cdb::kWritePhysical) - writes, c.writes);
    EXPECT_EQ(rig.Op(cdb::kReadPhysical) - reads, c.reads);
    EXPECT_FALSE(rig.drive->WithState([](sim::DriveState& s) { return s.nand.IsProgrammed({kRootBlock, 2}); }));
  }
}

TEST(DgInitRootTestTest, ABlockPastTheBitmapIsNotTested) {
  RootTestRig rig;
  rig.engine->m_pstBitTbl->wTblSectorNum = 0;  // no block address below 512 x 0
  const auto calls = rig.host->CommandCalls();
  std::uint16_t block = 0;
  std::uint8_t value = 0;
  EXPECT_EQ(rig.engine->DoBlockTestForRoot(rig.location, &block, 3, 70, &value), 0);
  EXPECT_EQ(block, 11);
  EXPECT_EQ(value, 70);
  EXPECT_EQ(rig.host->CommandCalls(), calls);
}

TEST(DgInitRootSearchTest, TheFirstFourPassingLocationsOfTheTable) {
  SearchRig rig;
  platform::DebugCapture capture;
  EXPECT_EQ(rig.engine->DoSearchRootBlock(0), 1);
  // d = 2 names the block and plane of d = 0 and is never tested.
  EXPECT_EQ(rig.Rows(), (std::vector<std::uint32_t>{0x000000, 0x00F706, 0x007380, 0x00FFC0}));
  EXPECT_TRUE(capture.Contains(u"[3]: [DoAssignRootBootBlkUseInitCode] Valid candidate 4\n"));
  EXPECT_EQ(rig.Op(cdb::kReadPhysical), 4u);
}

TEST(DgInitRootSearchTest, ANoisyLocationWaitsForItsThreshold) {
  SearchRig rig;
  // Candidate d = 1 (row 0x00F706, block 123 plane 1 page 6) reads with 20 bit
  // errors: above 8 + 8, it keeps a slot from the second on until the
  // threshold reaches 16.
  QualityMap(*rig.drive).Noisy(0x00F706, 20);
  platform::DebugCapture capture;
  EXPECT_EQ(rig.engine->DoSearchRootBlock(0), 1);
  EXPECT_TRUE(capture.Contains(
      u"[3]: [DoAssignRootBootBlkUseInitCode] Candidate 2 of 4 Passed but does not match ecc level\n"));
  EXPECT_EQ(rig.Rows(), (std::vector<std::uint32_t>{0x000000, 0x007380, 0x00FFC0, 0x003140}));
}

TEST(DgInitRootSearchTest, OnePassingLocationIsNotEnough) {
  SearchRig rig;
  // Every physical read but the first fails.
  sim::FaultRule rule = ReadFault(cdb::kReadPhysical, std::nullopt, 0);
  rule.skip = 1;
  rig.drive->AddFault(rule);
  platform::DebugCapture capture;
  EXPECT_EQ(rig.engine->DoSearchRootBlock(0), 0);
  EXPECT_TRUE(capture.Contains(u"[3]: [DoAssignRootBootBlkUseInitCode] Valid candidate 1 less than minimum "
                               u"requirement 2, return NO_ROOT_BLOCK_FOUND\n"));
  EXPECT_EQ(std::uint32_t{rig.engine->m_stRootBlk[0].dwRow}, 0u);
  EXPECT_TRUE(rig.engine->m_stRootBlk[1].Empty());
}

TEST(DgInitRootSearchTest, AStopAtTheProgressCall) {
  SearchRig rig;
  rig.host->StopAtProgressCall(rig.host->ProgressCalls() + 2);  // before the first test
  EXPECT_EQ(rig.engine->DoSearchRootBlock(0), 0);
  EXPECT_EQ(rig.engine->m_stStatus.xResult, 0);
  EXPECT_EQ(rig.engine->m_stStatus.bStep, 8);
  EXPECT_EQ(rig.engine->m_stStatus.bErrorCode, 2);
  EXPECT_EQ(rig.Op(cdb::kReadPhysical), 0u);
}

TEST(DgInitRootSearchTest, ListedPagesOnlyAndTheIgnoreRBColumns) {
  SearchRig rig;
  const qv::BootInfo b = rig.Info();
  b.bmIgnoreRB(1);                // one column per d: (d mod 4) x 0x400
  b.bFS_Card_Mode()[3] |= 0x02;  // only pages of the user table (0-3)
  EXPECT_EQ(rig.engine->DoSearchRootBlock(0), 1);
  // d = 6 0x00FF00 (page 0), d = 15 0x00EF01 (page 1), d = 16 0x007F00 (page 0).
  EXPECT_EQ(rig.Rows(), (std::vector<std::uint32_t>{0x000000, 0x00FF00, 0x00EF01, 0x007F00}));
  std::vector<std::uint16_t> columns;
  for (const auto& r : rig.engine->m_stRootBlk)
    columns.push_back(static_cast<std::uint16_t>(r.bColumn[0] << 8 | r.bColumn[1]));
  EXPECT_EQ(columns, (std::vector<std::uint16_t>{0, 0x800, 0xC00, 0}));
}

TEST(DgInitRootSlotTest, SearchesAndStoresTheRootWords) {
  SlotRig rig;
  platform::DebugCapture capture;
  rig.engine->DoAssignRootBootBlkUseInitCode(nullptr);
  EXPECT_EQ(rig.Rows(), (std::vector<std::uint32_t>{0x000000, 0x00F706, 0x007380, 0x00FFC0}));
  // Row >> 8 page bits, low byte first.
  EXPECT_EQ(rig.RootWords(), (std::vector<std::uint16_t>{0x0000, 0x00F7, 0x0073, 0x00FF}));
  EXPECT_EQ(rig.Info().bytes()[290], 0x10);
  EXPECT_TRUE(capture.Contains(
      u"[3]: [DoAssignRootBootBlkUseInitCode] End DoAssignRootBootBlkUseInitCode process!@@"));
  EXPECT_EQ(rig.engine->m_stStatus.xResult, 1);
  EXPECT_TRUE(capture.Contains(u"[3]: [DoAssignRootBootBlkUseInitCode] End search boot process!@@"));
}

TEST(DgInitRootSlotTest, AReMPWithTheSameRomRestoresTheEarlierSlots) {
  SlotRig rig;
  rig.engine->m_enMPInitialState = 1;
  rig.engine->m_bEarlierRomCodeVersion = 0x10;
  // Two slots kept; the others were never filled.
  rig.engine->m_stEarlierRootBlk[0] = rig.engine->ChangeBlockType(0x00F706);
  rig.engine->m_stEarlierRootBlk[1] = rig.engine->ChangeBlockType(0x003140);
  const auto erases = rig.Op(cdb::kEraseFS), writes = rig.Op(cdb::kWritePhysical), reads = rig.Op(cdb::kReadPhysical);
  EXPECT_EQ(rig.engine->DoAssignRootBootBlkUseInitCode(nullptr).xResult, 1);
  EXPECT_EQ(rig.Rows(), (std::vector<std::uint32_t>{0x00F706, 0x003140, 0, 0}));
  // An unfilled slot stores 0xFFFF, where the readers of the root words stop.
  EXPECT_EQ(rig.RootWords(), (std::vector<std::uint16_t>{0x00F7, 0x0031, 0xFFFF, 0xFFFF}));
  EXPECT_EQ(rig.Op(cdb::kEraseFS), erases);
  EXPECT_EQ(rig.Op(cdb::kWritePhysical), writes);
  EXPECT_EQ(rig.Op(cdb::kReadPhysical), reads);
}

TEST(DgInitRootSlotTest, AReMPWithoutSortingTableSkipsTheEarlierSystemsBlocks) {
  // The block of the search's second row (FS block 0x7B, plane 1) holds the
  // earlier system's root location 0 in a ReMP without sorting table (state 3),
  // or the imported sorting table: the search passes it by and its root test
  // never erases it.
  struct Case {
    const char* name;
    int state, imported;
    bool skipped;
    const char16_t* line;
  };
  const Case cases[] = {
      {"state 3", 3, 0, true, u"[3]: [Skip Root Block] bMixIdx=0x00, FsZone=0x00, FsBlock=0x7B, FsPlane=0x01\n"},
      {"an imported sorting table", 0, 1, true,
       u"[3]: [Skip Sorting Table Block] bMixIdx=0x00, FSZone=0x00, FSBlock=0x7B, FSPlane=0x01\r\n"},
      {"a first production", 0, 0, false, nullptr},
  };
  constexpr std::uint32_t kEarlierRow = 0x00F706;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlotRig rig;
    rig.engine->m_enMPInitialState = c.state;
    rig.engine->m_enSortingTableExist = c.imported;
    const _RootBlkStatus_K641 earlier = rig.engine->ChangeBlockType(kEarlierRow);
    SystemBlkInfo& info = rig.engine->m_stSysBlkInfo[0];
    if (c.state == 3) {
      std::memcpy(info.stRoot[0].data(), &earlier, SystemBlkInfo::kRootBytes);
      info.bRootCnt = 1;
    } else {
      info.bSortTbl[0] = {0x00, 0x00, 0x7B, 0x00, 0x00, 0x00, 0x01, 0x00};  // zone, block; plane in byte 6
    }
    const sim::PhysBlock block = dginit_k641::testing::BlockOf(*rig.drive, earlier);
    const auto erases = [&]() { return rig.drive->WithState([&](sim::DriveState& s) { return s.nand.EraseCount(block); }); };
    const std::uint32_t before = erases();
    platform::DebugCapture capture;
    EXPECT_EQ(rig.engine->DoAssignRootBootBlkUseInitCode(nullptr).xResult, 1);
    const std::vector<std::uint32_t> rows = rig.Rows();
    EXPECT_EQ(std::find(rows.begin(), rows.end(), kEarlierRow) == rows.end(), c.skipped);
    if (c.skipped) {
      EXPECT_EQ(rows, (std::vector<std::uint32_t>{0x000000, 0x007380, 0x00FFC0, 0x003140}));
      EXPECT_EQ(erases(), before);
      EXPECT_TRUE(capture.Contains(c.line));
    } else {
      EXPECT_GT(erases(), before);
    }
  }
}

TEST(DgInitRootSlotTest, AFailedTranslationSwitchEndsTheSlotWithItsError) {
  struct Case {
    const char* name;
    std::uint8_t op;
    std::uint8_t error;
  };
  // The drive starts with the translation bit clear: switching it off reads
  // only, switching it on writes.
  const Case cases[] = {{"off: the read fails", cdb::kReadMemory, DG_CMD_READ_MEM_FAIL},
                        {"on: the write fails", cdb::kWriteMemory, DG_CMD_WRITE_MEM_FAIL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlotRig rig;
    sim::FaultRule rule;
    rule.op = c.op;
    rule.address = 0xC8A8;
    rule.times = 0;
    rig.drive->AddFault(rule);
    // The slot returns the status it leaves.
    const _stDll_Status_K641 s = rig.engine->DoAssignRootBootBlkUseInitCode(nullptr);
    EXPECT_EQ(s.xResult, 0);
    EXPECT_EQ(s.bStep, STEP_FUNCTION_SCAN);
    EXPECT_EQ(s.bErrorCode, c.error);
    EXPECT_EQ(rig.engine->m_stStatus.bErrorCode, c.error);
  }
}

TEST(DgInitRootSlotTest, AStopAtEachProgressCall) {
  std::uint32_t calls = 0;
  {
    SlotRig clean;
    const auto before = clean.host->ProgressCalls();
    ASSERT_EQ(clean.engine->DoAssignRootBootBlkUseInitCode(nullptr).xResult, 1);
    calls = static_cast<std::uint32_t>(clean.host->ProgressCalls() - before);
  }
  // 0.2, the search's 0.3 calls, 0.5 and 0.6: a stop at any of them.
  ASSERT_GT(calls, 3u);
  for (std::uint32_t at = 1; at <= calls; ++at) {
    SCOPED_TRACE(at);
    SlotRig rig;
    rig.host->StopAtProgressCall(rig.host->ProgressCalls() + at);
    EXPECT_EQ(rig.engine->DoAssignRootBootBlkUseInitCode(nullptr).xResult, 0);
    EXPECT_EQ(rig.engine->m_stStatus.xResult, 0);
    EXPECT_EQ(rig.engine->m_stStatus.bStep, STEP_FUNCTION_SCAN);
    EXPECT_EQ(rig.engine->m_stStatus.bErrorCode, DG_USER_STOP);
  }
}

TEST(DgInitRootSlotTest, LaterRomVersionsAndTheTimedSearchMark) {
  struct Case {
    const char* name;
    int skip;
    std::uint8_t byte1020;
  };
  const Case cases[] = {{"the timed search first", 0, 0xAA}, {"the list search only", 0x10, 0x5A}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlotRig rig;
    rig.engine->m_bCtrlRevision = 0x12;
    rig.engine->m_bSkipDgFlag = c.skip;
    rig.Info().bytes()[1020] = 0x5A;
    platform::DebugCapture capture;
    EXPECT_EQ(rig.engine->DoAssignRootBootBlkUseInitCode(nullptr).xResult, 1);
    EXPECT_EQ(rig.Info().bytes()[1020], c.byte1020);
    EXPECT_EQ(capture.Contains(u"[3]: [DoAssignRootBootBlkUseInitCode] AA Version can use!"), c.skip == 0);
    EXPECT_TRUE(capture.Contains(u"[3]: [DoAssignRootBootBlkUseInitCode] (0x00,0x00,0x00) dwTmp  = 0x00 !!\n"));
  }
}

TEST(DgInitRootSearchTest, TheTimedSearchEndsAfter300Seconds) {
  struct Case {
    const char* name;
    int timed;
    platform::Millis per_call;  // fake time of each progress call
    bool all_tested;
  };
  const Case cases[] = {{"untimed, slow", 0, platform::Millis(100'000), true},
                        {"timed, fast", 1, platform::Millis(0), true},
                        {"timed, slow", 1, platform::Millis(100'000), false}};
  std::uint64_t all = 0;
  {
    SearchRig rig;
    rig.drive->AddFault(ReadFault(cdb::kReadPhysical, std::nullopt, 0));  // every location fails
    EXPECT_EQ(rig.engine->DoSearchRootBlock(0), 0);
    all = rig.Op(cdb::kReadPhysical);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SearchRig rig;
    rig.drive->AddFault(ReadFault(cdb::kReadPhysical, std::nullopt, 0));
    rig.host->on_progress = [&](float) { rig.clock.Advance(c.per_call); };
    EXPECT_EQ(rig.engine->DoSearchRootBlock(c.timed), 0);
    EXPECT_EQ(rig.Op(cdb::kReadPhysical) == all, c.all_tested);
    if (!c.all_tested) {
      EXPECT_GT(rig.Op(cdb::kReadPhysical), 0u);
    }
  }
}

namespace {

// Two root slots: FS block 0 plane 0 page 0 and block 123 plane 1 page 6; the
// user page table holds pages 0-3.
struct ExtraRig : SlotRig {
  ExtraRig() {
    for (auto& r : engine->m_stRootBlk) r = _RootBlkStatus_K641{};
    for (const std::uint32_t row : {0x000000u, 0x00F706u}) {
      _RootBlkStatus_K641 r = engine->ChangeBlockType(row);
      r.bColumn[0] = r.bColumn[1] = 0;
      engine->m_stRootBlk[row == 0 ? 0 : 1] = r;
    }
  }
  std::vector<std::uint8_t> Bytes(std::size_t at, std::size_t n) {
    const std::uint8_t* raw = Info().bytes().data();
    return {raw + at, raw + at + n};
  }
};

}  // namespace

TEST(DgInitExtraCodePageTest, FirstGoodPageElseTheBestOfTheBlock) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> block0_errors;  // of block 0's pages 1, 2 and 3
    std::vector<std::uint8_t> address0;       // BootInfo 406-410
  };
  const std::vector<Case> cases = {
      {"clean: the first page", {0, 0, 0}, {0x00, 0x00, 0x01, 0x00, 0x00}},
      {"page 2 below 16", {20, 15, 3}, {0x00, 0x00, 0x02, 0x00, 0x00}},
      {"none below 16: the best", {30, 20, 25}, {0x00, 0x00, 0x02, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExtraRig rig;
    QualityMap map(*rig.drive);
    for (std::uint32_t p = 1; p <= 3; ++p) map.Noisy(p, c.block0_errors[p - 1]);  // rows 1-3: block 0's pages
    platform::DebugCapture capture;
    EXPECT_EQ(rig.engine->DoSearchExtraCodePageByRootBlock(), 1);
    EXPECT_EQ(rig.Bytes(406, 5), c.address0);
    // Block 123 plane 1 is FS-plane block 247: its page 0, row 0x00F700.
    EXPECT_EQ(rig.Bytes(411, 5), (std::vector<std::uint8_t>{0x00, 0xF7, 0x00, 0x00, 0x00}));
    EXPECT_EQ(rig.Info().bytes()[95], 3);
    EXPECT_EQ(rig.Info().bytes()[78], 0x90);
    EXPECT_TRUE(capture.Contains(u"[3]: [DoSearchExtraCodePageByRootBlock] Valid candidate 2\n"));
  }
}

// On 3D flash the strong pages carry flags above their low 10 bits (bit 10 on
// the pages of a word line's upper levels): the page in the row address is the
// low 10 bits, so the extra code stays in the root page's own block.
TEST(DgInitExtraCodePageTest, On3DFlashTheStrongPagesCountByTheirLow10Bits) {
  ExtraRig rig;
  const qv::BootInfo b = rig.Info();
  b.bFS_Card_Mode()[0] = 0x82;  // flash type 8: 3D
  b.bmHiddenPageMode(1);
  b.wStrongPageNum(3);
  std::uint8_t* strong = rig.record->boot->group0[qv::kBootEntryStrongPage];
  const std::uint8_t entries[] = {0x00, 0x00, 0x04, 0x03, 0x00, 0x06};  // pages 0, 3 (flagged), 6
  std::copy(std::begin(entries), std::end(entries), strong);
  EXPECT_EQ(rig.engine->DoSearchExtraCodePageByRootBlock(), 1);
  // Block 0 page 3, row 0x000003; block 123 plane 1 (row 0x00F7xx) page 0, its root page 6 skipped.
  EXPECT_EQ(rig.Bytes(406, 5), (std::vector<std::uint8_t>{0x00, 0x00, 0x03, 0x00, 0x00}));
  EXPECT_EQ(rig.Bytes(411, 5), (std::vector<std::uint8_t>{0x00, 0xF7, 0x00, 0x00, 0x00}));
}

TEST(DgInitExtraCodePageTest, NoPassingPageFails) {
  ExtraRig rig;
  rig.drive->AddFault(ReadFault(cdb::kReadPhysical, std::nullopt, 0));
  platform::DebugCapture capture;
  EXPECT_EQ(rig.engine->DoSearchExtraCodePageByRootBlock(), 0);
  EXPECT_EQ(rig.Info().bytes()[78], 0x90);
  EXPECT_TRUE(capture.Contains(u"[3]: [DoSearchExtraCodePageByRootBlock] Valid candidate 0 less than minimum "
                               u"requirement 1, return NO_ROOT_BLOCK_FOUND\n"));
}

TEST(DgInitRootSlotTest, OnePassingLocationFailsTheSlot) {
  for (const int ignore_rb : {0, 1}) {
    SCOPED_TRACE(ignore_rb);
    SlotRig rig;
    rig.Info().bmIgnoreRB(static_cast<std::uint8_t>(ignore_rb));
    sim::FaultRule rule = ReadFault(cdb::kReadPhysical, std::nullopt, 0);
    rule.skip = 1;  // every physical read but the first fails
    rig.drive->AddFault(rule);
    EXPECT_EQ(rig.engine->DoAssignRootBootBlkUseInitCode(nullptr).xResult, 0);
    EXPECT_EQ(rig.engine->m_stStatus.bStep, STEP_FUNCTION_SCAN);
    EXPECT_EQ(rig.engine->m_stStatus.bErrorCode, ignore_rb != 0 ? 42 : 8);
  }
}

TEST(DgInitRootSetupTest, WritesTheSetupDataAndTheBitmap) {
  RootTestRig rig;
  rig.engine->m_bEraseCnt = 3;
  rig.engine->m_bProgramCnt = 5;
  rig.engine->m_bWorkAroundEraseFlag = 1;
  const qv::BootInfo b = rig.Info();
  b.bmIgnoreRB(1);
  b.bytes()[492] = 0x02;
  if (rig.engine->m_pnHostFlag != nullptr) *rig.engine->m_pnHostFlag = 0;
  rig.engine->m_pstBitTbl->pbTbl[0] = 0x81;
  rig.engine->m_pstBitTbl->pbTbl[1] = 0x7E;
  const std::uint32_t blocks = rig.engine->GetPhysicalBlkCntPerCE();
  int flag = 0;
  EXPECT_EQ(rig.engine->DoSetupInitSearchRoot(&flag), 1);
  std::vector<std::uint8_t> head(5), bitmap(8192);
  rig.drive->WithState([&](sim::DriveState& s) {
    for (std::uint16_t i = 0; i < 5; ++i) head[i] = s.memory.Byte(2, static_cast<std::uint16_t>(0x800 + i));
    for (std::uint16_t i = 0; i < 8192; ++i) bitmap[i] = s.memory.Byte(2, static_cast<std::uint16_t>(0x1800 + i));
  });
  // Test mode: bit 0 from byte 492, bit 2 the erase work-around, bit 4 ignore R/B.
  EXPECT_EQ(head, (std::vector<std::uint8_t>{0x15, static_cast<std::uint8_t>(blocks >> 8),
                                             static_cast<std::uint8_t>(blocks), 3, 5}));
  EXPECT_EQ(bitmap[0], 0x81);
  EXPECT_EQ(bitmap[1], 0x7E);
  EXPECT_EQ(bitmap[2], 0x00);
  const std::size_t length = (blocks + 7) / 8;
  ASSERT_LT(length, 2048u);  // the FS table holds 4 sectors
  EXPECT_EQ(bitmap[length - 1], 0x00);
  EXPECT_EQ(bitmap[length], 0xFF);
  EXPECT_EQ(bitmap[8191], 0xFF);
  EXPECT_EQ(rig.engine->m_pstVxBitTbl, nullptr);
}

TEST(DgInitRootTestTest, N28ReadsThePageBackAtOnce) {
  struct Case {
    const char* name;
    std::uint32_t skip, times;  // of the location's physical reads that fail
    int result;
    std::uint32_t erases, reads;
  };
  const Case cases[] = {
      // The read at once passes: a failing second read does not matter.
      {"the later read fails", 1, 1, 1, 2, 2},
      {"clean", 0, 0, 1, 2, 2},
      // Both reads of the first attempt fail: the second attempt passes.
      {"the first attempt fails", 0, 2, 1, 3, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RootTestRig rig;
    rig.engine->m_szMPBinFileName = u"MP_58201DE1H_x.bin";
    ASSERT_EQ(rig.engine->DoCheckN28Flash(), 1);
    if (c.times != 0) {
      sim::FaultRule rule = ReadFault(cdb::kReadPhysical, kRootRow, c.times);
      rule.skip = c.skip;
      rig.drive->AddFault(rule);
    }
    const auto reads = rig.Op(cdb::kReadPhysical);
    std::uint16_t block = 0;
    std::uint8_t value = 0;
    EXPECT_EQ(rig.engine->DoBlockTestForRoot(rig.location, &block, 3, 70, &value), c.result);
    EXPECT_EQ(rig.Erases(), c.erases);
    EXPECT_EQ(rig.Op(cdb::kReadPhysical) - reads, c.reads);
  }
}

TEST(DgInitFsBlockTestTest, PagesPassOnlyOnTheirFirstReadBack) {
  struct Case {
    const char* name;
    std::uint32_t skip, times;        // FS reads that fail
    std::uint8_t noisy;               // bit errors of page 2's frames, 0: none
    int result;
    std::uint32_t writes, reads;
    const char16_t* line;
  };
  const Case cases[] = {
      {"clean", 0, 0, 0, 1, 3, 3, u"[3]: [FSBlockTest]1 time...Ecc Status OK at page 3!\n"},
      {"the second read fails", 1, 1, 0, 0, 2, 2, u"[3]: [FSBlockTest]1 time...ReadFSPageData() - FAIL !\n"},
      {"page 2 undecodable: read once more for the log", 0, 0, 200, 0, 2, 3,
       u"[3]: [FSBlockTest]2 time...Compare data - FAIL !\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RootTestRig rig;
    rig.Info().bFS_SectorPerPlane(8);  // pages of 4 KB and the status sector
    const sim::PhysBlock block{0, 0, 40};
    if (c.times != 0) {
      sim::FaultRule rule = ReadFault(cdb::kReadFS, std::nullopt, c.times);
      rule.skip = c.skip;
      rig.drive->AddFault(rule);
    }
    if (c.noisy != 0)
      rig.drive->WithState([&](sim::DriveState& s) { s.nand.SetWornBitErrors(sim::PhysPage{block, 2}, {c.noisy, c.noisy, c.noisy, c.noisy}); });
    const auto writes = rig.Op(cdb::kWriteFS), reads = rig.Op(cdb::kReadFS);
    platform::DebugCapture capture;
    EXPECT_EQ(rig.engine->FSBlockTest(0, 0, 40, 1, 4), c.result);
    EXPECT_EQ(rig.Op(cdb::kWriteFS) - writes, c.writes);
    EXPECT_EQ(rig.Op(cdb::kReadFS) - reads, c.reads);
    EXPECT_EQ(rig.drive->WithState([&](sim::DriveState& s) { return s.nand.EraseCount(block); }), 2u);
    EXPECT_TRUE(capture.Contains(c.line));
  }
}

TEST(DgInitFsBlockTestTest, SectorsPerPlaneBeyondOneTransferFailWithoutFlashWork) {
  RootTestRig rig;
  rig.Info().bFS_SectorPerPlane(0xFF);
  const auto writes = rig.Op(cdb::kWriteFS), reads = rig.Op(cdb::kReadFS);
  const sim::PhysBlock block{0, 0, 40};
  EXPECT_EQ(rig.engine->FSBlockTest(0, 0, 40, 1, 4), 0);
  EXPECT_EQ(rig.Op(cdb::kWriteFS), writes);
  EXPECT_EQ(rig.Op(cdb::kReadFS), reads);
  EXPECT_EQ(rig.drive->WithState([&](sim::DriveState& s) { return s.nand.EraseCount(block); }), 0u);
}

TEST(DgInitRootSlotTest, ListedRootPagesAlsoGetExtraCodePages) {
  SlotRig rig;
  rig.Info().bFS_Card_Mode()[3] |= 0x02;
  rig.record->info->bCisOption64 = 0;
  EXPECT_EQ(rig.engine->DoAssignRootBootBlkUseInitCode(nullptr).xResult, 1);
  EXPECT_EQ(rig.record->info->bCisOption64 & 0x04, 0x04);
  EXPECT_EQ(rig.Info().bytes()[78], 0x90);
  EXPECT_EQ(rig.Info().bytes()[95], 3);
  // The first slot is row 0 (block 0, page 0): its extra page is page 1.
  EXPECT_EQ(std::uint32_t{rig.engine->m_stRootBlk[0].dwRow}, 0u);
  const std::uint8_t* raw = rig.Info().bytes().data();
  EXPECT_EQ((std::vector<std::uint8_t>{raw + 406, raw + 411}), (std::vector<std::uint8_t>{0x00, 0x00, 0x01, 0x00, 0x00}));
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// The engine's bad-column table with two sections: plane 0 holds 3 entries
// (5, a sector index at 0x10, the end), plane 1 from entry 3 on holds 6 (a
// sector index at 0, 10, the range 0x14-0x16, a sector index at 1,300, the
// end). Type bits of entries 1, 3 and 7. BootInfo 512-1015 and the two-byte
// buffer start filled with junk so clearing shows.
struct BootCopyRig : SlotRig {
  BootCopyRig() {
    std::uint8_t* so = engine->m_bSortOutBuf;
    const Bytes lengths = {0x00, 0x03, 0x00, 0x06};
    std::copy(lengths.begin(), lengths.end(), so + 0x850);
    const Bytes entries = {0x05, 0x00, 0x10, 0x00, 0xFF, 0xFF,                                      // plane 0
                           0x00, 0x00, 0x0A, 0x00, 0x14, 0x80, 0x16, 0x00, 0x14, 0x05, 0xFF, 0xFF};  // plane 1
    std::copy(entries.begin(), entries.end(), so + 0x1700);
    so[0x1F00] = 0x8A;
    so[0x1F01] = 0xFE;  // entries 9-15: beyond both sections
    std::uint8_t* raw = Info().bytes().data();
    std::fill(raw + 512, raw + 1016, 0xEE);
    std::fill(std::begin(engine->m_bTwoByteBCBuf), std::end(engine->m_bTwoByteBCBuf), 0xCC);
  }
  Bytes Area(std::size_t at, std::size_t n) {
    const std::uint8_t* raw = Info().bytes().data();
    return {raw + at, raw + at + n};
  }
  Bytes Buffer(std::size_t at, std::size_t n) const {
    return {engine->m_bTwoByteBCBuf + at, engine->m_bTwoByteBCBuf + at + n};
  }
};

// `head` then zeros to `size` bytes.
Bytes Padded(Bytes head, std::size_t size) {
  head.resize(size, 0);
  return head;
}

}  // namespace

TEST(DgInitRootSlotTest, TheBootCopyOfTheBadColumnTable) {
  const Bytes plane1 = {0x00, 0x00, 0x0A, 0x00, 0x14, 0x80, 0x16, 0x00, 0x14, 0x05, 0xFF, 0xFF};
  struct Case {
    const char* name;
    std::uint8_t fs_planes, boot_plane;
    int sector_index, use_max_ecc;
    Bytes entries, bits;
  };
  const Case cases[] = {
      {"two planes: plane 1", 2, 1, 0, 1, plane1, {0x11}},
      {"two planes: byte 305 masked by 1", 2, 3, 0, 1, plane1, {0x11}},
      {"one plane: always plane 0", 1, 1, 0, 1, {0x05, 0x00, 0x10, 0x00, 0xFF, 0xFF}, {0x02}},
      {"sector index without the max-ECC flag: a plain copy", 2, 1, 1, 0, plane1, {0x11}},
      // Max ECC (124 parity bytes), one column a step (0x81C bit 7) on a page of
      // 2,400 bytes in page mode: columns 0-9, 11-19 and 23 on count, 1,156
      // good bytes end at 1,159, so frames start at 1,160 (0x488) and 1,160 +
      // 1,148 = 2,308 (0x904); the input's index at 1,300 is a frame byte.
      {"sector index and the max-ECC flag: rewritten for max ECC", 2, 1, 1, 1,
       {0x00, 0x00, 0x0A, 0x00, 0x14, 0x80, 0x16, 0x00, 0x88, 0x04, 0x04, 0x09, 0xFF, 0xFF},
       {0x31}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BootCopyRig rig;
    const qv::BootInfo b = rig.Info();
    b.FSPlane(c.fs_planes);
    b.bytes()[305] = c.boot_plane;
    b.bmECCMode(3);
    b.bSectorPerPage(4);
    b.bFS_SectorPerPlane(4);
    b.bytes()[186] = 0x09, b.bytes()[187] = 0x60;  // page length 2,400
    rig.engine->m_bSortOutBuf[0x81C] = 0x80;
    rig.engine->Enable_Sector_Index = c.sector_index;
    rig.engine->m_bUseMaxEccBoot = c.use_max_ecc;
    rig.engine->BuildBootBadColumnCopy();
    EXPECT_EQ(rig.Area(512, 448), Padded(c.entries, 448));
    EXPECT_EQ(rig.Area(960, 56), Padded(c.bits, 56));
    // The buffer: the 448 entry bytes, the 56 bit bytes, zeros to 512, the rest kept.
    EXPECT_EQ(rig.Buffer(0, 448), Padded(c.entries, 448));
    EXPECT_EQ(rig.Buffer(448, 64), Padded(c.bits, 64));
    EXPECT_EQ(rig.Buffer(512, 2048), Bytes(2048, 0xCC));
  }
}

TEST(DgInitRootSlotTest, TheSlotCopiesTheBadColumnTableOnlyWithTheBadColumnBit) {
  for (const int bad_columns : {0, 1}) {
    SCOPED_TRACE(bad_columns);
    BootCopyRig rig;
    const qv::BootInfo b = rig.Info();
    b.bmEnbadColumn(static_cast<std::uint8_t>(bad_columns));
    b.bytes()[305] = 1;
    EXPECT_EQ(rig.engine->DoAssignRootBootBlkUseInitCode(nullptr).xResult, 1);
    if (bad_columns == 1) {
      EXPECT_EQ(rig.Area(512, 12), (Bytes{0x00, 0x00, 0x0A, 0x00, 0x14, 0x80, 0x16, 0x00, 0x14, 0x05, 0xFF, 0xFF}));
      EXPECT_EQ(rig.Area(524, 436), Bytes(436, 0));
      EXPECT_EQ(rig.Area(960, 56), Padded({0x11}, 56));
      EXPECT_EQ(rig.Buffer(448, 2), (Bytes{0x11, 0x00}));
    } else {
      EXPECT_EQ(rig.Area(512, 504), Bytes(504, 0xEE));
      EXPECT_EQ(rig.Buffer(0, 512), Bytes(512, 0xCC));
    }
  }
}

TEST(DgInitRootSlotTest, ADriveTableWithIndexesOutOfOrderFailsTheSlot) {
  // Plane 1 of the drive's table: a sector index at 1,200 and then one at 100.
  // The rig's flash is in sector mode with ECC mode 3.
  BootCopyRig rig;
  std::uint8_t* so = rig.engine->m_bSortOutBuf;
  const Bytes lengths = {0x00, 0x03, 0x00, 0x03};
  std::copy(lengths.begin(), lengths.end(), so + 0x850);
  const Bytes entries = {0xB0, 0x04, 0x64, 0x00, 0xFF, 0xFF};
  std::copy(entries.begin(), entries.end(), so + 0x1706);
  so[0x1F00] = 0x1A;
  so[0x1F01] = 0x00;
  const qv::BootInfo b = rig.Info();
  b.FSPlane(2);
  b.bmEnbadColumn(1);
  b.bytes()[305] = 1;
  so[0x81C] = 0x80;
  rig.engine->Enable_Sector_Index = 1;
  rig.engine->m_bUseMaxEccBoot = 1;
  rig.engine->EnableLog = 1;
  platform::DebugCapture capture;
  const _stDll_Status_K641 s = rig.engine->DoAssignRootBootBlkUseInitCode(nullptr);
  EXPECT_EQ(s.xResult, 0);
  EXPECT_EQ(s.bStep, STEP_FUNCTION_SCAN);
  EXPECT_EQ(s.bErrorCode, DG_BUILD_BOOT_DATA_FAIL);
  EXPECT_TRUE(capture.Contains(u"[3]: [BootBadColumnUseMaxEcc] Sector index 0x0064 after 0x04B0, table refused!!\n"));
  // The boot copy stays the plain copy of the drive's table.
  EXPECT_EQ(rig.Area(512, 8), Padded(entries, 8));
  // The same table without the max-ECC rewrite is copied as it is.
  BootCopyRig plain;
  std::copy(lengths.begin(), lengths.end(), plain.engine->m_bSortOutBuf + 0x850);
  std::copy(entries.begin(), entries.end(), plain.engine->m_bSortOutBuf + 0x1706);
  plain.Info().bmEnbadColumn(1);
  plain.Info().bytes()[305] = 1;
  plain.Info().FSPlane(2);
  EXPECT_EQ(plain.engine->DoAssignRootBootBlkUseInitCode(nullptr).xResult, 1);
  EXPECT_EQ(plain.Area(512, 8), Padded(entries, 8));
}

TEST(DgInitExtraCodePageTest, B27FlashWalksTheExtendedPageTables) {
  // The extended tables hold big-endian words. Block 0's slot is page 0; of
  // its listed pages 5 is noisy, so 9 wins in the user table and 0x0C, the
  // first of the strong table, with the hidden-page-mode bit. Block 123's
  // slot is page 6: the user table's page 0 (row 0xF700) is clean.
  struct Case {
    const char* name;
    const char16_t* bin;
    std::uint8_t hidden_pages;
    std::vector<std::uint8_t> address0, address1;
  };
  const std::vector<Case> cases = {
      {"B27A: the user table", u"MP_58201DF1F.bin", 0, {0x00, 0x00, 0x09, 0x00, 0x00}, {0x00, 0xF7, 0x00, 0x00, 0x00}},
      {"B27B: the strong table", u"MP_58201DF1G.bin", 1, {0x00, 0x00, 0x0C, 0x00, 0x00},
       {0x00, 0xF7, 0x0C, 0x00, 0x00}},
      // Other flash: the boot buffer's user table, pages 0-3.
      {"other flash: the boot buffer", u"MP_0000.bin", 0, {0x00, 0x00, 0x01, 0x00, 0x00},
       {0x00, 0xF7, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExtraRig rig;
    rig.engine->m_szMPBinFileName = c.bin;
    auto* ext = new _stExtendedPageTbl_K641{};
    ext->wUserPageTbl = new std::uint16_t[4096]();
    ext->wStrongPageTbl = new std::uint16_t[1024]();
    const std::uint8_t user[] = {0x00, 0x00, 0x00, 0x05, 0x00, 0x09, 0x00, 0x0A};
    const std::uint8_t strong[] = {0x00, 0x0C, 0x00, 0x0D};
    std::memcpy(ext->wUserPageTbl, user, sizeof user);
    std::memcpy(ext->wStrongPageTbl, strong, sizeof strong);
    rig.engine->m_pstExtendedPageTbl = ext;
    const qv::BootInfo b = rig.Info();
    b.bmHiddenPageMode(c.hidden_pages);
    b.wStrongPageNum(2);
    // The root test writes by the boot buffer's strong table with that bit.
    std::memcpy(rig.record->boot->group0[qv::kBootEntryStrongPage], strong, sizeof strong);
    QualityMap(*rig.drive).Noisy(0x000005, 20);  // block 0, page 5
    EXPECT_EQ(rig.engine->DoSearchExtraCodePageByRootBlock(), 1);
    EXPECT_EQ(rig.Bytes(406, 5), c.address0);
    EXPECT_EQ(rig.Bytes(411, 5), c.address1);
  }
}

// Slot 9 over a scripted quality map. Pass 0 sees only the unmarked native
// blocks 247 (FS block 123 plane 1), 115 (57/1), 255 (127/1), 49 (24/1) and 16
// (8/0), with 3, 5, 7 and 9 for the boot blocks (the rig's plane 0 has too many
// bad columns for them). With the ignore-R/B bit each row is one candidate, at
// column (d mod 4) x 0x400. The candidates there, in walk order, with their
// quality:
//   c = 0: d = 1 0x00F706 (123/1) 20 bit errors; d = 3 0x007380 (57/1) fails;
//          d = 4 0x00FFC0 (127/1) 12; d = 5 0x003140 (24/1) 36;
//          d = 6 0x00FF00 (127/1); d = 7 0x001022 (8/0) 10; d = 19 0x00FF2F (127/1);
//   c = 9: d = 1 0x0003FF (1/1) fails; d = 3 0x0007FF (3/1) fails;
//          d = 4 0x001000 (8/0); d = 13, 15, 17, 19 0x00FFFF (127/1).
// Threshold 8 (values below 16 match): 0x00F706 goes to slot 0 without
// matching, 0x00FFC0 takes the slot (found 1); 0x003140 goes to slot 1,
// 0x001022 takes it (found 2); 0x00FF00, 0x00FF2F, 0x001000 and 0x00FFFF
// share a slot's block and plane and are never tested. Threshold 16 tests
// nothing; threshold 24 takes 0x00F706 (20 < 32) into slot 2; threshold 40
// takes 0x003140 (36 < 48) into slot 3.
TEST(DgInitRootSlotTest, TheQualityMapDecidesTheFourSlots) {
  SlotRig rig;
  rig.Info().bmIgnoreRB(1);
  _stVXBitTbl_K641* vx = rig.engine->m_pstVxBitTbl;
  ASSERT_NE(vx, nullptr);
  ASSERT_GE(rig.engine->m_nVxTblBytes, 256u);  // every native block of the candidates is in the table
  std::fill_n(vx->pbTbl, rig.engine->m_nVxTblBytes, 0xFF);
  for (const std::uint32_t n : {3u, 5u, 7u, 9u, 16u, 49u, 115u, 247u, 255u})
    vx->pbTbl[n / 8] = static_cast<std::uint8_t>(vx->pbTbl[n / 8] & ~(1u << (n % 8)));
  QualityMap(*rig.drive)
      .Noisy(0x00F706, 20)
      .Failing(0x007380)
      .Noisy(0x00FFC0, 12)
      .Noisy(0x003140, 36)
      .Noisy(0x001022, 10)
      .Failing(0x0003FF)
      .Failing(0x0007FF);
  platform::DebugCapture capture;
  EXPECT_EQ(rig.engine->DoAssignRootBootBlkUseInitCode(nullptr).xResult, 1);
  EXPECT_EQ(rig.Rows(), (std::vector<std::uint32_t>{0x00FFC0, 0x001022, 0x00F706, 0x003140}));
  std::vector<int> quality, columns;
  for (const auto& r : rig.engine->m_stRootBlk) {
    quality.push_back(r.bQuality);
    columns.push_back(r.bColumn[0] << 8 | r.bColumn[1]);
  }
  EXPECT_EQ(quality, (std::vector<int>{0, 0, 20, 36}));
  EXPECT_EQ(columns, (std::vector<int>{0, 0xC00, 0x400, 0x400}));
  // Row >> 8 page bits, low byte first.
  const std::uint8_t* raw = rig.Info().bytes().data();
  EXPECT_EQ((std::vector<std::uint8_t>(raw + 464, raw + 472)),
            (std::vector<std::uint8_t>{0xFF, 0x00, 0x10, 0x00, 0xF7, 0x00, 0x31, 0x00}));
  // One read per test, two for each failing one: 0x00F706 twice, 0x007380 2,
  // 0x00FFC0 1, 0x003140 twice, 0x001022 1, 0x0003FF 2, 0x0007FF 2.
  EXPECT_EQ(rig.Op(cdb::kReadPhysical), 12u);
  // The boot blocks: copy 0 in native blocks 3 and 5, copy 1 in 7 and 9.
  EXPECT_EQ((std::vector<std::uint8_t>(raw + 304, raw + 308)), (std::vector<std::uint8_t>{0x00, 0x03, 0x00, 0x05}));
  EXPECT_EQ((std::vector<std::uint8_t>(raw + 320, raw + 324)), (std::vector<std::uint8_t>{0x00, 0x07, 0x00, 0x09}));
  EXPECT_TRUE(capture.Contains(u"[3]: [DoAssignRootBootBlkUseInitCode] Valid candidate 4\n"));
  EXPECT_TRUE(capture.Contains(
      u"[3]: [DoAssignRootBootBlkUseInitCode] Candidate 1 of 4 Passed but does not match ecc level\n"));
}

// Listed root pages with no passing page beside them: the extra-code search
// finds nothing and the slot fails. The slots are 0x000000, 0x00FF00,
// 0x00EF01 and 0x007F00 (c = 0, d = 0, 6, 15, 16: pages of the user table);
// every other page of the table in their blocks fails.
TEST(DgInitRootSlotTest, NoExtraCodePageFailsTheSlot) {
  SlotRig rig;
  rig.Info().bFS_Card_Mode()[3] |= 0x02;
  QualityMap map(*rig.drive);
  for (const std::uint32_t row : {0x000001u, 0x000002u, 0x000003u, 0x00FF01u, 0x00FF02u, 0x00FF03u, 0x00EF00u,
                                  0x00EF02u, 0x00EF03u, 0x007F01u, 0x007F02u, 0x007F03u})
    map.Failing(row);
  EXPECT_EQ(rig.engine->DoAssignRootBootBlkUseInitCode(nullptr).xResult, 0);
  EXPECT_EQ(rig.Rows(), (std::vector<std::uint32_t>{0x000000, 0x00FF00, 0x00EF01, 0x007F00}));
  EXPECT_EQ(rig.engine->m_stStatus.xResult, 0);
  EXPECT_EQ(rig.engine->m_stStatus.bStep, STEP_FUNCTION_SCAN);
  EXPECT_EQ(rig.engine->m_stStatus.bErrorCode, DG_NO_ROOT_BLOCK_FOUND);
  EXPECT_EQ(rig.Info().bytes()[78], 0x90);
}

TEST(DgInitExtraCodePageTest, HynixFlashWithAnOldRomCountsOneExtraPage) {
  struct Case {
    const char16_t* bin;
    std::uint8_t rom;
    std::uint8_t count;  // BootInfo 95
  };
  const Case cases[] = {{u"MP_58201DE69.bin", 0x10, 1},  // V3
                        {u"MP_58201DF6C.bin", 0x11, 1},  // V4
                        {u"MP_58201DE69.bin", 0x12, 3},
                        {u"MP_0000.bin", 0x10, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.bin) + " " + std::to_string(c.rom));
    ExtraRig rig;
    rig.engine->m_szMPBinFileName = c.bin;
    rig.engine->m_bCtrlRevision = c.rom;
    EXPECT_EQ(rig.engine->DoSearchExtraCodePageByRootBlock(), 1);
    EXPECT_EQ(rig.Info().bytes()[95], c.count);
  }
}

TEST(DgInitRootSearchTest, TheTimedSearchRunsOutAndTheListSearchFollows) {
  SlotRig rig;
  rig.engine->m_bCtrlRevision = 0x12;
  rig.Info().bytes()[1020] = 0x5A;
  // Each progress call takes 400 s: the timed search gives up at its first check.
  rig.host->on_progress = [&](float) { rig.clock.Advance(platform::Millis(400'000)); };
  platform::DebugCapture capture;
  EXPECT_EQ(rig.engine->DoAssignRootBootBlkUseInitCode(nullptr).xResult, 1);
  EXPECT_EQ(rig.Info().bytes()[1020], 0x00);
  EXPECT_TRUE(capture.Contains(u"[3]: [DoAssignRootBootBlkUseInitCode] AA Version can not use!"));
  EXPECT_TRUE(capture.Contains(u"[3]: [DoAssignRootBootBlkUseInitCode] (0x00,0x00,0x00) dwTmp  = 0x00 !!\n"));
}

// The bad-block bitmap of the set-up: from the native bitmap table in MP
// initial state 3, from the FS table otherwise; on ED3 OBP 3D flash the native
// record's SLC-only or 8LC table by BootInfo 493 bit 3 and the caller's flag.
TEST(DgInitRootSetupTest, TheBitmapTableBy3DFlashAndMode) {
  struct Case {
    const char* name;
    std::uint8_t flash_type;
    int mp_state;
    std::uint8_t byte493;
    int flag_in, flag_out;
    std::uint8_t source;  // fill byte of the table copied
    const char16_t* trace;
  };
  const Case cases[] = {
      {"3D, bit 3, flag 0: the SLC-only table", 0x40, 3, 0x08, 0, 1, 0x22,
       u"[3]: [DoSetupInitSearchRoot] It's 8LC Mode And BB Table Is From SLC Only Table. \n"},
      {"3D, bit 3, flag 1: the 8LC table", 0x40, 3, 0x08, 1, 0, 0x33,
       u"[3]: [DoSetupInitSearchRoot] It's SLC Mode And BB Table Is From 8LC Table. \n"},
      {"3D, no bit 3: the 8LC table", 0x50, 3, 0x00, 0, 0, 0x33,
       u"[3]: [DoSetupInitSearchRoot] It's SLC Mode And BB Table Is From 8LC Table. \n"},
      {"other flash: the native bitmap", 0x10, 3, 0x08, 0, 0, 0x11, nullptr},
      {"3D in another state: the FS table", 0x40, 0, 0x08, 0, 0, 0x44, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RootTestRig rig;
    const qv::BootInfo b = rig.Info();
    b.bFS_Card_Mode()[0] = c.flash_type;
    b.bytes()[493] = c.byte493;
    rig.engine->m_enMPInitialState = c.mp_state;
    rig.engine->m_bED3PseudoPlane = 0;
    std::fill_n(rig.engine->m_pstBitTbl->pbTbl, 4 * 512, 0x44);
    const std::size_t bytes = 512;
    auto* vx = new _stVXBitTbl_K641{};
    vx->pbTbl = new std::uint8_t[bytes];
    vx->pbSLCOnlyTbl = new std::uint8_t[bytes];
    vx->pb8LCOnlyTbl = new std::uint8_t[bytes];
    std::fill_n(vx->pbTbl, bytes, 0x11);
    std::fill_n(vx->pbSLCOnlyTbl, bytes, 0x22);
    std::fill_n(vx->pb8LCOnlyTbl, bytes, 0x33);
    rig.engine->m_pstVxBitTbl = vx;
    rig.engine->m_nVxTblBytes = bytes;
    const std::size_t length = (rig.engine->GetPhysicalBlkCntPerCE() + 7) / 8;
    ASSERT_LT(length, bytes);
    int flag = c.flag_in;
    platform::DebugCapture capture;
    EXPECT_EQ(rig.engine->DoSetupInitSearchRoot(&flag), 1);
    EXPECT_EQ(flag, c.flag_out);
    std::vector<std::uint8_t> bitmap(length + 1);
    rig.drive->WithState([&](sim::DriveState& s) {
      for (std::uint16_t i = 0; i <= length; ++i) bitmap[i] = s.memory.Byte(2, static_cast<std::uint16_t>(0x1800 + i));
    });
    std::vector<std::uint8_t> want(length, c.source);
    want.push_back(0xFF);
    EXPECT_EQ(bitmap, want);
    const bool traced =
        capture.Contains(u"[3]: [DoSetupInitSearchRoot] It's 8LC Mode And BB Table Is From SLC Only Table. \n") ||
        capture.Contains(u"[3]: [DoSetupInitSearchRoot] It's SLC Mode And BB Table Is From 8LC Table. \n");
    if (c.trace != nullptr) {
      EXPECT_TRUE(capture.Contains(c.trace));
    } else {
      EXPECT_FALSE(traced);
    }
    EXPECT_EQ(rig.engine->m_pstVxBitTbl, nullptr);
  }
}
