// The sorting engine's whole-drive steps against a simulated 4,096-block flash of
// 256 pages per block (the SLC-cache scan also on 128 pages): host CPU per block
// (engine and simulator on one thread), commands and bytes per block, and the
// simulated device time per block.
#include <benchmark/benchmark.h>

#include <ctime>
#include <cstring>
#include <filesystem>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include "binsort/bc_table.h"
#include "binsort/device.h"
#include "binsort/erase_steps.h"
#include "binsort/levels.h"
#include "binsort/page_lists.h"
#include "binsort/slc_scan.h"
#include "binsort/sort_main.h"
#include "binsort/xlc_scan.h"
#include "binsort_sim_host.h"
#include "binsort_test_context.h"
#include "platform/fake_clock.h"
#include "sim/timing_model.h"
#include "sim/word_lines.h"
#include "platform/handles.h"
#include "platform/paths.h"
#include "test_util.h"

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

// Host CPU, commands, bytes and simulated device time per unit (block, page, ...).
void Report(benchmark::State& state, const sim::DriveCounters& c, std::uint64_t units,
            const std::string& unit = "block") {
  const double n = static_cast<double>(units);
  state.counters["host_cpu_s_per_" + unit] =
      benchmark::Counter(n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["commands_per_" + unit] = static_cast<double>(c.commands) / n;
  state.counters["bytes_per_" + unit] = static_cast<double>(c.bytes_in + c.bytes_out) / n;
  state.counters["device_us_per_" + unit] = static_cast<double>(sim::EstimateDeviceTime(c).total().count()) / n;
}

// Totals of whole-scan runs: host CPU, commands, bytes and device time per block.
struct ScanTotals {
  std::uint64_t blocks = 0, commands = 0, bytes = 0;
  double device_us = 0, host_s = 0;

  void Add(const sim::DriveCounters& c, double host_seconds, std::uint64_t scanned) {
    host_s += host_seconds;
    commands += c.commands;
    bytes += c.bytes_in + c.bytes_out;
    device_us += static_cast<double>(sim::EstimateDeviceTime(c).total().count());
    blocks += scanned;
  }
  void Report(benchmark::State& state) const {
    const double n = static_cast<double>(blocks);
    state.counters["host_cpu_us_per_block"] = host_s * 1e6 / n;
    state.counters["commands_per_block"] = static_cast<double>(commands) / n;
    state.counters["bytes_per_block"] = static_cast<double>(bytes) / n;
    state.counters["device_us_per_block"] = device_us / n;
    state.counters["host_to_device"] = device_us > 0 ? host_s * 1e6 / device_us : 0;
  }
};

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
  ScanTotals totals;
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
    totals.Add(run.drive->Counters(), static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC, kBlocks);
  }
  totals.Report(state);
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

