// The special-case flags, operation counts, H2 settings and debug bytes, each
// method over a table of hand-set sort-out, settings and flash bytes.
#include <gtest/gtest.h>

#include "platform/debug_output.h"
#include "sort_out_fixture.h"

namespace {

using dginit_k641::testing::EngineRig;
using dginit_k641::testing::SortOutRig;
namespace so = dginit_k641::sort_out;

// The rig is shared by the rows while the engine is made anew, so values written to the record
// stay there for the next row. That is why every input is set again on each pass, including those
// a row leaves at zero.
TEST(DgInitSpecialBytesTest, SpecialCaseFlags) {
  struct Case {
    const char* what;
    std::uint8_t special, extra, card_mode0, vx1, cis64;
    std::int32_t single_t, ignore_rb;
    // A group1_flag of 0xEE is the seed written below, meaning group 1 was left alone. The two
    // rows with special bit 0x04 expect the same value in both groups.
    std::uint8_t flag, flags, group1_flag;
  };
  // Contributions add up: special 0x04 gives 0x10 and single_t adds the twin-log bit 0x04, so
  // 0x14. With card mode 0x40 the twin-log part drops out and 0x10 remains. Random dummy excludes
  // the rest: special 0x60 also holds option 0x20, yet 0x40 alone is expected.
  const std::vector<Case> cases = {
      {"nothing", 0x00, 0x00, 0x10, 0x04, 0x00, 0, 0, 0x00, 0x00, 0xEE},
      {"VX multi-plane", 0x00, 0x00, 0x10, 0x08, 0x00, 0, 0, 0x08, 0x00, 0xEE},
      {"two groups, twin log", 0x04, 0x00, 0x10, 0x04, 0x00, 1, 0, 0x14, 0x00, 0x14},
      {"two groups on 3D flash", 0x04, 0x00, 0x40, 0x04, 0x00, 1, 0, 0x10, 0x00, 0x10},
      {"maker 1 special case", 0x08, 0x00, 0x11, 0x04, 0x00, 0, 0, 0x01, 0x00, 0xEE},
      {"other maker", 0x08, 0x00, 0x12, 0x04, 0x00, 0, 0, 0x00, 0x00, 0xEE},
      {"twin log by CIS option", 0x00, 0x00, 0x10, 0x04, 0x40, 0, 0, 0x04, 0x00, 0xEE},
      {"no twin log on 3D flash", 0x00, 0x00, 0x40, 0x04, 0x40, 1, 0, 0x00, 0x00, 0xEE},
      {"option 0x20", 0x20, 0x00, 0x10, 0x04, 0x00, 0, 0, 0x20, 0x00, 0xEE},
      {"random dummy wins", 0x60, 0x08, 0x10, 0x04, 0x00, 0, 0, 0x40, 0x00, 0xEE},
      {"two-plane flag", 0x00, 0x08, 0x10, 0x04, 0x00, 0, 1, 0x00, 0x18, 0xEE},
  };
  SortOutRig rig;
  rig.folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rig.record->info->nLoadSingleT = c.single_t;
    rig.record->info->nIgnoreRB = c.ignore_rb;
    rig.record->info->bCisOption64 = c.cis64;
    auto e = rig.MakeFor(c.card_mode0);
    // This is a view on the record's bytes, not a snapshot: the same object seeds them before the
    // call and reads the engine's result after it.
    const qv::BootInfo b = rig.Info();
    const qv::BootInfo g1 = rig.record->boot->Group1Info();
    b.bVX_Card_Mode()[1] = c.vx1;
    // With both bytes seeded to 0xFF, a method that merely ORed bits in would fail the rows that
    // expect 0x00.
    b.bFlashFlags(0xFF);
    b.bSpecialCaseFlag(0xFF);
    g1.bSpecialCaseFlag(0xEE);
    e->SortOut().SetByte(so::kSpecialCase, c.special);
    e->SortOut().SetByte(so::kExtraFlags, c.extra);
    platform::DebugCapture capture;
    e->DoSetSpecialCaseFlag();
    EXPECT_EQ(b.bSpecialCaseFlag(), c.flag);
    EXPECT_EQ(b.bFlashFlags(), c.flags);
    EXPECT_EQ(g1.bSpecialCaseFlag(), c.group1_flag);
    // The two trace checks use the same mask on different bytes: twin log follows the resulting
    // flag, two-group mode the sort-out input. The 3D two-group row therefore expects the second
    // trace without the first.
    EXPECT_EQ(capture.Contains(u"[3]: [DoSetSpecialCaseFlag] Twin Log Flash!\n"), (c.flag & 0x04) != 0);
    EXPECT_EQ(capture.Contains(u"[3]: [DoSetSpecialCaseFlag] Two Group mode.\n"), (c.special & 0x04) != 0);
  }
}

