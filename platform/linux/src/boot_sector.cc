/*
 * Recognizes the file system on a volume and reports its kind, geometry, serial number, label and
 * free clusters. Both public functions go through Facts, which tries exFAT, NTFS and FAT on the
 * first 512 bytes and then ISO 9660. For the first three, a parser checks the boot sector and
 * fills a layout struct, and a table reader then uses that layout to find the label and count free
 * clusters. The table readers rely on the ranges the parser has checked, so they must not run on a
 * layout whose parser returned none. A table that cannot be read does not undo the recognition:
 * the facts from the boot sector stand and the free count stays unset.
 */
#include "platform/linux/boot_sector.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "platform/text.h"

namespace platform::linuxdev {
namespace {

// Reads of a volume's tables go in pieces of this size; no table is read past
// kMaxTableBytes (a FAT of 16 M clusters, or the bitmap of 512 M clusters).
constexpr std::size_t kPiece = 1 << 20;
constexpr std::uint64_t kMaxTableBytes = 64ull << 20;
constexpr std::size_t kIsoSector = 2048;
// The descriptor search starts at byte 16 * 2048 = 32768 and covers at most 32 sectors, so it ends
// by byte 98304.
constexpr std::size_t kIsoFirstDescriptor = 16;
constexpr std::size_t kIsoMaxDescriptors = 32;

// The Le readers check no bounds: the caller must know that the bytes at `at` are there. Building
// the value byte by byte makes it independent of the host's byte order and alignment.
std::uint16_t Le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
  // Each byte is widened before its shift; a byte promoted to int and shifted by 24 could run into
  // the sign bit.
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint64_t Le64(std::span<const std::uint8_t> b, std::size_t at) {
  return Le32(b, at) | static_cast<std::uint64_t>(Le32(b, at + 4)) << 32;
}
// Unlike the Le readers this checks the length first, so a buffer that is too short simply does
// not match.
bool Same(std::span<const std::uint8_t> b, std::size_t at, std::string_view text) {
  return b.size() >= at + text.size() && std::memcmp(b.data() + at, text.data(), text.size()) == 0;
}
// Needs at least 512 bytes. The signature sits at 510 even when the volume's sectors are larger.
bool Signed55AA(std::span<const std::uint8_t> sector) {
  return sector[510] == 0x55 && sector[511] == 0xAA;
}

// An 8-bit label without its trailing blanks, in the ANSI code page.
std::u16string PaddedLabel(std::span<const std::uint8_t> bytes) {
  std::size_t n = bytes.size();
  while (n > 0 && (bytes[n - 1] == ' ' || bytes[n - 1] == 0)) --n;
  return FromCodePage(std::string_view(reinterpret_cast<const char*>(bytes.data()), n),
                      AnsiCodePage());
}

// UTF-16LE text of at most `chars` units, up to the first 0.
std::u16string Utf16Le(std::span<const std::uint8_t> bytes, std::size_t chars) {
  std::u16string text;
  // The test on 2 * i + 1 asks for both bytes of a unit, so an odd last byte is ignored.
  for (std::size_t i = 0; i < chars && 2 * i + 1 < bytes.size(); ++i) {
    const char16_t c = static_cast<char16_t>(Le16(bytes, 2 * i));
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

// Leaves the label and the free count at their defaults; the table readers fill them in later.
VolumeFacts Made(FileSystemKind kind, const char16_t* name, std::uint32_t serial, std::uint32_t bps,
                 std::uint32_t spc, std::uint64_t clusters) {
  VolumeFacts f;
  f.kind = kind;
  f.file_system = name;
  f.serial = serial;
  f.bytes_per_sector = bps;
  f.sectors_per_cluster = spc;
  f.total_clusters = clusters;
  return f;
}

// The set bits of an allocation bitmap's bytes that start at byte `first` of
// the bitmap, counting only bits below `bits`.
std::uint64_t UsedBits(std::span<const std::uint8_t> piece, std::uint64_t first, std::uint64_t bits) {
  std::uint64_t used = 0;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    std::uint8_t b = piece[i];
    const std::uint64_t first_bit = (first + i) * 8;
    if (first_bit >= bits) break;
    // Bits past the last cluster are padding and may be set; counting them could make the used
    // count exceed the total. With 10 clusters, byte 1 starts at bit 8, so the mask is (1 << 2) -
    // 1 = 3 and only bits 8 and 9 count.
    if (first_bit + 8 > bits) b &= static_cast<std::uint8_t>((1u << (bits - first_bit)) - 1);
    used += static_cast<std::uint64_t>(std::popcount(b));
  }
  return used;
}

// Reads of one volume, bounded by its size.
class Volume {
 public:
  // Keeps a reference to the reader, which must outlive this object.
  Volume(const VolumeReader& read, std::uint64_t bytes) : read_(read), bytes_(bytes) {}
  std::uint64_t bytes() const { return bytes_; }
  bool Read(std::uint64_t offset, std::span<std::uint8_t> out) const {
    // Compared by subtraction because offset + size could wrap for an offset taken from a damaged
    // volume.
    if (offset > bytes_ || out.size() > bytes_ - offset) return false;
    return read_ && read_(offset, out);
  }
  // The buffer is allocated before the range is checked, so callers bound `n` themselves; none
  // here asks for more than 64 KiB.
  std::optional<std::vector<std::uint8_t>> Bytes(std::uint64_t offset, std::size_t n) const {
    std::vector<std::uint8_t> b(n);
    if (!Read(offset, b)) return std::nullopt;
    return b;
  }

 private:
  const VolumeReader& read_;
  const std::uint64_t bytes_;
};

// --- FAT ------------------------------------------------------------------------

struct FatLayout {
  // root_cluster and fsinfo are set for FAT32 only and stay 0 otherwise.
  std::uint32_t bps = 0, spc = 0, reserved = 0, fats = 0, fat_sectors = 0, root_sectors = 0;
  std::uint64_t clusters = 0;
  std::uint32_t root_cluster = 0, fsinfo = 0;
  std::uint64_t first_data = 0;  // sector
};

// FAT has no dependable name in its boot sector, so it is accepted on the jump opcode, the
// signature and fields that agree with each other. The kind follows from the cluster count alone.
std::optional<VolumeFacts> ParseFat(std::span<const std::uint8_t> s, std::uint64_t volume_bytes,
                                    FatLayout& l) {
  if (!Signed55AA(s) || (s[0] != 0xEB && s[0] != 0xE9)) return std::nullopt;
  l.bps = Le16(s, 11);
  l.spc = s[13];
  l.reserved = Le16(s, 14);
  l.fats = s[16];
  const std::uint32_t root_entries = Le16(s, 17);
  const std::uint32_t total16 = Le16(s, 19);
  // A 16-bit count of 0 means that the real one is in the 32-bit field; the same goes for the FAT
  // size below.
  const std::uint32_t total = total16 != 0 ? total16 : Le32(s, 32);
  const std::uint32_t fat16 = Le16(s, 22);
  l.fat_sectors = fat16 != 0 ? fat16 : Le32(s, 36);
  if ((l.bps != 512 && l.bps != 1024 && l.bps != 2048 && l.bps != 4096) || l.spc == 0 ||
      !std::has_single_bit(l.spc) || l.reserved == 0 || l.fats == 0 || l.fat_sectors == 0 ||
      total == 0)
    return std::nullopt;
  if (static_cast<std::uint64_t>(total) * l.bps > volume_bytes) return std::nullopt;
  // Directory entries take 32 bytes, rounded up to whole sectors: 512 entries are 16384 bytes, or
  // 32 sectors of 512. FAT32 has 0 here, as its root directory is a cluster chain.
  l.root_sectors = (root_entries * 32 + l.bps - 1) / l.bps;
  const std::uint64_t meta =
      l.reserved + static_cast<std::uint64_t>(l.fats) * l.fat_sectors + l.root_sectors;
  // Must come before the subtraction below, which would wrap if the tables filled the volume or
  // more.
  if (meta >= total) return std::nullopt;
  l.first_data = meta;
  l.clusters = (total - meta) / l.spc;
  VolumeFacts f;
  f.bytes_per_sector = l.bps;
  f.sectors_per_cluster = l.spc;
  f.total_clusters = l.clusters;
  std::size_t ext = 36;  // the extended boot record of FAT12/16
  // 4084 clusters are still FAT12, 4085 are FAT16, and from 65525 on it is FAT32.
  if (l.clusters < 4085) {
    f.kind = FileSystemKind::kFat12;
  } else if (l.clusters < 65525) {
    f.kind = FileSystemKind::kFat16;
  } else {
    // FAT32 keeps its FAT size in the 32-bit field and has no fixed root area. A non-zero value
    // here would mean that the bytes read below belong to a different layout.
    if (fat16 != 0 || root_entries != 0) return std::nullopt;
    f.kind = FileSystemKind::kFat32;
    l.root_cluster = Le32(s, 44);
    l.fsinfo = Le16(s, 48);
    ext = 64;
  }
  // Each FAT holds an entry for every cluster.
  const std::uint64_t entry_bits = f.kind == FileSystemKind::kFat12 ? 12
                                   : f.kind == FileSystemKind::kFat16 ? 16 : 32;
  // Cluster numbers start at 2, so the FAT holds two entries more than there are clusters. 65525
  // clusters of FAT32 need 65527 * 4 = 262108 bytes, or 512 sectors of 512. This check keeps
  // CountFreeFatEntries inside the first FAT.
  if ((l.clusters + 2) * entry_bits > static_cast<std::uint64_t>(l.fat_sectors) * l.bps * 8)
    return std::nullopt;
  f.file_system = f.kind == FileSystemKind::kFat32 ? u"FAT32" : u"FAT";
  // The mark 0x29, at byte 38 or for FAT32 at 66, says that a serial number and label follow.
  // Without it both keep their defaults.
  if (s[ext + 2] == 0x29) {
    f.serial = Le32(s, ext + 3);
    const std::u16string label = PaddedLabel(s.subspan(ext + 7, 11));
    // "NO NAME" is what formatting tools write for a volume without a label, so it is not reported
    // as one.
    if (label != u"NO NAME") f.label = label;
  }
  return f;
}

// The FAT entry values of clusters 2.. in a FAT's bytes.
std::uint64_t CountFreeFatEntries(const Volume& v, const FatLayout& l, FileSystemKind kind) {
  const std::uint64_t fat_at = static_cast<std::uint64_t>(l.reserved) * l.bps;
  // Twice the entry size, so that FAT12's 1.5 bytes stay a whole number. For 9 clusters of FAT12,
  // `need` is (11 * 3 + 1) / 2 = 17 bytes, which is 16.5 rounded up.
  const std::uint64_t entry_bytes_x2 = kind == FileSystemKind::kFat12 ? 3 : kind == FileSystemKind::kFat16 ? 4 : 8;
  const std::uint64_t need = ((l.clusters + 2) * entry_bytes_x2 + 1) / 2;
  std::uint64_t free = 0;
  std::vector<std::uint8_t> piece;
  std::uint64_t piece_at = 0;
  // Holds one piece of the FAT at a time. The loop below asks for offsets that never go back, so
  // each piece is read once. After a failed read the piece is left full of zeros, which would
  // count as free entries, so callers must stop at the first missing byte.
  auto byte_at = [&](std::uint64_t i) -> std::optional<std::uint8_t> {
    if (piece.empty() || i < piece_at || i >= piece_at + piece.size()) {
      piece_at = i - i % kPiece;
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, need - piece_at));
      piece.assign(n, 0);
      if (!v.Read(fat_at + piece_at, piece)) return std::nullopt;
    }
    return piece[static_cast<std::size_t>(i - piece_at)];
  };
  for (std::uint64_t c = 2; c < l.clusters + 2; ++c) {
    std::uint32_t value = 0;
    if (kind == FileSystemKind::kFat12) {
      // Two FAT12 entries share three bytes. Cluster 2 takes the low 12 bits of bytes 3 and 4;
      // cluster 3 takes the high 12 bits of bytes 4 and 5.
      const std::uint64_t at = c * 3 / 2;
      const auto lo = byte_at(at), hi = byte_at(at + 1);
      if (!lo || !hi) return UINT64_MAX;
      const std::uint32_t pair = *lo | *hi << 8;
      value = (c & 1) ? pair >> 4 : pair & 0xFFF;
    } else {
      const std::uint64_t width = kind == FileSystemKind::kFat16 ? 2 : 4;
      for (std::uint64_t k = 0; k < width; ++k) {
        const auto b = byte_at(c * width + k);
        if (!b) return UINT64_MAX;
        value |= static_cast<std::uint32_t>(*b) << (8 * k);
      }
      // The top four bits of a FAT32 entry are reserved and may be set on a free cluster.
      if (kind == FileSystemKind::kFat32) value &= 0x0FFFFFFF;
    }
    if (value == 0) ++free;
  }
  return free;
}

// The label entry among the first root directory entries, "" when there is
// none; none when they cannot be read.
std::optional<std::u16string> FatRootLabel(const Volume& v, const FatLayout& l, FileSystemKind kind) {
  std::uint64_t at = 0;
  std::size_t n = 0;
  if (kind == FileSystemKind::kFat32) {
    // Also keeps root_cluster - 2 below from wrapping.
    if (l.root_cluster < 2 || l.root_cluster >= l.clusters + 2) return std::nullopt;
    at = (l.first_data + static_cast<std::uint64_t>(l.root_cluster - 2) * l.spc) * l.bps;
    n = static_cast<std::size_t>(l.spc) * l.bps;
  } else {
    at = (l.reserved + static_cast<std::uint64_t>(l.fats) * l.fat_sectors) * l.bps;
    n = static_cast<std::size_t>(l.root_sectors) * l.bps;
  }
  // Limits the search: entries past 64 KiB, or for FAT32 past the root directory's first cluster,
  // are not looked at.
  n = std::min<std::size_t>(n, 64 * 1024);
  const auto dir = v.Bytes(at, n);
  if (!dir) return std::nullopt;
  for (std::size_t e = 0; e + 32 <= dir->size(); e += 32) {
    const std::uint8_t first = (*dir)[e];
    if (first == 0) break;  // the end of the directory
    const std::uint8_t attributes = (*dir)[e + 11];
    // Skips deleted entries (0xE5) and long-name entries. The latter have attributes 0x0F, which
    // includes the label bit 0x08, so testing that bit alone would take them for a label.
    if (first == 0xE5 || attributes == 0x0F || (attributes & 0x08) == 0) continue;
    return PaddedLabel(std::span<const std::uint8_t>(*dir).subspan(e, 11));
  }
  return std::u16string();
}

void ReadFatTables(const Volume& v, const FatLayout& l, VolumeFacts& f) {
  // The root directory's label replaces the boot sector's copy, even with an empty one when no
  // entry is found. The copy stays only when the directory cannot be read.
  if (const auto label = FatRootLabel(v, l, f.kind)) f.label = *label;
  if (f.kind == FileSystemKind::kFat32 && l.fsinfo != 0 && l.fsinfo < l.reserved) {
    if (const auto info = v.Bytes(static_cast<std::uint64_t>(l.fsinfo) * l.bps, 512)) {
      const std::span<const std::uint8_t> s(*info);
      const std::uint32_t count = Le32(s, 488);
      // The stored count saves reading the FAT, but is used only when all three signatures match
      // and it is possible. The value 0xFFFFFFFF, which stands for "unknown", exceeds any cluster
      // count ParseFat accepts and so leads to the full count below.
      if (Le32(s, 0) == 0x41615252 && Le32(s, 484) == 0x61417272 && Le32(s, 508) == 0xAA550000 &&
          count <= l.clusters) {
        f.free_clusters = count;
        return;
      }
    }
  }
  const std::uint64_t fat_bytes = static_cast<std::uint64_t>(l.fat_sectors) * l.bps;
  if (fat_bytes > kMaxTableBytes) return;
  const std::uint64_t free = CountFreeFatEntries(v, l, f.kind);
  if (free != UINT64_MAX) f.free_clusters = free;
}

// --- exFAT ----------------------------------------------------------------------

struct ExFatLayout {
  std::uint32_t bps = 0, spc = 0, fat_offset = 0, heap_offset = 0, root_cluster = 0;
  std::uint64_t clusters = 0;
  std::uint64_t cluster_bytes() const { return static_cast<std::uint64_t>(bps) * spc; }
  // Clusters are numbered from 2, so cluster 2 is the start of the heap; `c` must not be lower.
  std::uint64_t ClusterAt(std::uint32_t c) const {
    return (heap_offset + static_cast<std::uint64_t>(c - 2) * spc) * bps;
  }
};

std::optional<VolumeFacts> ParseExFat(std::span<const std::uint8_t> s, std::uint64_t volume_bytes,
                                      ExFatLayout& l) {
  if (!Same(s, 3, "EXFAT   ") || !Signed55AA(s)) return std::nullopt;
  const std::uint8_t bps_shift = s[108], spc_shift = s[109];
  // Sectors are 512 to 4096 bytes and a cluster at most 2^25 bytes (32 MiB), which also keeps both
  // shifts below in range.
  if (bps_shift < 9 || bps_shift > 12 || spc_shift > 25 - bps_shift) return std::nullopt;
  l.bps = 1u << bps_shift;
  l.spc = 1u << spc_shift;
  const std::uint64_t length = Le64(s, 72);
  l.fat_offset = Le32(s, 80);
  l.heap_offset = Le32(s, 88);
  l.clusters = Le32(s, 92);
  l.root_cluster = Le32(s, 96);
  // Once this passes, every cluster from 2 to clusters + 1 lies inside the volume. The length is
  // compared by division because length * bps could overflow.
  if (length == 0 || length > volume_bytes / l.bps || l.clusters == 0 || l.fat_offset == 0 ||
      l.heap_offset <= l.fat_offset ||
      l.heap_offset + l.clusters * l.spc > length || l.root_cluster < 2 ||
      l.root_cluster >= l.clusters + 2)
    return std::nullopt;
  return Made(FileSystemKind::kExFat, u"exFAT", Le32(s, 100), l.bps, l.spc, l.clusters);
}

// The next cluster of a chain: the FAT's entry, or the next one when the FAT
// does not chain it (a contiguous run).
std::optional<std::uint32_t> NextExFatCluster(const Volume& v, const ExFatLayout& l, std::uint32_t c) {
  std::uint8_t e[4];
  if (!v.Read(static_cast<std::uint64_t>(l.fat_offset) * l.bps + static_cast<std::uint64_t>(c) * 4, e))
    return std::nullopt;
  const std::uint32_t next = Le32(e, 0);
  if (next == 0xFFFFFFFF) return std::nullopt;
  // The number returned here may be one past the last cluster, so the caller checks the range
  // before using it.
  if (next < 2 || next >= l.clusters + 2) return c + 1;
  return next;
}

void ReadExFatTables(const Volume& v, const ExFatLayout& l, VolumeFacts& f) {
  const std::size_t dir_bytes = static_cast<std::size_t>(std::min<std::uint64_t>(l.cluster_bytes(), 64 * 1024));
  const auto dir = v.Bytes(l.ClusterAt(l.root_cluster), dir_bytes);
  if (!dir) return;
  std::optional<std::pair<std::uint32_t, std::uint64_t>> bitmap;
  for (std::size_t e = 0; e + 32 <= dir->size(); e += 32) {
    const std::span<const std::uint8_t> entry = std::span<const std::uint8_t>(*dir).subspan(e, 32);
    if (entry[0] == 0) break;
    // The entry's own character count is capped at the 11 units that its 22 bytes can hold.
    if (entry[0] == 0x83) f.label = Utf16Le(entry.subspan(2, 22), std::min<std::size_t>(entry[1], 11));
    // Bit 0 of the flags marks the bitmap that belongs to a second FAT; only the first FAT's
    // bitmap is taken.
    if (entry[0] == 0x81 && (entry[1] & 1) == 0 && !bitmap)
      bitmap = std::make_pair(Le32(entry, 20), Le64(entry, 24));
  }
  if (!bitmap || bitmap->first < 2 || bitmap->first >= l.clusters + 2) return;
  // One bit per cluster, rounded up to whole bytes: 10 clusters need 2.
  const std::uint64_t need = (l.clusters + 7) / 8;
  if (bitmap->second < need || need > kMaxTableBytes) return;
  std::uint64_t used = 0, done = 0;
  std::uint32_t cluster = bitmap->first;
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(l.cluster_bytes(), kPiece)));
  // `done` counts bitmap bytes across clusters and is what tells UsedBits which clusters a piece
  // describes. It grows with each cluster read, so even a chain that loops back on itself ends.
  while (done < need) {
    if (cluster < 2 || cluster >= l.clusters + 2) return;
    for (std::uint64_t in = 0; in < l.cluster_bytes() && done < need;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>({piece.size(), need - done, l.cluster_bytes() - in}));
      if (!v.Read(l.ClusterAt(cluster) + in, std::span<std::uint8_t>(piece.data(), n))) return;
      used += UsedBits(std::span<const std::uint8_t>(piece.data(), n), done, l.clusters);
      done += n;
      in += n;
    }
    if (done >= need) break;
    const auto next = NextExFatCluster(v, l, cluster);
    if (!next) return;
    cluster = *next;
  }
  f.free_clusters = l.clusters - used;
}

