// Engine commands through the test host to simulated drives: one engine, and 32
// engines on 32 threads each driving its own drive.
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "engine_fixture.h"

namespace {

using dginit_k641::testing::EngineRig;

// Times native page writes, page reads and memory reads on one engine, then memory reads on 32
// engines at once. Setup stays outside the timed loops: the test code is registered on the rig, an
// engine is made, and the code is run through DoExcuteInitCode before the first timed command.
// Being declared after the rig, the engine is destroyed before it.
struct Bench {
  Bench() : rig(1) {
    rig.RegisterTestCode();
    engine = rig.Make();
    std::vector<std::uint8_t> code(512, 0);
    std::copy(EngineRig::kTestCode.begin(), EngineRig::kTestCode.end(), code.begin());
    engine->DoExcuteInitCode(code.data(), 0x9000, 1);
    // The page buffer is sized from this count, so the two must change together; the cast needs
    // NativePageSectors() below 255.
    sectors = static_cast<std::uint8_t>(rig.NativePageSectors() + 1);
    page.assign(sectors * 512u, 0x5A);
  }
  EngineRig rig;
  std::unique_ptr<CDgInitK641> engine;
  std::uint8_t sectors = 0;
  std::vector<std::uint8_t> page;
};

void BM_PageWrite(benchmark::State& state) {
  Bench b;
  std::uint16_t n = 0;
  for (auto _ : state) {
    // n = 515 gives 2 and 3 here. The second field wraps after 200 × 256 = 51,200 writes, and n
    // itself wraps to 0 after 65,535.
    const _VX_MODE_ADDRESS_K641 vx{0, static_cast<std::uint8_t>(n / 256 % 200), static_cast<std::uint16_t>(n % 256), 0, 0};
    // Runs inside the timed loop, so one erase is spread over 256 writes.
    if (n % 256 == 0) b.engine->EraseVXBlock(&vx, 0);
    benchmark::DoNotOptimize(b.engine->WriteVXPageData(&vx, 0, b.page.data(), b.sectors));
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PageWrite);

void BM_PageRead(benchmark::State& state) {
  Bench b;
  const _VX_MODE_ADDRESS_K641 vx{0, 3, 0, 0, 0};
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

// 32 engines on 32 threads, each reading its drive's memory through the splitter.
void BM_ThirtyTwoEngines(benchmark::State& state) {
  constexpr int kPorts = 32;
  std::vector<std::unique_ptr<Bench>> benches;
  for (int p = 0; p < kPorts; ++p) benches.push_back(std::make_unique<Bench>());
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int p = 0; p < kPorts; ++p)
      threads.emplace_back([&benches, p] {
        std::vector<std::uint8_t> buf(2048);
        for (int i = 0; i < 8; ++i) benches[p]->engine->ReadMemory(0x1000, 2, buf.data(), 2048);
      });
    for (auto& t : threads) t.join();
  }
  state.SetItemsProcessed(state.iterations() * kPorts * 8 * 32);
}
// The work runs on spawned threads, which the main thread's CPU time would miss, so wall time is
// used; it includes starting and joining them.
BENCHMARK(BM_ThirtyTwoEngines)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
