// The three link-table builders on large flash: 4 native planes, ECC levels
// 1-15 spread over the blocks, 1, 2 and 4 CE groups (Google Benchmark). The
// interleaved walk searches up to 15 x B blocks per attempt, so one build per
// drive is the figure reported.
#include <benchmark/benchmark.h>

#include <vector>

#include "block_table_fixture.h"

namespace {

using dginit_k641::testing::Geometry;
using dginit_k641::testing::TableRig;

enum Variant { kMain = 0, kMultiDie = 1, kN18 = 2 };

// CE groups of `zones` native zones each, every block of the reachable range
// good; the power-cycle area takes at most 8 x 16 link pages.
void BM_BuildLinkTable(benchmark::State& state) {
  const auto groups = static_cast<std::uint8_t>(state.range(0));
  const auto zones = static_cast<std::uint8_t>(state.range(1));
  const auto variant = static_cast<int>(state.range(2));
  TableRig rig;
  Geometry g;
  g.fs_planes = 4;
  g.vx_planes = 4;
  g.fs_zones = zones;
  g.zones_1p = static_cast<std::uint8_t>(std::min(255, 4 * zones));
  g.vx_zones = zones;
  g.ces = groups;
  auto e = rig.MakeFor(g);
  const qv::BootInfo b = rig.Info();
  b.bZonePerDie(variant == kMultiDie ? static_cast<std::uint8_t>(zones / 2) : zones);
  b.bLinkTblBlkNum(16);
  b.wFirstFreeRunEnd(20);
  b.wSysBlkListEnd(24);
  b.bDataFreeQueueBlkNum(8);
  b.bLinkPagePerBlk(16);
  b.bLinkPageCopyNum(1);
  b.bLinkCopyPageNum(1);
  e->DoInitializeVXBitMapAndEccLevelTbl();
  const std::uint32_t span = std::uint32_t{zones} * 256;
  const std::uint32_t reach = e->GetPhysicalBlkCntPerCE() / 4;
  std::uint32_t good = 0;
  std::fill_n(e->m_pstVxBitTbl->pbTbl, e->m_nVxTblBytes, 0xFF);
  for (std::uint32_t x = 0; x < groups; ++x)
    for (std::uint32_t o = 0; o < std::min(span, reach); ++o) {
      const std::uint32_t n = x * span + o;
      e->m_pstVxBitTbl->pbTbl[n / 8] &= static_cast<std::uint8_t>(~(1u << (n % 8)));
      std::uint8_t* bits = e->m_stVxEccLevelTbl[0][1 + n % 15].pbLevel;
      bits[n / 8] &= static_cast<std::uint8_t>(~(1u << (n % 8)));
      ++good;
    }
  e->m_pstVxBitTbl->wGoodVxBlkCnt = static_cast<std::uint16_t>(good);
  const std::vector<std::uint8_t> clean(e->m_pstVxBitTbl->pbTbl, e->m_pstVxBitTbl->pbTbl + e->m_nVxTblBytes);
  std::vector<std::uint8_t> link((good / 256 + 2) * 1024), last(3072);
  auto table = std::make_unique<_WorkingTbl_K641>();
  int result = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(clean.begin(), clean.end(), e->m_pstVxBitTbl->pbTbl);
    table->Reset();
    table->pbLinkTbl = link.data();
    table->nLinkTblBytes = link.size();
    table->pbLastLinkTbl = last.data();
    state.ResumeTiming();
    if (variant == kN18) result = e->DoBuildLbaLinkTbl_ByVxBitmap_N18(table.get());
    else if (variant == kMultiDie) result = e->DoBuildLbaLinkTbl_ByVxBitmap_MCEMDIE(table.get());
    else result = e->DoBuildLbaLinkTbl_ByVxBitmap(table.get());
  }
  state.counters["blocks"] = good;
  state.counters["linked"] = result;
  if (result != 1) state.SkipWithError("the build failed");
}
// Args: CE groups, native zones per group, variant.
BENCHMARK(BM_BuildLinkTable)
    ->ArgNames({"groups", "zones", "variant"})
    ->ArgsProduct({{1}, {64}, {kMain, kMultiDie, kN18}})
    ->ArgsProduct({{2}, {63}, {kMain, kMultiDie, kN18}})
    ->ArgsProduct({{4}, {32}, {kMain, kMultiDie, kN18}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
