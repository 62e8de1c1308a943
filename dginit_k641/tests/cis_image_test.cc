// The option bytes of the CIS image: the switches, the initial bytes, the tool
// and station variants, the SDR adjustment and the bytes of the MP settings.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "cis_fixture.h"
#include "platform/debug_output.h"

namespace {

using dginit_k641::testing::CisRig;
namespace so = dginit_k641::sort_out;

qv::BootInfo Info(CisRig& rig) { return rig.Info(); }

// Cache operation is bits 3 and 4 of byte 0, and only an argument of 1 turns it on. Bit 4 drops
// out when DisaleCacheProgram is set or when bit 4 of the sort-out byte kFlags1E is set, so 0x18
// shrinks to 0x08. With m_bVXExtIntMode at 2 both bits end up clear, whatever the argument. The
// remaining bits of byte 0 survive: switching off turns 0xFF into 0xE7.
TEST(DgInitCisSwitchTest, CacheOperation) {
  struct Case {
    const char* what;
    int on;
    std::uint8_t ext_int;
    int disable_program;
    std::uint8_t flags_1e;
    std::uint8_t before, after;
  };
  // The 0x10 and 0xEF rows are complements: the first sets only bit 4 of kFlags1E and the second
  // sets the other seven, so together they show that bit 4 alone decides.
  const std::vector<Case> cases = {
      {"on", 1, 1, 0, 0x00, 0x00, 0x18},
      {"on, program disabled", 1, 1, 1, 0x00, 0x00, 0x08},
      {"on, sort-out without program", 1, 1, 0, 0x10, 0x00, 0x08},
      {"on, other sort-out bits", 1, 1, 0, 0xEF, 0x00, 0x18},
      {"on, 2-way ext-int", 1, 2, 0, 0x00, 0x00, 0x00},
      {"off", 0, 1, 0, 0x00, 0xFF, 0xE7},
      {"only 1 is on", 2, 1, 0, 0x00, 0x18, 0x00},
      {"off, 2-way ext-int", 0, 2, 0, 0x00, 0x18, 0x00},
  };
  // One rig serves the whole table, so each pass must set again each input it depends on; a value
  // left over from the row before would decide the next result.
  CisRig rig;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rig.engine->m_bVXExtIntMode = c.ext_int;
    rig.engine->DisaleCacheProgram = c.disable_program;
    rig.engine->SortOut().SetByte(so::kFlags1E, c.flags_1e);
    rig.cis()[0] = c.before;
    // Bits 0 and 1 of byte 1 are set in both directions of the switch. Starting at 0x40 shows that
    // they are added with OR: 0x40 becomes 0x43 and bit 6 stays.
    rig.cis()[1] = 0x40;
    rig.engine->TurnOnOffCISCacheOperation(c.on);
    EXPECT_EQ(rig.cis()[0], c.after);
    EXPECT_EQ(rig.cis()[1], 0x43);
  }
}

// The two low bits of byte 0 are a pair of which exactly one is set afterwards: bit 1 for on, bit
// 0 for off. The upper six bits stay, so 0xFD turned on gives 0xFE, and 0xFE turned off gives
// 0xFD.
TEST(DgInitCisSwitchTest, MultiPlaneOperation) {
  struct Case {
    int on;
    std::uint8_t before, after;
  };
  // As with the cache switch, only 1 means on; 2 and -1 take the off path. The last row starts at
  // 0x00 to show that off sets bit 0 itself and does not just clear bit 1.
  const std::vector<Case> cases = {{1, 0x01, 0x02}, {1, 0xFD, 0xFE}, {0, 0x02, 0x01}, {2, 0xFE, 0xFD}, {-1, 0x00, 0x01}};
  CisRig rig;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.on);
    rig.cis()[0] = c.before;
    rig.engine->TurnOnOffCISMultiPlaneOperation(c.on);
    EXPECT_EQ(rig.cis()[0], c.after);
  }
}

