// The shared device table: one UsbDeviceRecord per attached USB device.
//
// The detection library writes the records into a named shared memory of
// kSharedDeviceTableBytes; the host writes the 32-byte header at its start. The
// same record is the element of the library's own table and of the main
// window's table. Layouts are fixed (packed, little-endian); every offset is
// part of the format. Text fields are UTF-16, NUL-terminated inside their array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "shared/usb_descriptors.h"

inline constexpr std::size_t kSharedDeviceTableBytes = 31'457'280;  // 30 MiB
inline constexpr int kDeviceTableSlots = 64;
inline constexpr int kMaxHubChain = 32;
inline constexpr int kMaxVolumes = 3;
inline constexpr int kPathChars = 260;
inline constexpr std::uint8_t kNoUIPort = 255;
inline constexpr std::size_t kFlashIdBytes = 6;

// `Connect Type`: how the device's port is numbered; 0 in a cleared slot.
enum enConnectType : std::int32_t { SORTING_BOARD = 1, DEMO_BOARD = 2, GENERAL_HUB = 3 };
// `Current Working Speed` (the Speed byte of the connection information).
enum enUsbSpeed : std::uint8_t {
  UsbLowSpeed = 0,
  UsbFullSpeed = 1,
  UsbHighSpeed = 2,
  UsbSuperSpeed = 3
};

#pragma pack(push, 1)

struct SharedDeviceTableHeader {
  std::uint32_t hNotifyWnd;  // window that receives the library's messages; 0 = none
  std::int32_t bTarnwellCustom_2x4Hub;
  std::int32_t bGetDescOnDevArrival;
  std::int32_t bOnlyScanVXDev;
  std::int32_t ReverseSortingBoardPortIndex;
  std::uint8_t PortsPerBoard;
  std::uint8_t Reserved21[3];
  std::int32_t bNoSerialSortingBoard;
  std::uint8_t Reserved28[4];
};

// A hub the topology search entered (root and external hubs).
struct HubChainEntry {
  char16_t HubName[kPathChars];  // as the controller or parent hub reports it, no "\\.\"
  char16_t TopologyPath[kPathChars];
  std::uint8_t NumberOfPorts;
  std::uint8_t Speed;                    // of the upstream connection; 255 for a root hub
  UsbDeviceDescriptor DeviceDescriptor;  // zero for a root hub
};

// The hub's report about the port the device is on.
struct UsbConnectionInfo {
  std::uint32_t ConnectionIndex;  // 1-based hub port
  UsbDeviceDescriptor DeviceDescriptor;
  std::uint8_t CurrentConfigurationValue;
  std::uint8_t Speed;  // enUsbSpeed: the `Current Working Speed`
  std::uint8_t DeviceIsHub;
  std::uint8_t Reserved;
  std::uint16_t DeviceAddress;
  std::uint32_t NumberOfOpenPipes;
  std::uint32_t ConnectionStatus;
};

struct UsbDeviceRecord {
  char16_t InstanceID[kPathChars];  // USB\VID_xxxx&PID_xxxx\serial; empty = free slot
  char16_t DriverKeyName[kPathChars];
  char16_t Volume[kMaxVolumes][kPathChars];  // volume GUID paths, no trailing backslash
  char16_t tchDriveLetter[kMaxVolumes];      // 0 = none
  std::uint8_t Reserved2606[2];
  std::uint64_t TotalBytes[kMaxVolumes];
  std::uint64_t FreeBytes[kMaxVolumes];
  std::uint32_t TotalCluster[kMaxVolumes];
  std::uint32_t FreeCluster[kMaxVolumes];
  char16_t VolumeLabel[kMaxVolumes][kPathChars];
  std::uint32_t SerialNumber[kMaxVolumes];
  char16_t FileSystem[kMaxVolumes][kPathChars];
  char16_t DeviceHandle[kPathChars];  // device path for SCSI commands
  std::uint8_t InquiryData[48];
  union {
    std::uint8_t VendorBlock[512];
    std::uint8_t FlashID[kFlashIdBytes];
  };
  std::int32_t VXDev;
  std::int32_t DevInst;
  UsbConnectionInfo ConnectionInfo;
  UsbDeviceDescriptor DeviceDescriptor;
  UsbConfigurationDescriptor ConfigurationDescriptor;
  UsbInterfaceDescriptor InterfaceDescriptor;  // the configuration's last one
  UsbEndpointDescriptor EndpointDescriptor;    // the configuration's first one
  std::uint8_t Reserved6979[217];
  char16_t TopologyPath[kPathChars];
  char16_t ParentHubName[kPathChars];
  char16_t HubName[kPathChars];
  char16_t HubSerial[kPathChars];
  std::int32_t ConnectType;  // enConnectType
  std::uint8_t TotalNumberOfHub;
  std::uint8_t Reserved9281;
  HubChainEntry HubChain[kMaxHubChain];
  std::uint8_t UIPortIndex;  // board port, 0-based; kNoUIPort = none
  std::uint8_t Reserved43203;
  std::uint16_t VID;
  std::uint16_t PID;
  char16_t USBCustomerString[kPathChars];
  char16_t USBProductString[kPathChars];
  char16_t SerialNumberString[kPathChars];
  std::uint8_t MaxPower;
  std::uint8_t Reserved44769;
  char16_t SCSICustomerString[kPathChars];
  char16_t SCSIProductString[kPathChars];
  std::uint8_t HubPortIndex;     // port of the device's hub on its parent hub, 0-based
  std::uint8_t DevicePortIndex;  // port of the device on its hub, 0-based
  std::uint8_t Reserved45812[4];
};

