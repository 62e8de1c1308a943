// The option setters a scan runs after sorting: what each carries from the
// sort-out header and the host record into BootInfo, the card modes and the
// host's CIS bytes; the bin-level tables and the target bin; the root search's
// all-good bitmaps; the external copy-back query.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "k537_host.h"

namespace dginit_k537::testing {
namespace {

// An engine on a fresh rig, its flash ID and card modes plain.
struct OptionRig : K537Rig {
  // The flash mode, special case, sort flags and every option and flag byte start at zero, so a
  // bit that a test finds set afterwards came from its own seeding or from the setter under test.
  OptionRig() {
    e = Make();
    const qv::K537BootInfo b = BootOf(*e);
    b.FSFlashMode(0);
    b.FSFlashCode(4);
    b.ExtOperationMode(0);
    b.bSpecialCase(0);
    b.bSortFlags(0);
    std::fill(record->cis_option.begin(), record->cis_option.end(), 0);
    std::fill(record->flag_bytes.begin(), record->flag_bytes.end(), 0);
  }
  qv::K537BootInfo Boot() const { return BootOf(*e); }
  // The span has a fixed extent, so the count 1024 has to equal kK537BootInfoBytes; a different
  // count would be undefined behaviour. The view writes through to the engine's second BootInfo,
  // which the two-group cases check.
  qv::K537BootInfo Boot1() const {
    return qv::K537BootInfo(std::span<std::uint8_t, qv::kK537BootInfoBytes>(e->m_pBootInfoG1, 1024));
  }
  // Returned by reference, so the same call seeds a CIS byte before a setter runs and reads it
  // back afterwards.
  std::uint8_t& Option(std::size_t i) { return record->cis_option[i]; }
  // Being a member of the derived struct, the engine is destroyed before the K537Rig base that
  // made it.
  std::unique_ptr<CDgInitK537> e;
};

// In modes 0, 2 and 3 the low five bits of sort-out byte 0x819 choose the entry for option byte
// 26, and the top three bits reach byte 39 with 0x10 added. Mode 1 passes the byte to 39 whole and
// uses its own constants for the rest.
TEST(DgInitK537ScanOptionsTest, FlashOperationBytesByOperationModeAndSortOut819) {
  struct Case {
    const char* name;
    std::uint8_t mode, op819;
    int byte26, byte27, byte39;  // CIS option bytes; -1 untouched (0xEE)
    int boot9, boot11, boot12, boot13;
  };
  // Worked through for 0xA2 in mode 0: 0xA2 & 0x1F is entry 2, giving 0x11 in byte 26, and (0xA2 &
  // 0xE0) | 0x10 gives 0xB0 in byte 39. For 0x25 the index is 5, past the table, yet byte 39 is
  // still written as 0x30.
  const Case cases[] = {
      {"mode 0, entry 2", 0, 0xA2, 0x11, 0x77, 0xB0, 0x30, 0xEE, 0x33, 0x77},
      {"mode 2, entry 0", 2, 0x40, 0x33, 0x77, 0x50, 0x30, 0xEE, 0x33, 0x77},
      {"mode 3, entry 3", 3, 0x03, 0x01, 0x77, 0x10, 0x30, 0xEE, 0x33, 0x77},
      // Low five bits past the four entries: byte 26 stays.
      {"mode 0, no entry", 0, 0x25, -1, 0x77, 0x30, 0x30, 0xEE, 0x33, 0x77},
      {"mode 1", 1, 0xA2, 0x00, 0x33, 0xA2, 0x21, 0x33, 0x00, 0x11},
      {"mode 4 changes nothing", 4, 0xA2, -1, -1, -1, 0xEE, 0xEE, 0xEE, 0xEE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OptionRig rig;
    const qv::K537BootInfo b = rig.Boot();
    b.ExtOperationMode(c.mode);
    // 0xEE marks a byte as not written. Zero would not do, because mode 1 really writes 0x00 to
    // option byte 26 and to flash operation byte 12.
    for (std::size_t i : {26, 27, 39}) rig.Option(i) = 0xEE;
    b.bFlashOperation9(0xEE), b.bFlashOperation11(0xEE), b.bFlashOperation12(0xEE), b.bFlashOperation13(0xEE);
    rig.e->m_SortOut[0x819] = c.op819;
    rig.e->m_SortOut[0x817] = 0x5A;
    rig.e->m_SortOut[0x81A] = 0xA5;
    rig.e->DoSetFlashOperationParam();
    EXPECT_EQ(rig.Option(26), c.byte26 < 0 ? 0xEE : c.byte26);
    EXPECT_EQ(rig.Option(27), c.byte27 < 0 ? 0xEE : c.byte27);
    EXPECT_EQ(rig.Option(39), c.byte39 < 0 ? 0xEE : c.byte39);
    EXPECT_EQ(b.bFlashOperation9(), c.boot9);
    EXPECT_EQ(b.bFlashOperation11(), c.boot11);
    EXPECT_EQ(b.bFlashOperation12(), c.boot12);
    EXPECT_EQ(b.bFlashOperation13(), c.boot13);
    // These two copies, 0x817 to option 25 and 0x81A to option 29, do not depend on the operation
    // mode: they are expected in the mode 4 row as well.
    EXPECT_EQ(rig.Option(25), 0x5A);
    EXPECT_EQ(rig.Option(29), 0xA5);
  }
}

// A program count above 1 gives a command repeat of one more, capped at five, or at six with MLC
// copy-back. Option byte 30 is written only when the count is above 1.
TEST(DgInitK537ScanOptionsTest, RepeatCountsFromTheSortOut) {
  struct Case {
    const char* name;
    std::uint8_t program;
    bool mlc_copy_back, repeat_flash, two_groups;
    int program_cnt, cmd_repeat, byte30;  // byte30 -1: untouched
  };
  // A count of 7 is stored as 5 and its repeat stops at 5, or reaches 6 with MLC copy-back. On
  // repeat-program flash a count of 2 gives a command repeat of 5, but option byte 30 still gets 2
  // + 1 = 3.
  const Case cases[] = {
      {"0 counts as 1", 0, false, false, false, 1, 1, -1},
      {"1", 1, false, false, false, 1, 1, -1},
      {"3: one more", 3, false, false, false, 3, 4, 4},
      {"7: five", 7, false, false, false, 5, 5, 5},
      {"7 with MLC copy-back: six", 7, true, false, false, 5, 6, 6},
      {"repeat-program flash: five", 2, false, true, false, 2, 5, 3},
      {"two groups copy the program count", 4, false, false, true, 4, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OptionRig rig;
    const qv::K537BootInfo b = rig.Boot();
    if (c.mlc_copy_back) b.bSpecialCase(0x01);
    if (c.two_groups) b.bSpecialCase(0x10);
    // Only the ID bytes in BootInfo mark this flash; the flash mode and code stay as the rig set
    // them.
    if (c.repeat_flash) {
      const std::uint8_t id[] = {0xAD, 0xDE, 0x94, 0xEB, 0x74, 0x44};
      std::copy(std::begin(id), std::end(id), b.bFlashID().begin());
    }
    rig.Boot1().bProgramCnt(0xEE);
    rig.Option(30) = 0xEE;
    rig.e->m_SortOut[0x815] = 0;
    rig.e->m_SortOut[0x816] = c.program;
    rig.e->DoSetFlashOperationParam();
    // A zero erase count is raised to 1 in the sort-out header itself, and the same 1 must then
    // appear in the host record and in the engine.
    EXPECT_EQ(rig.e->m_SortOut[0x815], 1);  // written back
    // Only the lower bound is written back. A count of 7 stays 7 in the sort-out header although
    // BootInfo receives 5.
    EXPECT_EQ(rig.e->m_SortOut[0x816], std::max<int>(c.program, 1));
    EXPECT_EQ(rig.record->info->bRepeatEraseCount, 1);
    EXPECT_EQ(rig.e->m_bRepeatEraseCount, 1);
    EXPECT_EQ(b.bProgramCnt(), c.program_cnt);
    EXPECT_EQ(rig.e->m_bCmdRepeatCnt, c.cmd_repeat);
    EXPECT_EQ(rig.Option(30), c.byte30 < 0 ? 0xEE : c.byte30);
    EXPECT_EQ(rig.Boot1().bProgramCnt(), c.two_groups ? c.program_cnt : 0xEE);
  }
}

TEST(DgInitK537ScanOptionsTest, PageLimitAndTheFlashModeBits) {
  struct Case {
    const char* name;
    std::uint8_t limit, vx_mode0, flash_mode, sort_flags;
    std::uint16_t flash_pages;
    int page_limit;
    bool option12_bit2;
  };
  // A limit of 0 ends as 1, not as "unlimited". A limit of 100 is cut to the 64 pages of the
  // block, or to the 32 SLC pages when bit 1 of the first VX card mode byte is set.
  const Case cases[] = {
      {"no limit", 0, 0, 0, 0, 64, 1, false},
      {"below the pages", 10, 0, 0, 0, 64, 10, false},
      {"above the pages", 100, 0, 0, 0, 64, 64, false},
      {"the strong pages with VX bit 1", 100, 0x02, 0, 0, 64, 32, false},
      {"an SLC list sets option 12 bit 2", 0, 0, 0, 0x08, 64, 1, true},
      {"but not on 384-page flash mode 4", 0, 0, 4, 0x08, 384, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OptionRig rig;
    const qv::K537BootInfo b = rig.Boot();
    b.wPagePerBlock(64);
    b.wSLCPagePerBlock(32);
    b.bVX_Card_Mode()[0] = c.vx_mode0;
    b.FSFlashMode(c.flash_mode);
    b.bSortFlags(c.sort_flags);
    b.wFlashPagePerBlock(c.flash_pages);
    rig.record->info->bProgramCntLimit = c.limit;
    rig.e->DoSetFlashOperationParam();
    EXPECT_EQ(b.bPageLimit(), c.page_limit);
    EXPECT_EQ((rig.Option(12) & 0x04) != 0, c.option12_bit2);
  }
  // One rig serves two calls in a row. The flag bit is seeded once, so its survival in flash mode
  // 1 has to be checked before the switch to mode 4, where the second call clears it.
  OptionRig rig;
  rig.e->m_bWorkAroundErase = 1;
  rig.Boot().FSFlashMode(1);
  rig.record->flag_bytes[3] = 0x10;
  rig.e->DoSetFlashOperationParam();
  EXPECT_EQ(rig.Boot().ED3_TYPE(), 5);
  EXPECT_EQ(rig.record->flag_bytes[3], 0x10);  // kept off ED3 flash
  rig.Boot().FSFlashMode(4);
  rig.e->DoSetFlashOperationParam();
  EXPECT_EQ(rig.record->flag_bytes[3], 0x00);
}

TEST(DgInitK537ScanOptionsTest, SpecialCaseBytesFromTheSortOutHeader) {
  struct Case {
    const char* name;
    std::uint8_t bits, bits2;
    int option69;
    std::uint8_t flash_code, flash_mode;
    int special, flags2, flash_mode_after, special_g1, flags2_g1;  // g1 -1: untouched (0xEE)
  };
  // The sort-out bits add up: 0x06 is 0x02 with the two-group bit 0x04, 0x0A is 0x02 with the MLC
  // copy-back bit 0x08, and 0x46 adds the random dummy bit 0x40 to two groups. In that last row
  // the second BootInfo gets flags2 as 0x00 while the first ends with 0x08, so bit 3 is not part
  // of the copy.
  const Case cases[] = {
      {"nothing: flags2 bit 3", 0x00, 0, 0, 4, 0, 0x00, 0x08, 0, -1, -1},
      {"two groups", 0x06, 0, 0, 4, 0, 0x10, 0x00, 0, 0x10, -1},
      {"two groups with twin log", 0x06, 0, 1, 4, 0, 0x14, 0x00, 0, 0x14, -1},
      {"two groups, twin log refused on ED3", 0x06, 0, 1, 4, 4, 0x10, 0x00, 4, 0x10, -1},
      {"two groups in random dummy mode copy both bytes", 0x46, 0, 0, 4, 0, 0x50, 0x08, 0, 0x50, 0x00},
      {"MLC copy-back turns mode 1 into 6", 0x0A, 0, 0, 1, 1, 0x01, 0x00, 6, -1, -1},
      {"MLC copy-back turns mode 2 into 7", 0x0A, 0, 0, 1, 2, 0x01, 0x00, 7, -1, -1},
      {"no MLC copy-back for another flash code", 0x0A, 0, 0, 4, 1, 0x00, 0x00, 1, -1, -1},
      {"dummy write", 0x22, 0, 0, 4, 0, 0x20, 0x00, 0, -1, -1},
      {"random dummy wins over dummy write", 0x62, 0, 0, 4, 0, 0x40, 0x08, 0, -1, -1},
      {"0x81E bits 0 and 1", 0x02, 0x03, 0, 4, 0, 0x00, 0x02, 0, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OptionRig rig;
    const qv::K537BootInfo b = rig.Boot();
    b.FSFlashCode(c.flash_code);
    b.FSFlashMode(c.flash_mode);
    // Both bytes start with all bits set, so a setter that only added bits would fail: each has to
    // be rebuilt, down to 0x00 in the rows that expect it.
    b.bSpecialCase(0xFF);
    b.bSpecialFlags2(0xFF);
    b.bExt_Card_Mode()[0] = 0;
    rig.Boot1().bSpecialCase(0xEE);
    rig.Boot1().bSpecialFlags2(0xEE);
    rig.record->info->nOption69 = c.option69;
    rig.e->m_SortOut[0x81C] = c.bits;
    rig.e->m_SortOut[0x81E] = c.bits2;
    rig.e->DoSetSpecialCaseFlag();
    EXPECT_EQ(b.bSpecialCase(), c.special);
    EXPECT_EQ(b.bSpecialFlags2(), c.flags2);
    EXPECT_EQ(b.FSFlashMode(), c.flash_mode_after);
    EXPECT_EQ(rig.Boot1().bSpecialCase(), c.special_g1 < 0 ? 0xEE : c.special_g1);
    EXPECT_EQ(rig.Boot1().bSpecialFlags2(), c.flags2_g1 < 0 ? 0xEE : c.flags2_g1);
    // Bit 1 of sort-out byte 0x81E also switches on bit 5 of the first extended card mode byte,
    // which was cleared above.
    EXPECT_EQ(b.bExt_Card_Mode()[0], (c.bits2 & 0x02) != 0 ? 0x20 : 0x00);
  }
}

// The host record can request what the header does not: bit 6 of its option bits gives the twin
// log bit 0x04 here with nOption69 left alone. The steps share one rig, so each builds on the
// state left by the one before.
TEST(DgInitK537ScanOptionsTest, HostOptionsOfTheSpecialCaseAndTheH2Optimisation) {
  OptionRig rig;
  const qv::K537BootInfo b = rig.Boot();
  rig.record->info->bOptionBits = 0x40;  // twin log by the record
  rig.record->info->nOption98631 = 1;
  rig.e->m_SortOut[0x81C] = 0x02;
  rig.e->DoSetSpecialCaseFlag();
  EXPECT_EQ(b.bSpecialCase(), 0x04);
  EXPECT_EQ(b.bSpecialFlags2(), 0x10);
  // The H2 optimisation acts on flash modes 4 and 5 only.
  rig.record->info->nH2Optimize = 1;
  rig.e->m_SortOut[0x81C] = 0x00;
  rig.e->DoSetSpecialCaseFlag();
  EXPECT_EQ(rig.record->flag_bytes[3], 0);
  b.FSFlashMode(5);
  rig.e->DoSetSpecialCaseFlag();
  EXPECT_EQ(rig.record->flag_bytes[3], 0x08);
  EXPECT_EQ(rig.record->flag_bytes[4], 0x04);
  // The H2 setter is called directly here, because DoSetSpecialCaseFlag rebuilds the special case
  // byte and would wipe the seeded 0x03. Bit 1 is dropped and bit 0 kept.
  b.bSpecialCase(0x03);
  rig.e->DoSetH2OptimizeModeSetting();
  EXPECT_EQ(b.bSpecialCase(), 0x01);
}

// Bytes that should lose bits start with them set and bytes that should gain bits start clear, so
// both directions show: 0xFF becomes 0xDF in option byte 3 (bit 5 cleared) and 0x7F in flag byte 0
// (bit 7 cleared).
TEST(DgInitK537ScanOptionsTest, DowngradeBits) {
  for (const bool hynix_v3 : {false, true}) {
    SCOPED_TRACE(hynix_v3);
    OptionRig rig;
    const qv::K537BootInfo b = rig.Boot();
    if (hynix_v3) {
      const std::uint8_t id[] = {0xAD, 0x5C, 0x28, 0xBA, 0x00, 0x80};
      std::copy(std::begin(id), std::end(id), b.bFlashID().begin());
    }
    b.bFS_Card_Mode()[3] = 0;
    b.bExt_Card_Mode()[0] = 0xC3;  // operation mode 3, bits 6-7
    rig.Option(3) = 0xFF;
    rig.record->flag_bytes[0] = 0xFF;
    rig.record->flag_bytes[2] = 0x20;  // bit 5 already: bits 3 and 5
    rig.e->DoSetDowngradeParam();
    EXPECT_EQ(b.bFS_Card_Mode()[3], 0x40);
    EXPECT_EQ(b.bExt_Card_Mode()[0], 0x00);
    EXPECT_EQ(rig.Option(3), 0xDF);
    EXPECT_EQ(rig.Option(13), 0x20);
    EXPECT_EQ(rig.record->flag_bytes[0], 0x7F);
    // Starting from 0x20, the plain flash gains bits 0, 1 and 3, giving 0x2B; the flash with the
    // special ID gains bit 3 alone, giving 0x28.
    EXPECT_EQ(rig.record->flag_bytes[2], hynix_v3 ? 0x28 : 0x2B);
  }
  // On this fresh rig flag byte 2 starts at 0, so bit 5 of the expected 0x2B is not a leftover of
  // seeding as it was in the loop.
  OptionRig rig;
  rig.record->info->bSortOptions = 4;  // the erase work-around by the record
  rig.e->DoSetDowngradeParam();
  EXPECT_EQ(rig.record->flag_bytes[2], 0x2B);
}

TEST(DgInitK537ScanOptionsTest, DebugInfoOfAFirstMPAndOfAReMP) {
  OptionRig rig;
  _stSort_Info_K537& r = *rig.record->info;
  r.bOption76 = 0x01;
  r.bPlaneModeDecision = 2;
  r.nGroupMode = 1;
  r.bOption73 = 1;
  r.bSortOptions = 0x01;
  r.bSortOption98597 = 0x5A;
  const qv::K537BootInfo b = rig.Boot();
  b.wFlashPagePerBlock(512);
  b.FSFlashMode(1);
  rig.e->m_bChangeOptMode = 1;
  // The old plane bits must be replaced: the 0x02 seeded here is absent from the expected 0xF9.
  b.bDebugInfo()[0] = 0x02;
  rig.e->DoSaveDebugInfo();
  EXPECT_EQ(b.bDebugInfo()[0], 0x01 | 0x08 | 0x10 | 0x20 | 0x40 | 0x80);
  EXPECT_EQ(b.bDebugInfo()[1], 0x5A);

  // A ReMP keeps bits 6-7 and byte 478, replaces bits 0-1 and sets bits 2-5 again.
  auto remp = rig.Make(1);
  // The view b came from the first engine but also shows what the ReMP engine writes, so both work
  // on the same BootInfo. Each call therefore needs its bytes seeded again.
  b.bDebugInfo()[0] = 0xC6;
  b.bDebugInfo()[1] = 0x11;
  r.bPlaneModeDecision = 1;
  r.nGroupMode = 0;
  remp->m_bChangeOptMode = 0;
  remp->DoSaveDebugInfo();
  // From 0xC6, bits 6-7 survive and the rest is rebuilt. With the changed plane decision, group
  // mode and optimisation flag, the earlier 0x08, 0x10 and 0x20 give way to 0x04.
  EXPECT_EQ(b.bDebugInfo()[0], 0xC0 | 0x01 | 0x04);
  EXPECT_EQ(b.bDebugInfo()[1], 0x11);
  // 0xFF clears both bytes first; a special case bit 3 keeps bits 2-5.
  b.bDebugInfo()[0] = 0xFF;
  b.bSpecialCase(0x08);
  remp->DoSaveDebugInfo();
  // Because the 0xFF start is cleared first, bits 6-7 are lost here, unlike in the step before,
  // and bits 2-5 stay at zero.
  EXPECT_EQ(b.bDebugInfo()[0], 0x01);
  EXPECT_EQ(b.bDebugInfo()[1], 0x00);
}

// --- Bin levels -------------------------------------------------------------------------------

std::vector<std::uint32_t> Levels(const std::uint32_t (&table)[kK537BinLevels]) {
  return {std::begin(table), std::end(table)};
}
std::vector<std::uint32_t> Ladder(std::initializer_list<std::uint32_t> head) {
  std::vector<std::uint32_t> v(head);
  // Padding with zeros to the full table length makes each comparison also prove that the entries
  // after the last level are zero, including those a longer earlier table had filled.
  v.resize(kK537BinLevels, 0);
  return v;
}

// The top level is the largest 120 times a power of two strictly below the maximum: 8000 gives 120
// * 64 = 7680, and 240 gives 120, not 240. It never falls under 120, so a maximum of 100 gives the
// same table. Halving ends at 60.
TEST(DgInitK537ScanOptionsTest, BinLevelsArePowersOfTwoOf120BelowTheMaximumOrTheFixedSizesHalvings) {
  OptionRig rig;
  rig.e->DoScanSetBinLevel(8000);
  EXPECT_EQ(Levels(rig.e->m_dwBinLevel), Ladder({7680, 3840, 1920, 960, 480, 240, 120, 60}));
  rig.e->DoScanSetBinLevel(240);
  EXPECT_EQ(Levels(rig.e->m_dwBinLevel), Ladder({120, 60}));
  rig.e->DoScanSetBinLevel(100);
  EXPECT_EQ(Levels(rig.e->m_dwBinLevel), Ladder({120, 60}));
  rig.e->DoScanSetDefaultBinLevel(241);
  std::uint32_t defaults[kK537BinLevels];
  std::memcpy(defaults, rig.record->info->dwDefaultBinLevel, sizeof defaults);
  EXPECT_EQ(Levels(defaults), Ladder({240, 120, 60}));
  EXPECT_EQ(Levels(rig.e->m_dwBinLevel), Ladder({120, 60}));  // the engine's table stays

  // With capacity type 3 the argument 8000 is ignored and the fixed size is halved by integer
  // division, dropping remainders: 475, 237, 118, 59, down to 1.
  rig.e->m_bCapacityType = 3;
  rig.e->m_dwTopBinLevel = 3800;
  rig.e->DoScanSetBinLevel(8000);
  EXPECT_EQ(Levels(rig.e->m_dwBinLevel),
            Ladder({3800, 1900, 950, 475, 237, 118, 59, 29, 14, 7, 3, 1}));
  rig.e->DoScanSetDefaultBinLevel(8000);  // not fixed
  std::memcpy(defaults, rig.record->info->dwDefaultBinLevel, sizeof defaults);
  EXPECT_EQ(defaults[0], 7680u);
}

TEST(DgInitK537ScanOptionsTest, TargetBinIsTheLevelReachedOrWithTheRelaxSwitchTheNextSmaller) {
  OptionRig rig;
  rig.e->DoScanSetBinLevel(8000);
  struct Case {
    std::uint32_t size;
    int relax;
    std::uint32_t target;
    int index;
  };
  // The levels are 7680, 3840, 1920, 960, 480 and so on. Size 1000 reaches 960 at index 3, and the
  // relax switch, held in nGroupMode, moves on to 480 at index 4. Size 30 is below the last level,
  // 60, so it lands on the first empty entry, index 8, with target 0.
  for (const Case& c : {Case{1000, 0, 960, 3}, Case{1000, 1, 480, 4}, Case{30, 0, 0, 8}, Case{9000, 1, 3840, 1}}) {
    SCOPED_TRACE(c.size);
    rig.record->info->nGroupMode = c.relax;
    EXPECT_EQ(rig.e->DoGetTargetBinLevelSize(c.size), c.target);
    EXPECT_EQ(rig.e->m_bTargetBinIdx, c.index);
  }
  // A table of twenty levels: a size below them all targets entry 1 relaxed;
  // from the last level the relaxed target is past the table, 0 MB.
  rig.e->m_bCapacityType = 3;
  rig.e->m_dwTopBinLevel = -1;  // 0xFFFFFFFF halved nineteen times is still 8191
  rig.e->DoScanSetBinLevel(0);
  rig.record->info->nGroupMode = 1;
  EXPECT_EQ(rig.e->DoGetTargetBinLevelSize(100), 0x7FFFFFFFu);
  EXPECT_EQ(rig.e->m_bTargetBinIdx, 1);
  // 8191 equals the last level, so the relaxed index is one past the end of the table; the result
  // has to be 0 without reading an entry there.
  EXPECT_EQ(rig.e->DoGetTargetBinLevelSize(8191), 0u);
  EXPECT_EQ(rig.e->m_bTargetBinIdx, kK537BinLevels);
}

// --- The root search's bitmaps ----------------------------------------------------------------

TEST(DgInitK537ScanOptionsTest, TheRootSearchBitmapsAreAllGoodOfTheBootInfoSizeAndTheEnginesOwn) {
  OptionRig rig;
  const qv::K537BootInfo b = rig.Boot();
  b.bCEMap(0x0F);
  b.bVX_ZonePerCEGrp(3);  // 12 zones: 2 units
  rig.e->DoCreateAllGoodVxBitmapForInitSearchRoot();
  EXPECT_EQ(b.bVXBitmapUnitCnt(), 2);
  // The reference is kept across the later calls, so it relies on the table object staying in
  // place while only its handles change.
  const _stVXBitTbl_K537& t = *rig.e->m_pRootSearchVXBitTbl;
  auto* main = platform::ResolveHandleAs<std::uint8_t>(t.hBitmap, dginit_k537_handle::kEngineBuffer);
  // An assertion that ends the test is needed, since the next check reads through this pointer.
  ASSERT_NE(main, nullptr);
  // A zero bit means a good block. The range covers the two units of 256 bytes and 128 bytes
  // beyond them.
  EXPECT_TRUE(std::all_of(main, main + 2 * 256 + 128, [](std::uint8_t v) { return v == 0; }));
  EXPECT_EQ(t.hSLCBitmap, 0u);
  EXPECT_EQ(t.hCombinedBitmap, 0u);
  // The host's native-mode bit table is not the root search's.
  EXPECT_EQ(rig.record->vx_bits.hBitmap, 0u);

  // Random dummy mode adds the SLC and combined bitmaps; a second call replaces the first's.
  b.bmRandomDummy(1);
  const std::uint32_t first = t.hBitmap;
  rig.e->DoCreateAllGoodVxBitmapForInitSearchRoot();
  EXPECT_NE(t.hSLCBitmap, 0u);
  EXPECT_NE(t.hCombinedBitmap, 0u);
  // The allocator may hand the freed handle value out again, in which case the old value resolves
  // to the new buffer. The old handle must be dead exactly when the new one differs.
  EXPECT_EQ(platform::ResolveHandleAs<std::uint8_t>(first, dginit_k537_handle::kEngineBuffer) == nullptr,
            first != t.hBitmap);
  b.bmRandomDummy(0);
  rig.e->DoCreateAllGoodVxBitmapForInitSearchRoot();
  EXPECT_EQ(t.hSLCBitmap, 0u);
  rig.e->ReleaseRootSearchBitmaps();
  EXPECT_EQ(t.hBitmap, 0u);
  // A deleted engine frees them too (LeakSanitizer sees the rest).
  rig.e->DoCreateAllGoodVxBitmapForInitSearchRoot();
  // The bitmaps just created are still live, so the engine's destructor has to free them, not an
  // explicit ReleaseRootSearchBitmaps call.
  rig.e.reset();
}

// --- External copy-back ------------------------------------------------------------------------

TEST(DgInitK537ScanOptionsTest, ExternalCopyBackOffED3FlashAndByTheGoodBlocksOfEachPlane) {
  OptionRig rig;
  EXPECT_EQ(rig.e->IsForceExtCopyBack(nullptr), 1);  // not ED3: the table is not read
  SetGeometry(*rig.e, {true, false, 2, 1, 1, 0, 0x01});  // 256 blocks a CE, two planes
  const qv::K537BootInfo b = rig.Boot();
  b.VXPlanes(2);
  b.wFlashPagePerBlock(384);
  // No block is marked bad here, so the ECC levels alone decide which blocks count as good.
  std::fill(rig.record->bb_table.begin(), rig.record->bb_table.end(), 0);
  struct Case {
    const char* name;
    std::size_t level_bytes;  // two blocks a byte from block 0 at this level
    std::uint8_t level, sort_flags, vx_planes;
    int result;
  };
  // Neighbouring blocks lie on different planes, so a byte adds one block to each: 57 bytes cover
  // 57 a plane and 56 bytes cover 56. By the labels plane 0 counts one fewer, which puts the
  // turning point at 56 good blocks: 55 forces the external copy-back.
  const Case cases[] = {
      {"56 good blocks on each plane", 57, 1, 0, 2, 0},
      {"55 on plane 0", 56, 1, 0, 2, 1},
      {"level 7 counts in full", 57, 7, 0, 2, 0},
      {"but not with sort flags bit 4 on 384-page flash", 57, 7, 0x10, 2, 1},
      {"levels 1 to 6 then", 57, 6, 0x10, 2, 0},
      {"one VX plane", 57, 1, 0, 1, 0},
      {"three VX planes", 57, 1, 0, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::fill(rig.record->ecc_levels.begin(), rig.record->ecc_levels.end(), 0);
    // Multiplying by 0x11 puts the level into both nibbles, one for each block: level 7 becomes
    // 0x77. The bytes after the filled range stay at level 0, which does not count as good.
    std::fill_n(rig.record->ecc_levels.begin(), c.level_bytes, static_cast<std::uint8_t>(c.level * 0x11));
    // This query takes the sort flags from the engine's member, whereas the page limit test above
    // seeds those in BootInfo.
    rig.e->m_bSortFlags = c.sort_flags;
    b.VXPlanes(c.vx_planes);
    EXPECT_EQ(rig.e->IsForceExtCopyBack(rig.record->ecc_levels.data()), c.result);
  }
}

}  // namespace
}  // namespace dginit_k537::testing
