// The CIS blocks on a simulated drive: both candidates written and read back,
// every failure of the read-back injected on the flash, the plane pages, the
// repeat-erase byte, the skip condition, the refused PIA, the log-block, clock
// and copy-back adjustments, and the secure-LUN texts kept out of every trace and
// file. What lies on flash is read with the CIS reader, never through the engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cis_fixture.h"
#include "cis_reader.h"
#include "platform/debug_output.h"
#include "platform/text.h"

namespace {

using dginit_k641::testing::CisBlockContent;
using dginit_k641::testing::CisRig;
using dginit_k641::testing::DecodeMPRecord;
using dginit_k641::testing::DecodePia;
using dginit_k641::testing::ReadCisBlock;
using Bytes = std::vector<std::uint8_t>;

// The two candidate blocks for the CIS. They are written into the boot information below and are
// also the native block numbers given to the reader.
constexpr std::uint16_t kBlock1 = 20;
constexpr std::uint16_t kBlock2 = 21;
// Operation codes as they appear in byte 1 of the vendor command; the drive counts commands under
// the same values.
constexpr std::uint8_t kReadOp = 0x14;
constexpr std::uint8_t kWriteOp = 0x19;
constexpr std::uint8_t kEraseOp = 0x11;
// A page of 4 sectors holds 2,048 data bytes, enough for the 1,024 bytes of the CIS with room left
// to check the padding.
constexpr std::uint32_t kSectors = 4;  // S

sim::FlashProfile CisProfile() {
  sim::FlashProfile p = sim::StandardProfile(1, 1);
  p.page_sectors = kSectors;
  p.blocks_per_plane = 64;
  return p;
}

// A drive the engine reaches, both groups' geometry with the two CIS blocks,
// the MP settings and a working table whose bad-block table is set by hand.
struct CisWriteRig : CisRig {
  // The base class builds the engine on the small flash profile; the body then overwrites the
  // geometry. The plane count drives several fields that must agree: 2 planes mean card mode 4 and
  // 8 sectors a page, 1 plane means card mode 1 and 4 sectors.
  explicit CisWriteRig(std::uint8_t planes = 1, const char16_t* mp_bin = u"MP_58201XYZ.bin")
      : CisRig(0x10, mp_bin, CisProfile()) {
    const std::uint8_t card_mode = planes == 2 ? 4 : 1;
    // Both groups get the same geometry, so a result does not depend on which group the engine
    // reads.
    for (const qv::BootInfo b : {Info(), record->boot->Group1Info()}) {
      b.bCardMode(card_mode);
      b.bVX_Card_Mode()[0] = 0;
      b.bVX_Card_Mode()[1] = 0;
      b.VXPlane(planes);
      b.bSectorPerPage(kSectors);
      b.bFS_SectorPerPlane(kSectors);
      b.bVX_SectorPerPage(static_cast<std::uint8_t>(kSectors * planes));
      b.wUserPageNum(256);
      b.wPagePerBlock(256);
      b.wUserBlkNum(50);
      b.bFirstStrongPageNum(4);
      b.bSpecialCaseFlag(0);
      b.bDgDebugInfo1(0);
      b.bOnePassBinName(0);
    }
    // The simulated controller keeps its own copy of the card mode in its boot data, which has to
    // match the one set for the engine.
    drive->WithState([&](sim::DriveState& s) { s.boot_data[0] = card_mode; });
    Info().wCISBlk(0, kBlock1);
    Info().wCISBlk(1, kBlock2);
    // As 5 is odd, i x 5 runs through 256 different values before it repeats, so a shifted or
    // partly copied image does not compare equal.
    for (std::size_t i = 0; i < record->cis.size(); ++i) record->cis[i] = static_cast<std::uint8_t>(i * 5);
    engine->EnableLog = 1;
    RegisterTestCode();
    RunTestCode(*engine);
    table.Reset();
    for (std::size_t i = 0; i < sizeof table.bGroupSetCnt; ++i) table.bGroupSetCnt[i] = static_cast<std::uint8_t>(i * 3);
    for (std::size_t i = 0; i < sizeof table.bSubZoneGap; ++i) table.bSubZoneGap[i] = static_cast<std::uint8_t>(0x40 + i);
    // The high and low bytes differ, so these words show the byte order in which the table is
    // stored.
    table.wBadBlkCnt[3] = 0x1234;
    table.wBadBlkCnt[4] = 0x1200;
    table.wBadBlkCnt[5] = 0x0034;
    tbl.MaxLogCnt = 6;
    // Tests change setting and tbl after this call without handing them over again. They rely on
    // the engine reading both through the pointers at the time of the write.
    Configure();
  }
  CisBlockContent Block(std::uint16_t block) {
    return ReadCisBlock(*drive, block, kSectors, Info().VXPlane());
  }
  std::uint64_t Op(std::uint8_t op) { return drive->Counters().vendor_ops[op]; }
  // A rule on the reads of one page of one block.
  void ReadFault(std::uint16_t block, std::uint16_t page, std::uint32_t times, sim::FaultAction action,
                 std::uint32_t skip = 0) {
    sim::FaultRule r;
    r.op = kReadOp;
    r.address = block;
    r.page = page;
    r.times = times;
    r.skip = skip;
    r.action = action;
    drive->AddFault(r);
  }
  _stDll_Status_K641 Write() { return engine->DoWriteCIS(&table); }

