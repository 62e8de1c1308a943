// Whole jobs of the worker pool on the engine path with the real flash
// initialisation engine (linked from the program folder) and the real sorting
// library it loads, on blank simulated drives of the station's board: MP on
// 1, 8 and 32 ports, a drive the engine refuses beside passing ones, ReMP and
// Update Information of the produced drives, a stop and an unplug during a job,
// and the capacity of each capacity type.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "device/card_mode_table.h"
#include "device/unified_bin.h"
#include "engine_board_checks.h"
#include "jobs/dg_engine_k641.h"
#include "platform/debug_output.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "real_engine_board.h"

namespace qv::jobs::testing {
namespace {

constexpr std::intptr_t kRBPinFailed = 62555;          // "RB Pin doesn't work"
constexpr std::intptr_t kNotEnoughGoodBlocks = 62535;  // "DG_NO_ENOUGH_GOOD_BLOCK"
constexpr std::intptr_t kUserStop = 62514;
constexpr std::intptr_t kDeviceRemoved = 62561;

std::string Lines(const platform::DebugCapture& capture) {
  std::string out;
  for (const std::u16string& line : capture.Lines()) out += platform::ToUtf8(line) + "\n";
  return out;
}

class RealEngineBoardTest : public ::testing::Test, public RealEngineBoard {};

// The bin set's card-mode tables, found by the flash ID the engine reads,
// give each flash its kind (boot information byte 32, bits 4-7), its pages a
// block, its page bits in the row address (byte 93, bits 3-7, with the plane
// bit 5 in bits 0-2 behind them, where the engine's root and extra-code pages
// are addressed) and its strong (SLC-mode) pages.
struct BinSetTable {
  const char* flash;
  std::array<std::uint8_t, 8> id;
  std::uint8_t kind;
  std::uint16_t pages, strong;
  std::uint8_t page_bits;
};

class RealEngineBinSet : public ::testing::TestWithParam<BinSetTable> {};

TEST_P(RealEngineBinSet, CardModeTableGivesTheFlashItsGeometry) {
  const BinSetTable& want = GetParam();
  const std::u16string path = platform::ProgramFolder() + u"Bin\\AA01\\58201DE47_0101.bin";
  std::u16string id_text;
  for (int i = 0; i < 6; ++i)
    for (int shift : {4, 0}) id_text += u"0123456789ABCDEF"[(want.id[i] >> shift) & 0x0F];
  std::uint8_t kind = 0xFF;
  std::uint32_t offset = 0, size = 0;
  std::u16string part, tokens;
  ASSERT_EQ(device::GetCardModePartNo(&kind, &offset, path, 0, &part, id_text + u"0000", u"01", u"TG", &size, &tokens),
            1);
  device::CardModeTable table{};
  ASSERT_EQ(size, sizeof table);
  ASSERT_EQ(device::ReadBinFile(0, path, offset, {reinterpret_cast<std::uint8_t*>(&table), sizeof table}), 1);
  device::BootInfoSource source;
  source.flash_id = want.id;
  source.ce_bitmap = 0x01;
  std::array<std::uint8_t, device::kBootInfoBytes> boot{};
  ASSERT_EQ(device::ParseCardModeTable(table, source, boot), 1);
  EXPECT_EQ(boot[32] >> 4, want.kind);
  EXPECT_EQ(boot[66] << 8 | boot[67], want.pages);
  EXPECT_EQ(boot[54] << 8 | boot[55], want.strong);
  EXPECT_EQ(boot[74], 0x02);  // two one-plane zones a CE
  EXPECT_EQ(boot[93] >> 3, want.page_bits);
  EXPECT_EQ(boot[93] & 0x07, 5);
}

INSTANTIATE_TEST_SUITE_P(
    Flashes, RealEngineBinSet,
    ::testing::Values(BinSetTable{"slc", {0x98, 0x3A, 0x98, 0xA3, 0x76, 0x51, 0x08, 0x1C}, 0, 64, 2, 6},
                      BinSetTable{"mlc", {0x98, 0xDE, 0x84, 0x93, 0x72, 0x57, 0x08, 0x04}, 1, 128, 2, 7},
                      BinSetTable{"tlc", {0x98, 0xDE, 0x98, 0x92, 0x72, 0x56, 0x08, 0x04}, 4, 192, 64, 8}),
    [](const ::testing::TestParamInfo<BinSetTable>& info) { return std::string(info.param.flash); });

TEST_F(RealEngineBoardTest, OneBlankDriveIsProduced) {
  platform::DebugCapture capture;
  ASSERT_TRUE(PlugBoard(1));
  StartRealEnginePool();
  RunAll(*this, 1, 1);
  ExpectPassed(*this, 0, 1);
  if (HasFailure()) ADD_FAILURE() << ::testing::PrintToString(window_.Log(0).failures) << "\n" << Lines(capture);
  ExpectCleanLuns(*this, 0);
  EXPECT_EQ(Port(0).remp_flags, (std::vector<int>{0}));
}


class RealEnginePortsTest : public RealEngineBoardTest, public ::testing::WithParamInterface<int> {};

// Blank drives on every port are produced beside two the engine refuses for
// their bad blocks: with four good blocks a plane the sorting library ends its
// ready/busy test with fewer than 16 good blocks (0x8E, "RB Pin doesn't
// work"); with eight the sort passes and the engine's minimum-capacity check
// fails ("DG_NO_ENOUGH_GOOD_BLOCK"). The good blocks end at a bitmap byte, so
// the library retests no good neighbours of the first bad block (each retest
// waits a second of its own time).
TEST_P(RealEnginePortsTest, BlankDrivesAreProducedBesideTwoTheEngineRefuses) {
  const int ports = GetParam();
  constexpr int kRBTestFails = 1;
  constexpr int kCapacityFails = 2;
  ASSERT_TRUE(PlugBoardWithBadDrives(ports, {{kRBTestFails, 4}, {kCapacityFails, 8}}));
  StartRealEnginePool();
  RunAll(*this, ports, 1);
  for (int p = 0; p < ports; ++p)
    if (p != kRBTestFails && p != kCapacityFails) ExpectPassed(*this, p, 1);
  for (const auto& [port, code] : std::map<int, std::intptr_t>{{kRBTestFails, kRBPinFailed},
                                                                {kCapacityFails, kNotEnoughGoodBlocks}}) {
    SCOPED_TRACE(port);
    const PortLog log = window_.Log(port);
    EXPECT_EQ(log.successes, 0);
    EXPECT_EQ(log.failures, (std::vector<std::intptr_t>{code}));
    EXPECT_EQ(pool_->PortStatus(port), (std::pair<int, int>{static_cast<int>(code), 0}));
  }
  ExpectCleanLuns(*this, 0);
  ExpectCleanLuns(*this, ports - 1);
}

// Under ThreadSanitizer a drive's job takes some ten seconds of CPU: 8 ports
// there, which still run side by side.
#if defined(__SANITIZE_THREAD__)
INSTANTIATE_TEST_SUITE_P(Boards, RealEnginePortsTest, ::testing::Values(8));
#else
INSTANTIATE_TEST_SUITE_P(Boards, RealEnginePortsTest, ::testing::Values(8, 32));
#endif


// The sorting library runs on the clock of the port it sorts: it retests the
// good neighbours of the first bad block (the 16 blocks from that block's
// bitmap byte), waiting 500 ms before the program and before the erase of
// each, and those waits pass on the port's clock, not on the machine's. A
// drive whose first bad blocks lie mid-plane spends at least eight retests
// more of its port's time than a flawless one; a wait on the real clock would
// leave the port's clock where the flawless drive's is.
TEST_F(RealEngineBoardTest, TheSortingLibrarysRetestWaitsPassOnThePortsClock) {
  constexpr int kFlawless = 0;
  constexpr int kBadMidPlane = 1;
  factory_bad_[kBadMidPlane] = "0:0:100-103,0:1:100-103";
  ASSERT_TRUE(PlugBoard(2));
  StartRealEnginePool();
  RunAll(*this, 2, 1);
  ExpectPassed(*this, kFlawless, 1);
  ExpectPassed(*this, kBadMidPlane, 1);
  const platform::Millis extra = clocks_.at(kBadMidPlane)->Now() - clocks_.at(kFlawless)->Now();
  EXPECT_GE(extra, platform::Millis(8 * 2 * 500));
}

// The drives the real engine produced are chosen again by their boot
// information: a ReMP whose engine finds the sort-out stored on the flash the
// engine wrote, then an Update Information that runs no engine and writes the
// CIS again.
TEST_F(RealEngineBoardTest, ProducedDrivesPassReMPAndUpdateInformation) {
  constexpr int kPorts = 2;
  ASSERT_TRUE(PlugBoard(kPorts));
  StartRealEnginePool();
  RunAll(*this, kPorts, 1);
  for (int p = 0; p < kPorts; ++p) ExpectPassed(*this, p, 1);

  RunAll(*this, kPorts, 2);
  for (int p = 0; p < kPorts; ++p) {
    SCOPED_TRACE(p);
    ExpectPassed(*this, p, 2);
    std::lock_guard<std::mutex> lock(Port(p).mu);
    EXPECT_EQ(Port(p).remp_flags, (std::vector<int>{0, 1}));
    // The stored image's stamp and the block bitmap the MP's sort left.
    EXPECT_EQ(Port(p).remp_sort_out_head, (std::vector<std::uint8_t>{'V', 'U', 'D', 'A', 0}));
    ASSERT_EQ(Port(p).mp_bitmap.size(), kBitmapBytes);
    EXPECT_EQ(Port(p).remp_bitmap, Port(p).mp_bitmap);
  }
  ExpectCleanLuns(*this, 0);

  RunUpdateInformation(*this, kPorts, 3);
  for (int p = 0; p < kPorts; ++p) {
    SCOPED_TRACE(p);
    ExpectPassed(*this, p, 3);
    std::lock_guard<std::mutex> lock(Port(p).mu);
    EXPECT_EQ(Port(p).remp_flags.size(), 2u) << "Update Information runs no engine";
  }
  ExpectCleanLuns(*this, 1);
}


// A stop and an unplug as the engine's Init-1 starts end those ports' jobs
// with "User stops" and "Device Removed"; the port beside them is produced.
// (A failed Init-2 ends with the engine's own error, also for a stop or an
// unplug: error 2 gives "DG_USER_STOP".)
TEST_F(RealEngineBoardTest, AStopAndAnUnplugDuringTheEngineEndTheirPortsJobs) {
  constexpr int kPorts = 3;
  constexpr int kStopped = 1;
  constexpr int kUnplugged = 2;
  ASSERT_TRUE(PlugBoard(kPorts));
  Port(kStopped).before = [this](bool init2) {
    if (!init2) pool_->StopPort(kStopped);
  };
  Port(kUnplugged).before = [this](bool init2) {
    if (!init2) Unplug(kUnplugged);
  };
  StartRealEnginePool();
  RunAll(*this, kPorts, 1);
  ExpectPassed(*this, 0, 1);
  for (const auto& [port, code] : std::map<int, std::intptr_t>{{kStopped, kUserStop}, {kUnplugged, kDeviceRemoved}}) {
    SCOPED_TRACE(port);
    const PortLog log = window_.Log(port);
    EXPECT_EQ(log.successes, 0);
    EXPECT_EQ(log.failures, (std::vector<std::intptr_t>{code}));
    ASSERT_FALSE(log.shown.empty());
    EXPECT_EQ(log.shown.back(), code);
  }
  EXPECT_EQ(pool_->PortStatus(kStopped), (std::pair<int, int>{static_cast<int>(kUserStop), 0}));
  EXPECT_FALSE(pool_->HasDevice(kUnplugged));
  ExpectCleanLuns(*this, 0);
}

// A drive that stops answering in the middle of the engine's Init-2 ends its
// job soon after: the pass-through spends its 33 attempts once, its waits on
// the port's clock, and every later command of the job fails at once, so the
// engine and the station reach their failure within a minute of the port's
// time. A wait on the real clock (before, some 800 s of them) shows as a hang
// of the run.
TEST_F(RealEngineBoardTest, ADriveThatStopsAnsweringInInit2EndsItsJobSoon) {
  constexpr int kPorts = 1;
  constexpr int kDying = 0;
  constexpr int kInit2CommandsAnswered = 40;
  dying_ports_ = {kDying};
  ASSERT_TRUE(PlugBoard(kPorts));
  const std::shared_ptr<DyingDrive> dying = dying_.at(kDying);
  Port(kDying).before = [&](bool init2) {
    if (init2) dying->DieAfter(kInit2CommandsAnswered);
  };
  StartRealEnginePool();
  RunAll(*this, kPorts, 1);
  ASSERT_TRUE(dying->Dead()) << "Init-2 ended before the drive died";
  const PortLog log = window_.Log(kDying);
  EXPECT_EQ(log.successes, 0);
  EXPECT_EQ(log.failures.size(), 1u);
  const platform::Millis since_death = clocks_.at(kDying)->Now() - dying->DiedAt();
  EXPECT_LE(since_death, platform::Millis(60'000));
  // Only the pass-through's attempts of one command of the engine and few of
  // the station's own reach the dead drive, 100 ms of the port's time apart.
  const std::vector<platform::Millis> requests = dying->RequestsAfterDeath();
  ASSERT_GE(requests.size(), 33u);
  // (Before, every one of the engine's 254 remaining commands did.)
  EXPECT_LE(requests.size(), 33u * 12) << "commands keep reaching the dead drive";
  for (std::size_t i = 1; i < 33; ++i) EXPECT_EQ(requests[i] - requests[i - 1], platform::Millis(100)) << i;
}

// The job proves the drive after the engine and its reconnection: a drive
// that does not boot what was written ends with "Run Swap Code Error" where
// the engine's writers gave no failure. (Each case passed before: the drive
// failed only its next ReMP, with "Share Table Not Found".)
//  - every write of the share table (the 10 sectors of its encoded form on
//    this flash) fails: the engine erases it and reports success;
//  - a ReMP's every block erase of the flash's system blocks fails (the root
//    blocks before their writes): the old root and share table stay.
struct UnprovenDrive {
  const char* name;
  bool remp;  // the fault hits the ReMP's Init-2 after a clean MP
  sim::FaultRule rule;
  const char16_t* trace;  // the proof's line
};

sim::FaultRule EveryCommand(std::uint8_t op, std::optional<std::uint32_t> count, sim::Sense sense) {
  sim::FaultRule rule;
  rule.op = op;
  rule.count = count;
  rule.times = 0;
  rule.sense = sense;
  return rule;
}

class RealEngineProofTest : public RealEngineBoardTest, public ::testing::WithParamInterface<UnprovenDrive> {};

void PrintTo(const UnprovenDrive& c, std::ostream* os) { *os << c.name; }

TEST_P(RealEngineProofTest, ADriveThatDoesNotBootWhatWasWrittenFails) {
  constexpr std::intptr_t kRunSwapCodeError = 61108;
  const UnprovenDrive& c = GetParam();
  platform::DebugCapture capture;
  ASSERT_TRUE(PlugBoard(1));
  Port(0).before = [&, this](bool init2) {
    if (init2 && c.remp == (Port(0).remp_flags.back() != 0)) drives_.at(0)->AddFault(c.rule);
  };
  StartRealEnginePool();
  RunAll(*this, 1, 1);
  if (c.remp) {
    ExpectPassed(*this, 0, 1);
    RunAll(*this, 1, 2);
  }
  const PortLog log = window_.Log(0);
  EXPECT_EQ(log.successes, c.remp ? 1 : 0);
  EXPECT_EQ(log.failures, (std::vector<std::intptr_t>{kRunSwapCodeError}));
  ASSERT_FALSE(log.shown.empty());
  EXPECT_EQ(log.shown.back(), kRunSwapCodeError);
  EXPECT_TRUE(capture.Contains(c.trace)) << Lines(capture);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RealEngineProofTest,
    ::testing::Values(
        UnprovenDrive{"every_share_table_write_fails", false, EveryCommand(0x1A, 10, sim::sense::kWriteError),
                      u"[0][ERROR][ProveProducedDrive].Share table not found"},
        UnprovenDrive{"every_remp_block_erase_fails", true, EveryCommand(0x13, std::nullopt, sim::sense::kEraseFailure),
                      u"[0][ERROR][ProveProducedDrive].Share table not found"}),
    [](const ::testing::TestParamInfo<UnprovenDrive>& info) { return std::string(info.param.name); });

// Capacity by [Capacity] Type and flash kind, worked out by hand for the bin
// set's three flashes (1 CE, 2 planes x 256 blocks, S = 16 sectors a page):
// the SLC of P = 64 pages a block, the MLC of 128 and the 3D TLC of 192, each
// on a flawless drive and on one with 16 factory-bad blocks. The sort leaves
// 511 of the 512 one-plane blocks good (block 0, the boot block, is bad: "Bad
// Block: 1/500" of the engine's two zones of 250 blocks), 495 with the bad
// ones ("17/500"); the root and boot blocks take 6 more, leaving G = 505 or
// 489 good blocks. A user block holds R = S x P sectors and the total is
// R x Z for the Z = G - reserved user blocks. The reservation: 4 system
// blocks, and L = 3 log blocks, one more up to 6 as long as the bin the rest
// reaches stays; the SLC and MLC take 2 x 2 + 4 = 8 hidden (two link-table
// blocks) and 4 L data blocks (24 in all at L = 3, 36 at L = 6), the 3D TLC in
// its 8LC mode 6 L hidden and 3 L + 6 data (64 at L = 6). Two LUNs at 50 %:
// LUN0 is half the total rounded up to R, LUN1 the rest. MP, ReMP and Update
// Information leave the same capacity, and the drive serves the total.
struct WantedCapacity {
  std::uint32_t total, lun0, lun1, user_blocks;
};
struct CapacityRow {
  int type;
  const char* flash;
  std::intptr_t failure;  // 0: both drives pass
  WantedCapacity flawless, bad;
};

void PrintTo(const CapacityRow& row, std::ostream* os) { *os << "Type " << row.type << " " << row.flash; }

class RealEngineCapacityTest : public RealEngineBoardTest, public ::testing::WithParamInterface<CapacityRow> {};

TEST_P(RealEngineCapacityTest, TheCapacityAddsUpAndStaysThroughReMPAndUpdateInformation) {
  const CapacityRow& row = GetParam();
  auto& capacity = settings_->CapacitySetting;
  capacity.Type = row.type;
  capacity.ShowBadBlockNumber_MPed = 1;
  // Bin grading: of 480, 200 and 120 MB only the 200 MB level is enabled.
  const int bins[] = {480, 200, 120};
  std::copy(std::begin(bins), std::end(bins), capacity.BinCapacity);
  capacity.BinFixCapacity = 0x02;
  flash_ = row.flash;
  // The bad blocks end their planes, where no good neighbour is retested.
  factory_bad_[1] = "0:0:248-255,0:1:248-255";
  ASSERT_TRUE(PlugBoard(2));
  StartRealEnginePool();
  const std::map<int, std::string> bad_blocks{{0, "1/500"}, {1, "17/500"}};
  const auto check = [&](const char* job) {
    for (int p = 0; p < 2; ++p) {
      SCOPED_TRACE(std::string(job) + " port " + std::to_string(p));
      const WantedCapacity want = p == 0 ? row.flawless : row.bad;
      const DriveCapacity got = ReadCapacity(*this, p);
      EXPECT_EQ(got.total, want.total);
      EXPECT_EQ(got.lun0, want.lun0);
      EXPECT_EQ(got.lun1, want.lun1);
      EXPECT_EQ(got.lun1_offset, want.lun0);
      EXPECT_EQ(got.total, got.lun0 + got.lun1);
      EXPECT_EQ(got.served, want.total);
      EXPECT_EQ(got.user_blocks, want.user_blocks);
      const PortLog log = window_.Log(p);
      ASSERT_FALSE(log.texts.empty());
      const std::string text = platform::ToUtf8(log.texts.back());
      EXPECT_NE(text.find("Bad Block: " + bad_blocks.at(p)), std::string::npos) << text;
    }
  };
  RunAll(*this, 2, 1);
  if (row.failure != 0) {
    for (int p = 0; p < 2; ++p) {
      SCOPED_TRACE(p);
      const PortLog log = window_.Log(p);
      EXPECT_EQ(log.failures, (std::vector<std::intptr_t>{row.failure}));
      ASSERT_FALSE(log.texts.empty());
      const std::string text = platform::ToUtf8(log.texts.back());
      EXPECT_NE(text.find("Bad Blocks: " + bad_blocks.at(p)), std::string::npos) << text;
    }
    return;
  }
  for (int p = 0; p < 2; ++p) ExpectPassed(*this, p, 1);
  check("MP");
  RunAll(*this, 2, 2);
  for (int p = 0; p < 2; ++p) ExpectPassed(*this, p, 2);
  check("ReMP");
  RunUpdateInformation(*this, 2, 3);
  check("Update Information");
}

const CapacityRow kCapacityRows[] = {
    // SLC, R = 1,024. Type 0, the power-of-two bins of its 256 MB: 240, 120,
    // 60. Flawless: 481 blocks (L = 3) make the 240 MB bin, 477 (L = 4) only
    // 120, so Z = 481 and m = 492,544, half 246,272 rounds up to 246,784. Bad:
    // 120 MB up to L = 6, Z = 453, m = 463,872, half 231,936 rounds up to
    // 232,448.
    CapacityRow{0, "engine_board", 0, {492544, 246784, 245760, 481}, {463872, 232448, 231424, 453}},
    // Type 1: the station's capacity classes want at least 965 MB, 1,930 user
    // blocks: "Current Good_LBA_Blk do not meet the min requirement" after the
    // engine. So for every flash here.
    CapacityRow{1, "engine_board", 62552, {}, {}},
    // Type 2, the bins 480, 200 and 120 MB with only 200 MB fixed: 234 and
    // 226 MB (L = 6, Z = 469 and 453) both reach the 200 MB level, so
    // m = 200 x 2,048 = 409,600 on both, and the total with it.
    CapacityRow{2, "engine_board", 0, {409600, 204800, 204800, 469}, {409600, 204800, 204800, 453}},
    // Type 3, a fixed 16 MB (bins 16, 8, ...; L = 6): m = min(m, 16 x 2,048)
    // = 32,768, and the total with it.
    CapacityRow{3, "engine_board", 0, {32768, 16384, 16384, 469}, {32768, 16384, 16384, 453}},
    // MLC, R = 2,048: a block is 1 MB. Type 0, bins 480, 240, 120, 60 of its
    // 512 MB. Flawless: 481 MB (L = 3) reach 480, 477 (L = 4) only 240, so
    // Z = 481, m = 985,088, half 492,544 rounds up to 493,568. Bad: 240 MB up
    // to L = 6, Z = 453, m = 927,744, half 463,872 rounds up to 464,896.
    CapacityRow{0, "engine_mlc", 0, {985088, 493568, 491520, 481}, {927744, 464896, 462848, 453}},
    CapacityRow{1, "engine_mlc", 62552, {}, {}},
    // Type 2: the flawless drive keeps L = 3 for the 480 MB level as under
    // Type 0; that level is not fixed, so all 985,088 sectors stay. The bad
    // one's 453 MB reach the fixed 200 MB: 409,600.
    CapacityRow{2, "engine_mlc", 0, {985088, 493568, 491520, 481}, {409600, 204800, 204800, 453}},
    // Type 3: L = 6, Z = 469 and 453, m = 32,768.
    CapacityRow{3, "engine_mlc", 0, {32768, 16384, 16384, 469}, {32768, 16384, 16384, 453}},
    // 3D TLC, R = 3,072: a block is 1.5 MB. Its 768 MB give Type 0 the bins
    // 480, 240, ...; 637 MB at L = 6 on the bad drive still reach 480, as on
    // the flawless one, so under every type L = 6 and Z = 441 and 425.
    // Type 0: m = 1,354,752, half 677,376 rounds up to 678,912; bad
    // m = 1,305,600, half 652,800 rounds up to 654,336.
    CapacityRow{0, "engine_3d_tlc", 0, {1354752, 678912, 675840, 441}, {1305600, 654336, 651264, 425}},
    CapacityRow{1, "engine_3d_tlc", 62552, {}, {}},
    // Type 2: 661 and 637 MB reach the 480 MB level, not fixed: all stays.
    CapacityRow{2, "engine_3d_tlc", 0, {1354752, 678912, 675840, 441}, {1305600, 654336, 651264, 425}},
    // Type 3: m = 32,768, half 16,384 rounds up to 6 x 3,072 = 18,432.
    CapacityRow{3, "engine_3d_tlc", 0, {32768, 18432, 14336, 441}, {32768, 18432, 14336, 425}},
};

// Under ThreadSanitizer one row: the arithmetic is the same there, and each
// drive's job takes some ten seconds of CPU.
#if defined(__SANITIZE_THREAD__)
INSTANTIATE_TEST_SUITE_P(Types, RealEngineCapacityTest, ::testing::Values(kCapacityRows[0]),
#else
INSTANTIATE_TEST_SUITE_P(Types, RealEngineCapacityTest, ::testing::ValuesIn(kCapacityRows),
#endif
                         [](const ::testing::TestParamInfo<CapacityRow>& info) {
                           return "Type" + std::to_string(info.param.type) + "_" + info.param.flash;
                         });

}  // namespace
}  // namespace qv::jobs::testing
