// The disk-size tables of the published Microsoft FAT standard (DskTableFAT16 and
// DskTableFAT32, 512-byte sectors): the first row whose limit is at least the
// volume's sector count gives the sectors per cluster; 0 means the size is not
// allowed for that FAT type. Shared by the main program and the formatter.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fat_tables {

struct DiskSizeRow {
  std::uint64_t max_sectors;  // the row applies up to and including this size
  std::uint8_t sectors_per_cluster;
};

inline constexpr DiskSizeRow kDskTableFAT16[] = {
    {8400, 0},     {32680, 2},    {262144, 4},   {524288, 8},
    {1048576, 16}, {2097152, 32}, {4194304, 64}, {0xFFFFFFFF, 0},
};
inline constexpr DiskSizeRow kDskTableFAT32[] = {
    {66600, 0},     {532480, 1},    {16777216, 8},
    {33554432, 16}, {67108864, 32}, {0xFFFFFFFF, 64},
};

template <std::size_t N>
constexpr std::uint8_t LookUp(const DiskSizeRow (&table)[N], std::uint64_t sectors) {
  for (const DiskSizeRow& row : table)
    if (sectors <= row.max_sectors) return row.sectors_per_cluster;
  return 0;
}

}  // namespace fat_tables
