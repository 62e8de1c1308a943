// An engine on a small simulated K537 drive for the reservation of system and
// reserved blocks: the native bitmap and level tables built from a sort-out,
// one-plane native blocks over two FS planes, the configuration records handed over.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "../src/reservation.h"
#include "k537_table_rig.h"
#include "sim/drive_state.h"
#include "sim/page_io.h"

namespace dginit_k537::testing {

// 2 planes of 256 blocks, 16 pages of 4 sectors a block: a verify is cheap.
inline sim::FlashProfile ReserveProfile(std::vector<sim::CoupledBlocks> coupled = {},
                               std::vector<sim::PhysBlock> erase_keeps_data = {}, std::uint8_t ces = 1) {
  sim::FlashProfile p = K537Profile(2, ces);
  p.pages_per_block = 16;
  p.page_sectors = 4;
  p.spare_bytes = 128;
  p.defects.coupled = std::move(coupled);
  p.defects.erase_keeps_data = std::move(erase_keeps_data);
  return p;
}

// An engine whose swap code takes a fixed count of blocks.
class ReserveIspEngine : public CDgInitK537 {
 public:
  using CDgInitK537::CDgInitK537;
  std::uint8_t DoCalculateISPUseBlkCnt() override { return isp; }
  std::uint8_t isp = 2;
};

// An engine on the drive with its init code running: one-plane native blocks of
// two plane groups (512 a CE on the small drive), block n of ECC level 1 + n mod 3,
// native block 0 and the sorted-bad blocks marked, the configuration records
// handed over.
struct ReserveRig {
  explicit ReserveRig(sim::FlashProfile profile = ReserveProfile(), std::vector<std::uint32_t> bad = {0},
                      std::uint8_t flash_mode = 0, std::uint8_t sort_flags = 0)
      : rig(5, profile) {
    const auto ce_map = static_cast<std::uint8_t>((1u << profile.ce_count) - 1);
    // One-plane VX blocks: a zone of 256 of them is 128 rows of the two planes.
    const auto zones = static_cast<std::uint8_t>(profile.blocks_per_plane * 2u / 256);
    const auto fs_zones = static_cast<std::uint8_t>(profile.blocks_per_plane / 256);
    rig.MakeFor({.fs_zones = fs_zones,
                 .zones_1p = zones,
                 .vx_zones = zones,
                 .ce_map = ce_map,
                 .flash_mode = flash_mode,
                 .sectors_per_page = static_cast<std::uint8_t>(profile.page_sectors)})
        .reset();
    e = std::make_unique<ReserveIspEngine>(rig.record->info.get(), rig.bin_folder, u"D:\\second\\", 0, rig.Env());
    std::fill(std::begin(e->m_SortOut), std::end(e->m_SortOut), 0);
    EXPECT_TRUE(rig.RunTestCode(*e));
    for (std::uint32_t p = 0; p < zones * 256u * profile.ce_count; ++p)
      SetLevel(*e, p, static_cast<std::uint8_t>(1 + p % 3));
    for (const std::uint32_t p : bad) MarkSortedBad(*e, p);
    e->m_bSortFlags = sort_flags;
    e->DoScanBuildBitmap(e->m_SortOut);
    e->DoScanBuildVXBitmap();
    e->DoBuildVxECCLevelTable();
    const qv::K537BootInfo b = Info();
    b.bFS_ZonePerCEGrp(fs_zones);
    b.bLinkPagePerBlk(1);
    b.bSpecialCase(0);
    b.bProgramCnt(0);
    config = {&host, nullptr, cis.data(), 0};
    e->DoSetConfigParam(&config);
  }
  qv::K537BootInfo Info() { return BootOf(*e); }
  _stVXBitTbl_K537& Bits() { return rig.record->vx_bits; }
  bool Marked(std::uint32_t n) const { return BitOf(e->VXBitTblBuffer(0), n); }
  std::uint16_t Entry(std::size_t i) const {
    const std::uint8_t* list = rig.record->boot[0][qv::kBootEntryFreeQueue].data();
    return static_cast<std::uint16_t>((list[2 * i] << 8) | list[2 * i + 1]);
  }
  std::vector<std::uint16_t> SystemBlocks() {
    const qv::K537BootInfo b = Info();
    std::vector<std::uint16_t> out{b.wZoneInfoBlk(0), b.wCISBlk(0), b.wCISBlk(1)};
    for (std::uint32_t k = 0; k < e->isp; ++k) out.push_back(b.wSwapCodeBlk(k));
    return out;
  }
  std::vector<std::uint16_t> List() {
    std::vector<std::uint16_t> out;
    for (std::size_t i = 0; i < Info().bReservedListCnt(); ++i) out.push_back(Entry(i));
    return out;
  }
  // Page 0 of native block n as the drive holds it: erased, or decoded.
  bool ReadsErased(std::uint32_t n) {
    return rig.drive->WithState([&](sim::DriveState& s) {
      std::vector<std::uint8_t> data(std::size_t{Info().bSectorPerPage()} * 512);
      sim::StatusSector status{};
      sim::ReadK537VxPage(s, n, 0, 0, data, status);
      return std::all_of(data.begin(), data.end(), [](std::uint8_t v) { return v == 0xFF; });
    });
  }
  // The verify's own buffers: a pattern page and slack, and a read buffer.
  std::vector<std::uint8_t> Pattern() {
    std::vector<std::uint8_t> p((Info().bVXSectorPerPage() + 1u) * 512 + kPatternSlack);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 13 + 5);
    return p;
  }

  K537TableRig rig;
  std::unique_ptr<ReserveIspEngine> e;
  _stConfigTbl_K537 host{};
  std::vector<std::uint8_t> cis = std::vector<std::uint8_t>(kK537CISOptionBytes);
  _stConfig_Info_K537 config{};
};

}  // namespace dginit_k537::testing
