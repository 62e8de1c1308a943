// What a simulated device tells the simulated tree about the volumes on its
// medium: a target that also implements VolumeSource answers the volume
// queries (size, free space, label, file system) and the file requests from
// the file system it holds and takes the medium's eject and load requests,
// instead of the fixed figures of its VolumeSpec.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/system_error.h"

namespace sim {

struct VolumeFacts {
  std::u16string label;        // the volume label entry of the root folder; empty when none
  std::u16string file_system;  // "FAT" (FAT12 and FAT16), "FAT32", "exFAT" or "NTFS"
  std::uint32_t serial_number = 0;
  std::uint32_t bytes_per_sector = 0;
  std::uint32_t sectors_per_cluster = 0;
  std::uint32_t total_clusters = 0;
  std::uint32_t free_clusters = 0;
};

// The sectors of one unit: 512-byte sectors from 0.
class SectorDevice {
 public:
  virtual ~SectorDevice() = default;
  virtual std::uint64_t Sectors() const = 0;
  // False, with the system error (platform/system_error.h) in `error`, when the
  // sectors cannot be moved (out of the unit, medium out, drive gone).
  virtual bool Read(std::uint64_t lba, std::span<std::uint8_t> out, std::uint32_t& error) = 0;
  virtual bool Write(std::uint64_t lba, std::span<const std::uint8_t> in, std::uint32_t& error) = 0;
};

class VolumeSource {
 public:
  virtual ~VolumeSource() = default;
  // The volume on logical unit `lun` as the medium holds it now; unset when the
  // medium is out, the unit is not there or holds no FAT, exFAT or NTFS
  // volume, with the reason in *error when given: kErrorNotReady (no medium,
  // or the firmware serves no unit), kErrorDevNotExist (the drive is gone),
  // kErrorUnrecognizedVolume (no known file system). Thread-safe; the tree
  // calls it without holding its own lock.
  virtual std::optional<VolumeFacts> VolumeOnLun(int lun, std::uint32_t* error = nullptr) = 0;
  // The sectors of logical unit `lun` as the system's file-system driver
  // reads and writes them: through the unit, as its host's reads and writes
  // (counted as such), failing as the queries above do while the unit cannot
  // serve them. Null, with the reason in *error, when the unit is not there.
  // The device is valid while the source lives; the tree calls it without
  // holding its own lock.
  virtual std::unique_ptr<SectorDevice> LunDevice(int /*lun*/, std::uint32_t* error) {
    if (error) *error = platform::kErrorNotReady;
    return nullptr;
  }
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