// A feeds the erase count and B the program count. A zero is raised to one in the sort-out bytes
// themselves, not just in the values derived from them.
TEST(DgInitSpecialBytesTest, FlashOperationCounts) {
  struct Case {
    const char* what;
    const char16_t* mp_bin;
    bool cis_erase_flash;  // flash ID AD 5C 28 BA 00 80
    std::uint8_t a, b;
    // Expected values equal to a seed mean "not written": 0xEE for the CIS bytes, 0xAA for the
    // erase count. In these rows CIS 0x1E receives B when B is above one and otherwise keeps its
    // seed.
    std::uint8_t sort_a, sort_b, record_a, erase, param_b, program, cis_3f, cis_1e, cis_04;
  };
  // For B = 9 the count splits: the boot byte gets 5, while m_bProgramCnt and CIS 0x1E get the
  // full 9. On the B27A row A = 3 reaches m_bEraseCnt, but the record and CIS 0x3F get 1. In the
  // last row the record takes the 7 already in CIS 0x3F and m_bEraseCnt is left untouched.
  const std::vector<Case> cases = {
      {"zeros become one", u"MP.bin", false, 0, 0, 1, 1, 1, 1, 1, 1, 0xEE, 0xEE, 0xEE},
      {"B of 9", u"MP.bin", false, 3, 9, 3, 9, 3, 3, 5, 9, 0xEE, 9, 0xEE},
      {"B27A flash", u"MP_58201DF1F.bin", false, 3, 2, 3, 2, 1, 3, 2, 2, 1, 2, 0x1F},
      {"erase count from the CIS", u"MP.bin", true, 3, 1, 3, 1, 7, 0xAA, 1, 1, 7, 0xEE, 0xEE},
  };
  SortOutRig rig;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto e = rig.MakeFor(0x10, 2, 2, c.mp_bin);
    const qv::BootInfo b = rig.Info();
    static constexpr std::uint8_t kId[6] = {0xAD, 0x5C, 0x28, 0xBA, 0x00, 0x80};
    // The ID goes in after MakeFor and before the call under test. Rows without the special flash
    // get the standard profile's six bytes, so the previous row's ID cannot linger.
    std::copy_n(c.cis_erase_flash ? kId : sim::StandardProfile(8, 1).flash_id.data(), 6, b.FlashID().begin());
    std::fill(rig.record->cis.begin(), rig.record->cis.end(), 0xEE);
    rig.record->cis[0x3F] = c.cis_erase_flash ? 7 : 0xEE;
    rig.record->info->bFlashOperation = 0xAA;
    e->m_bEraseCnt = 0xAA;
    e->SortOut().SetByte(so::kOperationA, c.a);
    e->SortOut().SetByte(so::kOperationB, c.b);
    e->DoSetFlashOperationParam();
    EXPECT_EQ(e->SortOut().Byte(so::kOperationA), c.sort_a);
    EXPECT_EQ(e->SortOut().Byte(so::kOperationB), c.sort_b);
    EXPECT_EQ(rig.record->info->bFlashOperation, c.record_a);
    EXPECT_EQ(e->m_bEraseCnt, c.erase);
    EXPECT_EQ(b.bFlashOpParamB(), c.param_b);
    EXPECT_EQ(e->m_bProgramCnt, c.program);
    EXPECT_EQ(rig.record->cis[0x3F], c.cis_3f);
    EXPECT_EQ(rig.record->cis[0x1E], c.cis_1e);
    EXPECT_EQ(rig.record->cis[0x04], c.cis_04);
    // CIS 0x0B is expected to carry the same value as 0x04, so one column serves both: 0x1F on the
    // B27A row, the seed elsewhere.
    EXPECT_EQ(rig.record->cis[0x0B], c.cis_04);
  }
}

