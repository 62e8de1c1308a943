// Whole engine jobs (Init-1 sorting through the stand-in sorting library beside
// the program, then Init-2) on 1, 8 and 32 simulated drives at once, one thread per port as the station runs them:
// host CPU time per drive, wall time of the batch (the benchmark's real time)
// and the simulated device time per drive by the drives' timing model.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "init2_rig.h"
#include "sim/timing_model.h"

namespace {

using dginit_k641::testing::Init2Rig;

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_WholeJobs(benchmark::State& state) {
  const auto drives = static_cast<int>(state.range(0));
  double cpu = 0, device = 0;
  int failed = 0;
  const dginit_k641::testing::StandIn library(u"BinSort_K537.dll");
  if (!library.ok()) {
    state.SkipWithError("the stand-in sorting library is not beside the program");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::unique_ptr<Init2Rig>> rigs = dginit_k641::testing::JobRigs(drives, dginit_k641::testing::TinyJobProfile());
    for (auto& rig : rigs) rig->SortThroughLibrary(library);
    std::vector<double> cpu_of(drives, 0);
    std::vector<int> ok(drives, 0);
    state.ResumeTiming();
    std::vector<std::thread> threads;
    for (int p = 0; p < drives; ++p)
      threads.emplace_back([&, p] {
        const double start = ThreadCpuSeconds();
        ok[p] = rigs[p]->Job().xResult;
        cpu_of[p] = ThreadCpuSeconds() - start;
      });
    for (auto& t : threads) t.join();
    state.PauseTiming();
    for (int p = 0; p < drives; ++p) {
      cpu += cpu_of[p];
      failed += ok[p] == 1 ? 0 : 1;
      device += std::chrono::duration<double>(sim::EstimateDeviceTime(rigs[p]->drive->Counters()).total()).count();
    }
    rigs.clear();
    state.ResumeTiming();
  }
  const double jobs = static_cast<double>(state.iterations()) * drives;
  state.counters["drives"] = drives;
  state.counters["host_cpu_ms_per_drive"] = cpu / jobs * 1e3;
  state.counters["device_s_per_drive"] = device / jobs;
  state.counters["failed_jobs"] = failed;
}
BENCHMARK(BM_WholeJobs)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