// --- NTFS -----------------------------------------------------------------------

struct NtfsLayout {
  std::uint32_t bps = 0, spc = 0, record_bytes = 0;
  std::uint64_t sectors = 0, mft_lcn = 0;
  std::uint64_t cluster_bytes() const { return static_cast<std::uint64_t>(bps) * spc; }
};

std::optional<VolumeFacts> ParseNtfs(std::span<const std::uint8_t> s, std::uint64_t volume_bytes,
                                     NtfsLayout& l) {
  if (!Same(s, 3, "NTFS    ") || !Signed55AA(s)) return std::nullopt;
  l.bps = Le16(s, 11);
  const std::uint8_t spc = s[13];
  if (l.bps != 512 && l.bps != 1024 && l.bps != 2048 && l.bps != 4096) return std::nullopt;
  // Up to 0x80 the byte is the count itself. Above that it is a negative power of two: 0xF4 is
  // 244, and 256 - 244 = 12 gives 4096 sectors per cluster.
  if (spc == 0 || (spc < 0x80 && !std::has_single_bit(spc)) || (spc > 0x80 && 256 - spc > 16))
    return std::nullopt;
  l.spc = spc <= 0x80 ? spc : 1u << (256 - spc);
  l.sectors = Le64(s, 40);
  l.mft_lcn = Le64(s, 48);
  // A positive value counts clusters per record, and the limit of 8 keeps the product within 32
  // bits. A negative one is a power of two in bytes: -10 gives 1024. Zero is refused by the second
  // branch.
  const auto per_record = static_cast<std::int8_t>(s[64]);
  if (per_record > 0) {
    if (per_record > 8) return std::nullopt;
    l.record_bytes = static_cast<std::uint32_t>(per_record) * l.spc * l.bps;
  } else {
    if (per_record > -9 || per_record < -16) return std::nullopt;
    l.record_bytes = 1u << -per_record;
  }
  // mft_lcn must be below the cluster count, which also refuses a volume smaller than one cluster.
  if (l.sectors == 0 || l.sectors > volume_bytes / l.bps || l.record_bytes > 65536 ||
      l.record_bytes < 512 || l.mft_lcn >= l.sectors / l.spc)
    return std::nullopt;
  return Made(FileSystemKind::kNtfs, u"NTFS", Le32(s, 72), l.bps, l.spc, l.sectors / l.spc);
}

