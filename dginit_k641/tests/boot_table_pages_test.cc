// The engine tables behind the boot pages on a simulated drive: the page format
// against bytes written out by hand, their place in a copy's chain (residual
// part and spill blocks), the writers' read-back, the verifiers and the readers
// with their fallback to copy 1, and a round trip of all four tables.
#include <gtest/gtest.h>

#include <functional>

#include "engine_fixture.h"
#include "platform/debug_output.h"
#include "sim/system_area.h"

namespace {

using dginit_k641::testing::ReadFault;
using dginit_k641::testing::EngineRig;
using ByteList = std::vector<std::uint8_t>;
using namespace dginit_k641;

constexpr std::uint32_t kSpp = 8;
constexpr std::uint16_t kCopy0 = 10;  // chain blocks of copy 0: native 10, 11, ...
constexpr std::uint16_t kCopy1 = 30;  // of copy 1: native 30, 31, ...

// Where each table lies: P pages per chain block, B boot pages, then the page
// and spill-block counts of the four tables.
struct Layout {
  std::uint16_t per_block = 8;
  std::uint8_t boot_pages = 3;
  std::uint8_t bitmap_pages = 0, bitmap_blocks = 0;
  std::uint8_t bb_pages = 0, bb_blocks = 0;
  std::uint16_t ecc_pages = 0;
  std::uint8_t ecc_blocks = 0;
  std::uint16_t dummy_pages = 0;
  std::uint8_t dummy_blocks = 0;
};

ByteList Pattern(std::size_t bytes, std::uint8_t seed) {
  ByteList v(bytes);
  for (std::size_t i = 0; i < bytes; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 512);
  return v;
}

struct PagesRig : EngineRig {
  explicit PagesRig(const Layout& l, std::uint8_t flash_type = 0x10) : EngineRig(3) {
    folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
    const qv::BootInfo b = Info();
    b.bFS_Card_Mode()[0] = flash_type;
    b.bSectorPerPage(kSpp);
    b.VXPlane(1);
    b.bmHiddenPageMode(0);
    b.bmDummyWritePage(0);
    b.wUserPageNum(l.per_block);
    b.bHalfSectorPerPage(1);
    b.TotalECCSectorNum(l.boot_pages);
    b.bBitmapPageNum(l.bitmap_pages), b.bBitmapBlkNum(l.bitmap_blocks);
    b.bBBTblPageNum(l.bb_pages), b.bBBTblBlkNum(l.bb_blocks);
    b.wEccLvlTblPageNum(l.ecc_pages), b.bEccLvlTblBlkNum(l.ecc_blocks);
    b.wRandomDummyPageNum(l.dummy_pages), b.bRandomDummyBlkNum(l.dummy_blocks);
    for (std::uint16_t k = 0; k < 8; ++k) {
      b.wChainBlk(k, kCopy0 + k);
      b.wChainBlk(8 + k, kCopy1 + k);
    }
    for (std::uint16_t k = 0; k < 4; ++k) {
      b.wChainBlkHigh(k, kCopy0 + 8 + k);
      b.wChainBlkHigh(4 + k, kCopy1 + 8 + k);
    }
    RegisterTestCode();
    engine = Make();
    engine->m_bVXExtIntMode = 1;
    engine->m_stStatus = {1, 1, 0};
    std::vector<std::uint8_t> code(512, 0);
    std::copy(kTestCode.begin(), kTestCode.end(), code.begin());
    engine->DoExcuteInitCode(code.data(), 0x9000, 1);
    std::copy_n(Pattern(8192, 0x11).begin(), 8192, engine->m_pbHostBitmap);
    std::copy_n(Pattern(0x8000, 0x22).begin(), 0x8000, engine->m_pbEccLevelTbl);
  }
  qv::BootInfo Info() { return record->boot->Group0Info(); }

