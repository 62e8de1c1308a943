// Reads what an engine wrote back from a simulated drive's flash the way the
// controller finds it: only through the drive's raw page access, never through
// an engine, so it is an oracle independent of the writers it checks.
#pragma once

#include <cstdint>
#include <vector>

#include "shared/boot_info.h"
#include "sim/drive_state.h"
#include "swap_code_reader.h"
#include "sim/drive.h"

namespace dginit_k641::testing {

using dginit_common::testing::IspGeometry;
using dginit_common::testing::IspPage;
using dginit_common::testing::SwapCodeCopy;

// Copy 0 (primary) or 1 (backup) as the boot information names it: S, P, the
// pages per block of the VX card mode, and entries copy x N .. copy x N + N - 1
// of the ISP block list (N = the ISP blocks per copy); the list ends at an entry
// whose first byte is 0xFF.
IspGeometry IspGeometryOf(qv::ConstBootInfo boot, int copy);

// Walks every page row and plane of the copy's blocks (zone x 256 + block) in
// the drive's native addressing. The drive's counters are left as they were.
inline SwapCodeCopy ReadSwapCodeCopy(sim::Drive& drive, const IspGeometry& geometry) {
  return dginit_common::testing::ReadSwapCodeCopy(drive, geometry, sim::ReadNativePage);
}

}  // namespace dginit_k641::testing

// --- Link-table and zone information blocks ---------------------------------

namespace dginit_k641::testing {

// How the link pages lie in the link-table blocks.
struct LinkGeometry {
  std::uint32_t sectors = 0;          // data sectors of one link page (s)
  std::uint32_t planes = 1;           // link pages per native page
  std::vector<std::uint16_t> blocks;  // the link-table blocks (zone x 256 + block), in list order
};

// The first BootInfo byte 85 entries of the system block list (boot buffer
// entry 2, big-endian words). With dummy mode (byte 501 bit 5) or FS card-mode
// byte 3 bit 7 a link page is a whole native page of bVX_SectorPerPage sectors;
// otherwise each VX plane of a native page holds one of bSectorPerPage sectors
// (page p at native page p / P_VX from sector s x (p mod P_VX)).
LinkGeometry LinkGeometryOf(qv::ConstBootInfo boot, const std::uint8_t* system_block_list);

// One page with a link header: 0xB4 + copy, x, 0, 0, 0, x + 1, then zeros.
struct LinkPage {
  std::uint8_t copy = 0;
  std::uint8_t index = 0;   // x; the last link table has the highest
  std::uint32_t entry = 0;  // position of its block in the list
  std::uint32_t page = 0;   // page number in the block, counted as the layout above
  std::vector<std::uint8_t> data;  // its s x 512 data bytes
};

struct LinkTableCopy {
  std::uint32_t link_pages = 0;    // C: the highest index found (0 when none)
  std::vector<std::uint8_t> link;  // 1024 bytes of each link page 0 .. C - 1, from its first page
  std::vector<std::uint8_t> last;  // the first 3072 data bytes of link page C
  std::vector<LinkPage> pages;     // every page of the copy, in flash order
  // Every index 0 .. C was found, and all pages of one index lie in one block.
  bool consistent = true;
};

struct LinkTableBlocks {
  LinkTableCopy copies[2];
};

// Walks every page of the link-table blocks. The drive's counters are left as
// they were.
LinkTableBlocks ReadLinkTableBlocks(sim::Drive& drive, const LinkGeometry& geometry);

// One page of the zone information blocks with the 0x96 header and zeros.
struct ZoneInfoPage {
  std::uint32_t entry = 0;  // position of its block in the list of BootInfo 296-303
  std::uint32_t page = 0;   // native page
  std::uint32_t plane = 0;  // VX plane
};

struct ZoneInfoBlocks {
  std::vector<std::uint8_t> bytes;  // 1024 bytes of each zone page, in flash order (plane 0)
  std::vector<ZoneInfoPage> pages;  // every tagged page, in flash order
  bool consistent = true;           // each zone page on every plane, all alike
};

// The blocks of BootInfo 296-303 ((zone, block) pairs, four at most, ended by a
// zone byte of 0xFF); pages of bSectorPerPage sectors, VX plane q from sector
// q x bSectorPerPage. The drive's counters are left as they were.
ZoneInfoBlocks ReadZoneInfoBlocks(sim::Drive& drive, qv::ConstBootInfo boot);

}  // namespace dginit_k641::testing