  _WorkingTbl_K641 table;
};

// The 780 bytes of the rig's bad-block table as stored: counters, gaps, then six
// big-endian words 0, 0, 0, 0x1234, 0x1200, 0x0034.
Bytes ExpectedBadBlockTable() {
  Bytes t(780, 0);
  for (std::size_t i = 0; i < 512; ++i) t[i] = static_cast<std::uint8_t>(i * 3);
  for (std::size_t i = 0; i < 256; ++i) t[512 + i] = static_cast<std::uint8_t>(0x40 + i);
  const std::uint8_t words[12] = {0, 0, 0, 0, 0, 0, 0x12, 0x34, 0x12, 0x00, 0x00, 0x34};
  std::copy(std::begin(words), std::end(words), t.begin() + 768);
  return t;
}

void ExpectStatus(const _stDll_Status_K641& s, int result, int step, int error) {
  EXPECT_EQ(s.xResult, result);
  EXPECT_EQ(s.bStep, step);
  EXPECT_EQ(s.bErrorCode, error);
}

bool AllZero(const Bytes& b) {
  return std::all_of(b.begin(), b.end(), [](std::uint8_t v) { return v == 0; });
}

// The expected layout of one candidate: pages 0 to 3 carry the bad-information header, but only 0
// and 1 hold the table, while 2 and 3 are zeros. Page 4 holds the CIS. Bytes after the 780 of the
// table and the 1,024 of the image must be zero up to the end of the page.
void ExpectCandidateHolds(CisWriteRig& rig, std::uint16_t block) {
  SCOPED_TRACE(block);
  const CisBlockContent c = rig.Block(block);
  EXPECT_EQ(c.bad_info_pages, (std::vector<std::uint16_t>{0, 1, 2, 3}));
  EXPECT_EQ(c.cis_pages, (std::vector<std::uint16_t>{4}));
  EXPECT_TRUE(c.planes_agree);
  EXPECT_EQ(c.BadBlockTable(0), ExpectedBadBlockTable());
  EXPECT_EQ(c.BadBlockTable(1), ExpectedBadBlockTable());
  EXPECT_TRUE(AllZero(Bytes(c.pages[0][0].data.begin() + 780, c.pages[0][0].data.end())));
  EXPECT_TRUE(AllZero(c.pages[2][0].data));
  EXPECT_TRUE(AllZero(c.pages[3][0].data));
  const std::array<std::uint8_t, 1024> stored = c.Cis();
  // Compares with the engine's image in memory as it is after the write, because the write itself
  // changes option bytes. Call this before altering the rig's image.
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), rig.record->cis.begin()));
  EXPECT_TRUE(AllZero(Bytes(c.pages[4][0].data.begin() + 1024, c.pages[4][0].data.end())));
}

