// MP of blank drives with the station's own device class on 1, 8, 14 and 32
// simulated drives through the worker pool, then with the engine-driven class
// and the real engine on the same port counts (and, last, the engine-driven
// class's worst search for a stored sort-out): host CPU time per drive (and
// its kernel share), context switches per drive, wall time of the whole board,
// the time the simulated drives' own work would take on real hardware (their
// counters through the simulator's timing model) and the simulated time of the
// station's waits on each port's clock, so the host-to-device ratio and the
// parallel scaling read from one run.
//
// One untimed MP runs first: the first MP of a process reads the program file
// once for its version text. Each run starts once the new board's threads are
// up and idle. parallel_ratio is the wall time times the cores
// the board can use (min(drives, cores)) over the process CPU time: 1.0 when
// those cores are all busy with the board. cores counts the CPUs this process
// may run on (its affinity mask, so a run under taskset counts what it was
// given). After every board run as many threads as the board has drives spin
// on their own data, each for the board's CPU time per drive, without a lock
// or anything shared: control_parallel_ratio is their ratio, so a machine busy
// with other work shows in the control as much as in the board, and
// parallel_vs_control is the board's ratio over the control's.
// instructions_per_drive (user-space instructions of every thread of the
// board) is left out where the kernel gives no hardware counters.
//
//   QV_DEBUG_OUTPUT=off build/bin/jobs_mp_bench
#include <benchmark/benchmark.h>

#include <linux/perf_event.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "dg_stored_fixture.h"
#include "jobs/dg_stored_table.h"
#include "real_board.h"
#include "real_engine_board.h"
#include "sim/timing_model.h"

namespace {

using qv::jobs::testing::RealBoard;
using qv::jobs::testing::RealEngineBoard;

double Seconds(const timespec& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return Seconds(t);
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return Seconds(t);
}

// The CPUs this process may run on; hardware_concurrency() counts the
// machine's, whatever the affinity mask allows.
int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// Kernel CPU time and context switches of every thread of the process so far.
struct Usage {
  double sys_s = 0;
  double voluntary = 0;
  double involuntary = 0;
};

Usage ProcessUsage() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  Usage u;
  u.sys_s = static_cast<double>(r.ru_stime.tv_sec) + static_cast<double>(r.ru_stime.tv_usec) * 1e-6;
  u.voluntary = static_cast<double>(r.ru_nvcsw);
  u.involuntary = static_cast<double>(r.ru_nivcsw);
  return u;
}

// Waits (a second at most) until the process has used next to no CPU for 2 ms:
// the board's threads (the pool starts a worker for every port of the board,
// whatever the drive count) have started and wait, so their start-up is not
// counted as the MP's.
void Settle() {
  for (int i = 0; i < 500; ++i) {
    const double cpu0 = ProcessCpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (ProcessCpuSeconds() - cpu0 < 20e-6) return;
  }
}

// The control: `threads` threads started together, each spinning on its own
// state until it has used `cpu_s` of CPU time. Its wall time times
// min(threads, cores) over its process CPU time, as the board's ratio.
double ControlParallelRatio(int threads, double cpu_s, int cores) {
  std::atomic<int> waiting{threads};
  std::atomic<bool> go{false};
  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(threads));
  for (int i = 0; i < threads; ++i) {
    pool.emplace_back([&, i] {
      waiting.fetch_sub(1);
      while (!go.load()) std::this_thread::yield();
      const double until = ThreadCpuSeconds() + cpu_s;
      std::uint64_t x = 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(i);
      do {
        for (int k = 0; k < 4096; ++k) x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        benchmark::DoNotOptimize(x);
      } while (ThreadCpuSeconds() < until);
    });
  }
  while (waiting.load() != 0) std::this_thread::yield();
  const double cpu0 = ProcessCpuSeconds();
  const auto wall0 = std::chrono::steady_clock::now();
  go.store(true);
  for (std::thread& t : pool) t.join();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  const double cpu = ProcessCpuSeconds() - cpu0;
  return cpu > 0 ? wall * std::min(threads, cores) / cpu : 0;
}

