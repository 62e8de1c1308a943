// The FAT boot sector, FSInfo sector and label bytes as the formatter writes them.
#pragma once

#include <cstdint>
#include <string_view>

#include "fat_layout.h"

namespace volfmt {

inline constexpr std::uint32_t kFat32RootCluster = 2;

// Reserved-sector numbers of the FSInfo and backup boot sectors (0 = none).
std::uint32_t FsInfoSectorOf(const FatLayout& layout);
std::uint32_t BackupBootSectorOf(const FatLayout& layout);

// The 11 label bytes: the label in the ANSI code page, as many whole characters as
// fit, padded with spaces. A character a FAT label cannot hold (one the code page
// lacks, a control character, "*+,./:;<=>?[\]| or '"', a leading space) becomes '_'.
// False only when the label has no terminator within `units`. `empty` tells whether
// the label had no characters.
bool MakeFatLabel(const char16_t* label, std::size_t units, std::uint8_t out[11], bool* empty);

// Fills the 512-byte boot sector (boot code not included).
void BuildFatBootSector(std::uint8_t* sector, const FatLayout& layout, std::uint32_t sectors,
                        std::uint32_t hidden, std::uint32_t serial, const std::uint8_t label[11]);

// Fills the FSInfo sector.
void BuildFsInfo(std::uint8_t* sector, std::uint32_t free_clusters, std::uint32_t next_free);

// First FAT sector of a new volume: media and end-of-chain entries (and the FAT32 root).
void BuildFirstFatSector(std::uint8_t* sector, int fat_bits);

}  // namespace volfmt
