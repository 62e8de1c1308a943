// Copies host files and folders onto a freshly formatted FAT volume, writing FAT
// entries, directory entries and file data straight through the callbacks. The
// copier finds its way from the volume's own boot sector, FAT and root directory,
// each checked against what the formatter wrote: a drive that reads back anything
// else ends the copy with the verify error before the copier relies on it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "device.h"
#include "env.h"
#include "fat_dir.h"
#include "fat_layout.h"
#include "host_tree.h"
#include "sector_table.h"

namespace volfmt {

inline constexpr std::uint32_t kFatTransferClusters = 32;  // clusters per data write
inline constexpr std::uint32_t kFatMaxDirSlots = 65536;    // largest directory FAT allows

// What the copier reads from the boot sector.
struct FatVolumeState {
  int fat_bits = 0;  // by cluster count
  std::uint32_t sectors_per_cluster = 0;
  std::uint32_t fat_count = 0;
  std::uint32_t reserved = 0;
  std::uint32_t fat_size = 0;
  std::uint32_t root_entries = 0;
  std::uint32_t first_root_sector = 0;
  std::uint32_t first_data = 0;
  std::uint32_t cluster_count = 0;
  std::uint32_t root_cluster = 0;  // FAT32
  std::uint32_t end_marker = 0;
  std::uint32_t fsinfo_sector = 0;  // FAT32, 0 = none
  std::uint32_t backup_boot = 0;
  bool operator==(const FatVolumeState&) const = default;
};

// The volume as the formatter laid it out and wrote it: the layout and size, the boot
// sector, the first sector of each FAT and the start of the root directory (the rest
// of the FATs and of a fixed root is zeros).
struct FatWritten {
  FatLayout layout;
  std::uint32_t sectors = 0;
  std::span<const std::uint8_t> boot, first_fat, root;
};

// False when the sector is no FAT boot sector the copier can work with.
bool ParseFatBootSector(const std::uint8_t* sector, FatVolumeState* out);

class FatCopier {
 public:
  FatCopier(const FormatEnv& env, const RawDevice& dev, std::uint64_t volume_first,
            const LocalTime& now, const FatWritten& written);

  // Reads the boot sector, the first FAT and the end of the root directory. 0, -1, -2,
  // or -5 when they read back other than written.
  int Open();
  // Copies one item of the plan into the root directory; `flags` are CCOPY_FLAG_*.
  // 0, -1, -3 (no room), -101 or the callback's error.
  int CopyToFatVolume(const HostNode& item, std::uint32_t flags);
  // Writes the free-cluster count and the next free cluster of the first FAT on
  // the volume into both FSInfo sectors (FAT32).
  int RefreshFsInfo(bool verify);

  const FatVolumeState& state() const { return vol_; }

 private:
  struct Dir {
    bool fixed_root = false;
    std::uint32_t first_cluster = 0;  // 0 for the root
    std::vector<std::uint32_t> clusters;
    std::uint32_t used = 0;           // slots before the end marker
  };

  int CopyNode(const HostNode& node, Dir& parent, std::uint32_t flags);
  int CopyFileToFat(const HostNode& node, Dir& parent, std::uint32_t flags);
  int MakeFatDir(const HostNode& node, Dir& parent, std::uint32_t flags);
  int CopyTreeToFat(const std::vector<HostNode>& children, Dir& dir, std::uint32_t flags);
  int WriteFileData(const HostNode& node, const std::vector<std::uint32_t>& chain,
                    std::uint32_t flags);
  int AddFatDirEntry(const HostNode& node, Dir& dir, std::uint8_t attributes, std::uint32_t cluster,
               std::uint32_t size, std::uint32_t flags);
  int PlaceEntries(Dir& dir, const std::vector<DirEntry>& entries, std::uint32_t flags);
  int GrowDir(Dir& dir, std::uint32_t slots);
  int ScanRoot();
  std::uint64_t SlotSector(const Dir& dir, std::uint32_t slot) const;
  std::uint64_t ClusterLba(std::uint32_t cluster) const;

  std::uint32_t FatEntry(std::uint32_t n) const;
  void SetFatEntry(std::uint32_t n, std::uint32_t value);
  int AllocateChain(std::uint32_t count, std::vector<std::uint32_t>* chain);
  int ReadFat();
  int FlushFat(bool verify);
  int WriteChecked(std::uint64_t lba, const std::uint8_t* data, std::uint32_t bytes, bool verify,
                   const char16_t* verify_message);

  const FormatEnv& env_;
  const RawDevice& dev_;
  std::uint64_t first_;
  LocalTime now_;
  const FatWritten& written_;
  FatVolumeState vol_;
  SectorTable fat_;
  std::uint32_t next_free_ = 2;
  std::uint64_t short_names_ = 0;  // per copy: every name made is unique on the volume
  Dir root_;
  std::vector<std::uint8_t> transfer_, check_;
};

}  // namespace volfmt
