// The sorting run on a simulated drive with the stand-in sorting library beside
// the test program under both of the library's names.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "sorting_run_fixture.h"

namespace {

using dginit_k641::testing::Bytes;
using dginit_k641::testing::FindOp;
using dginit_k641::testing::LoggedCommand;
using dginit_k641::testing::ReadFault;
using dginit_k641::testing::SortRunRig;
using dginit_k641::testing::StandIn;
using dginit_k641::testing::StandInRecord;
using dginit_k641::testing::StandInScenario;
using dginit_k641::testing::TraceText;

constexpr std::uint8_t kFlashIdOp = 0x10;
constexpr std::uint8_t kSetBootInfoOp = 0x23;

class SortingRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    scenario_bytes = rig.ScenarioSortOut();
    Scenario(1);
  }
  void Scenario(std::uint8_t result, bool foreign_token = false) {
    StandInScenario s;
    s.result = result;
    s.sort_out = scenario_bytes.data();
    s.foreign_token = foreign_token;
    first.Set(s);
    second.Set(s);
  }
  // Runs slot 4 and keeps the log of what it sent.
  std::uint8_t Sort(CDgInitK641& engine) {
    const std::size_t from = rig.host->Commands().size();
    const std::uint8_t r = engine.DoBinSorting();
    sent = rig.CommandsSince(from);
    return r;
  }
  std::uint32_t Calls() const { return first.Record().sort_calls + second.Record().sort_calls; }
  std::uint16_t BootBe16(std::size_t at) { return qv::Be16(rig.Info().bytes().data() + at); }
  bool SentOp(std::uint8_t op) const { return FindOp(sent, op) < sent.size(); }

  SortRunRig rig;
  StandIn first{u"BinSort_K537.dll"};
  StandIn second{u"BinSort_K537_B.dll"};
  Bytes scenario_bytes;
  std::vector<LoggedCommand> sent;
};

// --- Where the sort-out comes from ------------------------------------------------------

