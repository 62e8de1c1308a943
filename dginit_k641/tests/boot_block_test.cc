// The boot block on a simulated drive: both copies read back by the test's own
// reader (boot data from the slices, tag sectors, extra blocks), the boot string
// on flash and in memory, controller byte 0x47, the verification modes and their
// retry, the filler pages and the host stop, the boot-block test and the erase.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <set>

#include "boot_block_rig.h"
#include "dginit_k641/vendor_commands.h"

namespace {

using namespace dginit_k641;
using namespace dginit_k641::testing;
using ByteList = std::vector<std::uint8_t>;

constexpr std::uint8_t kBootRead = 0xA0;  // mode of the boot pages' FS transfers

// What the copies hold: the data as handed over, with "BOOTDG" at 17-22 and
// the boot page mark 0x62 at 42.
ByteList OnFlash(ByteList data) {
  const char text[6] = {'B', 'O', 'O', 'T', 'D', 'G'};
  std::copy_n(text, 6, data.begin() + 17);
  data[42] = 0x62;
  return data;
}

std::array<std::uint8_t, 16> TagHeader() { return {0xF0, 'V', 'X', 'K', '6', '4', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0}; }

void ExpectWritten(const _stDll_Status_K641& s) {
  EXPECT_EQ(s.xResult, 1);
  EXPECT_EQ(s.bErrorCode, 0);
}

bool IsCommand(const LoggedCommand& c, std::uint8_t op) { return c.cdb.size() > 1 && c.cdb[1] == op; }

// Positions in the command log of the first boot-page read and of the first
// native page write (the bitmap, the first table page) of copy 0.
std::pair<std::size_t, std::size_t> FirstBootReadAndTableWrite(const std::vector<LoggedCommand>& log) {
  std::size_t read = log.size(), write = log.size();
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (read == log.size() && IsCommand(log[i], cdb::kReadFS) && (log[i].cdb[2] & 0xE0) == kBootRead) read = i;
    if (write == log.size() && IsCommand(log[i], cdb::kWriteVX)) write = i;
  }
  return {read, write};
}

TEST(DgInitBootBlockTest, BothCopiesCarryTheBootDataInSlicesOfHalfSectorPerPage) {
  // 23 KB in pages of 8, 8 and 7 KB; each page has 16 KB of data sectors.
  BootBlockRig rig;
  const ByteList before = rig.BootData();
  const std::uint8_t byte39 = rig.table->bBootData[39];
  ExpectWritten(rig.engine->WriteBootBlock(rig.table.get()));
  for (int copy = 0; copy < 2; ++copy) {
    const BootCopyRead read = ReadBootCopy(*rig.drive, rig.Boot(), copy);
    ASSERT_EQ(read.pages.size(), 3u) << copy;
    EXPECT_EQ(read.data, OnFlash(before)) << copy;
    for (const BootPageSeen& p : read.pages) {
      EXPECT_TRUE(p.stored.programmed);
      EXPECT_EQ(p.stored.header, TagHeader());
    }
    // Behind the slice each page carries random bytes, not the data that follows.
    const ByteList& third = read.pages[2].stored.data;
    const ByteList tail(third.begin() + 7 * 1024, third.end());
    const ByteList next(before.begin() + 7 * 1024, before.begin() + 7 * 1024 + 1024);
    EXPECT_NE(ByteList(tail.begin(), tail.begin() + 1024), next);
    EXPECT_GT(std::set<std::uint8_t>(tail.begin(), tail.end()).size(), 200u);
    const ByteList& first = read.pages[0].stored.data;
    EXPECT_FALSE(std::equal(first.begin() + 8 * 1024, first.end(), rig.table->bBootData + 8 * 1024));
  }
  // In memory the data now reads "VXK641" with bits 5-7 of byte 39 set to 001.
  EXPECT_EQ(ByteList(rig.table->bBootData + 17, rig.table->bBootData + 23), ByteList({'V', 'X', 'K', '6', '4', '1'}));
  EXPECT_EQ(rig.table->bBootData[39], (byte39 & 0x1F) | 0x20);
  EXPECT_EQ(rig.table->bBootData[42], 0x62);
  EXPECT_EQ(rig.Reprograms(), 0u);
}

