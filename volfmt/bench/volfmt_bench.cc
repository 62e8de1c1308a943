// Formats a sparse 64 GiB FAT32 volume through an in-memory callback beside
// mkfs.fat on a sparse file, and exFAT volumes of 256 GiB and 2 TiB onto sparse
// image files beside mkfs.exfat, in one run. The exFAT rows take turns round
// by round (formatter told the image reads as zeros, mkfs.exfat, formatter told
// nothing), each writing a fresh image and syncing it before it ends (the
// formatter's callback syncs when the formatter closes the device, as mkfs.exfat
// syncs before it exits), and give the medians, the median of the round-by-round
// ratios, the bytes each image holds, the write calls, and whether fsck.exfat -n
// finds every formatter volume clean.
//
//   QV_DEBUG_OUTPUT=off build/bin/volfmt_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "exfat_format.h"
#include "fat_format.h"
#include "support/fixtures.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using namespace volfmt_test;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kFatSectors = 64ull << 21;     // 64 GiB

void Report(benchmark::State& state, double seconds, std::uint64_t bytes, const char* who) {
  state.SetIterationTime(seconds);
  state.counters["bytes_written"] = static_cast<double>(bytes);  // per format
  state.SetLabel(who);
}

void BM_VolFmtFat32_64GiB(benchmark::State& state) {
  for (auto _ : state) {
    MemDisk disk(kFatSectors);
    FatFmtParam p = FatDefaults(static_cast<std::uint32_t>(kFatSectors));
    p.fatBits = 32;
    const auto t0 = Clock::now();
    const int rc = RunFormatFat(disk, p, 0, 0, TestEnv());
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (rc != 0) state.SkipWithError("format failed");
    Report(state, s, disk.bytes_written, "VolFmtLib FAT32, 32 KiB clusters");
  }
}

// Runs a mkfs tool on a fresh sparse file of `sectors` sectors; bytes written are the
// blocks the file holds afterwards.
void RunMkfs(benchmark::State& state, std::uint64_t sectors, std::vector<std::string> argv,
             const char* who) {
  for (auto _ : state) {
    TempDir dir;
    const std::string image = (dir / "image.img").string();
    const int fd = ::open(image.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(sectors * 512)) != 0) {
      state.SkipWithError("cannot create the sparse image");
      break;
    }
    ::close(fd);
    std::vector<std::string> args = argv;
    args.push_back(image);
    const auto t0 = Clock::now();
    const ToolResult r = RunTool(args);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (r.exit_code != 0) state.SkipWithError(("tool failed: " + r.output).c_str());
    struct stat st {};
    ::stat(image.c_str(), &st);
    Report(state, s, static_cast<std::uint64_t>(st.st_blocks) * 512, who);
  }
}

void BM_MkfsFat_64GiB(benchmark::State& state) {
  RunMkfs(state, kFatSectors, {"mkfs.fat", "-F", "32", "-S", "512", "-s", "64"},
          "mkfs.fat -F 32 -s 64");
}

// A sparse image file behind the RAW_CB table: reads and writes go to the file,
// and closing the device syncs it.
class FileDisk {
 public:
  FileDisk(const std::string& path, std::uint64_t sectors)
      : fd_(::open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644)) {
    if (fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(sectors * 512)) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FileDisk() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDisk(const FileDisk&) = delete;
  FileDisk& operator=(const FileDisk&) = delete;

  bool ok() const { return fd_ >= 0; }
  RAW_CB Callbacks() {
    RAW_CB cb{};
    cb.raw_open = [](void*) { return true; };
    cb.raw_close = [](void* user) {
      auto* disk = static_cast<FileDisk*>(user);
      disk->synced = ::fsync(disk->fd_) == 0;
    };
    cb.raw_reserved2 = cb.raw_reserved3 = cb.raw_reserved4 = [] { return 0; };
    cb.raw_sector_read = [](void* user, std::uint32_t lo, std::uint32_t hi, std::uint32_t size, void* buf,
                            std::uint32_t bytes) {
      const off_t at = static_cast<off_t>(((std::uint64_t{hi} << 32) | lo) * size);
      return ::pread(static_cast<FileDisk*>(user)->fd_, buf, bytes, at) == static_cast<ssize_t>(bytes) ? 0 : -1;
    };
    cb.raw_sector_write = [](void* user, std::uint32_t lo, std::uint32_t hi, std::uint32_t size, void* buf,
                             std::uint32_t bytes) {
      auto* disk = static_cast<FileDisk*>(user);
      const off_t at = static_cast<off_t>(((std::uint64_t{hi} << 32) | lo) * size);
      ++disk->write_calls;
      disk->bytes_written += bytes;
      return ::pwrite(disk->fd_, buf, bytes, at) == static_cast<ssize_t>(bytes) ? 0 : -1;
    };
    return cb;
  }

  std::uint64_t write_calls = 0;
  std::uint64_t bytes_written = 0;
  bool synced = false;

 private:
  int fd_;
};

