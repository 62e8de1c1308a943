// The ready/busy erase, the initial bad map, the random erase, the test-block list and
// the status-fail reports, against the simulated sorting firmware's flash.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "binsort/device.h"
#include "binsort/page_lists.h"
#include "binsort/pretests.h"
#include "binsort/settings_log.h"
#include "binsort_sim_host.h"
#include "sort_rig.h"
#include "platform/fake_clock.h"
#include "platform/paths.h"
#include "test_util.h"

namespace {

using binsort::sThrd;
using binsort_test::LoggedCommand;
using binsort_test::SimHost;
namespace fs = std::filesystem;

using binsort_test::Flash;
using binsort_test::Rig;

// The range is half open: Range(100, 256) yields 100 to 255, and from >= to yields an empty
// vector. The expected lists below rely on this, as BadBlocks is compared element by element in
// ascending order.
std::vector<std::uint32_t> Range(std::uint32_t from, std::uint32_t to) {
  std::vector<std::uint32_t> v;
  for (std::uint32_t b = from; b < to; ++b) v.push_back(b);
  return v;
}

// The four block codes are pinned down here through three injected faults and one factory-bad
// block. Code 1 counts as high, 2 as bad and 3 as long, and a factory-bad block comes back as code
// 2. The counters split the 32 blocks without overlap: 28 good + 1 high + 2 bad (3 and 9) + 1 long
// (5) = 32.
TEST(ReadyBusyErase, CodesFillTheStateArrayTheBitmapsAndTheCounters) {
  sim::SortFaults faults;
  faults.ready_busy = {{3, 2}, {5, 3}, {7, 1}};
  faults.factory_bad = {9};
  Rig r(Flash(1, 1, 16), faults);
  r.OpenLog();
  // The third argument 0 selects the erase of whole block ranges, seen as opcode 0x21. The random
  // erase tests pass 1 and get list erases with opcode 0x31.
  binsort::S_EraseAndTestRB(*r.t, 0, true, false);
  // Blocks 0-3 in byte 0 (block 3 = code 2 in bits 6-7), 4-7: 5 = 3, 7 = 1; 8-11: 9 = 2.
  EXPECT_EQ(std::vector<std::uint8_t>(r.t->block_state.begin(), r.t->block_state.end()),
            (std::vector<std::uint8_t>{0x80, 0x4C, 0x08, 0, 0, 0, 0, 0}));
  EXPECT_EQ(r.t->rb_good, 28u);
  EXPECT_EQ(r.t->rb_high, 1u);
  EXPECT_EQ(r.t->rb_bad, 2u);
  EXPECT_EQ(r.t->rb_long_count, 1u);
  // The long blocks have a bitmap of their own, one bit per block: block 5 is bit 5 of byte 0, so
  // 0x20.
  EXPECT_EQ(r.t->rb_long[0], 0x20);
  EXPECT_EQ(r.t->rb_long[1], 0);
  // One chunk of 32 blocks from block 0.
  const auto erases = r.Ops(0x21);
  ASSERT_EQ(erases.size(), 1u);
  EXPECT_EQ(binsort::S_GetBE16(&erases[0].cdb[6]), 0);
  EXPECT_EQ(binsort::S_GetBE16(&erases[0].cdb[8]), 32);
  const std::string log = r.Log();
  EXPECT_NE(log.find("Start BlockwBlk:0 CE:0 Die:0"), std::string::npos);
  EXPECT_NE(log.find("RB Long:1 RB High:1 RB Bad:2 RB Good:28"), std::string::npos);

  // The command log is emptied so that the counts below cover the bad-map step alone and not the
  // chunk erase above.
  r.host->ClearLog();
  ASSERT_TRUE(binsort::S_BuildInitialBadMap(*r.t));
  // Without bUseRBDelayBlk each nonzero code makes a block bad, the high one included: blocks 3, 5
  // and 7 give 0x08 + 0x20 + 0x80 = 0xA8, and block 9 is bit 1 of the next byte.
  EXPECT_EQ(r.t->known_bad[0], 0xA8);
  EXPECT_EQ(r.t->known_bad[1], 0x02);
  EXPECT_EQ(std::memcmp(r.t->known_bad, r.t->given_bad, 4), 0);
  // The 16 blocks from group 0 are retested except the four bad ones, one page each.
  const auto programs = r.Ops(0x22);
  ASSERT_EQ(programs.size(), 12u);
  // Bytes 6-7 of the command hold the block number, high byte first. The first and last program
  // show that the retest covers 0 to 15 in order; 16 blocks less 3, 5, 7 and 9 leave 12.
  EXPECT_EQ(binsort::S_GetBE16(&programs[0].cdb[6]), 0);
  EXPECT_EQ(binsort::S_GetBE16(&programs.back().cdb[6]), 15);
  EXPECT_EQ(r.Ops(0x21).size(), 12u);
}

// Block 2 answers code 1, which the previous test turns into a bad block. With bUseRBDelayBlk set
// it keeps that code but stays out of known_bad, and the retest pays for this with waits around
// its commands.
TEST(ReadyBusyErase, HighBlocksStayGoodWithTheDelayOptionAndRetestReachesTheState) {
  sim::SortFaults faults;
  faults.ready_busy = {{2, 1}};
  Rig r(Flash(1, 1, 16), faults);
  r.t->opt.bUseRBDelayBlk = 1;
  binsort::S_EraseAndTestRB(*r.t, 0, true, false);
  // The bit has to be set after the ready/busy erase and before the map is built, since the map
  // step looks for the first group of eight with a bad block to choose where its 16-block retest
  // begins.
  r.t->given_bad[1] = 0x01;  // block 8 given bad: the retest starts at group 1
  ASSERT_TRUE(binsort::S_BuildInitialBadMap(*r.t));
  EXPECT_EQ(r.BadBlocks(r.t->known_bad), (std::vector<std::uint32_t>{8}));
  EXPECT_EQ(binsort::S_GetBlockCode(*r.t, 2), 1);
  // Blocks 9-23, 500 ms before the program and before the erase.
  EXPECT_EQ(r.Ops(0x22).size(), 15u);
  // Two waits of 500 ms for each of the 15 blocks make 15,000 ms. The time is read from the rig's
  // own clock, so the test does not really wait that long.
  EXPECT_GE(r.clock.Now().count(), 15 * 1000);
}

TEST(InitialBadMap, TheRetestEraseAddsItsCodeToTheBlock) {
  sim::SortFaults faults;
  faults.ready_busy = {{9, 2}, {30, 2}};
  Rig r(Flash(1, 1, 16), faults);
  binsort::C_SetBit(r.t->given_bad, 8);  // the first group holding a bad block is 8-15
  // Block 10 gets a code beforehand although its retest answers 0. It must still read 1
  // afterwards, which shows that a good retest does not wipe an earlier code. The delay option set
  // next keeps this code 1 from making the block bad.
  binsort::S_SetBlockCode(*r.t, 10, 1);
  r.t->opt.bUseRBDelayBlk = 1;
  ASSERT_TRUE(binsort::S_BuildInitialBadMap(*r.t));
  // Block 9 answers 2 on its retest; block 30 lies beyond the 16 retested blocks.
  EXPECT_EQ(r.BadBlocks(r.t->known_bad), (std::vector<std::uint32_t>{8, 9}));
  EXPECT_EQ(binsort::S_GetBlockCode(*r.t, 9), 2);
  EXPECT_EQ(binsort::S_GetBlockCode(*r.t, 10), 1);
  EXPECT_EQ(binsort::S_GetBlockCode(*r.t, 30), 0);
}

// A CE here has 512 blocks, two dies of 256, and each die is erased in two chunks of 128. Die 1
// answers high throughout. With IRB=0 the run leaves that die after its first chunk, giving 2 + 1
// = 3 erases and 128 high blocks; with IRB=1 it goes through both chunks, giving 4 erases and 256.
// The die is marked failed either way.
TEST(ReadyBusyErase, AHighChunkFailsTheDieAtOnceUnlessIrbIsSet) {
  struct Case {
    const char* irb;
    std::size_t erases;
    std::uint32_t high;
  };
  for (const Case& c : {Case{"IRB=0\r\n", 3, 128}, Case{"IRB=1\r\n", 4, 256}}) {
    SCOPED_TRACE(c.irb);
    sim::SortFaults faults;
    faults.high_dies = {{0, 1}};
    Rig r(Flash(1, 2, 256), faults);
    r.extra_settings = c.irb;
    r.OpenLog();
    binsort::S_EraseAndTestRB(*r.t, 0, true, false);
    EXPECT_EQ(r.Ops(0x21).size(), c.erases);
    EXPECT_EQ(r.t->rb_high, c.high);
    EXPECT_EQ(r.t->die_fail[0], 0);
    EXPECT_EQ(r.t->die_fail[1], 1);
    // A failed die is reported, yet the CE still counts as good because its die 0 passed.
    EXPECT_TRUE(binsort::S_CountBadCEDies(*r.t));
    EXPECT_EQ(binsort::S_CountGoodCEs(*r.t), 1);
    const std::string log = r.Log();
    EXPECT_NE(log.find("Start BlockwBlk:256 CE:0 Die:1"), std::string::npos);
    EXPECT_NE(log.find("CE:0 Die:1 Fail"), std::string::npos);
    EXPECT_EQ(log.find("CE:0 Die:0 Fail"), std::string::npos);
  }
}

// The good count is compared with the 32 blocks divided by the RBLVL value in whole numbers. For 3
// the limit is 32 / 3 = 10, so 10 good blocks pass and 9 cause one repeat; for 4 it is 8, so 9
// pass at once.
TEST(ReadyBusyErase, TooFewGoodBlocksRepeatOnceInSlcEraseForm) {
  struct Case {
    const char* level;
    std::uint32_t good;     // good blocks natively, of 32
    bool slc_good;          // the SLC erase finds every block good
    std::size_t passes;
  };
  const Case cases[] = {
      {"RBLVL=1\r\n", 10, false, 1},  // 1 acts as 3: 10 >= 32 / 3
      {"RBLVL=3\r\n", 9, true, 2},    // repeated, the SLC pass is good
      {"RBLVL=3\r\n", 9, false, 2},   // a second failure is accepted
      {"RBLVL=4\r\n", 9, false, 1},   // 9 >= 32 / 4
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.level) + std::to_string(c.good));
    sim::SortFaults faults;
    for (std::uint32_t b = c.good; b < 32; ++b) {
      faults.ready_busy[b] = 2;
      // An explicit 0 makes the block answer good to the SLC erase although its native code is 2.
      // Where no SLC entry is made, the repeat meets the same failures as the first pass.
      if (c.slc_good) faults.slc_ready_busy[b] = 0;
    }
    Rig r(Flash(1, 1, 16), faults);
    r.t->bFlashType = 2;
    r.t->bEd3Mode = 0x01;
    r.Settings(c.level);
    binsort::S_EraseAndTestRB(*r.t, 0, true, false);
    const auto erases = r.Ops(0x21);
    ASSERT_EQ(erases.size(), c.passes);
    // Bit 2 of command byte 3 marks the SLC erase form. The first pass must go out without it, or
    // the repeat would have nothing different to try.
    EXPECT_EQ(erases[0].cdb[3] & 0x04, 0);  // native erase form first
    if (c.passes == 2) {
      EXPECT_EQ(erases[1].cdb[3] & 0x04, 0x04);
      EXPECT_EQ(r.t->xSlcErase, 1);
    }
    // The counters belong to the last pass and are not summed: after a good repeat the count is
    // 32, not 9 + 32 = 41.
    EXPECT_EQ(r.t->rb_good, c.passes == 2 && c.slc_good ? 32u : c.good);
    EXPECT_EQ(r.t->bEd3Mode, 0x01);  // restored
  }
}

