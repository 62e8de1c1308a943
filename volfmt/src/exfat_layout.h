// Layout of an exFAT volume (FAT and cluster-heap placement, cluster size, allocation
// of the bitmap, up-case table and root directory) and its boot region. Pure: no I/O.
#pragma once

#include <cstdint>
#include <vector>

#include "volfmt/volfmt.h"

namespace volfmt {

struct ExFatLayout {
  std::uint64_t volume_sectors = 0;
  std::uint32_t fat_offset = 0;
  std::uint32_t fat_length = 0;
  std::uint32_t heap_offset = 0;
  std::uint32_t cluster_count = 0;
  std::uint32_t sectors_per_cluster = 0;
  std::uint32_t fat_count = 0;
  std::uint32_t bitmap_bytes = 0;      // ceil(cluster count / 8)
  std::uint32_t bitmap_clusters = 0;   // per allocation bitmap
  std::uint32_t upcase_clusters = 0;
  std::uint32_t root_cluster = 0;

  std::uint32_t ClusterBytes() const { return sectors_per_cluster * 512; }
  std::uint32_t BitmapCluster(std::uint32_t fat) const { return 2 + fat * bitmap_clusters; }
  std::uint32_t UpcaseCluster() const { return 2 + fat_count * bitmap_clusters; }
  // Sector of cluster n relative to the volume.
  std::uint64_t ClusterSector(std::uint32_t n) const {
    return heap_offset + std::uint64_t{n - 2} * sectors_per_cluster;
  }
};

// Sectors per cluster for a volume of `sectors` sectors; 0 when the table has no row.
std::uint32_t ExFatDefaultClusterSize(std::uint64_t sectors);

// Checks the record before anything is opened; false = rejected (-3), with a message.
bool CheckExFatParam(const ExFatFmtParam& p);

// Decides the layout for a volume of `sectors` sectors at device sector `first`.
// 0, or -3 with a message.
int ComputeExFatLayout(const ExFatFmtParam& p, std::uint64_t first, std::uint64_t sectors,
                       ExFatLayout* out);

// The exFAT boot checksum of `bytes` bytes of a boot region (bytes 106, 107 and 112
// of its first sector left out).
std::uint32_t ExFatBootChecksum(const std::uint8_t* region, std::size_t bytes);

// The 12-sector boot region (boot sector, extended boot sectors, checksum sector).
std::vector<std::uint8_t> BuildExFatBootRegion(const ExFatLayout& layout, std::uint64_t hidden,
                                               std::uint32_t serial);

}  // namespace volfmt
