// Engines over a hand-set geometry for the table steps: FS and VX planes, zones,
// CEs, zone gaps and the flash kind written into the host's BootInfo, the
// sort-out and the level table cleared, and the sort-out's bits set by block.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "k537_host.h"
#include "shared/boot_info.h"
#include "shared/k537_sort_out.h"
#include "shared/sort_out_table.h"

namespace dginit_k537::testing {

struct K537TableGeometry {
  std::uint8_t fs_planes = 2;
  std::uint8_t vx_planes = 1;
  std::uint8_t fs_zones = 1;   // bFS_ZonePerCE: 256 rows a zone, the last less its gap
  std::uint8_t zones_1p = 2;   // bFS_ZonePerCE_1P: blocks per CE = 256 x this less F x the last gap
  std::uint8_t vx_zones = 2;   // bVX_ZonePerCEGrp: a CE's region is 256 x this VX bits
  std::uint8_t ce_map = 0x01;
  std::uint8_t flash_mode = 0;  // 4 or 5: ED3
  std::vector<std::uint8_t> gaps = {};  // zone-gap entries from zone 0
  std::uint8_t sectors_per_page = 8;
  std::uint16_t row_sectors = 4;  // of the plane-bad arrays
  std::uint8_t sort_flags = 0;    // m_bSortFlags
  bool pseudo = false;            // m_bED3PseudoPlane
};

struct K537TableRig : K537Rig {
  using K537Rig::K537Rig;
  std::unique_ptr<CDgInitK537> MakeFor(const K537TableGeometry& g, int remp = 0) {
    const qv::K537BootInfo b = Info();
    b.FSPlanes(g.fs_planes);
    b.VXPlanes(g.vx_planes);
    b.FSFlashMode(g.flash_mode);
    b.bFS_ZonePerCE(g.fs_zones);
    b.bFS_ZonePerCE_1P(g.zones_1p);
    b.bVX_ZonePerCEGrp(g.vx_zones);
    b.bCEMap(g.ce_map);
    b.bSectorPerPage(g.sectors_per_page);
    b.bSpecialCase(0);
    b.bVX_Card_Mode()[0] = 0;
    std::fill_n(record->boot[0][qv::kBootEntryZoneGap].data(), 256, 0);
    std::copy(g.gaps.begin(), g.gaps.end(), record->boot[0][qv::kBootEntryZoneGap].begin());
    std::fill(record->ecc_levels.begin(), record->ecc_levels.end(), 0);
    std::fill(record->bb_table.begin(), record->bb_table.end(), 0);
    record->plane_bad.wSectors = g.row_sectors;
    record->main_rows.assign(std::size_t{g.row_sectors} * 512, 0xEE);
    rows_handle = std::make_unique<platform::ScopedHandle>(record->main_rows.data(), dginit_k537_handle::kHostRowArray);
    record->plane_bad.hMainRows = rows_handle->get();
    auto engine = Make(remp);
    std::fill(std::begin(engine->m_SortOut), std::end(engine->m_SortOut), 0);
    engine->m_bSortFlags = g.sort_flags;
    engine->m_bED3PseudoPlane = g.pseudo ? 1 : 0;
    return engine;
  }
  qv::K537BootInfo Info() {
    return qv::K537BootInfo(std::span<std::uint8_t, qv::kK537BootInfoBytes>(record->BootInfo(), qv::kK537BootInfoBytes));
  }
  std::uint8_t* Group1Info() { return record->BootInfo(1); }

  std::unique_ptr<platform::ScopedHandle> rows_handle;
};

inline qv::SortOutTable SortOutOf(CDgInitK537& e) {
  return qv::SortOutTable(std::span<std::uint8_t>(e.m_SortOut, sizeof e.m_SortOut));
}

// Physical block p of the sort-out's bad-block bitmap (group 0, or the second
// bitmap at `second_at` bytes after it) marked bad.
inline void MarkSortedBad(CDgInitK537& e, std::uint32_t p, std::size_t second_at = 0) {
  SortOutOf(e).SetBit(k537_sort_out::kBlockBitmap + second_at, p, true);
}

// The ECC level of physical block p in m_pECCLevelTbl (its second table with `second`).
inline void SetLevel(CDgInitK537& e, std::uint32_t p, std::uint8_t level, bool second = false) {
  std::uint8_t& b = e.m_pECCLevelTbl[(second ? 0x2000 : 0) + p / 2];
  b = static_cast<std::uint8_t>(p % 2 == 0 ? (b & 0xF0) | level : (b & 0x0F) | (level << 4));
}

inline bool BitOf(std::span<const std::uint8_t> bits, std::size_t n) { return ((bits[n / 8] >> (n % 8)) & 1) != 0; }

inline std::size_t SetBits(std::span<const std::uint8_t> bits, std::size_t from, std::size_t to) {
  std::size_t n = 0;
  for (std::size_t i = from; i < to; ++i) n += BitOf(bits, i) ? 1 : 0;
  return n;
}

}  // namespace dginit_k537::testing
