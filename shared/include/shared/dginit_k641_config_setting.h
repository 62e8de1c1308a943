// The MP settings block that the host hands the K641 engine before Init-2 (the
// second record of _stConfig_Info_K641): the partition, product and LED settings
// the CIS, PIA and MP-record builders read.
//
// Byte-exact: packed, little-endian, texts UTF-16 in fixed arrays (zero-terminated
// when shorter). The texts sit at odd offsets, so they are read and written only
// through ConfigSettingText / SetConfigSettingText, never through a pointer to the
// field. Ranges marked reserved are not read by the engine; the host zeroes them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/handles.h"

namespace dginit_k641_handle {
// The drive's serial-number text: zero-terminated UTF-16, read up to its zero and
// at most kSerialNumberTextMax units (slot +4111 of the settings block).
inline constexpr std::uint32_t kSerialNumberText = platform::HandleKindCode("KSNT");
}  // namespace dginit_k641_handle

inline constexpr std::size_t kSerialNumberTextMax = 260;

#pragma pack(push, 1)

struct _stConfigSetting_K641 {
  std::int32_t LEDFrequency;           // +0    [Partition] LEDFrequency
  std::uint8_t LEDIdle;                // +4    [Partition] LEDIdle
  std::uint8_t bReserved5[8];          // +5
  std::int32_t EnableHiddenArea;       // +13   [Partition] EnableHiddenArea
  std::int32_t Lun0HDDType;            // +17
  std::int32_t Lun1HDDType;            // +21
  std::int32_t Lun2HDDType;            // +25
  std::int32_t Lun0ReadOnly;           // +29
  std::int32_t Lun1ReadOnly;           // +33
  std::int32_t Lun2ReadOnly;           // +37
  std::int32_t SecurityMode;           // +41
  std::uint8_t bReserved45[8];         // +45
  std::uint16_t VID;                   // +53   [ProductInfo] VID
  std::uint16_t PID;                   // +55   [ProductInfo] PID
  std::uint8_t bReserved57[82];        // +57
  std::int32_t Power;                  // +139  [ProductInfo] Power (mA)
  std::int32_t Power_U3;               // +143  [ProductInfo] Power_U3 (mA)
  std::uint32_t dwFixedCapacity;       // +147  fixed capacity in MB ([Capacity])
  char16_t USBVendor[128];             // +151
  char16_t USBProduct[128];            // +407
  char16_t SCSIVendor[9];              // +663
  char16_t SCSIProduct[17];            // +681
  char16_t Password[32];               // +715  [Partition] Password
  char16_t PwdHint[32];                // +779
  char16_t Lun0CDROMPath[260];         // +843
  char16_t Lun0FilePath[260];          // +1363
  char16_t Lun1FilePath[260];          // +1883
  char16_t Lun2FilePath[260];          // +2403
  char16_t szDeviceText[260];          // +2923 a text of the host's device object
  char16_t szToolFileVersion[260];     // +3443 file version of the host program
  std::uint8_t bReserved3963[20];      // +3963
  char16_t PwdRetryTimes[32];          // +3983
  char16_t Username[16];               // +4047 the first 16 characters of [Partition] Username
  std::uint8_t bReserved4079[32];      // +4079
  std::uint32_t hSerialNumber;         // +4111 handle (kSerialNumberText), 0: no serial number
  std::uint8_t bReserved4115[2];       // +4115
  std::uint8_t ScanMode;               // +4117 [FlashSetting] ScanMode
  std::uint8_t LLFCheck;               // +4118 [FlashSetting] LLFCheck
  std::uint8_t ScanLevel;              // +4119 [FlashSetting] ScanLevel as the host passes it
  std::uint8_t bReserved4120;          // +4120
  std::uint8_t ManualSetCISOptionClockValue;  // +4121 [DIDero]
  std::uint8_t C51RWClk;               // +4122 [DIDero]
  std::uint8_t DQSDelay;               // +4123 [DIDero]
  std::uint8_t FlashReadCLK;           // +4124 [DIDero]
  std::uint8_t bReserved4125;          // +4125
  std::uint32_t HiddenAreaSize;        // +4126 [Partition] HiddenAreaSize (MB)
  std::int32_t PartitionType;          // +4130 [Partition] PartitionType (0-7)
  std::int32_t Lun0SizeRatio;          // +4134 percent
  std::int32_t Lun1SizeRatio;          // +4138
  std::int32_t Lun2SizeRatio;          // +4142
};

#pragma pack(pop)