TEST(DgInitCisWriteTest, BothCandidatesHoldTheTableAndTheCis) {
  CisWriteRig rig;
  platform::DebugCapture capture;
  ExpectStatus(rig.Write(), 1, 40, 0);
  EXPECT_TRUE(capture.Contains(u"[3]: [DoWriteCIS] Write CIS Success!\n"));
  // One erase for each candidate block.
  EXPECT_EQ(rig.Op(kEraseOp), 2u);
  ExpectCandidateHolds(rig, kBlock1);
  ExpectCandidateHolds(rig, kBlock2);
  // The stored CIS carries the PIA of 50 blocks of 1,024 sectors and the record.
  const std::array<std::uint8_t, 1024> stored = rig.Block(kBlock1).Cis();
  // 50 blocks x 256 pages x 4 sectors = 51,200 sectors, and with the default partition type 0 the
  // first LUN gets the whole of it.
  EXPECT_EQ(DecodePia(stored).total, 51200u);
  EXPECT_EQ(DecodePia(stored).lun_capacity[0], 51200u);
  const auto record = DecodeMPRecord(stored);
  EXPECT_EQ(std::string(record.begin() + 199, record.begin() + 213), "QV520 MP 1.0.0");
}

// One good candidate is enough for success. Step 39 then means that candidate 1 failed, and step
// 40 that candidate 2 did. When both fail, the last failure decides: error 10 for a compare and 21
// for a read, with step 31 for bad information and 40 for the CIS page.
TEST(DgInitCisWriteTest, ReadBackFailures) {
  using sim::FaultAction;
  // A mismatch is read again before it counts, so a compare failure needs times = 2. A read that
  // fails outright counts at once, so 1 is enough.
  struct Fault {
    std::uint16_t block, page;
    std::uint32_t times;
    FaultAction action;
    std::uint32_t skip;
  };
  struct Case {
    const char* what;
    std::vector<Fault> faults;
    int result, step, error;
    std::vector<std::u16string> traces;
  };
  // The row for the failing re-read uses two rules on one page: the first corrupts the first read,
  // and the second skips that read and makes the next one fail. The result is reported as a read
  // failure, not as a compare failure.
  const std::vector<Case> cases = {
      {"candidate 2 bad info compare",
       {{kBlock2, 0, 2, FaultAction::kCorruptData, 0}},
       1, 40, 0,
       {u"[DoWriteCIS] Candidate 2 Bad Info Compare Failed!\n"}},
      {"candidate 1 bad info read",
       {{kBlock1, 1, 1, FaultAction::kCheckCondition, 0}},
       1, 39, 0,
       {u"[DoWriteCIS] Candidate 1 Bad Info VX Read Failed!\n"}},
      {"candidate 1 re-read fails",
       {{kBlock1, 0, 1, FaultAction::kCorruptData, 0}, {kBlock1, 0, 1, FaultAction::kCheckCondition, 1}},
       1, 39, 0,
       {u"[DoWriteCIS] Candidate 1 Bad Info VX Read Failed!\n"}},
      {"candidate 1 CIS compare",
       {{kBlock1, 4, 2, FaultAction::kCorruptData, 0}},
       1, 39, 0,
       {u"[DoWriteCIS] Candidate 1 CIS Info Compare Failed!\n"}},
      {"candidate 2 CIS read",
       {{kBlock2, 4, 1, FaultAction::kCheckCondition, 0}},
       1, 40, 0,
       {u"[DoWriteCIS] Candidate 2 CIS Info VX Read Failed!\n"}},
      {"both: the last failure is the CIS compare of candidate 2",
       {{kBlock1, 0, 1, FaultAction::kCheckCondition, 0}, {kBlock2, 4, 2, FaultAction::kCorruptData, 0}},
       0, 40, 10,
       {u"[DoWriteCIS] Candidate 1 Bad Info VX Read Failed!\n", u"[DoWriteCIS] Candidate 2 CIS Info Compare Failed!\n"}},
      {"both: the last failure is the bad info of candidate 2",
       {{kBlock1, 4, 1, FaultAction::kCheckCondition, 0}, {kBlock2, 1, 2, FaultAction::kCorruptData, 0}},
       0, 31, 10,
       {u"[DoWriteCIS] Candidate 1 CIS Info VX Read Failed!\n", u"[DoWriteCIS] Candidate 2 Bad Info Compare Failed!\n"}},
      {"both: a read failure last",
       {{kBlock1, 1, 2, FaultAction::kCorruptData, 0}, {kBlock2, 4, 1, FaultAction::kCheckCondition, 0}},
       0, 40, 21,
       {u"[DoWriteCIS] Candidate 1 Bad Info Compare Failed!\n", u"[DoWriteCIS] Candidate 2 CIS Info VX Read Failed!\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CisWriteRig rig;
    for (const Fault& f : c.faults) rig.ReadFault(f.block, f.page, f.times, f.action, f.skip);
    platform::DebugCapture capture;
    ExpectStatus(rig.Write(), c.result, c.step, c.error);
    for (const std::u16string& t : c.traces) EXPECT_TRUE(capture.Contains(t)) << platform::ToUtf8(t);
    // The success line must appear when one candidate survives and must be absent when both fail.
    EXPECT_EQ(capture.Contains(u"[DoWriteCIS] Write CIS Success!\n"), c.result == 1);
    // A failure does not stop the reads: pages 0, 1 and 4 of both blocks, plus the re-reads.
    EXPECT_GE(rig.Op(kReadOp), 6u);
  }
}

// Corrupts a single read of the CIS page, so the second read matches. The result must equal that
// of a clean run, with no failure line in the trace.
TEST(DgInitCisWriteTest, MismatchThatClearsOnTheReReadCountsAsGood) {
  CisWriteRig rig;
  rig.ReadFault(kBlock1, 4, 1, sim::FaultAction::kCorruptData);
  const platform::Millis before = rig.clock.Now();
  platform::DebugCapture capture;
  ExpectStatus(rig.Write(), 1, 40, 0);
  // The write together with its re-read must take at least 1,000 ms on the rig's clock.
  EXPECT_GE(rig.clock.Now() - before, platform::Millis(1000));
  EXPECT_FALSE(capture.Contains(u"Failed!"));
  EXPECT_EQ(rig.Op(kReadOp), 7u);  // pages 0, 1 and 4 of both blocks, page 4 of block 1 twice
}

// Checks the commands themselves as well as the flash: each page is written to plane 0 and then to
// plane 1 before the next page follows, and page 4, the CIS, comes last.
TEST(DgInitCisWriteTest, EveryPageGoesToEveryPlane) {
  CisWriteRig rig(2);
  ExpectStatus(rig.Write(), 1, 40, 0);
  for (const std::uint16_t block : {kBlock1, kBlock2}) {
    SCOPED_TRACE(block);
    std::vector<std::pair<int, int>> writes;  // page, first sector
    for (const auto& c : rig.host->Commands())
      if (c.cdb.size() >= 10 && c.cdb[1] == kWriteOp && c.cdb[3] * 256 + c.cdb[4] == block) {
        writes.emplace_back(c.cdb[5] * 256 + c.cdb[6], c.cdb[9]);
        // Each write carries the 4 data sectors of one plane plus one header sector. The second
        // plane therefore starts at sector 4, not 5.
        EXPECT_EQ(c.cdb[8], kSectors + 1);
        EXPECT_EQ(c.cdb[7] & 0x01, 0);
      }
    const std::vector<std::pair<int, int>> want = {{0, 0}, {0, 4}, {1, 0}, {1, 4}, {2, 0},
                                                   {2, 4}, {3, 0}, {3, 4}, {4, 0}, {4, 4}};
    EXPECT_EQ(writes, want);
    ExpectCandidateHolds(rig, block);
  }
}

// The count is placed in the image before either block is written, so both blocks and the image in
// memory agree on it.
TEST(DgInitCisWriteTest, RepeatEraseCountGoesIntoByte63OfBothBlocks) {
  CisWriteRig rig;
  rig.engine->bCISRepeatEraseCount = 3;
  ExpectStatus(rig.Write(), 1, 40, 0);
  EXPECT_EQ(rig.Block(kBlock1).Cis()[63], 3);
  EXPECT_EQ(rig.Block(kBlock2).Cis()[63], 3);
  EXPECT_EQ(rig.record->cis[63], 3);  // the image the ISP writer copies later
}

// The skip reports success, but with step 39 instead of the 40 of a full write. It must come
// before the image is changed, so the image is compared as well as the flash commands.
TEST(DgInitCisWriteTest, SkipConditionTouchesNoFlash) {
  CisWriteRig rig;
  // This test meets the skip condition with bit 2 of the debug byte and the bin value 78; the rig
  // sets both fields to 0 so that other tests do not skip.
  rig.Info().bDgDebugInfo1(0x04);
  rig.Info().bOnePassBinName(78);
  const Bytes before = rig.record->cis;
  platform::DebugCapture capture;
  ExpectStatus(rig.Write(), 1, 39, 0);
  EXPECT_TRUE(capture.Contains(u"[DoWriteCIS] Skip write CIS block data!\n"));
  EXPECT_EQ(rig.Op(kEraseOp) + rig.Op(kWriteOp) + rig.Op(kReadOp), 0u);
  EXPECT_EQ(rig.record->cis, before);
}

// A PIA that cannot be built fails the write with error 40 before any block is
// erased: a hidden area of 0 MB, and layouts past the drive's 51,200 sectors.
TEST(DgInitCisWriteTest, RefusedPiaWritesNothing) {
  struct Case {
    const char* what;
    std::int32_t type, ratio0, ratio1;
    std::uint32_t hidden_mb;
    std::uint64_t image_bytes;
  };
  // The image of 30 MB is 61,440 sectors of 512 bytes, more than the 51,200 the drive has. A ratio
  // of 120 asks for the same number: 51,200 x 1.2 = 61,440.
  const std::vector<Case> cases = {
      {"hidden area of 0 MB", 0, 0, 0, 0, 0},
      {"CD-ROM image larger than the drive", 4, 0, 50, 0, 30u << 20},
      {"LUN0 ratio above 100", 2, 120, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CisWriteRig rig;
    rig.setting.PartitionType = c.type;
    rig.setting.Lun0SizeRatio = c.ratio0;
    rig.setting.Lun1SizeRatio = c.ratio1;
    // True for the first row only. The other two rows must fail because of their layout, not
    // because of a hidden area of size 0.
    rig.setting.EnableHiddenArea = c.image_bytes == 0 && c.type == 0;
    rig.setting.HiddenAreaSize = c.hidden_mb;
    if (c.image_bytes != 0) {
      const std::filesystem::path image = rig.folder.native() / "cd.iso";
      // Seeking to the last byte and writing one character gives the file its full size without
      // writing 30 MB of content.
      std::ofstream(image, std::ios::binary).seekp(static_cast<std::streamoff>(c.image_bytes - 1)).put('x');
      SetConfigSettingText(rig.setting, CONFIG_SETTING_TEXT(Lun0CDROMPath), u"cd.iso");
    }
    platform::DebugCapture capture;
    ExpectStatus(rig.Write(), 0, 39, 40);
    EXPECT_TRUE(capture.Contains(u"Update PIA - Update PIA fail!\n"));
    // The PIA must be built before the first erase, so that a refusal leaves the blocks as they
    // were.
    EXPECT_EQ(rig.Op(kEraseOp) + rig.Op(kWriteOp), 0u);
  }
}

// The option builder first sets byte 18 to MaxLogCnt and limits byte 9 to it; the write then
// adjusts both by flash. For B16A with 2 planes, 3 logs become 4 in byte 18 while byte 9 stays 3,
// and 6 logs keep byte 18 and lower byte 9 to 4. For BiCS3, a differing plane count raises byte 18
// from 3 to 5.
TEST(DgInitCisWriteTest, LogBlockAdjustments) {
  struct Case {
    const char* what;
    const char16_t* mp_bin;  // the part code names the flash
    std::uint8_t fs_planes, bin;
    std::uint32_t max_log;
    int diff_vx_plane;
    std::uint8_t first_strong;  // below 4 the option builder sets byte 9 to it - 1
    std::uint8_t byte9, byte18;
  };
  // The two 4-plane rows start alike: first strong page 2 makes byte 9 a 1. Bin 4 then raises it
  // to 7, the value of byte 18, while bin 3 leaves the 1. In the same way bin 6 switches off the
  // 2-plane adjustment, so 3 logs stay 3.
  const std::vector<Case> cases = {
      {"B16A 2P, 3 logs", u"MP_58201DE1B.bin", 2, 3, 3, 0, 4, 3, 4},
      {"B16A 2P, 4 logs", u"MP_58201DE1B.bin", 2, 1, 4, 0, 4, 3, 4},
      {"B16A 2P, 5 logs", u"MP_58201DE1B.bin", 2, 5, 5, 0, 4, 3, 5},
      {"B16A 2P, 6 logs", u"MP_58201DE1B.bin", 2, 2, 6, 0, 4, 4, 6},
      {"B16A 2P, 7 logs", u"MP_58201DE1B.bin", 2, 2, 7, 0, 4, 7, 7},
      {"B16A 2P, bin 6", u"MP_58201DE1B.bin", 2, 6, 3, 0, 4, 3, 3},
      {"B16A 4P, bin 4", u"MP_58201DE1B.bin", 4, 4, 7, 0, 2, 7, 7},
      {"B16A 4P, bin 3", u"MP_58201DE1B.bin", 4, 3, 7, 0, 2, 1, 7},
      {"BiCS3, one plane of its own", u"MP_58201DE47.bin", 2, 0, 3, 1, 4, 3, 5},
      {"BiCS3, planes alike", u"MP_58201DE47.bin", 2, 0, 3, 0, 4, 3, 3},
      {"other flash", u"MP_58201XYZ.bin", 2, 3, 3, 0, 4, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CisWriteRig rig(1, c.mp_bin);
    rig.Info().FSPlane(c.fs_planes);
    rig.Info().bOnePassBinName(c.bin);
    rig.Info().bFirstStrongPageNum(c.first_strong);
    rig.tbl.MaxLogCnt = c.max_log;
    rig.engine->m_xDiffVXPlane = c.diff_vx_plane;
    rig.cis()[9] = 0x55;  // capped at byte 18 by the option builder
    ExpectStatus(rig.Write(), 1, 40, 0);
    EXPECT_EQ(rig.record->cis[9], c.byte9);
    EXPECT_EQ(rig.record->cis[18], c.byte18);
    // Checks the flash too, because an adjustment made after the blocks were written would show
    // only in memory.
    EXPECT_EQ(rig.Block(kBlock1).Cis()[18], c.byte18);
  }
}

// The three manual values replace bytes 25, 28 and 39 only when the optimize type is 2. With type
// 1 the switch is still on, yet the bytes keep the rig's pattern; byte 28, for example, stays 28 x
// 5 = 0x8C.
TEST(DgInitCisWriteTest, ManualClockUnderOptimizeType2) {
  for (const std::uint8_t optimize : {std::uint8_t{2}, std::uint8_t{1}}) {
    SCOPED_TRACE(int{optimize});
    CisWriteRig rig;
    rig.setting.ManualSetCISOptionClockValue = 1;
    rig.setting.C51RWClk = 0x91;
    rig.setting.DQSDelay = 0x92;
    rig.setting.FlashReadCLK = 0x93;
    rig.engine->m_bOptimizeType = optimize;
    // Copied before the write, because the write changes the image in place.
    const Bytes before = rig.record->cis;
    ExpectStatus(rig.Write(), 1, 40, 0);
    const std::array<std::uint8_t, 1024> stored = rig.Block(kBlock2).Cis();
    EXPECT_EQ(stored[25], optimize == 2 ? 0x91 : before[25]);
    EXPECT_EQ(stored[28], optimize == 2 ? 0x92 : before[28]);
    EXPECT_EQ(stored[39], optimize == 2 ? 0x93 : before[39]);
  }
}

// B16A flash with one native plane and a plane of its own runs the special
// firmware file: internal copy-back unless the setting keeps it external.
TEST(DgInitCisWriteTest, SpecialFirmwareCopyBack) {
  // Internal copy-back needs a differing plane count and the disable setting at 0. The second and
  // third rows each break one of these conditions and must keep the external setup.
  struct Case {
    const char* what;
    int diff_vx_plane, disable;
    bool internal;
  };
  const std::vector<Case> cases = {
      {"special firmware", 1, 0, true},
      {"special firmware, internal copy-back disabled", 1, 1, false},
      {"container firmware", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CisWriteRig rig(1, u"MP_58201DE1B.bin");
    rig.engine->m_xDiffVXPlane = c.diff_vx_plane;
    rig.engine->bDisable1PIntCopyBackForSpFW = c.disable;
    // The starting bits are the exact opposite of internal copy-back, so each of the three bytes
    // has to change in the first row and must not in the others.
    rig.cis()[3] = 0x08;  // external copy-back as the planning left it
    rig.cis()[12] = 0x04;
    rig.cis()[13] = 0x00;
    rig.Info().bmInternalCB(0);
    ExpectStatus(rig.Write(), 1, 40, 0);
    const std::array<std::uint8_t, 1024> stored = rig.Block(kBlock1).Cis();
    // Only the copy-back bits are compared, since other steps of the write may change the rest of
    // these bytes.
    EXPECT_EQ(stored[13] & 0x06, c.internal ? 0x06 : 0x00);
    EXPECT_EQ(stored[3] & 0x08, c.internal ? 0x00 : 0x08);
    EXPECT_EQ(stored[12] & 0x04, c.internal ? 0x00 : 0x04);
    EXPECT_EQ(rig.Info().bmInternalCB(), c.internal ? 1 : 0);
  }
}

// The secure LUN's texts reach the drive's PIA, which needs them, but no trace
// line and no file the run leaves.
TEST(DgInitCisWriteTest, SecureTextsReachNoTraceAndNoFile) {
  const std::u16string password = u"Pw9Secret";
  const std::u16string user = u"OperatorKim";
  const std::u16string hint = u"BlueHint77";
  CisWriteRig rig;
  rig.folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\nSORTOUT=1\r\n");
  // Partition type 3 with security mode 1 gives the drive a secure LUN, which is what brings the
  // texts into the PIA.
  rig.setting.PartitionType = 3;
  rig.setting.SecurityMode = 1;
  rig.setting.Lun0SizeRatio = 50;
  SetConfigSettingText(rig.setting, CONFIG_SETTING_TEXT(Password), password);
  SetConfigSettingText(rig.setting, CONFIG_SETTING_TEXT(Username), user);
  SetConfigSettingText(rig.setting, CONFIG_SETTING_TEXT(PwdHint), hint);
  SetConfigSettingText(rig.setting, CONFIG_SETTING_TEXT(PwdRetryTimes), u"5");
  platform::DebugCapture capture;
  ExpectStatus(rig.Write(), 1, 40, 0);

  const std::array<std::uint8_t, 1024> stored = rig.Block(kBlock1).Cis();
  // The texts must be found on the flash first. Otherwise the searches below would also pass if
  // the engine had ignored them.
  EXPECT_EQ(std::string(stored.begin() + 560, stored.begin() + 569), "Pw9Secret");
  EXPECT_EQ(std::string(stored.begin() + 576, stored.begin() + 587), "OperatorKim");
  EXPECT_EQ(std::string(stored.begin() + 592, stored.begin() + 602), "BlueHint77");

  // Guards against an empty capture, in which no text could be found either.
  ASSERT_GT(capture.Lines().size(), 3u);
  for (const std::u16string& secret : {password, user, hint}) {
    EXPECT_FALSE(capture.Contains(secret)) << platform::ToUtf8(secret);
    const std::string ascii = platform::ToUtf8(secret);
    // Files may hold text in one or two bytes a character, so each file is searched for both
    // forms.
    const std::string wide = platform::ToUtf16LeBytes(secret);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(rig.folder.native())) {
      if (!entry.is_regular_file()) continue;
      // Read in binary mode, so that line-end translation cannot alter the bytes being searched.
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(content.find(ascii), std::string::npos) << entry.path();
      EXPECT_EQ(content.find(wide), std::string::npos) << entry.path();
    }
  }
}

}  // namespace
