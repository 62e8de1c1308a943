// The block reservation's picker on the largest native bitmaps (4 CE groups of
// 8 zones of 256 native blocks, ECC levels 1-15 populated), and a whole
// reservation on a simulated drive with every candidate verified there (Google
// Benchmark). Both run once per drive on every worker.
#include <benchmark/benchmark.h>

#include <vector>

#include "reservation_fixture.h"
#include "sim/timing_model.h"

namespace {

using dginit_k641::testing::CapacityRig;
using dginit_k641::testing::DriveRig;
using dginit_k641::testing::Geometry;

constexpr int kPicks = 300;

void BM_PickLowestLevel(benchmark::State& state) {
  CapacityRig rig;
  Geometry g;
  g.fs_zones = 4;
  g.zones_1p = 8;
  g.vx_zones = 8;
  g.ces = 4;
  auto e = rig.Build(g);
  e->DoInitializeVXBitMapAndEccLevelTbl();
  const std::uint32_t blocks = static_cast<std::uint32_t>(e->m_nVxTblBytes * 8);
  for (std::uint32_t n = 0; n < blocks; ++n) {
    std::uint8_t* bits = e->m_stVxEccLevelTbl[0][1 + n % 15].pbLevel;
    bits[n / 8] = static_cast<std::uint8_t>(bits[n / 8] & ~(1u << (n % 8)));
  }
  e->m_pstVxBitTbl->wGoodVxBlkCnt = static_cast<std::uint16_t>(blocks);
  const std::vector<std::uint8_t> clean(e->m_pstVxBitTbl->pbTbl, e->m_pstVxBitTbl->pbTbl + e->m_nVxTblBytes);
  _stVxBlock_K641 out{};
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(clean.begin(), clean.end(), e->m_pstVxBitTbl->pbTbl);
    state.ResumeTiming();
    for (int i = 0; i < kPicks; ++i) {
      const auto ce = static_cast<std::uint8_t>(i % 4);
      const auto flag = static_cast<std::uint8_t>(0x48 | (i / 4) % 2);
      benchmark::DoNotOptimize(e->DoAssignHiddenBlock_UsingVxBitmapTbl(&out, flag, 0, ce, 0));
    }
  }
  state.SetItemsProcessed(state.iterations() * kPicks);  // picks per second
}
BENCHMARK(BM_PickLowestLevel)->Unit(benchmark::kMicrosecond);

void BM_ReservationOnSimulatedDrive(benchmark::State& state) {
  double picks = 0, device_us = 0;
  for (auto _ : state) {
    state.PauseTiming();
    DriveRig rig;
    rig.drive->ResetCounters();
    state.ResumeTiming();
    benchmark::DoNotOptimize(rig.e->DoReservedHiddenBlock_UsingVxBitmapTbl(0));
    state.PauseTiming();
    const qv::BootInfo b = rig.record->boot->Group0Info();
    picks = 4.0 + b.wSysBlkListEnd();
    device_us = static_cast<double>(sim::EstimateDeviceTime(rig.drive->Counters()).total().count());
    state.ResumeTiming();
  }
  state.counters["picks"] = picks;
  state.counters["device_ms"] = device_us / 1000.0;
}
BENCHMARK(BM_ReservationOnSimulatedDrive)->Unit(benchmark::kMillisecond);

}  // namespace
