// The block tables of one K537 drive from its sort-out: the plane-bad row arrays,
// the native-mode bitmap and the per-level ECC bitmaps, on 4 CEs of 4 FS and 2 VX
// planes with 16,128 blocks per CE (Google Benchmark), the geometry of the K641
// engine's table benchmarks. Each runs once per drive on every worker.
#include <benchmark/benchmark.h>

#include <random>

#include "k537_table_rig.h"

namespace {

using dginit_k537::testing::K537TableGeometry;
using dginit_k537::testing::K537TableRig;

struct Tables {
  Tables() {
    K537TableGeometry g{.fs_planes = 4, .vx_planes = 2, .fs_zones = 16, .zones_1p = 64, .vx_zones = 32,
                        .ce_map = 0x0F, .row_sectors = 16};
    g.gaps.assign(16, 0);
    g.gaps[15] = 64;  // 4,032 rows per CE
    engine = rig.MakeFor(g);
    std::mt19937 random(7);
    const std::uint32_t blocks = engine->GetPhysicalBlkCntPerCE() * 4u;
    for (std::uint32_t p = 0; p < blocks; ++p)
      if (random() % 32 == 0) dginit_k537::testing::MarkSortedBad(*engine, p);
    for (std::uint8_t& b : rig.record->ecc_levels) b = static_cast<std::uint8_t>(random());
    engine->DoScanBuildBitmap(engine->m_SortOut);
    engine->DoScanBuildVXBitmap();
  }
  K537TableRig rig;
  std::unique_ptr<CDgInitK537> engine;
};

void BM_K537ScanBuildBitmap(benchmark::State& state) {
  Tables t;
  for (auto _ : state) {
    t.engine->DoScanBuildBitmap(t.engine->m_SortOut);
    benchmark::DoNotOptimize(t.rig.record->main_rows[0]);
  }
}
BENCHMARK(BM_K537ScanBuildBitmap)->Unit(benchmark::kMicrosecond);

void BM_K537ScanBuildVXBitmap(benchmark::State& state) {
  Tables t;
  for (auto _ : state) {
    t.engine->DoScanBuildVXBitmap();
    benchmark::DoNotOptimize(t.rig.record->vx_bits.wGoodCnt);
  }
}
BENCHMARK(BM_K537ScanBuildVXBitmap)->Unit(benchmark::kMicrosecond);

void BM_K537BuildVxECCLevelTable(benchmark::State& state) {
  Tables t;
  for (auto _ : state) {
    t.engine->DoBuildVxECCLevelTable();
    benchmark::DoNotOptimize(t.rig.record->vx_ecc_levels[0][0].wXLCCnt);
  }
}
BENCHMARK(BM_K537BuildVxECCLevelTable)->Unit(benchmark::kMicrosecond);

}  // namespace