// MFT record `n` with its update sequence undone; none when it is not a whole
// record in use.
std::optional<std::vector<std::uint8_t>> MftRecord(const Volume& v, const NtfsLayout& l, std::uint32_t n) {
  // The record is looked for straight after those before it, without following the MFT's own runs.
  // That suits only the first few records, such as the two read here.
  auto r = v.Bytes(l.mft_lcn * l.cluster_bytes() + static_cast<std::uint64_t>(n) * l.record_bytes,
                   l.record_bytes);
  if (!r || !Same(*r, 0, "FILE") || (Le16(*r, 22) & 1) == 0) return std::nullopt;
  const std::uint16_t usa = Le16(*r, 4), count = Le16(*r, 6);
  // The count includes the check value itself, so a 1024-byte record has 1024 / 512 + 1 = 3.
  if (count != l.record_bytes / 512 + 1 || usa + 2u * count > r->size()) return std::nullopt;
  for (std::uint16_t i = 1; i < count; ++i) {
    const std::size_t end = static_cast<std::size_t>(i) * 512 - 2;
    // On disk, the last two bytes of each 512 are replaced by the check value and their real
    // content is kept in the array. A mismatch means the record was only partly written. The bytes
    // must be put back before attributes are read, as these can span them.
    if ((*r)[end] != (*r)[usa] || (*r)[end + 1] != (*r)[usa + 1]) return std::nullopt;
    (*r)[end] = (*r)[usa + 2 * i];
    (*r)[end + 1] = (*r)[usa + 2 * i + 1];
  }
  return r;
}

