// Formats a sparse 64 GiB FAT32 and a 256 GiB exFAT volume through an in-memory
// callback, and the same sizes with mkfs.fat and mkfs.exfat on sparse files, in one
// run. Each row reports its time and the bytes it wrote.
//
//   QV_DEBUG_OUTPUT=off build/bin/volfmt_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "exfat_format.h"
#include "fat_format.h"
#include "support/fixtures.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace {

using namespace volfmt_test;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kFatSectors = 64ull << 21;     // 64 GiB
constexpr std::uint64_t kExFatSectors = 256ull << 21;  // 256 GiB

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

void BM_VolFmtExFat_256GiB(benchmark::State& state) {
  for (auto _ : state) {
    MemDisk disk(kExFatSectors);
    ExFatFmtParam p = ExFatDefaults(0);
    SetTotal(p, kExFatSectors);
    const auto t0 = Clock::now();
    const int rc = RunFormatExFat(disk, p, 0, 0, TestEnv());
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (rc != 0) state.SkipWithError("format failed");
    Report(state, s, disk.bytes_written, "VolFmtLib exFAT, 256 KiB clusters");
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

void BM_MkfsExFat_256GiB(benchmark::State& state) {
  RunMkfs(state, kExFatSectors, {"mkfs.exfat", "-c", "256K"}, "mkfs.exfat -c 256K");
}

BENCHMARK(BM_VolFmtFat32_64GiB)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_MkfsFat_64GiB)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_VolFmtExFat_256GiB)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_MkfsExFat_256GiB)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