// The filler bytes come eight to a draw from the engine's seed: seed 3 starts
// with 0x03E99A772750DCBE, least significant byte first, and a tail takes the
// low bytes of the next draw. The same seed writes the same filler, another
// seed other filler.
TEST(DgInitBootBlockTest, TheFillerBytesFollowTheEnginesSeed) {
  dginit_common::RandomBytes generator(3);
  ByteList drawn(11);
  generator.Fill(drawn);
  EXPECT_EQ(drawn, ByteList({0xBE, 0xDC, 0x50, 0x27, 0x77, 0x9A, 0xE9, 0x03, 0xB1, 0xAB, 0x16}));

  const auto filler = [](std::uint64_t seed) {
    BootBlockRig rig;
    rig.engine->m_RandomBytes = dginit_common::RandomBytes(seed);
    ExpectWritten(rig.engine->WriteBootBlock(rig.table.get()));
    const ByteList third = ReadBootCopy(*rig.drive, rig.Boot(), 0).pages.at(2).stored.data;
    return ByteList(third.begin() + 7 * 1024, third.end());
  };
  const ByteList seed3 = filler(3);
  EXPECT_EQ(filler(3), seed3);
  const ByteList seed4 = filler(4);
  ASSERT_EQ(seed4.size(), seed3.size());
  EXPECT_GT(std::inner_product(seed3.begin(), seed3.end(), seed4.begin(), std::size_t{0}, std::plus<>(),
                               std::not_equal_to<>()),
            seed3.size() * 9 / 10);  // about 255 in 256 bytes differ
}

TEST(DgInitBootBlockTest, ALengthThatIsAMultipleOfTheSliceNeedsNoPartialPage) {
  // 16 KB: B = 2 full pages; page 2 of chain block 0 is the bitmap page.
  BootBlockRig rig({.boot_kb = 16, .boot_pages = 3});
  const ByteList before = rig.BootData();
  ExpectWritten(rig.engine->WriteBootBlock(rig.table.get()));
  const BootCopyRead read = ReadBootCopy(*rig.drive, rig.Boot(), 0);
  ASSERT_EQ(read.pages.size(), 2u);
  EXPECT_EQ(read.data, OnFlash(before));
  EXPECT_EQ(rig.engine->m_bSortOutListA[4], 5);  // B 2 + three table pages
  const StoredPage table = ReadStoredPage(*rig.drive, rig.ChainPage(0, 0, 2), 0, 512);
  EXPECT_EQ(table.header[0], 0x87);  // a table page, not a fourth boot page
}

TEST(DgInitBootBlockTest, ExtraBootBlocksAreErasedAndGetOneTaggedPage) {
  BootBlockRig rig({.boot_blocks = 3});
  // Something old in chain block 2 of copy 1 that the erase must take away.
  const sim::PhysPage old = rig.ChainPage(1, 2, 9);
  rig.drive->WithState([&](sim::DriveState& s) { s.nand.Program(old, 0, ByteList(512, 0), {}); });
  ExpectWritten(rig.engine->WriteBootBlock(rig.table.get()));
  for (int copy = 0; copy < 2; ++copy) {
    const BootCopyRead read = ReadBootCopy(*rig.drive, rig.Boot(), copy);
    ASSERT_EQ(read.pages.size(), 5u) << copy;  // 3 with data, page 0 of blocks 1 and 2
    for (std::size_t i = 3; i < 5; ++i) {
      EXPECT_EQ(read.pages[i].block, i - 2);
      EXPECT_EQ(read.pages[i].page, 0);
      EXPECT_EQ(read.pages[i].stored.header, TagHeader());
      EXPECT_GT(std::set<std::uint8_t>(read.pages[i].stored.data.begin(), read.pages[i].stored.data.end()).size(),
                200u);
      for (std::uint16_t p = 1; p < 4; ++p)
        EXPECT_FALSE(ReadStoredPage(*rig.drive, rig.ChainPage(copy, read.pages[i].block, p), 0, 16).programmed);
    }
  }
  EXPECT_FALSE(ReadStoredPage(*rig.drive, old, 0, 16).programmed);
}

