// The system area of a produced drive as it lies on the simulated flash: the
// swap-code block table of the boot data with the swap-code copies it names,
// and the first CIS block with its bad-block information pages and CIS copies.
// For fixtures that give a drive the state an earlier MP left, and for tests
// that read the flash back. Call with the drive locked (Drive::WithState).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "sim/drive_state.h"

namespace sim {

// Boot data fields of the swap code: byte 292 copies, byte 294 blocks of one
// copy (also the table index of the second copy), bytes 340-403 the table of
// (VX zone, VX block) entries (unlisted entries 0xFF), bytes 404-405 the image
// size in sectors (big-endian), byte 76 sectors of one swap-code page.
struct SwapCodeArea {
  std::uint8_t copies = 2;
  std::uint8_t blocks_per_copy = 1;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> table;
  std::uint16_t image_sectors = 0;
  std::uint8_t page_sectors = 0;
};
void SetSwapCodeArea(std::vector<std::uint8_t>& boot_data, const SwapCodeArea& area);

// Writes `image` as one swap-code copy starting at table entry `first_entry`:
// page i goes to page i mod (native pages per block) of the block of entry
// first_entry + i / (pages per block), with the header 0xD2 "SWAP", i, block
// index; the last page is padded with 0xFF. kOutOfRange for an entry that
// names no block.
NandResult WriteSwapCodeCopy(DriveState& state, std::size_t first_entry,
                             std::span<const std::uint8_t> image);
// One swap-code page (sequence 0) in a block the table does not name, as a
// third copy in the hidden free queue.
NandResult WriteSwapCodePage0(DriveState& state, std::uint8_t zone, std::uint8_t block);

// The bad-block information of CIS block 1 (boot bytes 336-337, or with
// `second_block` the block of bytes 338-339): pages 1, 2 and 3 with header 0x97
// (bytes 2-4 not "CIS"); page 1 data bytes 768-773 hold the total and the two
// counts (big-endian), pages 2 and 3 the 8-byte entries of list A and list B
// (bytes 1-2 of an entry: the block, high byte first).
struct BadBlockInfo {
  std::vector<std::uint16_t> list_a{};
  std::vector<std::uint16_t> list_b{};
  // Counts written when they should differ from the list sizes; the total is
  // the sum of the two counts unless set.
  std::optional<std::uint16_t> count_a{};
  std::optional<std::uint16_t> count_b{};
  std::optional<std::uint16_t> total{};
  bool second_block = false;
};
NandResult WriteBadBlockInfo(DriveState& state, const BadBlockInfo& info);
// A CIS copy (header 97 00 "CIS") at `page` of CIS block 1.
NandResult WriteCisCopy(DriveState& state, std::uint32_t page,
                        std::span<const std::uint8_t, kCisBytes> cis);

// Page `page` of a bitmap block in the written form: header 0x87, the page
// index within the block, the rest 0; then `data` (padded with 0xFF).
NandResult WriteBitmapBlockPage(DriveState& state, std::uint8_t zone, std::uint8_t block,
                                std::uint32_t page, std::span<const std::uint8_t> data);

// True when no page of the native block holds data (erased, or never written).
bool NativeBlockErased(const DriveState& state, std::uint32_t native_block);

}  // namespace sim
