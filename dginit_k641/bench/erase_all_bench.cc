// The erase of all blocks of a 2-CE flash of 4,096 blocks per CE on a simulated
// drive: host CPU per erased block, and the drive's device time by its timing
// model.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "engine_fixture.h"
#include "sim/timing_model.h"

namespace {

using dginit_k641::testing::EngineRig;

// Times DoEraseAllBlock on a simulated two-CE drive and reports two separate costs: host CPU time
// per block, and device time estimated from the drive's counters. The boot record is filled in
// before the engine is made, and the init code runs before the counters are reset.
constexpr std::uint8_t kCes = 2;
constexpr std::uint32_t kBlocksPerCe = 4096;

sim::FlashProfile Profile() {
  auto p = sim::StandardProfile(8, kCes);
  p.planes = 2;
  // Two planes share a CE's blocks, so each gets 4,096 / 2 = 2,048.
  p.blocks_per_plane = kBlocksPerCe / 2;
  p.pages_per_block = 16;
  return p;
}

void BM_EraseAllTwoCes(benchmark::State& state) {
  EngineRig rig(1, Profile());
  const qv::BootInfo b = rig.record->boot->Group0Info();
  b.bFS_Card_Mode()[0] = 0x12;
  b.bFS_Card_Mode()[1] = 0;
  b.FSPlane(2);
  b.VXPlane(1);
  b.bFS_ZonePerCE(8);
  // 4,096 / 256 = 16, so this follows kBlocksPerCe, while the zone counts of 8 around it are
  // fixed.
  b.bFS_ZonePerCE_1P(kBlocksPerCe / 256);
  b.bZonePerDie(8);
  std::fill_n(rig.record->boot->group0[qv::kBootEntryZoneGap], 256, 0);
  rig.RegisterTestCode();
  auto engine = rig.Make();
  engine->m_bCENum = kCes;
  engine->m_bSortOutBuf[0x810] = 32;
  std::vector<std::uint8_t> code(512, 0);
  std::copy(EngineRig::kTestCode.begin(), EngineRig::kTestCode.end(), code.begin());
  engine->DoExcuteInitCode(code.data(), 0x9000, 1);

  const std::uint32_t erased = engine->GetPhysicalBlkCntPerCE() * kCes;
  sim::DeviceTime device;
  // Drops what setup added to the counters, so the device time covers just the erase runs.
  rig.drive->ResetCounters();
  for (auto _ : state) benchmark::DoNotOptimize(engine->DoEraseAllBlock(ERASE_TYPE_NORMAL, CHECK_VALUE_NONE));
  device = sim::EstimateDeviceTime(rig.drive->Counters());
  const double runs = static_cast<double>(state.iterations());
  state.counters["blocks"] = erased;
  // Rate and invert together turn blocks per second into seconds per block.
  state.counters["host_cpu_per_block"] =
      benchmark::Counter(runs * erased, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // The counters add up over all iterations, hence the division by runs.
  state.counters["device_s_per_run"] = std::chrono::duration<double>(device.total()).count() / runs;
  state.counters["device_flash_s_per_run"] = std::chrono::duration<double>(device.flash).count() / runs;
}
BENCHMARK(BM_EraseAllTwoCes)->Unit(benchmark::kMillisecond);

}  // namespace
