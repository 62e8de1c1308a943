// The swap-code area and the bad-block information of a produced drive, as the
// boot information and the first CIS block hold them: pure functions over the
// bytes read from the drive (no I/O). The device object reads the pages.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace qv::device {

inline constexpr std::uint8_t kSwapCodeBlockId = 0xD2;  // header byte 0 of a swap-code page
inline constexpr std::uint8_t kCisBlockId = 0x97;       // header byte 0 of a CIS block page
inline constexpr std::size_t kSwapTableEntries = 32;     // boot bytes 340-403
inline constexpr std::size_t kHiddenQueueOffset = 1280;  // in the boot work area
inline constexpr std::size_t kHiddenQueueEntries = 384;
inline constexpr std::size_t kBadInfoDataBytes = 3072;   // data bytes of a bad-information read
inline constexpr std::size_t kBadInfoReadBytes = kBadInfoDataBytes + 512;
inline constexpr std::size_t kBadInfoKeptBytes = 1024;
inline constexpr std::uint16_t kMaxBadListEntries = 128;
inline constexpr std::size_t kBadBlockMapBytes = 65536;

// CDB byte 7 of the native erase, read and write commands: bit 0 from the boot
// information, bit 3 from CIS byte 2 (bits 0, 2 and 1).
struct NativeModeBytes {
  std::uint8_t erase = 0;
  std::uint8_t read = 0;
  std::uint8_t write = 0;
};
NativeModeBytes ModeBytesOf(std::span<const std::uint8_t> boot, std::uint8_t cis_byte2);

// Pages per block by boot byte 38 bit 0: set = bytes 54-55, clear = 52-53.
std::uint16_t PagesPerBlockBit0(std::span<const std::uint8_t> boot);

// A (VX zone, VX block) pair of a table in the boot data.
struct BlockRef {
  std::uint8_t zone = 0;
  std::uint8_t block = 0;
  bool operator==(const BlockRef&) const = default;
};
// Entry `index` of the swap-code block table; unset for an index of 32 or more
// or an entry with a byte 0xFF (no block).
std::optional<BlockRef> SwapTableEntry(std::span<const std::uint8_t> boot, std::size_t index);
// Entry `index` of the hidden free queue (the work area from byte 1,280); unset
// past the 384th entry or for an entry with a byte 0xFF.
std::optional<BlockRef> HiddenQueueEntry(std::span<const std::uint8_t> work_area,
                                         std::size_t index);

// A page header (as read back, at offset P of the page) that marks a swap-code
// block: 0xD2, then "SWAP" in either case.
bool IsSwapCodeHeader(std::span<const std::uint8_t> header);

// Index within a copy of the block that holds the image's second-to-last
// sector: ((T - 2) / sectors per page, kept to 16 bits) / pages per block.
// Unset when T is below 2 or a divisor is 0.
std::optional<std::uint32_t> SwapEraseBlockOffset(std::uint16_t swap_sectors,
                                                  std::uint8_t sectors_per_page,
                                                  std::uint16_t pages_per_block);

// Counts A and B of the bad-block lists: data bytes 770-771 and 772-773 of
// page 1 (big-endian).
std::uint16_t BadListCountA(std::span<const std::uint8_t> page1);
std::uint16_t BadListCountB(std::span<const std::uint8_t> page1);
// Fills `map` (65,536 bytes) with 0xFF and sets map[block] = 1 for each of the
// first `count` 8-byte entries of `list` (bytes 1-2 of an entry: block, high
// byte first). Entries past the end of `list` are not read.
void FillBadBlockMap(std::span<std::uint8_t> map, std::span<const std::uint8_t> list,
                     std::uint16_t count);

}  // namespace qv::device
