// The strong-page test and the repeat-program test on a simulated drive whose
// flash has weak pages, a repeat-program limit and blocks that fail.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine_fixture.h"
#include "platform/debug_output.h"
#include "sim/system_area.h"

namespace {

using dginit_k641::testing::EngineRig;

std::vector<sim::PhysBlock> PartsOf(std::uint32_t native) {
  EngineRig probe;
  return probe.drive->WithState([&](sim::DriveState& s) { return sim::CurrentMap(s).NativeBlockParts(native); });
}

void SetBit(std::uint8_t* t, std::size_t n) { t[n / 8] = static_cast<std::uint8_t>(t[n / 8] | (1u << (n % 8))); }

// The drive's 1,024 blocks per plane as 2 FS planes of one native plane: native
// block n is FS row n / 2, plane n mod 2, all good and of ECC level 2.
struct PageTestRig : EngineRig {
  explicit PageTestRig(sim::FlashProfile profile = sim::StandardProfile(8, 1)) : EngineRig(3, profile) {
    folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
    DescribeTwoFsPlanesOverOne();
    const qv::BootInfo b = Info();
    b.wUserPageNum(40);
    b.wStrongPageNum(12);
    std::fill_n(record->boot->group0[qv::kBootEntryZoneGap], 256, 0);
    std::fill(record->bitmap.begin(), record->bitmap.end(), 0);
    std::fill(record->ecc_levels.begin(), record->ecc_levels.end(), 0x22);
    RegisterTestCode();
    engine = Make();
    RunTestCode(*engine);
    engine->DoInitializeBitMapTbl();
    engine->DoInitializeVXBitMapAndEccLevelTbl();
    engine->DoScanBuildVXBitmap();
    engine->DoBuildVxECCLevelTable();
  }
  qv::BootInfo Info() { return record->boot->Group0Info(); }
  std::uint64_t Op(std::uint8_t op) { return drive->Counters().vendor_ops[op]; }
  std::uint32_t Erases(const sim::PhysBlock& block) {
    return drive->WithState([&](sim::DriveState& s) { return s.nand.EraseCount(block); });
  }
  std::uint32_t NativeErases(std::uint32_t native) { return Erases(PartsOf(native)[0]); }
  bool Erased(std::uint32_t native) {
    return drive->WithState([&](sim::DriveState& s) { return sim::NativeBlockErased(s, native); });
  }
  std::unique_ptr<CDgInitK641> engine;
};

// The test blocks by the search: test block i is the first good block on plane
// i mod 2 from 16 blocks past the one before.
const std::vector<std::uint32_t> kTestBlocks = {0, 17, 34, 51, 68, 85, 102, 119};

// --- Strong pages ------------------------------------------------------------------

TEST(DgInitStrongPageTest, EveryPageValidGivesTheFullCount) {
  struct Case {
    const char* name;
    bool hidden;
    std::uint16_t expected;
  };
  for (const Case& c : {Case{"user pages", false, 40}, Case{"hidden page mode: strong pages", true, 12}}) {
    SCOPED_TRACE(c.name);
    PageTestRig rig;
    rig.Info().bmHiddenPageMode(c.hidden);
    platform::DebugCapture capture;
    EXPECT_EQ(rig.engine->DoDetectStrongPageTbl(), c.expected);
    EXPECT_EQ(rig.Op(0x19), 8u * c.expected);      // one write per page and block
    EXPECT_EQ(rig.Op(0x14), 8u * 3 * c.expected);  // read, read back, read again
    for (const std::uint32_t n : kTestBlocks) {
      EXPECT_EQ(rig.NativeErases(n), 2u) << n;  // before the test and at the end
      EXPECT_TRUE(rig.Erased(n)) << n;
    }
    EXPECT_EQ(rig.NativeErases(1), 0u);
    EXPECT_EQ(rig.NativeErases(16), 0u);
    const std::u16string counts = u"[3]: [DoDetectStrongPageTbl] wValidPageCnt=" +
                                  platform::FromUtf8(std::to_string(c.expected)) + u", wVerifyCount=" +
                                  platform::FromUtf8(std::to_string(c.expected)) + u"\n";
    EXPECT_TRUE(capture.Contains(counts));
    EXPECT_TRUE(capture.Contains(u"[3]: [DoDetectStrongPageTbl] BlockIdx=7\n"));
  }
}

TEST(DgInitStrongPageTest, FewerThanEightGoodBlocksEndBeforeAnyWrite) {
  PageTestRig rig;
  // Only the first seven test blocks stay good.
  for (std::uint32_t n = 0; n < 2048; ++n)
    if (std::find(kTestBlocks.begin(), kTestBlocks.end() - 1, n) == kTestBlocks.end() - 1)
      SetBit(rig.engine->m_pstVxBitTbl->pbTbl, n);
  EXPECT_EQ(rig.engine->DoDetectStrongPageTbl(), 0xFFFC);
  EXPECT_EQ(rig.Op(0x19), 0u);
  EXPECT_EQ(rig.Op(0x11), 0u);
}

TEST(DgInitStrongPageTest, AStopAnsweredAtPage30) {
  PageTestRig rig;
  rig.host->StopAtProgressCall(2);  // the calls come at pages 0 and 30
  EXPECT_EQ(rig.engine->DoDetectStrongPageTbl(), 0xFFFF);
  EXPECT_EQ(rig.host->ProgressCalls(), 2u);
  EXPECT_EQ(rig.Op(0x19), 30u);
}

TEST(DgInitStrongPageTest, WeakPagesLeaveNoValidPage) {
  auto profile = sim::StandardProfile(8, 1);
  profile.defects.weak_pages = {sim::WeakPages{PartsOf(17)[0], {5}}};
  PageTestRig rig(profile);
  // Bit errors the first erase clears do not fail the test.
  rig.drive->WithState([](sim::DriveState& s) {
    for (const std::uint32_t n : {0u, 34u}) s.nand.SetBitErrors(sim::PhysPage{sim::CurrentMap(s).NativeBlockParts(n)[0], 3}, {200});
  });
  platform::DebugCapture capture;
  EXPECT_EQ(rig.engine->DoDetectStrongPageTbl(), 0xFFFC);
  EXPECT_TRUE(capture.Contains(u"[3]: Case 1: Ecc failed page at idx 5 when w/r(EccStatus=0x01)\n"));
  EXPECT_TRUE(capture.Contains(u"[3]: Case 2: Ecc failed page at idx 5 when read(EccStatus=0x01)\n"));
  EXPECT_FALSE(capture.Contains(u"idx 3 "));
  // The blocks after the failing one stay untested: no page is valid.
  EXPECT_TRUE(capture.Contains(u"[3]: [DoDetectStrongPageTbl] wValidPageCnt=0, wVerifyCount=40\n"));
  EXPECT_FALSE(capture.Contains(u"BlockIdx=2\n"));
  EXPECT_EQ(rig.Op(0x19), 2u * 40);
  for (const std::uint32_t n : kTestBlocks) EXPECT_TRUE(rig.Erased(n)) << n;
  EXPECT_EQ(rig.NativeErases(17), 2u);
  EXPECT_EQ(rig.NativeErases(34), 1u);  // only the final erase
}

TEST(DgInitStrongPageTest, APageHoldingDataBeforeTheTestFailsIt) {
  auto profile = sim::StandardProfile(8, 1);
  profile.defects.erase_keeps_data = {PartsOf(0)[0]};
  PageTestRig rig(profile);
  rig.drive->WithState([](sim::DriveState& s) {
    s.nand.Program(sim::PhysPage{sim::CurrentMap(s).NativeBlockParts(0)[0], 7}, 0, std::vector<std::uint8_t>(16, 0),
                   {});
  });
  platform::DebugCapture capture;
  EXPECT_EQ(rig.engine->DoDetectStrongPageTbl(), 0xFFFC);
  EXPECT_TRUE(capture.Contains(u"[3]: Case 1: Non-0xFF page at idx 7 when read(EccStatus=0x00)\n"));
  EXPECT_FALSE(capture.Contains(u"BlockIdx=1\n"));
  EXPECT_EQ(rig.Op(0x19), 39u);  // the page that held data is not written
}

TEST(DgInitStrongPageTest, EraseWriteAndReadFailures) {
  struct Case {
    const char* name;
    std::uint32_t bad_after_erases;  // the first test block's erases before it fails
    bool read_fails;
    std::uint16_t expected;
  };
  const Case cases[] = {
      {"erase", 0, false, 0xFFFE},
      {"write", 1, false, 0xFFFE},
      {"read", 99, true, 0xFFFD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto profile = sim::StandardProfile(8, 1);
    if (!c.read_fails) profile.defects.grown_bad = {sim::GrownBadBlock{PartsOf(0)[0], c.bad_after_erases}};
    PageTestRig rig(profile);
    if (c.read_fails) rig.host->DriveGoneAtCommand(rig.host->CommandCalls() + 2);  // the erase, then the read
    EXPECT_EQ(rig.engine->DoDetectStrongPageTbl(), c.expected);
  }
}

TEST(DgInitStrongPageTest, ManyBadColumnSectionsTurnTheTranslationOffFirst) {
  struct Case {
    std::uint8_t sections, ces;
    bool extended;
    std::uint8_t c8a8, c8a9;
  };
  const Case cases[] = {{8, 2, true, 0xDF, 0xFF}, {8, 2, false, 0xDF, 0xEF}, {4, 2, false, 0xFF, 0xFF}, {8, 1, false, 0xFF, 0xFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int{c.sections} << " x " << int{c.ces});
    PageTestRig rig;
    rig.Info().bBadColumnSectPerCE(c.sections);
    rig.Info().bmExtBadColumn(c.extended);
    rig.engine->m_bCENum = c.ces;
    rig.drive->WithState([](sim::DriveState& s) {
      s.memory.SetByte(2, 0xC8A8, 0xFF);
      s.memory.SetByte(2, 0xC8A9, 0xFF);
    });
    rig.host->StopAtProgressCall(1);  // the switch comes before the first page
    EXPECT_EQ(rig.engine->DoDetectStrongPageTbl(), 0xFFFF);
    rig.drive->WithState([&](sim::DriveState& s) {
      EXPECT_EQ(s.memory.Byte(2, 0xC8A8), c.c8a8);
      EXPECT_EQ(s.memory.Byte(2, 0xC8A9), c.c8a9);
    });
  }
}

// --- Repeat program ------------------------------------------------------------------

// User pages 0..7 and a configured repeat count of 3.
struct RepeatRig : PageTestRig {
  explicit RepeatRig(std::uint8_t limit = 0) : PageTestRig(Profile(limit)) {
    std::uint8_t* user = record->boot->group0[qv::kBootEntryUserPage];
    for (std::uint8_t i = 0; i < 8; ++i) user[2 * i] = 0, user[2 * i + 1] = i;
    user[16] = user[17] = 0xFF;
    Info().wUserPageNum(8);
    engine->m_bProgramCnt = 3;
  }
  static sim::FlashProfile Profile(std::uint8_t limit) {
    auto p = sim::StandardProfile(8, 1);
    p.defects.repeat_program_limit = limit;
    return p;
  }
};

TEST(DgInitRepeatProgramTest, ACountOfOneNeedsNoTest) {
  RepeatRig rig;
  rig.engine->m_bProgramCnt = 1;
  const auto commands = rig.host->CommandCalls();
  EXPECT_EQ(rig.engine->DoCheckRepeatProgramCnt(), 1);
  EXPECT_EQ(rig.host->CommandCalls(), commands);
  EXPECT_EQ(rig.engine->m_bProgramCnt, 1);
}

TEST(DgInitRepeatProgramTest, TheLimitOfTheFlashDecides) {
  struct Case {
    const char* name;
    std::uint8_t limit;
    int result;
    std::uint8_t count;
    std::uint64_t reads;  // a page that reads back wrong is read again
  };
  const Case cases[] = {
      {"no limit", 0, 0, 3, 4 * (8 + 8)},
      {"a limit above the count", 4, 0, 3, 4 * (8 + 8)},
      {"a limit equal to the count", 3, 0, 3, 4 * (8 + 8)},
      {"a limit below the count", 2, 1, 1, 4 * (8 + 16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RepeatRig rig(c.limit);
    platform::DebugCapture capture;
    const auto started = rig.clock.Now();
    EXPECT_EQ(rig.engine->DoCheckRepeatProgramCnt(), c.result);
    EXPECT_EQ(rig.engine->m_bProgramCnt, c.count);
    EXPECT_EQ(rig.Op(0x1B), 4u * (8 + 8 * 3));  // pass 0 once, pass 1 three times per page
    EXPECT_EQ(rig.Op(0x16), c.reads);
    // Native blocks 0-3: FS rows 0 and 1, both planes, erased after each pass.
    for (const std::uint16_t row : {0, 1})
      for (const std::uint8_t plane : {0, 1}) EXPECT_EQ(rig.Erases(sim::PhysBlock{0, plane, row}), 2u);
    EXPECT_EQ(rig.Erases(sim::PhysBlock{0, 0, 2}), 0u);
    EXPECT_EQ(rig.clock.Now() - started >= std::chrono::seconds(32), c.result == 1);
    EXPECT_TRUE(capture.Contains(c.result == 1 ? u"[3]: [DoCheckRepeatProgramCnt] Good page count = 0x0000\n"
                                               : u"[3]: [DoCheckRepeatProgramCnt] Good page count = 0x0008\n"));
    EXPECT_TRUE(capture.Contains(u"[3]: [DoCheckRepeatProgramCnt] Test program count = 03\n"));
    EXPECT_TRUE(capture.Contains(c.result == 1 ? u"[3]: [DoCheckRepeatProgramCnt] Program count = 01\n"
                                               : u"[3]: [DoCheckRepeatProgramCnt] Program count = 03\n"));
  }
}

TEST(DgInitRepeatProgramTest, WithoutATestedBlockTheCountFallsBackToOne) {
  struct Case {
    const char* name;
    bool no_good_block;
    std::uint16_t pages;
  };
  for (const Case& c : {Case{"no good block in the first group", true, 8}, Case{"no page to test", false, 0}}) {
    SCOPED_TRACE(c.name);
    RepeatRig rig;  // a flash that would keep the repeated programs
    if (c.no_good_block) std::fill_n(rig.engine->m_pstVxBitTbl->pbTbl, rig.engine->m_nVxTblBytes, 0xFF);
    rig.Info().wUserPageNum(c.pages);
    EXPECT_EQ(rig.engine->DoCheckRepeatProgramCnt(), 1);
    EXPECT_EQ(rig.engine->m_bProgramCnt, 1);
    EXPECT_EQ(rig.Op(0x1B), 0u);
  }
}

TEST(DgInitRepeatProgramTest, BadBlocksAndTheOtherGroupsPlaneAreSkipped) {
  struct Case {
    const char* name;
    bool two_groups;
    std::vector<sim::PhysBlock> tested;
  };
  const Case cases[] = {
      // Native 1 is bad: 0, 2, 3 and 4.
      {"one group", false, {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 0, 2}}},
      // Group order 1 of two: the odd native blocks 1, 3, 5, 7 but not bad 1.
      {"two groups", true, {{0, 1, 1}, {0, 1, 2}, {0, 1, 3}, {0, 1, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RepeatRig rig;
    SetBit(rig.engine->m_pstVxBitTbl->pbTbl, 1);
    if (c.two_groups) {
      rig.Info().bmTwoGroup(1);
      rig.Info().bGroupOrder(1);
    }
    EXPECT_EQ(rig.engine->DoCheckRepeatProgramCnt(), 0);
    for (const sim::PhysBlock& b : c.tested) EXPECT_EQ(rig.Erases(b), 2u) << int{b.plane} << " " << b.block;
    EXPECT_EQ(rig.Erases(sim::PhysBlock{0, 1, 0}), 0u);  // native 1
    EXPECT_EQ(rig.Op(0x13), 8u);
  }
}

}  // namespace
