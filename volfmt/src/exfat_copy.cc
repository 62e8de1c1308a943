/*
 * Opens a freshly formatted exFAT volume for copying, hands out its clusters and writes the
 * changed tables back at the end. Open reads boot sector, FAT, root directory and bitmap, and
 * compares each with the formatter's bytes before using it. From then on the FAT and bitmap change
 * only in memory, while Finish brings them to every copy on the drive. Open must have returned 0
 * before items are copied, because cluster addresses, buffers and the root's state come from it;
 * Finish comes last.
 */
#include "exfat_copy.h"

#include <algorithm>
#include <cstring>

#include "bytes.h"
#include "exfat_dir.h"
#include "trace.h"

namespace volfmt {
namespace {

// Rounds up to whole sectors: 513 gives 1024, 512 stays 512 and 0 stays 0.
std::size_t RoundToSectors(std::uint64_t bytes) { return static_cast<std::size_t>((bytes + 511) / 512 * 512); }

// Puts the layout into the form the parsed boot sector has, so that Open can compare all fields
// with one ==.
ExFatVolumeState StateOf(const ExFatLayout& l) {
  ExFatVolumeState v;
  v.volume_sectors = l.volume_sectors;
  v.sectors_per_cluster = l.sectors_per_cluster;
  v.fat_offset = l.fat_offset;
  v.fat_length = l.fat_length;
  v.heap_offset = l.heap_offset;
  v.cluster_count = l.cluster_count;
  v.root_cluster = l.root_cluster;
  v.fat_count = l.fat_count;
  return v;
}

int VerifyFailed() {
  Trace(u"Verify fail. Abort all operations\n");
  return -5;
}

}  // namespace

// Leaves `out` untouched unless every check passes. A FAT sector holds 128 entries and two entries
// precede the first cluster, so 1000 clusters need 1002 entries: 8 sectors (1024) pass, 7 (896)
// fail.
bool ParseExFatBootSector(const std::uint8_t* b, ExFatVolumeState* out) {
  // Bytes 108 and 109 are powers of two: 9 means 512-byte sectors, the only size handled here, and
  // the limit of 16 keeps the shift below within 32 bits.
  if (std::memcmp(b + 3, "EXFAT   ", 8) != 0 || b[108] != 9 || b[109] > 16 || b[110] == 0 ||
      b[110] > 2)
    return false;
  ExFatVolumeState v;
  v.volume_sectors = GetLe64(b + 72);
  v.fat_offset = GetLe32(b + 80);
  v.fat_length = GetLe32(b + 84);
  v.heap_offset = GetLe32(b + 88);
  v.cluster_count = GetLe32(b + 92);
  v.root_cluster = GetLe32(b + 96);
  v.sectors_per_cluster = 1u << b[109];
  v.fat_count = b[110];
  if (v.root_cluster < 2 || v.root_cluster > v.cluster_count + 1 ||
      std::uint64_t{v.fat_length} * 128 < std::uint64_t{v.cluster_count} + 2)
    return false;
  *out = v;
  return true;
}

ExFatCopier::ExFatCopier(const FormatEnv& env, const RawDevice& dev, std::uint64_t volume_first,
                         const LocalTime& now, const ExFatWritten& written)
    : env_(env), dev_(dev), first_(volume_first), now_(now), written_(written) {}

// Clusters count from 2, the first one of the heap: with 8 sectors per cluster, cluster 5 starts
// 24 sectors into the heap. Numbers below 2 would wrap around, so callers must not pass them.
std::uint64_t ExFatCopier::ClusterLba(std::uint32_t cluster) const {
  return first_ + vol_.heap_offset + std::uint64_t{cluster - 2} * vol_.sectors_per_cluster;
}

// Reads in steps of at most 64 KB: 66048 bytes become one read of 65536 at `lba` and one of 512 at
// `lba` + 128. A failure of any step counts as -1, whatever the device returned.
int ExFatCopier::ReadRegion(std::uint64_t lba, std::uint8_t* data, std::size_t bytes) {
  for (std::size_t done = 0; done < bytes; done += 65536) {
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(65536, bytes - done));
    if (dev_.Read(lba + done / 512, data + done, n) != 0) return -1;
  }
  return 0;
}

