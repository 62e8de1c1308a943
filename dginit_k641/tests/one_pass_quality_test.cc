// The flash-quality rule by the sort-out's ECC levels and the bin-level drop by
// the merge time, with the figures worked out by hand.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "platform/debug_output.h"

namespace {

using dginit_k641::testing::EngineRig;

// Two FS planes, 512 blocks per CE, one CE; 32 MB per block (1,024 pages of 64 sectors).
struct QualityRig : EngineRig {
  explicit QualityRig(const char16_t* mp_bin = u"MP.bin") {
    folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
    const qv::BootInfo b = record->boot->Group0Info();
    b.FSPlane(2);
    b.bFS_ZonePerCE(1);
    b.bFS_ZonePerCE_1P(2);
    b.wUserPageNum(1024);
    b.bVX_SectorPerPage(64);
    std::fill_n(record->boot->group0[qv::kBootEntryZoneGap], 256, 0);
    engine = Make(mp_bin);
    for (std::size_t i = 0; i < 0x2000; ++i) engine->SortOut().SetByte(0x4000 + i, 0);
    engine->m_bBinLevelMask = 0x0F;
  }
  std::unique_ptr<CDgInitK641> engine;
};

TEST(DgInitEccQualityTest, EveryPlanesAverageNonzeroLevelMustStayBelowTheThreshold) {
  struct Case {
    std::uint8_t threshold;
    int good;
    std::uint8_t stored;  // the record's byte afterwards
  };
  // Plane 0: levels 2 and 4 (average 3), plane 1: 9 and 12 (average 10); zero
  // levels do not count, nor blocks from 512 on.
  const Case cases[] = {{11, 1, 11}, {10, 0, 10}, {0, 0, 10}, {0xFF, 0, 10}, {4, 0, 4}, {3, 0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.threshold});
    QualityRig rig;
    const auto t = rig.engine->SortOut();
    t.SetNibble(0x4000, 0, 2);
    t.SetNibble(0x4000, 2, 0);
    t.SetNibble(0x4000, 10, 4);
    t.SetNibble(0x4000, 1, 9);
    t.SetNibble(0x4000, 511, 12);
    t.SetNibble(0x4000, 513, 15);
    rig.record->info->bCisOption66 = c.threshold;
    platform::DebugCapture capture;
    EXPECT_EQ(rig.engine->IsFlashGoodQuality(), c.good);
    EXPECT_EQ(rig.record->info->bCisOption66, c.stored);
    EXPECT_TRUE(capture.Contains(u"[IsFlashGoodQuality] EccThreshold : 0x" +
                                 platform::FromUtf8(std::string(1, "0123456789ABCDEF"[c.threshold >> 4]) +
                                                    std::string(1, "0123456789ABCDEF"[c.threshold & 15])) +
                                 u"\n"));
    EXPECT_TRUE(capture.Contains(u"[3]: [IsFlashGoodQuality] Plane 0: dwAveECCLvl = 0x03\n"));
    // Plane 1 is judged only when plane 0 passed.
    EXPECT_EQ(capture.Contains(u"[3]: [IsFlashGoodQuality] Plane 1: dwAveECCLvl = 0x0A\n"), c.stored > 3);
  }
}

TEST(DgInitEccQualityTest, APlaneWithoutLevelsAveragesZero) {
  QualityRig rig;
  rig.record->info->bCisOption66 = 1;
  platform::DebugCapture capture;
  EXPECT_EQ(rig.engine->IsFlashGoodQuality(), 1);
  EXPECT_TRUE(capture.Contains(u"[3]: [IsFlashGoodQuality] Plane 1: dwAveECCLvl = 0x00\n"));
}

