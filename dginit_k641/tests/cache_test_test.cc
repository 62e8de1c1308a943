// The cache-program test of one die and the pop-erase test on a simulated drive:
// the test blocks the search picks, the commands sent, the merge of SLC blocks by
// the compare code, failures, retries and a device that leaves.
#include <gtest/gtest.h>

#include <algorithm>

#include "block_mode_rig.h"
#include "platform/debug_output.h"
#include "sim/system_area.h"

namespace {

using dginit_k641::testing::BlockModeRig;
using dginit_k641::testing::LoggedCommand;

// Drives the engine's cache-program check and its pop-erase check against a simulated drive. A
// case builds its own CacheRig, changes geometry, table bits or fault rules, and only then runs
// the check, because the run reads that state. Results come from four places: the return value (0
// once the device is gone, else 1), the stop flag (0 when the die passed), the enable bit 0x02 in
// m_stOnePassAttr or the record's cis[2], and the log of sent commands with the captured trace.
// Commands are told apart by cdb[1]: 0x11 erases, 0x79 writes, 0x74 reads, 0x03 carries merges and
// code starts, 0x7B runs pattern tests.
constexpr std::uint8_t kCacheEnable = 0x02;

// A rig for either flash type. The bin name matters too: the engine treats a failed merge
// differently for the B27A name than for the default one.
struct CacheRig : BlockModeRig {
  explicit CacheRig(bool three_d, const char* bin = "MP.bin")
      : BlockModeRig(sim::StandardProfile(8, 1), three_d ? 0x40 : 0x10, bin) {}
  // The merges sent: the compare command.
  std::vector<LoggedCommand> Merges() const {
    std::vector<LoggedCommand> out;
    // Opcode 0x03 is shared with other commands, such as the main-code start with 0x90 in cdb[2],
    // so the opcode alone would count too many.
    for (const LoggedCommand& c : Sent(0x03))
      if (c.cdb[2] == 0xA0) out.push_back(c);
    return out;
  }
  // Native blocks of the erases sent, with their SLC flag (0x01).
  std::vector<std::pair<std::uint32_t, bool>> Erases() const {
    std::vector<std::pair<std::uint32_t, bool>> out;
    // The block number is big-endian in cdb[3] and cdb[4]: 0x01, 0xC3 gives 256 + 195 = 451.
    for (const LoggedCommand& c : Sent(0x11)) out.emplace_back(c.cdb[3] * 256u + c.cdb[4], (c.cdb[7] & 0x01) != 0);
    return out;
  }
  // Asks the simulated flash itself, not the command log, so it shows the state a block is left in
  // after the last erase or write.
  bool Erased(std::uint32_t native) {
    return drive->WithState([&](sim::DriveState& s) { return sim::NativeBlockErased(s, native); });
  }
  int Run(int* stop) { return engine->DoCheckCacheTesting(0, stop); }
};

// Fits the write and read commands, which hold their block in cdb[3] and cdb[4]. Merges hold
// theirs from cdb[6] on and must not be passed here.
std::vector<std::uint32_t> BlocksOf(const std::vector<LoggedCommand>& commands) {
  std::vector<std::uint32_t> out;
  for (const LoggedCommand& c : commands) out.push_back(c.cdb[3] * 256u + c.cdb[4]);
  return out;
}

// On MLC flash the two test blocks: block 0 on plane 0, then from 0 + 2,048 / 8 on plane 1.
const std::vector<std::uint32_t> kMlcBlocks = {0, 257};
// On 3D flash six SLC blocks 256 / 8 apart, the plane moving on after three; the
// multi-level blocks go on from there, 2,048 / 8 apart.
const std::vector<std::uint32_t> kSlcBlocks = {0, 32, 64, 97, 129, 161};
// From the last SLC block, 161 + 32 = 193 is on plane 1, so the plane 0 block is 194. Then 194 +
// 256 = 450 is on plane 0, so the plane 1 block is 451.
const std::vector<std::uint32_t> k8LCBlocks = {194, 451};

TEST(DgInitCacheTest, GeometryOrInterleaveModeSkipsTheTest) {
  struct Case {
    const char* name;
    // 0 keeps the value the rig was built with.
    std::uint8_t sectors_per_plane;
    std::uint16_t fs_pages;
    std::uint8_t ext_int;
    const char16_t* trace;
  };
  const Case cases[] = {
      {"sectors differ", 16, 16, 1, u"[3]: [DoCheckCacheTesting] Non-block mode do not check cache function"},
      {"pages differ", 0, 32, 1, u"[3]: [DoCheckCacheTesting] Non-block mode do not check cache function"},
      {"interleave", 16, 32, 2, u"[3]: [DoCheckCacheTesting] Interleaved mode do not check cache function"},
  };
  for (const Case& c : cases) {
    // Both starting values are needed: a skip must neither set nor clear the enable bit, and one
    // value alone would show only half of that.
    for (const std::uint8_t before : {std::uint8_t{0}, kCacheEnable}) {
      SCOPED_TRACE(::testing::Message() << c.name << " " << int{before});
      CacheRig rig(false);
      if (c.sectors_per_plane != 0) rig.Info().bFS_SectorPerPlane(c.sectors_per_plane);
      rig.Info().wPagePerBlock(c.fs_pages);
      rig.engine->m_bVXExtIntMode = c.ext_int;
      rig.engine->m_stOnePassAttr = before;
      platform::DebugCapture capture;
      int stop = 0;
      EXPECT_EQ(rig.Run(&stop), 1);
      // A skipped test reports stop = 1 just like a failed one; the trace tells them apart.
      EXPECT_EQ(stop, 1);
      EXPECT_EQ(rig.engine->m_stOnePassAttr, before);
      EXPECT_TRUE(capture.Contains(c.trace));
      // With no erase and no write sent, the skip is shown to come before a test block is touched.
      EXPECT_TRUE(rig.Sent(0x11).empty());
      EXPECT_TRUE(rig.Sent(0x79).empty());
    }
  }
}

TEST(DgInitCacheTest, ForcedExternalCopyBackOnlyErasesTheTestBlocks) {
  CacheRig rig(true);
  rig.engine->SortOut().SetFlag(0x81C, 0, true);
  rig.engine->m_stOnePassAttr = kCacheEnable;
  platform::DebugCapture capture;
  int stop = 0;
  EXPECT_EQ(rig.Run(&stop), 1);
  EXPECT_EQ(stop, 1);
  // Unlike the geometry skips above, the forced mode clears an enable bit that was set before.
  EXPECT_EQ(rig.engine->m_stOnePassAttr & kCacheEnable, 0);
  EXPECT_TRUE(capture.Contains(u"[3]: [DoCheckCacheTesting] Force EXTCB mode do not check cache function"));
  EXPECT_TRUE(capture.Contains(u"[3]: [DoCheckCacheTesting] SLC test block count = 6, 8LC test block count = 2\n"));
  EXPECT_TRUE(rig.Sent(0x79).empty());
  EXPECT_TRUE(rig.Sent(0x74).empty());
  // The six SLC blocks are erased with the SLC flag and the two multi-level blocks without it. The
  // comparison also fixes the order and rules out a second erase.
  const std::vector<std::pair<std::uint32_t, bool>> erases = {{0, true},   {32, true},  {64, true}, {97, true},
                                                              {129, true}, {161, true}, {194, false}, {451, false}};
  EXPECT_EQ(rig.Erases(), erases);
}

TEST(DgInitCacheTest, MlcCacheProgramWithOneReadRetry) {
  struct Case {
    const char* name;
    std::uint32_t read_failures;
    bool passes;
    // Clean writes blocks 0 and 257; one retry writes 0, 0, 257; two failures write 0, 0 and end
    // before block 257.
    std::size_t writes;
  };
  const Case cases[] = {{"clean", 0, true, 2}, {"one retry", 1, true, 3}, {"two failures", 2, false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CacheRig rig(false);
    // A count of 0 makes a rule without limit, as the test of the failing write uses it, so the
    // clean case must add no rule at all.
    if (c.read_failures != 0) rig.Fail(0x74, c.read_failures);
    platform::DebugCapture capture;
    int stop = 0;
    EXPECT_EQ(rig.Run(&stop), 1);
    EXPECT_EQ(stop, c.passes ? 0 : 1);
    EXPECT_EQ((rig.engine->m_stOnePassAttr & kCacheEnable) != 0, c.passes);
    const auto writes = rig.Sent(0x79);
    ASSERT_EQ(writes.size(), c.writes);
    // Mode 0x80 from page 0 over the 16 pages of the block.
    EXPECT_EQ(writes[0].cdb, (std::vector<std::uint8_t>{0xE0, 0x79, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x10}));
    // 16 pages of 20,000 ticks of 50 ns.
    EXPECT_TRUE(capture.Contains(u"[3]: [DoCheckCacheTesting] MLC Cache program tooks 0x4E200 (0.016000 sec)\n"));
    EXPECT_EQ(capture.Contains(u"[3]: [DoCheckCacheTesting] MLC Cache Read Fail, Do Retry for block 0x0000"),
              c.read_failures > 0);
    EXPECT_EQ(capture.Contains(u"[3]: [DoCheckCacheTesting] MLC Cache Read Fail"), c.read_failures > 0);
    if (c.passes) {
      EXPECT_EQ(BlocksOf(writes).back(), kMlcBlocks[1]);
    }
    // Holds for the failed case as well: the test has to leave both blocks erased however it ends.
    for (const std::uint32_t n : kMlcBlocks) EXPECT_TRUE(rig.Erased(n)) << n;
    EXPECT_TRUE(rig.Merges().empty());  // no merge on MLC flash
  }
}

TEST(DgInitCacheTest, ThreeDFlashMergesThreeSlcBlocksIntoEachMultiLevelBlock) {
  CacheRig rig(true);
  rig.Fail(0x74, 1);  // the first SLC read: one retry with write mode 0x10
  platform::DebugCapture capture;
  // Starts at 1 so that the 0 expected below must have been written by the engine; the tests that
  // expect 1 start from 0.
  int stop = 1;
  EXPECT_EQ(rig.Run(&stop), 1);
  EXPECT_EQ(stop, 0);
  EXPECT_EQ(rig.engine->m_stOnePassAttr & kCacheEnable, kCacheEnable);
  EXPECT_TRUE(capture.Contains(u"[3]: [DoCheckCacheTesting] SLC Read Fail, Do Retry for block 0x0000"));
  const auto writes = rig.Sent(0x79);
  // Six SLC blocks plus the repeated write of block 0.
  ASSERT_EQ(writes.size(), 7u);
  EXPECT_EQ(writes[0].cdb, (std::vector<std::uint8_t>{0xE0, 0x79, 0x00, 0x00, 0x00, 0x00, 0x00, 0x90, 0x00, 0x08}));
  // The retry drops bit 0x80 of the mode, 0x90 to 0x10, for this block alone; the next block is
  // back at 0x90. SLC writes cover 8 pages, half of the 16 used on MLC.
  EXPECT_EQ(writes[1].cdb, (std::vector<std::uint8_t>{0xE0, 0x79, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x08}));
  EXPECT_EQ(writes[2].cdb[7], 0x90);
  std::vector<std::uint32_t> written = BlocksOf(writes);
  // Drops the first try on block 0, so that what remains is one write per SLC block in search
  // order.
  written.erase(written.begin());
  EXPECT_EQ(written, kSlcBlocks);
  // The merges: 0x83, the multi-level block, 16 sectors of the compare code, three SLC blocks.
  const auto merges = rig.Merges();
  ASSERT_EQ(merges.size(), 2u);
  // Big-endian pairs: 0x00C2 is block 194, and its sources 0x0000, 0x0020 and 0x0040 are SLC
  // blocks 0, 32 and 64.
  EXPECT_EQ(merges[0].cdb, (std::vector<std::uint8_t>{0xE0, 0x03, 0xA0, 0, 0, 0x83, 0x00, 0xC2, 0x10, 0x00, 0x00, 0x00,
                                                      0x20, 0x00, 0x40}));
  // 0x01C3 is block 451, fed by the three SLC blocks of the other plane: 0x61, 0x81 and 0xA1 are
  // 97, 129 and 161.
  EXPECT_EQ(merges[1].cdb, (std::vector<std::uint8_t>{0xE0, 0x03, 0xA0, 0, 0, 0x83, 0x01, 0xC3, 0x10, 0x00, 0x61, 0x00,
                                                      0x81, 0x00, 0xA1}));
  // The data sent must agree with the sector count 0x10 in cdb[8]: 16 sectors of 512 bytes are
  // 8,192 bytes.
  EXPECT_EQ(merges[0].length, 16u * 512);
  // 0x100000 is 1,048,576 ticks; at 50 ns a tick that is 0.0524288 s, printed rounded.
  EXPECT_TRUE(capture.Contains(u"[3]: [DoCheckCacheTesting] 8LC Write Pass (0x00), Merge time = 0x100000 (0.052429 sec)\n"));
  // The cache reads of the merged blocks: mode 0x80 over 16 pages.
  const auto reads = rig.Sent(0x74);
  // Must stop the test here, since size() - 2 is unsigned and would wrap round with fewer than two
  // reads.
  ASSERT_GE(reads.size(), 2u);
  EXPECT_EQ(reads[reads.size() - 2].cdb,
            (std::vector<std::uint8_t>{0xE0, 0x74, 0x00, 0x00, 0xC2, 0x00, 0x00, 0x80, 0x00, 0x10}));
  EXPECT_EQ(BlocksOf(reads).back(), 451u);
  EXPECT_EQ(capture.Count(u"[3]: [DoCheckCacheTesting] 8LC Cache Read Pass\n"), 2u);
  for (const std::uint32_t n : kSlcBlocks) EXPECT_TRUE(rig.Erased(n)) << n;
  for (const std::uint32_t n : k8LCBlocks) EXPECT_TRUE(rig.Erased(n)) << n;
}

TEST(DgInitCacheTest, AFailedMergeEndsTheTestOnB27FlashOnly) {
  struct Case {
    const char* name;
    const char* bin;
    std::size_t merges;
  };
  for (const Case& c : {Case{"B27A", "MP_58201DF1F.bin", 1}, Case{"other", "MP.bin", 2}}) {
    SCOPED_TRACE(c.name);
    CacheRig rig(true, c.bin);
    // Block 194 is the target of the first merge, so a second merge in the log means the engine
    // went on after the failure.
    rig.drive->WithState([](sim::DriveState& s) { s.config.failing_merge_blocks = {194}; });
    platform::DebugCapture capture;
    int stop = 0;
    EXPECT_EQ(rig.Run(&stop), 1);
    EXPECT_EQ(stop, 1);  // on other flash the cache read of the block fails
    EXPECT_EQ(rig.engine->m_stOnePassAttr & kCacheEnable, 0);
    EXPECT_TRUE(capture.Contains(u"[3]: [DoCheckCacheTesting] 8LC Write Fail (0x02)\n"));
    // The cache read is reached only where the failed merge did not end the test, which is the
    // case with two merges.
    EXPECT_EQ(capture.Contains(u"[3]: [DoCheckCacheTesting] 8LC Cache Read Fail\n"), c.merges == 2);
    EXPECT_EQ(rig.Merges().size(), c.merges);
    // The main code runs again after the failure.
    const auto all = rig.Sent();
    const auto failed_merge = std::find_if(all.begin(), all.end(), [](const LoggedCommand& l) { return l.cdb[1] == 0x03 && l.cdb[2] == 0xA0; });
    ASSERT_NE(failed_merge, all.end());
    // The search begins at the failed merge, so a main-code start sent earlier cannot satisfy it.
    EXPECT_TRUE(std::any_of(failed_merge, all.end(), [](const LoggedCommand& l) {
      return l.cdb[1] == 0x03 && l.cdb[2] == 0x90 && l.cdb[8] == 32;
    }));
    for (const std::uint32_t n : kSlcBlocks) EXPECT_TRUE(rig.Erased(n)) << n;
    for (const std::uint32_t n : k8LCBlocks) EXPECT_TRUE(rig.Erased(n)) << n;
  }
}

TEST(DgInitCacheTest, ADriveUnpluggedDuringTheMergeEndsWithZero) {
  CacheRig rig(true);
  sim::FaultRule unplug;
  unplug.op = 0x03;
  unplug.address = 0;  // the compare command
  unplug.action = sim::FaultAction::kUnplugBefore;
  rig.drive->AddFault(unplug);
  int stop = 0;
  // 0 marks a lost device, as opposed to a failed merge, which returns 1 with stop set. The merge
  // is logged although the drive left before carrying it out, and no second one follows.
  EXPECT_EQ(rig.Run(&stop), 0);
  EXPECT_EQ(rig.Merges().size(), 1u);
}

TEST(DgInitCacheTest, AWriteThatKeepsFailingIsGivenUpAfterThreeTries) {
  for (const bool three_d : {false, true}) {
    SCOPED_TRACE(three_d ? "3D" : "MLC");
    CacheRig rig(three_d);
    rig.Fail(0x79, 0, 0);  // block 0 never takes the write
    int stop = 0;
    EXPECT_EQ(rig.Run(&stop), 1);
    EXPECT_EQ(stop, 1);
    EXPECT_EQ(rig.engine->m_stOnePassAttr & kCacheEnable, 0);
    const auto writes = rig.Sent(0x79);
    EXPECT_EQ(writes.size(), 3u);
    // All three tries stay on block 0; the engine does not move on to another test block once one
    // has been given up.
    EXPECT_EQ(BlocksOf(writes), (std::vector<std::uint32_t>{0, 0, 0}));
    EXPECT_TRUE(rig.Sent(0x74).empty());
    EXPECT_TRUE(rig.Erased(0));
  }
  // A device that is gone by then ends the test with 0.
  CacheRig rig(false);
  rig.Fail(0x79, 0, 0);
  // Counted from the calls made so far, so commands sent while the rig was set up do not shift the
  // point of failure.
  rig.host->DriveGoneAtCommand(rig.host->CommandCalls() + 6);  // during the third erase and write
  int stop = 0;
  EXPECT_EQ(rig.Run(&stop), 0);
}

TEST(DgInitCacheTest, NoDieSpanEndsTheDiesTestAsNotPassed) {
  for (const int divisor : {0, 1, 2}) {
    SCOPED_TRACE(divisor);
    CacheRig rig(false);
    // Set beforehand so that the check below sees the engine clear it, rather than find it clear
    // from the start.
    rig.engine->m_stOnePassAttr = kCacheEnable;
    if (divisor == 0) {
      rig.engine->m_pstVxBitTbl->wGoodVxBlkCnt = 0;
    } else if (divisor == 1) {
      rig.engine->m_bValidDieNum = 2;
      rig.Info().bZonePerDie(0);  // dies per CE would divide by zero
    } else {
      rig.Info().FSPlane(0);  // 256 / 4P would divide by zero
    }
    int stop = 0;
    EXPECT_EQ(rig.Run(&stop), 1);
    EXPECT_EQ(stop, 1);
    EXPECT_EQ(rig.engine->m_stOnePassAttr & kCacheEnable, 0);
    EXPECT_TRUE(rig.Sent(0x79).empty());
  }
}

// --- Pop erase -----------------------------------------------------------------------

TEST(DgInitPopEraseTest, APatternMoreThan16AbovePattern0SetsThePopEraseBits) {
  struct Case {
    std::vector<std::uint8_t> errors;  // per pattern
    std::uint8_t cis2;
    std::size_t tests;
  };
  const Case cases[] = {
      {{3, 5, 20, 4}, 0x28, 3},  // pattern 2: 17 above
      {{3, 5, 19, 4}, 0x00, 4},  // 16 above: no
      {{0, 17, 0, 0}, 0x28, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.errors[2]});
    CacheRig rig(true, "MP_58201DE1B.bin");
    rig.drive->WithState([&](sim::DriveState& s) { s.config.profile.pattern_bit_errors = c.errors; });
    // Bits already in the byte must survive: 0x41 with 0x28 added gives 0x69, and without a hit it
    // stays 0x41.
    rig.record->cis[2] = 0x41;
    platform::DebugCapture capture;
    EXPECT_EQ(rig.engine->DoCheckHiddenBlockPopErase(0), 1);
    EXPECT_EQ(rig.record->cis[2], 0x41 | c.cis2);
    const auto tests = rig.Sent(0x7B);
    ASSERT_EQ(tests.size(), c.tests);
    for (std::size_t i = 0; i < tests.size(); ++i)
      EXPECT_EQ(tests[i].cdb, (std::vector<std::uint8_t>{0xE0, 0x7B, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                         static_cast<std::uint8_t>(0x10 + i), 0x00, 0x08}));
    // One erase serves the whole run; the patterns follow one another on SLC block 0 without
    // another erase between them.
    EXPECT_EQ(rig.Erases(), (std::vector<std::pair<std::uint32_t, bool>>{{0, true}}));
    EXPECT_TRUE(capture.Contains(u"[3]: [DoCheckHiddenBlockPopErase] wSLCGoodBlk[0] = 0x0000 , EccLevel = 2\n"));
    EXPECT_EQ(capture.Contains(u"[3]: [DoCheckHiddenBlockPopErase] Force enable Hidden/Data pop erase for better H2\n"),
              c.cis2 != 0);
  }
}

TEST(DgInitPopEraseTest, SetAlreadyOrNoBlockReturnsAtOnce) {
  {
    CacheRig rig(true);
    // Bit 0x08 alone counts as already set, without the 0x20 that a hit would add along with it.
    rig.record->cis[2] = 0x08;
    EXPECT_EQ(rig.engine->DoCheckHiddenBlockPopErase(0), 1);
    EXPECT_TRUE(rig.Sent().empty());
    EXPECT_EQ(rig.record->cis[2], 0x08);
  }
  CacheRig rig(true);
  // Marks all blocks bad, so the search for an SLC test block has to come back empty.
  std::fill_n(rig.engine->m_pstVxBitTbl->pbTbl, rig.engine->m_nVxTblBytes, 0xFF);
  platform::DebugCapture capture;
  EXPECT_EQ(rig.engine->DoCheckHiddenBlockPopErase(1), 1);
  EXPECT_TRUE(rig.Sent().empty());
  EXPECT_EQ(rig.record->cis[2], 0);
  EXPECT_TRUE(capture.Contains(u"[3]: [DoCheckHiddenBlockPopErase] Search SLC good block fail in plane 8\n"));
  // With 8 zones per CE, die 1 starts at plane 8. The search gives up after that first plane, so
  // plane 9 is not reported; the call still returns 1 and leaves cis[2] alone.
  EXPECT_FALSE(capture.Contains(u"fail in plane 9\n"));
  EXPECT_TRUE(capture.Contains(u"[3]: [DoCheckHiddenBlockPopErase] Zone per CE = 8, Test block count = 0x00\n"));
}

}  // namespace
