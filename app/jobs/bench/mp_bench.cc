// MP of blank drives with the station's own device class on 1, 8, 14 and 32
// simulated drives through the worker pool, then with the engine-driven class
// and the real engine on the same port counts (and, last, the engine-driven
// class's worst search for a stored sort-out, and the LUN I/O of a produced
// drive through the simulated firmware): host CPU time per drive (and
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
// host_cpu_ms_per_drive is the median of the runs' own figures (a run that
// another process on the machine slowed moves the median less than the mean;
// the kernel's share, counted by clock ticks, stays the mean of all runs), and
// host_cpu_32_to_1 is the 32-port median over the 1-port one of the board.
// instructions_per_drive (user-space instructions of every thread of the
// board) is left out where the kernel gives no hardware counters.
// window_thread_cpu_ms and window_thread_queued_ms are the window thread's CPU
// time in a run and its time ready to run but waiting for a core (the
// kernel's schedstat), event_thread_queued_ms that of the tree's event thread:
// every port record and every drive's return passes through one of them, so
// their waits for a core lengthen the board's run where the control has none.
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
#include <cmath>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dg_stored_fixture.h"
#include "jobs/dg_stored_table.h"
#include "jobs/port_globals.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/text.h"
#include "platform/volumes.h"
#include "real_board.h"
#include "settings/qc_globals.h"
#include "real_engine_board.h"
#include "lun_round_trip.h"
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

// CPU time and time waiting for a core (ns) of this process's threads named
// `name` so far, by the kernel's schedstat.
struct ThreadTimes {
  double cpu_ns = 0;
  double queued_ns = 0;
};

ThreadTimes NamedThreadTimes(const std::string& name) {
  ThreadTimes total;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::string comm;
    std::ifstream(task.path() / "comm") >> comm;
    if (comm != name) continue;
    ThreadTimes t;
    std::ifstream(task.path() / "schedstat") >> t.cpu_ns >> t.queued_ns;
    total.cpu_ns += t.cpu_ns;
    total.queued_ns += t.queued_ns;
  }
  return total;
}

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

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  const std::size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
  if (values.size() % 2 != 0) return values[middle];
  return (values[middle] + *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle))) / 2;
}

// MP of blank drives on `state.range(0)` ports of a `Board`, its counters
// set on `state`.
template <class Board>
void BoardMP(benchmark::State& state) {
  static double one_port_cpu_ms = 0;  // of this kind of board
  const int drives = static_cast<int>(state.range(0));
  const int cores = UsableCores();
  if (!WarmUp<Board>()) {
    state.SkipWithError("the warm-up MP did not pass");
    return;
  }
  double cpu_s = 0, wall_s = 0, device_sum_s = 0, device_board_s = 0, clock_sum_s = 0;
  double sys_s = 0, voluntary = 0, involuntary = 0, control_ratio_sum = 0;
  double instructions = 0;
  double window_cpu_ns = 0, window_queued_ns = 0, event_queued_ns = 0;
  bool counted = true;
  int runs = 0;
  std::vector<double> run_cpu_ms;  // per drive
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
    const ThreadTimes window0 = NamedThreadTimes("qv-window");
    const ThreadTimes events0 = NamedThreadTimes("qv-tree-events");
    counter.Start();
    state.ResumeTiming();

    const bool passed = RunMP(*board, drives);

    state.PauseTiming();
    counter.Stop();
    const ThreadTimes window1 = NamedThreadTimes("qv-window");
    const ThreadTimes events1 = NamedThreadTimes("qv-tree-events");
    window_cpu_ns += window1.cpu_ns - window0.cpu_ns;
    window_queued_ns += window1.queued_ns - window0.queued_ns;
    event_queued_ns += events1.queued_ns - events0.queued_ns;
    const double run_wall_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double run_cpu_s = ProcessCpuSeconds() - cpu0;
    const Usage usage = ProcessUsage();
    wall_s += run_wall_s;
    cpu_s += run_cpu_s;
    sys_s += usage.sys_s - usage0.sys_s;
    run_cpu_ms.push_back(run_cpu_s * 1e3 / drives);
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
  const double cpu_ms = Median(run_cpu_ms);
  state.counters["host_cpu_ms_per_drive"] = cpu_ms;
  if (drives == 1) one_port_cpu_ms = cpu_ms;
  if (drives == 32 && one_port_cpu_ms > 0) state.counters["host_cpu_32_to_1"] = cpu_ms / one_port_cpu_ms;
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
  state.counters["window_thread_cpu_ms"] = window_cpu_ns * 1e-6 / runs;
  state.counters["window_thread_queued_ms"] = window_queued_ns * 1e-6 / runs;
  state.counters["event_thread_queued_ms"] = event_queued_ns * 1e-6 / runs;
  if (counted) state.counters["instructions_per_drive"] = instructions / per_drive;
}

