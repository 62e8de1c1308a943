// MP of blank drives with the station's own device class on 1, 8 and 32
// simulated drives through the worker pool: host CPU time per drive, wall time
// of the whole board, the time the simulated drives' own work would take on
// real hardware (their counters through the simulator's timing model) and the
// simulated time of the station's waits on each port's clock, so the
// host-to-device ratio and the parallel scaling read from one run.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "real_board.h"
#include "sim/timing_model.h"

namespace {

using qv::jobs::testing::RealBoard;

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_StationMP(benchmark::State& state) {
  const int drives = static_cast<int>(state.range(0));
  double cpu_s = 0, wall_s = 0, device_sum_s = 0, device_board_s = 0, clock_sum_s = 0;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto board = std::make_unique<RealBoard>();
    if (!board->error().empty() || !board->PlugBoard(drives)) {
      state.SkipWithError("board not built");
      return;
    }
    board->StartRealPool();
    for (auto& [port, drive] : board->drives_) drive->ResetCounters();
    const double cpu0 = ProcessCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    state.ResumeTiming();

    for (int p = 0; p < drives; ++p) board->pool_->AddWorkItem(static_cast<std::uint8_t>(p));
    const bool ended = board->window_.WaitEnded(board->Ports(drives), std::chrono::seconds(120));
    int passed = 0;
    for (int p = 0; p < drives; ++p) passed += board->window_.Log(p).successes;
    board->pool_->WaitForIdle(std::chrono::seconds(120), platform::SystemClock());

    state.PauseTiming();
    wall_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    cpu_s += ProcessCpuSeconds() - cpu0;
    double longest = 0;
    for (auto& [port, clock] : board->clocks_)
      clock_sum_s += std::chrono::duration<double>(clock->Now()).count();
    for (auto& [port, drive] : board->drives_) {
      const double t = std::chrono::duration<double>(
                           sim::EstimateDeviceTime(drive->Counters()).total())
                           .count();
      device_sum_s += t;
      longest = std::max(longest, t);
    }
    device_board_s += longest;  // the drives work side by side
    ++runs;
    board.reset();
    if (!ended || passed != drives) state.SkipWithError("a port did not pass");
    state.ResumeTiming();
  }
  if (runs == 0) return;
  const double per_drive = static_cast<double>(runs) * drives;
  state.counters["host_cpu_ms_per_drive"] = cpu_s * 1e3 / per_drive;
  state.counters["wall_ms"] = wall_s * 1e3 / runs;
  state.counters["device_ms_per_drive"] = device_sum_s * 1e3 / per_drive;
  state.counters["device_ms_board"] = device_board_s * 1e3 / runs;
  state.counters["sim_clock_ms_per_drive"] = clock_sum_s * 1e3 / per_drive;
  state.counters["host_to_device"] = device_sum_s > 0 ? cpu_s / device_sum_s : 0;
}

BENCHMARK(BM_StationMP)->Arg(1)->Arg(8)->Arg(32)->Iterations(5)->UseRealTime()->Unit(
    benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