TEST_F(SortingRunTest, SourceDecidesWhetherTheLibraryRuns) {
  // Root word 0x0203 (plane 1, zone 1, block 1 on two FS planes) then the end
  // word, as BootInfo and the sort-out's BootInfo copies hold an earlier system.
  const auto put_root = [](std::uint8_t* boot_info) {
    const std::uint8_t roots[4] = {0x03, 0x02, 0xFF, 0xFF};
    std::copy(std::begin(roots), std::end(roots), boot_info + 464);
  };
  struct Case {
    const char* name;
    std::function<void(SortRunRig&, CDgInitK641&)> set;
    int result;
    bool sorted;
    int quick;      // m_xQuickSort afterwards
    int byte8000;   // the sort-out's byte 0x8000 afterwards (0x3C: kept), -1 unchecked
    bool entries;   // the record's share-table entries were written
    std::function<void(SortRunRig&, CDgInitK641&)> check;
  };
  const auto none = [](SortRunRig&, CDgInitK641&) {};
  // A table of `kind` handed over in the record, under a retry it wins over:
  // its sort-out replaces the kept one, its entries reach record 0.
  const auto imported = [](const char* name, int kind) {
    return Case{name,
                [kind](SortRunRig& r, CDgInitK641& e) {
                  e.m_enSortingTableExist = kind;
                  e.m_bRetryStage = 3;
                  // Bit 6 of 0x81D and bit 0 of 0x2000 (block 0) clear at 0x76.
                  std::fill_n(r.record->info->bSortOutArea1, 0xC000, 0x76);
                  const std::uint8_t entry[8] = {0, 0, 7, 0, 0, 0, 1, 0};
                  std::copy(std::begin(entry), std::end(entry), r.record->info->bShareTblEntries);
                },
                0, false, 0, 0x76, true,
                [](SortRunRig&, CDgInitK641& e) {
                  EXPECT_EQ(e.m_bSortOutBuf[0xBFFF], 0x76);
                  EXPECT_EQ(e.m_stSysBlkInfo[0].bSortTbl[0], (std::array<std::uint8_t, 8>{0, 0, 7, 0, 0, 0, 1, 0}));
                }};
  };
  const std::vector<Case> cases = {
      {"sort", none, 0, true, 0, 0xA5, false, none},
      {"retry", [](SortRunRig&, CDgInitK641& e) { e.m_bRetryStage = 3; }, 0, false, 0, 0x3C, false, none},
      {"retry of a quick sort",
       [](SortRunRig&, CDgInitK641& e) {
         e.m_bRetryStage = 3;
         e.m_bSortOutBuf[0x81D] = 0x40;
       },
       0, false, 1, 0x3C, false, none},
      {"retry with a sort-out file",
       [](SortRunRig& r, CDgInitK641& e) {
         r.record->info->bFlags = 0x08;
         e.m_bRetryStage = 3;
         // A ZOT table and its share-table location as a sort-out file names
         // them: reading the file would hand them to the record's entries.
         e.m_bSortOutBuf[0x88E] = 0x01;
         const std::uint8_t location[5] = {1, 2, 3, 4, 5};
         std::copy(std::begin(location), std::end(location), e.m_bSortOutBuf + 0x910);
       },
       0, false, 0, 0x3C, false,
       [](SortRunRig&, CDgInitK641& e) { EXPECT_EQ(e.m_enSortingTableExist, 0); }},
      {"sort-out file",
       [](SortRunRig& r, CDgInitK641& e) {
         r.record->info->bFlags = 0x08;
         e.m_bSortOutBuf[0x81D] = 0x40;
         e.m_bSortOutBuf[0x88E] = 0x01;
         const std::uint8_t location[5] = {1, 2, 3, 4, 5};
         std::copy(std::begin(location), std::end(location), e.m_bSortOutBuf + 0x910);
       },
       0, false, 1, 0x3C, true,
       [](SortRunRig& r, CDgInitK641& e) {
         EXPECT_EQ(e.m_enSortingTableExist, 1);
         // Zone, block, page low byte first, plane.
         const std::array<std::uint8_t, 8> entry = {0, 1, 3, 5, 4, 0, 2, 0};
         EXPECT_TRUE(std::equal(entry.begin(), entry.end(), r.record->info->bShareTblEntries));
         EXPECT_EQ(e.m_stSysBlkInfo[0].bSortTbl[0], entry);
       }},
      {"sort-out file without a foreign table",
       [](SortRunRig& r, CDgInitK641&) { r.record->info->bFlags = 0x08; }, 0, false, 0, 0x3C, false,
       [](SortRunRig&, CDgInitK641& e) { EXPECT_EQ(e.m_enSortingTableExist, 0); }},
      {"ReMP",
       [put_root](SortRunRig& r, CDgInitK641& e) {
         e.m_enMPInitialState = 3;
         e.m_bRetryStage = 3;
         r.record->info->bFlags = 0x08;
         e.m_bSortOutBuf[0x81D] = 0x40;  // a quick-sort mark of the earlier production
         put_root(r.Info().bytes().data());
       },
       0, false, 0, 0x3C, false,
       [](SortRunRig&, CDgInitK641& e) {
         EXPECT_EQ(e.m_stSysBlkInfo[0].bRootCnt, 1);
         EXPECT_EQ(e.m_stSysBlkInfo[0].stRoot[0][9], 1);  // zone
         EXPECT_EQ(e.m_stSysBlkInfo[0].stRoot[0][11], 1);  // plane
       }},
      {"flash mix",
       [put_root](SortRunRig&, CDgInitK641& e) {
         e.m_en2MixVXMode = 1;
         e.m_enSortingTableExist = 1;
         std::fill_n(e.m_bSortOutBuf + 0xC00 + 464, 8, 0xFF);  // group 0: no roots
         put_root(e.m_bSortOutBuf + 0xC000 + 0xC00);
       },
       0, false, 0, -1, false,
       [](SortRunRig&, CDgInitK641& e) {
         EXPECT_EQ(e.m_stSysBlkInfo[0].bRootCnt, 0);
         EXPECT_EQ(e.m_stSysBlkInfo[1].bRootCnt, 1);
       }},
      {"flash mix whose second table's bad columns leave the table",
       [](SortRunRig&, CDgInitK641& e) {
         e.m_en2MixVXMode = 1;
         const std::uint8_t first_and_count[2][2] = {{0x03, 0xFF}, {0x00, 0x02}};  // entries 1023, 1024
         std::copy_n(first_and_count[0], 2, e.m_bSortOutBuf + 0xC000 + 0x840);
         std::copy_n(first_and_count[1], 2, e.m_bSortOutBuf + 0xC000 + 0x850);
       },
       4, false, 0, -1, false, none},
      imported("imported ZOT table", 1),
      imported("imported PX4418 table", 3),
      {"imported QV410 table the conversion refuses",
       [](SortRunRig&, CDgInitK641& e) {
         e.m_enSortingTableExist = 2;
         e.m_pbHostPointer = nullptr;
       },
       2, false, 0, 0x3C, false, none},
      {"imported table of our own kind",
       [](SortRunRig&, CDgInitK641& e) { e.m_enSortingTableExist = 4; }, 0, false, 0, 0x3C, false, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SortRunRig r;
    const platform::DebugCapture capture;
    auto engine = r.Engine();
    engine->m_bSortOutBuf[0x8000] = 0x3C;  // the kept or given sort-out's own byte
    engine->m_bSortOutBuf[0x2000] = 0x00;
    c.set(r, *engine);
    const std::uint32_t before = Calls();
    const std::size_t from = r.host->Commands().size();
    EXPECT_EQ(engine->DoBinSorting(), c.result);
    EXPECT_EQ(Calls() - before, c.sorted ? 1u : 0u);
    EXPECT_EQ(engine->m_xQuickSort, c.quick);
    // A sort-out taken as it is was not replaced by the library's, and the drive
    // was left alone.
    if (c.byte8000 >= 0) {
      EXPECT_EQ(engine->m_bSortOutBuf[0x8000], c.byte8000);
    }
    EXPECT_EQ(r.CommandsSince(from).empty(), !c.sorted);
    // Every taken sort-out got the run's own information: block 0 is never usable.
    if (!c.sorted && c.result != 4) {
      EXPECT_NE(engine->m_bSortOutBuf[0x2000] & 0x01, 0);
    }
    const auto& entries = r.record->info->bShareTblEntries;
    EXPECT_EQ(std::any_of(std::begin(entries), std::end(entries), [](std::uint8_t v) { return v != 0; }), c.entries);
    const bool mix_failed = TraceText(capture).find("[DoBinSorting] DoFlashMix() Failed! \n") != std::string::npos;
    EXPECT_EQ(mix_failed, c.result == 4) << TraceText(capture);
    c.check(r, *engine);
  }
}

// --- The options block -------------------------------------------------------------------

// One rule of the options block: a setting and the bytes it gives.
struct OptionCase {
  const char* name;
  std::function<void(SortRunRig&, CDgInitK641&)> set;
  std::map<std::size_t, std::uint8_t> expect;  // sort-out offset -> byte
};

// Runs each case on a rig of its own and checks the bytes the library found.
void CheckOptions(const StandIn& library, const std::vector<OptionCase>& cases) {
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    SortRunRig r;
    auto engine = r.Engine();
    // Bytes the run leaves as they were.
    engine->m_bSortOutBuf[0x1403] = 0x81;
    engine->m_bSortOutBuf[0x1405] = 0x77;
    engine->m_bSortOutBuf[0x1408] = 0x5C;
    engine->m_bSortOutBuf[0x140F] = 0x99;
    c.set(r, *engine);
    platform::DebugCapture capture;
    ASSERT_EQ(engine->DoBinSorting(), 0) << TraceText(capture);
    const StandInRecord found = library.Record();
    for (const auto& [at, value] : c.expect) EXPECT_EQ(found.options[at - 0x1400], value) << std::hex << at;
  }
}

TEST_F(SortingRunTest, QuickSortOptionRules) {
  const auto fast = [](int v) { return [v](SortRunRig&, CDgInitK641& e) { e.m_bFastScan = v; }; };
  CheckOptions(first, {
      {"quick sort bit 3", fast(0x08), {{0x1401, 0x00}, {0x1407, 2}, {0x1408, 1}, {0x1412, 0x01}}},
      {"quick sort bit 4", fast(0x10), {{0x1407, 2}, {0x1408, 0}, {0x1412, 0x01}}},
      {"quick sort bit 2", fast(0x04), {{0x1407, 1}, {0x1408, 0x5C}}},
      {"quick sort with 9 chip-enable planes",
       [](SortRunRig& r, CDgInitK641& e) {
         e.m_bFastScan = 0x04;
         r.Info().bBadColumnSectPerCE(9);
       },
       {{0x1408, 1}}},
      {"quick sort with 8 chip-enable planes",
       [](SortRunRig& r, CDgInitK641& e) {
         e.m_bFastScan = 0x04;
         r.Info().bBadColumnSectPerCE(8);
       },
       {{0x1408, 0x5C}}},
  });
}

