// Init-1 on a simulated drive: the initialisation, the MP procedure and the
// driver around it, every exit with its step and error, the swap-code retry
// stages, the sector-test flags, the 2-plane rerun of 4-plane N18 flash and the
// per-block ECC marking against bytes written out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "init_one_rig.h"

namespace {

using dginit_k641::testing::Bytes;
using dginit_k641::testing::InitOneRig;
using dginit_k641::testing::ScriptedSortEngine;
using dginit_k641::testing::Trace;

constexpr std::uint8_t kInterface = 0x20;

// --- The sorting result -----------------------------------------------------------------

TEST(DgInitOneSortResultTest, EachRunResultGivesItsError) {
  struct Case {
    std::uint8_t result, error;
  };
  const Case cases[] = {{0, 0},  {1, 1},  {2, 34}, {3, 36},  {4, 38},
                        {5, 47}, {6, 16}, {7, 45}, {8, 4}, {9, 1}, {255, 1}};
  for (const Case& c : cases) EXPECT_EQ(CDgInitK641::SortResultError(c.result), c.error) << int{c.result};
}

// --- The per-block ECC marking ------------------------------------------------------------

// 2,048 blocks: the second bitmap follows the first at 0x2000 + 32 x 8 = 0x2100.
TEST(DgInitOneEccMarkingTest, HandBuiltSortOut) {
  InitOneRig rig;
  auto engine = rig.Engine();
  engine->m_bCENum = 1;
  ASSERT_EQ(engine->GetPhysicalBlkCntPerCE(), 2048);
  Bytes t(kSortOutBytes, 0);
  t[0x8000] = 0x08;  // block 3 in the mark bitmap
  t[0x80FF] = 0x80;  // block 2,047
  t[0x8100] = 0x01;  // block 2,048: beyond the flash
  t[0x4002] = 0x89;  // block 4 level 9 (marked), block 5 level 8 (not above 8)
  t[0x4003] = 0xF0;  // block 6 level 0, block 7 level 15
  t[0x6005] = 0x56;  // block 10 SLC level 6 (marked), block 11 SLC level 5
  t[0x6400] = 0x66;  // blocks 2,048 and 2,049: beyond the flash
  engine->Enable_Block_ECC_Number = 8;
  engine->Enable_Block_SLC_ECC_Number = 5;
  engine->DoMarkBlockByEccLevel(t.data());

  Bytes expected(kSortOutBytes, 0);
  expected[0x8000] = 0x08, expected[0x80FF] = 0x80, expected[0x8100] = 0x01;
  expected[0x4002] = 0x89, expected[0x4003] = 0xF0, expected[0x6005] = 0x56, expected[0x6400] = 0x66;
  for (const std::size_t base : {0x2000u, 0x2100u}) {
    expected[base + 0x00] = 0x98;  // blocks 3, 4, 7
    expected[base + 0x01] = 0x04;  // block 10
    expected[base + 0xFF] = 0x80;  // block 2,047
  }
  EXPECT_EQ(t, expected);
}

}  // namespace