// The XLC scan of a 2,048-block flash of 2,304 pages (768 word lines), page mode, read
// natively with the firmware's own retry: args = Micron model code (8 reads each block
// at once, 16 in chunks of 768 pages, the split read). The flash is laid out as B16;
// every 32nd block has a failing word line and every 64th one that reads only with a
// retry item.
void BM_XlcScan(benchmark::State& state) {
  constexpr std::uint16_t kXlcBlocks = 2048, kXlcPages = 2304;
  sim::FlashProfile p = BigFlash(kXlcPages);
  p.blocks_per_plane = kXlcBlocks / 2;
  p.model = {0x08, 0, false, 0, 768};
  sim::SortFaults faults;
  faults.retry_items = 4;
  for (std::uint32_t b = 0; b < kXlcBlocks; b += 32) faults.failing_word_lines.insert({b, 100});
  for (std::uint32_t b = 16; b < kXlcBlocks; b += 64) faults.retry_word_lines[{b, 300}] = sim::SortRetryPage{90, {90, 90, 8}};
  auto drive = binsort_test::StartSortingDrive(p, faults);
  binsort_test::SimHost host(drive.get(), 0);
  platform::FakeClock clock;
  clock.SetAutoAdvance(true);
  binsort::RunEnv env;
  env.clock = &clock;
  auto run = binsort::NewContext(env, binsort_test::SimHost::ProgressCallback, binsort_test::SimHost::CommandCallback);
  binsort::sThrd& t = *run;
  t.handle = host.user();
  t.bVxChip = 6;
  t.bVxEccIdx = 9;
  t.bMaxCE = t.bDiesPerCE = 1;
  t.bMaxPlane = 2;
  t.wMaxBlock = t.wMaxBlockPerCE = t.wBlkPerDie = t.wValidBlkPerDie = kXlcBlocks;
  t.wMaxPage = kXlcPages;
  t.wSlcPages = t.wSlcGoodPage = 768;
  t.opt.bErsCnt = 1;
  t.bInit4Variant = 1;
  binsort::S_SetControllerAddressMap(t, true);
  t.bFlashType = 2;
  t.bEd3Mode = t.bEd3Flag = 0x08;
  t.bVender = 0x2C;
  t.bMicronModel = static_cast<std::uint8_t>(state.range(0));
  t.bToggle5B = 1;
  t.bMaxK = 16;
  t.bMaxSector = 32;
  t.opt.bScanEcc = 1;
  t.bAllowEccLvl = 6;
  binsort::C_BuildThresholds(t);
  for (std::uint16_t q = 0; q < kXlcPages; ++q) {
    binsort::S_PutBE16(t.list_section + 2 * q, q);
    binsort::S_PutBE16(t.list_default + 2 * q, q);
  }
  binsort::SetListCount(t.list_section, kXlcPages);
  binsort::SetListCount(t.list_default, kXlcPages);
  ScanTotals totals;
  for (auto _ : state) {
    state.PauseTiming();
    binsort::C_EraseAllBlocks(t, false);
    std::memset(t.known_bad, 0, sizeof t.known_bad);
    std::memset(t.xlc_levels, 0x11, sizeof t.xlc_levels);
    host.ClearLog();
    drive->ResetCounters();
    state.ResumeTiming();
    const std::clock_t start = std::clock();
    binsort::C_ScanBB_XLC(t, t.known_bad, 1, 0, binsort::kXlcFullScan);
    totals.Add(drive->Counters(), static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC, kXlcBlocks);
  }
  totals.Report(state);
}
BENCHMARK(BM_XlcScan)->Arg(8)->Arg(16)->ArgName("micron_model")->Unit(benchmark::kMillisecond)->Iterations(1);

// The bad-column table of a 16 KB-page flash (1 CE, 4 planes, 64 pages per block, two
// test blocks per plane, ten stuck columns on plane 1): host CPU per page compared
// (program, raw read and compare of 18,432 bytes) and per group graded.
sim::FlashProfile ColumnFlash() {
  sim::FlashProfile p = binsort_test::SortingProfile();
  p.planes = 4;
  p.blocks_per_plane = 16;
  p.pages_per_block = 64;
  p.page_sectors = 32;
  p.spare_bytes = 2048;
  return p;
}

struct ColumnRun {
  ColumnRun() {
    sim::SortFaults faults;
    for (std::uint16_t c = 0; c < 10; ++c) faults.columns.columns.push_back({0, 1, static_cast<std::uint16_t>(700 + 1733 * c)});
    const sim::FlashProfile flash = ColumnFlash();
    drive = binsort_test::StartSortingDrive(flash, faults);
    host = std::make_unique<binsort_test::SimHost>(drive.get(), 0);
    t = binsort_test::NewSimContext(*host, clock, std::filesystem::temp_directory_path());
    t->bMaxCE = 1;
    t->bDiesPerCE = 1;
    t->bMaxPlane = flash.planes;
    t->wMaxBlock = t->wMaxBlockPerCE = static_cast<std::uint16_t>(flash.planes * flash.blocks_per_plane);
    t->wMaxPage = flash.pages_per_block;
    t->bMaxSector = flash.page_sectors;
    t->bMaxK = t->bMaxKOrg = flash.page_sectors / 2;
    t->wPageSize = static_cast<std::uint16_t>(flash.PageBytes() + flash.spare_bytes);
    t->bFrameExtra = 8;
    t->opt.bBclBytes = 1;
    t->opt.bErsCnt = 1;
    for (std::uint16_t p = 0; p < flash.pages_per_block; ++p) binsort::S_PutBE16(t->list_default + 2 * p, p);
    binsort::SetListCount(t->list_default, flash.pages_per_block);
    for (std::uint8_t b = 0; b < 8; ++b) binsort::S_PutBE16(t->test_blocks + 2 * b, b);
    t->test_blocks[511] = 8;
  }
  platform::FakeClock clock;
  std::unique_ptr<sim::Drive> drive;
  std::unique_ptr<binsort_test::SimHost> host;
  std::unique_ptr<binsort::sThrd> t;
};