void BM_StationMP(benchmark::State& state) { BoardMP<RealBoard>(state); }

// About as many drives for each port count (and enough runs for the kernel's
// share of the CPU time, which it counts by clock ticks).
BENCHMARK(BM_StationMP)->Arg(1)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StationMP)->Arg(8)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StationMP)->Arg(14)->Iterations(6)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StationMP)->Arg(32)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// QC (ActionItem 3) of drives the MP produced, with every check on, the copy
// test, the test-data check and the reformat: the untimed part builds the
// board, runs its MP with the file-system format (one FAT LUN of 16 MB drives),
// gives each port the record the system would tell and its letter, fills each
// volume with test data, and takes the values two QC jobs on port 0 measure
// (date, flash, bin name) into [QCSetting]; the timed part is the QC of every
// port. wall_ms is the board's, wall_ms_per_port that over the ports.
class QcBoard : public RealBoard {
 public:
  QcBoard() : RealBoard(QcFlash()) {
    tree_.AddSystemDisk(u'C');  // the drives' letters start at D:
    _stPartitionSetting& p = settings_->PartitionSetting;
    p.DisableFSFormat = 0;
    p.PartitionType = 0;
    p.Lun0FileSystem = 0;  // FAT of the size
    platform::CopyToField(p.Lun0Label, std::size(p.Lun0Label), u"BENCH");
  }
  ~QcBoard() override {
    pool_.reset();
    settings::UpdateQCGlobals(_stQCSetting{});
    for (int p = 0; p < qv::jobs::kBoardPorts; ++p) {
      qv::jobs::g_QCResultByPort.Set(p, {});
      qv::jobs::g_QCActualByPort.Set(p, {});
      qv::jobs::g_PortDriveLetters.Set(p, {});
    }
    std::error_code ignored;
    std::filesystem::remove_all(data_, ignored);
  }

  // The chip of the station's boards with 64 blocks a plane: 16 MB.
  static qv::device::testing::Flash QcFlash() {
    qv::device::testing::Flash f = sim::station::StationBoardFlash();
    f.profile.blocks_per_plane = 64;
    return f;
  }

  // Everything before the timed QC; an error text, empty when ready.
  std::string Prepare(int drives) {
    if (!error().empty()) return error();
    if (!PlugBoard(drives)) return "board not built";
    StartRealPool(true);
    for (int p = 0; p < drives; ++p) pool_->AddWorkItem(static_cast<std::uint8_t>(p));
    if (!window_.WaitEnded(Ports(drives), std::chrono::seconds(120))) return "the MP did not end";
    pool_->WaitForIdle(std::chrono::seconds(120), platform::SystemClock());
    for (int p = 0; p < drives; ++p)
      if (window_.Log(p).successes != 1) return "a port did not pass its MP";
    for (int p = 0; p < drives; ++p)
      if (std::string e = PreparePort(p); !e.empty()) return e;
    settings_->DIDeroOption.ActionItem = 3;
    _stQCSetting qc = Expected();
    // Two untimed QC jobs on port 0 measure what the settings cannot know.
    for (int probe = 0; probe < 2; ++probe) {
      settings::UpdateQCGlobals(qc);
      if (!RunQc({0}, probe + 2)) return "a probe QC did not end";
      const _stQCSetting measured = qv::jobs::g_QCActualByPort.Get(0);
      std::copy(std::begin(measured.MPDate), std::end(measured.MPDate), qc.MPDate);
      const std::u16string id(platform::FieldText(measured.FlashID0));
      platform::CopyToField(qc.FlashID0, std::size(qc.FlashID0), id);
      platform::CopyToField(qc.FlashName, std::size(qc.FlashName), u"QV_" + id + u"XX_A");
      qc.ChannelA = qc.ChannelB = static_cast<int>(std::lround(std::log2(std::max(1, measured.ChannelA))));
      if (measured.FWBinName[0] != 0) std::copy(std::begin(measured.FWBinName), std::end(measured.FWBinName), qc.FWBinName);
    }
    qc.Check_H2Data = qc.Check_Format = 1;
    settings::UpdateQCGlobals(qc);
    return "";
  }