// Three rigs follow one report path: erase failures on two CEs, a program failure in a block
// range, and a stop request during the run. The failure bitmap in the thread numbers blocks over
// the whole flash, while each CE's share section numbers them from 0. Block 40 with 32 blocks per
// CE is therefore block 8 of CE 1, bit 0 of the section's second bitmap byte.
TEST(ReadyBusyErase, AStopLeavesAtOnceAndStatusFailuresReachTheBitmapAndShare) {
  sim::SortFaults faults;
  faults.erase_status_fail = {5, 40};
  Rig r(Flash(2, 1, 16), faults);
  // The test owns this buffer and the thread gets a bare pointer to it, so the vector must outlive
  // the calls below and must not be resized. The second rig writes into the same buffer, at a
  // different offset.
  std::vector<std::uint8_t> share(binsort::kShareSections * binsort::kShareSectionBytes);
  r.t->share = share.data();
  binsort::S_SetStatusFailFlags(*r.t, true, true);
  binsort::S_EraseAndTestRB(*r.t, 0, true, true);
  EXPECT_EQ(r.BadBlocks(r.t->status_fail), (std::vector<std::uint32_t>{5, 40}));
  EXPECT_EQ(share[0x19000], 0x20);                               // CE 0, block 5
  EXPECT_EQ(share[binsort::kShareSectionBytes + 0x19001], 0x01);  // CE 1, block 8 of the CE

  // A program failure of a range, in the ED3 SLC part and the CE's SLC share bitmap.
  sim::SortFaults program_faults;
  program_faults.program_status_fail = {7};
  Rig p(Flash(1, 1, 16), program_faults);
  p.t->share = share.data();
  p.t->bFlashType = 2;
  p.t->bEd3Flag = 0x04;
  p.t->bMaxZone = 1;
  // The two flags choose which failures are reported, erase first and program second. This rig
  // asks for program failures alone, and the flags are set before the program command is sent.
  binsort::S_SetStatusFailFlags(*p.t, false, true);
  binsort::D_ProgramPages(*p.t, 0, 4, 8, 0, 1, 0, 4, 0x28);
  // The range is given as first block and count, so 4 and 8 cover blocks 4 to 11 and include the
  // failing block 7. Its bit 0x80 lands 32 bytes further on, in the SLC part of the bitmap, and
  // byte 0 stays clear.
  binsort::S_MarkStatusFailRange(*p.t, 4, 8);
  EXPECT_EQ(p.t->status_fail[0], 0);
  EXPECT_EQ(p.t->status_fail[32], 0x80);
  EXPECT_EQ(share[0x17000], 0x80);

  // A stop at the report after the first chunk (calls 1 and 2 precede its two commands).
  Rig s(Flash(1, 1, 256));
  s.host->WriteStatusAt(3, sortstatus::kStop);
  binsort::S_EraseAndTestRB(*s.t, 0, true, false);
  // The 512 blocks would take four chunks of 128. One erase shows that the stop is acted on
  // between chunks, before the next command goes out.
  EXPECT_EQ(s.Ops(0x21).size(), 1u);
}