TEST_F(SortingRunTest, SettingOptionRules) {
  CheckOptions(first, {
      {"plain settings",
       [](SortRunRig& r, CDgInitK641&) {
         _stSort_Info_K641& i = *r.record->info;
         i.bSortingClock = 5;
         i.bScanOption = 0x33;
         i.nUsePageMode = 0x1234;
         i.bRModeMaxCnt = 7;
         i.bDGOption = 0x21;
         i.bCisOption64 = 0x01;
       },
       {{0x1400, 0x10}, {0x1401, 5}, {0x1402, 0x33}, {0x1404, 0x34}, {0x140B, 1}, {0x140E, 7}, {0x140F, 0x21},
        {0x1408, 0x5C}, {0x1412, 0x00}}},
      {"dummy off by the sort option, work-around erase",
       [](SortRunRig& r, CDgInitK641& e) {
         r.record->info->bSortOption = 0x02;
         r.record->info->bCisOption64 = 0x20;
         e.m_bWorkAroundEraseFlag = 1;
       },
       {{0x1400, 0x50}, {0x1405, 0x77}}},
      {"dummy on by the CIS", [](SortRunRig& r, CDgInitK641&) { r.record->info->bCisOption64 = 0x20; },
       {{0x1400, 0x00}}},
      {"two groups, no DG option", [](SortRunRig& r, CDgInitK641&) { r.record->info->bSortOption = 0x01; },
       {{0x1405, 1}, {0x140F, 0x99}}},
      {"host value 2", [](SortRunRig& r, CDgInitK641&) { r.record->info->nHostValue = 2; }, {{0x1403, 0x83}}},
      {"host value 1", [](SortRunRig& r, CDgInitK641&) { r.record->info->nHostValue = 1; }, {{0x1403, 0x81}}},
  });
}

TEST_F(SortingRunTest, ReadRetryPlaneScanAndLowerEccRules) {
  CheckOptions(first, {
      {"read retry off by the card mode",
       [](SortRunRig& r, CDgInitK641&) {
         r.record->info->nDisableRR = 0xFF;
         r.Info().bFS_Card_Mode()[3] = 0x02;
       },
       {{0x1406, 0}}},
      {"read retry kept without the card mode bit",
       [](SortRunRig& r, CDgInitK641&) { r.record->info->nDisableRR = 0xFF; }, {{0x1406, 1}}},
      {"read retry off by the CIS", [](SortRunRig& r, CDgInitK641&) { r.record->info->bCisOption64 = 0x10; },
       {{0x1406, 0}}},
      {"read retry setting 1", [](SortRunRig& r, CDgInitK641&) { r.record->info->nDisableRR = 1; },
       {{0x1406, 1}}},
      {"one-plane scan", [](SortRunRig& r, CDgInitK641&) { r.record->info->bOptimizeType = 2; }, {{0x1407, 0}}},
      {"optimize type 0", [](SortRunRig&, CDgInitK641&) {}, {{0x1407, 1}}},
      {"optimize type 1 with two planes asked",
       [](SortRunRig& r, CDgInitK641&) {
         r.record->info->bOptimizeType = 1;
         r.record->info->bPlaneRequest = 2;
       },
       {{0x1407, 1}}},
      {"optimize type 1, no planes asked, change of mode",
       [](SortRunRig& r, CDgInitK641& e) {
         r.record->info->bOptimizeType = 1;
         e.m_bChangeOptMode = 1;
       },
       {{0x1407, 1}}},
      {"optimize type 1, no planes asked",
       [](SortRunRig& r, CDgInitK641&) { r.record->info->bOptimizeType = 1; }, {{0x1407, 0}}},
      {"one-pass option",
       [](SortRunRig& r, CDgInitK641& e) {
         r.record->info->bOptimizeType = 2;
         e.m_bOnePassSortOption = 0x02;
       },
       {{0x1407, 1}}},
      {"fast scan bit 0 without quick sort",
       [](SortRunRig& r, CDgInitK641& e) {
         r.record->info->bOptimizeType = 2;
         e.m_bFastScan = 0x01;
       },
       {{0x1407, 1}, {0x1412, 0x00}}},
      {"lower ECC by the CIS at ECC index 6",
       [](SortRunRig& r, CDgInitK641&) {
         r.record->info->bCisOption64 = 0x02;
         r.Info().bFS_Card_Mode()[1] = 0x32;
       },
       {{0x140D, 1}}},
      {"no lower ECC at ECC index 5",
       [](SortRunRig& r, CDgInitK641&) {
         r.record->info->bCisOption64 = 0x02;
         r.Info().bFS_Card_Mode()[1] = 0x2A;
       },
       {{0x140D, 0}}},
      {"lower ECC forced", [](SortRunRig&, CDgInitK641& e) { e.m_bForceOption = 0x01; }, {{0x140D, 1}}},
  });
}

TEST_F(SortingRunTest, DieFieldsByHand) {
  CheckOptions(first, {
      // 6 zones per CE (12 counted per plane), 4 per die, 2 planes, 10 blocks
      // missing from the last zone of each plane: E = 2, G = 2 x 4 x 256 = 2,048,
      // H = 3,072 - 20 - 2,048 = 1,004.
      {"dies by hand",
       [](SortRunRig& r, CDgInitK641&) {
         r.Info().bFS_ZonePerCE(6);
         r.Info().bFS_ZonePerCE_1P(12);
         r.record->boot->group0[qv::kBootEntryZoneGap][5] = 10;
       },
       {{0x1413, 2}, {0x1414, 0x08}, {0x1415, 0x00}, {0x1416, 0x03}, {0x1417, 0xEC}}},
      {"one die", [](SortRunRig&, CDgInitK641&) {},
       {{0x1413, 1}, {0x1414, 0x08}, {0x1415, 0x00}, {0x1416, 0x08}, {0x1417, 0x00}}},
  });
}

