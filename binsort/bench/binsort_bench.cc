// The sorting engine's whole-drive steps against a simulated 4,096-block flash of
// 256 pages per block: host CPU per block (engine and simulator on one thread),
// commands and bytes per block, and the simulated device time per block.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "binsort/device.h"
#include "binsort/erase_steps.h"
#include "binsort/page_lists.h"
#include "binsort_sim_host.h"
#include "platform/fake_clock.h"
#include "sim/timing_model.h"

namespace {

constexpr std::uint16_t kBlocks = 4096;
constexpr std::uint16_t kPages = 256;

sim::FlashProfile BigFlash() {
  sim::FlashProfile p = binsort_test::SortingProfile();
  p.blocks_per_plane = kBlocks / 2;
  p.pages_per_block = kPages;
  p.page_sectors = 32;
  p.spare_bytes = 2048;
  p.ecc_limit_bits = 72;
  return p;
}

struct Run {
  Run() : drive(binsort_test::StartSortingDrive(BigFlash(), {})), host(drive.get(), 0) {
    clock.SetAutoAdvance(true);
    binsort::RunEnv env;
    env.clock = &clock;
    t = binsort::NewContext(env, binsort_test::SimHost::ProgressCallback, binsort_test::SimHost::CommandCallback);
    t->handle = host.user();
    t->bVxChip = 6;
    t->bVxEccIdx = 9;
    t->bMaxCE = 1;
    t->bDiesPerCE = 1;
    t->wMaxBlock = t->wMaxBlockPerCE = t->wBlkPerDie = t->wValidBlkPerDie = kBlocks;
    t->wMaxPage = kPages;
    t->opt.bErsCnt = 1;
    binsort::S_SetControllerAddressMap(*t, false);
    for (std::uint16_t p = 0; p < kPages; ++p) binsort::S_PutBE16(t->list_section + 2 * p, p);
    binsort::SetListCount(t->list_section, kPages);
  }
  platform::FakeClock clock;
  std::unique_ptr<sim::Drive> drive;
  binsort_test::SimHost host;
  std::unique_ptr<binsort::sThrd> t;
};

void Report(benchmark::State& state, const sim::DriveCounters& c, std::uint64_t blocks) {
  const double n = static_cast<double>(blocks);
  state.counters["host_cpu_s_per_block"] =
      benchmark::Counter(n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["commands_per_block"] = static_cast<double>(c.commands) / n;
  state.counters["bytes_per_block"] = static_cast<double>(c.bytes_in + c.bytes_out) / n;
  state.counters["device_us_per_block"] = static_cast<double>(sim::EstimateDeviceTime(c).total().count()) / n;
}

void BM_EraseAll(benchmark::State& state) {
  Run run;
  std::uint64_t blocks = 0;
  run.drive->ResetCounters();
  for (auto _ : state) {
    binsort::C_EraseAllBlocks(*run.t, false);
    blocks += kBlocks;
    run.host.ClearLog();
  }
  Report(state, run.drive->Counters(), blocks);
}
BENCHMARK(BM_EraseAll)->Unit(benchmark::kMillisecond);

void BM_VerifyErase(benchmark::State& state) {
  Run run;
  std::uint8_t bitmap[binsort::kBlockBitmapBytes] = {};
  std::uint64_t blocks = 0;
  run.drive->ResetCounters();
  for (auto _ : state) {
    binsort::C_VerifyErase(*run.t, bitmap);
    blocks += kBlocks;
    run.host.ClearLog();
  }
  Report(state, run.drive->Counters(), blocks);
  state.counters["good_blocks"] = static_cast<double>(binsort::C_CountClearBits(bitmap, kBlocks));
}
BENCHMARK(BM_VerifyErase)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
