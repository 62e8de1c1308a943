// Drive letters of USB devices, the USB device of a drive letter, and eject.
#pragma once

#include <string_view>

#include "device_services.h"

namespace portsentry {

inline constexpr int kMaxDeviceLetters = 3;

// The instance ID of the device that owns drive `letter` ('A'..'Z', lower case
// taken as upper): the parent of the disk interface (removable and fixed drives)
// or CD-ROM interface (CD-ROM drives) whose device number is the drive's.
// Writes it to `instance_id` (260 units, cut to 259 and terminated); 1, or 0.
int GetDevInstIDByDrvLetter(const DeviceServices& services, char16_t letter, char16_t* instance_id);

// Up to three drive letters whose owner is exactly `instance_id`, in
// alphabetical order from letters[0]; writes only the letters found (the caller
// zeroes the array). 1 when any was found.
int GetDriverLetterByDeviceInstanceID(const DeviceServices& services,
                                      std::u16string_view instance_id, char16_t* letters);

// Locks and dismounts the volume behind `device_path`, allows media removal and
// ejects the medium (lock, dismount and removal results are not used). -1 when
// the path cannot be opened, 0 when the eject or the close fails, else 1.
int EjectUSBDevice(const DeviceServices& services, std::u16string_view device_path);

}  // namespace portsentry