TEST_F(SortingRunTest, OptionTraces) {
  platform::DebugCapture capture;
  rig.record->info->bSortingClock = 0xAB;
  auto engine = rig.Engine();
  ASSERT_EQ(Sort(*engine), 0);
  for (const char16_t* line :
       {u"[3]: [DoBinSorting] SortOption Disable Random Dummy Off.\n", u"[3]: [DoBinSorting] CIS Random Dummy Off. \n",
        u"[3]: [DoBinSorting] Start Sorting...\n", u"[3]: [DoBinSorting] BinSort version: \n",
        u"[3]: [DoBinSorting] 0x1400~0x1403: 0x10,0xAB,0x00,0x00\n",
        u"[3]: [DoBinSorting] 0x1404~0x1407: 0x00,0x00,0x01,0x01\n",
        u"[3]: [DoBinSorting] 0x1408~0x140B: 0x00,0x00,0x00,0x00\n",
        u"[3]: [DoBinSorting] 0x140C~0x140F: 0x00,0x00,0x00,0x00\n",
        u"[3]: [DoBinSorting] 0x1410~0x1413: 0x00,0x00,0x00,0x01\n",
        u"[3]: [DoBinSorting] 0x1414~0x1417: 0x08,0x00,0x08,0x00\n",
        u"[3]: [DoBinSorting] Init4 path for sorting : Bin\\InitCode4.bin \n",
        u"[3]: [DoBinSorting] QuickSort = 0, wMaxBlock=2048, wMaxPage=256, bFlashType=0, bPageType=0\n",
        u"[3]: [DoBinSorting] Sorting for noraml flash\n", u"[3]: [DoBinSorting] End\n"})
    EXPECT_TRUE(capture.Contains(line)) << platform::ToUtf8(line);
}

