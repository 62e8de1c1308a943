// The root search and slot 9 on a simulated drive, on a clean flash and on a
// noisy one whose first candidates fail the first thresholds (Google Benchmark).
// Reported per search: candidate tests (physical reads), commands and the
// simulated device time.
#include <benchmark/benchmark.h>

#include "root_rig.h"
#include "sim/timing_model.h"

namespace {

using dginit_k641::testing::SlotRig;
namespace cdb = dginit_k641::cdb;

// Every frame of the first 128 FS blocks reads with 30 bit errors: above the
// first thresholds, so the search climbs to 32 before it takes a location.
void MakeNoisy(SlotRig& rig) {
  rig.drive->WithState([](sim::DriveState& s) {
    for (std::uint16_t block = 0; block < 128; ++block)
      for (std::uint8_t plane = 0; plane < 2; ++plane)
        for (std::uint16_t page = 0; page < 256; ++page)
          s.nand.SetWornBitErrors(sim::PhysPage{{0, plane, block}, page}, {30, 30, 30, 30});
  });
}

template <bool kSlot>
void BM_RootSearch(benchmark::State& state) {
  const bool noisy = state.range(0) != 0;
  std::uint64_t reads = 0, commands = 0;
  double device_us = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SlotRig rig;
    if (noisy) MakeNoisy(rig);
    const sim::DriveCounters before = rig.drive->Counters();
    const auto calls = rig.host->CommandCalls();
    state.ResumeTiming();
    const int result = kSlot ? rig.engine->DoAssignRootBootBlkUseInitCode(nullptr).xResult : rig.engine->DoSearchRootBlock(0);
    benchmark::DoNotOptimize(result);
    state.PauseTiming();
    const sim::DriveCounters after = rig.drive->Counters();
    reads += after.vendor_ops[cdb::kReadPhysical] - before.vendor_ops[cdb::kReadPhysical];
    commands += rig.host->CommandCalls() - calls;
    device_us += static_cast<double>((sim::EstimateDeviceTime(after).total() - sim::EstimateDeviceTime(before).total()).count());
    state.ResumeTiming();
  }
  state.counters["tests"] = static_cast<double>(reads) / static_cast<double>(state.iterations());
  state.counters["commands"] = static_cast<double>(commands) / static_cast<double>(state.iterations());
  state.counters["device_ms"] = device_us / 1000.0 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RootSearch<false>)->Name("BM_StandardRootSearch")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RootSearch<true>)->Name("BM_AssignRootBootBlk")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
