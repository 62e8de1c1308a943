// Sizes of the tables one Init-2 call keeps for its attempts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dginit_k641 {

// Bytes of each saved copy of the native bitmap: ceil(native zones per CE group
// x CE groups / 8) x 256, counted in full width so a copy always covers every
// zone (a quotient of 256 or more does not wrap).
constexpr std::size_t SavedVxBitmapBytes(std::uint32_t zones_per_group, std::uint32_t groups) {
  return (std::size_t{zones_per_group} * groups + 7) / 8 * 256;
}

// BootInfo 0x55, the link-table blocks: 2 x ceil(native blocks / (link pages a
// block x 256)); 0 when the drive names no link pages a block.
constexpr std::uint32_t LinkTableBlockCount(std::uint32_t native_blocks, std::uint8_t link_pages_per_block) {
  const std::uint32_t per_block = std::uint32_t{link_pages_per_block} * 256;
  return per_block == 0 ? 0 : 2 * ((native_blocks + per_block - 1) / per_block);
}

}  // namespace dginit_k641