// A status-fail map that cannot be read marks none of its chunk's blocks: they
// are not taken for bad on that read, and the run goes on; the next chunk's
// read marks its own failures.
TEST(ReadyBusyErase, AStatusFailMapThatCannotBeReadMarksNoBlock) {
  sim::SortFaults faults;
  faults.erase_status_fail = {5, 40};
  // The injected failure strikes the first read of the map, the one after CE 0's chunk. Block 5
  // did fail its erase but its mark is lost, while block 40 is still found through the second
  // chunk's read.
  faults.failed_reads.push_back({0x10, 0, 0, binsort::kStatusFailMapAddress, 0});
  Rig r(Flash(2, 1, 16), faults);
  std::vector<std::uint8_t> share(binsort::kShareSections * binsort::kShareSectionBytes);
  r.t->share = share.data();
  binsort::S_SetStatusFailFlags(*r.t, true, true);
  binsort::S_EraseAndTestRB(*r.t, 0, true, true);
  EXPECT_EQ(r.BadBlocks(r.t->status_fail), (std::vector<std::uint32_t>{40}));
  EXPECT_EQ(share[0x19000], 0);                                  // CE 0: nothing marked
  EXPECT_EQ(share[binsort::kShareSectionBytes + 0x19001], 0x01);  // CE 1, block 8 of the CE
  // Bit 7 of the status stays clear, so the unreadable map is not turned into an error status of
  // the run.
  EXPECT_EQ(r.t->st.status & 0x80, 0);
  // Both chunks were erased and their maps asked for.
  EXPECT_EQ(r.Ops(0x21).size(), 2u);
}

