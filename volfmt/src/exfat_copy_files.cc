// File data, folders and entry sets of the exFAT copier.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "bytes.h"
#include "exfat_copy.h"
#include "exfat_dir.h"
#include "trace.h"

namespace volfmt {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

// Room in the parent first, then data, then the entry set, then the clusters are
// marked: a failure leaves no entry pointing at clusters the bitmap calls free.
int ExFatCopier::CopyFileToExFat(const HostNode& node, Dir& parent) {
  if (int rc = MakeRoom(parent, ExFatSetEntries(node.name)); rc != 0) return rc;
  const std::uint64_t cluster_bytes = std::uint64_t{vol_.sectors_per_cluster} * 512;
  const std::uint64_t count = (node.size + cluster_bytes - 1) / cluster_bytes;
  std::uint32_t first = 0;
  if (count > 0) {
    if (count > vol_.cluster_count || !FindFreeRun(static_cast<std::uint32_t>(count), &first)) {
      Trace(u"No free cluster run left on the volume\n");
      return -1;
    }
    if (int rc = WriteFileData(node, first); rc != 0) return rc;
  }
  if (int rc = AddExFatEntrySet(parent, node, node.attributes | 0x20, first, node.size); rc != 0)
    return rc;
  if (count > 0) ChainClusters(first, static_cast<std::uint32_t>(count));
  return 0;
}

int ExFatCopier::WriteFileData(const HostNode& node, std::uint32_t first_cluster) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(node.path.c_str(), "rb"));
  if (!file) {
    Trace(u"Open file error!, err %d\n", errno);
    return -1;
  }
  const std::uint64_t cluster_bytes = std::uint64_t{vol_.sectors_per_cluster} * 512;
  std::uint64_t remaining = node.size;
  for (std::uint32_t cluster = first_cluster; remaining > 0;) {
    const std::uint64_t want = std::min<std::uint64_t>(remaining, transfer_.size());
    const std::uint32_t clusters = static_cast<std::uint32_t>((want + cluster_bytes - 1) / cluster_bytes);
    const std::uint32_t bytes = static_cast<std::uint32_t>(clusters * cluster_bytes);
    std::fill(transfer_.begin(), transfer_.begin() + bytes, 0);
    if (std::fread(transfer_.data(), 1, want, file.get()) != want) {
      Trace(u"Read file error!\n");
      return -1;
    }
    if (int rc = dev_.Write(ClusterLba(cluster), transfer_.data(), bytes); rc != 0) {
      Trace(u"raw_sector_write error!\n");
      return rc;
    }
    remaining -= want;
    cluster += clusters;
    if (!dev_.CopyProgress(want)) return -101;
  }
  return 0;
}

// A zeroed cluster from the first clear bit, written before it is marked.
int ExFatCopier::NewDirCluster(std::uint32_t* cluster) {
  if (!FindFreeRun(1, cluster)) {
    Trace(u"No free cluster run left on the volume\n");
    return -1;
  }
  const std::uint32_t cluster_bytes = vol_.sectors_per_cluster * 512;
  std::fill(transfer_.begin(), transfer_.begin() + cluster_bytes, 0);
  if (int rc = dev_.Write(ClusterLba(*cluster), transfer_.data(), cluster_bytes); rc != 0) {
    Trace(u"raw_sector_write error!\n");
    return rc;
  }
  return dev_.CopyProgress(cluster_bytes) ? 0 : -101;
}

int ExFatCopier::MakeExFatDir(const HostNode& node, Dir& parent) {
  if (int rc = MakeRoom(parent, ExFatSetEntries(node.name)); rc != 0) return rc;
  std::uint32_t cluster = 0;
  if (int rc = NewDirCluster(&cluster); rc != 0) return rc;
  Dir dir;
  dir.clusters = {cluster};
  dir.parent = &parent;
  dir.slot = parent.used;
  dir.node = &node;
  const std::uint32_t cluster_bytes = vol_.sectors_per_cluster * 512;
  if (int rc = AddExFatEntrySet(parent, node, node.attributes | 0x10, cluster, cluster_bytes); rc != 0)
    return rc;
  ChainClusters(cluster, 1);
  for (const HostNode& child : node.children)
    if (int rc = CopyNode(child, dir); rc != 0) return rc;
  return 0;
}

