// The ROM's boot from the root block.
//
// At power-on and after a reset the ROM looks for a root page before it uses the
// boot data it keeps. It walks its own list of candidate rows (5-cycle row
// addresses of CE 0): the standard table with ROM code version 0x10, the BA list
// with versions 0x11-0x13 (the version is the model byte at 0x8FF0 of space 0);
// other versions look for no root page. At each row it reads columns 0, 0x400,
// 0x800 and 0xC00 in turn and takes the first page whose stored header reads
// 0xF0 "VXK641" and whose 1,024 data bytes at that column read back clean
// (written, decodable and not blank).
//
// Those 1,024 bytes are the boot information, which tells where the boot data
// lies; the boot data, its own boot information first (the boot string "BOOTDG"
// the boot block was written with, where the root page holds the engine's
// "VXK641"), comes from the boot pages of chain copy 0, or of copy 1 when a page
// of copy 0 does not read back. The chain, the boot pages and the length are the root page's
// boot information's: blocks 0-7 of copy c at 304 + 16c, blocks 8-11 at
// 272 + 8c (big-endian block addresses, the plane in the low bits by the FS plane
// count of byte 33), boot page j at page 192 + 2j (big-endian) of each of the
// byte 252 blocks, byte 254 pages a block, byte 253 KB a page from its column 0,
// byte 256 KB in all. A boot page reads back when its header reads 0xF0
// "VXK641" and its data reads back clean. A root page whose boot pages read back
// in neither copy does not count: the walk goes on. When no candidate gives boot
// data, the ROM keeps the boot data it had.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/drive_state.h"

namespace sim {

inline constexpr std::uint32_t kRomStandardGroups = 14;  // outer index c of the standard table
inline constexpr std::uint32_t kRomStandardRowsPerGroup = 20;  // inner index d
inline constexpr std::uint32_t kRomBaCandidates = 150;  // index l of the BA list

// Row R1 + 256 R2 + 65536 R3 of the standard table at (c, d).
std::uint32_t RomStandardRow(std::uint32_t c, std::uint32_t d);
// Row of BA candidate l in pass 0 or 1 for the flash maker code `maker` (0
// Samsung, 1 Hynix, 2 Micron/Intel, 4 and 5 Toshiba/SanDisk).
std::uint32_t RomBaRow(std::uint32_t l, int pass, std::uint8_t maker);
// The rows the ROM of `version` walks, in its order; empty for a version that
// has no root search.
std::vector<std::uint32_t> RomCandidateRows(std::uint8_t version, std::uint8_t maker);
// The maker code of the flash behind the controller, by the maker byte of its ID.
std::uint8_t RomFlashMaker(const FlashProfile& profile);

// Where the ROM found its boot data.
struct RootBoot {
  std::uint32_t row = 0;
  std::uint16_t column = 0;
  int copy = 0;  // the chain copy the rest of the boot data came from
};

// Looks for the root page and, when it and a readable copy of the boot pages
// are found, replaces the boot data the drive keeps (bytes past the boot data's
// length read 0xFF). The ROM's reads are not host work: the flash counters stay.
std::optional<RootBoot> BootFromRootBlock(DriveState& state);

}  // namespace sim