// Each block below starts from a fresh rig and takes one rule that makes blocks bad without a
// flash fault: a limit on tested blocks, gaps behind the valid blocks of a die, and a pattern of
// bad even blocks extended to the whole flash.
TEST(InitialBadMap, TestBlockLimitDieGapsAndTheEvenOddRule) {
  {
    Rig r(Flash(1, 2, 256), {}, false);
    r.t->wTestBlkCnt = 100;
    ASSERT_TRUE(binsort::S_BuildInitialBadMap(*r.t));
    // The limit of 100 applies to each die and not to the flash. Die 1 starts at block 256, so its
    // blocks stay usable up to 355 and turn bad from 256 + 100 = 356.
    std::vector<std::uint32_t> bad = Range(100, 256);
    for (std::uint32_t b : Range(356, 512)) bad.push_back(b);
    EXPECT_EQ(r.BadBlocks(r.t->known_bad), bad);
    EXPECT_EQ(r.BadBlocks(r.t->given_bad), bad);
  }
  {
    // 2 CEs x 2 dies of 16 blocks, 12 valid; CE 1 die 0 failed its ready/busy test.
    Rig r(Flash(2, 2, 16), {}, false);
    r.t->wValidBlkPerDie = 12;
    // die_fail has eight entries per CE, so CE 1 die 0 is index 1 x 8 + 0 = 8. That die covers
    // blocks 32 to 47, and all 16 turn bad, not just those beyond the 12 valid ones. The expected
    // map holds the gap 12-15 between the dies of CE 0 but no gap behind the last die of a CE
    // (28-31 and 60-63).
    r.t->die_fail[8] = 1;
    ASSERT_TRUE(binsort::S_BuildInitialBadMap(*r.t));
    std::vector<std::uint32_t> bad = Range(12, 16);
    for (std::uint32_t b : Range(32, 48)) bad.push_back(b);
    EXPECT_EQ(r.BadBlocks(r.t->known_bad), bad);
  }
  {
    Rig r(Flash(1, 1, 30), {}, false);  // 60 blocks: the last byte holds four
    r.t->bFlashOpt1 = 0x40;
    r.t->opt.bHY_ChkInterCB = 1;
    // 0x55 marks the even blocks 16, 18, 20 and 22 in a single byte. That is enough for the rule
    // to take the even blocks as bad across the flash and to scan the odd ones.
    r.t->given_bad[2] = 0x55;
    ASSERT_TRUE(binsort::S_BuildInitialBadMap(*r.t));
    EXPECT_EQ(r.t->bScanBlkMode, binsort::kScanOddBlk);
    EXPECT_EQ(r.t->bPairCheck, 1);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(r.t->known_bad[i], 0x55) << i;
    // Byte 7 stands for blocks 56 to 63 but the flash ends at 59, so the pattern is cut to 0x55 &
    // 0x0F = 0x05. Bits for blocks that do not exist stay clear, in the following byte too.
    EXPECT_EQ(r.t->known_bad[7], 0x05);
    EXPECT_EQ(r.t->given_bad[7], 0x05);
    EXPECT_EQ(r.t->known_bad[8], 0);
  }
}

// This is the boundary of the minimum: 16 good blocks are accepted, and one fewer makes the map
// step return false with status 0x8E. The status is set to kDone first, so the passing case also
// shows that success leaves it alone.
TEST(InitialBadMap, SixteenGoodBlocksPassAndFifteenGiveStatus8E) {
  for (std::uint32_t good : {16u, 15u}) {
    SCOPED_TRACE(good);
    Rig r(Flash(1, 1, 16), {}, false);
    for (std::uint32_t b = good; b < 32; ++b) binsort::C_SetBit(r.t->given_bad, b);
    r.t->st.status = sortstatus::kDone;
    EXPECT_EQ(binsort::S_BuildInitialBadMap(*r.t), good == 16);
    EXPECT_EQ(r.t->st.status, good == 16 ? sortstatus::kDone : 0x8E);
  }
}

// The merge adds bits and removes none: given_bad keeps its block 1. It goes one way, from
// extra_bad into both maps, so block 1 does not spread from given_bad to known_bad.
TEST(InitialBadMap, ExtraBadBlocksJoinBothBitmaps) {
  Rig r(Flash(1, 1, 16), {}, false);
  r.t->extra_bad[1] = 0x81;
  r.t->given_bad[0] = 0x02;
  binsort::S_MergeExtraBad(*r.t);
  EXPECT_EQ(r.BadBlocks(r.t->known_bad), (std::vector<std::uint32_t>{8, 15}));
  EXPECT_EQ(r.BadBlocks(r.t->given_bad), (std::vector<std::uint32_t>{1, 8, 15}));
}

