// File data, folders and directory entries of the FAT copier.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "fat_copy.h"
#include "trace.h"
#include "volfmt/volfmt.h"

namespace volfmt {
namespace {

// Gives unique_ptr a way to close the file, so each return path of WriteFileData closes it without
// a call of its own.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

// An empty file gets no cluster (first cluster 0), as FAT checkers require.
int FatCopier::CopyFileToFat(const HostNode& node, Dir& parent, std::uint32_t flags) {
  const std::uint64_t cluster_bytes = std::uint64_t{vol_.sectors_per_cluster} * 512;
  // Rounds up to whole clusters. With 8 sectors per cluster (4096 bytes), 4097 bytes give (4097 +
  // 4095) / 4096 = 2 clusters and an empty file gives 0, which skips the allocation and the data
  // write.
  const std::uint32_t count = static_cast<std::uint32_t>((node.size + cluster_bytes - 1) / cluster_bytes);
  std::vector<std::uint32_t> chain;
  if (count > 0) {
    if (int rc = AllocateChain(count, &chain); rc != 0) return rc;
    // The data goes out before the directory entry, so a failed read, a failed write or a cancel
    // returns while no entry names the chain.
    if (int rc = WriteFileData(node, chain, flags); rc != 0) return rc;
  }
  const std::uint8_t attributes = node.attributes | kAttrArchive;
  // The size field of a FAT entry has 32 bits, so the cast relies on node.size being at most
  // 0xFFFFFFFF.
  if (int rc = AddFatDirEntry(node, parent, attributes, chain.empty() ? 0 : chain.front(),
                        static_cast<std::uint32_t>(node.size), flags); rc != 0)
    return rc;
  // Flushed after the entry is placed because PlaceEntries may have grown the parent through
  // GrowDir; one flush then covers the file's chain and the parent's new clusters.
  return FlushFat(flags & CCOPY_FLAG_VERIFY_FAT);
}

// Runs of up to 32 consecutive clusters of the chain, each read from the file into
// the zeroed transfer buffer and written whole.
int FatCopier::WriteFileData(const HostNode& node, const std::vector<std::uint32_t>& chain,
                             std::uint32_t flags) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(node.path.c_str(), "rb"));
  if (!file) {
    Trace(u"Open file error!, err %d\n", errno);
    return -1;
  }
  const std::uint32_t cluster_bytes = vol_.sectors_per_cluster * 512;
  std::uint64_t remaining = node.size;
  for (std::size_t i = 0; i < chain.size();) {
    // Counts how far the cluster numbers rise by one. A chain of 5, 6, 7, 9 gives a run of 3
    // starting at 5, then a run of 1 at 9, so each write covers one contiguous range of sectors.
    std::size_t run = 1;
    while (i + run < chain.size() && run < kFatTransferClusters && chain[i + run] == chain[i] + run) ++run;
    const std::uint32_t bytes = static_cast<std::uint32_t>(run) * cluster_bytes;
    std::fill(transfer_.begin(), transfer_.begin() + bytes, 0);
    // In the last run the file may end before the clusters do. The bytes behind `want` keep the
    // zeros from the fill, so the slack of the last cluster holds nothing from an earlier file. A
    // host file that has become shorter than node.size fails the read instead of being padded.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, bytes));
    if (want > 0 && std::fread(transfer_.data(), 1, want, file.get()) != want) {
      Trace(u"Read file error!\n");
      return -1;
    }
    remaining -= want;
    if (int rc = WriteChecked(ClusterLba(chain[i]), transfer_.data(), bytes,
                              flags & CCOPY_FLAG_VERIFY_DATA, u"verify file content fail!\n"); rc != 0)
      return rc;
    // Progress counts file bytes without the padding. A false answer becomes -101, which
    // RunFatCopy reports as a cancel by the user.
    if (!dev_.CopyProgress(want)) return -101;
    i += run;
  }
  return 0;
}

// Builds the folder's first cluster with its "." and ".." entries, enters it in the parent,
// flushes the FAT and then descends into the children. The transfer buffer is shared by all
// levels, so its content must be written out before the recursion starts.
int FatCopier::MakeFatDir(const HostNode& node, Dir& parent, std::uint32_t flags) {
  std::vector<std::uint32_t> chain;
  if (int rc = AllocateChain(1, &chain); rc != 0) return rc;
  const std::uint32_t cluster = chain.front();
  const std::uint32_t cluster_bytes = vol_.sectors_per_cluster * 512;
  std::fill(transfer_.begin(), transfer_.begin() + cluster_bytes, 0);
  std::array<std::uint8_t, 11> dot, dotdot;
  dot.fill(' ');
  dotdot.fill(' ');
  dot[0] = dotdot[0] = dotdot[1] = '.';
  DirEntry self = BuildFatDirEntry(dot, kAttrDirectory, cluster, 0, now_);
  // For a folder directly below the root this cluster is 0, on FAT32 too, as the FAT format
  // requires of "..".
  DirEntry up = BuildFatDirEntry(dotdot, kAttrDirectory, parent.first_cluster, 0, now_);
  std::memcpy(transfer_.data(), self.data(), 32);
  std::memcpy(transfer_.data() + 32, up.data(), 32);
  if (int rc = WriteChecked(ClusterLba(cluster), transfer_.data(), cluster_bytes,
                            flags & CCOPY_FLAG_VERIFY_DIR, u"verify directory entry fail!\n"); rc != 0)
    return rc;
  if (int rc = AddFatDirEntry(node, parent, node.attributes | kAttrDirectory, cluster, 0, flags); rc != 0)
    return rc;
  if (int rc = FlushFat(flags & CCOPY_FLAG_VERIFY_FAT); rc != 0) return rc;
  Dir dir;
  dir.first_cluster = cluster;
  dir.clusters = {cluster};
  // The two dot entries fill slots 0 and 1, so the first child goes to slot 2.
  dir.used = 2;
  return CopyTreeToFat(node.children, dir, flags);
}

