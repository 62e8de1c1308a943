// The link-table block writer on a simulated drive: where the copies of each
// link page land, their header bytes and tables as the flash holds them (read
// back by the drive reader), the verification rules with injected read faults,
// the reserved-block bound and the stop answer.
#include <gtest/gtest.h>

#include "drive_reader.h"
#include "firmware_fixture.h"
#include "platform/debug_output.h"
#include "sim/drive_state.h"

namespace dginit_k641::testing {
namespace {

constexpr std::uint8_t kSectors = 16;
constexpr std::uint8_t kReadOp = 0x14;
constexpr std::uint8_t kWriteOp = 0x19;

sim::FlashProfile WriterProfile() {
  sim::FlashProfile p = sim::StandardProfile(1, 1);
  p.page_sectors = kSectors;
  p.blocks_per_plane = 64;
  return p;
}

// One native plane of 16-sector pages; link-table blocks 20, 21, ... at the head
// of the system block list; `pages` link pages of a pattern each and a last
// link table of another.
struct WriterRig : FirmwareRig {
  WriterRig(std::uint8_t pages, std::uint8_t per_block, std::uint8_t copies, std::uint8_t copy_pages,
            std::uint8_t reserved)
      : FirmwareRig(WriterProfile()) {
    const qv::BootInfo b = record->boot->Group0Info();
    b.bCardMode(1);
    b.bVX_Card_Mode()[0] = 0;
    b.bVX_Card_Mode()[1] = 0;
    b.VXPlane(1);
    b.bSectorPerPage(kSectors);
    b.bVX_SectorPerPage(kSectors);
    b.bSpecialCaseFlag(0);
    b.bFS_Card_Mode()[0] = 0x10;
    b.bFS_Card_Mode()[3] = 0;
    b.bLinkTblBlkNum(reserved);
    b.bLinkPagePerBlk(per_block);
    b.bLinkPageCopyNum(copies);
    b.bLinkCopyPageNum(copy_pages);
    drive->WithState([&](sim::DriveState& s) { s.boot_data[0] = 1; });
    std::uint8_t* list = record->boot->group0[qv::kBootEntryFreeQueue];
    for (std::uint16_t j = 0; j < 8; ++j) qv::PutBe16(list + 2 * j, static_cast<std::uint16_t>(20 + j));
    RegisterTestCode();
    e = MakeEngine();
    std::vector<std::uint8_t> code(512, 0);
    std::copy(kTestCode.begin(), kTestCode.end(), code.begin());
    e->DoExcuteInitCode(code.data(), 0x9000, 1);
    link.resize(std::size_t{pages} * 1024);
    for (std::size_t i = 0; i < link.size(); ++i) link[i] = static_cast<std::uint8_t>(i * 7 + i / 1024);
    last.resize(3072);
    for (std::size_t i = 0; i < last.size(); ++i) last[i] = static_cast<std::uint8_t>(0x5A ^ (i * 13));
    t = std::make_unique<_WorkingTbl_K641>();
    t->Reset();
    t->pbLinkTbl = link.data();
    t->nLinkTblBytes = link.size();
    t->pbLastLinkTbl = last.data();
    t->bLinkPageCnt = pages;
    e->m_stStatus = {1, STEP_BUILD_LBA_LINK_TBL, 0};  // as the builder leaves it
  }
  // The link-table and zone information blocks as the flash holds them.
  LinkTableBlocks Links() {
    return ReadLinkTableBlocks(*drive, LinkGeometryOf(record->boot->Group0Info(),
                                                      record->boot->group0[qv::kBootEntryFreeQueue]));
  }
  ZoneInfoBlocks Zones() { return ReadZoneInfoBlocks(*drive, record->boot->Group0Info()); }
  // The header bytes and data of page `page` of native block `block`.
  std::pair<Bytes, Bytes> Page(std::uint16_t block, std::uint16_t page) {
    Bytes data(kSectors * 512u);
    sim::StatusSector status{};
    drive->WithState([&](sim::DriveState& s) { sim::ReadNativePage(s, block, page, 0, data, status); });
    return {Bytes(status.begin(), status.begin() + 8), data};
  }
  void Fault(std::uint8_t op, std::uint16_t block, std::uint16_t page, std::uint32_t times, sim::FaultAction action) {
    sim::FaultRule r;
    r.op = op;
    r.address = block;
    r.page = page;
    r.times = times;
    r.action = action;
    drive->AddFault(r);
  }
  std::size_t Commands(std::uint8_t op) {
    std::size_t n = 0;
    for (const auto& c : host->Commands()) n += c.cdb.size() >= 2 && c.cdb[0] == 0xE0 && c.cdb[1] == op;
    return n;
  }
  // Dummy-page mode with `users` user pages (user entry i is page i) and the
  // strong entries `strong`.
  void DummyPages(std::uint16_t users, const std::vector<std::uint16_t>& strong) {
    const qv::BootInfo b = record->boot->Group0Info();
    b.bmDummyWritePage(1);
    b.wUserPageNum(users);
    b.wStrongPageNum(static_cast<std::uint16_t>(strong.size()));
    std::uint8_t* user_tbl = record->boot->group0[qv::kBootEntryUserPage];
    std::uint8_t* strong_tbl = record->boot->group0[qv::kBootEntryStrongPage];
    for (std::uint16_t i = 0; i < users; ++i) qv::PutBe16(user_tbl + 2 * i, i);
    for (std::size_t k = 0; k < strong.size(); ++k) qv::PutBe16(strong_tbl + 2 * k, strong[k]);
  }
  // A page's data: `bytes` of `table`, then 0xFF.
  Bytes Data(const std::uint8_t* table, std::size_t bytes) const {
    Bytes d(kSectors * 512u, 0xFF);
    std::copy_n(table, bytes, d.begin());
    return d;
  }

