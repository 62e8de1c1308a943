/*
 * Turns the caller's exFAT parameters and the volume's size into a full layout, then encodes that
 * layout as the twelve sectors of the boot region. CheckExFatParam has to pass first: it lets -1
 * through as a request for a default, and the later arithmetic relies on a positive alignment and
 * a power-of-two cluster size. ComputeExFatLayout fills in the defaults, places the FATs and the
 * cluster heap, and hands its result over only on success.
 */
#include "exfat_layout.h"

#include <cstdlib>
#include <cstring>

#include "boot_code.h"
#include "bytes.h"
#include "copy_plan.h"
#include "trace.h"

namespace volfmt {
namespace {

constexpr std::uint64_t kMaxClusters = 0xFFFFFFF5;

std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }
bool IsPowerOfTwo(std::int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

int Log2(std::uint32_t v) {
  int n = 0;
  while (v > 1) {
    v >>= 1;
    ++n;
  }
  return n;
}


// Steps 6.1 to 6.5 with the parameters resolved; 0 or -3.
int PlaceRegions(std::int64_t a, std::int64_t c, std::int64_t n, std::int64_t adjust,
                 std::uint64_t first, std::uint64_t l, ExFatLayout* out) {
  // Rounds up so that first + fat_offset is a multiple of a, beyond the 24 sectors kept for boot
  // regions. With first = 2048 and a = 128 the remainder is 24, so the FAT starts at 128.
  const std::int64_t fat_offset =
      a - static_cast<std::int64_t>((first + 24) % static_cast<std::uint64_t>(a)) + 24;
  if (static_cast<std::uint64_t>(fat_offset) >= l) return -1;
  // One FAT sector holds 128 entries, so it serves 128 * c heap sectors and costs n sectors
  // itself. For 204800 sectors, c = 32 and n = 1 this gives ceil(204672 / 4097) = 50.
  const std::int64_t m = static_cast<std::int64_t>(
      CeilDiv(l - static_cast<std::uint64_t>(fat_offset), static_cast<std::uint64_t>(128 * c + n)));
  // The padding is 1 to a sectors, never 0, and brings the heap back to the alignment: 128 + 50 +
  // 78 = 256 in the same example. A negative adjust larger than the padding gets one more unit, so
  // that it doesn't eat into the FAT.
  std::int64_t pad = a - (n * m) % a;
  if (adjust < 0 && pad < std::llabs(adjust)) pad += a;
  const std::int64_t heap = fat_offset + n * m + pad + adjust;
  if (heap <= fat_offset) {  // no room for any FAT
    Trace(u"Bug: not enought system sectors for %d FAT(s), each needs %d sectors\n", n, m);
    return -3;
  }
  if (static_cast<std::uint64_t>(heap) >= l || heap > 0xFFFFFFFFll) return -1;
  const std::uint64_t clusters = (l - static_cast<std::uint64_t>(heap)) / static_cast<std::uint64_t>(c);
  if (clusters == 0 || clusters > kMaxClusters) return -1;
  const std::uint64_t fat_length = CeilDiv((clusters + 2) * 4, 512);
  // The estimate above ignored the two reserved entries and the adjustment, so the real FAT length
  // is checked against the gap before the heap.
  if (static_cast<std::uint64_t>(heap - fat_offset) < static_cast<std::uint64_t>(n) * fat_length) {
    Trace(u"Bug: not enought system sectors for %d FAT(s), each needs %d sectors\n", n, fat_length);
    return -3;
  }
  out->fat_offset = static_cast<std::uint32_t>(fat_offset);
  out->heap_offset = static_cast<std::uint32_t>(heap);
  out->cluster_count = static_cast<std::uint32_t>(clusters);
  out->fat_length = static_cast<std::uint32_t>(fat_length);
  return 0;
}

}  // namespace

std::uint32_t ExFatDefaultClusterSize(std::uint64_t sectors) {
  struct Row {
    std::uint64_t below;
    std::uint32_t spc;
  };
  static constexpr Row kRows[] = {{2076672, 32}, {66945024, 64}, {268173312, 256},
                                  {1073479680, 512}, {4294705152ull, 1024}};
  // The rows must stay in ascending order because the first match wins; a volume of exactly
  // 2076672 sectors already gets 64.
  for (const Row& row : kRows)
    if (sectors < row.below) return row.spc;
  return 0;
}

bool CheckExFatParam(const ExFatFmtParam& p) {
  if (p.sectorsPerCluster != -1 && !IsPowerOfTwo(p.sectorsPerCluster)) {
    Trace(u"Cluster size must be multiply of 2, your input is %d sectors\n", p.sectorsPerCluster);
    return false;
  }
  if (p.fatCount != -1 && p.fatCount != 1 && p.fatCount != 2) {
    Trace(u"Number of FAT must be one or two, you provided %d\n", p.fatCount);
    return false;
  }
  if (p.alignUnit != -1 && p.alignUnit <= 0) {
    Trace(u"Invalid alignment unit %d sectors\n", p.alignUnit);
    return false;
  }
  return CheckCopyFields(p.copyCount, p.sources, p.destinations, p.copyFlags, p.copyCount > 0);
}

int ComputeExFatLayout(const ExFatFmtParam& p, std::uint64_t first, std::uint64_t sectors,
                       ExFatLayout* out) {
  const std::int64_t a = p.alignUnit == -1 ? 128 : p.alignUnit;
  const std::uint32_t c = p.sectorsPerCluster == -1 ? ExFatDefaultClusterSize(sectors)
                                                    : static_cast<std::uint32_t>(p.sectorsPerCluster);
  const std::uint32_t n = p.fatCount == -1 ? 1 : static_cast<std::uint32_t>(p.fatCount);
  if (c == 0) {
    Trace(u"No default cluster size for a volume of %d sectors, please give one\n", sectors);
    return -3;
  }
  // 65536 sectors is the largest cluster accepted (16 + 9 = 25), which also keeps ClusterBytes
  // within 32 bits.
  if (Log2(c) + 9 > 25) {
    Trace(u"Cluster size is too large. The limit is 32MB, but the value is %d bytes\n",
          std::uint64_t{c} * 512);
    return -3;
  }
  ExFatLayout l;
  l.volume_sectors = sectors;
  l.sectors_per_cluster = c;
  l.fat_count = n;
  if (int rc = PlaceRegions(a, c, n, p.heapAdjust, first, sectors, &l); rc != 0) {
    if (rc == -1) Trace(u"Volume of %d sectors is too small for this exFAT layout\n", sectors);
    return -3;
  }
  l.bitmap_bytes = static_cast<std::uint32_t>(CeilDiv(l.cluster_count, 8));
  l.bitmap_clusters = static_cast<std::uint32_t>(CeilDiv(l.bitmap_bytes, l.ClusterBytes()));
  l.upcase_clusters = static_cast<std::uint32_t>(CeilDiv(5836, l.ClusterBytes()));
  // The bitmaps, one per FAT, come first from cluster 2, then the up-case table, then the root.
  // UpcaseCluster reads fat_count and bitmap_clusters, so both must be set by now.
  l.root_cluster = l.UpcaseCluster() + l.upcase_clusters;
  // Clusters are numbered 2 to cluster_count + 1, and the root must be one of them.
  if (std::uint64_t{l.root_cluster} - 1 > l.cluster_count) {
    Trace(u"Volume of %d sectors is too small for this exFAT layout\n", sectors);
    return -3;
  }
  *out = l;
  return 0;
}

std::uint32_t ExFatBootChecksum(const std::uint8_t* region, std::size_t bytes) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < bytes; ++i) {
    // These bytes are the volume flags and the percentage in use, which change on a mounted volume
    // without a new checksum.
    if (i == 106 || i == 107 || i == 112) continue;
    sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + region[i];
  }
  return sum;
}

