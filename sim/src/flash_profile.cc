/*
 * Checks flash profiles and builds a standard one. ValidateProfile returns the first problem it
 * meets as text, or an empty string; it checks the geometry before the defect lists, which are
 * measured against it. StandardProfile does not validate what it builds.
 */
#include "sim/flash_profile.h"

namespace sim {

std::string ValidateProfile(const FlashProfile& p) {
  if (p.ce_count < 1 || p.ce_count > 8) return "ce_count must be 1..8";
  // An entry for CE 0 is refused although that CE exists; the list is for the CEs after it.
  for (const auto& entry : p.ce_flash_ids)
    if (entry.first == 0 || entry.first >= p.ce_count) return "ce_flash_ids names a CE outside 1..ce_count-1";
  if (p.planes != 1 && p.planes != 2 && p.planes != 4) return "planes must be 1, 2 or 4";
  if (p.blocks_per_plane == 0) return "blocks_per_plane must not be 0";
  if (p.pages_per_block == 0) return "pages_per_block must not be 0";
  // The zero test must come first, as the remainder divides by this value. With 2 planes of 1000
  // blocks, 2 dies pass and 3 do not.
  if (p.dies_per_ce == 0 || (std::uint32_t{p.planes} * p.blocks_per_plane) % p.dies_per_ce != 0)
    return "dies_per_ce must divide the blocks of a CE";
  if (p.page_sectors < 2 || p.page_sectors % 2 != 0 || p.page_sectors > 64)
    return "page_sectors must be even, 2..64";
  if (p.ecc_limit_bits == 0) return "ecc_limit_bits must not be 0";
  for (const PhysBlock& b : p.defects.factory_bad)
    if (b.ce >= p.ce_count || b.plane >= p.planes || b.block >= p.blocks_per_plane)
      return "factory bad block outside the array";
  for (const GrownBadBlock& g : p.defects.grown_bad)
    if (g.block.ce >= p.ce_count || g.block.plane >= p.planes || g.block.block >= p.blocks_per_plane)
      return "grown bad block outside the array";
  for (const WeakPages& w : p.defects.weak_pages) {
    if (w.block.ce >= p.ce_count || w.block.plane >= p.planes || w.block.block >= p.blocks_per_plane)
      return "weak pages of a block outside the array";
    for (const std::uint16_t page : w.pages)
      if (page >= p.pages_per_block) return "weak page outside its block";
  }
  const auto outside = [&p](const PhysBlock& b) {
    return b.ce >= p.ce_count || b.plane >= p.planes || b.block >= p.blocks_per_plane;
  };
  for (const CoupledBlocks& c : p.defects.coupled)
    if (outside(c.block) || outside(c.partner)) return "coupled block outside the array";
  return {};
}

// Zero for either argument counts as 1. For 8 GiB on 2 CEs, 2048 blocks over 2 planes and 2 CEs
// give 512 per plane.
FlashProfile StandardProfile(std::uint32_t gib, std::uint8_t ce_count) {
  FlashProfile p;
  p.name = "std-" + std::to_string(gib) + "g-" + std::to_string(ce_count) + "ce";
  p.flash_id = {0x98, 0x3A, 0x98, 0xA3, 0x76, 0x51, 0x08, 0x1C};
  p.ce_count = ce_count == 0 ? 1 : ce_count;
  p.planes = 2;
  p.pages_per_block = 256;
  p.page_sectors = 32;
  p.spare_bytes = 2048;
  // 4 MiB per block: blocks per plane = gib * 1024 / 4 / planes / CEs.
  const std::uint64_t blocks = std::uint64_t{gib == 0 ? 1 : gib} * 256;
  // The quotient has to fit 16 bits, which on one CE allows up to 511 GiB (65408 blocks).
  // Remainders are dropped: 1 GiB on 3 CEs gives 42.
  p.blocks_per_plane = static_cast<std::uint16_t>(blocks / p.planes / p.ce_count);
  return p;
}

}  // namespace sim
