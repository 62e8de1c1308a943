// The block reservation's picker on the largest native bitmaps (4 CE groups of
// 8 zones of 256 native blocks, ECC levels 1-15 populated); a whole reservation
// on those bitmaps against a host that answers every command at once; and a
// whole reservation on a simulated drive with every system and hidden candidate
// verified there, with the drive's estimated device time (Google Benchmark).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "reservation_fixture.h"
#include "sim/timing_model.h"

namespace {

using dginit_k641::testing::CapacityRig;
using dginit_k641::testing::DriveRig;
using dginit_k641::testing::Geometry;

constexpr int kPicks = 300;

// The largest bitmap records: 4 CE groups of 8 zones of 256 native blocks,
// block n of ECC level 1 + n mod 15.
std::unique_ptr<dginit_k641::testing::FixedIspEngine> LargestEngine(CapacityRig& rig) {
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
    ++e->m_stVxEccLevelTbl[0][1 + n % 15].wLevelCnt;
  }
  e->m_pstVxBitTbl->wGoodVxBlkCnt = static_cast<std::uint16_t>(blocks);
  return e;
}

// A host that answers at once: a page read returns the data sectors of the
// last page written (the all-FF flag after an erase), everything else succeeds.
struct InstantHost {
  static inline std::vector<std::uint8_t> page;
  static inline bool erased = true;
  static inline std::uint32_t data_sectors = 16;
  static int Answer(std::uint32_t, std::uint8_t, SptiCommand* request, int, std::uint8_t) {
    if (request == nullptr || request->CdbLength < 2) return 0;
    auto* bytes = static_cast<std::uint8_t*>(request->Data);
    const std::uint32_t split = data_sectors * 512;
    switch (request->Cdb[1]) {
      case 0x11:  // erase
        erased = true;
        break;
      case 0x19:  // page write: the sectors behind the first
        if (bytes != nullptr && request->DataLength > 512) page.assign(bytes + 512, bytes + request->DataLength);
        erased = false;
        break;
      case 0x14:  // page read
        if (bytes == nullptr) break;
        std::memset(bytes, erased ? 0xFF : 0, request->DataLength);
        if (!erased) std::copy_n(page.begin(), std::min<std::size_t>(page.size(), split), bytes);
        if (request->DataLength > split + 161) {
          std::memset(bytes + split, 0, request->DataLength - split);
          bytes[split + 161] = erased ? 1 : 0;
        }
        break;
      default:
        break;
    }
    return 1;
  }
};

void BM_PickLowestLevel(benchmark::State& state) {
  CapacityRig rig;
  auto e = LargestEngine(rig);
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

// state.range(0) 1: the hidden queue held at 180 blocks and the data queue
// refilled by the residual, for a reservation of about 300 picks.
void BM_ReservationOnSimulatedDrive(benchmark::State& state) {
  double picks = 0, device_us = 0;
  for (auto _ : state) {
    state.PauseTiming();
    DriveRig rig;
    if (state.range(0) != 0) {
      rig.folder.WriteSettings(u"[DIDero]\r\nHiddenQ=180\r\n");
      rig.e->m_bCapacityType = 2;
      rig.e->bRefillFreeQ = 1;
      rig.e->DoScanSetBinLevel(1900000);  // bins below the drive's capacity
      for (std::uint32_t n = 1; n < rig.blocks; ++n) ++rig.e->m_stVxEccLevelTbl[0][rig.levels[n]].wLevelCnt;
    }
    rig.drive->ResetCounters();
    state.ResumeTiming();
    const int done = rig.e->DoReservedHiddenBlock_UsingVxBitmapTbl(0);
    state.PauseTiming();
    if (done != 1) state.SkipWithError("reservation failed");
    const qv::BootInfo b = rig.record->boot->Group0Info();
    picks = 4.0 + b.wSysBlkListEnd();
    device_us = static_cast<double>(sim::EstimateDeviceTime(rig.drive->Counters()).total().count());
    state.ResumeTiming();
  }
  state.counters["picks"] = picks;
  state.counters["device_ms"] = device_us / 1000.0;
  state.counters["sec_per_pick"] =
      benchmark::Counter(picks, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReservationOnSimulatedDrive)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A whole reservation on the largest bitmaps: 180 hidden blocks by the settings
// override and the data queue refilled by the residual, every system and hidden
// candidate verified by the instant host.
void BM_ReservationInstantHost(benchmark::State& state) {
  double picks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    CapacityRig rig;
    rig.folder.WriteSettings(u"[DIDero]\r\nHiddenQ=180\r\n");
    auto e = LargestEngine(rig);
    _stConfigTbl_K641 config{};
    config.MaxLogCnt = 3;
    _stConfig_Info_K641 info{&config, nullptr, 0};
    e->m_pstConfigTbl = &config;
    e->m_pstConfigInfo = &info;
    e->m_stStatus = {1, 9, 0};
    e->DoScanSetBinLevel(15600);
    e->m_bCapacityType = 2;  // the residual refills both queues
    e->bRefillFreeQ = 1;
    e->m_pfnDgCmdCallback = &InstantHost::Answer;
    InstantHost::data_sectors = rig.Info().bSectorPerPage();
    state.ResumeTiming();
    const int done = e->DoReservedHiddenBlock_UsingVxBitmapTbl(0);
    state.PauseTiming();
    if (done != 1) state.SkipWithError("reservation failed");
    picks = static_cast<double>(e->DoCalculateISPUseBlkCnt() + 2 + e->m_wFreeQBlkIndex);
    state.ResumeTiming();
  }
  state.counters["picks"] = picks;
  state.counters["sec_per_pick"] =
      benchmark::Counter(picks, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReservationInstantHost)->Unit(benchmark::kMillisecond);

}  // namespace
