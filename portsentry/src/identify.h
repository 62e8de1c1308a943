// Device identification: INQUIRY through a device's disk or CD-ROM interface or
// its drive letter, the maker's device-line check, the controller's 512-byte
// identification block (flash ID first), driver keys and volumes.
//
// An INQUIRY counts only when it completes with status good: the data of a
// command that ended with a check condition is not the drive's identity.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "device_services.h"
#include "device_tables.h"
#include "shared/device_info.h"
#include "shared/device_table.h"

namespace portsentry {

inline constexpr std::size_t kInquiryBytes = 48;
inline constexpr std::size_t kVendorBlockBytes = 512;
inline constexpr int kInquirySends = 10;
inline constexpr int kInquiryEnumerations = 10;
inline constexpr platform::Millis kInquiryRetryWait{300};
inline constexpr std::uint16_t kVendorReadTimeout = 20;

struct Inquiry {
  std::uint8_t data[kInquiryBytes] = {};
  std::int32_t vx_dev = 0;
  std::u16string device_path;
};

// 1 when INQUIRY bytes 40-44 name one of the maker's device lines.
std::int32_t DeviceLineCheck(std::span<const std::uint8_t> inquiry);

// INQUIRY through the interfaces of `interface_class` whose device's parent is
// `instance_id`: a send that fails with kErrorGenFailure is repeated after 300
// ms (10 sends per interface), an interface list without success is asked again
// after 300 ms (10 times). 1 with the data, VXDev and the interface path.
int GetInquiryDataByDevInstID(const DeviceServices& s, std::u16string_view instance_id,
                              const platform::Guid& interface_class, Inquiry* out);
// The same by disk interfaces, then by CD-ROM interfaces.
int InquireByInstanceId(const DeviceServices& s, std::u16string_view instance_id, Inquiry* out);
// One INQUIRY through "\\.\X:"; 1 with the data and that path.
int GetInquiryDataByDriveLetter(const DeviceServices& s, char16_t letter, Inquiry* out);

// The vendor read of the identification block through a device path with the
// pass-through retries; `length` / 512 rounded up units (at least 1). 0 for an
// empty path.
int ReadFlashIDDataByDevicePath(const DeviceServices& s, std::u16string_view path,
                                std::span<std::uint8_t> out, std::uint16_t timeout);
// The same through "\\.\X:", one request, (length / 512) modulo 128 units.
int GetFlashIDDataByDriveLetter(const DeviceServices& s, char16_t letter,
                                std::span<std::uint8_t> out);

// The driver key of the device `instance_id`; 1 with a non-empty key.
int GetDriverKeyNameByDevInstID(const DeviceServices& s, std::u16string_view instance_id,
                                std::u16string* key);

// SCSI Customer and Product strings from the INQUIRY data (bytes 8-15, 16-31).
void FillScsiStrings(UsbDeviceRecord& r, std::span<const std::uint8_t> inquiry);

// Volumes.
char16_t UnitMaskToDriveLetter(std::uint32_t unit_mask);  // 0 for an empty mask
// The volume GUID path of "X:\" without its trailing backslash; empty on
// failure.
std::u16string GetVolumeNameByDriveLetter(const DeviceServices& s, char16_t letter);
struct VolumeSpace {
  std::uint64_t total_bytes = 0, free_bytes = 0;
  std::uint32_t total_clusters = 0, free_clusters = 0, serial = 0;
  std::u16string label, file_system;
};
// 1 when the size and the volume information could both be read.
int QueryVolumeSpace(const DeviceServices& s, char16_t letter, VolumeSpace* out);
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