// The first attribute of `type` (unnamed) in a record: its bytes.
std::optional<std::span<const std::uint8_t>> Attribute(const std::vector<std::uint8_t>& r, std::uint32_t type) {
  std::size_t at = Le16(r, 20);
  for (int guard = 0; guard < 64 && at + 16 <= r.size(); ++guard) {
    const std::uint32_t t = Le32(r, at);
    if (t == 0xFFFFFFFF) break;
    const std::uint32_t length = Le32(r, at + 4);
    // A length of at least 16 makes each step move forward, and the bound keeps the returned bytes
    // inside the record.
    if (length < 16 || length % 8 != 0 || at + length > r.size()) break;
    // A name length of 0 picks the main stream; a named stream of the same type is passed over.
    if (t == type && r[at + 9] == 0) return std::span<const std::uint8_t>(r).subspan(at, length);
    at += length;
  }
  return std::nullopt;
}

std::optional<std::span<const std::uint8_t>> ResidentValue(std::span<const std::uint8_t> a) {
  if (a.size() < 24 || a[8] != 0) return std::nullopt;
  const std::uint32_t length = Le32(a, 16);
  const std::uint16_t offset = Le16(a, 20);
  if (offset > a.size() || length > a.size() - offset) return std::nullopt;
  return a.subspan(offset, length);
}