  std::unique_ptr<CDgInitK641> e;
  std::unique_ptr<_WorkingTbl_K641> t;
  Bytes link, last;
};

void ExpectStatus(const _stDll_Status_K641& s, int result, int step, int error) {
  EXPECT_EQ(s.xResult, result);
  EXPECT_EQ(s.bStep, step);
  EXPECT_EQ(s.bErrorCode, error);
}

// Both copies on flash hold link pages 0 .. C - 1 with `link` and the last link
// table `last`, each page of a link page in one block.
void ExpectTables(const LinkTableBlocks& flash, std::uint32_t link_pages, const Bytes& link, const Bytes& last) {
  for (std::uint32_t c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    EXPECT_TRUE(flash.copies[c].consistent);
    EXPECT_EQ(flash.copies[c].link_pages, link_pages);
    EXPECT_EQ(flash.copies[c].link, link);
    EXPECT_EQ(flash.copies[c].last, last);
  }
}

TEST(LinkTableWriter, OnlyTheLastPageInOneBlockPerCopy) {
  WriterRig rig(0, 4, 2, 1, 2);
  ExpectStatus(rig.e->WriteLinkTableBlock(rig.t.get()), 1, STEP_WRITE_BACKUP_LAST_LINK_BLOCK, 0);
  const LinkTableBlocks flash = rig.Links();
  ExpectTables(flash, 0, {}, rig.last);
  for (std::uint32_t c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    const LinkTableCopy& copy = flash.copies[c];
    // Two copy groups of one page, both with the table, in list entry c.
    ASSERT_EQ(copy.pages.size(), 2u);
    for (std::uint32_t p = 0; p < 2; ++p) {
      EXPECT_EQ(copy.pages[p].index, 0);
      EXPECT_EQ(copy.pages[p].entry, c);
      EXPECT_EQ(copy.pages[p].page, p);
      EXPECT_EQ(copy.pages[p].data, rig.Data(rig.last.data(), 3072));
    }
  }
  EXPECT_EQ(rig.Commands(kWriteOp), 4u);
}

TEST(LinkTableWriter, TwoBlocksPerCopyAndTheTablesReassembled) {
  WriterRig rig(5, 4, 1, 2, 4);  // U = 2
  ExpectStatus(rig.e->WriteLinkTableBlock(rig.t.get()), 1, STEP_WRITE_BACKUP_LAST_LINK_BLOCK, 0);
  // Link page x of copy c: list entry 2c + x / 4 from page 2 (x mod 4), one
  // copy group of two pages; the second page of a regular link page holds
  // 0xFF, both pages of the last (x = 5) the table.
  struct Where {
    std::uint8_t x;
    std::uint32_t entry, page;
  };
  const Where where[] = {{0, 0, 0}, {0, 0, 1}, {1, 0, 2}, {1, 0, 3}, {2, 0, 4}, {2, 0, 5},
                         {3, 0, 6}, {3, 0, 7}, {4, 1, 0}, {4, 1, 1}, {5, 1, 2}, {5, 1, 3}};
  const LinkTableBlocks flash = rig.Links();
  ExpectTables(flash, 5, rig.link, rig.last);
  for (std::uint32_t c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    const LinkTableCopy& copy = flash.copies[c];
    ASSERT_EQ(copy.pages.size(), std::size(where));
    for (std::size_t i = 0; i < std::size(where); ++i) {
      const LinkPage& p = copy.pages[i];
      EXPECT_EQ(p.index, where[i].x) << i;
      EXPECT_EQ(p.entry, 2 * c + where[i].entry) << i;
      EXPECT_EQ(p.page, where[i].page) << i;
      const Bytes data = where[i].x == 5    ? rig.Data(rig.last.data(), 3072)
                         : i % 2 == 0       ? rig.Data(rig.link.data() + 1024 * where[i].x, 1024)
                                            : Bytes(kSectors * 512u, 0xFF);
      EXPECT_EQ(p.data, data) << i;
    }
  }
  // The stored header bytes of the last page, copy 0 and copy 1.
  EXPECT_EQ(rig.Page(21, 2).first, (Bytes{0xB4, 0x05, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00}));
  EXPECT_EQ(rig.Page(23, 3).first, (Bytes{0xB5, 0x05, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00}));
}

// The link builder's tables on their way to flash: two native zones of which
// blocks 0-299 are good, so one stored link page and the last link table; four
// link pages a block in two copy groups, copy c in list entry c.
TEST(LinkTableWriter, TheBuildersTablesReadBackFromTheLinkBlocks) {
  WriterRig rig(0, 4, 2, 1, 2);
  const qv::BootInfo b = rig.record->boot->Group0Info();
  b.FSPlane(2);
  b.bFS_ZonePerCE(1);
  b.bFS_ZonePerCE_1P(2);
  b.bVX_ZonePerCEGrp(2);
  b.bZonePerDie(1);
  b.bSortOutAttr(0);
  b.wFirstFreeRunEnd(5);
  b.wSysBlkListEnd(8);
  b.bDataFreeQueueBlkNum(4);
  b.bGroupOrder(0);
  b.bOnePassBinName(0);
  b.wUserPageNum(256);
  std::fill_n(rig.record->boot->group0[qv::kBootEntryZoneGap], 256, 0);
  rig.e->m_bCENum = 1;
  rig.e->m_bVXExtIntMode = 1;
  rig.e->DoInitializeVXBitMapAndEccLevelTbl();
  ASSERT_NE(rig.e->m_pstVxBitTbl, nullptr);
  std::fill_n(rig.e->m_pstVxBitTbl->pbTbl, rig.e->m_nVxTblBytes, 0xFF);
  std::uint8_t* level1 = rig.e->m_stVxEccLevelTbl[0][1].pbLevel;
  for (std::uint32_t m = 0; m < 300; ++m) {
    rig.e->m_pstVxBitTbl->pbTbl[m / 8] &= static_cast<std::uint8_t>(~(1u << (m % 8)));
    level1[m / 8] &= static_cast<std::uint8_t>(~(1u << (m % 8)));
  }
  rig.e->m_pstVxBitTbl->wGoodVxBlkCnt = 300;
  // As Init-2 allocates them: ((300 - 1) / 256 + 1) link pages.
  rig.link.assign(2 * 1024, 0xFF);
  rig.last.assign(3072, 0xFF);
  rig.t->pbLinkTbl = rig.link.data();
  rig.t->nLinkTblBytes = rig.link.size();
  rig.t->pbLastLinkTbl = rig.last.data();
  ASSERT_EQ(rig.e->DoBuildLbaLinkTbl_ByVxBitmap(rig.t.get()), 1);
  ASSERT_EQ(rig.t->bLinkPageCnt, 1);

  ExpectStatus(rig.e->WriteLinkTableBlock(rig.t.get()), 1, STEP_WRITE_BACKUP_LAST_LINK_BLOCK, 0);
  const LinkTableBlocks flash = rig.Links();
  ExpectTables(flash, 1, Bytes(rig.t->pbLinkTbl, rig.t->pbLinkTbl + 1024),
               Bytes(rig.t->pbLastLinkTbl, rig.t->pbLastLinkTbl + 3072));
  for (std::uint32_t c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    const LinkTableCopy& copy = flash.copies[c];
    // Link page 0 at pages 0 and 1, the last link table at pages 2 and 3.
    ASSERT_EQ(copy.pages.size(), 4u);
    for (std::uint32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(copy.pages[i].entry, c);
      EXPECT_EQ(copy.pages[i].page, i);
      EXPECT_EQ(copy.pages[i].index, i / 2);
    }
  }
  // Link page 0 maps logical block k to native block k.
  for (std::uint32_t k = 0; k < 256; ++k) ASSERT_EQ(flash.copies[0].link[256 + k], k);
}

TEST(LinkTableWriter, ATableBeyondTheReservedBlocksFailsBeforeAnyWrite) {
  WriterRig rig(5, 4, 1, 2, 3);  // needs four blocks
  ExpectStatus(rig.e->WriteLinkTableBlock(rig.t.get()), 0, STEP_WRITE_LINK_BLOCK, DG_BUILD_LINK_TABLE_FAIL);
  EXPECT_EQ(rig.Commands(kWriteOp), 0u);
  EXPECT_EQ(rig.Commands(0x11) + rig.Commands(0x75), 0u);
}

TEST(LinkTableWriter, ErasesOnlyTheReservedBlocks) {
  WriterRig rig(0, 4, 1, 1, 3);
  rig.e->WriteLinkTableBlock(rig.t.get());
  std::vector<std::uint16_t> erased;
  for (const auto& c : rig.host->Commands())
    if (c.cdb.size() >= 5 && c.cdb[0] == 0xE0 && (c.cdb[1] == 0x11 || c.cdb[1] == 0x75))
      erased.push_back(static_cast<std::uint16_t>(c.cdb[3] * 256 + c.cdb[4]));
  EXPECT_EQ(erased, (std::vector<std::uint16_t>{20, 21, 22}));
}

TEST(LinkTableWriter, VerificationInNormalMode) {
  struct Case {
    const char* name;
    std::uint16_t block, page;
    std::uint32_t times;
    sim::FaultAction action;
    int result, step, error;
  };
  const Case cases[] = {
      {"HeaderMismatchTwice", 20, 0, 2, sim::FaultAction::kCorruptSpare, 0, STEP_WRITE_LAST_LINK_BLOCK,
       DG_READ_WRITE_COMPARE_FAIL},
      {"DataMismatchTwice", 20, 0, 2, sim::FaultAction::kCorruptData, 0, STEP_WRITE_LAST_LINK_BLOCK,
       DG_READ_WRITE_COMPARE_FAIL},
      {"MismatchClearsOnTheReRead", 20, 0, 1, sim::FaultAction::kCorruptData, 1, STEP_WRITE_BACKUP_LAST_LINK_BLOCK, 0},
      {"FailedReadInCopyOne", 21, 0, 1, sim::FaultAction::kCheckCondition, 0, STEP_WRITE_BACKUP_LAST_LINK_BLOCK,
       DG_CMD_VX_READ_FAIL},
      {"LaterPagesFailAfterTheFirstVerified", 20, 1, 0, sim::FaultAction::kCheckCondition, 1,
       STEP_WRITE_BACKUP_LAST_LINK_BLOCK, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriterRig rig(0, 4, 1, 2, 2);
    rig.Fault(kReadOp, c.block, c.page, c.times, c.action);
    const auto before = rig.clock.Now();
    ExpectStatus(rig.e->WriteLinkTableBlock(rig.t.get()), c.result, c.step, c.error);
    if (c.action == sim::FaultAction::kCorruptData || c.action == sim::FaultAction::kCorruptSpare) {
      EXPECT_GE(rig.clock.Now() - before, platform::Millis(1000));
    }
  }
}

TEST(LinkTableWriter, ANormalModeFailureReplacesAStaleErrorByte) {
  for (const auto action : {sim::FaultAction::kCorruptData, sim::FaultAction::kCheckCondition}) {
    WriterRig rig(0, 4, 1, 1, 2);
    rig.e->m_stStatus = {1, STEP_BUILD_LBA_LINK_TBL, DG_USER_STOP};  // left by an earlier step
    rig.Fault(kReadOp, 20, 0, 0, action);
    const int error = action == sim::FaultAction::kCorruptData ? DG_READ_WRITE_COMPARE_FAIL : DG_CMD_VX_READ_FAIL;
    ExpectStatus(rig.e->WriteLinkTableBlock(rig.t.get()), 0, STEP_WRITE_LAST_LINK_BLOCK, error);
  }
}

TEST(LinkTableWriter, StopAnswerAtTheProgressCall) {
  WriterRig rig(2, 4, 1, 1, 2);
  rig.host->StopAtProgressCall(1);
  ExpectStatus(rig.e->WriteLinkTableBlock(rig.t.get()), 0, STEP_WRITE_LINK_BLOCK, DG_USER_STOP);
  EXPECT_EQ(rig.Commands(kWriteOp), 0u);
}

// Dummy mode: user entry i is page i, strong entry k page 3k + 1, so page v of a
// link page lands at 3v + 1 with two filler pages before it.
struct DummyRig : WriterRig {
  DummyRig() : WriterRig(0, 4, 2, 1, 2) {
    std::vector<std::uint16_t> strong(85);
    for (std::uint16_t k = 0; k < 85; ++k) strong[k] = static_cast<std::uint16_t>(3 * k + 1);
    DummyPages(256, strong);
  }
};

TEST(LinkTableWriterDummy, PagesAtTheDummyIndexWithFillerBetween) {
  DummyRig rig;
  platform::DebugCapture capture;
  rig.e->EnableLog = 1;
  ExpectStatus(rig.e->WriteLinkTableBlock(rig.t.get()), 1, STEP_WRITE_BACKUP_LAST_LINK_BLOCK, 0);
  EXPECT_TRUE(capture.Contains(u"[3]: [WriteLinkTableBlock] Mode 3 - Dummy Mode Write.\n"));
  const LinkTableBlocks flash = rig.Links();
  ExpectTables(flash, 0, {}, rig.last);
  for (std::uint8_t c = 0; c < 2; ++c) {
    const std::uint16_t block = static_cast<std::uint16_t>(20 + c);  // copies alternate
    const LinkTableCopy& copy = flash.copies[c];
    ASSERT_EQ(copy.pages.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(copy.pages[i].entry, c);
      EXPECT_EQ(copy.pages[i].page, i == 0 ? 1u : 4u);
      EXPECT_EQ(copy.pages[i].data, rig.Data(rig.last.data(), 3072));
    }
    for (std::uint16_t p : {0, 2, 3, 5, 6})
      EXPECT_NE(rig.Page(block, p).second, Bytes(kSectors * 512u, 0xFF)) << "filler " << p;
    EXPECT_EQ(rig.Page(block, 7).second, Bytes(kSectors * 512u, 0xFF));
  }
  EXPECT_EQ(rig.drive->Counters().reprograms, 0u);
}

TEST(LinkTableWriterDummy, PassOverRules) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> mismatched;  // pages of block 20 that mismatch on every read
    int result, error;
    const char16_t* trace;
  };
  const Case cases[] = {
      {"FirstGroupPassedOver", {1}, 1, 0, nullptr},
      {"LastGroupAfterAnEqualPage", {4}, 1, 0, nullptr},
      {"BothGroups", {1, 4}, 0, DG_READ_WRITE_COMPARE_FAIL, u"[3]: [WriteLinkTableBlock] Compare Failed!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DummyRig rig;
    for (std::uint16_t p : c.mismatched) rig.Fault(kReadOp, 20, p, 0, sim::FaultAction::kCorruptData);
    platform::DebugCapture capture;
    rig.e->EnableLog = 1;
    ExpectStatus(rig.e->WriteLinkTableBlock(rig.t.get()), c.result,
                 c.result == 1 ? STEP_WRITE_BACKUP_LAST_LINK_BLOCK : STEP_WRITE_LAST_LINK_BLOCK, c.error);
    if (c.trace != nullptr) {
      EXPECT_TRUE(capture.Contains(c.trace));
    }
  }
}

TEST(LinkTableWriterDummy, AFailedReadEndsTheCallAtOnce) {
  DummyRig rig;
  rig.Fault(kReadOp, 21, 1, 1, sim::FaultAction::kCheckCondition);  // copy 1, first group
  platform::DebugCapture capture;
  rig.e->EnableLog = 1;
  ExpectStatus(rig.e->WriteLinkTableBlock(rig.t.get()), 0, STEP_WRITE_BACKUP_LAST_LINK_BLOCK, DG_CMD_VX_READ_FAIL);
  EXPECT_TRUE(capture.Contains(u"[3]: [WriteLinkTableBlock] VX Read Failed!\n"));
}

// A page size the drive reports that cannot go in one transfer with its status
// sector fails the call before anything is erased or written.
TEST(LinkTableWriter, SectorsPerPageBeyondOneTransferFail) {
  WriterRig rig(3, 4, 1, 1, 2);
  rig.record->boot->Group0Info().bSectorPerPage(0xFF);
  ExpectStatus(rig.e->WriteLinkTableBlock(rig.t.get()), 0, STEP_WRITE_LINK_BLOCK, DG_BUILD_LINK_TABLE_FAIL);
  EXPECT_EQ(rig.Commands(0x11) + rig.Commands(0x75) + rig.Commands(kWriteOp) + rig.Commands(kReadOp), 0u);
}

// Three zone information pages of two pages per block: pages 0 and 1 in block
// 30, page 2 in block 31 with one filler page behind it.
struct ZoneWriteRig : WriterRig {
  ZoneWriteRig() : WriterRig(0, 4, 1, 1, 2) {
    const qv::BootInfo b = record->boot->Group0Info();
    b.wUserPageNum(2);
    b.bVXBitmapChunkNum(3);
    const std::uint8_t blocks[8] = {0, 30, 0, 31, 0xFF, 0xFF, 0xFF, 0xFF};
    std::copy_n(blocks, 8, b.ZoneInfoBlk().begin());
    zone.resize(3072);
    for (std::size_t i = 0; i < zone.size(); ++i) zone[i] = static_cast<std::uint8_t>(i * 11 + i / 1024);
    t->pbZoneInfoTbl = zone.data();
    t->nZoneInfoTblBytes = zone.size();
  }
  Bytes zone;
};

TEST(ZoneInfoWriter, PagesInTheListedBlocksAndFillerBehindTheLast) {
  ZoneWriteRig rig;
  platform::DebugCapture capture;
  rig.e->EnableLog = 1;
  ExpectStatus(rig.e->WriteZoneInfoBlock(rig.t.get()), 1, STEP_BUILD_LBA_LINK_TBL, 0);
  const ZoneInfoBlocks flash = rig.Zones();
  EXPECT_TRUE(flash.consistent);
  EXPECT_EQ(flash.bytes, rig.zone);
  const std::pair<std::uint32_t, std::uint32_t> at[] = {{0, 0}, {0, 1}, {1, 0}};  // list entry, page
  ASSERT_EQ(flash.pages.size(), 3u);
  for (std::size_t n = 0; n < 3; ++n) {
    EXPECT_EQ(flash.pages[n].entry, at[n].first) << n;
    EXPECT_EQ(flash.pages[n].page, at[n].second) << n;
  }
  EXPECT_NE(rig.Page(31, 1).second, Bytes(kSectors * 512u, 0xFF));  // random filler
  EXPECT_TRUE(capture.Contains(u"[3]: [WriteZoneInfoBlock] Mode 0.\n"));
  EXPECT_FALSE(capture.Contains(u"[3]: [WriteZoneInfoBlock] Mode 1.\n"));
}

TEST(ZoneInfoWriter, AMismatchStartsTheSecondAttempt) {
  struct Case {
    const char* name;
    std::uint32_t times;  // reads of block 30 page 1 that come back damaged
    int result;
  };
  for (const Case c : {Case{"SecondAttemptGood", 2, 1}, Case{"BothAttemptsFail", 4, 0}}) {
    SCOPED_TRACE(c.name);
    ZoneWriteRig rig;
    rig.Fault(kReadOp, 30, 1, c.times, sim::FaultAction::kCorruptData);
    platform::DebugCapture capture;
    rig.e->EnableLog = 1;
    ExpectStatus(rig.e->WriteZoneInfoBlock(rig.t.get()), c.result, STEP_BUILD_LBA_LINK_TBL,
                 DG_READ_WRITE_COMPARE_FAIL);
    EXPECT_TRUE(capture.Contains(u"[3]: [WriteZoneInfoBlock] Compare Failed!\n"));
    EXPECT_TRUE(capture.Contains(u"[3]: [WriteZoneInfoBlock] Mode 1.\n"));
    // The second attempt writes no filler; the zone pages are in place.
    EXPECT_EQ(rig.Page(31, 1).second, Bytes(kSectors * 512u, 0xFF));
    EXPECT_EQ(rig.Zones().bytes, rig.zone);
  }
}

TEST(ZoneInfoWriter, StopAnswerAndNoListedBlocks) {
  ZoneWriteRig rig;
  rig.host->StopAtProgressCall(1);
  ExpectStatus(rig.e->WriteZoneInfoBlock(rig.t.get()), 0, STEP_WRITE_ZONEINFO_BLOCK, DG_USER_STOP);
  EXPECT_EQ(rig.Commands(kWriteOp), 0u);

  ZoneWriteRig empty;
  empty.record->boot->Group0Info().ZoneInfoBlk()[0] = 0xFF;
  empty.e->WriteZoneInfoBlock(empty.t.get());
  EXPECT_EQ(empty.Commands(0x11) + empty.Commands(0x75) + empty.Commands(kWriteOp), 0u);
}

// A page size the drive reports that cannot go in one transfer with its status
// sector fails the call before anything is erased or written.
TEST(ZoneInfoWriter, SectorsPerPageBeyondOneTransferFail) {
  ZoneWriteRig rig;
  rig.record->boot->Group0Info().bSectorPerPage(0xFF);
  ExpectStatus(rig.e->WriteZoneInfoBlock(rig.t.get()), 0, STEP_WRITE_ZONEINFO_BLOCK, DG_CMD_VX_WRITE_FAIL);
  EXPECT_EQ(rig.Commands(0x11) + rig.Commands(0x75) + rig.Commands(kWriteOp) + rig.Commands(kReadOp), 0u);
}

// Dummy-page mode: six user pages per block (user entry i is page i), two
// strong entries at user positions 1 and 3; zone pages 0 and 1 go to block 30,
// zone page 2 to block 31, each at the position of its strong entry.
struct ZoneDummyRig : ZoneWriteRig {
  ZoneDummyRig() { DummyPages(6, {1, 3}); }
  Bytes Erased() const { return Bytes(kSectors * 512u, 0xFF); }
};

TEST(ZoneInfoWriterDummy, ZonePagesAtTheStrongPositionsOfEachBlockAndRandomElsewhere) {
  ZoneDummyRig rig;
  platform::DebugCapture capture;
  rig.e->EnableLog = 1;
  ExpectStatus(rig.e->WriteZoneInfoBlock(rig.t.get()), 1, STEP_BUILD_LBA_LINK_TBL, 0);
  EXPECT_TRUE(capture.Contains(u"[3]: [WriteZoneInfoBlock] Mode 0 - Dummy Mode Write.\n"));
  EXPECT_FALSE(capture.Contains(u"[3]: [WriteZoneInfoBlock] Mode 1.\n"));
  const ZoneInfoBlocks flash = rig.Zones();
  EXPECT_EQ(flash.bytes, rig.zone);
  const std::pair<std::uint32_t, std::uint32_t> at[] = {{0, 1}, {0, 3}, {1, 1}};  // list entry, page
  ASSERT_EQ(flash.pages.size(), 3u);
  for (std::size_t n = 0; n < 3; ++n) {
    EXPECT_EQ(flash.pages[n].entry, at[n].first) << n;
    EXPECT_EQ(flash.pages[n].page, at[n].second) << n;
  }
  for (std::uint16_t p : {0, 2, 4, 5}) EXPECT_NE(rig.Page(30, p).second, rig.Erased()) << "30/" << p;
  for (std::uint16_t p : {0, 2, 3, 4, 5}) EXPECT_NE(rig.Page(31, p).second, rig.Erased()) << "31/" << p;
  EXPECT_NE(rig.Page(31, 3).second, rig.Data(rig.zone.data() + 1024, 1024));  // no zone page twice
  // Each page of the two blocks programmed once.
  EXPECT_EQ(rig.Commands(kWriteOp), 12u);
  EXPECT_EQ(rig.drive->Counters().reprograms, 0u);
}

TEST(ZoneInfoWriterDummy, FailuresStartTheSecondAttemptThenTheThird) {
  struct Case {
    const char* name;
    std::uint32_t times;  // damaged reads of block 30 page 3; 0 = every read
    sim::FaultAction action;
    int result, error;
    const char16_t* trace;
    int pause_ms;  // one re-read pause per failing attempt of mismatches
  };
  const Case cases[] = {
      {"SecondAttemptGood", 2, sim::FaultAction::kCorruptData, 1, DG_READ_WRITE_COMPARE_FAIL,
       u"[3]: [WriteZoneInfoBlock] Compare Failed!\n", 1000},
      {"BothMismatch", 4, sim::FaultAction::kCorruptData, 0, DG_READ_WRITE_COMPARE_FAIL,
       u"[3]: [WriteZoneInfoBlock] Compare Failed!\n", 2000},
      {"ReadsFail", 0, sim::FaultAction::kCheckCondition, 0, DG_CMD_VX_READ_FAIL,
       u"[3]: [WriteZoneInfoBlock] VX Read Failed!\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZoneDummyRig rig;
    rig.Fault(kReadOp, 30, 3, c.times, c.action);
    platform::DebugCapture capture;
    rig.e->EnableLog = 1;
    const auto before = rig.clock.Now();
    ExpectStatus(rig.e->WriteZoneInfoBlock(rig.t.get()), c.result, STEP_BUILD_LBA_LINK_TBL, c.error);
    EXPECT_TRUE(capture.Contains(c.trace));
    EXPECT_TRUE(capture.Contains(u"[3]: [WriteZoneInfoBlock] Mode 1 - Dummy Mode Write.\n"));
    EXPECT_EQ(capture.Contains(u"[3]: [WriteZoneInfoBlock] Failed! Unexpected Mode.\n"), c.result == 0);
    EXPECT_EQ(rig.clock.Now() - before, platform::Millis(c.pause_ms));
    // Two attempts of twelve page writes each.
    EXPECT_EQ(rig.Commands(kWriteOp), 24u);
    if (c.result == 1) {
      EXPECT_EQ(rig.Zones().bytes, rig.zone);
    } else {  // the third attempt leaves the blocks erased
      EXPECT_TRUE(rig.Zones().pages.empty());
      for (std::uint16_t p = 0; p < 6; ++p) EXPECT_EQ(rig.Page(30, p).second, rig.Erased()) << p;
    }
  }
}

TEST(ZoneInfoWriterDummy, StopAnswerDuringTheWrite) {
  ZoneDummyRig rig;
  rig.host->StopAtProgressCall(2);  // the second call comes at page 30 of the count
  rig.record->boot->Group0Info().wUserPageNum(40);
  ExpectStatus(rig.e->WriteZoneInfoBlock(rig.t.get()), 0, STEP_WRITE_ZONEINFO_BLOCK, DG_USER_STOP);
  EXPECT_EQ(rig.Commands(kWriteOp), 30u);
}

}  // namespace
}  // namespace dginit_k641::testing
