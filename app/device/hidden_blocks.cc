// Hidden block reservation over the boot information and the block status map.
#include "device/hidden_blocks.h"

#include <algorithm>
#include <array>
#include <string>

#include "device/cis_layout.h"
#include "device/device_trace.h"
#include "device/flash_geometry.h"
#include "platform/format.h"

namespace qv::device {
namespace {

// Sets aside flash blocks in a status map where 0 is a free block, and records their addresses and
// derived sizes in the boot information. ReserveHiddenBlocks drives the steps through one Run,
// which carries the count of good blocks left and the target they must still cover. Blocks at
// addresses already in the boot data are marked first, then free ones are picked for the reserved
// slots, and last the queue is filled group by group. A step that fails ends the run with 0, and
// what earlier steps wrote to the map, the boot data and the hidden count stays.
constexpr std::uint8_t kTaken = 1;
constexpr std::uint8_t kUnset = 0xFF;
constexpr std::uint32_t kBlocksBesideTheReserve = 7;

// ceil(numerator / denominator); the caller makes sure the denominator is not 0.
std::uint64_t CeilDiv(std::uint64_t numerator, std::uint64_t denominator) {
  return numerator / denominator + (numerator % denominator != 0 ? 1 : 0);
}

std::uint8_t VXPlaneOf(ConstBootInfoSpan boot) { return (boot[39] >> 2) & 0x07; }

// The running state of one reservation.
struct Run {
  const HiddenReserveInput& in;
  BootInfoSpan boot;
  const HiddenReserveOutput& out;
  std::int64_t good = 0;
  std::uint32_t target = 0;  // hidden count + system reserve

