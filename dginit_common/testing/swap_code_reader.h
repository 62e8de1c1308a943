// Reads a swap code back from a simulated drive's flash the way the controller
// finds it: page by page through the drive's own native addressing, never
// through an engine, so it is an oracle independent of the writer it checks.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/drive.h"

namespace dginit_common::testing {

// Where one copy of the swap code lies and how its pages are framed.
struct IspGeometry {
  std::uint32_t sectors = 0;          // data sectors per image page (S)
  std::uint32_t planes = 1;           // pages per page row (P)
  std::uint32_t column = 0;           // sectors between two planes' pages (0: S)
  std::uint32_t pages_per_block = 0;  // page rows per block
  std::vector<std::uint16_t> blocks;  // the copy's blocks as the drive numbers them, in order
};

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

// A native page read of the drive: `data.size()` / 512 data sectors of page
// `page` of native block `block` from sector `first_sector`, the status sector
// (the stored header) into `status`.
using NativePageRead = sim::NandResult (*)(sim::DriveState& state, std::uint32_t block, std::uint32_t page,
                                           std::uint32_t first_sector, std::span<std::uint8_t> data,
                                           sim::StatusSector& status);

// Walks every page row and plane of the copy's blocks. The drive's counters are
// left as they were.
SwapCodeCopy ReadSwapCodeCopy(sim::Drive& drive, const IspGeometry& geometry, NativePageRead read);

}  // namespace dginit_common::testing