// Shows which of the two values for B = 9 governs writing: the boot byte holds 5, but one page
// write must still issue nine program commands.
TEST(DgInitSpecialBytesTest, ProgramCountReachesTheDrive) {
  EngineRig rig;
  rig.RegisterTestCode();
  auto e = rig.Make();
  // The code is padded with zeros to a full 512-byte sector because it is handed over as one
  // sector.
  std::vector<std::uint8_t> code(512, 0);
  std::copy(EngineRig::kTestCode.begin(), EngineRig::kTestCode.end(), code.begin());
  ASSERT_EQ(e->DoExcuteInitCode(code.data(), 0x9000, 1), 1);
  e->SortOut().SetByte(so::kOperationA, 1);
  e->SortOut().SetByte(so::kOperationB, 9);
  e->DoSetFlashOperationParam();
  EXPECT_EQ(rig.record->boot->Group0Info().bFlashOpParamB(), 5);
  const std::uint32_t sectors = rig.NativePageSectors();
  std::vector<std::uint8_t> page((sectors + 1) * 512, 0x5A);
  const _VX_MODE_ADDRESS_K641 vx{0, 9, 0, 0, 0};
  // The drive's counters accumulate, so the test compares the difference across the single write
  // call.
  const auto before = rig.drive->Counters().vendor_ops[0x19];
  ASSERT_EQ(e->WriteVXPageData(&vx, 0, page.data(), static_cast<std::uint8_t>(sectors + 1)), 1);
  EXPECT_EQ(rig.drive->Counters().vendor_ops[0x19] - before, 9u);
}

TEST(DgInitSpecialBytesTest, ExtraLogPagesAndTwoGroups) {
  struct Case {
    std::uint8_t extra_log, vx0;
    std::uint16_t user, strong;
    std::uint8_t expected;
  };
  // The page count is clamped between 1 and a limit. The limit is the user page number, so 101 of
  // 100 becomes 100; with 0x02 in the first card-mode byte it is the strong page number, so 70 of
  // 64 becomes 64.
  const std::vector<Case> cases = {
      {0, 0x00, 256, 64, 1},     {10, 0x00, 256, 64, 10}, {101, 0x00, 100, 64, 100},
      {100, 0x00, 100, 64, 100}, {70, 0x02, 256, 64, 64}, {60, 0x02, 256, 64, 60},
  };
  SortOutRig rig;
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.extra_log});
    rig.record->info->bExtraLog = c.extra_log;
    auto e = rig.MakeFor(0x10);
    const qv::BootInfo b = rig.Info();
    b.bVX_Card_Mode()[0] = c.vx0;
    b.wUserPageNum(c.user);
    b.wStrongPageNum(c.strong);
    e->DoSetFlashOperationParam();
    EXPECT_EQ(b.bExtraLogPageNum(), c.expected);
    // Cleared so that the ReMP variant has to work out the value itself instead of passing on what
    // the first call left.
    b.bExtraLogPageNum(0);
    e->DoReMPSetFlashOperationParam();
    EXPECT_EQ(b.bExtraLogPageNum(), c.expected);
  }

  // Two-group mode: group 1 gets the same special-case flags, flash flags and B.
  rig.record->info->bExtraLog = 0;
  auto e = rig.MakeFor(0x10);
  rig.Info().bVX_Card_Mode()[1] = 0x04;
  const qv::BootInfo g1 = rig.record->boot->Group1Info();
  g1.bSpecialCaseFlag(0);
  g1.bFlashFlags(0);
  g1.bFlashOpParamB(0);
  // 0x24 combines the two-group bit 0x04 with option 0x20. The first turns into 0x10 and the
  // second stays, giving the 0x30 expected in group 1.
  e->SortOut().SetByte(so::kSpecialCase, 0x24);
  e->SortOut().SetByte(so::kOperationB, 3);
  e->DoSetSpecialCaseFlag();
  e->DoSetFlashOperationParam();
  EXPECT_EQ(g1.bSpecialCaseFlag(), 0x30);
  EXPECT_EQ(g1.bFlashFlags(), rig.Info().bFlashFlags());
  EXPECT_EQ(g1.bFlashOpParamB(), 3);
}

