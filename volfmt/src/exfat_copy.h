// Copies host files and folders onto a freshly formatted exFAT volume: each file one
// contiguous run of clusters, chained in the FAT and marked in the allocation bitmap,
// entry sets in the first cluster of their directory. The copier finds its way from
// the volume's own boot sector and root directory.
#pragma once

#include <cstdint>
#include <vector>

#include "device.h"
#include "env.h"
#include "host_tree.h"
#include "sector_table.h"

namespace volfmt {

inline constexpr std::uint32_t kExFatTransferClusters = 16;

struct ExFatVolumeState {
  std::uint64_t volume_sectors = 0;
  std::uint32_t sectors_per_cluster = 0;
  std::uint32_t fat_offset = 0;
  std::uint32_t fat_length = 0;
  std::uint32_t heap_offset = 0;
  std::uint32_t cluster_count = 0;
  std::uint32_t root_cluster = 0;
  std::uint32_t fat_count = 0;
};

bool ParseExFatBootSector(const std::uint8_t* sector, ExFatVolumeState* out);

class ExFatCopier {
 public:
  ExFatCopier(const FormatEnv& env, const RawDevice& dev, std::uint64_t volume_first,
              const LocalTime& now);

  // Boot sector, FAT, root directory and allocation bitmap. 0, -1, -2 or -3.
  int Open();
  // 0, -1, -101 or the callback's error.
  int exfat_access(const HostNode& item);
  // Writes the changed FAT and bitmap sectors to every copy and the volume's use in
  // percent into both boot sectors: the volume then shows every item copied so far.
  int Finish();

 private:
  struct Dir {
    std::uint32_t cluster = 0;  // first cluster
    std::uint32_t used = 0;     // entries in use at its start
  };

  int CopyNode(const HostNode& node, Dir& parent);
  int CopyFileToExFat(const HostNode& node, Dir& parent);
  int MakeExFatDir(const HostNode& node, Dir& parent);
  int WriteFileData(const HostNode& node, std::uint32_t first_cluster);
  int AddExFatEntrySet(Dir& dir, const HostNode& node, std::uint16_t attributes,
                  std::uint32_t first_cluster, std::uint64_t length);
  int FindRoot();
  int ReadRegion(std::uint64_t lba, std::uint8_t* data, std::size_t bytes);
  bool FindFreeRun(std::uint32_t count, std::uint32_t* first) const;
  bool IsUsed(std::uint32_t cluster) const;
  void ChainClusters(std::uint32_t first, std::uint32_t count);
  std::uint64_t ClusterLba(std::uint32_t cluster) const;

  const FormatEnv& env_;
  const RawDevice& dev_;
  std::uint64_t first_;
  LocalTime now_;
  ExFatVolumeState vol_;
  SectorTable fat_, bitmap_;
  std::vector<std::uint32_t> bitmap_clusters_;  // first cluster of each allocation bitmap
  std::uint32_t next_free_ = 2;
  Dir root_;
  std::vector<std::uint8_t> transfer_;
};

}  // namespace volfmt