// The runs (first cluster, clusters) of a non-resident attribute.
std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>> Runs(std::span<const std::uint8_t> a,
                                                                         std::uint64_t clusters) {
  if (a.size() < 64 || a[8] != 1) return std::nullopt;
  std::size_t at = Le16(a, 32);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
  std::int64_t lcn = 0;
  while (at < a.size() && a[at] != 0 && runs.size() < 4096) {
    // The low half of the header byte gives the size of the length field, the high half that of
    // the offset. The bytes 21 18 34 56 mean a length of 0x18 = 24 clusters at offset 0x5634 =
    // 22068.
    const unsigned length_bytes = a[at] & 0x0F, offset_bytes = a[at] >> 4;
    if (length_bytes == 0 || length_bytes > 8 || offset_bytes > 8 ||
        at + 1 + length_bytes + offset_bytes > a.size())
      return std::nullopt;
    std::uint64_t length = 0;
    for (unsigned i = 0; i < length_bytes; ++i) length |= static_cast<std::uint64_t>(a[at + 1 + i]) << (8 * i);
    if (offset_bytes == 0) return std::nullopt;  // a sparse run: no bitmap has one
    std::uint64_t raw = 0;
    for (unsigned i = 0; i < offset_bytes; ++i)
      raw |= static_cast<std::uint64_t>(a[at + 1 + length_bytes + i]) << (8 * i);
    // Offsets are signed and relative to the previous run, so a short one is sign-extended. After
    // a run at 22068, the offset byte F0 becomes -16 and the next run starts at 22052. Eight bytes
    // need no extension, and a shift by 64 would be undefined.
    if (offset_bytes < 8 && (raw >> (8 * offset_bytes - 1) & 1)) raw |= ~0ull << (8 * offset_bytes);
    lcn += static_cast<std::int64_t>(raw);
    // Keeps each run inside the volume, so that the byte offsets computed from it in
    // ReadNtfsTables cannot overflow.
    if (lcn < 0 || static_cast<std::uint64_t>(lcn) >= clusters || length > clusters - static_cast<std::uint64_t>(lcn))
      return std::nullopt;
    runs.emplace_back(static_cast<std::uint64_t>(lcn), length);
    at += 1 + length_bytes + offset_bytes;
  }
  return runs;
}