  // The QC of `ports`, ended `endings` times on each; false on a hang.
  bool RunQc(const std::set<int>& ports, std::size_t endings) {
    for (int p : ports) pool_->AddWorkItem(static_cast<std::uint8_t>(p));
    const bool ended = window_.WaitEnded(ports, std::chrono::seconds(120), endings);
    pool_->WaitForIdle(std::chrono::seconds(120), platform::SystemClock());
    return ended;
  }

  // The first port whose last QC job did not pass, with its failed check
  // entries ("port 3: 9=10"), or whose volume lacks the QC label; empty when
  // all passed.
  std::string QcFailure(int drives) {
    for (int p = 0; p < drives; ++p) {
      const qv::jobs::testing::PortLog log = window_.Log(p);
      const auto info = tree_.volumes().GetVolumeInformation(qv::jobs::g_PortDriveLetters.Get(p)[0]);
      if (!info || info->label != u"QC BENCH") return "port " + std::to_string(p) + " was not reformatted";
      if (!log.shown.empty() && log.shown.back() == kQCPassed) continue;
      std::string text = "port " + std::to_string(p) + " did not pass its QC:";
      const qv::jobs::QCResultRow row = qv::jobs::g_QCResultByPort.Get(p);
      for (std::size_t e = 0; e < row.size(); ++e)
        if (row[e] != 0) text += " " + std::to_string(e) + "=" + std::to_string(row[e]);
      return text;
    }
    return "";
  }

 private:
  static constexpr std::int32_t kQCPassed = 12497;

  static std::u16string SerialOf(int port) { return platform::Format(u"07A1%04d", port); }

  // What the system tells about the drive, its letter, its test data.
  std::string PreparePort(int port) {
    if (!Place(port)) return "a produced drive is not on its port";
    auto record = std::make_unique<UsbDeviceRecord>();
    table_.Read(port, *record);
    record->VID = 0x13FE;
    record->PID = 0x6300;
    platform::CopyToField(record->USBCustomerString, kPathChars, u"QV");
    platform::CopyToField(record->USBProductString, kPathChars, u"USB DISK");
    platform::CopyToField(record->SCSICustomerString, kPathChars, u"Acme");
    platform::CopyToField(record->SCSIProductString, kPathChars, u"Stick");
    platform::CopyToField(record->SerialNumberString, kPathChars, SerialOf(port));
    record->MaxPower = 50;
    table_.Place(port, *record);
    const auto view = tree_.View(nodes_[port]);
    if (!view || view->luns.empty() || view->luns[0].volumes.empty()) return "a produced drive has no volume";
    qv::jobs::g_PortDriveLetters.Set(port, {view->luns[0].volumes[0].letter, 0, 0});
    return FillWithTestData(port);
  }

  // A test-data file as large as the volume's free space.
  std::string FillWithTestData(int port) {
    const char16_t letter = qv::jobs::g_PortDriveLetters.Get(port)[0];
    const auto space = tree_.volumes().GetDiskFreeSpace(letter);
    if (!space) return "a volume without its space";
    const std::uint64_t bytes =
        std::uint64_t{space->free_clusters} * space->sectors_per_cluster * space->bytes_per_sector;
    std::filesystem::create_directories(data_);
    const std::filesystem::path host = data_ / ("h2_" + std::to_string(port));
    { std::ofstream(host).close(); }
    std::filesystem::resize_file(host, bytes);
    const bool copied = platform::CopyFile(platform::WindowsPath(host), platform::Format(u"%c:\\data.h2w", letter));
    std::filesystem::remove(host);
    return copied ? "" : platform::ToUtf8(platform::Format(u"port %d: no test data written on %c: (error %u, %I64u bytes)", port, letter, platform::GetLastError(), bytes));
  }

