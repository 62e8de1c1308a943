// Drive letters of USB devices, the USB device of a drive letter, and eject.
#pragma once

#include <string_view>

#include "device_services.h"
#include "portsentry/common/identify.h"

namespace portsentry {

inline constexpr int kMaxDeviceLetters = 3;

// Up to three drive letters whose owner is exactly `instance_id`, in
// alphabetical order from letters[0]; writes only the letters found (the caller
// zeroes the array). 1 when any was found.
int GetDriverLetterByDeviceInstanceID(const DeviceServices& services,
                                      std::u16string_view instance_id, char16_t* letters);

// Locks and dismounts the volume behind `device_path`, allows media removal and
// ejects the medium (lock and removal results are not used). -1 when the path
// cannot be opened; 0, with a trace line, when the dismount fails (a volume
// left mounted keeps its medium: nothing is ejected); 0 when the eject or the
// close fails; else 1.
int EjectUSBDevice(const DeviceServices& services, std::u16string_view device_path);

}  // namespace portsentry
