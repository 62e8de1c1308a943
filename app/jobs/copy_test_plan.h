// The arithmetic of the finished-drive tests: region sector patterns, test
// areas, free-queue entries, link-table pairs, test blocks and die ranges.
// Pure functions over the bytes the drive returned; every index and divisor
// taken from them is checked, and data that cannot be used gives an empty
// result (nullopt) instead of a wrong one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qv::jobs {

using Bytes = std::span<const std::uint8_t>;

inline constexpr std::uint32_t kPatternSectorBytes = 512;
inline constexpr std::uint32_t kCopyChunkSectors = 128;

// --- Region copy test ---------------------------------------------------------

// `count` sectors of the region pattern from `lba` on into `out` (count x 512
// bytes): the LBA (little-endian), 0x55 0xAA repeated, the sum of bytes 0-507.
void FillRegionSectors(std::uint32_t lba, std::uint32_t count, std::span<std::uint8_t> out);

// Sectors per block: boot byte 57 x pages per block (the big-endian word at
// boot 54-55 when bit 3 of byte 38 is set, else at 52-53).
std::uint32_t CopyTestBlockSectors(Bytes boot);

struct RegionPlan {
  std::uint64_t span = 0;               // sectors tested at each area
  std::array<std::uint64_t, 2> areas{};  // block-aligned starts: region start, region middle
  // The chunk LBAs of one phase, area by area.
  std::vector<std::uint32_t> ChunkLbas() const;
};
// Nullopt for a block size of 0 or areas that reach past the 32-bit LBA range.
std::optional<RegionPlan> PlanRegion(std::uint32_t size, std::uint32_t percent,
                                     std::uint32_t start, std::uint32_t block_sectors);

// --- Free queue and zone link index ---------------------------------------------

inline constexpr std::size_t kFreeQueueBytes = 1024;
inline constexpr std::size_t kFreeQueueEntries = 333;
inline constexpr std::size_t kZoneLinkBytes = 640;

struct ZoneBlock {
  std::uint8_t zone = 0;
  std::uint8_t block = 0;
  bool operator==(const ZoneBlock&) const = default;
};

struct FreeQueue {
  std::uint16_t length = 0;          // header word 0
  std::uint16_t write_position = 0;  // header word 3
  std::array<ZoneBlock, kFreeQueueEntries> entries{};
};
FreeQueue ParseFreeQueue(Bytes raw);  // 1,024 bytes

// The two entries of the open/short test: (write position - 1) and (- 2)
// modulo the queue length. Nullopt for an empty queue or one longer than its
// 333 entries.
std::optional<std::array<std::size_t, 2>> OpenShortEntries(const FreeQueue& queue);

struct LinkPage {
  std::uint8_t zone = 0;
  std::uint8_t block = 0;
  std::uint16_t page = 0;
};
// The link pages of the zone link index, up to the entry that starts with two
// 0xFF bytes; empty pages (0xFFFF) left out.
std::vector<LinkPage> ParseZoneLinkIndex(Bytes raw);  // 640 bytes

// The used pairs of one link page (bytes 0-255 zones, 256-511 blocks), pairs
// with an 0xFF byte left out.
void CollectLinkPairs(Bytes page, std::vector<ZoneBlock>& out);
void SortPairs(std::vector<ZoneBlock>& pairs);  // by zone x 256 + block

// --- Native copy test -------------------------------------------------------------

// Card-mode factors: planes (1 for modes 1, 4, 7, 13-15; 2 for 2, 5, 8; 4 for 3,
// 6, 9; 3 for 10-12) and ways (1 for 1-3, 10, 13; 2 for 4-6, 11, 14; 4 for 7-9,
// 12, 15); 0 for other modes.
int GetPlaneFactor(int card_mode);
int GetWayFactor(int card_mode);

struct CopyTestLayout {
  int card_mode = 0;
  int ces = 0;             // CountCEsWithFirstID
  int valid_nibbles = 0;   // CountValidCENibbles
  std::uint8_t boot33 = 0;
  std::uint8_t boot39 = 0;
  std::uint32_t zones_per_group = 0;  // card-mode table 1,736 (D)
  std::uint32_t die_zones_p = 0;      // 1,740 (P)
  std::uint32_t die_zones_q = 0;      // 1,744 (Q)
};

// The test blocks taken from the sorted pairs for `requested` test blocks.
// Nullopt when a divisor of the layout is 0.
std::optional<std::vector<ZoneBlock>> ChooseTestBlocks(const std::vector<ZoneBlock>& pairs,
                                                       int requested, const CopyTestLayout& layout);

struct ZoneRange {
  std::uint8_t first = 0;
  std::uint8_t end = 0;  // past the last; first == end: empty
  bool Contains(std::uint8_t zone) const { return zone >= first && zone < end; }
};
// The zone range of every die. Nullopt when a divisor of the layout is 0.
std::optional<std::vector<ZoneRange>> DieZoneRanges(const CopyTestLayout& layout);
// The range of the die holding `zone`; empty when none does.
ZoneRange RangeOfZone(const std::vector<ZoneRange>& dies, std::uint8_t zone);

// Up to three free-queue entries in `range` for a test block of plane bit
// `plane`, walking from the write position down (see the flag in the copy
// test); `first_pass_full` tells whether the first pass alone found three.
std::vector<ZoneBlock> PickFreeBlocks(const FreeQueue& queue, ZoneRange range, std::uint8_t plane,
                                      bool same_plane_first, bool* first_pass_full);

}  // namespace qv::jobs