TEST_F(SortingRunTest, TheFirstLibrarysVersionTextIsTracedWithinItsBuffer) {
  struct Case {
    const char* name;
    std::string text;  // what the library writes, up to 100 bytes
    std::u16string traced;
  };
  // A text that fills the whole buffer has no terminator: the trace stops at its end.
  const std::vector<Case> cases = {
      {"terminated", std::string("1.02.03") + '\0' + "junk", u"1.02.03"},
      {"all 100 bytes", std::string(100, 'v'), std::u16string(100, u'v')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInScenario s;
    s.sort_out = scenario_bytes.data();
    s.writes_version = true;
    std::copy(c.text.begin(), c.text.end(), s.version.begin());
    first.Set(s);
    second.Set(s);
    platform::DebugCapture capture;
    auto engine = rig.Engine();
    ASSERT_EQ(Sort(*engine), 0);
    EXPECT_TRUE(capture.Contains(u"[3]: [DoBinSorting] BinSort version: " + c.traced + u"\n")) << TraceText(capture);
  }
}

TEST_F(SortingRunTest, BootInfoCopyAndBinLevelsBeforeTheCall) {
  struct Case {
    const char* name;
    int fast_scan;
    std::int32_t bin_setting;
    std::uint8_t capacity_type;
    std::uint8_t pseudo_plane;
    std::uint8_t cell_mode;  // the copy's byte 0x24
    Bytes levels;            // the first two levels, little-endian
  };
  // 2,048 blocks of 256 pages of 32 sectors: 8,192 MB; the levels below it are
  // 7,680 and 3,840 MB (doubled flash: 15,360 and 7,680).
  const std::vector<Case> cases = {
      {"plain", 0, 1, 0, 0, 0xFE, {0x00, 0x1E, 0, 0, 0x00, 0x0F, 0, 0}},
      {"quick sort", 0x08, 1, 0, 0, 0xF9, {0x00, 0x1E, 0, 0, 0x00, 0x0F, 0, 0}},
      {"pseudo plane", 0, 1, 0, 1, 0xFE, {0x00, 0x3C, 0, 0, 0x00, 0x1E, 0, 0}},
      {"no bin setting", 0, 0, 0, 0, 0xFE, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"host's grading", 0, 1, 2, 0, 0xFE, {0x64, 0, 0, 0, 0x32, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.record->info->nDgBinSetting = c.bin_setting;
    rig.record->info->bCapacityType = c.capacity_type;
    rig.record->info->bED3PseudoPlane = c.pseudo_plane;
    rig.record->info->dwBinLevelTbl[0] = 100;
    rig.record->info->dwBinLevelTbl[1] = 50;
    rig.Info().bytes()[0x24] = 0xFE;
    auto engine = rig.Engine();
    engine->m_bFastScan = c.fast_scan;
    ASSERT_EQ(Sort(*engine), 0);
    const StandInRecord r = first.Record();
    EXPECT_EQ(r.boot_copy[0x24], c.cell_mode);
    EXPECT_EQ(r.boot_copy[0x01], 0x98);
    EXPECT_EQ(r.boot_copy[0x20], 0x04);
    EXPECT_EQ(Bytes(r.bin_levels, r.bin_levels + 8), c.levels);
  }
}

// --- The init-4 path ----------------------------------------------------------------------

TEST_F(SortingRunTest, InitFourPathBytes) {
  auto engine = rig.Engine();
  ASSERT_EQ(Sort(*engine), 0);
  Bytes expected(260, 0);
  const std::string path = "Bin\\InitCode4.bin";
  std::copy(path.begin(), path.end(), expected.begin());
  const StandInRecord r = first.Record();
  EXPECT_EQ(Bytes(r.options + 0x20, r.options + 0x20 + 260), expected);
}

TEST_F(SortingRunTest, InitFourPathThatDoesNotFitEndsTheRunWithSeven) {
  struct Case {
    std::size_t folder_chars;  // the bin folder's length with its backslash
    bool fits;
  };
  // "InitCode4.bin" takes 13 bytes: 246 + 13 = 259 bytes and the terminator fit.
  for (const Case& c : {Case{246, true}, Case{247, false}}) {
    SCOPED_TRACE(c.folder_chars);
    const std::u16string folder = std::u16string(c.folder_chars - 1, u'b') + u"\\";
    platform::DebugCapture capture;
    auto engine = rig.Engine();
    engine->m_pszBinPath = folder.c_str();
    // The fourth-stage files cannot be found under such a folder either: both end
    // with 7, but only the one that fits gets as far as the traces.
    EXPECT_EQ(Sort(*engine), 7);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(Calls(), 0u);
    // (A trace line holds 259 units: the path's start is enough.)
    EXPECT_EQ(capture.Contains(u"[3]: [DoBinSorting] Init4 path for sorting : bbbbbbbbbbbbbbbb"), c.fits);
    EXPECT_EQ(capture.Contains(u"[3]: [DoBinSorting] Init4 path for sorting is too long"), !c.fits);
  }
}

TEST_F(SortingRunTest, ToolVariantNamesTheFourthStageLibrary) {
  platform::DebugCapture capture;
  auto engine = rig.Engine();
  engine->m_bIsYDIDero = 1;
  Sort(*engine);  // the tool's container is not in this rig
  EXPECT_TRUE(capture.Contains(u"[3]: [DoBinSorting] Init4 path for sorting : .\\InitCode4.dll \n"));
}

// --- The input record ------------------------------------------------------------------------

TEST_F(SortingRunTest, InputRecordBytes) {
  _stSort_Info_K641& i = *rig.record->info;
  i.bTarget = 0x07;
  i.bType = 0x19;
  i.bAllowEcc = 0x0B;
  i.bPattern = 2;
  i.bScanCnt = 3;
  i.bScanBlkMode = 1;
  i.bFreqLevel = 0x44;
  for (std::size_t k = 0; k < sizeof i.bTiming; ++k) i.bTiming[k] = static_cast<std::uint8_t>(0x50 + k);
  rig.Info().bFS_Card_Mode()[1] = 0x2A;  // FSPlane 2, ECC index 5
  rig.Info().bFS_Card_Mode()[3] = 0x01;  // scrambling
  auto engine = rig.Engine();
  ASSERT_EQ(Sort(*engine), 0);
  const StandInRecord r = first.Record();
  const Bytes expected = {
      0x03, 0x07,              // port, target
      0x03, 0xEE, 0xFF, 0xC0,  // the host's user data
      0x06, 0x98, 0x00, 0x00,  // controller, maker, page type, flash type
      0x00, 0x08,              // 2,048 blocks
      0x00, 0x01,              // 256 pages
      0x20,                    // 32 sectors
      0x00, 0x48,              // 18,432 bytes per page
      0x19, 0x05, 0x0B, 0x01,  // type, ECC index, allowed level, scrambling
      0x00, 0x00, 0x00, 0x00,  // the sort-out handle (checked apart)
      0x02, 0x03, 0x01,        // pattern, scan count, block mode
      0x44,                    // frequency level
      0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60, 0x61};
  ASSERT_EQ(expected.size(), 47u);
  Bytes got(r.input, r.input + 47);
  std::fill_n(got.begin() + 21, 4, 0);
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(r.resolved);
  EXPECT_EQ(r.sort_out, engine->m_bSortOutBuf);
  // The handle lives only for the call.
  const std::uint32_t handle = qv::Le32(r.input + 21);
  EXPECT_EQ(platform::ResolveHandle(handle, kSortOutHandleKind), nullptr);
}

TEST_F(SortingRunTest, Ed3ObpFlashOfMoreThan32768BlocksIsRefused) {
  struct Case {
    std::uint8_t zones;  // zones per CE, one plane, one die
    std::uint8_t gap;    // blocks missing from the last zone
    std::uint8_t result;
  };
  for (const Case& c : {Case{128, 0, 0}, Case{129, 255, 3}}) {
    SCOPED_TRACE(c.zones);
    const qv::BootInfo b = rig.Info();
    b.bFS_Card_Mode()[0] = 0x54;  // OBP flash of maker 4
    b.bFS_Card_Mode()[1] = 0x01;
    b.bFS_ZonePerCE(c.zones);
    b.bFS_ZonePerCE_1P(c.zones);
    b.bZonePerDie(c.zones);
    rig.record->boot->group0[qv::kBootEntryZoneGap][c.zones - 1] = c.gap;
    platform::DebugCapture capture;
    auto engine = rig.Engine();
    const std::uint32_t before = Calls();
    EXPECT_EQ(Sort(*engine), c.result);
    EXPECT_EQ(Calls() - before, c.result == 0 ? 1u : 0u);
    EXPECT_EQ(sent.empty(), c.result != 0);
    if (c.result == 0) {
      EXPECT_EQ(qv::Le16(first.Record().input + 10), 32768);
    }
  }
}

// --- The version text --------------------------------------------------------------------------

TEST_F(SortingRunTest, VersionTextPacksTwentyUnits) {
  struct Case {
    const char* name;
    std::u16string text;
    Bytes bytes;  // from 0x9F2
  };
  const Bytes zeros15(15, 0);
  Bytes short_text = {'1', '.', '2', '.', '3'};
  short_text.insert(short_text.end(), zeros15.begin(), zeros15.end());
  Bytes wide_units = {0x41, 0x7F, 0x00, 0x80, 0x42};
  wide_units.insert(wide_units.end(), 16, 0);
  Bytes cut = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T'};
  Bytes all_wide;
  for (int k = 0; k < 20; ++k) all_wide.insert(all_wide.end(), {0x4E, 0x2D});
  const std::vector<Case> cases = {
      {"short text", u"1.2.3", short_text},
      {"0x7F one byte, 0x80 two", u"A\u007F\u0080B", wide_units},
      {"cut after 20 units", u"ABCDEFGHIJKLMNOPQRSTUVWXY", cut},
      {"20 wide units", std::u16string(25, u'\u4E2D'), all_wide},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.record->info->bType = 0x21;
    rig.record->info->bAllowEcc = 0x07;
    // The record's field sits at an odd offset: filled byte by byte.
    std::u16string field(260, u'\0');
    std::copy(c.text.begin(), c.text.end(), field.begin());
    std::memcpy(rig.record->info->szBinSortVersion, field.data(), sizeof rig.record->info->szBinSortVersion);
    auto engine = rig.Engine();
    scenario_bytes[0x9F2 + c.bytes.size()] = 0xEE;  // the library's byte after the packed text
    Scenario(1);
    ASSERT_EQ(Sort(*engine), 0);
    EXPECT_EQ(engine->m_bSortOutBuf[0x9F0], 0x21);
    EXPECT_EQ(engine->m_bSortOutBuf[0x9F1], 0x07);
    EXPECT_EQ(Bytes(engine->m_bSortOutBuf + 0x9F2, engine->m_bSortOutBuf + 0x9F2 + c.bytes.size()), c.bytes);
    EXPECT_EQ(engine->m_bSortOutBuf[0x9F2 + c.bytes.size()], 0xEE);
    scenario_bytes[0x9F2 + c.bytes.size()] = 0;
  }
}

// --- Which library ---------------------------------------------------------------------------

TEST_F(SortingRunTest, FlashFamiliesChooseTheLibraryAndTheVersionComesFromTheFirst) {
  struct Case {
    const char16_t* mp_bin;
    bool second_library;
  };
  const std::vector<Case> cases = {{u"MP.bin", false},
                                   {u"MP_58201DE1E.bin", true},   // N18
                                   {u"MP_58201DE1H.bin", true},   // N28
                                   {u"MP_58201DF1F.bin", true},   // B27A
                                   {u"MP_58201DF1G.bin", true},   // B27B
                                   {u"MP_58201DE47.bin", false}};  // BiCS3
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.mp_bin));
    rig.WriteContainer(platform::ToUtf8(c.mp_bin));
    const StandInRecord a0 = first.Record(), b0 = second.Record();
    const auto ua0 = first.Use(), ub0 = second.Use();
    platform::DebugCapture capture;
    auto engine = rig.Engine(c.mp_bin);
    ASSERT_EQ(Sort(*engine), 0) << TraceText(capture);
    const StandInRecord a = first.Record(), b = second.Record();
    EXPECT_EQ(a.sort_calls - a0.sort_calls, c.second_library ? 0u : 1u);
    EXPECT_EQ(b.sort_calls - b0.sort_calls, c.second_library ? 1u : 0u);
    EXPECT_EQ(a.version_calls - a0.version_calls, 1u);
    EXPECT_EQ(b.version_calls - b0.version_calls, 0u);
    EXPECT_TRUE(capture.Contains(c.second_library ? u"[3]: [DoBinSorting] Sorting for N18 or B27 flash\n"
                                                  : u"[3]: [DoBinSorting] Sorting for noraml flash\n"));
    // Every load of this run was released again; the unused file was not loaded.
    const auto ua = first.Use(), ub = second.Use();
    EXPECT_EQ(ua.loads - ua0.loads, ua.releases - ua0.releases);
    EXPECT_EQ(ub.loads - ub0.loads, ub.releases - ub0.releases);
    EXPECT_GE(ua.loads - ua0.loads, 1u);
    EXPECT_EQ(ub.loads - ub0.loads, c.second_library ? 2u : 0u);  // the look for its entry and the call
  }
}

