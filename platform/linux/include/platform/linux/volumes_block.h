// platform::Volumes over the maker's units: their lettered volumes
// (volume_letters.h), and C:, the program's own folder (a fixed drive no
// storage request reaches).
//
// Label, serial number and file system come from the volume's boot sector
// (boot_sector.h); the free space from statvfs(2) on its mount point while the
// system has it mounted, else from what the volume's own tables say. A storage
// handle, opened on a storage path after the maker-unit check:
// - locks with an O_EXCL open of the volume's block device (of the whole unit
//   for a unit's path), held until Close; that fails while it is mounted;
// - dismounts with umount2(2), never lazily, every mount of the volume's
//   device number (of the unit and each of its partitions for a unit's path)
//   that /proc/self/mountinfo lists, and says true only when none is left;
// - prevents or allows medium removal and ejects or loads the medium with
//   PREVENT ALLOW MEDIUM REMOVAL and START STOP UNIT through the unit's sg
//   node; it ejects nothing while a volume of the unit is still mounted, and a
//   prevention it made ends when it closes.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/linux/maker_unit.h"
#include "platform/linux/scsi_sg.h"
#include "platform/linux/volume_letters.h"
#include "platform/volumes.h"

namespace platform::linuxdev {

// umount2(point, 0): 0, or its errno.
using UnmountFn = std::function<int(const std::string& point)>;
int SystemUnmount(const std::string& point);

struct BlockVolumeServices {
  SgIoFn sg_io = SystemSgIo;
  UnmountFn unmount = SystemUnmount;
  // The folder that stands for C:; the free space of C: is that of its file system.
  std::filesystem::path program_drive;
};

std::unique_ptr<Volumes> MakeBlockVolumes(VolumeLetters& letters, const MakerUnitCheck& check,
                                          BlockVolumeServices services);

}  // namespace platform::linuxdev