void BM_BadColumnBuild(benchmark::State& state) {
  ColumnRun run;
  std::uint64_t pages = 0;
  run.drive->ResetCounters();
  for (auto _ : state) {
    binsort::S_BuildBCTable(*run.t, true);
    for (std::size_t g = 0; g < 4; ++g) pages += run.t->wBCTTestPage[g];
    run.host->ClearLog();
  }
  Report(state, run.drive->Counters(), pages, "page");
  std::size_t marked = 0;
  for (std::uint8_t b : run.t->pbyBCTBitmap[1]) marked += static_cast<std::size_t>(__builtin_popcount(b));
  state.counters["marked_columns_plane1"] = static_cast<double>(marked);
}
BENCHMARK(BM_BadColumnBuild)->Unit(benchmark::kMillisecond);

void BM_BadColumnGrade(benchmark::State& state) {
  ColumnRun run;
  // Every group: low counts everywhere and ten columns far above them, marked each time.
  std::vector<std::vector<std::uint32_t>> counts(16, std::vector<std::uint32_t>(run.t->wPageSize, 0));
  for (std::size_t g = 0; g < 4; ++g)
    for (std::size_t c = 0; c < run.t->wPageSize; ++c) counts[g][c] = static_cast<std::uint32_t>((c + g) % 7);
  std::uint64_t groups = 0;
  for (auto _ : state) {
    for (std::size_t g = 0; g < 4; ++g)
      for (std::uint32_t c = 0; c < 10; ++c) counts[g][300 + 1500 * c] = 512;
    run.t->bBCTRows = 1;
    run.t->bBCTCols = 4;
    run.t->wBCFreeEntry = 1000;
    run.t->wDummyBytes = 1500;
    for (std::size_t g = 0; g < 4; ++g) {
      run.t->bBCTGroup[g] = static_cast<std::uint16_t>(0x100 + (1u << g));
      run.t->wBCTTestPage[g] = 128;
      run.t->pbyBCTBitmap[g].assign((run.t->wPageSize + 7) / 8, 0);
    }
    std::uint32_t* groups_counts[16] = {counts[0].data(), counts[1].data(), counts[2].data(), counts[3].data()};
    binsort::S_GradeBCGroups(*run.t, groups_counts);
    groups += 4;
  }
  state.counters["host_cpu_s_per_group"] =
      benchmark::Counter(static_cast<double>(groups), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BadColumnGrade)->Unit(benchmark::kMicrosecond);


// A whole sort through the run driver: Normal SLC of 128 pages or MLC of 256 pages on
// 4,096 blocks, or TLC laid out as Micron B16 (2,304 pages on 792 word lines, 768 SLC
// pages, ED3 model 2) on 2,048 blocks, on `ports` drives sorting at once (one thread
// each). Host CPU, commands and bytes per block of one port, the simulated device time
// and the host's share of it, and the wall time of the whole set.
enum SortKind { kSortSlc = 0, kSortMlc = 1, kSortTlcB16 = 2 };

sim::FlashProfile SortFlash(SortKind kind, std::uint16_t pages) {
  if (kind != kSortTlcB16) return BigFlash(pages);
  sim::FlashProfile p = BigFlash(2304);
  p.blocks_per_plane = 1024;
  p.model = {0x08, 2, false, 0, 768};
  return p;
}

struct SortPort {
  SortPort(std::uint16_t pages, SortKind kind, std::uint8_t port)
      : flash(SortFlash(kind, pages)), drive(binsort_test::StartSortingDrive(flash, {})), host(drive.get(), port) {
    clock.SetAutoAdvance(true);
    so.assign(sortout::kCallerBytes, 0);
    so_handle = platform::ScopedHandle(so.data(), kSortOutHandleKind);
    binsort_test::PrepareSortRun(flash, so.data(), in, dir.path(), 9);
    if (kind == kSortMlc) {
      std::memset(so.data() + sortout::kPagePair0, 0x55, pages / 8);
      std::memset(so.data() + sortout::kPagePair2, 0xAA, pages / 8);
    }
    if (kind == kSortTlcB16) {
      // The card mode's ED3 TLC, the boot information's SLC pages and model byte, and
      // the lower, middle and top page of every word line as the three pair tables.
      in.bFlashType = 2;
      in.bPageType = 2;
      binsort::S_PutBE16(so.data() + sortout::kSlcPages, 768);
      so[sortout::kEd3Model] = 2;
      const sim::WordLineModel layout(flash);
      for (std::size_t w = 0; w < layout.WordLines(); ++w) {
        const std::vector<std::uint16_t> wl = layout.PagesOf(w);
        for (std::size_t k = 0; k < wl.size() && k < 3; ++k)
          so[0x400 * k + wl[k] / 8] |= static_cast<std::uint8_t>(1u << (wl[k] % 8));
      }
    } else {
      in.bPageType = kind == kSortMlc ? 1 : 0;
    }
    in.bPortID = port;
    in.handle = host.user();
    in.hSortOut = so_handle.get();
  }
  double Sort() {
    binsort::RunEnv env;
    env.clock = &clock;
    env.seed = 7;
    env.host_folder = platform::WindowsPath(dir.path()) + u"\\";
    const std::clock_t start = std::clock();
    binsort::S_SortMain(&in, binsort_test::SimHost::ProgressCallback, binsort_test::SimHost::CommandCallback,
                        reinterpret_cast<const char*>(kSortCallerToken.data()), env);
    return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  }
  platform_test::TempDir dir;
  platform::FakeClock clock;
  sim::FlashProfile flash;
  std::unique_ptr<sim::Drive> drive;
  binsort_test::SimHost host;
  std::vector<std::uint8_t> so;
  platform::ScopedHandle so_handle;
  _stSortInput in{};
};

void BM_FullSort(benchmark::State& state) {
  const auto pages = static_cast<std::uint16_t>(state.range(0));
  const auto kind = static_cast<SortKind>(state.range(1));
  const auto ports = static_cast<std::size_t>(state.range(2));
  ScanTotals totals;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::unique_ptr<SortPort>> runs;
    for (std::size_t p = 0; p < ports; ++p) runs.push_back(std::make_unique<SortPort>(pages, kind, static_cast<std::uint8_t>(p)));
    state.ResumeTiming();
    std::vector<double> host(ports, 0);
    std::vector<std::thread> threads;
    for (std::size_t p = 0; p < ports; ++p) threads.emplace_back([&, p] { host[p] = runs[p]->Sort(); });
    for (std::thread& th : threads) th.join();
    totals.Add(runs[0]->drive->Counters(), ports == 1 ? host[0] : 0, runs[0]->in.wMaxBlock);
  }
  if (ports == 1) totals.Report(state);
}
BENCHMARK(BM_FullSort)
    ->Args({128, kSortSlc, 1})
    ->Args({256, kSortMlc, 1})
    ->Args({2304, kSortTlcB16, 1})
    ->Args({128, kSortSlc, 8})
    ->Args({2304, kSortTlcB16, 8})
    ->ArgNames({"pages", "kind", "ports"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