// Of the 300 blocks, the two in given_bad are left out of the walk and 298 are visited, 128 per
// list, which makes three lists. Block 20 is in known_bad alone: it uses up a place in the walk
// but gets no entry, so the three lists hold 297 blocks together.
TEST(RandomErase, EveryEligibleBlockOnceInListsOf128) {
  sim::SortFaults faults;
  Rig r(Flash(1, 1, 150), faults);  // 300 blocks
  binsort::C_SetBit(r.t->given_bad, 3);
  binsort::C_SetBit(r.t->given_bad, 10);
  binsort::C_SetBit(r.t->known_bad, 3);
  binsort::C_SetBit(r.t->known_bad, 10);
  binsort::C_SetBit(r.t->known_bad, 20);  // visited, never listed
  // A recognisable pattern fills the test-block list beforehand. It must be intact after the run,
  // as later tests depend on that list and the random erase must not leave its own entries there.
  for (int i = 0; i < 512; ++i) r.t->test_blocks[i] = static_cast<std::uint8_t>(i);
  binsort::S_EraseAndTestRB(*r.t, 1, false, false);
  const auto lists = r.Ops(0x31);
  ASSERT_EQ(lists.size(), 3u);
  // A multiset keeps duplicates, so comparing it with the expected blocks catches a block listed
  // twice as well as one that was missed.
  std::multiset<std::uint32_t> seen;
  const std::uint16_t counters[] = {128, 256, 298};
  for (std::size_t k = 0; k < lists.size(); ++k) {
    const std::vector<std::uint8_t>& l = lists[k].data_out;
    // Bytes 508-509 carry the running number of visited blocks and byte 511 the entries of this
    // list. The two can differ: the list in which block 20 was visited has 127 entries, though the
    // counter moved on by 128.
    EXPECT_EQ(binsort::S_GetBE16(&l[508]), counters[k]);
    for (int i = 0; i < l[511]; ++i) seen.insert(binsort::S_GetBE16(&l[2 * i]));
  }
  std::multiset<std::uint32_t> expected;
  for (std::uint32_t b = 0; b < 300; ++b)
    if (b != 3 && b != 10 && b != 20) expected.insert(b);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(lists[0].data_out[511] + lists[1].data_out[511] + lists[2].data_out[511], 297);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(r.t->test_blocks[i], static_cast<std::uint8_t>(i)) << i;
  // Besides the list contents, the simulated flash itself must have erased each expected block
  // exactly once.
  for (std::uint32_t b : expected) EXPECT_EQ(r.drive->WithState([&](sim::DriveState& s) {
                                               return sim::SortFlashOf(s).EraseCount(b);
                                             }),
                                             1u) << b;

  Rig s(Flash(1, 1, 150), faults);
  s.host->WriteStatusAt(2, sortstatus::kStop);  // the report after the first list
  binsort::S_EraseAndTestRB(*s.t, 1, false, false);
  EXPECT_EQ(s.Ops(0x31).size(), 1u);
}

// Here the blocks are erased through a list rather than a range, yet failures must still be
// recorded under the real block numbers. Nothing is marked by position in the list.
TEST(RandomErase, ListFailuresReachTheStatusFailBitmap) {
  sim::SortFaults faults;
  faults.erase_status_fail = {17, 33};
  Rig r(Flash(1, 1, 32), faults);
  binsort::S_SetStatusFailFlags(*r.t, true, false);
  binsort::S_EraseAndTestRB(*r.t, 1, false, true);
  EXPECT_EQ(r.BadBlocks(r.t->status_fail), (std::vector<std::uint32_t>{17, 33}));
}

// A test-block list holds two-byte block numbers, high byte first, with the number of entries in
// byte 511. The loop trusts that byte and ignores what lies behind the last entry.
std::vector<std::uint16_t> Listed(const sThrd& t) {
  std::vector<std::uint16_t> v;
  for (int i = 0; i < t.test_blocks[511]; ++i) v.push_back(binsort::S_GetBE16(t.test_blocks + 2 * i));
  return v;
}

// Adding 225 to 113 gives 338, 563 and so on up to 1688, stored as 0x0071, 0x0152, 0x0233 to
// 0x0698. The | 1 makes the stride odd, so the picks alternate between odd and even blocks and
// thus between the two planes.
TEST(TestBlocks, FirstPassOfANonEd3FlashOf2048Blocks) {
  Rig r(Flash(1, 1, 1024), {}, false);
  binsort::S_SelectTestBlocks(*r.t, true, 0xFF, 8);
  // Start 113, stride (2048 - 256) / 8 | 1 = 225.
  const std::uint8_t expected[16] = {0x00, 0x71, 0x01, 0x52, 0x02, 0x33, 0x03, 0x14,
                                     0x03, 0xF5, 0x04, 0xD6, 0x05, 0xB7, 0x06, 0x98};
  EXPECT_EQ(std::memcmp(r.t->test_blocks, expected, 16), 0);
  EXPECT_EQ(r.t->test_blocks[16], 0);
  EXPECT_EQ(r.t->test_blocks[511], 8);
}

// A later pass starts at 183 instead of 113 and takes its stride from the flash size. With two
// planes the cases have 4,096, 8,192 and 16,384 blocks. The strides are odd here too, so both
// planes get test blocks.
TEST(TestBlocks, LaterPassStridesByFlashSize) {
  struct Case {
    std::uint16_t per_plane;
    std::uint16_t stride;
  };
  for (const Case& c : {Case{2048, 157}, Case{4096, 369}, Case{8192, 593}}) {
    SCOPED_TRACE(c.stride);
    Rig r(Flash(1, 1, c.per_plane), {}, false);
    binsort::S_SelectTestBlocks(*r.t, false, 0xFF, 4);
    EXPECT_EQ(Listed(*r.t), (std::vector<std::uint16_t>{183, static_cast<std::uint16_t>(183 + c.stride),
                                                        static_cast<std::uint16_t>(183 + 2 * c.stride),
                                                        static_cast<std::uint16_t>(183 + 3 * c.stride)}));
  }
}

TEST(TestBlocks, ExcludedCesAndPlanesStayOutAndShortSweepsFillAscending) {
  Rig r(Flash(2, 1, 512), {}, false);  // 2 CEs of 1,024 blocks
  binsort::S_SelectTestBlocks(*r.t, true, 0x21, 16);  // CE 1, plane 0
  const auto listed = Listed(*r.t);
  ASSERT_EQ(listed.size(), 16u);
  // With 1,024 blocks per CE, CE 1 begins at block 1024, and the plane is the lowest bit of the
  // block number. The test asks for a full 16 blocks, so the exclusion must not shorten the list.
  for (std::uint16_t b : listed) {
    EXPECT_GE(b, 1024) << b;
    EXPECT_EQ(b % 2, 0) << b;
  }

  Rig s(Flash(1, 1, 16), {}, false);  // 32 blocks: start 113 becomes 113 & 0xFF, past the end
  binsort::C_SetBit(s.t->known_bad, 2);
  binsort::S_SelectTestBlocks(*s.t, true, 0xFF, 6);
  // The sweep finds no block in range, so the list is filled from block 0 upwards. The known bad
  // block 2 is passed over and replaced by the next one, which is why six entries end at 6 and not
  // at 5.
  EXPECT_EQ(Listed(*s.t), (std::vector<std::uint16_t>{0, 1, 3, 4, 5, 6}));
}

