// The flash tests of the scan on a simulated K537 drive of 16,384 blocks (two
// planes of 8,192 blocks of 256 pages of 4 KiB, 64 VX zones): the strong page test
// of ten blocks and the boot block reservation, every test passing and every FS
// read failing (two passes of 25 failed tests, then blocks taken untested), with
// the host time per page tested and the drive's estimated device time (Google
// Benchmark).
#include <benchmark/benchmark.h>

#include "k537_flash_rig.h"
#include "sim/fault_injection.h"
#include "sim/timing_model.h"

namespace {

using dginit_k537::testing::FlashRig;

constexpr std::uint16_t kPages = 256;
constexpr std::uint8_t kZones = 64;

sim::FlashProfile LargeProfile() {
  sim::FlashProfile p = dginit_k537::testing::SmallProfile();
  p.blocks_per_plane = 8192;
  p.pages_per_block = kPages;
  return p;
}

void BM_StrongPageTest(benchmark::State& state) {
  double device_us = 0;
  for (auto _ : state) {
    state.PauseTiming();
    FlashRig rig(LargeProfile(), kZones);
    rig.drive->ResetCounters();
    state.ResumeTiming();
    const std::uint16_t strong = rig.e->DoDetectStrongPageTbl();
    state.PauseTiming();
    if (strong != kPages) state.SkipWithError("strong page test failed");
    device_us = static_cast<double>(sim::EstimateDeviceTime(rig.drive->Counters()).total().count());
    state.ResumeTiming();
  }
  const double pages = 10.0 * 2 * kPages;  // ten blocks, programmed and read back
  state.counters["device_ms"] = device_us / 1000.0;
  state.counters["sec_per_page"] =
      benchmark::Counter(pages, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StrongPageTest)->Unit(benchmark::kMillisecond);

// state.range(0) 1: every FS read fails.
void BM_BootReservation(benchmark::State& state) {
  double device_us = 0, pages = 0;
  for (auto _ : state) {
    state.PauseTiming();
    FlashRig rig(LargeProfile(), kZones);
    dginit_k537::testing::NeedTwoBlocks(rig);
    if (state.range(0) != 0) {
      sim::FaultRule every_read;
      every_read.op = 0x16;
      every_read.times = 0;
      rig.drive->AddFault(every_read);
    }
    rig.drive->ResetCounters();
    state.ResumeTiming();
    const int done = rig.e->DoReserveBootBlock_ByVxBitMap(0);
    state.PauseTiming();
    if (done != 1) state.SkipWithError("reservation failed");
    pages = static_cast<double>(rig.CommandsOf(0x1B).size());
    device_us = static_cast<double>(sim::EstimateDeviceTime(rig.drive->Counters()).total().count());
    state.ResumeTiming();
  }
  state.counters["pages"] = pages;  // pages written: a failed test stops at its first
  state.counters["device_ms"] = device_us / 1000.0;
  state.counters["sec_per_page"] =
      benchmark::Counter(pages, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BootReservation)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
