// The swap code in its ISP blocks on a simulated drive: the block counters of
// both groups, the file choice they share with the writer, the writer's two
// attempts and dummy write mode with every failure injected on the flash, and a
// drive that boots what was written. What lies on flash is read back with the
// drive reader, never through the engine.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "drive_reader.h"
#include "firmware_fixture.h"
#include "platform/debug_output.h"
#include "platform/paths.h"

namespace {

using dginit_k641::testing::Bytes;
using dginit_k641::testing::CodeBin;
using dginit_k641::testing::Container;
using dginit_k641::testing::FirmwareRig;
using dginit_k641::testing::IspGeometryOf;
using dginit_k641::testing::Pattern;
using dginit_k641::testing::ReadSwapCodeCopy;
using dginit_k641::testing::SwapCodeCopy;

// The IspRig constructor puts these two at entries 0 and 1 of the ISP list. With one block per
// copy (N = 1), entry 0 is then the whole primary copy and entry N = 1 the whole backup.
constexpr std::uint16_t kPrimaryBlock = 10;
constexpr std::uint16_t kBackupBlock = 11;
// The three operation codes stand in byte 1 of a command. They serve three ways: to filter the
// host's command log, to index the drive's operation counters and to aim fault rules.
constexpr std::uint8_t kWriteOp = 0x19;
constexpr std::uint8_t kReadOp = 0x14;
constexpr std::uint8_t kEraseOp = 0x11;

// A swap code of `n` bytes with its "UF" mark at 3056.
Bytes SwapImage(std::size_t n, std::uint8_t seed) {
  // The mark needs indices 3056 and 3057, so an image of 3,057 bytes or fewer stays unmarked. An
  // image of 3,072 bytes does carry it, which lets a test show that a marked entry can still be
  // refused for its length.
  Bytes b = Pattern(n, seed);
  if (n > 3057) b[3056] = 'U', b[3057] = 'F';
  return b;
}

// A small flash of `page_sectors` sectors per plane page and 256 pages per block.
sim::FlashProfile IspProfile(std::uint8_t page_sectors = 16) {
  // With the default of 16 sectors an image page holds 16 x 512 = 8,192 bytes, the unit in which
  // the tests size their images. The 64 blocks per plane leave room for the highest block a test
  // lists, 40.
  sim::FlashProfile p = sim::StandardProfile(1, 1);
  p.page_sectors = page_sectors;
  p.blocks_per_plane = 64;
  return p;
}

// A drive whose flash the engine reaches, the geometry of the tests in both
// groups' BootInfo, the ISP list {primary, backup} and a CIS image.
struct IspRig : FirmwareRig {
  explicit IspRig(std::uint8_t planes = 1, sim::FlashProfile profile = IspProfile()) : FirmwareRig(profile) {
    folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
    SetPlanes(planes);
    // The setters run on a const copy and still change the record, because BootInfo is a view of
    // the record's bytes. That is also why Boot() can return one by value and tests can keep it in
    // a local.
    for (const qv::BootInfo b : {Boot(), record->boot->Group1Info()}) {
      b.bSectorPerPage(profile.page_sectors);
      b.bFS_SectorPerPlane(profile.page_sectors);
      // The sector count of a whole page row goes into a single byte: 16 sectors give 16, 32 or 64
      // for one, two or four planes. A profile with larger pages must keep this product below 256.
      b.bVX_SectorPerPage(static_cast<std::uint8_t>(profile.page_sectors * planes));
      b.wUserPageNum(profile.pages_per_block);
      b.wStrongPageNum(profile.pages_per_block / 2);
      b.wPagePerBlock(profile.pages_per_block);
      b.bSpecialCaseFlag(0);
      b.bDgDebugInfo1(0);
      b.bOnePassBinName(kNoBin);
      // An entry whose first byte is 0xFF ends the list, so the whole list starts out empty in
      // both groups. The two entries set below are for group 0 alone.
      for (std::size_t i = 0; i < qv::BootInfo::wISPBlkCount; ++i) b.wISPBlk(i, 0xFFFF);
    }
    Boot().wISPBlk(0, kPrimaryBlock);
    Boot().wISPBlk(1, kBackupBlock);
    // The pattern sets the bits that the copy-back test looks at: byte 3 becomes 0xC9, byte 12
    // 0xE4 and byte 13 0xE7. A writer that left the CIS alone would therefore fail that test in
    // either direction.
    for (std::size_t i = 0; i < record->cis.size(); ++i) record->cis[i] = static_cast<std::uint8_t>(0xC0 + i * 3);
    // Bit 4 of byte 31 must start set, so that finding it clear after a write proves that the
    // writer cleared it. The pattern happens to give 0x1D here, which has the bit; the OR keeps
    // this true if the pattern changes.
    record->cis[31] |= 0x10;
    RegisterTestCode();
  }
  // The writer's skip rule holds only with this value in bOnePassBinName, and the special-file
  // cases use it where no one-pass bin is wanted.
  static constexpr std::uint8_t kNoBin = 78;

  qv::BootInfo Boot() { return record->boot->Group0Info(); }
  // P planes per page row: card mode 1 (one plane) or 4 (two), on the drive as well.
  void SetPlanes(std::uint8_t planes) {
    // Any plane count other than 2 or 4 falls back to card mode 1. The block counter multiplies
    // the pages of a block by the same 1, 2 or 4 that the mode stands for.
    const std::uint8_t card_mode = planes == 2 ? 4 : planes == 4 ? 7 : 1;
    for (const qv::BootInfo b : {Boot(), record->boot->Group1Info()}) {
      b.bCardMode(card_mode);
      // Bit 0 of this byte would make the counter take the strong-page count as pages per block.
      // Clearing it lets wUserPageNum decide, which the tests set to shape their blocks.
      b.bVX_Card_Mode()[0] = 0;
      b.bVX_Card_Mode()[1] = 0;
      b.VXPlane(planes);
    }
    // The drive keeps its own boot data. If only the record changed, engine and drive would
    // disagree on how many planes a page row spans.
    drive->WithState([&](sim::DriveState& s) { s.boot_data[0] = card_mode; });
  }
  // An engine whose flash commands reach the drive.
  std::unique_ptr<CDgInitK641> Engine(const char16_t* mp_bin = u"MP.bin") {
    auto engine = MakeEngine(mp_bin);
    // The test code is padded with zeros to 512 bytes and run before the engine is returned. A
    // power cycle undoes this step, so a test that cycles the drive has to ask for a new engine.
    std::vector<std::uint8_t> code(512, 0);
    std::copy(kTestCode.begin(), kTestCode.end(), code.begin());
    engine->DoExcuteInitCode(code.data(), 0x9000, 1);
    return engine;
  }
  // A container `name` whose swap-code bin holds `image` as entry `type`.
  void WriteContainer(const std::string& name, std::uint8_t type, const Bytes& image) {
    WriteFile(name, Container({CodeBin(u"SCode.bin", {{"SWAP", type, image}})}));
  }
  // The counter keeps running over the drive's life. Where a test needs to know that a call did
  // nothing, it takes the value before and after.
  std::uint64_t Op(std::uint8_t op) { return drive->Counters().vendor_ops[op]; }
  // User entry i is page i; strong entry k is page 3k + 1 (85 strong pages).
  void SetStrongRows() {
    // Both tables hold big-endian 16-bit page numbers. The last strong entry, k = 84, names page 3
    // x 84 + 1 = 253, so the 85 entries stay inside a block of 256 pages.
    std::uint8_t* user = record->boot->group0[qv::kBootEntryUserPage];
    std::uint8_t* strong = record->boot->group0[qv::kBootEntryStrongPage];
    for (std::uint16_t i = 0; i < 256; ++i) qv::PutBe16(user + 2 * i, i);
    for (std::uint16_t k = 0; k < 85; ++k) qv::PutBe16(strong + 2 * k, static_cast<std::uint16_t>(3 * k + 1));
    Boot().wStrongPageNum(85);
  }
  // A random dummy table of few blocks: one zone per CE.
  void SmallDummyTable() {
    Boot().bFS_ZonePerCE(1);
    Boot().bFS_ZonePerCE_1P(1);
  }
  // The geometry is taken from BootInfo at the moment of the call: copy 0 is the primary, copy 1
  // the backup. A test that alters page count, block count or block list in between reads by the
  // new values.
  SwapCodeCopy Copy(int copy) { return ReadSwapCodeCopy(*drive, IspGeometryOf(Boot(), copy)); }
  // The 0x19 commands the host sent to native block `block`.
  std::vector<dginit_k641::testing::LoggedCommand> WritesTo(std::uint16_t block) {
    std::vector<dginit_k641::testing::LoggedCommand> out;
    // The block number is big-endian in bytes 3 and 4. The size test comes first so that shorter
    // commands in the log are never indexed past their end. Random fill pages match as well as
    // image pages, and the matches keep the log's order.
    for (auto& c : host->Commands())
      if (c.cdb.size() >= 10 && c.cdb[0] == 0xE0 && c.cdb[1] == kWriteOp && c.cdb[3] * 256 + c.cdb[4] == block)
        out.push_back(c);
    return out;
  }
  // What the copies must hold: the file with the CIS (byte 31 bit 4 cleared)
  // in its last kilobyte, then `dummy`.
  Bytes Expected(const Bytes& file, const Bytes& dummy = {}) {
    // Call this after the write, since it takes the record's CIS as the writer left it. The file
    // must have at least 1,024 bytes. For a 12,000-byte file the CIS starts at 10,976, and the
    // cleared bit is in byte 11,007. The dummy table goes behind the CIS, not in front of it.
    Bytes b = file;
    std::copy(record->cis.begin(), record->cis.end(), b.end() - 1024);
    b[b.size() - 1024 + 31] &= static_cast<std::uint8_t>(~0x10);
    b.insert(b.end(), dummy.begin(), dummy.end());
    return b;
  }
  // A rule on one page of native block `block`.
  void Fault(std::uint8_t op, std::uint16_t block, std::uint16_t page, std::uint32_t times,
             sim::FaultAction action = sim::FaultAction::kCheckCondition) {
    // A `times` of 0 makes a rule that does not run out, as the cases named \"never\" and
    // \"always\" need. With 1 or 2 the rule is used up during attempt 1, and attempt 2 finds a
    // working flash.
    sim::FaultRule r;
    r.op = op;
    r.address = block;
    r.page = page;
    r.times = times;
    r.action = action;
    drive->AddFault(r);
  }
};

// The bytes of a copy equal `expected` and are zero behind it to the page end.
void ExpectCopyHolds(const SwapCodeCopy& copy, const Bytes& expected) {
  // The comparisons below walk `expected.size()` bytes into the copy, so a shorter copy must stop
  // here. The ASSERT leaves this helper only; the calling test goes on.
  ASSERT_GE(copy.bytes.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), copy.bytes.begin()));
  // A copy is read in whole pages, so it is normally longer than the image. A 12,000-byte image in
  // two pages must be followed by 16,384 - 12,000 = 4,384 zero bytes.
  EXPECT_TRUE(std::all_of(copy.bytes.begin() + static_cast<std::ptrdiff_t>(expected.size()), copy.bytes.end(),
                          [](std::uint8_t v) { return v == 0; }));
  EXPECT_TRUE(copy.consistent);
}