// Entries of two bytes fit below the header at byte 508, which gives 508 / 2 = 254. One more would
// overwrite the header, and a count of 256 would not fit into byte 511 at all.
TEST(TestBlocks, ACountAbove254ListsAtMost254AndKeepsTheHeader) {
  Rig r(Flash(1, 1, 1024), {}, false);
  binsort::S_SelectTestBlocks(*r.t, true, 0xFF, 256);
  EXPECT_EQ(r.t->test_blocks[508], 0);
  EXPECT_EQ(r.t->test_blocks[509], 0);
  EXPECT_EQ(r.t->test_blocks[510], 0);
  EXPECT_EQ(r.t->test_blocks[511], 254);
  const auto listed = Listed(*r.t);
  EXPECT_EQ(std::set<std::uint16_t>(listed.begin(), listed.end()).size(), 254u);
}

// The state is returned by value, so a test gets a snapshot and must take it after the call it
// wants to check.
sim::SortingFirmwareState Firmware(Rig& r) {
  return r.drive->WithState([](sim::DriveState& s) { return s.sorting; });
}
std::uint8_t Memory(Rig& r, std::uint16_t a) {
  return r.drive->WithState([&](sim::DriveState& s) { return s.memory.Byte(2, a); });
}
// This writes the layout that Listed reads. The buffer is cleared first so that no older entries
// or header bytes remain. The caller must pass at most 254 blocks, or the entries would run into
// the header.
void ListBlocks(sThrd& t, const std::vector<std::uint16_t>& blocks) {
  std::memset(t.test_blocks, 0, sizeof t.test_blocks);
  for (std::size_t i = 0; i < blocks.size(); ++i) binsort::S_PutBE16(t.test_blocks + 2 * i, blocks[i]);
  t.test_blocks[511] = static_cast<std::uint8_t>(blocks.size());
}
// Fills a page list with pages 0 to n - 1, high byte first, and records the count through
// SetListCount, so the list is complete for the function under test.
void Pages(std::uint8_t* list, std::uint16_t n) {
  for (std::uint16_t p = 0; p < n; ++p) binsort::S_PutBE16(list + 2 * p, p);
  binsort::SetListCount(list, n);
}

TEST(SortClock, TheTableRowGoesToControlByte40AndMode1TakesIt) {
  Rig r(Flash(1, 1, 16));
  r.t->opt.bSortClkSetting = 3;
  binsort::S_SetSortClock(*r.t);
  const sim::SortingFirmwareState fw = Firmware(r);
  ASSERT_TRUE(fw.clock.has_value());
  EXPECT_EQ(*fw.clock, (std::array<std::uint8_t, 4>{0, 2, 160, 160}));
  EXPECT_EQ(fw.clock_sets, 1u);

  Rig c(Flash(1, 1, 16));
  c.t->bCellMode = 2;
  binsort::S_SetSortClock(*c.t);
  EXPECT_TRUE(c.host->Commands().empty());
}

TEST(WriteCount, APageNeedingThreeProgramsSetsTheRepeatAndABlockNotBlankIsSkipped) {
  sim::SortFaults faults;
  // Page 1 of block 4 needs three programs, below the limit of 5 set further down. The other pages
  // manage with one, so the repeat of 3 shows that the worst page decides for the flash.
  faults.multi_program_pages[{4, 1}] = {30, 20, 8};
  faults.first_page_not_blank = {6};
  Rig r(Flash(1, 1, 16), faults);
  r.t->bFlashOpt1 = 0x04;
  r.t->opt.bMaxWriteCnt = 5;
  r.t->opt.bHY_ChkInterCB = 1;
  Pages(r.t->page_list, 4);
  ListBlocks(*r.t, {4, 6});
  binsort::S_TestWriteCount(*r.t, true);
  EXPECT_EQ(r.t->bProgramRepeat, 3);
  EXPECT_EQ(r.t->opt.bHY_ChkInterCB, 0);
  // The repeat must also reach the firmware's memory, not just the thread's field.
  EXPECT_EQ(Memory(r, 0x0E00 + 89), 3);
  // Pages 0, 2 and 3 take one program, page 1 three; none on block 6.
  std::vector<std::uint16_t> programmed;
  for (const LoggedCommand& c : r.Ops(0x22)) {
    EXPECT_EQ(binsort::S_GetBE16(&c.cdb[6]), 4);
    programmed.push_back(binsort::S_GetBE16(&c.cdb[10]));
    EXPECT_EQ(c.data_out.at(4), 0xAA);  // the AA55 pattern past the sector's marker bytes
    EXPECT_EQ(c.data_out.at(5), 0x55);
  }
  // The order matters as well as the count: a page is programmed until it passes before the next
  // one is started.
  EXPECT_EQ(programmed, (std::vector<std::uint16_t>{0, 1, 1, 1, 2, 3}));

  Rig skip(Flash(1, 1, 16), faults);  // first pass without flags 1 bit 2: nothing
  ListBlocks(*skip.t, {4});
  binsort::S_TestWriteCount(*skip.t, true);
  EXPECT_TRUE(skip.host->Commands().empty());
}

