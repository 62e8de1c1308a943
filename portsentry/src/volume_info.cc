// Volumes of devices, and the two one-shot identification exports.
#include <cstring>
#include <mutex>

#include "board_port.h"
#include "drive_letters.h"
#include "identify.h"
#include "platform/text.h"
#include "topology.h"

namespace portsentry {

// Fills the table from index 0. As it was cleared first, the entry after the last volume has
// letter 0, which AssignVolumes takes as the end. Returns 0 with an empty table when the volumes
// cannot be listed.
int BuildDriveVolumeTable(const DeviceServices& s, DeviceTables& tables) {
  tables.ClearVolumes();
  const auto list = ListDriveVolumes(s, kDeviceTableSlots, false);
  if (!list) return 0;
  for (std::size_t i = 0; i < list->size(); ++i) {
    DriveVolumeEntry& e = tables.volume(static_cast<int>(i));
    e.Letter = (*list)[i].letter;
    platform::CopyToField(e.VolumePath, kPathChars, (*list)[i].path);
  }
  return 1;
}

// The letter alone decides whether an index is taken: with E at index 0 and 0 at index 1, the
// result is 1. Returns -1 when the record is full.
int FreeVolumeIndex(const UsbDeviceRecord& r) {
  for (int t = 0; t < kMaxVolumes; ++t)
    if (r.tchDriveLetter[t] == 0) return t;
  return -1;
}

// Overwrites all fields of index t, so nothing of an earlier volume remains there. Takes no lock:
// r must be a private record, as in VolumeArrival, or the caller must hold the tables' lock, as
// for AssignVolumes.
void StoreVolume(const DeviceServices& s, UsbDeviceRecord& r, int t, char16_t letter,
                 std::u16string_view path) {
  platform::CopyToField(r.Volume[t], kPathChars, path);
  r.tchDriveLetter[t] = letter;
  VolumeSpace v;
  QueryVolumeSpace(s, letter, &v);  // zero when it fails
  r.TotalBytes[t] = v.total_bytes;
  r.FreeBytes[t] = v.free_bytes;
  r.TotalCluster[t] = v.total_clusters;
  r.FreeCluster[t] = v.free_clusters;
  platform::CopyToField(r.VolumeLabel[t], kPathChars, v.label);
  r.SerialNumber[t] = v.serial;
  platform::CopyToField(r.FileSystem[t], kPathChars, v.file_system);
}

// Fills the caller's array with the volumes of one device. It must have room for kMaxDeviceLetters
// entries, and no count is returned, so entries zeroed beforehand let the caller see where the
// list ends. Returns 1 even when none of the letters has a volume.
int GetVolumeInfoByDeviceInstanceID(const DeviceServices& s, std::u16string_view instance_id,
                                    VolumeEntry* entries) {
  char16_t letters[kMaxDeviceLetters] = {};
  if (entries == nullptr || !GetDriverLetterByDeviceInstanceID(s, instance_id, letters)) return 0;
  int next = 0;
  for (char16_t letter : letters) {
    if (letter == 0) break;
    const std::u16string path = GetVolumeNameByDriveLetter(s, letter);
    // next moves only for a letter that is kept, so a letter without a volume path leaves no gap
    // in the array.
    if (path.empty()) continue;
    VolumeEntry& e = entries[next++];
    platform::CopyToField(e.VolumePath, kPathChars, path);
    e.DriveLetter = letter;
    VolumeSpace v;
    // An entry whose space cannot be queried still counts, with its path and letter; its other
    // fields stay as the caller passed them.
    if (!QueryVolumeSpace(s, letter, &v)) continue;
    e.TotalBytes = v.total_bytes;
    e.FreeBytes = v.free_bytes;
    e.TotalCluster = v.total_clusters;
    e.FreeCluster = v.free_clusters;
    platform::CopyToField(e.VolumeLabel, kPathChars, v.label);
    e.SerialNumber = v.serial;
    platform::CopyToField(e.FileSystem, kPathChars, v.file_system);
  }
  return 1;
}

namespace {

// Each length is that of the destination field, so a field in UsbDeviceRecord must be at least as
// large as its namesake here. The record's volumes are not copied.
void CopyToInfo(const UsbDeviceRecord& r, DeviceInfoRecord* out) {
  std::memcpy(out->InstanceID, r.InstanceID, sizeof out->InstanceID);
  std::memcpy(out->DriverKeyName, r.DriverKeyName, sizeof out->DriverKeyName);
  std::memcpy(out->DeviceHandle, r.DeviceHandle, sizeof out->DeviceHandle);
  std::memcpy(out->InquiryData, r.InquiryData, sizeof out->InquiryData);
  std::memcpy(out->VendorBlock, r.VendorBlock, sizeof out->VendorBlock);
  out->VXDev = r.VXDev;
  out->ConnectionInfo = r.ConnectionInfo;
  out->DeviceDescriptor = r.DeviceDescriptor;
  out->ConfigurationDescriptor = r.ConfigurationDescriptor;
  out->InterfaceDescriptor = r.InterfaceDescriptor;
  out->EndpointDescriptor = r.EndpointDescriptor;
  std::memcpy(out->USBCustomerString, r.USBCustomerString, sizeof out->USBCustomerString);
  std::memcpy(out->USBProductString, r.USBProductString, sizeof out->USBProductString);
  std::memcpy(out->SerialNumberString, r.SerialNumberString, sizeof out->SerialNumberString);
  std::memcpy(out->SCSICustomerString, r.SCSICustomerString, sizeof out->SCSICustomerString);
  std::memcpy(out->SCSIProductString, r.SCSIProductString, sizeof out->SCSIProductString);
  std::memcpy(out->TopologyPath, r.TopologyPath, sizeof out->TopologyPath);
  std::memcpy(out->ParentHubName, r.ParentHubName, sizeof out->ParentHubName);
  std::memcpy(out->HubName, r.HubName, sizeof out->HubName);
  std::memcpy(out->HubSerial, r.HubSerial, sizeof out->HubSerial);
  out->ConnectType = r.ConnectType;
  out->UIPortIndex = r.UIPortIndex;
}

}  // namespace

// Gathers everything about one device in a private record and adds nothing to the tables. The
// device needs a driver key, a place in the USB tree and an answer to INQUIRY; if one is missing
// the result is 0 and `out` is untouched, as it is written only at the end.
int GetUSBDeviceInfoByDeviceInstanceID(const DeviceServices& s, std::u16string_view instance_id,
                                       DeviceTables& tables, DeviceInfoRecord* out) {
  std::u16string key;
  if (out == nullptr || !GetDriverKeyNameByDevInstID(s, instance_id, &key)) return 0;
  auto record = std::make_unique<UsbDeviceRecord>();
  std::memset(record.get(), 0, sizeof *record);
  platform::CopyToField(record->InstanceID, kPathChars, instance_id);
  platform::CopyToField(record->DriverKeyName, kPathChars, key);
  TopologySearch search;
  search.target_instance_id = std::u16string(instance_id);
  search.target_driver_key = key;
  search.get_descriptors = true;
  EnumerateHostControllers(s, search);
  if (!search.found) return 0;
  CopyTopologyToRecord(*record, search);
  Inquiry q;
  if (!InquireByInstanceId(s, instance_id, &q)) return 0;
  std::memcpy(record->InquiryData, q.data, kInquiryBytes);
  record->VXDev = q.vx_dev;
  platform::CopyToField(record->DeviceHandle, kPathChars, q.device_path);
  FillScsiStrings(*record, q.data);
  // The vendor block is an extra: it is read only for vx_dev 1 with a known path, and a failure
  // does not fail the call.
  if (q.vx_dev == 1 && !q.device_path.empty())
    ReadFlashIDDataByDevicePath(s, q.device_path, record->VendorBlock, kVendorReadTimeout);
  DerivePortIndexes(*record);
  {
    // Held while the mapper works on the shared header and slots. With no table mapped, it gets a
    // null header and an empty span instead.
    std::lock_guard<std::mutex> lock(tables.mu());
    SharedDeviceTable* t = tables.shared();
    BoardPortMapper(*record, t ? &t->Header : nullptr,
                    t ? std::span<UsbDeviceRecord>(t->Slot) : std::span<UsbDeviceRecord>());
  }
  CopyToInfo(*record, out);
  return 1;
}

}  // namespace portsentry
