// The DDR and cache decision on a simulated drive: which detections run, what
// they decide, the ReMP take-over, and the bad-column format each outcome leaves
// in the controller and the boot buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "block_mode_rig.h"
#include "platform/debug_output.h"

namespace {

using dginit_k641::testing::BlockModeRig;
using dginit_k641::testing::Bytes;
using dginit_k641::testing::LoggedCommand;

constexpr std::uint8_t kInterface = 0x20, kBCExist = 0x04, kCacheEnable = 0x02;

sim::FlashProfile ProfileOf(std::uint8_t maker) {
  auto p = sim::StandardProfile(8, 1);
  p.interface_maker = maker;
  return p;
}

// The block-mode drive with ECC mode 3 at initialisation and in the sort-out, the
// one-byte bad-column format, the flash of `maker` in SDR mode. The bad-column
// table ends each section at once; its other entries, its type bits and BootInfo
// 432-445 carry patterns, so the commit of either format shows.
struct DecisionRig : BlockModeRig {
  explicit DecisionRig(std::uint8_t maker = 2, bool three_d = false, const char* bin = "MP.bin")
      : BlockModeRig(ProfileOf(maker), static_cast<std::uint8_t>((three_d ? 0x40 : 0x10) | maker), bin,
                     [](const qv::BootInfo& b) {
                       b.bmECCMode(3);
                       b.bVX_SectorPerPage(b.bSectorPerPage());
                       b.bVX_Plane(1);
                       b.bBadColumnSectPerCE(2);
                       b.bOpt_Card_Mode()[0] = 0xF0;
                       b.bOpt_Card_Mode()[1] = 0;
                       b.bDDRDummyCycle(0);
                     }) {
    for (std::size_t i = 0; i < 14; ++i) m_boot()[432 + i] = static_cast<std::uint8_t>(0x10 + i);
    record->cis[15] = 0x3A;
    record->cis[29] = 0x5B;
    record->info->bCisOption66 = 10;
    engine->m_bDieMask = 0xFE;
    engine->m_bInitECCMode = 3;
    engine->m_nSectorTestErr = 1;  // the sector check has tests of its own
    const auto t = engine->SortOut();
    t.SetByte(0x814, 3);
    t.SetByte(0x81C, 0x80);  // the one-byte bad-column format in use
    for (std::size_t i = 0; i < 0x2000; ++i) t.SetByte(0x4000 + i, 0);
    for (std::size_t i = 0; i < 2048; ++i) t.SetByte(0x1700 + i, static_cast<std::uint8_t>(i * 7 + 3));
    for (std::size_t s = 0; s < 8; ++s) t.SetBe16(0x1700 + 2 * s, 0xFF7F);
    for (std::size_t i = 0; i < 256; ++i) t.SetByte(0x1F00 + i, static_cast<std::uint8_t>(0xC0 + i));
    one_byte.assign(engine->m_bSortOutBuf + 0x1700, engine->m_bSortOutBuf + 0x2000);
    mark = host->Commands().size();
  }
  std::uint8_t* m_boot() { return record->boot->group0[0]; }
  Bytes Memory(std::uint16_t address, std::size_t n) {
    return drive->WithState([&](sim::DriveState& s) {
      Bytes out(n);
      for (std::size_t i = 0; i < n; ++i) out[i] = s.memory.Byte(2, static_cast<std::uint16_t>(address + i));
      return out;
    });
  }
  bool Ddr() { return drive->WithState([](sim::DriveState& s) { return s.ddr; }); }
  std::size_t Count(std::uint8_t op) const { return Sent(op).size(); }
  // The SDR commit: the one-byte table at 0x4000 and 0x4800, BootInfo 432-445 at 0xC958.
  bool SdrCommitted() {
    const Bytes entries(one_byte.begin(), one_byte.begin() + 2048), bits(one_byte.begin() + 2048, one_byte.end());
    return Memory(0x4000, 2048) == entries && Memory(0x4800, 256) == bits &&
           Memory(0xC958, 14) == Bytes(m_boot() + 432, m_boot() + 446) && (Info().bOpt_Card_Mode()[1] & 0x40) == 0;
  }
  // The DDR commit: the two-byte table (which the detection left at 0x4000) in the
  // sort-out and boot buffer entry 5, its section starts in BootInfo 432-445.
  bool DdrCommitted() {
    const Bytes table(engine->m_bTwoByteBCBuf, engine->m_bTwoByteBCBuf + 2176);
    const Bytes entry5(record->boot->group0[qv::kBootEntryBadColumn], record->boot->group0[qv::kBootEntryBadColumn] + 2176);
    // Both sections of the empty table end at once: a terminator (column 0x7FFF) at each start.
    for (std::size_t s = 0; s < 2; ++s) {
      const std::size_t at = 2u * ((engine->m_bSortOutWork[0x840 + 2 * s] << 8) | engine->m_bSortOutWork[0x841 + 2 * s]);
      if (at + 1 >= table.size() || (((table[at + 1] << 8) | table[at]) & 0x7FFF) != 0x7FFF) return false;
    }
    Bytes starts;
    for (std::size_t i = 1; i < 8; ++i) {  // little-endian in BootInfo
      starts.push_back(engine->m_bSortOutWork[0x840 + 2 * i + 1]);
      starts.push_back(engine->m_bSortOutWork[0x840 + 2 * i]);
    }
    return entry5 == table && Bytes(engine->m_bSortOutBuf + 0x1700, engine->m_bSortOutBuf + 0x1F80) == table &&
           table != Bytes(one_byte.begin(), one_byte.begin() + 2176) && Bytes(m_boot() + 432, m_boot() + 446) == starts &&
           (Info().bOpt_Card_Mode()[1] & 0x40) != 0 && (engine->m_bSortOutBuf[0x81C] & 0x80) == 0;
  }

