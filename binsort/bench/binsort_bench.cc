// The sorting engine's whole-drive steps against a simulated 4,096-block flash of
// 256 pages per block (the SLC-cache scan also on 128 pages): host CPU per block
// (engine and simulator on one thread), commands and bytes per block, and the
// simulated device time per block.
#include <benchmark/benchmark.h>

#include <ctime>
#include <cstring>
#include <memory>

#include "binsort/device.h"
#include "binsort/erase_steps.h"
#include "binsort/levels.h"
#include "binsort/page_lists.h"
#include "binsort/slc_scan.h"
#include "binsort_sim_host.h"
#include "platform/fake_clock.h"
#include "sim/timing_model.h"

namespace {

constexpr std::uint16_t kBlocks = 4096;
constexpr std::uint16_t kPages = 256;

sim::FlashProfile BigFlash(std::uint16_t pages = kPages) {
  sim::FlashProfile p = binsort_test::SortingProfile();
  p.blocks_per_plane = kBlocks / 2;
  p.pages_per_block = pages;
  p.page_sectors = 32;
  p.spare_bytes = 2048;
  p.ecc_limit_bits = 72;
  return p;
}

struct Run {
  explicit Run(std::uint16_t pages = kPages)
      : drive(binsort_test::StartSortingDrive(BigFlash(pages), {})), host(drive.get(), 0) {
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
    t->wMaxPage = pages;
    t->opt.bErsCnt = 1;
    binsort::S_SetControllerAddressMap(*t, false);
    for (std::uint16_t p = 0; p < pages; ++p) binsort::S_PutBE16(t->list_section + 2 * p, p);
    binsort::SetListCount(t->list_section, pages);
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

// The SLC-cache scan of the whole flash: args = pages per block, MLC (1) or Normal SLC
// (0), page mode (1) or block mode (0). Each run starts from an erased flash.
void BM_SlcCacheScan(benchmark::State& state) {
  const auto pages = static_cast<std::uint16_t>(state.range(0));
  Run run(pages);
  binsort::sThrd& t = *run.t;
  t.bFlashType = state.range(1) ? 1 : 0;
  t.bPageType = state.range(1) ? 1 : 0;
  t.bSortScanType = state.range(2) ? 0 : 1;  // scan type 1 grades per block
  t.bMaxK = 16;
  t.bMaxSector = 32;
  t.opt.bScanEcc = 1;
  t.bAllowEccLvl = 6;
  binsort::C_BuildThresholds(t);
  std::uint64_t blocks = 0, commands = 0, bytes = 0;
  double device_us = 0, host_s = 0;
  for (auto _ : state) {
    state.PauseTiming();
    binsort::C_EraseAllBlocks(t, false);
    std::memset(t.known_bad, 0, sizeof t.known_bad);
    std::memset(t.slc_levels, 0x11, sizeof t.slc_levels);
    run.host.ClearLog();
    run.drive->ResetCounters();
    state.ResumeTiming();
    const std::clock_t start = std::clock();
    binsort::C_ScanBB_SMTLC(t, t.known_bad, 1, 0);
    host_s += static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    const sim::DriveCounters c = run.drive->Counters();
    commands += c.commands;
    bytes += c.bytes_in + c.bytes_out;
    device_us += static_cast<double>(sim::EstimateDeviceTime(c).total().count());
    blocks += kBlocks;
  }
  const double n = static_cast<double>(blocks);
  state.counters["host_cpu_us_per_block"] = host_s * 1e6 / n;
  state.counters["commands_per_block"] = static_cast<double>(commands) / n;
  state.counters["bytes_per_block"] = static_cast<double>(bytes) / n;
  state.counters["device_us_per_block"] = device_us / n;
  state.counters["host_to_device"] = device_us > 0 ? host_s * 1e6 / device_us : 0;
  state.counters["slc_good_blocks"] = static_cast<double>(t.dwSlcBlkCnt);
}
BENCHMARK(BM_SlcCacheScan)
    ->Args({128, 0, 1})
    ->Args({128, 0, 0})
    ->Args({256, 1, 1})
    ->Args({256, 1, 0})
    ->ArgNames({"pages", "mlc", "page_mode"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
