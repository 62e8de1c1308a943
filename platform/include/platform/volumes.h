// Volumes and drive letters: the logical drives, their type, name, size and
// label, and the storage requests on an open device or volume.
//
// Letters are 'A'..'Z' (lower case is taken as upper case). A storage path is a
// volume path "\\.\X:", a volume GUID path without its trailing backslash, or a
// disk or CD-ROM interface path (device_nodes.h). All members are thread-safe;
// an open handle is used on one thread at a time and is closed when destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace platform {

// The system's drive types (GetDriveType).
enum class DriveType : std::uint32_t {
  kUnknown = 0,
  kNoRootDir = 1,  // no such drive
  kRemovable = 2,
  kFixed = 3,
  kRemote = 4,
  kCdrom = 5,
  kRamDisk = 6,
};

// Device types of a storage device number.
inline constexpr std::uint32_t kFileDeviceCdRom = 0x02;
inline constexpr std::uint32_t kFileDeviceDisk = 0x07;

struct StorageDeviceNumber {
  std::uint32_t device_type = 0;  // kFileDeviceDisk or kFileDeviceCdRom
  std::uint32_t device_number = 0;
  std::uint32_t partition_number = 0;
};

struct DiskFreeSpace {
  std::uint32_t sectors_per_cluster = 0;
  std::uint32_t bytes_per_sector = 0;
  std::uint32_t free_clusters = 0;
  std::uint32_t total_clusters = 0;
};

struct VolumeInformation {
  std::u16string label;
  std::uint32_t serial_number = 0;
  std::uint32_t max_component_length = 0;
  std::uint32_t flags = 0;
  std::u16string file_system;  // "FAT32", "exFAT", "NTFS", "CDFS", ...
};

enum class StorageAccess : std::uint8_t { kNone, kReadWrite };

// An open storage device or volume. Requests return false on failure.
class StorageHandle {
 public:
  virtual ~StorageHandle() = default;
  // The device number of the device (and partition) behind the handle.
  virtual std::optional<StorageDeviceNumber> DeviceNumber() = 0;
  // Lock and dismount the volumes behind the handle (read-write access needed);
  // the lock ends when the handle is closed.
  virtual bool LockVolume() = 0;
  virtual bool DismountVolume() = 0;
  // Prevents (true) or allows (false) removal of the medium.
  virtual bool SetMediaRemoval(bool prevent) = 0;
  virtual bool EjectMedia() = 0;
  virtual bool LoadMedia() = 0;
  // Closes the handle; its result. A handle that is not closed closes when
  // destroyed. Requests after Close fail.
  virtual bool Close() = 0;
};

class Volumes {
 public:
  virtual ~Volumes() = default;
  // One bit per present logical drive, bit 0 = A:.
  virtual std::uint32_t LogicalDrives() = 0;
  // Type of the drive "X:\"; kNoRootDir when there is none.
  virtual DriveType GetDriveType(char16_t letter) = 0;
  // Volume GUID path of "X:\", with its trailing backslash
  // ("\\?\Volume{...}\"); empty optional on failure.
  virtual std::optional<std::u16string> VolumeNameForMountPoint(char16_t letter) = 0;
  // Size and volume information of "X:\"; empty optional on failure, with the
  // calling thread's last error set: kErrorPathNotFound (no volume has the
  // letter), kErrorNotReady (no medium), kErrorDevNotExist (the drive is gone),
  // kErrorUnrecognizedVolume (no file system the system knows).
  virtual std::optional<DiskFreeSpace> GetDiskFreeSpace(char16_t letter) = 0;
  virtual std::optional<VolumeInformation> GetVolumeInformation(char16_t letter) = 0;
  // Opens a storage path (see above), sharing read and write, existing only.
  // Null on failure with the reason in *error (if given).
  virtual std::unique_ptr<StorageHandle> OpenStorage(std::u16string_view path, StorageAccess access,
                                                     std::uint32_t* error) = 0;

  // --- Files of a volume (platform/files.h sends drive-letter paths here) ---
  // Paths are inside the volume: names joined by '\', no drive part, "" the
  // root. Names are matched without regard to ASCII case. Failures set the
  // calling thread's last error as the queries above do, and kErrorPathNotFound
  // (a folder of the path is missing), kErrorFileNotFound, kErrorFileExists,
  // kErrorAccessDenied (a folder where a file is wanted), kErrorDiskFull.
  // True when file requests on "X:\" go to this service; the others go to the
  // machine's file system. Default: none.
  virtual bool ServesFiles(char16_t /*letter*/) { return false; }
  // Every entry of the folder `folder` ("." and ".." not listed).
  virtual std::optional<std::vector<FileEntry>> ListFolder(char16_t letter,
                                                           std::u16string_view folder);
  // The entry of `path`; the root is a folder named "".
  virtual std::optional<FileEntry> FileInfo(char16_t letter, std::u16string_view path);
  // Up to out.size() bytes of file `path` from `offset`; the count read.
  virtual std::optional<std::size_t> ReadFile(char16_t letter, std::u16string_view path,
                                              std::uint64_t offset, std::span<std::uint8_t> out);
  // Creates the file `path` (its folder exists, the name does not) with the
  // `size` bytes `source` gives; a failure leaves no file.
  virtual bool CreateFile(char16_t letter, std::u16string_view path, std::uint64_t size,
                          const FileSource& source);
  // Deletes the file `path`.
  virtual bool DeleteFile(char16_t letter, std::u16string_view path);
};

// The process's volumes, installed by the program's start (or a test); null
// until then. It must outlive its use. Any thread.
Volumes* VolumesBackend();
void SetVolumesBackend(Volumes* volumes);

}  // namespace platform
