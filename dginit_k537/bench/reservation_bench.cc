// The reservation of system and reserved blocks on a simulated K537 drive of
// 16,384 blocks (two planes of 8,192 blocks of 256 pages of 4 KiB, 64 native
// zones): the whole reservation with every system, link and hidden pick verified
// over full pages, the same with the hidden blocks' H-test against the first
// zone information block, and the same count of picks with verifying off; host
// time per pick and the drive's estimated device time (Google Benchmark).
#include <benchmark/benchmark.h>

#include "k537_reserve_rig.h"
#include "sim/timing_model.h"

namespace {

using dginit_k537::testing::ReserveRig;

sim::FlashProfile LargeProfile() {
  sim::FlashProfile p = dginit_k537::testing::ReserveProfile();
  p.blocks_per_plane = 8192;
  p.pages_per_block = 256;
  p.page_sectors = 8;
  p.spare_bytes = 512;
  return p;
}

// 16 link pages a block: one link block serves 4,098 blocks, 8 link blocks.
std::unique_ptr<ReserveRig> LargeRig(bool htest) {
  auto r = std::make_unique<ReserveRig>(LargeProfile(), std::vector<std::uint32_t>{0}, htest ? 4 : 0);
  r->Info().bLinkPagePerBlk(16);
  if (htest) r->rig.record->info->nHiddenBlkTest = 1;
  return r;
}

double Picks(ReserveRig& r) { return r.e->isp + 1 + 2 + r.Info().bReservedListCnt(); }

// state.range(0) 1: the H-test on the hidden blocks (ED3 flash, retrying programs).
void BM_ReservationVerified(benchmark::State& state) {
  double picks = 0, device_us = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto r = LargeRig(state.range(0) != 0);
    r->rig.drive->ResetCounters();
    state.ResumeTiming();
    const int done = r->e->DoReservedHiddenBlock_UsingVxBitmapTbl(0);
    state.PauseTiming();
    if (done != 1) state.SkipWithError("reservation failed");
    picks = Picks(*r);
    device_us = static_cast<double>(sim::EstimateDeviceTime(r->rig.drive->Counters()).total().count());
    state.ResumeTiming();
  }
  state.counters["picks"] = picks;
  state.counters["device_ms"] = device_us / 1000.0;
  state.counters["sec_per_pick"] =
      benchmark::Counter(picks, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReservationVerified)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The picks of a whole reservation (5 system blocks, then 8 link, 8 hidden and 12
// data blocks) walking the bitmaps from the lowest level without a verify.
void BM_PicksWithoutVerify(benchmark::State& state) {
  auto r = LargeRig(false);
  const std::vector<std::uint8_t> clean(r->e->VXBitTblBuffer(0).begin(), r->e->VXBitTblBuffer(0).end());
  const _stVXBitTbl_K537 counts = r->Bits();
  std::vector<std::uint8_t> pattern = r->Pattern(), read(pattern.size());
  constexpr int kPicks = 33;
  double device_us = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(clean.begin(), clean.end(), r->e->VXBitTblBuffer(0).begin());
    r->Bits() = counts;
    r->rig.drive->ResetCounters();
    state.ResumeTiming();
    _stVxBlock_K537 cursor{};
    for (int i = 0; i < kPicks; ++i) {
      std::uint8_t selector = dginit_k537::kSelectorAnyGroup | dginit_k537::kSelectorLevel |
                              (i < 5 ? 0 : dginit_k537::kSelectorListPick);
      int failed = 0;
      if (r->e->DoAssignHiddenBlock_UsingVxBitmapTbl(&cursor, pattern.data(), read.data(), &selector, 0, 0,
                                                     dginit_k537::kNoPartner, HTestNone, &failed) == 0)
        state.SkipWithError("pick failed");
      cursor.wIndex = static_cast<std::uint16_t>(cursor.wIndex + 1);
    }
    state.PauseTiming();
    device_us = static_cast<double>(sim::EstimateDeviceTime(r->rig.drive->Counters()).total().count());
    state.ResumeTiming();
  }
  state.counters["picks"] = kPicks;
  state.counters["device_ms"] = device_us / 1000.0;
  state.counters["sec_per_pick"] =
      benchmark::Counter(kPicks, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PicksWithoutVerify)->Unit(benchmark::kMicrosecond);

}  // namespace