// Byte 12 loses only bit 0, while bytes 26 and 27 are replaced whole. Byte 27 depends on the flash
// that the part code in the MP file name selects: 0x22 for the two codes DE47 and DF49, 0x11 for
// the plain one.
TEST(DgInitCisImageTest, Initialisation) {
  struct Case {
    const char16_t* mp_bin;
    std::uint8_t b27;
  };
  for (const Case& c : {Case{u"MP_58201XYZ.bin", 0x11}, Case{u"MP_58201DE47.bin", 0x22},
                        Case{u"MP_58201DF49.bin", 0x22}}) {
    SCOPED_TRACE(platform::ToUtf8(c.mp_bin));
    CisRig rig(0x10, c.mp_bin);
    // With all bits set beforehand, a cleared bit shows up: byte 12 goes from 0xFF to 0xFE. An
    // image of zeros could not tell a cleared bit from one that was never touched.
    std::fill(rig.record->cis.begin(), rig.record->cis.end(), 0xFF);
    rig.engine->DoCISInitialization();
    EXPECT_EQ(rig.cis()[12], 0xFE);
    EXPECT_EQ(rig.cis()[26], 0x01);
    EXPECT_EQ(rig.cis()[27], c.b27);
    // Both pulse widths reach the controller.
    const auto [cmd, rw] = rig.drive->WithState([](sim::DriveState& s) {
      // The controller's memory has the pair in the opposite order to the image: 0xC82C takes the
      // value of byte 27 and 0xC82D that of byte 26. Both are read under one WithState call.
      return std::pair{s.memory.Byte(2, 0xC82C), s.memory.Byte(2, 0xC82D)};
    });
    EXPECT_EQ(cmd, c.b27);
    EXPECT_EQ(rw, 0x01);
  }
}

