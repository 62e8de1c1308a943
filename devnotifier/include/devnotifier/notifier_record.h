// The notifier's device table: its own 26 slots inside its process (no shared
// memory), the scratch list of drive letters and volume paths, and the slot the
// dialog shows. In memory only; nothing here has byte offsets.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/scsi.h"

namespace devnotifier {

inline constexpr int kNotifierSlots = 26;
inline constexpr int kDriveVolumeEntries = 26;
inline constexpr int kNotifierVolumes = 3;
inline constexpr int kNotifierHubChain = 32;
inline constexpr std::size_t kTextChars = 260;
inline constexpr std::size_t kHintChars = 16;
inline constexpr std::size_t kNotifierDataBytes = 512;  // INQUIRY data, flash-ID block
inline constexpr std::uint8_t kNoSlot = 255;
inline constexpr std::uint8_t kNoUiPort = 255;

// `Connect Type` of a slot (the notifier's own numbers).
enum class NotifierConnectType : std::int32_t { SORTING_BOARD = 0, DEMO_BOARD = 1, GENERAL_HUB = 2 };

// A hub the topology walk entered.
struct NotifierHubChainEntry {
  char16_t HubName[kTextChars] = {};
  char16_t TopologyPath[kTextChars] = {};
  std::uint8_t NumberOfPorts = 0;
  std::uint8_t Unused = 0;
};

// One slot; a default-made record has the start values (no device, no board
// port, general hub). An empty InstanceID is a free slot.
struct NotifierDeviceRecord {
  char16_t InstanceID[kTextChars] = {};
  char16_t DriverKeyName[kTextChars] = {};
  char16_t VolumeName[kNotifierVolumes][kTextChars] = {};  // with the trailing backslash
  char16_t tchDriveLetter[kNotifierVolumes] = {};           // 0 = free volume entry
  std::int32_t TotalMB[kNotifierVolumes] = {};
  std::int32_t FreeMB[kNotifierVolumes] = {};
  // The open device every later SCSI command goes through; null = none.
  std::unique_ptr<platform::ScsiDevice> DeviceHandle;
  std::uint8_t InquiryData[kNotifierDataBytes] = {};
  std::uint8_t FlashID[kNotifierDataBytes] = {};
  std::int32_t VXDev = 0;
  std::int32_t DevInst = 0;
  std::uint8_t CurrentWorkingSpeed = 0;  // 0 low, 1 full, 2 high, 3 super
  char16_t TopologyPath[kTextChars] = {};
  char16_t ParentHubName[kTextChars] = {};
  char16_t HubName[kTextChars] = {};
  char16_t HubSerial[kTextChars] = {};
  std::int32_t ConnectType = static_cast<std::int32_t>(NotifierConnectType::GENERAL_HUB);
  std::uint8_t TotalNumberOfHub = 0;
  NotifierHubChainEntry HubChain[kNotifierHubChain] = {};
  std::uint8_t UIPortIndex = kNoUiPort;
  std::uint8_t HubPortIndex = 0;
  std::uint8_t DevicePortIndex = 0;
  // From the drive's security status.
  std::uint8_t KeyByte = 0;
  std::uint8_t RetryCount = 0;
  std::uint8_t LockState = 0;  // bit 0 set: the secure LUN is unlocked
  std::uint8_t LoginResult = 0;
  // Up to 16 characters and always a terminator after them.
  char16_t PasswordHint[kHintChars + 1] = {};
};

struct NotifierDriveVolume {
  char16_t Letter = 0;  // 0 = free entry
  char16_t VolumePath[kTextChars] = {};  // with the trailing backslash
};

struct NotifierTables {
  std::array<NotifierDeviceRecord, kNotifierSlots> NotifierDeviceTable;
  std::array<NotifierDriveVolume, kDriveVolumeEntries> DriveVolumeTable;
  std::uint8_t SelectedSlot = kNoSlot;
};

// A record's text field as a view (up to its terminator).
std::u16string_view FieldText(const char16_t* field);
// Gives a slot its start values; its device, if any, is handed back open.
std::unique_ptr<platform::ScsiDevice> ResetSlot(NotifierDeviceRecord& record);

}  // namespace devnotifier
