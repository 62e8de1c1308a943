// The final edits of the boot data image the root block carries, against images
// written out by hand, and the controller's copy of its bad-column table.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "engine_fixture.h"
#include "platform/debug_output.h"

namespace {

using dginit_k641::testing::EngineRig;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kImageBytes = 23552;

Bytes Image() {
  Bytes image(kImageBytes);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return image;
}

struct EditCase {
  const char* name;
  const char16_t* mp_bin;         // the flash family (V3 "58201DE69", V4 "58201DF6C")
  std::uint8_t fs_card_mode3 = 0;  // bit 5: the special byte 0x93 of V3/V4 flash
  std::uint8_t revision = 0;      // controller revision (0x8FF0)
  std::uint8_t sections = 1;      // bad-column sections per CE (BootInfo 0x46)
  std::uint8_t ce_mask = 0x01;
  // Byte, value: every byte of the image not listed stays as it was.
  std::vector<std::pair<std::size_t, std::uint8_t>> changed;
};

// The bytes every image gets, from the pattern i x 7 + 3: 0x21 = 0xEA, 0x2A = 0x29,
// 0x3D = 0xAE, 0x1B0-0x1BD.
std::vector<std::pair<std::size_t, std::uint8_t>> Common(std::uint8_t b21, std::uint8_t b2a) {
  std::vector<std::pair<std::size_t, std::uint8_t>> c = {{0x21, b21}, {0x2A, b2a}, {0x3D, 0x00}};
  for (std::size_t i = 0; i < 14; ++i) c.emplace_back(0x1B0 + i, 0x00);
  return c;
}

TEST(DgInitFinalEditsTest, RootBlockCopyAgainstImagesByHand) {
  // Pattern bytes: 0x20 = 0xE3, 0x21 = 0xEA, 0x23 = 0xF8, 0x25 = 0x06, 0x2A = 0x29, 0x93 = 0x08.
  // 0x21: (0xEA & 0xBF) | 0x38 = 0xBA; 0x2A | 0x80 = 0xA9.
  std::vector<EditCase> cases;
  cases.push_back({"other flash", u"MP_58201XYZ.bin", 0x20, 0x10, 1, 0x01, Common(0xBA, 0xA9)});
  {
    EditCase c{"V3 with FS card-mode bit 5", u"MP_58201DE69.bin", 0x20, 0x00, 1, 0x01, Common(0xBA, 0xA9)};
    c.changed.emplace_back(0x93, 0xDA);
    cases.push_back(c);
  }
  {
    // Revision 0x10 on V4: 0x23 loses bits 1 and 6 (0xF8 -> 0xB8), 0x2A bit 3
    // (0xA9 -> 0xA1), 0x20 bit 3 (0xE3 stays, bit 3 already clear).
    EditCase c{"V4 of revision 0x10", u"MP_58201DF6C.bin", 0x00, 0x10, 1, 0x01, Common(0xBA, 0xA1)};
    c.changed.emplace_back(0x23, 0xB8);
    cases.push_back(c);
  }
  {
    // Three CEs of three sections: 9 sections, more than 8.
    EditCase c{"more than eight sections", u"MP_58201XYZ.bin", 0x00, 0x00, 3, 0x07, Common(0xBA, 0xA1)};
    c.changed.emplace_back(0x23, 0xB8);
    cases.push_back(c);
  }
  cases.push_back({"eight sections", u"MP_58201XYZ.bin", 0x00, 0x00, 4, 0x03, Common(0xBA, 0xA9)});

  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    EngineRig rig;
    const qv::BootInfo b = rig.record->boot->Group0Info();
    b.bFS_Card_Mode()[0] = 0x10;  // no bad-column table
    b.bFS_Card_Mode()[3] = c.fs_card_mode3;
    b.bBadColumnSectPerCE(c.sections);
    b.bCEMask(c.ce_mask);
    auto engine = rig.Make(c.mp_bin);
    engine->m_bCENum = static_cast<std::uint8_t>(std::popcount(c.ce_mask));
    engine->m_bCtrlRevision = c.revision;
    Bytes image = Image();
    Bytes expected = Image();
    for (const auto& [at, value] : c.changed) expected[at] = value;
    EXPECT_EQ(engine->DoFinalRootBlockEdits(image.data()), 1);
    for (std::size_t i = 0; i < image.size(); ++i) ASSERT_EQ(image[i], expected[i]) << "byte 0x" << std::hex << i;
    EXPECT_EQ(rig.host->CommandCalls(), 0u);  // nothing to tell the controller
  }
}