TEST(DgInitBootBlockTest, ExtIntByteHoldsTheChangedValueDuringTheWriteAndItsOwnAfter) {
  struct Case {
    const char* name;
    bool fail;
  };
  for (const Case c : {Case{"written", false}, Case{"failed", true}}) {
    SCOPED_TRACE(c.name);
    BootBlockRig rig({.user_pages = 128, .strong_pages = 40, .ext_int = 2});
    rig.SetMemory(1, 0x47, 0xC5);
    std::set<std::uint8_t> during;
    rig.host->BeforeCommand([&](const std::vector<std::uint8_t>& cdb) {
      if (cdb.size() > 1 && cdb[1] == cdb::kWriteFS) during.insert(rig.Memory(1, 0x47));
    });
    // Every boot-page read of both copies fails: both attempts fail.
    if (c.fail) rig.drive->AddFault(ReadFault(cdb::kReadFS, std::nullopt, 0));
    const _stDll_Status_K641 s = rig.engine->WriteBootBlock(rig.table.get());
    rig.host->BeforeCommand(nullptr);
    EXPECT_EQ(s.xResult, c.fail ? 0 : 1);
    EXPECT_EQ(during, std::set<std::uint8_t>({0x25}));  // (0xC5 AND 0x1F) OR 0x20
    EXPECT_EQ(rig.Memory(1, 0x47), 0xC5);
  }
}

TEST(DgInitBootBlockTest, ExtIntModeOneLeavesByte47Alone) {
  BootBlockRig rig;
  rig.SetMemory(1, 0x47, 0xC5);
  std::set<std::uint8_t> during;
  rig.host->BeforeCommand([&](const std::vector<std::uint8_t>& cdb) {
    if (cdb.size() > 1 && cdb[1] == cdb::kWriteFS) during.insert(rig.Memory(1, 0x47));
  });
  ExpectWritten(rig.engine->WriteBootBlock(rig.table.get()));
  rig.host->BeforeCommand(nullptr);
  EXPECT_EQ(during, std::set<std::uint8_t>({0xC5}));
  EXPECT_EQ(rig.Memory(1, 0x47), 0xC5);
}

TEST(DgInitBootBlockTest, AStopAtAFillerProgressCallEndsTheWriteWithoutARetry) {
  BootBlockRig rig({.user_pages = 128, .strong_pages = 40, .ext_int = 2});
  rig.SetMemory(1, 0x47, 0xC5);
  std::vector<float> fractions;
  rig.host->on_progress = [&](float f) {
    fractions.push_back(f);
    rig.host->StopAtProgressCall(rig.host->ProgressCalls() + 1);  // this very call
  };
  platform::DebugCapture capture;
  ExpectStatus(rig.engine->WriteBootBlock(rig.table.get()), 0, 22, 2);
  EXPECT_EQ(fractions, std::vector<float>({0.95f}));
  EXPECT_EQ(capture.Count(u"[WriteBootBlock] Write Boot Page.\n"), 1u);
  EXPECT_EQ(capture.Count(u"[WriteBootBlock] Write dummy page.\n"), 1u);
  EXPECT_EQ(rig.Memory(1, 0x47), 0xC5);
  EXPECT_EQ(ByteList(rig.table->bBootData + 17, rig.table->bBootData + 23), ByteList({'B', 'O', 'O', 'T', 'D', 'G'}));
}

