/*
 * Computes, without any I/O or shared state, what a drive test writes and which sectors and blocks
 * it uses. For the region test, CopyTestBlockSectors yields the block size that PlanRegion aligns
 * to, and the plan's ChunkLbas then lists the chunk starts. For the native copy test, link pages
 * from ParseZoneLinkIndex lead to zone/block pairs, which must go through SortPairs before
 * ChooseTestBlocks, because groups are cut out of the list as index ranges by zone. DieZoneRanges
 * and RangeOfZone then give the zone limits within which PickFreeBlocks searches the parsed free
 * queue.
 */
#include "jobs/copy_test_plan.h"

#include <algorithm>
#include <limits>

namespace qv::jobs {
namespace {

// The caller must make sure that at + 1 lies inside the span, as nothing is checked here. Bytes
// 0x01 0x4D give 333.
std::uint16_t Be16(Bytes b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

constexpr std::uint8_t kEmpty = 0xFF;

}  // namespace

// Stops at the last whole sector that fits in `out`, so a short buffer gets fewer sectors and
// never a partial one.
void FillRegionSectors(std::uint32_t lba, std::uint32_t count, std::span<std::uint8_t> out) {
  for (std::uint32_t s = 0; s < count && (s + 1) * kPatternSectorBytes <= out.size(); ++s) {
    std::uint8_t* p = out.data() + s * kPatternSectorBytes;
    const std::uint32_t sector = lba + s;
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(sector >> (8 * i));
    for (std::size_t i = 4; i < 508; ++i) p[i] = (i % 2 == 0) ? 0x55 : 0xAA;
    // The sum covers the LBA bytes too. For LBA 0 it is 252 x (0x55 + 0xAA) = 64260 = 0xFB04,
    // stored as 04 FB 00 00.
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 508; ++i) sum += p[i];
    for (int i = 0; i < 4; ++i) p[508 + i] = static_cast<std::uint8_t>(sum >> (8 * i));
  }
}

// Reads up to byte 57, so `boot` needs at least 58 bytes. A product of 0 is possible and is turned
// down by PlanRegion.
std::uint32_t CopyTestBlockSectors(Bytes boot) {
  const std::uint16_t pages = (boot[38] & 0x08) ? Be16(boot, 54) : Be16(boot, 52);
  return std::uint32_t{boot[57]} * pages;
}

// Only whole chunks are listed: a span of 5000 gives 39 chunks (4992 sectors) per area and leaves
// out the last 8. The narrowing cast loses nothing for plans from PlanRegion, which keeps area +
// span within 32 bits.
std::vector<std::uint32_t> RegionPlan::ChunkLbas() const {
  std::vector<std::uint32_t> lbas;
  for (std::uint64_t area : areas)
    for (std::uint64_t offset = 0; offset + kCopyChunkSectors <= span; offset += kCopyChunkSectors)
      lbas.push_back(static_cast<std::uint32_t>(area + offset));
  return lbas;
}

std::optional<RegionPlan> PlanRegion(std::uint32_t size, std::uint32_t percent, std::uint32_t start,
                                     std::uint32_t block_sectors) {
  if (block_sectors == 0) return std::nullopt;
  RegionPlan plan;
  // Dividing by 200 rather than 100 splits the percentage over the two areas: 10 percent of 100000
  // sectors is 5000 at each. The product is formed in 64 bits so that it cannot overflow.
  plan.span = std::uint64_t{size} * percent / 200;
  const std::uint64_t middle = std::uint64_t{start} + size / 2;
  // Both starts are rounded down to a multiple of the block size: with 256-sector blocks, 1000
  // becomes 768.
  plan.areas = {start - start % block_sectors, middle - middle % block_sectors};
  for (std::uint64_t area : plan.areas)
    if (area + plan.span > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return plan;
}

FreeQueue ParseFreeQueue(Bytes raw) {
  FreeQueue q;
  q.length = Be16(raw, 0);
  q.write_position = Be16(raw, 6);
  // Zones and blocks are two parallel byte arrays after a 16-byte header, so entry 0 is made of
  // bytes 16 and 349. The last byte read is 681.
  for (std::size_t i = 0; i < kFreeQueueEntries; ++i)
    q.entries[i] = {raw[16 + i], raw[16 + kFreeQueueEntries + i]};
  return q;
}

std::optional<std::array<std::size_t, 2>> OpenShortEntries(const FreeQueue& queue) {
  const int length = queue.length;
  if (length == 0 || length > static_cast<int>(kFreeQueueEntries)) return std::nullopt;
  // The remainder of a negative number is negative in C++, hence the second step: with length 5
  // and write position 0, -1 becomes 4 and -2 becomes 3.
  const auto wrap = [length](int i) {
    return static_cast<std::size_t>(((i % length) + length) % length);
  };
  return std::array<std::size_t, 2>{wrap(queue.write_position - 1), wrap(queue.write_position - 2)};
}

std::vector<LinkPage> ParseZoneLinkIndex(Bytes raw) {
  std::vector<LinkPage> pages;
  constexpr std::size_t kEntryBytes = 40;
  for (std::size_t e = 0; e + kEntryBytes <= kZoneLinkBytes && e + kEntryBytes <= raw.size();
       e += kEntryBytes) {
    // Both bytes must be 0xFF to end the list; a single one does not.
    if (raw[e] == kEmpty && raw[e + 1] == kEmpty) break;
    for (std::size_t w = 0; w < 16; ++w) {
      const std::uint16_t page = Be16(raw, e + 2 + 2 * w);
      if (page != 0xFFFF) pages.push_back({raw[e], raw[e + 1], page});
    }
  }
  return pages;
}

void CollectLinkPairs(Bytes page, std::vector<ZoneBlock>& out) {
  // Appends to `out`, so several pages can be gathered into one list. A gap is skipped rather than
  // ending the page, and a page shorter than 512 bytes yields only the pairs whose block byte is
  // present.
  for (std::size_t i = 0; i < 256 && 256 + i < page.size(); ++i) {
    if (page[i] == kEmpty || page[256 + i] == kEmpty) continue;
    out.push_back({page[i], page[256 + i]});
  }
}

void SortPairs(std::vector<ZoneBlock>& pairs) {
  std::stable_sort(pairs.begin(), pairs.end(), [](ZoneBlock a, ZoneBlock b) {
    return a.zone * 256 + a.block < b.zone * 256 + b.block;
  });
}

int GetPlaneFactor(int card_mode) {
  switch (card_mode) {
    case 1:
    case 4:
    case 7:
    case 13:
    case 14:
    case 15:
      return 1;
    case 2:
    case 5:
    case 8:
      return 2;
    case 3:
    case 6:
    case 9:
      return 4;
    case 10:
    case 11:
    case 12:
      return 3;
    default:
      return 0;
  }
}

int GetWayFactor(int card_mode) {
  switch (card_mode) {
    case 1:
    case 2:
    case 3:
    case 10:
    case 13:
      return 1;
    case 4:
    case 5:
    case 6:
    case 11:
    case 14:
      return 2;
    case 7:
    case 8:
    case 9:
    case 12:
    case 15:
      return 4;
    default:
      return 0;
  }
}

namespace {

// Test blocks of one group: pairs [s, e], k slots of L pairs each.
void ChooseInGroup(const std::vector<ZoneBlock>& pairs, std::size_t s, std::size_t e, int k,
                   std::vector<ZoneBlock>& out) {
  if (e < s || k <= 0) return;
  // With fewer pairs than slots L is 0, every search window is empty and the group adds no block.
  const auto L = static_cast<std::uint16_t>((e - s + 1) / static_cast<std::size_t>(k));
  for (int l = 0; l < k; ++l) {
    const std::size_t from = s + static_cast<std::size_t>(l) * L;
    const std::size_t to = std::min(s + static_cast<std::size_t>(2 * l + 1) * L, pairs.size());
    std::optional<ZoneBlock> taken;
    // Slot l prefers a block whose low two bits equal l % 4, so successive slots rotate through
    // the four values; slot 5 looks for 1, such as block 9. The second loop takes the first other
    // pair when none matches.
    for (std::size_t i = from; i < to && !taken; ++i)
      if ((pairs[i].block & 3) == l % 4) taken = pairs[i];
    for (std::size_t i = from; i < to && !taken; ++i)
      if ((pairs[i].block & 3) != l % 4) taken = pairs[i];
    if (taken) out.push_back(*taken);
  }
}

}  // namespace

std::optional<std::vector<ZoneBlock>> ChooseTestBlocks(const std::vector<ZoneBlock>& pairs,
                                                       int requested,
                                                       const CopyTestLayout& layout) {
  const int plane_factor = GetPlaneFactor(layout.card_mode);
  if (plane_factor == 0 || layout.valid_nibbles == 0) return std::nullopt;
  std::vector<ZoneBlock> blocks;
  if (pairs.empty()) return blocks;
  // At least 2 are asked for, but never more than there are pairs.
  int b = std::min<int>(std::max(requested, 2), static_cast<int>(pairs.size()));
  const int c = layout.boot33 & 0x07;
  const int planes_used = (layout.boot39 >> 2) & 0x07;
  // With c = 4, b = 2 and planes_used = 1, b rises to 4; with planes_used = 2, c is exactly double
  // and b becomes c / 2 = 2.
  if (c > b && c > planes_used) b = (c == 2 * planes_used) ? ((layout.boot33 >> 1) & 0x03) : c;
  const int slots = b * (layout.ces / plane_factor);
  const int groups = layout.ces / layout.valid_nibbles;
  if (groups == 0) return blocks;
  // Example: b = 2, 8 CEs, plane factor 2 and 4 valid nibbles give 8 slots over 2 groups, so k =
  // 4.
  const auto k = static_cast<std::uint8_t>(slots / groups);
  const std::uint64_t d = layout.zones_per_group;
  for (int g = 0; g < groups; ++g) {
    // Index of the first pair at or above `zone`, or the list size if there is none; this marks a
    // group boundary only in a sorted list.
    const auto at_least = [&pairs](std::uint64_t zone) {
      std::size_t i = 0;
      while (i < pairs.size() && pairs[i].zone < zone) ++i;
      return i;
    };
    std::size_t s = at_least(d * g);
    // A group starting above the last zone present uses the whole list instead, since `next` is
    // then the list size as well.
    if (s == pairs.size()) s = 0;
    const std::size_t next = at_least(d * (g + 1));
    // Also keeps next - 1 from wrapping around. A group without pairs between two others has s ==
    // next and is dropped by the e < s test in ChooseInGroup.
    if (next == 0) continue;  // no pair below the next group
    ChooseInGroup(pairs, s, next - 1, k, blocks);
  }
  return blocks;
}

std::optional<std::vector<ZoneRange>> DieZoneRanges(const CopyTestLayout& layout) {
  const int ce_per_die_code = layout.boot39 >> 5;
  const int way = GetWayFactor(layout.card_mode);
  if (layout.die_zones_q == 0 || ce_per_die_code == 0 || way == 0) return std::nullopt;
  // P / Q rounded up, the number of dies per P zones: P = 100 and Q = 32 give 4. P = 0 gives no
  // dies.
  const auto k =
      static_cast<std::uint8_t>((layout.die_zones_p + layout.die_zones_q - 1) / layout.die_zones_q);
  if (k == 0) return std::vector<ZoneRange>{};
  const auto m = static_cast<std::uint8_t>(k * (layout.ces / ce_per_die_code));
  const auto p8 = static_cast<std::uint8_t>(layout.die_zones_p);
  const auto q8 = static_cast<std::uint8_t>(layout.die_zones_q);
  const auto scale = static_cast<std::uint8_t>((layout.boot33 & 0x07) / way);
  // First zone of die d. With P = 100, Q = 32 and scale 1 the starts are 0, 32, 64, 96, 100, so
  // the fourth die has only 4 zones. Each die ends where the next one starts.
  const auto base = [&](int d) {
    const auto a = static_cast<std::uint8_t>((d / k) * p8);
    const auto b = static_cast<std::uint8_t>((d % k) * q8);
    return static_cast<std::uint8_t>(static_cast<std::uint8_t>(a + b) * scale);
  };
  std::vector<ZoneRange> dies;
  for (int d = 0; d < m; ++d) dies.push_back({base(d), base(d + 1)});
  return dies;
}

ZoneRange RangeOfZone(const std::vector<ZoneRange>& dies, std::uint8_t zone) {
  for (const ZoneRange& r : dies)
    if (r.Contains(zone)) return r;
  return {};
}

std::vector<ZoneBlock> PickFreeBlocks(const FreeQueue& queue, ZoneRange range, std::uint8_t plane,
                                      bool same_plane_first, bool* first_pass_full) {
  std::vector<ZoneBlock> picked;
  const std::size_t top = std::min<std::size_t>(queue.write_position, kFreeQueueEntries);
  const auto pass = [&](bool same) {
    // Goes from the entry just below the write position down to index 0 without wrapping; the test
    // before the decrement keeps the unsigned index valid.
    for (std::size_t i = top; i-- > 0 && picked.size() < 3;) {
      const ZoneBlock e = queue.entries[i];
      if (range.Contains(e.zone) && (((e.block & 3) == (plane & 3)) == same)) picked.push_back(e);
    }
  };
  pass(same_plane_first);
  if (first_pass_full) *first_pass_full = picked.size() == 3;
  // The second pass accepts exactly the entries the first one refused on the plane bits, so no
  // queue slot is picked twice, and first-pass picks stay in front.
  if (picked.size() < 3) pass(!same_plane_first);
  return picked;
}

}  // namespace qv::jobs