  Bytes one_byte;  // sort-out 0x1700-0x1FFF before the decision
};

struct Outcome {
  std::uint8_t attr;  // bits 5, 2 and 1 of m_stOnePassAttr
  std::uint8_t result;
  bool ddr_commit;
};

Outcome Decide(DecisionRig& rig, int expected_return = 1) {
  EXPECT_EQ(rig.engine->DoCheckDDRAndCacheTesting(), expected_return);
  EXPECT_FALSE(rig.Ddr());  // the flash always leaves in SDR mode
  const bool ddr = (rig.engine->m_stOnePassAttr & kInterface) != 0;
  EXPECT_TRUE(ddr ? rig.DdrCommitted() : rig.SdrCommitted());
  return Outcome{static_cast<std::uint8_t>(rig.engine->m_stOnePassAttr & (kInterface | kBCExist | kCacheEnable)),
                 rig.engine->m_bDDRTestResult, ddr};
}

TEST(DgInitDdrDecisionTest, DetectionsAndTheirConditions) {
  struct Case {
    const char* name;
    std::function<void(DecisionRig&)> set_up;
    std::uint8_t attr;
    std::uint8_t result;
    int bc_mode;  // the DDR-test bad-column mode left
    const char16_t* trace;
    std::size_t detections;  // "DDR Test Pass" or failure runs: dummy-cycle writes of 0x44
  };
  const Case cases[] = {
      {"first detection passes", [](DecisionRig&) {}, kInterface | kCacheEnable, 0, 2,
       u"[3]: [DoCheckDDRAndCacheTesting] 1st DDR Mode Test Pass\n", 1},
      {"first fails, second passes", [](DecisionRig& r) { r.Fail(0x74, 1); }, kInterface | kCacheEnable, 0, 2,
       u"[3]: [DoCheckDDRAndCacheTesting] 2nd DDR Mode Test Pass\n", 2},
      {"both fail", [](DecisionRig& r) { r.drive->WithState([](sim::DriveState& s) { s.config.min_dummy_cycle = 0xFF; }); },
       kCacheEnable, 1, 2, u"[3]: [DoCheckDDRAndCacheTesting] 2nd DDR Mode Test Fail\n", 2},
      {"ECC mode changed since initialisation", [](DecisionRig& r) { r.engine->m_bInitECCMode = 5; },
       kInterface | kCacheEnable, 0, 2,
       u"[3]: [DoCheckDDRAndCacheTesting] Force enable bad column when auto ecc is enabled or bad quality\n", 1},
      {"bad quality", [](DecisionRig& r) { for (std::size_t i = 0; i < 0x100; ++i) r.engine->SortOut().SetByte(0x4000 + i, 0xBB); },
       kInterface | kCacheEnable, 0, 2,
       u"[3]: [DoCheckDDRAndCacheTesting] Force enable bad column when auto ecc is enabled or bad quality\n", 1},
      {"record byte 200510 = 8", [](DecisionRig& r) { r.record->info->bForceOption2 = 8; },
       kInterface | kCacheEnable, 0, 2,
       u"[3]: [DoCheckDDRAndCacheTesting] Force enable bad column when auto ecc is enabled or bad quality\n", 1},
      {"no first detection, second fails",
       [](DecisionRig& r) {
         r.engine->m_bInitECCMode = 5;
         r.drive->WithState([](sim::DriveState& s) { s.config.min_dummy_cycle = 0xFF; });
       },
       kCacheEnable, 1, 2, u"[3]: [DoCheckDDRAndCacheTesting] 2nd DDR Mode Test Fail\n", 1},
      {"switch to DDR fails", [](DecisionRig& r) { r.Fail(0x39, 0); }, kCacheEnable, 2, 0,
       u"[3]: [DoDetectDDRMode] Change to DDR Mode Failed, skip DDR test", 0},
      {"CACHE_DISABLE", [](DecisionRig& r) { r.engine->CACHE_DISABLE = 1; }, kInterface, 0, 2,
       u"[3]: [DoCheckDDRAndCacheTesting] Change to SDR Mode Successed!\n", 1},
      // Two-way interleave: no cache test, but the cache goes with DDR.
      {"interleave with DDR",
       [](DecisionRig& r) {
         r.engine->m_bCENum = 2;
         r.engine->m_bVXExtIntMode = 2;
       },
       kInterface | kCacheEnable, 0, 2, u"[3]: [DoCheckCacheTesting] Interleaved mode do not check cache function", 1},
      {"interleave without DDR",
       [](DecisionRig& r) {
         r.engine->m_bCENum = 2;
         r.engine->m_bVXExtIntMode = 2;
         r.engine->m_bInitECCMode = 5;
         r.drive->WithState([](sim::DriveState& s) { s.config.min_dummy_cycle = 0xFF; });
       },
       0, 1, 1, u"[3]: [DoCheckCacheTesting] Interleaved mode do not check cache function", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecisionRig rig;
    c.set_up(rig);
    platform::DebugCapture capture;
    const Outcome o = Decide(rig);
    EXPECT_EQ(o.attr, c.attr);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(rig.engine->m_nDDRTestBCMode, c.bc_mode);
    EXPECT_TRUE(capture.Contains(c.trace));
    EXPECT_EQ(capture.Count(u"[DoDetectDDRMode] Doing DDR Test on U2 Mode"), c.detections);
  }
}

TEST(DgInitDdrDecisionTest, HynixSlcModeAndDdrOnlyFlashSkipTheSwitch) {
  struct Case {
    const char* name;
    std::uint8_t maker;
    const char* bin;
    int ydidero;
    std::uint8_t attr;
    std::size_t set_features;
  };
  const Case cases[] = {
      {"Hynix SLC mode", 1, "MP.bin", 0, kCacheEnable, 0},
      {"Hynix SLC mode on the tool's own folder", 1, "MP.bin", 1, kInterface | kCacheEnable, 2},
      {"DDR-only flash", 2, "MP_58201DF1G.bin", 0, kInterface | kCacheEnable, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecisionRig rig(c.maker, false, c.bin);
    rig.Info().bVX_Card_Mode()[0] = 0x08;
    rig.engine->m_bIsYDIDero = c.ydidero;
    platform::DebugCapture capture;
    const Outcome o = Decide(rig);
    EXPECT_EQ(o.attr, c.attr);
    EXPECT_EQ(rig.Count(0x39), c.set_features);
    EXPECT_EQ(capture.Contains(u"[3]: [DoCheckDDRAndCacheTesting] Hynix SLC Mode can not turn to DDR mode\n"),
              c.ydidero == 0 && c.maker == 1);
  }
}

TEST(DgInitDdrDecisionTest, AReMPTakesTheEarlierAttributesOver) {
  struct Case {
    const char* name;
    int state;
    std::function<void(DecisionRig&)> set_up;
    bool taken;
    std::uint8_t attr;
  };
  const auto none = [](DecisionRig&) {};
  // The earlier production left bmBCExist only; this run's detection passes.
  const Case cases[] = {
      {"state 1", 1, none, true, kBCExist},
      {"state 2", 2, none, true, kBCExist},
      {"state 3", 3, none, true, kBCExist},
      {"plane change", 1, [](DecisionRig& r) { r.engine->m_bPreVXPlaneMode = 2; }, false, kInterface | kCacheEnable},
      {"no bin name", 2, [](DecisionRig& r) { r.Info().bOnePassBinName(78); }, false, kInterface | kCacheEnable},
      {"force option bit 2", 1, [](DecisionRig& r) { r.engine->m_bForceOption = 0x04; }, false, kInterface | kCacheEnable},
      {"force option bit 2 does not reach state 3", 3, [](DecisionRig& r) { r.engine->m_bForceOption = 0x04; }, true,
       kBCExist},
      {"force option 2 bit 1", 3, [](DecisionRig& r) { r.engine->m_bForceOption2 = 0x02; }, false,
       kInterface | kCacheEnable},
      // A drive of this engine keeps this run's DDR and cache bits (the cache test does not run).
      {"signature", 1,
       [](DecisionRig& r) {
         const auto s = r.Info().BootString();
         std::copy_n("BOOTDG", 6, s.begin());
         r.Info().bSwapRetryStage(3);
       },
       true, kInterface | kBCExist},
      {"signature needs byte 103 = 3", 1,
       [](DecisionRig& r) {
         const auto s = r.Info().BootString();
         std::copy_n("BOOTDG", 6, s.begin());
         r.Info().bSwapRetryStage(2);
       },
       true, kBCExist},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecisionRig rig;
    rig.engine->m_enMPInitialState = c.state;
    rig.Info().bOnePassAttribute(0x04 | 0x01);
    c.set_up(rig);
    platform::DebugCapture capture;
    const Outcome o = Decide(rig);
    EXPECT_EQ(o.attr, c.attr);
    EXPECT_EQ(capture.Contains(u"[3]: [DoCheckDDRAndCacheTesting] ReMP flow not change Cache and DDR mode!!\n"), c.taken);
    EXPECT_EQ(rig.Count(0x79) > 8, !c.taken);  // the cache test writes after the detection's eight blocks
  }
}

TEST(DgInitDdrDecisionTest, TheSdrOutcomeOfAOneByteTableTurnsTheExtendedTranslationOff) {
  DecisionRig rig;
  rig.Info().bOpt_Card_Mode()[1] = 0x40;  // the two-byte mark of an earlier run
  rig.drive->WithState([](sim::DriveState& s) { s.config.min_dummy_cycle = 0xFF; });
  rig.drive->WithState([](sim::DriveState& s) { s.memory.SetByte(2, 0xC8A9, 0x10); });
  const Outcome o = Decide(rig);  // checks bit 6 of the option byte cleared
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(rig.Memory(0xC8A8, 1)[0] & 0x20, 0x20);
  EXPECT_EQ(rig.Memory(0xC8A9, 1)[0] & 0x10, 0x00);
}

TEST(DgInitDdrDecisionTest, ATableTheTwoByteFormatRefusesKeepsTheFlashInSdr) {
  // No detection of this run made the two-byte table, and ECC mode 12 has no
  // parity length: the conversion refuses the table.
  struct Case {
    const char* name;
    std::uint8_t maker;
    const char* bin;
    int state;
  };
  const Case cases[] = {
      {"DDR-only flash", 2, "MP_58201DF1G.bin", 0},
      {"a ReMP that takes DDR over on Hynix SLC mode", 1, "MP.bin", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecisionRig rig(c.maker, false, c.bin);
    rig.Info().bVX_Card_Mode()[0] = 0x08;
    rig.Info().bmECCMode(12);
    rig.engine->m_enMPInitialState = c.state;
    rig.Info().bOnePassAttribute(kInterface);
    platform::DebugCapture capture;
    const Outcome o = Decide(rig);  // with DDR off: the one-byte table in the controller
    EXPECT_EQ(o.attr & kInterface, 0);
    EXPECT_FALSE(o.ddr_commit);
    EXPECT_EQ(rig.engine->m_bSortOutBuf[0x81C] & 0x80, 0x80);  // still the one-byte format
    EXPECT_EQ(rig.Info().bOpt_Card_Mode()[1] & 0x40, 0);
    EXPECT_EQ(Bytes(rig.engine->m_bSortOutBuf + 0x1700, rig.engine->m_bSortOutBuf + 0x2000), rig.one_byte);
    EXPECT_TRUE(capture.Contains(u"[3]: [DoCheckDDRAndCacheTesting] Bad column table can not be two-byte, DDR mode off\n"));
  }
}

TEST(DgInitDdrDecisionTest, AFailedDdrSwitchStillLeavesTheFlashInSdr) {
  // The set-features goes through, the calibration table cannot be read: the
  // switch fails with the flash in DDR mode.
  DecisionRig rig;
  rig.Fail(0x00, 0, 0x0F90);
  const Outcome o = Decide(rig);
  EXPECT_EQ(o.result, 2);
  EXPECT_EQ(o.attr & kInterface, 0);
}

TEST(DgInitDdrDecisionTest, ALostDeviceDuringTheCacheTestEndsWithZero) {
  DecisionRig rig;
  // The detection writes block 0 once; the cache test's write of it finds the drive gone.
  sim::FaultRule unplug;
  unplug.op = 0x79;
  unplug.address = 0;
  unplug.skip = 1;
  unplug.action = sim::FaultAction::kUnplugBefore;
  rig.drive->AddFault(unplug);
  EXPECT_EQ(rig.engine->DoCheckDDRAndCacheTesting(), 0);
  EXPECT_EQ(rig.engine->m_stOnePassAttr & kInterface, kInterface);  // the detection passed before
}

// A reviewer's run: the decision on an MLC and a 3D drive, printed.
TEST(DgInitDdrDecisionTest, DecisionOnSimulatedMlcAndThreeDDrives) {
  for (const bool three_d : {false, true}) {
    DecisionRig rig(2, three_d);
    const Outcome o = Decide(rig);
    EXPECT_EQ(o.attr, kInterface | kCacheEnable);
    EXPECT_EQ(rig.Count(0x03) >= 2, three_d);  // the merges
    std::printf("%s drive: bmInterface=%d bmBCExist=%d bmCacheEnable=%d DDR test result=%d, bad columns to %s\n",
                three_d ? "3D" : "MLC", (o.attr >> 5) & 1, (o.attr >> 2) & 1, (o.attr >> 1) & 1, o.result,
                o.ddr_commit ? "BootBuffer entry 5 (two-byte)" : "0x4000/0x4800/0xC958 (one-byte)");
  }
}

}  // namespace
