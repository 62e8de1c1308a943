// The volume figures a system reports for a FAT or exFAT volume, read from its
// boot sector, FAT or allocation bitmap and root folder, laid out as the
// published FAT and exFAT standards describe.
#include <algorithm>
#include <cstring>
#include <vector>

#include "sim/volume_source.h"

namespace sim {
namespace {

// Sector numbers and counts throughout use 512-byte units. IsFatBoot rejects any other sector
// size, and ReadExFat requires a shift of 9 (1 << 9 = 512).
constexpr std::uint32_t kSector = 512;
using Sector = std::vector<std::uint8_t>;

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Le32(const std::uint8_t* p) {
  // Each byte is widened to unsigned 32 bits before its shift, so a top byte of 0x80 or more
  // cannot overflow a signed int.
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

std::optional<Sector> ReadSectors(const SectorReader& read, std::uint32_t lba, std::uint32_t n) {
  Sector s(std::size_t{n} * kSector);
  // A count of zero is treated as a failed read, so an empty region gives callers nullopt rather
  // than an empty buffer.
  if (n == 0 || !read(lba, s)) return std::nullopt;
  return s;
}

bool IsExFatBoot(const Sector& s) { return std::memcmp(s.data() + 3, "EXFAT   ", 8) == 0; }

bool IsFatBoot(const Sector& s) {
  const std::uint16_t bps = Le16(s.data() + 11);
  const std::uint8_t spc = s[13];
  // The power-of-two test passes 8 (8 & 7 = 0) and fails 6 (6 & 5 = 4). Zero must be refused
  // because ReadFat divides by this value.
  return s[510] == 0x55 && s[511] == 0xAA && bps == kSector && spc != 0 && (spc & (spc - 1)) == 0 &&
         Le16(s.data() + 14) != 0 && s[16] != 0;
}

// The label of a FAT volume label entry (attribute 0x08, not a long name) in
// the folder bytes; empty when none.
std::u16string FatLabelIn(const Sector& folder) {
  for (std::size_t at = 0; at + 32 <= folder.size(); at += 32) {
    const std::uint8_t* e = folder.data() + at;
    if (e[0] == 0) break;
    // Long-name entries (0x0F) also have bit 0x08 set, so they must be skipped before that bit can
    // mean a label.
    if (e[0] == 0xE5 || e[11] == 0x0F || (e[11] & 0x08) == 0) continue;
    std::u16string label(e, e + 11);
    while (!label.empty() && label.back() == u' ') label.pop_back();
    return label;
  }
  return {};
}

// Entry `n` of the FAT; an entry past the FAT's sectors counts as used.
std::uint32_t FatEntry(const Sector& fat, int bits, std::uint32_t n) {
  // A 12-bit entry takes one and a half bytes: entry 2 starts at byte 3 and entry 3 at byte 4,
  // sharing that byte.
  const std::size_t at = bits == 12 ? n + n / 2 : std::size_t{n} * (bits / 8);
  if (at + (bits == 32 ? 4 : 2) > fat.size()) return 1;
  if (bits == 12) {
    const std::uint16_t v = Le16(fat.data() + n + n / 2);
    // Odd entries hold the upper 12 bits of the pair of bytes, even entries the lower 12.
    return (n & 1) ? v >> 4 : v & 0x0FFF;
  }
  if (bits == 16) return Le16(fat.data() + 2 * n);
  // The top four bits of a FAT32 entry are reserved and must not make a free cluster look used.
  return Le32(fat.data() + 4 * n) & 0x0FFFFFFF;
}

std::optional<VolumeFacts> ReadFat(const SectorReader& read, std::uint32_t first, const Sector& b) {
  const std::uint32_t reserved = Le16(b.data() + 14);
  const std::uint32_t fats = b[16];
  // Rounds up to whole sectors: 512 entries of 32 bytes give 32 sectors. FAT32 stores zero entries
  // here, giving zero sectors.
  const std::uint32_t root_sectors = (Le16(b.data() + 17) * 32u + kSector - 1) / kSector;
  const std::uint32_t total = Le16(b.data() + 19) != 0 ? Le16(b.data() + 19) : Le32(b.data() + 32);
  const std::uint32_t fat_sectors = Le16(b.data() + 22) != 0 ? Le16(b.data() + 22) : Le32(b.data() + 36);
  const std::uint32_t meta = reserved + fats * fat_sectors + root_sectors;
  // Without this check the unsigned subtraction below could wrap to a huge cluster count.
  if (fat_sectors == 0 || total <= meta) return std::nullopt;
  VolumeFacts f;
  f.bytes_per_sector = kSector;
  f.sectors_per_cluster = b[13];
  f.total_clusters = (total - meta) / f.sectors_per_cluster;
  // The cluster count alone decides the width: 4084 clusters mean 12 bits, 4085 mean 16, and 65525
  // mean 32.
  const int bits = f.total_clusters < 4085 ? 12 : f.total_clusters < 65525 ? 16 : 32;
  f.file_system = bits == 32 ? u"FAT32" : u"FAT";
  f.serial_number = Le32(b.data() + (bits == 32 ? 67 : 39));
  const auto fat = ReadSectors(read, first + reserved, fat_sectors);
  if (!fat) return std::nullopt;
  // Cluster numbers start at 2, so the last one is total_clusters + 1.
  for (std::uint32_t n = 2; n < f.total_clusters + 2; ++n)
    if (FatEntry(*fat, bits, n) == 0) ++f.free_clusters;
  // On FAT32 the root is a cluster, and cluster 2 lies at first + meta. Otherwise it is a fixed
  // area right after the FATs.
  const std::uint32_t root = bits == 32
      ? first + meta + (Le32(b.data() + 44) - 2) * f.sectors_per_cluster
      : first + reserved + fats * fat_sectors;
  // A failed root read leaves the label empty but keeps the other figures. On FAT32 the search
  // covers just the root's first cluster.
  if (const auto folder = ReadSectors(read, root, bits == 32 ? f.sectors_per_cluster : root_sectors))
    f.label = FatLabelIn(*folder);
  return f;
}

// The exFAT root folder's label (0x83) and allocation bitmap (0x81) entries.
struct ExFatRoot {
  std::u16string label;
  std::uint32_t bitmap_cluster = 0;
  std::uint64_t bitmap_bytes = 0;
};

ExFatRoot ScanExFatRoot(const Sector& folder) {
  ExFatRoot r;
  for (std::size_t at = 0; at + 32 <= folder.size(); at += 32) {
    const std::uint8_t* e = folder.data() + at;
    if (e[0] == 0) break;
    if (e[0] == 0x83) {
      // The cap of 11 characters keeps the copy within the 32-byte entry, ending at byte 24.
      const std::size_t n = std::min<std::size_t>(e[1], 11);
      for (std::size_t i = 0; i < n; ++i) r.label.push_back(static_cast<char16_t>(Le16(e + 2 + 2 * i)));
    } else if (e[0] == 0x81 && r.bitmap_cluster == 0) {
      r.bitmap_cluster = Le32(e + 20);
      r.bitmap_bytes = Le32(e + 24) | (std::uint64_t{Le32(e + 28)} << 32);
    }
  }
  return r;
}

std::optional<VolumeFacts> ReadExFat(const SectorReader& read, std::uint32_t first, const Sector& b) {
  if (b[108] != 9 || b[109] > 16) return std::nullopt;
  VolumeFacts f;
  f.file_system = u"exFAT";
  f.bytes_per_sector = kSector;
  f.sectors_per_cluster = 1u << b[109];
  f.total_clusters = Le32(b.data() + 92);
  f.serial_number = Le32(b.data() + 100);
  const std::uint32_t heap = first + Le32(b.data() + 88);
  // Captures f by reference, so sectors_per_cluster must be set before the first call. Cluster 2
  // is the first in the heap.
  const auto cluster_lba = [&](std::uint32_t c) { return heap + (c - 2) * f.sectors_per_cluster; };
  const auto folder = ReadSectors(read, cluster_lba(Le32(b.data() + 96)), f.sectors_per_cluster);
  if (!folder) return std::nullopt;
  const ExFatRoot root = ScanExFatRoot(*folder);
  f.label = root.label;
  // Rounds up, so 1000 bytes need 2 sectors. With no bitmap entry this is 0, and ReadSectors then
  // returns nullopt.
  const std::uint32_t bitmap_sectors = static_cast<std::uint32_t>((root.bitmap_bytes + kSector - 1) / kSector);
  const auto bitmap = ReadSectors(read, cluster_lba(root.bitmap_cluster), bitmap_sectors);
  // The bitmap must hold a bit for each cluster, or the loop below would index past its end.
  if (root.bitmap_cluster < 2 || !bitmap || bitmap->size() * 8 < f.total_clusters) return std::nullopt;
  // Bit 0 stands for cluster 2, so c is the cluster number less 2: cluster 11 is c = 9, bit 1 of
  // byte 1.
  for (std::uint32_t c = 0; c < f.total_clusters; ++c)
    if (((*bitmap)[c / 8] >> (c % 8) & 1) == 0) ++f.free_clusters;
  return f;
}

}  // namespace

std::optional<VolumeFacts> ReadVolumeFacts(const SectorReader& read, std::uint32_t first,
                                           std::uint32_t sectors) {
  auto boot = ReadSectors(read, first, 1);
  if (!boot) return std::nullopt;
  // A signed sector that is neither kind of boot sector is taken as a partition table, and its
  // first entry is followed once. A second table found there ends in nullopt.
  if (!IsExFatBoot(*boot) && !IsFatBoot(*boot) && (*boot)[510] == 0x55 && (*boot)[511] == 0xAA) {
    const std::uint32_t start = Le32(boot->data() + 0x1BE + 8);
    if ((*boot)[0x1BE + 4] == 0 || start == 0 || start >= sectors) return std::nullopt;
    // The entry's start is relative to the table's sector, so it is added to first. It was checked
    // against sectors beforehand.
    first += start;
    boot = ReadSectors(read, first, 1);
    if (!boot) return std::nullopt;
  }
  if (IsExFatBoot(*boot)) return ReadExFat(read, first, *boot);
  if (IsFatBoot(*boot)) return ReadFat(read, first, *boot);
  return std::nullopt;
}

}  // namespace sim