TEST(DgInitBootBlockTest, FillerPagesRunFromBehindTheSortOutToTheEndOfTheBlock) {
  // B 3 + three table pages + 6 + 12 sort-out pages: filler pages 24 to 63,
  // random bytes in native mode with progress calls at pages 30 and 60.
  BootBlockRig rig;
  std::vector<float> fractions;
  rig.host->on_progress = [&](float f) { fractions.push_back(f); };
  ExpectStatus(rig.engine->WriteBoot(rig.table->bBootData, 0, 0), 1, 21, 0);
  const auto writes = rig.Op(cdb::kWriteVX);
  const _stDll_Status_K641 s = rig.engine->WriteDummyBoot(0, 0);
  EXPECT_EQ(s.xResult, 1);
  EXPECT_EQ(rig.Op(cdb::kWriteVX) - writes, 40u);
  EXPECT_EQ(fractions, std::vector<float>({0.95f, 0.95f}));
  EXPECT_FALSE(ReadStoredPage(*rig.drive, rig.ChainPage(0, 0, 23), 0, 16).programmed);
  for (std::uint16_t p : {24, 40, 63}) {
    const StoredPage page = ReadStoredPage(*rig.drive, rig.ChainPage(0, 0, p), 0, kRigSpp * 512);
    EXPECT_TRUE(page.programmed) << p;
    EXPECT_GT(std::set<std::uint8_t>(page.data.begin(), page.data.end()).size(), 200u) << p;
  }
  EXPECT_FALSE(ReadStoredPage(*rig.drive, rig.ChainPage(0, 1, 0), 0, 16).programmed);
}

TEST(DgInitBootBlockTest, FillerWritesNothingIntoAnEmptyChainEntry) {
  // 16 pages a block: the copy's pages fill positions 0-23, so the filler
  // belongs in chain block 1, which copy 0 does not have.
  BootBlockRig rig({.user_pages = 16});
  rig.Info().wChainBlk(1, 0xFFFF);
  const std::size_t before = rig.host->Commands().size();
  EXPECT_EQ(rig.engine->WriteDummyBoot(0, 0).xResult, 1);
  const auto log = rig.host->Commands();
  EXPECT_EQ(std::count_if(log.begin() + static_cast<std::ptrdiff_t>(before), log.end(),
                          [](const LoggedCommand& c) { return IsCommand(c, cdb::kWriteVX); }),
            0);
}

TEST(DgInitBootBlockTest, FillerCountsTheSortOutPagesByTheWritersCondition) {
  // Ext-int mode 2 with wStrongPageNum 40: the writer stores the sort-out
  // (40 > 20) and the filler must start behind it, though 40 / 2 is not above 20.
  // In random dummy mode the sort-out lies behind the random dummy table.
  struct Case {
    const char* name;
    BootBlockLayout layout;
  };
  for (const Case& c : {Case{"ext-int 2", {.user_pages = 128, .strong_pages = 40, .ext_int = 2}},
                        Case{"random dummy", {.strong_pages = 21, .dummy_pages = 2}},
                        Case{"both", {.user_pages = 128, .strong_pages = 40, .dummy_pages = 2, .ext_int = 2}}}) {
    SCOPED_TRACE(c.name);
    BootBlockRig rig(c.layout);
    ExpectWritten(rig.engine->WriteBootBlock(rig.table.get()));
    EXPECT_EQ(rig.Reprograms(), 0u);
    const std::uint8_t first = static_cast<std::uint8_t>(6 + c.layout.dummy_pages);
    EXPECT_EQ(rig.engine->m_bSortOutListA[4], first);  // page low byte of copy 0's first page
    EXPECT_EQ(rig.engine->m_bSortOutListB[4], first + BootBlockRig::kFirstPages);
    const std::uint16_t last =
        static_cast<std::uint16_t>(first + BootBlockRig::kFirstPages + BootBlockRig::kSecondPages);
    for (int copy = 0; copy < 2; ++copy) {
      EXPECT_TRUE(ReadStoredPage(*rig.drive, rig.ChainPage(copy, 0, last), 0, 16).programmed);  // the first filler page
      EXPECT_TRUE(ReadStoredPage(*rig.drive, rig.ChainPage(copy, 0, 63), 0, 16).programmed);
    }
  }
}

