// An engine on a small simulated K537 drive with its flash reachable, for the
// flash tests of the scan: two planes of 64 blocks of 16 pages of 4 KiB by
// default, every VX block good and of level 1, the page tables 0-15.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "k537_host.h"
#include "shared/boot_info.h"
#include "shared/byte_order.h"

namespace dginit_k537::testing {

inline constexpr std::uint16_t kPages = 16;
inline constexpr std::uint32_t kVxBlocks = 128;  // two planes of 64 blocks, one plane a VX block

// Two planes of 64 blocks of 16 pages of 4 KiB.
inline sim::FlashProfile SmallProfile() {
  sim::FlashProfile p = K537Profile(2, 1);
  p.blocks_per_plane = 64;
  p.pages_per_block = kPages;
  p.page_sectors = 8;
  p.spare_bytes = 512;
  return p;
}

// 8 sectors a page (3 KB of boot data a boot page), the profile's pages a block,
// `vx_zones` zones of 256 VX blocks (one a plane, two planes), every VX block of
// the flash good and of level 1, the page tables 0 to the pages a block less one.
struct FlashRig : K537Rig {
  explicit FlashRig(sim::FlashProfile profile = SmallProfile(), std::uint8_t vx_zones = 1)
      : K537Rig(5, profile, 1) {
    const std::uint16_t pages = profile.pages_per_block;
    const std::size_t bytes = std::size_t{vx_zones} * 256 / 8;
    const std::size_t blocks = std::min<std::size_t>(std::size_t{profile.planes} * profile.blocks_per_plane, bytes * 8);
    e = Make();
    EXPECT_TRUE(RunTestCode(*e));
    SetGeometry(*e, {false, false, 2, 1, 1, 64, 0x01});
    const qv::K537BootInfo b = BootOf(*e);
    b.bSectorPerPage(8);
    b.bBootPageKB(3);
    b.wPagePerBlock(pages);
    b.wSLCPagePerBlock(pages);
    b.wFlashPagePerBlock(pages);
    b.bVX_ZonePerCEGrp(vx_zones);
    b.bVX_Card_Mode()[0] = 0;
    b.bSpecialCase(0);
    b.FSEccMode(0);
    for (int table : {qv::kBootEntryUserPage, qv::kBootEntryStrongPage}) {
      std::uint8_t* t = record->boot[0][static_cast<std::size_t>(table)].data();
      for (std::size_t i = 0; i < 512; ++i) qv::PutBe16(t + 2 * i, i < pages ? static_cast<std::uint16_t>(i) : 0xFFFF);
    }
    main = e->AttachVXBitTblBuffer(0, bytes, 0x00);
    std::fill(main + blocks / 8, main + bytes, 0xFF);
    for (std::size_t level = 1; level < kK537EccLevels; ++level) EXPECT_TRUE(e->AttachVXEccLevelBuffers(level, bytes, 0xFF));
    std::fill_n(Level(1, false).data(), blocks / 8, 0x00);
    for (_RootBlkStatus_K537& r : e->m_SysBlkInfo) r.bErrorCount = kRootNotFound;
  }
  qv::K537BootInfo Boot() const { return BootOf(*e); }
  std::span<std::uint8_t> Level(std::size_t level, bool slc) const { return e->VXEccLevelBuffer(level, slc); }
  void SetBad(std::uint32_t n) { main[n / 8] = static_cast<std::uint8_t>(main[n / 8] | (1u << (n % 8))); }
  std::size_t Sent() const { return host->Commands().size(); }
  // FS row and plane of the logged FS commands of `op`.
  std::vector<std::pair<int, int>> FsBlocks(std::uint8_t op) const {
    std::vector<std::pair<int, int>> out;
    for (const LoggedCommand& c : CommandsOf(op)) out.emplace_back((c.cdb[3] << 8) | c.cdb[4], (c.cdb[2] >> 2) & 0x03);
    return out;
  }
  // Whether any page of FS block `row` of plane `plane` holds data.
  bool Programmed(std::uint16_t row, std::uint8_t plane) const {
    return drive->WithState([&](sim::DriveState& s) {
      for (std::uint16_t p = 0; p < kPages; ++p)
        if (s.nand.IsProgrammed(sim::PhysPage{sim::PhysBlock{0, plane, row}, p})) return true;
      return false;
    });
  }

  std::unique_ptr<CDgInitK537> e;
  std::uint8_t* main = nullptr;
};

// 20 pages of tables: two boot blocks a copy, 16 pages tested in each.
inline void NeedTwoBlocks(FlashRig& rig) {
  std::uint8_t* p = rig.record->BootInfo();
  for (std::size_t i = 272; i < 288; ++i) p[i] = 0xFF;  // both copies' lists
  for (std::size_t i = 304; i < 336; ++i) p[i] = 0xFF;
  p[256] = 30;  // 10 pages of 3 KB
  p[289] = 4;
  p[495] = 2;
  qv::PutBe16(p + 497, 4);
  qv::PutBe16(p + 109, 0);
}

}  // namespace dginit_k537::testing
