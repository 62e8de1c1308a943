/*
 * Copies host files and directories onto a freshly formatted FAT volume, working on an in-memory
 * copy of the first FAT. Open must succeed first: it compares the boot sector, FAT and root with
 * what the formatter wrote, sizes the buffers and finds the first free root slot. Chains are then
 * allocated in memory, and FlushFat carries the changes to each FAT on the volume. RefreshFsInfo
 * reloads the FAT from the volume, so changes have to be flushed before it runs.
 */
#include "fat_copy.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bytes.h"
#include "fat_boot.h"
#include "trace.h"
#include "volfmt/volfmt.h"

namespace volfmt {

namespace {

// Gives the state the layout should lead to. Open compares it with the result of
// ParseFatBootSector, so both must fill the same fields by the same rules.
FatVolumeState StateOf(const FatLayout& l, std::uint32_t sectors) {
  FatVolumeState v;
  v.fat_bits = l.fat_bits;
  v.sectors_per_cluster = l.sectors_per_cluster;
  v.fat_count = l.fat_count;
  v.reserved = l.reserved;
  v.fat_size = l.fat_size;
  v.root_entries = l.root_entries;
  v.first_root_sector = l.reserved + l.fat_count * l.fat_size;
  v.first_data = l.first_data;
  v.cluster_count = (sectors - l.first_data) / l.sectors_per_cluster;
  v.end_marker = l.fat_bits == 12 ? 0xFFF : l.fat_bits == 16 ? 0xFFFF : 0x0FFFFFFF;
  if (l.fat_bits == 32) {
    v.root_cluster = kFat32RootCluster;
    v.fsinfo_sector = FsInfoSectorOf(l);
    v.backup_boot = BackupBootSectorOf(l);
  }
  return v;
}

int VerifyFailed() {
  Trace(u"Verify fail. Abort all operations\n");
  return -5;
}

}  // namespace

bool ParseFatBootSector(const std::uint8_t* b, FatVolumeState* out) {
  FatVolumeState v;
  // Zero sectors per cluster would later be a divisor, and a volume without a FAT or reserved
  // sectors cannot be addressed.
  if (GetLe16(b + 11) != 512 || b[13] == 0 || b[16] == 0 || GetLe16(b + 14) == 0) return false;
  v.sectors_per_cluster = b[13];
  v.reserved = GetLe16(b + 14);
  v.fat_count = b[16];
  v.root_entries = GetLe16(b + 17);
  const std::uint32_t total = GetLe16(b + 19) != 0 ? GetLe16(b + 19) : GetLe32(b + 32);
  v.fat_size = GetLe16(b + 22) != 0 ? GetLe16(b + 22) : GetLe32(b + 36);
  // Rounded up to whole sectors: 512 entries take 32 sectors, and the 0 entries of FAT32 take
  // none.
  const std::uint32_t root_sectors = (v.root_entries * 32 + 511) / 512;
  v.first_root_sector = v.reserved + v.fat_count * v.fat_size;
  v.first_data = v.first_root_sector + root_sectors;
  // Also keeps the subtraction below from wrapping round.
  if (v.fat_size == 0 || v.first_data >= total) return false;
  v.cluster_count = (total - v.first_data) / v.sectors_per_cluster;
  // The cluster count alone decides the width, not the type text: 4084 is still FAT12, 4085 to
  // 65524 is FAT16, and 65525 is FAT32.
  v.fat_bits = v.cluster_count <= 4084 ? 12 : v.cluster_count > 65524 ? 32 : 16;
  v.end_marker = v.fat_bits == 12 ? 0xFFF : v.fat_bits == 16 ? 0xFFFF : 0x0FFFFFFF;
  if (v.fat_bits == 32) {
    v.root_cluster = GetLe32(b + 44);
    v.fsinfo_sector = GetLe16(b + 48);
    v.backup_boot = GetLe16(b + 50);
    if (v.root_cluster < 2 || v.root_cluster > v.cluster_count + 1) return false;
  }
  // Each cluster needs an entry besides the two reserved ones, so FatEntry stays inside the buffer
  // for valid numbers. One FAT12 sector has 4096 / 12 = 341 entries, enough for 339 clusters.
  const std::uint64_t entries_in_fat = std::uint64_t{v.fat_size} * 512 * 8 / v.fat_bits;
  if (entries_in_fat < std::uint64_t{v.cluster_count} + 2) return false;
  *out = v;
  return true;
}

// Does no I/O; the volume state, the buffers and the root are set up by Open.
FatCopier::FatCopier(const FormatEnv& env, const RawDevice& dev, std::uint64_t volume_first,
                     const LocalTime& now, const FatWritten& written)
    : env_(env), dev_(dev), first_(volume_first), now_(now), written_(written) {}

// Every size and cluster the copier goes by is the formatter's: the buffers are
// those of the volume's own structures and no access leaves the volume.
int FatCopier::Open() {
  std::uint8_t boot[512];
  if (dev_.Read(first_, boot, 512) != 0) {
    Trace(u"Cannot read the boot sector of the new volume\n");
    return -1;
  }
  // The order matters: vol_ is filled by the parse and only then compared with the expected state.
  if (!SameAsWritten(boot, written_.boot) || !ParseFatBootSector(boot, &vol_) ||
      !(vol_ == StateOf(written_.layout, written_.sectors)))
    return VerifyFailed();
  const std::size_t cluster_bytes = std::size_t{vol_.sectors_per_cluster} * 512;
  if (!AllocateBuffer(env_, fat_.bytes(), std::size_t{vol_.fat_size} * 512) ||
      !AllocateBuffer(env_, transfer_, kFatTransferClusters * cluster_bytes) ||
      !AllocateBuffer(env_, check_, kFatTransferClusters * cluster_bytes)) {
    Trace(u"Unable to allocate buffer for copy\n");
    return -2;
  }
  Trace(u"File access buffer = 0x%x bytes\n", transfer_.size());
  // The FAT has to be loaded before ScanRoot, which follows the FAT32 root chain through FatEntry.
  if (int rc = ReadFat(); rc != 0) return rc;
  if (!SameAsWritten(fat_.bytes(), written_.first_fat)) return VerifyFailed();
  return ScanRoot();
}

int FatCopier::ReadFat() {
  // Reads at most 64 KB at a time; a FAT of 300 sectors takes reads of 128, 128 and 44.
  for (std::uint32_t s = 0; s < vol_.fat_size; s += 128) {
    const std::uint32_t n = std::min<std::uint32_t>(128, vol_.fat_size - s);
    if (dev_.Read(first_ + vol_.reserved + s, fat_.bytes().data() + std::size_t{s} * 512, n * 512)) {
      Trace(u"Read FAT error\n");
      return -1;
    }
  }
  // The buffer now equals the volume, so nothing is left to flush; changes not yet flushed are
  // gone.
  fat_.ResetDirty();
  return 0;
}

// Counted from the first FAT as it is on the volume, so that a copy that stopped
// half-way still leaves a true count.
int FatCopier::RefreshFsInfo(bool verify) {
  if (vol_.fat_bits != 32 || vol_.fsinfo_sector == 0) return 0;
  if (int rc = ReadFat(); rc != 0) return rc;
  // next_free stays 0xFFFFFFFF when no cluster is free.
  std::uint32_t free_count = 0, next_free = 0xFFFFFFFF;
  for (std::uint32_t n = 2; n <= vol_.cluster_count + 1; ++n) {
    if (FatEntry(n) != 0) continue;
    ++free_count;
    next_free = std::min(next_free, n);
  }
  std::uint8_t sector[512];
  BuildFsInfo(sector, free_count, next_free);
  // The second copy follows the backup boot sector, so FSInfo at 1 and a backup at 6 mean writes
  // to 1 and 7. A 0 stands for a copy that does not exist.
  for (std::uint32_t at : {vol_.fsinfo_sector, vol_.backup_boot ? vol_.backup_boot + 1 : 0u}) {
    if (at == 0) continue;
    if (int rc = WriteChecked(first_ + at, sector, 512, verify, u"verify FSInfo fail!\n"); rc != 0)
      return rc;
  }
  return 0;
}

// The root's clusters (FAT32) and the slot of its end marker.
int FatCopier::ScanRoot() {
  root_ = Dir{};
  std::uint32_t slots = 0;
  if (vol_.fat_bits != 32) {
    root_.fixed_root = true;
    slots = vol_.root_entries;
  } else {
    // The end marker lies above the last cluster number and so ends the loop.
    for (std::uint32_t c = vol_.root_cluster; c >= 2 && c <= vol_.cluster_count + 1;
         c = FatEntry(c)) {
      root_.clusters.push_back(c);
      // The cap on slots also stops a chain that loops back on itself.
      if (root_.clusters.size() * vol_.sectors_per_cluster * 16 >= kFatMaxDirSlots) break;
    }
    slots = static_cast<std::uint32_t>(root_.clusters.size()) * vol_.sectors_per_cluster * 16;
  }
  std::uint8_t sector[512];
  for (std::uint32_t slot = 0; slot < slots; slot += 16) {
    if (dev_.Read(SlotSector(root_, slot), sector, 512) != 0) return -1;
    // The recorded root may be shorter than the one on the volume, so start and length are clamped
    // to keep subspan in range.
    const std::size_t at = std::min<std::size_t>(std::size_t{slot} * 32, written_.root.size());
    const auto written = written_.root.subspan(at, std::min<std::size_t>(512, written_.root.size() - at));
    if (!SameAsWritten(sector, written)) return VerifyFailed();
    for (std::uint32_t i = 0; i < 16 && slot + i < slots; ++i) {
      // A first byte of 0 marks the end of the directory. A zero at i = 1 in the sector of slot 16
      // sets used to 17, the next slot to fill.
      if (sector[i * 32] == 0) {
        root_.used = slot + i;
        return 0;
      }
    }
  }
  root_.used = slots;
  return 0;
}

std::uint64_t FatCopier::ClusterLba(std::uint32_t cluster) const {
  // Data clusters are numbered from 2, so a smaller number would wrap round here.
  return first_ + vol_.first_data + std::uint64_t{cluster - 2} * vol_.sectors_per_cluster;
}

std::uint64_t FatCopier::SlotSector(const Dir& dir, std::uint32_t slot) const {
  if (dir.fixed_root) return first_ + vol_.first_root_sector + slot / 16;
  const std::uint32_t per_cluster = vol_.sectors_per_cluster * 16;
  // With 8 sectors per cluster there are 128 slots in each, so slot 200 is in the second cluster,
  // sector 72 / 16 = 4.
  return ClusterLba(dir.clusters[slot / per_cluster]) + (slot % per_cluster) / 16;
}

std::uint32_t FatCopier::FatEntry(std::uint32_t n) const {
  const std::uint8_t* f = fat_.bytes().data();
  if (vol_.fat_bits == 12) {
    // FAT12 entries take one and a half bytes. Entry 5 starts in the middle of byte 7, so it is
    // the upper 12 bits of the word read there.
    const std::uint32_t v = GetLe16(f + n + n / 2);
    return (n & 1) ? v >> 4 : v & 0xFFF;
  }
  return vol_.fat_bits == 16 ? GetLe16(f + 2 * n) : GetLe32(f + 4 * n) & 0x0FFFFFFF;
}

void FatCopier::SetFatEntry(std::uint32_t n, std::uint32_t value) {
  std::uint8_t* f = fat_.bytes().data();
  if (vol_.fat_bits == 12) {
    const std::size_t at = n + n / 2;
    const std::uint32_t old = GetLe16(f + at);
    // The spare four bits of the word belong to the neighbouring entry and must survive.
    PutLe16(f + at, (n & 1) ? (old & 0x000F) | (value << 4) : (old & 0xF000) | (value & 0xFFF));
    // Both bytes are marked because an entry can straddle two sectors: entry 341 occupies bytes
    // 511 and 512.
    fat_.MarkDirty(at, 2);
  } else if (vol_.fat_bits == 16) {
    PutLe16(f + 2 * n, value);
    fat_.MarkDirty(2 * n, 2);
  } else {
    // The top four bits of a FAT32 entry are reserved and are kept as found.
    PutLe32(f + 4 * n, (GetLe32(f + 4 * n) & 0xF0000000) | (value & 0x0FFFFFFF));
    fat_.MarkDirty(4 * n, 4);
  }
}

// First fit: each free entry found from the start of the FAT joins the chain.
int FatCopier::AllocateChain(std::uint32_t count, std::vector<std::uint32_t>* chain) {
  chain->clear();
  const std::uint32_t last = vol_.cluster_count + 1;
  // The search resumes at next_free_, so entries below it are not looked at again.
  for (std::uint32_t n = next_free_; n <= last && chain->size() < count; ++n)
    if (FatEntry(n) == 0) chain->push_back(n);
  // A shortage is found before the first entry is changed, so a failed call leaves the FAT as it
  // was.
  if (chain->size() < count) {
    Trace(u"No free cluster left on the volume\n");
    return -1;
  }
  // Links each cluster to the next: free clusters 5, 6 and 9 become 5 to 6, 6 to 9, and 9 to the
  // end marker. The count must be at least 1, as back() below needs an element.
  for (std::size_t i = 0; i < chain->size(); ++i)
    SetFatEntry((*chain)[i], i + 1 < chain->size() ? (*chain)[i + 1] : vol_.end_marker);
  next_free_ = chain->back() + 1;
  return 0;
}

// A failed write returns the device's own code; a failed or differing read-back returns -1. The
// read-back goes into check_, which must hold that many bytes.
int FatCopier::WriteChecked(std::uint64_t lba, const std::uint8_t* data, std::uint32_t bytes,
                            bool verify, const char16_t* verify_message) {
  if (int rc = dev_.Write(lba, data, bytes); rc != 0) {
    Trace(u"raw_sector_write error!\n");
    return rc;
  }
  if (!verify) return 0;
  if (dev_.Read(lba, check_.data(), bytes) != 0 || std::memcmp(check_.data(), data, bytes) != 0) {
    TraceText(verify_message);
    return -1;
  }
  return 0;
}

int FatCopier::FlushFat(bool verify) {
  return fat_.Flush(128, [&](std::uint32_t sector, std::uint32_t count) {
    const std::uint8_t* data = fat_.bytes().data() + std::size_t{sector} * 512;
    for (std::uint32_t k = 0; k < vol_.fat_count; ++k) {
      // The same run goes to each FAT in turn. With 32 reserved sectors and a FAT of 100, sector 3
      // lands at 35 and 135 from the volume's start.
      const std::uint64_t lba = first_ + vol_.reserved + std::uint64_t{k} * vol_.fat_size + sector;
      if (int rc = WriteChecked(lba, data, count * 512, verify, u"verify FAT fail!\n"); rc != 0)
        return rc;
    }
    return 0;
  });
}

int FatCopier::CopyToFatVolume(const HostNode& item, std::uint32_t flags) {
  // Starts at the root that ScanRoot prepared, so Open must have succeeded.
  return CopyNode(item, root_, flags);
}

int FatCopier::CopyNode(const HostNode& node, Dir& parent, std::uint32_t flags) {
  return node.is_dir ? MakeFatDir(node, parent, flags) : CopyFileToFat(node, parent, flags);
}

}  // namespace volfmt
