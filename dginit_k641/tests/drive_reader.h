// Reads what an engine wrote back from a simulated drive's flash the way the
// controller finds it: only through the drive's raw page access, never through
// an engine, so it is an oracle independent of the writers it checks.
#pragma once

#include <cstdint>
#include <vector>

#include "shared/boot_info.h"
#include "sim/drive.h"

namespace dginit_k641::testing {

// Where one copy of the swap code lies and how its pages are framed.
struct IspGeometry {
  std::uint32_t sectors = 0;          // data sectors per image page (S)
  std::uint32_t planes = 1;           // pages per page row (P)
  std::uint32_t pages_per_block = 0;  // page rows per block
  std::vector<std::uint16_t> blocks;  // the copy's blocks (zone x 256 + block), in order
};

// Copy 0 (primary) or 1 (backup) as the boot information names it: S, P, the
// pages per block of the VX card mode, and entries copy x N .. copy x N + N - 1
// of the ISP block list (N = the ISP blocks per copy); the list ends at an entry
// whose first byte is 0xFF.
IspGeometry IspGeometryOf(qv::ConstBootInfo boot, int copy);

// One swap-code page found on flash.
struct IspPage {
  std::uint8_t sequence = 0;     // header byte 5
  std::uint8_t block_index = 0;  // header byte 6
  std::uint32_t block = 0;       // position of its block in the copy
  std::uint32_t row = 0;         // page row in that block
  std::uint32_t plane = 0;
};

struct SwapCodeCopy {
  // The data sectors of the pages in sequence order 0, 1, 2, ... up to the
  // first sequence number that is missing.
  std::vector<std::uint8_t> bytes;
  std::vector<IspPage> pages;  // every page with a 0xD2 "SWAP" header, in flash order
  // Each sequence number appears once and each page's block index is the
  // position of the block it lies in.
  bool consistent = true;
};

// Walks every page row and plane of the copy's blocks. The drive's counters are
// left as they were.
SwapCodeCopy ReadSwapCodeCopy(sim::Drive& drive, const IspGeometry& geometry);

}  // namespace dginit_k641::testing