TEST(DgInitBootBlockTest, IsBootBlockComparesWithoutThePlaneBits) {
  BootBlockRig rig;
  const qv::BootInfo b = rig.Info();
  b.wChainBlk(3, 0x0102);
  b.wChainBlk(8 + 7, 0x0300);
  b.wChainBlkHigh(0, 0x0500);  // blocks 8-11 are not boot blocks here
  const std::uint16_t list[4] = {0x0700, 0x0704, 0xFFFF, 0x0900};
  struct Case {
    std::uint16_t block;
    const std::uint16_t* list;
    int result;
  };
  for (const Case c :
       {Case{0x0102, nullptr, 1}, Case{0x0103, nullptr, 1}, Case{0x0101, nullptr, 0}, Case{0x0104, nullptr, 0},
        Case{0x0301, nullptr, 1}, Case{0x0500, nullptr, 0}, Case{0x0701, list, 1}, Case{0x0705, list, 1},
        Case{0x0702, list, 0}, Case{0x0900, list, 0}, Case{0x0701, nullptr, 0}})
    EXPECT_EQ(rig.engine->IsBootBlock(c.block, c.list), c.result) << std::hex << c.block;
}

TEST(DgInitBootBlockTest, AMismatchThatClearsOnTheReReadCountsGood) {
  struct Case {
    const char* name;
    std::uint32_t times;
    sim::FaultAction action;
    int step, error;
    std::uint8_t good;
    const char16_t* trace;
  };
  for (const Case& c :
       {Case{"clears", 1, sim::FaultAction::kCorruptData, 21, 0, 1, nullptr},
        Case{"differs twice", 2, sim::FaultAction::kCorruptData, 20, 10, 0, u"[ReadBootForVerify] Data Compare Failed"},
        Case{"read fails", 1, sim::FaultAction::kCheckCondition, 20, 20, 0,
             u"[ReadBootForVerify] Physical Read Cmd Failed!\n"}}) {
    SCOPED_TRACE(c.name);
    BootBlockRig rig;
    ExpectStatus(rig.engine->WriteBoot(rig.table->bBootData, 0, 0), 1, 21, 0);
    // The second boot page of copy 0 (FS block 20).
    sim::FaultRule rule = ReadFault(cdb::kReadFS, kCopy0Chain / 2, c.times, c.action);
    rule.page = 1;
    rig.drive->AddFault(rule);
    platform::DebugCapture capture;
    const auto before = rig.clock.Now();
    const _stDll_Status_K641 s = rig.engine->ReadBootForVerify(rig.table->bBootData, 0);
    ExpectStatus(s, 1, c.step, c.error);
    EXPECT_EQ(rig.engine->m_bBootCopyGood[0], c.good);
    if (c.trace != nullptr) { EXPECT_TRUE(capture.Contains(c.trace)); }
    if (c.action == sim::FaultAction::kCorruptData) { EXPECT_GE((rig.clock.Now() - before).count(), 1000); }
  }
}

TEST(DgInitBootBlockTest, TheVerificationModeFollowsCisBitZeroOnNon3DFlash) {
  struct Case {
    const char* name;
    std::uint8_t cis64, flash_type;
    bool deferred;
  };
  for (const Case& c :
       {Case{"bit set", 0x01, 0x10, true}, Case{"bit clear", 0x00, 0x10, false}, Case{"3D flash", 0x01, 0x40, false}}) {
    SCOPED_TRACE(c.name);
    // The 3D family takes the sort-out pages from the strong page table.
    BootBlockRig rig({.strong_pages = 64, .flash_type = c.flash_type});
    rig.record->info->bCisOption64 = c.cis64;
    ExpectWritten(rig.engine->WriteBootBlock(rig.table.get()));
    const auto [read, write] = FirstBootReadAndTableWrite(rig.host->Commands());
    ASSERT_LT(read, rig.host->Commands().size());
    // Immediate: each boot page group is read back before the tables are written.
    EXPECT_EQ(read > write, c.deferred);
  }
}

