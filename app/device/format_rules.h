// The rules of the format step as pure functions: the FAT size code of a LUN,
// the request the format entry builds, the cluster choice, the hidden sectors
// and the formatter's parameter records. No I/O except GetClusterSizeByRule,
// which reads the settings file it is given.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "volfmt/volfmt.h"

namespace qv::device {

inline constexpr int kFatCodeAuto = -1;
inline constexpr int kFatCodeExFat = 64;
// Largest FAT16 volume the station formats (sectors, after the MBR is taken off).
inline constexpr std::uint32_t kFat16MaxSectors = 4'194'239;
inline constexpr std::uint32_t kFat16MaxClusters = 65'524;
// Volumes up to this size get FAT16 by default and the table's cluster size.
inline constexpr std::uint32_t kSmallVolumeSectors = 2'097'152;
inline constexpr std::uint32_t kMbrSectors = 63;

// The file-system codes of the LunnFileSystem keys.
enum LunFileSystem : int { kFsFatAuto = 0, kFsFat16 = 1, kFsFat32 = 2, kFsExFat = 3, kFsNtfs = 4 };

// The FAT size code of a LUN of `lun_sectors` set to `file_system`: a "FAT Auto"
// LUN above `exfat_from_gb` GB (0: never) becomes exFAT; then 0 gives -1, 1 gives
// 16, 2 gives 32 and every other code 64.
int LunFatCode(int file_system, std::uint32_t lun_sectors, std::uint16_t exfat_from_gb);

// Pages per block of the format's alignment unit from the boot data: the
// big-endian word at byte 50 on the station's path; on the engine path the word
// at byte 54 when bit 5 of byte 501 is set, else the word at byte 52.
std::uint16_t FormatPagesPerBlock(std::span<const std::uint8_t, 1024> boot, bool engine_path);

// What the format entry hands to the formatter binding for one LUN.
struct FormatRequest {
  int fat_code = kFatCodeAuto;  // -1, 16, 32 or 64; others reach the formatter unchanged
  int copy_flags = CCOPY_FLAG_DIR_TO_ROOT;
  std::uint8_t mbr = 0;
  std::uint8_t bootable = 0;
  std::uint8_t has_copy_folder = 0;
  std::uint8_t default_allocation = 0;  // DefAllocSize nonzero at the time of the call
  std::u16string label;
  std::u16string copy_folder;
  std::uint64_t start_sector = 0;
  std::uint64_t sector_count = 0;  // LUN size, less 63 with an MBR
  std::uint64_t lun_sectors = 0;   // the whole LUN from start_sector
  int alignment = 0;               // exFAT alignment unit in sectors
  int cluster = 0;                 // the caller's proposal
};

// The text after the last backslash of `path`, at most 260 units.
std::u16string CopyFolderName(std::u16string_view path);

// The FAT type and cluster of a FAT request. `partition_type` is PartitionType,
// `def_alloc` DefAllocSize, `rule_cluster` GetClusterSizeByRule of the sector
// count. A "FAT Auto" request on a one-LUN drive gets FAT16 up to 2,097,152
// sectors and FAT32 above; with DefAllocSize set or on such a small volume the
// cluster comes from the FAT tables, as it does for a FAT16 volume on which the
// caller's cluster would give more clusters than FAT16 can have (the setting is
// left alone); a nonzero rule (low 16 bits) wins over all.
struct FatChoice {
  int fat_code = kFatCodeAuto;
  int cluster = 0;
};
FatChoice ChooseFatCluster(const FormatRequest& request, int partition_type, bool def_alloc,
                           std::uint32_t rule_cluster);
// -1 (the formatter chooses) on a drive of several LUNs, else the exFAT table.
int ChooseExFatCluster(const FormatRequest& request, int partition_type);

// The sectors between the start sector and the volume, and the volume size. With
// WriteMBR 1 an MBR volume starts at 64 and is one sector shorter; otherwise 63.
struct VolumePlacement {
  std::uint32_t hidden = 0;
  std::uint64_t total = 0;
};
VolumePlacement PlaceVolume(const FormatRequest& request, int write_mbr);

// The formatter's records for `request`; the source and destination pointers
// point into `request` and `folder_name`, which must outlive the call.
// `device_sectors` is the drive's total, `page_sectors` the boot data's byte 57.
void FillFatParam(const FormatRequest& request, const std::u16string& folder_name,
                  const VolumePlacement& placement, std::uint32_t device_sectors,
                  std::uint8_t page_sectors, FatFmtParam& out);
void FillExFatParam(const FormatRequest& request, const std::u16string& folder_name,
                    const VolumePlacement& placement, std::uint32_t device_sectors,
                    ExFatFmtParam& out);

// Sectors per cluster by the ClusterSize_n_KB keys of section DIDero of the
// settings file at `ini_path`: the first key, in file order, whose "low,high"
// range in KB holds the volume (low x 2 <= sectors < high x 2) gives n x 2.
// 0 when the file is missing or no key matches.
std::uint32_t GetClusterSizeByRule(std::u16string_view ini_path, std::uint32_t sectors);

}  // namespace qv::device
