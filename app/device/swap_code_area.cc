/*
 * Picks values out of boot, CIS and page bytes that the caller has already read, and keeps no
 * state, so the calls need no order among themselves. Two-byte numbers go through one
 * high-byte-first reader, and zone/block pairs through one lookup that treats 0xFF as no entry.
 * Table indexes and the page header's length are checked here; the fixed boot and list-count
 * offsets rely on the caller's buffer reaching that far.
 */
#include "device/swap_code_area.h"

#include <algorithm>
#include <cctype>

namespace qv::device {
namespace {

constexpr std::size_t kSwapTableOffset = 340;

std::uint16_t Be16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

std::optional<BlockRef> PairAt(std::span<const std::uint8_t> b, std::size_t at) {
  if (at + 1 >= b.size() || b[at] == 0xFF || b[at + 1] == 0xFF) return std::nullopt;
  return BlockRef{b[at], b[at + 1]};
}

}  // namespace

// Bit 0 of erase comes from the high nibble of boot byte 32, that of read and write from boot byte
// 38. With boot[32] = 0x50, boot[38] = 0 and cis_byte2 = 0x05, erase is 0x09, read 0x08 and write
// 0.
NativeModeBytes ModeBytesOf(std::span<const std::uint8_t> boot, std::uint8_t cis_byte2) {
  const std::uint8_t nibble = boot[32] >> 4;
  const std::uint8_t bit0 = boot[38] & 0x01;
  NativeModeBytes m;
  m.erase = static_cast<std::uint8_t>((nibble == 4 || nibble == 5 ? 1 : 0) |
                                      ((cis_byte2 & 0x01) ? 0x08 : 0));
  m.write = static_cast<std::uint8_t>(bit0 | ((cis_byte2 & 0x02) ? 0x08 : 0));
  m.read = static_cast<std::uint8_t>(bit0 | ((cis_byte2 & 0x04) ? 0x08 : 0));
  return m;
}

std::uint16_t PagesPerBlockBit0(std::span<const std::uint8_t> boot) {
  return (boot[38] & 0x01) ? Be16(boot, 54) : Be16(boot, 52);
}

std::optional<BlockRef> SwapTableEntry(std::span<const std::uint8_t> boot, std::size_t index) {
  if (index >= kSwapTableEntries) return std::nullopt;
  return PairAt(boot, kSwapTableOffset + 2 * index);
}

std::optional<BlockRef> HiddenQueueEntry(std::span<const std::uint8_t> work_area,
                                         std::size_t index) {
  if (index >= kHiddenQueueEntries) return std::nullopt;
  return PairAt(work_area, kHiddenQueueOffset + 2 * index);
}

bool IsSwapCodeHeader(std::span<const std::uint8_t> header) {
  static constexpr char kTag[] = "SWAP";
  // The length test stands first, as the loop reads up to byte 4.
  if (header.size() < 5 || header[0] != kSwapCodeBlockId) return false;
  for (std::size_t i = 0; i < 4; ++i)
    if (std::toupper(header[1 + i]) != kTag[i]) return false;
  return true;
}

std::optional<std::uint32_t> SwapEraseBlockOffset(std::uint16_t swap_sectors,
                                                  std::uint8_t sectors_per_page,
                                                  std::uint16_t pages_per_block) {
  // Below 2 the subtraction would go negative.
  if (swap_sectors < 2 || sectors_per_page == 0 || pages_per_block == 0) return std::nullopt;
  // T - 2 is the zero-based number of that sector: 1,026 sectors at 8 per page give page 128, and
  // 64 pages per block give block 2.
  const auto pages = static_cast<std::uint16_t>((swap_sectors - 2) / sectors_per_page);
  return pages / pages_per_block;
}

std::uint16_t BadListCountA(std::span<const std::uint8_t> page1) { return Be16(page1, 770); }
std::uint16_t BadListCountB(std::span<const std::uint8_t> page1) { return Be16(page1, 772); }

void FillBadBlockMap(std::span<std::uint8_t> map, std::span<const std::uint8_t> list,
                     std::uint16_t count) {
  std::fill(map.begin(), map.end(), 0xFF);
  // Only whole entries count: a 40-byte list yields at most 5, whatever `count` says.
  const std::size_t entries = std::min<std::size_t>(count, list.size() / 8);
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t block = Be16(list, 8 * i + 1);
    // Blocks past a shorter map are skipped; a block listed twice is just set to 1 again.
    if (block < map.size()) map[block] = 1;
  }
}

}  // namespace qv::device
