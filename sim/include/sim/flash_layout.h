// How the controller's three flash addressings reach physical pages.
//
// Native (VX) addressing: a native block (zone x 256 + block) spans `ways` CEs and
// `planes` planes of one physical block number; native page p lies on way p mod ways,
// physical page p / ways; sector s of a native page lies in plane s / page_sectors.
// Native blocks are numbered CE group by CE group; within a group, by physical block
// and then by plane set (when fewer planes are used than the flash has).
// FS addressing: CE, plane, block = zone x 256 + block, page: one physical page.
// Physical (5-cycle) addressing: CE from the CDB, row = block address << page bits |
// page, with block address = physical block x planes + plane.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/flash_profile.h"

namespace sim {

struct NativeLayout {
  std::uint8_t ways = 1;    // CEs interleaved in one native block
  std::uint8_t planes = 0;  // planes per native page; 0 = all planes of the flash
  bool operator==(const NativeLayout&) const = default;
};

// The layout of a card mode (1..15): CE ways and planes as the card-mode table gives
// them. Unset when the card mode does not fit the flash.
std::optional<NativeLayout> LayoutForCardMode(std::uint8_t card_mode, const FlashProfile& profile);

// One piece of a native-page transfer that falls into one physical page.
struct PageSpan {
  PhysPage page;
  std::uint32_t offset = 0;  // byte offset in the page's data area
  std::uint32_t bytes = 0;
  std::uint8_t plane_index = 0;  // plane within the native page (status bit)
};

class FlashMap {
 public:
  FlashMap(const FlashProfile& profile, NativeLayout layout);

  const NativeLayout& layout() const { return layout_; }
  std::uint32_t NativeBlocks() const;
  std::uint32_t NativePagesPerBlock() const;
  std::uint32_t NativePageSectors() const;
  // Number of row-address bits that hold the page number.
  std::uint8_t PageBits() const;

  // The physical blocks of a native block; empty when out of range.
  std::vector<PhysBlock> NativeBlockParts(std::uint32_t native_block) const;
  // The physical pieces of sectors [first, first + count) of a native page; unset
  // when any of it lies outside the native page.
  std::optional<std::vector<PageSpan>> NativeSectors(std::uint32_t native_block, std::uint32_t native_page,
                                                     std::uint32_t first_sector, std::uint32_t count) const;
  // Unset when the row names no page of the flash.
  std::optional<PhysPage> RowPage(std::uint8_t ce, std::uint32_t row) const;

 private:
  FlashProfile profile_;
  NativeLayout layout_;
  std::uint8_t planes_ = 1;  // effective planes per native page
};

}  // namespace sim
