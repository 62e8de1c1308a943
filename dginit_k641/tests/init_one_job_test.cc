// Init-1 as the host's job drives it, through the stand-in sorting library: a
// DDR fallback to SDR ends the first object with error 50; the host deletes it,
// resets the drive and builds a second object from its kept sort-out with retry
// stage 3, which sorts no more and runs the sector test in SDR mode.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "init_one_rig.h"
#include "sorting_run_fixture.h"

namespace {

using dginit_k641::testing::Bytes;
using dginit_k641::testing::InitOneRig;
using dginit_k641::testing::Init4Code;
using dginit_k641::testing::Init4Main;
using dginit_k641::testing::ScriptedSortEngine;
using dginit_k641::testing::StandIn;
using dginit_k641::testing::StandInScenario;
using dginit_k641::testing::Trace;

constexpr std::size_t kHostSortOutBytes = 0x18000;

// The job step of the host: construct, hand over the sort-out buffer (and, in a
// retry, the kept sort-out and the stage), run Init-1; error 50 retries once
// more with stage 3 after a reset of the drive.
struct Job {
  std::vector<_stDll_Status_K641> results;
  std::vector<Bytes> host_after;  // the host's sort-out buffer after each object
  std::vector<int> sector_index;  // Enable_Sector_Index of each object
  std::vector<std::uint8_t> interface_bits;
};

Job RunJob(InitOneRig& rig, std::vector<std::uint8_t>& host_sort_out) {
  Job job;
  std::uint8_t stage = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::unique_ptr<ScriptedSortEngine> engine = rig.Engine();
    engine->sort = nullptr;  // the sorting library's run
    engine->SetSortotBuffer(host_sort_out.data());
    if (stage != 0 && stage != 0xFF) {
      engine->SetOrgSortout(host_sort_out.data());
      engine->SetForceSDR_SectorIndex(stage);
    }
    const _stDll_Status_K641 s = engine->fnDgInitScan();
    job.results.push_back(s);
    job.host_after.emplace_back(host_sort_out.begin(), host_sort_out.begin() + kSortOutBytes);
    job.sector_index.push_back(engine->Enable_Sector_Index);
    job.interface_bits.push_back(engine->m_stOnePassAttr & 0x20);
    if (s.xResult != 0 || s.bErrorCode != UFD_DLL_DDR_TEST_FAIL) break;
    stage = 3;
    engine.reset();
    rig.drive->PowerCycle();
  }
  return job;
}

struct JobRig : InitOneRig {
  JobRig() : library(u"BinSort_K537.dll") {
    WriteFile("InitCode4.bin", Init4Code());
    WriteFile("InitCode4Main.bin", Init4Main());
    Info().bFS_Card_Mode()[0] = 0x04;  // SLC flash of maker 4: the run needs no weak page table
  }
  StandIn library;
};

TEST(DgInitOneJobTest, DdrFallbackRetriesOnceWithTheKeptSortOut) {
  JobRig rig;
  ASSERT_TRUE(rig.library.ok());
  const Bytes sort_out = rig.ScenarioSortOut();
  StandInScenario scenario;
  scenario.result = 1;
  scenario.sort_out = sort_out.data();
  rig.library.Set(scenario);
  rig.FailDdr();
  std::vector<std::uint8_t> host_sort_out(kHostSortOutBytes, 0);
  platform::DebugCapture capture;

  const Job job = RunJob(rig, host_sort_out);

  ASSERT_EQ(job.results.size(), 2u) << Trace(capture);
  EXPECT_EQ(job.results[0].xResult, 0);
  EXPECT_EQ(job.results[0].bStep, STEP_FUNCTION_SCAN);
  EXPECT_EQ(job.results[0].bErrorCode, UFD_DLL_DDR_TEST_FAIL);
  // The second object gets past the DDR test to slot 9 (whose root search this
  // rig's flash does not serve).
  EXPECT_NE(job.results[1].bErrorCode, UFD_DLL_DDR_TEST_FAIL);
  EXPECT_TRUE(capture.Contains(u"[3]: [DoScan] End(MP times = 1)!\n")) << Trace(capture);
  EXPECT_EQ(rig.library.Record().sort_calls, 1u);  // the second object sorts no more
  // The sorted table went to the host once and stays as the first object left it.
  // (the run itself edits its info area, the BootInfo copy and block 0).
  EXPECT_TRUE(std::equal(sort_out.begin(), sort_out.begin() + 0x800, job.host_after[0].begin()));
  EXPECT_TRUE(std::equal(sort_out.begin() + 0x6000, sort_out.begin() + 0x8000, job.host_after[0].begin() + 0x6000));
  EXPECT_EQ(job.host_after[1], job.host_after[0]);
  // The second object tests sectors with sector-index mode on, in SDR mode.
  EXPECT_EQ(job.sector_index[0], 0);
  EXPECT_EQ(job.sector_index[1], 1);
  EXPECT_EQ(job.interface_bits[1], 0);
  EXPECT_TRUE(capture.Contains(u"[3]: [DoScan] RunSwapCodeError Retry First Time\n"));
}

}  // namespace
