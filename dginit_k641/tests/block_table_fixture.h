// Engines over a hand-set geometry for the block-table steps: FS and native
// planes, zones, CEs and zone gaps written into the host's BootInfo.
#pragma once

#include <algorithm>
#include <vector>

#include "engine_fixture.h"

namespace dginit_k641::testing {

struct Geometry {
  std::uint8_t fs_planes = 2;
  std::uint8_t vx_planes = 1;
  std::uint8_t fs_zones = 1;   // FS zones per CE (+73)
  std::uint8_t zones_1p = 2;   // zones per CE counted per plane (+74)
  std::uint8_t vx_zones = 2;   // native zones per CE group (+59)
  std::uint8_t ces = 1;
  std::uint8_t ext_int = 1;
  std::uint8_t card_mode0 = 0x10;  // flash type in the high nibble: 4 is a 3D flash
  std::vector<std::uint8_t> gaps = {};  // zone-gap entries from zone 0
  std::uint8_t sectors_per_page = 8;
};

struct TableRig : EngineRig {
  TableRig() : EngineRig(3) {}

  std::unique_ptr<CDgInitK641> MakeFor(const Geometry& g) {
    const qv::BootInfo b = Info();
    b.bFS_Card_Mode()[0] = g.card_mode0;
    b.FSPlane(g.fs_planes);
    b.VXPlane(g.vx_planes);
    b.bFS_ZonePerCE(g.fs_zones);
    b.bFS_ZonePerCE_1P(g.zones_1p);
    b.bVX_ZonePerCEGrp(g.vx_zones);
    b.bSectorPerPage(g.sectors_per_page);
    b.bZonePerDie(1);
    b.bSpecialCaseFlag(0);
    b.bSortOutAttr(0);
    b.bVX_Card_Mode()[0] = 0;
    std::uint8_t* gaps = record->boot->group0[qv::kBootEntryZoneGap];
    std::fill_n(gaps, 256, 0);
    std::copy(g.gaps.begin(), g.gaps.end(), gaps);
    std::fill(record->bitmap.begin(), record->bitmap.end(), 0);
    std::fill(record->ecc_levels.begin(), record->ecc_levels.end(), 0);
    auto engine = Make();
    engine->m_bCENum = g.ces;
    engine->m_bVXExtIntMode = g.ext_int;
    std::fill(std::begin(engine->m_bSortOutBuf), std::end(engine->m_bSortOutBuf), 0);
    return engine;
  }
  qv::BootInfo Info() { return record->boot->Group0Info(); }
};

inline std::vector<std::uint8_t> Bytes(const std::uint8_t* p, std::size_t n) { return {p, p + n}; }

}  // namespace dginit_k641::testing
