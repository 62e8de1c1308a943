// The stored sort-out and the share table on a simulated drive: the stored pages
// decoded by the test's own loads of the codec and the cipher, the page-address
// lists, the live sort-out kept, failures of pages, libraries and the codec; the
// share table payload against bytes laid out by hand, its framing, the station's
// reader and the simulator's own store of a share table.
#include <gtest/gtest.h>

#include <algorithm>

#include "boot_block_rig.h"
#include "device/stored_table_codec.h"
#include "dginit_k641/vendor_commands.h"
#include "sim/stored_tables.h"

namespace {

using namespace dginit_k641;
using namespace dginit_k641::testing;
using ByteList = std::vector<std::uint8_t>;

constexpr std::uint32_t kFirstN = BootBlockRig::kFirstN, kSecondN = BootBlockRig::kSecondN;
constexpr std::uint32_t kFirstPages = BootBlockRig::kFirstPages, kSecondPages = BootBlockRig::kSecondPages;

bool IsCommand(const LoggedCommand& c, std::uint8_t op) { return c.cdb.size() > 1 && c.cdb[1] == op; }

std::size_t PageCommands(const BootBlockRig& rig, std::size_t from = 0) {
  const auto log = rig.host->Commands();
  std::size_t n = 0;
  for (std::size_t i = from; i < log.size(); ++i)
    for (std::uint8_t op : {cdb::kWriteFS, cdb::kReadFS, cdb::kWritePhysical, cdb::kReadPhysical})
      if (IsCommand(log[i], op)) ++n;
  return n;
}

// Each decoded slice k of a copy holds the stamped image from k x n on for the
// bytes the writer compares.
void ExpectStampedSlices(const BootBlockRig& rig, const std::vector<StoredSortOutPage>& pages, std::uint32_t n,
                         std::uint32_t compared) {
  const ByteList stamped = rig.Stamped();
  for (std::size_t k = 0; k < pages.size(); ++k)
    EXPECT_TRUE(std::equal(stamped.begin() + k * n, stamped.begin() + k * n + compared, pages[k].payload.begin()))
        << "slice " << k;
}

// A sort-out list entry by hand: zone 0, plane, FS block, page high, page low.
ByteList Entry(std::uint8_t plane, std::uint8_t block, std::uint16_t page) {
  return {0, plane, block, static_cast<std::uint8_t>(page >> 8), static_cast<std::uint8_t>(page)};
}

ByteList ListEntry(const std::uint8_t* list, std::size_t index) {
  return ByteList(list + 5 * index, list + 5 * index + 5);
}

TEST(DgInitStoredSortOutTest, BothCopiesOfBothFormsDecodeToTheStampedImage) {
  BootBlockRig rig;
  ASSERT_NE(rig.decoder, nullptr);
  const ByteList live = rig.LiveSortOut();
  ASSERT_EQ(rig.engine->WriteBootBlock(rig.table.get()).xResult, 1);
  EXPECT_EQ(rig.LiveSortOut(), live);
  for (int copy = 0; copy < 2; ++copy) {
    SCOPED_TRACE(copy);
    const std::uint8_t fs_block = copy == 0 ? kCopy0Chain / 2 : kCopy1Chain / 2;
    // B 3 and three table pages: the first copy on pages 6-11, the second on 12-23.
    for (std::uint32_t k = 0; k < kFirstPages; ++k)
      EXPECT_EQ(ListEntry(rig.engine->m_bSortOutListA.data(), 24 * copy + k), Entry(0, fs_block, 6 + k)) << k;
    for (std::uint32_t k = 0; k < kSecondPages; ++k) {
      EXPECT_EQ(ListEntry(rig.engine->m_bSortOutListB.data(), 48 * copy + k), Entry(0, fs_block, 12 + k)) << k;
      // List C: the block byte with the plane bit cleared (shifted back).
      EXPECT_EQ(ListEntry(rig.engine->m_bSortOutListC.data(), 48 * copy + k),
                Entry(0, static_cast<std::uint8_t>(fs_block * 2), 12 + k))
          << k;
    }
    ExpectStampedSlices(rig,
                        ReadStoredSortOut(*rig.drive, *rig.decoder, rig.engine->m_bSortOutListA, 24 * copy, kFirstPages,
                                          kFirstN, kRigSpp),
                        kFirstN, kFirstN / 2);
    ExpectStampedSlices(rig,
                        ReadStoredSortOut(*rig.drive, *rig.decoder, rig.engine->m_bSortOutListB, 48 * copy,
                                          kSecondPages, kSecondN, kRigSpp),
                        kSecondN, kSecondN / 4);
  }
  // Entries beyond the copies stay 0xFF.
  EXPECT_EQ(ListEntry(rig.engine->m_bSortOutListA.data(), kFirstPages), ByteList(5, 0xFF));
  EXPECT_EQ(ListEntry(rig.engine->m_bSortOutListB.data(), 48 + kSecondPages), ByteList(5, 0xFF));
  // The stamp by hand: "VUDA" and 0 at 0x8F0, the root records at 0x930, BootInfo at 0x400.
  const ByteList stamped = rig.Stamped();
  EXPECT_EQ(ByteList(stamped.begin() + 0x8F0, stamped.begin() + 0x8F5), ByteList({'V', 'U', 'D', 'A', 0}));
  EXPECT_EQ(stamped[0x930 + 10], 200);  // record 0, block low byte
  EXPECT_EQ(stamped[0x930 + 21 + 10], 201);
}

TEST(DgInitStoredSortOutTest, TheFirstFormStoresWholePagesOfItsStreamAndTheSecondWholeStreams) {
  BootBlockRig rig;
  ASSERT_EQ(rig.decoder->CodeLength(kFirstN), 16830u);
  ASSERT_EQ(rig.decoder->CodeLength(kSecondN), 8415u);
  ASSERT_EQ(rig.engine->WriteSortOutTable(0, 0), 1);
  ASSERT_EQ(rig.engine->WriteSortOutTable2(0, 0), 1);
  std::vector<std::uint32_t> sectors;
  for (const LoggedCommand& c : rig.host->Commands())
    if (IsCommand(c, cdb::kWriteFS)) {
      EXPECT_EQ(c.cdb[2] & 0xE0, 0x60);                                     // raw: no header sector
      EXPECT_EQ(c.cdb[7] & 0x80, sectors.size() < kFirstPages ? 0 : 0x80);  // the second copy's flag
      sectors.push_back(c.cdb[8]);
      EXPECT_EQ(c.data.size(), c.cdb[8] * 512u);
    }
  // floor(16830 / 512) = 32 sectors of the first form; S = 32 of the second.
  EXPECT_EQ(sectors, std::vector<std::uint32_t>(kFirstPages + kSecondPages, 32));
  // The stored first-form page is the first 16,384 bytes of the test's own encoding.
  const ByteList stamped = rig.Stamped();
  const ByteList code = rig.decoder->Encode(std::span(stamped).first(kFirstN));
  const StoredPage page = ReadStoredPage(*rig.drive, rig.ChainPage(0, 0, 6), 0, kRigSpp * 512);
  EXPECT_EQ(page.data, ByteList(code.begin(), code.begin() + kRigSpp * 512));
  const ByteList code2 = rig.decoder->Encode(std::span(stamped).subspan(kSecondN, kSecondN));
  const StoredPage page2 = ReadStoredPage(*rig.drive, rig.ChainPage(0, 0, 13), 0, kRigSpp * 512);
  EXPECT_EQ(ByteList(page2.data.begin(), page2.data.begin() + code2.size()), code2);
  EXPECT_EQ(ByteList(page2.data.begin() + code2.size(), page2.data.end()), ByteList(kRigSpp * 512 - code2.size(), 0));
}

TEST(DgInitStoredSortOutTest, OnlyMoreThanTwentyStrongPagesStoreTheSortOut) {
  for (const std::uint16_t strong : {20, 21}) {
    SCOPED_TRACE(strong);
    BootBlockRig rig({.strong_pages = strong});
    platform::DebugCapture capture;
    ASSERT_EQ(rig.engine->WriteBootBlock(rig.table.get()).xResult, 1);
    EXPECT_EQ(capture.Contains(u"[WriteBootBlock] Write SortOut Page.\n"), strong == 21);
    EXPECT_EQ(rig.engine->m_bSortOutListA[0] == 0xFF, strong == 20);
    std::size_t raw_writes = 0;
    for (const LoggedCommand& c : rig.host->Commands())
      if (IsCommand(c, cdb::kWriteFS) && (c.cdb[2] & 0xE0) == 0x60) ++raw_writes;
    EXPECT_EQ(raw_writes, strong == 21 ? 2 * (kFirstPages + kSecondPages) : 0u);
    EXPECT_EQ(rig.Reprograms(), 0u);
  }
}

// A failed page of the first copy is traced and passed over: the copy returns 1
// and leaves the status alone.
TEST(DgInitStoredSortOutTest, APageThatFailsIsTracedListedAndPassedOver) {
  struct Case {
    const char* name;
    std::uint16_t page;
    sim::FaultAction action;
    std::uint8_t op;
    const char16_t* trace;
  };
  for (const Case& c :
       {Case{"differs", 8, sim::FaultAction::kCorruptData, cdb::kReadFS, u"[WriteSortOutTable] - Data Compare Fail"},
        Case{"read fails", 8, sim::FaultAction::kCheckCondition, cdb::kReadFS,
             u"[WriteSortOutTable] - Phy Read FAIL!!"},
        Case{"write fails", 8, sim::FaultAction::kCheckCondition, cdb::kWriteFS,
             u"[WriteSortOutTable] - Phy Write FAIL!!"}}) {
    SCOPED_TRACE(c.name);
    BootBlockRig rig;
    if (c.action == sim::FaultAction::kCorruptData) {
      rig.DamageBeforeRawReads(kCopy0Chain / 2, c.page);  // the copy's third page
    } else {
      sim::FaultRule rule = ReadFault(c.op, kCopy0Chain / 2, 1, c.action);
      rule.page = c.page;
      rig.drive->AddFault(rule);
    }
    platform::DebugCapture capture;
    const ByteList live = rig.LiveSortOut();
    const _stDll_Status_K641 before = rig.engine->m_stStatus;
    EXPECT_EQ(rig.engine->WriteSortOutTable(0, 0), 1);
    EXPECT_EQ(rig.engine->m_stStatus.xResult, before.xResult);
    EXPECT_EQ(rig.engine->m_stStatus.bErrorCode, before.bErrorCode);
    EXPECT_TRUE(capture.Contains(c.trace));
    EXPECT_EQ(rig.LiveSortOut(), live);
    // Every page is still listed and the pages behind the failed one are written.
    for (std::uint32_t k = 0; k < kFirstPages; ++k)
      EXPECT_EQ(ListEntry(rig.engine->m_bSortOutListA.data(), k), Entry(0, kCopy0Chain / 2, 6 + k)) << k;
    EXPECT_TRUE(ReadStoredPage(*rig.drive, rig.ChainPage(0, 0, 11), 0, 16).programmed);
  }
  // The second copy the same, even with every page failing its write.
  BootBlockRig rig;
  rig.drive->AddFault(ReadFault(cdb::kWriteFS, std::nullopt, 0));
  platform::DebugCapture capture;
  EXPECT_EQ(rig.engine->WriteSortOutTable2(0, 0), 1);
  EXPECT_EQ(rig.engine->m_stStatus.bErrorCode, 0);
  EXPECT_TRUE(capture.Contains(u"[WriteSortOutTable] - Phy Write FAIL!!"));
}

TEST(DgInitStoredSortOutTest, ACopyWithoutRoomInItsChainIsRefusedBeforeAnyPage) {
  struct Case {
    const char* name;
    std::uint16_t user_pages;
    bool empty_second_block;  // chain block 1 of both copies an empty entry
  };
  // 10 pages a block: the first copy (positions 6-11) and the second (12-23)
  // reach chain block 1, which is not there. One page a block: the second copy
  // would take chain blocks 12-23, past the twelve.
  for (const Case& c : {Case{"an empty chain entry", 10, true}, Case{"past the twelve chain blocks", 1, false}}) {
    SCOPED_TRACE(c.name);
    BootBlockRig rig({.user_pages = c.user_pages});
    if (c.empty_second_block) {
      rig.Info().wChainBlk(1, 0xFFFF);
      rig.Info().wChainBlk(9, 0xFFFF);
    }
    const std::size_t before = rig.host->Commands().size();
    const ByteList live = rig.LiveSortOut();
    if (c.empty_second_block) { EXPECT_EQ(rig.engine->WriteSortOutTable(0, 0), 0); }
    EXPECT_EQ(rig.engine->WriteSortOutTable2(0, 0), 0);
    EXPECT_EQ(rig.engine->WriteSortOutTable2(0, 1), 0);
    EXPECT_EQ(PageCommands(rig, before), 0u);
    EXPECT_EQ(rig.engine->m_bSortOutListA, FilledBytes<kSortOutListABytes>(0xFF));
    EXPECT_EQ(rig.engine->m_bSortOutListB, FilledBytes<kSortOutListBBytes>(0xFF));
    EXPECT_EQ(rig.LiveSortOut(), live);
  }
}

// 16 pages a block: B 3 and three table pages, the first copy on positions
// 6-11, the second on 12-23, which is pages 12-15 of chain block 0 and pages
// 0-7 of chain block 1 (entry 41 or 81: FS plane 1 of FS block 20 or 40). The
// filler takes pages 8-15 of chain block 1.
TEST(DgInitStoredSortOutTest, ACopyPastTheEndOfItsBlockGoesOnInTheNextChainBlock) {
  BootBlockRig rig({.user_pages = 16});
  ASSERT_NE(rig.decoder, nullptr);
  ASSERT_EQ(rig.engine->WriteBootBlock(rig.table.get()).xResult, 1);
  EXPECT_EQ(rig.Reprograms(), 0u);
  for (int copy = 0; copy < 2; ++copy) {
    SCOPED_TRACE(copy);
    const std::uint8_t fs_block = copy == 0 ? 20 : 40;
    for (std::uint32_t k = 0; k < kFirstPages; ++k)
      EXPECT_EQ(ListEntry(rig.engine->m_bSortOutListA.data(), 24 * copy + k), Entry(0, fs_block, 6 + k)) << k;
    const std::vector<ByteList> second = {
        Entry(0, fs_block, 12), Entry(0, fs_block, 13), Entry(0, fs_block, 14), Entry(0, fs_block, 15),
        Entry(1, fs_block, 0),  Entry(1, fs_block, 1),  Entry(1, fs_block, 2),  Entry(1, fs_block, 3),
        Entry(1, fs_block, 4),  Entry(1, fs_block, 5),  Entry(1, fs_block, 6),  Entry(1, fs_block, 7)};
    ASSERT_EQ(second.size(), kSecondPages);
    for (std::uint32_t k = 0; k < kSecondPages; ++k) {
      EXPECT_EQ(ListEntry(rig.engine->m_bSortOutListB.data(), 48 * copy + k), second[k]) << k;
      ByteList c = second[k];
      c[2] = static_cast<std::uint8_t>(fs_block * 2);
      EXPECT_EQ(ListEntry(rig.engine->m_bSortOutListC.data(), 48 * copy + k), c) << k;
    }
    ExpectStampedSlices(rig,
                        ReadStoredSortOut(*rig.drive, *rig.decoder, rig.engine->m_bSortOutListB, 48 * copy,
                                          kSecondPages, kSecondN, kRigSpp),
                        kSecondN, kSecondN / 4);
    for (std::uint16_t p : {8, 15})
      EXPECT_TRUE(ReadStoredPage(*rig.drive, rig.ChainPage(copy, 1, p), 0, 16).programmed) << p;
    EXPECT_FALSE(ReadStoredPage(*rig.drive, rig.ChainPage(copy, 2, 0), 0, 16).programmed);
  }
}

TEST(DgInitStoredSortOutTest, WithoutALibraryOrWithAnEncoderThatRefusesNothingIsWritten) {
  struct Case {
    const char* name;
    const char16_t* ecc;
    const char16_t* cipher;
    const char16_t* trace;
    std::size_t page_commands;
  };
  for (const Case& c :
       {Case{"no cipher", u"qvecc.dll", u"no_such_cipher.dll", u"[WriteSortOutTable] Load Dll failed!\n", 0},
        Case{"no codec", u"no_such_codec.dll", u"encryption.dll", u"[WriteSortOutTable] Load Dll failed!\n", 0},
        Case{"encoder refuses", u"qvecc_refusing.dll", u"encryption.dll", nullptr, 0}}) {
    SCOPED_TRACE(c.name);
    BootBlockRig rig;
    rig.engine->m_strEccLibrary = c.ecc;
    rig.engine->m_strCipherLibrary = c.cipher;
    const std::size_t before = rig.host->Commands().size();
    const ByteList live = rig.LiveSortOut();
    platform::DebugCapture capture;
    EXPECT_EQ(rig.engine->WriteSortOutTable(0, 0), 0);
    EXPECT_EQ(rig.engine->WriteSortOutTable2(0, 0), 0);
    std::uint16_t tried[128];
    std::fill_n(tried, 128, 0xFFFF);
    std::uint16_t count = 0;
    EXPECT_EQ(rig.engine->WriteSortOutTable2_N28(0, 0, tried, &count), 0);
    if (c.trace != nullptr) { EXPECT_EQ(capture.Count(c.trace), 3u); }
    EXPECT_EQ(PageCommands(rig, before), c.page_commands);
    EXPECT_EQ(rig.LiveSortOut(), live);
    EXPECT_EQ(rig.engine->m_bSortOutListA[0], 0xFF);
  }
}

TEST(DgInitStoredSortOutTest, TheLiveSortOutIsTheSameAfterEveryWriter) {
  BootBlockRig rig({.mp_bin = u"MP_58201DE1H.bin"});
  const ByteList live = rig.LiveSortOut();
  std::uint16_t tried[128];
  std::fill_n(tried, 128, 0xFFFF);
  std::uint16_t count = 0;
  EXPECT_EQ(rig.engine->WriteSortOutTable(0, 1), 1);
  EXPECT_EQ(rig.LiveSortOut(), live);
  EXPECT_EQ(rig.engine->WriteSortOutTable2(0, 1), 1);
  EXPECT_EQ(rig.LiveSortOut(), live);
  EXPECT_EQ(rig.engine->WriteSortOutTable2_N28(0, 1, tried, &count), 1);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(rig.LiveSortOut(), live);
  // A failing N28 try stops at its first page and lists nothing for it.
  rig.DamageBeforeRawReads(std::nullopt);
  const ByteList listed(rig.engine->m_bSortOutListB.begin(), rig.engine->m_bSortOutListB.end());
  EXPECT_EQ(rig.engine->WriteSortOutTable2_N28(0, 0, tried, &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(rig.LiveSortOut(), live);
  EXPECT_EQ(ByteList(rig.engine->m_bSortOutListB.begin(), rig.engine->m_bSortOutListB.end()), listed);
}

// --- The share table -----------------------------------------------------------------

constexpr std::uint16_t kShareBlock = 300;  // FS block
constexpr std::uint8_t kSharePlane = 1;
constexpr std::uint16_t kSharePage = 5;
constexpr std::uint16_t kShareColumn = 0x0C00;
// The row as the 5-cycle commands give it: (block x planes + plane) << 8 | page.
constexpr std::uint32_t kShareRow = ((kShareBlock * 2u + kSharePlane) << 8) | kSharePage;

_RootBlkStatus_K641 ShareLocation() {
  _RootBlkStatus_K641 l;
  l.bBlockHigh = kShareBlock >> 8;
  l.bBlockLow = kShareBlock & 0xFF;
  l.bPlane = kSharePlane;
  l.wPage = kSharePage;
  l.bColumn[0] = kShareColumn >> 8;
  l.bColumn[1] = kShareColumn & 0xFF;
  l.dwRow = kShareRow;
  return l;
}

struct ShareRig : BootBlockRig {
  explicit ShareRig(const BootBlockLayout& l = {}) : BootBlockRig(l), root(RigPattern(1024, 0xA5)) {
    root[33] = 0xFF;
    Info().bOnePassBinName(0x3C);
    engine->m_stOnePassAttr = 0x5A;
    engine->m_pbCISImage[3] = 0x77;
    engine->m_dwDataCapacity = 0x01234567;
    const ByteList a = RigPattern(kSortOutListABytes, 0x01), b = RigPattern(kSortOutListBBytes, 0x02),
                   c = RigPattern(kSortOutListBBytes, 0x03);
    std::copy(a.begin(), a.end(), engine->m_bSortOutListA.begin());
    std::copy(b.begin(), b.end(), engine->m_bSortOutListB.begin());
    std::copy(c.begin(), c.end(), engine->m_bSortOutListC.begin());
  }
  int Write() { return engine->WriteShareTableBlock(root.data(), &location, 0, 0, 0, saved.data(), &saved_length); }
  ByteList Raw(std::uint32_t bytes) { return ReadPhysicalBytes(*drive, kShareRow, kShareColumn, bytes); }

  ByteList root;
  _RootBlkStatus_K641 location = ShareLocation();
  ByteList saved = ByteList(6144, 0);
  std::uint32_t saved_length = 0;
};

// The 2,048 payload bytes laid out by hand from the rig's inputs.
ByteList ExpectedShareTable(const ShareRig& rig) {
  ByteList t(2048, 0);
  const char head[8] = {'V', 'U', 'D', 'A', '6', '4', '1', 0};
  std::copy_n(head, 8, t.begin());
  std::copy(rig.root.begin() + 8, rig.root.begin() + 33, t.begin() + 8);
  t[33] = static_cast<std::uint8_t>(0x87 | (rig.engine->m_pstBoot[33] & 0x78));
  std::copy(rig.root.begin() + 34, rig.root.begin() + 272, t.begin() + 34);
  std::copy(rig.engine->m_bSortOutListA.begin(), rig.engine->m_bSortOutListA.end(), t.begin() + 272);
  // 512-1015: the DDR detection results, zero.
  std::copy(rig.root.begin() + 1016, rig.root.begin() + 1024, t.begin() + 1016);
  std::copy(rig.engine->m_bSortOutListB.begin(), rig.engine->m_bSortOutListB.end(), t.begin() + 1024);
  std::copy(rig.engine->m_bSortOutListC.begin(), rig.engine->m_bSortOutListC.end(), t.begin() + 1504);
  t[1984] = 0x5A;
  t[1985] = 0x3C;
  t[1986] = 0x77;
  t[1987] = 0x67, t[1988] = 0x45, t[1989] = 0x23, t[1990] = 0x01;
  return t;
}

TEST(DgInitShareTableTest, AShareTableAtAHandSetLocationDecodesToThePayload) {
  ShareRig rig;
  platform::DebugCapture capture;
  ASSERT_EQ(rig.Write(), 1);
  EXPECT_EQ(rig.saved_length, 4335u);
  EXPECT_TRUE(capture.Contains(u"[WriteShareTableBlock] Encode pass...Encode length = 4335, Scramble Length = 2142\n"));
  // Ten sectors: the code, then 785 zero bytes, not enciphered.
  const ByteList raw = rig.Raw(5120);
  EXPECT_EQ(ByteList(raw.begin(), raw.begin() + 4335), ByteList(rig.saved.begin(), rig.saved.begin() + 4335));
  EXPECT_EQ(ByteList(raw.begin() + 4335, raw.end()), ByteList(785, 0));
  const ByteList payload = rig.decoder->Decode(raw, 2048);
  EXPECT_EQ(ByteList(payload.begin(), payload.begin() + 8), ByteList({'V', 'U', 'D', 'A', '6', '4', '1', 0}));
  EXPECT_EQ(payload, ExpectedShareTable(rig));
  // The command: raw 5-cycle write of 10 sectors with command byte 0x07.
  bool seen = false;
  for (const LoggedCommand& c : rig.host->Commands())
    if (IsCommand(c, cdb::kWritePhysical)) {
      seen = true;
      EXPECT_EQ(c.cdb[2] & 0xE0, 0x60);
      EXPECT_EQ(c.cdb[7], 0x07);
      EXPECT_EQ(c.cdb[8], 10);
      EXPECT_EQ(c.data.size(), 5120u);
    }
  EXPECT_TRUE(seen);
}

TEST(DgInitShareTableTest, TheStationsReaderAndTheSimulatorsStoreAgree) {
  ShareRig rig;
  ASSERT_EQ(rig.Write(), 1);
  // The station reads 12 sectors from the location.
  ByteList raw = rig.Raw(6144);
  const auto codec = qv::device::StoredTableCodec::Load(u"qvecc.dll", u"encryption.dll");
  ASSERT_NE(codec, nullptr);
  std::array<std::uint8_t, 2048> out{};
  ASSERT_TRUE(codec->DecodeShareTable(raw, out));
  EXPECT_EQ(ByteList(out.begin(), out.end()), ExpectedShareTable(rig));
  // The simulator's fixture stores the same payload to the same code bytes.
  const ByteList payload = ExpectedShareTable(rig);
  const std::uint32_t other = ((400u * 2) << 8) | 7;
  ASSERT_TRUE(rig.drive->WithState([&](sim::DriveState& s) { return sim::StoreShareTable(s, 0, other, 0, payload); }));
  const ByteList fixture = ReadPhysicalBytes(*rig.drive, other, 0, 4335);
  EXPECT_EQ(fixture, ByteList(rig.saved.begin(), rig.saved.begin() + 4335));
}

TEST(DgInitShareTableTest, APageTooSmallForTheWholeTableTakesItsShortForm) {
  // 12 sectors a page, the location at column 3,072: 3,072 bytes left, too few
  // for the ten sectors of the whole table, enough for the six of its first
  // 1,024 bytes.
  ShareRig rig;
  rig.Info().bSectorPerPage(12);
  platform::DebugCapture capture;
  ASSERT_EQ(rig.Write(), 1);
  EXPECT_FALSE(rig.engine->m_bShareTableNoRoom);
  EXPECT_EQ(rig.saved_length, 2295u);
  EXPECT_TRUE(capture.Contains(u"[3]: [WriteShareTableBlock] 3072 bytes from column 3072: the short form\n"));
  std::size_t writes = 0;
  for (const LoggedCommand& c : rig.host->Commands())
    if (IsCommand(c, cdb::kWritePhysical)) {
      ++writes;
      EXPECT_EQ(c.cdb[8], 6);
    }
  EXPECT_EQ(writes, 1u);
  // The station's reader finds the short form.
  ByteList raw = rig.Raw(6144);
  const auto codec = qv::device::StoredTableCodec::Load(u"qvecc.dll", u"encryption.dll");
  ASSERT_NE(codec, nullptr);
  std::array<std::uint8_t, 2048> out{};
  ASSERT_TRUE(codec->DecodeShareTable(raw, out));
  ByteList expected = ExpectedShareTable(rig);
  std::fill(expected.begin() + 1024, expected.end(), 0);
  EXPECT_EQ(ByteList(out.begin(), out.end()), expected);
  EXPECT_TRUE(rig.engine->VerifyShareTableBlock(rig.saved.data(), &rig.location, 0, 0, rig.saved_length));

  // One sector less holds neither form: nothing is written.
  ShareRig small;
  small.Info().bSectorPerPage(11);
  platform::DebugCapture small_capture;
  EXPECT_EQ(small.Write(), 0);
  EXPECT_TRUE(small.engine->m_bShareTableNoRoom);
  EXPECT_TRUE(small_capture.Contains(u"[3]: [WriteShareTableBlock] 2560 bytes from column 3072 hold no share table\n"));
  for (const LoggedCommand& c : small.host->Commands()) EXPECT_FALSE(IsCommand(c, cdb::kWritePhysical));
}

TEST(DgInitShareTableTest, TheCommandByteAndTheBCFlagFollowTheFlash) {
  struct Case {
    std::uint8_t fs0;  // bFS_Card_Mode [0]
    std::int32_t host_flag;
    std::uint8_t option;
    bool flag;
  };
  for (const Case c : {Case{0x44, 0, 0x27, false}, Case{0x41, 1, 0x27, true}, Case{0x45, 0, 0x27, false},
                       Case{0x42, 0, 0x07, false}, Case{0x50, 1, 0x67, true}, Case{0x10, 2, 0x07, false}}) {
    SCOPED_TRACE(::testing::Message() << std::hex << int{c.fs0});
    ShareRig rig;
    rig.engine->m_pstBoot[32] = c.fs0;
    *rig.engine->m_pnHostFlag = c.host_flag;
    ASSERT_EQ(rig.Write(), 1);
    std::size_t seen = 0;
    for (const LoggedCommand& l : rig.host->Commands())
      if (IsCommand(l, cdb::kWritePhysical) || IsCommand(l, cdb::kReadPhysical)) {
        ++seen;
        EXPECT_EQ(l.cdb[7], c.option);
        EXPECT_EQ((l.cdb[2] & 0x08) != 0, c.flag);
      }
    EXPECT_EQ(seen, 2u);  // the write and its read-back
  }
}

TEST(DgInitShareTableTest, VerifyShareTableBlockPassesAndFailsOnAChange) {
  ShareRig rig;
  ASSERT_EQ(rig.Write(), 1);
  platform::DebugCapture capture;
  EXPECT_TRUE(rig.engine->VerifyShareTableBlock(rig.saved.data(), &rig.location, 0, 0, rig.saved_length));
  EXPECT_TRUE(capture.Contains(u"[VerifyShareTableBlock] Verify size is 4335\n"));
  EXPECT_TRUE(capture.Contains(u"[VerifyShareTableBlock] Data compare ok after finish writing dummy page"));
  rig.drive->AddFault(ReadFault(cdb::kReadPhysical, kShareRow, 1, sim::FaultAction::kCorruptData));
  EXPECT_FALSE(rig.engine->VerifyShareTableBlock(rig.saved.data(), &rig.location, 0, 0, rig.saved_length));
  EXPECT_TRUE(capture.Contains(u"[VerifyShareTableBlock] Data compare fail after finish writing dummy page"));
  rig.drive->AddFault(ReadFault(cdb::kReadPhysical, kShareRow, 1));
  EXPECT_FALSE(rig.engine->VerifyShareTableBlock(rig.saved.data(), &rig.location, 0, 0, rig.saved_length));
  EXPECT_TRUE(capture.Contains(u"[VerifyShareTableBlock] Phy Read FAIL!!"));
  // Nothing to compare is no verification.
  EXPECT_FALSE(rig.engine->VerifyShareTableBlock(rig.saved.data(), &rig.location, 0, 0, 0));
  // The same size in the 5-cycle read: 4335 bytes are 8 sectors plus 2.
  std::uint32_t sectors = 0;
  for (const LoggedCommand& l : rig.host->Commands())
    if (IsCommand(l, cdb::kReadPhysical)) sectors = l.cdb[8];
  EXPECT_EQ(sectors, 10u);
}

TEST(DgInitShareTableTest, FailuresEndTheWriterWithZero) {
  struct Case {
    const char* name;
    const char16_t* ecc;
    std::optional<sim::FaultRule> fault;
    const char16_t* trace;
    bool written;
  };
  sim::FaultRule write_fault = ReadFault(cdb::kWritePhysical, kShareRow, 1);
  sim::FaultRule corrupt = ReadFault(cdb::kReadPhysical, kShareRow, 1, sim::FaultAction::kCorruptData);
  for (const Case& c :
       {Case{"no codec", u"no_such_codec.dll", std::nullopt, u"[WriteShareTableBlock] Load Dll failed!\n", false},
        Case{"encoder refuses", u"qvecc_refusing.dll", std::nullopt, u"[WriteShareTableBlock] Encode failed\n", false},
        // 8,670 code bytes do not fit the writer's 6,144-byte copy.
        Case{"code beyond the saved copy", u"qvecc_long.dll", std::nullopt,
             u"[WriteShareTableBlock] Encode length 8670 is beyond the saved copy\n", false},
        Case{"write fails", u"qvecc.dll", write_fault, u"[WriteShareTableBlock] Phy Write FAIL!!", false},
        Case{"read differs", u"qvecc.dll", corrupt, u"[WriteShareTableBlock] Data Compare Fail when read immediately",
             true}}) {
    SCOPED_TRACE(c.name);
    ShareRig rig;
    rig.engine->m_strEccLibrary = c.ecc;
    if (c.fault) rig.drive->AddFault(*c.fault);
    platform::DebugCapture capture;
    EXPECT_EQ(rig.Write(), 0);
    EXPECT_TRUE(capture.Contains(c.trace));
    EXPECT_EQ(rig.Raw(16) != ByteList(16, 0xFF), c.written);
  }
}

TEST(DgInitShareTableTest, TheListsInTheShareTableNameTheStoredSortOutPages) {
  ShareRig rig;
  // Back to the lists of a fresh engine, then the boot block fills them.
  rig.engine->m_bSortOutListA.fill(0xFF);
  rig.engine->m_bSortOutListB.fill(0xFF);
  rig.engine->m_bSortOutListC.fill(0xFF);
  ASSERT_EQ(rig.engine->WriteBootBlock(rig.table.get()).xResult, 1);
  ASSERT_EQ(rig.Write(), 1);
  const ByteList payload = rig.decoder->Decode(rig.Raw(5120), 2048);
  const std::span<const std::uint8_t> a(payload.data() + 272, kSortOutListABytes);
  const std::span<const std::uint8_t> b(payload.data() + 1024, kSortOutListBBytes);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), rig.engine->m_bSortOutListA.begin()));
  EXPECT_TRUE(std::equal(b.begin(), b.end(), rig.engine->m_bSortOutListB.begin()));
  EXPECT_TRUE(std::equal(payload.begin() + 1504, payload.begin() + 1984, rig.engine->m_bSortOutListC.begin()));
  // A reader that follows the share table's lists finds the stamped image.
  for (int copy = 0; copy < 2; ++copy) {
    ExpectStampedSlices(rig, ReadStoredSortOut(*rig.drive, *rig.decoder, a, 24 * copy, kFirstPages, kFirstN, kRigSpp),
                        kFirstN, kFirstN / 2);
    ExpectStampedSlices(rig, ReadStoredSortOut(*rig.drive, *rig.decoder, b, 48 * copy, kSecondPages, kSecondN, kRigSpp),
                        kSecondN, kSecondN / 4);
  }
}

}  // namespace
