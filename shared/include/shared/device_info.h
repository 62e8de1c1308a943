// Records of the detection library's one-shot identification exports: the
// volumes of a device and the identity of one device. Packed, little-endian;
// every offset is part of the format.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/device_table.h"

#pragma pack(push, 1)

// One volume of a device (GetVolumeInfoByDeviceInstanceID writes up to three).
struct VolumeEntry {
  // 260 UTF-16 units take 520 bytes, so DriveLetter starts at 520.
  char16_t VolumePath[kPathChars];  // volume GUID path without trailing backslash
  char16_t DriveLetter;
  // The struct is packed, so the compiler inserts no padding. These six bytes bring TotalBytes to
  // a multiple of 8: 520 + 2 + 6 = 528.
  std::uint8_t Reserved522[6];
  std::uint64_t TotalBytes;
  std::uint64_t FreeBytes;
  std::uint32_t TotalCluster;
  std::uint32_t FreeCluster;
  char16_t VolumeLabel[kPathChars];
  std::uint32_t SerialNumber;
  char16_t FileSystem[kPathChars];
  // Rounds the entry to 1600 bytes (200 * 8), so the 64-bit fields of every entry in an array keep
  // the same alignment as in the first.
  std::uint8_t Reserved1596[4];
};

// The identity of one device (GetUSBDeviceInfoByDeviceInstanceID); the fields
// of UsbDeviceRecord packed closer. Reserved bytes are left as the caller had
// them.
struct DeviceInfoRecord {
  char16_t InstanceID[kPathChars];
  char16_t DriverKeyName[kPathChars];
  char16_t DeviceHandle[kPathChars];
  std::uint8_t InquiryData[48];
  // Unlike UsbDeviceRecord there is no FlashID union member; the ID is the first kFlashIdBytes
  // bytes of this block.
  std::uint8_t VendorBlock[512];  // FlashID first
  std::int32_t VXDev;
  // UsbDeviceRecord has DevInst between VXDev and this field and this record does not, so one
  // block copy across both fields would shift everything from here on by 4 bytes.
  UsbConnectionInfo ConnectionInfo;
  UsbDeviceDescriptor DeviceDescriptor;
  UsbConfigurationDescriptor ConfigurationDescriptor;
  UsbInterfaceDescriptor InterfaceDescriptor;
  UsbEndpointDescriptor EndpointDescriptor;
  // Same length as Reserved6979 in UsbDeviceRecord; 2203 + 217 puts the strings at 2420.
  std::uint8_t Reserved2203[217];
  // In UsbDeviceRecord the USB and SCSI strings come after the hub chain, here before
  // TopologyPath, so the two records must be converted field by field.
  char16_t USBCustomerString[kPathChars];
  char16_t USBProductString[kPathChars];
  char16_t SerialNumberString[kPathChars];
  char16_t SCSICustomerString[kPathChars];
  char16_t SCSIProductString[kPathChars];
  char16_t TopologyPath[kPathChars];
  char16_t ParentHubName[kPathChars];
  char16_t HubName[kPathChars];
  char16_t HubSerial[kPathChars];
  std::int32_t ConnectType;
  // A single byte at the end, with no reserved bytes after it.
  std::uint8_t UIPortIndex;
};

#pragma pack(pop)

// Changing a field or kPathChars stops the build here instead of silently moving the format.
static_assert(sizeof(VolumeEntry) == 1600);
static_assert(offsetof(VolumeEntry, DriveLetter) == 520);
static_assert(offsetof(VolumeEntry, TotalBytes) == 528);
static_assert(offsetof(VolumeEntry, FreeBytes) == 536);
static_assert(offsetof(VolumeEntry, TotalCluster) == 544);
static_assert(offsetof(VolumeEntry, FreeCluster) == 548);
static_assert(offsetof(VolumeEntry, VolumeLabel) == 552);
static_assert(offsetof(VolumeEntry, SerialNumber) == 1072);
static_assert(offsetof(VolumeEntry, FileSystem) == 1076);
static_assert(offsetof(VolumeEntry, Reserved1596) == 1596);

static_assert(offsetof(DeviceInfoRecord, DriverKeyName) == 520);
static_assert(offsetof(DeviceInfoRecord, DeviceHandle) == 1040);
static_assert(offsetof(DeviceInfoRecord, InquiryData) == 1560);
static_assert(offsetof(DeviceInfoRecord, VendorBlock) == 1608);
static_assert(offsetof(DeviceInfoRecord, VXDev) == 2120);
static_assert(offsetof(DeviceInfoRecord, ConnectionInfo) == 2124);
static_assert(offsetof(DeviceInfoRecord, DeviceDescriptor) == 2160);
static_assert(offsetof(DeviceInfoRecord, ConfigurationDescriptor) == 2178);
static_assert(offsetof(DeviceInfoRecord, InterfaceDescriptor) == 2187);
static_assert(offsetof(DeviceInfoRecord, EndpointDescriptor) == 2196);
static_assert(offsetof(DeviceInfoRecord, USBCustomerString) == 2420);
static_assert(offsetof(DeviceInfoRecord, USBProductString) == 2940);
static_assert(offsetof(DeviceInfoRecord, SerialNumberString) == 3460);
static_assert(offsetof(DeviceInfoRecord, SCSICustomerString) == 3980);
static_assert(offsetof(DeviceInfoRecord, SCSIProductString) == 4500);
static_assert(offsetof(DeviceInfoRecord, TopologyPath) == 5020);
static_assert(offsetof(DeviceInfoRecord, ParentHubName) == 5540);
static_assert(offsetof(DeviceInfoRecord, HubName) == 6060);
static_assert(offsetof(DeviceInfoRecord, HubSerial) == 6580);
static_assert(offsetof(DeviceInfoRecord, ConnectType) == 7100);
static_assert(offsetof(DeviceInfoRecord, UIPortIndex) == 7104);
// 7104 + 1: an odd size that holds only while the struct is packed; 4-byte alignment would round
// it up to 7108.
static_assert(sizeof(DeviceInfoRecord) == 7105);
