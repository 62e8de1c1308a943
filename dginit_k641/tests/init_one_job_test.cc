// Init-1 as the host's job drives it, through the stand-in sorting library: a
// DDR fallback to SDR ends the first object with error 50; the host deletes it,
// resets the drive and builds a second object from its kept sort-out with retry
// stage 3, which sorts no more and runs the sector test in SDR mode.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "init_one_rig.h"
#include "platform/handles.h"
#include "shared/byte_order.h"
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

// --- End to end -----------------------------------------------------------------------

// What Init-1 left for Init-2 and the host on one blank drive, sorted by the
// stand-in library: the 2-plane MLC profile, or the same flash as 3D flash
// sorted in 8LC mode (the SLC-mode bitmap and its ECC levels in the sort-out).
struct Outcome {
  _stDll_Status_K641 status{};
  std::uint32_t sort_calls = 0;
  Bytes boot_info, boot_data_built, last_upload, bitmap, ecc_levels, cis, user_pages, strong_pages;
};

enum class Kind { kMlc, k3D8LC };

Outcome RunBlankDrive(Kind kind) {
  JobRig rig;
  Outcome out;
  if (!rig.library.ok()) return out;
  rig.Info().bFS_Card_Mode()[0] = kind == Kind::kMlc ? 0x12 : 0x82;  // MLC or 3D flash of maker 2
  // The host's weak page list: every other page of the 64.
  std::vector<std::uint8_t> weak(64);
  for (std::uint16_t i = 0; i < 32; ++i) qv::PutBe16(weak.data() + 2 * i, static_cast<std::uint16_t>(2 * i + 1));
  platform::ScopedHandle weak_handle(weak.data(), dginit_k641_handle::kPageList);
  rig.record->page_tables.wCount0 = 32;
  rig.record->page_tables.hTable0 = weak_handle.get();
  Bytes sort_out = rig.ScenarioSortOut();
  if (kind == Kind::k3D8LC) {
    rig.Settings(u"Enable_Sector_Index=1\r\n");  // an SDR interface is no error
    // 8LC mode with the SLC-mode set: the SLC-mode bitmap follows the first
    // (2,048 blocks: at 0x2100); 21 SLC pages.
    sort_out[0x811] = 0x18;
    std::copy_n(sort_out.begin() + 0x2000, 0x100, sort_out.begin() + 0x2100);
    qv::PutBe16(sort_out.data() + 0x812, 21);
    std::fill(sort_out.begin() + 0xF00, sort_out.begin() + 0x1000, 0xFF);
    for (std::uint16_t i = 0; i < 21; ++i) qv::PutBe16(sort_out.data() + 0xF00 + 2 * i, static_cast<std::uint16_t>(3 * i));
  }
  StandInScenario scenario;
  scenario.result = 1;
  scenario.sort_out = sort_out.data();
  rig.library.Set(scenario);

  std::unique_ptr<ScriptedSortEngine> engine = rig.Engine();
  engine->sort = nullptr;
  std::vector<std::uint8_t> host_sort_out(kHostSortOutBytes, 0);
  engine->SetSortotBuffer(host_sort_out.data());
  out.status = engine->fnDgInitScan();
  out.sort_calls = rig.library.Record().sort_calls - rig.library.Record().refused;

  const qv::BootInfo b = rig.Info();
  out.boot_info.assign(b.bytes().begin(), b.bytes().end());
  const std::size_t length = 2u * b.TotalECCSectorNum() * 512u;
  out.boot_data_built.assign(engine->m_bBootData, engine->m_bBootData + length);
  for (const auto& c : rig.host->Commands())
    if (c.cdb.size() > 1 && c.cdb[0] == 0xE0 && c.cdb[1] == 0x23) out.last_upload = c.data;
  out.bitmap = rig.record->bitmap;
  out.ecc_levels = rig.record->ecc_levels;
  out.cis = rig.record->cis;
  const auto entry = [&](std::size_t e, std::size_t bytes) {
    const std::uint8_t* p = rig.record->boot->group0[e];
    return Bytes(p, p + bytes);
  };
  out.user_pages = entry(qv::kBootEntryUserPage, 8192);
  out.strong_pages = entry(qv::kBootEntryStrongPage, 2048);
  return out;
}

TEST(DgInitOneEndToEndTest, BlankDrivesToSlot9) {
  for (const Kind kind : {Kind::kMlc, Kind::k3D8LC}) {
  SCOPED_TRACE(kind == Kind::kMlc ? "mlc" : "3d_8lc");
  const Outcome a = RunBlankDrive(kind);
  ASSERT_EQ(a.status.xResult, 1) << int{a.status.bStep} << " " << int{a.status.bErrorCode};
  EXPECT_EQ(a.sort_calls, 1u);
  // Slot 9 stored the root words (low byte first) and reserved both boot chains.
  int roots = 0;
  for (int i = 0; i < 4; ++i) roots += (a.boot_info[464 + 2 * i] | a.boot_info[465 + 2 * i]) != 0 ? 1 : 0;
  EXPECT_GE(roots, 2);
  const std::uint16_t chain0 = qv::Be16(a.boot_info.data() + 0x130);
  const std::uint16_t chain1 = qv::Be16(a.boot_info.data() + 0x130 + 16);
  EXPECT_NE(chain0, 0xFFFF);
  EXPECT_NE(chain1, 0xFFFF);
  EXPECT_NE(chain0, chain1);
  // The controller's last boot data are what the engine built.
  ASSERT_FALSE(a.last_upload.empty());
  EXPECT_EQ(a.last_upload, a.boot_data_built);

  // A second blank drive of the profile comes out the same.
  const Outcome b = RunBlankDrive(kind);
  ASSERT_EQ(b.status.xResult, 1);
  EXPECT_EQ(a.boot_info, b.boot_info);
  EXPECT_EQ(a.bitmap, b.bitmap);
  EXPECT_EQ(a.ecc_levels, b.ecc_levels);
  EXPECT_EQ(a.user_pages, b.user_pages);
  EXPECT_EQ(a.strong_pages, b.strong_pages);
  EXPECT_EQ(a.cis, b.cis);
  }
}

// A sort that the library reports as failed ends Init-1 at the sorting step.
TEST(DgInitOneJobTest, LibraryFailureEndsAtTheSortingStep) {
  JobRig rig;
  ASSERT_TRUE(rig.library.ok());
  StandInScenario scenario;
  scenario.result = 0;
  rig.library.Set(scenario);
  std::unique_ptr<ScriptedSortEngine> engine = rig.Engine();
  engine->sort = nullptr;
  const _stDll_Status_K641 s = engine->fnDgInitScan();
  EXPECT_EQ(s.xResult, 0);
  EXPECT_EQ(s.bStep, STEP_DG_SORT);
  EXPECT_EQ(s.bErrorCode, DG_TOO_MANY_BAD_BLOCKS);
  EXPECT_EQ(rig.library.Record().sort_calls, 1u);
}

}  // namespace
