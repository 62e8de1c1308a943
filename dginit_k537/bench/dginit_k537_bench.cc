// K537 engine commands through the test host to simulated K537 drives: one
// engine, and 32 engines on 32 threads each driving its own drive.
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "k537_host.h"

namespace {

using dginit_k537::testing::K537Rig;

struct Bench {
  explicit Bench(std::uint8_t port = 1) : rig(port) {
    engine = rig.Make();
    rig.RunTestCode(*engine);
    // One sector more than the profile's page holds; the same count sizes the buffer and goes to
    // each page command, so a transfer cannot run past the end of `page`.
    sectors = static_cast<std::uint8_t>(rig.drive->WithState([](sim::DriveState& s) {
                                          return s.config.profile.page_sectors;
                                        }) + 1);
    page.assign(sectors * 512u, 0x5A);
  }
  K537Rig rig;
  // Declared after `rig` so it is destroyed first: the engine's destructor still resets slots in
  // the host's tables.
  std::unique_ptr<CDgInitK537> engine;
  std::uint8_t sectors = 0;
  std::vector<std::uint8_t> page;
};

void BM_PageWrite(benchmark::State& state) {
  Bench b;
  std::uint32_t n = 0;
  for (auto _ : state) {
    // 64 pages a block over 200 blocks: n = 130 gives block 2, page 2, and n = 12,800 wraps to
    // block 0.
    const std::uint32_t block = n / 64 % 200;
    const _VX_MODE_ADDRESS_K537 vx{0, static_cast<std::uint8_t>(block), static_cast<std::uint8_t>(n % 64), 0, 0, 0, 0};
    // Erasing at page 0 keeps a wrapped block from being programmed twice; the timing includes
    // this one erase per 64 writes.
    if (n % 64 == 0) b.engine->EraseVXBlock(&vx, 0);
    benchmark::DoNotOptimize(b.engine->WriteVXPageData(&vx, 0, b.page.data(), b.sectors));
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PageWrite);

void BM_PageRead(benchmark::State& state) {
  Bench b;
  const _VX_MODE_ADDRESS_K537 vx{0, 3, 0, 0, 0, 0, 0};
  // Programs the page once, untimed, so the loop reads written data.
  b.engine->WriteVXPageData(&vx, 0, b.page.data(), b.sectors);
  for (auto _ : state) benchmark::DoNotOptimize(b.engine->ReadVXPageData(&vx, 0, b.page.data(), b.sectors));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PageRead);

void BM_MemoryRead2K(benchmark::State& state) {
  Bench b;
  std::vector<std::uint8_t> buf(2048);
  for (auto _ : state) benchmark::DoNotOptimize(b.engine->ReadMemory(0x1000, 2, buf.data(), 2048));
  state.SetItemsProcessed(state.iterations() * 32);  // 32 commands each
}
BENCHMARK(BM_MemoryRead2K);

// 32 engines on 32 threads, each reading its own drive's memory through the splitter.
void BM_ThirtyTwoEngines(benchmark::State& state) {
  constexpr int kPorts = 32;
  std::vector<std::unique_ptr<Bench>> benches;
  for (int p = 0; p < kPorts; ++p) benches.push_back(std::make_unique<Bench>(static_cast<std::uint8_t>(p)));
  for (auto _ : state) {
    std::vector<std::thread> threads;
    // `p` is captured by value because the loop changes it while threads run.
    for (int p = 0; p < kPorts; ++p)
      threads.emplace_back([&benches, p] {
        std::vector<std::uint8_t> buf(2048);
        for (int i = 0; i < 8; ++i) benches[p]->engine->ReadMemory(0x1000, 2, buf.data(), 2048);
      });
    for (auto& t : threads) t.join();
  }
  // 32 ports x 8 reads x 32 pieces of 64 bytes = 8,192 commands an iteration.
  state.SetItemsProcessed(state.iterations() * kPorts * 8 * 32);
}
// Wall time, since the main thread mostly waits in join and its CPU time would miss the workers.
BENCHMARK(BM_ThirtyTwoEngines)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