std::vector<std::uint8_t> BuildExFatBootRegion(const ExFatLayout& l, std::uint64_t hidden,
                                               std::uint32_t serial) {
  std::vector<std::uint8_t> r(12 * 512, 0);
  std::uint8_t* b = r.data();
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x90
  // escape.
  std::memcpy(b, "\xEB\x76\x90" "EXFAT   ", 11);
  PutLe64(b + 64, hidden);
  PutLe64(b + 72, l.volume_sectors);
  PutLe32(b + 80, l.fat_offset);
  PutLe32(b + 84, l.fat_length);
  PutLe32(b + 88, l.heap_offset);
  PutLe32(b + 92, l.cluster_count);
  PutLe32(b + 96, l.root_cluster);
  PutLe32(b + 100, serial);
  PutLe16(b + 104, 0x0100);
  b[108] = 9;
  b[109] = static_cast<std::uint8_t>(Log2(l.sectors_per_cluster));
  b[110] = static_cast<std::uint8_t>(l.fat_count);
  b[111] = 0x80;
  std::vector<std::uint8_t> code = BuildBootProgram(kBootLoadAddress + kExFatBootCodeOffset);
  std::memcpy(b + kExFatBootCodeOffset, code.data(), code.size());
  b[510] = 0x55;
  b[511] = 0xAA;
  // Sectors 1 to 8 are the extended boot sectors and need only the signature; 9 and 10 stay zero.
  for (int s = 1; s <= 8; ++s) {
    r[s * 512 + 510] = 0x55;
    r[s * 512 + 511] = 0xAA;
  }
  // Must come after every field is set, as it covers sectors 0 to 10; sector 11 then repeats the
  // sum 128 times.
  const std::uint32_t sum = ExFatBootChecksum(b, 11 * 512);
  for (int i = 0; i < 128; ++i) PutLe32(b + 11 * 512 + i * 4, sum);
  return r;
}

}  // namespace volfmt