TEST(DgInitBootBlockTest, OneVerifiedCopyPassesNeitherFailsAndRetriesInTheOtherModeOnce) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> block;  // FS block whose boot-page reads differ; unset: every block
    int result, step, error;
    std::size_t attempts;
  };
  for (const Case& c :
       {Case{"copy 0 bad", kCopy0Chain / 2, 1, 21, 10, 1}, Case{"copy 1 bad", kCopy1Chain / 2, 1, 21, 10, 1},
        Case{"both bad", std::nullopt, 0, 20, 10, 2}, Case{"tables bad", 0xFFFF, 0, 22, 20, 2}}) {
    SCOPED_TRACE(c.name);
    BootBlockRig rig;
    if (c.block == 0xFFFF) {
      // Every native read fails: no copy of the bitmap verifies.
      rig.drive->AddFault(ReadFault(cdb::kReadVX, std::nullopt, 0));
    } else {
      // Only boot-page reads (17 sectors: 8 KB slices) are hit.
      sim::FaultRule rule = ReadFault(cdb::kReadFS, c.block, 0, sim::FaultAction::kCorruptData);
      rule.count = 17;
      rig.drive->AddFault(rule);
    }
    platform::DebugCapture capture;
    const _stDll_Status_K641 s = rig.engine->WriteBootBlock(rig.table.get());
    EXPECT_EQ(s.xResult, c.result);
    if (c.result == 0) {
      EXPECT_EQ(s.bStep, c.step);
      EXPECT_EQ(s.bErrorCode, c.error);
    }
    EXPECT_EQ(capture.Count(u"[WriteBootBlock] Write Boot Page.\n"), 2 * c.attempts);
    EXPECT_EQ(rig.table->bBootData[17], c.result == 1 ? 'V' : 'B');
  }
}

TEST(DgInitBootBlockTest, BootPagesUseTheMaxEccOptionAndItsBadColumnTable) {
  struct Case {
    const char* name;
    int max_ecc, sector_index;
    bool table;
  };
  for (const Case& c :
       {Case{"max ECC with sector index", 1, 1, true}, Case{"max ECC", 1, 0, false}, Case{"plain", 0, 1, false}}) {
    SCOPED_TRACE(c.name);
    BootBlockRig rig;
    rig.engine->m_bUseMaxEccBoot = c.max_ecc;
    rig.engine->Enable_Sector_Index = c.sector_index;
    for (std::size_t i = 0; i < 2560; ++i) rig.engine->m_wMaxEccBCTbl[i] = static_cast<std::uint8_t>(i * 3 + 1);
    const ByteList normal(rig.engine->m_bSortOutBuf + 0x1700, rig.engine->m_bSortOutBuf + 0x1700 + 2560);
    const ByteList old(2560, 0xEE);
    rig.drive->WithState([&](sim::DriveState& s) { s.memory.Write(2, 0x4000, old); });
    std::set<std::uint8_t> options;
    std::set<bool> max_table_during;
    rig.host->BeforeCommand([&](const std::vector<std::uint8_t>& cdb) {
      if (cdb.size() < 9 || cdb[1] != cdb::kWriteFS || (cdb[2] & 0xE0) != kBootRead) return;
      options.insert(cdb[7]);
      const ByteList now = rig.drive->WithState([](sim::DriveState& s) { return s.memory.Bytes(2, 0x4000, 2560); });
      max_table_during.insert(std::equal(now.begin(), now.end(), rig.engine->m_wMaxEccBCTbl));
    });
    ExpectStatus(rig.engine->WriteBoot(rig.table->bBootData, 0, 0), 1, 21, 0);
    rig.host->BeforeCommand(nullptr);
    const std::uint8_t ecc_mode = (rig.engine->m_pstBoot[33] >> 3) & 0x0F;
    EXPECT_EQ(options, std::set<std::uint8_t>({static_cast<std::uint8_t>(c.max_ecc ? 0x17 : 0x10 + ecc_mode)}));
    EXPECT_EQ(max_table_during, std::set<bool>({c.table}));
    // Afterwards the sort-out's own table is back (or the old bytes were never touched).
    EXPECT_EQ(rig.drive->WithState([](sim::DriveState& s) { return s.memory.Bytes(2, 0x4000, 2560); }),
              c.table ? normal : old);
  }
}