// A folder takes one more cluster at a time: chained in the FAT always, and while the
// clusters follow each other its entry keeps "no FAT chain"; its entry set in the
// parent is written again with the new length.
int ExFatCopier::MakeRoom(Dir& dir, std::uint32_t slots) {
  const std::uint32_t per_cluster = vol_.sectors_per_cluster * 16;
  while (std::uint64_t{dir.used} + slots > std::uint64_t{dir.clusters.size()} * per_cluster) {
    if (std::uint64_t{dir.clusters.size() + 1} * per_cluster > kExFatMaxDirSlots) {
      Trace(u"No free entry left in the directory\n");
      return -1;
    }
    std::uint32_t cluster = 0;
    if (int rc = NewDirCluster(&cluster); rc != 0) return rc;
    ChainClusters(cluster, 1);
    const std::uint32_t last = dir.clusters.back();
    PutLe32(fat_.bytes().data() + 4 * std::size_t{last}, cluster);
    fat_.MarkDirty(4 * std::size_t{last}, 4);
    if (cluster != last + 1) dir.contiguous = false;
    dir.clusters.push_back(cluster);
    if (dir.parent == nullptr) continue;
    const std::uint64_t length = std::uint64_t{dir.clusters.size()} * per_cluster * 32;
    const std::vector<ExFatEntry> set = BuildExFatEntrySet(
        dir.node->name, dir.node->attributes | 0x10, dir.clusters.front(), length, now_, dir.contiguous);
    if (int rc = WriteSlots(*dir.parent, dir.slot, set); rc != 0) return rc;
  }
  return 0;
}

// Writes the set at the first free entry of the directory, which has room for it.
int ExFatCopier::AddExFatEntrySet(Dir& dir, const HostNode& node, std::uint16_t attributes,
                             std::uint32_t first_cluster, std::uint64_t length) {
  const std::vector<ExFatEntry> set = BuildExFatEntrySet(node.name, attributes, first_cluster, length, now_);
  const std::uint32_t slots = static_cast<std::uint32_t>(dir.clusters.size()) * vol_.sectors_per_cluster * 16;
  if (dir.used + set.size() > slots) {
    Trace(u"No free entry left in the directory\n");
    return -1;
  }
  if (int rc = WriteSlots(dir, dir.used, set); rc != 0) return rc;
  dir.used += static_cast<std::uint32_t>(set.size());
  return 0;
}

// Each sector the entries fall into is read, changed and written back.
int ExFatCopier::WriteSlots(const Dir& dir, std::uint32_t begin, const std::vector<ExFatEntry>& set) {
  const std::uint32_t per_cluster = vol_.sectors_per_cluster * 16;
  const std::uint32_t end = begin + static_cast<std::uint32_t>(set.size());
  std::uint8_t sector[512];
  for (std::uint32_t slot = begin - begin % 16; slot < end; slot += 16) {
    const std::uint64_t lba = ClusterLba(dir.clusters[slot / per_cluster]) + (slot % per_cluster) / 16;
    if (dev_.Read(lba, sector, 512) != 0) {
      Trace(u"update_dir error!\n");
      return -1;
    }
    for (std::uint32_t i = std::max(slot, begin); i < std::min(slot + 16, end); ++i)
      std::memcpy(sector + (i - slot) * 32, set[i - begin].data(), 32);
    if (int rc = dev_.Write(lba, sector, 512); rc != 0) {
      Trace(u"update_dir error!\n");
      return rc;
    }
  }
  return 0;
}

}  // namespace volfmt