  // [QCSetting] with every check on that these drives pass.
  static _stQCSetting Expected() {
    _stQCSetting q{};
    for (int* check : {&q.Check_VID, &q.Check_PID, &q.Check_SCSIVendor, &q.Check_SCSIProduct, &q.Check_USBVendor,
                       &q.Check_USBProduct, &q.Check_Power, &q.Check_MPVersion, &q.Check_SN, &q.Check_MPDate,
                       &q.Check_FlashType, &q.Check_FlashID, &q.Check_ChannelA, &q.Check_ChannelB,
                       &q.Check_FWBinName, &q.Check_Capacity, &q.Check_Partition, &q.Check_HiddenArea,
                       &q.Check_Lun0, &q.Check_EmptyLun, &q.Check_CopyTest})
      *check = 1;
    q.VID = 0x13FE;
    q.PID = 0x6300;
    platform::CopyToField(q.SCSIVendor, std::size(q.SCSIVendor), u"Acme");
    platform::CopyToField(q.SCSIProduct, std::size(q.SCSIProduct), u"Stick");
    platform::CopyToField(q.USBVendor, std::size(q.USBVendor), u"QV");
    platform::CopyToField(q.USBProduct, std::size(q.USBProduct), u"USB DISK");
    q.Power = 100;  // 50 x 2 mA at high speed
    q.SNType = 1;
    platform::CopyToField(q.SN0, std::size(q.SN0), u"07A10000");
    platform::CopyToField(q.SN1, std::size(q.SN1), u"07A19999");
    q.CapacityMin = 0;
    q.CapacityMax = 0x7FFFFFFF;
    q.Partition = 0;
    q.Lun0FileSystem = 0;  // FAT
    platform::CopyToField(q.Lun0Label, std::size(q.Lun0Label), u"QC BENCH");
    return q;
  }

  std::filesystem::path data_ =
      std::filesystem::temp_directory_path() / ("qv_qc_bench_" + std::to_string(::getpid()));
};

void BM_StationQC(benchmark::State& state) {
  const int drives = static_cast<int>(state.range(0));
  if (!WarmUp<RealBoard>()) {
    state.SkipWithError("the warm-up MP did not pass");
    return;
  }
  double wall_s = 0, cpu_s = 0;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto board = std::make_unique<QcBoard>();
    if (const std::string error = board->Prepare(drives); !error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    const std::set<int> ports = board->Ports(drives);
    std::map<int, std::size_t> endings;
    for (int p = 0; p < drives; ++p) {
      const qv::jobs::testing::PortLog log = board->window_.Log(p);
      endings[p] = log.successes + log.failures.size();
    }
    const double cpu0 = ProcessCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    state.ResumeTiming();

    for (int p = 0; p < drives; ++p) board->pool_->AddWorkItem(static_cast<std::uint8_t>(p));
    bool ended = true;
    for (int p = 0; p < drives; ++p)
      ended = board->window_.WaitEnded({p}, std::chrono::seconds(120), endings[p] + 1) && ended;
    board->pool_->WaitForIdle(std::chrono::seconds(120), platform::SystemClock());

    state.PauseTiming();
    wall_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    cpu_s += ProcessCpuSeconds() - cpu0;
    ++runs;
    const std::string failure = board->QcFailure(drives);
    board.reset();
    if (!ended) state.SkipWithError("the QC did not end");
    else if (!failure.empty()) state.SkipWithError(failure.c_str());
    state.ResumeTiming();
  }
  if (runs == 0) return;
  state.counters["wall_ms"] = wall_s * 1e3 / runs;
  state.counters["wall_ms_per_port"] = wall_s * 1e3 / runs / drives;
  state.counters["host_cpu_ms_per_port"] = cpu_s * 1e3 / runs / drives;
}

// 20 drives at most: the checks work on drive letters, and D: to Z: are all
// the board's drives can have; past 20 drives the simulator refuses the test
// data on a volume ("path not found").
BENCHMARK(BM_StationQC)->Arg(1)->Arg(8)->Arg(20)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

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

BENCHMARK(BM_EngineMP)->Arg(1)->Iterations(9)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineMP)->Arg(8)->Arg(14)->Arg(32)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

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