TEST(DgInitSpecialBytesTest, ReMPOperationCounts) {
  struct Case {
    std::uint8_t param_b;
    bool two_groups;
    std::uint8_t program, byte_10b;
  };
  SortOutRig rig;
  // A stored B of 0 or 0xFF counts as unset and gives a program count of one; 4 and 9 are taken as
  // they are.
  for (const Case& c : std::vector<Case>{{0, false, 1, 0}, {0xFF, false, 1, 0}, {4, false, 4, 0}, {9, true, 9, 0x5A}}) {
    SCOPED_TRACE(int{c.param_b});
    rig.record->info->bFlashOperation = 6;
    auto e = rig.MakeFor(0x10);
    const qv::BootInfo b = rig.Info();
    b.bFlashOpParamB(c.param_b);
    b.bmTwoGroup(c.two_groups);
    b.bScanClear()[0] = 0x11;
    b.bScanClear()[1] = 0x22;
    // Byte 0x10B is seeded to tell clearing from leaving alone: it becomes 0 with one group and
    // keeps 0x5A with two.
    rig.record->boot->group0[0][0x10B] = 0x5A;
    e->DoReMPSetFlashOperationParam();
    EXPECT_EQ(b.bScanClear()[0], 0);
    EXPECT_EQ(b.bScanClear()[1], 0);
    EXPECT_EQ(e->m_bProgramCnt, c.program);
    // In a ReMP the erase count comes back from the record's bFlashOperation, set to 6 above.
    EXPECT_EQ(e->m_bEraseCnt, 6);
    EXPECT_EQ(rig.record->boot->group0[0][0x10B], c.byte_10b);
  }
}

// On 3D flash the method clears flag bit 0x02, sets the external copy-back bits in CIS 3 and 0x0C,
// clears the internal ones in 0x0D and drops the low two mask bits: 0x0F becomes 0x0C. Forcing
// internal copy leaves everything as it was. B27B with two CEs is the mixed case, where the mask
// is reduced but flag and CIS stay.
TEST(DgInitSpecialBytesTest, H2OptimizeSettings) {
  struct Case {
    const char* what;
    std::uint8_t card_mode0;
    const char16_t* mp_bin;
    std::uint8_t ces;
    int force;
    std::uint8_t flag, cis3, cis0c, cis0d;
    std::uint32_t mask;
  };
  // Before: flag 0x02, CIS 3 = 0x00, 0x0C = 0x00, 0x0D = 0x06, bin-level mask 0x0F.
  const std::vector<Case> cases = {
      {"not 3D", 0x10, u"MP.bin", 1, 0, 0x02, 0x00, 0x00, 0x06, 0x0F},
      {"3D", 0x40, u"MP.bin", 1, 0, 0x00, 0x08, 0x04, 0x00, 0x0C},
      {"3D, forced internal copy", 0x40, u"MP.bin", 1, 1, 0x02, 0x00, 0x00, 0x06, 0x0F},
      {"B27B with two CEs", 0x40, u"MP_58201DF1G.bin", 2, 0, 0x02, 0x00, 0x00, 0x06, 0x0C},
      {"B27B with one CE", 0x40, u"MP_58201DF1G.bin", 1, 0, 0x00, 0x08, 0x04, 0x00, 0x0C},
  };
  SortOutRig rig;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto e = rig.MakeFor(c.card_mode0, 2, 2, c.mp_bin);
    e->m_bCENum = c.ces;
    e->Force_InternalCopy = c.force;
    e->m_bBinLevelMask = 0x0F;
    rig.Info().bSpecialCaseFlag(0x02);
    rig.record->cis[3] = 0x00;
    rig.record->cis[0x0C] = 0x00;
    rig.record->cis[0x0D] = 0x06;
    e->DoSetH2OptimizeModeSetting();
    EXPECT_EQ(rig.Info().bSpecialCaseFlag(), c.flag);
    EXPECT_EQ(rig.record->cis[3], c.cis3);
    EXPECT_EQ(rig.record->cis[0x0C], c.cis0c);
    EXPECT_EQ(rig.record->cis[0x0D], c.cis0d);
    EXPECT_EQ(e->m_bBinLevelMask, c.mask);
  }
}