// --- On the drive ------------------------------------------------------------------------------

TEST_F(SortingRunTest, QuickSortCommandsInOrder) {
  struct Case {
    const char* name;
    const char16_t* mp_bin;
    std::uint8_t stored_dqs;
    std::uint8_t dummy;  // the byte at 0xC841
    std::uint8_t dqs;    // the byte at 0xC831 before sorting
  };
  // The drive's calibration table reads 08 0A 0C 0E 10: the DDR switch keeps its
  // middle entry as the DQS delay. On Hynix V3 and V4 flash it takes the CIS
  // value and keeps no delay.
  const std::vector<Case> cases = {
      {"calibrated DQS delay", u"MP.bin", 0, 0x44, 0x0C},
      {"Hynix flash, DQS delay from the CIS", u"MP_58201DF6C.bin", 0, 0x22, 0x1B},
      {"Hynix flash, stored DQS delay", u"MP_58201DE69.bin", 0x25, 0x22, 0x25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.WriteContainer(platform::ToUtf8(c.mp_bin));
    rig.record->cis[15] = 0x1B;
    std::vector<platform::Millis> at;  // the clock at every command
    rig.host->BeforeCommand([&](const std::vector<std::uint8_t>&) { at.push_back(rig.clock.Now()); });
    platform::DebugCapture capture;
    auto engine = rig.Engine(c.mp_bin);
    engine->m_bFastScan = 0x08;
    engine->m_bDQSDelay = c.stored_dqs;
    const std::size_t from = at.size();
    ASSERT_EQ(Sort(*engine), 0) << TraceText(capture);
    rig.host->BeforeCommand(nullptr);
    const std::vector<platform::Millis> times(at.begin() + static_cast<std::ptrdiff_t>(from), at.end());
    ASSERT_EQ(times.size(), sent.size());

    // The fourth-stage code starts (E0 EE), then the two writes.
    const std::size_t start = FindOp(sent, 0xEE);
    ASSERT_LT(start + 3, sent.size());
    EXPECT_EQ(sent[start + 1].cdb, (Bytes{0xE0, 0x01, 0x02, 0xC8, 0x41, 0x00, 0x01}));
    EXPECT_EQ(sent[start + 1].data, Bytes{c.dummy});
    EXPECT_EQ(sent[start + 2].cdb, (Bytes{0xE0, 0x01, 0x02, 0xC8, 0x31, 0x00, 0x01}));
    EXPECT_EQ(sent[start + 2].data, Bytes{c.dqs});
    // 3,000 ms pass before the library's first command, the flash ID read.
    EXPECT_EQ(sent[start + 3].cdb[1], kFlashIdOp);
    EXPECT_EQ(times[start + 3] - times[start + 2], platform::Millis(3000));
    // Then the jump to the ROM (4, 8), the main init code and the boot data.
    ASSERT_LT(start + 6, sent.size());
    EXPECT_EQ(sent[start + 4].cdb, (Bytes{0xE0, 0x02, 0x00, 0x00, 0x04, 0x08}));
    const std::size_t main = FindOp(sent, 0x03, start + 5);
    ASSERT_LT(main, sent.size());
    EXPECT_EQ(sent[main].cdb[8], 0x20);
    const std::size_t boot = FindOp(sent, kSetBootInfoOp, main);
    ASSERT_LT(boot, sent.size());
    EXPECT_EQ(sent[boot].cdb[8], 46);  // 2 x 23 KB
    EXPECT_EQ(sent[boot].data, Bytes(engine->m_bBootData, engine->m_bBootData + 46 * 512));
    // Back to SDR after the quick sort: the last command is a set feature.
    EXPECT_EQ(sent.back().cdb[1], 0x39);
    EXPECT_FALSE(SentOp(0x44));
  }
}

TEST_F(SortingRunTest, PlainSortRunsTheLibraryAndLeavesTheMainInitCodeRunning) {
  rig.Info().bmQuickSortHardReset(1);
  auto engine = rig.Engine();
  ASSERT_EQ(Sort(*engine), 0);
  const StandInRecord r = first.Record();
  EXPECT_EQ(r.sort_calls, 1u);
  EXPECT_EQ(r.progress_calls, 1u);
  EXPECT_EQ(r.flash_id_result, 1);
  EXPECT_EQ(Bytes(r.flash_id, r.flash_id + 6), (Bytes{0x98, 0x3A, 0x98, 0xA3, 0x76, 0x51}));
  EXPECT_FALSE(SentOp(0x39));  // no interface switch without quick sort
  // Nothing between the start of the fourth-stage code and the library's command.
  EXPECT_EQ(FindOp(sent, 0x10), FindOp(sent, 0xEE) + 1);
  // The hard reset the boot information asks for ends the run.
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().cdb[1], 0x44);
  EXPECT_EQ(rig.drive->WithState([](sim::DriveState& s) { return s.running_code; }), sim::InitCodeKind::kInitMain);
  // The library's sort-out, completed by the engine: the factory-bad blocks and
  // block 0 are unusable.
  for (std::uint32_t bit : {0u, 10u, 19u}) EXPECT_TRUE(engine->SortOut().Bit(0x2000, bit)) << bit;
  EXPECT_FALSE(engine->SortOut().Bit(0x2000, 11));
  EXPECT_EQ(engine->m_bSortOutBuf[0x8000], 0xA5);
  EXPECT_EQ(engine->m_xQuickSort, 0);
}

