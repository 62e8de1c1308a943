// Engines with a hand-set flash description and sort-out table.
#pragma once

#include <algorithm>

#include "engine_fixture.h"

namespace dginit_k641::testing {

namespace so = dginit_k641::sort_out;

// A rig whose BootInfo describes `planes` FS planes, 1P zones per CE of `zones_1p`
// (blocks per CE = zones_1p x 256 without gaps), one zone per die and `card_mode0`
// as FS card-mode byte 0 (flash type in the high nibble).
struct SortOutRig : EngineRig {
  explicit SortOutRig(std::uint8_t port = 3, sim::FlashProfile profile = sim::StandardProfile(8, 1))
      : EngineRig(port, std::move(profile)) {}

  std::unique_ptr<CDgInitK641> MakeFor(std::uint8_t card_mode0, std::uint8_t planes = 2, std::uint8_t zones_1p = 2,
                                       const char16_t* mp_bin = u"MP_58201XYZ.bin") {
    const qv::BootInfo b = Info();
    b.bFS_Card_Mode()[0] = card_mode0;
    b.FSPlane(planes);
    b.bFS_ZonePerCE(1);
    b.bFS_ZonePerCE_1P(zones_1p);
    b.bZonePerDie(1);
    std::fill_n(record->boot->group0[qv::kBootEntryZoneGap], 256, 0);
    auto engine = Make(mp_bin);
    engine->m_bCENum = 1;
    engine->m_bVXExtIntMode = 1;
    std::fill(std::begin(engine->m_bSortOutBuf), std::end(engine->m_bSortOutBuf), 0);
    return engine;
  }
  qv::BootInfo Info() { return record->boot->Group0Info(); }
};

}  // namespace dginit_k641::testing