  void Bitmap(std::uint16_t sectors, bool with_slc) {
    auto* t = new _stBitTbl_K641{};
    t->wTblSectorNum = sectors;
    t->pbTbl = new std::uint8_t[sectors * 512u];
    std::copy_n(Pattern(sectors * 512u, 0x33).begin(), sectors * 512u, t->pbTbl);
    if (with_slc) {
      t->pbSLCTbl = new std::uint8_t[sectors * 512u];
      std::copy_n(Pattern(sectors * 512u, 0x44).begin(), sectors * 512u, t->pbSLCTbl);
    }
    engine->m_pstBitTbl = t;
  }
  std::uint32_t DummyTable() {
    const std::uint32_t bytes = engine->GetRandomDummyTblSize();
    engine->m_pbRandomDummyTbl = new std::uint8_t[bytes];
    std::copy_n(Pattern(bytes, 0x55).begin(), bytes, engine->m_pbRandomDummyTbl);
    return bytes;
  }

  // The physical page that holds the first kSpp sectors of native page `page`.
  sim::PageSpan Span(std::uint16_t native, std::uint16_t page) {
    return drive->WithState(
        [&](sim::DriveState& s) { return (*sim::CurrentMap(s).NativeSectors(native, page, 0, kSpp))[0]; });
  }
  // The stored header bytes and the data sectors of a native page, as the flash holds them.
  struct Raw {
    bool programmed = false;
    ByteList header, data;
  };
  Raw RawPage(std::uint16_t native, std::uint16_t page) {
    const sim::PageSpan span = Span(native, page);
    return drive->WithState([&](sim::DriveState& s) {
      Raw r;
      r.programmed = s.nand.IsProgrammed(span.page);
      r.data.resize(kSpp * 512);
      sim::PageReadInfo info;
      s.nand.Read(span.page, span.offset, r.data, info);
      r.header.assign(info.header.begin(), info.header.end());
      return r;
    });
  }
  void Uncorrectable(std::uint16_t native, std::uint16_t page) {
    const sim::PageSpan span = Span(native, page);
    drive->WithState([&](sim::DriveState& s) { s.nand.SetBitErrors(span.page, std::vector<std::uint8_t>(16, 200)); });
  }
  std::uint64_t Reads() { return drive->Counters().vendor_ops[cdb::kReadVX]; }