// For the writer, a success at step 38 means that the primary copy is good. A success at step 37
// means that the backup alone carried the call, or that the write was skipped.
void ExpectStatus(const _stDll_Status_K641& s, int result, int step, int error) {
  EXPECT_EQ(s.xResult, result);
  EXPECT_EQ(s.bStep, step);
  EXPECT_EQ(s.bErrorCode, error);
}

// --- Block counter ---------------------------------------------------------------

struct CountCase {
  const char* name;
  std::uint8_t card_mode;
  std::uint32_t file_bytes;
  std::uint16_t pages_per_block;
  bool strong;  // VX card mode byte 0 bit 0: the strong-page count is the pages per block
  std::uint8_t pages, blocks, copies;
  // In these cases the result is blocks times copies, except for a single block: there three
  // copies are recorded but 2 is returned.
  int result;
};

// Blocks are image pages divided by pages per block times planes, rounded up. 40 pages at card
// mode 7 with 4 pages per block give 40 / 16, so 3 blocks. A second copy is counted while both fit
// 32 blocks: 16 blocks give two copies, 20 blocks would need 40 and get one.
TEST(DgInitIspBlockCountTest, SizesTheSwapCodeByCardModeAndPagesPerBlock) {
  // S = 16: 8,192 bytes per image page.
  const std::vector<CountCase> cases = {
      {"12,000 bytes in one block", 1, 12000, 256, false, 2, 1, 3, 2},
      {"card mode 7 counts four pages per step", 7, 40 * 8192 - 100, 4, false, 40, 3, 2, 6},
      {"card mode 4 counts two", 4, 40 * 8192, 4, false, 40, 5, 2, 10},
      {"twenty blocks give one copy", 1, 80 * 8192, 4, false, 80, 20, 1, 20},
      {"sixteen blocks still two copies", 1, 64 * 8192, 4, false, 64, 16, 2, 32},
      {"strong pages as pages per block", 1, 40 * 8192, 8, true, 40, 5, 2, 10},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.name);
    IspRig rig;
    rig.WriteFile("RetrySC.bin", Pattern(c.file_bytes, 1));
    auto engine = rig.Engine();
    // This flag makes the counter size RetrySC.bin in place of the container's swap-code entry, so
    // no container is written here.
    engine->m_bSkipDgFlag = 0x04;
    const qv::BootInfo b = rig.Boot();
    b.bCardMode(c.card_mode);
    // The page count that should not be used gets 99. Taking the wrong one would show at once: 40
    // pages over 99 pages per block give 1 block where 5 are expected.
    b.wUserPageNum(c.strong ? 99 : c.pages_per_block);
    b.wStrongPageNum(c.strong ? c.pages_per_block : 99);
    b.bVX_Card_Mode()[0] = c.strong ? 1 : 0;
    // An arbitrary value that the counter must carry over unchanged into bVXSectorPerPageCopy.
    b.bVX_SectorPerPage(0x2D);
    platform::DebugCapture capture;
    EXPECT_EQ(engine->DoCalculateISPUseBlkCnt(), c.result);
    // Sectors are rounded down while pages are rounded up: 12,000 bytes count as 23 sectors but 2
    // pages.
    EXPECT_EQ(b.wISPSectorNum(), c.file_bytes / 512);
    EXPECT_EQ(b.bISPPageNum(), c.pages);
    EXPECT_EQ(b.bISPBlkNum(), c.blocks);
    EXPECT_EQ(b.bISPCopyNum(), c.copies);
    EXPECT_EQ(b.bVXSectorPerPageCopy(), 0x2D);
    EXPECT_TRUE(capture.Contains(u"[3]: [DoCalculateISPUseBlkCnt] Skip naming rule to load swap Code Path: "));
    EXPECT_TRUE(capture.Contains(u"Bin\\RetrySC.bin\r\n"));
  }
}

TEST(DgInitIspBlockCountTest, MoreThanThirtyTwoBlocksReturns255AndLeavesTheCopyFields) {
  IspRig rig;
  rig.WriteFile("RetrySC.bin", Pattern(160 * 8192, 1));  // 160 pages, 4 per block: 40 blocks
  auto engine = rig.Engine();
  engine->m_bSkipDgFlag = 0x04;
  const qv::BootInfo b = rig.Boot();
  b.wUserPageNum(4);
  // These three odd values must survive the call. The sector and page counts are written before
  // the 32-block limit is tested, the copy fields only after it, so a refused count leaves the
  // record half updated.
  b.bISPCopyNum(0x77);
  b.bISPBlkNum(0x66);
  b.bVXSectorPerPageCopy(0x55);
  // The status is preset to show that 255 is reported through the return value alone. A caller
  // that looks only at m_stStatus sees no failure.
  engine->m_stStatus = {1, 5, 0};
  platform::DebugCapture capture;
  EXPECT_EQ(engine->DoCalculateISPUseBlkCnt(), 255);
  EXPECT_TRUE(capture.Contains(u"[3]: Swap code size is more than 32 blocks!\n"));
  EXPECT_EQ(b.wISPSectorNum(), 160 * 16);
  EXPECT_EQ(b.bISPPageNum(), 160);
  EXPECT_EQ(b.bISPCopyNum(), 0x77);
  EXPECT_EQ(b.bISPBlkNum(), 0x66);
  EXPECT_EQ(b.bVXSectorPerPageCopy(), 0x55);
  ExpectStatus(engine->m_stStatus, 1, 5, 0);
}

