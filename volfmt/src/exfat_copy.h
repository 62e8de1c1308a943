// Copies host files and folders onto a freshly formatted exFAT volume: each file one
// contiguous run of clusters, chained in the FAT and marked in the allocation bitmap,
// entry sets in their directory, which grows by a cluster when it is full. The copier
// finds its way from the volume's own boot sector and root directory, and checks
// each of them against what the formatter wrote: a drive that reads back anything
// else ends the copy with the verify error before the copier relies on it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "device.h"
#include "env.h"
#include "exfat_dir.h"
#include "exfat_layout.h"
#include "host_tree.h"
#include "sector_table.h"

namespace volfmt {

inline constexpr std::uint32_t kExFatTransferClusters = 16;
// Largest directory exFAT allows.
inline constexpr std::uint64_t kExFatMaxDirBytes = 256ull << 20;
inline constexpr std::uint32_t kExFatMaxDirSlots = kExFatMaxDirBytes / 32;

struct ExFatVolumeState {
  std::uint64_t volume_sectors = 0;
  std::uint32_t sectors_per_cluster = 0;
  std::uint32_t fat_offset = 0;
  std::uint32_t fat_length = 0;
  std::uint32_t heap_offset = 0;
  std::uint32_t cluster_count = 0;
  std::uint32_t root_cluster = 0;
  std::uint32_t fat_count = 0;
  bool operator==(const ExFatVolumeState&) const = default;
};

// The volume as the formatter laid it out and wrote it: the layout, the boot sector,
// the leading bytes of each FAT (zeros after them), each allocation bitmap and the
// root directory's cluster.
struct ExFatWritten {
  ExFatLayout layout;
  std::span<const std::uint8_t> boot, fat, bitmap, root;
};

bool ParseExFatBootSector(const std::uint8_t* sector, ExFatVolumeState* out);

class ExFatCopier {
 public:
  ExFatCopier(const FormatEnv& env, const RawDevice& dev, std::uint64_t volume_first,
              const LocalTime& now, const ExFatWritten& written);

  // Boot sector, FAT, root directory and allocation bitmap. 0, -1, -2, -3 or -5 (read
  // back other than written).
  int Open();
  // 0, -1, -101 or the callback's error.
  int exfat_access(const HostNode& item);
  // Writes the changed FAT and bitmap sectors to every copy and the volume's use in
  // percent into both boot sectors: the volume then shows every item copied so far.
  // 0, -1 or -5.
  int Finish();

 private:
  struct Dir {
    std::vector<std::uint32_t> clusters;  // in chain order
    std::uint32_t used = 0;               // entries in use at its start
    bool contiguous = true;               // no FAT chain needed to follow it
    // Where its own entry set lies, to be written again when it grows (none for the root).
    Dir* parent = nullptr;
    std::uint32_t slot = 0;
    const HostNode* node = nullptr;
  };

  int CopyNode(const HostNode& node, Dir& parent);
  int CopyFileToExFat(const HostNode& node, Dir& parent);
  int MakeExFatDir(const HostNode& node, Dir& parent);
  int WriteFileData(const HostNode& node, std::uint32_t first_cluster);
  int NewDirCluster(std::uint32_t* cluster);
  // Grows the directory until `slots` more entries fit behind its last one.
  int MakeRoom(Dir& dir, std::uint32_t slots);
  int AddExFatEntrySet(Dir& dir, const HostNode& node, std::uint16_t attributes,
                  std::uint32_t first_cluster, std::uint64_t length);
  int WriteSlots(const Dir& dir, std::uint32_t begin, const std::vector<ExFatEntry>& set);
  int FindRoot();
  int ReadBack(std::uint64_t lba, std::vector<std::uint8_t>& data,
               std::span<const std::uint8_t> written);
  int ReadRegion(std::uint64_t lba, std::uint8_t* data, std::size_t bytes);
  bool FindFreeRun(std::uint32_t count, std::uint32_t* first) const;
  bool IsUsed(std::uint32_t cluster) const;
  void ChainClusters(std::uint32_t first, std::uint32_t count);
  std::uint64_t ClusterLba(std::uint32_t cluster) const;

  const FormatEnv& env_;
  const RawDevice& dev_;
  std::uint64_t first_;
  LocalTime now_;
  const ExFatWritten& written_;
  ExFatVolumeState vol_;
  SectorTable fat_, bitmap_;
  std::vector<std::uint32_t> bitmap_clusters_;  // first cluster of each allocation bitmap
  std::uint32_t next_free_ = 2;
  Dir root_;
  std::vector<std::uint8_t> transfer_;
};

}  // namespace volfmt