// The LUN I/O of a produced drive through the simulated firmware, at the
// drive's full size: after an untimed MP of one blank drive with the whole
// flash as capacity (Type 0) on the station's path (the station board's flash,
// 2 planes x 1,024 blocks) or the engine path (the engine board's flash, 2 x 256
// blocks of 64 pages of 16 sectors), every LUN written whole through SCSI
// WRITE(10) of 64 KiB, the drive power-cycled (untimed), and every LUN read
// back whole through READ(10) and compared. MiB/s of LUN data over the wall
// time, host CPU per MiB (the simulator's work on the benchmark's thread), and
// the process's peak RSS after the run.
template <class Board>
void LunIo(benchmark::State& state, std::unique_ptr<Board> board) {
  using qv::jobs::testing::kRoundTripChunk;
  using qv::jobs::testing::UnitSectors;
  using qv::jobs::testing::UnitTransfer;
  board->settings_->CapacitySetting.Type = 0;
  if (!Ready(*board) || !board->PlugBoard(1)) {
    state.SkipWithError("board not built");
    return;
  }
  StartPool(*board);
  if (!RunMP(*board, 1)) {
    state.SkipWithError("the MP did not pass");
    return;
  }
  sim::Drive& drive = *board->drives_.at(0);
  drive.PowerCycle();
  std::vector<std::pair<int, std::uint32_t>> units;
  for (int unit = 0; unit < 3; ++unit)
    if (const std::optional<std::uint32_t> n = UnitSectors(drive, unit)) units.emplace_back(unit, *n);
  std::uint64_t sectors = 0;
  for (const auto& [unit, n] : units) sectors += n;
  if (sectors == 0) {
    state.SkipWithError("the drive serves no LUN");
    return;
  }
  // A chunk of pseudo-random bytes; each sector carries its LBA, unit and run
  // in its first 8 bytes, so a sector read from the wrong place shows.
  std::vector<std::uint8_t> body(std::size_t{kRoundTripChunk} * 512), data;
  std::uint32_t x = 0x2545F491u;
  for (std::uint8_t& b : body) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  auto stamp = [&](std::vector<std::uint8_t>& out, int unit, std::uint32_t lba, std::uint32_t n, int run) {
    out.assign(body.begin(), body.begin() + std::size_t{n} * 512);
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t words[2] = {lba + i, static_cast<std::uint32_t>(unit << 24 | run)};
      std::memcpy(out.data() + std::size_t{i} * 512, words, sizeof words);
    }
  };
  double write_cpu = 0, write_wall = 0, read_cpu = 0, read_wall = 0;
  bool ok = true;
  int runs = 0;
  std::vector<std::uint8_t> want;
  for (auto _ : state) {
    double cpu0 = ProcessCpuSeconds();
    auto wall0 = std::chrono::steady_clock::now();
    for (const auto& [unit, n] : units)
      for (std::uint32_t lba = 0; lba < n; lba += kRoundTripChunk) {
        stamp(data, unit, lba, std::min(kRoundTripChunk, n - lba), runs);
        ok = UnitTransfer(drive, unit, false, lba, data) && ok;
      }
    write_cpu += ProcessCpuSeconds() - cpu0;
    write_wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    state.PauseTiming();
    drive.PowerCycle();
    state.ResumeTiming();
    cpu0 = ProcessCpuSeconds();
    wall0 = std::chrono::steady_clock::now();
    for (const auto& [unit, n] : units)
      for (std::uint32_t lba = 0; lba < n; lba += kRoundTripChunk) {
        const std::uint32_t count = std::min(kRoundTripChunk, n - lba);
        data.assign(std::size_t{count} * 512, 0);
        ok = UnitTransfer(drive, unit, true, lba, data) && ok;
        stamp(want, unit, lba, count, runs);
        ok = ok && data == want;
      }
    read_cpu += ProcessCpuSeconds() - cpu0;
    read_wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    ++runs;
  }
  if (!ok) state.SkipWithError("a LUN did not read back what was written");
  const double mib = static_cast<double>(sectors) * 512 / (1 << 20) * runs;
  state.counters["lun_mib"] = static_cast<double>(sectors) * 512 / (1 << 20);
  state.counters["write_mib_per_s"] = write_wall > 0 ? mib / write_wall : 0;
  state.counters["read_mib_per_s"] = read_wall > 0 ? mib / read_wall : 0;
  state.counters["write_cpu_ms_per_mib"] = write_cpu * 1e3 / mib;
  state.counters["read_cpu_ms_per_mib"] = read_cpu * 1e3 / mib;
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  state.counters["peak_rss_mib"] = static_cast<double>(r.ru_maxrss) / 1024;
}

// Argument 0: the station's path, 1: the engine path.
void BM_LunIo(benchmark::State& state) {
  if (state.range(0) == 0)
    LunIo(state, std::make_unique<RealBoard>(sim::station::StationBoardFlash()));
  else
    LunIo(state, std::make_unique<RealEngineBoard>());
}

BENCHMARK(BM_LunIo)->Arg(0)->Arg(1)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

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
