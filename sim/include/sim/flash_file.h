// A produced drive's flash as a file: the boot data the controller keeps in
// its own boot area, the pages that hold data and the blocks with an erase
// count or a grown-bad mark, so that a board drive can start as a drive
// produced before (the flash is bytes; nothing of the host runs). Only written
// pages are kept, and a sector that is one byte repeated takes two bytes. All
// numbers little-endian:
//
//   offset size
//   0      8    magic "QVFLASH" and a 0 byte
//   8      2    version, 1
//   10     2    header bytes, 36
//   12     1    CEs
//   13     1    planes
//   14     2    blocks a plane
//   16     2    pages a block
//   18     2    data sectors (512 bytes) a page
//   20     4    bytes of the boot area, a multiple of 512 (0: none kept)
//   24     4    block records
//   28     4    page records
//   32     4    CRC-32 (the reflected polynomial 0xEDB88320, as zip's) of every
//               byte after the header
//   36          the boot area's sectors, each in a sector form: a form byte 0
//               and the one byte the sector repeats, or a form byte 1 and its
//               512 bytes
//               then the block records, 9 bytes each: CE (1), plane (1), block
//               (2), erases (4), flags (1; bit 0: gone bad in use, the rest 0)
//               then the page records: CE (1), plane (1), block (2), page (2),
//               programs since the block's erase (4), stored header (16), then
//               each data sector in a sector form
//
// The file ends with the last page record. A file that does not read so (cut
// short, another version, another flash's geometry, an address outside it, a
// wrong form byte or checksum, bytes past the end) is refused with why.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/nand.h"

namespace sim {

inline constexpr std::uint16_t kFlashFileVersion = 1;
inline constexpr std::size_t kFlashFileHeaderBytes = 36;
// The largest boot area a file holds.
inline constexpr std::uint32_t kFlashFileMaxBootArea = 64 * 1024;

// The file of what `nand` holds and of `boot_area` (empty, or whole sectors of
// at most kFlashFileMaxBootArea bytes).
std::vector<std::uint8_t> FlashFileBytes(const Nand& nand, std::span<const std::uint8_t> boot_area = {});
// Puts the file's pages and blocks into `nand` (a blank array of the same
// geometry) and its boot area into `boot_area` (empty when the file keeps
// none). False, with `error` set, when the file is refused; `nand` and
// `boot_area` are then unchanged.
bool LoadFlashFile(std::span<const std::uint8_t> file, Nand& nand, std::vector<std::uint8_t>& boot_area,
                   std::string* error);

}  // namespace sim