// The library leaves 0x900 clear; the engine stores the sorted capacity there:
// 2,048 blocks less block 0 and the two factory-bad ones, 256 pages of 32 sectors.
// A library that gives no sorted capacity leaves it to the engine: the good
// blocks of the bitmap in MB. One that gives its own keeps it.
TEST_F(SortingRunTest, TheSortedCapacityIsStoredAfterTheSortWhenTheLibraryGaveNone) {
  {
    auto engine = rig.Engine();
    ASSERT_EQ(Sort(*engine), 0);
    EXPECT_EQ(Bytes(engine->m_bSortOutBuf + 0x900, engine->m_bSortOutBuf + 0x904), (Bytes{0x00, 0x00, 0x1F, 0xF4}));
    EXPECT_EQ(Bytes(engine->m_bSortOutBuf + 0x904, engine->m_bSortOutBuf + 0x908), (Bytes{0, 0, 0, 0}));
  }
  const Bytes given = {0x00, 0x00, 0x12, 0x34};
  std::copy(given.begin(), given.end(), scenario_bytes.begin() + 0x900);
  Scenario(1);
  auto engine = rig.Engine();
  ASSERT_EQ(Sort(*engine), 0);
  EXPECT_EQ(Bytes(engine->m_bSortOutBuf + 0x900, engine->m_bSortOutBuf + 0x904), given);
}

TEST_F(SortingRunTest, FailedSortStoresTheBlockCountsAndGivesOne) {
  for (const char16_t* mp_bin : {u"MP.bin", u"MP_58201DE1E.bin"}) {
    SCOPED_TRACE(platform::ToUtf8(mp_bin));
    rig.WriteContainer(platform::ToUtf8(mp_bin));
    for (const std::size_t at : {0x1E2u, 0x1E4u, 0x1E6u}) qv::PutBe16(rig.Info().bytes().data() + at, 0x1111);
    Scenario(0);
    platform::DebugCapture capture;
    auto engine = rig.Engine(mp_bin);
    EXPECT_EQ(Sort(*engine), 1);
    for (const std::size_t at : {0x1E2u, 0x1E4u, 0x1E6u}) EXPECT_EQ(BootBe16(at), 2048) << at;
    EXPECT_TRUE(capture.Contains(mp_bin == std::u16string_view(u"MP.bin")
                                     ? u"[3]: [DoBinSorting] _SortMain Too Many Bad Blocks\n"
                                     : u"[3]: [DoBinSorting] _SortMain1 Too Many Bad Blocks\n"));
    // Nothing after the sort: no jump to the ROM, no boot data.
    EXPECT_EQ(FindOp(sent, 0x10), sent.size() - 1);
    EXPECT_FALSE(SentOp(kSetBootInfoOp));
  }
}

TEST_F(SortingRunTest, ForeignTokenSortsNothing) {
  Scenario(1, true);
  auto engine = rig.Engine();
  std::fill_n(engine->m_bSortOutBuf + 0x2000, 0x2001, 0x77);
  EXPECT_EQ(Sort(*engine), 1);
  const StandInRecord r = first.Record();
  EXPECT_EQ(r.sort_calls, 1u);
  EXPECT_EQ(r.refused, 1u);
  EXPECT_FALSE(SentOp(kFlashIdOp));
  // The engine's cleared bitmap area stays cleared; nothing beyond it was touched.
  EXPECT_TRUE(std::all_of(engine->m_bSortOutBuf + 0x2000, engine->m_bSortOutBuf + 0x4000,
                          [](std::uint8_t v) { return v == 0; }));
  EXPECT_EQ(engine->m_bSortOutBuf[0x4000], 0x77);
  EXPECT_EQ(engine->m_bSortOutBuf[0x8000], 0x00);
}

