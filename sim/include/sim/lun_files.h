// The files of the volume on a unit's sectors, as the system's file-system
// drivers would serve them: FAT12/16/32 and exFAT read and written here as the
// published FAT and exFAT standards lay them out, NTFS through the system's
// NTFS library. The volume lies at sector 0 of the unit or in the first
// partition of a partition record there.
//
// Paths are inside the volume: names joined by '\', "" the root; names are
// matched without regard to case as the volume compares them (ASCII case on
// FAT, the volume's up-case table on exFAT and NTFS). Failures give the
// system's error code (platform/system_error.h) in `error`.
//
// One LunFiles works on one thread at a time, and nothing else may write the
// unit while it works (the simulated tree holds the unit's file lock).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "sim/volume_source.h"

namespace sim {

class LunFiles {
 public:
  // The volume on `device` (which must outlive the result); null with
  // kErrorUnrecognizedVolume when it holds none of the three, or with the
  // device's error when its first sectors cannot be read.
  static std::unique_ptr<LunFiles> Open(SectorDevice& device, std::uint32_t& error);
  virtual ~LunFiles() = default;

  // Label, file-system name ("FAT", "FAT32", "exFAT", "NTFS"), serial and
  // cluster counts.
  virtual std::optional<VolumeFacts> Facts(std::uint32_t& error) = 0;
  // Every entry of a folder, without "." and "..", volume labels and, on
  // NTFS, the volume's own metadata files.
  virtual std::optional<std::vector<platform::FileEntry>> List(std::u16string_view folder,
                                                               std::uint32_t& error) = 0;
  // The entry of a path; the root is a folder named "".
  virtual std::optional<platform::FileEntry> Info(std::u16string_view path,
                                                  std::uint32_t& error) = 0;
  // Up to out.size() bytes of a file from `offset`: the count read.
  virtual std::optional<std::size_t> Read(std::u16string_view path, std::uint64_t offset,
                                          std::span<std::uint8_t> out, std::uint32_t& error) = 0;
  // A new file of `size` bytes from `source` in an existing folder
  // (kErrorFileExists when the name is taken). On failure nothing of it stays.
  virtual bool Create(std::u16string_view path, std::uint64_t size,
                      const platform::FileSource& source, std::uint32_t& error) = 0;
  // Deletes a file (a folder gives kErrorAccessDenied).
  virtual bool Delete(std::u16string_view path, std::uint32_t& error) = 0;
};

}  // namespace sim