  // Marks a free block as taken; false when the good blocks left no longer
  // cover the target.
  bool Take(std::size_t index) {
    out.status_map[index] = kTaken;
    --good;
    // With a target of 30 and 31 good blocks, one more block may be taken and the next gives
    // false. The block is marked even then.
    return target <= good;
  }
  bool TakeIfFree(std::size_t index) {
    // A block with any nonzero status counts as handled and costs nothing from the good count.
    return out.status_map[index] != 0 || Take(index);
  }
};

bool AnyUnset(ConstBootInfoSpan boot, std::initializer_list<std::size_t> at) {
  return std::any_of(at.begin(), at.end(), [&](std::size_t i) {
    return boot[i] == kUnset || boot[i + 1] == kUnset;
  });
}

// The hidden count by the bins of bin grading, or D when none fits.
bool GradedHiddenCount(const Run& r, std::uint32_t& hidden) {
  const std::uint32_t block_sectors = BlockSectorsOf(r.boot);
  if (block_sectors == 0) return false;
  const std::uint64_t s = r.in.system_reserve;
  const std::uint64_t d = r.in.default_hidden;
  const std::uint64_t hd = BlocksOfMB(r.in.hidden_area_mb, block_sectors);
  const std::uint64_t p = static_cast<std::uint64_t>(CountDistinctBootBlocks(r.boot, r.in.card_mode));
  const std::uint64_t g = static_cast<std::uint64_t>(std::max<std::int64_t>(r.good, 0));
  for (std::int32_t bin : r.in.bins_mb) {
    if (bin <= 0) break;
    const std::uint64_t l = BlocksOfMB(static_cast<std::uint64_t>(bin), block_sectors);
    if (p + hd + d + s + l + kBlocksBesideTheReserve <= g) {
      // The first bin that fits wins, and its whole surplus goes to the hidden count, so the
      // result is at least D before it is narrowed. With g 1000, p 4, hd 10, d 20, s 6 and l 900
      // the sum is 947, and hidden becomes 73. SettleHiddenCount later caps it at 255.
      hidden = static_cast<std::uint16_t>(g - p - s - l - hd - kBlocksBesideTheReserve);
      return true;
    }
  }
  return true;
}

bool SettleHiddenCount(Run& r) {
  std::uint16_t& hidden = r.out.hidden_count;
  const std::uint32_t s = r.in.system_reserve;
  // A count the caller has set is kept if it is 1 to 254 and fits the queue together with the
  // system reserve; any other value is replaced below.
  if (hidden >= 1 && hidden <= 254 && hidden + s <= kHiddenFreeQueueEntries) return true;
  std::uint32_t h = r.in.default_hidden;
  if (r.in.bin_grading && !GradedHiddenCount(r, h)) return false;
  h = std::min<std::uint32_t>(h, 255);
  if (h + s > kHiddenFreeQueueEntries) h = kHiddenFreeQueueEntries - s;
  hidden = static_cast<std::uint16_t>(h);
  return true;
}

// Boot block pairs: addresses divided by the planes in use.
bool TakeBootBlocks(Run& r) {
  const std::uint8_t d = VXPlaneOf(r.boot);
  if (d == 0) return false;
  // Eight pairs at most, since the second addresses start at 320, right after the eight first ones
  // at 304.
  const std::size_t pairs = std::min<std::size_t>(r.boot[252], 8);
  for (std::size_t k = 0; k < pairs; ++k) {
    const std::size_t first = 304 + 2 * k, second = 320 + 2 * k;
    if (AnyUnset(r.boot, {first, second})) continue;
    // Each byte is divided separately: with d 2, the bytes 3 and 10 give 1 * 256 + 5 = 261.
    auto index = [&](std::size_t at) {
      return static_cast<std::size_t>(r.boot[at] / d) * 256 + r.boot[at + 1] / d;
    };
    if (!r.TakeIfFree(index(first))) return false;
    const bool same = r.boot[first] == r.boot[second] && r.boot[first + 1] == r.boot[second + 1];
    if (!same && !r.TakeIfFree(index(second))) return false;
  }
  return true;
}

bool WriteSwapCodeSizes(Run& r) {
  if (!r.in.swap_code_bytes) return false;
  const std::uint32_t size = *r.in.swap_code_bytes;
  const std::uint32_t page_bytes = std::uint32_t{r.boot[58]} * 512;
  const std::uint8_t d = VXPlaneOf(r.boot);
  const std::uint16_t pages_per_block = PagesPerBlockOf(r.boot, 0);
  if (page_bytes == 0 || d == 0 || pages_per_block == 0) return false;
  // For 2,000,000 bytes, 8,192-byte pages, d 2 and 64 pages per block: 3,906 sectors are stored
  // high byte first, 245 pages go to byte 295, these make 123 pages per plane, and byte 294 gets 2
  // blocks.
  const std::uint32_t sectors = size / 512;
  r.boot[404] = static_cast<std::uint8_t>(sectors >> 8);
  r.boot[405] = static_cast<std::uint8_t>(sectors);
  r.boot[295] = static_cast<std::uint8_t>(CeilDiv(size, page_bytes));
  const std::uint64_t plane_pages = CeilDiv(r.boot[295], d);
  r.boot[294] = static_cast<std::uint8_t>(CeilDiv(plane_pages, pages_per_block));
  r.boot[76] = r.boot[57];
  const auto zones = static_cast<std::uint64_t>(std::max(r.in.valid_ce_nibbles, 0)) * r.boot[59];
  r.boot[293] = static_cast<std::uint8_t>(CeilDiv(zones, 8));
  return true;
}

bool TakeBitmapBlocks(Run& r) {
  const std::size_t pairs = std::min<std::size_t>(r.boot[288], 4);
  for (std::size_t k = 0; k < pairs; ++k) {
    const std::size_t first = 272 + 2 * k, second = 280 + 2 * k;
    if (AnyUnset(r.boot, {first, second})) continue;
    // These addresses index the map directly, without the plane division that TakeBootBlocks
    // applies.
    for (std::size_t at : {first, second})
      if (!r.TakeIfFree(std::size_t{r.boot[at]} * 256 + r.boot[at + 1])) return false;
  }
  return true;
}

// One reserved block each for 296, 336, 338, 340 and 342, lowest free first.
bool TakeReservedBlocks(Run& r) {
  for (std::size_t at : {296, 336, 338, 340, 342}) {
    const auto free_block = std::find(r.out.status_map.begin(), r.out.status_map.end(), 0);
    // Running out of free blocks is not a failure in itself; the remaining slots keep the bytes
    // they had.
    if (free_block == r.out.status_map.end()) break;
    const auto index = static_cast<std::size_t>(free_block - r.out.status_map.begin());
    r.boot[at] = static_cast<std::uint8_t>(index >> 8);
    r.boot[at + 1] = static_cast<std::uint8_t>(index);
    if (!r.Take(index)) return false;
  }
  // Needed although Take checks too: when every block so far was already marked, Take has never
  // run and the target has not been compared.
  return r.target <= r.good;
}

// The queue's trace: eight entries a line.
class QueueTrace {
 public:
  explicit QueueTrace(int port) {
    TraceDeviceMessage(u"\n[%02d].Reserve Hidden :", port);
  }
  void Add(std::size_t entry, std::size_t index) {
    const int high = static_cast<int>(index >> 8), low = static_cast<int>(index & 0xFF);
    if (entry % 8 == 0) {
      Flush();
      line_ = platform::Format(u"\n(0x%02X, 0x%02X),", high, low);
    } else {
      line_ += platform::Format(u" (0x%02X, 0x%02X),", high, low);
    }
  }
  void Finish() {
    Flush();
    TraceDeviceMessage(u"\n");
  }