TEST(SectorIndex, APlaneWhosePagesTurnUncorrectableIsLogged) {
  // The second round without faults is the control: the log line must be missing, while the memory
  // byte and the number of programs must be the same as with the fault.
  for (bool faulty : {true, false}) {
    SCOPED_TRACE(faulty);
    sim::SortFaults faults;
    if (faulty)
      for (std::uint16_t p = 0; p < 8; ++p) faults.sector_index_pages.insert({5, p});
    Rig r(Flash(1, 1, 16), faults);
    r.t->bVxEccIdx = 3;
    // The byte gets a known value so that the test can see it again at the end. The check may
    // change it while it runs but has to put it back.
    r.drive->WithState([](sim::DriveState& s) { s.memory.SetByte(2, 0xC8A8, 0x21); });
    r.OpenLog();
    // Blocks 4 and 5 lie in planes 0 and 1. The faults sit on block 5, hence bPlaneErr[1]=1 and
    // bPlaneErr[0]=0 in the expected line.
    ListBlocks(*r.t, {4, 5});
    binsort::S_CheckSectorIdxIssue(*r.t, true);
    const std::string line =
        "[S_CheckSectorIdxIssue] sector index issue is detected, bPlaneErr[0]=0, bPlaneErr[1]=1, "
        "sThrd->xDisableManualBCL=0";
    EXPECT_EQ(r.Log().find(line) != std::string::npos, faulty);
    EXPECT_EQ(Memory(r, 0xC8A8), 0x21);
    EXPECT_EQ(r.Ops(0x22).size(), 2u);
  }
}

// Blocks are tested as even/odd pairs, so bad block 2 also takes its good partner 3 out. The pair
// 16/17 is passed over because 0/1 already fills its slot, and 18/19 is used instead. One pair
// that fails to read, here 8/9, is enough to clear the flag for the whole flash, and the blocks
// are erased again in both cases.
TEST(TwoPlane, PairsPerSlotAndTheFlagOnlyWhenEveryPairReads) {
  for (bool faulty : {false, true}) {
    SCOPED_TRACE(faulty);
    sim::SortFaults faults;
    if (faulty) faults.two_plane_fail = {8};
    Rig r(Flash(1, 1, 16), faults);
    r.t->bProgramRepeat = 1;
    binsort::C_SetBit(r.t->known_bad, 2);
    Pages(r.t->list_section, 6);
    binsort::S_CheckTwoPlane(*r.t);
    const auto programs = r.Ops(0x34);
    ASSERT_EQ(programs.size(), 1u);
    const std::vector<std::uint8_t>& l = programs[0].data_out;
    std::vector<std::uint16_t> listed;
    for (int i = 0; i < l[511]; ++i) listed.push_back(binsort::S_GetBE16(&l[2 * i]));
    // Slot 2 is taken by 18/19 since block 2 is bad.
    EXPECT_EQ(listed, (std::vector<std::uint16_t>{0, 1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 18, 19}));
    EXPECT_EQ(l[510], 1);
    EXPECT_EQ(r.Ops(0x31).size(), 1u);
    EXPECT_EQ(r.t->bTwoPlaneNow, faulty ? 0 : 1);
  }
  Rig again(Flash(1, 1, 16));
  // If two-plane mode is already on at entry, the check is not repeated: the field becomes 0x80
  // and no command is sent.
  again.t->bTwoPlaneNow = 1;
  binsort::S_CheckTwoPlane(*again.t);
  EXPECT_EQ(again.t->bTwoPlaneNow, 0x80);
  EXPECT_TRUE(again.host->Commands().empty());
}

// The pages a logged list program carries in its page table (after the 512-byte list).
std::vector<std::uint16_t> TablePages(const LoggedCommand& c, std::uint16_t pages) {
  std::vector<std::uint16_t> out;
  // The table has one bit per page, lowest bit first: byte 0x4A gives pages 1, 3 and 6.
  for (std::uint16_t p = 0; p < pages; ++p)
    if (c.data_out.at(512 + p / 8) & (1u << (p % 8))) out.push_back(p);
  return out;
}

