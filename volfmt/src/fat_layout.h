// Layout decisions of the FAT formatter: FAT type, cluster size, FAT size and the
// reserved sectors with optional alignment of the data area. Pure: no I/O.
#pragma once

#include <cstdint>

#include "volfmt/volfmt.h"

namespace volfmt {

struct FatLayout {
  int fat_bits = 0;                   // 12, 16 or 32
  std::uint32_t fat_count = 0;        // number of FATs
  std::uint32_t fat_size = 0;         // sectors per FAT
  std::uint32_t root_entries = 0;     // fixed root directory entries (0 for FAT32)
  std::uint32_t root_sectors = 0;
  std::uint32_t reserved = 0;         // reserved sectors in front of the first FAT
  std::uint32_t first_data = 0;       // first data sector, relative to the volume
  std::uint32_t sectors_per_cluster = 0;
  std::uint32_t cluster_count = 0;
};

// A row of the type-1 recommendation table.
struct SdRow {
  std::uint64_t limit;
  int fat_bits;
  std::uint32_t align;
  std::uint32_t sectors_per_cluster;
};

// FAT type for `sectors` (recommend type 0 or 2).
int RecommendFatBits(std::uint64_t sectors, int recommend_type);
// Sectors per cluster from the FAT tables (0 when no row fits).
std::uint32_t RecommendClusterSize(std::uint64_t sectors, int fat_bits, bool alternative);
const SdRow& SdRecommendation(std::uint64_t sectors);

// Checks the record before anything is opened; false = rejected (-3), with a message.
bool CheckFatParam(const FatFmtParam& p);

// Decides the layout of a volume of `sectors` sectors whose first sector is the
// device's sector `volume_first`. `p` is the caller's record as a working copy: the
// type-1 table may force alignment and two FATs into it. Returns the FAT type or -1.
int DecideFatLayout(FatFmtParam& p, FatLayout* out, std::uint64_t volume_first,
                    std::uint32_t sectors, int recommend_type);

}  // namespace volfmt