void ReadNtfsTables(const Volume& v, const NtfsLayout& l, VolumeFacts& f) {
  constexpr std::uint32_t kVolumeRecord = 3, kBitmapRecord = 6;
  constexpr std::uint32_t kVolumeName = 0x60, kData = 0x80;
  // The label is read independently: when this fails, the free count is still attempted.
  if (const auto r = MftRecord(v, l, kVolumeRecord))
    if (const auto a = Attribute(*r, kVolumeName))
      if (const auto value = ResidentValue(*a)) f.label = Utf16Le(*value, value->size() / 2);
  const auto r = MftRecord(v, l, kBitmapRecord);
  if (!r) return;
  const auto a = Attribute(*r, kData);
  if (!a) return;
  const auto runs = Runs(*a, f.total_clusters);
  const std::uint64_t need = (f.total_clusters + 7) / 8;
  if (!runs || need > kMaxTableBytes) return;
  std::uint64_t used = 0, done = 0;
  std::vector<std::uint8_t> piece(kPiece);
  for (const auto& [lcn, length] : *runs) {
    for (std::uint64_t in = 0; in < length * l.cluster_bytes() && done < need;) {
      const std::size_t n = static_cast<std::size_t>(
          std::min<std::uint64_t>({piece.size(), need - done, length * l.cluster_bytes() - in}));
      if (!v.Read(lcn * l.cluster_bytes() + in, std::span<std::uint8_t>(piece.data(), n))) return;
      used += UsedBits(std::span<const std::uint8_t>(piece.data(), n), done, f.total_clusters);
      done += n;
      in += n;
    }
  }
  // Runs that end before the whole bitmap is read give no count, since the missing clusters would
  // look free.
  if (done == need) f.free_clusters = f.total_clusters - used;
}