// Off N28 flash the sort-out copies' results are not acted on: pages that fail
// to read back in one copy or in both leave the boot block written, in one
// attempt.
TEST(DgInitBootBlockTest, SortOutCopiesThatFailDoNotFailTheBootBlock) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> block;  // FS block whose sort-out reads differ; unset: both copies
  };
  for (const Case& c : {Case{"copy 0 bad", kCopy0Chain / 2}, Case{"both bad", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    BootBlockRig rig;
    // Sort-out pages are read back raw as whole pages (32 sectors).
    rig.DamageBeforeRawReads(c.block);
    platform::DebugCapture capture;
    const _stDll_Status_K641 s = rig.engine->WriteBootBlock(rig.table.get());
    EXPECT_EQ(s.xResult, 1);
    EXPECT_EQ(s.bErrorCode, 0);
    EXPECT_EQ(capture.Count(u"[WriteBootBlock] Write SortOut Page.\n"), 2u);
    EXPECT_TRUE(capture.Contains(u"[WriteSortOutTable] - Data Compare Fail"));
  }
}

TEST(DgInitBootBlockTest, N28SecondCopiesGoToBlocksOfTheirOwn) {
  BootBlockRig rig({.mp_bin = u"MP_58201DE1H.bin"});
  ASSERT_NE(rig.engine->DoCheckN28Flash(), 0);
  // Blocks 0-3 are unusable: copy 0 takes block 4, copy 1 block 6 (5 pairs with 4).
  rig.engine->m_bSortOutBuf[0x2000] = 0x0F;
  platform::DebugCapture capture;
  ExpectWritten(rig.engine->WriteBootBlock(rig.table.get()));
  EXPECT_EQ(capture.Count(u"[WriteBootBlock] WriteSortOutTable2_N28.\n"), 2u);
  for (int copy = 0; copy < 2; ++copy) {
    const std::uint8_t* e = rig.engine->m_bSortOutListB.data() + 48 * 5 * copy;
    // Block 4 (or 6): FS block 2 (3) plane 0; page k of the copy on page k.
    const ByteList expected = {0, 0, static_cast<std::uint8_t>(copy == 0 ? 2 : 3), 0, 0};
    EXPECT_EQ(ByteList(e, e + 5), expected) << copy;
    EXPECT_EQ(e[(BootBlockRig::kSecondPages - 1) * 5 + 4], BootBlockRig::kSecondPages - 1);
    const auto pages = ReadStoredSortOut(*rig.drive, *rig.decoder, rig.engine->m_bSortOutListB, 48 * copy,
                                         BootBlockRig::kSecondPages, BootBlockRig::kSecondN, kRigSpp);
    const ByteList stamped = rig.Stamped();
    for (std::uint32_t k = 0; k < pages.size(); ++k)
      EXPECT_TRUE(std::equal(stamped.begin() + k * BootBlockRig::kSecondN,
                             stamped.begin() + k * BootBlockRig::kSecondN + BootBlockRig::kSecondN / 4,
                             pages[k].payload.begin()))
          << copy << " " << k;
  }
}

TEST(DgInitBootBlockTest, ThirtyTwoFailingN28TriesEndTheWriteWithError10) {
  BootBlockRig rig({.mp_bin = u"MP_58201DE1H.bin"});
  rig.engine->m_bSortOutBuf[0x2000] = 0x05;  // blocks 0 and 2 unusable
  // Every whole-page raw read differs: the first copies and every N28 try fail.
  rig.DamageBeforeRawReads(std::nullopt);
  const _stDll_Status_K641 s = rig.engine->WriteBootBlock(rig.table.get());
  EXPECT_EQ(s.xResult, 0);
  EXPECT_EQ(s.bErrorCode, DG_READ_WRITE_COMPARE_FAIL);
  // The blocks tried: one page each, 32 per attempt, each block pair once (the
  // chooser compares without the plane bit), never an unusable or a boot block.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> tried;  // FS block, plane
  for (const LoggedCommand& c : rig.host->Commands())
    if (IsCommand(c, cdb::kWriteFS) && (c.cdb[2] & 0xE0) == 0x60) {
      const std::uint32_t fs = c.cdb[3] * 256u + c.cdb[4];
      if (fs != kCopy0Chain / 2 && fs != kCopy1Chain / 2) tried.emplace_back(fs, (c.cdb[2] >> 3) & 3);
    }
  ASSERT_EQ(tried.size(), 64u);
  std::set<std::uint32_t> pairs;
  for (const auto& [fs, plane] : tried) {
    pairs.insert(fs);
    EXPECT_FALSE(fs == 0 && plane == 0);  // block 0
    EXPECT_FALSE(fs == 1 && plane == 0);  // block 2
    EXPECT_FALSE(fs >= kCopy0Chain / 2 && fs < kCopy0Chain / 2 + 4) << fs;
    EXPECT_FALSE(fs >= kCopy1Chain / 2 && fs < kCopy1Chain / 2 + 4) << fs;
  }
  EXPECT_EQ(pairs.size(), 64u);
  EXPECT_EQ(tried[0], std::make_pair(0u, 1u));  // block 1 first
  EXPECT_EQ(tried[1], std::make_pair(1u, 1u));  // then block 3
  EXPECT_EQ(tried[2], std::make_pair(2u, 0u));  // then block 4
}

TEST(DgInitBootBlockTest, GetSortoutSLCBlockSkipsUnusableBootAndTriedBlocks) {
  BootBlockRig rig;
  const std::uint32_t n = rig.engine->GetPhysicalBlkCntPerCE();
  // The second bitmap behind the first: ceil(n / 256) x 32 bytes on (one CE, ext-int 1).
  const std::size_t slc = 0x2000 + (n + 255) / 256 * 32;
  struct Case {
    const char* name;
    std::vector<std::uint32_t> unusable;
    std::vector<std::uint16_t> tried;
    bool slc_map;
    std::uint16_t result;
  };
  std::vector<std::uint32_t> below_boot;
  for (std::uint32_t i = 0; i < kCopy0Chain; ++i) below_boot.push_back(i);
  for (const Case& c : {Case{"none", {}, {}, false, 0}, Case{"unusable", {0, 1}, {}, false, 2},
                        Case{"tried pairs", {0, 1}, {2}, false, 4}, Case{"boot blocks", below_boot, {}, false, 48},
                        Case{"second map", {0}, {}, true, 1}}) {
    SCOPED_TRACE(c.name);
    std::fill_n(rig.engine->m_bSortOutBuf + 0x2000, 2 * (slc - 0x2000), 0);
    rig.engine->m_bSortOutBuf[0x811] = c.slc_map ? 0x08 : 0x00;
    if (c.slc_map) rig.engine->m_bSortOutBuf[0x2000] = 0x03;  // the first map is not consulted
    const std::size_t map = c.slc_map ? slc : 0x2000;
    for (std::uint32_t b : c.unusable)
      rig.engine->m_bSortOutBuf[map + b / 8] =
          static_cast<std::uint8_t>(rig.engine->m_bSortOutBuf[map + b / 8] | 1u << (b % 8));
    std::vector<std::uint16_t> tried(128, 0xFFFF);
    std::copy(c.tried.begin(), c.tried.end(), tried.begin());
    EXPECT_EQ(rig.engine->GetSortoutSLCBlock(tried.data()), c.result);
  }
}

TEST(DgInitBootBlockTest, EraseBootErasesTheBootBlocksOfBothCopies) {
  BootBlockRig rig({.boot_blocks = 2});
  const std::size_t before = rig.host->Commands().size();
  rig.engine->EraseBoot();
  EXPECT_EQ(rig.engine->m_stStatus.xResult, 0);
  const auto log = rig.host->Commands();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks;  // FS block, plane
  for (std::size_t i = before; i < log.size(); ++i) {
    ASSERT_TRUE(IsCommand(log[i], cdb::kEraseFS));
    blocks.emplace_back(log[i].cdb[3] * 256u + log[i].cdb[4], (log[i].cdb[2] >> 3) & 3);
  }
  // Entries 40, 41 of copy 0 and 80, 81 of copy 1.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {{20, 0}, {20, 1}, {40, 0}, {40, 1}};
  EXPECT_EQ(blocks, expected);
}

}  // namespace