  std::unique_ptr<CDgInitK641> engine;
};

ByteList Header(std::uint8_t page, std::uint8_t position) {
  ByteList h(16, 0);
  h[0] = 0x87;
  h[1] = page;
  h[6] = position;
  return h;
}

ByteList Slice(const std::uint8_t* p, std::size_t first_sector, std::size_t sectors, std::size_t zero_sectors = 0) {
  ByteList v(p + first_sector * 512, p + (first_sector + sectors) * 512);
  v.resize(v.size() + zero_sectors * 512, 0);
  return v;
}

void ExpectStatus(const _stDll_Status_K641& s, int result, int step, int error) {
  EXPECT_EQ(s.xResult, result);
  EXPECT_EQ(s.bStep, step);
  EXPECT_EQ(s.bErrorCode, error);
}

TEST(DgInitBootTablePagesTest, ATableOnABlockBoundaryHasNoResidualPart) {
  // B = 8 on 8-page blocks: the bitmap (3 sectors) is page 0 of chain block 1.
  PagesRig rig({.boot_pages = 8, .bitmap_pages = 1, .bitmap_blocks = 1});
  rig.Bitmap(3, false);
  const auto reads = rig.Reads();
  ExpectStatus(rig.engine->WriteBitmap(0, 0), 1, 23, 0);
  const auto page = rig.RawPage(kCopy0 + 1, 0);
  ASSERT_TRUE(page.programmed);
  EXPECT_EQ(page.header, Header(0, 1));
  // Three data sectors of the table and five of zero bytes.
  EXPECT_EQ(page.data, Slice(rig.engine->m_pstBitTbl->pbTbl, 0, 3, 5));
  EXPECT_EQ(rig.Reads() - reads, 1u);  // the spill page is read back
  for (std::uint16_t p = 0; p < 8; ++p) EXPECT_FALSE(rig.RawPage(kCopy0, p).programmed) << p;
  EXPECT_FALSE(rig.RawPage(kCopy0 + 1, 1).programmed);
  EXPECT_FALSE(rig.RawPage(kCopy1 + 1, 0).programmed);
}

TEST(DgInitBootTablePagesTest, AShortTableLiesWhollyInTheResidualPart) {
  // B = 3: pages 3 to 7 of chain block 0 are left; a 3-page bitmap needs no spill block.
  PagesRig rig({.boot_pages = 3, .bitmap_pages = 3, .bitmap_blocks = 0});
  rig.Bitmap(24, false);
  const auto reads = rig.Reads();
  ExpectStatus(rig.engine->WriteBitmap(0, 1), 1, 23, 0);
  EXPECT_EQ(rig.Reads(), reads);  // the residual part is never read back
  for (std::uint8_t i = 0; i < 3; ++i) {
    const auto page = rig.RawPage(kCopy1, 3 + i);
    EXPECT_EQ(page.header, Header(3 + i, 0));
    EXPECT_EQ(page.data, Slice(rig.engine->m_pstBitTbl->pbTbl, 8 * i, 8));
  }
  EXPECT_FALSE(rig.RawPage(kCopy1, 6).programmed);
  EXPECT_FALSE(rig.RawPage(kCopy1 + 1, 0).programmed);
}

TEST(DgInitBootTablePagesTest, TheSecondPageOfATableStartsTheNextChainBlock) {
  // B = 7: the bad-block table (16 sectors) has one residual page (page 7).
  PagesRig rig({.boot_pages = 7, .bb_pages = 2, .bb_blocks = 1});
  ExpectStatus(rig.engine->WriteBBTable(0, 0), 1, 23, 0);
  const auto first = rig.RawPage(kCopy0, 7);
  const auto second = rig.RawPage(kCopy0 + 1, 0);
  EXPECT_EQ(first.header, Header(7, 0));
  EXPECT_EQ(first.data, Slice(rig.engine->m_pbHostBitmap, 0, 8));
  EXPECT_EQ(second.header, Header(0, 1));
  EXPECT_EQ(second.data, Slice(rig.engine->m_pbHostBitmap, 8, 8));
  // The verifier rebuilds the same pages and finds them.
  ExpectStatus(rig.engine->ReadBBTableForVerify(0), 1, 23, 0);
}

TEST(DgInitBootTablePagesTest, ADoubleBitmapIsStoredAndSplitBackInOrder) {
  // Flash type 4 in 8LC mode: pbTbl (10 sectors), then pbSLCTbl (10 sectors).
  PagesRig rig({.boot_pages = 3, .bitmap_pages = 3, .bitmap_blocks = 1}, 0x40);
  rig.engine->m_bSortOutAttr = 0x08;
  rig.Bitmap(10, true);
  const ByteList tbl = Slice(rig.engine->m_pstBitTbl->pbTbl, 0, 10);
  const ByteList slc = Slice(rig.engine->m_pstBitTbl->pbSLCTbl, 0, 10);
  ExpectStatus(rig.engine->WriteBitmap(0, 0), 1, 23, 0);
  ExpectStatus(rig.engine->WriteBitmap(1, 1), 1, 23, 0);
  // Page 4: sectors 8-9 of pbTbl, then sectors 0-5 of pbSLCTbl.
  ByteList middle = Slice(tbl.data(), 8, 2);
  const ByteList head = Slice(slc.data(), 0, 6);
  middle.insert(middle.end(), head.begin(), head.end());
  EXPECT_EQ(rig.RawPage(kCopy0, 4).data, middle);
  EXPECT_EQ(rig.RawPage(kCopy1, 5).data, Slice(slc.data(), 6, 4, 4));
  std::fill_n(rig.engine->m_pstBitTbl->pbTbl, 10 * 512, 0);
  std::fill_n(rig.engine->m_pstBitTbl->pbSLCTbl, 10 * 512, 0);
  ExpectStatus(rig.engine->ReadBitmap(), 1, 23, 0);
  EXPECT_EQ(Slice(rig.engine->m_pstBitTbl->pbTbl, 0, 10), tbl);
  EXPECT_EQ(Slice(rig.engine->m_pstBitTbl->pbSLCTbl, 0, 10), slc);
}

TEST(DgInitBootTablePagesTest, AllFourTablesRoundTripThroughBothCopies) {
  // 16-page blocks: boot pages 0-2, bitmap 3-4, bad-block table 5-6, ECC level
  // table 7-10, random dummy table from 11 on into the spill blocks.
  PagesRig rig({.per_block = 16, .boot_pages = 3, .bitmap_pages = 2, .bitmap_blocks = 1, .bb_pages = 2,
                .bb_blocks = 1, .ecc_pages = 4, .ecc_blocks = 1});
  // 512 physical blocks of 64 bytes: 64 sectors, 8 pages, 5 of them residual.
  const qv::BootInfo b = rig.Info();
  b.bFS_ZonePerCE(1), b.bFS_ZonePerCE_1P(2);
  rig.record->boot->group0[qv::kBootEntryZoneGap][0] = 0;
  ASSERT_EQ(rig.engine->GetRandomDummyTblSize(), 512u * 64);
  b.wRandomDummyPageNum(8), b.bRandomDummyBlkNum(1);
  rig.Bitmap(10, false);
  const std::uint32_t dummy_bytes = rig.DummyTable();
  ASSERT_GT(dummy_bytes, 0u);
  const ByteList bitmap = Slice(rig.engine->m_pstBitTbl->pbTbl, 0, 10);
  const ByteList bb(rig.engine->m_pbHostBitmap, rig.engine->m_pbHostBitmap + 8192);
  const ByteList ecc(rig.engine->m_pbEccLevelTbl, rig.engine->m_pbEccLevelTbl + 0x4000);
  const ByteList dummy(rig.engine->m_pbRandomDummyTbl, rig.engine->m_pbRandomDummyTbl + dummy_bytes);
  CDgInitK641& e = *rig.engine;
  for (std::uint8_t copy = 0; copy < 2; ++copy) {
    SCOPED_TRACE(copy);
    const int deferred = copy;  // copy 0 read back while written, copy 1 not
    ExpectStatus(e.WriteBitmap(deferred, copy), 1, 23, 0);
    ExpectStatus(e.WriteBBTable(deferred, copy), 1, 23, 0);
    ExpectStatus(e.WriteECCLevelTable(deferred, copy), 1, 23, 0);
    ExpectStatus(e.WriteRandomDummyTable(deferred, copy), 1, 23, 0);
    ExpectStatus(e.ReadBitmapForVerify(copy), 1, 23, 0);
    ExpectStatus(e.ReadBBTableForVerify(copy), 1, 23, 0);
    ExpectStatus(e.ReadECCLevelTableForVerify(copy), 1, 23, 0);
    ExpectStatus(e.ReadRandomDummyTableForVerify(copy), 1, 23, 0);
    for (std::size_t t = 0; t < kBootTables; ++t) EXPECT_EQ(e.m_bBootTableCopyGood[t][copy], 1) << t;
  }
  // The random dummy table reaches its spill blocks; the first spill page sits
  // at page 0 of chain block 1 with the table's sectors from 40 on.
  EXPECT_EQ(rig.RawPage(kCopy1 + 1, 0).header, Header(0, 1));
  EXPECT_EQ(rig.RawPage(kCopy1 + 1, 0).data, Slice(dummy.data(), 40, 8));
  std::fill_n(e.m_pstBitTbl->pbTbl, 10 * 512, 0);
  std::fill_n(e.m_pbHostBitmap, 8192, 0);
  std::fill_n(e.m_pbEccLevelTbl, 0x8000, 0);
  std::fill_n(e.m_pbRandomDummyTbl, dummy_bytes, 0);
  e.m_stStatus = {1, 9, 0};
  ExpectStatus(e.ReadBitmap(), 1, 9, 0);
  ExpectStatus(e.ReadBBTable(), 1, 9, 0);
  ExpectStatus(e.ReadECCLevelTable(), 1, 9, 0);
  ExpectStatus(e.ReadRandomDummyTable(), 1, 9, 0);
  EXPECT_EQ(Slice(e.m_pstBitTbl->pbTbl, 0, 10), bitmap);
  EXPECT_EQ(ByteList(e.m_pbHostBitmap, e.m_pbHostBitmap + 8192), bb);
  EXPECT_EQ(ByteList(e.m_pbEccLevelTbl, e.m_pbEccLevelTbl + 0x4000), ecc);
  // The group-1 half is a copy of bytes 0x2000-0x3FFF; the rest stays.
  EXPECT_EQ(ByteList(e.m_pbEccLevelTbl + 0x4000, e.m_pbEccLevelTbl + 0x6000),
            ByteList(ecc.begin() + 0x2000, ecc.begin() + 0x4000));
  EXPECT_EQ(ByteList(e.m_pbEccLevelTbl + 0x6000, e.m_pbEccLevelTbl + 0x8000), ByteList(0x2000, 0));
  EXPECT_EQ(ByteList(e.m_pbRandomDummyTbl, e.m_pbRandomDummyTbl + dummy_bytes), dummy);
}

// The bad-block table with one residual page (page 7 of chain block 0) and one
// spill page (page 0 of chain block 1), written into both copies.
struct BBRig : PagesRig {
  BBRig() : PagesRig({.boot_pages = 7, .bb_pages = 2, .bb_blocks = 1}) {
    written.assign(engine->m_pbHostBitmap, engine->m_pbHostBitmap + 8192);
    engine->WriteBBTable(1, 0);
    engine->WriteBBTable(1, 1);
    std::fill_n(engine->m_pbHostBitmap, 8192, 0x5A);
    engine->m_stStatus = {1, 9, 0};
  }
  ByteList Table() const { return ByteList(engine->m_pbHostBitmap, engine->m_pbHostBitmap + 8192); }
  ByteList written;
};

TEST(DgInitBootTablePagesTest, ReadersFallBackToCopy1AndChangeTheTableOnlyWhenACopyReads) {
  struct Case {
    const char* name;
    std::function<void(BBRig&)> fault;
    int result, error;
    bool table_read;
    std::vector<const char16_t*> traces;
  };
  const std::vector<Case> cases = {
      {"copy 0 unreadable in its residual part",
       [](BBRig& r) { r.drive->AddFault(ReadFault(cdb::kReadVX, kCopy0, 0)); },
       1,
       21,
       true,
       {u"[3]: STEP_READ_BITMAP_BLOCK - Residual part VX Read FAIL!!!\n",
        u"[3]: STEP_READ_BITMAP_BLOCK - Read Normal block FAIL!!!\n"}},
      // The spill page of copy 0 reads, but uncorrectable: copy 1's is taken.
      {"copy 0's spill page uncorrectable", [](BBRig& r) { r.Uncorrectable(kCopy0 + 1, 0); }, 1, 20, true,
       {u"[3]: STEP_READ_BITMAP_BLOCK - Read Normal block FAIL!!!\n"}},
      {"both spill pages uncorrectable",
       [](BBRig& r) {
         r.Uncorrectable(kCopy0 + 1, 0);
         r.Uncorrectable(kCopy1 + 1, 0);
       },
       0, 20, false,
       {u"[3]: STEP_READ_BITMAP_BLOCK - Read Normal block FAIL!!!\n",
        u"[3]: STEP_READ_BITMAP_BLOCK - Read backup block FAIL!!!\n"}},
      {"both residual pages unreadable",
       [](BBRig& r) {
         r.drive->AddFault(ReadFault(cdb::kReadVX, kCopy0, 0));
         r.drive->AddFault(ReadFault(cdb::kReadVX, kCopy1, 0));
       },
       0, 21, false, {u"[3]: STEP_READ_BITMAP_BLOCK - Read backup block FAIL!!!\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BBRig rig;
    c.fault(rig);
    platform::DebugCapture capture;
    ExpectStatus(rig.engine->ReadBBTable(), c.result, 9, c.error);
    EXPECT_EQ(rig.Table(), c.table_read ? rig.written : ByteList(8192, 0x5A));
    for (const char16_t* t : c.traces) EXPECT_TRUE(capture.Contains(t)) << platform::ToUtf8(t);
  }
}

TEST(DgInitBootTablePagesTest, VerifiersReReadAMismatchOnceAndRecordEachCopy) {
  BBRig rig;
  CDgInitK641& e = *rig.engine;
  std::copy(rig.written.begin(), rig.written.end(), e.m_pbHostBitmap);
  e.m_bBootTableCopyGood[BOOT_TABLE_BB][0] = e.m_bBootTableCopyGood[BOOT_TABLE_BB][1] = 1;
  // Copy 0's residual page comes back damaged once: the re-read after 1 s matches.
  rig.drive->AddFault(ReadFault(cdb::kReadVX, kCopy0, 1, sim::FaultAction::kCorruptData));
  auto before = rig.clock.Now();
  ExpectStatus(e.ReadBBTableForVerify(0), 1, 23, 0);
  EXPECT_EQ(rig.clock.Now() - before, platform::Millis(1000));
  EXPECT_EQ(e.m_bBootTableCopyGood[BOOT_TABLE_BB][0], 1);
  // Copy 1 cannot be read at all: the result stays 1 and the step shows copy 0,
  // but the copy is recorded as not verified.
  rig.drive->AddFault(ReadFault(cdb::kReadVX, std::nullopt, 0));
  platform::DebugCapture capture;
  ExpectStatus(e.ReadBBTableForVerify(1), 1, 23, 20);
  EXPECT_TRUE(capture.Contains(u"[3]: [ReadBBTableForVerify] Residual part VX Read FAIL!!!\n"));
  EXPECT_TRUE(capture.Contains(u"[3]: [ReadBBTableForVerify] Phy Read FAIL!!!\n"));
  EXPECT_EQ(e.m_bBootTableCopyGood[BOOT_TABLE_BB][1], 0);
  EXPECT_EQ(e.m_bBootTableCopyGood[BOOT_TABLE_BB][0], 1);
  // Copy 0 the same: the step says so.
  ExpectStatus(e.ReadBBTableForVerify(0), 1, 22, 20);
  EXPECT_EQ(e.m_bBootTableCopyGood[BOOT_TABLE_BB][0], 0);
}

TEST(DgInitBootTablePagesTest, AVerifierMismatchTwiceIsACompareFailure) {
  BBRig rig;
  CDgInitK641& e = *rig.engine;
  std::copy(rig.written.begin(), rig.written.end(), e.m_pbHostBitmap);
  e.m_pbHostBitmap[8 * 512] ^= 1;  // the spill page's first byte differs from flash
  platform::DebugCapture capture;
  const auto before = rig.clock.Now();
  ExpectStatus(e.ReadBBTableForVerify(0), 1, 22, 10);
  EXPECT_TRUE(capture.Contains(u"[3]: [ReadBBTableForVerify] Compare FAIL!!!\n"));
  EXPECT_FALSE(capture.Contains(u"Residual part Compare"));
  EXPECT_EQ(rig.clock.Now() - before, platform::Millis(1000));
  EXPECT_EQ(e.m_bBootTableCopyGood[BOOT_TABLE_BB][0], 0);
}

TEST(DgInitBootTablePagesTest, TheWritersReadBackOnlyTheSpillPages) {
  struct Case {
    std::uint8_t copy;
    int step;
  };
  // A spill page that cannot be read back: error 20; only copy 0 shows it in the step.
  for (const Case c : {Case{0, 22}, Case{1, 23}}) {
    SCOPED_TRACE(c.copy);
    PagesRig rig({.boot_pages = 7, .bb_pages = 2, .bb_blocks = 1});
    const std::uint16_t spill = (c.copy == 0 ? kCopy0 : kCopy1) + 1;
    rig.drive->AddFault(ReadFault(cdb::kReadVX, spill, 0));
    platform::DebugCapture capture;
    const auto reads = rig.Reads();
    ExpectStatus(rig.engine->WriteBBTable(0, c.copy), 1, c.step, 20);
    EXPECT_TRUE(capture.Contains(u"[3]: STEP_WRITE_BBTABLE_BLOCK - Phy Read FAIL!!!\n"));
    EXPECT_EQ(rig.Reads() - reads, 1u);
    EXPECT_EQ(rig.engine->m_bBootTableCopyGood[BOOT_TABLE_BB][c.copy], 0);
  }
}

TEST(DgInitBootTablePagesTest, AStopDuringTheRandomDummyTableEndsIt) {
  // The table starts at page 11: page 0 of its first spill block asks the host.
  PagesRig rig({.per_block = 16, .boot_pages = 11, .dummy_pages = 8, .dummy_blocks = 1});
  rig.DummyTable();
  rig.host->StopAtProgressCall(rig.host->ProgressCalls() + 1);
  ExpectStatus(rig.engine->WriteRandomDummyTable(0, 0), 0, 22, 2);
  EXPECT_TRUE(rig.RawPage(kCopy0, 15).programmed);  // the residual part was written
  EXPECT_FALSE(rig.RawPage(kCopy0 + 1, 0).programmed);
  rig.host->StopAtProgressCall(rig.host->ProgressCalls() + 1);
  ExpectStatus(rig.engine->ReadRandomDummyTableForVerify(0), 0, 22, 2);
}

TEST(DgInitBootTablePagesTest, TablesThatAreNotThereFailTheMethods) {
  PagesRig rig({.boot_pages = 3, .bitmap_pages = 1, .bitmap_blocks = 1});
  ExpectStatus(rig.engine->WriteBitmap(0, 0), 0, 22, 11);
  ExpectStatus(rig.engine->ReadBitmapForVerify(0), 0, 22, 11);
  platform::DebugCapture capture;
  ExpectStatus(rig.engine->ReadRandomDummyTable(), 0, 33, 11);
  EXPECT_TRUE(capture.Contains(u"[3]: [ReadRandomDummyTable] Load memory pbData FAIL!!!\n"));
}

TEST(DgInitBootTablePagesTest, APageTooLargeForOneTransferFailsBeforeAnyFlashWork) {
  PagesRig rig({.boot_pages = 8, .bitmap_pages = 1, .bitmap_blocks = 1});
  rig.Bitmap(3, false);
  rig.engine->Boot().bSectorPerPage(0xFF);  // the engine's BootInfo, read from the drive
  const auto reads = rig.Reads();
  ExpectStatus(rig.engine->WriteBitmap(0, 0), 0, 22, 11);
  ExpectStatus(rig.engine->ReadBitmapForVerify(0), 0, 22, 11);
  EXPECT_EQ(rig.Reads(), reads);
  EXPECT_FALSE(rig.RawPage(kCopy0 + 1, 0).programmed);
}

}  // namespace