namespace {

// --- Every exit of Init-1 ---------------------------------------------------------------

// A case prepares the rig and its engine before Init-1 runs.
struct ExitCase {
  const char* name;
  std::function<void(InitOneRig&, ScriptedSortEngine&)> set_up;
  std::uint8_t step, error;
  const char16_t* trace = nullptr;   // a line the run must write
  const char16_t* absent = nullptr;  // a line the run must not reach
};

// A sort-out of the rig with its bytes changed.
std::function<void(InitOneRig&, ScriptedSortEngine&)> SortOutWith(std::vector<std::pair<std::size_t, std::uint8_t>> bytes,
                                                                  std::function<void(InitOneRig&, ScriptedSortEngine&)> more = {}) {
  return [bytes, more](InitOneRig& rig, ScriptedSortEngine& e) {
    Bytes t = rig.ScenarioSortOut();
    for (const auto& [at, v] : bytes) t[at] = v;
    rig.SortGives(e, 0, t);
    if (more) more(rig, e);
  };
}

void FailOnce(InitOneRig& rig, std::uint8_t op, std::uint32_t skip = 0) {
  sim::FaultRule rule;
  rule.op = op;
  rule.skip = skip;
  rule.times = 1;
  rig.drive->AddFault(rule);
}

// The boot data no longer fits the host's buffer: a user page section of 17 sectors.
void OversizedBootData(InitOneRig& rig) { rig.Info().bytes()[0x104] = 17; }

std::vector<ExitCase> ExitCases() {
  std::vector<ExitCase> cases;
  // The initialisation: an FS plane count the bitmap tables cannot be sized for.
  cases.push_back({"bitmap_tables", [](InitOneRig& rig, ScriptedSortEngine&) { rig.Info().FSPlane(3); },
                   STEP_SORT_CHECK, DG_LOAD_MEMORY_ERROR});
  // The sorting run's results.
  const std::pair<std::uint8_t, std::uint8_t> sorts[] = {{1, 1}, {2, 34}, {3, 36}, {4, 38}, {5, 47}, {6, 16}, {7, 45}};
  static const char* kSortNames[] = {"", "sort_1", "sort_2", "sort_3", "sort_4", "sort_5", "sort_6", "sort_7"};
  for (const auto& [result, error] : sorts) {
    const std::uint8_t r = result;
    cases.push_back({kSortNames[r], [r](InitOneRig& rig, ScriptedSortEngine& e) { rig.SortGives(e, r); },
                     STEP_DG_SORT, error});
  }
  cases.push_back({"rb_fail_flash",
                   SortOutWith({{0x81B, 1}}, [](InitOneRig& rig, ScriptedSortEngine&) { rig.record->info->nRBOption = 1; }),
                   STEP_SORT_CHECK, DG_NOT_SUPPORT_RB_FAIL_FLASH,
                   u"[3]: [DoMPProcedure] Special setting - Do not support RB fail Flash.\n"});
  cases.push_back({"stop_at_first_progress", [](InitOneRig& rig, ScriptedSortEngine&) { rig.host->StopAtFraction(0.1f); },
                   STEP_SORT_CHECK, DG_USER_STOP});
  cases.push_back({"random_dummy_table_missing", SortOutWith({{0x81C, 0x40}}), STEP_DG_SORT, DG_LOAD_SORTOUT_FILE_FAIL});
  // The ReMP sends its boot data before the CIS blocks are read.
  cases.push_back({"remp_boot_data",
                   [](InitOneRig& rig, ScriptedSortEngine&) { OversizedBootData(rig); },
                   STEP_SORT_CHECK, DG_LOAD_MEMORY_ERROR, nullptr, u"[DoMPProcedure] Read cis_bad block info\n"});
  // A boot data length (BootInfo 0x100, from the drive) of 48 sectors: more than the buffer holds.
  cases.push_back({"remp_boot_data_length",
                   [](InitOneRig& rig, ScriptedSortEngine&) { rig.Info().TotalECCSectorNum(24); },
                   STEP_SORT_CHECK, DG_LOAD_MEMORY_ERROR, nullptr, u"[DoMPProcedure] Read cis_bad block info\n"});
  cases.push_back({"remp_set_boot_info", [](InitOneRig& rig, ScriptedSortEngine&) { FailOnce(rig, 0x23); },
                   STEP_SORT_CHECK, DG_CMD_SET_BOOT_FAIL, u"[3]: [DoScan] SetBootInfo() fail!\n"});
  // A first production sends the boot data once before the strong-page test.
  cases.push_back({"strong_path_boot_data",
                   [](InitOneRig& rig, ScriptedSortEngine&) {
                     rig.record->info->bCisOption64 = 0x01;  // the strong-page test is due
                     OversizedBootData(rig);
                   },
                   STEP_SORT_CHECK, DG_LOAD_MEMORY_ERROR, nullptr,
                   u"[DoMPProcedure] Strong/User page table Write Read test result"});
  cases.push_back({"strong_path_set_boot_info", [](InitOneRig& rig, ScriptedSortEngine&) { FailOnce(rig, 0x23); },
                   STEP_SORT_CHECK, DG_CMD_SET_BOOT_FAIL, u"[3]: [DoMPProcedure] SetBootInfo() fail!\n"});
  cases.push_back({"erase_all",
                   [](InitOneRig& rig, ScriptedSortEngine&) {
                     rig.record->info->bFlags = 0x08;
                     rig.host->StopAtFraction(0.0f);
                   },
                   STEP_SORT_CHECK, DG_ERASE_FS_BLOCK_FAIL});
  cases.push_back({"minimum_capacity", SortOutWith({{0x900, 0}, {0x901, 0}, {0x902, 0}, {0x903, 0}}), STEP_SORT_CHECK,
                   DG_NO_ENOUGH_GOOD_BLOCK});
  // The strong-page test of a first production.
  const auto strong = [](std::function<void(InitOneRig&)> fault) {
    return [fault](InitOneRig& rig, ScriptedSortEngine&) {
      rig.record->info->bCisOption64 = 0x01;
      fault(rig);
    };
  };
  cases.push_back({"strong_page_stop", strong([](InitOneRig& rig) { rig.host->StopAtFraction(0.1f, 2); }),
                   STEP_SORT_CHECK, DG_USER_STOP});
  cases.push_back({"strong_page_write", strong([](InitOneRig& rig) { FailOnce(rig, 0x19); }), STEP_SORT_CHECK,
                   DG_CMD_VX_WRITE_FAIL});
  cases.push_back({"strong_page_read", strong([](InitOneRig& rig) { FailOnce(rig, 0x14); }), STEP_SORT_CHECK,
                   DG_CMD_VX_READ_FAIL});
  // The same test in random dummy mode: 32 SLC pages, pages 0-3 dummy pages.
  const auto dummy = [](std::function<void(InitOneRig&)> fault) {
    return SortOutWith({{0x81C, 0x40}, {0x812, 0}, {0x813, 32}, {0xDE0, 0x0F}}, [fault](InitOneRig& rig, ScriptedSortEngine& e) {
      rig.WritePageMap(e);
      fault(rig);
    });
  };
  cases.push_back({"random_dummy_strong_page_stop", dummy([](InitOneRig& rig) { rig.host->StopAtFraction(0.1f, 2); }),
                   STEP_SORT_CHECK, DG_USER_STOP});
  cases.push_back({"random_dummy_strong_page_write", dummy([](InitOneRig& rig) { FailOnce(rig, 0x19); }),
                   STEP_SORT_CHECK, DG_CMD_VX_WRITE_FAIL});
  cases.push_back({"random_dummy_strong_page_read", dummy([](InitOneRig& rig) { FailOnce(rig, 0x14); }),
                   STEP_SORT_CHECK, DG_CMD_VX_READ_FAIL});
  // The driver's own exits: a plain first production sends the boot data at
  // the procedure's end, then the driver sends it again.
  cases.push_back({"scan_boot_data",
                   [](InitOneRig& rig, ScriptedSortEngine&) {
                     InitOneRig* r = &rig;
                     rig.host->BeforeCommand([r](const std::vector<std::uint8_t>& cdb) {
                       if (cdb[1] == 0x23) OversizedBootData(*r);
                     });
                   },
                   STEP_SORT_CHECK, DG_LOAD_MEMORY_ERROR});
  cases.push_back({"scan_set_boot_info", [](InitOneRig& rig, ScriptedSortEngine&) { FailOnce(rig, 0x23, 1); },
                   STEP_SORT_CHECK, DG_CMD_SET_BOOT_FAIL, u"[3]: [DoScan] SetBootInfo() fail!\n"});
  cases.push_back({"cache_test_loses_the_drive",
                   [](InitOneRig& rig, ScriptedSortEngine&) {
                     sim::Drive* drive = rig.drive.get();
                     rig.host->BeforeCommand([drive](const std::vector<std::uint8_t>& cdb) {
                       if (cdb[1] != 0x79 || cdb[7] != 0x80) return;
                       sim::FaultRule rule;
                       rule.op = 0x79;
                       rule.action = sim::FaultAction::kUnplugBefore;
                       drive->AddFault(rule);
                     });
                   },
                   STEP_FUNCTION_SCAN, UFD_DLL_CACHE_TEST_FAIL});
  cases.push_back({"sdr_without_sector_index", [](InitOneRig& rig, ScriptedSortEngine&) { rig.FailDdr(); },
                   STEP_FUNCTION_SCAN, UFD_DLL_DDR_TEST_FAIL, u"[3]: [DoScan] DDR:0\n"});
  cases.push_back({"sector_test_of_both_kinds",
                   [](InitOneRig& rig, ScriptedSortEngine& e) {
                     rig.Settings(u"Enable_Sector_Index=1\r\n");
                     e.m_xSectorTestFail[1] = 1;  // the host's seed: a failure without sector index
                     rig.SpoilFirstDdrPage();
                   },
                   STEP_FUNCTION_SCAN, UFD_DLL_SECTOR_TEST_FAIL, u"[3]: [DoScan] sector test error:255\n"});
  cases.push_back({"work_around_erase",
                   [](InitOneRig& rig, ScriptedSortEngine& e) {
                     e.m_bWorkAroundEraseFlag = 1;  // record CIS option byte 64 bit 7
                     rig.host->StopAtFraction(0.0f);
                   },
                   STEP_SORT_CHECK, DG_ERASE_FS_BLOCK_FAIL, u"[3]: [DoScan] Work Around Erase Is Enabled.\n"});
  cases.push_back({"root_assignment", [](InitOneRig& rig, ScriptedSortEngine&) { rig.host->StopAtFraction(0.2f); },
                   STEP_FUNCTION_SCAN, DG_USER_STOP});
  return cases;
}

class DgInitOneExitTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(DgInitOneExitTest, GivesItsStepAndError) {
  const ExitCase& c = GetParam();
  InitOneRig rig;
  const bool remp = std::string(c.name).starts_with("remp");
  if (remp) rig.ReMPWithSortOut();
  platform::DebugCapture capture;
  auto engine = rig.Engine();
  c.set_up(rig, *engine);
  const _stDll_Status_K641 s = engine->fnDgInitScan();
  EXPECT_EQ(s.xResult, 0) << Trace(capture);
  EXPECT_EQ(s.bStep, c.step);
  EXPECT_EQ(s.bErrorCode, c.error) << Trace(capture);
  if (c.trace != nullptr) {
    EXPECT_TRUE(capture.Contains(c.trace));
  }
  if (c.absent != nullptr) {
    EXPECT_FALSE(capture.Contains(c.absent)) << Trace(capture);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, DgInitOneExitTest, ::testing::ValuesIn(ExitCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The FS-mode block erases in the log.
std::size_t Erases(const InitOneRig& rig) {
  std::size_t n = 0;
  for (const auto& c : rig.host->Commands())
    if (c.cdb.size() > 1 && c.cdb[0] == 0xE0 && c.cdb[1] == 0x13) ++n;
  return n;
}

// --- The swap-code retry stages ------------------------------------------------------------

TEST(DgInitOneRetryStageTest, StagesTurnOnSectorIndexAndEnBC) {
  struct Case {
    const char* name;
    std::uint8_t boot_stage;  // BootInfo 0x67 as the drive gave it
    std::uint8_t host_stage;  // SetForceSDR_SectorIndex
    const char16_t* settings;
    int sector_index, en_bc;
    std::uint8_t stage_after;
    bool force_bit6;
    const char16_t* trace;
  };
  const Case cases[] = {
      {"none", 0, 0, u"", 0, 0, 0, false, nullptr},
      {"settings_sector_index", 0, 0, u"Enable_Sector_Index=1\r\nEnBC=0\r\n", 1, 1, 0, false, nullptr},
      {"drive_stage_1", 1, 0, u"EnBC=0\r\n", 1, 1, 1, false, u"[3]: [DoScan] RunSwapCodeError Retry First Time\n"},
      {"drive_stage_2", 2, 0, u"", 1, 1, 2, true, u"[3]: [DoScan] RunSwapCodeError Retry Second Time\n"},
      {"host_stage_3", 0, 3, u"", 1, 1, 3, false, u"[3]: [DoScan] RunSwapCodeError Retry First Time\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InitOneRig rig;
    rig.Settings(c.settings);
    rig.Info().bSwapRetryStage(c.boot_stage);
    platform::DebugCapture capture;
    auto engine = rig.Engine();
    std::vector<std::uint8_t> host_sort_out(0x18000, 0);
    engine->SetSortotBuffer(host_sort_out.data());
    if (c.host_stage != 0) {
      const Bytes kept = rig.ScenarioSortOut();
      std::copy(kept.begin(), kept.end(), host_sort_out.begin());
      engine->SetOrgSortout(host_sort_out.data());
      engine->SetForceSDR_SectorIndex(c.host_stage);
    }
    const _stDll_Status_K641 s = engine->fnDgInitScan();
    EXPECT_EQ(s.xResult, 1) << Trace(capture);
    EXPECT_EQ(engine->Enable_Sector_Index, c.sector_index);
    EXPECT_EQ(engine->EnBC, c.en_bc);
    EXPECT_EQ(rig.Info().bSwapRetryStage(), c.stage_after);
    EXPECT_EQ((engine->m_bForceOption & 0x40) != 0, c.force_bit6);
    EXPECT_EQ(capture.Contains(u"[3]: [DoScan] RunSwapCodeError Retry First Time\n") ||
                  capture.Contains(u"[3]: [DoScan] RunSwapCodeError Retry Second Time\n"),
              c.trace != nullptr);
    if (c.trace != nullptr) {
      EXPECT_TRUE(capture.Contains(c.trace));
    }
  }
}

// The one-pass attribute 0x3FA and its kept copy 0x3FD.
TEST(DgInitOneRetryStageTest, OnePassAttributeCopies) {
  struct Case {
    const char* name;
    const char* boot_string;
    std::uint8_t stage;
    bool kept_takes_attribute, attribute_takes_kept;
  };
  const Case cases[] = {
      {"first_boot_keeps", "VXK641", 0xFF, true, false},
      {"first_boot_other_stage", "VXK641", 0, false, false},
      {"own_boot_restores", "BOOTDG", 3, false, true},
      {"own_boot_other_stage", "BOOTDG", 0xFF, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InitOneRig rig;
    const qv::BootInfo b = rig.Info();
    std::copy_n(c.boot_string, 6, b.BootString().begin());
    b.bSwapRetryStage(c.stage);
    b.bOnePassAttributeKept(0xA5);
    auto engine = rig.Engine();
    ASSERT_EQ(engine->fnDgInitScan().xResult, 1);
    if (c.kept_takes_attribute) {
      EXPECT_EQ(b.bOnePassAttributeKept(), b.bOnePassAttribute());
      EXPECT_NE(b.bOnePassAttributeKept(), 0xA5);
    } else {
      EXPECT_EQ(b.bOnePassAttributeKept(), 0xA5);
    }
    EXPECT_EQ(b.bOnePassAttribute() == 0xA5, c.attribute_takes_kept);
  }
}

// --- The YMP bin condition ----------------------------------------------------------------

// The YMP tool (the bin folder names it) with an imported ZOT table.
TEST(DgInitOneYmpTest, MinimumGoodBlocksBelowTheLastBinLevel) {
  for (const std::uint16_t min_good : {std::uint16_t{599}, std::uint16_t{600}}) {
    SCOPED_TRACE(min_good);
    InitOneRig rig;
    platform::DebugCapture capture;
    auto engine = rig.Engine(u"C:\\QV520_FW_VER\\");
    engine->m_enSortingTableExist = 1;  // a ZOT table brought the bin condition: it is not built again
    Bytes t = rig.ScenarioSortOut();
    t[0x9D5] = static_cast<std::uint8_t>(min_good >> 8);
    t[0x9D6] = static_cast<std::uint8_t>(min_good);
    t[0x9D4] = 1;
    engine->sort = [t](ScriptedSortEngine& e) -> std::uint8_t {
      std::copy(t.begin(), t.end(), e.m_bSortOutBuf);
      std::fill(std::begin(e.m_dwBinLevelTbl), std::end(e.m_dwBinLevelTbl), 0u);
      e.m_dwBinLevelTbl[0] = 0x00010100;  // low 16 bits 256
      e.m_dwBinLevelTbl[1] = 0x00030258;  // low 16 bits 600: the last nonzero entry
      return 0;
    };
    const _stDll_Status_K641 s = engine->fnDgInitScan();
    ASSERT_EQ(engine->m_bIsYDIDero, 1);
    const qv::BootInfo b = rig.Info();
    const bool wrong = capture.Contains(u"[3]: [DoMPProcedure] There are wrong bin condition for YMP\n");
    if (min_good < 600) {
      EXPECT_TRUE(wrong);
      EXPECT_EQ(s.xResult, 0);
      EXPECT_EQ(s.bStep, STEP_FUNCTION_CONFIG);
      EXPECT_EQ(s.bErrorCode, DG_NO_ENOUGH_GOOD_BLOCK);
      const std::uint8_t* raw = b.bytes().data();
      for (const std::size_t at : {0x1E2u, 0x1E4u, 0x1E6u}) {
        EXPECT_EQ(raw[at], 0x02) << at;  // 520, big-endian
        EXPECT_EQ(raw[at + 1], 0x08) << at;
      }
    } else {
      EXPECT_FALSE(wrong) << Trace(capture);
    }
  }
}

// --- The erase of all blocks ------------------------------------------------------------------

// A first production that sorted the flash itself leaves the flash as sorted;
// every other source of the sort-out erases all blocks (2,048 and more erases).
TEST(DgInitOneEraseAllTest, OnlyAFlashSortedHereIsNotErased) {
  struct Case {
    const char* name;
    std::function<void(InitOneRig&, ScriptedSortEngine&)> set_up;
    bool erased;
  };
  const Case cases[] = {
      {"sorted_here", [](InitOneRig&, ScriptedSortEngine&) {}, false},
      {"imported_table", [](InitOneRig&, ScriptedSortEngine& e) { e.m_enSortingTableExist = 1; }, true},
      {"sort_out_file", [](InitOneRig& rig, ScriptedSortEngine&) { rig.record->info->bFlags |= 0x08; }, true},
      {"flash_mix", [](InitOneRig&, ScriptedSortEngine& e) { e.m_en2MixVXMode = 1; }, true},
      {"remp_with_sort_out", [](InitOneRig&, ScriptedSortEngine&) {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InitOneRig rig;
    if (std::string(c.name) == "remp_with_sort_out") rig.ReMPWithSortOut();
    platform::DebugCapture capture;
    auto engine = rig.Engine();
    c.set_up(rig, *engine);
    engine->fnDgInitScan();
    if (c.erased) {
      EXPECT_GE(Erases(rig), 2048u) << Trace(capture);
    } else {
      EXPECT_LT(Erases(rig), 100u);
    }
  }
}

// --- The earlier root records of a ReMP ---------------------------------------------------------

TEST(DgInitOneEarlierRootTest, KeptFromAStoredImageOnly) {
  struct Case {
    const char* name;
    int state;
    bool marked;
    std::uint8_t version;  // kept ROM code version
  };
  const Case cases[] = {{"remp_stored_image", 1, true, 0x12},
                        {"remp_unmarked", 2, false, 0},
                        {"first_production", 0, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InitOneRig rig;
    Bytes t = rig.ScenarioSortOut();
    if (c.marked) std::copy_n("VUDA", 5, t.begin() + 0x8F0);
    for (std::size_t i = 0; i < 84; ++i) t[0x930 + i] = static_cast<std::uint8_t>(0x40 + i);
    t[0x400 + 290] = 0x12;
    std::copy(t.begin(), t.end(), rig.record->info->bSortOutArea1);
    rig.record->info->nMPInitialState = c.state;
    if (c.state == 0) rig.record->info->bFlags |= 0x08;  // the constructor takes area 1
    auto engine = rig.Engine();
    engine->DoInitialization();
    EXPECT_EQ(engine->m_bEarlierRomCodeVersion, c.version);
    if (c.version != 0) {
      const auto* kept = reinterpret_cast<const std::uint8_t*>(engine->m_stEarlierRootBlk);
      EXPECT_TRUE(std::equal(kept, kept + 84, t.begin() + 0x930));
    }
  }
}

}  // namespace

namespace {

// --- The 2-plane rerun of 4-plane N18 and N28 flash ------------------------------------------------

std::size_t LinesWith(const platform::DebugCapture& capture, std::u16string_view text) {
  std::size_t n = 0;
  for (const std::u16string& line : capture.Lines())
    if (line.find(text) != std::u16string::npos) ++n;
  return n;
}

// The controller revision (0x8FF0) chooses the ROM's root search the engine
// writes the root for: its read is traced, and so is a read that fails (the
// revision then stays 0).
TEST(DgInitOneRevisionTest, TheRevisionReadIsTraced) {
  struct Case {
    const char* name;
    std::uint8_t model;
    bool fails;
    std::u16string_view line;
  };
  const Case cases[] = {
      {"standard_rom", 0x10, false, u"[3]: [DoInitialization] Controller revision (0x8FF0) = 0x10\n"},
      {"later_rom", 0x13, false, u"[3]: [DoInitialization] Controller revision (0x8FF0) = 0x13\n"},
      {"read_fails", 0x10, true, u"[3]: [DoInitialization] Read controller revision (0x8FF0) failed!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InitOneRig rig;
    rig.drive->WithState([&](sim::DriveState& s) { s.memory.SetByte(0, 0x8FF0, c.model); });
    if (c.fails) {
      sim::FaultRule rule;
      rule.op = 0x00;
      rule.address = 0x8FF0;
      rule.times = 0;
      rig.drive->AddFault(rule);
    }
    auto engine = rig.Engine();
    platform::DebugCapture capture;
    engine->DoInitialization();
    EXPECT_EQ(LinesWith(capture, c.line), 1u) << Trace(capture);
    EXPECT_EQ(engine->m_bCtrlRevision, c.fails ? 0 : c.model);
  }
}

// 4-plane VX mode whose DDR test falls back to SDR (sector-index mode on, so
// the fallback is no error): the procedure runs again with the plane bits
// changed, once. The
// host puts 4-plane mode back into BootInfo whenever boot data go out, so only
// the driver's own guard ends the reruns. N28 flash counts as DDR before the
// check (its interface bit is set first): it runs once.
TEST(DgInitOneForce2PlaneTest, RerunsTheProcedureOnce) {
  struct Case {
    const char* name;
    const char* bin;
    std::uint32_t runs;
  };
  const Case cases[] = {{"n18", "58201DE1E.bin", 2}, {"n28", "58201DE1H.bin", 1}, {"other_flash", "MP.bin", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InitOneRig rig(dginit_k641::testing::InitOneProfile(), c.bin);
    rig.Settings(u"Enable_Sector_Index=1\r\n");
    rig.FailDdr();
    InitOneRig* r = &rig;
    rig.host->BeforeCommand([r](const std::vector<std::uint8_t>& cdb) {
      if (cdb[1] == 0x23) r->Info().VXPlane(4);
    });
    platform::DebugCapture capture;
    auto engine = rig.Engine();
    const _stDll_Status_K641 s = engine->fnDgInitScan();
    EXPECT_EQ(engine->sort_calls, c.runs) << int{s.xResult} << " " << int{s.bStep} << " " << int{s.bErrorCode};
    EXPECT_EQ(LinesWith(capture, u"[DoScan] Force 2Plane mode for 4Plane SDR mode N18!!\n"), c.runs - 1);
    if (c.runs == 2) {
      EXPECT_EQ(engine->m_xForce2Plane, 1);
      EXPECT_NE(engine->m_bForceOption & 0x80, 0);
    }
  }
}

// A second run of the procedure (as the 2-plane rerun does) builds the random
// dummy table again: the first one is released, not lost (ASan's leak check).
TEST(DgInitOneForce2PlaneTest, RandomDummyTableOnceAtATime) {
  InitOneRig rig;
  auto engine = rig.Engine();
  Bytes t = rig.ScenarioSortOut();
  t[0x81C] = 0x40, t[0x812] = 0, t[0x813] = 32, t[0xDE0] = 0x0F;
  rig.SortGives(*engine, 0, t);
  rig.WritePageMap(*engine);
  engine->DoInitialization();
  platform::DebugCapture capture;
  const _stDll_Status_K641 s = engine->DoMPProcedure();
  ASSERT_NE(engine->m_pbRandomDummyTbl, nullptr) << int{s.bStep} << " " << int{s.bErrorCode} << Trace(capture);
  rig.WritePageMap(*engine);  // the first run used the file up
  engine->DoMPProcedure();
  ASSERT_NE(engine->m_pbRandomDummyTbl, nullptr) << Trace(capture);
  EXPECT_EQ(LinesWith(capture, u"[DoGetRandomDummyTable] Get Random Dummy Table Done.\n"), 2u);
  EXPECT_EQ(engine->m_pbRandomDummyTbl[0], 0x70);  // the page-map file's first byte
}

// DDR-only flash has no SDR mode: a bad-column table the two-byte format
// cannot take (here: of ECC mode 12, which has no parity length) ends Init-1
// with the DDR error, with the sector index as without it.
TEST(DgInitOneDdrOnlyTest, ATableTheTwoByteFormatRefusesEndsWithTheDdrError) {
  for (const int sector_index : {0, 1}) {
    SCOPED_TRACE(sector_index);
    InitOneRig rig(dginit_k641::testing::InitOneProfile(), "MP_58201DF77.bin");
    rig.Settings(sector_index != 0 ? u"Enable_Sector_Index=1\r\n" : u"");
    auto engine = rig.Engine();
    Bytes t = rig.ScenarioSortOut();
    t[0x814] = 12;
    rig.SortGives(*engine, 0, t);
    platform::DebugCapture capture;
    const _stDll_Status_K641 s = engine->fnDgInitScan();
    EXPECT_EQ(s.xResult, 0) << Trace(capture);
    EXPECT_EQ(s.bStep, STEP_FUNCTION_SCAN);
    EXPECT_EQ(s.bErrorCode, UFD_DLL_DDR_TEST_FAIL) << Trace(capture);
    EXPECT_TRUE(capture.Contains(u"[3]: [DoCheckDDRAndCacheTesting] Bad column table can not be two-byte, DDR mode off\n"));
    EXPECT_EQ(engine->m_stOnePassAttr & kInterface, 0);
    // The one-byte table stays.
    EXPECT_TRUE(std::equal(t.begin() + 0x1700, t.begin() + 0x2000, engine->m_bSortOutBuf + 0x1700));
  }
}

// One sector-test failure sets the flag of its kind and the run goes on; the
// later steps give the status.
TEST(DgInitOneSectorTestTest, OneFailureSetsItsFlagAndGoesOn) {
  for (const int sector_index : {0, 1}) {
    SCOPED_TRACE(sector_index);
    InitOneRig rig;
    rig.Settings(sector_index != 0 ? u"Enable_Sector_Index=1\r\n" : u"");
    rig.SpoilFirstDdrPage();
    platform::DebugCapture capture;
    auto engine = rig.Engine();
    const _stDll_Status_K641 s = engine->fnDgInitScan();
    EXPECT_TRUE(capture.Contains(u"[3]: [DoScan] sector test error:255\n")) << Trace(capture);
    EXPECT_EQ(engine->m_xSectorTestFail[0], sector_index != 0 ? 1 : 0);
    EXPECT_EQ(engine->m_xSectorTestFail[1], sector_index != 0 ? 0 : 1);
    EXPECT_EQ(s.xResult, 1);  // slot 9 ran and wrote its own status
    EXPECT_TRUE(capture.Contains(u"[3]: [DoScan] End(MP times = 1)!\n"));
  }
}

}  // namespace