// The start of the mapping; the rest of it up to kSharedDeviceTableBytes is spare.
struct SharedDeviceTable {
  SharedDeviceTableHeader Header;
  UsbDeviceRecord Slot[kDeviceTableSlots];
};

#pragma pack(pop)

// A slot is free when its instance ID is empty, whatever the other fields hold.
inline bool IsFreeSlot(const UsbDeviceRecord& r) { return r.InstanceID[0] == 0; }

// Empties a slot: every byte zero, then no board port.
inline void ClearDeviceRecord(UsbDeviceRecord& r) {
  std::memset(&r, 0, sizeof r);
  r.UIPortIndex = kNoUIPort;
}

// What start-up sets in every slot of a zeroed table: no board port, no connect type.
inline void ResetSlotPlacement(UsbDeviceRecord& r) {
  r.UIPortIndex = kNoUIPort;
  r.ConnectType = 0;
}

static_assert(sizeof(SharedDeviceTableHeader) == 32);
static_assert(offsetof(SharedDeviceTableHeader, hNotifyWnd) == 0);
static_assert(offsetof(SharedDeviceTableHeader, bTarnwellCustom_2x4Hub) == 4);
static_assert(offsetof(SharedDeviceTableHeader, bGetDescOnDevArrival) == 8);
static_assert(offsetof(SharedDeviceTableHeader, bOnlyScanVXDev) == 12);
static_assert(offsetof(SharedDeviceTableHeader, ReverseSortingBoardPortIndex) == 16);
static_assert(offsetof(SharedDeviceTableHeader, PortsPerBoard) == 20);
static_assert(offsetof(SharedDeviceTableHeader, bNoSerialSortingBoard) == 24);
static_assert(offsetof(SharedDeviceTableHeader, Reserved28) == 28);

static_assert(sizeof(HubChainEntry) == 1060);
static_assert(offsetof(HubChainEntry, TopologyPath) == 520);
static_assert(offsetof(HubChainEntry, NumberOfPorts) == 1040);
static_assert(offsetof(HubChainEntry, Speed) == 1041);
static_assert(offsetof(HubChainEntry, DeviceDescriptor) == 1042);
static_assert(offsetof(HubChainEntry, DeviceDescriptor) + offsetof(UsbDeviceDescriptor, idVendor) ==
              1050);
static_assert(offsetof(HubChainEntry, DeviceDescriptor) +
                  offsetof(UsbDeviceDescriptor, idProduct) ==
              1052);

static_assert(sizeof(UsbConnectionInfo) == 36);
static_assert(offsetof(UsbConnectionInfo, DeviceDescriptor) == 4);
static_assert(offsetof(UsbConnectionInfo, CurrentConfigurationValue) == 22);
static_assert(offsetof(UsbConnectionInfo, Speed) == 23);
static_assert(offsetof(UsbConnectionInfo, DeviceIsHub) == 24);
static_assert(offsetof(UsbConnectionInfo, DeviceAddress) == 26);
static_assert(offsetof(UsbConnectionInfo, NumberOfOpenPipes) == 28);
static_assert(offsetof(UsbConnectionInfo, ConnectionStatus) == 32);