// Drive data that would wrap the 16-bit block counts of the library's input or
// divide by zero ends the run before anything is sent.
TEST_F(SortingRunTest, GeometryThatWrapsOrDividesByZeroGivesThree) {
  struct Case {
    const char* name;
    std::function<void(SortRunRig&, CDgInitK641&)> set;
  };
  const std::vector<Case> cases = {
      {"65,536 blocks", [](SortRunRig&, CDgInitK641& e) { e.m_bCENum = 32; }},
      {"no zones per die", [](SortRunRig& r, CDgInitK641&) { r.Info().bZonePerDie(0); }},
      {"65,536 blocks per die",
       [](SortRunRig& r, CDgInitK641&) {
         r.Info().bFS_Card_Mode()[1] = 0x04;  // 4 planes
         r.Info().bZonePerDie(64);
         r.Info().bFS_ZonePerCE(64);
         r.Info().bFS_ZonePerCE_1P(255);
       }},
      {"last die below nothing",
       [](SortRunRig& r, CDgInitK641&) {
         r.Info().bFS_ZonePerCE(8);  // 2 dies of 2,048 blocks in 2,028 blocks
         r.record->boot->group0[qv::kBootEntryZoneGap][7] = 10;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SortRunRig r;
    auto engine = r.Engine();
    c.set(r, *engine);
    const std::size_t from = r.host->Commands().size();
    const std::uint32_t before = Calls();
    EXPECT_EQ(engine->DoBinSorting(), 3);
    EXPECT_EQ(r.CommandsSince(from).size(), 0u);
    EXPECT_EQ(Calls(), before);
  }
}

TEST_F(SortingRunTest, FailedWriteOfTheStoredDqsDelayGivesThree) {
  auto engine = rig.Engine();
  engine->m_bFastScan = 0x08;
  engine->m_bDQSDelay = 0x25;
  // The DDR switch writes 0xC831 twice; the stored delay's write then fails twice.
  sim::FaultRule rule;
  rule.op = 0x01;
  rule.address = 0xC831;
  rule.skip = 2;
  rule.times = 2;
  rig.drive->AddFault(rule);
  platform::DebugCapture capture;
  EXPECT_EQ(Sort(*engine), 3);
  EXPECT_TRUE(capture.Contains(u"[3]: [DoBinSorting] WriteMemory (0xC831) Fail!"));
  EXPECT_EQ(Calls(), 0u);
  EXPECT_FALSE(SentOp(kFlashIdOp));
}

TEST_F(SortingRunTest, StepsAroundTheSortThatFail) {
  struct Case {
    const char* name;
    std::function<void(SortRunRig&)> set;
    int fast_scan;
    std::uint8_t result;
    const char16_t* trace;  // null: none of this run's own
    bool sorted;
    bool boot_data_sent;
  };
  const auto fault = [](std::uint8_t op, std::optional<std::uint32_t> address) {
    return [=](SortRunRig& r) { r.drive->AddFault(ReadFault(op, address, 0)); };
  };
  const std::vector<Case> cases = {
      {"no fourth-stage code",
       [](SortRunRig& r) { std::filesystem::remove(r.folder.native() / "Bin" / "InitCode4Main.bin"); }, 0, 7,
       nullptr, false, false},
      {"DDR switch", fault(0x39, std::nullopt), 0x08, 3, nullptr, false, false},
      {"main init code", fault(0x03, 0x9000), 0, 5, u"[3]: [DoBinSorting] Load_InitMain() fail!\n", true, false},
      {"boot data sections", [](SortRunRig& r) { r.Info().SectionSize()[2] = 17; }, 0, 5,
       u"[3]: [DoBinSorting] DoBuildBootData() fail!\n", true, false},
      {"boot data longer than its buffer", [](SortRunRig& r) { r.Info().TotalECCSectorNum(24); }, 0, 5,
       u"[3]: [DoBinSorting] DoBuildBootData() fail!\n", true, false},
      {"boot data refused", fault(kSetBootInfoOp, std::nullopt), 0, 6, u"[3]: [DoBinSorting] SetBootInfo() fail!\n",
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SortRunRig r;
    c.set(r);
    auto engine = r.Engine();
    engine->m_bFastScan = c.fast_scan;
    platform::DebugCapture capture;
    const std::size_t from = r.host->Commands().size();
    const std::uint32_t before = Calls();
    EXPECT_EQ(engine->DoBinSorting(), c.result) << TraceText(capture);
    EXPECT_EQ(Calls() - before, c.sorted ? 1u : 0u);
    if (c.trace != nullptr) {
      EXPECT_TRUE(capture.Contains(c.trace));
    }
    const auto log = r.CommandsSince(from);
    EXPECT_EQ(FindOp(log, kSetBootInfoOp) < log.size(), c.boot_data_sent);
  }
}

TEST_F(SortingRunTest, OnePassMarkAndDumpsAfterTheSort) {
  struct Case {
    std::uint8_t one_pass;
    bool marked;
  };
  rig.folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\nSORTOUT=128\r\n");
  for (const Case& c : {Case{0, false}, Case{1, true}, Case{0xFF, false}}) {
    SCOPED_TRACE(c.one_pass);
    rig.record->info->bType = 0x2B;
    auto engine = rig.Engine();
    engine->m_bOnePassSortOption = c.one_pass;
    ASSERT_EQ(Sort(*engine), 0);
    EXPECT_EQ((engine->m_bSortOutBuf[0x81D] & 0x20) != 0, c.marked);
    for (const char* name : {"SortData_Out_K641_org_3.hex", "SortData_Out_K641_3.hex"}) {
      const std::filesystem::path file = rig.folder.native() / name;
      ASSERT_TRUE(std::filesystem::exists(file)) << name;
      EXPECT_EQ(std::filesystem::file_size(file), 0xC000u);
      std::ifstream in(file, std::ios::binary);
      Bytes dump(0xC000);
      in.read(reinterpret_cast<char*>(dump.data()), static_cast<std::streamsize>(dump.size()));
      EXPECT_EQ(dump[0x9F0], 0x2B) << name;
      EXPECT_EQ((dump[0x81D] & 0x20) != 0, c.marked) << name;
      std::filesystem::remove(file);
    }
  }
}

// --- Ports at once ----------------------------------------------------------------------------

TEST_F(SortingRunTest, PortsSortAtOnce) {
  constexpr int kPorts = 4;
  std::vector<std::unique_ptr<SortRunRig>> rigs;
  std::vector<std::unique_ptr<CDgInitK641>> engines;
  for (int p = 0; p < kPorts; ++p) {
    rigs.push_back(std::make_unique<SortRunRig>(static_cast<std::uint8_t>(10 + p)));
    engines.push_back(rigs.back()->Engine());
  }
  const auto use0 = first.Use();
  const std::uint32_t before = first.Record().sort_calls;
  std::vector<std::uint8_t> results(kPorts, 0xFF);
  std::vector<std::thread> threads;
  for (int p = 0; p < kPorts; ++p) threads.emplace_back([&, p] { results[p] = engines[p]->DoBinSorting(); });
  for (std::thread& t : threads) t.join();
  for (int p = 0; p < kPorts; ++p) {
    EXPECT_EQ(results[p], 0) << p;
    EXPECT_EQ(engines[p]->m_bSortOutBuf[0x8000], 0xA5) << p;
    EXPECT_EQ(FindOp(rigs[p]->host->Commands(), kFlashIdOp) < rigs[p]->host->Commands().size(), true) << p;
  }
  EXPECT_EQ(first.Record().sort_calls - before, static_cast<std::uint32_t>(kPorts));
  const auto use = first.Use();
  EXPECT_EQ(use.loads - use0.loads, use.releases - use0.releases);
}

}  // namespace