 private:
  void Flush() {
    if (!line_.empty()) TraceDeviceMessage(u"%s", line_);
    line_.clear();
  }
  std::u16string line_;
};

// The lowest free block of [start, end) on plane `plane` (index mod 4), or on
// any other plane when there is none; end when the range has no free block.
std::size_t FindQueueBlock(std::span<const std::uint8_t, kBlockListEntries> map, std::size_t start,
                           std::size_t end, std::size_t plane) {
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = start; i < end; ++i) {
      const bool on_plane = i % 4 == plane;
      if (map[i] == 0 && on_plane == (pass == 0)) return i;
    }
  }
  // A miss returns the map size rather than the end of the range, and FillQueue tests for exactly
  // that.
  return kBlockListEntries;
}

struct Groups {
  std::uint64_t a = 0, b = 0, z = 0, count = 0, k = 0;
};

bool GroupsOf(const Run& r, Groups& g) {
  const std::uint8_t ce_group = (r.boot[39] >> 5) & 0x07;
  const int planes = GetPlaneCount(r.in.card_mode);
  if (r.in.zone_span_b == 0 || ce_group == 0 || planes == 0) return false;
  g.a = r.in.zone_span_a;
  g.b = r.in.zone_span_b;
  g.z = CeilDiv(g.a, g.b);
  const auto ces = static_cast<std::uint64_t>(std::max(r.in.ces_with_first_id, 0));
  // Only the low 8 bits of the group count are kept; fewer CEs than one CE group give 0, which is
  // refused below.
  g.count = static_cast<std::uint8_t>((ces / ce_group) * g.z);
  g.k = static_cast<std::uint64_t>((r.boot[33] & 0x07) / planes);
  return g.count != 0 && g.z != 0;
}

std::size_t RangeEdge(const Groups& g, std::uint64_t c) {
  // Group c covers the blocks from edge c to edge c + 1. With a 8, b 3, z 3 and k 1, the edges for
  // c 0 to 4 are 0, 768, 1536, 2048 and 2816, so the last group of each span is cut short where
  // the next span begins. With k 0 every range is empty.
  const std::uint64_t edge = g.k * ((c / g.z) * g.a + (c % g.z) * g.b) * 256;
  return static_cast<std::size_t>(std::min<std::uint64_t>(edge, kBlockListEntries));
}