// Reads `data.size()` bytes at `lba`: 0, -1 when the read fails, -5 when they are not
// `written` followed by zeros.
int ExFatCopier::ReadBack(std::uint64_t lba, std::vector<std::uint8_t>& data,
                          std::span<const std::uint8_t> written) {
  if (ReadRegion(lba, data.data(), data.size()) != 0) return -1;
  return SameAsWritten(data, written) ? 0 : VerifyFailed();
}

// Every size and cluster the copier goes by is the formatter's: the buffers are
// those of the volume's own structures and no access leaves the volume.
int ExFatCopier::Open() {
  std::vector<std::uint8_t> boot(512);
  if (int rc = ReadBack(first_, boot, written_.boot); rc != 0) {
    if (rc == -1) Trace(u"Cannot read the boot sector of the new volume\n");
    return rc;
  }
  // Equality with the layout matters beyond the parse: the buffer sizes and addresses below are
  // computed from `vol_`.
  if (!ParseExFatBootSector(boot.data(), &vol_) || !(vol_ == StateOf(written_.layout)))
    return VerifyFailed();
  const std::size_t cluster_bytes = std::size_t{vol_.sectors_per_cluster} * 512;
  if (!AllocateBuffer(env_, transfer_, kExFatTransferClusters * cluster_bytes) ||
      !AllocateBuffer(env_, fat_.bytes(), std::size_t{vol_.fat_length} * 512)) {
    Trace(u"Unable to allocate buffer for copy\n");
    return -2;
  }
  // Only the first FAT is read. The buffer covers its whole length, so the part behind the
  // formatter's bytes must read back as zeros.
  if (int rc = ReadBack(first_ + vol_.fat_offset, fat_.bytes(), written_.fat); rc != 0) {
    if (rc == -1) Trace(u"Read FAT error\n");
    return rc;
  }
  // Memory and drive agree at this point, so nothing is waiting to be written yet.
  fat_.ResetDirty();
  return FindRoot();
}

// The root's first cluster: its first free entry and the allocation bitmaps.
int ExFatCopier::FindRoot() {
  std::vector<std::uint8_t> root(std::size_t{vol_.sectors_per_cluster} * 512);
  if (int rc = ReadBack(ClusterLba(vol_.root_cluster), root, written_.root); rc != 0) return rc;
  root_ = Dir{};
  root_.clusters = {vol_.root_cluster};
  root_.contiguous = false;  // the root is always followed through the FAT
  // Assumes a full cluster until the scan meets a free entry; 4096 bytes make 128 entries.
  root_.used = static_cast<std::uint32_t>(root.size() / 32);
  std::uint64_t bitmap_bytes = 0;
  bitmap_clusters_.assign(vol_.fat_count, 0);
  for (std::uint32_t i = 0; i < root.size() / 32; ++i) {
    const std::uint8_t* e = &root[i * 32];
    // A clear top bit marks an entry not in use; new entry sets are appended from the first such
    // entry.
    if ((e[0] & 0x80) == 0) {
      root_.used = i;
      break;
    }
    // Bit 0 of the flags says which bitmap the entry describes. An entry for a second bitmap is
    // passed over when the volume has one FAT, which keeps the index in range.
    if (e[0] == 0x81 && (e[1] & 1) < vol_.fat_count) {
      bitmap_clusters_[e[1] & 1] = GetLe32(e + 20);
      bitmap_bytes = GetLe64(e + 24);
    }
  }
  // The vector was filled with 0, so a value below 2 also means that no entry was found.
  if (bitmap_clusters_[0] < 2) {
    Trace(u"exfat_access: cannot find dir entry of allocation bitmap\n");
    return -3;
  }
  const ExFatLayout& layout = written_.layout;
  for (std::uint32_t i = 0; i < vol_.fat_count; ++i)
    if (bitmap_clusters_[i] != layout.BitmapCluster(i)) return VerifyFailed();
  if (bitmap_bytes != layout.bitmap_bytes) return VerifyFailed();
  if (!AllocateBuffer(env_, bitmap_.bytes(), RoundToSectors(bitmap_bytes))) return -2;
  if (int rc = ReadBack(ClusterLba(bitmap_clusters_[0]), bitmap_.bytes(), written_.bitmap); rc != 0)
    return rc;
  bitmap_.ResetDirty();
  return 0;
}

