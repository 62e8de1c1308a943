// Device identification of PortSentry: INQUIRY by disk then CD-ROM interfaces,
// the vendor read with the pass-through retries, the SCSI strings, the volumes
// of its records and the one-shot identification exports. The primitives are
// shared with the notifier (portsentry/common/identify.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "device_services.h"
#include "device_tables.h"
#include "portsentry/common/identify.h"
#include "shared/device_info.h"
#include "shared/device_table.h"

namespace portsentry {

// The same by disk interfaces, then by CD-ROM interfaces.
int InquireByInstanceId(const DeviceServices& s, std::u16string_view instance_id, Inquiry* out);
// The vendor read of the identification block through a device path with the
// pass-through retries; `length` / 512 rounded up units (at least 1). 0 for an
// empty path.
int ReadFlashIDDataByDevicePath(const DeviceServices& s, std::u16string_view path,
                                std::span<std::uint8_t> out, std::uint16_t timeout);
// The same through "\\.\X:", one request, (length / 512) modulo 128 units.
int GetFlashIDDataByDriveLetter(const DeviceServices& s, char16_t letter,
                                std::span<std::uint8_t> out);

// SCSI Customer and Product strings from the INQUIRY data (bytes 8-15, 16-31).
void FillScsiStrings(UsbDeviceRecord& r, std::span<const std::uint8_t> inquiry);

// Fills the table with the removable and CD-ROM drives that have a volume path.
int BuildDriveVolumeTable(const DeviceServices& s, DeviceTables& tables);
// Stores volume `t` of a record: path, letter and what QueryVolumeSpace says.
void StoreVolume(const DeviceServices& s, UsbDeviceRecord& r, int t, char16_t letter,
                 std::u16string_view path);
// The first volume index without a letter, or -1.
int FreeVolumeIndex(const UsbDeviceRecord& r);

// The exports' bodies.
int GetVolumeInfoByDeviceInstanceID(const DeviceServices& s, std::u16string_view instance_id,
                                    VolumeEntry* entries);
int GetUSBDeviceInfoByDeviceInstanceID(const DeviceServices& s, std::u16string_view instance_id,
                                       DeviceTables& tables, DeviceInfoRecord* out);

}  // namespace portsentry