std::uint64_t HeldBytes(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
}

struct Round {
  double seconds = 0;
  std::uint64_t bytes = 0;        // the image's allocated bytes afterwards
  std::uint64_t write_calls = 0;  // the formatter's writes; mkfs.exfat's write system calls
  bool ok = false;
};

Round FormatterRound(const std::string& image, std::uint64_t sectors, bool zeroed) {
  Round r;
  FileDisk disk(image, sectors);
  if (!disk.ok()) return r;
  ExFatFmtParam p = ExFatDefaults(0);
  SetTotal(p, sectors);
  p.sectorsPerCluster = 512;  // 256 KiB, as mkfs.exfat -c 256K
  if (zeroed) p.copyFlags = FMT_FLAG_ZEROED_DEVICE;
  const RAW_CB cb = disk.Callbacks();
  const auto t0 = Clock::now();
  const int rc = volfmt::FormatExFat(TestEnv(), &disk, &cb, 0, 0, &p);
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.ok = rc == 0 && disk.synced;
  r.write_calls = disk.write_calls;
  r.bytes = HeldBytes(image);
  return r;
}

// The `syscw` line of /proc/<pid>/io: write system calls of the process.
std::uint64_t WriteCallsOf(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "syscw:") return value;
  return 0;
}

Round MkfsRound(const std::string& image, std::uint64_t sectors) {
  Round r;
  {
    FileDisk create(image, sectors);
    if (!create.ok()) return r;
  }
  std::vector<std::string> argv = {"mkfs.exfat", "-c", "256K", image};
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const auto t0 = Clock::now();
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return r;
  siginfo_t info{};
  // Waited for without reaping first, so its counters can still be read.
  ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.write_calls = WriteCallsOf(pid);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  r.bytes = HeldBytes(image);
  return r;
}

bool FsckClean(const std::string& image) {
  const ToolResult r = RunTool({"fsck.exfat", "-n", image});
  return r.exit_code == 0 && CleanFsckExFatOutput(r.output);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// state.range(0) GiB: rounds of the formatter told the image is zeroed, mkfs.exfat
// and the formatter told nothing, in turn on fresh sparse images.
void BM_ExFatBesideMkfs(benchmark::State& state) {
  const std::uint64_t sectors = static_cast<std::uint64_t>(state.range(0)) << 21;
  const int rounds = state.range(0) >= 1024 ? 7 : 9;
  for (auto _ : state) {
    TempDir dir;
    const std::string image = (dir / "image.img").string();
    std::vector<double> told, mkfs, plain, told_ratio, plain_ratio;
    Round last_told, last_mkfs, last_plain;
    bool clean = true;
    for (int i = 0; i < rounds; ++i) {
      last_told = FormatterRound(image, sectors, true);
      if (i == 0) clean = clean && FsckClean(image);
      last_mkfs = MkfsRound(image, sectors);
      last_plain = FormatterRound(image, sectors, false);
      if (i == 0) clean = clean && FsckClean(image);
      if (!last_told.ok || !last_mkfs.ok || !last_plain.ok) {
        state.SkipWithError("a format failed");
        return;
      }
      told.push_back(last_told.seconds);
      mkfs.push_back(last_mkfs.seconds);
      plain.push_back(last_plain.seconds);
      told_ratio.push_back(last_told.seconds / last_mkfs.seconds);
      plain_ratio.push_back(last_plain.seconds / last_mkfs.seconds);
    }
    state.SetIterationTime(Median(told));
    state.counters["volfmt_zeroed_ms"] = Median(told) * 1e3;
    state.counters["mkfs_exfat_ms"] = Median(mkfs) * 1e3;
    state.counters["volfmt_plain_ms"] = Median(plain) * 1e3;
    state.counters["zeroed_vs_mkfs"] = Median(told_ratio);
    state.counters["plain_vs_mkfs"] = Median(plain_ratio);
    state.counters["zeroed_bytes"] = static_cast<double>(last_told.bytes);
    state.counters["mkfs_bytes"] = static_cast<double>(last_mkfs.bytes);
    state.counters["plain_bytes"] = static_cast<double>(last_plain.bytes);
    state.counters["zeroed_writes"] = static_cast<double>(last_told.write_calls);
    state.counters["mkfs_writes"] = static_cast<double>(last_mkfs.write_calls);
    state.counters["plain_writes"] = static_cast<double>(last_plain.write_calls);
    state.counters["fsck_clean"] = clean ? 1 : 0;
    state.SetLabel("exFAT, 256 KiB clusters");
  }
}

BENCHMARK(BM_VolFmtFat32_64GiB)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_MkfsFat_64GiB)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_ExFatBesideMkfs)->Arg(256)->Arg(2048)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