// User-space instructions of this thread and of the threads it starts while the
// counter is open; a started thread's count joins the total when it ends.
class InstructionCounter {
 public:
  InstructionCounter() {
    perf_event_attr a{};
    a.size = sizeof(a);
    a.type = PERF_TYPE_HARDWARE;
    a.config = PERF_COUNT_HW_INSTRUCTIONS;
    a.disabled = 1;
    a.inherit = 1;
    a.exclude_kernel = 1;
    a.exclude_hv = 1;
    fd_ = static_cast<int>(syscall(SYS_perf_event_open, &a, 0, -1, -1, 0));
  }
  ~InstructionCounter() {
    if (fd_ >= 0) close(fd_);
  }
  bool available() const { return fd_ >= 0; }
  void Start() {
    if (fd_ < 0) return;
    ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
    ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
  }
  void Stop() {
    if (fd_ >= 0) ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
  }
  // Once the threads it counted have ended.
  std::optional<std::uint64_t> Read() const {
    std::uint64_t n = 0;
    if (fd_ < 0 || read(fd_, &n, sizeof(n)) != static_cast<ssize_t>(sizeof(n))) return std::nullopt;
    return n;
  }

 private:
  int fd_ = -1;
};

// One MP of `drives` drives; false when a port did not pass.
template <class Board>
bool RunMP(Board& board, int drives) {
  for (int p = 0; p < drives; ++p) board.pool_->AddWorkItem(static_cast<std::uint8_t>(p));
  const bool ended = board.window_.WaitEnded(board.Ports(drives), std::chrono::seconds(120));
  int passed = 0;
  for (int p = 0; p < drives; ++p) passed += board.window_.Log(p).successes;
  board.pool_->WaitForIdle(std::chrono::seconds(120), platform::SystemClock());
  return ended && passed == drives;
}

bool Ready(const RealBoard& board) { return board.error().empty(); }  // its unified bin written
bool Ready(const RealEngineBoard&) { return true; }
void StartPool(RealBoard& board) { board.StartRealPool(); }
void StartPool(RealEngineBoard& board) { board.StartRealEnginePool(); }

// The untimed MP of the process on one drive of each kind of board.
template <class Board>
bool WarmUp() {
  static bool ok = false;
  static std::once_flag once;
  std::call_once(once, [] {
    Board board;
    if (!Ready(board) || !board.PlugBoard(1)) return;
    StartPool(board);
    ok = RunMP(board, 1);
  });
  return ok;
}

// MP of blank drives on `state.range(0)` ports of a `Board`, its counters
// set on `state`.
template <class Board>
void BoardMP(benchmark::State& state) {
  const int drives = static_cast<int>(state.range(0));
  const int cores = UsableCores();
  if (!WarmUp<Board>()) {
    state.SkipWithError("the warm-up MP did not pass");
    return;
  }
  double cpu_s = 0, wall_s = 0, device_sum_s = 0, device_board_s = 0, clock_sum_s = 0;
  double sys_s = 0, voluntary = 0, involuntary = 0, control_ratio_sum = 0;
  double instructions = 0;
  bool counted = true;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    InstructionCounter counter;  // before the board: its threads are counted
    auto board = std::make_unique<Board>();
    if (!Ready(*board) || !board->PlugBoard(drives)) {
      state.SkipWithError("board not built");
      return;
    }
    StartPool(*board);
    for (auto& [port, drive] : board->drives_) drive->ResetCounters();
    Settle();
    const Usage usage0 = ProcessUsage();
    const double cpu0 = ProcessCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    counter.Start();
    state.ResumeTiming();

    const bool passed = RunMP(*board, drives);

    state.PauseTiming();
    counter.Stop();
    const double run_wall_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double run_cpu_s = ProcessCpuSeconds() - cpu0;
    const Usage usage = ProcessUsage();
    wall_s += run_wall_s;
    cpu_s += run_cpu_s;
    sys_s += usage.sys_s - usage0.sys_s;
    voluntary += usage.voluntary - usage0.voluntary;
    involuntary += usage.involuntary - usage0.involuntary;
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
    board.reset();  // its threads end: their counts join the counter's
    const std::optional<std::uint64_t> n = counter.Read();
    counted = counted && n.has_value();
    if (n) instructions += static_cast<double>(*n);
    // Beside the run, on the machine as it is now: the control of its thread count.
    control_ratio_sum += ControlParallelRatio(drives, run_cpu_s / drives, cores);
    if (!passed) state.SkipWithError("a port did not pass");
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
  state.counters["sys_cpu_ms_per_drive"] = sys_s * 1e3 / per_drive;
  state.counters["voluntary_switches_per_drive"] = voluntary / per_drive;
  state.counters["involuntary_switches_per_drive"] = involuntary / per_drive;
  const double parallel = cpu_s > 0 ? wall_s * std::min(drives, cores) / cpu_s : 0;
  const double control = control_ratio_sum / runs;
  state.counters["parallel_ratio"] = parallel;
  state.counters["control_parallel_ratio"] = control;
  state.counters["parallel_vs_control"] = control > 0 ? parallel / control : 0;
  state.counters["cores"] = cores;
  if (counted) state.counters["instructions_per_drive"] = instructions / per_drive;
}