TEST(DgInitMergeTimeDropTest, TheFamilysFactorAndThresholdsNarrowTheBinLevels) {
  struct Case {
    const char* name;
    const char16_t* mp_bin;
    std::uint8_t vx_planes;
    std::uint8_t phy;
    float speed_mode;
    std::uint8_t bin_rule;
    double seconds;
    int factor;
    std::uint32_t mask;
    std::uint8_t long_flash;
    const char16_t* h2;  // the performance traced; null: no trace
  };
  const Case cases[] = {
      // 32 MB / 1 s x 0.7 = 22.4: above S (15).
      {"B16A fast", u"MP_58201DE1B.bin", 2, 0, 15, 0, 1.0, 0, 0x0F, 0, u"22.400000"},
      // 32 / 1.6 x 0.7 = 14.0: below S, not below G (13.5).
      {"B16A below S", u"MP_58201DE1B.bin", 2, 0, 15, 0, 1.6, 0, 0x0E, 0, u"14.000000"},
      {"B16A below G", u"MP_58201DE1B.bin", 2, 0, 15, 0, 2.0, 0, 0x0C, 1, u"11.200000"},
      // One VX plane on USB 3: 32 x 0.56 = 17.92.
      {"B16A one plane U3", u"MP_58201DE1B.bin", 1, 4, 15, 0, 1.0, 0, 0x0F, 0, u"17.920000"},
      // 32 / 1.8 x 0.7 = 12.44: the bin rule 4 lowers G to 12.
      {"B16A rule 4", u"MP_58201DE1B.bin", 2, 0, 15, 4, 1.8, 0, 0x0E, 0, u"12.444444"},
      {"B16A without rule 4", u"MP_58201DE1B.bin", 2, 0, 15, 0, 1.8, 0, 0x0C, 1, u"12.444444"},
      // BICS3: G = 15, S = 16.5; 20 x 0.8 = 16.0, with the factor x 1.05 = 16.8.
      {"BICS3", u"MP_58201DE47.bin", 2, 0, 15, 0, 1.6, 0, 0x0E, 0, u"16.000000"},
      {"BICS3 factor", u"MP_58201DE47.bin", 2, 0, 15, 0, 1.6, 1, 0x0F, 0, u"16.800000"},
      // Switch_Speed_Mode 17 counts as 15; 20 raises G to 20.
      {"BICS3 mode 17", u"MP_58201DE47.bin", 2, 0, 17, 0, 1.6, 0, 0x0E, 0, u"16.000000"},
      {"BICS3 mode 20", u"MP_58201DE47.bin", 2, 0, 20, 0, 1.6, 0, 0x0C, 1, u"16.000000"},
      // BICS4 USB 2: 20 x 0.85 x 0.936 = 15.912 < 23.5, then x 1.21 or x 0.94.
      {"BICS4 factor", u"MP_58201DF49.bin", 2, 0, 15, 0, 1.6, 1, 0x0F, 0, u"19.253520"},
      {"BICS4", u"MP_58201DF49.bin", 2, 0, 15, 0, 1.6, 0, 0x0C, 1, u"14.957280"},
      // BICS4 USB 3: 20 x 0.82 x 1.134 = 18.5976.
      {"BICS4 U3 factor", u"MP_58201DF49.bin", 2, 4, 15, 0, 1.6, 1, 0x0F, 0, u"18.597600"},
      // B27A outside two planes: no performance at all.
      {"B27A one plane", u"MP_58201DF1F.bin", 1, 0, 15, 0, 0.1, 0, 0x0C, 1, u"0.000000"},
      {"B27A two planes", u"MP_58201DF1F.bin", 2, 0, 15, 0, 1.0, 0, 0x0F, 0, u"22.400000"},
      {"other flash", u"MP.bin", 2, 0, 15, 0, 100.0, 0, 0x0F, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QualityRig rig(c.mp_bin);
    rig.record->boot->Group0Info().VXPlane(c.vx_planes);
    rig.engine->m_bUsbPhyKind = c.phy;
    rig.engine->Switch_Speed_Mode = c.speed_mode;
    rig.engine->m_bOPSBinRule = c.bin_rule;
    platform::DebugCapture capture;
    rig.engine->DropBinLevelByIntCBRbTime(c.seconds, c.factor);
    EXPECT_EQ(rig.engine->m_bBinLevelMask, c.mask);
    EXPECT_EQ(rig.engine->m_bIntCBRbLongFlash, c.long_flash);
    EXPECT_EQ(capture.Contains(u"drop to A Bin\n"), c.mask == 0x0C);
    EXPECT_EQ(capture.Contains(u"[3]: [DropBinLevelByIntCBRbTime] RB long flash, performance is less than S bin, drop to G Bin\n"),
              c.mask == 0x0E);
    if (c.h2 != nullptr) {
      EXPECT_TRUE(capture.Contains(u", H2Performance = " + std::u16string(c.h2) + u" Mb/s\n"));
    } else {
      EXPECT_TRUE(capture.Lines().empty());
    }
  }
}

}  // namespace