// These switches touch the same CIS bytes as the H2 settings, with 12 and 13 being 0x0C and 0x0D.
// The CIS checks are masked because the other bits hold whatever the record started with.
TEST(DgInitSpecialBytesTest, CopyBackSwitches) {
  SortOutRig rig;
  auto e = rig.MakeFor(0x10);
  e->m_bBinLevelMask = 0x07;
  e->TurnOnOffCISExternalCB(1);
  EXPECT_EQ(rig.record->cis[3] & 0x08, 0x08);
  EXPECT_EQ(rig.record->cis[12] & 0x04, 0x04);
  // Switching external copy-back on also removes bin levels 0 and 1 from the mask: 0x07 becomes
  // 0x04.
  EXPECT_EQ(e->m_bBinLevelMask, 0x04u);
  e->TurnOnOffCISExternalCB(0);
  EXPECT_EQ(rig.record->cis[3] & 0x08, 0);
  EXPECT_EQ(rig.record->cis[12] & 0x04, 0);
  e->TurnOnOffCISInternalCB(1);
  EXPECT_EQ(rig.record->cis[13] & 0x06, 0x06);
  e->TurnOnOffCISInternalCB(0);
  EXPECT_EQ(rig.record->cis[13] & 0x06, 0);
}

TEST(DgInitSpecialBytesTest, DebugBytes) {
  SortOutRig rig;
  // First production: both bytes from the settings.
  rig.record->info->bOptimizeType = 1;
  rig.record->info->bPlaneRequest = 2;
  rig.record->info->nRelaxativeChangeOptMode = 1;
  rig.record->info->bRModeMaxCnt = 3;
  rig.record->info->bSortOption = 0x01;
  rig.record->info->bScanOption = 0x42;
  auto e = rig.MakeFor(0x10);
  e->m_xQuickSort = 1;
  e->m_bChangeOptMode = 1;
  e->m_enSortingTableExist = 4;
  e->m_en2MixVXMode = 1;
  e->m_bCENum = 2;
  e->DoSaveMPDbgInfo();
  EXPECT_EQ(rig.Info().bDgDebugInfo0(), 0xF9);
  EXPECT_EQ(rig.Info().bDgDebugInfo1(), 0xD2);

  // A ReMP keeps bits 0, 1, 6, 7 of byte 0 and all of byte 1.
  struct Case {
    const char* what;
    // 0 is a first production, 1 and 2 a ReMP with a sort-out, 3 a ReMP without one.
    int state;
    std::uint8_t optimize, kept, info0;
  };
  // Byte 0 starts at 0xFF, and keeping bits 0, 1, 6 and 7 leaves 0xC3. Type 1 adds 0x18, giving
  // 0xDB. Type 2 fills the middle bits from the drive's copy: 0x2C contributes 0x28 for 0xEB, 0x14
  // contributes itself for 0xD7. State 3 ignores the copy and ends at 0xDB again. The last row is
  // a first production, yet type 2 makes it keep bits as well: 0xC3 with 0x08 is 0xCB.
  const std::vector<Case> cases = {
      {"ReMP", 1, 1, 0x00, 0xDB},
      {"optimise type 2 from the drive's copy", 1, 2, 0x2C, 0xEB},
      {"optimise type 2, bit 2 only", 2, 2, 0x14, 0xD7},
      {"optimise type 2 without a sort-out", 3, 2, 0x2C, 0xDB},
      {"first production with optimise type 2", 0, 2, 0x08, 0xCB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rig.record->info->bOptimizeType = c.optimize;
    auto remp = rig.MakeFor(0x10);
    remp->m_enMPInitialState = c.state;
    remp->m_bChangeOptMode = 1;
    rig.record->info->nRelaxativeChangeOptMode = 0;
    rig.Info().bDgDebugInfo0(0xFF);
    rig.Info().bDgDebugInfo1(0xAB);
    // This is the copy of debug byte 0 inside the BootInfo stored with the sort-out, separate from
    // the live byte seeded above.
    remp->SortOut().SetByte(so::kStoredBootInfo + 0x1DD, c.kept);
    remp->DoSaveMPDbgInfo();
    EXPECT_EQ(rig.Info().bDgDebugInfo0(), c.info0);
    // Byte 1 must survive in the first-production row too, unlike the type 1 production at the
    // top, which builds it from the settings.
    EXPECT_EQ(rig.Info().bDgDebugInfo1(), 0xAB);
  }
}

}  // namespace
