// The block tables of one drive from its sort-out: the FS bitmap, the native
// bitmap and the per-level ECC bitmaps, on 4 CEs of 4 planes with 16,128 blocks
// per CE (Google Benchmark). Each runs once per drive on every worker.
#include <benchmark/benchmark.h>

#include <random>

#include "block_table_fixture.h"

namespace {

using dginit_k641::testing::Geometry;
using dginit_k641::testing::TableRig;
namespace so = dginit_k641::sort_out;

struct Tables {
  Tables() {
    Geometry g{.fs_planes = 4, .vx_planes = 2, .fs_zones = 16, .zones_1p = 64, .vx_zones = 32, .ces = 4};
    g.gaps.assign(16, 0);
    g.gaps[15] = 64;  // 4,032 rows per CE
    engine = rig.MakeFor(g);
    std::mt19937 random(7);
    const std::uint32_t blocks = engine->GetPhysicalBlkCntPerCE() * 4u;
    for (std::uint32_t p = 0; p < blocks; ++p)
      if (random() % 32 == 0) engine->SortOut().SetBit(so::kBlockBitmap, p, true);
    for (std::size_t i = 0; i < 0x4000; ++i) rig.record->ecc_levels[i] = static_cast<std::uint8_t>(random());
    engine->DoInitializeBitMapTbl();
    engine->DoInitializeVXBitMapAndEccLevelTbl();
    engine->DoScanBuildBitmap(engine->m_bSortOutBuf);
  }
  TableRig rig;
  std::unique_ptr<CDgInitK641> engine;
};

void BM_ScanBuildBitmap(benchmark::State& state) {
  Tables t;
  for (auto _ : state) {
    t.engine->DoScanBuildBitmap(t.engine->m_bSortOutBuf);
    benchmark::DoNotOptimize(t.engine->m_pstBitTbl->pbTbl[0]);
  }
}
BENCHMARK(BM_ScanBuildBitmap)->Unit(benchmark::kMicrosecond);

void BM_ScanBuildVXBitmap(benchmark::State& state) {
  Tables t;
  for (auto _ : state) {
    t.engine->DoScanBuildVXBitmap();
    benchmark::DoNotOptimize(t.engine->m_pstVxBitTbl->wGoodVxBlkCnt);
  }
}
BENCHMARK(BM_ScanBuildVXBitmap)->Unit(benchmark::kMicrosecond);

void BM_BuildVxECCLevelTable(benchmark::State& state) {
  Tables t;
  for (auto _ : state) {
    t.engine->DoBuildVxECCLevelTable();
    benchmark::DoNotOptimize(t.engine->m_stVxEccLevelTbl[0][0].wLevelCnt);
  }
}
BENCHMARK(BM_BuildVxECCLevelTable)->Unit(benchmark::kMicrosecond);

}  // namespace
