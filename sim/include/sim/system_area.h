// The system area of a produced drive as it lies on the simulated flash: the
// swap-code block table of the boot data with the swap-code copies it names,
// and the first CIS block with its bad-block information pages and CIS copies.
// For fixtures that give a drive the state an earlier MP left, and for tests
// that read the flash back. Call with the drive locked (Drive::WithState).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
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

// The link-table area of the flash initialisation engine's boot data: the
// system block list after the zone-gap table (InitBoot 2 and ZoneGap 2
// sectors, bytes 258-259: the list at 1,280; bytes 80-81 its end), whose
// first byte-85 entries are the link-table blocks; byte 86 link pages a
// block, byte 87 copies of a link page in its block, byte 490 pages a copy.
struct LinkTableArea {
  std::vector<std::pair<std::uint8_t, std::uint8_t>> link_blocks;  // (zone, block): copy 0's, then copy 1's
  std::uint8_t pages_per_block = 4;
  std::uint8_t copies = 1;
  std::uint8_t pages_per_copy = 1;
};
void SetLinkTableArea(std::vector<std::uint8_t>& boot_data, const LinkTableArea& area);

// The engine's LBA link table of `blocks` (the native block of each logical
// block, in order) in the link-table blocks the boot data names, as a
// produced drive holds it in the normal page mode: link page x of copy c in
// list entry U c + x / byte 86 (U = byte 85 / 2), from page number byte 490
// x byte 87 x (x mod byte 86), byte 87 runs of byte 490 pages with the header
// 0xB4 + c, x, 0, 0, 0, x + 1, the page's data in the first page of a run
// (0xFF in the others). Page number p is native page p / VXPlane (byte 39
// bits 2-4) from sector byte 58 x (p mod VXPlane), a transfer of byte 58
// sectors. Link page x holds logical blocks 256 x to 256 x + 255 (byte e the
// zone, 256 + e the block, 512 + e the group flag 0, 768-1023 0xFF); the last
// one, 3,072 bytes, also the link page count (big-endian at 0x580). The
// link-table blocks are erased first. `copies` 1 writes copy 0 only.
NandResult WriteLinkTable(DriveState& state, std::span<const std::uint32_t> blocks, int copies = 2);

// Page `page` of a bitmap block in the written form: header 0x87, the page
// index within the block, the rest 0; then `data` (padded with 0xFF).
NandResult WriteBitmapBlockPage(DriveState& state, std::uint8_t zone, std::uint8_t block,
                                std::uint32_t page, std::span<const std::uint8_t> data);

// Sectors [first, first + count) of native page `page` of native block `block`
// as they read back, changed by `edit` and written back in place (each page's
// stored header kept): a table edited on a produced drive's flash.
NandResult EditNativeSectors(DriveState& state, std::uint32_t block, std::uint32_t page, std::uint32_t first,
                             std::uint32_t count, const std::function<void(std::span<std::uint8_t>)>& edit);

// True when no page of the native block holds data (erased, or never written).
bool NativeBlockErased(const DriveState& state, std::uint32_t native_block);

// A ZOT sorting table that a foreign sorting tool left on the drive: 19 pages of
// 4,096 bytes in the pages of a share-table block (FS addressing, CE 0). Each
// page's stored header carries the marker 0xEF in byte 0 and the page kind in
// byte 5: 0xC0 for table pages 0-1, 0xC1 for 2-9, 0xC2 for 10-17 on 3D flash
// (0xC1 otherwise), 0xC3 for page 18. The rest of the page's data area stays
// erased.
inline constexpr std::size_t kZotTablePages = 19;
inline constexpr std::size_t kZotTablePageBytes = 4096;
inline constexpr std::uint8_t kZotMarker = 0xEF;
std::uint8_t ZotPageKind(std::size_t table_page, bool three_d);
struct ZotLocation {
  std::uint8_t plane = 0;
  std::uint16_t block = 0;  // FS zone x 256 + FS block
};
// One page (`data` at most kZotTablePageBytes) at flash page `page` of the block.
NandResult WriteZotPage(DriveState& state, const ZotLocation& at, std::uint16_t page, std::uint8_t kind,
                        std::span<const std::uint8_t> data, std::uint8_t marker = kZotMarker);
// The whole table (kZotTablePages x kZotTablePageBytes) at one location, table
// page d at flash page pages[d].
NandResult WriteZotTable(DriveState& state, const ZotLocation& at, std::span<const std::uint16_t> pages,
                         std::span<const std::uint8_t> table, bool three_d);

}  // namespace sim