// Fills the queue, one entry per group and pass, until the target is met.
bool FillQueue(Run& r, const Groups& g) {
  std::fill(r.out.queue.begin(), r.out.queue.end(), kUnset);
  QueueTrace trace(r.in.port);
  std::size_t e = 0;
  while (e < r.target) {
    bool added = false;
    // A pass goes on through all groups even once the target is reached, limited by the queue
    // size: target 10 with 4 groups that all have free blocks queues 12 entries.
    for (std::uint64_t c = 0; c < g.count && e < kHiddenFreeQueueEntries; ++c) {
      // The wanted plane shifts by one with each full pass: 4 groups ask for planes 0, 1, 2, 3 and
      // then 1, 2, 3, 0. In a self test, 255 matches no plane, so the search falls through to the
      // lowest free block.
      const std::size_t plane =
          r.in.self_test ? 255 : static_cast<std::size_t>(((e / g.count) % 4 + c) % 4);
      const std::size_t found =
          FindQueueBlock(r.out.status_map, RangeEdge(g, c), RangeEdge(g, c + 1), plane);
      if (found >= kBlockListEntries) continue;
      r.out.queue[2 * e] = static_cast<std::uint8_t>(found >> 8);
      r.out.queue[2 * e + 1] = static_cast<std::uint8_t>(found);
      r.out.status_map[found] = kTaken;
      trace.Add(e, found);
      ++e;
      added = true;
    }
    // A pass that adds nothing would repeat forever, as the map no longer changes.
    if (!added) {
      trace.Finish();
      TraceDeviceMessage(u"[%02d][ERROR][ReserveHiddenBlocks] no free block for the queue\n",
                         r.in.port);
      return false;
    }
  }
  trace.Finish();
  return true;
}

}  // namespace

// The given bit of byte 38 selects the word at byte 54 when set, else the one at 52. Block sizes
// use bit 3, the swap code and byte 85 use bit 0.
std::uint16_t PagesPerBlockOf(ConstBootInfoSpan boot, int bit) {
  return BootBe16(boot, (boot[38] >> bit) & 1 ? 54 : 52);
}

std::uint32_t BlockSectorsOf(ConstBootInfoSpan boot) {
  return std::uint32_t{PagesPerBlockOf(boot, 3)} * boot[57];
}

// Rounds up to whole blocks; block_sectors must not be 0, which GradedHiddenCount checks
// beforehand.
std::uint64_t BlocksOfMB(std::uint64_t mb, std::uint32_t block_sectors) {
  return CeilDiv(mb * kSectorsPerMB, block_sectors);
}

// Looks at all 16 address slots from byte 304, whatever pair count byte 252 holds, and skips those
// with an 0xFF byte. Addresses that fall on the same value after the plane division count once.
int CountDistinctBootBlocks(ConstBootInfoSpan boot, int card_mode) {
  const int planes = GetPlaneCount(card_mode);
  if (planes == 0) return 0;
  std::array<unsigned, 16> seen{};
  int count = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    const std::uint8_t high = boot[304 + 2 * i], low = boot[305 + 2 * i];
    if (high == kUnset || low == kUnset) continue;
    const unsigned v = (high * 256u + low) / static_cast<unsigned>(planes);
    if (std::find(seen.begin(), seen.begin() + count, v) == seen.begin() + count) seen[count++] = v;
  }
  return count;
}

int ReserveHiddenBlocks(const HiddenReserveInput& in, BootInfoSpan boot,
                        const HiddenReserveOutput& out) {
  if (boot[304] == kUnset || boot[320] == kUnset || boot[272] == kUnset || boot[280] == kUnset)
    return 0;
  if (in.good <= 0) return 0;
  Run r{in, boot, out, in.good, 0};
  if (!SettleHiddenCount(r)) return 0;
  r.target = std::uint32_t{out.hidden_count} + in.system_reserve;
  // The order matters: TakeReservedBlocks and the queue take any free block, so the boot and
  // bitmap blocks must be marked before them or they could be handed out a second time.
  if (!TakeBootBlocks(r) || !WriteSwapCodeSizes(r) || !TakeBitmapBlocks(r) ||
      !TakeReservedBlocks(r))
    return 0;
  Groups groups;
  if (!GroupsOf(r, groups) || !FillQueue(r, groups)) return 0;
  // The divisor cannot be 0 here, because WriteSwapCodeSizes has already refused that value.
  boot[85] = static_cast<std::uint8_t>(CeilDiv(boot[86], PagesPerBlockOf(boot, 0)));
  return 1;
}

}  // namespace qv::device
