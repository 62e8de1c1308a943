// The USB PHY values: the four controller bytes at space 3, address 0 into
// BootInfo 106-111, values worked out by hand.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "cis_fixture.h"
#include "platform/debug_output.h"
#include "sim/controller_memory.h"

namespace {

using dginit_k641::testing::CisRig;
using Six = std::array<std::uint8_t, 6>;

void SetPhy(CisRig& rig, std::array<std::uint8_t, 4> phy) {
  rig.drive->WithState([&](sim::DriveState& s) {
    s.config.phy_clock = phy;
    s.memory.Write(3, sim::mem::kPhyClock, phy);
  });
}

Six PhyBytes(CisRig& rig) {
  Six out{};
  std::copy_n(rig.record->boot->group0[qv::kBootEntryBootInfo] + 106, 6, out.begin());
  return out;
}

TEST(DgInitUsbPhyTest, BootInfoBytesByKind) {
  struct Case {
    const char* what;
    std::array<std::uint8_t, 4> phy;
    Six bytes;  // BootInfo 106-111, which start as 0xAA
  };
  const std::vector<Case> cases = {
      // x = 0xC34 - 4096 = -972, c = 25: d = N(31.60) = 32;
      // k = N(((-972 x 2000 + 6.6667e7) x 25 - 32 x 51.2e6) / (25 x (-972 x 0.0486 + 1620)))
      //   = N(-20,325,000 / 39,319.02) = N(-516.92) = -517 = 0x...FDFB.
      {"U2 given, x negative", {0x00, 0x34, 0x0C, 0x19}, {0x19, 0x34, 0x0C, 0x20, 0xFB, 0x0D}},
      // The same with PHY[2] bit 7: only that bit joins the high byte.
      {"U2 given, PHY[2] bit 7", {0x00, 0x34, 0x8C, 0x19}, {0x19, 0x34, 0x8C, 0x20, 0xFB, 0x8D}},
      // x = 256, c = 25: d = N((32 + 4166.675) / 128) = N(32.80) = 33;
      // k = N((67,179,000 x 25 - 1,689,600,000) / (25 x 1632.4416)) = N(-248.09) = -248 = 0x...FF08.
      {"U2 given, x positive", {0x00, 0x00, 0x01, 0x19}, {0x19, 0x00, 0x01, 0x21, 0x08, 0x0F}},
      {"U3 given", {0x04, 0x55, 0xF3, 0x21}, {0xAA, 0xAA, 0xAA, 0x21, 0x55, 0x43}},
      {"another kind", {0x02, 0x55, 0xF3, 0x21}, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
      // A divider of 0 leaves the USB 3 bytes unset instead of converting a NaN.
      {"divider 0", {0x00, 0x34, 0x0C, 0x00}, {0x00, 0x34, 0x0C, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CisRig rig;
    std::fill_n(rig.record->boot->group0[qv::kBootEntryBootInfo] + 106, 6, 0xAA);
    SetPhy(rig, c.phy);
    rig.engine->m_bUsbPhyKind = 0x77;
    EXPECT_EQ(rig.engine->DoAjustUsbPhyParameter(), 1);
    EXPECT_EQ(PhyBytes(rig), c.bytes);
    EXPECT_EQ(rig.engine->m_bUsbPhyKind, c.phy[0]);
  }
}

TEST(DgInitUsbPhyTest, Traces) {
  CisRig rig;
  rig.folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
  rig.engine = rig.MakeFor(0x10);
  SetPhy(rig, {0x00, 0x34, 0x0C, 0x19});
  platform::DebugCapture capture;
  ASSERT_EQ(rig.engine->DoAjustUsbPhyParameter(), 1);
  EXPECT_TRUE(capture.Contains(u"[3]: [DoAjustUsbPhyParameter] USB PHY VALUE[4] = {0x00, 0x34, 0x0C, 0x19}\n"));
  EXPECT_TRUE(capture.Contains(
      u"[3]: [DoAjustUsbPhyParameter] USB PHY : bU2_PLL_DIV=0x19, bU2_PLL_PI_Lo=0x34, bU2_PLL_PI_Hi=0x0C, "
      u"bU3_PLL_DIV=0x20, bU3_PLL_PI_Lo=0xFB, bU3_PLL_PI_Hi=0x0D\n"));
}

// Without the controller's bytes nothing changes.
TEST(DgInitUsbPhyTest, FailedReadChangesNothing) {
  CisRig rig;
  std::fill_n(rig.record->boot->group0[qv::kBootEntryBootInfo] + 106, 6, 0xAA);
  SetPhy(rig, {0x00, 0x34, 0x0C, 0x19});
  rig.engine->m_bUsbPhyKind = 4;
  rig.host->DriveGoneAtCommand(rig.host->CommandCalls() + 1);
  EXPECT_EQ(rig.engine->DoAjustUsbPhyParameter(), 0);
  EXPECT_EQ(PhyBytes(rig), (Six{0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));
  EXPECT_EQ(rig.engine->m_bUsbPhyKind, 4);
}

}  // namespace
