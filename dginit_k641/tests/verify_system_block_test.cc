// The verification of a system block on a simulated drive: both plans, the
// dummy-write page mode, the short test of an earlier free-queue block and the
// failures of a program, of the final erase and of a read command.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "platform/debug_output.h"
#include "sim/system_area.h"

namespace {

using dginit_k641::testing::EngineRig;

// In hexadecimal this is 0x14, the form in which the expected traces print it ("block(0x0014)",
// "block=14").
constexpr std::uint16_t kBlock = 20;

// Looks up the physical blocks behind a native block number on a throwaway drive. A test needs
// them before its own rig exists, because the defects go into the profile from which that rig's
// drive is built.
std::vector<sim::PhysBlock> PartsOf(std::uint32_t native) {
  EngineRig probe;
  return probe.drive->WithState([&](sim::DriveState& s) { return sim::CurrentMap(s).NativeBlockParts(native); });
}

// A rig ready for the verification: the log is switched on because the tests look for trace lines,
// and the settings and boot information are in place before the engine is made. The test code is
// then run once through the engine, zero-padded to a 512-byte buffer.
struct VerifyRig : EngineRig {
  explicit VerifyRig(sim::FlashProfile profile = sim::StandardProfile(8, 1)) : EngineRig(3, profile) {
    folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
    const qv::BootInfo b = record->boot->Group0Info();
    b.bSectorPerPage(static_cast<std::uint8_t>(NativePageSectors()));
    // Both mode bits start cleared, so a test gets the plain page plan unless it sets one itself.
    b.bmHiddenPageMode(0);
    b.bmDummyWritePage(0);
    RegisterTestCode();
    engine = Make();
    std::vector<std::uint8_t> code(512, 0);
    std::copy(kTestCode.begin(), kTestCode.end(), code.begin());
    engine->DoExcuteInitCode(code.data(), 0x9000, 1);
  }
  // The count runs from the start of the drive and includes what the rig's setup sent, so tests
  // compare the difference between two readings.
  std::uint64_t Op(std::uint8_t op) { return drive->Counters().vendor_ops[op]; }
  bool Erased() {
    return drive->WithState([](sim::DriveState& s) { return sim::NativeBlockErased(s, kBlock); });
  }
  std::unique_ptr<CDgInitK641> engine;
};

TEST(DgInitVerifySystemBlockTest, PlansByModeAndBlock) {
  struct Case {
    const char* name;
    int deferred;
    bool dummy_write, mp_free_queue;
    std::uint64_t writes, reads;
    const char16_t* result;
  };
  // Reads follow from the plan: write-read takes two per written page plus one, 16 + 16 + 1 = 33,
  // while deferred takes one per page plus one, 17. A block found in the MP free queue gets only 2
  // pages, hence 2 + 2 + 1 = 5.
  const std::vector<Case> cases = {
      {"write-read", 0, false, false, 16, 16 + 16 + 1, u"(WRWRWR)"},
      {"deferred", 1, false, false, 16, 16 + 1, u"(WWW  RRR)"},
      // wUserPageNum pages written, wStrongPageNum read, whatever deferred is.
      {"dummy-write page mode", 0, true, false, 6, 3 + 1, u"(WWW  RRR)"},
      {"a block of the drive's MP free queue", 0, false, true, 2, 2 + 2 + 1, u"(WRWRWR)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VerifyRig rig;
    const qv::BootInfo b = rig.record->boot->Group0Info();
    if (c.dummy_write) {
      b.bmDummyWritePage(1);
      b.wUserPageNum(6);
      b.wStrongPageNum(3);
    }
    if (c.mp_free_queue) {
      std::uint8_t* list = rig.record->boot->group0[qv::kBootEntryFreeQueue];
      // Entries are two bytes, high byte first: 0x0007, then 0x0014. With the run ending at 2 the
      // match is the second entry, so the search has to go past the first.
      list[0] = 0x00, list[1] = 0x07, list[2] = 0x00, list[3] = kBlock;
      b.wFirstFreeRunEnd(2);
      rig.engine->m_enMPInitialState = 1;
      rig.engine->m_wFreeQBlkIndex = 0;
    }
    platform::DebugCapture capture;
    const auto writes = rig.Op(0x19), reads = rig.Op(0x14);
    EXPECT_EQ(rig.engine->DoVerifySystemBlock(kBlock, c.deferred), 1);
    EXPECT_EQ(rig.Op(0x19) - writes, c.writes);
    EXPECT_EQ(rig.Op(0x14) - reads, c.reads);
    EXPECT_TRUE(capture.Contains(c.result));
    EXPECT_TRUE(capture.Contains(u"[3]: Pass!!("));
    EXPECT_EQ(capture.Contains(u"[3]: Hit MP freeQ block(0x0014)!\n"), c.mp_free_queue);
    EXPECT_TRUE(rig.Erased());
    EXPECT_EQ(rig.engine->m_wVerifyFailCnt, 0);
  }
}

TEST(DgInitVerifySystemBlockTest, AFailedProgramFailsTheCompare) {
  auto profile = sim::StandardProfile(8, 1);
  // One bad part is enough to fail the native block. The verification's own first erase uses up
  // the one allowed, so the program of page 0 already fails and the compare reports page 00.
  profile.defects.grown_bad = {sim::GrownBadBlock{PartsOf(kBlock)[0], 1}};  // programs fail after one erase
  VerifyRig rig(profile);
  platform::DebugCapture capture;
  EXPECT_EQ(rig.engine->DoVerifySystemBlock(kBlock, 0), 0);
  EXPECT_TRUE(capture.Contains(u"[3]: [DoVerifySystemBlock] Data Compare Error! VX zone=00 block=14 page=00\n"));
  EXPECT_TRUE(capture.Contains(u"[3]: Fail(1)!!\n"));
  EXPECT_EQ(rig.engine->m_wVerifyFailCnt, 1);
}

TEST(DgInitVerifySystemBlockTest, ABlockThatKeepsItsDataAfterTheEraseFails) {
  auto profile = sim::StandardProfile(8, 1);
  // Programs and reads still work here, so only the all-FF check after the final erase can catch
  // this block.
  profile.defects.erase_keeps_data = PartsOf(kBlock);
  VerifyRig rig(profile);
  // Starting from 4 shows that the counter accumulates over calls: the failure makes it 5, and the
  // trace prints the new value.
  rig.engine->m_wVerifyFailCnt = 4;
  platform::DebugCapture capture;
  EXPECT_EQ(rig.engine->DoVerifySystemBlock(kBlock, 1), 0);
  EXPECT_TRUE(capture.Contains(u"[3]: [DoVerifySystemBlock] Failed! Check all-FF block failed after Erase cmd!!\n"));
  EXPECT_TRUE(capture.Contains(u"[3]: Fail(5)!!\n"));
  EXPECT_EQ(rig.engine->m_wVerifyFailCnt, 5);
}

TEST(DgInitVerifySystemBlockTest, AFailedReadReturnsAtOnceWithoutTheFinalErase) {
  VerifyRig rig;
  const auto erases = rig.Op(0x11);
  // The erase, the write of page 0, then its read fails.
  rig.host->DriveGoneAtCommand(rig.host->CommandCalls() + 3);
  platform::DebugCapture capture;
  EXPECT_EQ(rig.engine->DoVerifySystemBlock(kBlock, 0), 0);
  EXPECT_TRUE(capture.Contains(u"[3]: [DoVerifySystemBlock] Read Command Fail\n"));
  EXPECT_FALSE(capture.Contains(u"Fail(1)"));
  // A failed command is not counted as a failed block, unlike a compare or erase failure.
  EXPECT_EQ(rig.engine->m_wVerifyFailCnt, 0);
  EXPECT_EQ(rig.Op(0x11) - erases, 1u);
}

TEST(DgInitVerifySystemBlockTest, NoMatchOutsideAReMPOrBeforeTheFreeQueuePicks) {
  VerifyRig rig;
  std::uint8_t* list = rig.record->boot->group0[qv::kBootEntryFreeQueue];
  list[0] = 0x00, list[1] = kBlock;
  rig.record->boot->Group0Info().wFirstFreeRunEnd(1);
  rig.engine->m_wFreeQBlkIndex = 0;
  EXPECT_EQ(rig.engine->DoReMPCheckMatchMPHFQBlk(kBlock), 0);  // not a ReMP
  rig.engine->m_enMPInitialState = 3;
  rig.engine->m_wFreeQBlkIndex = 0xFFFF;
  EXPECT_EQ(rig.engine->DoReMPCheckMatchMPHFQBlk(kBlock), 0);
  // The call at index 0 takes the snapshot of the list, so it has to come before the index moves
  // on.
  rig.engine->m_wFreeQBlkIndex = 0;
  EXPECT_EQ(rig.engine->DoReMPCheckMatchMPHFQBlk(kBlock), 1);
  // Once the picks have moved on the snapshot stays as taken.
  rig.engine->m_wFreeQBlkIndex = 1;
  // The live entry now reads 0x0033, yet block 20 still matches and 0x33 does not: the answer
  // comes from the snapshot.
  list[1] = 0x33;
  EXPECT_EQ(rig.engine->DoReMPCheckMatchMPHFQBlk(kBlock), 1);
  EXPECT_EQ(rig.engine->DoReMPCheckMatchMPHFQBlk(0x33), 0);
}

}  // namespace
