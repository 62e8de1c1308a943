// SCSI pass-through on the maker's units through their SCSI generic nodes
// (/dev/sgN) and SG_IO, one ioctl per request.
//
// A storage path (volume_letters.h) opens the unit's sg node, never its block
// device: an open of a removable block device makes the kernel send the drive
// PREVENT ALLOW MEDIUM REMOVAL, a command the station did not ask for. Each
// open runs the maker-unit check (maker_unit.h) on the node.
//
// The outcome of an SG_IO is mapped once: a failed ioctl by its errno (EPERM
// and EACCES: kErrorAccessDenied; ENODEV and ENXIO: kErrorDeviceNotConnected;
// anything else kErrorIoDevice); a host status of DID_TIME_OUT (or a driver
// timeout) kErrorSemTimeout, DID_NO_CONNECT kErrorDeviceNotConnected, any other
// host or driver fault kErrorIoDevice; otherwise the request completed with the
// SCSI status it reports (CHECK CONDITION with the sense bytes the driver
// wrote), and the bytes moved are the length less the residue.
#pragma once

#include <scsi/sg.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/linux/maker_unit.h"
#include "platform/linux/volume_letters.h"
#include "platform/scsi.h"

namespace platform::linuxdev {

// One SG_IO on `fd`: 0 when the ioctl went through (the header then says how
// the request ended), else its errno.
using SgIoFn = std::function<int(int fd, sg_io_hdr_t& header)>;
// The ioctl itself (EINTR tried again).
int SystemSgIo(int fd, sg_io_hdr_t& header);

// Runs `request` on the open sg node `fd` through `io`.
ScsiResult ExecuteSg(int fd, const ScsiRequest& request, const SgIoFn& io);

// Opens the sg node of the unit behind a storage path, checked, for reading
// and writing: the descriptor, or -1 with *error as ScsiTransport::Open says
// (kErrorAccessDenied for C: and for a node that fails the check).
int OpenUnitSg(const Unit& unit, const MakerUnitCheck& check, std::uint32_t* error);

std::unique_ptr<ScsiTransport> MakeSgScsiTransport(VolumeLetters& letters,
                                                   const MakerUnitCheck& check,
                                                   SgIoFn io = SystemSgIo);

}  // namespace platform::linuxdev
