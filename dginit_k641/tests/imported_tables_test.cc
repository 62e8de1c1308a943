// Imported sorting tables: the kind a sort-out file names and its share-table
// locations, the sort-out of a table the host hands over, a ZOT table read from
// three locations of a simulated drive, and its conversion into the sort-out,
// each against bytes written out here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "block_table_fixture.h"
#include "platform/debug_output.h"
#include "sim/system_area.h"

namespace {

using dginit_k641::testing::Geometry;
using dginit_k641::testing::TableRig;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kZot = CDgInitK641::kZotTableBytes;

struct ImportRig : TableRig {
  explicit ImportRig(Geometry g = {}) {
    engine = MakeFor(g);
    engine->EnableLog = 1;
  }
  std::unique_ptr<CDgInitK641> engine;
};

TEST(DgInitImportedTablesTest, ASortOutFileNamesTheTableKind) {
  struct Case {
    std::uint8_t byte88e;
    int kind_before;
    int kind;
    const char16_t* trace;  // null: none
    bool locations_copied;
    bool records_read;
  };
  const Case cases[] = {
      {0x07, 0, 3, u"[3]: [DoHandleLoadSortOutFileToMP] PX4418 sorting table exist in sort out file! \n", true, true},
      {0x06, 0, 3, u"[3]: [DoHandleLoadSortOutFileToMP] PX4418 sorting table exist in sort out file! \n", true, true},
      {0x03, 0, 2, u"[3]: [DoHandleLoadSortOutFileToMP] QV410 sorting table exist in sort out file! \n", true, true},
      {0x01, 4, 1, u"[3]: [DoHandleLoadSortOutFileToMP] ZOT sorting table exist in sort out file! \n", true, true},
      {0x00, 0, 0, nullptr, false, false},
      {0x08, 2, 2, nullptr, false, true},  // the record's kind stands: the records are read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "0x88E = " << int{c.byte88e});
    ImportRig rig;
    CDgInitK641& e = *rig.engine;
    e.m_bSortOutBuf[0x088E] = c.byte88e;
    const std::uint8_t locations[15] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x00, 0x01, 0x07, 0x00, 0x10,
                                        0x02, 0x00, 0x30, 0xAB, 0xCD};
    std::memcpy(e.m_bSortOutBuf + 0x0910, locations, sizeof locations);
    std::fill_n(e.m_pstSortInfo->bShareTblEntries, 32, 0xEE);
    e.m_enSortingTableExist = c.kind_before;
    e.m_stSysBlkInfo[0].bRootCnt = 9;  // a mark the default would clear
    platform::DebugCapture capture;
    e.DoHandleLoadSortOutFileToMP();
    EXPECT_EQ(e.m_enSortingTableExist, c.kind);
    if (c.trace != nullptr) {
      EXPECT_TRUE(capture.Contains(c.trace));
    } else {
      EXPECT_TRUE(capture.Lines().empty());
    }
    const Bytes entries(e.m_pstSortInfo->bShareTblEntries, e.m_pstSortInfo->bShareTblEntries + 32);
    if (c.locations_copied) {
      // Zone 1, block 3, page 0x0405 low byte first, plane 2; bytes 5 and 7 as they were.
      EXPECT_EQ(entries, (Bytes{0x00, 0x01, 0x03, 0x05, 0x04, 0xEE, 0x02, 0xEE,  //
                                0x00, 0x00, 0x07, 0x10, 0x00, 0xEE, 0x01, 0xEE,  //
                                0x00, 0x02, 0x30, 0xCD, 0xAB, 0xEE, 0x00, 0xEE,  //
                                0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    } else {
      EXPECT_EQ(entries, Bytes(32, 0xEE));
    }
    EXPECT_EQ(e.m_stSysBlkInfo[0].bRootCnt, c.records_read ? 0 : 9);
  }
}

TEST(DgInitImportedTablesTest, ATableHandedOverBecomesTheSortOut) {
  for (const int kind : {1, 3}) {
    SCOPED_TRACE(kind);
    ImportRig rig;
    CDgInitK641& e = *rig.engine;
    for (std::size_t i = 0; i < kSortOutAreaBytes; ++i) e.m_pstSortInfo->bSortOutArea1[i] = static_cast<std::uint8_t>(i % 251);
    std::fill(std::begin(e.m_bSortOutBuf), std::end(e.m_bSortOutBuf), 0x5A);
    e.m_enSortingTableExist = kind;
    // The records follow: state 0 takes the host's share-table entries.
    const std::uint8_t host[8] = {0x40, 0x00, 0x09, 0, 0, 0, 0x01, 0};
    std::memcpy(e.m_pstSortInfo->bShareTblEntries, host, sizeof host);
    EXPECT_EQ(e.DoHandleLoadShareTblToMP(), 0);
    EXPECT_TRUE(std::equal(e.m_bSortOutBuf, e.m_bSortOutBuf + 0xC000, e.m_pstSortInfo->bSortOutArea1));
    EXPECT_EQ(e.m_bSortOutBuf[0xC000], 0x5A);  // 0xC000 bytes, not the second table
    EXPECT_EQ(e.m_stSysBlkInfo[0].bSortTbl[0], (std::array<std::uint8_t, 8>{0x40, 0x00, 0x09, 0, 0, 0, 0x01, 0}));
    EXPECT_EQ(Bytes(rig.Info().bytes().data() + 372, rig.Info().bytes().data() + 376), (Bytes{0x40, 0x00, 0x01, 0x09}));
  }
}

TEST(DgInitImportedTablesTest, OtherKindsLeaveEverythingAndARefusedQv410TableFails) {
  struct Case {
    int kind;
    int result;
  };
  for (const Case c : {Case{4, 0}, Case{0, 0}, Case{5, 0}, Case{2, 2}}) {
    SCOPED_TRACE(c.kind);
    ImportRig rig;
    CDgInitK641& e = *rig.engine;
    std::fill(std::begin(e.m_bSortOutBuf), std::end(e.m_bSortOutBuf), 0x5A);
    e.m_enSortingTableExist = c.kind;
    e.m_pbHostPointer = nullptr;  // no QV410 table: the conversion refuses
    e.m_stSysBlkInfo[0].bRootCnt = 9;
    EXPECT_EQ(e.DoHandleLoadShareTblToMP(), c.result);
    EXPECT_TRUE(std::all_of(std::begin(e.m_bSortOutBuf), std::end(e.m_bSortOutBuf), [](std::uint8_t v) { return v == 0x5A; }));
    EXPECT_EQ(e.m_stSysBlkInfo[0].bRootCnt, 9);
  }
}

// --- A ZOT table on a simulated drive ----------------------------------------------

// Three share-table locations: FS block 5 plane 0, block 6 plane 1, block 0x102
// plane 0. Table page d lies at strong page 2d + 1 (3D flash: page d).
struct ZotDriveRig : ImportRig {
  explicit ZotDriveRig(std::uint8_t card_mode0 = 0x10) : ImportRig(Geometry{.card_mode0 = card_mode0}) {
    const std::uint8_t share[3][8] = {{0, 0x00, 0x05, 0, 0, 0, 0, 0}, {0, 0x00, 0x06, 0, 0, 0, 1, 0}, {0, 0x01, 0x02, 0, 0, 0, 0, 0}};
    std::memcpy(engine->m_pstSortInfo->bShareTblEntries, share, sizeof share);
    std::uint8_t* strong = record->boot->group0[qv::kBootEntryStrongPage];
    for (std::uint16_t d = 0; d < 19; ++d) qv::PutBe16(strong + 2 * d, static_cast<std::uint16_t>(2 * d + 1));
    // Boot pages of 4 KB: a buffer of 4,608 bytes would not hold the 15-sector read.
    Info().bHalfSectorPerPage(4);
    RegisterTestCode();
    RunTestCode(*engine);
    three_d = engine->DoCheckED3_OBP_3DType() != 0;
  }
  static constexpr sim::ZotLocation kAt[3] = {{0, 5}, {1, 6}, {0, 0x102}};
  std::uint16_t PageOf(std::size_t d) const { return static_cast<std::uint16_t>(three_d ? d : 2 * d + 1); }
  // Table page d as location k holds it.
  static Bytes Content(std::size_t k, std::size_t d) {
    Bytes b(4096);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 3 + d * 17 + k * 101);
    return b;
  }
  void Put(std::size_t k, std::size_t d, std::uint8_t marker = 0xEF, int kind = -1) {
    drive->WithState([&](sim::DriveState& s) {
      const auto page_kind = static_cast<std::uint8_t>(kind < 0 ? sim::ZotPageKind(d, three_d) : kind);
      ASSERT_EQ(sim::WriteZotPage(s, kAt[k], PageOf(d), page_kind, Content(k, d), marker), sim::NandResult::kOk);
    });
  }
  bool three_d = false;
};

TEST(DgInitImportedTablesTest, ZotPagesFromTheFirstLocationThatHoldsThem) {
  ZotDriveRig rig;
  for (std::size_t d = 0; d < 19; ++d) {
    if (d == 3) rig.Put(0, d, 0x00);                 // no marker at location 0
    else if (d == 7) rig.Put(0, d, 0xEF, 0xC3);      // the wrong kind at location 0 ...
    else rig.Put(0, d);
  }
  rig.Put(1, 3);
  rig.Put(1, 7, 0xEF, 0xC0);  // ... and at location 1
  rig.Put(2, 7);
  Bytes table(kZot, 0xEE);
  const std::size_t before = rig.host->Commands().size();
  EXPECT_EQ(rig.engine->DoGetZOTSortingTable(table.data()), 1);
  for (std::size_t d = 0; d < 19; ++d) {
    SCOPED_TRACE(d);
    const std::size_t k = d == 3 ? 1 : d == 7 ? 2 : 0;
    EXPECT_TRUE(std::equal(table.begin() + 4096 * d, table.begin() + 4096 * (d + 1), ZotDriveRig::Content(k, d).begin()));
  }
  // FS reads in mode 0xA0 with ECC mode 7, 15 sectors; page 0 at strong page 1 of block 5.
  const auto log = rig.host->Commands();
  ASSERT_GT(log.size(), before);
  EXPECT_EQ(Bytes(log[before].cdb.begin(), log[before].cdb.begin() + 9),
            (Bytes{0xE0, 0x16, 0xA0, 0x00, 0x05, 0x00, 0x01, 0x17, 0x0F}));
  EXPECT_EQ(log[before].length, 15u * 512);
  EXPECT_EQ(log.size() - before, 19u + 1 + 2);  // page 3 twice, page 7 three times
  EXPECT_EQ(rig.engine->m_stStatus.xResult, 0);
}

TEST(DgInitImportedTablesTest, APageNoLocationHoldsEndsTheReadAndKeepsThePagesBefore) {
  ZotDriveRig rig;
  for (std::size_t d = 0; d < 19; ++d)
    if (d != 5) rig.Put(0, d);
  Bytes table(kZot, 0xEE);
  EXPECT_EQ(rig.engine->DoGetZOTSortingTable(table.data()), 0);
  for (std::size_t d = 0; d < 5; ++d)
    EXPECT_TRUE(std::equal(table.begin() + 4096 * d, table.begin() + 4096 * (d + 1), ZotDriveRig::Content(0, d).begin()));
  EXPECT_TRUE(std::all_of(table.begin() + 4096 * 5, table.end(), [](std::uint8_t v) { return v == 0xEE; }));
}

TEST(DgInitImportedTablesTest, ZotPagesOnED3Flash) {
  ZotDriveRig rig(0x40);
  ASSERT_TRUE(rig.three_d);
  std::uint8_t v = 0xFF;
  ASSERT_EQ(rig.engine->WriteMemory(0xC8A8, 2, &v, 1), 1);
  for (std::size_t d = 0; d < 19; ++d) rig.Put(2, d);
  Bytes table(kZot, 0xEE);
  const std::size_t before = rig.host->Commands().size();
  EXPECT_EQ(rig.engine->DoGetZOTSortingTable(table.data()), 1);
  for (std::size_t d = 0; d < 19; ++d)
    EXPECT_TRUE(std::equal(table.begin() + 4096 * d, table.begin() + 4096 * (d + 1), ZotDriveRig::Content(2, d).begin()));
  ASSERT_EQ(rig.engine->ReadMemory(0xC8A8, 2, &v, 1), 1);
  EXPECT_EQ(v, 0xDF);  // bit 5: the bad-column translation off
  // Page d itself, with the 3D write flag beside ECC mode 7.
  bool seen = false;
  for (const auto& cmd : rig.host->Commands())
    if (cmd.cdb[1] == 0x16 && cmd.cdb[3] == 0x01 && cmd.cdb[4] == 0x02 && cmd.cdb[6] == 12) {
      EXPECT_EQ(cmd.cdb[7], 0x37);
      seen = true;
    }
  EXPECT_TRUE(seen);
  EXPECT_GT(rig.host->Commands().size(), before);
}

// --- The ZOT table as a sort-out --------------------------------------------------

// A hand-made ZOT table: ECC levels, 5 bad-column entries over two planes (a sixth
// one behind the counts), the index, the header bytes and the entry bits.
Bytes HandZot() {
  Bytes z(kZot, 0);
  z[0x2000] = 0x21, z[0x3FFF] = 0x34;
  z[0xA000] = 0x56, z[0xBFFF] = 0x78;
  const std::uint8_t entries[] = {0x00, 0x00, 0x05, 0x00, 0x09, 0x00, 0x00, 0x00, 0x07, 0x00, 0x99, 0x00};
  std::memcpy(z.data() + 0x12000, entries, sizeof entries);
  z[0x12814] = 0x05;
  const std::uint8_t header[] = {0x01, 0x02, 0x03, 0x04, 0x05};
  std::memcpy(z.data() + 0x1281B, header, sizeof header);
  z[0x12821] = 0x01;                       // plane map 0, 1
  z[0x12842] = 0x00, z[0x12843] = 0x03;    // plane 1 from entry 3
  z[0x12851] = 0x03, z[0x12853] = 0x02;    // 3 + 2 entries
  for (std::size_t i = 0; i < 16; ++i) z[0x12880 + i] = static_cast<std::uint8_t>(0x80 + i);
  z[0x12F80] = 0x12, z[0x12FFF] = 0x34;
  return z;
}

struct ReconstructRig : ImportRig {
  explicit ReconstructRig(std::uint8_t card_mode0) : ImportRig(Geometry{.card_mode0 = card_mode0}) {
    const qv::BootInfo b = Info();
    b.wUserPageNum(6);
    b.wStrongPageNum(3);
    b.bSectorPerPage(16);
    std::uint8_t* user = record->boot->group0[qv::kBootEntryUserPage];
    for (std::size_t i = 0; i < 8192; ++i) user[i] = static_cast<std::uint8_t>(0xC0 ^ i);
    std::uint8_t* strong = record->boot->group0[qv::kBootEntryStrongPage];
    const std::uint8_t s[] = {0x00, 0x10, 0x00, 0x11, 0x00, 0x12, 0x00, 0x13};
    std::memcpy(strong, s, sizeof s);
    std::fill(std::begin(engine->m_bSortOutBuf), std::end(engine->m_bSortOutBuf), 0x5A);
  }
  Bytes SortOut() const { return Bytes(engine->m_bSortOutBuf, engine->m_bSortOutBuf + kSortOutBytes); }
};

// What both flash kinds get alike.
Bytes CommonSortOut(const Bytes& z) {
  Bytes w(kSortOutBytes, 0x5A);
  std::copy_n(z.begin() + 0x12820, 16, w.begin() + 0x0820);
  std::copy_n(z.begin() + 0x12840, 32, w.begin() + 0x0840);
  const std::uint8_t entries[] = {0x00, 0x00, 0x05, 0x00, 0x09, 0x00, 0x00, 0x00, 0x07, 0x00};
  std::copy(std::begin(entries), std::end(entries), w.begin() + 0x1700);
  std::copy_n(z.begin() + 0x12F80, 128, w.begin() + 0x1F00);
  for (std::size_t i = 0; i < 16; ++i) w[0x0880 + i] = static_cast<std::uint8_t>(0x80 + i);
  w[0x0814] = 0x05;
  const std::uint8_t header[] = {0x01, 0x02, 0x03, 0x04, 0x05};
  std::copy(std::begin(header), std::end(header), w.begin() + 0x081B);
  w[0x0800] = 0x00, w[0x0801] = 0x06;
  w[0x0810] = 16;
  const std::uint8_t fixed[] = {1, 1, 8, 0x42, 0x42, 15};
  std::copy(std::begin(fixed), std::end(fixed), w.begin() + 0x0815);
  return w;
}

void ExpectSortOut(const Bytes& got, const Bytes& want) {
  for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "offset 0x" << std::hex << i;
}

TEST(DgInitImportedTablesTest, AZotTableAsTheSortOutOfOtherFlash) {
  ReconstructRig rig(0x10);
  const Bytes z = HandZot();
  EXPECT_EQ(rig.engine->DoReconstructSortOutDataBySortingTbl(z.data()), 1);
  Bytes w = CommonSortOut(z);
  std::copy_n(z.begin() + 0x2000, 0x2000, w.begin() + 0x4000);
  w[0x0811] = 0x00;
  for (std::size_t i = 0; i < 2048; ++i) w[i] = static_cast<std::uint8_t>(0xC0 ^ i);  // the user page table
  ExpectSortOut(rig.SortOut(), w);
}

TEST(DgInitImportedTablesTest, AZotTableAsTheSortOutOf8LCFlash) {
  for (const std::uint8_t pseudo : {1, 0}) {
    SCOPED_TRACE(int{pseudo});
    ReconstructRig rig(0x40);
    rig.record->info->bED3PseudoPlane = pseudo;
    const Bytes z = HandZot();
    EXPECT_EQ(rig.engine->DoReconstructSortOutDataBySortingTbl(z.data()), 1);
    Bytes w = CommonSortOut(z);
    std::copy_n(z.begin() + 0xA000, 0x2000, w.begin() + 0x4000);
    std::copy_n(z.begin() + 0x2000, 0x2000, w.begin() + 0x6000);
    w[0x0811] = pseudo != 0 ? 10 : 24;
    w[0x0812] = 0x00, w[0x0813] = 0x03;
    const std::uint8_t pages[] = {0, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5};
    std::copy(std::begin(pages), std::end(pages), w.begin());
    const std::uint8_t strong[] = {0x00, 0x10, 0x00, 0x11, 0x00, 0x12};
    std::copy(std::begin(strong), std::end(strong), w.begin() + 0x0F00);
    ExpectSortOut(rig.SortOut(), w);
  }
}

TEST(DgInitImportedTablesTest, CountsThatLeaveTheirRegionsAreRefused) {
  struct Case {
    const char* name;
    std::uint8_t card_mode0;
    std::uint16_t count0;
    std::uint16_t user_pages;
  };
  const Case cases[] = {
      {"1,025 bad-column entries", 0x10, 1023, 6},  // with the 2 of plane 1
      {"1,025 user pages on 8LC flash", 0x40, 3, 1025},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReconstructRig rig(c.card_mode0);
    rig.Info().wUserPageNum(c.user_pages);
    Bytes z = HandZot();
    qv::PutBe16(z.data() + 0x12850, c.count0);
    platform::DebugCapture capture;
    EXPECT_EQ(rig.engine->DoReconstructSortOutDataBySortingTbl(z.data()), 0);
    EXPECT_EQ(rig.SortOut(), Bytes(kSortOutBytes, 0x5A));
    EXPECT_EQ(capture.Lines().size(), 1u);
  }
}

// --- The ZOT bad-column rebuild -------------------------------------------------------

// Four planes of 3, 2, 4 and 3 entries (first 0, 3, 5, 9, end 12), entry i = 0x0100 + i.
Bytes FourPlaneZot() {
  Bytes z(kZot, 0);
  for (std::size_t i = 0; i < 12; ++i) qv::PutLe16(z.data() + 0x12000 + 2 * i, static_cast<std::uint16_t>(0x0100 + i));
  const std::uint8_t map[] = {0, 1, 2, 3};
  std::memcpy(z.data() + 0x12820, map, sizeof map);
  const std::uint16_t first[] = {0, 3, 5, 9, 12};
  for (std::size_t j = 0; j < 5; ++j) qv::PutBe16(z.data() + 0x12840 + 2 * j, first[j]);
  for (std::size_t j = 0; j < 8; ++j) qv::PutBe16(z.data() + 0x12850 + 2 * j, 0x00FF);
  z[0x12F80] = 0xFF;
  return z;
}

TEST(DgInitImportedTablesTest, TheBadColumnRebuildKeepsPlanesTheBootEccLeavesAlone) {
  // ECC mode 7 needs no rewrite: planes 0 and 1 keep their entries and index;
  // planes 2 and 3 are laid again behind them, each from its slot (its entries
  // but the last, then zero).
  ImportRig rig;
  rig.Info().bmECCMode(7);
  Bytes z = FourPlaneZot();
  EXPECT_EQ(rig.engine->DoChangeBCTBySortingTbl(z.data()), 1);
  Bytes want = FourPlaneZot();
  qv::PutLe16(want.data() + 0x12000 + 2 * 8, 0);   // plane 2's last entry
  qv::PutLe16(want.data() + 0x12000 + 2 * 11, 0);  // plane 3's last entry
  qv::PutBe16(want.data() + 0x12854, 4);
  qv::PutBe16(want.data() + 0x12856, 3);
  qv::PutBe16(want.data() + 0x12848, 0);  // first[4]: cleared from the plane count on
  EXPECT_EQ(Bytes(z.begin() + 0x12000, z.end()), Bytes(want.begin() + 0x12000, want.end()));
  EXPECT_TRUE(std::equal(z.begin(), z.begin() + 0x12000, want.begin()));
}

TEST(DgInitImportedTablesTest, TheBadColumnRebuildOfTwoPlanes) {
  ImportRig rig;
  const qv::BootInfo b = rig.Info();
  b.bmECCMode(3);
  b.bSectorPerPage(8);
  b.bFS_SectorPerPlane(8);
  qv::PutBe16(b.bytes().data() + 186, 4096 + 256);
  rig.engine->m_bUseMaxEccBoot = 1;
  Bytes z(kZot, 0);
  // Plane 0: bad columns 5 and 9; plane 1: 7; each list with a last entry the slot drops.
  const std::uint16_t entries[] = {5, 9, 0x1234, 7, 0x1234};
  for (std::size_t i = 0; i < 5; ++i) qv::PutLe16(z.data() + 0x12000 + 2 * i, entries[i]);
  z[0x12821] = 1;
  qv::PutBe16(z.data() + 0x12842, 3);
  qv::PutBe16(z.data() + 0x12844, 5);
  z[0x1281C] = 0x80;  // single columns
  // The rebuilt slots as the boot-area rewrite gives them.
  std::vector<std::uint8_t> slot0(2048, 0), slot1(2048, 0), bits0(128, 0), bits1(128, 0);
  std::memcpy(slot0.data(), z.data() + 0x12000, 4);
  std::memcpy(slot1.data(), z.data() + 0x12006, 2);
  std::uint16_t n0 = 0, n1 = 0;
  rig.engine->BootBadColumnUseMaxEcc(slot0.data(), bits0.data(), 3, 0x80, &n0);
  rig.engine->BootBadColumnUseMaxEcc(slot1.data(), bits1.data(), 3, 0x80, &n1);
  ASSERT_GT(n0, 0);
  ASSERT_GT(n1, 0);
  ASSERT_NE(qv::Le16(slot0.data() + 4), 0x1234);  // the rewrite ends the list its own way

  EXPECT_EQ(rig.engine->DoChangeBCTBySortingTbl(z.data()), 1);
  EXPECT_TRUE(std::equal(z.begin() + 0x12000, z.begin() + 0x12000 + 2 * n0, slot0.begin()));
  EXPECT_NE(qv::Le16(z.data() + 0x12004), 0x1234);
  EXPECT_TRUE(std::equal(z.begin() + 0x12000 + 2 * n0, z.begin() + 0x12000 + 2 * (n0 + n1), slot1.begin()));
  EXPECT_EQ(qv::Be16(z.data() + 0x12850), n0);
  EXPECT_EQ(qv::Be16(z.data() + 0x12852), n1);
  EXPECT_EQ(qv::Be16(z.data() + 0x12842), n0);
  EXPECT_EQ(qv::Be16(z.data() + 0x12844), 0);  // first[2]: cleared, two planes
  for (std::uint32_t e = 0; e < n0; ++e)
    EXPECT_EQ((z[0x12F80 + e / 8] >> (e % 8)) & 1, (bits0[e / 8] >> (e % 8)) & 1) << e;
  for (std::uint32_t e = 0; e < n1; ++e)
    EXPECT_EQ((z[0x12F80 + (n0 + e) / 8] >> ((n0 + e) % 8)) & 1, (bits1[e / 8] >> (e % 8)) & 1) << e;
}

TEST(DgInitImportedTablesTest, ABadColumnIndexThatLeavesTheAreaIsRefused) {
  struct Case {
    const char* name;
    std::uint16_t first1, first2;
  };
  const Case cases[] = {
      {"a plane that ends before it starts", 5, 3},
      {"a plane past the 1,024 entries", 3, 1100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportRig rig;
    Bytes z = FourPlaneZot();
    qv::PutBe16(z.data() + 0x12842, c.first1);
    qv::PutBe16(z.data() + 0x12844, c.first2);
    const Bytes before = z;
    EXPECT_EQ(rig.engine->DoChangeBCTBySortingTbl(z.data()), 0);
    EXPECT_EQ(z, before);
  }
}

}  // namespace
