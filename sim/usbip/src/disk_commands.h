// The disk commands a kernel's SCSI disk driver sends a USB drive, which a
// drive's firmware answers from the logical unit's sectors: READ CAPACITY,
// READ and WRITE (10 and 16), MODE SENSE, SYNCHRONIZE CACHE and PREVENT ALLOW.
// The simulated drive decodes only its own commands; the server answers these
// in front of it from the unit's sectors (sim::VolumeSource::LunDevice).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "sim/scsi_target.h"
#include "sim/volume_source.h"

namespace sim::usbip {

// The reply to `cdb` when it is one of those commands, else unset (the drive
// itself answers it). `data` is the host's buffer (read from for a write,
// written to for a read); whole sectors move, as many as it holds.
std::optional<ScsiReply> DiskCommand(VolumeSource& source, int lun, std::span<const std::uint8_t> cdb,
                                     DataDirection direction, std::span<std::uint8_t> data);

}  // namespace sim::usbip