// The children of a host folder into its new directory, stopping at the first error.
int FatCopier::CopyTreeToFat(const std::vector<HostNode>& children, Dir& dir, std::uint32_t flags) {
  for (const HostNode& child : children)
    if (int rc = CopyNode(child, dir, flags); rc != 0) return rc;
  return 0;
}

// A plain 8.3 name takes one short entry. Another name gets a generated short name with long-name
// entries in front, tied to it by the checksum. The counter runs on across all folders of the
// copy.
int FatCopier::AddFatDirEntry(const HostNode& node, Dir& dir, std::uint8_t attributes,
                        std::uint32_t cluster, std::uint32_t size, std::uint32_t flags) {
  std::vector<DirEntry> entries;
  std::array<std::uint8_t, 11> short_name;
  if (node.plain_short_name) {
    short_name = PlainShortName(node.name);
  } else {
    short_name = MakeShortName(short_names_++);
    entries = BuildLongNameEntries(node.name, ShortNameChecksum(short_name));
  }
  // The short entry must come directly behind its long-name entries, or readers treat those as
  // orphans.
  entries.push_back(BuildFatDirEntry(short_name, attributes, cluster, size, now_));
  return PlaceEntries(dir, entries, flags);
}

// Puts the entry set behind the directory's last entry, growing a cluster
// directory by zeroed clusters when it runs past the end of its chain.
int FatCopier::PlaceEntries(Dir& dir, const std::vector<DirEntry>& entries, std::uint32_t flags) {
  const std::uint32_t begin = dir.used;
  const std::uint32_t end = begin + static_cast<std::uint32_t>(entries.size());
  if (dir.fixed_root && end > vol_.root_entries) {
    Trace(u"no more entry in root directory of FAT12/16!\n");
    return -1;
  }
  if (!dir.fixed_root) {
    if (int rc = GrowDir(dir, end); rc != 0) return rc;
  }
  std::uint8_t sector[512];
  // Rounds down to the first slot of the sector, which holds 16 entries. With 14 slots used and 3
  // entries to add, the pass at slot 0 fills slots 14 and 15 and the pass at slot 16 fills slot
  // 16.
  for (std::uint32_t slot = begin - begin % 16; slot < end; slot += 16) {
    const std::uint64_t lba = SlotSector(dir, slot);
    // Read first, because the sector can already hold entries in front of `begin` that must
    // survive the write.
    if (dev_.Read(lba, sector, 512) != 0) {
      Trace(u"Read directory error\n");
      return -1;
    }
    for (std::uint32_t i = std::max(slot, begin); i < std::min(slot + 16, end); ++i)
      std::memcpy(sector + (i - slot) * 32, entries[i - begin].data(), 32);
    if (int rc = WriteChecked(lba, sector, 512, flags & CCOPY_FLAG_VERIFY_DIR,
                              u"verify directory entry fail!\n"); rc != 0)
      return rc;
  }
  // Advanced after the last sector is written, so a failed set is not counted. No end marker is
  // written: the slots behind are still zero, and a zero first byte ends a FAT directory.
  dir.used = end;
  return 0;
}

// Adds one cluster at a time until the slots fit. With 1 sector per cluster, 40 slots in a
// one-cluster directory need two more clusters (48 slots). The directory must already own a
// cluster, since the new one is linked behind the last. The slot limit is tested first, so a
// refused request allocates nothing.
int FatCopier::GrowDir(Dir& dir, std::uint32_t slots) {
  const std::uint32_t per_cluster = vol_.sectors_per_cluster * 16;
  if (slots > kFatMaxDirSlots) {
    Trace(u"no more entry in directory\n");
    return -1;
  }
  while (dir.clusters.size() * per_cluster < slots) {
    std::vector<std::uint32_t> chain;
    if (int rc = AllocateChain(1, &chain); rc != 0) return rc;
    SetFatEntry(dir.clusters.back(), chain.front());
    std::fill(transfer_.begin(), transfer_.begin() + per_cluster * 32, 0);
    // The new cluster may hold old data, as the formatter erases just the sectors in front of the
    // data area. Without these zeros, stale bytes behind the new entries would be read as
    // directory entries.
    if (int rc = dev_.Write(ClusterLba(chain.front()), transfer_.data(), per_cluster * 32); rc != 0) {
      Trace(u"raw_sector_write error!\n");
      return rc;
    }
    dir.clusters.push_back(chain.front());
  }
  return 0;
}

}  // namespace volfmt
