// The file system on a volume as its first sectors tell it: FAT12/16/32, exFAT,
// NTFS or ISO 9660, with its label, serial number and cluster figures, and the
// free clusters where the volume's own tables give them (FAT32's FSInfo, the FAT
// of FAT12/16, the allocation bitmaps of exFAT and NTFS). Every offset and
// length read from the volume is checked against what was read and against the
// volume's size; a volume that does not hold together has no file system.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace platform::linuxdev {

enum class FileSystemKind : std::uint8_t { kFat12, kFat16, kFat32, kExFat, kNtfs, kIso9660 };

struct VolumeFacts {
  FileSystemKind kind = FileSystemKind::kFat16;
  std::u16string file_system;  // as the system names it: "FAT", "FAT32", "exFAT", "NTFS", "CDFS"
  std::u16string label;
  std::uint32_t serial = 0;
  std::uint32_t max_component_length = 255;
  std::uint32_t bytes_per_sector = 0;
  std::uint32_t sectors_per_cluster = 0;
  std::uint64_t total_clusters = 0;
  std::optional<std::uint64_t> free_clusters;  // none when the volume does not tell
};

// Reads out.size() bytes at `offset` of the volume; false when it cannot.
using VolumeReader = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> out)>;

// The facts of the file system of a volume of `volume_bytes` bytes; none when
// it holds none of the kinds above (or one that does not hold together).
std::optional<VolumeFacts> ReadVolumeFacts(const VolumeReader& read, std::uint64_t volume_bytes);

// The same from the volume's first bytes alone (a 512-byte boot sector, or the
// first 34 KiB for ISO 9660): what needs no further reads (the label of FAT
// comes from the boot sector, exFAT and NTFS have none here, no free count).
std::optional<VolumeFacts> ParseBootSector(std::span<const std::uint8_t> first_bytes,
                                           std::uint64_t volume_bytes);

}  // namespace platform::linuxdev
