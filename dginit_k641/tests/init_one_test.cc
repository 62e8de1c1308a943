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
                        {5, 47}, {6, 16}, {7, 45}, {8, 1}, {255, 1}};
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
  const char16_t* trace = nullptr;  // a line the run must write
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
  cases.push_back({"remp_boot_data",
                   [](InitOneRig& rig, ScriptedSortEngine&) { OversizedBootData(rig); },
                   STEP_SORT_CHECK, DG_LOAD_MEMORY_ERROR});
  cases.push_back({"remp_set_boot_info", [](InitOneRig& rig, ScriptedSortEngine&) { FailOnce(rig, 0x23); },
                   STEP_SORT_CHECK, DG_CMD_SET_BOOT_FAIL, u"[3]: [DoScan] SetBootInfo() fail!\n"});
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
                   [](InitOneRig& rig, ScriptedSortEngine&) {
                     rig.Settings(u"Enable_Sector_Index=1\r\n");
                     rig.sector_test_fail[1] = 1;  // the host's seed: a failure without sector index
                     rig.SpoilFirstDdrPage();
                   },
                   STEP_FUNCTION_SCAN, UFD_DLL_SECTOR_TEST_FAIL, u"[3]: [DoScan] sector test error:255\n"});
  cases.push_back({"work_around_erase",
                   [](InitOneRig& rig, ScriptedSortEngine&) {
                     rig.record->info->bCisOption64 = 0x80;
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
  if (c.trace != nullptr) EXPECT_TRUE(capture.Contains(c.trace));
}

INSTANTIATE_TEST_SUITE_P(Rows, DgInitOneExitTest, ::testing::ValuesIn(ExitCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