// --- ISO 9660 -------------------------------------------------------------------

// The system's serial number of a CD-ROM: the descriptor's bytes summed in four
// lanes, byte i into lane 3 - i % 4 of the number.
std::uint32_t DescriptorSerial(std::span<const std::uint8_t> d) {
  std::uint8_t lanes[4] = {};
  // Each lane wraps at 256 without carrying into the next. Byte 0 goes to lane 3, the top byte of
  // the number: the bytes 01 43 44 30 alone would give 0x01434430.
  for (std::size_t i = 0; i < kIsoSector; ++i) lanes[3 - i % 4] = static_cast<std::uint8_t>(lanes[3 - i % 4] + d[i]);
  return Le32(lanes, 0);
}

// These three escape sequences mark a supplementary descriptor whose text is 16-bit; other
// supplementary descriptors are ignored.
bool Joliet(std::span<const std::uint8_t> d) {
  return d[88] == '%' && d[89] == '/' && (d[90] == '@' || d[90] == 'C' || d[90] == 'E');
}

std::optional<VolumeFacts> ParseIso(const Volume& v) {
  std::optional<std::vector<std::uint8_t>> primary, joliet;
  for (std::size_t i = 0; i < kIsoMaxDescriptors; ++i) {
    auto d = v.Bytes((kIsoFirstDescriptor + i) * kIsoSector, kIsoSector);
    // The first sector that is no descriptor ends the search, and what was found before it still
    // counts.
    if (!d || !Same(*d, 1, "CD001") || (*d)[6] != 1) break;
    const std::uint8_t type = (*d)[0];
    if (type == 255) break;
    if (type == 1 && !primary) primary = std::move(d);
    else if (type == 2 && !joliet && Joliet(*d)) joliet = std::move(d);
  }
  if (!primary) return std::nullopt;
  const std::span<const std::uint8_t> p(*primary);
  // ISO 9660 stores these numbers in both byte orders, little-endian first, so the first half is
  // read.
  const std::uint16_t block = Le16(p, 128);
  const std::uint32_t blocks = Le32(p, 80);
  if ((block != 512 && block != 1024 && block != 2048) || blocks == 0 ||
      static_cast<std::uint64_t>(blocks) * block > v.bytes())
    return std::nullopt;
  VolumeFacts f;
  f.kind = FileSystemKind::kIso9660;
  f.file_system = u"CDFS";
  f.bytes_per_sector = block;
  f.sectors_per_cluster = 1;
  f.total_clusters = blocks;
  // The medium is full by definition, so this is known without reading tables and is set for
  // ParseBootSector too.
  f.free_clusters = 0;
  if (joliet) {
    const std::span<const std::uint8_t> j(*joliet);
    std::u16string label;
    for (std::size_t i = 0; i < 16; ++i) {
      // Joliet text is big-endian, so Utf16Le cannot be used here.
      const char16_t c = static_cast<char16_t>(j[40 + 2 * i] << 8 | j[41 + 2 * i]);
      if (c == 0) break;
      label.push_back(c);
    }
    while (!label.empty() && label.back() == u' ') label.pop_back();
    f.label = label;
    // The serial number is summed over the same descriptor that gave the label, so a disc with a
    // Joliet descriptor gets a different number than its primary one would give.
    f.serial = DescriptorSerial(j);
  } else {
    f.label = PaddedLabel(p.subspan(40, 32));
    f.serial = DescriptorSerial(p);
  }
  return f;
}

