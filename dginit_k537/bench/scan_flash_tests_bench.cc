// The flash tests of the scan on the small simulated K537 drive of the tests (two
// planes of 64 blocks of 16 pages of 4 KiB): the strong page test of ten blocks
// and the boot block reservation, every test passing and every FS read failing
// (two passes of 25 failed tests, then blocks taken untested), with the host time
// per page tested and the drive's estimated device time (Google Benchmark).
#include <benchmark/benchmark.h>

#include "k537_flash_rig.h"
#include "sim/fault_injection.h"
#include "sim/timing_model.h"

namespace {

using dginit_k537::testing::FlashRig;
using dginit_k537::testing::kPages;

void BM_StrongPageTest(benchmark::State& state) {
  double device_us = 0;
  for (auto _ : state) {
    state.PauseTiming();
    FlashRig rig;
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
    FlashRig rig;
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