// With the bad-column table on, the controller's table at 0x4000 is copied to
// 0x4080; a default table (host flag word 1) sets bit 7 of 0x21 and 0x25, else
// the translation switches are turned off.
TEST(DgInitFinalEditsTest, BadColumnTableCopyAndTheDefaultTable) {
  for (const bool default_table : {true, false}) {
    SCOPED_TRACE(default_table);
    EngineRig rig;
    rig.folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
    const qv::BootInfo b = rig.record->boot->Group0Info();
    b.bFS_Card_Mode()[0] = 0x18;  // bit 3: bad-column table
    b.bFS_Card_Mode()[3] = 0;
    b.bBadColumnSectPerCE(1);
    b.bCEMask(1);
    const std::int32_t flag = default_table ? 1 : 0;
    std::memcpy(rig.record->flag_buffer.data(), &flag, sizeof flag);
    Bytes table(128);
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(0x90 + i);
    rig.drive->WithState([&](sim::DriveState& s) {
      s.memory.Write(2, 0x4000, table);
      s.memory.SetByte(2, 0xC8A8, 0xFF);
      s.memory.SetByte(2, 0xC8A9, 0xFF);
    });
    rig.RegisterTestCode();
    auto engine = rig.Make();
    engine->m_bCENum = 1;
    EngineRig::RunTestCode(*engine);
    platform::DebugCapture capture;
    Bytes image = Image();
    ASSERT_EQ(engine->DoFinalRootBlockEdits(image.data()), 1);
    // The drive's default table reads all 0xFF: the host's flag word stays.
    EXPECT_TRUE(capture.Contains(default_table ? u"[3]: [DoScan] Default bad column table exists!\n"
                                               : u"[3]: [DoScan] Default bad column table does not exist!\n"));
    EXPECT_EQ(rig.drive->WithState([](sim::DriveState& s) { return s.memory.Bytes(2, 0x4080, 128); }), table);
    // 0x21: 0xEA | 0x80, then (& 0xBF) | 0x38 = 0xBA; 0x25: 0x06 | 0x80.
    EXPECT_EQ(image[0x21], 0xBA);
    EXPECT_EQ(image[0x25], default_table ? 0x86 : 0x06);
    const auto switches = rig.drive->WithState([](sim::DriveState& s) { return s.memory.Bytes(2, 0xC8A8, 2); });
    EXPECT_EQ(switches, default_table ? (Bytes{0xFF, 0xFF}) : (Bytes{0xDF, 0xEF}));
  }
}

TEST(DgInitFinalEditsTest, AFailedControllerCommandFailsTheEdits) {
  EngineRig rig;
  const qv::BootInfo b = rig.record->boot->Group0Info();
  b.bFS_Card_Mode()[0] = 0x18;
  rig.RegisterTestCode();
  auto engine = rig.Make();
  EngineRig::RunTestCode(*engine);
  sim::FaultRule rule;
  rule.op = 0x00;  // controller memory read
  rule.times = 0;
  rig.drive->AddFault(rule);
  Bytes image = Image();
  EXPECT_EQ(engine->DoFinalRootBlockEdits(image.data()), 0);
  EXPECT_EQ(engine->m_stStatus.xResult, 0);
  EXPECT_EQ(engine->m_stStatus.bStep, STEP_FUNCTION_CONFIG);
  EXPECT_EQ(engine->m_stStatus.bErrorCode, DG_CMD_READ_MEM_FAIL);
}

}  // namespace
