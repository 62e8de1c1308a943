// The user LBA space the swap code serves from the flash.
//
// At each boot into the swap code the firmware finds the tables the station
// left on the flash and builds its map from logical data blocks to native
// blocks; a LUN sector then lives in the page of its mapped block that its
// offset names, written in place and read back with the NAND's own error model.
// The capacity is the total the PIA of the CIS it booted with promises (bytes
// 512-515, big-endian); the LUNs lie in it at the PIA's offsets. Sectors the
// map does not back (a logical block past it, without a block, on a block the
// flash reports bad) fail: reads with MEDIUM ERROR 3/11/00, writes with
// 3/0C/00. A lost or unreadable table leaves what it would have mapped
// without blocks, so the failure shows on the drive.
//
// Which tables: boot data whose boot string (bytes 17-22) reads "BOOTDG" is
// the flash initialisation engine's (the ROM boots it from the root block):
//   - the system block list follows the zone-gap table in the boot data (at
//     byte 258 x 512 + 256, 2-byte entries zone, block); its first byte-85
//     entries are the link-table blocks;
//   - a link-table page carries the header 0xB4 + copy, link page x, 0, 0, 0,
//     x + 1, and 1,024 data bytes: byte e the zone, byte 256 + e the block of
//     logical block 256 x + e (0xFF in both: none); the last link table (3,072
//     bytes) is the page whose big-endian word at 0x580 is x + 1. Page number
//     p of a link-table block is native page p / VXPlane from sector
//     bSectorPerPage x (p mod VXPlane), or native page p from sector 0 when FS
//     card-mode byte 3 (35) bit 7 or the dummy-page mode (501 bit 5) is set;
//     the first clean page of copy 0 gives each link page, else copy 1's;
//   - the bad-block table (header 97 01, pages 0 and 1 of either CIS block,
//     bytes 336-339) must read back clean in one of them;
//   - a logical block holds P x byte 57 sectors, P the strong pages (54) when
//     VX card-mode byte 0 (38) bit 3 is set, else the user pages (52); its
//     page j is native page j, or entry j of the strong page table in hidden
//     page mode (38 bit 0).
// Any other boot data is the station path's (the station's init codes built
// it):
//   - the bad-block information of CIS block 1 (else CIS block 2): pages 1, 2
//     and 3 with header byte 0 0x97 and no "CIS" at bytes 2-4, read back
//     clean; page 1 bytes 770-773 the counts of lists A and B (at most 128
//     each), pages 2 and 3 the lists (8-byte entries, bytes 1-2 the native
//     block);
//   - logical block i is the i-th native block of the card mode (byte 0) that
//     neither list names and the boot information does not reserve for the
//     system (boot lists 304 and 320 in plane units of byte 39, bitmap lists
//     272-287, CIS blocks 336-339, the swap-code table 340-403, the hidden
//     free queue 1,280-2,047); it holds the card mode's whole native block.
// The map is built once per boot; the firmware's own reads and writes are not
// counted as host flash work (the LBA counters count them).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sim {

struct DriveState;

inline constexpr std::size_t kCisBytes = 1024;
inline constexpr std::uint32_t kNoBlock = 0xFFFFFFFF;

// Which tables the swap code found its map in.
enum class SystemTables : std::uint8_t { kEngine, kStation };

struct UserSpaceMap {
  SystemTables tables = SystemTables::kStation;
  std::array<std::uint8_t, kCisBytes> cis{};  // the CIS of the boot
  std::uint32_t capacity = 0;                 // the PIA total, in sectors
  std::uint32_t page_sectors = 0;             // sectors of one native page
  std::uint32_t block_pages = 0;              // pages of one logical block
  bool strong_pages = false;                  // page j through the strong page table
  std::vector<std::uint32_t> blocks;          // native block of each logical block, kNoBlock: none
};

// The map the swap code builds from the flash; unset when it runs without a CIS.
std::optional<UserSpaceMap> BuildUserSpaceMap(DriveState& state);

enum class UserIo : std::uint8_t { kOk, kOutOfRange, kReadError, kWriteError };

// The sectors of the user LBA space: the fixed space of the configuration, the
// map's capacity while the swap code serves one, else 0.
std::uint32_t UserSpaceSectors(const DriveState& state);
// Sectors [lba, lba + out.size() / 512) of the user LBA space.
UserIo ReadUserSpace(DriveState& state, std::uint32_t lba, std::span<std::uint8_t> out);
UserIo WriteUserSpace(DriveState& state, std::uint32_t lba, std::span<const std::uint8_t> in);

// Entry `logical` of the engine's link table rewritten in place, in every
// clean link page of either copy that holds it, to name native block `native`
// (zone native / 256, block native mod 256): a table edited on a produced
// drive. The number of link pages rewritten.
std::size_t EditEngineLinkEntry(DriveState& state, std::uint32_t logical, std::uint32_t native);

}  // namespace sim
