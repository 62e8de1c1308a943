/*
 * Translates the native blocks, pages and sectors of a controller into physical CEs, planes,
 * blocks and pages. A card mode says how many CEs (ways) and planes work together, and FlashMap
 * combines that with the flash's geometry. Consecutive native pages go round the ways, and the
 * sectors of one native page run through its planes in turn. NativeSectors depends on the order in
 * which NativeBlockParts lists the parts, while RowPage ignores the layout and decodes a row
 * address within one CE.
 */
#include "sim/flash_layout.h"

#include <algorithm>

namespace sim {

// Card mode 5, for example, means 2 ways and 2 planes, and gives no layout on a flash with a
// single CE.
std::optional<NativeLayout> LayoutForCardMode(std::uint8_t card_mode, const FlashProfile& profile) {
  if (card_mode < 1 || card_mode > 15) return std::nullopt;
  static constexpr std::uint8_t kWays[15] = {1, 2, 4, 1, 2, 4, 1, 2, 4, 3, 3, 3, 1, 1, 1};
  static constexpr std::uint8_t kPlanes[15] = {1, 1, 1, 2, 2, 2, 4, 4, 4, 1, 2, 4, 1, 2, 4};
  NativeLayout layout{kWays[card_mode - 1], kPlanes[card_mode - 1]};
  if (layout.ways > profile.ce_count || layout.planes > profile.planes ||
      profile.planes % layout.planes != 0)
    return std::nullopt;
  return layout;
}

// Replaces an unusable layout instead of refusing it: ways fall back to 1 and planes to all the
// flash has. The other methods divide by both, so neither may stay 0.
FlashMap::FlashMap(const FlashProfile& profile, NativeLayout layout) : profile_(profile), layout_(layout) {
  if (layout_.ways == 0 || layout_.ways > profile_.ce_count) layout_.ways = 1;
  planes_ = layout_.planes;
  if (planes_ == 0 || planes_ > profile_.planes || profile_.planes % planes_ != 0) planes_ = profile_.planes;
  layout_.planes = planes_;
}

std::uint32_t FlashMap::NativeBlocks() const {
  // CEs that do not fill a group are left out: 4 CEs at 3 ways make one group.
  const std::uint32_t groups = profile_.ce_count / layout_.ways;
  const std::uint32_t sets = profile_.planes / planes_;
  return groups * profile_.blocks_per_plane * sets;
}

std::uint32_t FlashMap::NativePagesPerBlock() const {
  return std::uint32_t{profile_.pages_per_block} * layout_.ways;
}

std::uint32_t FlashMap::NativePageSectors() const { return std::uint32_t{planes_} * profile_.page_sectors; }

// Rounds up to whole bits: 256 pages need 8, and 192 pages need 8 too, which leaves row values
// that name no page.
std::uint8_t FlashMap::PageBits() const {
  std::uint8_t bits = 0;
  while ((1u << bits) < profile_.pages_per_block) ++bits;
  return bits;
}

// With 2 ways, 2 of 4 planes and 1000 blocks per plane, a group holds 2000 native blocks. Block
// 2005 is then group 1, rest 5: physical block 2 on planes 2 and 3 of CEs 2 and 3. A block past
// the end gives an empty list.
std::vector<PhysBlock> FlashMap::NativeBlockParts(std::uint32_t native_block) const {
  std::vector<PhysBlock> parts;
  if (native_block >= NativeBlocks()) return parts;
  const std::uint32_t sets = profile_.planes / planes_;
  const std::uint32_t per_group = std::uint32_t{profile_.blocks_per_plane} * sets;
  const std::uint32_t group = native_block / per_group;
  const std::uint32_t rest = native_block % per_group;
  const auto block = static_cast<std::uint16_t>(rest / sets);
  const std::uint32_t first_plane = (rest % sets) * planes_;
  for (std::uint32_t w = 0; w < layout_.ways; ++w)
    for (std::uint32_t p = 0; p < planes_; ++p)
      parts.push_back(PhysBlock{static_cast<std::uint8_t>(group * layout_.ways + w),
                                static_cast<std::uint8_t>(first_plane + p), block});
  return parts;
}

std::optional<std::vector<PageSpan>> FlashMap::NativeSectors(std::uint32_t native_block,
                                                             std::uint32_t native_page,
                                                             std::uint32_t first_sector,
                                                             std::uint32_t count) const {
  const std::vector<PhysBlock> parts = NativeBlockParts(native_block);
  // first_sector is checked before the subtraction, which therefore cannot wrap.
  if (parts.empty() || native_page >= NativePagesPerBlock() || first_sector > NativePageSectors() ||
      count > NativePageSectors() - first_sector)
    return std::nullopt;
  // At 2 ways, native page 5 is page 2 of the second way.
  const std::uint32_t way = native_page % layout_.ways;
  const auto page = static_cast<std::uint16_t>(native_page / layout_.ways);
  std::vector<PageSpan> spans;
  std::uint32_t sector = first_sector;
  const std::uint32_t end = first_sector + count;
  // Each pass stops at a physical page's end. With 32-sector pages, 8 sectors from sector 30
  // become 2 at byte 15360 of the first plane and 6 at byte 0 of the next.
  while (sector < end) {
    const std::uint32_t plane = sector / profile_.page_sectors;
    const std::uint32_t in_page = sector % profile_.page_sectors;
    const std::uint32_t n = std::min(end - sector, profile_.page_sectors - in_page);
    PageSpan span;
    span.page = PhysPage{parts[way * planes_ + plane], page};
    span.offset = in_page * 512;
    span.bytes = n * 512;
    span.plane_index = static_cast<std::uint8_t>(plane);
    spans.push_back(span);
    sector += n;
  }
  return spans;
}

// The low bits are the page, and the rest interleaves the planes: with 256 pages and 2 planes, row
// 0x305 is page 5, plane 1, block 1.
std::optional<PhysPage> FlashMap::RowPage(std::uint8_t ce, std::uint32_t row) const {
  const std::uint8_t bits = PageBits();
  const std::uint32_t page = row & ((1u << bits) - 1);
  const std::uint32_t block_address = row >> bits;
  PhysPage p{PhysBlock{ce, static_cast<std::uint8_t>(block_address % profile_.planes),
                       static_cast<std::uint16_t>(block_address / profile_.planes)},
             static_cast<std::uint16_t>(page)};
  // Tests the values before narrowing, since a block number too large for 16 bits could look valid
  // in `p`.
  if (ce >= profile_.ce_count || page >= profile_.pages_per_block ||
      block_address / profile_.planes >= profile_.blocks_per_plane)
    return std::nullopt;
  return p;
}

}  // namespace sim