void BM_StationMP(benchmark::State& state) { BoardMP<RealBoard>(state); }

// About as many drives for each port count (and enough runs for the kernel's
// share of the CPU time, which it counts by clock ticks).
BENCHMARK(BM_StationMP)->Arg(1)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StationMP)->Arg(8)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StationMP)->Arg(14)->Iterations(6)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StationMP)->Arg(32)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same with the real flash initialisation engine and sorting library on
// the engine path (drives of 16 MB, two planes of 256 blocks); the 32-port
// run also gives its wall time over the 1-port run's.
void BM_EngineMP(benchmark::State& state) {
  static double one_port_wall_ms = 0;
  BoardMP<RealEngineBoard>(state);
  const auto wall = state.counters.find("wall_ms");
  if (wall == state.counters.end()) return;
  if (state.range(0) == 1) one_port_wall_ms = wall->second;
  if (state.range(0) == 32 && one_port_wall_ms > 0)
    state.counters["wall_ratio_32_to_1"] = wall->second / one_port_wall_ms;
}

BENCHMARK(BM_EngineMP)->Arg(1)->Arg(8)->Arg(14)->Arg(32)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// A board of 32 drives left idle for two seconds of real time: the process CPU
// time over the wall time, in percent of one core. Argument 1 also has the
// worker pool started and waiting for work.
void BM_IdleBoard32(benchmark::State& state) {
  double cpu_s = 0, wall_s = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto board = std::make_unique<RealBoard>();
    if (!board->error().empty() || !board->PlugBoard(32)) {
      state.SkipWithError("board not built");
      return;
    }
    if (state.range(0) == 1) board->StartRealPool();
    const double cpu0 = ProcessCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    state.ResumeTiming();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    state.PauseTiming();
    wall_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    cpu_s += ProcessCpuSeconds() - cpu0;
    board.reset();
    state.ResumeTiming();
  }
  state.counters["cpu_percent_of_core"] = wall_s > 0 ? cpu_s * 100 / wall_s : 0;
}

BENCHMARK(BM_IdleBoard32)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(
    benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The stored sort-out search at its worst on a ReMP: no record on the drive, so
// every phase-1 and phase-2 candidate is read (6,144 bytes) and decoded in both
// sizes. Host CPU time, commands, bytes moved and the device time the drive's
// reads would take, per search.
class StoredSearchRig : public qv::jobs::testing::DgDriveFixture {
 public:
  void TestBody() override {}
  bool Start() {
    if (!PlugDrive(kPort, qv::jobs::testing::StoredTableDrive(Config(1)))) return false;
    device_ = std::make_unique<qv::jobs::testing::TestDg>(kPort, settings_.get(), clock_);
    device_->SetProgramFolder(ProgramFolder());
    qv::jobs::testing::ReadyForStoredSearch(*device_, *drive_);
    return true;
  }
  int Search() { return device_->ReadStoredSortTable(1, device_->SortOut(), 0); }
  sim::Drive& Drive() { return *drive_; }
  std::size_t Commands() const { return recorder_->Cdbs().size(); }
};

void BM_StoredSortOutSearch(benchmark::State& state) {
  StoredSearchRig rig;
  if (!rig.Start()) {
    state.SkipWithError("drive not plugged");
    return;
  }
  double cpu_s = 0, device_s = 0, commands = 0, bytes = 0;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rig.Drive().ResetCounters();
    const std::size_t sent0 = rig.Commands();
    const double cpu0 = ProcessCpuSeconds();
    state.ResumeTiming();
    const int found = rig.Search();
    state.PauseTiming();
    cpu_s += ProcessCpuSeconds() - cpu0;
    const std::size_t sent = rig.Commands() - sent0;
    commands += static_cast<double>(sent);
    bytes += static_cast<double>(sent) * qv::jobs::kStoredCandidateBytes;
    device_s += std::chrono::duration<double>(
                    sim::EstimateDeviceTime(rig.Drive().Counters()).total())
                    .count();
    ++runs;
    if (found != 0) state.SkipWithError("a record was found on a blank drive");
    state.ResumeTiming();
  }
  if (runs == 0) return;
  state.counters["host_cpu_ms_per_search"] = cpu_s * 1e3 / runs;
  state.counters["commands_per_search"] = commands / runs;
  state.counters["mib_moved_per_search"] = bytes / runs / (1024.0 * 1024.0);
  state.counters["device_ms_per_search"] = device_s * 1e3 / runs;
}

BENCHMARK(BM_StoredSortOutSearch)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
