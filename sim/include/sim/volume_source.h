// What a simulated device tells the simulated tree about the volumes on its
// medium: a target that also implements VolumeSource answers the volume
// queries (size, free space, label, file system) from the file system it holds
// and takes the medium's eject and load requests, instead of the fixed figures
// of its VolumeSpec.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim {

struct VolumeFacts {
  std::u16string label;        // the volume label entry of the root folder; empty when none
  std::u16string file_system;  // "FAT" (FAT12 and FAT16), "FAT32" or "exFAT"
  std::uint32_t serial_number = 0;
  std::uint32_t bytes_per_sector = 0;
  std::uint32_t sectors_per_cluster = 0;
  std::uint32_t total_clusters = 0;
  std::uint32_t free_clusters = 0;
};

class VolumeSource {
 public:
  virtual ~VolumeSource() = default;
  // The volume on logical unit `lun` as the medium holds it now; unset when the
  // medium is out, the unit is not there or holds no FAT or exFAT volume.
  // Thread-safe; the tree calls it without holding its own lock.
  virtual std::optional<VolumeFacts> VolumeOnLun(int lun) = 0;
  // Takes the medium out (false) or puts it back (true), as START STOP UNIT
  // with LoEj does.
  virtual void SetMedium(bool present) = 0;
  // The whole sectors of logical unit `lun` (the block device behind its
  // volume), and writing them back; false (nothing written) when the unit is
  // not there or `in` is not exactly its size. The tree may call these with its
  // own lock held: they must not call back into the tree.
  virtual bool ReadLunSectors(int /*lun*/, std::vector<std::uint8_t>& /*out*/) { return false; }
  virtual bool WriteLunSectors(int /*lun*/, std::span<const std::uint8_t> /*in*/) { return false; }
};

// Reads sectors [lba, lba + out.size() / 512) into `out`; false on failure.
using SectorReader = std::function<bool(std::uint32_t lba, std::span<std::uint8_t> out)>;

// The FAT12/16/32 or exFAT volume in the `sectors` sectors from `first`, at
// `first` itself or at the first partition of an MBR there. Free clusters are
// counted from the first FAT (FAT) or the allocation bitmap (exFAT).
std::optional<VolumeFacts> ReadVolumeFacts(const SectorReader& read, std::uint32_t first,
                                           std::uint32_t sectors);

}  // namespace sim