// Cluster 12 is bit 10, that is bit 2 of byte 1. The cluster must lie between 2 and the cluster
// count + 1.
bool ExFatCopier::IsUsed(std::uint32_t cluster) const {
  const std::uint32_t bit = cluster - 2;
  return (bitmap_.bytes()[bit / 8] >> (bit % 8)) & 1;
}

// The first run of `count` clear bits of the bitmap.
bool ExFatCopier::FindFreeRun(std::uint32_t count, std::uint32_t* first) const {
  // Nothing is reserved here: until ChainClusters marks the run, a second call finds the same one.
  // With a search from 10, cluster 11 used and `count` 2, the run restarts at 12 and is complete
  // at 13, so `first` becomes 12. `count` must be at least 1.
  const std::uint32_t last = vol_.cluster_count + 1;
  std::uint32_t run = 0;
  for (std::uint32_t n = next_free_; n <= last; ++n) {
    run = IsUsed(n) ? 0 : run + 1;
    if (run == count) {
      *first = n + 1 - count;
      return true;
    }
  }
  return false;
}

// Three clusters from 5 are linked 5 to 6 and 6 to 7, and 7 gets the end mark. FAT entry and
// bitmap bit change together, so the two tables agree.
void ExFatCopier::ChainClusters(std::uint32_t first, std::uint32_t count) {
  for (std::uint32_t n = first; n < first + count; ++n) {
    PutLe32(fat_.bytes().data() + 4 * std::size_t{n}, n + 1 == first + count ? 0xFFFFFFFF : n + 1);
    fat_.MarkDirty(4 * std::size_t{n}, 4);
    const std::uint32_t bit = n - 2;
    bitmap_.bytes()[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    bitmap_.MarkDirty(bit / 8);
  }
  // No free cluster ever lies below `next_free_`. A run found behind a gap leaves it in place, so
  // that smaller items can still fill the gap.
  if (first == next_free_) next_free_ = first + count;
}

// Meant to run once: it compares both boot sectors with the formatter's bytes, and byte 112 may
// differ after the first call.
int ExFatCopier::Finish() {
  // Each changed sector goes to every FAT and every allocation bitmap alike.
  auto flush = [&](SectorTable& table, auto lba_of_copy) {
    return table.Flush(128, [&](std::uint32_t s, std::uint32_t n) {
      for (std::uint32_t i = 0; i < vol_.fat_count; ++i) {
        const std::uint64_t base = lba_of_copy(i);
        if (base == 0) continue;
        if (int rc = dev_.Write(base + s, table.bytes().data() + std::size_t{s} * 512, n * 512); rc)
          return rc;
      }
      return 0;
    });
  };
  const auto fat_lba = [&](std::uint32_t i) {
    return first_ + vol_.fat_offset + std::uint64_t{i} * vol_.fat_length;
  };
  const auto map_lba = [&](std::uint32_t i) {
    return bitmap_clusters_[i] >= 2 ? ClusterLba(bitmap_clusters_[i]) : 0;
  };
  // The FATs go first; if one fails, the bitmaps are not written.
  if (flush(fat_, fat_lba) != 0 || flush(bitmap_, map_lba) != 0) {
    Trace(u"Write FAT error\n");
    return -1;
  }
  std::uint64_t used = 0;
  for (std::uint32_t n = 2; n <= vol_.cluster_count + 1; ++n) used += IsUsed(n);
  std::vector<std::uint8_t> sector(512);
  // The second boot sector is the backup, 12 sectors on. The boot checksum leaves byte 112 out, so
  // its sector needs no update. The percentage is rounded down: 259 of 1000 clusters give 25.
  for (std::uint64_t boot : {first_, first_ + 12}) {
    if (int rc = ReadBack(boot, sector, written_.boot); rc != 0) return rc;
    sector[112] = static_cast<std::uint8_t>(used * 100 / vol_.cluster_count);
    if (dev_.Write(boot, sector.data(), 512) != 0) return -1;
  }
  return 0;
}

int ExFatCopier::exfat_access(const HostNode& item) { return CopyNode(item, root_); }

// MakeExFatDir calls back here for each child, so the recursion goes as deep as the host folders
// do.
int ExFatCopier::CopyNode(const HostNode& node, Dir& parent) {
  return node.is_dir ? MakeExFatDir(node, parent) : CopyFileToExFat(node, parent);
}

}  // namespace volfmt