static_assert(sizeof(_stConfigSetting_K641) == 4146);
static_assert(offsetof(_stConfigSetting_K641, LEDFrequency) == 0);
static_assert(offsetof(_stConfigSetting_K641, LEDIdle) == 4);
static_assert(offsetof(_stConfigSetting_K641, EnableHiddenArea) == 13);
static_assert(offsetof(_stConfigSetting_K641, Lun0HDDType) == 17);
static_assert(offsetof(_stConfigSetting_K641, Lun1HDDType) == 21);
static_assert(offsetof(_stConfigSetting_K641, Lun2HDDType) == 25);
static_assert(offsetof(_stConfigSetting_K641, Lun0ReadOnly) == 29);
static_assert(offsetof(_stConfigSetting_K641, Lun1ReadOnly) == 33);
static_assert(offsetof(_stConfigSetting_K641, Lun2ReadOnly) == 37);
static_assert(offsetof(_stConfigSetting_K641, SecurityMode) == 41);
static_assert(offsetof(_stConfigSetting_K641, VID) == 53);
static_assert(offsetof(_stConfigSetting_K641, PID) == 55);
static_assert(offsetof(_stConfigSetting_K641, Power) == 139);
static_assert(offsetof(_stConfigSetting_K641, Power_U3) == 143);
static_assert(offsetof(_stConfigSetting_K641, dwFixedCapacity) == 147);
static_assert(offsetof(_stConfigSetting_K641, USBVendor) == 151);
static_assert(offsetof(_stConfigSetting_K641, USBProduct) == 407);
static_assert(offsetof(_stConfigSetting_K641, SCSIVendor) == 663);
static_assert(offsetof(_stConfigSetting_K641, SCSIProduct) == 681);
static_assert(offsetof(_stConfigSetting_K641, Password) == 715);
static_assert(offsetof(_stConfigSetting_K641, PwdHint) == 779);
static_assert(offsetof(_stConfigSetting_K641, Lun0CDROMPath) == 843);
static_assert(offsetof(_stConfigSetting_K641, Lun0FilePath) == 1363);
static_assert(offsetof(_stConfigSetting_K641, Lun1FilePath) == 1883);
static_assert(offsetof(_stConfigSetting_K641, Lun2FilePath) == 2403);
static_assert(offsetof(_stConfigSetting_K641, szDeviceText) == 2923);
static_assert(offsetof(_stConfigSetting_K641, szToolFileVersion) == 3443);
static_assert(offsetof(_stConfigSetting_K641, PwdRetryTimes) == 3983);
static_assert(offsetof(_stConfigSetting_K641, Username) == 4047);
static_assert(offsetof(_stConfigSetting_K641, hSerialNumber) == 4111);
static_assert(offsetof(_stConfigSetting_K641, ScanMode) == 4117);
static_assert(offsetof(_stConfigSetting_K641, LLFCheck) == 4118);
static_assert(offsetof(_stConfigSetting_K641, ScanLevel) == 4119);
static_assert(offsetof(_stConfigSetting_K641, ManualSetCISOptionClockValue) == 4121);
static_assert(offsetof(_stConfigSetting_K641, C51RWClk) == 4122);
static_assert(offsetof(_stConfigSetting_K641, DQSDelay) == 4123);
static_assert(offsetof(_stConfigSetting_K641, FlashReadCLK) == 4124);
static_assert(offsetof(_stConfigSetting_K641, HiddenAreaSize) == 4126);
static_assert(offsetof(_stConfigSetting_K641, PartitionType) == 4130);
static_assert(offsetof(_stConfigSetting_K641, Lun0SizeRatio) == 4134);
static_assert(offsetof(_stConfigSetting_K641, Lun1SizeRatio) == 4138);
static_assert(offsetof(_stConfigSetting_K641, Lun2SizeRatio) == 4142);

// Names a text field by its offset and width in units, for the two accessors:
// CONFIG_SETTING_TEXT(USBVendor).
#define CONFIG_SETTING_TEXT(field)                 \
  offsetof(_stConfigSetting_K641, field),          \
      (sizeof(_stConfigSetting_K641::field) / sizeof(char16_t))

// The text of the field at `offset` of `units` units, up to its first zero (the
// whole field when it has none).
inline std::u16string ConfigSettingText(const _stConfigSetting_K641& s, std::size_t offset, std::size_t units) {
  std::u16string text(units, u'\0');
  std::memcpy(text.data(), reinterpret_cast<const unsigned char*>(&s) + offset, units * sizeof(char16_t));
  text.resize(std::min(text.find(u'\0'), units));
  return text;
}

// Writes `text` into the field, cut to units - 1 units, the rest zero-filled.
inline void SetConfigSettingText(_stConfigSetting_K641& s, std::size_t offset, std::size_t units,
                                 std::u16string_view text) {
  std::u16string field(units, u'\0');
  std::copy_n(text.begin(), std::min(text.size(), units - 1), field.begin());
  std::memcpy(reinterpret_cast<unsigned char*>(&s) + offset, field.data(), units * sizeof(char16_t));
}