static_assert(sizeof(UsbDeviceRecord) == 45816);
static_assert(offsetof(UsbDeviceRecord, InstanceID) == 0);
static_assert(offsetof(UsbDeviceRecord, DriverKeyName) == 520);
static_assert(offsetof(UsbDeviceRecord, Volume) == 1040);
static_assert(offsetof(UsbDeviceRecord, tchDriveLetter) == 2600);
static_assert(offsetof(UsbDeviceRecord, Reserved2606) == 2606);
static_assert(offsetof(UsbDeviceRecord, TotalBytes) == 2608);
static_assert(offsetof(UsbDeviceRecord, FreeBytes) == 2632);
static_assert(offsetof(UsbDeviceRecord, TotalCluster) == 2656);
static_assert(offsetof(UsbDeviceRecord, FreeCluster) == 2668);
static_assert(offsetof(UsbDeviceRecord, VolumeLabel) == 2680);
static_assert(offsetof(UsbDeviceRecord, SerialNumber) == 4240);
static_assert(offsetof(UsbDeviceRecord, FileSystem) == 4252);
static_assert(offsetof(UsbDeviceRecord, DeviceHandle) == 5812);
static_assert(offsetof(UsbDeviceRecord, InquiryData) == 6332);
static_assert(offsetof(UsbDeviceRecord, VendorBlock) == 6380);
static_assert(offsetof(UsbDeviceRecord, FlashID) == 6380);
static_assert(offsetof(UsbDeviceRecord, VXDev) == 6892);
static_assert(offsetof(UsbDeviceRecord, DevInst) == 6896);
static_assert(offsetof(UsbDeviceRecord, ConnectionInfo) == 6900);
static_assert(offsetof(UsbDeviceRecord, ConnectionInfo) + offsetof(UsbConnectionInfo, Speed) ==
              6923);
static_assert(offsetof(UsbDeviceRecord, DeviceDescriptor) == 6936);
static_assert(offsetof(UsbDeviceRecord, ConfigurationDescriptor) == 6954);
static_assert(offsetof(UsbDeviceRecord, InterfaceDescriptor) == 6963);
static_assert(offsetof(UsbDeviceRecord, EndpointDescriptor) == 6972);
static_assert(offsetof(UsbDeviceRecord, Reserved6979) == 6979);
static_assert(offsetof(UsbDeviceRecord, TopologyPath) == 7196);
static_assert(offsetof(UsbDeviceRecord, ParentHubName) == 7716);
static_assert(offsetof(UsbDeviceRecord, HubName) == 8236);
static_assert(offsetof(UsbDeviceRecord, HubSerial) == 8756);
static_assert(offsetof(UsbDeviceRecord, ConnectType) == 9276);
static_assert(offsetof(UsbDeviceRecord, TotalNumberOfHub) == 9280);
static_assert(offsetof(UsbDeviceRecord, HubChain) == 9282);
static_assert(offsetof(UsbDeviceRecord, UIPortIndex) == 43202);
static_assert(offsetof(UsbDeviceRecord, VID) == 43204);
static_assert(offsetof(UsbDeviceRecord, PID) == 43206);
static_assert(offsetof(UsbDeviceRecord, USBCustomerString) == 43208);
static_assert(offsetof(UsbDeviceRecord, USBProductString) == 43728);
static_assert(offsetof(UsbDeviceRecord, SerialNumberString) == 44248);
static_assert(offsetof(UsbDeviceRecord, MaxPower) == 44768);
static_assert(offsetof(UsbDeviceRecord, SCSICustomerString) == 44770);
static_assert(offsetof(UsbDeviceRecord, SCSIProductString) == 45290);
static_assert(offsetof(UsbDeviceRecord, HubPortIndex) == 45810);
static_assert(offsetof(UsbDeviceRecord, DevicePortIndex) == 45811);
static_assert(offsetof(UsbDeviceRecord, Reserved45812) == 45812);

static_assert(offsetof(SharedDeviceTable, Slot) == 32);
static_assert(sizeof(SharedDeviceTable) == 2'932'256);
static_assert(sizeof(SharedDeviceTable) <= kSharedDeviceTableBytes);