// exFAT and NTFS are tried first because they carry their names, while FAT is judged only by
// plausible fields. A volume whose first 512 bytes cannot be read still goes on to ParseIso, which
// then finds no descriptor unless its own reads succeed.
std::optional<VolumeFacts> Facts(const Volume& v, bool tables) {
  std::uint8_t first[512];
  if (v.Read(0, first)) {
    const std::span<const std::uint8_t> s(first);
    ExFatLayout e;
    if (auto f = ParseExFat(s, v.bytes(), e)) {
      if (tables) ReadExFatTables(v, e, *f);
      return f;
    }
    NtfsLayout n;
    if (auto f = ParseNtfs(s, v.bytes(), n)) {
      if (tables) ReadNtfsTables(v, n, *f);
      return f;
    }
    FatLayout l;
    if (auto f = ParseFat(s, v.bytes(), l)) {
      if (tables) ReadFatTables(v, l, *f);
      return f;
    }
  }
  return ParseIso(v);
}

}  // namespace

std::optional<VolumeFacts> ReadVolumeFacts(const VolumeReader& read, std::uint64_t volume_bytes) {
  return Facts(Volume(read, volume_bytes), true);
}

// Works on bytes already in memory: a read past them fails, while `volume_bytes` is still the size
// the fields are checked against. A boot sector needs the first 512 bytes; an ISO 9660 volume is
// recognized only if they reach the end of sector 16, at byte 34816.
std::optional<VolumeFacts> ParseBootSector(std::span<const std::uint8_t> first_bytes,
                                           std::uint64_t volume_bytes) {
  const VolumeReader read = [first_bytes](std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset > first_bytes.size() || out.size() > first_bytes.size() - offset) return false;
    std::memcpy(out.data(), first_bytes.data() + offset, out.size());
    return true;
  };
  return Facts(Volume(read, volume_bytes), false);
}

}  // namespace platform::linuxdev