// Byte 26 ends at 0x01, or at 0x11 when the pulse test runs and fails; byte 27 ends at 0x22 in
// each row. Bytes 54 to 58 are written only if the flash is naturally DDR and the low digit of the
// card mode is 4 or 5. The plain row with 0x14 and the natural DDR row with 0x13 each miss one of
// the two conditions.
TEST(DgInitCisImageTest, SdrMode) {
  struct Case {
    const char* what;
    const char16_t* mp_bin;
    bool nature_ddr;
    std::uint8_t card_mode0;
    int test_result;  // -1: the pulse test is not expected to run; -2: the engine's own test runs
    std::uint8_t b26;
    bool ddr_bytes;
  };
  const std::vector<Case> cases = {
      {"plain flash", u"MP_58201XYZ.bin", false, 0x14, -1, 0x01, false},
      {"N18, pulse test passes", u"MP_58201DE1E.bin", false, 0x10, 1, 0x01, false},
      {"N18, pulse test fails", u"MP_58201DE1E.bin", false, 0x10, 0, 0x11, false},
      {"N28, pulse test fails", u"MP_58201DE1H.bin", false, 0x10, 0, 0x11, false},
      // The engine's own test, here with no CE group to test on: it fails.
      {"N18, the engine's test", u"MP_58201DE1E.bin", false, 0x10, -2, 0x11, false},
      {"natural DDR, type 4", u"MP_58201XYZ.bin", true, 0x14, -1, 0x01, true},
      {"natural DDR, type 5", u"MP_58201XYZ.bin", true, 0x25, -1, 0x01, true},
      {"natural DDR, type 3", u"MP_58201XYZ.bin", true, 0x13, -1, 0x01, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CisRig rig(c.card_mode0, c.mp_bin);
    if (c.nature_ddr) {
      static constexpr std::uint8_t kId[6] = {0x98, 0x3C, 0x98, 0xB3, 0x76, 0xF2};
      // The ID is planted in the engine after it is built, so it must be in place before
      // AdjustCISSettingForSDRMode runs. Without it the three natural DDR rows would behave like
      // the plain flash.
      std::copy_n(kId, 6, rig.engine->m_bFlashID);  // the flash-ID reply
    }
    std::fill(rig.record->cis.begin(), rig.record->cis.end(), 0xEE);
    int tests = 0;
    if (c.test_result == -2) {
      // The hook stays empty in this row, so the engine falls back on its own pulse test.
      rig.engine->m_bVXExtIntMode = 2;
    } else {
      // The hook replaces the engine's pulse test, returns the row's result and counts its calls.
      // It holds references to locals of this pass, so it must not be called after the pass ends;
      // the rig, with its engine, lives just as long.
      rig.engine->m_fnTestRWPulseWidth = [&] {
        ++tests;
        return c.test_result;
      };
    }
    rig.engine->AdjustCISSettingForSDRMode();
    EXPECT_EQ(rig.cis()[26], c.b26);
    EXPECT_EQ(rig.cis()[27], 0x22);
    // The count sees only the hook. It is 0 for -1, where no test may run, and also for -2, where
    // the engine's own test runs without passing through the hook.
    EXPECT_EQ(tests, c.test_result < 0 ? 0 : 1);
    const std::vector<std::uint8_t> bytes(rig.cis() + 54, rig.cis() + 59);
    const std::vector<std::uint8_t> ddr = {0x80, 0x01, 0x00, 0x00, 0x00};
    // When the five bytes are not due, the whole run must still hold the 0xEE fill, so a partial
    // write fails too.
    EXPECT_EQ(bytes, c.ddr_bytes ? ddr : std::vector<std::uint8_t>(5, 0xEE));
  }
}

// Each delay goes into two neighbouring bytes, U2 into 14 and 15 and U3 into 28 and 29. The two
// values differ so that a mix-up of the pairs would show.
TEST(DgInitCisImageTest, DqsDelays) {
  CisRig rig;
  rig.engine->AdjustU2CISDQSDelay(0x1C);
  rig.engine->AdjustU3CISDQSDelay(0x2D);
  EXPECT_EQ(rig.cis()[14], 0x1C);
  EXPECT_EQ(rig.cis()[15], 0x1C);
  EXPECT_EQ(rig.cis()[28], 0x2D);
  EXPECT_EQ(rig.cis()[29], 0x2D);
}

// The tool variant: cache and DDR by the sort-out, the tool's clock bytes.
TEST(DgInitCisImageTest, ToolVariant) {
  // Bit 1 of attr asks for cache and bit 5 for DDR. If sort-out byte 0x9E5 is 0, the cache request
  // is dropped: attr 0x22 becomes 0x20, byte 0 loses 0x18, and byte 1 gets 0x03 from the cache
  // switch. The clock code in 0x9D3 matters only under DDR: 3 gives 21 and 118 in bytes 29 and 39,
  // 2 gives 39 and 84. The SDR row also has code 3, yet keeps 0xEE in both.
  struct Case {
    const char* what;
    std::uint8_t cache_allowed, clock, attr;
    std::uint8_t attr_after, b0, b1, b3, b29, b39, dummy, fs0;
    const char16_t* trace;  // null: no clock trace
  };
  const std::vector<Case> cases = {
      {"DDR at 192 MHz, no cache", 0, 3, 0x22, 0x20, 0x80, 0x03, 0x01, 21, 118, 68, 0x10,
       u"[3]: [DoSetDIDeroCIS] YDIDero clock rate is 192MHz\n"},
      {"DDR at 125 MHz, cache", 1, 2, 0x22, 0x22, 0x98, 0x00, 0x01, 39, 84, 68, 0x10,
       u"[3]: [DoSetDIDeroCIS] YDIDero clock rate is 125MHz\n"},
      {"SDR", 1, 3, 0x02, 0x02, 0x98, 0x00, 0x00, 0xEE, 0xEE, 0xAA, 0x18, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CisRig rig(0x18);
    rig.folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
    // The rig's constructor has already built an engine, so a second one is built once the
    // settings file exists. The clock trace checked below needs logging on.
    rig.engine = rig.MakeFor(0x18);
    // The records go to whichever engine the rig holds at that moment, so this has to follow the
    // rebuild.
    rig.Configure();
    const qv::BootInfo b = Info(rig);
    b.bOpt_Card_Mode()[0] = 0x01;  // DDR interface: no SDR adjustment
    b.bDDRDummyCycle(0xAA);
    // The fill must come before the single bytes set below it, or it would wipe them. Bytes that
    // stay 0xEE are the ones this variant must not write, among them 15, 19 and 27, which the
    // station variant can set.
    std::fill(rig.record->cis.begin(), rig.record->cis.end(), 0xEE);
    // Byte 0 starts with both cache bits on, so 0x80 in the first row proves that they were
    // cleared, and 0x98 in the others that they were left alone while bit 7 was added.
    rig.cis()[0] = 0x18;
    rig.cis()[1] = 0x00;
    rig.cis()[3] = 0x00;
    rig.cis()[31] = 0xFF;
    // This flag selects between the two variants of DoSetDIDeroCIS: 1 here for the tool, 0 in the
    // station test.
    rig.engine->m_bIsYDIDero = 1;
    rig.engine->m_bFinishedProduct = 1;
    rig.engine->m_stOnePassAttr = c.attr;
    rig.engine->SortOut().SetByte(0x9E5, c.cache_allowed);
    rig.engine->SortOut().SetByte(0x9D3, c.clock);
    platform::DebugCapture capture;
    rig.engine->DoSetDIDeroCIS();
    const std::uint8_t* cis = rig.cis();
    EXPECT_EQ(rig.engine->m_stOnePassAttr, c.attr_after);
    EXPECT_EQ(cis[0], c.b0);
    EXPECT_EQ(cis[1], c.b1);
    EXPECT_EQ(cis[3], c.b3);
    EXPECT_EQ(cis[5], 50);
    EXPECT_EQ(cis[15], 0xEE);
    EXPECT_EQ(cis[19], 0xEE);
    EXPECT_EQ(cis[22], 0x33);
    EXPECT_EQ(cis[23], 0x33);
    EXPECT_EQ(cis[27], 0xEE);
    EXPECT_EQ(cis[29], c.b29);
    EXPECT_EQ(cis[31], 0xEF);  // finished: bit 4 cleared
    EXPECT_EQ(cis[39], c.b39);
    EXPECT_EQ(cis[47], 197);
    EXPECT_EQ(b.bDDRDummyCycle(), c.dummy);
    // The card mode starts at 0x18 from the rig. DDR clears bit 3 and leaves 0x10; SDR keeps 0x18.
    EXPECT_EQ(b.bFS_Card_Mode()[0], c.fs0);
    EXPECT_EQ(capture.Count(u"clock rate is"), c.trace != nullptr ? 1u : 0u);
    if (c.trace != nullptr) {
      EXPECT_TRUE(capture.Contains(c.trace));
    }
  }
}

// The station variant: log count, DQS calibration by the PHY kind, copy-back.
TEST(DgInitCisImageTest, StationVariant) {
  // The DQS value lands in byte 29 for PHY kind 4 and in byte 15 for kind 0. Another kind, or a
  // DQS value of 0, writes neither byte and traces nothing. Unlike the direct delay calls tested
  // above, the calibration cases are checked on one byte each.
  struct Case {
    const char* what;
    const char16_t* mp_bin;
    int skip_flag, finished;
    std::uint8_t dqs, phy_kind, ce, revision, opt0;
    std::uint8_t b15, b26, b27, b29, b31;
    bool internal_cb;
    const char16_t* trace;
  };
  // Internal copy-back is expected in two rows only: bit 6 of the skip flag, and the B27A part on
  // 2 CEs. The two B27B rows stay external, one with revision 16 on 2 CEs and one with revision 0
  // on a single CE.
  const std::vector<Case> cases = {
      {"U3 calibration", u"MP_58201XYZ.bin", 0, 0, 0x1B, 4, 1, 0, 0x01, 0xEE, 0xEE, 0xEE, 0x1B, 0xFF, false,
       u"[3]: [DoSetDIDeroCIS] Set DQSDelayAccess_U3 as 0x1B by DQS callibration\n"},
      {"U2 calibration", u"MP_58201XYZ.bin", 0, 1, 0x1B, 0, 1, 0, 0x01, 0x1B, 0xEE, 0xEE, 0xEE, 0xEF, false,
       u"[3]: [DoSetDIDeroCIS] Set DQSDelayAccess_U2 as 0x1B by DQS callibration\n"},
      {"other PHY kind", u"MP_58201XYZ.bin", 0, 1, 0x1B, 2, 1, 0, 0x01, 0xEE, 0xEE, 0xEE, 0xEE, 0xEF, false,
       nullptr},
      {"no calibration", u"MP_58201XYZ.bin", 0, 1, 0x00, 4, 1, 0, 0x01, 0xEE, 0xEE, 0xEE, 0xEE, 0xEF, false,
       nullptr},
      {"skip flag bit 6", u"MP_58201XYZ.bin", 0x40, 1, 0, 0, 1, 0, 0x01, 0xEE, 0xEE, 0xEE, 0xEE, 0xEF, true,
       nullptr},
      {"BiCS3", u"MP_58201DE47.bin", 0, 1, 0, 0, 1, 0, 0x01, 0xEE, 0xEE, 0x22, 0xEE, 0xEF, false, nullptr},
      {"SDR interface", u"MP_58201XYZ.bin", 0, 1, 0, 0, 1, 0, 0x08, 0xEE, 0x01, 0x22, 0xEE, 0xEF, false,
       nullptr},
      {"B27A on 2 CEs", u"MP_58201DF1F.bin", 0, 1, 0, 0, 2, 0, 0x01, 0xEE, 0xEE, 0xEE, 0xEE, 0xEF, true,
       nullptr},
      {"B27B, revision 16", u"MP_58201DF1G.bin", 0, 1, 0, 0, 2, 16, 0x01, 0xEE, 0xEE, 0xEE, 0xEE, 0xEF,
       false, nullptr},
      {"B27B on 1 CE", u"MP_58201DF1G.bin", 0, 1, 0, 0, 1, 0, 0x01, 0xEE, 0xEE, 0xEE, 0xEE, 0xEF, false,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CisRig rig;
    rig.folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
    rig.engine = rig.MakeFor(0x10, 2, 2, c.mp_bin);
    // Byte 19 has room for eight bits, so 0x106 must be stored as 0x06.
    rig.tbl.MaxLogCnt = 0x106;  // the low byte counts
    rig.Configure();
    const qv::BootInfo b = Info(rig);
    b.bOpt_Card_Mode()[0] = c.opt0;
    b.bSpecialCaseFlag(0x00);
    b.bDgDebugInfo1(0x01);
    std::fill(rig.record->cis.begin(), rig.record->cis.end(), 0xEE);
    // The fill 0xEE already has bits 1 and 2 set, so copy-back setting them in byte 13 would go
    // unseen; the byte starts at 0 instead. Bytes 3 and 12 keep the fill because there copy-back
    // clears bits: 0xEE becomes 0xE6 and 0xEA.
    rig.cis()[13] = 0x00;
    rig.cis()[31] = 0xFF;
    CDgInitK641& e = *rig.engine;
    e.m_bIsYDIDero = 0;
    e.m_bSkipDgFlag = c.skip_flag;
    e.m_bFinishedProduct = c.finished;
    e.m_bDQSDelay = c.dqs;
    e.m_bUsbPhyKind = c.phy_kind;
    e.m_bCENum = c.ce;
    e.m_bCtrlRevision = c.revision;
    platform::DebugCapture capture;
    e.DoSetDIDeroCIS();
    const std::uint8_t* cis = rig.cis();
    // Bytes 0, 5 and 39 belong to the tool variant and must keep the fill here. Byte 47 is written
    // by both variants, with 201 here and 197 there.
    EXPECT_EQ(cis[0], 0xEE);
    EXPECT_EQ(cis[5], 0xEE);
    EXPECT_EQ(cis[15], c.b15);
    EXPECT_EQ(cis[19], 0x06);
    EXPECT_EQ(cis[22], 0x33);
    EXPECT_EQ(cis[23], 0x33);
    EXPECT_EQ(cis[26], c.b26);
    EXPECT_EQ(cis[27], c.b27);
    EXPECT_EQ(cis[29], c.b29);
    EXPECT_EQ(cis[31], c.b31);
    EXPECT_EQ(cis[39], 0xEE);
    EXPECT_EQ(cis[47], 201);
    // A drive that is not finished gets bit 6 added, 0x01 to 0x41, and keeps bit 4 of byte 31. A
    // finished one is the reverse: the flag byte stays and byte 31 drops to 0xEF.
    EXPECT_EQ(b.bDgDebugInfo1(), c.finished != 0 ? 0x01 : 0x41);
    // Internal copy-back: the flag bit, byte 3 bit 3 and byte 12 bit 2 clear,
    // byte 13 bits 1 and 2 set.
    EXPECT_EQ(b.bSpecialCaseFlag(), c.internal_cb ? 0x02 : 0x00);
    EXPECT_EQ(cis[3], c.internal_cb ? 0xE6 : 0xEE);
    EXPECT_EQ(cis[12], c.internal_cb ? 0xEA : 0xEE);
    EXPECT_EQ(cis[13], c.internal_cb ? 0x06 : 0x00);
    EXPECT_EQ(capture.Count(u"DQSDelayAccess"), c.trace != nullptr ? 1u : 0u);
    if (c.trace != nullptr) {
      EXPECT_TRUE(capture.Contains(c.trace));
    }
  }
}

// --- Bytes of the MP settings -----------------------------------------------------

TEST(DgInitCisOptionTest, LedBytes) {
  // Byte 45 follows the frequency: 8, 15, 31 and 62 for 0 to 3, and untouched for 4 and -1. Bytes
  // 41 and 44 follow the idle mode, as frequencies 0 and 4, both with idle 0, give the same 0 and
  // 2 there. Idle 4 leaves both at 0xEE. Byte 46 is 100 in each row.
  struct Case {
    std::int32_t frequency;
    std::uint8_t idle;
    std::uint8_t b41, b42, b43, b44, b45;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, 0, 0, 2, 8},    {1, 1, 1, 0, 0, 2, 15},     {2, 2, 0, 0, 0, 0, 31},
      {3, 3, 3, 1, 70, 0xEE, 62}, {4, 0, 0, 0, 0, 2, 0xEE}, {-1, 4, 0xEE, 0, 0, 0xEE, 0xEE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frequency);
    CisRig rig;
    std::fill(rig.record->cis.begin(), rig.record->cis.end(), 0xEE);
    rig.setting.LEDFrequency = c.frequency;
    rig.setting.LEDIdle = c.idle;
    // No partition type has the value 99, so the LUN attribute bytes stay out of this test. The
    // tests below use it for the same reason.
    rig.setting.PartitionType = 99;
    rig.Configure();
    rig.engine->DoUpdateCISOption();
    const std::vector<std::uint8_t> led(rig.cis() + 41, rig.cis() + 47);
    EXPECT_EQ(led, (std::vector<std::uint8_t>{c.b41, c.b42, c.b43, c.b44, c.b45, 100}));
  }
}

// Byte 60 is the page count times 7/4, rounded up, then divided by 512, rounded up again. Byte 59
// is byte 60 divided by the sectors per page, also rounded up. With two groups the larger result
// counts.
TEST(DgInitCisOptionTest, PageCounts) {
  struct Case {
    const char* what;
    std::uint16_t user_pages;
    std::uint8_t sectors;
    bool two_groups;
    std::uint16_t group1_pages;
    std::uint8_t b59, b60;
  };
  // The first row sets group 1 to 3072 pages although there is only one group. If those pages were
  // counted, byte 60 would be 11 and not 7.
  const std::vector<Case> cases = {
      // ceil(ceil(7 x 2000 / 4) / 512) = ceil(3500 / 512) = 7; ceil(7 / 4) = 2
      {"one group", 2000, 4, false, 0x0C00, 2, 7},
      // 1152 pages: 2016 / 512 -> 4; 16 sectors -> 1
      {"one group, 16 sectors", 1152, 16, false, 0, 1, 4},
      // group 1: 3072 pages: 5376 / 512 -> 11, the larger; ceil(11 / 4) = 3
      {"two groups, group 1 larger", 2000, 4, true, 0x0C00, 3, 11},
      {"two groups, group 0 larger", 2000, 4, true, 0x0100, 2, 7},
      // A page without sectors leaves byte 59 instead of dividing by zero.
      {"no sectors", 2000, 0, false, 0, 0xEE, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CisRig rig;
    const qv::BootInfo b = Info(rig);
    b.wUserPageNum(c.user_pages);
    b.bSectorPerPage(c.sectors);
    b.bmTwoGroup(c.two_groups ? 1 : 0);
    // Group 1's user pages sit at +24; the plane page count at +22 is a decoy.
    rig.engine->m_pbExtCrdMod[22] = 0x7F;
    // The counts are stored high byte first. The decoy reads as 0x7FFF, which would give 57343 /
    // 512, rounded up to 112, in byte 60, far from any expected value.
    rig.engine->m_pbExtCrdMod[23] = 0xFF;
    rig.engine->m_pbExtCrdMod[24] = static_cast<std::uint8_t>(c.group1_pages >> 8);
    rig.engine->m_pbExtCrdMod[25] = static_cast<std::uint8_t>(c.group1_pages);
    std::fill(rig.record->cis.begin(), rig.record->cis.end(), 0xEE);
    rig.setting.PartitionType = 99;
    rig.Configure();
    rig.engine->DoUpdateCISOption();
    EXPECT_EQ(rig.cis()[59], c.b59);
    EXPECT_EQ(rig.cis()[60], c.b60);
  }
}

// Byte 18 takes MaxLogCnt and is the upper limit for bytes 9 and 19. A first strong page below 4
// replaces byte 9 with that number minus 1, so 3 gives 2. From 4 on byte 9 keeps its value,
// capped: 9 becomes 6, while 4 stays 4. Byte 19 is only capped.
TEST(DgInitCisOptionTest, LogBlockBytes) {
  struct Case {
    std::uint8_t first_strong, b9_before, b19_before;
    std::uint8_t b9, b19;
  };
  const std::vector<Case> cases = {
      {0, 0xEE, 10, 6, 6},  // 0 - 1 = 255, capped at byte 18
      {3, 0xEE, 3, 2, 3},
      {4, 9, 6, 6, 6},
      {5, 4, 0, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.first_strong));
    CisRig rig;
    Info(rig).bFirstStrongPageNum(c.first_strong);
    rig.tbl.MaxLogCnt = 6;
    rig.setting.PartitionType = 99;
    rig.Configure();
    rig.cis()[9] = c.b9_before;
    rig.cis()[19] = c.b19_before;
    rig.engine->DoUpdateCISOption();
    EXPECT_EQ(rig.cis()[18], 6);
    EXPECT_EQ(rig.cis()[9], c.b9);
    EXPECT_EQ(rig.cis()[19], c.b19);
  }
}

// Bits 4 and 5 of byte 37 are set and bit 3 is cleared in each row that has them otherwise, so
// 0x08 becomes 0x30. Bit 0 is only ever added, by the hidden area. Bit 7 needs write protect and
// is expected on 2 CEs but not on 4, where even a bit set beforehand is cleared.
TEST(DgInitCisOptionTest, HiddenAreaAndWriteProtect) {
  struct Case {
    const char* what;
    std::int32_t hidden, write_protect;
    std::uint8_t ce, before, after;
  };
  const std::vector<Case> cases = {
      {"plain", 0, 0, 1, 0x08, 0x30},
      {"hidden area", 1, 0, 1, 0x08, 0x31},
      {"the host's bit 0 stays", 0, 0, 1, 0x01, 0x31},
      {"write protect, 2 CEs", 0, 1, 2, 0x00, 0xB0},
      {"write protect, 4 CEs", 0, 1, 4, 0x80, 0x30},
      {"no write protect", 0, 0, 2, 0x80, 0x30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CisRig rig;
    rig.record->info->nHWWriteProtect = c.write_protect;
    // The engine is rebuilt so that it starts with the row's write-protect switch already in the
    // record.
    rig.engine = rig.MakeFor(0x10);
    rig.engine->m_bCENum = c.ce;
    rig.setting.EnableHiddenArea = c.hidden;
    rig.setting.PartitionType = 99;
    rig.Configure();
    rig.cis()[37] = c.before;
    rig.engine->DoUpdateCISOption();
    EXPECT_EQ(rig.cis()[37], c.after);
  }
}

// Bytes 32-35 and 37 for every partition type, with LUN 0 and 2 HDD, LUN 1 and 2
// read-only; P bytes start as `fill`, byte 32 as 0xEE and byte 37 as 0.
TEST(DgInitCisOptionTest, LunAttributes) {
  // Fills of 0xFF and 0x00 separate written bits from kept ones. Type 0 turns them into 0xB9 and
  // 0x09, so bits 4, 5 and 7 of byte 33 are kept and the other five are written.
  struct Case {
    std::int32_t type, security;
    const char16_t* password;
    std::uint8_t fill;
    std::uint8_t b32, p0, p1, p2, b37;
  };
  // Security mode 1 sets bit 2 of byte 37 for types 3, 6 and 7 and lowers byte 32 by one, for
  // example from 2 to 1 for type 6. Under type 3, bit 7 of byte 34 follows the password and not
  // the fill: 0x4C with one, 0xCC without. Type 8 matches nothing, so bytes 32 to 35 stay and
  // security has no effect.
  const std::vector<Case> cases = {
      {0, 0, u"pw", 0xFF, 0x00, 0xB9, 0xFF, 0xFF, 0x30},
      {0, 0, u"pw", 0x00, 0x00, 0x09, 0x00, 0x00, 0x30},
      {1, 0, u"pw", 0xFF, 0x00, 0xBB, 0xFF, 0xFF, 0x30},
      {2, 0, u"pw", 0x00, 0x01, 0x39, 0xBC, 0x00, 0x30},
      {2, 0, u"pw", 0xFF, 0x01, 0xB9, 0xBC, 0xFF, 0x30},
      {3, 0, u"pw", 0xFF, 0x01, 0xB9, 0x4C, 0xFF, 0x30},
      {3, 1, u"", 0x00, 0x00, 0x39, 0xCC, 0x00, 0x34},
      {4, 0, u"pw", 0xFF, 0x01, 0xBB, 0xBC, 0xFF, 0x30},
      {5, 0, u"pw", 0x00, 0x01, 0x0A, 0x4C, 0x00, 0x30},
      {6, 0, u"pw", 0x00, 0x02, 0x09, 0x0C, 0x4D, 0x30},
      {6, 1, u"", 0xFF, 0x01, 0xB9, 0xBC, 0xFD, 0x34},
      {7, 1, u"pw", 0x00, 0x01, 0x0A, 0x0C, 0x45, 0x34},
      {7, 0, u"", 0xFF, 0x02, 0xBF, 0xBC, 0xFD, 0x30},
      {8, 1, u"", 0xFF, 0xEE, 0xFF, 0xFF, 0xFF, 0x30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " security " << c.security << " fill " << int{c.fill});
    CisRig rig;
    rig.setting.PartitionType = c.type;
    rig.setting.SecurityMode = c.security;
    rig.setting.Lun0HDDType = 1;
    rig.setting.Lun2HDDType = 1;
    rig.setting.Lun1ReadOnly = 1;
    rig.setting.Lun2ReadOnly = 1;
    SetConfigSettingText(rig.setting, CONFIG_SETTING_TEXT(Password), c.password);
    rig.Configure();
    rig.cis()[32] = 0xEE;
    std::fill_n(rig.cis() + 33, 3, c.fill);
    rig.cis()[37] = 0x00;
    rig.engine->DoUpdateCISOption();
    const std::vector<std::uint8_t> got = {rig.cis()[32], rig.cis()[33], rig.cis()[34], rig.cis()[35], rig.cis()[37]};
    EXPECT_EQ(got, (std::vector<std::uint8_t>{c.b32, c.p0, c.p1, c.p2, c.b37}));
  }
}

TEST(DgInitCisOptionTest, NothingWithoutTheSettingsBlock) {
  CisRig rig;
  std::fill(rig.record->cis.begin(), rig.record->cis.end(), 0xEE);
  rig.config.pstConfigSetting = nullptr;
  // The records are handed over directly, with only the settings pointer null. Each of the three
  // builders must then return without writing a byte, so the whole image is still 0xEE.
  rig.engine->DoSetConfigParam(&rig.config);
  rig.engine->DoUpdateCISOption();
  rig.engine->DoUpdateDefCISInquiry();
  rig.engine->DoUpdateDefCISDescriptor();
  EXPECT_TRUE(std::all_of(rig.record->cis.begin(), rig.record->cis.end(), [](std::uint8_t v) { return v == 0xEE; }));
}

}  // namespace