TEST(TwoPlane, ThePageTableComesFromTheSectionThePairTableOrTheEd3SlcList) {
  struct Case {
    const char* name;
    bool pair_table;
    bool ed3;
    std::vector<std::uint16_t> pages;
  };
  // All three sources are filled in each case with different pages, so a wrong choice shows in the
  // result. The section list is the fallback, the ED3 list replaces it, and the stored pair table
  // goes before both.
  const Case cases[] = {
      {"section list", false, false, {0, 1, 2, 3, 4, 5}},
      {"stored pair table", true, false, {1, 3, 6}},
      {"ED3 SLC list (group A)", false, true, {2, 7}},
      {"pair table before the ED3 list", true, true, {1, 3, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(Flash(1, 1, 16));
    std::vector<std::uint8_t> sort_out(sortout::kMinBytes);
    sort_out[sortout::kPagePair0] = 0x4A;  // pages 1, 3 and 6
    r.t->sort_out = sort_out.data();
    Pages(r.t->list_section, 6);
    binsort::S_PutBE16(r.t->list_a, 2);
    binsort::S_PutBE16(r.t->list_a + 2, 7);
    binsort::SetListCount(r.t->list_a, 2);
    r.t->wSlcPages = 8;
    r.t->xPairTableList = c.pair_table ? 1 : 0;
    if (c.ed3) {
      r.t->bFlashType = 2;
      r.t->flash_id[0] = 0xEC;
    }
    binsort::S_CheckTwoPlane(*r.t);
    const auto programs = r.Ops(0x34);
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(TablePages(programs[0], 8), c.pages);
    // The table also carries its own page count, high byte first at offset 0x7FE, and this has to
    // agree with the bits set.
    EXPECT_EQ(binsort::S_GetBE16(&programs[0].data_out.at(512 + 0x7FE)), c.pages.size());
  }
}

TEST(TwoPlane, Ed3NeedsMaker0xECInSlcPageModeAndSkipPostChecksKeepsTheData) {
  struct Case {
    const char* name;
    std::uint8_t maker;
    std::uint8_t ed3_flag;
    bool runs;
  };
  // The maker alone does not decide: 0xEC with flag 0x04 runs, but the same maker with 0x08 does
  // not. Where the check is left out, the flag stays 0 and no pair program is sent.
  for (const Case& c : {Case{"Samsung SLC", 0xEC, 0x04, true}, Case{"Samsung TLC list", 0xEC, 0x08, false},
                        Case{"other maker", 0x2C, 0x00, false}}) {
    SCOPED_TRACE(c.name);
    Rig r(Flash(1, 1, 16));
    r.t->bFlashType = 2;
    r.t->flash_id[0] = c.maker;
    r.t->bEd3Flag = c.ed3_flag;
    r.t->wSlcPages = 4;
    Pages(r.t->list_a, 4);
    binsort::S_CheckTwoPlane(*r.t);
    EXPECT_EQ(r.Ops(0x34).size(), c.runs ? 1u : 0u);
    EXPECT_EQ(r.t->bTwoPlaneNow, c.runs ? 1 : 0);
  }
  for (bool skip : {false, true}) {
    SCOPED_TRACE(skip);
    Rig r(Flash(1, 1, 16));
    Pages(r.t->list_section, 2);
    r.t->xSkipPostChecks = skip ? 1 : 0;
    binsort::S_CheckTwoPlane(*r.t);
    EXPECT_EQ(r.Ops(0x33).size(), 1u);
    EXPECT_EQ(r.Ops(0x31).size(), skip ? 0u : 1u);
    const std::uint8_t programs = r.drive->WithState(
        [](sim::DriveState& s) { return sim::SortFlashOf(s).ProgramCount(0, 1); });
    // The program count of block 0, page 1 tells whether the data survived: 1 after a skipped
    // erase, 0 once the final erase has cleared it. The two-plane flag is set in both cases.
    EXPECT_EQ(programs, skip ? 1 : 0);
    EXPECT_EQ(r.t->bTwoPlaneNow, 1);
  }
}

// The fields are first given values that a previous pass could have left behind, and the call must
// replace them with those kept in the Org fields or with plain defaults. known_bad is overwritten
// from given_bad and not merged, so 0xFF becomes 0x12.
TEST(PrepareSortPass, EveryPassStartsFromTheCallersStateWithPlainRows) {
  for (bool variant : {false, true}) {
    SCOPED_TRACE(variant);
    Rig r(Flash(1, 1, 16));
    sThrd& t = *r.t;
    t.bMaxKOrg = 2;
    t.bMaxK = 1;
    t.bVxEccIdxOrg = 3;  // parity 70, 40 bits
    t.bVxEccIdx = 0;
    t.bInit4Variant = variant ? 1 : 0;
    t.wPageSize = 2200;
    t.bFrameExtra = 8;
    t.opt.bBclBytes = 1;
    t.opt.xDisableManualBCL = 1;
    t.bEd3Mode = 5;
    t.bTwoPlaneNow = 1;
    t.bProgramRepeat = 3;
    t.given_bad[0] = 0x12;
    t.known_bad[0] = 0xFF;
    t.page_state[7] = 0;
    binsort::S_PrepareSortPass(t);
    EXPECT_EQ(t.bMaxK, 2);
    EXPECT_EQ(t.bMaxSector, 4);
    EXPECT_EQ(t.bVxEccIdx, 3);
    EXPECT_EQ(t.bProgramRepeat, 1);
    EXPECT_EQ(t.bEd3Mode, 0);
    EXPECT_EQ(t.bTwoPlaneNow, 0);
    EXPECT_EQ(t.bTimingSource, 0x03);
    EXPECT_EQ(t.known_bad[0], 0x12);
    EXPECT_EQ(t.page_state[7], 0xFF);
    // Parity of 70 bytes corrects 40 bits, so no threshold may ask for more than that.
    for (std::uint8_t v : t.thr) EXPECT_LE(v, 40);
    EXPECT_EQ(t.bBCTGroup[0], 0x101);
    EXPECT_EQ(t.bBCTGroup[1], 0x102);
    // Frames 0-3: 0, 1102, 2196, 3290 (k x 1094 + 8); the variant form 0, -, 1098, -.
    const std::vector<std::uint8_t> rows = variant
                                               ? std::vector<std::uint8_t>{0, 0, 0, 0, 0x04, 0x4A, 0, 0}
                                               : std::vector<std::uint8_t>{0, 0, 0x04, 0x4E, 0x08, 0x94, 0x0C, 0xDA};
    for (int slot = 0; slot < 2; ++slot)
      EXPECT_EQ(std::vector<std::uint8_t>(t.wFrameStart[slot], t.wFrameStart[slot] + 8), rows) << slot;
    // The plane rows hold frames 0 and 1 (two frames of four sectors).
    EXPECT_EQ(std::vector<std::uint8_t>(t.pbyPlaneFrameRow[1], t.pbyPlaneFrameRow[1] + 6),
              (std::vector<std::uint8_t>{rows[0], rows[1], rows[2], rows[3], 0, 0}));
    EXPECT_EQ(Firmware(r).bad_columns.headers, 1u);
    EXPECT_EQ(Firmware(r).bad_columns.header.at(1), 3);
  }
}

}  // namespace