TEST(DgInitIspBlockCountTest, TheRandomDummyTableCountsInThePagesButNotInTheSectors) {
  IspRig rig;
  rig.WriteFile("RetrySC.bin", Pattern(12000, 1));
  auto engine = rig.Engine();
  engine->m_bSkipDgFlag = 0x04;
  rig.SmallDummyTable();
  // The flag must be set before the count, because the writer later appends the table to the image
  // and the page count has to cover both.
  rig.Boot().bmRandomDummy(1);
  const std::uint32_t dummy = engine->GetRandomDummyTblSize();
  ASSERT_GT(dummy, 0u);
  engine->DoCalculateISPUseBlkCnt();
  // 12,000 / 512 rounds down to 23, the file alone. The next check adds the table: two pages have
  // 4,384 bytes to spare, so a larger table brings a third page.
  EXPECT_EQ(rig.Boot().wISPSectorNum(), 23);
  EXPECT_EQ(rig.Boot().bISPPageNum(), (12000 + dummy + 8191) / 8192);
}

TEST(DgInitIspBlockCountTest, ContainerEntryIsReadAndChecked) {
  struct Case {
    const char* name;
    bool write_container;
    int entry_type_offset;  // added to the wanted type: another type is a missing entry
    Bytes image;
    int result, step, error;
    const char16_t* trace;
  };
  const std::vector<Case> cases = {
      {"a good entry", true, 0, SwapImage(3 * 8192, 2), 2, 9, 0, nullptr},
      {"no container", false, 0, SwapImage(8192, 2), 0, 9, 45,
       u"[3]: [DoCalculateISPUseBlkCnt] DGGetBinInfoInUnifiedBin() Failed!\n"},
      {"no entry of that type", true, 1, SwapImage(8192, 2), 0, 9, 45,
       u"[3]: [DoCalculateISPUseBlkCnt] DGGetBinInfoInUnifiedBin() Failed!\n"},
      {"no UF mark", true, 0, Pattern(8192, 2), 0, 9, 45,
       u"[3]: [DoCalculateISPUseBlkCnt] SwapCode is not valid! Size = 8192 Byte\n"},
      {"shorter than 4,096 bytes", true, 0, SwapImage(3072, 2), 0, 9, 45,
       u"[3]: [DoCalculateISPUseBlkCnt] SwapCode is not valid! Size = 3072 Byte\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IspRig rig;
    auto engine = rig.Engine();
    // The preset success and step 5 differ from what the failing cases expect, so result 0 and
    // step 9 must come from the call itself.
    engine->m_stStatus = {1, 5, 0};
    // The entry type is asked from the engine, since it is the type the counter will look for. An
    // offset of 1 yields a readable container without the wanted entry, which must fail just as a
    // missing container does.
    if (c.write_container)
      rig.WriteContainer("MP.bin", static_cast<std::uint8_t>(engine->DoGetSCodeIndex() + c.entry_type_offset),
                         c.image);
    platform::DebugCapture capture;
    // 3 pages in one block of 256: N = 1, three copies.
    EXPECT_EQ(engine->DoCalculateISPUseBlkCnt(), c.result);
    // The good case has no trace to search for; its null pointer must not reach Contains. Its step
    // and error columns are not read.
    if (c.result != 0) continue;
    ExpectStatus(engine->m_stStatus, 0, c.step, c.error);
    EXPECT_TRUE(capture.Contains(c.trace));
  }
}

TEST(DgInitIspBlockCountTest, RetryFileMissingShortOrZeroGeometryFails) {
  struct Case {
    const char* name;
    // No value means that the file does not exist, 0 that it exists and is empty. The two fail at
    // different points: opening the file, and checking its size.
    std::optional<std::size_t> retry_bytes;
    std::uint8_t sectors;
    std::uint16_t pages_per_block;
    int step, error;
    const char16_t* trace;
  };
  // The limit of 1,024 bytes follows from the CIS, which replaces the last kilobyte of the image.
  // File trouble is reported as step 37 with error 11, a zero geometry as step 9 with error 9.
  const std::vector<Case> cases = {
      {"no RetrySC.bin", std::nullopt, 16, 256, 37, 11,
       u"[3]: [DoCalculateISPUseBlkCnt] CreateFile for szSwapCodePath Failed!\n"},
      {"empty", 0, 16, 256, 37, 11, u"[3]: [DoCalculateISPUseBlkCnt] Get swap code size failed!\n"},
      {"too short for the CIS", 1023, 16, 256, 37, 11, u"[3]: [DoCalculateISPUseBlkCnt] Get swap code size failed!\n"},
      {"no sectors per page", 4096, 0, 256, 9, 9, u"[3]: [DoCalculateISPUseBlkCnt] Sectors per page or pages per block is 0!\n"},
      {"no pages per block", 4096, 16, 0, 9, 9, u"[3]: [DoCalculateISPUseBlkCnt] Sectors per page or pages per block is 0!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IspRig rig;
    if (c.retry_bytes) rig.WriteFile("RetrySC.bin", Pattern(*c.retry_bytes, 1));
    auto engine = rig.Engine();
    engine->m_bSkipDgFlag = 0x04;
    rig.Boot().bSectorPerPage(c.sectors);
    rig.Boot().wUserPageNum(c.pages_per_block);
    // A marker value: each of these failures has to come before the counter writes its first
    // field.
    rig.Boot().wISPSectorNum(0x1234);
    platform::DebugCapture capture;
    EXPECT_EQ(engine->DoCalculateISPUseBlkCnt(), 0);
    ExpectStatus(engine->m_stStatus, 0, c.step, c.error);
    EXPECT_TRUE(capture.Contains(c.trace));
    EXPECT_EQ(rig.Boot().wISPSectorNum(), 0x1234);
  }
}

TEST(DgInitIspBlockCountTest, GroupOneCountsOnItsOwnRecordWithGroupZerosFile) {
  IspRig rig;
  auto engine = rig.Engine();
  // Group 0's layout picks the entry; group 1 has other pages per block.
  rig.WriteContainer("MP.bin", engine->DoGetSCodeIndex(), Pattern(6 * 8192, 2));  // no UF mark: not checked
  // Group 1 gets a page of half the size and 4 pages per block, so a count made with group 0's
  // layout could not match. 6 x 8,192 = 49,152 bytes are 96 sectors, 12 pages and 3 blocks, and
  // two copies return 6.
  const qv::BootInfo g1 = rig.record->boot->Group1Info();
  g1.bSectorPerPage(8);  // 4,096 bytes per page: 12 pages
  g1.wUserPageNum(4);
  g1.bCardMode(1);
  g1.bVX_SectorPerPage(0x21);
  // Group 0's counts are saved because both groups share the file choice but must not share
  // results. The group 1 counter may write to its own record only.
  const std::array<std::uint8_t, 4> group0_before = {rig.Boot().bISPPageNum(), rig.Boot().bISPBlkNum(),
                                                     rig.Boot().bISPCopyNum(), rig.Boot().bVXSectorPerPageCopy()};
  // Result 0 has to turn into 1 and step 5 into 9, while the old error code 7 stays: a successful
  // count does not clear it.
  engine->m_stStatus = {0, 5, 7};
  EXPECT_EQ(engine->DoCalculateISPUseBlkCntG1(), 6);
  ExpectStatus(engine->m_stStatus, 1, 9, 7);
  EXPECT_EQ(g1.wISPSectorNum(), 96);
  EXPECT_EQ(g1.bISPPageNum(), 12);
  EXPECT_EQ(g1.bISPBlkNum(), 3);
  EXPECT_EQ(g1.bISPCopyNum(), 2);
  EXPECT_EQ(g1.bVXSectorPerPageCopy(), 0x21);
  const std::array<std::uint8_t, 4> group0_after = {rig.Boot().bISPPageNum(), rig.Boot().bISPBlkNum(),
                                                    rig.Boot().bISPCopyNum(), rig.Boot().bVXSectorPerPageCopy()};
  EXPECT_EQ(group0_after, group0_before);
}

// B27A flash on two CE in stack mode takes its special file only with two
// planes; with four the counter sizes the container's entry, as the writer
// writes it.
TEST(DgInitIspBlockCountTest, B27AWithFourPlanesSizesTheContainerEntryTheWriterWrites) {
  for (std::uint8_t planes : {2, 4}) {
    SCOPED_TRACE(planes);
    sim::FlashProfile profile = IspProfile();
    // The flash has four planes in both rounds; only the plane mode in BootInfo differs. The
    // choice of file thus follows the mode and not the flash.
    profile.planes = 4;
    IspRig rig(planes, profile);
    auto engine = rig.Engine(u"MP_58201DF1F.bin");
    engine->m_bCENum = 2;
    engine->m_bCtrlRevision = 0x11;
    // The special file has 20 pages and the container's entry 3, so the page count alone tells
    // which one was sized. If counter and writer chose differently, the writer would refuse the
    // short count or write too many pages.
    rig.WriteFile("IMB27AI2P1W_0007.bin", SwapImage(20 * 8192, 3));  // any version stands for 0001
    rig.WriteContainer("MP_58201DF1F.bin", engine->DoGetSCodeIndex(), SwapImage(3 * 8192, 4));
    rig.Boot().wUserPageNum(256);
    // The answer is 1 with four planes too, although the container's entry is used there. This
    // result alone does not decide which file is taken.
    EXPECT_EQ(engine->LoadSpecialFW(), 1);
    engine->DoCalculateISPUseBlkCnt();
    EXPECT_EQ(rig.Boot().bISPPageNum(), planes == 2 ? 20 : 3);
    platform::DebugCapture capture;
    ExpectStatus(engine->DoWriteISP(), 1, 38, 0);
    EXPECT_TRUE(capture.Contains(planes == 2 ? u"IMB27AI2P1W_0007.bin, SwapCode Name: SCode.bin\n"
                                             : u"MP_58201DF1F.bin, SwapCode Name: SCode.bin\n"));
    EXPECT_EQ(rig.Copy(0).bytes.size(), (planes == 2 ? 20u : 3u) * 8192);
  }
}

// --- Writer ------------------------------------------------------------------------

struct LayoutCase {
  const char* name;
  std::uint8_t planes;
  bool random_dummy;
};

TEST(DgInitIspWriteTest, BothCopiesHoldTheImageWithTheCisAndTheDummyTable) {
  const std::vector<LayoutCase> cases = {
      {"one plane", 1, false}, {"two planes", 2, false}, {"one plane with the dummy table", 1, true}};
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    IspRig rig(c.planes);
    const Bytes file = SwapImage(5 * 8192 + 3000, 9);
    rig.WriteFile("IMB16AB1P2M_0001.bin", file);  // not a B16A flash: never taken
    auto engine = rig.Engine();
    rig.WriteContainer("MP.bin", engine->DoGetSCodeIndex(), file);
    Bytes dummy;
    if (c.random_dummy) {
      rig.SmallDummyTable();
      // The flag comes first, then the table's size, its buffer and the count. DoWriteISP needs
      // the buffer filled, as it writes the table right behind the CIS.
      rig.Boot().bmRandomDummy(1);
      dummy = Pattern(engine->GetRandomDummyTblSize(), 0x33);
      engine->m_pbRandomDummyTbl = new std::uint8_t[dummy.size()];
      std::copy(dummy.begin(), dummy.end(), engine->m_pbRandomDummyTbl);
    }
    ASSERT_EQ(engine->DoCalculateISPUseBlkCnt(), 2);
    const auto reprograms = rig.drive->Counters().reprograms;
    platform::DebugCapture capture;
    ExpectStatus(engine->DoWriteISP(), 1, 38, 0);
    // The container pads its entries to whole kilobytes with 0xFF.
    Bytes stored = file;
    // 43,960 bytes are padded to 44,032, the next multiple of 1,024. The CIS lies at the end of
    // the padded entry, so an expectation built from the bare file would put it 72 bytes too
    // early.
    stored.resize((file.size() + 1023) / 1024 * 1024, 0xFF);
    const Bytes expected = rig.Expected(stored, dummy);
    for (int copy : {0, 1}) {
      SCOPED_TRACE(copy);
      const SwapCodeCopy read = rig.Copy(copy);
      ExpectCopyHolds(read, expected);
      ASSERT_EQ(read.pages.size(), rig.Boot().bISPPageNum());
      // Image pages run across the planes first and then down the rows. With two planes, page 3
      // lies in row 1 on plane 1.
      for (std::size_t i = 0; i < read.pages.size(); ++i) {
        EXPECT_EQ(read.pages[i].sequence, i);
        EXPECT_EQ(read.pages[i].row, i / c.planes);
        EXPECT_EQ(read.pages[i].plane, i % c.planes);
      }
    }
    // The bit is cleared in the record's own CIS and not just in the image that went to flash, so
    // later users of the record see the change.
    EXPECT_EQ(rig.record->cis[31] & 0x10, 0);
    // The random fill runs to the end of the first P x 256 pages.
    EXPECT_EQ(rig.WritesTo(kPrimaryBlock).size(), c.planes * 256u);
    EXPECT_EQ(rig.WritesTo(kBackupBlock).size(), c.planes * 256u);
    EXPECT_EQ(rig.drive->Counters().reprograms, reprograms);
    for (const char16_t* line :
         {u"[3]: [DoWriteISP] Write Swap Code Start...\n", u"[3]: [DoWriteISP] Mode 1.\n",
          u"[3]: [DoWriteISP] Second copy!\n", u"[3]: [DoWriteISP] Compare Data After Read!\n",
          u"[3]: [DoWriteISP] Compare BlockID After Read!\n", u"[3]: [DoWriteISP] Write ISP Success!\n"})
      EXPECT_TRUE(capture.Contains(line)) << platform::ToUtf8(line);
    EXPECT_FALSE(capture.Contains(u"Mode 2."));
    EXPECT_TRUE(capture.Contains(u"Bin\\MP.bin, SwapCode Name: SCode.bin\n"));
  }
}

TEST(DgInitIspWriteTest, TheTwelveThousandByteRetryFileInTwoPages) {
  IspRig rig;
  // A bare pattern without the \"UF\" mark: RetrySC.bin is accepted as it is, whereas an unmarked
  // container entry of 8,192 bytes is refused.
  const Bytes file = Pattern(12000, 5);
  rig.WriteFile("RetrySC.bin", file);
  auto engine = rig.Engine();
  engine->m_bSkipDgFlag = 0x04;
  ASSERT_EQ(engine->DoCalculateISPUseBlkCnt(), 2);
  platform::DebugCapture capture;
  ExpectStatus(engine->DoWriteISP(), 1, 38, 0);
  EXPECT_TRUE(capture.Contains(u"[3]: [DoWriteISP] Skip naming rule to load swap Code Path: "));
  const SwapCodeCopy primary = rig.Copy(0);
  // The file goes in without padding here, because RetrySC.bin is not a container entry and its
  // CIS ends exactly at byte 12,000.
  ExpectCopyHolds(primary, rig.Expected(file));
  EXPECT_EQ(primary.bytes.size(), 2u * 8192);
  // The first page's header, as the drive keeps it.
  sim::StatusSector status{};
  std::vector<std::uint8_t> data(8192);
  rig.drive->WithState([&](sim::DriveState& s) { sim::ReadNativePage(s, kPrimaryBlock, 1, 0, data, status); });
  EXPECT_EQ(Bytes(status.begin(), status.begin() + 16),
            (Bytes{0xD2, 'S', 'W', 'A', 'P', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// Four pages per block and six image pages: each copy spans two blocks, the
// backup starting at list entry N = 2.
TEST(DgInitIspWriteTest, ACopyOverTwoBlocksCarriesTheBlockIndexInItsHeaders) {
  IspRig rig;
  auto engine = rig.Engine();
  const Bytes file = SwapImage(6 * 8192, 14);
  // The page count per block has to be set before the count. Six pages over 4 per block make N =
  // 2, and two copies make the 4 blocks asserted below.
  rig.Boot().wUserPageNum(4);
  rig.WriteContainer("MP.bin", engine->DoGetSCodeIndex(), file);
  // The gap between 21 and 30 shows that the backup's blocks come from the list. A writer that
  // counted on from the primary's last block would go to 22.
  const std::uint16_t blocks[] = {20, 21, 30, 31};
  for (std::size_t i = 0; i < 4; ++i) rig.Boot().wISPBlk(i, blocks[i]);
  ASSERT_EQ(engine->DoCalculateISPUseBlkCnt(), 4);
  ASSERT_EQ(rig.Boot().bISPBlkNum(), 2);
  ExpectStatus(engine->DoWriteISP(), 1, 38, 0);
  for (int copy : {0, 1}) {
    SCOPED_TRACE(copy);
    const SwapCodeCopy read = rig.Copy(copy);
    ExpectCopyHolds(read, rig.Expected(file));
    ASSERT_EQ(read.pages.size(), 6u);
    for (std::uint32_t i = 0; i < 6; ++i) {
      EXPECT_EQ(read.pages[i].sequence, i);
      // The block index written in the page header is compared with i / 4, and the next check does
      // the same for the block the page was found in. Page 5 must name block 1 in both and lie in
      // its row 1.
      EXPECT_EQ(read.pages[i].block_index, i / 4);
      EXPECT_EQ(read.pages[i].block, i / 4);
      EXPECT_EQ(read.pages[i].row, i % 4);
    }
  }
  // The image fills more than the first block: no random pages.
  EXPECT_EQ(rig.WritesTo(20).size(), 4u);
  EXPECT_EQ(rig.WritesTo(21).size(), 2u);
  EXPECT_EQ(rig.WritesTo(31).size(), 2u);
}

// Flash of 3D types erases the ISP blocks in SLC form.
TEST(DgInitIspWriteTest, EveryListedBlockIsErasedWithTheFlagOfTheFlashType) {
  // Type 2 expects bit 0 of the erase command's byte 7 to be clear; types 4, 5 and 8 expect it
  // set.
  for (std::uint8_t type : {2, 4, 5, 8}) {
    SCOPED_TRACE(static_cast<int>(type));
    IspRig rig;
    auto engine = rig.Engine();
    rig.WriteContainer("MP.bin", engine->DoGetSCodeIndex(), SwapImage(2 * 8192, 6));
    ASSERT_EQ(engine->DoCalculateISPUseBlkCnt(), 2);
    rig.Boot().Flash_Type(type);
    rig.Boot().wISPBlk(2, 40);  // behind N..2N-1: erased all the same
    ExpectStatus(engine->DoWriteISP(), 1, 38, 0);
    std::vector<int> erased;
    for (const auto& c : rig.host->Commands())
      if (c.cdb.size() == 8 && c.cdb[1] == kEraseOp) {
        erased.push_back(c.cdb[3] * 256 + c.cdb[4]);
        EXPECT_EQ(c.cdb[7] & 0x01, type == 2 ? 0 : 1);
      }
    // The order counts as well: the list is erased from front to back up to its first ended entry.
    // Whatever is listed is lost, even a block that neither copy uses.
    EXPECT_EQ(erased, (std::vector<int>{kPrimaryBlock, kBackupBlock, 40}));
  }
}

// `files` are the special files present in the folder and `chosen` is the path the writer must
// settle on, which may name a file that is not there. `special` tells whether the choice counts as
// a special file.
struct ChoiceCase {
  const char* name;
  const char16_t* mp_bin;
  std::uint8_t planes, fs_planes;
  int diff_vx_plane;
  std::uint8_t bin;
  std::uint8_t revision;
  std::vector<std::string> files;  // in the bin folder
  const char16_t* chosen;          // the end of the path traced
  bool special;
};

// Some rows end with a file that cannot be opened, by intent. N18 asks for version 0001 and does
// not accept the 0002 on disk, while B16A takes version 0005. BiCS4 without its file falls back to
// the container on revision 16 and keeps the special name on others.
TEST(DgInitIspWriteTest, TheSwapCodeFileByFlashLayoutAndSpecialFiles) {
  const std::vector<ChoiceCase> cases = {
      {"no special flash", u"MP.bin", 1, 2, 1, 78, 0x11, {}, u"\\Bin\\MP.bin", false},
      {"N18 takes its exact name as a container", u"MP_58201DE1E.bin", 1, 2, 1, 78, 0x11,
       {"IMN18AB2P4M_0002.bin"}, u"\\Bin\\IMN18AB2P4M_0001.bin", false},
      {"N18 in one plane mode", u"MP_58201DE1E.bin", 1, 2, 0, 78, 0x11, {}, u"\\Bin\\MP_58201DE1E.bin", false},
      {"B16A to four planes, any version", u"MP_58201DE1B.bin", 2, 4, 1, 78, 0x11, {"IMB17AB2P4M_0005.bin"},
       u"\\Bin\\IMB17AB2P4M_0005.bin", true},
      {"B16A in one plane", u"MP_58201DE1B.bin", 1, 2, 1, 78, 0x11, {"IMB16AB1P2M_0001.bin"},
       u"\\Bin\\IMB16AB1P2M_0001.bin", true},
      {"B16A of bin 6", u"MP_58201DE1B.bin", 1, 2, 1, 6, 0x11, {"IMB16AB1P2M_0001.bin"},
       u"\\Bin\\MP_58201DE1B.bin", false},
      {"BiCS4 with its file", u"MP_58201DF49.bin", 1, 2, 1, 78, 16, {"TBiCS4B1P2M_0002.bin"},
       u"\\Bin\\TBiCS4B1P2M_0002.bin", true},
      {"BiCS4 without it on revision 16", u"MP_58201DF49.bin", 1, 2, 1, 78, 16, {}, u"\\Bin\\MP_58201DF49.bin",
       false},
      {"BiCS4 without it on another revision", u"MP_58201DF49.bin", 1, 2, 1, 78, 0x11, {},
       u"\\Bin\\TBiCS4B1P2M_0002.bin", true},
      {"BiCS3", u"MP_58201DE47.bin", 1, 2, 1, 78, 0x11, {"TBiCS3B1P2M_0002.bin"}, u"\\Bin\\TBiCS3B1P2M_0002.bin",
       true},
      {"B27A of bin 3", u"MP_58201DF1F.bin", 2, 2, 0, 3, 0x11, {"IMB27AI2P1W_0001.bin"},
       u"\\Bin\\MP_58201DF1F.bin", false},
      {"B27A on revision 16", u"MP_58201DF1F.bin", 2, 2, 0, 78, 16, {"IMB27AI2P1W_0001.bin"},
       u"\\Bin\\MP_58201DF1F.bin", false},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    IspRig rig(c.planes);
    const std::string mp = platform::ToUtf8(c.mp_bin);
    for (const std::string& f : c.files) rig.WriteFile(f, SwapImage(2 * 8192, 6));
    auto engine = rig.Engine(c.mp_bin);
    engine->m_bCENum = 2;
    engine->m_xDiffVXPlane = c.diff_vx_plane;
    engine->m_bCtrlRevision = c.revision;
    rig.Boot().FSPlane(c.fs_planes);
    rig.Boot().bOnePassBinName(c.bin);
    // The container is present in each case, so a path to a special file is a real choice and not
    // the last thing left.
    rig.WriteContainer(mp, engine->DoGetSCodeIndex(), SwapImage(2 * 8192, 7));
    // The counter is not run here. These are the values it would give for a two-page image: one
    // block, recorded as three copies.
    rig.Boot().bISPPageNum(2);
    rig.Boot().bISPBlkNum(1);
    rig.Boot().bISPCopyNum(3);
    platform::DebugCapture capture;
    // The status is ignored because the write is bound to fail where the chosen file is missing.
    // The path is traced either way.
    engine->DoWriteISP();
    bool traced = false;
    for (const std::u16string& line : capture.Lines())
      if (line.find(u"[DoWriteISP] Swap code path: ") != std::u16string::npos)
        traced = line.find(std::u16string(c.chosen) + u", SwapCode Name: SCode.bin\n") != std::u16string::npos;
    EXPECT_TRUE(traced);
    // Only a special file switches internal copy-back on.
    EXPECT_EQ(rig.Boot().bmInternalCB(), c.special && !c.files.empty() ? 1 : 0);
  }
}

// The tool's own folder (rule 2): its MP image file. Where the special-firmware
// test holds (B16A flash with a changed plane mode) the whole file is the image,
// without the special file's copy-back switch; otherwise the container's entry.
TEST(DgInitIspWriteTest, TheToolsMpImageIsTheWholeFileWhereTheSpecialFirmwareTestHolds) {
  for (const bool special : {true, false}) {
    SCOPED_TRACE(special);
    IspRig rig;
    const std::filesystem::path root = rig.folder.native() / "drives";
    const std::filesystem::path bin = root / "drive_c" / "QV520_FW_VER" / "Bin";
    std::filesystem::create_directories(bin);
    platform::SetDriveRoot(root);
    const Bytes file = SwapImage(2 * 8192, 6);
    const Bytes entry = SwapImage(2 * 8192, 7);
    auto engine = rig.Engine(u"MP_58201DE1B.bin");
    engine->m_pszBinPath = u"C:\\QV520_FW_VER\\Bin\\";
    engine->m_bIsYDIDero = 1;
    engine->m_xDiffVXPlane = special ? 1 : 0;
    ASSERT_EQ(engine->LoadSpecialFW(), special ? 1 : 0);
    // The two images differ in their seed, so the copy read back later tells which one was
    // written. The helper writes to the rig's own Bin folder, hence the copy to the tool's folder.
    rig.WriteContainer("MP_58201DE1B.bin", engine->DoGetSCodeIndex(), entry);
    std::filesystem::copy_file(rig.folder.native() / "Bin" / "MP_58201DE1B.bin", bin / "MP_58201DE1B.bin");
    if (special) {
      // The container is replaced by the raw image under the same name. Read as a container it
      // would hold no entry, so success proves that the file was taken whole.
      std::ofstream out(bin / "MP_58201DE1B.bin", std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    const int blocks = engine->DoCalculateISPUseBlkCnt();
    platform::DebugCapture capture;
    const _stDll_Status_K641 s = engine->DoWriteISP();
    // The drive root is restored before the results are checked, because a failed ASSERT leaves
    // the test at once. For the same reason the block count was kept in a variable.
    platform::SetDriveRoot({});
    ASSERT_EQ(blocks, 2);
    ExpectStatus(s, 1, 38, 0);
    EXPECT_TRUE(capture.Contains(u"[3]: [DoWriteISP] Swap code path: C:\\QV520_FW_VER\\Bin\\MP_58201DE1B.bin, SwapCode Name: SCode.bin\n"));
    ExpectCopyHolds(rig.Copy(0), rig.Expected(special ? file : entry));
    EXPECT_EQ(rig.Boot().bmInternalCB(), 0);
  }
}

struct FailureCase {
  const char* name;
  std::uint8_t op;
  std::uint16_t block;
  std::uint16_t page;
  // The number of hits before the rule is used up, 0 for one that stays. It decides whether the
  // trouble ends in attempt 1 or is met again in attempt 2.
  std::uint32_t times;
  sim::FaultAction action;
  int result, step, error;
  std::vector<const char16_t*> traces;
  bool second_attempt;
  std::vector<int> good_copies;  // read back whole by the drive reader
};

TEST(DgInitIspWriteTest, EveryFailureOfTheCopiesInjectedOnTheFlash) {
  using A = sim::FaultAction;
  const A cc = A::kCheckCondition;
  // A failed command ends its copy at once, but wrong data or a wrong header is read once more
  // first. One corrupted read therefore passes within attempt 1, while two fail it and use up the
  // rule, so attempt 2 succeeds.
  const std::vector<FailureCase> cases = {
      {"primary write fails once", kWriteOp, kPrimaryBlock, 1, 1, cc, 1, 38, 0,
       {u"[3]: [DoWriteISP] VX Write Failed!\n", u"[3]: [DoWriteISP] Mode 2.\n"}, true, {0, 1}},
      {"primary read fails once", kReadOp, kPrimaryBlock, 0, 1, cc, 1, 38, 0,
       {u"[3]: [DoWriteISP] VX Read Failed!\n"}, true, {0, 1}},
      {"backup write fails once", kWriteOp, kBackupBlock, 0, 1, cc, 1, 38, 0,
       {u"[3]: [DoWriteISP] STEP_WRITE_BACKUP_ISP_BLOCK - VX Write Failed!\n"}, true, {0, 1}},
      {"backup read fails once", kReadOp, kBackupBlock, 1, 1, cc, 1, 38, 0,
       {u"[3]: [DoWriteISP] STEP_WRITE_BACKUP_ISP_BLOCK - VX Read Failed!\n"}, true, {0, 1}},
      {"backup data wrong twice", kReadOp, kBackupBlock, 1, 2, A::kCorruptData, 1, 38, 0,
       {u"[3]: [DoWriteISP] STEP_WRITE_BACKUP_ISP_BLOCK - Compare Failed!\n"}, true, {0, 1}},
      {"data wrong once passes on the re-read", kReadOp, kPrimaryBlock, 1, 1, A::kCorruptData, 1, 38, 0,
       {u"[3]: [DoWriteISP] Compare Data Failed, Read Again!\n"}, false, {0, 1}},
      {"header wrong once passes on the re-read", kReadOp, kPrimaryBlock, 0, 1, A::kCorruptSpare, 1, 38, 0,
       {u"[3]: [DoWriteISP] Compare BlockID Failed, Read Again!\n"}, false, {0, 1}},
      {"data wrong twice fails attempt 1 only", kReadOp, kPrimaryBlock, 1, 2, A::kCorruptData, 1, 38, 0,
       {u"[3]: [DoWriteISP] Compare Failed!\n"}, true, {0, 1}},
      // The header is not compared in attempt 2.
      {"header always wrong fails attempt 1 only", kReadOp, kPrimaryBlock, 0, 0, A::kCorruptSpare, 1, 38, 0,
       {u"[3]: [DoWriteISP] Compare BlockID Failed, Read Again!\n", u"[3]: [DoWriteISP] Compare Failed!\n"}, true,
       {0, 1}},
      {"primary never written: the backup is enough", kWriteOp, kPrimaryBlock, 0, 0, cc, 1, 37, 0,
       {u"[3]: [DoWriteISP] VX Write Failed!\n", u"[3]: [DoWriteISP] Compare Failed\n"}, true, {1}},
      {"primary never read: the backup is enough", kReadOp, kPrimaryBlock, 1, 0, cc, 1, 37, 0,
       {u"[3]: [DoWriteISP] VX Read Failed!\n"}, true, {1}},
      {"backup never written: the primary is enough", kWriteOp, kBackupBlock, 1, 0, cc, 1, 38, 0,
       {u"[3]: [DoWriteISP] STEP_WRITE_BACKUP_ISP_BLOCK - VX Write Failed!\n",
        u"[3]: [DoWriteISP] STEP_WRITE_BACKUP_ISP_BLOCK - Compare Failed!\n"},
       true, {0}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    IspRig rig;
    const Bytes file = SwapImage(2 * 8192, 6);
    auto engine = rig.Engine();
    rig.WriteContainer("MP.bin", engine->DoGetSCodeIndex(), file);
    ASSERT_EQ(engine->DoCalculateISPUseBlkCnt(), 2);
    rig.Fault(c.op, c.block, c.page, c.times, c.action);
    const auto started = rig.clock.Now();
    platform::DebugCapture capture;
    ExpectStatus(engine->DoWriteISP(), c.result, c.step, c.error);
    for (const char16_t* t : c.traces) EXPECT_TRUE(capture.Contains(t)) << platform::ToUtf8(t);
    EXPECT_EQ(capture.Contains(u"[3]: [DoWriteISP] Mode 2.\n"), c.second_attempt);
    // With wrong data the call must take at least a second on the rig's clock. Failed commands
    // carry no such demand.
    if (c.action != cc) {
      EXPECT_GE(rig.clock.Now() - started, platform::Millis(1000));
    }
    for (int copy : c.good_copies) ExpectCopyHolds(rig.Copy(copy), rig.Expected(file));
    // Each attempt erases both listed blocks.
    EXPECT_GE(rig.Op(kEraseOp), c.second_attempt ? 4u : 2u);
  }
}

// The two copies fail in different ways, so the status shows which failure is kept. Error 21
// belongs to the backup's read, which comes after the primary's write.
TEST(DgInitIspWriteTest, BothCopiesBadFailsWithTheLastError) {
  IspRig rig;
  auto engine = rig.Engine();
  rig.WriteContainer("MP.bin", engine->DoGetSCodeIndex(), SwapImage(2 * 8192, 6));
  ASSERT_EQ(engine->DoCalculateISPUseBlkCnt(), 2);
  rig.Fault(kWriteOp, kPrimaryBlock, 1, 0);
  rig.Fault(kReadOp, kBackupBlock, 0, 0);
  platform::DebugCapture capture;
  ExpectStatus(engine->DoWriteISP(), 0, 37, 21);
  EXPECT_FALSE(capture.Contains(u"Write ISP Success"));
  EXPECT_TRUE(capture.Contains(u"[3]: [DoWriteISP] STEP_WRITE_BACKUP_ISP_BLOCK - VX Read Failed!\n"));
}

TEST(DgInitIspWriteTest, TheHostsStopAtPageThirtyEndsTheCall) {
  IspRig rig;
  auto engine = rig.Engine();
  rig.WriteContainer("MP.bin", engine->DoGetSCodeIndex(), SwapImage(2 * 8192, 6));
  ASSERT_EQ(engine->DoCalculateISPUseBlkCnt(), 2);
  // Progress before image page 0, then before page 30 of the random fill.
  const std::uint32_t calls = rig.host->ProgressCalls();
  rig.host->StopAtProgressCall(calls + 2);
  ExpectStatus(engine->DoWriteISP(), 0, 37, 2);
  EXPECT_EQ(rig.host->ProgressCalls(), calls + 2);
  EXPECT_EQ(rig.WritesTo(kPrimaryBlock).size(), 30u);
  EXPECT_TRUE(rig.WritesTo(kBackupBlock).empty());
}

TEST(DgInitIspWriteTest, SkipRuleWritesAndErasesNothing) {
  struct Case {
    const char* name;
    std::uint8_t debug_info;
    std::uint8_t bin;
    bool skipped;
  };
  // Both conditions are needed: bit 2 of the debug byte and the value 78. 0xFB has the other seven
  // bits set, so none of them can trigger the skip.
  const std::vector<Case> cases = {
      {"bit 2 and no one-pass bin", 0x04, 78, true},
      {"another bin", 0x04, 77, false},
      {"bit 2 clear", 0xFB, 78, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IspRig rig;
    auto engine = rig.Engine();
    rig.WriteContainer("MP.bin", engine->DoGetSCodeIndex(), SwapImage(2 * 8192, 6));
    ASSERT_EQ(engine->DoCalculateISPUseBlkCnt(), 2);
    rig.Boot().bDgDebugInfo1(c.debug_info);
    rig.Boot().bOnePassBinName(c.bin);
    const auto erases = rig.Op(kEraseOp), writes = rig.Op(kWriteOp);
    platform::DebugCapture capture;
    // A skipped write still reports success, and only step 37 in place of 38 sets it apart in the
    // status.
    ExpectStatus(engine->DoWriteISP(), 1, c.skipped ? 37 : 38, 0);
    EXPECT_EQ(capture.Contains(u"[3]: [DoWriteISP] Skip write ISP block data!\n"), c.skipped);
    EXPECT_EQ(rig.Op(kEraseOp) == erases && rig.Op(kWriteOp) == writes, c.skipped);
  }
}

TEST(DgInitIspWriteTest, NoFileOrEntryFailsBeforeAnythingIsErased) {
  struct Case {
    const char* name;
    int skip_flag;
    std::optional<Bytes> retry_file;
    bool container;
    Bytes entry;
    int step, error;
    const char16_t* trace;
  };
  const std::vector<Case> cases = {
      {"no RetrySC.bin", 0x04, std::nullopt, false, {}, 37, 11,
       u"[3]: [DoWriteISP] CreateFile for szSwapCodePath Failed!\n"},
      {"empty RetrySC.bin", 0x04, Bytes{}, false, {}, 37, 11, u"[3]: [DoWriteISP] Get swap code size failed!\n"},
      {"RetrySC.bin shorter than the CIS", 0x04, Pattern(1000, 1), false, {}, 37, 11,
       u"[3]: [DoWriteISP] Get swap code size failed!\n"},
      {"no container", 0, std::nullopt, false, {}, 9, 45, u"[3]: [DoWriteISP] DGGetBinInfoInUnifiedBin() Failed!\n"},
      {"an entry without its mark", 0, std::nullopt, true, Pattern(8192, 1), 9, 45,
       u"[3]: [DoWriteISP] SwapCode is not valid! Size = 8192 Byte\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IspRig rig;
    if (c.retry_file) rig.WriteFile("RetrySC.bin", *c.retry_file);
    auto engine = rig.Engine();
    engine->m_bSkipDgFlag = c.skip_flag;
    if (c.container) rig.WriteContainer("MP.bin", engine->DoGetSCodeIndex(), c.entry);
    // The counter would already fail on these files, so plausible counts are set by hand. That
    // leaves the file or entry as the sole reason for the writer to stop.
    rig.Boot().bISPPageNum(2);
    rig.Boot().bISPBlkNum(1);
    rig.Boot().bISPCopyNum(3);
    const auto erases = rig.Op(kEraseOp);
    platform::DebugCapture capture;
    ExpectStatus(engine->DoWriteISP(), 0, c.step, c.error);
    // The old ISP blocks must stay intact when there is nothing to replace them with, so the file
    // is loaded and checked before the first erase.
    EXPECT_TRUE(capture.Contains(c.trace));
    EXPECT_EQ(rig.Op(kEraseOp), erases);
  }
}

// A page count short of the image (the counter ran on another image, or its
// byte wrapped) would leave the swap code cut short: refused before anything
// changes.
TEST(DgInitIspWriteTest, APageCountShortOfTheImageIsRefused) {
  IspRig rig;
  auto engine = rig.Engine();
  rig.WriteContainer("MP.bin", engine->DoGetSCodeIndex(), SwapImage(3 * 8192, 6));
  ASSERT_EQ(engine->DoCalculateISPUseBlkCnt(), 2);
  // The count of 3 is lowered by hand after a correct count. Writing two pages would drop the end
  // of the image, and with it the CIS in the last kilobyte.
  rig.Boot().bISPPageNum(2);
  // A normal write clears a bit in the record's CIS. An unchanged copy proves that the refusal
  // comes before that step too.
  const Bytes cis = rig.record->cis;
  const auto erases = rig.Op(kEraseOp);
  platform::DebugCapture capture;
  ExpectStatus(engine->DoWriteISP(), 0, 9, 45);
  EXPECT_TRUE(capture.Contains(u"[3]: [DoWriteISP] Swap code needs 3 pages, 2 counted!\n"));
  EXPECT_EQ(rig.Op(kEraseOp), erases);
  EXPECT_EQ(rig.record->cis, cis);
}

TEST(DgInitIspWriteTest, AMissingSpecialFileFailsAsABinFile) {
  IspRig rig(2);
  auto engine = rig.Engine(u"MP_58201DF1F.bin");
  engine->m_bCENum = 2;
  // The container holds a valid entry, yet the call fails: once the special name is chosen the
  // writer does not fall back. The failure is reported as step 9 with error 45, unlike a missing
  // RetrySC.bin with step 37 and error 11.
  rig.WriteContainer("MP_58201DF1F.bin", engine->DoGetSCodeIndex(), SwapImage(2 * 8192, 6));
  rig.Boot().bISPPageNum(2);
  rig.Boot().bISPBlkNum(1);
  rig.Boot().bISPCopyNum(3);
  platform::DebugCapture capture;
  ExpectStatus(engine->DoWriteISP(), 0, 9, 45);
  EXPECT_TRUE(capture.Contains(u"[3]: [DoWriteISP] CreateFile for szSwapCodePath Failed!\n"));
}

// B27 flash marks page 0 of each copy in the command's mode byte; a special
// file switches the copy-back bits of the boot information and the CIS.
TEST(DgInitIspWriteTest, B27SpecialFileMarksPageZeroAndSwitchesCopyBack) {
  struct Case {
    const char* name;
    const char16_t* mp_bin;
    const char* special;
    int disable_internal;
    bool internal;
  };
  const std::vector<Case> cases = {
      {"B27A", u"MP_58201DF1F.bin", "IMB27AI2P1W_0002.bin", 0, true},
      {"B27B", u"MP_58201DF1G.bin", "IMB27BI2P1W_0001.bin", 0, true},
      {"B27A without internal copy-back", u"MP_58201DF1F.bin", "IMB27AI2P1W_0001.bin", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IspRig rig(2);
    const Bytes file = SwapImage(3 * 8192, 8);
    rig.WriteFile(c.special, file);
    auto engine = rig.Engine(c.mp_bin);
    engine->m_bCENum = 2;
    // This switch alone makes the difference between the first and third cases: the same flash
    // with a special file, once with internal copy-back and once without.
    engine->bDisable1PIntCopyBackForSpFW = c.disable_internal;
    rig.Boot().bSpecialCaseFlag(c.internal ? 0x00 : 0x02);
    ASSERT_EQ(engine->DoCalculateISPUseBlkCnt(), 2);
    ExpectStatus(engine->DoWriteISP(), 1, 38, 0);
    for (std::uint16_t block : {kPrimaryBlock, kBackupBlock}) {
      SCOPED_TRACE(block);
      const auto writes = rig.WritesTo(block);
      ASSERT_EQ(writes.size(), 512u);
      for (std::size_t i = 0; i < writes.size(); ++i) {
        const auto& cdb = writes[i].cdb;
        // Only the first command of a copy may carry bit 0x20. The second one still goes to row 0,
        // but on the other plane, and must not have it.
        const bool page_zero = cdb[5] == 0 && cdb[6] == 0 && cdb[9] == 0 && i == 0;
        EXPECT_EQ((cdb[7] & 0x20) != 0, page_zero) << i;
      }
    }
    ExpectCopyHolds(rig.Copy(1), rig.Expected(file));
    EXPECT_EQ(rig.Boot().bmInternalCB(), c.internal ? 1 : 0);
    const auto& cis = rig.record->cis;
    // All these bits start set in the rig's CIS. With internal copy-back, bytes 3 and 12 must lose
    // theirs; without it, byte 13 must lose at least one of its two.
    EXPECT_EQ((cis[13] & 0x06) == 0x06, c.internal);
    EXPECT_EQ((cis[3] & 0x08) != 0, !c.internal);
    EXPECT_EQ((cis[12] & 0x04) != 0, !c.internal);
  }
}

// The rig with the two-page swap code counted (one block a copy, two copies) and
// then `copies` copies in BootInfo.
struct CountedIspRig : IspRig {
  explicit CountedIspRig(std::uint8_t copies) {
    engine = Engine();
    WriteContainer("MP.bin", engine->DoGetSCodeIndex(), file);
    // EXPECT is used because an ASSERT contains a return statement that a constructor does not
    // accept. After a wrong count the rig is still built, and the test goes on.
    EXPECT_EQ(engine->DoCalculateISPUseBlkCnt(), 2);
    // The count records three copies for a single block, so the wanted number has to be set after
    // it.
    Boot().bISPCopyNum(copies);
  }
  // The image is a member with an initializer, so it exists before the constructor's body writes
  // it into the container.
  const Bytes file = SwapImage(2 * 8192, 6);
  // As a member of the derived rig, the engine is destroyed before the base rig that holds the
  // drive and the record it works on.
  std::unique_ptr<CDgInitK641> engine;
};

// One copy: attempt 1 writes no backup; attempt 2 and the dummy write mode
// write the backup part of the list all the same, and a good backup carries the
// call when the primary is bad.
TEST(DgInitIspWriteTest, OneCopyWritesTheBackupOnlyInAttemptTwoAndTheDummyMode) {
  {
    CountedIspRig rig(1);
    ExpectStatus(rig.engine->DoWriteISP(), 1, 38, 0);
    EXPECT_TRUE(rig.WritesTo(kBackupBlock).empty());
    ExpectCopyHolds(rig.Copy(0), rig.Expected(rig.file));
  }
  for (bool dummy_mode : {false, true}) {
    SCOPED_TRACE(dummy_mode);
    CountedIspRig rig(1);
    rig.Boot().bmDummyWritePage(dummy_mode);
    // The dummy write mode takes its rows from this table. The normal mode does not use it, so
    // both rounds can share the line.
    rig.SetStrongRows();
    if (!dummy_mode) rig.Fault(kReadOp, kPrimaryBlock, 0, 1);  // attempt 1 fails, attempt 2 follows
    ExpectStatus(rig.engine->DoWriteISP(), 1, 38, 0);
    EXPECT_FALSE(rig.WritesTo(kBackupBlock).empty());
    ExpectCopyHolds(rig.Copy(0), rig.Expected(rig.file));
    ExpectCopyHolds(rig.Copy(1), rig.Expected(rig.file));
    // With the primary bad the backup is enough.
    rig.Fault(kWriteOp, kPrimaryBlock, 0, 0);
    ExpectStatus(rig.engine->DoWriteISP(), 1, 37, 0);
    ExpectCopyHolds(rig.Copy(1), rig.Expected(rig.file));
  }
}

// A copy whose part of the list has ended (a first byte of 0xFF) is written
// nowhere: it fails, and the other copy carries the call.
TEST(DgInitIspWriteTest, ACopyPastTheEndOfTheListIsWrittenNowhere) {
  CountedIspRig rig(2);
  // The value is 0xFF0B: the low byte still names block 11. A writer that ignored the high byte
  // would hit the backup block, so both numbers are checked for writes.
  const auto ended = static_cast<std::uint16_t>(0xFF00 | kBackupBlock);
  rig.Boot().wISPBlk(1, ended);
  platform::DebugCapture capture;
  ExpectStatus(rig.engine->DoWriteISP(), 1, 38, 0);
  EXPECT_TRUE(rig.WritesTo(kBackupBlock).empty());
  EXPECT_TRUE(rig.WritesTo(ended).empty());
  EXPECT_TRUE(capture.Contains(u"[3]: [DoWriteISP] STEP_WRITE_BACKUP_ISP_BLOCK - VX Write Failed!\n"));
  ExpectCopyHolds(rig.Copy(0), rig.Expected(rig.file));
}

// The dummy write mode writes image page p into the row of strong page p and
// random pages into every other row; the read-back reads those same rows.
TEST(DgInitIspWriteTest, DummyWriteModeUsesTheStrongPageRowsForWritesAndReads) {
  IspRig rig;
  auto engine = rig.Engine();
  const Bytes file = SwapImage(3 * 8192, 12);
  rig.WriteContainer("MP.bin", engine->DoGetSCodeIndex(), file);
  ASSERT_EQ(engine->DoCalculateISPUseBlkCnt(), 2);
  // The strong-page count becomes 85 only after blocks were counted. The count would not change
  // anyway, as it goes by the user pages while bit 0 of the VX card mode is clear.
  rig.SetStrongRows();
  rig.Boot().bmDummyWritePage(1);
  platform::DebugCapture capture;
  ExpectStatus(engine->DoWriteISP(), 1, 38, 0);
  EXPECT_TRUE(capture.Contains(u"[3]: [DoWriteISP] Dummy Write Mode.\n"));
  for (int copy : {0, 1}) {
    SCOPED_TRACE(copy);
    const SwapCodeCopy read = rig.Copy(copy);
    ExpectCopyHolds(read, rig.Expected(file));
    ASSERT_EQ(read.pages.size(), 3u);
    for (std::uint32_t p = 0; p < 3; ++p) EXPECT_EQ(read.pages[p].row, 3 * p + 1);
    const std::uint16_t block = copy == 0 ? kPrimaryBlock : kBackupBlock;
    const auto writes = rig.WritesTo(block);
    ASSERT_EQ(writes.size(), 256u);  // every row of the block once
    for (std::size_t i = 0; i < writes.size(); ++i) {
      // Rows 1, 4 and 7 are strong pages 0, 1 and 2 by the rule 3k + 1. The index equals the row
      // because the block is written from row 0 upwards without gaps.
      const bool image = i == 1 || i == 4 || i == 7;
      EXPECT_EQ(writes[i].cdb[7], 0x08) << i;  // mode 0 for every page here
      EXPECT_EQ(writes[i].cdb[5] * 256 + writes[i].cdb[6], i) << image;
    }
    // The low row byte is enough for blocks of 256 pages. The exact list shows that each image
    // page is read once and that random rows are not read back.
    std::vector<int> read_rows;
    for (const auto& cmd : rig.host->Commands())
      if (cmd.cdb.size() >= 10 && cmd.cdb[1] == kReadOp && cmd.cdb[3] * 256 + cmd.cdb[4] == block) read_rows.push_back(cmd.cdb[6]);
    EXPECT_EQ(read_rows, (std::vector<int>{1, 4, 7}));
  }
  EXPECT_EQ(rig.drive->Counters().reprograms, 0u);
}

// A reviewer's run: size, write, hand the engine's boot information to the
// drive and power it up: it boots the swap code from its ISP blocks.
TEST(DgInitIspWriteTest, TheDriveBootsTheSwapCodeItFindsInTheIspBlocks) {
  // The first round has no fault. In the second the primary's page 0 can never be written, so the
  // drive has to boot from the backup.
  for (const std::vector<std::pair<std::uint16_t, std::uint16_t>>& bad :
       std::vector<std::vector<std::pair<std::uint16_t, std::uint16_t>>>{{}, {{kPrimaryBlock, 0}}}) {
    SCOPED_TRACE(bad.size());
    IspRig rig;
    auto engine = rig.Engine();
    rig.WriteContainer("MP.bin", engine->DoGetSCodeIndex(), SwapImage(4 * 8192, 21));
    ASSERT_EQ(engine->DoCalculateISPUseBlkCnt(), 2);
    for (const auto& [block, page] : bad) rig.Fault(kWriteOp, block, page, 0);
    const auto hand_over = [&] {
      // The boot data must be in place before the power cycle, as the drive looks for its ISP
      // blocks by these values when it starts.
      rig.drive->WithState([&](sim::DriveState& s) {
        const auto bytes = rig.Boot().bytes();
        std::copy(bytes.begin(), bytes.end(), s.boot_data.begin());
      });
      rig.drive->PowerCycle();
    };
    // The first hand-over comes before anything is written and must leave the drive in ROM mode.
    // This shows that the later start in swap code is due to the write.
    hand_over();
    EXPECT_EQ(rig.drive->Mode(), sim::ControllerMode::kRom);
    engine = rig.Engine();  // the init code again after the power cycle
    // No new count is needed for the new engine: the block and page counts are in the rig's
    // record, which outlives the old one.
    ASSERT_EQ(engine->DoWriteISP().xResult, 1);
    hand_over();
    EXPECT_EQ(rig.drive->Mode(), sim::ControllerMode::kSwapCode);
  }
}

}  // namespace
